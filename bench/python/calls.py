#!/usr/bin/python3
"""Calls per second of late-bound `ModelSpace.Count` reads from Python, side by side in one run:

  drawlink-direct  the drawlink module on drawhost's direct connection (its default)
  drawlink-bus     the drawlink module kept on the bus (DRAWLINK_DIRECT=0)
  dbus-python      python3-dbus's call_blocking of the same Invoke on the bus
  busctl           `busctl call` of the same Invoke, one process (and one bus connection) per call

Each reads `Count` of one ModelSpace object kept for the whole run, so every call is one Invoke
(the member's id known). The cases alternate in rounds (a shuffled order per round); each case's
figure is the median of its rounds. The load (`uptime`) is printed before and after.

    /usr/bin/python3 bench/python/calls.py [--drawhost PATH] [--rounds N] [--seconds S]

It brings up a private dbus-daemon and `drawhost --headless` on it, and is not run by ctest.
"""

import argparse
import os
import pathlib
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import drawlink  # noqa: E402

PROG_ID = "AutoCAD.Application"
DISPATCH = "org.drawlink.Dispatch1"
# busctl forks for every call: a shorter slice of each round keeps the run's length even.
BUSCTL_SHARE = 0.5


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True, check=True).stdout.strip()


def start_bus(folder):
    for name in ("data", "runtime"):
        (folder / name).mkdir(mode=0o700)
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        raise SystemExit("dbus-daemon gave no address")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["XDG_DATA_HOME"] = str(folder / "data")
    os.environ["XDG_RUNTIME_DIR"] = str(folder / "runtime")
    return daemon


def start_host(program):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    host = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            env=env)
    if "ready" not in host.stdout.readline():
        host.kill()
        raise SystemExit("drawhost did not start")
    return host


def attach(direct):
    if direct:
        os.environ.pop("DRAWLINK_DIRECT", None)
    else:
        os.environ["DRAWLINK_DIRECT"] = "0"
    app = drawlink.attach(PROG_ID)
    os.environ.pop("DRAWLINK_DIRECT", None)
    want = "direct" if direct else "bus"
    if drawlink.path(app) != want:
        raise SystemExit(f"the module is on the {drawlink.path(app)} path, not {want}")
    return app


def drawlink_case(app):
    space = app.ActiveDocument.ModelSpace
    expected = space.Count  # type information asked once, before the timing

    def run(seconds):
        calls = 0
        deadline = time.perf_counter() + seconds
        start = time.perf_counter()
        while True:
            for _ in range(50):
                if space.Count != expected:
                    raise SystemExit("Count changed")
            calls += 50
            now = time.perf_counter()
            if now >= deadline:
                return calls / (now - start)

    return run, space


def invoke_args(member):
    return (member, 0, 3, [], [], True)


def dbus_python_case(owner):
    """The same Invoke through python3-dbus, on a bus connection of its own that holds its own
    ModelSpace reference (found through the same late-bound steps)."""
    import dbus  # python3-dbus; only this case needs it

    bus = dbus.SessionBus(private=True)

    def call(path, method, signature, args):
        return bus.call_blocking(owner, path, DISPATCH, method, signature, args, timeout=600)

    def member_id(path, name):
        return int(call(path, "GetIDsOfNames", "asu", ([name], 0x400))[0])

    class_id = drawlink.class_id_from_prog_id(PROG_ID)
    path = str(bus.call_blocking(owner, "/org/drawlink/running", "org.drawlink.Running1", "GetObject", "s",
                                 (class_id,)))
    for name in ("ActiveDocument", "ModelSpace"):
        reply = call(path, "Invoke", "iuqa(qv)aib", invoke_args(member_id(path, name)))
        path = str(reply[1][1])
    count = member_id(path, "Count")

    def run(seconds):
        calls = 0
        deadline = time.perf_counter() + seconds
        start = time.perf_counter()
        while True:
            for _ in range(50):
                call(path, "Invoke", "iuqa(qv)aib", invoke_args(count))
            calls += 50
            now = time.perf_counter()
            if now >= deadline:
                return calls / (now - start)

    return run, (bus, path, count)


def busctl_case(owner, path, count):
    """busctl on the ModelSpace path another connection holds (a busctl process keeps no reference)."""
    command = ["busctl", "--user", "call", owner, path, DISPATCH, "Invoke", "iuqa(qv)aib", str(count), "0", "3",
               "0", "0", "true"]
    first = subprocess.run(command, capture_output=True, text=True, check=False)
    if first.returncode != 0 or not first.stdout.startswith("u(qv)"):
        raise SystemExit(f"busctl's Invoke failed: {first.stdout}{first.stderr}")

    def run(seconds):
        calls = 0
        deadline = time.perf_counter() + seconds
        start = time.perf_counter()
        while True:
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
            calls += 1
            now = time.perf_counter()
            if now >= deadline:
                return calls / (now - start)

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drawhost", default=str(ROOT / "build/bench/drawhost/app/drawhost"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=1.0, help="each case's time per round")
    options = parser.parse_args()

    folder = tempfile.TemporaryDirectory(prefix="drawlink-bench-")
    daemon = start_bus(pathlib.Path(folder.name))
    host = start_host(options.drawhost)
    try:
        classes = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "drawlink" / "classes"
        if not (classes / PROG_ID).exists():
            raise SystemExit("drawhost registered no class")
        direct_app = attach(True)
        bus_app = attach(False)
        owner = bus_app._drawlink_destination
        cases = {"drawlink-direct": drawlink_case(direct_app)[0], "drawlink-bus": drawlink_case(bus_app)[0]}
        dbus_run, (_, held_path, count) = dbus_python_case(owner)
        cases["dbus-python"] = dbus_run
        cases["busctl"] = busctl_case(owner, held_path, count)

        print(f"drawhost: {options.drawhost}")
        print(f"load before: {uptime()}")
        results = {name: [] for name in cases}
        order = list(cases)
        for _ in range(options.rounds):
            random.shuffle(order)
            for name in order:
                seconds = options.seconds * (BUSCTL_SHARE if name == "busctl" else 1.0)
                results[name].append(cases[name](seconds))
        print(f"load after:  {uptime()}")
        medians = {name: statistics.median(values) for name, values in results.items()}
        print(f"{'case':16} {'calls/s (median of ' + str(options.rounds) + ')':>26} {'min':>10} {'max':>10}")
        for name in cases:
            print(f"{name:16} {medians[name]:26.0f} {min(results[name]):10.0f} {max(results[name]):10.0f}")
        print("ratios of the medians:")
        for a, b in (("drawlink-direct", "drawlink-bus"), ("drawlink-direct", "dbus-python"),
                     ("drawlink-bus", "dbus-python"), ("drawlink-bus", "busctl")):
            print(f"  {a} / {b}: {medians[a] / medians[b]:.2f}")
        drawlink.close(direct_app)
        drawlink.close(bus_app)
    finally:
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=60)
        daemon.terminate()
        daemon.wait()
        folder.cleanup()


if __name__ == "__main__":
    main()

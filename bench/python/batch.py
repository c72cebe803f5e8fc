#!/usr/bin/python3
"""10^5 late-bound AddLine from Python through the drawlink module, side by side in one run:

  batch            in one drawlink.batch scope, each line's object given and let go of at the end
  batch-noresults  in drawlink.batch(app, results=False): no object handed out
  one-at-a-time    each call waiting for its answer (a tenth of the calls, the time scaled)

drawhost --headless --trace runs pinned to one core (taskset), this script to another
(sched_setaffinity); both default to the last two cores this process may use. The cases alternate
in rounds (a shuffled order per round); each figure is the median of its rounds, in seconds for all
the calls. After each batch the trace must hold every one of its calls. The load (`uptime`) is
printed before and after.

    /usr/bin/python3 bench/python/batch.py [--drawhost PATH] [--calls N] [--rounds R] [--cores HOST,CLIENT] [--each]

It is not run by ctest.
"""

import argparse
import gc
import os
import pathlib
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from calls import ROOT, attach, start_bus, uptime  # noqa: E402

import drawlink  # noqa: E402

GOAL_SECONDS = 2.0


def start_pinned_host(program, core, trace):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    host = subprocess.Popen(["taskset", "-c", str(core), program, "--headless", "--trace", str(trace)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    if "ready" not in host.stdout.readline():
        host.kill()
        raise SystemExit("drawhost did not start")
    return host


def traced(trace, number):
    mark = f',"batch":{number},'
    with open(trace, encoding="utf-8") as f:
        return sum(1 for line in f if mark in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drawhost", default=str(ROOT / "build/normal/drawhost/app/drawhost"))
    parser.add_argument("--calls", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", help="HOST,CLIENT (default: the last two this process may use)")
    parser.add_argument("--each", action="store_true", help="print every round's figure as it comes")
    options = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    host_core, client_core = (map(int, options.cores.split(","))) if options.cores else (allowed[-1], allowed[-2])
    os.sched_setaffinity(0, {client_core})

    folder = tempfile.TemporaryDirectory(prefix="drawlink-bench-")
    daemon = start_bus(pathlib.Path(folder.name))
    trace = pathlib.Path(folder.name) / "calls.jsonl"
    host = start_pinned_host(options.drawhost, host_core, trace)
    try:
        app = attach(True)
        space = app.ActiveDocument.ModelSpace
        a, b = drawlink.point(0, 0), drawlink.point(10, 10)
        calls = options.calls

        def batched(results):
            def run():
                start = time.perf_counter()
                with drawlink.batch(app, results=results) as scope:
                    for _ in range(calls):
                        space.AddLine(a, b)
                number = scope.number
                # The lines' objects let go of (one Release each) and the host past them, in the time.
                del scope
                app.Name  # noqa: B018 - a call answered after every release was taken
                seconds = time.perf_counter() - start
                if traced(trace, number) != calls + 2:
                    raise SystemExit("the trace misses calls of the batch")
                return seconds
            return run

        def one_at_a_time():
            n = max(1, calls // 10)
            start = time.perf_counter()
            for _ in range(n):
                space.AddLine(a, b)
            return (time.perf_counter() - start) * calls / n

        cases = {"batch": batched(True), "batch-noresults": batched(False), "one-at-a-time": one_at_a_time}
        print(f"drawhost: {options.drawhost} on core {host_core}; this client on core {client_core}; "
              f"{drawlink.path(app)} path; {calls} AddLine per case and round")
        print(f"load before: {uptime()}")
        results = {name: [] for name in cases}
        order = list(cases)
        for _ in range(options.rounds):
            random.shuffle(order)
            for name in order:
                gc.collect()  # what the case before left is not this one's to collect
                results[name].append(cases[name]())
                if options.each:
                    print(f"  {name} {results[name][-1]:.3f}", flush=True)
        print(f"load after:  {uptime()}")
        print(f"{'case':16} {'seconds (median of ' + str(options.rounds) + ')':>24} {'min':>8} {'max':>8}"
              f" {'us/call':>8}")
        for name, values in results.items():
            median = statistics.median(values)
            print(f"{name:16} {median:24.3f} {min(values):8.3f} {max(values):8.3f} {median / calls * 1e6:8.1f}")
        for name in ("batch", "batch-noresults"):
            median = statistics.median(results[name]) * 100000 / calls
            print(f"  {name}: {median:.2f} s per 10^5 against the goal of {GOAL_SECONDS:.1f} s "
                  f"({median / GOAL_SECONDS:.2f}x); trace complete")
        drawlink.close(app)
    finally:
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=120)
        daemon.terminate()
        daemon.wait()
        folder.cleanup()


if __name__ == "__main__":
    main()

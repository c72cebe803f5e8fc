"""A private session bus and `drawhost --headless` on it, for tests of the Python client.

DRAWHOST names the program (ctest sets it); the default is the normal build tree's.
"""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile

import pytest
from jeepney import DBusAddress, new_method_call

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import drawlink  # noqa: E402

DRAWHOST = os.environ.get("DRAWHOST", str(ROOT / "build/normal/drawhost/app/drawhost"))
CONSOLE = DBusAddress("/org/drawlink/console", bus_name="org.drawlink.Host", interface="org.drawlink.Console1")
# Each step of the host's start is bounded, so a broken host fails the test instead of hanging it.
START_LIMIT_SECONDS = 60


class PrivateBus:
    """dbus-daemon on an address of its own, with fresh XDG folders; the environment points at it
    while it runs (drawlink.attach reads it, as drawlink does)."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="drawlink-py-")
        base = pathlib.Path(self.folder.name)
        for name in ("data", "runtime"):
            (base / name).mkdir(mode=0o700)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.daemon.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon gave no address")
        self.saved = {k: os.environ.get(k) for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR")}
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["XDG_DATA_HOME"] = str(base / "data")
        os.environ["XDG_RUNTIME_DIR"] = str(base / "runtime")
        self.base = base

    def close(self):
        self.daemon.terminate()
        self.daemon.wait()
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        self.folder.cleanup()


class Host:
    """drawhost --headless --wait-input --trace on the private bus; its console through a
    connection of the test's own."""

    def __init__(self, bus, *options):
        self.trace = bus.base / "calls.trace.jsonl"
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen(
            [DRAWHOST, "--headless", "--wait-input", "--trace", str(self.trace), *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        # The ready line comes once the host serves its objects and its console.
        line = self.process.stdout.readline()
        if "ready" not in line:
            self.process.kill()
            raise RuntimeError(f"drawhost did not start: {line!r} {self.process.stderr.read()}")
        self.console = drawlink.Connection()

    def enqueue(self, *lines):
        for line in lines:
            self.console._call(new_method_call(CONSOLE, "Enqueue", "s", (line,)))

    def command(self, text):
        """A text run as a person types it at the command line (it may start commands)."""
        self.console._call(new_method_call(CONSOLE, "Command", "s", (text,)))

    def describe(self):
        return json.loads(self.console._call(new_method_call(CONSOLE, "Describe"))[0])

    def records(self):
        if not self.trace.exists():
            return []
        with open(self.trace, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        self.console.close()
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=START_LIMIT_SECONDS)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


def served_objects(obj):
    """The objects the host serves, read through standard introspection on obj's own connection: a
    Release sent on it earlier has been handled by then (a connection's messages arrive in order)."""
    connection = obj._drawlink_connection
    address = DBusAddress("/org/drawlink/obj", bus_name=obj._drawlink_destination,
                          interface="org.freedesktop.DBus.Introspectable")
    xml = connection._call(new_method_call(address, "Introspect"))[0]
    return sorted(re.findall(r'<node name="([^"]+)"', xml), key=int)


def wait_for(condition, questions=10000):
    """Asks until the condition holds (each question is a round trip to the host), a bounded number of times."""
    for _ in range(questions):
        if condition():
            return
    raise AssertionError("the condition never held")


@pytest.fixture(scope="module")
def bus():
    b = PrivateBus()
    yield b
    b.close()


@pytest.fixture(scope="module")
def host(bus):
    h = Host(bus)
    yield h
    assert h.close() == 0

"""A drawhost on another machine, reached over SSH: run by tests/remote/run.sh inside the rig
(tests/remote/rig.sh), as root in the client namespace. The client runs as the rig's local user
(tests/remote/client.py); what the remote side did is read there, as its own user."""

import json
import os
import pathlib
import subprocess
import time

import pytest

if "RIG_DIR" not in os.environ:
    raise RuntimeError("the remote suite runs inside its rig: tests/remote/run.sh DRAWHOST")
RIG = pathlib.Path(os.environ["RIG_DIR"])
BIN = pathlib.Path(os.environ["RIG_BIN"])
TARGET = os.environ["RIG_TARGET"]
CLIENT_USER = os.environ["RIG_CLIENT_USER"]
# Every wait is bounded: a hang fails the test.
LIMIT = 60


def run(*command, env=None, check=True):
    return subprocess.run(command, capture_output=True, text=True, timeout=LIMIT, check=check,
                          env=dict(os.environ, **(env or {})))


def as_client(*command, env=None, check=True):
    return run(str(BIN / "as-client"), *command, env=env, check=check)


def console(method, *args):
    """The remote host's console, asked on the remote side by its own user."""
    signature = ["s"] * len(args)
    out = run(str(BIN / "as-remote"), "busctl", "--user", "--json=short", "call", "org.drawlink.Host",
              "/org/drawlink/console", "org.drawlink.Console1", method, *(signature and ["".join(signature)]),
              *args).stdout
    return json.loads(out)["data"]


def describe():
    return json.loads(console("Describe")[0])


def until(condition, seconds=LIMIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


@pytest.fixture


def host():
    run(str(BIN / "host-restart"))


class Forward:
    """Plain `ssh -N -L` of the remote user's session bus to a socket in a folder of the local user's,
    with nothing of drawlink's on the way."""

    def __init__(self):
        self.folder = RIG / "run" / CLIENT_USER / "plain"
        self.socket = self.folder / "bus"
        self.process = subprocess.Popen(
            [str(BIN / "as-client"), "sh", "-c", 'mkdir -m 0700 "$1" && exec ssh -o BatchMode=yes '
             '-o ExitOnForwardFailure=yes -N -L "$1/bus:$2" "$3"', "forward", str(self.folder),
             os.environ["RIG_REMOTE_BUS"], TARGET], stderr=subprocess.PIPE, text=True)
        assert until(lambda: self.socket.is_socket() or self.process.poll() is not None, 20) and \
            self.socket.is_socket(), self.close()

    def busctl(self, *args):
        out = as_client("busctl", f"--address=unix:path={self.socket}", "--json=short", *args).stdout
        return json.loads(out)["data"]

    def close(self):
        self.process.terminate()
        _, err = self.process.communicate(timeout=LIMIT)
        run("rm", "-rf", str(self.folder))
        return err


def test_a_plain_forward_reaches_the_remote_host_as_the_remote_user(host):
    forward = Forward()
    try:
        remote_uid = int(run("id", "-u", os.environ["RIG_REMOTE_USER"]).stdout)
        assert remote_uid != int(run("id", "-u", CLIENT_USER).stdout)
        owner_uid = forward.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixUser", "s", "org.drawlink.Host")[0]
        assert owner_uid == remote_uid
        # drawhost serves only its own user: the forwarded call arrives as the remote user, from sshd.
        described = json.loads(forward.busctl("call", "org.drawlink.Host", "/org/drawlink/console",
                                              "org.drawlink.Console1", "Describe")[0])
        assert described == describe()
    finally:
        forward.close()

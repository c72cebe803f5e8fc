"""A drawhost on another machine, reached over SSH: run by tests/remote/run.sh inside the rig
(tests/remote/rig.sh), as root in the client namespace. The clients run as the rig's local user
(tests/remote/client.py, tests/remote/remote_client); what the remote side did is read there, as its
own user."""

import json
import os
import pathlib
import queue
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python/tests")]

import test_scenarios  # noqa: E402

if "RIG_DIR" not in os.environ:
    raise RuntimeError("the remote suite runs inside its rig: tests/remote/run.sh BUILD_DIR")
RIG = pathlib.Path(os.environ["RIG_DIR"])
BIN = pathlib.Path(os.environ["RIG_BIN"])
TREE = pathlib.Path(os.environ["RIG_TREE"])
TARGET = os.environ["RIG_TARGET"]
OTHER_TARGET = os.environ["RIG_OTHER_TARGET"]
CLIENT_USER = os.environ["RIG_CLIENT_USER"]
REMOTE_HOME = pathlib.Path(os.environ["RIG_REMOTE_HOME"])
CLIENT = str(TREE / "tests/remote/client.py")
DRAWLINK_CALL = str(TREE / "python/drawlink-call")
REMOTE_BUS = os.environ["RIG_REMOTE_BUS"]
SECOND_BUS = os.environ["RIG_SECOND_BUS"]
# The C++ client, copied where the local user may run it.
CXX_CLIENT = str(BIN / "remote_client")
shutil.copy(os.environ["REMOTE_CXX_CLIENT"], CXX_CLIENT)
# Every wait is bounded: a hang fails the test.
LIMIT = 60

ANOTHER_USER = "The running instance belongs to another user; it is not used"
WRONG_SERVER_IDENTITY = 0x80004015
DISCONNECTED_TEXT = "The object has disconnected from its clients"
DISCONNECTED = 0x80010108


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
    return json.loads(out)["data"] if out.strip() else None


def describe():
    return json.loads(console("Describe")[0])


def remote_objects():
    """The objects the remote host serves, asked there."""
    out = run(str(BIN / "as-remote"), "busctl", "--user", "--json=short", "call", "org.drawlink.Host",
              "/org/drawlink/obj", "org.freedesktop.DBus.Introspectable", "Introspect").stdout
    return sorted(re.findall(r'<node name="([^"]+)"', json.loads(out)["data"][0]), key=int)


def records():
    with open(REMOTE_HOME / "calls.trace.jsonl", encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def until(condition, seconds=LIMIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def lines_of(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


@pytest.fixture
def host():
    run(str(BIN / "host-restart"))


class Held:
    """client.py hold: attached over SSH and waiting in GetPoint, until the host answers or the call
    fails. Its lines are read with a time limit, so a client that hangs fails the test."""

    def __init__(self):
        self.process = subprocess.Popen([str(BIN / "as-client"), "python3", CLIENT, "hold", TARGET],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put({"ended": self.process.wait()})

    def __enter__(self):
        attached = self.next()
        assert "path" in attached, (attached, self.process.stderr.read())
        assert until(lambda: describe()["commandLine"].endswith("Cut: ")), "the GetPoint did not reach the host"
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=LIMIT)

    def next(self, seconds=LIMIT):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return {"silent for": seconds}

    def ended(self):
        """The exit status once the client has ended (its remaining lines read), within the time limit."""
        while "ended" not in (line := self.next()):
            if "silent for" in line:
                return line
        return line["ended"]


class Forward:
    """Plain `ssh -N -L` of a remote user's session bus to a socket in a folder of the local user's, with
    nothing of drawlink's on the way (README's line for drawlink)."""

    def __init__(self, target=TARGET, remote_bus=REMOTE_BUS):
        self.folder = RIG / "run" / CLIENT_USER / "plain"
        self.socket = self.folder / "bus"
        self.address = f"unix:path={self.socket}"
        self.process = subprocess.Popen(
            [str(BIN / "as-client"), "sh", "-c", 'mkdir -m 0700 "$1" && exec ssh -o BatchMode=yes '
             '-o ExitOnForwardFailure=yes -N -L "$1/bus:$2" "$3"', "forward", str(self.folder), remote_bus, target],
            stderr=subprocess.PIPE, text=True)

    def __enter__(self):
        up = until(lambda: self.socket.is_socket() or self.process.poll() is not None, 20) and self.socket.is_socket()
        if not up:
            self.__exit__()
        assert up, "ssh -L did not make its socket"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.communicate(timeout=LIMIT)
        run("rm", "-rf", str(self.folder))

    def busctl(self, *args):
        out = as_client("busctl", f"--address={self.address}", "--json=short", *args).stdout
        return json.loads(out)["data"]

    def run_cxx_client(self):
        """remote_client on the forwarded bus, as drawlink is started on it: with the class registered
        here, as the package installs it (a data folder of the local user's own)."""
        data = RIG / "run" / CLIENT_USER / "installed"
        if not data.exists():
            shutil.copytree(REMOTE_HOME / ".local/share/drawlink", data / "drawlink")
            run("chown", "-R", CLIENT_USER, str(data))
        return as_client("env", f"DBUS_SESSION_BUS_ADDRESS={self.address}", f"XDG_DATA_HOME={data}", CXX_CLIENT,
                         "session", check=False)


def test_a_plain_forward_reaches_the_remote_host_as_the_remote_user(host):
    with Forward() as forward:
        remote_uid = int(run("id", "-u", os.environ["RIG_REMOTE_USER"]).stdout)
        assert remote_uid != int(run("id", "-u", CLIENT_USER).stdout)
        owner_uid = forward.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixUser", "s", "org.drawlink.Host")[0]
        assert owner_uid == remote_uid
        # drawhost serves only its own user: the forwarded call arrives as the remote user, from sshd.
        described = json.loads(forward.busctl("call", "org.drawlink.Host", "/org/drawlink/console",
                                              "org.drawlink.Console1", "Describe")[0])
        assert described == describe()


# The C++ library's two ways there (tests/remote/remote_client.cpp): its own ssh, and the session bus
# variable pointed at a bus forwarded by hand, as drawlink is. By hand the calls stay on the bus: the
# host's own socket is a path of the other machine.
@pytest.mark.parametrize("way, direct, path", [("ssh", "1", "direct"), ("ssh", "0", "bus"), ("session", "1", "bus")],
                         ids=["ssh, direct", "ssh, bus", "forwarded by hand"])
def test_the_cxx_library_calls_the_remote_host(host, way, direct, path):
    if way == "ssh":
        result = as_client(CXX_CLIENT, "ssh", TARGET, env={"DRAWLINK_DIRECT": direct}, check=False)
    else:
        with Forward() as forward:
            result = forward.run_cxx_client()
    assert (result.returncode, result.stdout) == (0, f"{path} {len(describe()['entities'])}\n"), result.stderr
    assert describe()["commandLine"].rstrip().endswith("from C++")


@pytest.mark.parametrize("direct", ["1", "0"], ids=["direct", "bus"])
def test_the_eleven_exchanges_over_ssh_give_the_local_trace(host, direct):
    result = as_client("python3", CLIENT, "scenarios", TARGET, env={"DRAWLINK_DIRECT": direct})
    reports = lines_of(result.stdout)
    assert reports[0]["path"] == ("direct" if direct == "1" else "bus")
    assert len(reports[0]["objects"]) == 1, "the application object alone"
    steps = reports[1:-1]
    assert [r["step"] for r in steps] == [s[0] for s in test_scenarios.STEPS]
    for report, (step, _, _, _, shown, error) in zip(steps, test_scenarios.STEPS):
        if error is None:
            assert report["failure"] is None, step
        else:
            assert report["failure"] == [error, 0x80020009, "drawhost", 0x80070057], step
        assert report["shown"] == shown, step
        assert report["unasked"] == [], f"{step}: a question was not asked"
        assert report["same_objects"], f"{step} left objects behind"
    assert reports[-1] == {"closed": True}
    expected = [json.loads(line) for line in open(ROOT / "tests/e2e/attached.trace.jsonl", encoding="utf-8")]
    got = records()
    assert len(got) == len(expected)
    for g, want in zip(got, expected):
        assert g == want, f"call {want['seq']} ({want['member']})"
    # The client closed: the host serves its application object alone again.
    assert until(lambda: len(remote_objects()) == 1, 10)


def test_drawlink_call_over_ssh_calls_the_remote_host(host):
    result = as_client("python3", DRAWLINK_CALL, "--ssh", TARGET, 'ActiveDocument.Utility.Prompt("over ssh")',
                       "ActiveDocument.ModelSpace.Count", check=False)
    assert (result.returncode, result.stdout.splitlines()) == (0, ["null", str(len(describe()["entities"]))]), \
        result.stderr
    assert "over ssh" in describe()["commandLine"]
    assert [r["member"] for r in records()][-1] == "Count"


def refusal_of(front_end, target, remote_bus):
    """(exit status, what the front end said) for an attach to the host at target."""
    if front_end == "attach":
        result = as_client("python3", CLIENT, "attach", target)
        return result.returncode, lines_of(result.stdout)[0]
    if front_end == "drawlink-call":
        result = as_client("python3", DRAWLINK_CALL, "--ssh", target, "Name", check=False)
        return result.returncode, result.stderr.strip()
    if front_end == "c++ ssh":
        result = as_client(CXX_CLIENT, "ssh", target, check=False)
        return result.returncode, result.stderr.strip()
    with Forward(target, remote_bus) as forward:
        result = forward.run_cxx_client()
    return result.returncode, result.stderr.strip()


# The second login user's bus carries a drawhost of the first user: every front end refuses it with the
# text of a local host of another user, and reaches its own user's host with the same key.
@pytest.mark.parametrize("front_end, refused", [
    ("attach", (0, {"failed": {"message": ANOTHER_USER, "status": WRONG_SERVER_IDENTITY}})),
    ("drawlink-call", (1, f"drawlink-call: {ANOTHER_USER}")),
    ("c++ ssh", (1, ANOTHER_USER)),
    ("c++ forwarded by hand", (1, ANOTHER_USER)),
])
def test_a_remote_host_owned_by_another_user_is_refused(host, front_end, refused):
    assert refusal_of(front_end, OTHER_TARGET, SECOND_BUS) == refused
    code, said = refusal_of(front_end, TARGET, REMOTE_BUS)
    assert code == 0 and "failed" not in said and ANOTHER_USER not in said, said


def test_the_forwarded_sockets_are_the_local_user_s_alone(host):
    with Held() as held:
        folders = list((RIG / "run" / CLIENT_USER).glob("drawlink-ssh.*"))
        assert len(folders) == 1, folders
        info = folders[0].stat()
        assert stat.S_IMODE(info.st_mode) == 0o700
        assert info.st_uid == int(run("id", "-u", CLIENT_USER).stdout)
        sockets = sorted(p.name for p in folders[0].iterdir() if p.is_socket())
        assert "bus" in sockets, sockets
        # Another local user cannot reach them: the folder keeps them, whatever the sockets' own modes say.
        for name in sockets:
            (folders[0] / name).chmod(0o777)
            probe = run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c",
                        "import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])",
                        str(folders[0] / name), check=False)
            assert probe.returncode != 0 and "PermissionError" in probe.stderr, name
        console("Enqueue", "3,4")
        assert held.next() == {"point": [3.0, 4.0, 0.0]}
        assert held.ended() == 0
    assert not folders[0].exists(), "the forward's folder outlived the client"


def test_a_cut_link_fails_the_waiting_call_in_bounded_time_and_the_host_frees_the_objects(host):
    try:
        with Held() as held:
            assert len(remote_objects()) > 1, "the client's objects are served while it waits"
            run(str(BIN / "link-down"))
            cut = time.monotonic()
            failed = held.next()
            waited = time.monotonic() - cut
            assert failed.get("failed") == {"message": DISCONNECTED_TEXT, "status": DISCONNECTED}, failed
            # ssh gives up after three unanswered keep-alives three seconds apart.
            assert waited < 20
            assert held.next() == {"later_failed": {"message": DISCONNECTED_TEXT, "status": DISCONNECTED}}
            assert held.ended() == 0
        # sshd gives up on the client too: its forwarded connections close, and the host frees the
        # objects the departed client held, as for any client that leaves.
        assert until(lambda: len(remote_objects()) == 1, 20), remote_objects()
    finally:
        run(str(BIN / "link-up"))

"""A host reached through ssh: the attach, its checks at both ends, the clean-up and a cut link, with
fake_ssh.py playing ssh (DRAWLINK_SSH) and this machine playing the other one. The real ssh between
two network namespaces is the remote suite's (tests/remote)."""

import json
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import sys
import threading

import pytest

import drawlink
from drawlink import _ssh

FAKE_SSH = pathlib.Path(__file__).with_name("fake_ssh.py")


@pytest.fixture
def fake(tmp_path, monkeypatch):
    """DRAWLINK_SSH set to the fake; returns a function giving it more of its own options."""
    log = tmp_path / "ssh.jsonl"
    monkeypatch.delenv("DRAWLINK_DIRECT", raising=False)

    def use(*extra):
        monkeypatch.setenv("DRAWLINK_SSH", " ".join([sys.executable, str(FAKE_SSH), "--fake-log", str(log), *extra]))
        return log

    use()
    return use


def stand_in(tmp_path, name, output):
    """A program `name` on the far side's PATH that prints `output`."""
    folder = tmp_path / "bin"
    folder.mkdir(exist_ok=True)
    program = folder / name
    program.write_text(f"#!/bin/sh\necho {output}\n")
    program.chmod(0o755)
    return str(folder)


def test_through_ssh_the_calls_work_as_locally_and_ssh_ends_with_the_connection(host, fake):
    app = drawlink.attach("AutoCAD.Application", ssh="me@far-host")
    connection = app._drawlink_connection
    link = connection._ssh
    folder, master = link.folder, link.master
    try:
        assert drawlink.path(app) == "direct"
        assert app.Name == "drawhost"
        space = app.ActiveDocument.ModelSpace
        before = space.Count
        space.AddLine(drawlink.point(0, 0), drawlink.point(3, 4))
        assert space.Count == before + 1
        # Only this user can reach the forwarded sockets.
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        assert sorted(p for p in os.listdir(folder) if p in ("bus", "direct", "ctl")) == ["bus", "ctl", "direct"]
    finally:
        drawlink.close(app)
    assert master.poll() is not None
    assert not os.path.exists(folder)
    with pytest.raises(drawlink.Error) as caught:
        app.Name
    assert caught.value.status == 0x80010108


def test_through_ssh_drawlink_direct_0_keeps_the_calls_on_the_forwarded_bus(host, fake, monkeypatch):
    monkeypatch.setenv("DRAWLINK_DIRECT", "0")
    with drawlink.attach("AutoCAD.Application", ssh="far-host") as app:
        assert drawlink.path(app) == "bus"
        assert app.Name == "drawhost"
        assert not os.path.exists(os.path.join(app._drawlink_connection._ssh.folder, "direct"))


@pytest.mark.parametrize("program,output,status", [
    # The far side's user is not the one drawhost runs as: today's refusal.
    ("id", "4242", 0x80004015),
    # A registration there that holds no class id.
    ("head", "", 0x800401F3),
])
def test_through_ssh_a_refused_attach_leaves_nothing_behind(host, fake, tmp_path, monkeypatch, program, output,
                                                             status):
    log = fake("--fake-bin", stand_in(tmp_path, program, output))
    folders = set(os.listdir(os.environ["XDG_RUNTIME_DIR"]))
    with pytest.raises(drawlink.Error) as caught:
        drawlink.attach("AutoCAD.Application", ssh="far-host")
    assert caught.value.status == status
    assert str(caught.value) == drawlink.Error.from_status(status).message
    assert set(os.listdir(os.environ["XDG_RUNTIME_DIR"])) == folders
    assert log.exists()


def test_through_ssh_a_remote_socket_of_another_user_leaves_the_client_on_the_bus(host, fake, tmp_path):
    fake("--fake-bin", stand_in(tmp_path, "stat", "4242"))
    with drawlink.attach("AutoCAD.Application", ssh="far-host") as app:
        assert drawlink.path(app) == "bus"
        assert app.Name == "drawhost"


def test_an_ssh_that_cannot_connect_says_why(host, fake):
    fake("--fake-refuse")
    folders = set(os.listdir(os.environ["XDG_RUNTIME_DIR"]))
    with pytest.raises(drawlink.Error) as caught:
        drawlink.attach("AutoCAD.Application", ssh="far-host")
    assert caught.value.status == 0x800706BA
    assert "Connection refused" in str(caught.value)
    assert set(os.listdir(os.environ["XDG_RUNTIME_DIR"])) == folders


@pytest.mark.parametrize("target,options", [
    ("-oProxyCommand=touch /tmp/x", ()),
    ("far host", ()),
    ("far;host", ()),
    ("far-host$(id)", ()),
    ("me@", ()),
    ("", ()),
    ("far-host", ("ProxyCommand=x\nHost *",)),
    ("far-host", ("-F/tmp/x",)),
])
def test_a_target_or_option_ssh_could_misread_starts_no_ssh(fake, target, options):
    log = fake()
    with pytest.raises(drawlink.Error) as caught:
        drawlink.attach("AutoCAD.Application", ssh=target, ssh_options=options)
    assert caught.value.status == 0x80070057
    assert not log.exists()


@pytest.mark.parametrize("target", ["far-host", "me@far-host", "me.x@10.0.0.2", "fe80::1%veth0", "[fe80::1]"])
def test_targets_ssh_takes(target):
    assert _ssh.valid_target(target)


@pytest.mark.parametrize("address,path", [
    ("unix:path=/run/user/1000/bus", "/run/user/1000/bus"),
    ("unix:path=/tmp/a%2cb,guid=0123", "/tmp/a,b"),
    ("unix:abstract=/tmp/dbus-x;unix:path=/tmp/y", "/tmp/y"),
    ("tcp:host=localhost,port=4", None),
    ("unix:abstract=/tmp/dbus-x", None),
    ("unix:path=/tmp/%zz", None),
])
def test_the_forwarded_socket_of_a_bus_address(address, path):
    assert _ssh.bus_socket_path(address) == path


def test_ssh_ending_mid_call_fails_the_call_as_a_lost_connection(host, fake):
    app = drawlink.attach("AutoCAD.Application", ssh="far-host")
    link = app._drawlink_connection._ssh
    master, folder = link.master, link.folder
    utility = app.ActiveDocument.Utility
    outcome = {}

    def ask():
        try:
            utility.GetInteger("Number: ")  # waits: nobody answers
        except drawlink.Error as e:
            outcome["status"] = e.status

    caller = threading.Thread(target=ask)
    caller.start()
    deadline = 50
    while not any(r.get("member") == "GetInteger" for r in host.records()) and deadline:
        caller.join(0.1)
        deadline -= 1
    os.kill(master.pid, signal.SIGKILL)  # what ssh does when its link is cut: it ends, its sockets close
    caller.join(30)
    try:
        assert not caller.is_alive()
        assert outcome == {"status": 0x80010108}
        with pytest.raises(drawlink.Error) as caught:
            app.Name
        assert caught.value.status == 0x80010108
    finally:
        host.enqueue("1")
        drawlink.close(app)
    assert not os.path.exists(folder)


def test_the_fixed_options_come_after_the_users_own(host, fake):
    # ssh keeps an option's first value: the user's must come before the defaults to count.
    log = fake()
    with drawlink.attach("AutoCAD.Application", ssh="far-host", ssh_options=["ServerAliveInterval=1"]):
        pass
    master = json.loads(log.read_text().splitlines()[0])
    assert master.index("ServerAliveInterval=1") < master.index("ServerAliveInterval=3")


def test_drawlink_call_through_ssh(host, fake):
    program = pathlib.Path(__file__).parents[1] / "drawlink-call"
    done = subprocess.run([str(program), "--ssh", "me@far-host", "--ssh-option", "ConnectTimeout=5", "Name",
                           "ActiveDocument.ModelSpace"], capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert lines[0] == "drawhost"
    assert lines[1]["object"].startswith("/org/drawlink/obj/")
    # ssh ended with it, its folder gone.
    assert not [p for p in os.listdir(os.environ["XDG_RUNTIME_DIR"]) if p.startswith("drawlink-ssh.")]


def running(pid):
    """Whether the process is there and not a zombie (whoever adopts an orphan may reap it late)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def test_a_client_killed_outright_takes_its_ssh_along(host, fake):
    script = ("import sys, drawlink\n"
              "app = drawlink.attach(ssh='far-host')\n"
              "link = app._drawlink_connection._ssh\n"
              "print(link.master.pid, link.folder, flush=True)\n"
              "sys.stdin.read()\n")
    client = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, PYTHONPATH=str(pathlib.Path(__file__).parents[1])))
    pid, folder = client.stdout.readline().split()
    client.kill()  # no clean-up of its own runs
    client.wait()
    client.stdin.close()
    client.stdout.close()
    gone = False
    for _ in range(500):
        if not running(int(pid)):
            gone = True
            break
        threading.Event().wait(0.01)
    if not gone:
        os.kill(int(pid), signal.SIGKILL)
    shutil.rmtree(folder, ignore_errors=True)  # only ssh can be made to go with it
    assert gone

"""The path of the calls after the attach: drawhost's own socket by default, the bus with
DRAWLINK_DIRECT=0, and the bus again whenever the socket's listener is not of this user."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest
from jeepney import DBusAddress, HeaderFields, MessageFlag, new_method_call
from fake_host import GET, FakeHost, Member, read_only

import drawlink
from drawlink import _client

CLASS_ID = "{3A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}"


def sent_on(link):
    """The serial the connection would give its next message: how many it has sent so far, plus one."""
    return next(link.outgoing_serial)


@pytest.mark.parametrize("setting,expected", [(None, "direct"), ("1", "direct"), ("0", "bus")])
def test_the_calls_go_where_the_path_says(host, monkeypatch, setting, expected):
    if setting is None:
        monkeypatch.delenv("DRAWLINK_DIRECT", raising=False)
    else:
        monkeypatch.setenv("DRAWLINK_DIRECT", setting)
    app = drawlink.attach("AutoCAD.Application")
    try:
        connection = app._drawlink_connection
        assert drawlink.path(app) == connection.path == expected
        space = app.ActiveDocument.ModelSpace
        assert drawlink.path(space) == expected
        space.Count  # its type information asked, the document's reference released
        links = [connection._bus] + ([connection._direct] if connection._direct is not None else [])
        before = [sent_on(link) for link in links]
        counts = [space.Count for _ in range(5)]
        after = [sent_on(link) for link in links]
        # Each read is one Invoke, on the link of the path alone (plus the serial the probe took).
        carried = [a - b - 1 for a, b in zip(after, before)]
        assert carried == ([5] if expected == "bus" else [0, 5])
        assert len(set(counts)) == 1
    finally:
        drawlink.close(app)


def test_without_the_host_socket_a_refused_listener_leaves_the_client_on_the_bus(host, monkeypatch):
    # drawhost's socket is of this user; the check is made to expect another one.
    monkeypatch.delenv("DRAWLINK_DIRECT", raising=False)
    monkeypatch.setattr(_client, "_expected_listener_user", lambda: os.geteuid() + 1)
    app = drawlink.attach("AutoCAD.Application")
    try:
        assert drawlink.path(app) == "bus"
        assert app._drawlink_connection._direct is None
        assert isinstance(app.ActiveDocument.ModelSpace.Count, int)
    finally:
        drawlink.close(app)


def test_the_listener_check_reads_the_kernels_word():
    ours, theirs = socket.socketpair()
    try:
        assert _client._listener_is_ours(ours)
        original = _client._expected_listener_user
        try:
            _client._expected_listener_user = lambda: os.geteuid() + 1
            assert not _client._listener_is_ours(ours)
        finally:
            _client._expected_listener_user = original
    finally:
        ours.close()
        theirs.close()


def invoke_message(path, member, kind, args=()):
    message = new_method_call(DBusAddress(path, "peer", _client.DISPATCH_INTERFACE), "Invoke", "iuqa(qv)aib",
                              (member, 0, kind, list(args), [], True))
    message.header.flags |= MessageFlag.no_auto_start
    del message.header.fields[HeaderFields.destination]
    return message


def test_a_repeated_read_is_sent_as_jeepney_would_build_it_with_its_own_serial():
    # The direct connection here; the bus connection sends the same way.
    ours, theirs = socket.socketpair()
    try:
        link = _client._PeerConnection(ours)
        # (message, serial): the same read again, a read of another member, of another kind, of
        # another object, a serial past 16 bits, and a call with an argument (never kept).
        cases = [(invoke_message("/org/drawlink/obj/4", 3, 3), 1), (invoke_message("/org/drawlink/obj/4", 3, 3), 2),
                 (invoke_message("/org/drawlink/obj/4", 5, 3), 3), (invoke_message("/org/drawlink/obj/4", 3, 1), 4),
                 (invoke_message("/org/drawlink/obj/12", 3, 3), 5),
                 (invoke_message("/org/drawlink/obj/4", 3, 3), 70000),
                 (invoke_message("/org/drawlink/obj/4", 3, 1, [(3, ("i", 7))]), 70001),
                 (invoke_message("/org/drawlink/obj/4", 3, 1, [(3, ("i", 8))]), 70002)]
        for message, serial in cases:
            data, fds = link._serialise(message, serial)
            assert (data, fds) == (message.serialise(serial=serial), None), serial
        assert len(link._frozen) == 4
        # Reads of ever new members keep no more than the limit, and are still sent right.
        for member in range(2 * _client._FROZEN_LIMIT):
            message = invoke_message("/org/drawlink/obj/9", member, 3)
            assert link._serialise(message, member + 10) == (message.serialise(serial=member + 10), None)
        assert len(link._frozen) <= _client._FROZEN_LIMIT
    finally:
        ours.close()
        theirs.close()


def fake_objects():
    return {"/org/drawlink/obj/1": ("Application", [Member("Count", GET, read_only(lambda: (3, ("i", 7))),
                                                           result=3)])}


# Listens once as another user; prints "ready", then how many bytes the one connection sent.
LISTENER = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(1)
print("ready", flush=True)
s.settimeout(30)
c, _ = s.accept()
c.settimeout(10)
n = 0
while True:
    data = c.recv(4096)
    if not data:
        break
    n += len(data)
print(n, flush=True)
"""


def test_a_socket_of_another_user_gets_nothing_and_the_calls_stay_on_the_bus(bus, monkeypatch):
    if os.geteuid() != 0:
        pytest.fail("a listener of another user needs root (run the suite as root)")
    monkeypatch.delenv("DRAWLINK_DIRECT", raising=False)
    folder = tempfile.mkdtemp(prefix="drawlink-other-")
    shutil.chown(folder, "nobody")
    where = os.path.join(folder, "socket")
    listener = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable,
                                 "-c", LISTENER, where], stdout=subprocess.PIPE, text=True)
    host = None
    try:
        assert listener.stdout.readline().strip() == "ready"
        # The socket file made ours: the owner check before connecting passes, and only the kernel's
        # word on the listener (SO_PEERCRED) can tell that another user listens.
        os.chown(where, os.geteuid(), os.getegid())
        host = FakeHost("Fake.Other", CLASS_ID, fake_objects(), direct_address=where)
        app = drawlink.attach("Fake.Other")
        try:
            assert drawlink.path(app) == "bus"
            assert app.Count == 7
        finally:
            drawlink.close(app)
        assert listener.stdout.readline().strip() == "0"  # connected, refused, not a byte written
        asked = [c[1] for c in host.calls]
        assert asked[:2] == ["GetObject", "Address"] and "Invoke" in asked
    finally:
        if host is not None:
            host.close()
        listener.kill()
        listener.wait()
        listener.stdout.close()
        shutil.rmtree(folder)


@pytest.mark.parametrize("address", ["relative/socket", "/nonexistent/drawlink/socket"])
def test_an_address_that_leads_nowhere_leaves_the_client_on_the_bus(bus, monkeypatch, address):
    monkeypatch.delenv("DRAWLINK_DIRECT", raising=False)
    host = FakeHost("Fake.Nowhere", CLASS_ID, fake_objects(), direct_address=address)
    try:
        app = drawlink.attach("Fake.Nowhere")
        try:
            assert (drawlink.path(app), app.Count) == ("bus", 7)
        finally:
            drawlink.close(app)
    finally:
        host.close()


def test_with_direct_turned_off_the_address_is_never_asked(bus, monkeypatch):
    monkeypatch.setenv("DRAWLINK_DIRECT", "0")
    host = FakeHost("Fake.Off", CLASS_ID, fake_objects(), direct_address="/nonexistent/socket")
    try:
        app = drawlink.attach("Fake.Off")
        try:
            assert (drawlink.path(app), app.Count) == ("bus", 7)
        finally:
            drawlink.close(app)
        assert "Address" not in [c[1] for c in host.calls]
    finally:
        host.close()

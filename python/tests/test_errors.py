"""drawhost's error replies as each D-Bus library on Debian reads them: the readable message first,
then every field drawlink's proxy needs. GDBus's short form (g_dbus_connection_call, gdbus call)
takes a message only from a body of exactly one string, so a GDBus client reads the reply message
itself (docs/clients.md)."""

import subprocess

import dbus
import dbus.lowlevel
import pytest
from gi.repository import Gio, GLib
from jeepney import DBusAddress, HeaderFields, new_method_call
from jeepney.io.blocking import open_dbus_connection

import drawlink

ROOT_PATH = "/org/drawlink/obj/1"
DISPATCH = "org.drawlink.Dispatch1"


def text(value):
    return (False, [ord(c) for c in value])


# (name, method, signature, body, error name, the body that comes back): each kind of error on the
# application object, which the host itself holds, so a tool with a connection per call reaches it.
CASES = [
    ("an unknown name", "GetIDsOfNames", "asu", (["NoSuch"], 1024), "org.drawlink.Error.Status",
     ("The name is not known", 0x80020006, 0)),
    ("a host exception", "Invoke", "iuqa(qv)aib", (1, 0, 1, [(8, "(baq)", text("x"))], [], True),
     "org.drawlink.Error.Exception",
     ("ActiveDocument takes 0 arguments; 1 was given", 0x8002000E, 0, text("drawhost"),
      text("ActiveDocument takes 0 arguments; 1 was given"), (True, []), 0)),
    ("a malformed value", "Invoke", "iuqa(qv)aib", (1, 0, 1, [(3, "s", "x")], [], True),
     "org.drawlink.Error.BadValue", ("Argument 0: kind 0x0003 with a payload of type 's' (expected 'i')", 0x80020008)),
]


def gdbus_body(body):
    """The same arguments as GLib variants: (qv) entries are (kind, <payload>)."""
    method_args = list(body)
    if len(method_args) == 6:
        method_args[3] = [(kind, GLib.Variant(sig, value)) for kind, sig, value in method_args[3]]
    return tuple(method_args)


def plain(value):
    """Tuples and lists alike, so each library's answer compares with the table."""
    if isinstance(value, (list, tuple)):
        return tuple(plain(v) for v in value)
    if isinstance(value, (bool, dbus.Boolean)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    if isinstance(value, str):
        return str(value)
    return value


def with_gdbus_message(owner, method, signature, body):
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    message = Gio.DBusMessage.new_method_call(owner, ROOT_PATH, DISPATCH, method)
    message.set_body(GLib.Variant(f"({signature})", gdbus_body(body)))
    reply, _ = connection.send_message_with_reply_sync(message, Gio.DBusSendMessageFlags.NONE, -1, None)
    assert reply.get_message_type() == Gio.DBusMessageType.ERROR
    return reply.get_error_name(), reply.get_body().unpack()


def with_dbus_python(owner, method, signature, body):
    """dbus-python's proxies (libdbus's DBusError) keep the message alone; the reply message holds all."""
    bus = dbus.SessionBus(private=True)
    try:
        args = list(body)
        if len(args) == 6:
            args[3] = [dbus.Struct((dbus.UInt16(kind), _dbus_payload(sig, value)), signature="qv")
                       for kind, sig, value in args[3]]
        try:
            getattr(dbus.Interface(bus.get_object(owner, ROOT_PATH, introspect=False), DISPATCH), method)(
                *args, signature=signature)
            raise AssertionError("no error")
        except dbus.DBusException as e:
            message = e.get_dbus_message()
        call = dbus.lowlevel.MethodCallMessage(owner, ROOT_PATH, DISPATCH, method)
        call.append(*args, signature=signature)
        replies = []
        bus.send_message_with_reply(call, replies.append, require_main_loop=False).block()
        (reply,) = replies
        assert message == reply.get_args_list()[0], "the proxy's message is the first argument"
        return reply.get_error_name(), reply.get_args_list()
    finally:
        bus.close()


def _dbus_payload(signature, value):
    if signature == "(baq)":
        return dbus.Struct((dbus.Boolean(value[0]), dbus.Array(value[1], signature="q")), signature="baq",
                           variant_level=1)
    return dbus.String(value, variant_level=1)


def with_jeepney(owner, method, signature, body):
    connection = open_dbus_connection("SESSION")
    try:
        args = list(body)
        if len(args) == 6:
            args[3] = [(kind, (sig, value)) for kind, sig, value in args[3]]
        reply = connection.send_and_get_reply(
            new_method_call(DBusAddress(ROOT_PATH, owner, DISPATCH), method, signature, tuple(args)))
        return reply.header.fields.get(HeaderFields.error_name), reply.body
    finally:
        connection.close()


READERS = [("GDBus, the reply message", with_gdbus_message), ("dbus-python (libdbus)", with_dbus_python),
           ("jeepney", with_jeepney)]


@pytest.fixture(scope="module")
def owner(host):
    app = drawlink.attach("AutoCAD.Application")
    name = app._drawlink_destination
    yield name
    drawlink.close(app)


@pytest.mark.parametrize("reader", [r[1] for r in READERS], ids=[r[0] for r in READERS])
@pytest.mark.parametrize("method,signature,body,name,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_each_library_reads_the_message_and_every_field(owner, reader, method, signature, body, name, expected):
    got_name, got_body = reader(owner, method, signature, body)
    assert (got_name, plain(got_body)) == (name, plain(expected))


def test_busctl_shows_the_message():
    # sd-bus's tool, one connection per call: the running object's well-known name reaches the root.
    done = subprocess.run(["busctl", "--user", "call", "org.drawlink.Running.C6D1B2F4A3C8E4E579A0B5F2D7C1E8B43",
                           ROOT_PATH, DISPATCH, "GetIDsOfNames", "asu", "1", "NoSuch", "1024"],
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr.strip()) == (1, "Call failed: The name is not known")


def test_gdbus_short_form_drops_the_text(owner):
    """Why a GDBus client reads the reply message: g_dbus_connection_call keeps only the name."""
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    with pytest.raises(GLib.Error) as raised:
        connection.call_sync(owner, ROOT_PATH, DISPATCH, "GetIDsOfNames", GLib.Variant("(asu)", (["NoSuch"], 1024)),
                             None, Gio.DBusCallFlags.NO_AUTO_START, -1, None)
    assert "org.drawlink.Error.Status" in raised.value.message
    assert "The name is not known" not in raised.value.message

"""Connections, objects and late-bound calls over the session bus."""

from __future__ import annotations

import errno
import os
import re
import stat
import threading
import time

from jeepney import DBusAddress, HeaderFields, MessageFlag, MessageType, new_method_call
from jeepney.io.blocking import open_dbus_connection
from jeepney.low_level import SizeLimitError

from . import _status as st
from . import _values as v

DISPATCH_INTERFACE = "org.drawlink.Dispatch1"
RUNNING_PATH = "/org/drawlink/running"
RUNNING_INTERFACE = "org.drawlink.Running1"
ERROR_EXCEPTION = "org.drawlink.Error.Exception"
ERROR_STATUS = "org.drawlink.Error.Status"
ERROR_BAD_VALUE = "org.drawlink.Error.BadValue"

USER_DEFAULT_LOCALE = 0x0400
METHOD, PROPERTY_GET, PROPERTY_PUT, PROPERTY_PUT_REF = 1, 2, 4, 8
DISPID_PROPERTY_PUT = -3

_DAEMON = DBusAddress("/org/freedesktop/DBus", bus_name="org.freedesktop.DBus", interface="org.freedesktop.DBus")


class Error(Exception):
    """Every failure of a call or of the attach. `message` is the text drawlink would show (str(e));
    `status` the failing status code. A host exception (status 0x80020009) also carries `scode`,
    `code`, `source`, `description`, `help_file` and `help_context`; a refused argument its
    `argument_error` position (entries last first, as on the wire). `error_name` is the bus error's
    name, None for a failure found before anything was sent."""

    def __init__(self, message, status, *, error_name=None, scode=None, code=None, source=None,
                 description=None, help_file=None, help_context=None, argument_error=None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.error_name = error_name
        self.scode = scode
        self.code = code
        self.source = source
        self.description = description
        self.help_file = help_file
        self.help_context = help_context
        self.argument_error = argument_error

    @classmethod
    def from_status(cls, status, **fields):
        return cls(st.message(status), status, **fields)

    def __repr__(self):
        return f"drawlink.Error({self.message!r}, status=0x{self.status:08X})"


# --- the class registry -----------------------------------------------------------------------------

_PROG_ID = re.compile(r"[A-Za-z0-9._-]{1,255}")
_CLASS_ID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
_MAX_CLASS_FILE = 64


def _valid_prog_id(prog_id):
    return bool(_PROG_ID.fullmatch(prog_id)) and not prog_id.startswith(".") and ".." not in prog_id


def _data_folders():
    home = os.environ.get("XDG_DATA_HOME", "")
    if not home.startswith("/"):
        user = os.environ.get("HOME", "")
        home = (user if user.startswith("/") else "") + "/.local/share"
    dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return [home] + [d for d in dirs.split(":") if d.startswith("/")]


def _read_class_file(path):
    """The class id in the file, None when there is no file, False when it is not a class file."""
    try:
        # Non-blocking: a FIFO or a device at the name cannot hold the attach up.
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        return None if e.errno in (errno.ENOENT, errno.ENOTDIR) else False
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > _MAX_CLASS_FILE:
            return False
        data = os.read(fd, _MAX_CLASS_FILE)
    except OSError:
        return False
    finally:
        os.close(fd)
    text = data.decode("ascii", "replace").rstrip("\r\n ")
    return text if _CLASS_ID.fullmatch(text) else False


def class_id_from_prog_id(prog_id):
    """The braced class id the registry holds for prog_id; the first file found decides."""
    if not _valid_prog_id(prog_id):
        raise Error.from_status(st.INVALID_CLASS_STRING)
    for base in _data_folders():
        found = _read_class_file(f"{base}/drawlink/classes/{prog_id}")
        if found is False:
            raise Error.from_status(st.INVALID_CLASS_STRING)
        if found:
            return found
    raise Error.from_status(st.INVALID_CLASS_STRING)


def running_object_name(class_id):
    return "org.drawlink.Running.C" + class_id.strip("{}").replace("-", "")


# --- the connection -----------------------------------------------------------------------------------


class Connection:
    """One connection to the session bus. Every object reference it was given is released when the
    object goes, and all of them at once when the connection closes (the host drops a client's
    references when it leaves the bus)."""

    def __init__(self, bus="SESSION"):
        self._bus = open_dbus_connection(bus)
        self._lock = threading.RLock()
        self._busy = 0
        self._pending = []  # paths whose release came while a call was on the wire
        self.closed = False

    def close(self):
        with self._lock:
            if not self.closed:
                self.closed = True
                self._pending.clear()
                self._bus.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Messages ------------------------------------------------------------------------------------------

    def _call(self, message, shapes=None):
        """The reply body; an error reply raises Error. With `shapes`, a reply whose body has none of
        those D-Bus signatures is the remote call failing: a reply is decoded only in the shape its
        member promises. No time limit: the host may wait for a person."""
        if self.closed:
            raise Error.from_status(st.DISCONNECTED)
        message.header.flags |= MessageFlag.no_auto_start
        with self._lock:
            self._busy += 1
            try:
                self._flush_releases()
                reply = self._bus.send_and_get_reply(message, timeout=None)
            except SizeLimitError as e:
                # Past the bus's limits (64 MiB per array, 128 MiB per message): nothing was sent.
                raise Error(f"The call does not fit the bus: {e}", st.INVALID_ARGUMENT) from e
            except (OSError, EOFError, ConnectionError) as e:
                raise Error.from_status(st.DISCONNECTED) from e
            finally:
                self._busy -= 1
            self._flush_releases()
        if reply.header.message_type == MessageType.error:
            raise _error_from_reply(reply)
        if shapes is not None and _signature(reply) not in shapes:
            raise Error.from_status(st.CALL_FAILED)
        return reply.body

    def _daemon(self, method, signature=None, *body, shapes=None):
        return self._call(new_method_call(_DAEMON, method, signature, body), shapes)

    def release(self, destination, path):
        """Sends Release without waiting for a reply (never blocks on a busy or gone host)."""
        if self.closed:
            return
        if self._busy or not self._lock.acquire(blocking=False):
            self._pending.append((destination, path))
            return
        try:
            self._send_release(destination, path)
        finally:
            self._lock.release()

    def _send_release(self, destination, path):
        message = new_method_call(DBusAddress(path, destination, DISPATCH_INTERFACE), "Release")
        message.header.flags |= MessageFlag.no_reply_expected | MessageFlag.no_auto_start
        try:
            self._bus.send(message)
        except OSError:
            pass  # the host or the bus is gone: it has dropped our references already

    def _flush_releases(self):
        while self._pending and not self.closed:
            self._send_release(*self._pending.pop(0))

    # The running object ----------------------------------------------------------------------------------

    def get_active_object(self, class_id):
        """The running object of the class: its owner must run as this user, and the call goes to the
        owner's unique name that was checked."""
        name = running_object_name(class_id)
        try:
            (owner,) = self._daemon("GetNameOwner", "s", name, shapes=("s",))
            (uid,) = self._daemon("GetConnectionUnixUser", "s", owner, shapes=("u",))
        except Error as e:
            if e.error_name is not None:
                raise Error.from_status(st.OPERATION_UNAVAILABLE) from None
            raise
        if uid != os.geteuid():
            raise Error.from_status(st.WRONG_SERVER_IDENTITY)
        try:
            (path,) = self._call(new_method_call(DBusAddress(RUNNING_PATH, owner, RUNNING_INTERFACE),
                                                 "GetObject", "s", (class_id,)), ("o",))
        except Error as e:
            if e.error_name in ("org.freedesktop.DBus.Error.NameHasNoOwner",
                                "org.freedesktop.DBus.Error.ServiceUnknown",
                                "org.freedesktop.DBus.Error.UnknownObject",
                                "org.freedesktop.DBus.Error.UnknownMethod"):
                raise Error.from_status(st.OPERATION_UNAVAILABLE) from None
            raise
        if path == v.EMPTY_PATH:
            raise Error.from_status(st.CALL_FAILED)
        return Object(self, owner, path)

    def wait_running(self, class_id, timeout):
        """Waits until some process owns the class's running-object name; True once it does, False
        when `timeout` seconds pass first. Only the daemon's own NameOwnerChanged counts."""
        name = running_object_name(class_id)
        rule = (f"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                f"member='NameOwnerChanged',arg0='{name}'")
        # The match first, then the question: an owner that arrives in between is seen either way.
        self._daemon("AddMatch", "s", rule)
        try:
            if self._daemon("NameHasOwner", "s", name, shapes=("b",))[0]:
                return True
            deadline = time.monotonic() + timeout
            with self._lock:
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return False
                    try:
                        message = self._bus.receive(timeout=left)
                    except TimeoutError:
                        return False
                    fields = message.header.fields
                    if (message.header.message_type == MessageType.signal
                            and fields.get(HeaderFields.sender) == "org.freedesktop.DBus"
                            and fields.get(HeaderFields.member) == "NameOwnerChanged"
                            and message.body[0] == name and message.body[2]):
                        return True
        finally:
            self._daemon("RemoveMatch", "s", rule)


def _signature(message):
    return message.header.fields.get(HeaderFields.signature, "")


# The bodies of drawhost's own error replies; one of another shape is read as a plain bus error.
_ERROR_SHAPES = {ERROR_EXCEPTION: ("suq(baq)(baq)(baq)u",), ERROR_STATUS: ("su", "suu"), ERROR_BAD_VALUE: ("su",)}


def _wire_string(value):
    is_null, units = value
    return None if is_null else v.from_utf16(units)


def _error_from_reply(reply):
    name = reply.header.fields.get(HeaderFields.error_name)
    body = reply.body
    text = body[0] if _signature(reply).startswith("s") else ""
    if _signature(reply) not in _ERROR_SHAPES.get(name, ()):
        status = st.from_bus_error(name)
        return Error(st.message(status), status, error_name=name, description=text or None)
    if name == ERROR_EXCEPTION:
        _, scode, code, source, description, help_file, help_context = body
        description = _wire_string(description)
        scode = scode if scode & 0x80000000 else st.EXCEPTION
        message = st.trim(description or "") or st.message(scode)
        return Error(message, st.EXCEPTION, error_name=name, scode=scode, code=code,
                     source=_wire_string(source), description=description,
                     help_file=_wire_string(help_file), help_context=help_context)
    status = body[1] if body[1] & 0x80000000 else st.FAIL
    argument = body[2] if len(body) >= 3 else None
    return Error(st.trim(text) or st.message(status), status, error_name=name, argument_error=argument)


# --- objects and members --------------------------------------------------------------------------------


class Object:
    """A reference to one of the host's objects. obj.Name names a member (see Member); obj.Name = x
    writes a property. The reference is released when the Object goes."""

    __slots__ = ("_drawlink_connection", "_drawlink_destination", "_drawlink_path", "__weakref__")

    def __init__(self, connection, destination, path):
        object.__setattr__(self, "_drawlink_connection", connection)
        object.__setattr__(self, "_drawlink_destination", destination)
        object.__setattr__(self, "_drawlink_path", path)

    def __del__(self):
        try:
            self._drawlink_connection.release(self._drawlink_destination, self._drawlink_path)
        except Exception:  # noqa: BLE001 - never raise from a finaliser (also at interpreter exit)
            pass

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return Member(self, name)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError(f"{name} cannot be set on a host object")
        invoke(self, name, PROPERTY_PUT, [value])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._drawlink_connection.close()

    def __repr__(self):
        return f"<drawlink.Object {self._drawlink_path}>"

    def __eq__(self, other):
        return isinstance(other, Object) and (self._drawlink_destination, self._drawlink_path) == (
            other._drawlink_destination, other._drawlink_path)

    def __hash__(self):
        return hash((self._drawlink_destination, self._drawlink_path))


class Member:
    """A member named on an object, not yet used: calling it calls the method (invoke kind 1);
    anything else reads the property (kind 3, no arguments) afresh at each use: a further attribute,
    int(), float(), str(), bool(), ==, len(), iteration, indexing, format(). drawlink.read() reads it
    once and gives the plain value."""

    __slots__ = ("_drawlink_target", "_drawlink_name")

    def __init__(self, target, name):
        object.__setattr__(self, "_drawlink_target", target)
        object.__setattr__(self, "_drawlink_name", name)

    def __call__(self, *args):
        return invoke(read(self._drawlink_target), self._drawlink_name, METHOD, list(args))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return Member(self, name)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError(name)
        invoke(read(self), name, PROPERTY_PUT, [value])

    def __repr__(self):
        return f"<drawlink.Member {self._drawlink_name} of {self._drawlink_target!r}>"

    __hash__ = None

    def __eq__(self, other):
        return read(self) == other

    def __int__(self):
        return int(read(self))

    def __index__(self):
        return read(self).__index__()

    def __float__(self):
        return float(read(self))

    def __str__(self):
        return str(read(self))

    def __bool__(self):
        return bool(read(self))

    def __len__(self):
        return len(read(self))

    def __iter__(self):
        return iter(read(self))

    def __getitem__(self, index):
        return read(self)[index]

    def __format__(self, pattern):
        return format(read(self), pattern)


def read(value):
    """A Member read as a property (kind 3) into its plain value; anything else as it is."""
    if isinstance(value, Member):
        return invoke(read(value._drawlink_target), value._drawlink_name, METHOD | PROPERTY_GET, [])
    return value


def invoke(target, name, kind, args):
    """One late-bound call: the member's id looked up anew, then Invoke with the arguments last first.
    By-reference arguments get what the host wrote back; nothing is written when the call fails."""
    if not isinstance(target, Object):
        raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
    connection = target._drawlink_connection
    destination = target._drawlink_destination
    address = DBusAddress(target._drawlink_path, destination, DISPATCH_INTERFACE)
    try:
        (ids,) = connection._call(new_method_call(address, "GetIDsOfNames", "asu", ([name], USER_DEFAULT_LOCALE)),
                                  ("ai",))
    except Error as e:
        if e.status == st.UNKNOWN_NAME:
            raise Error(f"Method '{name}' not supported by automation object", e.status,
                        error_name=e.error_name) from None
        raise
    if len(ids) != 1:
        raise Error.from_status(st.CALL_FAILED)

    def path_of(obj):
        if obj._drawlink_destination != destination or obj._drawlink_connection is not connection:
            raise Error("An object of another connection or host cannot be passed", st.INVALID_ARGUMENT)
        return obj._drawlink_path

    args = [read(a) for a in args]
    entries = _encode_arguments(args, path_of)
    named = []
    if kind == PROPERTY_PUT:
        named = [DISPID_PROPERTY_PUT]
        if entries and entries[0][0] & 0xFFF == v.DISPATCH:
            kind = PROPERTY_PUT_REF
    want_result = kind not in (PROPERTY_PUT, PROPERTY_PUT_REF)
    body = connection._call(new_method_call(address, "Invoke", "iuqa(qv)aib",
                                            (ids[0], 0, kind, entries, named, want_result)), _INVOKE_SHAPES)

    def object_at(path):
        return Object(connection, destination, path)

    # A fourth field names the kinds of the objects in the reply, for clients that keep member ids
    # per kind; this one asks every time.
    status, result, write_backs = body[:3]
    # Decoded in full before anything is written: a reply that does not fit writes nothing.
    value = _decode(result, object_at)
    written = []
    references = [a for a in reversed(args)]
    for index, wire in write_backs:
        if index >= len(references) or not isinstance(references[index], v.ByRef):
            raise Error.from_status(st.CALL_FAILED)
        written.append((references[index], _decode(wire, object_at)))
    for reference, new in written:
        reference.value = new
    del status  # a success status (0 or 1) says nothing more
    return value


# Invoke's reply, with or without the kinds of the objects in it.
_INVOKE_SHAPES = ("u(qv)a(u(qv))", "u(qv)a(u(qv))a(os)")


def _encode_arguments(args, path_of):
    """The entries of the arguments, last first; an argument that cannot travel is the call failing
    (as the host would refuse it), with the argument's position and why."""
    entries = []
    for position, value in reversed(list(enumerate(args, 1))):
        try:
            entries.append(v.encode(value, path_of))
        except OverflowError as e:
            raise Error(f"Argument {position}: {e}", st.OVERFLOW) from e
        except (TypeError, ValueError) as e:
            raise Error(f"Argument {position}: {e}", st.TYPE_MISMATCH) from e
    return entries


def _decode(wire, object_at):
    """A value of the reply; one that does not fit its own kind is the remote call failing."""
    try:
        return v.decode(wire, object_at)
    except v.WireFault:
        raise Error.from_status(st.CALL_FAILED) from None


def attach(prog_id="AutoCAD.Application", *, wait=None, bus="SESSION"):
    """The running host registered under prog_id, on a connection of its own: the class id from the
    registry, then the running object (never started here). With `wait` seconds, waits that long for
    a host to start first. Closing the returned object's connection (with ... as app:, or
    drawlink.close(app)) releases every reference it holds."""
    class_id = class_id_from_prog_id(prog_id)
    connection = Connection(bus)
    try:
        if wait is not None and not connection.wait_running(class_id, wait):
            raise Error.from_status(st.OPERATION_UNAVAILABLE)
        return connection.get_active_object(class_id)
    except BaseException:
        connection.close()
        raise


def close(obj):
    """Closes the connection obj came on: the host drops every reference the connection holds."""
    obj._drawlink_connection.close()

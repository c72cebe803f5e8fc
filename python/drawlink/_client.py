"""Connections, objects and late-bound calls over the session bus."""

from __future__ import annotations

import errno
import os
import re
import socket
import stat
import struct
import threading
import time
import weakref

from jeepney import DBusAddress, HeaderFields, MessageFlag, MessageType, new_method_call
from jeepney.auth import BEGIN, Authenticator
from jeepney.bus import get_bus
from jeepney.io.blocking import DBusConnection, DBusConnectionBase, _Future, prep_socket
from jeepney.io.common import MessageFilters
from jeepney.low_level import Endianness, SizeLimitError
from jeepney.routing import Router

from . import _peer
from . import _ssh
from . import _wire
from . import _status as st
from . import _types as types
from . import _values as v

DISPATCH_INTERFACE = "org.drawlink.Dispatch1"
RUNNING_PATH = "/org/drawlink/running"
RUNNING_INTERFACE = "org.drawlink.Running1"
DIRECT_INTERFACE = "org.drawlink.Direct1"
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


# --- the direct connection ----------------------------------------------------------------------------

# How long the handshake on the host's socket may take before the client stays on the bus.
_DIRECT_HANDSHAKE_SECONDS = 2.0
# The host names the direct connection after the bus name of the process that asked for the address
# (it goes by the process id), so one process asks and connects for one connection at a time.
_DIRECT_LOCK = threading.Lock()


def direct_wanted():
    """Whether attach tries the host's direct connection: unless DRAWLINK_DIRECT is "0"."""
    return os.environ.get("DRAWLINK_DIRECT") != "0"


def _expected_listener_user():
    # A seam for tests: who the listener on the host's socket must be.
    return os.geteuid()


def _listener_is_ours(sock):
    """Whether the process at the other end of the connected unix socket runs as this user, by the
    kernel's word (SO_PEERCRED)."""
    peer = _peer.credentials(sock)
    return peer is not None and peer[1] == _expected_listener_user()


# Invoke calls without arguments whose bytes are kept per direct connection, at most.
_FROZEN_LIMIT = 1024


class _Frozen:
    """An Invoke without arguments (a property read, a loop's usual call) is built once per connection
    and sent again with its new serial: building a message in jeepney costs more than the round trip.
    One with arguments gets its header so and its body from _wire, where its values allow."""

    def _serialise(self, message, serial):
        key = _frozen_key(message)
        if key is None:
            written = _written_invoke(self, message, serial)
            return written if written is not None else super()._serialise(message, serial)
        if serial is None:
            serial = next(self.outgoing_serial)
        frozen = self.__dict__.setdefault("_frozen", {})
        data = frozen.get(key)
        if data is None:
            if len(frozen) >= _FROZEN_LIMIT:
                frozen.clear()
            data = frozen[key] = message.serialise(serial=1)
        # The serial is the fixed header's third word (bytes 8-11).
        return data[:8] + struct.pack("<I", serial) + data[12:], None


class _BusConnection(_Frozen, DBusConnection):
    """jeepney's blocking connection to the bus daemon."""


class _PeerConnection(_Frozen, DBusConnection):
    """A jeepney connection to a peer, not to a bus daemon: no Hello (jeepney's own constructor says
    it, and a peer would not answer), no unique name."""

    def __init__(self, sock):
        DBusConnectionBase.__init__(self, sock, False)
        self._router = Router(_Future)
        self._filters = MessageFilters()


def _written_invoke(connection, message, serial):
    """(bytes, None) of an Invoke with arguments, its body written by _wire after the header its
    destination, path and flags give (taken from jeepney once, and checked against jeepney's whole
    message then); None where jeepney must write it."""
    header = message.header
    fields = header.fields
    if (fields.get(HeaderFields.member) != "Invoke" or fields.get(HeaderFields.signature) != "iuqa(qv)aib"
            or header.endianness != Endianness.little or header.message_type != MessageType.method_call
            or len(message.body) != 6):
        return None
    body = _wire.invoke_body(*message.body)
    if body is None:
        return None
    key = (fields.get(HeaderFields.path), fields.get(HeaderFields.interface), fields.get(HeaderFields.destination),
           int(header.flags))
    headers = connection.__dict__.setdefault("_headers", {})
    prefix = headers.get(key)
    if prefix is None:
        if len(headers) >= _FROZEN_LIMIT:
            headers.clear()
        data = message.serialise(serial=1)
        fields_end = 16 + struct.unpack_from("<I", data, 12)[0]
        start = fields_end + (-fields_end % 8)
        prefix = headers[key] = data[:start] if data[start:] == body else False
    if prefix is False:
        return None
    if serial is None:
        serial = next(connection.outgoing_serial)
    return prefix[:4] + struct.pack("<II", len(body), serial) + prefix[12:] + body, None


def _frozen_key(message):
    """What makes an Invoke without arguments, little-endian and without file descriptors: the same
    key, the same bytes but for the serial. None for any other message."""
    header = message.header
    fields = header.fields
    if (fields.get(HeaderFields.member) != "Invoke" or fields.get(HeaderFields.signature) != "iuqa(qv)aib"
            or header.endianness != Endianness.little or header.message_type != MessageType.method_call):
        return None
    if len(message.body) != 6:
        return None
    member, locale, kind, args, named, want = message.body
    if args or named:
        return None
    return (fields.get(HeaderFields.path), fields.get(HeaderFields.interface), fields.get(HeaderFields.destination),
            int(header.flags), member, locale, kind, bool(want))


def _socket_is_ours(path):
    """Whether `path` is a socket that this user owns. Checked before connecting, so that nothing is
    written to a socket another user put there (the listener's own user is read once connected)."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISSOCK(info.st_mode) and info.st_uid == _expected_listener_user()


def _open_direct(path):
    """A peer-to-peer connection to the socket at `path`, whose listener runs as this user; None on any
    failure. The socket's owner is checked before connecting, the listener's user before writing."""
    if not _socket_is_ours(path):
        return None
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
    try:
        sock.settimeout(_DIRECT_HANDSHAKE_SECONDS)
        sock.connect(path)
        if not _listener_is_ours(sock):
            sock.close()
            return None
        auth = Authenticator(enable_fds=False)
        for request in auth:
            sock.sendall(request)
            data = sock.recv(1024)
            if not data:
                raise EOFError("the host closed the handshake")
            auth.feed(data)
        sock.sendall(BEGIN)
        sock.settimeout(None)
        return _PeerConnection(sock)
    except Exception:  # noqa: BLE001 - refused, gone, a failed or slow handshake: all stay on the bus
        sock.close()
        return None


def _open_forwarded(link, remote_path):
    """The host's socket `remote_path` on the other machine, forwarded by `link` and connected; None
    on any failure. There the socket must be one (not a link) of the remote user, whom drawhost checks
    our sshd to be; here the forwarded socket and its listener must be our ssh's."""
    try:
        if link.remote_socket_owner(remote_path) != link.remote_user:
            return None
        return _PeerConnection(link.connect(link.forward("direct", remote_path), _DIRECT_HANDSHAKE_SECONDS))
    except (_ssh.SshError, OSError):
        return None


# How long the handshake on a forwarded bus may take.
_CONNECT_SECONDS = 10.0


def _unavailable(fault):
    return Error(f"{st.message(st.SERVER_UNAVAILABLE)} (ssh: {fault})", st.SERVER_UNAVAILABLE)


# --- the connection -----------------------------------------------------------------------------------


class Connection:
    """One connection to the session bus, and to the host it attached to directly where the host
    offers that (`path` tells which: "direct" or "bus"). Every object reference it was given is
    released when the object goes, and all of them at once when the connection closes (the host drops
    a client's references when it leaves the bus)."""

    def __init__(self, bus="SESSION", *, ssh=None):
        # With `ssh` (an _ssh.Link whose probe ran), the remote user's session bus, forwarded.
        self._ssh = ssh
        try:
            if ssh is None:
                self._bus = _BusConnection(prep_socket(get_bus(bus), False, timeout=1.0))
            else:
                remote_bus = _ssh.bus_socket_path(ssh.bus_address)
                if remote_bus is None:
                    raise _ssh.SshError(f"the remote session bus is not at a unix:path= address: {ssh.bus_address}")
                self._bus = _BusConnection(ssh.connect(ssh.forward("bus", remote_bus), timeout=_CONNECT_SECONDS))
        except _ssh.SshError as e:
            raise _unavailable(e) from None
        except Exception as e:  # noqa: BLE001 - no address, no socket, refused, a failed handshake: all alike
            raise Error.from_status(st.SERVER_UNAVAILABLE) from e
        if ssh is not None:
            # Whoever forgets to close: ssh ends and its folder goes once the connection is collected,
            # or at exit.
            weakref.finalize(self, ssh.close)
        self._lock = threading.RLock()
        self._busy = 0
        self._pending = []  # paths whose release came while a call was on the wire
        self._types = {}  # (destination, kind) -> TypeInfo; (destination, None) -> False: the host has none
        # The host reached over its own socket: its unique name on the bus, and that connection.
        self._direct_host = None
        self._direct = None
        self._batch = None  # the open drawlink.batch scope, if any
        self.closed = False

    @property
    def path(self):
        """"direct" once the calls to the attached host go over its own socket, else "bus"."""
        return "direct" if self._direct is not None else "bus"

    def close(self):
        with self._lock:
            if not self.closed:
                self.closed = True
                self._pending.clear()
                if self._direct is not None:
                    self._direct.close()
                self._bus.close()
                if self._ssh is not None:
                    self._ssh.close()

    def _link(self, destination):
        """The connection that carries messages to `destination`."""
        if destination is not None and destination == self._direct_host:
            return self._direct
        return self._bus

    def _routed(self, message):
        """The connection for `message`; on the direct one it travels without a destination."""
        fields = message.header.fields
        link = self._link(fields.get(HeaderFields.destination))
        if link is not self._bus:
            del fields[HeaderFields.destination]
        return link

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
            link = self._bus
            try:
                self._flush_releases()
                link = self._routed(message)
                if self._batch is not None and link is self._batch._link:
                    # In order with the batch's calls, whose answers come first.
                    reply = self._batch.call(message, link)
                else:
                    reply = link.send_and_get_reply(message, timeout=None)
            except SizeLimitError as e:
                # Past the bus's limits (64 MiB per array, 128 MiB per message): nothing was sent.
                raise Error(f"The call does not fit the bus: {e}", st.INVALID_ARGUMENT) from e
            except (OSError, EOFError, ConnectionError) as e:
                raise Error.from_status(self._lost_status(link)) from e
            finally:
                self._busy -= 1
            self._flush_releases()
        if reply.header.message_type == MessageType.error:
            raise _error_from_reply(reply)
        if shapes is not None and _signature(reply) not in shapes:
            raise Error.from_status(st.CALL_FAILED)
        return reply.body

    def _lost_status(self, link):
        """The status of a call whose connection broke. On the bus the daemon answers for a host that
        is gone, so a broken bus is our own connection lost. A broken direct connection is the host
        gone ("unavailable", as the daemon would say), unless the bus went with it."""
        if link is self._bus or not self._bus_open():
            return st.DISCONNECTED
        # Through ssh a direct connection breaks with the host, or with ssh, which takes the bus along.
        if self._ssh is not None and (self._ssh.wait_gone() or not self._bus_open()):
            return st.DISCONNECTED
        return st.SERVER_UNAVAILABLE

    def _bus_open(self):
        try:
            return self._bus.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except BlockingIOError:
            return True
        except OSError:
            return False

    def _receive_until(self, done, timeout, quiet=False, destination=None):
        """Reads what arrives from `destination` (jeepney files the signals that filters want) until
        done() holds or `timeout` seconds pass (None: no limit): TimeoutError then, or a plain return
        when quiet."""
        if self.closed:
            raise Error.from_status(st.DISCONNECTED)
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._lock:
            self._flush_releases()
            while not done():
                left = None if deadline is None else max(0.0, deadline - time.monotonic())
                try:
                    self._link(destination).recv_messages(timeout=left)
                except TimeoutError:
                    if quiet:
                        return
                    raise
                except (OSError, EOFError, ConnectionError, ValueError) as e:
                    raise Error.from_status(self._lost_status(self._link(destination))) from e

    def _daemon(self, method, signature=None, *body, shapes=None):
        return self._call(new_method_call(_DAEMON, method, signature, body), shapes)

    def release(self, destination, path):
        """Sends Release without waiting for a reply (never blocks on a busy or gone host)."""
        if self.closed:
            return
        if self._batch is not None:
            self._batch.release(destination, path)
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
            self._routed(message).send(message)
        except OSError:
            pass  # the host or the bus is gone: it has dropped our references already

    def _release_bytes(self, releases):
        """Release messages of (destination, path) pairs, serialised together per connection."""
        out = {}
        for destination, path in releases:
            message = new_method_call(DBusAddress(path, destination, DISPATCH_INTERFACE), "Release")
            message.header.flags |= MessageFlag.no_reply_expected | MessageFlag.no_auto_start
            link = self._routed(message)
            out.setdefault(link, []).append(link._serialise(message, None)[0])
        return {link: b"".join(parts) for link, parts in out.items()}

    def _flush_releases(self):
        while self._pending and not self.closed:
            self._send_release(*self._pending.pop(0))

    # Type information ------------------------------------------------------------------------------------

    def type_info_for(self, obj):
        """The TypeInfo of obj's kind, None when its host gives none. A kind is asked once; an object
        whose kind the host did not name is asked itself."""
        destination = obj._drawlink_destination
        if self._types.get((destination, None)) is False:
            return None
        known = self._types.get((destination, obj._drawlink_kind)) if obj._drawlink_kind else None
        if known is not None:
            return known
        address = DBusAddress(obj._drawlink_path, destination, DISPATCH_INTERFACE)
        try:
            body = self._call(new_method_call(address, "GetTypeInfo"), (types.SIGNATURE,))
        except Error as e:
            if e.error_name in ("org.freedesktop.DBus.Error.UnknownMethod",
                                "org.freedesktop.DBus.Error.UnknownInterface"):
                self._types[(destination, None)] = False  # a host that has none
                return None
            if e.error_name == ERROR_STATUS and e.status == st.NOT_IMPLEMENTED:
                return None  # this object has none; others of the host may
            raise
        info = types.from_reply(body)
        self._types.setdefault((destination, info.kind), info)
        if obj._drawlink_kind:
            self._types.setdefault((destination, obj._drawlink_kind), info)
        return info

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
        # Through ssh the host must run as the remote user, as whom our calls arrive there.
        if uid != (os.geteuid() if self._ssh is None else self._ssh.remote_user):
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
        if direct_wanted():
            path = self._go_direct(owner, class_id, path)
        return Object(self, owner, path)

    def _go_direct(self, owner, class_id, bus_path):
        """The root object's path over the host's own socket, once that works; `bus_path` when
        anything on the way fails, and the client stays on the bus."""
        if self._direct_host is not None:
            return bus_path if self._direct_host != owner else self._ask_root(class_id, bus_path)
        with _DIRECT_LOCK:
            try:
                (socket_path,) = self._call(new_method_call(DBusAddress(RUNNING_PATH, owner, DIRECT_INTERFACE),
                                                            "Address"), ("s",))
            except Error:
                return bus_path  # a host without a socket of its own, or one that refuses to tell
            if not socket_path.startswith("/") or "\0" in socket_path:
                return bus_path
            direct = _open_direct(socket_path) if self._ssh is None else _open_forwarded(self._ssh, socket_path)
        if direct is None:
            return bus_path
        with self._lock:
            self._direct, self._direct_host = direct, owner
        path = self._ask_root(class_id, None)
        if path is None:
            with self._lock:
                self._direct, self._direct_host = None, None
            direct.close()
            return bus_path
        # The reference the bus gave goes; the host counts both under our bus name.
        message = new_method_call(DBusAddress(bus_path, owner, DISPATCH_INTERFACE), "Release")
        message.header.flags |= MessageFlag.no_reply_expected | MessageFlag.no_auto_start
        try:
            self._bus.send(message)
        except OSError:
            pass
        return path

    def _ask_root(self, class_id, fallback):
        """GetObject over the direct connection; `fallback` when it fails."""
        try:
            (path,) = self._call(new_method_call(DBusAddress(RUNNING_PATH, self._direct_host, RUNNING_INTERFACE),
                                                 "GetObject", "s", (class_id,)), ("o",))
        except Error:
            return fallback
        return fallback if path == v.EMPTY_PATH else path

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


class UnknownMember(Error, AttributeError):
    """A name the object does not have: a drawlink.Error, and an AttributeError so that hasattr() and
    getattr(obj, name, default) work as they do on any Python object."""


class NotSupported(Error, TypeError):
    """A Python operation the host object does not offer (len() of an object without Count, ...)."""


def _unknown(name, error_name=None):
    return UnknownMember(f"Method '{name}' not supported by automation object", st.UNKNOWN_NAME,
                         error_name=error_name)


# The failures that tell a read without arguments it reached a method (or a property that needs an
# argument), from a host that gives no type information: the name is then called.
_METHOD_STATUSES = {st.MEMBER_NOT_FOUND, st.BAD_PARAM_COUNT, st.PARAM_NOT_OPTIONAL}


def _means_method(error):
    if error.status == st.EXCEPTION:
        return error.scode in _METHOD_STATUSES
    return error.status in _METHOD_STATUSES


class _HelpText:
    """obj.__doc__ is the member table of the object's kind, so help(obj) lists its members."""

    def __init__(self, text):
        self.text = text

    def __get__(self, obj, owner):
        if obj is None:
            return self.text
        return _help_of(obj)


class Object:
    """A reference to one of the host's objects. Reading obj.Name gives a property's value at once
    (int, float, str, tuple, Object, ...) and a method to call, obj.Name(...); obj.Name = x writes a
    property. Which is which comes from the host's type information; a host without it is asked by
    reading the name (invoke kind 3), and a name that refuses to be read without arguments is a method.
    dir(obj) and help(obj) list the members. A collection (Count and Item) also takes len(), obj[i]
    and iteration. The reference is released when the Object goes."""

    __slots__ = ("_drawlink_connection", "_drawlink_destination", "_drawlink_path", "_drawlink_kind",
                 "_drawlink_type", "__weakref__")
    __module__ = "drawlink"
    __doc__ = _HelpText(__doc__)

    def __init__(self, connection, destination, path, kind=None):
        object.__setattr__(self, "_drawlink_connection", connection)
        object.__setattr__(self, "_drawlink_destination", destination)
        object.__setattr__(self, "_drawlink_path", path)
        object.__setattr__(self, "_drawlink_kind", kind)
        object.__setattr__(self, "_drawlink_type", None)

    def __del__(self):
        try:
            self._drawlink_connection.release(self._drawlink_destination, self._drawlink_path)
        except Exception:  # noqa: BLE001 - never raise from a finaliser (also at interpreter exit)
            pass

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        info = type_info(self)
        if info is None:
            return _read_untyped(self, name)
        member = info.find(name)
        if member is None:
            raise _unknown(name)
        if member.reads_at_once:
            return _invoke(self, member.id, member.name, METHOD | PROPERTY_GET, [])
        return Method(self, member.name, member)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError(f"{name} cannot be set on a host object")
        info = type_info(self)
        member = info.find(name) if info is not None else None
        if info is not None and member is None:
            raise _unknown(name)
        if member is None:
            invoke(self, name, PROPERTY_PUT, [value])
        else:
            _invoke(self, member.id, member.name, PROPERTY_PUT, [value], member.kinds)

    def __dir__(self):
        info = type_info(self)
        return info.names() if info is not None else []

    # A collection, when the kind has Count and Item: len(), [i] and iteration in the host's order.

    def _drawlink_collection(self, operation):
        info = type_info(self)
        if info is None or info.find("Count") is None or info.find("Item") is None:
            kind = self._drawlink_kind or "this object"
            raise NotSupported(f"{kind} is not a collection: {operation} needs Count and Item", st.NOT_IMPLEMENTED)
        return info

    def __len__(self):
        self._drawlink_collection("len()")
        return int(self.Count)

    def __getitem__(self, index):
        self._drawlink_collection("[]")
        return self.Item(index)

    def __iter__(self):
        self._drawlink_collection("iteration")
        # Count once: a collection that grows while it is walked does not walk forever.
        return (self.Item(i) for i in range(int(self.Count)))

    def __bool__(self):
        return True  # a reference, whatever its Count

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._drawlink_connection.close()

    def __repr__(self):
        kind = f"{self._drawlink_kind} " if self._drawlink_kind else ""
        return f"<drawlink.Object {kind}{self._drawlink_path}>"

    def __eq__(self, other):
        return isinstance(other, Object) and (self._drawlink_destination, self._drawlink_path) == (
            other._drawlink_destination, other._drawlink_path)

    def __hash__(self):
        return hash((self._drawlink_destination, self._drawlink_path))


class Method:
    """A method of a host object (or a property that takes arguments): calling it calls the host.
    help() of it shows its parameters and its help line."""

    __slots__ = ("_drawlink_target", "_drawlink_name", "_drawlink_member")
    __module__ = "drawlink"

    def __init__(self, target, name, member=None):
        self._drawlink_target = target
        self._drawlink_name = name
        self._drawlink_member = member

    def __call__(self, *args):
        member = self._drawlink_member
        if member is None:
            return invoke(self._drawlink_target, self._drawlink_name, METHOD, list(args))
        kind = METHOD if member.access() == "method" else METHOD | PROPERTY_GET
        return _invoke(self._drawlink_target, member.id, member.name, kind, list(args))

    @property
    def __doc__(self):
        member = self._drawlink_member
        if member is None:
            return f"{self._drawlink_name}(...): the host gives no type information"
        return f"{member.signature()}\n\n{member.help}" if member.help else member.signature()

    def __repr__(self):
        return f"<drawlink.Method {self._drawlink_name} of {self._drawlink_target!r}>"


# An old name: in earlier versions obj.Name was a Member, read at each use.
Member = Method


def read(value):
    """A value as it is. Earlier versions needed it to read a property; obj.Name reads it now."""
    return value


def _read_untyped(obj, name):
    """Without type information: the name read with kind 3 (as drawlink reads a property); when the
    host says that needs arguments or is no property, it is a method."""
    try:
        return invoke(obj, name, METHOD | PROPERTY_GET, [])
    except Error as e:
        if isinstance(e, UnknownMember) or not _means_method(e):
            raise
    return Method(obj, name)


def type_info(obj):
    """The member table of obj's kind (a drawlink TypeInfo), or None from a host that gives none.
    Asked once per kind and connection."""
    if not isinstance(obj, Object):
        raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
    found = obj._drawlink_type
    if found is not None:
        return found or None
    found = obj._drawlink_connection.type_info_for(obj)
    object.__setattr__(obj, "_drawlink_type", found if found is not None else False)
    if found is not None and obj._drawlink_kind is None:
        object.__setattr__(obj, "_drawlink_kind", found.kind)
    return found


def _help_of(obj):
    info = type_info(obj)
    if info is None:
        return ("The host gives no type information for this object: obj.Name reads a property, "
                "obj.Name(...) calls a method.")
    return info.help_text()


def invoke(target, name, kind, args):
    """One late-bound call by name: the member's id looked up anew, then Invoke with the arguments
    last first. By-reference arguments get what the host wrote back; nothing is written when the call
    fails."""
    if not isinstance(target, Object):
        raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
    address = DBusAddress(target._drawlink_path, target._drawlink_destination, DISPATCH_INTERFACE)
    try:
        (ids,) = target._drawlink_connection._call(
            new_method_call(address, "GetIDsOfNames", "asu", ([name], USER_DEFAULT_LOCALE)), ("ai",))
    except Error as e:
        if e.status == st.UNKNOWN_NAME:
            raise _unknown(name, e.error_name) from None
        raise
    if len(ids) != 1:
        raise Error.from_status(st.CALL_FAILED)
    return _invoke(target, ids[0], name, kind, args)


def _invoke(target, member_id, name, kind, args, accepts=None):
    """Invoke of a member whose id is known. `accepts` is the member's invoke kinds where the type
    information gave them: an object is written by reference (kind 8) unless the member takes only 4.
    Inside a drawlink.batch scope a method call or a write is sent at once and gives a Pending."""
    if not isinstance(target, Object):
        raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
    batch = target._drawlink_connection._batch
    if batch is not None and batch.takes(target, kind):
        message, decode = _invoke_message(target, member_id, name, kind, args, accepts, want=batch._want)
        # Without a result and a by-reference argument a successful answer says nothing more.
        plain = not batch._want and not any(isinstance(a, v.ByRef) for a in args)
        return batch.defer(message, decode, name, plain)
    message, decode = _invoke_message(target, member_id, name, kind, args, accepts)
    return decode(target._drawlink_connection._call(message, _INVOKE_SHAPES))


def _invoke_message(target, member_id, name, kind, args, accepts=None, want=True):
    """The Invoke message of a call, and what turns its reply's body (or, for a batch, its reply) into
    the value. `want` False asks for no result."""
    connection = target._drawlink_connection
    destination = target._drawlink_destination
    address = DBusAddress(target._drawlink_path, destination, DISPATCH_INTERFACE)

    def path_of(obj):
        if obj._drawlink_destination != destination or obj._drawlink_connection is not connection:
            raise Error("An object of another connection or host cannot be passed", st.INVALID_ARGUMENT)
        return obj._drawlink_path

    entries = _encode_arguments(args, path_of)
    named = []
    if kind == PROPERTY_PUT:
        named = [DISPID_PROPERTY_PUT]
        by_reference = accepts is None or accepts & PROPERTY_PUT_REF or not accepts & PROPERTY_PUT
        if entries and entries[0][0] & 0xFFF == v.DISPATCH and by_reference:
            kind = PROPERTY_PUT_REF
    want_result = want and kind not in (PROPERTY_PUT, PROPERTY_PUT_REF)
    message = new_method_call(address, "Invoke", "iuqa(qv)aib", (member_id, 0, kind, entries, named, want_result))

    def decode(reply):
        if not isinstance(reply, tuple):
            if _signature(reply) not in _INVOKE_SHAPES:
                raise Error.from_status(st.CALL_FAILED)
            reply = reply.body
        return _decode_invoke(reply, connection, destination, args)

    return message, decode


def _decode_invoke(body, connection, destination, args):
    """The value of an Invoke reply's body; by-reference arguments get what the host wrote back."""
    status, result, write_backs = body[:3]
    # The fourth field names the kinds of the objects in the reply: their type information is then
    # asked once per kind, not once per object.
    kinds = {}
    if len(body) > 3:
        for path, object_kind in body[3]:
            kinds.setdefault(path, object_kind)

    def object_at(path):
        return Object(connection, destination, path, kinds.get(path))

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


def attach(prog_id="AutoCAD.Application", *, wait=None, bus="SESSION", ssh=None, ssh_options=()):
    """The running host registered under prog_id, on a connection of its own: the class id from the
    registry, then the running object (never started here). With `wait` seconds, waits that long for
    a host to start first. Closing the returned object's connection (with ... as app:, or
    drawlink.close(app)) releases every reference it holds.

    With ssh="[user@]host" the host runs on that machine as that user: one ssh connection (the
    program in $DRAWLINK_SSH, default ssh; each of ssh_options given as -o OPTION) forwards that
    user's session bus and the host's socket to a private folder here; the registry read is the
    remote user's. Closing the connection ends ssh."""
    if ssh is None:
        class_id = class_id_from_prog_id(prog_id)
        connection = Connection(bus)
    else:
        connection, class_id = _remote(prog_id, ssh, ssh_options, bus)
    try:
        if wait is not None and not connection.wait_running(class_id, wait):
            raise Error.from_status(st.OPERATION_UNAVAILABLE)
        return connection.get_active_object(class_id)
    except BaseException:
        connection.close()
        raise


def _remote(prog_id, target, options, bus):
    """The connection through ssh to `target`, and the class id registered there for prog_id."""
    options = (options,) if isinstance(options, str) else tuple(options)
    if bus != "SESSION" or not _ssh.valid_target(target) or not all(_ssh.valid_option(o) for o in options):
        raise Error.from_status(st.INVALID_ARGUMENT)
    if not _valid_prog_id(prog_id):
        raise Error.from_status(st.INVALID_CLASS_STRING)
    try:
        link = _ssh.Link(target, options)
    except _ssh.SshError as e:
        raise _unavailable(e) from None
    try:
        link.probe(prog_id)
        class_id = link.class_id(_CLASS_ID, _MAX_CLASS_FILE)
        if not class_id:
            raise Error.from_status(st.INVALID_CLASS_STRING)
        return Connection(ssh=link), class_id
    except _ssh.SshError as e:
        link.close()
        raise _unavailable(e) from None
    except BaseException:
        link.close()
        raise


def close(obj):
    """Closes the connection obj came on: the host drops every reference the connection holds."""
    obj._drawlink_connection.close()


def path(obj):
    """How obj's calls travel: "direct" over the host's own socket, or "bus" through the session bus."""
    if not isinstance(obj, Object):
        raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
    connection = obj._drawlink_connection
    return "direct" if connection._link(obj._drawlink_destination) is not connection._bus else "bus"

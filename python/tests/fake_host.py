"""A small server of drawlink's wire in a thread, on the test's bus: a few objects whose members are
Python functions, with or without type information, and events on demand. It records every call it
is sent, so a test sees exactly what the client asked."""

import os
import threading

from jeepney import DBusAddress, HeaderFields, MessageType, new_error, new_method_return, new_signal
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import open_dbus_connection

METHOD, GET, PUT = 1, 2, 4
MEMBER_NOT_FOUND, UNKNOWN_NAME, BAD_PARAM_COUNT = 0x80020003, 0x80020006, 0x8002000E
STATUS_ERROR = "org.drawlink.Error.Status"
EXCEPTION_ERROR = "org.drawlink.Error.Exception"


def text(value):
    return ("(baq)", (False, [ord(c) for c in value]))


def wire_text(payload):
    return "".join(chr(u) for u in payload[1])


class Fault(Exception):
    """An error reply: raised by a member's function."""

    def __init__(self, name, signature, body):
        super().__init__(name)
        self.reply = (name, signature, body)


def status_fault(status):
    return Fault(STATUS_ERROR, "suu", ("refused", status, 0))


def exception_fault(scode, description):
    units = (False, [ord(c) for c in description])
    return Fault(EXCEPTION_ERROR, "suq(baq)(baq)(baq)u",
                 (description, scode, 0, (False, [ord(c) for c in "fake"]), units, (True, []), 0))


class Member:
    """kinds as on the wire; params (name, type, optional); run(invoke kind, args first to last) -> (kind, payload)."""

    def __init__(self, name, kinds, run, params=(), result=12, help_line=""):
        self.name, self.kinds, self.run, self.params, self.result, self.help = name, kinds, run, params, result, help_line


class FakeHost:
    def __init__(self, prog_id, class_id, objects, typed=True, events=True, untyped_kinds=(), direct_address=None):
        """objects: {path: (kind, [Member, ...])}; the first is the root. typed: True serves GetTypeInfo,
        False answers it as an unknown method, "malformed" answers it with a reply of another type.
        events: whether it answers Events1.Subscribe. untyped_kinds: kinds whose objects answer
        GetTypeInfo that they have none. direct_address: what Direct1.Address answers (None: no such
        method)."""
        self.events = events
        self.direct_address = direct_address
        self.untyped_kinds = untyped_kinds
        self.objects = objects
        self.typed = typed
        self.calls = []  # (path, D-Bus method, member name or None, invoke kind or None)
        self.subscribers = []
        self.root = next(iter(objects))
        folder = os.path.join(os.environ["XDG_DATA_HOME"], "drawlink", "classes")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, prog_id), "w") as f:
            f.write(class_id + "\n")
        self.connection = open_dbus_connection("SESSION")
        self.unique_name = self.connection.unique_name
        self._send_lock = threading.Lock()
        self._stop = threading.Event()
        name = "org.drawlink.Running.C" + class_id.strip("{}").replace("-", "")
        self._claimed = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(name,), daemon=True)
        self._thread.start()
        if not self._claimed.wait(10):
            raise RuntimeError("the fake host did not take its name")

    def close(self):
        self._stop.set()
        self._thread.join(10)
        self.connection.close()

    def emit(self, member, signature, body, destination=None):
        """An event from this host (to everyone who matches it, or to one connection)."""
        message = new_signal(DBusAddress("/org/drawlink/events", interface="org.drawlink.Events1"), member,
                             signature, body)
        if destination is not None:
            message.header.fields[HeaderFields.destination] = destination
        self._send(message)

    def _send(self, message):
        with self._send_lock:
            self.connection.send(message)

    def _serve(self, name):
        request = message_bus.RequestName(name, 4)
        self._send(request)
        while not self._stop.is_set():
            try:
                message = self.connection.receive(timeout=0.05)
            except TimeoutError:
                continue
            if message.header.fields.get(HeaderFields.reply_serial) is not None and not self._claimed.is_set():
                self._claimed.set()
                continue
            if message.header.message_type != MessageType.method_call:
                continue
            reply = self._answer(message)
            if reply is not None:
                self._send(reply)

    def _answer(self, message):
        fields = message.header.fields
        path, method = fields.get(HeaderFields.path), fields.get(HeaderFields.member)
        if method == "Address" and self.direct_address is not None:
            self.calls.append((path, method, None, None))
            return new_method_return(message, "s", (self.direct_address,))
        if method == "GetObject":
            self.calls.append((path, method, None, None))
            return new_method_return(message, "o", (self.root,))
        if method in ("Subscribe", "Unsubscribe") and not self.events:
            return new_error(message, "org.freedesktop.DBus.Error.UnknownMethod", "s", (f"no {method}",))
        if method == "Subscribe":
            self.calls.append((path, method, None, None))
            self.subscribers.append(fields.get(HeaderFields.sender))
            return new_method_return(message)
        if method == "Unsubscribe":
            self.calls.append((path, method, None, None))
            return new_method_return(message)
        if path not in self.objects:
            return new_error(message, "org.freedesktop.DBus.Error.UnknownObject", "s", ("no such object",))
        kind, members = self.objects[path]
        if method == "Release":
            return None
        if method == "GetTypeInfo":
            self.calls.append((path, method, None, None))
            if not self.typed:
                return new_error(message, "org.freedesktop.DBus.Error.UnknownMethod", "s", ("no GetTypeInfo",))
            if kind in self.untyped_kinds:
                return new_error(message, STATUS_ERROR, "suu", ("The object has no type information", 0x80004001, 0))
            if self.typed == "malformed":
                return new_method_return(message, "sa(isqa(sqb)q)", (kind, [(1, "Name", 2, [], 8)]))
            rows = [(i + 1, m.name, m.kinds, list(m.params), m.result, m.help) for i, m in enumerate(members)]
            return new_method_return(message, "sa(isqa(sqb)qs)", (kind, rows))
        if method == "GetIDsOfNames":
            (names, _locale) = message.body
            self.calls.append((path, method, names[0], None))
            for i, m in enumerate(members):
                if m.name.lower() == names[0].lower():
                    return new_method_return(message, "ai", ([i + 1],))
            return new_error(message, STATUS_ERROR, "suu", ("The name is not known", UNKNOWN_NAME, 0))
        if method == "Invoke":
            member_id, _locale, flags, args, _named, _want = message.body
            if not 1 <= member_id <= len(members):
                return new_error(message, STATUS_ERROR, "suu", ("The member was not found", MEMBER_NOT_FOUND, 0))
            member = members[member_id - 1]
            self.calls.append((path, method, member.name, flags))
            try:
                result = member.run(flags, list(reversed(args)))
            except Fault as f:
                return new_error(message, *f.reply)
            objects = [(payload, self.objects[payload][0]) for kind_code, (sig, payload) in [result]
                       if sig == "o" and payload in self.objects]
            return new_method_return(message, "u(qv)a(u(qv))a(os)", (0, result, [], objects))
        return new_error(message, "org.freedesktop.DBus.Error.UnknownMethod", "s", (f"no {method}",))


def method(run, count, refuse_reads=False):
    """A method that takes exactly `count` arguments (else "wrong number of arguments"); with
    refuse_reads, a call that may be a read (kind 2 or 3) is "not a property"."""

    def call(flags, args):
        if not flags & METHOD or (refuse_reads and flags & GET):
            raise status_fault(MEMBER_NOT_FOUND)
        if len(args) != count:
            raise status_fault(BAD_PARAM_COUNT)
        return run(*args)

    return call


def read_only(value):
    def get(flags, args):
        if flags & PUT or args:
            raise status_fault(BAD_PARAM_COUNT)
        return value()

    return get

"""The host's events (org.drawlink.Events1 signals): subscribed on a connection, believed only from
the host's unique name, queued as they arrive, and read in order by the script."""

from __future__ import annotations

from typing import NamedTuple

from jeepney import DBusAddress, HeaderFields, MatchRule, new_method_call

from . import _status as st
from ._client import Error, Object

EVENTS_PATH = "/org/drawlink/events"
EVENTS_INTERFACE = "org.drawlink.Events1"

# Each event's payload type: entity events carry handles, the others one text.
SIGNATURES = {
    "EntityAdded": "as", "EntityModified": "as", "EntityErased": "as",
    "CommandStarted": "s", "CommandEnded": "s",
    "DocumentOpened": "s", "DocumentSaved": "s", "DocumentClosed": "s",
}

# Events kept while the script does not read them; past that the oldest go and `lost` counts them.
QUEUE_LIMIT = 100_000


class Event(NamedTuple):
    """name: EntityAdded, EntityModified, EntityErased (value: a tuple of handles), CommandStarted,
    CommandEnded (value: the command's name), DocumentOpened, DocumentSaved, DocumentClosed (value: the
    document's path)."""

    name: str
    value: object


class _Queue:
    """Where jeepney files the matching signals, also while a call waits for its reply."""

    def __init__(self):
        self.items = []
        self.start = 0
        self.lost = 0

    def append(self, message):
        event = _event_of(message)
        if event is None:
            return
        if len(self.items) - self.start >= QUEUE_LIMIT:
            self.start += 1
            self.lost += 1
        self.items.append(event)

    def pop(self):
        event = self.items[self.start]
        self.start += 1
        if self.start > 1024 and self.start * 2 > len(self.items):
            del self.items[:self.start]
            self.start = 0
        return event

    def __len__(self):
        return len(self.items) - self.start


def _event_of(message):
    fields = message.header.fields
    name = fields.get(HeaderFields.member)
    wanted = SIGNATURES.get(name)
    if wanted is None or fields.get(HeaderFields.signature, "") != wanted:
        return None  # not an event of this shape: never shown as one
    (value,) = message.body
    return Event(name, tuple(value) if wanted == "as" else value)


class Events:
    """The events of the host that `obj` belongs to, from the moment of subscribing.

        with drawlink.events(app) as events:
            app.ActiveDocument.ModelSpace.AddLine(...)
            for event in events.pending():   # what has come so far, without waiting
                ...
            event = events.get(timeout=5)    # the next one, None when 5 s pass first

    `for event in events:` waits for each next one for as long as it takes. Events arrive on the
    object's connection, and are kept while calls run on it. On the bus only signals whose sender is
    the host's unique name count; on the host's direct connection everything comes from the host.
    Use it from the thread that makes the calls."""

    def __init__(self, obj):
        if not isinstance(obj, Object):
            raise Error("Variant does not reference an object", st.INVALID_ARGUMENT)
        self._connection = obj._drawlink_connection
        self._host = obj._drawlink_destination
        self._queue = _Queue()
        connection = self._connection
        link = connection._link(self._host)
        # On the bus the daemon writes each sender; a direct connection carries no sender at all.
        self._on_bus = link is connection._bus
        self._rule = MatchRule(type="signal", sender=self._host if self._on_bus else None, path=EVENTS_PATH,
                               interface=EVENTS_INTERFACE)
        self._address = DBusAddress(EVENTS_PATH, self._host, EVENTS_INTERFACE)
        self._filter = None
        self.closed = False
        # The bus's match and our own filter first, so no event sent after Subscribe's reply is missed.
        if self._on_bus:
            connection._daemon("AddMatch", "s", self._rule.serialise())
        with connection._lock:
            self._filter = link.filter(self._rule, queue=self._queue)
        try:
            connection._call(new_method_call(self._address, "Subscribe"))
        except BaseException:
            self._forget()
            raise

    @property
    def lost(self):
        """How many events went unread because more than QUEUE_LIMIT waited."""
        return self._queue.lost

    def get(self, timeout=None):
        """The next event, waiting at most `timeout` seconds (None: as long as it takes); None when
        the time runs out first."""
        if self._queue:
            return self._queue.pop()
        if self.closed:
            raise Error.from_status(st.DISCONNECTED)
        try:
            self._connection._receive_until(lambda: len(self._queue) > 0, timeout, destination=self._host)
        except TimeoutError:
            return None
        return self._queue.pop()

    def pending(self):
        """Every event that has arrived so far, without waiting for more."""
        if not self.closed:
            self._connection._receive_until(lambda: False, 0, quiet=True, destination=self._host)
        events = []
        while self._queue:
            events.append(self._queue.pop())
        return events

    def __iter__(self):
        while True:
            yield self.get()

    def close(self):
        """Unsubscribes; the events already received stay readable."""
        if self.closed:
            return
        try:
            if not self._connection.closed:
                self._connection._call(new_method_call(self._address, "Unsubscribe"))
        finally:
            self._forget()

    def _forget(self):
        self.closed = True
        if self._filter is not None:
            self._filter.close()
            self._filter = None
        if self._on_bus and not self._connection.closed:
            try:
                self._connection._daemon("RemoveMatch", "s", self._rule.serialise())
            except Error:
                pass  # the match goes with the connection anyway

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def events(obj):
    """Subscribes to the events of obj's host on obj's connection (see Events)."""
    return Events(obj)

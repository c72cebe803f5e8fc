"""Many calls in one pass: drawlink.batch(app).

Inside the scope a method call or a property write on an object of app's connection is sent at once
and gives a Pending; its answer is read while later calls go out (at most WINDOW unanswered), and
every answer is in when the scope ends. A property read is answered before it returns (it is sent in
order with the others, and the answers before it are read first). The host serves the whole batch as
one undo step and one batch of its call log (Application.StartBatch ... EndBatch), and serves no
other client meanwhile; a script that dies in the scope has its batch closed by the host.

A failed call does not stop the others: its Pending holds the error, and at the scope's end a
BatchError lists every failure with its index (the order the calls were made, from 0).
"""

from __future__ import annotations

from jeepney import HeaderFields, MessageFlag, MessageType
from jeepney.low_level import Message, calc_msg_size

from . import _client as c
from . import _wire
from . import _status as st

# Calls on the wire unanswered at most: the host takes 32 waiting calls of a client.
WINDOW = 32
# Releases of objects that went during the batch, sent together once this many wait.
_RELEASES_TOGETHER = 64
_METHOD_RETURN = 2
_READ_SIZE = 65536
# Calls written to the socket together: each write wakes the host once.
_WRITE_TOGETHER = 16


class Pending:
    """The answer to one call of a batch: result() gives its value (reading answers until it is in)
    or raises its error; done() tells whether it is in."""

    __slots__ = ("_batch", "index", "name", "_decode", "_plain", "_done", "_value", "_error")
    __module__ = "drawlink"

    def __init__(self, batch, index, name, decode, plain=False):
        self._batch = batch
        self.index = index
        self.name = name
        self._decode = decode
        self._plain = plain
        self._done = False
        self._value = None
        self._error = None

    def done(self):
        return self._done

    @property
    def error(self):
        """The call's drawlink.Error once it is in and failed, else None."""
        return self._error

    def result(self):
        if not self._done:
            self._batch._wait_for(self)
        if self._error is not None:
            raise self._error
        return self._value

    def __repr__(self):
        state = "waiting" if not self._done else ("failed" if self._error is not None else "done")
        return f"<drawlink.Pending {self.index} {self.name} {state}>"


class BatchError(c.Error):
    """Calls of a batch failed. `failures` holds (index, name, error) for each, in order; `results`
    every call's value, the error in place of a failed one's."""

    __module__ = "drawlink"

    def __init__(self, failures, results):
        index, name, first = failures[0]
        more = f" (and {len(failures) - 1} more)" if len(failures) > 1 else ""
        super().__init__(f"Call {index} of the batch ({name}) failed: {first}{more}", first.status)
        self.failures = failures
        self.results = results


class Batch:
    """drawlink.batch(app): see the module's text. `results=False` asks the host for no results (an
    Add... then hands out no object to release); every Pending's value is then None."""

    __module__ = "drawlink"

    def __init__(self, app, *, results=True):
        if not isinstance(app, c.Object):
            raise c.Error("Variant does not reference an object", st.INVALID_ARGUMENT)
        self._app = app
        self._connection = app._drawlink_connection
        self._destination = app._drawlink_destination
        self._want = bool(results)
        self._link = None
        self._calls = []
        self._waiting = {}  # serial -> Pending, in the order sent
        self._releases = []
        self._unsent = []  # bytes of calls not yet written, in order
        self._open = False
        self.number = None

    # The scope --------------------------------------------------------------------------------------

    def __enter__(self):
        connection = self._connection
        if connection._batch is not None:
            raise c.Error("A batch is open on this connection already", st.UNEXPECTED)
        self.number = self._app.StartBatch()
        self._link = connection._link(self._destination)
        connection._batch = self
        self._open = True
        return self

    def __exit__(self, kind, value, traceback):
        self._open = False
        try:
            end = self._end()
            self._settle_all()
        finally:
            self._connection._batch = None
            self._send_releases()
            # Answered, a Pending no longer needs its batch: no cycle keeps the batch (and every
            # object of its results) alive until the collector finds it.
            for pending in self._calls:
                pending._batch = None
        if kind is not None:
            return False
        failures = [(p.index, p.name, p._error) for p in self._calls if p._error is not None]
        if end._error is not None:
            raise end._error
        if failures:
            raise BatchError(failures, self.results())
        return False

    def results(self):
        """Every call's value in order, the error in place of a failed one's (all in once the scope
        ended)."""
        return [p._error if p._error is not None else p._value for p in self._calls]

    def __len__(self):
        return len(self._calls)

    # What the connection hands over while the batch is open -------------------------------------------

    def takes(self, target, kind):
        """Whether a call of `kind` on `target` goes into the batch without waiting for its answer."""
        return (self._open and target._drawlink_connection is self._connection
                and target._drawlink_destination == self._destination and kind in (c.METHOD, c.PROPERTY_PUT,
                                                                                     c.PROPERTY_PUT_REF))

    def defer(self, message, decode, name, plain=False):
        """Sends an Invoke of the batch; its Pending. `plain`: a successful answer is not read (it
        carries no result and writes nothing back)."""
        pending = Pending(self, len(self._calls), name, decode, plain)
        self._calls.append(pending)
        self._send(message, pending)
        return pending

    def call(self, message, link):
        """A call that waits for its answer, sent in order with the batch's (the answers before it are
        read first). Its reply."""
        holder = Pending(self, None, None, None)
        self._send(message, holder, link)
        self._wait_for(holder)
        return holder._value

    def release(self, destination, path):
        """A release while the batch is open, sent with the others that wait."""
        # Only kept here: a release may come from a finaliser in the middle of a send.
        self._releases.append((destination, path))

    # Inside --------------------------------------------------------------------------------------------

    def _end(self):
        """Sends EndBatch, in order after the calls; its Pending (not one of the batch's results)."""
        member = c.type_info(self._app).find("EndBatch")
        message, decode = c._invoke_message(self._app, member.id, member.name, c.METHOD, [], member.kinds)
        pending = Pending(self, None, "EndBatch", decode)
        self._send(message, pending)
        return pending

    def _send(self, message, pending, link=None):
        link = link or self._link
        message.header.flags |= MessageFlag.no_auto_start
        if link is self._link and self._link is not self._connection._bus:
            message.header.fields.pop(HeaderFields.destination, None)
        if len(self._waiting) >= WINDOW:
            # Half the window's answers at a time: a wait for each one alone would wake this
            # client, and the host, once per call.
            while len(self._waiting) > WINDOW - _WRITE_TOGETHER:
                self._read_one()
        if len(self._releases) >= _RELEASES_TOGETHER:
            self._send_releases()
        serial = next(link.outgoing_serial)
        self._waiting[serial] = pending
        if link is not self._link:
            self._write()
            try:
                link.send(message, serial=serial)
            except (OSError, EOFError, ConnectionError) as e:
                self._fail_all(c.Error.from_status(self._connection._lost_status(link)), e)
            return
        self._unsent.append(link._serialise(message, serial)[0])
        if len(self._unsent) >= _WRITE_TOGETHER:
            self._write()

    def _write(self):
        """Writes the calls not yet written, in one piece."""
        if not self._unsent:
            return
        data = b"".join(self._unsent)
        self._unsent.clear()
        try:
            self._link.sock.sendall(data)
        except (OSError, EOFError, ConnectionError) as e:
            self._fail_all(c.Error.from_status(self._connection._lost_status(self._link)), e)

    def _wait_for(self, pending):
        while not pending._done:
            self._read_one()

    def _settle_all(self):
        self._write()
        while self._waiting:
            self._read_one()

    def _next_raw(self):
        """The next whole message's bytes, read in large pieces into the connection's own buffer (so
        what jeepney buffered comes first, and what is left stays there for it)."""
        self._write()
        link = self._link
        buffered = link.parser.buf
        while True:
            if buffered.bytes_buffered >= 16:
                size = calc_msg_size(buffered.peek(16))
                if buffered.bytes_buffered >= size:
                    link.parser.next_msg_size = None
                    return buffered.read(size)
            data = link.sock.recv(_READ_SIZE)
            if not data:
                raise EOFError("the connection was closed")
            buffered.write(data)

    def _read_one(self):
        link = self._link
        try:
            raw = self._next_raw()
            header = _wire.header_of(raw)
            message = None
            if header is None:
                message = Message.from_buffer(raw)
                header = (message.header.fields.get(HeaderFields.reply_serial, 0), None, None)
            serial = header[0]
        except (OSError, EOFError, ConnectionError, ValueError) as e:
            self._fail_all(c.Error.from_status(self._connection._lost_status(link)), e)
            return
        pending = self._waiting.pop(serial, None) if serial else None
        if pending is not None and pending._plain and raw[1] == _METHOD_RETURN:
            pending._done = True
            pending._decode = None
            return
        if pending is not None and message is None and raw[1] == _METHOD_RETURN and pending._decode is not None:
            body = _wire.invoke_reply(raw, header[1], header[2])
            if body is not None:
                self._take(pending, body)
                return
        if message is None:
            message = Message.from_buffer(raw)
        if pending is None:
            # Not an answer of ours (an event): filed as jeepney files it.
            link._router.incoming(message)
            for matched in link._filters.matches(message):
                matched.queue.append(message)
            return
        pending._done = True
        if pending._decode is None:
            pending._value = message
            return
        try:
            if message.header.message_type == MessageType.error:
                raise c._error_from_reply(message)
            pending._value = pending._decode(message)
        except c.Error as e:
            pending._error = e
        pending._decode = None

    def _take(self, pending, body):
        """An answer whose body _wire read."""
        pending._done = True
        try:
            pending._value = pending._decode(body)
        except c.Error as e:
            pending._error = e
        pending._decode = None

    def _fail_all(self, error, cause):
        error.__cause__ = cause
        for pending in self._waiting.values():
            pending._done = True
            pending._error = error
        self._waiting.clear()

    def _send_releases(self):
        """The releases that waited, in one write per connection (they expect no reply)."""
        self._write()  # a call written before the object went comes first
        releases, self._releases = self._releases, []
        for link, data in self._connection._release_bytes(releases).items():
            try:
                link.sock.sendall(data)
            except OSError:
                pass  # the host or the bus is gone: it has dropped our references already


def batch(app, *, results=True):
    """A batch scope on app's connection: `with drawlink.batch(app) as b:`; see drawlink.Batch."""
    return Batch(app, results=results)


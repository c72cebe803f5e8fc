"""drawlink.events: the host's signals in order, kept while calls run, believed only from the host's
unique name; against a fake host that sends them on demand."""

import pytest
from fake_host import METHOD, FakeHost, Member
from jeepney import DBusAddress, HeaderFields, new_method_call, new_signal
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import open_dbus_connection

import drawlink
from drawlink import Event

ROOT = "/org/drawlink/obj/1"


@pytest.fixture
def fake(bus):
    box = {}

    def touch(flags, args):
        # An edit whose event goes out before the call's reply, as a host sends it.
        box["host"].emit("EntityModified", "as", (["2A"],))
        return (0, ("y", 0))

    host = FakeHost("Fake.Events", "{3A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}",
                    {ROOT: ("Application", [Member("Touch", METHOD, touch, result=24)])})
    box["host"] = host
    app = drawlink.attach("Fake.Events")
    yield host, app
    drawlink.close(app)
    host.close()


def impostor_sends(*targets):
    """Signals of the same path, interface and member from another connection: to everyone, and to
    each target connection directly (which a bus delivers whatever the target's match rules)."""
    other = open_dbus_connection("SESSION")
    try:
        for destination in (None, *targets):
            message = new_signal(DBusAddress("/org/drawlink/events", interface="org.drawlink.Events1"),
                                 "EntityErased", "as", (["FF"],))
            if destination is not None:
                message.header.fields[HeaderFields.destination] = destination
            other.send(message)
        # A round trip of the impostor's own: the bus has passed its signals on before the host's.
        other.send_and_get_reply(new_method_call(message_bus, "GetId"))
    finally:
        other.close()


def test_events_come_in_order_and_only_from_the_host(fake):
    host, app = fake
    with drawlink.events(app) as events:
        assert host.subscribers == [app._drawlink_connection._bus.unique_name]
        impostor_sends(app._drawlink_connection._bus.unique_name)
        host.emit("EntityAdded", "as", (["1F", "20"],))
        host.emit("CommandEnded", "s", ("LINE",))
        host.emit("DocumentSaved", "s", ("/tmp/a.dxf",))
        assert [events.get(timeout=10) for _ in range(3)] == [
            Event("EntityAdded", ("1F", "20")), Event("CommandEnded", "LINE"), Event("DocumentSaved", "/tmp/a.dxf")]
        assert events.get(timeout=0.2) is None, "the impostor's signals are not events"


def test_an_event_sent_during_a_call_is_kept_for_the_script(fake):
    _, app = fake
    with drawlink.events(app) as events:
        app.Touch()
        assert events.pending() == [Event("EntityModified", ("2A",))]
        assert events.pending() == []


def test_a_signal_of_another_shape_is_no_event(fake):
    host, app = fake
    with drawlink.events(app) as events:
        host.emit("EntityAdded", "s", ("1F",))
        host.emit("SomethingElse", "s", ("x",))
        host.emit("CommandStarted", "s", ("MOVE",))
        assert events.get(timeout=10) == Event("CommandStarted", "MOVE")


def test_closing_unsubscribes_and_a_closed_connection_is_an_error(fake):
    host, app = fake
    events = drawlink.events(app)
    events.close()
    assert [c[1] for c in host.calls if c[1] in ("Subscribe", "Unsubscribe")] == ["Subscribe", "Unsubscribe"]
    with pytest.raises(drawlink.Error) as failure:
        events.get(timeout=0)
    assert failure.value.status == 0x80010108


def test_a_host_without_events_is_an_error(bus):
    host = FakeHost("Fake.Quiet", "{4A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}", {ROOT: ("Application", [])},
                    events=False)
    app = drawlink.attach("Fake.Quiet")
    try:
        with pytest.raises(drawlink.Error) as failure:
            drawlink.events(app)
        assert failure.value.status == 0x80004001
    finally:
        drawlink.close(app)
        host.close()


def events_until(events, count):
    got = []
    while len(got) < count:
        event = events.get(timeout=30)
        assert event is not None, f"only {got} came"
        got.append(event)
    return got


def test_drawhost_tells_a_script_of_its_own_edits_as_each_call_returns(host):
    app = drawlink.attach("AutoCAD.Application")
    try:
        space = app.ActiveDocument.ModelSpace
        with drawlink.events(app) as events:
            line = space.AddLine(drawlink.point(0, 0), drawlink.point(3, 4))
            handle = line.Handle
            assert events.pending() == [Event("EntityAdded", (handle,))], "told before the call's reply"
            line.Color = 2
            assert events.pending() == [Event("EntityModified", (handle,))]
            line.Delete()
            assert events.pending() == [Event("EntityErased", (handle,))]
            assert events.get(timeout=0.2) is None
            del line
    finally:
        drawlink.close(app)


def test_drawhost_tells_of_a_persons_command_between_its_start_and_end(host):
    app = drawlink.attach("AutoCAD.Application")
    try:
        with drawlink.events(app) as events:
            host.command("LINE\n0,0\n5,5\n\n")
            got = events_until(events, 3)
            assert [e.name for e in got] == ["CommandStarted", "EntityAdded", "CommandEnded"]
            assert (got[0].value, got[2].value, len(got[1].value)) == ("LINE", "LINE", 1)
            (handle,) = got[1].value
            assert app.ActiveDocument.ModelSpace.Item(app.ActiveDocument.ModelSpace.Count - 1).Handle == handle
    finally:
        drawlink.close(app)

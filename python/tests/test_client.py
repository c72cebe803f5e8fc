"""The Python client against drawhost: references, write-backs, property writes, errors, and what
happens when a connection or the host goes."""

import os
import pydoc
import subprocess
import threading

import pytest
from conftest import DRAWHOST, Host, PrivateBus, served_objects, wait_for

import drawlink
from drawlink import ByRef, Missing, point


@pytest.fixture
def own_bus():
    """A bus of the test's own, for a host that the test starts or ends."""
    b = PrivateBus()
    yield b
    b.close()


def failure_of(call):
    """The Error that call raises, without its traceback: the objects of the frames it passed
    through go at once, as they would in a program that handled the error and went on."""
    try:
        call()
    except drawlink.Error as e:
        e.__traceback__ = e.__context__ = e.__cause__ = None
        return e
    raise AssertionError("no error")


@pytest.fixture
def app(host):
    a = drawlink.attach("AutoCAD.Application")
    yield a
    drawlink.close(a)


def gone_from_bus(connection_owner, name):
    """True once the daemon has no owner for `name` any more; the daemon told drawhost before it
    answers, so drawhost has handled that client's leaving before anything sent after this."""
    return not connection_owner._drawlink_connection._daemon("NameHasOwner", "s", name)[0]


def test_closing_a_connection_releases_every_reference_it_holds(app):
    baseline = served_objects(app)
    other = drawlink.attach("AutoCAD.Application")
    kept = [drawlink.read(other.ActiveDocument), drawlink.read(other.ActiveDocument.ModelSpace),
            other.ActiveDocument.ModelSpace.Item(0)]
    assert len(served_objects(app)) == len(baseline) + 3, "the document, the model space and a line"
    name = other._drawlink_connection._bus.unique_name
    drawlink.close(other)
    assert gone_from_bus(app, name)
    # The host drops them as it sees the client leave the bus or close its direct socket; this test's
    # own questions may travel on a direct socket, which is not ordered with the bus's news.
    wait_for(lambda: served_objects(app) == baseline)
    # Objects of a closed connection go quietly, and using one says why.
    with pytest.raises(drawlink.Error) as failure:
        kept[0].Name()
    assert (failure.value.status, failure.value.message) == (
        0x80010108, "The object has disconnected from its clients")
    del kept


def test_an_object_is_released_when_the_last_python_reference_goes(app):
    baseline = served_objects(app)
    first = drawlink.read(app.ActiveDocument)
    second = drawlink.read(app.ActiveDocument)
    assert first == second, "the same host object, two references"
    assert len(served_objects(app)) == len(baseline) + 1
    del first
    assert len(served_objects(app)) == len(baseline) + 1, "the second reference still holds it"
    del second
    assert served_objects(app) == baseline


def test_a_property_write_then_read_by_value_and_by_reference(app, host):
    line = app.ActiveDocument.ModelSpace.Item(0)
    line.Color = 3
    assert int(line.Color) == 3
    colour = ByRef(5, drawlink.I4)
    line.Color = colour
    assert (drawlink.read(line.Color), colour.value) == (5, 5)
    writes = [r for r in host.records() if r["member"] == "Color" and r["invoke"] == 4][-2:]
    assert [(r["named"], r["args"][0]["vt"]) for r in writes] == [([-3], 3), ([-3], 0x4003)]


def test_by_reference_arguments_are_written_back_only_when_the_call_succeeds(app, host):
    picked, where = ByRef(None, drawlink.DISPATCH), ByRef()
    host.enqueue("^C")
    failure = failure_of(lambda: app.ActiveDocument.Utility.GetEntity(picked, where, "Pick: "))
    assert (picked.value, where.value) == (None, None)
    assert (failure.message, failure.source) == ("GetEntity: the input was cancelled", "drawhost")
    host.enqueue("50,50")
    app.ActiveDocument.Utility.GetEntity(picked, where, "Pick: ")
    assert (drawlink.read(picked.value.ObjectName), where.value) == ("AcDbLine", (50.0, 50.0, 0.0))


# (name, call, status, message): failures carry the status and the text drawlink would show.
FAILURES = [
    ("a member the object does not have", lambda a: a.NoSuchMember(), 0x80020006,
     "Method 'NoSuchMember' not supported by automation object"),
    ("a host exception", lambda a: a.ActiveDocument.SelectionSets.Item("none"), 0x80020009,
     'Item: no selection set is named "none"'),
    ("too few arguments", lambda a: a.ActiveDocument.Utility.Prompt(), 0x80020009, None),
    ("a call on a value that is no object", lambda a: drawlink.invoke(5, "Name", 1, []), 0x80070057,
     "Variant does not reference an object"),
]


@pytest.mark.parametrize("call,status,message", [r[1:] for r in FAILURES], ids=[r[0] for r in FAILURES])
def test_a_failure_is_one_error_class_with_its_fields(app, call, status, message):
    baseline = served_objects(app)
    e = failure_of(lambda: call(app))
    assert e.status == status
    if message is not None:
        assert str(e) == message
    if status == 0x80020009:
        assert (e.error_name, e.source, e.help_file, e.help_context) == ("org.drawlink.Error.Exception", "drawhost",
                                                                       None, 0)
        assert e.description == e.message and e.scode & 0x80000000
    assert served_objects(app) == baseline


def test_an_object_of_another_connection_is_not_passed(app):
    other = drawlink.attach("AutoCAD.Application")
    try:
        foreign = other.ActiveDocument.ModelSpace.Item(0)
        with pytest.raises(drawlink.Error, match="another connection"):
            app.ActiveDocument.SelectionSets.Add("x").AddItems([foreign])
    finally:
        drawlink.close(other)


def test_a_missing_base_point_and_a_point_by_value(app, host):
    host.enqueue("3,4")
    assert app.ActiveDocument.Utility.GetPoint(Missing, "Pick: ") == (3.0, 4.0, 0.0)
    host.enqueue("@1,1")
    assert app.ActiveDocument.Utility.GetPoint(point(3, 4), "Next: ") == (4.0, 5.0, 0.0)


def test_when_the_host_ends_a_call_fails_with_its_status_and_never_hangs(own_bus):
    second = Host(own_bus)
    app = drawlink.attach("AutoCAD.Application")
    second.process.kill()
    second.process.wait()
    with pytest.raises(drawlink.Error) as failure:
        app.ActiveDocument()
    assert (failure.value.status, failure.value.message) == (0x800706BA, "The server is unavailable")
    second.console.close()
    drawlink.close(app)


def test_attach_can_wait_for_a_host_that_starts_later(own_bus):
    # Registered, as an installed host is, but not yet running.
    subprocess.run([DRAWHOST, "--register"], check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    got = {}
    waiter = threading.Thread(target=lambda: got.setdefault("app", drawlink.attach("AutoCAD.Application", wait=60)))
    waiter.start()
    later = Host(own_bus)
    waiter.join()
    assert int(got["app"].ActiveDocument.ModelSpace.Count) > 0
    drawlink.close(got.pop("app"))
    assert later.close() == 0


def test_an_object_dropped_while_a_call_waits_is_released_once_it_returns(app, host):
    """Another thread lets go of an object while this connection waits for the host (the call is on
    the wire): the Release goes out right after the reply, never in the middle of the exchange."""
    baseline = served_objects(app)
    held = [drawlink.read(app.ActiveDocument.ModelSpace)]
    answer = {}
    waiting = threading.Thread(
        target=lambda: answer.setdefault("point", app.ActiveDocument.Utility.GetPoint(Missing, "Wait here: ")))
    waiting.start()
    wait_for(lambda: host.describe()["commandLine"].endswith("Wait here: "))
    held.clear()
    pending = app._drawlink_connection._pending
    assert len(pending) == 1, "held back while the call is on the wire"
    host.enqueue("7,8")
    waiting.join()
    assert answer["point"] == (7.0, 8.0, 0.0)
    assert pending == [], "sent as soon as the reply came"
    assert served_objects(app) == baseline


def test_at_a_prompt_a_property_is_its_value_and_help_lists_the_members(app, host):
    space = app.ActiveDocument.ModelSpace
    count = space.Count
    assert (type(count), space.Count + 1, space.Count > 3) == (int, count + 1, True)
    assert {"AddLine", "AddCircle", "AddArc", "Count", "Item"} <= set(dir(space))
    document = app.ActiveDocument
    shown = pydoc.render_doc(document, renderer=pydoc.plaintext)
    assert "<drawlink.Object Document /org/drawlink/obj/" in shown
    for name in ("Utility", "ModelSpace", "SelectionSets", "Name"):
        member = drawlink.type_info(document).find(name)
        assert f"    {name} -> " in shown and f"        {member.help}\n" in shown, name
    before = len(host.records())
    update = app.Update
    assert len(host.records()) == before, "naming a method does not call it"
    update()
    assert host.records()[-1]["member"] == "Update"

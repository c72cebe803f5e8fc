"""Properties as values and methods as calls, from the host's type information and without it,
against a small fake host that records every call it is sent; dir() and help() of host objects."""

import pydoc
import subprocess

import pytest
from conftest import ROOT as TREE
from fake_host import (BAD_PARAM_COUNT, GET, METHOD, PUT, FakeHost, Member, exception_fault, method, read_only,
                       status_fault, text, wire_text)

import drawlink

I4, R8, STRING, DISPATCH, VARIANT = 3, 5, 8, 9, 12
ROOT, LAYERS, OTHER_LAYERS = "/org/drawlink/obj/1", "/org/drawlink/obj/2", "/org/drawlink/obj/3"


def objects():
    """The application: properties, methods with and without arguments, a property that needs an
    index, one whose read fails; two objects of one collection kind."""
    label = {"value": "first"}

    def label_member(flags, args):
        if flags & PUT:
            label["value"] = wire_text(args[0][1][1])
            return (0, ("y", 0))
        return (STRING, text(label["value"]))

    def point(flags, args):
        if flags & PUT or len(args) != 1:
            raise status_fault(BAD_PARAM_COUNT)
        return (R8, ("d", float(args[0][1][1]) * 1.5))

    application = [
        Member("Name", GET, read_only(lambda: (STRING, text("fake"))), result=STRING, help_line="The host's name."),
        Member("Count", GET, read_only(lambda: (I4, ("i", 5))), result=I4, help_line="How many there are."),
        Member("Reset", METHOD, method(lambda: (0, ("y", 0)), 0, refuse_reads=True), result=24, help_line="Starts again."),
        Member("Add", METHOD, method(lambda a, b: (I4, ("i", a[1][1] + b[1][1])), 2), params=[("a", I4, False),
               ("b", I4, False)], result=I4, help_line="The sum of a and b."),
        Member("Layers", GET, read_only(lambda: (DISPATCH, ("o", LAYERS))), result=DISPATCH),
        Member("OtherLayers", GET, read_only(lambda: (DISPATCH, ("o", OTHER_LAYERS))), result=DISPATCH),
        Member("Label", GET | PUT, label_member, result=STRING, help_line="A text to keep."),
        Member("Broken", GET, read_only(lambda: (_ for _ in ()).throw(exception_fault(0x80004005, "Broken: gone"))),
               result=I4),
        Member("Point", GET, point, params=[("Index", I4, False)], result=R8, help_line="One coordinate."),
    ]

    def layers(path):
        return [
            Member("Count", GET, read_only(lambda: (I4, ("i", 2))), result=I4),
            Member("Item", METHOD, method(lambda i: (STRING, text(f"L{i[1][1]}")), 1), params=[("Index", VARIANT,
                                                                                                False)]),
        ]

    return {ROOT: ("Application", application), LAYERS: ("Layers", layers(LAYERS)),
            OTHER_LAYERS: ("Layers", layers(OTHER_LAYERS))}


def start(prog_id, typed):
    return FakeHost(prog_id, "{0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}" if typed else
                    "{1A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}", objects(), typed=typed)


@pytest.fixture
def typed(bus):
    host = start("Fake.Typed", True)
    app = drawlink.attach("Fake.Typed")
    yield host, app
    drawlink.close(app)
    host.close()


@pytest.fixture
def untyped(bus):
    host = start("Fake.Untyped", False)
    app = drawlink.attach("Fake.Untyped")
    yield host, app
    drawlink.close(app)
    host.close()


def invokes(host):
    return [(c[2], c[3]) for c in host.calls if c[1] == "Invoke"]


def test_a_property_reads_as_its_value_and_a_method_is_sent_only_when_called(typed):
    host, app = typed
    count = app.Count
    assert (count + 1, type(count), app.Name, type(app.Name)) == (6, int, "fake", str)
    reset = app.Reset
    assert invokes(host) == [("Count", 3), ("Name", 3), ("Name", 3)], "naming a method sends nothing"
    assert (reset(), app.Add(2, 3)) == (None, 5)
    assert invokes(host)[3:] == [("Reset", 1), ("Add", 1)]
    assert not [c for c in host.calls if c[1] == "GetIDsOfNames"], "the ids come with the type information"


def test_a_property_write_then_a_property_that_needs_an_index(typed):
    host, app = typed
    app.Label = "second"
    assert (app.Label, app.label, app.Point(4)) == ("second", "second", 6.0)
    assert invokes(host) == [("Label", 4), ("Label", 3), ("Label", 3), ("Point", 3)]


def test_a_name_the_kind_lacks_fails_at_once_without_asking_the_host(typed):
    host, app = typed
    with pytest.raises(drawlink.Error) as failure:
        app.Nmae
    assert (failure.value.status, failure.value.message) == (
        0x80020006, "Method 'Nmae' not supported by automation object")
    with pytest.raises(drawlink.Error):
        app.Nmae = 3
    assert (hasattr(app, "Nmae"), getattr(app, "Nmae", "default")) == (False, "default")
    assert [c for c in host.calls if c[1] in ("GetIDsOfNames", "Invoke")] == []


def test_a_read_that_fails_raises_its_error(typed):
    _, app = typed
    with pytest.raises(drawlink.Error) as failure:
        app.Broken
    assert (failure.value.status, failure.value.scode, failure.value.message) == (
        0x80020009, 0x80004005, "Broken: gone")


def test_type_information_is_asked_once_per_kind(typed):
    host, app = typed
    first, second = app.Layers, app.OtherLayers
    assert (first.Count, second.Count, repr(first)) == (2, 2, f"<drawlink.Object Layers {LAYERS}>")
    asked = [c[0] for c in host.calls if c[1] == "GetTypeInfo"]
    assert asked == [ROOT, LAYERS], "one question for Application, one for Layers"


def test_a_collection_takes_len_indexing_and_iteration(typed):
    _, app = typed
    layers = app.Layers
    assert (len(layers), layers[1], list(layers), bool(layers)) == (2, "L1", ["L0", "L1"], True)
    with pytest.raises(drawlink.Error, match="Application is not a collection: len"):
        len(app)


def test_dir_and_help_list_the_members_with_their_help_lines(typed):
    _, app = typed
    assert dir(app) == sorted(["Name", "Count", "Reset", "Add", "Layers", "OtherLayers", "Label", "Broken", "Point"])
    shown = pydoc.render_doc(app, renderer=pydoc.plaintext)
    for line in ["Application: 7 properties, 2 methods.", "Name -> String  (read-only)", "The host's name.",
                 "Label -> String", "Point(Index: I4) -> R8  (read-only)", "Add(a: I4, b: I4) -> I4",
                 "The sum of a and b.", "Reset() -> void"]:
        assert line in shown
    assert shown.index("Properties") < shown.index("Count -> I4") < shown.index("Methods") < shown.index("Reset()")
    assert pydoc.render_doc(app.Add, renderer=pydoc.plaintext).endswith(
        "    Add(a: I4, b: I4) -> I4\n    \n    The sum of a and b.\n")


def test_type_information_of_another_shape_is_an_error(bus):
    host = FakeHost("Fake.Malformed", "{2A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}", objects(), typed="malformed")
    app = drawlink.attach("Fake.Malformed")
    try:
        with pytest.raises(drawlink.Error) as failure:
            app.Name
        assert (failure.value.status, failure.value.message) == (0x800706BE, "The remote call failed")
    finally:
        drawlink.close(app)
        host.close()


def test_an_object_without_type_information_is_read_by_name_and_the_others_keep_theirs(bus):
    host = FakeHost("Fake.Partly", "{5A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}", objects(), untyped_kinds=("Layers",))
    app = drawlink.attach("Fake.Partly")
    try:
        layers = app.Layers
        assert (layers.Count, layers.Item(1), app.Count) == (2, "L1", 5)
        asked = [(c[1], c[2], c[3]) for c in host.calls if c[1] != "GetObject"]
        assert asked == [("GetTypeInfo", None, None), ("Invoke", "Layers", 3), ("GetTypeInfo", None, None),
                         ("GetIDsOfNames", "Count", None), ("Invoke", "Count", 3),
                         ("GetIDsOfNames", "Item", None), ("Invoke", "Item", 3),
                         ("GetIDsOfNames", "Item", None), ("Invoke", "Item", 1), ("Invoke", "Count", 3)]
    finally:
        drawlink.close(app)
        host.close()


# Without type information: (name, what obj.<name> does, the calls the host sees).
UNTYPED = [
    ("a property is read with kind 3", lambda app: app.Name, "fake",
     [("GetIDsOfNames", "Name", None), ("Invoke", "Name", 3)]),
    ("wrong number of arguments: a method, called with kind 1", lambda app: app.Add(2, 3), 5,
     [("GetIDsOfNames", "Add", None), ("Invoke", "Add", 3), ("GetIDsOfNames", "Add", None), ("Invoke", "Add", 1)]),
    ("not a property: a method", lambda app: app.Reset(), None,
     [("GetIDsOfNames", "Reset", None), ("Invoke", "Reset", 3), ("GetIDsOfNames", "Reset", None),
      ("Invoke", "Reset", 1)]),
    ("an object's kind comes from the reply", lambda app: repr(app.Layers), f"<drawlink.Object Layers {LAYERS}>",
     [("GetIDsOfNames", "Layers", None), ("Invoke", "Layers", 3)]),
]


@pytest.mark.parametrize("use,value,calls", [c[1:] for c in UNTYPED], ids=[c[0] for c in UNTYPED])
def test_without_type_information_a_name_is_read_and_a_refused_read_is_a_method(untyped, use, value, calls):
    host, app = untyped
    before = len(host.calls)
    assert use(app) == value
    assert [(c[1], c[2], c[3]) for c in host.calls[before:] if c[1] != "GetTypeInfo"] == calls


def test_without_type_information_other_failures_stay_failures(untyped):
    _, app = untyped
    with pytest.raises(drawlink.Error) as broken:
        app.Broken
    with pytest.raises(drawlink.UnknownMember) as unknown:
        app.Nmae
    assert (broken.value.message, unknown.value.status) == ("Broken: gone", 0x80020006)
    assert dir(app) == []
    assert "no type information" in pydoc.render_doc(app, renderer=pydoc.plaintext)


def test_drawlink_call_members_needs_type_information(untyped, typed):
    def members(prog_id):
        done = subprocess.run([str(TREE / "python" / "drawlink-call"), "--progid", prog_id, "--members", "Layers"],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines(), done.stderr

    assert members("Fake.Typed") == (0, [f"Layers ({LAYERS}): 2 members", "     1  read-only   Count -> I4",
                                         "     2  method      Item(Index: Variant) -> Variant"], "")
    assert members("Fake.Untyped") == (1, ['{"error": {"message": "The host gives no type information", '
                                           '"status": 2147500033}}'],
                                       "drawlink-call: The host gives no type information\n")

"""Values to their wire form and back, without a bus: the kind each Python value travels as, the
payload each kind takes, and what a malformed reply does."""

import pytest

import drawlink
from drawlink import _values as v


class FakeObject:
    def __init__(self, path):
        self._drawlink_path = path


def path_of(obj):
    return obj._drawlink_path


ONE = FakeObject("/org/drawlink/obj/7")

# (name, Python value, kind code, payload signature, payload)
ENCODED = [
    ("None is Empty", None, 0, "y", 0),
    ("Null", drawlink.Null, 1, "y", 0),
    ("a small int is I4", -5, 3, "i", -5),
    ("the largest I4", 2**31 - 1, 3, "i", 2**31 - 1),
    ("one past I4 is I8", 2**31, 20, "x", 2**31),
    ("a float is R8", 2.5, 5, "d", 2.5),
    ("True is Bool -1", True, 11, "n", -1),
    ("False is Bool 0", False, 11, "n", 0),
    ("text as UTF-16 units", "Дa", 8, "(baq)", (False, [0x0414, 0x61])),
    ("a character past the BMP as a surrogate pair", "\U0001F600", 8, "(baq)", (False, [0xD83D, 0xDE00])),
    ("the empty string is not null", "", 8, "(baq)", (False, [])),
    ("a null string", drawlink.Value(None, drawlink.STRING), 8, "(baq)", (True, [])),
    ("the missing marker", drawlink.Missing, 10, "u", 0x80020004),
    ("an object as its path", ONE, 9, "o", "/org/drawlink/obj/7"),
    ("the empty object reference", drawlink.Value(None, drawlink.DISPATCH), 9, "o", "/"),
    ("I2 given", drawlink.Value(-4, drawlink.I2), 2, "n", -4),
    ("I1 given, as its bits", drawlink.Value(-1, drawlink.I1), 16, "y", 255),
    ("R4 given, as its bits", drawlink.Value(1.0, drawlink.R4), 4, "u", 0x3F800000),
    ("UI8 given", drawlink.Value(2**64 - 1, drawlink.UI8), 21, "t", 2**64 - 1),
    ("floats are an R8 array", (1.0, 2.0, 0.0), 0x2005, "(a(iu)ad)", ([(0, 3)], [1.0, 2.0, 0.0])),
    ("ints and floats are an R8 array", [1, 2.5], 0x2005, "(a(iu)ad)", ([(0, 2)], [1.0, 2.5])),
    ("ints are an I4 array", [1, -2], 0x2003, "(a(iu)ai)", ([(0, 2)], [1, -2])),
    ("texts are a string array", ["a"], 0x2008, "(a(iu)a(baq))", ([(0, 1)], [(False, [0x61])])),
    ("objects are a Dispatch array", [ONE], 0x2009, "(a(iu)ao)", ([(0, 1)], ["/org/drawlink/obj/7"])),
    ("mixed kinds are a Variant array", [1, "a"], 0x200C, "(a(iu)a(qv))",
     ([(0, 2)], [(3, ("i", 1)), (8, ("(baq)", (False, [0x61])))])),
    ("the empty list is a Variant array", [], 0x200C, "(a(iu)a(qv))", ([(0, 0)], [])),
    ("an element kind given", drawlink.Array([-4, 0], drawlink.I2), 0x2002, "(a(iu)an)", ([(0, 2)], [-4, 0])),
    ("bytes of a UI1 array", drawlink.Array([1, 255], drawlink.UI1), 0x2011, "(a(iu)ay)", ([(0, 2)], b"\x01\xff")),
    ("two dimensions", drawlink.Array([1, 2, 3, 4, 5, 6], drawlink.I4, [(1, 2), (0, 3)]), 0x2003, "(a(iu)ai)",
     ([(1, 2), (0, 3)], [1, 2, 3, 4, 5, 6])),
    ("by reference: the variable's own payload", drawlink.ByRef(7, drawlink.I4), 0x4003, "i", 7),
    ("an empty object variable", drawlink.ByRef(None, drawlink.DISPATCH), 0x4009, "o", "/"),
    ("a Variant variable holds a whole value", drawlink.ByRef(), 0x400C, "(qv)", (0, ("y", 0))),
    ("a Variant variable holding a point", drawlink.ByRef(drawlink.point(1, 2)), 0x400C, "(qv)",
     (0x2005, ("(a(iu)ad)", ([(0, 3)], [1.0, 2.0, 0.0])))),
]


@pytest.mark.parametrize("value,kind,signature,payload", [row[1:] for row in ENCODED], ids=[r[0] for r in ENCODED])
def test_a_value_travels_as_its_kind(value, kind, signature, payload):
    assert v.encode(value, path_of) == (kind, (signature, payload))


# (name, value, kind code of the value that comes back): decode(encode(x)) keeps value and kind.
ROUND_TRIPS = [
    ("Empty", None, 0),
    ("I4", -7, 3),
    ("R8", 0.1, 5),
    ("text", "Укажите", 8),
    ("Bool", True, 11),
    ("I1", drawlink.Value(-128, drawlink.I1), 16),
    ("R4", drawlink.Value(0.5, drawlink.R4), 4),
    ("UI2", drawlink.Value(65535, drawlink.UI2), 18),
    ("Currency", drawlink.Value(-1, drawlink.CURRENCY), 6),
    ("Date", drawlink.Value(45000.5, drawlink.DATE), 7),
    ("the missing marker", drawlink.Missing, 10),
    ("an I2 array keeps its element kind", drawlink.Array([-4, 0, 0, -4], drawlink.I2), 0x2002),
    ("an array keeps its bounds", drawlink.Array([1.5, 2.5], drawlink.R8, [(3, 2)]), 0x2005),
]


@pytest.mark.parametrize("value,kind", [row[1:] for row in ROUND_TRIPS], ids=[r[0] for r in ROUND_TRIPS])
def test_a_decoded_value_travels_back_as_it_came(value, kind):
    wire = v.encode(value, path_of)
    back = v.decode(wire, lambda p: FakeObject(p))
    assert v.encode(back, path_of) == wire
    assert wire[0] == kind
    plain = value.value if isinstance(value, drawlink.Value) else value
    assert back == plain


def test_a_result_array_is_a_tuple_of_its_elements_with_kind_and_bounds():
    back = v.decode((0x2005, ("(a(iu)ad)", ([(0, 3)], [10.0, 20.0, 0.0]))), None)
    assert back == (10.0, 20.0, 0.0)
    assert (back.kind, back.bounds, back[1]) == (drawlink.R8, [(0, 3)], 20.0)


def test_objects_in_a_reply_become_objects_and_the_empty_reference_none():
    made = []
    wire = (0x200C, ("(a(iu)a(qv))", ([(0, 2)], [(9, ("o", "/org/drawlink/obj/3")), (9, ("o", "/"))])))
    back = v.decode(wire, lambda p: made.append(p) or p)
    assert (list(back), made) == (["/org/drawlink/obj/3", None], ["/org/drawlink/obj/3"])


def test_a_null_string_reads_as_empty_and_a_null_array_as_none():
    assert v.decode((8, ("(baq)", (True, []))), None) == ""
    assert v.decode((0x2005, ("(a(iu)ad)", ([], []))), None) is None


# (name, wire value): a reply whose kind and payload disagree is refused, never guessed at.
MALFORMED = [
    ("I4 with a string payload", (3, ("s", "x"))),
    ("a kind that does not travel", (14, ("y", 0))),
    ("Decimal as an array", (0x200E, ("(a(iu)ay)", ([(0, 0)], b"")))),
    ("an I4 array of doubles", (0x2003, ("(a(iu)ad)", ([(0, 1)], [1.5])))),
]


@pytest.mark.parametrize("wire", [r[1] for r in MALFORMED], ids=[r[0] for r in MALFORMED])
def test_a_malformed_value_is_refused(wire):
    with pytest.raises(v.WireFault):
        v.decode(wire, None)


# (name, make the value, exception): what cannot travel fails before anything is sent.
REFUSED = [
    ("an I2 out of range", lambda: v.encode(drawlink.Value(40000, drawlink.I2), path_of), OverflowError),
    ("an int past 64 bits", lambda: v.encode(2**63, path_of), OverflowError),
    ("a dict", lambda: v.encode({}, path_of), TypeError),
    ("text in a Dispatch array", lambda: v.encode(drawlink.Array(["a"], drawlink.DISPATCH), path_of), TypeError),
    ("bounds that do not hold the elements", lambda: drawlink.Array([1, 2, 3], drawlink.I4, [(0, 2)]), ValueError),
    ("an array kind as a scalar", lambda: drawlink.Value(1, drawlink.ARRAY | drawlink.I4), ValueError),
    ("a reference to a reference", lambda: drawlink.ByRef(1, drawlink.BYREF | drawlink.I4), ValueError),
]


@pytest.mark.parametrize("make,exception", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_a_value_that_cannot_travel_is_refused(make, exception):
    with pytest.raises(exception):
        make()


def test_a_result_of_a_narrow_kind_is_a_number_that_keeps_its_kind():
    small = v.decode((2, ("n", -4)), None)
    assert (small, small + 1, small.kind) == (-4, -3, drawlink.I2)
    # An I8 that fits 32 bits stays I8; an I4 and an R8 come back as plain numbers.
    assert v.encode(v.decode((20, ("x", 5)), None), path_of) == (20, ("x", 5))
    assert type(v.decode((3, ("i", 5)), None)) is int
    assert type(v.decode((5, ("d", 0.5)), None)) is float

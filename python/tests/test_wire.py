"""The Invoke bodies the client writes itself are byte for byte jeepney's, for every payload type it
writes; others are left to jeepney."""

import pytest
from jeepney import DBusAddress, new_method_call

import drawlink
from drawlink import _client, _wire

ADDRESS = DBusAddress("/org/drawlink/obj/3", ":1.5", "org.drawlink.Dispatch1")

ARGUMENTS = {
    "points": [drawlink.point(0, 0), drawlink.point(10.5, -3)],
    "numbers, text, bool, empty, null": [1, 2.5, "h\u00e9llo \u2603", True, None, drawlink.Null],
    "typed arrays, missing, small kinds": [drawlink.Array([1, 2, 3], drawlink.I2), [1.0, 2.0], drawlink.Missing,
                                           drawlink.Value(3, drawlink.UI1), drawlink.Value(7, drawlink.UI2)],
    "empty text, a large integer, an empty array": ["", 2**40, drawlink.Array([], drawlink.R8)],
    "by reference": [drawlink.ByRef(5, drawlink.I4), drawlink.ByRef("x", drawlink.STRING)],
    "none": [],
}


@pytest.mark.parametrize("args", ARGUMENTS.values(), ids=ARGUMENTS.keys())
@pytest.mark.parametrize("named, want", [([], True), ([-3], False)])
def test_a_body_is_jeepneys_byte_for_byte(args, named, want):
    entries = _client._encode_arguments(args, lambda obj: None)
    data = new_method_call(ADDRESS, "Invoke", "iuqa(qv)aib", (7, 0, 1, entries, named, want)).serialise(serial=5)
    fields_end = 16 + int.from_bytes(data[12:16], "little")
    assert _wire.invoke_body(7, 0, 1, entries, named, want) == data[fields_end + (-fields_end % 8):]


def test_a_variant_array_is_left_to_jeepney():
    entries = _client._encode_arguments([drawlink.Array([1, "a"], drawlink.VARIANT)], lambda obj: None)
    assert _wire.invoke_body(7, 0, 1, entries, [], True) is None


def test_a_whole_message_is_jeepneys_with_its_serial():
    connection = _client._Frozen.__new__(_client._Frozen)
    connection.outgoing_serial = iter(range(40, 50))
    for args in ARGUMENTS.values():
        entries = _client._encode_arguments(args, lambda obj: None)
        message = new_method_call(ADDRESS, "Invoke", "iuqa(qv)aib", (7, 0, 1, entries, [], True))
        written = _client._written_invoke(connection, message, 9)
        assert written == (message.serialise(serial=9), None)

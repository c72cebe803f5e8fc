"""The Invoke bodies the client writes itself are byte for byte jeepney's, for every payload type it
writes; others are left to jeepney."""

import pytest
from jeepney import DBusAddress, HeaderFields, MessageType, new_method_call
from jeepney.low_level import Message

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


def reply(body, signature="u(qv)a(u(qv))a(os)"):
    message = new_method_call(ADDRESS, "Invoke", signature, body)
    message.header.message_type = MessageType.method_return
    message.header.fields = {HeaderFields.reply_serial: 77, HeaderFields.signature: signature,
                             HeaderFields.destination: ":1.9"}
    return message.serialise(serial=12)


REPLIES = {
    "an object with its kind": (0, (9, ("o", "/org/drawlink/obj/12")), [], [("/org/drawlink/obj/12", "Line")]),
    "nothing": (0, (0, ("y", 0)), [], []),
    "a double": (1, (5, ("d", -2.5)), [], []),
    "an integer, no kinds field": (0, (3, ("i", -7)), []),
}


@pytest.mark.parametrize("body", REPLIES.values(), ids=REPLIES.keys())
def test_a_reply_reads_as_jeepney_reads_it(body):
    signature = "u(qv)a(u(qv))a(os)" if len(body) == 4 else "u(qv)a(u(qv))"
    raw = reply(body, signature)
    serial, read_signature, start = _wire.header_of(raw)
    assert (serial, read_signature) == (77, signature)
    assert _wire.invoke_reply(raw, read_signature, start) == tuple(Message.from_buffer(raw).body)


def test_a_reply_with_write_backs_or_an_array_is_left_to_jeepney():
    with_write_back = reply((0, (0, ("y", 0)), [(0, (3, ("i", 5)))], []))
    assert _wire.invoke_reply(with_write_back, *_wire.header_of(with_write_back)[1:]) is None
    array = reply((0, (0x2005, ("(a(iu)ad)", ([(0, 3)], [1.0, 2.0, 3.0]))), [], []))
    assert _wire.invoke_reply(array, *_wire.header_of(array)[1:]) is None

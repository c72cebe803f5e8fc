"""The body of an Invoke (iuqa(qv)aib) written straight into bytes, little-endian, for the payload
types values travel in; jeepney's general serialiser costs more than the round trip. None for a value
of another type (the caller then lets jeepney write the message)."""

from __future__ import annotations

import struct

_PACK_HEAD = struct.Struct("<iIH").pack
_U32 = struct.Struct("<I").pack
_SIMPLE = {"y": (1, struct.Struct("<B").pack), "n": (2, struct.Struct("<h").pack), "q": (2, struct.Struct("<H").pack),
           "i": (4, struct.Struct("<i").pack), "u": (4, struct.Struct("<I").pack), "x": (8, struct.Struct("<q").pack),
           "t": (8, struct.Struct("<Q").pack), "d": (8, struct.Struct("<d").pack)}
_ELEMENTS = {"d": "<%dd", "i": "<%di", "u": "<%dI", "n": "<%dh", "q": "<%dH", "x": "<%dq", "t": "<%dQ"}
_PADS = [b"\0" * n for n in range(8)]


class _Unsupported(Exception):
    pass


def _pad(out, align):
    out += _PADS[-len(out) % align]


def _string(out, text):
    _pad(out, 4)
    data = text.encode("utf-8")
    out += _U32(len(data))
    out += data
    out += b"\0"


def _value(out, signature, payload):
    simple = _SIMPLE.get(signature)
    if simple is not None:
        _pad(out, simple[0])
        out += simple[1](payload)
        return
    if signature == "o":
        _string(out, payload)
        return
    if signature == "(baq)":
        is_null, units = payload
        _pad(out, 8)
        out += _U32(1 if is_null else 0)
        out += _U32(2 * len(units))
        out += struct.pack("<%dH" % len(units), *units)
        return
    if signature.startswith("(a(iu)a") and signature.endswith(")") and signature[7:-1] in _ELEMENTS:
        element = signature[7:-1]
        bounds, items = payload
        _pad(out, 8)
        out += _U32(8 * len(bounds))
        _pad(out, 8)
        for lower, count in bounds:
            out += struct.pack("<iI", lower, count)
        size = _SIMPLE[element][0]
        _pad(out, 4)
        out += _U32(size * len(items))
        _pad(out, size)
        out += struct.pack(_ELEMENTS[element] % len(items), *items)
        return
    raise _Unsupported(signature)


def invoke_body(member, locale, kind, entries, named, want):
    """The body's bytes; None when an argument's payload type is not one of those written here."""
    out = bytearray(_PACK_HEAD(member, locale, kind))
    _pad(out, 4)
    length_at = len(out)
    out += b"\0\0\0\0"
    _pad(out, 8)
    start = len(out)
    try:
        for entry_kind, (signature, payload) in entries:
            _pad(out, 8)
            out += struct.pack("<H", entry_kind)
            data = signature.encode("ascii")
            out += bytes((len(data),)) + data + b"\0"
            _value(out, signature, payload)
    except (_Unsupported, struct.error, TypeError, ValueError, OverflowError):
        return None
    out[length_at:length_at + 4] = _U32(len(out) - start)
    _pad(out, 4)
    out += _U32(4 * len(named))
    out += struct.pack("<%di" % len(named), *named)
    out += _U32(1 if want else 0)
    return bytes(out)

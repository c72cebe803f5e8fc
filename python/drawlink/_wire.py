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


_READ = {"y": (1, struct.Struct("<B")), "n": (2, struct.Struct("<h")), "q": (2, struct.Struct("<H")),
         "i": (4, struct.Struct("<i")), "u": (4, struct.Struct("<I")), "x": (8, struct.Struct("<q")),
         "t": (8, struct.Struct("<Q")), "d": (8, struct.Struct("<d"))}
_U32_AT = struct.Struct("<I").unpack_from
_REPLY_SIGNATURES = ("u(qv)a(u(qv))a(os)", "u(qv)a(u(qv))")


def header_of(raw):
    """(reply serial or 0, body signature or "", where the body starts) of a little-endian message;
    None when its header holds a field this reader does not walk."""
    if raw[0] != 0x6C:
        return None
    end = 16 + _U32_AT(raw, 12)[0]
    at = 16
    serial, signature = 0, ""
    while at < end:
        at += -at % 8
        code, size = raw[at], raw[at + 1]
        kind = raw[at + 2:at + 2 + size]
        at += 3 + size
        if kind == b"u":
            at += -at % 4
            if code == 5:
                serial = _U32_AT(raw, at)[0]
            at += 4
        elif kind in (b"s", b"o"):
            at += -at % 4
            at += 5 + _U32_AT(raw, at)[0]
        elif kind == b"g":
            if code == 8:
                signature = raw[at + 1:at + 1 + raw[at]].decode("ascii")
            at += 2 + raw[at]
        else:
            return None
    return serial, signature, end + (-end % 8)


def _text(raw, at):
    at += -at % 4
    size = _U32_AT(raw, at)[0]
    return raw[at + 4:at + 4 + size].decode("utf-8"), at + 5 + size


def invoke_reply(raw, signature, at):
    """The body of an Invoke reply as jeepney would give it, for a result of a scalar payload type or
    an object, no write-backs; None for any other (jeepney then reads it)."""
    if signature not in _REPLY_SIGNATURES:
        return None
    try:
        (status,) = _U32_AT(raw, at)
        at += 4
        at += -at % 8
        kind = struct.unpack_from("<H", raw, at)[0]
        size = raw[at + 2]
        payload_type = raw[at + 3:at + 3 + size].decode("ascii")
        at += 4 + size
        read = _READ.get(payload_type)
        if read is not None:
            at += -at % read[0]
            payload = read[1].unpack_from(raw, at)[0]
            at += read[0]
        elif payload_type == "o":
            payload, at = _text(raw, at)
        else:
            return None
        at += -at % 4
        if _U32_AT(raw, at)[0] != 0:
            return None  # write-backs: jeepney reads them
        at += 4
        body = [status, (kind, (payload_type, payload)), []]
        if signature == _REPLY_SIGNATURES[0]:
            at += -at % 4
            end = at + 4 + _U32_AT(raw, at)[0]
            at += 4
            kinds = []
            while True:
                at += -at % 8
                if at >= end:
                    break
                path, at = _text(raw, at)
                name, at = _text(raw, at)
                kinds.append((path, name))
            body.append(kinds)
        return tuple(body)
    except (struct.error, IndexError, UnicodeDecodeError):
        return None

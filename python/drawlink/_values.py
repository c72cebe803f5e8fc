"""Automation values in Python and their wire form: (q kind, v payload).

Plain Python values carry their kind by their type (int -> I4 or I8, float -> R8, str -> String,
bool -> Bool, None -> Empty, an Object -> Dispatch, a list or tuple -> an array whose element kind is
inferred); Value and Array give a kind explicitly, ByRef passes a variable by reference.
"""

from __future__ import annotations

import struct

EMPTY, NULL, I2, I4, R4, R8, CURRENCY, DATE, STRING, DISPATCH, ERROR, BOOL, VARIANT, UNKNOWN = range(14)
I1, UI1, UI2, UI4, I8, UI8 = 16, 17, 18, 19, 20, 21
ARRAY = 0x2000
BYREF = 0x4000

# The D-Bus type of each kind's payload.
PAYLOAD = {
    EMPTY: "y", NULL: "y", I2: "n", I4: "i", R4: "u", R8: "d", CURRENCY: "x", DATE: "d",
    STRING: "(baq)", DISPATCH: "o", ERROR: "u", BOOL: "n", UNKNOWN: "o", VARIANT: "(qv)",
    I1: "y", UI1: "y", UI2: "q", UI4: "u", I8: "x", UI8: "t",
}
INTEGER_KINDS = {I2: (-(2**15), 2**15), I4: (-(2**31), 2**31), I1: (-128, 128), UI1: (0, 256),
                 UI2: (0, 2**16), UI4: (0, 2**32), I8: (-(2**63), 2**63), UI8: (0, 2**64),
                 CURRENCY: (-(2**63), 2**63), ERROR: (0, 2**32)}

EMPTY_PATH = "/"
PARAM_NOT_FOUND = 0x80020004


class WireFault(ValueError):
    """A value from the host that does not fit its own kind (the client turns it into its error)."""


class ErrorCode(int):
    """A value of kind Error (a status code as a value)."""

    def __repr__(self):
        return f"ErrorCode(0x{int(self):08X})"


class _NullType:
    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "Null"

    def __bool__(self):
        return False


Null = _NullType()
# The missing-argument marker: the position is left to the member's default.
Missing = ErrorCode(PARAM_NOT_FOUND)


class Value:
    """A value with its kind given: Value(2, I2), Value(x, R4), Value(None, DISPATCH)."""

    __slots__ = ("value", "kind")

    def __init__(self, value, kind):
        if kind & (ARRAY | BYREF) or kind not in PAYLOAD or kind == VARIANT:
            raise ValueError(f"Value: kind {kind} is not a scalar kind; use Array or ByRef")
        self.value = value
        self.kind = kind

    def __repr__(self):
        return f"Value({self.value!r}, {self.kind})"

    def __eq__(self, other):
        return isinstance(other, Value) and (self.value, self.kind) == (other.value, other.kind)


class Array(tuple):
    """An array: its elements, the element kind and the bounds (lower bound, count) per dimension,
    dimension 1 first; elements in memory order (dimension 1 fastest). A result array comes back as
    one, so it travels back with the kind it came with; it compares equal to a tuple of its elements."""

    def __new__(cls, items=(), kind=None, bounds=None):
        self = super().__new__(cls, items)
        self.kind = infer_element_kind(self) if kind is None else kind
        if self.kind & (ARRAY | BYREF) or self.kind not in PAYLOAD:
            raise ValueError(f"Array: element kind {self.kind} cannot travel")
        self.bounds = [(0, len(self))] if bounds is None else [tuple(b) for b in bounds]
        total = 1
        for _, count in self.bounds:
            total *= count
        if total != len(self):
            raise ValueError(f"Array: the bounds hold {total} elements, the array {len(self)}")
        return self

    def __repr__(self):
        return f"Array({list(self)!r}, kind={self.kind}, bounds={self.bounds})"


class ByRef:
    """A variable passed by reference; after the call, .value holds what the host wrote into it.
    `kind` is the referenced kind: VARIANT (the default) takes any value, e.g. ByRef(None, DISPATCH)
    is an object variable and ByRef(5, I4) a 32-bit integer one."""

    __slots__ = ("value", "kind")

    def __init__(self, value=None, kind=VARIANT):
        if kind & (ARRAY | BYREF) or kind not in PAYLOAD:
            raise ValueError(f"ByRef: kind {kind} cannot be referenced")
        self.value = value
        self.kind = kind

    def __repr__(self):
        return f"ByRef({self.value!r}, {self.kind})"


class KindInt(int):
    """An integer result of a kind other than the one an int travels as (I2, UI1, I8 in I4's range,
    Currency, ...): it behaves as an int and travels back as the kind it came as."""

    def __new__(cls, value, kind):
        self = super().__new__(cls, value)
        self.kind = kind
        return self

    def __repr__(self):
        return f"KindInt({int(self)}, {self.kind})"


class KindFloat(float):
    """A floating-point result of kind R4 or Date: a float that travels back as that kind."""

    def __new__(cls, value, kind):
        self = super().__new__(cls, value)
        self.kind = kind
        return self

    def __repr__(self):
        return f"KindFloat({float(self)}, {self.kind})"


def point(x, y, z=0.0):
    """A point as the host expects it: an array 0 to 2 of doubles."""
    return Array((float(x), float(y), float(z)), R8)


def _is_object(value):
    # Objects live in the client module; anything with a wire path is one.
    return hasattr(value, "_drawlink_path")


def scalar_kind(value):
    if isinstance(value, (Value, KindInt, KindFloat)):
        return value.kind
    if value is None:
        return EMPTY
    if value is Null:
        return NULL
    if isinstance(value, ErrorCode):
        return ERROR
    if isinstance(value, bool):
        return BOOL
    if isinstance(value, int):
        return I4 if -(2**31) <= value < 2**31 else I8
    if isinstance(value, float):
        return R8
    if isinstance(value, str):
        return STRING
    if _is_object(value):
        return DISPATCH
    raise TypeError(f"{type(value).__name__} cannot travel as an automation value")


def infer_element_kind(items):
    """All floats, or ints and floats: R8. All ints: I4 (I8 past 32 bits). All strings: String. All
    objects: Dispatch. All bools: Bool. Anything else, nested sequences and the empty array: Variant."""
    kinds = set()
    for item in items:
        if isinstance(item, (list, tuple, ByRef)) and not isinstance(item, Value):
            return VARIANT
        kinds.add(scalar_kind(item))
    if kinds == {STRING} or kinds == {BOOL} or kinds == {DISPATCH} or kinds == {ERROR}:
        return kinds.pop()
    if kinds and kinds <= {I4, I8}:
        return I8 if I8 in kinds else I4
    if kinds and kinds <= {I4, I8, R8}:
        return R8
    return VARIANT


def utf16_units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return list(struct.unpack(f"<{len(data) // 2}H", data))


def from_utf16(units):
    return struct.pack(f"<{len(units)}H", *units).decode("utf-16-le", "surrogatepass")


def _payload(kind, value, path_of):
    """The payload of `value` as kind `kind` (scalar kinds and Variant)."""
    if kind == VARIANT:
        return encode(value, path_of)
    if isinstance(value, Value):
        value = value.value
    if kind in (EMPTY, NULL):
        return 0
    if kind == STRING:
        if value is None:
            return (True, [])
        if not isinstance(value, str):
            raise TypeError(f"a String needs a str, not {type(value).__name__}")
        return (False, utf16_units(value))
    if kind in (DISPATCH, UNKNOWN):
        if value is None:
            return EMPTY_PATH
        if not _is_object(value):
            raise TypeError(f"an object reference needs an Object, not {type(value).__name__}")
        return path_of(value)
    if kind == BOOL:
        return -1 if value else 0
    if kind == R4:
        return struct.unpack("<I", struct.pack("<f", float(value)))[0]
    if kind in (R8, DATE):
        return float(value)
    low, high = INTEGER_KINDS[kind]
    number = int(value)
    if not low <= number < high:
        raise OverflowError(f"{number} does not fit kind {kind}")
    if kind == I1:
        return number & 0xFF
    return number


def encode(value, path_of):
    """(kind, (signature, payload)) for jeepney's (qv)."""
    if isinstance(value, ByRef):
        # By reference: the referenced value's own payload.
        return (BYREF | value.kind, (PAYLOAD[value.kind], _payload(value.kind, value.value, path_of)))
    if isinstance(value, (list, tuple)):
        array = value if isinstance(value, Array) else Array(value)
        element = PAYLOAD[array.kind]
        items = [_payload(array.kind, item, path_of) for item in array]
        if element == "y":
            items = bytes(items)
        return (ARRAY | array.kind, (f"(a(iu)a{element})", (list(array.bounds), items)))
    kind = scalar_kind(value)
    return (kind, (PAYLOAD[kind], _payload(kind, value, path_of)))


def _scalar(kind, payload, object_at):
    if kind == EMPTY:
        return None
    if kind == NULL:
        return Null
    if kind == STRING:
        is_null, units = payload
        return "" if is_null else from_utf16(units)
    if kind in (DISPATCH, UNKNOWN):
        return None if payload == EMPTY_PATH else object_at(payload)
    if kind == BOOL:
        return payload != 0
    if kind == R4:
        return KindFloat(struct.unpack("<f", struct.pack("<I", payload))[0], R4)
    if kind == ERROR:
        return ErrorCode(payload)
    if kind == I1:
        return KindInt(payload - 256 if payload >= 128 else payload, I1)
    if kind == VARIANT:
        return decode(payload, object_at)
    if kind in (R8, I4):
        return payload
    if kind == DATE:
        return KindFloat(payload, kind)
    return KindInt(payload, kind) if scalar_kind(payload) != kind else payload


def decode(wire, object_at):
    """A Python value from (kind, (signature, payload)); object paths become objects through
    object_at (each one owns the reference the host counted for it)."""
    kind, (signature, payload) = wire
    base = kind & ~(ARRAY | BYREF)
    if base not in PAYLOAD:
        raise WireFault(f"kind {kind} does not travel")
    if kind & ARRAY:
        if signature != f"(a(iu)a{PAYLOAD[base]})":
            raise WireFault(f"kind {kind} came with payload type {signature}")
        bounds, items = payload
        if not bounds and not items:
            return None  # a null array
        total = 1
        for _, count in bounds:
            total *= count
        if not bounds or total != len(items):
            raise WireFault(f"an array of {len(items)} elements came with the bounds {bounds}")
        return Array([_scalar(base, item, object_at) for item in items], base, bounds)
    expected = PAYLOAD[base]
    if signature != expected:
        raise WireFault(f"kind {kind} came with payload type {signature}")
    return _scalar(base, payload, object_at)

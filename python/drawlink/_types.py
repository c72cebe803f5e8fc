"""An object kind's member table, as the host's GetTypeInfo gives it, and the help text made from it."""

from __future__ import annotations

from typing import NamedTuple

from . import _values as v

METHOD, PROPERTY_GET, PROPERTY_PUT, PROPERTY_PUT_REF = 1, 2, 4, 8
VOID = 24

# The reply's D-Bus type: s kind, a(i id, s name, q kinds, a(s name, q type, b optional) params, q result, s help).
SIGNATURE = "sa(isqa(sqb)qs)"

_TYPE_NAMES = {
    v.EMPTY: "Empty", v.NULL: "Null", v.I2: "I2", v.I4: "I4", v.R4: "R4", v.R8: "R8", v.CURRENCY: "Currency",
    v.DATE: "Date", v.STRING: "String", v.DISPATCH: "Object", v.ERROR: "Error", v.BOOL: "Bool",
    v.VARIANT: "Variant", v.UNKNOWN: "Unknown", v.I1: "I1", v.UI1: "UI1", v.UI2: "UI2", v.UI4: "UI4",
    v.I8: "I8", v.UI8: "UI8", VOID: "void",
}


def type_name(code):
    """I4, Array of R8, ByRef Variant, ...; a code this client does not know shows as its number."""
    base = code & ~(v.ARRAY | v.BYREF)
    name = _TYPE_NAMES.get(base, f"type 0x{base:04X}")
    if code & v.ARRAY:
        name = f"Array of {name}"
    if code & v.BYREF:
        name = f"ByRef {name}"
    return name


class Parameter(NamedTuple):
    name: str
    type: int
    optional: bool


class MemberInfo(NamedTuple):
    id: int
    name: str
    kinds: int
    params: tuple
    result: int
    help: str

    @property
    def required(self):
        return sum(1 for p in self.params if not p.optional)

    @property
    def reads_at_once(self):
        """A property that needs no argument: obj.Name reads it. Anything else is called: obj.Name(...)."""
        return bool(self.kinds & PROPERTY_GET) and self.required == 0

    @property
    def writable(self):
        return bool(self.kinds & (PROPERTY_PUT | PROPERTY_PUT_REF))

    def access(self):
        if self.kinds & METHOD and not self.kinds & PROPERTY_GET:
            return "method"
        if self.kinds & PROPERTY_GET:
            return "read-write" if self.writable else "read-only"
        return "write-only"

    def signature(self):
        """Name(First: String, [Second: Variant]) -> R8; a property without parameters has no parentheses."""
        shown = [f"[{p.name}: {type_name(p.type)}]" if p.optional else f"{p.name}: {type_name(p.type)}"
                 for p in self.params]
        call = f"({', '.join(shown)})" if self.params or self.access() == "method" else ""
        return f"{self.name}{call} -> {type_name(self.result)}"


class TypeInfo:
    """One kind's members. Names are found without regard to ASCII case, as the host finds them; the
    first of two that differ only in case wins."""

    def __init__(self, kind, members):
        self.kind = kind
        self.members = tuple(members)
        self._by_name = {}
        for member in self.members:
            self._by_name.setdefault(_fold(member.name), member)

    def find(self, name):
        return self._by_name.get(_fold(name))

    def names(self):
        return [m.name for m in self.members]

    def help_text(self):
        """What help(obj) shows: the properties, then the methods, each with its help line."""
        properties = [m for m in self.members if m.access() != "method"]
        methods = [m for m in self.members if m.access() == "method"]
        lines = [f"{self.kind}: {len(properties)} properties, {len(methods)} methods. A property reads "
                 f"as a value (obj.Name), a method is called (obj.Name(...)).", ""]
        for title, group in (("Properties", properties), ("Methods", methods)):
            if not group:
                continue
            lines.append(title)
            for m in group:
                access = "" if m.access() in ("method", "read-write") else f"  ({m.access()})"
                lines.append(f"    {m.signature()}{access}")
                if m.help:
                    lines.append(f"        {m.help}")
        return "\n".join(lines)


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _fold(name):
    return name.translate(_ASCII_LOWER)


def from_reply(body):
    """A TypeInfo from GetTypeInfo's reply body (its D-Bus type already checked)."""
    kind, rows = body
    members = []
    for member_id, name, kinds, params, result, help_line in rows:
        if not name:
            continue  # nothing could reach it
        members.append(MemberInfo(member_id, name, kinds, tuple(Parameter(*p) for p in params), result,
                                  help_line))
    return TypeInfo(kind, members)

"""drawlink for Python: late-bound calls to a drawing host (drawhost, or any server of drawlink's
automation wire) over the D-Bus session bus.

    import drawlink
    with drawlink.attach("AutoCAD.Application") as app:
        space = app.ActiveDocument.ModelSpace
        print(space.Count + 1)                  # a property reads as its value
        line = space.AddLine(drawlink.point(0, 0), drawlink.point(10, 5))   # a method is called
        help(line)                              # its members, with their help lines

Which names are properties and which are methods comes from the host's type information; every
failure raises drawlink.Error. drawlink.events(app) gives the host's events; `with drawlink.batch(app):`
sends many calls without waiting for each answer (one undo step in the host).

After the attach the calls go over drawhost's own socket (a peer-to-peer connection, its listener
checked to run as this user), or stay on the bus when that fails or DRAWLINK_DIRECT=0;
drawlink.path(app) says which: "direct" or "bus". drawlink.attach(ssh="me@host") reaches a host on
another machine through ssh ($DRAWLINK_SSH names the program), with the same checks at both ends.
"""

from ._client import (Connection, Error, Member, Method, NotSupported, Object, UnknownMember, attach,
                      class_id_from_prog_id, close, direct_wanted, invoke, path, read, type_info)
from ._batch import Batch, BatchError, Pending, batch
from ._events import Event, Events, events
from ._types import MemberInfo, Parameter, TypeInfo
from ._values import (ARRAY, BOOL, BYREF, CURRENCY, DATE, DISPATCH, EMPTY, ERROR, I1, I2, I4, I8, NULL, R4, R8,
                      STRING, UI1, UI2, UI4, UI8, UNKNOWN, VARIANT, Array, ByRef, ErrorCode, KindFloat, KindInt, Missing, Null, Value,
                      point)

__all__ = [
    "attach", "close", "path", "direct_wanted", "read", "invoke", "type_info", "events", "batch", "Batch", "BatchError",
    "Pending", "Connection", "Object", "Method", "Member",
    "Error", "UnknownMember", "NotSupported", "Event", "Events", "TypeInfo", "MemberInfo", "Parameter",
    "class_id_from_prog_id",
    "Array", "ByRef", "Value", "KindInt", "KindFloat", "ErrorCode", "Missing", "Null", "point",
    "EMPTY", "NULL", "I2", "I4", "R4", "R8", "CURRENCY", "DATE", "STRING", "DISPATCH", "ERROR", "BOOL",
    "VARIANT", "UNKNOWN", "I1", "UI1", "UI2", "UI4", "I8", "UI8", "ARRAY", "BYREF",
]

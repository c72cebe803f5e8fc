"""drawlink for Python: late-bound calls to a drawing host (drawhost, or any server of drawlink's
automation wire) over the D-Bus session bus.

    import drawlink
    with drawlink.attach("AutoCAD.Application") as app:
        utility = app.ActiveDocument.Utility
        start = utility.GetPoint(drawlink.Missing, "Pick: ")
        utility.Prompt(f"picked {start[0]:.2f},{start[1]:.2f}")
"""

from ._client import Connection, Error, Member, Object, attach, class_id_from_prog_id, close, invoke, read
from ._values import (ARRAY, BOOL, BYREF, CURRENCY, DATE, DISPATCH, EMPTY, ERROR, I1, I2, I4, I8, NULL, R4, R8,
                      STRING, UI1, UI2, UI4, UI8, UNKNOWN, VARIANT, Array, ByRef, ErrorCode, KindFloat, KindInt, Missing, Null, Value,
                      point)

__all__ = [
    "attach", "close", "read", "invoke", "Connection", "Object", "Member", "Error", "class_id_from_prog_id",
    "Array", "ByRef", "Value", "KindInt", "KindFloat", "ErrorCode", "Missing", "Null", "point",
    "EMPTY", "NULL", "I2", "I4", "R4", "R8", "CURRENCY", "DATE", "STRING", "DISPATCH", "ERROR", "BOOL",
    "VARIANT", "UNKNOWN", "I1", "UI1", "UI2", "UI4", "I8", "UI8", "ARRAY", "BYREF",
]

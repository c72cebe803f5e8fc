"""Status codes and the texts drawlink gives them (the same wording as its own table)."""

OK = 0x00000000
NOT_IMPLEMENTED = 0x80004001
FAIL = 0x80004005
ACCESS_DENIED = 0x80070005
OUT_OF_MEMORY = 0x8007000E
INVALID_ARGUMENT = 0x80070057
TIMEOUT = 0x800705B4
MEMBER_NOT_FOUND = 0x80020003
UNKNOWN_NAME = 0x80020006
TYPE_MISMATCH = 0x80020005
BAD_VAR_TYPE = 0x80020008
OVERFLOW = 0x8002000A
EXCEPTION = 0x80020009
BAD_PARAM_COUNT = 0x8002000E
PARAM_NOT_OPTIONAL = 0x8002000F
OPERATION_UNAVAILABLE = 0x800401E3
WRONG_SERVER_IDENTITY = 0x80004015
INVALID_CLASS_STRING = 0x800401F3
DISCONNECTED = 0x80010108
SERVER_UNAVAILABLE = 0x800706BA
CALL_FAILED = 0x800706BE

_TEXTS = {
    NOT_IMPLEMENTED: "The operation is not implemented.",
    FAIL: "The operation failed for an unspecified reason.",
    ACCESS_DENIED: "Access is denied.",
    OUT_OF_MEMORY: "There is not enough memory to complete the operation.",
    INVALID_ARGUMENT: "One or more arguments are invalid.",
    TIMEOUT: "The operation did not complete in the time allowed.",
    MEMBER_NOT_FOUND: "The member was not found.",
    UNKNOWN_NAME: "The name is not known.",
    TYPE_MISMATCH: "An argument has the wrong type.",
    BAD_VAR_TYPE: "The value type is not valid.",
    OVERFLOW: "A value is out of the allowed range.",
    EXCEPTION: "The server raised an exception.",
    BAD_PARAM_COUNT: "The number of parameters is not valid.",
    PARAM_NOT_OPTIONAL: "A required parameter was left out.",
    OPERATION_UNAVAILABLE: "The operation is unavailable: no running instance is registered.",
    WRONG_SERVER_IDENTITY: "The running instance belongs to another user; it is not used.",
    INVALID_CLASS_STRING: "The class string is not valid.",
    DISCONNECTED: "The object has disconnected from its clients.",
    SERVER_UNAVAILABLE: "The server is unavailable.",
    CALL_FAILED: "The remote call failed.",
}


def trim(text):
    """A message without the trailing blanks, line breaks and full stops a status text ends in."""
    end = len(text)
    while end > 0 and (ord(text[end - 1]) <= 32 or text[end - 1] == "."):
        end -= 1
    return text[:end]


def message(status):
    text = _TEXTS.get(status)
    return trim(text) if text else f"OLE error {status:08X}"


# The bus's own errors, as drawlink maps them (all transport failures look alike otherwise).
_BUS_ERRORS = {
    "org.freedesktop.DBus.Error.ServiceUnknown": SERVER_UNAVAILABLE,
    "org.freedesktop.DBus.Error.NameHasNoOwner": SERVER_UNAVAILABLE,
    "org.freedesktop.DBus.Error.NoReply": DISCONNECTED,
    "org.freedesktop.DBus.Error.Disconnected": DISCONNECTED,
    "org.freedesktop.DBus.Error.UnknownObject": DISCONNECTED,
    "org.freedesktop.DBus.Error.Timeout": TIMEOUT,
    "org.freedesktop.DBus.Error.TimedOut": TIMEOUT,
    "org.freedesktop.DBus.Error.AccessDenied": ACCESS_DENIED,
    "org.freedesktop.DBus.Error.NoMemory": OUT_OF_MEMORY,
    "org.freedesktop.DBus.Error.InvalidArgs": INVALID_ARGUMENT,
    "org.freedesktop.DBus.Error.UnknownMethod": NOT_IMPLEMENTED,
    "org.freedesktop.DBus.Error.UnknownInterface": NOT_IMPLEMENTED,
}


def from_bus_error(name):
    return _BUS_ERRORS.get(name, CALL_FAILED)

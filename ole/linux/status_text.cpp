// The services' own status texts: the Linux edition has no system message table.

#include "ole/status.h"

namespace ole {

namespace {

struct StatusText {
    Status status;
    const char* text;
};

// Our own wording, one sentence each, ending the way message-table entries do.
constexpr StatusText kStatusTexts[] = {
    {status::kOk, "The operation completed.\r\n"},
    {status::kFalse, "The operation completed with a negative answer.\r\n"},
    {status::kNotImplemented, "The operation is not implemented.\r\n"},
    {status::kNoInterface, "The object does not offer the requested interface.\r\n"},
    {status::kPointer, "A required pointer was not given.\r\n"},
    {status::kAbort, "The operation was aborted.\r\n"},
    {status::kFail, "The operation failed for an unspecified reason.\r\n"},
    {status::kUnexpected, "An unexpected failure occurred.\r\n"},
    {status::kAccessDenied, "Access is denied.\r\n"},
    {status::kOutOfMemory, "There is not enough memory to complete the operation.\r\n"},
    {status::kInvalidArgument, "One or more arguments are invalid.\r\n"},
    {status::kCancelled, "The operation was cancelled by the user.\r\n"},
    {status::kTimeout, "The operation did not complete in the time allowed.\r\n"},
    {status::kUnknownInterface, "The interface identifier is not known.\r\n"},
    {status::kMemberNotFound, "The member was not found.\r\n"},
    {status::kParamNotFound, "A parameter was not found.\r\n"},
    {status::kTypeMismatch, "An argument has the wrong type.\r\n"},
    {status::kUnknownName, "The name is not known.\r\n"},
    {status::kNoNamedArgs, "The member does not accept named arguments.\r\n"},
    {status::kBadVarType, "The value type is not valid.\r\n"},
    {status::kException, "The server raised an exception.\r\n"},
    {status::kOverflow, "A value is out of the allowed range.\r\n"},
    {status::kBadIndex, "The index is out of bounds.\r\n"},
    {status::kBadParamCount, "The number of parameters is not valid.\r\n"},
    {status::kParamNotOptional, "A required parameter was left out.\r\n"},
    {status::kOperationUnavailable, "The operation is unavailable: no running instance is registered.\r\n"},
    {status::kWrongServerIdentity, "The running instance belongs to another user; it is not used.\r\n"},
    {status::kNotInitialized, "The automation services have not been started.\r\n"},
    {status::kInvalidClassString, "The class string is not valid.\r\n"},
    {status::kClassNotRegistered, "The class is not registered.\r\n"},
    {status::kServerDied, "The server ended during the call.\r\n"},
    {status::kServerFault, "The server failed while handling the call.\r\n"},
    {status::kDisconnected, "The object has disconnected from its clients.\r\n"},
    {status::kServerUnavailable, "The server is unavailable.\r\n"},
    {status::kCallFailed, "The remote call failed.\r\n"},
};

} // namespace

const char* describeStatus(Status s) {
    for (const auto& entry : kStatusTexts) {
        if (entry.status == s) {
            return entry.text;
        }
    }
    return nullptr;
}

std::string statusMessage(Status s) { return statusMessageFrom(s, describeStatus(s)); }

} // namespace ole

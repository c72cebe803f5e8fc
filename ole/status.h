#pragma once
// Status codes of the automation services and the text that describes each of them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ole {

// A 32-bit status: the high bit set means failure.
using Status = std::uint32_t;

constexpr bool failed(Status s) { return (s & 0x80000000u) != 0; }
constexpr bool succeeded(Status s) { return !failed(s); }

namespace status {
constexpr Status kOk = 0x00000000;
constexpr Status kFalse = 0x00000001;
constexpr Status kNotImplemented = 0x80004001;
constexpr Status kNoInterface = 0x80004002;
constexpr Status kPointer = 0x80004003;
constexpr Status kAbort = 0x80004004;
constexpr Status kFail = 0x80004005;
constexpr Status kUnexpected = 0x8000FFFF;
constexpr Status kAccessDenied = 0x80070005;
constexpr Status kOutOfMemory = 0x8007000E;
constexpr Status kInvalidArgument = 0x80070057;
constexpr Status kCancelled = 0x800704C7;
constexpr Status kTimeout = 0x800705B4;

// Dispatch interface.
constexpr Status kUnknownInterface = 0x80020001;
constexpr Status kMemberNotFound = 0x80020003;
constexpr Status kParamNotFound = 0x80020004; // also the "missing argument" marker
constexpr Status kTypeMismatch = 0x80020005;
constexpr Status kUnknownName = 0x80020006;
constexpr Status kNoNamedArgs = 0x80020007;
constexpr Status kBadVarType = 0x80020008;
constexpr Status kException = 0x80020009;
constexpr Status kOverflow = 0x8002000A;
constexpr Status kBadIndex = 0x8002000B;
constexpr Status kBadParamCount = 0x8002000E;
constexpr Status kParamNotOptional = 0x8002000F;

// Class registry and running objects.
constexpr Status kOperationUnavailable = 0x800401E3;
// The running server runs as another user than its caller.
constexpr Status kWrongServerIdentity = 0x80004015;
constexpr Status kNotInitialized = 0x800401F0;
constexpr Status kInvalidClassString = 0x800401F3;
constexpr Status kClassNotRegistered = 0x80040154;

// Calls between processes.
constexpr Status kServerDied = 0x80010007;
constexpr Status kServerFault = 0x80010105;
constexpr Status kDisconnected = 0x80010108;
constexpr Status kServerUnavailable = 0x800706BA;
constexpr Status kCallFailed = 0x800706BE;
} // namespace status

// A message buffer of 256 characters, the terminating zero included: the longest description shown.
constexpr std::size_t kMessageBufferSize = 256;

// The description of a status, or nullptr when there is none. On Windows it is the system's message
// table (FormatMessageW, in UTF-8; the pointer stays valid until the thread's next call); elsewhere the
// services' own table, worded as a message table would hold it (full sentence, line break at the end).
const char* describeStatus(Status s);

// The text an error carrying status `s` shows: the description with trailing characters of code 32 or
// less and trailing full stops removed; "OLE error XXXXXXXX" (upper-case hex) when there is no
// description, or when it does not fit a 256-character message buffer.
std::string statusMessage(Status s);

// The same rule applied to a given description (nullptr = none); exposed so the rule can be tested
// apart from the table.
std::string statusMessageFrom(Status s, const char* description);

// Removes trailing characters of code 32 or less and trailing full stops.
std::string trimMessage(std::string text);

} // namespace ole

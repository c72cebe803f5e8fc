// The error replies of the server's own: a status of this wire, and a host exception with every field
// (refused in favour of a shorter one when it would pass the bus's limits, bus/reply_budget.h).

#include "bus/internal.h"
#include "bus/reply_budget.h"
#include "bus/server_impl.h"
#include "bus/wire.h"

#include <cerrno>
#include <cstring>

namespace bus::serving {

namespace st = ole::status;

// The body depends on the error name: kErrorStatus carries the status and the argument index, any
// other name the status alone, and argumentError is then ignored. Returns a negative errno if
// building or sending fails.
int replyStatusError(sd_bus_message* call, const char* name, ole::Status status, const std::string& message,
                     std::uint32_t argumentError) {
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name, message.c_str());
    int r = sd_bus_message_new_method_error(call, &raw, &error);
    if (r < 0) {
        return r;
    }
    Message reply(raw);
    r = std::strcmp(name, kErrorStatus) == 0 ? sd_bus_message_append(reply.get(), "uu", status, argumentError)
                                             : sd_bus_message_append(reply.get(), "u", status);
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

// A host exception that says what could not be sent.
int replyExceptionText(sd_bus_message* call, const std::string& description) {
    // Only the description is filled in, so the reply stays small. The string is allocated here
    // and freed once replyException has encoded it.
    ole::ExcepInfo info;
    info.scode = st::kFail;
    info.description = ole::allocStringUtf8(description);
    const int r = replyException(call, info);
    ole::clearExcepInfo(info);
    return r;
}

int replyException(sd_bus_message* call, const ole::ExcepInfo& info) {
    const auto units = [](const ole::OleChar* text) { return ole::stringView(text).size(); };
    // Measured in UTF-16 units before anything is built. The replacement comes back through this
    // function and is measured too, so its text must fit the limits, or the two functions would
    // call each other without end.
    if (const auto over =
            overBusLimits(exceptionReplySize(units(info.description), units(info.source), units(info.helpFile)))) {
        return replyExceptionText(call, "The host's exception cannot be sent: " + *over);
    }
    std::string message = ole::utf16ToUtf8(ole::stringView(info.description));
    // The bus error needs readable text: without a description it is the message for scode, or for
    // kException when scode is 0. The body still carries the fields as the host set them.
    if (message.empty()) {
        message = ole::statusMessage(info.scode != 0 ? info.scode : st::kException);
    }
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(kErrorException, message.c_str());
    int r = sd_bus_message_new_method_error(call, &raw, &error);
    if (r < 0) {
        return r;
    }
    Message reply(raw);
    // The reader depends on this order: scode, code, source, description, helpFile, helpContext.
    // If one append fails, nothing is sent and the caller gets -ENOMEM.
    r = sd_bus_message_append(reply.get(), "uq", info.scode, info.code);
    if (r < 0 || ole::failed(detail::appendWireString(reply.get(), info.source)) ||
        ole::failed(detail::appendWireString(reply.get(), info.description)) ||
        ole::failed(detail::appendWireString(reply.get(), info.helpFile)) ||
        sd_bus_message_append_basic(reply.get(), 'u', &info.helpContext) < 0) {
        return -ENOMEM;
    }
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

} // namespace bus::serving

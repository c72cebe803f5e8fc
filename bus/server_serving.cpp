// Serving a queued dispatch call: the object looked up and kept while it works, and a GetIDsOfNames
// answered (an Invoke is served in server_invoke.cpp).

#include "bus/server_impl.h"
#include "bus/wire.h"

#include <vector>

namespace bus {

namespace {

namespace st = ole::status;
using serving::replyStatusError;

} // namespace

// ---- serving ----------------------------------------------------------------------------------------

void Server::Impl::serve(QueuedCall& call) {
    // Our own reference: the peers may release the object while it works (e.g. in a nested loop).
    ole::Ref<ole::Dispatch> target = ole::Ref<ole::Dispatch>::share(m_table.objectAt(call.objectId));
    // The object can be gone by the time its queued call is served. The caller then gets an error
    // naming the path it used.
    if (!target) {
        sd_bus_reply_method_errorf(call.message.get(), SD_BUS_ERROR_UNKNOWN_OBJECT, "The object at %s was released",
                                   sd_bus_message_get_path(call.message.get()));
        return;
    }
    // An exception from the object or from decoding the call becomes an error reply with
    // kServerFault, so it goes no further and the caller still gets an answer.
    try {
        if (call.kind == QueuedCall::Kind::kGetIDsOfNames) {
            serveGetIDsOfNames(call, target.get());
        } else {
            serveInvoke(call, target.get());
        }
    } catch (const std::exception& e) {
        replyStatusError(call.message.get(), kErrorStatus, st::kServerFault, e.what(), 0);
    } catch (...) {
        replyStatusError(call.message.get(), kErrorStatus, st::kServerFault, ole::statusMessage(st::kServerFault), 0);
    }
}

// Reads the arguments in wire order, an array of UTF-8 names and then the locale, asks the target
// for all the ids in one call, and replies with them as one array of 'i'.
void Server::Impl::serveGetIDsOfNames(QueuedCall& call, ole::Dispatch* target) {
    sd_bus_message* m = call.message.get();
    std::vector<std::u16string> names;
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* name = nullptr;
    // r is positive for each name read, 0 at the array's end and negative on a malformed message,
    // which the check below turns into kErrorBadValue.
    while (r > 0 && (r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
        names.push_back(ole::utf8ToUtf16(name));
    }
    ole::LocaleId locale = 0;
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_read_basic(m, 'u', &locale) <= 0) {
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed GetIDsOfNames call", 0);
        return;
    }
    std::vector<ole::AutoString> strings;
    for (const auto& n : names) {
        strings.push_back(ole::allocString(n));
    }
    // One slot per name, preset to kDispIdUnknown, so a slot the target leaves alone still holds a
    // defined value.
    std::vector<ole::DispId> ids(names.size(), ole::kDispIdUnknown);
    const ole::Status status = target->getIDsOfNames(ole::kNullId, strings.data(),
                                                     static_cast<std::uint32_t>(strings.size()), locale, ids.data());
    // Freed before the status is looked at, so the failure return below leaks no strings.
    for (auto s : strings) {
        ole::freeString(s);
    }
    if (ole::failed(status)) {
        replyStatusError(m, kErrorStatus, status, ole::statusMessage(status), 0);
        return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_return(m, &raw) < 0) {
        return;
    }
    Message reply(raw);
    // The size is in bytes: three ids of 4 bytes each make 12. With a null bus, sd_bus_send uses
    // the connection the message belongs to.
    if (sd_bus_message_append_array(reply.get(), 'i', ids.data(), ids.size() * sizeof(ole::DispId)) >= 0) {
        sd_bus_send(nullptr, reply.get(), nullptr);
    }
}

} // namespace bus

#include "bus/running.h"

#include "bus/internal.h"
#include "bus/proxy.h"
#include "bus/services.h"
#include "bus/wire.h"

#include <cstring>
#include <unistd.h>

namespace bus {

std::string runningObjectName(const ole::Guid& classId) { return "org.drawlink.Running.C" + ole::toHexDigits(classId); }

ole::Status getActiveObject(const ole::Guid& classId, ole::Unknown** object) {
    if (object == nullptr) {
        return ole::status::kPointer;
    }
    *object = nullptr;
    sd_bus* bus = servicesBus();
    if (bus == nullptr) {
        return ole::status::kNotInitialized;
    }
    // The name's owner must run as this user before anything is sent to it: on a bus several users
    // share, a process of another user could hold the name and would receive every call. The call then
    // goes to the owner that was checked, not to whoever holds the name by then.
    std::string owner;
    const std::optional<uid_t> user = detail::ownerUser(bus, runningObjectName(classId).c_str(), &owner);
    if (!user) {
        return ole::status::kOperationUnavailable;
    }
    if (*user != ::geteuid()) {
        return ole::status::kWrongServerIdentity;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, owner.c_str(), kRunningPath, kRunningInterface, "GetObject") < 0) {
        return ole::status::kDisconnected;
    }
    Message call(raw);
    // Never start a server: without auto-start the bus answers NameHasNoOwner at once.
    sd_bus_message_set_auto_start(call.get(), 0);
    if (sd_bus_message_append_basic(call.get(), 's', ole::toString(classId).c_str()) < 0) {
        return ole::status::kOutOfMemory;
    }
    sd_bus_message* rawReply = nullptr;
    const ole::Status status = detail::callAndWait(bus, call.get(), &rawReply);
    Message reply(rawReply);
    if (ole::failed(status)) {
        const sd_bus_error* error = reply.get() != nullptr ? sd_bus_message_get_error(reply.get()) : nullptr;
        // No owner, or an owner that does not run an object of this class: nothing is running.
        if (error != nullptr &&
            sd_bus_error_has_names(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                   SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_METHOD)) {
            return ole::status::kOperationUnavailable;
        }
        return status;
    }
    const char* path = nullptr;
    if (sd_bus_message_read_basic(reply.get(), 'o', &path) <= 0 || std::strcmp(path, kEmptyObjectPath) == 0) {
        return ole::status::kCallFailed;
    }
    // The proxy talks to the owner's unique name: a host started later under the same name is a
    // different server, and the old reference must not silently reach it.
    ole::Dispatch* proxy = nullptr;
    const ole::Status made = makeProxy(bus, owner.c_str(), path, &proxy);
    if (ole::failed(made)) {
        return made;
    }
    *object = proxy;
    return ole::status::kOk;
}

} // namespace bus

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

namespace {

struct Watch {
    std::string name;
    bool owned = false;
};

int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* watch = static_cast<Watch*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    // sd-bus cannot match a well-known sender: the daemon's own signal is told apart here.
    if (sender != nullptr && std::strcmp(sender, "org.freedesktop.DBus") == 0 &&
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && name != nullptr && watch->name == name &&
        newOwner != nullptr && *newOwner != '\0') {
        watch->owned = true;
    }
    return 0;
}

} // namespace

ole::Status waitForRunningObject(const ole::Guid& classId, std::chrono::microseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) {
        return ole::status::kDisconnected;
    }
    Watch watch{runningObjectName(classId)};
    Slot slot;
    // The match first, then the question: an owner that arrives in between is seen either way.
    int r = sd_bus_match_signal(raw, slot.out(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", onOwnerChanged, &watch);
    if (r >= 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        r = sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &rawReply, "s", watch.name.c_str());
        Message reply(rawReply);
        int has = 0;
        if (r >= 0 && sd_bus_message_read(reply.get(), "b", &has) >= 0 && has != 0) {
            watch.owned = true;
        }
        sd_bus_error_free(&error);
    }
    while (r >= 0 && !watch.owned) {
        r = sd_bus_process(raw, nullptr);
        if (r < 0 || watch.owned) {
            break;
        }
        if (r > 0) {
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        r = sd_bus_wait(raw, static_cast<std::uint64_t>(left));
    }
    slot.reset();
    sd_bus_flush_close_unref(raw);
    if (watch.owned) {
        return ole::status::kOk;
    }
    return r < 0 ? ole::status::kDisconnected : ole::status::kTimeout;
}

} // namespace bus

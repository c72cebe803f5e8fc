#include "bus/running.h"

#include "bus/internal.h"
#include "bus/proxy.h"
#include "bus/services.h"
#include "bus/ssh_link.h"
#include "bus/wire.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace bus {

std::string runningObjectName(const ole::Guid& classId) { return "org.drawlink.Running.C" + ole::toHexDigits(classId); }

namespace {

// Running1.GetObject of `destination` (no destination: the peer of a direct connection); the kind of
// the object too, where the server names kinds (GetObjectWithKind; an older server lacks it).
ole::Status askRunningObject(sd_bus* bus, const char* destination, const ole::Guid& classId, std::string* path,
                             std::string* kind) {
    for (const char* method : {"GetObjectWithKind", "GetObject"}) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus, &raw, destination, kRunningPath, kRunningInterface, method) < 0) {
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
        const bool withKind = std::strcmp(method, "GetObjectWithKind") == 0;
        if (ole::failed(status)) {
            const sd_bus_error* error = reply.get() != nullptr ? sd_bus_message_get_error(reply.get()) : nullptr;
            if (withKind && error != nullptr && sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
                continue;
            }
            // No owner, or an owner that does not run an object of this class: nothing is running.
            if (error != nullptr &&
                sd_bus_error_has_names(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                       SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_METHOD)) {
                return ole::status::kOperationUnavailable;
            }
            return status;
        }
        const char* text = nullptr;
        const char* kindText = "";
        if (sd_bus_message_read_basic(reply.get(), 'o', &text) <= 0 || std::strcmp(text, kEmptyObjectPath) == 0 ||
            (withKind && sd_bus_message_read_basic(reply.get(), 's', &kindText) <= 0)) {
            return ole::status::kCallFailed;
        }
        *path = text;
        *kind = kindText;
        return ole::status::kOk;
    }
    return ole::status::kOperationUnavailable;
}

} // namespace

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
    // Through ssh our calls arrive as the remote user, who must be the host's; a bus forwarded by other
    // means (the daemon sees another process than ours) the same with the user it sees us as, and the
    // host's socket, a path of that machine, is not tried.
    uid_t expected = ::geteuid();
    bool local = true;
    bool directAllowed = directPathWanted();
    if (const detail::SshLink* link = detail::remoteLink()) {
        expected = link->remoteUser();
        local = false;
    } else if (detail::seenFromAfar(bus, &expected)) {
        local = false;
        directAllowed = false;
    }
    std::string owner;
    const std::optional<uid_t> user = detail::ownerUser(bus, runningObjectName(classId).c_str(), &owner, local);
    if (!user) {
        return ole::status::kOperationUnavailable;
    }
    if (*user != expected) {
        return ole::status::kWrongServerIdentity;
    }
    std::string path;
    std::string kind;
    const ole::Status asked = askRunningObject(bus, owner.c_str(), classId, &path, &kind);
    if (ole::failed(asked)) {
        return asked;
    }
    // The proxy talks to the owner's unique name: a host started later under the same name is a
    // different server, and the old reference must not silently reach it.
    ole::Dispatch* proxy = nullptr;
    const ole::Status made =
        detail::makeChannelProxy(std::make_shared<detail::Channel>(bus, owner, false), path, kind, &proxy);
    if (ole::failed(made)) {
        return made;
    }
    // Found on the bus; called over a connection of our own where the host offers one. Any failure on
    // the way leaves the client on the bus, with the reference it has.
    if (directAllowed) {
        if (const auto direct = detail::directChannel(bus, owner)) {
            std::string directPath;
            std::string directKind;
            ole::Dispatch* directProxy = nullptr;
            if (ole::succeeded(askRunningObject(direct->bus, nullptr, classId, &directPath, &directKind)) &&
                ole::succeeded(detail::makeChannelProxy(direct, directPath, directKind, &directProxy))) {
                proxy->release(); // the bus reference: its Release goes out without waiting
                proxy = directProxy;
            }
        }
    }
    *object = proxy;
    return ole::status::kOk;
}

bool directPathWanted() {
    const char* setting = std::getenv("DRAWLINK_DIRECT");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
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

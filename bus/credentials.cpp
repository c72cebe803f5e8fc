/*
 * Asks the bus who stands behind a name. One function reads the user, and on request the unique
 * name, from sd-bus credentials; the other compares the process id the daemon reports for our own
 * connection with the one we have here. A failed lookup gives no user in the first and false in
 * the second.
 */
#include "bus/internal.h"

#include <unistd.h>

namespace bus::detail {

std::optional<uid_t> ownerUser(sd_bus* bus, const char* name, std::string* uniqueName, bool augment) {
    sd_bus_creds* raw = nullptr;
    const std::uint64_t mask = SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID |
                               (augment ? std::uint64_t{SD_BUS_CREDS_AUGMENT} : 0) |
                               (uniqueName != nullptr ? std::uint64_t{SD_BUS_CREDS_UNIQUE_NAME} : 0);
    if (sd_bus_get_name_creds(bus, name, mask, &raw) < 0) {
        return std::nullopt;
    }
    std::optional<uid_t> user;
    uid_t uid = 0;
    // The effective user is preferred; the real one is used only when it can't be read.
    if (sd_bus_creds_get_euid(raw, &uid) >= 0 || sd_bus_creds_get_uid(raw, &uid) >= 0) {
        user = uid;
    }
    const char* unique = nullptr;
    if (uniqueName != nullptr) {
        if (sd_bus_creds_get_unique_name(raw, &unique) >= 0 && unique != nullptr) {
            *uniqueName = unique;
        } else {
            // A caller that asked for the unique name gets no user without it, so the two always
            // come together.
            user.reset();
        }
    }
    // The unique name points into these credentials, so it had to be copied before this.
    sd_bus_creds_unref(raw);
    return user;
}

bool seenFromAfar(sd_bus* bus, uid_t* user) {
    // Asked of the daemon itself: sd-bus answers for our own name from what it knows of us.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) {
        return false;
    }
    std::uint32_t values[2] = {0, 0};
    const char* methods[2] = {"GetConnectionUnixProcessID", "GetConnectionUnixUser"};
    for (int i = 0; i < 2; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         methods[i], &error, &reply, "s", unique);
        const bool read = r >= 0 && sd_bus_message_read_basic(reply, 'u', &values[i]) > 0;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (!read) {
            return false;
        }
    }
    // An equal process id means the daemon sees this very process; *user is then left unwritten.
    if (static_cast<pid_t>(values[0]) == ::getpid()) {
        return false;
    }
    *user = static_cast<uid_t>(values[1]);
    return true;
}

} // namespace bus::detail

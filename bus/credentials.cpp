/*
 * Asks sd-bus for the credentials behind a bus name and reduces them to a user id and, on request,
 * the owner's unique name.
 */
#include "bus/internal.h"

namespace bus::detail {

std::optional<uid_t> ownerUser(sd_bus* bus, const char* name, std::string* uniqueName) {
    sd_bus_creds* raw = nullptr;
    const std::uint64_t mask = SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID | SD_BUS_CREDS_AUGMENT |
                               (uniqueName != nullptr ? std::uint64_t{SD_BUS_CREDS_UNIQUE_NAME} : 0);
    if (sd_bus_get_name_creds(bus, name, mask, &raw) < 0) {
        return std::nullopt;
    }
    std::optional<uid_t> user;
    uid_t uid = 0;
    // The real user id is read only when the effective one is unavailable.
    if (sd_bus_creds_get_euid(raw, &uid) >= 0 || sd_bus_creds_get_uid(raw, &uid) >= 0) {
        user = uid;
    }
    const char* unique = nullptr;
    if (uniqueName != nullptr) {
        if (sd_bus_creds_get_unique_name(raw, &unique) >= 0 && unique != nullptr) {
            *uniqueName = unique;
        } else {
            // A caller that asked for the name gets no user without it.
            user.reset();
        }
    }
    sd_bus_creds_unref(raw);
    return user;
}

} // namespace bus::detail

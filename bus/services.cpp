#include "bus/services.h"

#include <systemd/sd-bus.h>

namespace bus {

namespace {

sd_bus* g_bus = nullptr;

} // namespace

ole::Status startServices() {
    if (g_bus != nullptr) {
        return ole::status::kFalse;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user_with_description(&bus, "drawlink") < 0) {
        return ole::status::kServerUnavailable;
    }
    // Opening only starts the handshake; asking for our unique name waits for the bus to accept us, so
    // a dead address is found here and not at the first call.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) {
        sd_bus_close_unref(bus);
        return ole::status::kServerUnavailable;
    }
    g_bus = bus;
    return ole::status::kOk;
}

void stopServices() {
    if (g_bus == nullptr) {
        return;
    }
    // No flush: a Release still waiting to be written is dropped, and the server's peer tracking drops
    // all of our references when we leave anyway. Proxies hold their own reference to the object.
    sd_bus_close(g_bus);
    sd_bus_unref(g_bus);
    g_bus = nullptr;
}

sd_bus* servicesBus() { return g_bus; }

} // namespace bus

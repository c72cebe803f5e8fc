#pragma once
// What bus/ offers: the automation services of this platform over the D-Bus session bus (sd-bus).
//
//   bus/services.h  start/stop: the process's connection to the session bus
//   bus/classes.h   drawhost's class id and ProgID, defined once
//   bus/registry.h  ProgID -> class id files under the XDG data folders
//   bus/running.h   the running-object table (client side) and its bus names
//   bus/attach.h    the attach: ProgID -> running object -> dispatch interface
//   bus/proxy.h     client proxies of remote dispatch objects
//   bus/server.h    exporting dispatch objects: queue, deferred replies, peer references, controls
//   bus/wire.h      the wire form of values and calls, and the error mapping
//
// bus/ depends on ole/ and libsystemd only; nothing above it sees sd-bus types other than sd_bus*.

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/server.h"
#include "bus/services.h"
#include "bus/wire.h"

// A drawhost on another machine, reached through ssh: one late-bound call against one bare round trip
// over the same forward, in one run, cases interleaved in random order over many repetitions:
//
//   BareBusRoundTripOverSsh      Peer.Ping to drawhost through the forwarded session bus
//   BarePeerRoundTripOverSsh     Peer.Ping to drawhost over the forwarded direct socket
//   LateBoundCountBusOverSsh     InvokeByName of ModelSpace.Count (as drawlink calls) on the bus path
//   LateBoundCountDirectOverSsh  the same on the direct path the attach set up
//
//   remote_bench [Google Benchmark flags] [user@]host
//
// bench/remote/run.sh starts the host and the ssh server in network namespaces of their own and runs
// this as the local user there. Each case's median and spread are printed, then the ratios.

#include "automation/invoke.h"
#include "automation/value.h"
#include "bench/spread_reporter.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/remote.h"
#include "bus/services.h"

#include <systemd/sd-bus.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};

automation::AutomationValue g_overBus;
automation::AutomationValue g_direct;
std::string g_host;                // drawhost's unique name on the forwarded bus
sd_bus* g_forwardedPeer = nullptr; // our own connection to the forwarded direct socket

void lateBoundCount(benchmark::State& state, const automation::AutomationValue& space) {
    automation::AutomationValue count;
    for (auto _ : state) {
        automation::InvokeByName(&count, space, kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
}

void LateBoundCountBusOverSsh(benchmark::State& state) { lateBoundCount(state, g_overBus); }
void LateBoundCountDirectOverSsh(benchmark::State& state) { lateBoundCount(state, g_direct); }

// Peer.Ping, which sd-bus answers inside drawhost's dispatch: the cheapest round trip to it there is.
bool ping(sd_bus* bus, const char* destination) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    bool ok = sd_bus_message_new_method_call(bus, &call, destination, "/", "org.freedesktop.DBus.Peer", "Ping") >= 0;
    ok = ok && sd_bus_call(bus, call, UINT64_MAX, nullptr, &reply) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return ok;
}

void BareBusRoundTripOverSsh(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(bus::servicesBus(), g_host.c_str())) {
            state.SkipWithError("Ping failed");
            break;
        }
    }
}

void BarePeerRoundTripOverSsh(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(g_forwardedPeer, nullptr)) {
            state.SkipWithError("Ping failed");
            break;
        }
    }
}

BENCHMARK(BareBusRoundTripOverSsh);
BENCHMARK(BarePeerRoundTripOverSsh);
BENCHMARK(LateBoundCountBusOverSsh);
BENCHMARK(LateBoundCountDirectOverSsh);

ole::Dispatch* attach(bool direct) {
    if (direct) {
        ::unsetenv("DRAWLINK_DIRECT");
    } else {
        ::setenv("DRAWLINK_DIRECT", "0", 1);
    }
    ole::Dispatch* app = nullptr;
    if (ole::failed(bus::attachRunningObject(bus::kHostProgId, &app)) || bus::proxyIsDirect(app) != direct) {
        if (app != nullptr) {
            app->release();
        }
        app = nullptr;
    }
    ::unsetenv("DRAWLINK_DIRECT");
    return app;
}

// ActiveDocument.ModelSpace of the application, which the call goes on (as drawlink's handlers reach it).
automation::AutomationValue modelSpace(ole::Dispatch* app) {
    automation::AutomationValue document;
    automation::AutomationValue space;
    automation::InvokeByName(&document, automation::AutomationValue::fromObject(app),
                             automation::CallDescriptor{automation::CallKind::Method, "ActiveDocument"});
    automation::InvokeByName(&space, document, automation::CallDescriptor{automation::CallKind::Method, "ModelSpace"});
    app->release();
    return space;
}

std::string hostName() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    std::string name;
    if (sd_bus_call_method(bus::servicesBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error, &reply, "s", "org.drawlink.Host") >= 0 &&
        sd_bus_message_read_basic(reply, 's', &owner) > 0) {
        name = owner;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return name;
}

// A connection of our own to the direct socket the attach forwarded (the one "direct" socket in this
// process's forward folder), beside the attach's.
sd_bus* openForwardedPeer() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::vector<std::filesystem::path> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(runtime != nullptr ? runtime : "/tmp", ec)) {
        if (entry.path().filename().string().starts_with("drawlink-ssh.") &&
            std::filesystem::is_socket(entry.path() / "direct", ec)) {
            sockets.push_back(entry.path() / "direct");
        }
    }
    sd_bus* peer = nullptr;
    if (sockets.size() == 1 && sd_bus_new(&peer) >= 0 &&
        (sd_bus_set_address(peer, ("unix:path=" + sockets.front().string()).c_str()) < 0 || sd_bus_start(peer) < 0)) {
        peer = sd_bus_unref(peer);
    }
    return peer;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> storage;
    std::vector<char*> args = bench::withInterleavedDefaults(argc, argv, storage);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (count != 2) {
        std::fprintf(stderr, "usage: remote_bench [benchmark flags] [user@]host\n");
        return 2;
    }
    const ole::Status started = bus::startRemoteServices(bus::RemoteTarget{args[1], {}});
    if (ole::failed(started)) {
        std::fprintf(stderr, "remote_bench: ssh to %s failed (status %08X)\n", args[1], static_cast<unsigned>(started));
        return 1;
    }
    ole::Dispatch* overBus = attach(false);
    ole::Dispatch* direct = attach(true);
    g_host = hostName();
    g_forwardedPeer = openForwardedPeer();
    if (overBus == nullptr || direct == nullptr || g_host.empty() || g_forwardedPeer == nullptr) {
        std::fprintf(stderr, "remote_bench: %s failed\n",
                     overBus == nullptr  ? "the attach on the bus"
                     : direct == nullptr ? "the attach on the direct path"
                     : g_host.empty()    ? "finding drawhost on the forwarded bus"
                                         : "connecting to the forwarded direct socket");
        return 1;
    }
    g_overBus = modelSpace(overBus);
    g_direct = modelSpace(direct);

    bench::SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    reporter.printTable({"BareBusRoundTripOverSsh", "BarePeerRoundTripOverSsh", "LateBoundCountBusOverSsh",
                         "LateBoundCountDirectOverSsh"});
    reporter.printRatio("late-bound Count direct / bare peer RTT (ssh)", "LateBoundCountDirectOverSsh",
                        "BarePeerRoundTripOverSsh");
    reporter.printRatio("late-bound Count bus / bare bus RTT (ssh)", "LateBoundCountBusOverSsh",
                        "BareBusRoundTripOverSsh");
    reporter.printRatio("late-bound Count direct / bus (ssh)", "LateBoundCountDirectOverSsh",
                        "LateBoundCountBusOverSsh");

    g_overBus.clear();
    g_direct.clear();
    sd_bus_flush_close_unref(g_forwardedPeer);
    bus::stopServices();
    benchmark::Shutdown();
    return 0;
}

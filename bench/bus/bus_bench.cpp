// Round trips side by side in one run, cases interleaved in random order over many repetitions (the
// machine is shared: a case run after another would measure the neighbours' load, not the case):
//
//   BareDaemonRoundTrip      Peer.Ping to the server through dbus-daemon (four socket hops)
//   BarePeerRoundTrip        Peer.Ping to the same server over a direct sd-bus connection
//   RawSocketPingPong        one byte to another process over a socket pair and back
//   LateBoundCountBus        InvokeByName of Count (lookup + invoke, as drawlink calls) on the bus path
//   LateBoundCountDirect     the same on the direct path the attach sets up
//   LateBoundCountInProcess  the same on the object in process
//
// The server is bus_test_peer on a private bus started here. Each case's median and spread over the
// repetitions are printed, then the ratios of the medians, with the range the quartiles give.
//
//   bus_bench [Google Benchmark flags]    (defaults: 20 repetitions, random interleaving)

#include "automation/invoke.h"
#include "automation/value.h"
#include "bench/spread_reporter.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/services.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/test_object.h"

#include <systemd/sd-bus.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};

automation::AutomationValue g_overBus;
automation::AutomationValue g_direct;
automation::AutomationValue g_local;
std::string g_server;
sd_bus* g_peer = nullptr; // a bare direct connection to the server
int g_echo = -1;          // our end of the socket pair
pid_t g_echoPid = -1;

void lateBoundCount(benchmark::State& state, const automation::AutomationValue& object) {
    automation::AutomationValue count;
    for (auto _ : state) {
        automation::InvokeByName(&count, object, kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
}

void LateBoundCountBus(benchmark::State& state) { lateBoundCount(state, g_overBus); }
void LateBoundCountDirect(benchmark::State& state) { lateBoundCount(state, g_direct); }
void LateBoundCountInProcess(benchmark::State& state) { lateBoundCount(state, g_local); }

// Peer.Ping, which sd-bus answers inside the server's dispatch: the cheapest round trip there is.
bool ping(sd_bus* bus, const char* destination) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    bool ok = sd_bus_message_new_method_call(bus, &call, destination, "/org/drawlink/test", "org.freedesktop.DBus.Peer",
                                             "Ping") >= 0;
    ok = ok && sd_bus_call(bus, call, UINT64_MAX, nullptr, &reply) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return ok;
}

void BareDaemonRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(bus::servicesBus(), g_server.c_str())) {
            state.SkipWithError("Ping failed");
            break;
        }
    }
}

void BarePeerRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(g_peer, nullptr)) {
            state.SkipWithError("Ping failed");
            break;
        }
    }
}

void RawSocketPingPong(benchmark::State& state) {
    char byte = 'x';
    for (auto _ : state) {
        if (::write(g_echo, &byte, 1) != 1 || ::read(g_echo, &byte, 1) != 1) {
            state.SkipWithError("the echo process is gone");
            break;
        }
    }
}

BENCHMARK(BareDaemonRoundTrip);
BENCHMARK(BarePeerRoundTrip);
BENCHMARK(RawSocketPingPong);
BENCHMARK(LateBoundCountBus);
BENCHMARK(LateBoundCountDirect);
BENCHMARK(LateBoundCountInProcess);

// One child that answers every byte with itself until the other end closes.
int startEcho() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    g_echoPid = pid;
    if (pid == 0) {
        ::close(pair[0]);
        char byte = 0;
        while (::read(pair[1], &byte, 1) == 1 && ::write(pair[1], &byte, 1) == 1) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

// Our own direct connection to the server, beside the one the attach made.
sd_bus* openPeer(const std::string& server) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    sd_bus* peer = nullptr;
    if (sd_bus_call_method(bus::servicesBus(), server.c_str(), bus::kRunningPath, "org.drawlink.Direct1", "Address",
                           &error, &reply, "") >= 0 &&
        sd_bus_message_read_basic(reply, 's', &path) > 0 && sd_bus_new(&peer) >= 0 &&
        (sd_bus_set_address(peer, (std::string("unix:path=") + path).c_str()) < 0 || sd_bus_start(peer) < 0)) {
        peer = sd_bus_unref(peer);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return peer;
}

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
        return nullptr;
    }
    ::unsetenv("DRAWLINK_DIRECT");
    return app;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> storage;
    std::vector<char*> args = bench::withInterleavedDefaults(argc, argv, storage);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Before any connection exists, so the child holds nothing but its socket.
    g_echo = startEcho();
    testsupport::PrivateSession session;
    bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId);
    testsupport::ChildProcess server(testsupport::testPeerProgram(), {"serve", ole::toString(bus::kDrawhostClassId)});
    const auto ready = server.readLine(std::chrono::seconds(20));
    if (g_echo < 0 || !ready || ready->rfind("ready ", 0) != 0 || ole::failed(bus::startServices())) {
        std::fprintf(stderr, "bus_bench: the test server or the echo process did not start\n");
        return 1;
    }
    g_server = ready->substr(6);
    ole::Dispatch* overBus = attach(false);
    ole::Dispatch* direct = attach(true);
    g_peer = openPeer(g_server);
    if (overBus == nullptr || direct == nullptr || g_peer == nullptr) {
        std::fprintf(stderr, "bus_bench: the attach on %s failed\n",
                     overBus == nullptr ? "the bus" : "the direct path");
        return 1;
    }
    // Count on an object the root handed out, as drawlink calls members of the document and below.
    const auto child = [](ole::Dispatch* root) {
        automation::AutomationValue object;
        automation::InvokeByName(&object, automation::AutomationValue::fromObject(root),
                                 automation::CallDescriptor{automation::CallKind::Method, "Child"});
        root->release();
        return object;
    };
    g_overBus = child(overBus);
    g_direct = child(direct);
    auto* local = new testsupport::TestObject;
    g_local = automation::AutomationValue::fromObject(local);
    local->release();

    bench::SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    reporter.printTable({"BareDaemonRoundTrip", "BarePeerRoundTrip", "RawSocketPingPong", "LateBoundCountBus",
                         "LateBoundCountDirect", "LateBoundCountInProcess"});
    reporter.printRatio("late-bound Count direct / bare daemon RTT", "LateBoundCountDirect", "BareDaemonRoundTrip",
                        "  goal: at most 0.5");
    reporter.printRatio("late-bound Count direct / bare peer RTT", "LateBoundCountDirect", "BarePeerRoundTrip",
                        "  goal: at most 1.5");
    reporter.printRatio("late-bound Count bus / bare daemon RTT", "LateBoundCountBus", "BareDaemonRoundTrip");
    reporter.printRatio("late-bound Count direct / late-bound Count bus", "LateBoundCountDirect", "LateBoundCountBus");
    reporter.printRatio("bare peer RTT / raw socket ping-pong", "BarePeerRoundTrip", "RawSocketPingPong");
    reporter.printRatio("bare daemon RTT / bare peer RTT", "BareDaemonRoundTrip", "BarePeerRoundTrip");

    g_overBus.clear();
    g_direct.clear();
    g_local.clear();
    sd_bus_flush_close_unref(g_peer);
    bus::stopServices();
    ::close(g_echo);
    ::waitpid(g_echoPid, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}

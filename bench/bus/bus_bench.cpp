// One late-bound call of Count shape (lookup + invoke, result wanted, no arguments) through
// InvokeByName over the session bus, beside a bare empty sd-bus method call to the same server on the
// same connection, and beside the same InvokeByName on the object in process. Prints the ratios.
//
// The bus is private: the benchmark starts its own dbus-daemon and bus_test_peer.

#include "automation/invoke.h"
#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/registry.h"
#include "bus/services.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/bus/test_object.h"

#include <systemd/sd-bus.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};

automation::AutomationValue g_remote;
automation::AutomationValue g_local;
std::string g_server;

void LateBoundCallOverBus(benchmark::State& state) {
    automation::AutomationValue count;
    for (auto _ : state) {
        automation::InvokeByName(&count, g_remote, kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
}

void BareBusCall(benchmark::State& state) {
    sd_bus* bus = bus::servicesBus();
    for (auto _ : state) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_call(bus, &call, g_server.c_str(), "/org/drawlink/test", "org.freedesktop.DBus.Peer",
                                       "Ping");
        if (sd_bus_call(bus, call, UINT64_MAX, nullptr, &reply) < 0) {
            state.SkipWithError("Ping failed");
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
    }
}

void LateBoundCallInProcess(benchmark::State& state) {
    automation::AutomationValue count;
    for (auto _ : state) {
        automation::InvokeByName(&count, g_local, kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
}

BENCHMARK(LateBoundCallOverBus);
BENCHMARK(BareBusCall);
BENCHMARK(LateBoundCallInProcess);

// Keeps each run's time per iteration, for the ratios at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::PrivateSession session;
    bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId);
    testsupport::ChildProcess server(testsupport::testPeerProgram(), {"serve", ole::toString(bus::kDrawhostClassId)});
    const auto ready = server.readLine(std::chrono::seconds(20));
    if (!ready || ready->rfind("ready ", 0) != 0 || ole::failed(bus::startServices())) {
        std::fprintf(stderr, "bus_bench: the test server did not start\n");
        return 1;
    }
    g_server = ready->substr(6);
    ole::Dispatch* app = nullptr;
    if (ole::failed(bus::attachRunningObject(bus::kHostProgId, &app))) {
        std::fprintf(stderr, "bus_bench: attach failed\n");
        return 1;
    }
    g_remote = automation::AutomationValue::fromObject(app);
    app->release();
    auto* local = new testsupport::TestObject;
    g_local = automation::AutomationValue::fromObject(local);
    local->release();

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double overBus = reporter.time("LateBoundCallOverBus");
    const double bare = reporter.time("BareBusCall");
    const double inProcess = reporter.time("LateBoundCallInProcess");
    if (bare > 0 && inProcess > 0) {
        std::printf("late-bound call over the bus / bare bus round trip: %.2f (goal: at most 2.5)\n", overBus / bare);
        std::printf("late-bound call over the bus / in process:          %.0f\n", overBus / inProcess);
    }
    g_remote.clear();
    g_local.clear();
    bus::stopServices();
    benchmark::Shutdown();
    return 0;
}

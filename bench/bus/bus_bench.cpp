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

// Peer.Ping, which sd-bus answers inside the server's dispatch: the cheapest round trip there is.
bool ping(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_call(bus, &call, g_server.c_str(), "/org/drawlink/test", "org.freedesktop.DBus.Peer",
                                   "Ping");
    const bool ok = sd_bus_call(bus, call, UINT64_MAX, nullptr, &reply) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return ok;
}

void BareBusCall(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(bus::servicesBus())) {
            state.SkipWithError("Ping failed");
        }
    }
}

// Two bare round trips back to back: the floor for a call that needs a lookup and an invoke.
void TwoBareBusCalls(benchmark::State& state) {
    for (auto _ : state) {
        if (!ping(bus::servicesBus()) || !ping(bus::servicesBus())) {
            state.SkipWithError("Ping failed");
        }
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
BENCHMARK(TwoBareBusCalls);
BENCHMARK(LateBoundCallInProcess);

// Keeps each run's time per iteration, for the ratios at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions the median stands for the benchmark, else its (last) run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    m_times[name] = run.GetAdjustedRealTime();
                    m_fromMedian[name] = true;
                }
            } else if (!m_fromMedian[name]) {
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_fromMedian;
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
    const double twoBare = reporter.time("TwoBareBusCalls");
    const double inProcess = reporter.time("LateBoundCallInProcess");
    if (bare > 0 && twoBare > 0 && inProcess > 0) {
        std::printf("late-bound call over the bus / bare bus round trip:     %.2f (goal: at most 2.5)\n",
                    overBus / bare);
        std::printf("late-bound call over the bus / two bare round trips:    %.2f\n", overBus / twoBare);
        std::printf("late-bound call over the bus / the same call in process: %.0f\n", overBus / inProcess);
    }
    g_remote.clear();
    g_local.clear();
    bus::stopServices();
    benchmark::Shutdown();
    return 0;
}

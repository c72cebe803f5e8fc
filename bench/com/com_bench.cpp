// One late-bound Count-shaped call (InvokeByName: GetIDsOfNames + Invoke, the values converted at the
// edge) against one bare IDispatch::Invoke of the same no-argument member with the identifier looked up
// beforehand, both from this 32-bit client to the 64-bit test server over the same connection. After the
// runs it prints the ratio of the two medians; the goal is at most 2.2.

#include "automation/invoke.h"
#include "automation/value.h"
#include "com/attach.h"
#include "com/proxy.h"
#include "com/server.h"
#include "com/services.h"
#include "ole/guid.h"
#include "testsupport/com/server_process.h"

#include <benchmark/benchmark.h>

#include <windows.h>

#include <ole2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Null until main attaches it. The benchmarks borrow this one reference, so they may run only
// between the attach and the release in main.
ole::Dispatch* g_host = nullptr;

void lateBoundCount(benchmark::State& state) {
    static constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};
    // Wrapped once outside the loop, so the timing covers the call and its result but not the
    // making of the target.
    const automation::AutomationValue target = automation::AutomationValue::fromObject(g_host);
    for (auto _ : state) {
        // A new value on each pass puts its construction and destruction inside the timing, as
        // VariantInit and VariantClear are in bareInvoke.
        automation::AutomationValue count;
        automation::InvokeByName(&count, target, kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
}

void bareInvoke(benchmark::State& state) {
    IDispatch* raw = com::systemDispatchOf(g_host);
    // A writable array, because GetIDsOfNames takes non-const string pointers.
    OLECHAR name[] = L"Count";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    if (FAILED(raw->GetIDsOfNames(IID_NULL, names, 1, GetThreadLocale(), &id))) {
        state.SkipWithError("Count not found");
        return;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        VARIANT result;
        VariantInit(&result);
        // Both flags are passed so the server may answer Count as a method or as a property read.
        // With no exception record requested, the HRESULT is the only sign of failure.
        const HRESULT hr =
            raw->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        if (FAILED(hr)) {
            state.SkipWithError("Invoke failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(result.lVal);
        // Frees whatever the result holds before the next pass initialises the variant again.
        VariantClear(&result);
    }
}

// The lookup alone, to see where the late-bound call's time goes.
void bareLookup(benchmark::State& state) {
    IDispatch* raw = com::systemDispatchOf(g_host);
    OLECHAR name[] = L"Count";
    LPOLESTR names[] = {name};
    for (auto _ : state) {
        DISPID id = 0;
        if (FAILED(raw->GetIDsOfNames(IID_NULL, names, 1, GetThreadLocale(), &id))) {
            state.SkipWithError("Count not found");
            break;
        }
        benchmark::DoNotOptimize(id);
    }
}

// Wall-clock time is needed because the server works in another process, which this client's CPU
// time would miss. main looks up the first two names in the medians, so they must match there.
BENCHMARK(lateBoundCount)->Name("LateBoundCount")->UseRealTime();
BENCHMARK(bareInvoke)->Name("BareInvoke")->UseRealTime();
BENCHMARK(bareLookup)->Name("BareLookup")->UseRealTime();

// Prints as usual and keeps the medians for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Median aggregates exist only when a benchmark is repeated, for example with
            // --benchmark_repetitions=5.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Keyed by the bare function name, without suffixes such as "/real_time" that the
                // full benchmark name carries.
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (ole::failed(com::startServices())) {
        std::fprintf(stderr, "com_bench: COM did not start\n");
        return 1;
    }
    const ole::Guid classId = testsupport::freshClassId();
    const std::string progId = "DrawlinkBench.C" + ole::toHexDigits(classId);
    // Stays 1 unless the benchmarks were reached; the ratio itself does not affect the exit code.
    int rc = 1;
    if (ole::succeeded(com::registerClass(progId, classId, u"com_test_server.exe"))) {
        auto server = std::make_unique<testsupport::TestServerProcess>();
        const ole::Status started = server->start(classId);
        if (ole::failed(started)) {
            std::fprintf(stderr, "com_bench: the test server did not start (%08X): %s\n",
                         static_cast<unsigned>(started), server->output().c_str());
        } else if (ole::failed(com::attachRunningObject(progId, &g_host))) {
            std::fprintf(stderr, "com_bench: attach failed\n");
        } else {
            MedianReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            const auto late = reporter.medians.find("LateBoundCount");
            const auto bare = reporter.medians.find("BareInvoke");
            // No ratio without both medians, as when a filter drops one benchmark. Medians of 66
            // and 30 in the same unit would print 2.20.
            if (late != reporter.medians.end() && bare != reporter.medians.end() && bare->second > 0) {
                std::printf("late-bound / bare (medians): %.2f (goal: at most 2.2)\n", late->second / bare->second);
            }
            // The reference is given up while the server and COM are still running; then the
            // server goes, then its registration, and COM last.
            g_host->release();
            g_host = nullptr;
            rc = 0;
        }
        server.reset();
        com::unregisterClass(progId, classId);
    }
    com::stopServices();
    return rc;
}

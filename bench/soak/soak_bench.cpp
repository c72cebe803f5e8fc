// The soak: N scenario calls (default 10,000) from this process to drawhost --headless over a private
// bus, shaped as drawlink's buttons send them (the working selection set, ten requests a round once the
// set exists; the GetEntity loop with its by-reference write-back into one variable). Reports, as
// counters, drawhost's object table and resident memory (VmRSS) before, after a warm-up of a tenth of
// the calls, and after the last call, plus the table once the client has released everything.
//
// LargeArrayArgument sends one call with a 32 MB array and reports drawhost's peak memory.
// EraseCycles runs N rounds of add and erase instead and reports resident memory after a tenth of them
// and after the last.
//
//   soak_bench [--calls=N] [Google Benchmark flags]

#include "tests/faults/fault_support.h"
#include "tests/faults/scenario_calls.h"

#include "automation/invoke.h"
#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "host/uautocad.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace faults;

std::size_t g_calls = 10000;

double objects(sd_bus* bus, const std::string& host) {
    return static_cast<double>(exportedObjects(bus, host).value_or(0));
}

double resident(const Host& host) { return static_cast<double>(residentKilobytes(host.pid()).value_or(0)); }

void Soak(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::PrivateSession session;
        auto host = Host::drawhost();
        RawBus console;
        const std::string& name = host->uniqueName();
        state.counters["objects_before"] = objects(console.get(), name);
        state.counters["rss_kB_before"] = resident(*host);
        if (bus::startServices() != ole::status::kOk) {
            state.SkipWithError("no bus");
            return;
        }
        ole::Dispatch* app = nullptr;
        if (bus::attachRunningObject(bus::kHostProgId, &app) != ole::status::kOk) {
            state.SkipWithError("no drawhost");
            return;
        }
        UAutoCAD::AcadApp = automation::AutomationValue::fromObject(app);
        app->release();
        std::size_t calls = 0;
        {
            ScenarioCalls scenario(console.get(), name);
            bool warm = false;
            while (scenario.calls() < g_calls) {
                scenario.workingSetRound();
                scenario.entityRound();
                if (!warm && scenario.calls() >= g_calls / 10) {
                    warm = true;
                    state.counters["rss_kB_warm"] = resident(*host);
                }
            }
            calls = scenario.calls();
            state.counters["objects_at_end_held"] = objects(console.get(), name);
            state.counters["rss_kB_after"] = resident(*host);
        }
        UAutoCAD::finalizeModule();
        eventually([&] { return objects(console.get(), name) == state.counters["objects_before"]; });
        state.counters["objects_after_release"] = objects(console.get(), name);
        bus::stopServices();
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
        host->stopsCleanly();
    }
}
BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Add and erase: N rounds of ModelSpace.AddLine, the entity's Delete and its release. An erased entity
// leaves nothing behind, so resident memory after the rounds stays near the warm figure.
void EraseCycles(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::PrivateSession session;
        auto host = Host::drawhost();
        if (bus::startServices() != ole::status::kOk) {
            state.SkipWithError("no bus");
            return;
        }
        ole::Dispatch* app = nullptr;
        if (bus::attachRunningObject(bus::kHostProgId, &app) != ole::status::kOk) {
            state.SkipWithError("no drawhost");
            return;
        }
        UAutoCAD::AcadApp = automation::AutomationValue::fromObject(app);
        app->release();
        {
            using automation::InvokeByName;
            automation::AutomationValue document;
            automation::AutomationValue space;
            InvokeByName(&document, UAutoCAD::AcadApp, calls::kActiveDocument);
            InvokeByName(&space, document, calls::kModelSpace);
            automation::AutomationValue from = UAutoCAD::MakePoint3D(0, 0, 0);
            automation::AutomationValue to = UAutoCAD::MakePoint3D(10, 10, 0);
            const auto round = [&] {
                automation::AutomationValue line;
                InvokeByName(&line, space, calls::kAddLine,
                             {automation::CallArgument::byRef(from), automation::CallArgument::byRef(to)});
                InvokeByName(nullptr, line, calls::kDelete);
            };
            for (std::size_t i = 0; i < g_calls / 10; ++i) {
                round();
            }
            state.counters["rss_kB_warm"] = resident(*host);
            for (std::size_t i = g_calls / 10; i < g_calls; ++i) {
                round();
            }
            state.counters["rss_kB_after"] = resident(*host);
        }
        UAutoCAD::finalizeModule();
        bus::stopServices();
        state.counters["rounds"] = static_cast<double>(g_calls);
        host->stopsCleanly();
    }
}
BENCHMARK(EraseCycles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory (VmHWM) of a process, in kB.
double peakKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr);
        }
    }
    return 0;
}

// One window-polygon selection whose outline is a 32 MB array (4,000,002 doubles): drawhost's peak
// memory before and after, which the call log's record of the argument adds to.
void LargeArrayArgument(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::PrivateSession session;
        auto host = Host::drawhost();
        if (bus::startServices() != ole::status::kOk) {
            state.SkipWithError("no bus");
            return;
        }
        ole::Dispatch* app = nullptr;
        if (bus::attachRunningObject(bus::kHostProgId, &app) != ole::status::kOk) {
            state.SkipWithError("no drawhost");
            return;
        }
        UAutoCAD::AcadApp = automation::AutomationValue::fromObject(app);
        app->release();
        state.counters["peak_kB_before"] = peakKilobytes(host->pid());
        {
            using automation::InvokeByName;
            automation::AutomationValue document;
            automation::AutomationValue sets;
            automation::AutomationValue set;
            InvokeByName(&document, UAutoCAD::AcadApp, calls::kActiveDocument);
            InvokeByName(&sets, document, calls::kSelectionSets);
            InvokeByName(&set, sets, calls::kSetsAdd, {"Large"});
            constexpr std::int32_t kNumbers = 4'000'002;
            automation::AutomationValue outline = automation::createArray({0, kNumbers - 1}, ole::vt::kR8);
            for (std::int32_t i = 0; i < kNumbers; ++i) {
                automation::storeElement(outline, automation::AutomationValue::fromDouble(1.0 / (i + 3)), i);
            }
            std::int32_t mode = 6;
            InvokeByName(nullptr, set, calls::kSelectByPolygon,
                         {automation::CallArgument::byRef(mode), automation::CallArgument::byRef(outline)});
        }
        state.counters["peak_kB_after"] = peakKilobytes(host->pid());
        UAutoCAD::finalizeModule();
        bus::stopServices();
        host->stopsCleanly();
    }
}
BENCHMARK(LargeArrayArgument)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) {
            g_calls = std::strtoul(argv[i] + 8, nullptr, 10);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

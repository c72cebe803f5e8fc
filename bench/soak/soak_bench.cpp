// The soak: N scenario calls (default 10,000) from this process to drawhost --headless over a private
// bus, shaped as drawlink's buttons send them (the working selection set, ten requests a round once the
// set exists; the GetEntity loop with its by-reference write-back into one variable). Reports, as
// counters, drawhost's object table and resident memory (VmRSS) before, after a warm-up of a tenth of
// the calls, and after the last call, plus the table once the client has released everything.
//
// LargeArrayArgument sends one call with a 32 MB array and reports drawhost's peak memory.
// EraseCycles runs N rounds of add and erase instead and reports resident memory after a tenth of them
// and after the last (bounded by drawhost's undo limit).
//
// Floods reports drawhost's resident memory under the floods that once grew it without bound, each on
// a fresh drawhost --headless --wait-input: thirty unread Prompt calls of 30 MB behind a waiting GetPoint
// (and how long another client's call then waits for its answer), one Enqueue of 60 MB of line breaks,
// and 150 M characters of prompts (then whether Describe still answers, and its size).
//
//   soak_bench [--calls=N] [--drawhost=PATH] [Google Benchmark flags]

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

#include <chrono>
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

double megabytes(const Host& host) { return resident(host) / 1024.0; }

void Floods(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        testsupport::PrivateSession session;
        {
            // Thirty unread 30 MB Prompt calls behind a waiting GetPoint, then another client's call.
            auto host = Host::drawhost({"--wait-input"});
            const std::string& name = host->uniqueName();
            RawBus waiter;
            RawBus flooder;
            RawBus other;
            const auto utilityOf = [&](RawBus& raw) {
                return raw.objectOf(name, raw.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument"), "Utility");
            };
            const std::string waiterUtility = utilityOf(waiter);
            const std::string flooderUtility = utilityOf(flooder);
            const std::string otherUtility = utilityOf(other);
            const auto prompt = flooder.idOf(name, flooderUtility, "Prompt");
            state.counters["queue_rss_MB_before"] = megabytes(*host);
            auto point = waiter.invokeAsync(name, waiterUtility, "GetPoint", 1, [](sd_bus_message* m) {
                appendText(m, u"Wait: ");
                appendMissing(m);
            });
            waitForCommandLine(other.get(), name, "Wait: ");
            const std::u16string big(15 * 1024 * 1024, u'p'); // 30 MB of UTF-16
            std::vector<std::shared_ptr<RawBus::Pending>> flood;
            for (int i = 0; i < 30; ++i) {
                flood.push_back(flooder.invokeAsync(name, flooderUtility, prompt.value_or(0), 1,
                                                    [&](sd_bus_message* m) { appendText(m, big); }));
            }
            describe(flooder.get(), name); // every call of the flood is in drawhost by now
            auto late = other.invokeAsync(name, otherUtility, prompt.value_or(0), 1,
                                          [](sd_bus_message* m) { appendText(m, u"x"); });
            describe(other.get(), name);
            state.counters["queue_rss_MB_flooded"] = megabytes(*host);
            const auto answered = Clock::now();
            enqueue(other.get(), name, "1,2");
            other.wait(*late, 120s);
            state.counters["queue_other_wait_s"] = std::chrono::duration<double>(Clock::now() - answered).count();
            double refused = 0;
            for (auto& call : flood) {
                flooder.wait(*call, 120s);
                refused += call->reply.errorName == "org.freedesktop.DBus.Error.LimitsExceeded" ? 1 : 0;
            }
            waiter.wait(*point);
            state.counters["queue_refused_calls"] = refused;
            state.counters["queue_rss_MB_after"] = megabytes(*host);
            host->stopsCleanly();
        }
        {
            // One Enqueue of 60 MB of line breaks.
            auto host = Host::drawhost({"--wait-input"});
            RawBus console;
            state.counters["enqueue_rss_MB_before"] = megabytes(*host);
            state.counters["enqueue_taken"] = enqueue(console.get(), host->uniqueName(), std::string(60'000'000, '\n'));
            state.counters["enqueue_rss_MB_after"] = megabytes(*host);
            host->stopsCleanly();
        }
        {
            // 150 M characters of prompts (600 Prompt calls of 250,000), then Describe.
            auto host = Host::drawhost({"--wait-input"});
            const std::string& name = host->uniqueName();
            RawBus client;
            const std::string utility =
                client.objectOf(name, client.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument"), "Utility");
            state.counters["history_rss_MB_before"] = megabytes(*host);
            const std::u16string text(250'000, u'h');
            double taken = 0;
            for (int i = 0; i < 600; ++i) {
                taken += client.invoke(name, utility, "Prompt", 1, [&](sd_bus_message* m) { appendText(m, text); }).ok;
            }
            state.counters["history_prompts_taken"] = taken;
            state.counters["history_rss_MB_after"] = megabytes(*host);
            const auto json = describe(client.get(), name);
            state.counters["history_describe_MB"] = json ? static_cast<double>(json->size()) / 1e6 : -1;
            state.counters["history_drawhost_alive"] = host->process().wait(0ms) ? 0 : 1;
            host->stopsCleanly();
        }
    }
}
BENCHMARK(Floods)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Add and erase: N rounds of ModelSpace.AddLine, the entity's Delete and its release. Each round is two
// undo steps: the undo limit (--undo-limit, 128 MiB unless given) bounds them, and the drawing compacts
// the slots its history no longer waits for, so resident memory levels off near the limit however many
// rounds run (--calls=1500000 shows it).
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
        } else if (std::strncmp(argv[i], "--drawhost=", 11) == 0) {
            faults::setDrawhostProgram(argv[i] + 11);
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

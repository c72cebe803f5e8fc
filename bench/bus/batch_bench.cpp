// 10^5 late-bound AddLine calls to drawhost --headless from C++, in a batch (bus/batch.h, pipelined on
// the direct connection) and, for comparison, one round trip at a time; the host and this client each
// pinned to a core of its own. The host writes its trace; each batch's run checks that the trace holds
// every one of its calls. The load (uptime) is printed before and after.
//
//   batch_bench [--calls=N] [--host-core=C] [--client-core=C] [--drawhost=PATH] [Google Benchmark flags]
//       N calls per batch (default 100000); cores default to the last two of this machine

#include "automation/value.h"
#include "bus/attach.h"
#include "bus/batch.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/services.h"
#include "ole/string.h"
#include "testsupport/bus/private_session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using automation::AutomationValue;
using Clock = std::chrono::steady_clock;

// The number of AddLine calls one batch makes, and the number the one-at-a-time timing is scaled
// up to. Set from the command line before any benchmark runs.
std::size_t g_calls = 100000;
std::string g_drawhost = DRAWLINK_DRAWHOST;
std::string g_trace;
// These two hold references to the host's objects, so main empties them before the services stop;
// left to static destruction, they would be released after that.
AutomationValue g_app;
AutomationValue g_space;
// Looked up once in main, so neither benchmark's timing contains a name lookup.
ole::DispId g_addLine = ole::kDispIdUnknown;

// A point travels as an array of three doubles with indexes 0 to 2; z is always 0.
AutomationValue point(double x, double y) {
    AutomationValue p = automation::createArray({0, 2}, ole::vt::kR8);
    automation::storeElement(p, AutomationValue::fromDouble(x), 0);
    automation::storeElement(p, AutomationValue::fromDouble(y), 1);
    automation::storeElement(p, AutomationValue::fromDouble(0), 2);
    return p;
}

ole::DispId idOf(ole::Dispatch* object, const char16_t* name) {
    ole::AutoString text = ole::allocString(name);
    const ole::OleChar* names[] = {text};
    ole::DispId id = ole::kDispIdUnknown;
    object->getIDsOfNames(ole::kNullId, names, 1, 0, &id);
    ole::freeString(text);
    return id;
}

// Asks for a member as method and property read at once, so the caller need not know which it is.
// The returned value takes over the result, including any object reference in it.
AutomationValue read(ole::Dispatch* object, const char16_t* name) {
    ole::DispParams none{};
    ole::Variant result;
    ole::variantInit(result);
    object->invoke(idOf(object, name), ole::kNullId, 0, ole::invoke::kMethod | ole::invoke::kPropertyGet, none, &result,
                   nullptr, nullptr);
    return AutomationValue::adopt(result);
}

// How many records of the trace carry the batch's number.
std::size_t tracedCallsOf(std::int32_t number) {
    std::ifstream in(g_trace);
    // The commas on both sides keep one number from matching inside another: the mark for batch 7
    // ends in "7," and so does not match batch 71.
    const std::string mark = ",\"batch\":" + std::to_string(number) + ",";
    std::size_t found = 0;
    for (std::string line; std::getline(in, line);) {
        found += line.find(mark) != std::string::npos ? 1 : 0;
    }
    return found;
}

void printLoad(const char* when) {
    std::string load;
    if (FILE* p = ::popen("uptime", "r")) {
        char buffer[256] = {};
        if (std::fgets(buffer, sizeof buffer, p) != nullptr) {
            load = buffer;
        }
        ::pclose(p);
    }
    // No newline in the format, because the line read from uptime brings its own.
    std::printf("load %s: %s", when, load.c_str());
}

// Times whole batches, from opening to the release of the answers. The argument 1 keeps the calls'
// results, 0 discards them.
void BatchedAddLines(benchmark::State& state) {
    const auto results = state.range(0) != 0 ? bus::Batch::Results::kKeep : bus::Batch::Results::kDiscard;
    AutomationValue start = point(0, 0);
    AutomationValue end = point(10, 10);
    // Positional arguments stand in reverse order in a dispatch call, so the end point comes
    // before the start point. These are plain copies of the variants' bytes: start and end still
    // own the arrays, must outlive the calls, and args is never cleared.
    ole::Variant args[] = {end.variant(), start.variant()};
    const ole::DispParams params{args, nullptr, 2, 0};
    bool complete = true;
    for (auto _ : state) {
        const auto began = Clock::now();
        std::unique_ptr<bus::Batch> batch;
        if (ole::failed(bus::Batch::open(g_app.variant().dispatch, &batch, results))) {
            state.SkipWithError("the batch could not be opened");
            return;
        }
        for (std::size_t i = 0; i < g_calls; ++i) {
            batch->invoke(g_space.variant().dispatch, g_addLine, ole::invoke::kMethod, params);
        }
        std::vector<bus::BatchResult> answers;
        if (ole::failed(batch->close(&answers))) {
            state.SkipWithError("the batch failed");
            return;
        }
        for (const auto& a : answers) {
            if (ole::failed(a.status)) {
                state.SkipWithError("a call of the batch failed");
                return;
            }
        }
        answers.clear(); // the lines' objects released, when they were asked for
        // The clock stops here, so reading the trace file below does not count towards the batch's
        // time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        // The trace must hold two records more than there are calls under the batch's number:
        // 100000 calls need 100002. One incomplete run keeps the flag false for the runs after it
        // in this loop.
        complete = complete && tracedCallsOf(batch->number()) == g_calls + 2;
    }
    state.counters["calls"] = static_cast<double>(g_calls);
    state.counters["trace_complete"] = complete ? 1 : 0;
}

// One round trip per call: a tenth of the calls, the time scaled to all of them.
void OneAtATimeAddLines(benchmark::State& state) {
    AutomationValue start = point(0, 0);
    AutomationValue end = point(10, 10);
    ole::Variant args[] = {end.variant(), start.variant()};
    ole::DispParams params{args, nullptr, 2, 0};
    // With fewer than 10 calls this would be zero and the scaling below would divide by it; main
    // refuses such a count.
    const std::size_t calls = g_calls / 10;
    for (auto _ : state) {
        const auto began = Clock::now();
        for (std::size_t i = 0; i < calls; ++i) {
            ole::Variant result;
            ole::variantInit(result);
            g_space.variant().dispatch->invoke(g_addLine, ole::kNullId, 0, ole::invoke::kMethod, params, &result,
                                               nullptr, nullptr);
            // Releasing the returned line is part of the measured time, as it is for the batch
            // that keeps its results.
            ole::variantClear(result);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        // With the default count, 10000 calls are made, so a measured 2 s is reported as 20 s for
        // 100000.
        state.SetIterationTime(seconds * static_cast<double>(g_calls) / static_cast<double>(calls));
    }
    state.counters["calls"] = static_cast<double>(g_calls);
}

// Manual time is needed because the function reports its own measurement through SetIterationTime.
// One iteration is one whole batch; the repetitions set in main give the spread.
BENCHMARK(BatchedAddLines)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("results")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OneAtATimeAddLines)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Process id 0 means the calling thread; threads and children started later inherit the setting.
bool pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // The last two cores this process may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cores;
    // Asks for the permitted cores instead of counting from zero, since a process may be confined
    // to some of them. With cores 0 to 7 allowed, the host gets 7 and the client 6.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &allowed)) {
                cores.push_back(core);
            }
        }
    }
    int hostCore = cores.size() >= 2 ? cores[cores.size() - 1] : 0;
    int clientCore = cores.size() >= 2 ? cores[cores.size() - 2] : 0;
    // These defaults go ahead of the user's flags, so the same flag given on the command line is
    // parsed later and wins. args points into these strings, so storage must stay unchanged while
    // args is in use.
    std::vector<std::string> storage{"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args{argv[0]};
    for (auto& s : storage) {
        args.push_back(s.data());
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) {
            g_calls = std::strtoull(argv[i] + 8, nullptr, 10);
        } else if (std::strncmp(argv[i], "--host-core=", 12) == 0) {
            hostCore = std::atoi(argv[i] + 12);
        } else if (std::strncmp(argv[i], "--client-core=", 14) == 0) {
            clientCore = std::atoi(argv[i] + 14);
        } else if (std::strncmp(argv[i], "--drawhost=", 11) == 0) {
            g_drawhost = argv[i] + 11;
        } else {
            // Whatever is not one of this program's own flags is passed on to Google Benchmark.
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // A count that is not a number parses as 0 and is refused here too.
    if (g_calls < 10 || !pin(clientCore)) {
        std::fprintf(stderr, "batch_bench: cannot pin the client to core %d (or fewer than 10 calls)\n", clientCore);
        return 1;
    }
    testsupport::PrivateSession session;
    g_trace = session.dataHome() + "/calls.jsonl";
    // The child would inherit this process's pinning to the client core; taskset moves it to its
    // own.
    testsupport::ChildProcess host("/usr/bin/taskset",
                                   {"-c", std::to_string(hostCore), g_drawhost, "--headless", "--trace", g_trace});
    bool ready = false;
    // Skips other output until the ready line. The 30 seconds apply to each line, not to the whole
    // wait.
    while (auto line = host.readLine(std::chrono::seconds(30))) {
        if (line->rfind("drawhost: ready", 0) == 0) {
            ready = true;
            break;
        }
    }
    if (!ready || ole::failed(bus::startServices())) {
        std::fprintf(stderr, "batch_bench: drawhost did not start\n");
        return 1;
    }
    int code = 0;
    {
        ole::Dispatch* raw = nullptr;
        if (ole::failed(bus::attachRunningObject(bus::kHostProgId, &raw))) {
            std::fprintf(stderr, "batch_bench: cannot attach\n");
            return 1;
        }
        // fromObject takes a reference of its own, so the one from the attach is given back at
        // once. raw stays usable below for as long as g_app holds the object.
        g_app = AutomationValue::fromObject(raw);
        raw->release();
        // The temporary holding the document lives until the end of this statement, long enough to
        // read ModelSpace from it.
        g_space = read(read(raw, u"ActiveDocument").variant().dispatch, u"ModelSpace");
        g_addLine = idOf(g_space.variant().dispatch, u"AddLine");
        std::printf("host on core %d, client on core %d, %s path, %zu calls per run\n", hostCore, clientCore,
                    bus::proxyIsDirect(raw) ? "direct" : "bus", g_calls);
        printLoad("before");
        benchmark::RunSpecifiedBenchmarks();
        printLoad("after");
        // Both proxies are let go while the services still run and the host is still there to be
        // told.
        g_space = AutomationValue();
        g_app = AutomationValue();
    }
    bus::stopServices();
    host.kill(SIGTERM);
    host.wait(std::chrono::seconds(30));
    benchmark::Shutdown();
    return code;
}

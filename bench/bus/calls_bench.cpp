// Calls per second that one drawhost --headless serves to 1, 4 and 16 client processes at once, each
// calling late-bound Count on its ModelSpace (InvokeByName, as drawlink calls) in a loop, on the bus
// path and on the direct path. The host and a private bus are started here; the clients are this
// program again (--client), started and attached first, then let go at once with a signal.
//
//   calls_bench [--seconds=S] [--drawhost=PATH] [Google Benchmark flags]
//       one round per case and repetition; S seconds of calls each (default 1)
//   calls_bench --client S
//       one client: attaches, prints "ready", waits for SIGUSR1, calls for S seconds, prints
//       "calls N seconds T"

#include "automation/invoke.h"
#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "testsupport/bus/private_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double g_seconds = 1.0;
std::string g_drawhost = DRAWLINK_DRAWHOST;

int client(double seconds) {
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    // Blocked before the parent can send it, and taken with sigwait.
    if (sigprocmask(SIG_BLOCK, &go, nullptr) != 0 || ole::failed(bus::startServices())) {
        std::printf("failed\n");
        return 1;
    }
    std::uint64_t calls = 0;
    double elapsed = 0;
    {
        ole::Dispatch* raw = nullptr;
        if (ole::failed(bus::attachRunningObject(bus::kHostProgId, &raw))) {
            std::printf("failed\n");
            return 1;
        }
        const auto app = automation::AutomationValue::fromObject(raw);
        raw->release();
        try {
            automation::AutomationValue document;
            automation::AutomationValue space;
            automation::AutomationValue count;
            automation::InvokeByName(&document, app, calls::kActiveDocument);
            automation::InvokeByName(&space, document, calls::kModelSpace);
            automation::InvokeByName(&count, space, calls::kCount);
            std::printf("ready %s\n", bus::proxyIsDirect(app.variant().dispatch) ? "direct" : "bus");
            std::fflush(stdout);
            int signal = 0;
            sigwait(&go, &signal);
            const auto start = Clock::now();
            const auto end = start + std::chrono::duration<double>(seconds);
            auto now = start;
            while (now < end) {
                // A batch between clock reads: the clock must not be part of the figure.
                for (int i = 0; i < 16; ++i) {
                    automation::InvokeByName(&count, space, calls::kCount);
                }
                calls += 16;
                now = Clock::now();
            }
            elapsed = std::chrono::duration<double>(now - start).count();
        } catch (const std::exception& e) {
            std::printf("failed %s\n", e.what());
            return 1;
        }
    }
    std::printf("calls %llu seconds %.6f\n", static_cast<unsigned long long>(calls), elapsed);
    std::fflush(stdout);
    bus::stopServices();
    return 0;
}

std::string g_self;

void CallsPerSecond(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    const bool direct = state.range(1) != 0;
    if (direct) {
        ::unsetenv("DRAWLINK_DIRECT");
    } else {
        ::setenv("DRAWLINK_DIRECT", "0", 1);
    }
    const std::string path = direct ? "direct" : "bus";
    double rate = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> running;
        for (std::size_t i = 0; i < clients; ++i) {
            running.push_back(std::make_unique<testsupport::ChildProcess>(
                g_self, std::vector<std::string>{"--client", std::to_string(g_seconds)}));
        }
        for (auto& c : running) {
            if (c->readLine(std::chrono::seconds(30)) != "ready " + path) {
                state.SkipWithError("a client did not attach on the path asked for");
                return;
            }
        }
        for (auto& c : running) {
            c->kill(SIGUSR1);
        }
        double longest = 0;
        rate = 0;
        for (auto& c : running) {
            const auto line = c->readLine(std::chrono::seconds(static_cast<long>(g_seconds) + 60));
            unsigned long long calls = 0;
            double seconds = 0;
            if (!line || std::sscanf(line->c_str(), "calls %llu seconds %lf", &calls, &seconds) != 2 || seconds <= 0) {
                state.SkipWithError("a client failed");
                return;
            }
            rate += static_cast<double>(calls) / seconds;
            longest = std::max(longest, seconds);
            c->wait(std::chrono::seconds(10));
        }
        state.SetIterationTime(longest);
    }
    ::unsetenv("DRAWLINK_DIRECT");
    state.counters["calls_per_s"] = rate;
}

BENCHMARK(CallsPerSecond)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->ArgNames({"clients", "direct"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--client") == 0) {
        return client(std::atof(argv[2]));
    }
    std::vector<std::string> storage{"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args{argv[0]};
    for (auto& s : storage) {
        args.push_back(s.data());
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            g_seconds = std::atof(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--drawhost=", 11) == 0) {
            g_drawhost = argv[i] + 11;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    g_self.assign(self, static_cast<std::size_t>(n));

    testsupport::PrivateSession session;
    testsupport::ChildProcess host(g_drawhost, {"--headless"});
    bool ready = false;
    while (auto line = host.readLine(std::chrono::seconds(30))) {
        if (line->rfind("drawhost: ready", 0) == 0) {
            ready = true;
            break;
        }
    }
    if (!ready) {
        std::fprintf(stderr, "calls_bench: drawhost did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    host.kill(SIGTERM);
    host.wait(std::chrono::seconds(10));
    benchmark::Shutdown();
    return 0;
}

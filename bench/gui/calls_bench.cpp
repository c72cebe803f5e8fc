// Calls per second that drawhost serves with its window against headless, on the same client loop: the
// late-bound ActiveDocument read through InvokeByName, as drawlink's handlers start every chain. Each
// drawhost runs on a private bus of its own: headless, with the window on the offscreen platform, and
// with the window on a private Xvfb (xcb) when Xvfb is installed. The loop runs blocks of calls on each
// in turn, so a change in the machine's load falls on all of them alike; the counters give each one's
// calls per second (over all its blocks), drawhost's own CPU time per call, and each window's ratio to
// headless: over all blocks, and block by block (median and quartiles).
//
//   drawhost_calls_bench [--drawhost=PATH] [Google Benchmark flags]

#include "automation/invoke.h"
#include "automation/value.h"
#include "bench/gui/scoped_env.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "testsupport/bus/private_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string g_drawhost = DRAWLINK_DRAWHOST;
constexpr int kCallsPerBlock = 400;

// The CPU time a process has used so far (user and system), from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')'); // the command name may hold blanks
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) { // fields 3..13: state .. cmajflt
        fields >> skip;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool haveXvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

enum class Kind { Headless, Offscreen, Xvfb };

// One drawhost on a bus of its own.
struct Served {
    Kind kind;
    std::unique_ptr<testsupport::PrivateSession> session;
    std::unique_ptr<testsupport::ChildProcess> xvfb;
    std::unique_ptr<testsupport::ChildProcess> host;
    std::string busAddress;
    std::string dataHome;
    double seconds = 0;
    double cpu = 0; // drawhost's own CPU time over the timed calls
    long calls = 0;
    std::vector<double> blockRates; // calls per second of each block

    explicit Served(Kind k) : kind(k) {
        session = std::make_unique<testsupport::PrivateSession>();
        busAddress = session->busAddress();
        dataHome = session->dataHome();
        std::vector<std::string> arguments;
        if (kind == Kind::Headless) {
            arguments.push_back("--headless");
            host = std::make_unique<testsupport::ChildProcess>(g_drawhost, arguments);
        } else if (kind == Kind::Offscreen) {
            const ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
            host = std::make_unique<testsupport::ChildProcess>(g_drawhost, arguments);
        } else {
            xvfb = std::make_unique<testsupport::ChildProcess>(
                "Xvfb",
                std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
            const auto display = xvfb->readLine(20s);
            if (!display) {
                throw std::runtime_error("Xvfb did not start");
            }
            const ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
            const ScopedEnv x("DISPLAY", ":" + *display);
            host = std::make_unique<testsupport::ChildProcess>(g_drawhost, arguments);
        }
        for (;;) {
            const auto line = host->readLine(30s);
            if (!line) {
                throw std::runtime_error("drawhost did not start serving");
            }
            if (line->rfind("drawhost: ready on the session bus as ", 0) == 0) {
                break;
            }
        }
    }
    ~Served() {
        host->kill(SIGTERM);
        host->wait(10s);
        host.reset();
        if (xvfb) {
            xvfb->kill(SIGTERM);
            xvfb->wait(10s);
        }
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    const char* name() const {
        switch (kind) {
        case Kind::Headless:
            return "headless";
        case Kind::Offscreen:
            return "window_offscreen";
        case Kind::Xvfb:
            return "window_xvfb";
        }
        return "?";
    }

    // One block of calls through the client's own services, attached to this drawhost; only the calls are
    // timed.
    bool runBlock() {
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", busAddress);
        const ScopedEnv data("XDG_DATA_HOME", dataHome);
        if (ole::failed(bus::startServices())) {
            return false;
        }
        ole::Dispatch* app = nullptr;
        if (bus::attachRunningObject(bus::kHostProgId, &app) != ole::status::kOk) {
            bus::stopServices();
            return false;
        }
        {
            const automation::AutomationValue application = automation::AutomationValue::fromObject(app);
            app->release();
            const double cpuBefore = cpuSeconds(host->pid());
            const auto start = Clock::now();
            for (int i = 0; i < kCallsPerBlock; ++i) {
                automation::AutomationValue document;
                automation::InvokeByName(&document, application, calls::kActiveDocument);
                benchmark::DoNotOptimize(document.variant().dispatch);
            }
            const double blockSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            seconds += blockSeconds;
            blockRates.push_back(kCallsPerBlock / blockSeconds);
            cpu += cpuSeconds(host->pid()) - cpuBefore;
            calls += kCallsPerBlock;
        }
        bus::stopServices();
        return true;
    }
};

void WindowedAgainstHeadless(benchmark::State& state) {
    // Built in this order and dropped in the reverse one: each private session restores the environment
    // the one before it set.
    std::vector<std::unique_ptr<Served>> hosts;
    hosts.push_back(std::make_unique<Served>(Kind::Headless));
    hosts.push_back(std::make_unique<Served>(Kind::Offscreen));
    if (haveXvfb()) {
        hosts.push_back(std::make_unique<Served>(Kind::Xvfb));
    }
    // The windows come up and settle before anything is counted.
    for (auto& host : hosts) {
        host->runBlock();
        host->seconds = 0;
        host->cpu = 0;
        host->calls = 0;
        host->blockRates.clear();
    }
    for (auto _ : state) {
        for (auto& host : hosts) {
            if (!host->runBlock()) {
                state.SkipWithError((std::string("cannot reach drawhost ") + host->name()).c_str());
                break;
            }
        }
    }
    const double headless = static_cast<double>(hosts[0]->calls) / hosts[0]->seconds;
    for (auto& host : hosts) {
        const double rate = static_cast<double>(host->calls) / host->seconds;
        state.counters[std::string(host->name()) + "_calls_per_s"] = rate;
        state.counters[std::string(host->name()) + "_cpu_us_per_call"] =
            host->cpu * 1e6 / static_cast<double>(host->calls);
        if (host->kind != Kind::Headless) {
            state.counters[std::string(host->name()) + "_ratio"] = rate / headless;
            // The same ratio block by block (each against the headless block just before it), median and
            // spread: a load spike then moves one round's ratio, not the sum.
            std::vector<double> ratios;
            for (std::size_t i = 0; i < host->blockRates.size() && i < hosts[0]->blockRates.size(); ++i) {
                ratios.push_back(host->blockRates[i] / hosts[0]->blockRates[i]);
            }
            std::sort(ratios.begin(), ratios.end());
            if (!ratios.empty()) {
                state.counters[std::string(host->name()) + "_ratio_median"] = ratios[ratios.size() / 2];
                state.counters[std::string(host->name()) + "_ratio_p25"] = ratios[ratios.size() / 4];
                state.counters[std::string(host->name()) + "_ratio_p75"] = ratios[ratios.size() * 3 / 4];
            }
        }
    }
    while (!hosts.empty()) {
        hosts.pop_back();
    }
}
BENCHMARK(WindowedAgainstHeadless)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--drawhost=", 11) == 0) {
            g_drawhost = argv[i] + 11;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

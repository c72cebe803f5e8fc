// The direct socket under peers of the host's own user that do not play by its rules: they hold its
// descriptors, flood it with messages, leave their replies unread or their messages half written.
// Each case bounds what the host holds (descriptors, bytes) and checks that another client is still
// answered; the waits are guards against a hang, never the measure.

#include "fault_support.h"

#include "automation/invoke.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "ole/status.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace faults;
using automation::AutomationValue;
using automation::InvokeByName;
namespace st = ole::status;

// Where the server at `name` listens (its Direct1.Address).
std::string socketOf(RawBus& bus, const std::string& name) {
    Reply address = bus.call(name, bus::kRunningPath, "org.drawlink.Direct1", "Address", {});
    const char* text = nullptr;
    if (!address.ok || sd_bus_message_read_basic(address.message, 's', &text) <= 0) {
        return {};
    }
    return text;
}

Reply getObject(RawBus& bus, const std::string& name) {
    return bus.call(name, bus::kRunningPath, bus::kRunningInterface, "GetObject", [](sd_bus_message* m) {
        sd_bus_message_append(m, "s", ole::toString(bus::kDrawhostClassId).c_str());
    });
}

// Reads the process's output until a line holds `text`; the lines read on the way are kept in `seen`.
bool outputHas(testsupport::ChildProcess& process, const std::string& text, std::string& seen) {
    while (seen.find(text) == std::string::npos) {
        const auto line = process.readLine(20s);
        if (!line) {
            return false;
        }
        seen += *line + "\n";
    }
    return true;
}

// The processor time the process spends in half a second of the test doing nothing: a host that
// spins on a socket it cannot serve uses all of it (50 ticks at 100 Hz), an idle one none.
long idleTicks(pid_t pid) {
    const auto before = processorTicks(pid);
    std::this_thread::sleep_for(500ms);
    const auto after = processorTicks(pid);
    return before && after ? *after - *before : 1000;
}

// Peers that each open `each` connections and hold them without a word.
std::vector<std::unique_ptr<testsupport::ChildProcess>> holders(const std::string& socket, int processes, int each) {
    std::vector<std::unique_ptr<testsupport::ChildProcess>> all;
    for (int i = 0; i < processes; ++i) {
        all.push_back(std::make_unique<testsupport::ChildProcess>(
            faultsClientProgram(), std::vector<std::string>{"hold", socket, std::to_string(each)}));
    }
    for (auto& holder : all) {
        EXPECT_EQ(holder->readLine(30s), "held " + std::to_string(each));
    }
    return all;
}

// Twelve processes try to hold 24 connections each of a drawhost that may open 256 files (three per
// connection): each process gets 8, 64 are taken in all, the rest are closed at once, and the host keeps the
// descriptors it needs for everything else: it neither spins nor refuses a new bus peer, and a
// client that attaches meanwhile is served on the bus.
TEST(DirectSocket, ConnectionsPastEachLimitAreClosedAndTheHostKeepsItsDescriptors) {
    testsupport::PrivateSession session;
    auto host = Host::drawhost({}, Host::Errors::kInOutput, 256);
    RawBus own;
    const std::string socket = socketOf(own, host->uniqueName());
    ASSERT_FALSE(socket.empty());
    auto held = holders(socket, 12, 24);
    std::string log;
    EXPECT_TRUE(outputHas(host->process(), "that process has 8 open, the most one process may have", log)) << log;
    EXPECT_TRUE(outputHas(host->process(), ": 64 are open, the most this host takes", log)) << log;
    const auto descriptors = openDescriptors(host->pid());
    ASSERT_TRUE(descriptors);
    EXPECT_LE(*descriptors, 256u - 32u) << "the connections took the descriptors the host needs";
    EXPECT_LT(idleTicks(host->pid()), 20) << "the host spins while peers hold its connections";

    RawBus newcomer;
    const Reply reply = getObject(newcomer, host->uniqueName());
    EXPECT_TRUE(reply.ok) << reply.errorName << ": " << reply.errorMessage;
    ASSERT_EQ(bus::startServices(), st::kOk);
    ole::Dispatch* app = nullptr;
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), st::kOk);
    AutomationValue application = AutomationValue::fromObject(app);
    app->release();
    EXPECT_FALSE(bus::proxyIsDirect(app)) << "a connection past the limit was taken";
    AutomationValue document;
    InvokeByName(&document, application, calls::kActiveDocument);
    EXPECT_FALSE(document.isEmpty());
    document = AutomationValue();
    application = AutomationValue();
    bus::stopServices();

    // Once they are gone the socket takes connections again.
    held.clear();
    ASSERT_TRUE(eventually([&] { return openDescriptors(host->pid()) < descriptors; }));
    testsupport::ChildProcess client(faultsClientProgram(), {"direct", socket});
    EXPECT_EQ(client.readLine(30s), "GetObject ok");
    EXPECT_TRUE(host->stopsCleanly());
}

// A host whose descriptors went elsewhere cannot accept: it stops watching its listener instead of
// waking for it over and over, and a bus peer whose user it could not check then is told to call
// again, and is served when it does once descriptors are free (it was refused for good before).
TEST(DirectSocket, AHostOutOfDescriptorsWaitsForOneAndChecksABusPeerAgain) {
    testsupport::PrivateSession session;
    testsupport::ChildProcess peer("/bin/sh", {"-c", "exec \"$0\" serve \"$1\" 6 2>&1", testsupport::testPeerProgram(),
                                               ole::toString(bus::kDrawhostClassId)});
    const auto ready = peer.readLine(30s);
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
    const std::string name = ready->substr(6);
    RawBus own;
    const std::string socket = socketOf(own, name);
    ASSERT_FALSE(socket.empty());
    auto held = holders(socket, 1, 8);
    std::string log;
    EXPECT_TRUE(outputHas(peer, "the direct socket cannot take a connection now (Too many open files)", log)) << log;
    EXPECT_LT(idleTicks(peer.pid()), 20) << "the host spins on a listener it cannot accept from";

    RawBus newcomer;
    const Reply during = getObject(newcomer, name);
    EXPECT_FALSE(during.ok) << "the peer's user was checked without a descriptor";
    EXPECT_EQ(during.errorName, "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(during.errorMessage, "This server cannot check the caller's user now; call again");
    held.clear();
    EXPECT_TRUE(eventually([&] { return getObject(newcomer, name).ok; })) << "the peer stays refused";
    testsupport::ChildProcess client(faultsClientProgram(), {"direct", socket});
    EXPECT_EQ(client.readLine(30s), "GetObject ok");
}

// A client floods its direct connection with messages that need no answer: another client's call is
// answered while the flood still goes on, not after the host has read all of it.
TEST(DirectSocket, AFloodOnOneConnectionDoesNotHoldAnotherClientsCall) {
    testsupport::PrivateSession session;
    auto host = Host::drawhost();
    RawBus own;
    const std::string socket = socketOf(own, host->uniqueName());
    ASSERT_FALSE(socket.empty());
    constexpr int kFlood = 300'000;
    testsupport::ChildProcess flooder(faultsClientProgram(), {"flood", socket, std::to_string(kFlood)});
    ASSERT_EQ(flooder.readLine(30s), "flooding");
    ASSERT_EQ(flooder.readLine(30s), "sent 10000");
    RawBus other;
    const Reply reply = getObject(other, host->uniqueName());
    EXPECT_TRUE(reply.ok) << reply.errorName << ": " << reply.errorMessage;
    int sent = 10'000;
    while (const auto line = flooder.readLine(5ms)) {
        ASSERT_NE(*line, "flooded") << "the call was answered only once the whole flood was read";
        sent = std::stoi(line->substr(5));
    }
    EXPECT_LT(sent, kFlood);
    EXPECT_TRUE(host->stopsCleanly());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A host whose memory is measured: under the address sanitizer, with its quarantine of freed memory
// (256 MiB by default) made small, so that what is measured is what the host holds.
std::unique_ptr<Host> measuredDrawhost() {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::optional<std::string> saved = options != nullptr ? std::optional<std::string>(options) : std::nullopt;
    ::setenv("ASAN_OPTIONS", (saved.value_or("") + ":quarantine_size_mb=8").c_str(), 1);
    auto host = Host::drawhost();
    if (saved) {
        ::setenv("ASAN_OPTIONS", saved->c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    return host;
}

// What a writer child reports once the host stopped taking its bytes (or took them all).
long long wroteOf(testsupport::ChildProcess& writer) {
    const auto line = writer.readLine(60s);
    return line && line->rfind("wrote ", 0) == 0 ? std::stoll(line->substr(6)) : -1;
}

// A client writes calls whose replies carry 256 KiB each and reads none of them: the host stops
// reading its calls once 16 MiB of replies wait for it (and serves none of those it took meanwhile),
// so its memory grows by that much and not by every reply; another client is answered meanwhile.
TEST(DirectSocket, AClientThatReadsNoReplyIsNoLongerReadOnceItsRepliesFillTheirBound) {
    testsupport::PrivateSession session;
    auto host = measuredDrawhost();
    RawBus own;
    const std::string socket = socketOf(own, host->uniqueName());
    ASSERT_FALSE(socket.empty());
    const auto before = residentKilobytes(host->pid());
    ASSERT_TRUE(before);
    constexpr int kCalls = 800; // 200 MiB of replies
    testsupport::ChildProcess reader(faultsClientProgram(), {"unread", socket, "131072", std::to_string(kCalls)});
    const long long wrote = wroteOf(reader);
    ASSERT_GT(wrote, 0);
    EXPECT_LT(wrote, kCalls * 262144LL) << "the host took every call of a client that reads nothing";
    const auto after = residentKilobytes(host->pid());
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *before, 64 * 1024) << "kB grown while the replies waited";
    EXPECT_LT(idleTicks(host->pid()), 20) << "the host spins on the socket it does not read";

    const Reply reply = getObject(own, host->uniqueName());
    EXPECT_TRUE(reply.ok) << reply.errorName << ": " << reply.errorMessage;
    testsupport::ChildProcess client(faultsClientProgram(), {"direct", socket});
    EXPECT_EQ(client.readLine(30s), "GetObject ok");
    reader.kill(SIGKILL);
    EXPECT_TRUE(host->stopsCleanly());
}

// Clients write most of a large message and never the rest: only as much as all clients may hold
// together (128 MiB) is read of them; the others wait unread after their header, and a small call of
// another client is answered.
TEST(DirectSocket, HalfWrittenMessagesHoldNoMoreThanTheBoundOfAllClients) {
    testsupport::PrivateSession session;
    auto host = measuredDrawhost();
    RawBus own;
    const std::string socket = socketOf(own, host->uniqueName());
    ASSERT_FALSE(socket.empty());
    const auto before = residentKilobytes(host->pid());
    ASSERT_TRUE(before);
    constexpr long long kMiB = 1024 * 1024;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> writers;
    for (int i = 0; i < 4; ++i) {
        writers.push_back(std::make_unique<testsupport::ChildProcess>(
            faultsClientProgram(),
            std::vector<std::string>{"partial", socket, std::to_string(100 * kMiB), std::to_string(60 * kMiB)}));
    }
    int whole = 0;
    for (auto& writer : writers) {
        const long long wrote = wroteOf(*writer);
        ASSERT_GT(wrote, 0);
        whole += wrote == 60 * kMiB ? 1 : 0;
    }
    // The others' bytes past their header wait in the kernel's socket buffers, not in the host.
    EXPECT_EQ(whole, 1) << "one message of 100 MiB fits the bound of 128 MiB, two do not";
    // Under the address sanitizer sd-bus's buffer for the message read is copied whole for each piece
    // read into it, and freed copies are not given back at once: neither its memory nor its time say
    // anything there.
    const auto after = residentKilobytes(host->pid());
    ASSERT_TRUE(after);
    if (!kAddressSanitizer) {
        EXPECT_LT(*after - *before, 96 * 1024) << "kB grown for the half-written messages";
        EXPECT_LT(idleTicks(host->pid()), 20) << "the host spins on the sockets it does not read";
    }

    testsupport::ChildProcess client(faultsClientProgram(), {"direct", socket});
    EXPECT_EQ(client.readLine(30s), "GetObject ok");
    writers.clear();
    EXPECT_TRUE(host->stopsCleanly());
}

} // namespace

// Faults with real processes: the host killed at each kind of moment, the client killed inside an input
// request, the bus daemon killed under the host, and two clients at once. The client here is the test
// process itself, calling as drawlink does (the attach, InvokeByName on host/call_sites.h), so the
// statuses and texts asserted are the ones a user of drawlink would see.

#include "fault_support.h"

#include "automation/errors.h"
#include "automation/invoke.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "ole/live.h"
#include "ole/status.h"
#include "ole/string.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace faults;
using automation::AutomationError;
using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
namespace st = ole::status;

std::string commandLine(sd_bus* bus, const std::string& host) {
    const auto json = describe(bus, host);
    return json ? QJsonDocument::fromJson(QByteArray::fromStdString(*json))
                      .object()
                      .value("commandLine")
                      .toString()
                      .toStdString()
                : std::string();
}

// The status and text a call fails with, as drawlink's error box would get them.
struct Failure {
    std::optional<ole::Status> status;
    std::string text;
};

template <class Call>
Failure failureOf(Call call) {
    try {
        call();
    } catch (const AutomationError& e) {
        return {e.status(), e.what()};
    }
    return {std::nullopt, "(the call succeeded)"};
}

// A private session with drawhost serving it, and this process attached as drawlink attaches.
class HostFaults : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& arguments = {}) {
        m_host = Host::drawhost(arguments);
        ASSERT_EQ(bus::startServices(), st::kOk);
        ole::Dispatch* app = nullptr;
        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), st::kOk);
        m_app = AutomationValue::fromObject(app);
        app->release();
        // A client that cannot reach the host's socket carries on over the bus without a word: each
        // case here says which path it took, so a broken direct path fails them instead.
        ASSERT_EQ(bus::proxyIsDirect(app), bus::directPathWanted()) << "the client is on the other path";
    }
    void TearDown() override {
        m_app = AutomationValue();
        bus::stopServices();
        EXPECT_EQ(ole::liveCounts(), m_before) << "the client kept a string, array or object";
    }
    void killHost() {
        m_host->process().kill(SIGKILL);
        ASSERT_TRUE(m_host->process().wait(10s));
    }
    AutomationValue utility() {
        AutomationValue document;
        AutomationValue result;
        InvokeByName(&document, m_app, calls::kActiveDocument);
        InvokeByName(&result, document, calls::kUtility);
        return result;
    }

    testsupport::PrivateSession m_session;
    ole::LiveCounts m_before = ole::liveCounts();
    std::unique_ptr<Host> m_host;
    AutomationValue m_app;
};

const std::string kServerUnavailable = "The server is unavailable";
const std::string kDisconnected = "The object has disconnected from its clients";

TEST_F(HostFaults, AHostKilledWhileIdleFailsTheNextCallAsUnavailable) {
    start();
    killHost();
    AutomationValue document;
    const Failure f = failureOf([&] { InvokeByName(&document, m_app, calls::kActiveDocument); });
    EXPECT_EQ(f.status, st::kServerUnavailable);
    EXPECT_EQ(f.text, kServerUnavailable);
    EXPECT_TRUE(document.isEmpty());
}

// The socket folders of drawhosts in this test's runtime folder.
std::set<std::string> socketFolders() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
        if (entry.path().filename().string().rfind("drawlink-host.", 0) == 0) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A killed host cannot remove its socket's folder; the next host to listen does, and keeps its own.
TEST_F(HostFaults, AKilledHostsSocketFolderIsRemovedByTheNextHost) {
    const auto folders = socketFolders;
    start();
    const auto first = folders();
    ASSERT_EQ(first.size(), 1u);
    killHost();
    EXPECT_EQ(folders(), first);
    m_app = AutomationValue();
    const auto next = Host::drawhost();
    const auto now = folders();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now, first);
}

// The next host's sweep leaves a live host's folder alone: a host of another session bus that shares
// the runtime folder starts, and a client that attaches afresh afterwards still reaches the first host
// over its socket (a client that could not would carry on over the bus, unseen).
TEST_F(HostFaults, ALiveHostsSocketFolderSurvivesAnotherHostsStart) {
    start();
    const auto first = socketFolders();
    ASSERT_EQ(first.size(), 1u);
    {
        OwnBus otherSession;
        const auto other = Host::drawhost();
        const auto both = socketFolders();
        EXPECT_EQ(both.size(), 2u);
        EXPECT_TRUE(std::includes(both.begin(), both.end(), first.begin(), first.end()));
    }
    const auto after = socketFolders();
    EXPECT_TRUE(std::includes(after.begin(), after.end(), first.begin(), first.end()))
        << "the first host's folder went";
    m_app = AutomationValue();
    bus::stopServices();
    ASSERT_EQ(bus::startServices(), st::kOk);
    ole::Dispatch* app = nullptr;
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), st::kOk);
    m_app = AutomationValue::fromObject(app);
    app->release();
    EXPECT_EQ(bus::proxyIsDirect(app), bus::directPathWanted());
    AutomationValue document;
    InvokeByName(&document, m_app, calls::kActiveDocument);
    EXPECT_FALSE(document.isEmpty());
}

TEST_F(HostFaults, AHostKilledBetweenTwoCallsOfAChainFailsTheSecond) {
    start();
    AutomationValue document;
    InvokeByName(&document, m_app, calls::kActiveDocument);
    killHost();
    AutomationValue utility;
    const Failure f = failureOf([&] { InvokeByName(&utility, document, calls::kUtility); });
    EXPECT_EQ(f.status, st::kServerUnavailable);
    EXPECT_EQ(f.text, kServerUnavailable);
}

TEST_F(HostFaults, AHostKilledInsideAnInputRequestFailsThePendingCallAsDisconnected) {
    start({"--wait-input"});
    const AutomationValue u = utility();
    std::atomic<bool> killed{false};
    std::chrono::steady_clock::time_point killedAt;
    std::thread killer([&] {
        RawBus observer;
        if (waitForCommandLine(observer.get(), m_host->uniqueName(), "Faults point: ")) {
            killedAt = std::chrono::steady_clock::now();
            m_host->process().kill(SIGKILL);
            killed = true;
        }
    });
    AutomationValue point;
    const Failure f =
        failureOf([&] { InvokeByName(&point, u, calls::kGetPointMissingBase, {CallArgument("Faults point: ")}); });
    const auto returnedAt = std::chrono::steady_clock::now();
    killer.join();
    ASSERT_TRUE(killed) << "the request never showed its prompt";
    EXPECT_EQ(f.status, st::kDisconnected);
    EXPECT_EQ(f.text, kDisconnected);
    // A hang guard only: the failure comes within milliseconds of the kill.
    EXPECT_LT(returnedAt - killedAt, 5s);
}

// The client of the input request is another process, which is killed while drawhost waits for it.
TEST_F(HostFaults, AClientKilledInsideAnInputRequestIsCancelledAndForgotten) {
    start({"--wait-input"});
    RawBus observer;
    const std::string& name = m_host->uniqueName();
    // Baseline: the running object, plus what this process holds (nothing but the application).
    const auto baseline = exportedObjects(observer.get(), name);
    ASSERT_EQ(baseline, 1u);
    testsupport::ChildProcess client(faultsClientProgram(), {"input", "3"});
    ASSERT_EQ(client.readLine(30s), "calling");
    ASSERT_TRUE(waitForCommandLine(observer.get(), name, "Faults point: "));
    // Document, model space, three entities and the utility object.
    EXPECT_EQ(exportedObjects(observer.get(), name), 7u);
    client.kill(SIGKILL);
    ASSERT_TRUE(client.wait(10s));
    EXPECT_TRUE(eventually([&] { return exportedObjects(observer.get(), name) == baseline; }))
        << "objects of the dead client stayed: " << exportedObjects(observer.get(), name).value_or(0);
    EXPECT_TRUE(waitForCommandLine(observer.get(), name, "Faults point: *Cancel*\n"))
        << commandLine(observer.get(), name);
    // The next client is served as if nothing had happened.
    ASSERT_TRUE(enqueue(observer.get(), name, "5,6"));
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {CallArgument("Next point: ")});
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 5);
    EXPECT_EQ(automation::readElement(point, 1).toDouble(), 6);
    EXPECT_TRUE(m_host->stopsCleanly());
}

// Calls from two clients arrive while a third waits for input: all are served, in arrival order,
// once the input ends; none is refused for being busy.
TEST_F(HostFaults, TwoClientsAtOnceAreServedInArrivalOrder) {
    start({"--wait-input"});
    const std::string& name = m_host->uniqueName();
    RawBus waiter;
    RawBus first;
    RawBus second;
    const auto pathsFor = [&](RawBus& raw) {
        const std::string document = raw.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument");
        return raw.objectOf(name, document, "Utility");
    };
    const std::string waiterUtility = pathsFor(waiter);
    const std::string firstUtility = pathsFor(first);
    const std::string secondUtility = pathsFor(second);
    const auto prompt = first.idOf(name, firstUtility, "Prompt");
    ASSERT_TRUE(prompt);
    auto point = waiter.invokeAsync(name, waiterUtility, "GetPoint", 1, [](sd_bus_message* m) {
        appendText(m, u"Wait: ");
        appendMissing(m);
    });
    ASSERT_TRUE(waitForCommandLine(first.get(), name, "Wait: "));
    // Each call is known to be in drawhost's queue once a console call sent after it on the same
    // connection is answered (one connection's messages arrive in order).
    std::vector<std::shared_ptr<RawBus::Pending>> calls;
    const auto send = [&](RawBus& raw, const std::string& utility, const char16_t* text) {
        calls.push_back(raw.invokeAsync(name, utility, *prompt, 1, [text](sd_bus_message* m) { appendText(m, text); }));
        ASSERT_TRUE(describe(raw.get(), name));
    };
    send(first, firstUtility, u"[first 1]");
    send(second, secondUtility, u"[second 1]");
    send(first, firstUtility, u"[first 2]");
    send(second, secondUtility, u"[second 2]");
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c->done; }))
        << "a call was answered while the input request waited";
    ASSERT_TRUE(enqueue(first.get(), name, "1,2"));
    ASSERT_TRUE(waiter.wait(*point));
    EXPECT_TRUE(point->reply.ok) << point->reply.errorMessage;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        RawBus& raw = i % 2 == 0 ? first : second;
        ASSERT_TRUE(raw.wait(*calls[i])) << "call " << i << " was lost";
        EXPECT_TRUE(calls[i]->reply.ok) << "call " << i << ": " << calls[i]->reply.errorMessage;
    }
    const std::string history = commandLine(first.get(), name);
    EXPECT_NE(history.find("[first 1][second 1][first 2][second 2]"), std::string::npos) << history;
    EXPECT_TRUE(m_host->stopsCleanly());
}

// One client floods drawhost with calls while an input request waits: past its bound (32 calls) it
// is refused at once, and when the request ends another client's call comes right after the first
// of the flood.
TEST_F(HostFaults, AFloodOfOneClientIsRefusedPastItsBoundAndDelaysAnotherByOneCall) {
    start({"--wait-input"});
    const std::string& name = m_host->uniqueName();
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
    ASSERT_TRUE(prompt);
    auto point = waiter.invokeAsync(name, waiterUtility, "GetPoint", 1, [](sd_bus_message* m) {
        appendText(m, u"Wait: ");
        appendMissing(m);
    });
    ASSERT_TRUE(waitForCommandLine(other.get(), name, "Wait: "));
    std::vector<std::shared_ptr<RawBus::Pending>> flood;
    for (int i = 1; i <= 33; ++i) {
        const std::u16string text = u"[flood " + ole::utf8ToUtf16(std::to_string(i)) + u"]";
        flood.push_back(
            flooder.invokeAsync(name, flooderUtility, *prompt, 1, [text](sd_bus_message* m) { appendText(m, text); }));
    }
    // The 33rd is refused while the others wait.
    ASSERT_TRUE(flooder.wait(*flood.back()));
    EXPECT_EQ(flood.back()->reply.errorName, "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(flood.back()->reply.errorMessage.rfind("This client has 32 calls of ", 0), 0u)
        << flood.back()->reply.errorMessage;
    EXPECT_TRUE(std::none_of(flood.begin(), flood.end() - 1, [](const auto& c) { return c->done; }));
    auto late = other.invokeAsync(name, otherUtility, *prompt, 1, [](sd_bus_message* m) { appendText(m, u"[other]"); });
    ASSERT_TRUE(describe(other.get(), name)); // the call is queued once this is answered
    ASSERT_TRUE(enqueue(other.get(), name, "1,2"));
    ASSERT_TRUE(waiter.wait(*point));
    ASSERT_TRUE(other.wait(*late));
    EXPECT_TRUE(late->reply.ok) << late->reply.errorMessage;
    for (std::size_t i = 0; i + 1 < flood.size(); ++i) {
        ASSERT_TRUE(flooder.wait(*flood[i])) << "call " << i << " was lost";
        EXPECT_TRUE(flood[i]->reply.ok) << "call " << i << ": " << flood[i]->reply.errorMessage;
    }
    const std::string history = commandLine(other.get(), name);
    EXPECT_NE(history.find("[flood 1][other][flood 2]"), std::string::npos) << history;
    EXPECT_NE(history.find("[flood 32]"), std::string::npos);
    EXPECT_EQ(history.find("[flood 33]"), std::string::npos);
    EXPECT_TRUE(m_host->stopsCleanly());
}

// The bus daemon goes away under drawhost: it says so and exits, without a crash or a leak report,
// whether it was idle or waiting for input.
class BusFaults : public ::testing::TestWithParam<bool> {};

TEST_P(BusFaults, ABusDaemonKilledUnderDrawhostIsReportedAndDrawhostExits) {
    const bool waitingForInput = GetParam();
    testsupport::PrivateSession data(testsupport::PrivateSession::Parts::kDataOnly);
    OwnBus daemon;
    auto host = Host::drawhost({"--wait-input"}, Host::Errors::kInOutput);
    std::unique_ptr<RawBus> client;
    std::shared_ptr<RawBus::Pending> point;
    if (waitingForInput) {
        client = std::make_unique<RawBus>();
        const std::string document = client->objectOf(host->uniqueName(), "/org/drawlink/obj/1", "ActiveDocument");
        const std::string utility = client->objectOf(host->uniqueName(), document, "Utility");
        point = client->invokeAsync(host->uniqueName(), utility, "GetPoint", 1, [](sd_bus_message* m) {
            appendText(m, u"Wait: ");
            appendMissing(m);
        });
        ASSERT_TRUE(waitForCommandLine(client->get(), host->uniqueName(), "Wait: "));
    }
    daemon.kill(SIGKILL);
    const auto said = host->process().readLine(20s);
    ASSERT_TRUE(said) << "drawhost said nothing";
    EXPECT_EQ(*said, "drawhost: the session bus went away");
    const auto status = host->process().wait(20s);
    ASSERT_TRUE(status) << "drawhost did not exit";
    EXPECT_TRUE(WIFEXITED(*status)) << "drawhost ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, BusFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& moment) {
                             return moment.param ? "WaitingForInput" : "Idle";
                         });

} // namespace

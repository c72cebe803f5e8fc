// The attach and calls across processes, on a private bus: the test process is the client, and
// bus_test_peer serves TestObjects (or plays a client that dies).

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/handle.h"
#include "bus/proxy.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/services.h"
#include "bus/wire.h"
#include "ole/live.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/test_object.h"
#include "values.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace st = ole::status;
namespace vt = ole::vt;
using testsupport::callMember;
using testsupport::ChildProcess;

// Runs the client library against a server in another process and checks both sides: the status
// and values the caller gets, and the counts the server keeps. BusSession starts the services and
// compares the live strings, arrays and objects at the end; Remote adds the server process and
// m_app, the proxy attached to it. A typical test calls members with callMember and then asks the
// server's control object, through control(), about references, objects or lookups. That question
// travels on the services' bus, so the services must be running when it is asked. Some tests open
// connections of their own and write sd-bus messages directly.
std::string pathOf(ole::Unknown* object) {
    std::string path;
    return bus::proxyAddress(object, nullptr, &path) ? path : std::string("(not a proxy)");
}

// Two proxies for one object may be different pointers, so objects are compared by the path they
// stand for. Null equals only null, and it is tested first so that pathOf is not asked about it.
const bustest::SameObject kSamePath = [](ole::Unknown* a, ole::Unknown* b) {
    return (a == nullptr || b == nullptr) ? a == b : pathOf(a) == pathOf(b);
};

// The Variant only points at target, which stays the caller's: target must outlive the call, and
// the tests clear target itself and not this Variant. The pointer is stored last, after scalar has
// set the kind and a zero value.
ole::Variant byRef(ole::VarType kind, void* target) {
    ole::Variant v = bustest::scalar<std::int64_t>(vt::kByRef | kind, 0);
    v.byref = target;
    return v;
}

using testsupport::eventually;

// Services started on a private bus with empty data folders; everything released at the end.
class BusSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bus::startServices(), st::kOk); }
    // The services are stopped before the counts are compared, so that nothing they hold is taken
    // for a leak. A derived fixture has to release its own objects before it calls this, as Remote
    // does with m_app.
    void TearDown() override {
        bus::stopServices();
        EXPECT_EQ(ole::liveCounts(), m_before) << "a string, array or object leaked";
    }

    testsupport::PrivateSession m_session;
    // Members are initialised in the order they are declared, so this count is taken after the
    // private session is up and before SetUp starts the services. The tests can also use it as a
    // base, as the one for reused variables does.
    ole::LiveCounts m_before = ole::liveCounts();
};

TEST_F(BusSession, AttachWithoutARegisteredClassFailsWithInvalidClassString) {
    ole::Dispatch* app = nullptr;
    const ole::Status status = bus::attachRunningObject(bus::kHostProgId, &app);
    // No class is registered on the fresh session, so the attach has nothing to turn the class
    // string into. The next test registers the class and gets another status, which keeps "unknown
    // class" and "known, but not running" apart for the caller.
    EXPECT_EQ(status, st::kInvalidClassString);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(ole::statusMessage(status), "The class string is not valid");
}

TEST_F(BusSession, AttachWithoutARunningHostFailsWithOperationUnavailable) {
    ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), st::kOk);
    ole::Dispatch* app = nullptr;
    const ole::Status status = bus::attachRunningObject(bus::kHostProgId, &app);
    EXPECT_EQ(status, st::kOperationUnavailable);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(ole::statusMessage(status), "The operation is unavailable: no running instance is registered");
}

TEST_F(BusSession, AttachWithoutServicesFailsWithNotInitialized) {
    ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), st::kOk);
    // TearDown stops the services again after this, so stopping them twice has to do no harm. The
    // class is registered first so that the missing services are the only reason for the attach to
    // fail.
    bus::stopServices();
    ole::Dispatch* app = nullptr;
    EXPECT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), st::kNotInitialized);
    EXPECT_EQ(app, nullptr);
}

// A running bus_test_peer serving the host's class, and the client attached to it.
class Remote : public BusSession {
protected:
    // The order matters: the services and the class registration come first, and the attach waits
    // for the server's "ready" line. An attach made before the server has registered its object
    // would fail with kOperationUnavailable, as the test above shows.
    void SetUp() override {
        BusSession::SetUp();
        ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), st::kOk);
        m_server = std::make_unique<ChildProcess>(
            testsupport::testPeerProgram(), std::vector<std::string>{"serve", ole::toString(bus::kDrawhostClassId)});
        const auto line = m_server->readLine(20s);
        ASSERT_TRUE(line && line->rfind("ready ", 0) == 0) << "the test server did not start";
        // The line is "ready " and then the server's bus name; the prefix is 6 characters long.
        // Every control call and every hand-written message is addressed to this name.
        m_serverName = line->substr(6);
        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kOk);
    }
    // m_app is released first so that its Release can still be sent. Quit then needs the services'
    // bus, so BusSession::TearDown, which stops the services and counts what is left, has to come
    // after both.
    void TearDown() override {
        if (m_app != nullptr) {
            m_app->release();
        }
        // A server that is still up is asked to end: it exits 0 only when it released every object
        // (and, in the sanitizer build, leaked nothing).
        if (m_server && !m_serverKilled) {
            control("Quit");
            const auto status = m_server->wait(20s);
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the test server failed at exit";
        }
        BusSession::TearDown();
        m_server.reset();
    }
    // For signals that end the server: the flag keeps TearDown from sending Quit to a process that
    // is gone and from expecting exit code 0. A test that only pauses the server calls
    // m_server->kill directly, so the clean exit is still checked.
    void killServer(int signal) {
        m_serverKilled = true;
        m_server->kill(signal);
    }

    // A method of the server's control object, answered at once even while it serves a call.
    std::string control(const char* method, const char* argument = nullptr) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = argument == nullptr
                          ? sd_bus_call_method(bus::servicesBus(), m_serverName.c_str(), "/org/drawlink/test",
                                               "org.drawlink.Test1", method, &error, &reply, "")
                          : sd_bus_call_method(bus::servicesBus(), m_serverName.c_str(), "/org/drawlink/test",
                                               "org.drawlink.Test1", method, &error, &reply, "s", argument);
        std::string text;
        const char* value = nullptr;
        // A failed call is reported as a test failure and gives an empty text, so a caller that
        // goes on to parse the answer sees no number in it. A reply without a string also gives an
        // empty text, but no failure.
        if (r < 0) {
            ADD_FAILURE() << method << ": " << (error.message != nullptr ? error.message : "failed");
        } else if (sd_bus_message_read_basic(reply, 's', &value) > 0) {
            // value points into the reply, so the text has to be copied before the reply is
            // released below.
            text = value;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return text;
    }
    // Describe's text starts with "objects=", so the number begins right after those 8 characters,
    // and atoi stops at the first character that is not a digit. The other counts are found by
    // searching for their names.
    int serverObjects() { return std::atoi(control("Describe").substr(std::strlen("objects=")).c_str()); }
    int serverLookups() {
        const std::string text = control("Describe");
        const auto at = text.find("lookups=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen("lookups="));
    }
    // The server counts references for each client under its unique bus name, so this is the
    // number held by the test process alone, over both of its connections. References of other
    // clients do not show here.
    int ourReferences() {
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus::servicesBus(), &unique);
        return std::atoi(control("References", unique).c_str());
    }
    // The reference in result passes to the caller, who has to release it; that is why result is
    // not cleared. Each call makes the server hand out a new object with a path of its own.
    ole::Dispatch* child() {
        ole::Variant result;
        ole::variantInit(result);
        EXPECT_EQ(callMember(m_app, "Child", ole::invoke::kMethod, {}, &result), st::kOk);
        EXPECT_EQ(result.vt, vt::kDispatch);
        return result.dispatch;
    }

    std::unique_ptr<ChildProcess> m_server;
    bool m_serverKilled = false;
    std::string m_serverName;
    ole::Dispatch* m_app = nullptr;
};

TEST_F(Remote, AttachLeavesTheClientOneReferenceToTheRunningObject) {
    // On the path this run asks for: the direct connection unless DRAWLINK_DIRECT=0.
    EXPECT_EQ(bus::proxyIsDirect(m_app), bus::directPathWanted());
    EXPECT_EQ(ourReferences(), 1);
    EXPECT_EQ(pathOf(m_app), "/org/drawlink/obj/1");
    m_app->release();
    // m_app is set to null above so that TearDown does not release it a second time.
    m_app = nullptr;
    // The Release travels before the next call on the same connection.
    EXPECT_EQ(ourReferences(), 0);
    // The space after the number is part of the search: without it "exported=1" would also match
    // 10 or 12.
    EXPECT_NE(control("Describe").find("exported=1 "), std::string::npos) << "the running object stays exported";
}

TEST_F(Remote, AMemberIsLookedUpOncePerKindAndAnUnknownNameEveryTime) {
    ole::Dispatch* first = child();
    ole::Dispatch* second = child();
    // Both children exist before the count is read, so the lookup of "Child" is not in the
    // differences below. Those run 1 for Count, asked by the first object and reused for the next
    // two calls, then 3 after two failed lookups of NoSuchMember, and still 3 after a third Child.
    const int before = serverLookups();
    for (ole::Dispatch* object : {first, second, first}) {
        ole::Variant count;
        ole::variantInit(count);
        EXPECT_EQ(callMember(object, "Count", ole::invoke::kPropertyGet, {}, &count), st::kOk);
        EXPECT_EQ(count.i4, 3);
    }
    EXPECT_EQ(serverLookups() - before, 1) << "two objects of one kind: Count is asked of the server once";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(callMember(first, "NoSuchMember", ole::invoke::kMethod, {}, nullptr), st::kUnknownName);
    }
    EXPECT_EQ(serverLookups() - before, 3) << "a name the server does not know is asked every time";
    // The running object's kind comes with the attach: the second Child above was not asked again.
    ole::Dispatch* third = child();
    EXPECT_EQ(serverLookups() - before, 3);
    for (ole::Dispatch* object : {first, second, third}) {
        object->release();
    }
}

TEST_F(Remote, EveryKindRoundTripsThroughTheServer) {
    ole::Dispatch* object = child();
    for (const auto& sample : bustest::samples()) {
        SCOPED_TRACE(sample.name);
        // Samples that hold an object use the same child, which the server has already exported,
        // so its path must come back unchanged. sent and received are both cleared in each round;
        // a reference left over from either would show in the counts after the loop.
        ole::Variant sent = sample.make(object);
        ole::Variant received;
        ole::variantInit(received);
        ASSERT_EQ(callMember(m_app, "Echo", ole::invoke::kMethod, {sent}, &received), st::kOk);
        EXPECT_TRUE(bustest::sameValue(sent, received, kSamePath)) << bustest::describe(received);
        ole::variantClear(sent);
        ole::variantClear(received);
    }
    object->release();
    EXPECT_EQ(ourReferences(), 1) << "every object path in a reply must be released once";
    // Only the running object may be left on the server. A larger number would mean that a
    // reference was kept on the child after the client let go of it.
    EXPECT_EQ(serverObjects(), 1);
}

TEST_F(Remote, ByReferenceFormsOfEveryKindTravelBothWays) {
    ole::Dispatch* object = child();
    for (const auto& sample : bustest::samples()) {
        SCOPED_TRACE(sample.name);
        const ole::Variant original = sample.make(object);
        // Through a reference to a Variant, and (where the kind allows) a reference to the kind itself.
        ole::Variant held;
        ole::variantInit(held);
        ASSERT_EQ(ole::variantCopy(held, original), st::kOk);
        EXPECT_EQ(callMember(m_app, "Touch", ole::invoke::kMethod, {byRef(vt::kVariant, &held)}, nullptr), st::kOk);
        EXPECT_TRUE(bustest::sameValue(held, original, kSamePath)) << bustest::describe(held);
        // An empty or null value has nothing a typed reference could point at, so these kinds go
        // only through the reference to a Variant.
        if (held.vt != vt::kEmpty && held.vt != vt::kNull) {
            // The reference has to point at the value inside held, not at held itself. An array is
            // reached through its array pointer, and every other kind through i8, whose address
            // serves for the whole value.
            void* target = (held.vt & vt::kArray) != 0 ? static_cast<void*>(&held.array) : &held.i8;
            EXPECT_EQ(callMember(m_app, "Touch", ole::invoke::kMethod, {byRef(held.vt, target)}, nullptr), st::kOk);
            EXPECT_TRUE(bustest::sameValue(held, original, kSamePath)) << bustest::describe(held);
        }
        ole::variantClear(held);
        // original is const and variantClear needs one it can change. The plain assignment makes
        // no new string, array or reference, unlike variantCopy, so clearing copy frees what
        // original holds, and original must not be used after it.
        ole::Variant copy = original;
        ole::variantClear(copy);
    }
    object->release();
    EXPECT_EQ(ourReferences(), 1);
}

TEST_F(Remote, HostWritesThroughReferencesReachTheCallersVariables) {
    std::int32_t number = 5;
    // The server adds 1000 to the number it is given, so 5 has to become 1005 in the caller's own
    // variable, although the server works on a value in another process.
    EXPECT_EQ(callMember(m_app, "Increment", ole::invoke::kMethod, {byRef(vt::kI4, &number)}, nullptr), st::kOk);
    EXPECT_EQ(number, 1005);

    ole::Dispatch* picked = child();
    const std::string before = pathOf(picked);
    EXPECT_EQ(callMember(m_app, "Replace", ole::invoke::kMethod, {byRef(vt::kDispatch, &picked)}, nullptr), st::kOk);
    ASSERT_NE(picked, nullptr);
    EXPECT_NE(pathOf(picked), before);
    // The two references are m_app's and the new object's. The write-back replaces a pointer the
    // caller owned, so the old one has to be released on the way, or the count would be 3.
    EXPECT_EQ(ourReferences(), 2) << "the object the variable held before was released";
    EXPECT_EQ(serverObjects(), 2);
    picked->release();

    // A point is an array of doubles in a Variant. The first Scale goes through a reference to the
    // Variant and turns 1, 2, 3 into 2, 4, 6; the second goes through a reference to the array
    // itself, so the last number ends as 3 * 2 * 2 = 12.
    ole::Variant corner = bustest::point(1, 2, 3);
    const ole::Variant factor = bustest::scalar<double>(vt::kR8, 2.0);
    EXPECT_EQ(callMember(m_app, "Scale", ole::invoke::kMethod, {byRef(vt::kVariant, &corner), factor}, nullptr),
              st::kOk);
    ole::Variant expected = bustest::point(2, 4, 6);
    EXPECT_TRUE(bustest::sameValue(corner, expected, kSamePath));
    ole::SafeArray* outline = nullptr;
    // The swap moves the array out of corner and leaves null there, so each array has one owner:
    // outline is destroyed on its own, and clearing corner later does not free it again.
    std::swap(outline, corner.array);
    EXPECT_EQ(
        callMember(m_app, "Scale", ole::invoke::kMethod, {byRef(vt::kArray | vt::kR8, &outline), factor}, nullptr),
        st::kOk);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(static_cast<double*>(outline->data)[2], 12.0);
    ole::safeArrayDestroy(outline);
    ole::variantClear(expected);
    ole::variantClear(corner);
}

TEST_F(Remote, AVariableReusedForManyWriteBacksLeaksNothing) {
    ole::Variant entity;
    ole::variantInit(entity);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(callMember(m_app, "Replace", ole::invoke::kMethod, {byRef(vt::kVariant, &entity)}, nullptr), st::kOk);
    }
    // Each of the 20 calls writes a new object over the one before. If the old ones were kept, the
    // client would hold 21 objects, the application and 20 entities, and the server would count as
    // many references.
    EXPECT_EQ(ole::liveCounts().objects, m_before.objects + 2) << "the application and the last entity";
    EXPECT_EQ(ourReferences(), 2);
    EXPECT_EQ(serverObjects(), 2);
    ole::variantClear(entity);
}

TEST_F(Remote, HostExceptionCarriesEveryField) {
    ole::Variant description = bustest::text(u"Ошибка хоста.\r\n");
    ole::ExcepInfo info;
    // The result starts as 7 to show that a call that fails clears it: an old value left in place
    // could be taken for an answer.
    ole::Variant result = bustest::scalar<std::int32_t>(vt::kI4, 7);
    // The call itself returns kException, and the status the host raised is in info.scode. The
    // strings in info belong to the caller and are freed by clearExcepInfo, or the leak check in
    // TearDown would fail.
    EXPECT_EQ(callMember(m_app, "Raise", ole::invoke::kMethod, {description}, &result, &info), st::kException);
    EXPECT_EQ(info.scode, testsupport::kRaisedStatus);
    EXPECT_EQ(ole::stringView(info.source), u"TestObject");
    EXPECT_EQ(ole::stringView(info.description), u"Ошибка хоста.\r\n");
    EXPECT_EQ(ole::stringView(info.helpFile), u"testobject.hlp");
    EXPECT_EQ(info.helpContext, 4711u);
    EXPECT_EQ(result.vt, vt::kEmpty);
    ole::clearExcepInfo(info);
    ole::variantClear(description);
}

// A result as large as one bus array may be travels; one code unit more is refused with a host
// exception that says why, and the server stays on the bus (the daemon would have dropped it).
TEST_F(Remote, AResultPastTheBusLimitsIsRefusedBeforeItIsSent) {
    constexpr std::int32_t kLongest = 32 * 1024 * 1024; // code units of 2 bytes: 64 MiB
    ole::Variant result;
    ole::variantInit(result);
    // 33554432 code units of 2 bytes are 67108864 bytes, exactly the limit for one array. One unit
    // more gives the 67108866 bytes named in the error below.
    ASSERT_EQ(
        callMember(m_app, "Repeat", ole::invoke::kMethod, {bustest::scalar<std::int32_t>(vt::kI4, kLongest)}, &result),
        st::kOk);
    EXPECT_EQ(ole::stringView(result.str).size(), static_cast<std::size_t>(kLongest));
    ole::variantClear(result);
    ole::ExcepInfo info;
    EXPECT_EQ(callMember(m_app, "Repeat", ole::invoke::kMethod, {bustest::scalar<std::int32_t>(vt::kI4, kLongest + 1)},
                         &result, &info),
              st::kException);
    EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(info.description)),
              "The reply would hold an array of 67108866 bytes, over the bus limit of 67108864 bytes per array");
    EXPECT_EQ(result.vt, vt::kEmpty);
    ole::clearExcepInfo(info);
    // A control method's answer past the message limit.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The text asked for has kMaxMessageBytes characters, so whatever is added around it puts the
    // reply over the limit: the 134218248 bytes in the error are 520 more than the 134217728
    // allowed.
    sd_bus_message* reply = nullptr;
    EXPECT_LT(sd_bus_call_method(bus::servicesBus(), m_serverName.c_str(), "/org/drawlink/test", "org.drawlink.Test1",
                                 "Repeat", &error, &reply, "s", std::to_string(bus::kMaxMessageBytes).c_str()),
              0);
    EXPECT_STREQ(error.name, SD_BUS_ERROR_LIMITS_EXCEEDED);
    EXPECT_STREQ(error.message, "Repeat: The reply would be 134218248 bytes, over the bus limit of 134217728 bytes");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    // A small request after the refusals shows that the connection survived: had the server been
    // dropped from the bus, its name would be gone and control would report a failure.
    EXPECT_EQ(control("Repeat", "3"), "xxx") << "the server is still on the bus";
}

// A write-back is part of the reply: one past the array limit is refused as a result is, the variable
// keeps what it held, and the server stays on the bus (the daemon would have dropped it).
TEST_F(Remote, AWriteBackPastTheBusLimitsIsRefusedBeforeItIsSent) {
    // 33554432 - 32 units are 67108800 bytes, which leaves 64 bytes for what surrounds the text
    // inside the array of write-backs. One unit more makes 67108866 bytes and is refused. A plain
    // result has no such framing in its array, which is why its limit in the test above is 32
    // units higher.
    constexpr std::int32_t kFits = 32 * 1024 * 1024 - 32; // with its framing, exactly one bus array
    ole::Variant variable = bustest::text(u"before");
    ole::ExcepInfo info;
    EXPECT_EQ(callMember(m_app, "Fill", ole::invoke::kMethod,
                         {byRef(vt::kVariant, &variable), bustest::scalar<std::int32_t>(vt::kI4, kFits + 1)}, nullptr,
                         &info),
              st::kException);
    EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(info.description)),
              "The reply would hold an array of 67108866 bytes, over the bus limit of 67108864 bytes per array");
    ole::clearExcepInfo(info);
    // The variable must not be cleared before the answer is known: the call failed, so the caller
    // still owns its old text. The same variable is then used for the call that fits.
    EXPECT_EQ(ole::stringView(variable.str), u"before");
    EXPECT_EQ(control("Repeat", "3"), "xxx") << "the server is still on the bus";
    ASSERT_EQ(callMember(m_app, "Fill", ole::invoke::kMethod,
                         {byRef(vt::kVariant, &variable), bustest::scalar<std::int32_t>(vt::kI4, kFits)}, nullptr),
              st::kOk);
    EXPECT_EQ(ole::stringView(variable.str).size(), static_cast<std::size_t>(kFits));
    ole::variantClear(variable);
}

TEST_F(Remote, FailedCallsReturnTheHostsStatusAndLeaveTheResultEmpty) {
    // The old text is not cleared by the test, since callMember has to free it when it empties the
    // result. If it were only overwritten, the string would be counted as leaked in TearDown.
    ole::Variant result = bustest::text(u"stale");
    const ole::Variant status = bustest::scalar<std::int32_t>(vt::kI4, static_cast<std::int32_t>(st::kTypeMismatch));
    EXPECT_EQ(callMember(m_app, "Fail", ole::invoke::kMethod, {status}, &result), st::kTypeMismatch);
    EXPECT_EQ(result.vt, vt::kEmpty);
    EXPECT_EQ(callMember(m_app, "NoSuchMember", ole::invoke::kMethod, {}, &result), st::kUnknownName);
}

TEST_F(Remote, OneObjectKeepsOnePathAndReferencesAreCountedPerPath) {
    ole::Variant first;
    ole::Variant second;
    ole::variantInit(first);
    ole::variantInit(second);
    ASSERT_EQ(callMember(m_app, "Self", ole::invoke::kMethod, {}, &first), st::kOk);
    ASSERT_EQ(callMember(m_app, "Self", ole::invoke::kMethod, {}, &second), st::kOk);
    EXPECT_EQ(pathOf(first.dispatch), pathOf(m_app));
    EXPECT_EQ(pathOf(second.dispatch), pathOf(m_app));
    // m_app, first and second are three proxies or references for one path, and the server counts
    // each time the path was handed out. The two children add one each on paths of their own,
    // which makes 5, and four releases lead back to 1.
    EXPECT_EQ(ourReferences(), 3);
    ole::Dispatch* a = child();
    ole::Dispatch* b = child();
    EXPECT_NE(pathOf(a), pathOf(b));
    EXPECT_EQ(ourReferences(), 5);
    a->release();
    b->release();
    ole::variantClear(first);
    ole::variantClear(second);
    EXPECT_EQ(ourReferences(), 1);
    EXPECT_EQ(serverObjects(), 1);
}

TEST_F(Remote, AKilledClientsReferencesAreDropped) {
    ChildProcess client(testsupport::testPeerProgram(), {"hold", std::string(bus::kHostProgId), "5"});
    ASSERT_EQ(client.readLine(20s), std::optional<std::string>("ready"));
    // Six is the running object and the 5 objects the other client holds. The "ready" line is
    // awaited first, as the count would otherwise race with that client's calls.
    EXPECT_EQ(serverObjects(), 6);
    client.kill(SIGKILL);
    // The end of its direct connection and its leaving the bus reach the host apart, in either order:
    // it is forgotten once the host has seen both.
    EXPECT_TRUE(eventually([&] { return control("Describe").find("exported=1 peers=1 ") != std::string::npos; }))
        << control("Describe");
    EXPECT_EQ(serverObjects(), 1);
}

// A client's own direct connection (made as the client library makes it; no descriptors pass).
bus::OwnedBus connectDirectly(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    sd_bus* raw = nullptr;
    EXPECT_GE(sd_bus_new(&raw), 0);
    bus::OwnedBus direct(raw);
    // The bus object takes over the socket here, which is why it is not closed in this function.
    // The descriptor and the choice about passing descriptors have to be set before sd_bus_start.
    // No bus name is asked for, so calls on this connection have no destination.
    EXPECT_GE(sd_bus_set_fd(direct.get(), fd, fd), 0);
    EXPECT_GE(sd_bus_negotiate_fds(direct.get(), 0), 0);
    EXPECT_GE(sd_bus_start(direct.get()), 0);
    return direct;
}

// A call of no arguments or one string, answered with one string or object path (empty on an error).
std::string ask(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                const char* argument = nullptr) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = argument == nullptr
                      ? sd_bus_call_method(bus, destination, path, interface, member, &error, &reply, "")
                      : sd_bus_call_method(bus, destination, path, interface, member, &error, &reply, "s", argument);
    std::string text;
    char type = 0;
    const char* value = nullptr;
    if (r < 0) {
        ADD_FAILURE() << member << ": " << (error.message != nullptr ? error.message : "failed");
    } else if (sd_bus_message_peek_type(reply, &type, nullptr) > 0 &&
               sd_bus_message_read_basic(reply, type, &value) > 0) {
        text = value;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return text;
}

// A client that asked for the socket on the bus has its direct connection counted under its bus name.
// Closing that connection gives back what was taken over it, and only that: the client is still on
// the bus, with the references it took there.
TEST_F(Remote, ClosingADirectConnectionDropsOnlyWhatWasTakenOverIt) {
    struct Row {
        const char* name;
        int directTakes;    // GetObject over the direct connection
        int directReleases; // Release over the direct connection
        int busReleases;    // Release over the bus
    };
    const Row rows[] = {
        {"no_call", 0, 0, 0},
        {"one_taken", 1, 0, 0},
        {"three_taken_one_given_back", 3, 1, 0},
        {"all_given_back", 2, 2, 0},
        {"the_bus_reference_given_back", 1, 0, 1},
    };
    const std::string classId = ole::toString(bus::kDrawhostClassId);
    const auto peers = [&] {
        const std::string text = control("Describe");
        return std::atoi(text.c_str() + text.find("peers=") + std::strlen("peers="));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_user(&raw), 0);
        bus::OwnedBus client(raw);
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(client.get(), &unique), 0);
        const std::string name = unique;
        // This first GetObject over the bus is the reference that the 1 in held stands for. Taking
        // the socket's address through the same bus connection is what lets the server count the
        // direct connection under that client's name.
        const std::string root = ask(client.get(), m_serverName.c_str(), bus::kRunningPath, bus::kRunningInterface,
                                     "GetObject", classId.c_str());
        ASSERT_FALSE(root.empty());
        const std::string socket =
            ask(client.get(), m_serverName.c_str(), bus::kRunningPath, "org.drawlink.Direct1", "Address");
        bus::OwnedBus direct = connectDirectly(socket);
        for (int i = 0; i < row.directTakes; ++i) {
            EXPECT_EQ(
                ask(direct.get(), nullptr, bus::kRunningPath, bus::kRunningInterface, "GetObject", classId.c_str()),
                root);
        }
        for (int i = 0; i < row.directReleases; ++i) {
            ask(direct.get(), nullptr, root.c_str(), bus::kDispatchInterface, "Release");
        }
        for (int i = 0; i < row.busReleases; ++i) {
            ask(client.get(), m_serverName.c_str(), root.c_str(), bus::kDispatchInterface, "Release");
        }
        // For three_taken_one_given_back this is 1 + 3 - 1 = 3, and 1 remains once the direct
        // connection is closed. With the bus reference given back it is 1 + 1 - 1 = 1, and 0
        // remains.
        const int held = 1 + row.directTakes - row.directReleases - row.busReleases;
        EXPECT_EQ(std::atoi(control("References", name.c_str()).c_str()), held) << "one set under the bus name";

        // A connection of no bus peer's, closed after the one under test: once the host has let it go,
        // it has seen the other's end too.
        bus::OwnedBus marker = connectDirectly(socket);
        EXPECT_EQ(ask(marker.get(), nullptr, bus::kRunningPath, bus::kRunningInterface, "GetObject", classId.c_str()),
                  root);
        // The marker has already been answered, so the server knows it and it is in this count.
        // The client and its direct connection count as one peer, so closing both connections
        // below must lower the number by exactly one, the marker.
        const int before = peers();
        // direct has to be closed before marker, or the end of the marker would say nothing about
        // whether the server has seen the other one.
        direct.reset();
        marker.reset();
        ASSERT_TRUE(eventually([&] { return peers() < before; })) << control("Describe");
        EXPECT_EQ(peers(), before - 1) << "the client is still known: " << control("Describe");
        EXPECT_EQ(std::atoi(control("References", name.c_str()).c_str()), 1 - row.busReleases);
        // And its bus connection serves as before.
        EXPECT_EQ(ask(client.get(), m_serverName.c_str(), bus::kRunningPath, bus::kRunningInterface, "GetObject",
                      classId.c_str()),
                  root);
        // The new reference adds one to what was left: 2 for the rows that kept the bus reference,
        // and 1 for the row that gave it back.
        EXPECT_EQ(std::atoi(control("References", name.c_str()).c_str()), 2 - row.busReleases);
    }
}

TEST_F(Remote, AClientKilledDuringACallEndsThatCall) {
    ChildProcess client(testsupport::testPeerProgram(), {"hang", std::string(bus::kHostProgId)});
    // Both lines are awaited, the client's before its call and the server's from inside it, so the
    // kill surely falls into a served call and not before it.
    ASSERT_EQ(client.readLine(20s), std::optional<std::string>("calling"));
    ASSERT_EQ(m_server->readLine(20s), std::optional<std::string>("hanging"));
    EXPECT_NE(control("Describe").find("serving=1"), std::string::npos);
    client.kill(SIGKILL);
    ASSERT_TRUE(eventually([&] { return control("Describe").find("serving=0") != std::string::npos; }))
        << "the call of a client that is gone must end";
    // And the server is free for the next call.
    ole::Variant count;
    ole::variantInit(count);
    EXPECT_EQ(callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, &count), st::kOk);
    EXPECT_EQ(count.i4, 3);
}

TEST_F(Remote, AServerKilledDuringACallFailsItWithinASecond) {
    std::atomic<std::int64_t> killedAt{0};
    // The main thread is blocked in Hang, so another thread has to wait for the server's line and
    // kill it. The time is stored before the kill, so the measured span includes the whole way
    // from the signal to the caller's return.
    std::thread killer([&] {
        if (m_server->readLine(20s) == std::optional<std::string>("hanging")) {
            killedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            killServer(SIGKILL);
        }
    });
    const ole::Status status = callMember(m_app, "Hang", ole::invoke::kMethod, {}, nullptr);
    const auto returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    // Joined before any result is read: m_serverKilled is a plain bool written by that thread, and
    // TearDown reads it.
    killer.join();
    EXPECT_EQ(status, st::kDisconnected);
    EXPECT_EQ(ole::statusMessage(status), "The object has disconnected from its clients");
    // Zero means that the server never said "hanging" and was not killed by the thread, so the
    // difference below would have no meaning.
    ASSERT_NE(killedAt.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::duration(returnedAt - killedAt.load()), 1s);
}

TEST_F(Remote, AServerGoneBeforeACallFailsWithServerUnavailable) {
    killServer(SIGKILL);
    // Waiting for the process to end makes sure that it is gone before the call is made. A server
    // that dies during a call gives kDisconnected instead, so the two cases must not mix.
    ASSERT_TRUE(m_server->wait(5s));
    ole::Variant result;
    ole::variantInit(result);
    const ole::Status status = callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, &result);
    EXPECT_EQ(status, st::kServerUnavailable);
    EXPECT_EQ(ole::statusMessage(status), "The server is unavailable");
    EXPECT_EQ(result.vt, vt::kEmpty);
}

TEST_F(Remote, ReleasingNeverWaitsForABusyServer) {
    ole::Dispatch* object = child();
    // Sent through m_server->kill and not killServer, because the server goes on after SIGCONT and
    // TearDown must still ask it to quit. While it is stopped it can answer nothing.
    m_server->kill(SIGSTOP);
    object->release(); // would hang here if releasing waited for an answer
    m_server->kill(SIGCONT);
    // The child's Release was sent while the server was stopped and is served once it continues,
    // so only m_app's reference is left.
    EXPECT_EQ(ourReferences(), 1);
}

TEST_F(Remote, AProxyThatOutlivesTheServicesFailsQuietly) {
    ole::Dispatch* object = child();
    bus::stopServices();
    ole::Variant count;
    ole::variantInit(count);
    EXPECT_EQ(callMember(object, "Count", ole::invoke::kPropertyGet, {}, &count), st::kDisconnected);
    object->release(); // its Release cannot be sent any more, and that is not an error
    // The services are started again because serverObjects asks over their bus, and so does
    // TearDown for Quit. m_app is a proxy from before the stop as well, and its release in
    // TearDown has to be as quiet as this one.
    ASSERT_EQ(bus::startServices(), st::kOk);
    // Leaving the bus dropped every reference of the old connection on the server.
    EXPECT_TRUE(eventually([&] { return serverObjects() == 1; }));
}

// A second client on its own connection, in a thread, for calls that overlap the main thread's.
class SecondClient {
public:
    SecondClient() { EXPECT_GE(sd_bus_open_user(&m_bus), 0); }
    ~SecondClient() { sd_bus_flush_close_unref(m_bus); }

    std::string describe(const std::string& server) {
        sd_bus_message* reply = nullptr;
        // An error leaves this empty text and is not reported as a failure, because the caller
        // repeats the question until the answer has what it looks for.
        const char* text = "";
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(m_bus, server.c_str(), "/org/drawlink/test", "org.drawlink.Test1", "Describe", &error,
                               &reply, "") >= 0) {
            sd_bus_message_read_basic(reply, 's', &text);
        }
        std::string result = text;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result;
    }

    // Sends Log(entry) to `path` without waiting; the reply is counted by finishLogs.
    void sendLog(const std::string& server, const std::string& path, ole::DispId log, std::u16string_view entry) {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(m_bus, &m, server.c_str(), path.c_str(), bus::kDispatchInterface, "Invoke");
        // The message is built by hand in the order of Invoke's signature: "iuq", then the array
        // of arguments as pairs of kind and value, then "aib". The array must be closed before the
        // last part is added.
        sd_bus_message_append(m, "iuq", log, 0u, ole::invoke::kMethod);
        sd_bus_message_open_container(m, 'a', "(qv)");
        ole::Variant text = bustest::text(entry);
        // Encoding a value needs a mapper for the objects in it. A text holds none, so this one
        // has no path and no object to give.
        class NoObjects final : public bus::ObjectMapper {
            std::string pathOf(ole::Unknown*) override { return {}; }
            ole::Dispatch* objectAt(const char*) override { return nullptr; }
        } none;
        EXPECT_EQ(bus::encodeValue(m, text, none), st::kOk);
        ole::variantClear(text);
        sd_bus_message_close_container(m);
        // For an array, sd-bus reads the number of elements first: the first 0 is an empty "ai",
        // and the second is the value of "b".
        sd_bus_message_append(m, "aib", 0, 0);
        // The timeout is infinite since the call waits in the server's queue behind a long one.
        // The callback gets this object, which therefore has to live until the reply is in. The
        // bus keeps its own reference to the message, so ours is dropped at once.
        EXPECT_GE(sd_bus_call_async(m_bus, nullptr, m, onLogReply, this, UINT64_MAX), 0);
        sd_bus_message_unref(m);
        ++m_pending;
    }
    // Waits for the replies of every sendLog; false if one was an error.
    bool finishLogs() {
        while (m_pending > 0) {
            // sd_bus_process returns 0 when it has nothing to do, and only then is it right to
            // sleep: waiting after each step could leave a message that is already read unhandled.
            if (sd_bus_process(m_bus, nullptr) == 0) {
                sd_bus_wait(m_bus, UINT64_MAX);
            }
        }
        return m_failed == 0;
    }

private:
    static int onLogReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SecondClient*>(userdata);
        --self->m_pending;
        self->m_failed += sd_bus_message_is_method_error(m, nullptr) > 0 ? 1 : 0;
        return 1;
    }
    sd_bus* m_bus = nullptr;
    int m_pending = 0;
    int m_failed = 0;
};

TEST_F(Remote, CallsArrivingDuringAServedCallQueueInOrderWhileControlsAnswerAtOnce) {
    const ole::Variant first = bustest::text(u"first");
    ASSERT_EQ(callMember(m_app, "Log", ole::invoke::kMethod, {first}, nullptr), st::kOk);
    ole::DispId log = 0;
    const ole::AutoString name = ole::allocString(u"Log");
    // The member's id is fetched here, before the long call starts, so the second client can send
    // Invoke at once without a lookup of its own.
    ASSERT_EQ(m_app->getIDsOfNames(ole::kNullId, &name, 1, 0, &log), st::kOk);
    ole::freeString(name);

    std::atomic<bool> waitReturned{false};
    std::string describedDuringWait;
    bool describedBeforeWaitEnded = false;
    bool logsSucceeded = false;
    std::thread second([&] {
        SecondClient client;
        // Log calls sent before Wait is being served would run at once instead of queueing, so the
        // thread waits for serving=1 first.
        eventually([&] { return client.describe(m_serverName).find("serving=1") != std::string::npos; });
        client.sendLog(m_serverName, pathOf(m_app), log, u"second");
        client.sendLog(m_serverName, pathOf(m_app), log, u"third");
        // Sent on the same connection after the two Log calls, so it reaches the server behind
        // them. Both are then in the queue, and Describe, answered out of turn, reports queued=2.
        describedDuringWait = client.describe(m_serverName);
        // waitReturned is set once Wait has come back. If it is still false here, the answer
        // arrived while the call was being served.
        describedBeforeWaitEnded = !waitReturned;
        logsSucceeded = client.finishLogs();
    });
    ole::Variant waited;
    ole::variantInit(waited);
    EXPECT_EQ(callMember(m_app, "Wait", ole::invoke::kMethod, {bustest::scalar<std::int32_t>(vt::kI4, 1500)}, &waited),
              st::kOk);
    waitReturned = true;
    // The plain variables written by the thread are read only after this join, which makes their
    // values visible here.
    second.join();

    EXPECT_EQ(waited.i4, 1500);
    EXPECT_TRUE(describedBeforeWaitEnded) << "the control object must answer during a served call";
    EXPECT_NE(describedDuringWait.find("queued=2 serving=1"), std::string::npos) << describedDuringWait;
    EXPECT_TRUE(logsSucceeded) << "queued calls are served, none rejected";
    ole::Variant entries;
    ole::variantInit(entries);
    ASSERT_EQ(callMember(m_app, "ReadLog", ole::invoke::kMethod, {}, &entries), st::kOk);
    // "first" was logged before the long call, and the other two came out of the queue in the
    // order they were sent.
    EXPECT_EQ(ole::stringView(entries.str), u"first,second,third");
    ole::variantClear(entries);
    ole::Variant copy = first;
    ole::variantClear(copy);
}

// A call written by hand, the way a confused or hostile peer might.
struct RawCall {
    const char* name;
    const char* path; // nullptr: the application's path
    const char* member;
    std::function<void(sd_bus_message*)> write;
    const char* errorName;
    ole::Status status; // read from our own errors; 0 for the bus's
};

std::vector<RawCall> malformedCalls() {
    // Wraps one argument in an otherwise correct Invoke, so that the argument alone is what the
    // server can object to. argument is captured by value because the function returned outlives
    // this call.
    const auto invokeWith = [](std::function<void(sd_bus_message*)> argument) {
        return [argument](sd_bus_message* m) {
            sd_bus_message_append(m, "iuq", 1, 0u, ole::invoke::kMethod); // Echo
            sd_bus_message_open_container(m, 'a', "(qv)");
            argument(m);
            sd_bus_message_close_container(m);
            sd_bus_message_append(m, "aib", 0, 1);
        };
    };
    return {
        {"wrong_signature", nullptr, "Invoke", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "Count"); },
         SD_BUS_ERROR_INVALID_ARGS, 0},
        {"unknown_path", "/org/drawlink/obj/77", "Invoke", invokeWith([](sd_bus_message*) {}),
         SD_BUS_ERROR_UNKNOWN_OBJECT, 0},
        {"path_with_leading_zero", "/org/drawlink/obj/01", "Invoke", invokeWith([](sd_bus_message*) {}),
         SD_BUS_ERROR_UNKNOWN_OBJECT, 0},
        {"unknown_method", nullptr, "Frobnicate", [](sd_bus_message*) {}, SD_BUS_ERROR_UNKNOWN_METHOD, 0},
        {"kind_disagrees_with_payload", nullptr, "Invoke",
         invokeWith([](sd_bus_message* m) { sd_bus_message_append(m, "(qv)", vt::kR8, "s", "1.5"); }),
         bus::kErrorBadValue, st::kBadVarType},
        {"absurd_array_bounds", nullptr, "Invoke", invokeWith([](sd_bus_message* m) {
             // One dimension that claims 4294967295 elements, with no data behind it. Doubles take
             // 8 bytes each, so a server that trusted the bounds would try to get about 32 GiB.
             sd_bus_message_append(m, "(qv)", vt::kArray | vt::kR8, "(a(iu)ad)", 1, 0, 0xFFFFFFFFu, 0);
         }),
         bus::kErrorBadValue, st::kInvalidArgument},
        {"argument_naming_no_object", nullptr, "Invoke", invokeWith([](sd_bus_message* m) {
             sd_bus_message_append(m, "(qv)", vt::kDispatch, "o", "/org/drawlink/obj/4242");
         }),
         bus::kErrorBadValue, st::kInvalidArgument},
        {"unknown_member_id", nullptr, "Invoke",
         [](sd_bus_message* m) { sd_bus_message_append(m, "iuqa(qv)aib", 999, 0u, 1, 0, 0, 1); }, bus::kErrorStatus,
         st::kMemberNotFound},
        {"release_without_reference", "/org/drawlink/obj/1", "Release", [](sd_bus_message*) {}, bus::kErrorStatus, 0},
    };
}

TEST_F(Remote, MalformedCallsGetClearErrorsAndTheServerStaysUp) {
    for (const auto& row : malformedCalls()) {
        SCOPED_TRACE(row.name);
        sd_bus* other = nullptr;
        // Each row has a connection of its own that holds no references. release_without_reference
        // depends on this: from the services' bus, the same Release would give back m_app's
        // reference.
        ASSERT_GE(sd_bus_open_user(&other), 0);
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(other, &m, m_serverName.c_str(),
                                                 row.path != nullptr ? row.path : pathOf(m_app).c_str(),
                                                 bus::kDispatchInterface, row.member),
                  0);
        row.write(m);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        EXPECT_LT(sd_bus_call(other, m, UINT64_MAX, &error, &reply), 0);
        EXPECT_STREQ(error.name, row.errorName) << (error.message != nullptr ? error.message : "");
        // sd_bus_call fills error from the server's reply, and a text has to be there besides the
        // name, so that a person can see what was wrong.
        EXPECT_NE(error.message, nullptr);
        sd_bus_error_free(&error);
        sd_bus_message_unref(m);
        sd_bus_flush_close_unref(other);
    }
    // Errors whose status matters, read as the proxy reads them.
    for (const auto& row : malformedCalls()) {
        // The rows that remain have no path of their own, so the loop can always use the
        // application's. The skipped ones include the Release that must not be sent from the
        // connection m_app belongs to.
        if (row.status == 0) {
            continue;
        }
        SCOPED_TRACE(row.name);
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus::servicesBus(), &m, m_serverName.c_str(), pathOf(m_app).c_str(),
                                                 bus::kDispatchInterface, row.member),
                  0);
        row.write(m);
        sd_bus_message* reply = nullptr;
        // Sent without blocking to get the error reply itself, since statusFromError needs the
        // message as well as the name. The callback takes a reference because sd-bus drops its own
        // once the callback returns.
        ASSERT_GE(sd_bus_call_async(
                      bus::servicesBus(), nullptr, m,
                      [](sd_bus_message* r, void* out, sd_bus_error*) {
                          *static_cast<sd_bus_message**>(out) = sd_bus_message_ref(r);
                          return 1;
                      },
                      &reply, UINT64_MAX),
                  0);
        // Runs the bus until the callback has stored the reply, sleeping when there was nothing to
        // process. r starts at 0, so the loop waits for the connection before its first step, and
        // an error from sd-bus ends it.
        for (int r = 0; reply == nullptr && r >= 0; r = sd_bus_process(bus::servicesBus(), nullptr)) {
            if (r == 0) {
                sd_bus_wait(bus::servicesBus(), UINT64_MAX);
            }
        }
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(bus::statusFromError(error->name, reply), row.status);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
    ole::Variant count;
    ole::variantInit(count);
    EXPECT_EQ(callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, &count), st::kOk);
    EXPECT_EQ(count.i4, 3);
    // None of the calls sent from the services' bus may have changed the count: the one reference
    // is still m_app's.
    EXPECT_EQ(ourReferences(), 1);
}

// The test peer gives its server no type source: GetTypeInfo says so with the status of a member
// that is not implemented, as the Windows edition's GetTypeInfo would.
TEST_F(Remote, GetTypeInfoOfAnObjectWithoutTypeInformationIsNotImplemented) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // No reply comes with an error, so reply stays null, which sd_bus_message_unref accepts. The
    // text checked below tells this case from others that carry the same error name.
    EXPECT_LT(sd_bus_call_method(bus::servicesBus(), m_serverName.c_str(), pathOf(m_app).c_str(),
                                 bus::kDispatchInterface, "GetTypeInfo", &error, &reply, ""),
              0);
    EXPECT_STREQ(error.name, "org.drawlink.Error.Status");
    EXPECT_STREQ(error.message, "The object has no type information");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
}

TEST_F(Remote, IntrospectionListsTheDispatchInterface) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_call_method(bus::servicesBus(), m_serverName.c_str(), pathOf(m_app).c_str(),
                                 "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply, ""),
              0);
    const char* xml = nullptr;
    ASSERT_GT(sd_bus_message_read_basic(reply, 's', &xml), 0);
    // xml points into the reply, so it is copied before the reply is released.
    const std::string text = xml;
    sd_bus_message_unref(reply);
    EXPECT_NE(text.find("<interface name=\"org.drawlink.Dispatch1\">"), std::string::npos) << text;
    for (const char* method : {"GetIDsOfNames", "Invoke", "Release"}) {
        EXPECT_NE(text.find(std::string("<method name=\"") + method + "\">"), std::string::npos) << method;
    }

    // The same as a person sees it.
    const std::string command = "busctl --user introspect --no-pager " + m_serverName + " " + pathOf(m_app) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        listing += buffer;
    }
    if (::pclose(pipe) != 0 && listing.find("not found") != std::string::npos) {
        GTEST_FAIL() << "busctl is not installed (package systemd; scripts/deps.sh installs it)";
    }
    EXPECT_NE(listing.find("org.drawlink.Dispatch1"), std::string::npos) << listing;
    // busctl prints each member with a dot before its name, so this finds the method and not the
    // word elsewhere.
    EXPECT_NE(listing.find(".Invoke"), std::string::npos) << listing;
}

// The peer check needs a process of another user; only root can start one.
TEST(PeerCheck, ACallerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_FAIL() << "needs root to run a client as another user (run the suite as root)";
    }
    const ole::LiveCounts before = ole::liveCounts();
    {
        // The inner block ends the processes and the session before the live counts are compared.
        // The session is declared first, so it is destroyed last, after every process that uses
        // its bus.
        testsupport::PrivateSession session(testsupport::PrivateSession::Parts::kBusAndData,
                                            testsupport::PrivateSession::Access::kAnyUser);
        ChildProcess server(testsupport::testPeerProgram(), {"serve", ole::toString(bus::kDrawhostClassId)});
        const auto ready = server.readLine(20s);
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
        const std::string name = bus::runningObjectName(bus::kDrawhostClassId);
        ChildProcess stranger(testsupport::testPeerProgram(), {"stranger", name, "65534"});
        EXPECT_EQ(stranger.readLine(20s), std::optional<std::string>(SD_BUS_ERROR_ACCESS_DENIED));
        // The same request from this user is answered.
        ChildProcess friendly(testsupport::testPeerProgram(), {"stranger", name, std::to_string(::geteuid())});
        EXPECT_EQ(friendly.readLine(20s), std::optional<std::string>("ok"));
    }
    EXPECT_EQ(ole::liveCounts(), before);
}

#ifdef DRAWLINK_LONG_BUS_TESTS
TEST_F(Remote, ACallAnsweredAfterThirtySecondsStillSucceeds) {
    ole::Variant waited;
    ole::variantInit(waited);
    // Longer than sd-bus's default call timeout of 25 s.
    EXPECT_EQ(callMember(m_app, "Wait", ole::invoke::kMethod, {bustest::scalar<std::int32_t>(vt::kI4, 30000)}, &waited),
              st::kOk);
    // The server answers with the 30000 ms it waited, so the value shows that the real reply
    // arrived, 5 s after the default timeout would have ended the call.
    EXPECT_EQ(waited.i4, 30000);
}
#endif

} // namespace

// The C++ client's batch (bus/batch.h) against drawhost: calls pipelined on the attach's connection,
// every answer at its index, a failure among them, no results when none are asked for, and the trace
// listing each call with the batch's number.

#include "fault_support.h"

#include "automation/value.h"
#include "bus/attach.h"
#include "bus/batch.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/services.h"
#include "ole/live.h"
#include "ole/safearray.h"
#include "ole/status.h"
#include "ole/string.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace faults;
using automation::AutomationValue;
namespace st = ole::status;

// The array's bounds are indexes 0 to 2, so it holds three doubles. The last is always 0, so every
// line a test draws lies in the plane z = 0.
AutomationValue point(double x, double y) {
    AutomationValue p = automation::createArray({0, 2}, ole::vt::kR8);
    automation::storeElement(p, AutomationValue::fromDouble(x), 0);
    automation::storeElement(p, AutomationValue::fromDouble(y), 1);
    automation::storeElement(p, AutomationValue::fromDouble(0), 2);
    return p;
}

// On failure the id stays kDispIdUnknown and the test goes on, since EXPECT only records the
// mismatch. The name is allocated for this one call and must be freed here, or TearDown counts it
// as kept.
ole::DispId idOf(ole::Dispatch* object, const char16_t* name) {
    ole::AutoString text = ole::allocString(name);
    const ole::OleChar* names[] = {text};
    ole::DispId id = ole::kDispIdUnknown;
    EXPECT_EQ(object->getIDsOfNames(ole::kNullId, names, 1, 0, &id), st::kOk);
    ole::freeString(text);
    return id;
}

// Asks for a method and a property read at once, so the caller need not know which of the two the
// name is. Nothing clears the result here, because it is handed to the returned value.
AutomationValue read(ole::Dispatch* object, const char16_t* name) {
    ole::DispParams none{};
    ole::Variant result;
    ole::variantInit(result);
    EXPECT_EQ(object->invoke(idOf(object, name), ole::kNullId, 0, ole::invoke::kMethod | ole::invoke::kPropertyGet,
                             none, &result, nullptr, nullptr),
              st::kOk);
    return AutomationValue::adopt(result);
}

// m_before is counted while the fixture is constructed, ahead of any client work in SetUp, and
// TearDown compares against it. m_session is declared before m_host, so the host is destroyed
// first and its session outlives it.
class ClientBatch : public ::testing::Test {
protected:
    void SetUp() override {
        m_trace = m_session.dataHome() + "/calls.jsonl";
        m_host = Host::drawhost({"--trace", m_trace});
        ASSERT_EQ(bus::startServices(), st::kOk);
        ole::Dispatch* app = nullptr;
        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), st::kOk);
        // m_app keeps a reference of its own, so the one from the attach can be released at once.
        // The bare pointer stays usable in the check below only because m_app still holds the
        // object.
        m_app = AutomationValue::fromObject(app);
        app->release();
        ASSERT_EQ(bus::proxyIsDirect(app), bus::directPathWanted()) << "the client is on the other path";
        // The document is a temporary that lives to the end of this statement; only the model
        // space is kept.
        m_space = read(read(m_app.variant().dispatch, u"ActiveDocument").variant().dispatch, u"ModelSpace");
        m_addLine = idOf(space(), u"AddLine");
    }
    // The order matters: the held objects go first, while the services they need still run, and
    // the counts are compared last. Values local to a test body are already destroyed by then.
    void TearDown() override {
        m_space = AutomationValue();
        m_app = AutomationValue();
        bus::stopServices();
        EXPECT_EQ(ole::liveCounts(), m_before) << "the client kept a string, array or object";
    }
    ole::Dispatch* space() const { return m_space.variant().dispatch; }
    // AddLine from (x,0) to (x,1); with `broken`, only its start point.
    std::size_t addLine(bus::Batch& batch, double x, bool broken = false) {
        AutomationValue start = point(x, 0);
        AutomationValue end = point(x, 1);
        // Arguments stand last to first, as OLE's Invoke expects. A broken call therefore starts
        // at args + 1 with a count of 1, which passes the start point and leaves out the end.
        ole::Variant args[] = {end.variant(), start.variant()};
        ole::DispParams params{broken ? args + 1 : args, nullptr, broken ? 1U : 2U, 0};
        return batch.invoke(space(), m_addLine, ole::invoke::kMethod, params);
    }
    // Returns the member names of one batch in file order, with "!" after each that failed. The
    // commas around the number keep batch 1 from matching the lines of batch 12.
    std::vector<std::string> traceOfBatch(std::int32_t number) const {
        std::ifstream in(m_trace);
        std::vector<std::string> members;
        const std::string mark = ",\"batch\":" + std::to_string(number) + ",";
        for (std::string line; std::getline(in, line);) {
            if (line.find(mark) == std::string::npos) {
                continue;
            }
            // 10 is the length of the text searched for, so the position is the first letter of
            // the member's name.
            const auto at = line.find("\"member\":\"") + 10;
            members.push_back(line.substr(at, line.find('"', at) - at) +
                              (line.find("\"error\"") != std::string::npos ? "!" : ""));
        }
        return members;
    }

    testsupport::PrivateSession m_session;
    ole::LiveCounts m_before = ole::liveCounts();
    std::string m_trace;
    std::unique_ptr<Host> m_host;
    AutomationValue m_app;
    AutomationValue m_space;
    ole::DispId m_addLine = ole::kDispIdUnknown;
};

TEST_F(ClientBatch, EveryAnswerComesAtItsIndexAFailureAmongThemAndTheTraceListsEachCall) {
    const std::int32_t before = read(space(), u"Count").variant().i4;
    std::unique_ptr<bus::Batch> batch;
    ASSERT_EQ(bus::Batch::open(m_app.variant().dispatch, &batch), st::kOk);
    constexpr std::size_t kCalls = 3 * bus::Batch::kInFlight; // past the window, more than once
    constexpr std::size_t kBroken = 40;
    // Call i draws its line at x = i, so each answer can later be matched to its call by the start
    // point it reports.
    for (std::size_t i = 0; i < kCalls; ++i) {
        EXPECT_EQ(addLine(*batch, static_cast<double>(i), i == kBroken), i);
    }
    std::vector<bus::BatchResult> results;
    ASSERT_EQ(batch->close(&results), st::kOk);
    ASSERT_EQ(results.size(), kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) {
        if (i == kBroken) {
            EXPECT_EQ(results[i].status, st::kException);
            EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(results[i].exception.description)),
                      "AddLine takes 2 arguments; 1 was given");
            EXPECT_EQ(results[i].result.vt, ole::vt::kEmpty);
            continue;
        }
        ASSERT_EQ(results[i].status, st::kOk) << i;
        ASSERT_EQ(results[i].result.vt, ole::vt::kDispatch) << i;
        const AutomationValue start = read(results[i].result.dispatch, u"StartPoint");
        EXPECT_EQ(automation::readElement(start, 0).variant().r8, static_cast<double>(i))
            << "answers in the order sent";
    }
    // The broken call adds no line, so the count grows by one less than the calls sent.
    EXPECT_EQ(read(space(), u"Count").variant().i4, before + static_cast<std::int32_t>(kCalls - 1));
    std::vector<std::string> expected{"StartBatch"};
    for (std::size_t i = 0; i < kCalls; ++i) {
        expected.push_back(i == kBroken ? "AddLine!" : "AddLine");
    }
    expected.push_back("EndBatch");
    EXPECT_EQ(traceOfBatch(batch->number()), expected);
    // After the close, invoke still returns the next index, kCalls, but the second close reports
    // the misuse.
    EXPECT_EQ(batch->invoke(space(), m_addLine, ole::invoke::kMethod, ole::DispParams{}), kCalls);
    EXPECT_EQ(batch->close(&results), st::kUnexpected) << "a closed batch takes no more calls";
}

// Discarding the results drops only the values: each call still has a status at its index. The
// refused call in the middle takes index 1 and does not stop the call after it.
TEST_F(ClientBatch, WithoutResultsNoObjectIsHandedOutAndWrongCallsFailAtTheirIndex) {
    std::unique_ptr<bus::Batch> batch;
    EXPECT_EQ(bus::Batch::open(nullptr, &batch), st::kInvalidArgument);
    ASSERT_EQ(bus::Batch::open(m_app.variant().dispatch, &batch, bus::Batch::Results::kDiscard), st::kOk);
    addLine(*batch, 1);
    ole::Variant byReference;
    ole::variantInit(byReference);
    // The variant is a plain copy of a temporary's integer, so it owns nothing and may outlive
    // that temporary.
    ole::Variant referenced = AutomationValue::fromInt32(1).variant();
    byReference.vt = ole::vt::kByRef | ole::vt::kI4;
    byReference.pi4 = &referenced.i4;
    ole::DispParams withReference{&byReference, nullptr, 1, 0};
    EXPECT_EQ(batch->invoke(space(), m_addLine, ole::invoke::kMethod, withReference), 1U);
    addLine(*batch, 2);
    std::vector<bus::BatchResult> results;
    ASSERT_EQ(batch->close(&results), st::kOk);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[0].status, st::kOk);
    EXPECT_EQ(results[0].result.vt, ole::vt::kEmpty);
    EXPECT_EQ(results[1].status, st::kInvalidArgument) << "nothing would hold the variable until the answer";
    EXPECT_EQ(results[2].status, st::kOk);
}

} // namespace

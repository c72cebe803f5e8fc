// A client's batch (Application.StartBatch … EndBatch) in process: one undo step whatever fails in
// it, every record marked with its number, its events told once, and closed when its client leaves.

#include "host_calls.h"

#include "drawhost/objects/call_log.h"

#include <string>
#include <vector>

namespace {

using namespace host_calls;

// Calls the host as a named client and compares what each call leaves in three places: the call
// log, the events and the undo history. The Batches fixture gathers records and events through
// subscriptions while a test opens a batch, adds lines and ends it or lets the client leave. The
// host learns who is calling from m_caller, so assigning it switches clients. point makes the
// array of three doubles, with z 0, that AddLine takes.
AutomationValue point(double x, double y) {
    AutomationValue p = automation::createArray({0, 2}, ole::vt::kR8);
    automation::storeElement(p, AutomationValue::fromDouble(x), 0);
    automation::storeElement(p, AutomationValue::fromDouble(y), 1);
    automation::storeElement(p, AutomationValue::fromDouble(0), 2);
    return p;
}

class Batches : public HostTest {
protected:
    void SetUp() override {
        // The function reads m_caller whenever the host asks, so a change counts from the next
        // call on.
        m_host->setCallerSource([this] { return m_caller; });
        m_logged =
            m_host->callLog().subscribe([this](const drawhost::objects::CallRecord& r) { m_records.push_back(r); });
        // An event is kept as its name and its number of handles, so "EntityAdded 2" is one event
        // for two entities.
        m_events = m_host->events().subscribe([this](const drawhost::objects::Event& e) {
            m_told.push_back(std::string(drawhost::objects::eventName(e.kind)) + " " +
                             std::to_string(e.handles.size()));
        });
        m_space = get(document(), "ModelSpace");
        // Fetching the model space above is a call too; clearing here lets a test count its own
        // records from zero.
        m_records.clear();
    }
    void TearDown() override {
        // The object is given up before the base fixture tears down; as a member it would
        // otherwise live on until the fixture is destroyed.
        m_space.clear();
        HostTest::TearDown();
    }
    Answer addLine(double x) { return invoke(m_space, "AddLine", kMethod, {point(x, 0), point(x, 1)}); }
    std::size_t entities() const { return m_host->drawing().size(); }

    std::string m_caller = ":1.7";
    std::vector<drawhost::objects::CallRecord> m_records;
    std::vector<std::string> m_told;
    // Members are destroyed in reverse order, so the subscriptions go before the lists their
    // functions write to.
    drawhost::model::Subscription m_events;
    drawhost::model::Subscription m_logged;
    AutomationValue m_space;
};

TEST_F(Batches, AFailingCallInTheMiddleLeavesTheOthersDoneInOneStepAndEveryRecordMarked) {
    const std::size_t steps = m_host->history().undoCount();
    const std::size_t before = entities();
    const AutomationValue id = call(m_app, "StartBatch");
    ASSERT_EQ(id.variant().vt, ole::vt::kI4);
    EXPECT_EQ(m_host->batchCaller(), ":1.7");
    EXPECT_TRUE(addLine(1).ok());
    EXPECT_EQ(refusal(invoke(m_space, "AddLine", kMethod, {point(2, 0)})), "AddLine takes 2 arguments; 1 was given");
    EXPECT_TRUE(addLine(3).ok());
    EXPECT_FALSE(m_host->history().canUndo()) << "a person's undo waits for the batch";
    EXPECT_TRUE(m_told.empty()) << "events are told at the batch's end";
    call(m_app, "EndBatch");
    EXPECT_EQ(m_host->batchCaller(), "");
    EXPECT_EQ(m_told, std::vector<std::string>{"EntityAdded 2"});

    EXPECT_EQ(entities(), before + 2);
    EXPECT_EQ(m_host->history().undoCount(), steps + 1);
    EXPECT_EQ(m_host->history().undoName(), "StartBatch");
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(entities(), before) << "one undo takes the whole batch back";

    const std::string mark = "{\"seq\":";
    // The commas on both sides make the whole number match, so batch 1 is not found in batch 12.
    const std::string inBatch = ",\"batch\":" + std::to_string(id.variant().i4) + ",";
    // The refused call is logged like the others, and both markers carry the batch's number too.
    ASSERT_EQ(m_records.size(), 5U);
    const std::vector<std::string> members = {"StartBatch", "AddLine", "AddLine", "AddLine", "EndBatch"};
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        EXPECT_EQ(m_records[i].member, members[i]);
        EXPECT_EQ(m_records[i].batch, static_cast<std::uint64_t>(id.variant().i4)) << i;
        EXPECT_NE(m_records[i].json.find(inBatch), std::string::npos) << m_records[i].json;
        EXPECT_EQ(m_records[i].failed, i == 2) << i;
    }
    // Outside a batch the record's number is 0 and its JSON leaves the key out.
    addLine(4);
    EXPECT_EQ(m_records.back().batch, 0U);
    EXPECT_EQ(m_records.back().json.find("\"batch\""), std::string::npos) << m_records.back().json;
}

TEST_F(Batches, AClientThatLeavesMidBatchLeavesNoStepOpen) {
    const std::size_t steps = m_host->history().undoCount();
    const std::size_t before = entities();
    call(m_app, "StartBatch");
    addLine(1);
    addLine(2);
    m_host->callerGone(":1.99");
    EXPECT_TRUE(m_host->history().isStepOpen()) << "another client's leaving closes nothing";
    // The client's leaving does the work of EndBatch: the step is closed and the events held back
    // are told as one.
    m_host->callerGone(":1.7");
    EXPECT_FALSE(m_host->history().isStepOpen());
    EXPECT_EQ(m_host->batchCaller(), "");
    EXPECT_EQ(m_host->history().undoCount(), steps + 1);
    EXPECT_EQ(m_told, std::vector<std::string>{"EntityAdded 2"});
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(entities(), before);
}

TEST_F(Batches, MarkersOutOfOrderAreRefused) {
    EXPECT_EQ(refusal(invoke(m_app, "EndBatch", kMethod)),
              "EndBatch: this client has no batch open; StartBatch opens one");
    const AutomationValue first = call(m_app, "StartBatch");
    EXPECT_EQ(refusal(invoke(m_app, "StartBatch", kMethod)), "StartBatch: a batch is open already; EndBatch closes it");
    // Only the client that opened the batch can end it. Another one gets the same answer as if
    // none were open, and the batch stays open for its owner.
    m_caller = ":1.8";
    EXPECT_EQ(refusal(invoke(m_app, "EndBatch", kMethod)),
              "EndBatch: this client has no batch open; StartBatch opens one");
    m_caller = ":1.7";
    call(m_app, "EndBatch");
    const AutomationValue second = call(m_app, "StartBatch");
    // The StartBatch refused in between used up no number.
    EXPECT_EQ(second.variant().i4, first.variant().i4 + 1) << "each batch has a number of its own";
    call(m_app, "EndBatch");
}

} // namespace

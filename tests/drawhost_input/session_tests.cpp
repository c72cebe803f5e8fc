// The session: history text, queued lines, the modal wait and every way a wait is cancelled.

#include "drawhost/input/linux/qt_loop.h"
#include "drawhost/input/session.h"
#include "drawhost/io/sample.h"
#include "drawhost/model/selection.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using drawhost::input::CancelReason;
using drawhost::input::InputLoop;
using drawhost::input::InputRequest;
using drawhost::input::InputSession;
using drawhost::input::LineUse;
using drawhost::input::Outcome;
using drawhost::input::Point3;
using drawhost::input::RequestKind;
using drawhost::input::WhenInputRunsOut;

// Stands in for the event loop: each wait runs `duringWait` once (what the console or a person does
// meanwhile). A wait that would never end is cut short so a faulty session fails instead of hanging.
class FakeLoop : public InputLoop {
public:
    // Runs the whole wait in one synchronous pass: count it, let duringWait act on the session,
    // then ask the session's own condition whether the wait is over. If it is not, closing the
    // session cancels the request so that run() can return. The session pointer must be set before
    // this is reached.
    void runUntil(const std::function<bool()>& finished) override {
        ++waits;
        if (duringWait) {
            duringWait();
        }
        if (!finished()) {
            gaveUp = true;
            session->close();
        }
    }
    // Just counted: the condition is checked right after duringWait returns, so there is no
    // sleeping loop to rouse.
    void wake() override { ++wakes; }

    // Not owned; make() points it at the newest session.
    InputSession* session = nullptr;
    // Often captures locals of a test by reference, so it may only run while these are alive. It
    // stays set across waits and across sessions until it is assigned anew.
    std::function<void()> duringWait;
    // Zero shows that a request was settled from the queue, by the policy or by a closed session
    // without entering the loop.
    int waits = 0;
    int wakes = 0;
    bool gaveUp = false;
};

// The requester names the client a request belongs to, and cancelRequestsOf is matched against it.
// Left empty, the request carries no client name.
InputRequest::Setup pointSetup(std::string prompt, std::string requester = {}) {
    InputRequest::Setup setup;
    setup.kind = RequestKind::Point;
    setup.prompt = std::move(prompt);
    setup.requester = std::move(requester);
    return setup;
}

class Session : public ::testing::Test {
protected:
    // Replaces and destroys the previous session, so a reference from an earlier call must not be
    // used again. The loop is the same one, and its counters and duringWait carry over.
    InputSession& make(WhenInputRunsOut policy) {
        m_session = std::make_unique<InputSession>(m_loop, policy);
        m_loop.session = m_session.get();
        return *m_session;
    }
    // Checked after every test of this fixture, because a wait that was cut short ends in a
    // Closing cancel, which could otherwise pass for a real one, as in the "exit" row.
    void TearDown() override { EXPECT_FALSE(m_loop.gaveUp) << "a wait did not end by itself"; }

    // Declared before the session so that it is destroyed after it; the session is built on this
    // loop.
    FakeLoop m_loop;
    std::unique_ptr<InputSession> m_session;
};

// One enqueue holds two lines. The first is echoed after the prompt and refused, which writes the
// message on its own line and then the prompt again for the second. The text written at the start
// has no line end, so the first prompt follows it directly.
TEST_F(Session, QueuedLinesAnswerAndTheHistoryEchoesThem) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    s.write("Press any key...");
    s.enqueue("oops\n10,20");
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(request.answer().outcome, Outcome::Value);
    EXPECT_EQ(request.answer().point, (Point3{10, 20, 0}));
    EXPECT_EQ(s.history(), "Press any key...Pick: oops\nInvalid point.\nPick: 10,20\n");
    EXPECT_EQ(m_loop.waits, 0);
    EXPECT_EQ(s.current(), nullptr);
}

TEST_F(Session, RelativeInputFollowsTheLastPointOfAnEarlierRequest) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    s.enqueue("10,20\n@1,1");
    InputRequest first(pointSetup(""));
    s.run(first);
    InputRequest::Setup setup = pointSetup("");
    // The session remembers the point of the finished request, but the caller hands it on. It has
    // to be read after the first run: 10,20 plus 1,1 then gives 11,21.
    setup.lastPoint = s.lastPoint();
    InputRequest second(setup);
    s.run(second);
    EXPECT_EQ(second.answer().point, (Point3{11, 21, 0}));
}

// Under the Cancel policy an empty queue ends the request at once with a reason of its own, and
// the history shows the cancel after the prompt.
TEST_F(Session, WithoutWaitingARequestThatFindsNoInputIsCancelled) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(request.answer().outcome, Outcome::Cancelled);
    EXPECT_EQ(request.answer().cancelReason, CancelReason::InputRanOut);
    EXPECT_EQ(s.history(), "Pick: *Cancel*\n");
    EXPECT_EQ(m_loop.waits, 0);
}

TEST_F(Session, CaretCCancelsLikeEscape) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    // The caret and the C are two ordinary characters in the queued line. They cancel just the
    // request that reads them; the queue is not emptied.
    s.enqueue("^C\n1,1");
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(request.answer().cancelReason, CancelReason::Escape);
    EXPECT_EQ(s.history(), "Pick: ^C\n*Cancel*\n");
    EXPECT_EQ(s.queuedLines(), 1u) << "the line after ^C waits for the next request";
}

TEST_F(Session, WaitingEndsWithInputThatArrivesMeanwhile) {
    InputSession& s = make(WhenInputRunsOut::Wait);
    // The queue is empty when run() starts, so the request has to enter the loop once, and the
    // line queued there both ends the wait and answers it.
    m_loop.duringWait = [&] { s.enqueue("3,4"); };
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(m_loop.waits, 1);
    EXPECT_EQ(request.answer().point, (Point3{3, 4, 0}));
}

// Each cancel arrives from inside the wait, as it would from a handler run by the event loop, and
// the request must end with the reason that belongs to it. The third row works because its name
// equals the requester given to the request below.
TEST_F(Session, WaitingEndsWithEveryKindOfCancel) {
    struct Row {
        const char* name;
        std::function<void(InputSession&)> meanwhile;
        CancelReason reason;
    };
    const Row rows[] = {
        {"console", [](InputSession& s) { s.cancel(CancelReason::Console); }, CancelReason::Console},
        {"escape typed", [](InputSession& s) { s.submitLine("^C"); }, CancelReason::Escape},
        {"requesting client gone", [](InputSession& s) { s.cancelRequestsOf(":1.7"); }, CancelReason::ClientGone},
        {"exit", [](InputSession& s) { s.close(); }, CancelReason::Closing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new session per row, since the last one closes its session and a closed session
        // cancels whatever is run on it.
        InputSession& s = make(WhenInputRunsOut::Wait);
        m_loop.duringWait = [&] { row.meanwhile(s); };
        InputRequest request(pointSetup("Pick: ", ":1.7"));
        s.run(request);
        EXPECT_EQ(request.answer().outcome, Outcome::Cancelled);
        EXPECT_EQ(request.answer().cancelReason, row.reason);
    }
}

TEST_F(Session, AnotherClientGoingAwayLeavesTheRequestWaiting) {
    InputSession& s = make(WhenInputRunsOut::Wait);
    // The request must still be current after the other client has gone. The point queued next is
    // what ends the wait; without it the loop would give up and TearDown would fail.
    m_loop.duringWait = [&] {
        s.cancelRequestsOf(":1.9");
        EXPECT_NE(s.current(), nullptr);
        s.enqueue("1,1");
    };
    InputRequest request(pointSetup("Pick: ", ":1.7"));
    s.run(request);
    EXPECT_EQ(request.answer().outcome, Outcome::Value);
}

// Closing outranks the queue: the waiting "1,1" would answer the request, yet it is cancelled
// without a wait.
TEST_F(Session, AClosedSessionCancelsEveryRequestAtOnce) {
    InputSession& s = make(WhenInputRunsOut::Wait);
    s.close();
    s.enqueue("1,1");
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(request.answer().cancelReason, CancelReason::Closing);
    EXPECT_EQ(m_loop.waits, 0);
}

TEST_F(Session, ADragAfterCIsEchoedAsTheCrossingItMakes) {
    InputSession& s = make(WhenInputRunsOut::Wait);
    const drawhost::model::Drawing d = drawhost::io::sampleDrawing();
    InputRequest::Setup setup;
    setup.kind = RequestKind::Selection;
    setup.prompt = "Select objects: ";
    setup.pick.drawing = &d;
    s.enqueue("C");
    // By the time of the wait the queued C has been taken, so the drag arrives where a first
    // corner is asked for. The empty line afterwards ends the selection; a drag alone would leave
    // the request open.
    m_loop.duringWait = [&] {
        s.submitRectangle({0, 0}, {100, 100}, InputRequest::Area::Window); // to the right, yet after C
        s.submitLine("");
    };
    InputRequest request(setup);
    s.run(request);
    EXPECT_EQ(request.answer().selection, drawhost::model::selectCrossing(d, {0, 0}, {100, 100}));
    // Dragged corners are echoed as a person is shown coordinates.
    EXPECT_NE(s.history().find("Specify first corner: Crossing 0.0000,0.0000 100.0000,100.0000\n"), std::string::npos)
        << s.history();
}

// Both observers are registered before anything is written, which is why the collected pieces add
// up to the whole history. The request observer is told at the first prompt, again when the first
// point changes the prompt, and with null once nothing is waiting.
TEST_F(Session, ObserversSeeHistoryAndRequests) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    std::string seen;
    std::vector<std::string> prompts;
    const auto history = s.onHistory([&](std::string_view text) { seen += text; });
    const auto requests =
        s.onRequest([&](const InputRequest* r) { prompts.push_back(r == nullptr ? "(none)" : r->prompt()); });
    s.enqueue("0,0\n1,0");
    InputRequest::Setup setup;
    setup.kind = RequestKind::Distance;
    setup.prompt = "How far: ";
    InputRequest request(setup);
    s.run(request);
    EXPECT_EQ(seen, s.history());
    EXPECT_EQ(prompts, (std::vector<std::string>{"How far: ", "Specify second point: ", "(none)"}));
}

// Without a handler an idle line is echoed and answered with a notice. With one, the session
// writes nothing and passes on even an empty line. A waiting request comes before the handler, so
// the count of taken lines stays at 2, and setting an empty handler brings the notice back.
TEST_F(Session, LinesTypedWithNothingWaitingGoToTheIdleHandlerWhenThereIsOne) {
    InputSession& s = make(WhenInputRunsOut::Wait);
    s.submitLine("LINE");
    EXPECT_EQ(s.history(), "LINE\nNo input is requested now.\n");
    std::vector<std::string> taken;
    s.setIdleLineHandler([&](std::string_view line) { taken.emplace_back(line); });
    s.submitLine("LINE");
    s.submitLine("");
    EXPECT_EQ(taken, (std::vector<std::string>{"LINE", ""}));
    EXPECT_EQ(s.history(), "LINE\nNo input is requested now.\n") << "the handler echoes as it sees fit";
    // A line for a waiting request still goes to the request.
    m_loop.duringWait = [&] { s.submitLine("1,2"); };
    InputRequest request(pointSetup("Point: "));
    s.run(request);
    EXPECT_EQ(request.answer().point, (Point3{1, 2, 0}));
    EXPECT_EQ(taken.size(), 2U);
    s.setIdleLineHandler({});
    s.submitLine("x");
    EXPECT_TRUE(s.history().ends_with("x\nNo input is requested now.\n"));
}

TEST_F(Session, QueuedLinesCanBeReadAndTakenOneByOneAndQueueingIsTold) {
    InputSession& s = make(WhenInputRunsOut::Cancel);
    int told = 0;
    // Told once per call and not once per line: the two-line text and the one-line list make 2,
    // the later command and the long text bring it to 4.
    const auto queued = s.onQueued([&] { ++told; });
    EXPECT_FALSE(s.frontQueued().has_value());
    // Taking from an empty queue gives an empty string, the same as taking an empty line;
    // frontQueued tells the two apart.
    EXPECT_EQ(s.takeQueued(), "");
    EXPECT_EQ(s.enqueue("LINE\n1,1"), std::nullopt);
    s.enqueueLines({"2,2"});
    EXPECT_EQ(told, 2);
    EXPECT_EQ(s.frontQueued(), "LINE");
    // The use travels with the line: enqueue marks lines as Answer unless told otherwise,
    // enqueueLines marks them as Typed, and taking a line uncovers the use of the next.
    EXPECT_EQ(s.frontUse(), LineUse::Answer) << "a client's input, whatever it reads";
    EXPECT_EQ(s.takeQueued(), "LINE");
    EXPECT_EQ(s.queuedLines(), 2U);
    InputRequest request(pointSetup("Point: "));
    s.run(request);
    EXPECT_EQ(request.answer().point, (Point3{1, 1, 0})) << "the request takes what follows";
    // What was taken no longer counts against the Enqueue bound.
    EXPECT_EQ(s.frontUse(), LineUse::Typed);
    EXPECT_EQ(s.takeQueued(), "2,2");
    EXPECT_FALSE(s.frontUse().has_value());
    EXPECT_EQ(s.enqueue("CIRCLE", LineUse::ClientCommand), std::nullopt);
    EXPECT_EQ(s.frontUse(), LineUse::ClientCommand);
    s.takeQueued();
    // Exactly the full limit fits only if the bytes of the lines taken before have been given
    // back; one byte still counted would refuse it.
    EXPECT_EQ(s.enqueue(std::string(drawhost::input::kMaxQueuedBytes, 'x')), std::nullopt);
    EXPECT_EQ(told, 4);
}

// What Enqueue may leave waiting, both sides of each bound; a refused text queues nothing.
TEST_F(Session, EnqueueTakesTextUpToTheQueueBoundsAndRefusesPastThem) {
    using drawhost::input::kMaxQueuedBytes;
    using drawhost::input::kMaxQueuedLines;
    struct Row {
        const char* name;
        std::string waiting; // queued first
        std::string text;
        std::optional<std::string> refusal;
        // For a refused text this is the number of lines that waited before, since no part of the
        // text may be queued.
        std::size_t queuedAfter;
        LineUse use = LineUse::Answer;
    };
    // A text has one line more than it has line ends, so 4095 of them make 4096 empty lines, and
    // one more makes 4097.
    const std::string lines(kMaxQueuedLines - 1, '\n'); // kMaxQueuedLines empty lines
    // Bytes and lines are bounded separately, and what already waits counts towards both. With
    // "abc" waiting, 1048574 bytes bring the total to 1048577, one over 1048576. With "1,1"
    // waiting, 4096 lines would make 4097. The command row differs from its twin only in the name
    // that opens the refusal.
    const Row rows[] = {
        {"bytes_at_the_limit", "", std::string(kMaxQueuedBytes, 'x'), std::nullopt, 1},
        {"bytes_one_past", "", std::string(kMaxQueuedBytes + 1, 'x'),
         "Enqueue: the text is 1048577 bytes and 0 wait already, over the limit of 1048576", 0},
        {"bytes_past_with_some_waiting", "abc", std::string(kMaxQueuedBytes - 2, 'x'),
         "Enqueue: the text is 1048574 bytes and 3 wait already, over the limit of 1048576", 1},
        {"lines_at_the_limit", "", lines, std::nullopt, kMaxQueuedLines},
        {"lines_one_past", "", lines + "\n", "Enqueue: 4097 lines would leave 4097 waiting, over the limit of 4096", 0},
        {"lines_past_with_one_waiting", "1,1", lines,
         "Enqueue: 4096 lines would leave 4097 waiting, over the limit of 4096", 1},
        // A command text shares the bounds, and its refusal names its member.
        {"command_bytes_past_with_some_waiting", "abc", std::string(kMaxQueuedBytes - 2, 'x'),
         "Command: the text is 1048574 bytes and 3 wait already, over the limit of 1048576", 1, LineUse::ClientCommand},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new session starts with an empty queue, so lines left by one row do not count against
        // the next.
        InputSession& s = make(WhenInputRunsOut::Cancel);
        if (!row.waiting.empty()) {
            ASSERT_EQ(s.enqueue(row.waiting), std::nullopt);
        }
        EXPECT_EQ(s.enqueue(row.text, row.use), row.refusal);
        EXPECT_EQ(s.queuedLines(), row.queuedAfter);
    }
}

TEST_F(Session, ALineOverTheLimitIsNotTakenAndTheRequestWaitsOn) {
    using drawhost::input::kMaxLineBytes;
    InputSession& s = make(WhenInputRunsOut::Cancel);
    InputRequest::Setup setup;
    setup.kind = RequestKind::String;
    setup.prompt = "Name: ";
    setup.stringAllowsSpaces = true;
    const std::string longest(kMaxLineBytes, 'n');
    // The first line is one byte over, the second exactly at the limit. The refused one is not
    // echoed; a notice with both sizes takes its place and the prompt is written again for the
    // next line.
    s.enqueueLines({longest + "n", longest});
    InputRequest request(setup);
    s.run(request);
    EXPECT_EQ(request.answer().outcome, Outcome::Value);
    EXPECT_EQ(request.answer().text, longest);
    EXPECT_EQ(s.history(),
              "Name: *The line is 262145 bytes, over the limit of 262144; it was not taken*\nName: " + longest + "\n");
}

// The history keeps its newest text, from a line start, and never more than the cap.
TEST_F(Session, TheHistoryKeepsTheNewestLinesUpToItsCap) {
    using drawhost::input::kMaxHistoryBytes;
    InputSession& s = make(WhenInputRunsOut::Cancel);
    // 1024 bytes with its line end. The size check after the loop needs the cap to be a multiple
    // of this.
    const std::string line = std::string(1023, 'h') + "\n";
    for (std::size_t i = 0; i < kMaxHistoryBytes / line.size(); ++i) {
        s.write(line);
    }
    EXPECT_EQ(s.history().size(), kMaxHistoryBytes) << "at the cap nothing is dropped";
    s.write("newest\n");
    EXPECT_LE(s.history().size(), kMaxHistoryBytes);
    // Going over the cap cuts more than the excess: about three quarters of the cap stays, less at
    // most one line, because the cut moves on to a line start.
    EXPECT_GE(s.history().size(), kMaxHistoryBytes / 4 * 3 - line.size());
    EXPECT_TRUE(s.history().ends_with(line + "newest\n"));
    // What remains is a number of whole 1024-byte lines plus the 7 bytes of "newest\n", so the
    // remainder is 7. A cut in the middle of a line would give another one.
    EXPECT_EQ(s.history().size() % line.size(), std::string("newest\n").size()) << "cut at a line start";
}

// Runs the session on the real Qt loop. There is no cut-off as in FakeLoop, so if the queued
// answer did not end the wait, this test would hang.
TEST(QtInputLoop, ANestedLoopServesTimersUntilTheAnswerComes) {
    int argc = 1;
    char name[] = "session_tests";
    // QCoreApplication keeps referring to argc and argv, so both are locals that live as long as
    // the application.
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    drawhost::input::QtInputLoop loop;
    InputSession s(loop, WhenInputRunsOut::Wait);
    int depthSeen = -1;
    // A zero timer fires only when an event loop runs, which here means inside the wait of run().
    // Depth 1 proves it ran there, a depth still at -1 would mean it never ran, and 0 afterwards
    // shows that the nested loop was left.
    QTimer::singleShot(0, [&] {
        depthSeen = loop.depth();
        s.enqueue("5,6");
    });
    InputRequest request(pointSetup("Pick: "));
    s.run(request);
    EXPECT_EQ(depthSeen, 1);
    EXPECT_EQ(loop.depth(), 0);
    EXPECT_EQ(request.answer().point, (Point3{5, 6, 0}));
}

} // namespace

#pragma once
// The command line of drawhost: its history text, the queue of input lines (script and
// Console1.Enqueue), and the modal run of input requests.
//
// run() is what a host member calls: it shows the request's prompt, feeds it queued lines, and when
// none are left either cancels it (headless without --wait-input) or runs the event loop through the
// InputLoop hook until the request is answered or cancelled. While it waits, the loop keeps serving
// whatever the program serves during input (the console, the canvas, the bus I/O); dispatch calls wait
// in the bus queue. Cancel comes from "^C", Esc (cancel()), Console1.Cancel(), the requesting client
// going away (cancelRequestsOf()) or exit (close()).
//
// For a GUI:
//   current()              the waiting request, or nullptr (kind, prompt, rubber band, pending selection)
//   submitLine()           what the person typed on the command line (echoed into the history)
//   submitPoint()          a click on the canvas, with the canvas's aperture; submitRectangle() a
//                          window/crossing drag; both adjusted by the drafting aids (drafting.h), which
//                          adjustedPick() applies for a cursor shown where a click would land
//   cancel()               Esc
//   history(), onHistory() the history text and its growth
//   onRequest()            a request started, changed step, or ended (nullptr after the end)
//
// For a command engine (commands/commands.h): setIdleLineHandler() takes the lines a person types while
// no request waits; frontQueued() / frontUse() / takeQueued() and onQueued() let it run queued lines as
// commands, those that may (LineUse).

#include "drawhost/input/drafting.h"
#include "drawhost/input/request.h"
#include "drawhost/model/observers.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::input {

// The "run until answered" hook the program gives the session. QtInputLoop (qt_loop.h) is the one
// drawhost uses in both modes; tests give their own.
class InputLoop {
public:
    virtual ~InputLoop() = default;
    // Processes events until `finished()` is true. Called only while a request waits.
    virtual void runUntil(const std::function<bool()>& finished) = 0;
    // Something happened that may make `finished()` true; the loop must look again soon.
    virtual void wake() = 0;
};

// What the command line takes and keeps, so that no text a client or a person sends grows drawhost past
// what a person can use or a bus reply can carry. Each bound is inclusive: a text of exactly the limit
// passes.
inline constexpr std::size_t kMaxLineBytes = 256 * 1024;     // one input line, one prompt or message
inline constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;  // text Enqueue may leave waiting
inline constexpr std::size_t kMaxQueuedLines = 4096;         // lines Enqueue may leave waiting
inline constexpr std::size_t kMaxHistoryBytes = 1024 * 1024; // the history keeps its newest text

// What a queued line may do, by who queued it. Every queued line answers the waiting request; only some
// may start a command while none waits, so that a client's answers queued ahead of its call (a "C" of a
// crossing, a "U") are never taken for commands.
enum class LineUse {
    Answer,        // a client's input (Console1.Enqueue): answers requests only, never starts a command
    Typed,         // the person's own lines (--script, the Windows console): as typed on the command line
    ClientCommand, // a client's command text (Console1.Command, Document.SendCommand): as typed, but a
                   // command it starts never waits for more input (the client's call has returned):
                   // its request is cancelled once the queued lines run out
};

enum class WhenInputRunsOut {
    Cancel, // headless default: a request that finds no more queued lines is cancelled at once
    Wait,   // --wait-input and the GUI: wait for more input, a cancel, or exit
};

class InputSession {
public:
    using HistoryObserver = std::function<void(std::string_view appended)>;
    using RequestObserver = std::function<void(const InputRequest* current)>;

    InputSession(InputLoop& loop, WhenInputRunsOut policy);
    InputSession(const InputSession&) = delete;
    InputSession& operator=(const InputSession&) = delete;
    ~InputSession();

    // The command-line history: prompts, echoed answers, messages. write() appends text exactly as given;
    // past kMaxHistoryBytes the oldest lines are dropped (down to three quarters of it, at a line start),
    // so the history never holds more than kMaxHistoryBytes.
    const std::string& history() const { return m_history; }
    void write(std::string_view text);

    // Queues a client's input lines. A text with line breaks is several lines; "" is one empty line
    // (Enter). A text that would leave more than kMaxQueuedBytes or kMaxQueuedLines waiting is refused
    // whole: the answer is the refusal's text (nothing is queued then). `use` is Answer or ClientCommand.
    std::optional<std::string> enqueue(std::string_view text, LineUse use = LineUse::Answer);
    // The lines of a script the person gave on the command line (LineUse::Typed); not bounded.
    void enqueueLines(std::vector<std::string> lines);
    std::size_t queuedLines() const { return m_queue.size(); }
    // The oldest queued line and what it may do, without taking it; nullopt when none waits.
    std::optional<std::string_view> frontQueued() const;
    std::optional<LineUse> frontUse() const;
    // Takes the oldest queued line; "" when none waits.
    std::string takeQueued();

    // Runs `request` until it is answered or cancelled (see the file comment). A closed session
    // cancels it at once. Only one request runs at a time; a second run() while one waits is cancelled
    // at once too (it cannot happen while dispatch calls are queued, but the session does not rely on it).
    // With WhenInputRunsOut::Cancel the request is cancelled once the queued lines run out, also in a
    // session that would wait.
    void run(InputRequest& request);
    void run(InputRequest& request, WhenInputRunsOut whenDry);
    InputRequest* current() const { return m_current; }

    // The last point any request accepted; a new request's Setup::lastPoint takes it, so "@" without
    // a base point is relative to it.
    const Point3& lastPoint() const { return m_lastPoint; }

    // Answers from a person. Without a waiting request a typed line is echoed with a short note. A line
    // over kMaxLineBytes is not echoed nor given to the request: a note says so and the request waits on.
    void submitLine(std::string_view line);
    void submitPoint(const Point3& p);
    // A click with the canvas's aperture in drawing units (InputRequest::submitPoint). It is echoed with
    // the decimals a person is shown (formatShownPoint), as are a drag's corners; the request gets it exact.
    void submitPoint(const Point3& p, double aperture);
    void submitRectangle(model::Point2 corner1, model::Point2 corner2, InputRequest::Area area);
    // Ortho, polar, grid snap: what every pick above goes through (typed lines never do). A pick's
    // anchor is the waiting request's rubber-band line start (none for a rectangle or without a request).
    const DraftingAids& draftingAids() const { return m_aids; }
    void setDraftingAids(const DraftingAids& aids) { m_aids = aids; }
    // Where a pick at p with `aperture` (half the pick box, drawing units) lands, and the object snap
    // that puts it there, if one does.
    Point3 adjustedPick(const Point3& p, double aperture) const;
    std::optional<SnapHit> snapAt(const Point3& p, double aperture) const;
    // The one-shot snap a typed END, MID, ... set for the next pick (0: NONE, no snap); nullopt for none.
    // A line typed, a pick, or the request's end clears it.
    const std::optional<SnapModes>& snapOverride() const { return m_override; }
    // Cancels the waiting request, if any.
    void cancel(CancelReason reason);
    // Cancels the waiting request when `requester` made it.
    void cancelRequestsOf(std::string_view requester);
    // From now on every request is cancelled at once (exit); a waiting one now.
    void close();
    bool isClosed() const { return m_closed; }

    // A line typed (submitLine) while no request waits goes to `handler` instead of being refused with a
    // note; the handler echoes it as it sees fit. An empty handler restores the note.
    using IdleLineHandler = std::function<void(std::string_view line)>;
    void setIdleLineHandler(IdleLineHandler handler) { m_idleLine = std::move(handler); }

    [[nodiscard]] model::Subscription onHistory(HistoryObserver observer) {
        return m_historyObservers.subscribe(std::move(observer));
    }
    [[nodiscard]] model::Subscription onRequest(RequestObserver observer) {
        return m_requestObservers.subscribe(std::move(observer));
    }
    // Called after lines were queued (enqueue, enqueueLines).
    [[nodiscard]] model::Subscription onQueued(std::function<void()> observer) {
        return m_queueObservers.subscribe(std::move(observer));
    }

private:
    void feed(std::string_view line);
    void handle(const Reply& reply);
    void end();
    void notifyRequest();
    void notifyQueued();

    InputLoop& m_loop;
    WhenInputRunsOut m_policy;
    std::string m_history;
    struct QueuedLine {
        std::string text;
        LineUse use = LineUse::Answer;
    };
    std::string takeFront();

    std::deque<QueuedLine> m_queue;
    std::size_t m_queuedBytes = 0;
    InputRequest* m_current = nullptr;
    Point3 m_lastPoint;
    DraftingAids m_aids;
    std::optional<SnapModes> m_override;
    // The point a pick gives, the one-shot snap taken; nullopt (said, with `echo`) when that snap finds
    // nothing there.
    std::optional<Point3> takePick(const Point3& picked, double aperture, const std::string& echo);
    bool m_closed = false;
    model::Observers<std::string_view> m_historyObservers;
    model::Observers<const InputRequest*> m_requestObservers;
    model::Observers<> m_queueObservers;
    IdleLineHandler m_idleLine;
};

} // namespace drawhost::input

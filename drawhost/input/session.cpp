/*
 * Runs one input request at a time and funnels queued lines, typed lines, picks and drags into it.
 * Control starts in run(), which sets m_current, feeds queued lines, then hands over to the event
 * loop. Answers arriving from outside pass through feed() or a submit method into handle(), which
 * writes the reply and wakes the loop once the request is finished. m_current stays set until
 * end() clears it, also after a cancel. The loop's wait ends when the request finishes or a line
 * is queued, so code that causes either calls wake().
 */
#include "drawhost/input/session.h"

#include <algorithm>
#include <utility>

namespace drawhost::input {

// The loop is held by reference and must outlive the session.
InputSession::InputSession(InputLoop& loop, WhenInputRunsOut policy) : m_loop(loop), m_policy(policy) {}

InputSession::~InputSession() = default;

void InputSession::write(std::string_view text) {
    if (text.empty()) {
        return;
    }
    m_history.append(text);
    // Cutting at a line start can leave less than three quarters. At 1,048,577 bytes excess is
    // 262,145; the search starts one byte earlier, so a line break that is the last excess byte
    // ends the cut exactly there. Without a line break the cut falls mid-line.
    if (m_history.size() > kMaxHistoryBytes) {
        // Trimmed in one step to three quarters, so that a long session pays for it rarely.
        const std::size_t excess = m_history.size() - kMaxHistoryBytes / 4 * 3;
        const std::size_t lineStart = m_history.find('\n', excess - 1);
        m_history.erase(0, lineStart == std::string::npos ? excess : lineStart + 1);
    }
    // Observers get the whole appended text, even when trimming has just dropped older history.
    m_historyObservers.notify(text);
}

std::optional<std::string> InputSession::enqueue(std::string_view text, LineUse use) {
    // The refusal names the console member the client called.
    const std::string member = use == LineUse::ClientCommand ? "Command" : "Enqueue";
    // Both limits are checked before anything is queued, so a refusal leaves the queue as it was.
    // The check counts line breaks but m_queuedBytes does not: "a\nb" is checked as 3 bytes and
    // then adds 2.
    if (m_queuedBytes + text.size() > kMaxQueuedBytes) {
        return member + ": the text is " + std::to_string(text.size()) + " bytes and " + std::to_string(m_queuedBytes) +
               " wait already, over the limit of " + std::to_string(kMaxQueuedBytes);
    }
    // One more than the line breaks, matching the loop below: "" is one line, and "a\n" is two,
    // the second an empty one that acts as Enter.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (m_queue.size() + lines > kMaxQueuedLines) {
        return member + ": " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " would leave " +
               std::to_string(m_queue.size() + lines) + " waiting, over the limit of " +
               std::to_string(kMaxQueuedLines);
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Text with CRLF line ends would otherwise leave a carriage return in each answer.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        m_queue.push_back({std::string(line), use});
        m_queuedBytes += line.size();
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    m_loop.wake();
    notifyQueued();
    return std::nullopt;
}

// Nothing is refused here, but these lines count in the totals enqueue() checks, so a long script
// leaves less room for it.
void InputSession::enqueueLines(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        m_queuedBytes += line.size();
        m_queue.push_back({std::move(line), LineUse::Typed});
    }
    m_loop.wake();
    notifyQueued();
}

// The view points into the queue and is valid only until that line is taken.
std::optional<std::string_view> InputSession::frontQueued() const {
    if (m_queue.empty()) {
        return std::nullopt;
    }
    return std::string_view(m_queue.front().text);
}

std::optional<LineUse> InputSession::frontUse() const {
    if (m_queue.empty()) {
        return std::nullopt;
    }
    return m_queue.front().use;
}

// An empty result can also be a queued empty line; frontQueued() tells the two apart.
std::string InputSession::takeQueued() { return m_queue.empty() ? std::string() : takeFront(); }

// The queue must not be empty. Each removal goes through here so that m_queuedBytes stays in step
// with the queue.
std::string InputSession::takeFront() {
    std::string line = std::move(m_queue.front().text);
    m_queue.pop_front();
    m_queuedBytes -= line.size();
    return line;
}

void InputSession::run(InputRequest& request) { run(request, m_policy); }

void InputSession::run(InputRequest& request, WhenInputRunsOut whenDry) {
    // A nested run() cancels only the new request; the waiting one and m_current are untouched.
    if (m_closed || m_current != nullptr) {
        request.cancel(m_closed ? CancelReason::Closing : CancelReason::Escape);
        return;
    }
    m_current = &request;
    write(request.prompt());
    notifyRequest();
    while (!request.isFinished()) {
        // Stops at the line that finishes the request; the lines behind it stay queued for the
        // next one.
        while (!request.isFinished() && !m_queue.empty()) {
            feed(takeFront());
        }
        if (request.isFinished()) {
            break;
        }
        // Either setting is enough to cancel: a session with the Cancel policy does so even when
        // whenDry is Wait.
        if (m_policy == WhenInputRunsOut::Cancel || whenDry == WhenInputRunsOut::Cancel) {
            request.cancel(CancelReason::InputRanOut);
            write("*Cancel*\n");
            break;
        }
        // A queued line also ends the wait, and the outer loop then feeds it.
        m_loop.runUntil([&] { return request.isFinished() || !m_queue.empty(); });
    }
    end();
}

// m_current is cleared before observers are told, so they receive nullptr. An accepted point
// becomes m_lastPoint even if the request was cancelled later.
void InputSession::end() {
    m_override.reset();
    InputRequest* request = std::exchange(m_current, nullptr);
    if (request != nullptr && request->acceptedPoint()) {
        m_lastPoint = *request->acceptedPoint();
    }
    notifyRequest();
}

void InputSession::feed(std::string_view line) {
    // Checked first, so an overlong line does not reach the idle handler either.
    if (line.size() > kMaxLineBytes) {
        write("*The line is " + std::to_string(line.size()) + " bytes, over the limit of " +
              std::to_string(kMaxLineBytes) + "; it was not taken*\n");
        if (m_current != nullptr) {
            write(m_current->prompt());
        }
        return;
    }
    if (m_current == nullptr && m_idleLine) {
        m_idleLine(line);
        return;
    }
    std::string echo(line);
    echo += '\n';
    write(echo);
    if (m_current == nullptr) {
        write("No input is requested now.\n");
        return;
    }
    if (isCancelLine(line)) {
        cancel(CancelReason::Escape);
        return;
    }
    // END, MID, ... at a point prompt snap the next pick, unless the request takes the word itself.
    const bool requestsWord = matchKeyword(m_current->options().keywords, line) ||
                              (m_current->options().bits & userinput::kArbitraryText) != 0;
    // The snap word is consumed here: the request stays on its step and the prompt is written
    // again.
    if (const auto snap = input::snapOverride(line); snap && m_current->takesSnaps() && !requestsWord) {
        m_override = snap;
        write(m_current->prompt());
        notifyRequest(); // a canvas shows where a pick now lands
        return;
    }
    // Any other line drops a pending one-shot snap, even if the request then rejects that line.
    m_override.reset();
    handle(m_current->submitLine(line));
}

// Needs a current request. Done writes nothing, since run() sees the finished request and calls
// end().
void InputSession::handle(const Reply& reply) {
    switch (reply.status) {
    case Reply::Status::Done:
        break;
    case Reply::Status::Next:
        if (!reply.message.empty()) {
            write(reply.message + "\n");
        }
        write(m_current->prompt());
        notifyRequest();
        break;
    case Reply::Status::Rejected:
        write(reply.message + "\n");
        write(m_current->prompt());
        break;
    }
    if (m_current->isFinished()) {
        m_loop.wake();
    }
}

void InputSession::submitLine(std::string_view line) { feed(line); }

std::optional<SnapHit> InputSession::snapAt(const Point3& p, double aperture) const {
    if (m_current == nullptr || !m_current->takesSnaps() || m_current->drawing() == nullptr) {
        return std::nullopt;
    }
    SnapQuery query;
    query.cursor = {p.x, p.y};
    query.aperture = aperture;
    // A one-shot snap replaces the standing modes even with object snap off; NONE is a set value
    // of 0, so it suppresses them.
    query.modes = m_override.value_or(m_aids.objectSnap ? m_aids.snapModes : SnapModes{0});
    if (m_current->rubberBand() == RubberBand::Line) {
        query.from = m_current->anchor();
    }
    return findSnap(*m_current->drawing(), query);
}

// A snap hit is returned as it is; ortho, polar and grid apply only when no snap is found.
Point3 InputSession::adjustedPick(const Point3& p, double aperture) const {
    if (const auto snapped = snapAt(p, aperture)) {
        return snapped->point;
    }
    std::optional<Point3> anchor;
    if (m_current != nullptr && m_current->rubberBand() == RubberBand::Line) {
        anchor = m_current->anchor();
    }
    return input::adjustedPick(m_aids, p, anchor);
}

std::optional<Point3> InputSession::takePick(const Point3& picked, double aperture, const std::string& echo) {
    // The override (if any) stays set while the pick is adjusted, and goes with this pick whatever it gives.
    const std::optional<SnapModes> override = m_override;
    // NONE (0) skips this check, so such a pick goes on without a snap.
    if (m_current != nullptr && override.value_or(0) != 0 && !snapAt(picked, aperture)) {
        // The person asked for that snap: a pick where it finds nothing is no point.
        m_override.reset();
        write(echo + "\nNo " + std::string(snapName(static_cast<SnapMode>(*override))) + " found there.\n");
        write(m_current->prompt());
        return std::nullopt;
    }
    const Point3 p = adjustedPick(picked, aperture);
    m_override.reset();
    return p;
}

void InputSession::submitPoint(const Point3& picked) {
    const double aperture = m_current != nullptr ? m_current->aperture() : 1;
    const auto p = takePick(picked, aperture, formatPoint(picked));
    if (!p) {
        return;
    }
    write(formatPoint(*p) + "\n");
    if (m_current == nullptr) {
        return;
    }
    handle(m_current->submitPoint(*p));
}

void InputSession::submitPoint(const Point3& picked, double aperture) {
    const auto p = takePick(picked, aperture, formatShownPoint(picked));
    if (!p) {
        return;
    }
    write(formatShownPoint(*p) + "\n");
    if (m_current == nullptr) {
        return;
    }
    handle(m_current->submitPoint(*p, aperture));
}

void InputSession::submitRectangle(model::Point2 corner1, model::Point2 corner2, InputRequest::Area area) {
    if (m_current == nullptr) {
        return;
    }
    // A drag's corners are picks too; a rectangle has no line to keep them on, so only the grid applies.
    m_override.reset();
    const auto onGrid = [this](model::Point2 c) {
        const Point3 p = input::adjustedPick(m_aids, {c.x, c.y, 0}, std::nullopt);
        return model::Point2{p.x, p.y};
    };
    corner1 = onGrid(corner1);
    // The request gets the original area and applies its own fixedArea().
    corner2 = onGrid(corner2);
    // After W or C the request makes that kind of area whatever the drag's direction: echo what it makes.
    const InputRequest::Area made = m_current->fixedArea().value_or(area);
    write(std::string(made == InputRequest::Area::Window ? "Window " : "Crossing ") +
          formatShownPoint({corner1.x, corner1.y, 0}) + " " + formatShownPoint({corner2.x, corner2.y, 0}) + "\n");
    handle(m_current->submitRectangle(corner1, corner2, area));
}

void InputSession::cancel(CancelReason reason) {
    // A finished request is still current until end() runs; this check keeps a second cancel from
    // writing another note.
    if (m_current == nullptr || m_current->isFinished()) {
        return;
    }
    m_current->cancel(reason);
    write("*Cancel*\n");
    m_loop.wake();
}

void InputSession::cancelRequestsOf(std::string_view requester) {
    // An empty name matches nothing, so requests without a requester are not cancelled by it.
    if (m_current != nullptr && !requester.empty() && m_current->requester() == requester) {
        cancel(CancelReason::ClientGone);
    }
}

void InputSession::close() {
    // Set before cancelling, so that a request started from here on is cancelled by run() at once.
    m_closed = true;
    cancel(CancelReason::Closing);
}

void InputSession::notifyQueued() { m_queueObservers.notify(); }

void InputSession::notifyRequest() { m_requestObservers.notify(m_current); }

} // namespace drawhost::input

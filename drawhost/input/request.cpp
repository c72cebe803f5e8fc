/*
 * Runs one question put to a person as a small state machine that takes typed lines, picked points
 * and dragged rectangles until an answer is complete. Typed coordinates and picks meet in the same
 * accept methods, so both follow the same rules, and each submission returns whether the request
 * is done, wants more input or refused it. Requests for a single value fill the answer and then
 * set its outcome, which ends them; a selection keeps returning to its first step after each pick
 * or area until an empty line closes it. The current step, the first point and the outline hold
 * half-given input, and the prompt, rubber band and reference point follow from them. Input sent
 * after the end is refused.
 */
#include "drawhost/input/request.h"

#include "drawhost/model/selection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace drawhost::input {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Short texts shown after a refused answer, as a drawing program's command line gives them.
constexpr const char* kEmptyRefused = "An empty answer is not allowed here.";
constexpr const char* kInvalidPoint = "Invalid point.";
constexpr const char* kNotZero = "The value must not be zero.";
constexpr const char* kNotNegative = "The value must not be negative.";
constexpr const char* kNoPointHere = "A point is not an answer here.";
constexpr const char* kSelectionHelp = "Expects a point or W, C, F, WP, CP, ALL, R, A; Enter ends the selection.";

// Angles come back counter-clockwise from +X in [0, 2pi).
double normalizedAngle(double radians) {
    // fmod keeps the sign of its first argument, so a negative angle needs a turn added: -90
    // degrees is -pi/2 here and leaves as 3pi/2.
    double a = std::fmod(radians, kTwoPi);
    if (a < 0) {
        a += kTwoPi;
    }
    // A tiny negative such as -1e-20 plus a full turn rounds to exactly 2pi, which lies outside
    // the half-open range, so it becomes 0.
    if (a >= kTwoPi) {
        a = 0;
    }
    return a;
}

// Measured in the XY plane with z ignored: from (0,0) to (0,-5) atan2 gives -pi/2, returned as
// 3pi/2. Two coinciding points give 0.
double angleBetween(const Point3& from, const Point3& to) {
    return normalizedAngle(std::atan2(to.y - from.y, to.x - from.x));
}

// Unlike the angle, the distance counts z: (0,0,0) to (1,2,2) is 3.
double distanceBetween(const Point3& a, const Point3& b) {
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
}

Reply done() { return {Reply::Status::Done, {}}; }
Reply next(std::string message = {}) { return {Reply::Status::Next, std::move(message)}; }
Reply rejected(std::string message) { return {Reply::Status::Rejected, std::move(message)}; }

// Drops z, because the fence and polygon searches take plan outlines.
std::vector<model::Point2> flat(const std::vector<Point3>& points) {
    std::vector<model::Point2> out;
    out.reserve(points.size());
    for (const Point3& p : points) {
        out.push_back({p.x, p.y});
    }
    return out;
}

} // namespace

std::string_view kindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Point:
        return "point";
    case RequestKind::Corner:
        return "corner";
    case RequestKind::Angle:
        return "angle";
    case RequestKind::Distance:
        return "distance";
    case RequestKind::Integer:
        return "integer";
    case RequestKind::Real:
        return "real";
    case RequestKind::String:
        return "string";
    case RequestKind::Keyword:
        return "keyword";
    case RequestKind::Entity:
        return "entity";
    case RequestKind::Selection:
        return "selection";
    }
    return "point";
}

std::string_view cancelText(CancelReason reason) {
    switch (reason) {
    case CancelReason::Escape:
        return "the input was cancelled";
    case CancelReason::InputRanOut:
        return "the input was cancelled: there is no more script or console input";
    case CancelReason::Console:
        return "the input was cancelled from the console";
    case CancelReason::ClientGone:
        return "the input was cancelled: the client that asked for it went away";
    case CancelReason::Closing:
        return "the input was cancelled: drawhost is closing";
    }
    return "the input was cancelled";
}

// The prompt is copied from m_setup because the parameter has already been moved from. Members
// initialise in the order the class declares them, so m_setup has to be declared before m_prompt.
InputRequest::InputRequest(Setup setup) : m_setup(std::move(setup)), m_prompt(m_setup.prompt) {
    if (m_setup.kind == RequestKind::Corner && !m_setup.basePoint) {
        throw std::invalid_argument("a corner request needs its base point");
    }
    // Refusing a null drawing here is what lets the pick and selection methods dereference it
    // without a test of their own.
    if ((m_setup.kind == RequestKind::Entity || m_setup.kind == RequestKind::Selection) &&
        m_setup.pick.drawing == nullptr) {
        throw std::invalid_argument("an entity or selection request needs the drawing");
    }
}

// Steps that follow a first input decide the shape by themselves; the starting step Value depends
// on the kind and on whether there is a base point. A distance request without one shows nothing
// at first and a line once its first point is given.
RubberBand InputRequest::rubberBand() const {
    if (isFinished()) {
        return RubberBand::None;
    }
    switch (m_step) {
    case Step::SecondPoint:
    case Step::OutlinePoint:
        // An outline without points has nothing to stretch from. anchor() relies on this None
        // before it takes the outline's last point.
        return m_outline.empty() && m_step == Step::OutlinePoint ? RubberBand::None : RubberBand::Line;
    case Step::OppositeCorner:
        return RubberBand::Rectangle;
    case Step::FirstCorner:
        return RubberBand::None;
    case Step::Value:
        break;
    }
    if (!m_setup.basePoint) {
        return RubberBand::None;
    }
    switch (m_setup.kind) {
    case RequestKind::Corner:
        return RubberBand::Rectangle;
    case RequestKind::Point:
    case RequestKind::Angle:
    case RequestKind::Distance:
        return RubberBand::Line;
    default:
        return RubberBand::None;
    }
}

// The fixed end of the rubber band; the cursor is the other end. It asks rubberBand() first, so
// the two agree and nullopt means that nothing is drawn.
std::optional<Point3> InputRequest::anchor() const {
    switch (rubberBand()) {
    case RubberBand::None:
        return std::nullopt;
    case RubberBand::Line:
        if (m_step == Step::OutlinePoint) {
            return m_outline.back();
        }
        return m_step == Step::SecondPoint ? m_firstPoint : m_setup.basePoint;
    case RubberBand::Rectangle:
        return m_step == Step::OppositeCorner ? m_firstPoint : m_setup.basePoint;
    }
    return std::nullopt;
}

// True for the kinds whose answer is a point or is measured between points. Entity and selection
// picks search the drawing around the picked place instead, so they are left out.
bool InputRequest::takesSnaps() const {
    switch (m_setup.kind) {
    case RequestKind::Point:
    case RequestKind::Corner:
    case RequestKind::Angle:
    case RequestKind::Distance:
        return !isFinished();
    default:
        return false;
    }
}

// The point given to parsePoint along with typed text. The nearest context wins: the first point
// or last outline point of the current step, then the last point accepted by this request, then
// the base point, and finally the setup's last point.
Point3 InputRequest::reference() const {
    if (m_step == Step::SecondPoint && m_firstPoint) {
        return *m_firstPoint;
    }
    if (m_step == Step::OppositeCorner && m_firstPoint) {
        return *m_firstPoint;
    }
    if (m_step == Step::OutlinePoint && !m_outline.empty()) {
        return m_outline.back();
    }
    if (m_acceptedPoint) {
        return *m_acceptedPoint;
    }
    return m_setup.basePoint.value_or(m_setup.lastPoint);
}

void InputRequest::enterStep(Step step, std::string prompt) {
    m_step = step;
    m_prompt = std::move(prompt);
}

std::string InputRequest::selectionPrompt() const { return m_removing ? "Remove objects: " : m_setup.prompt; }

// Setting the outcome is what completes the request, so callers fill in the text, number, point or
// entity first.
Reply InputRequest::finishWith(Outcome outcome) {
    m_answer.outcome = outcome;
    return done();
}

// Does nothing once there is an outcome, so a late cancel cannot overwrite an answer. The entities
// gathered so far are dropped, so a cancelled selection does not look like a partial one.
void InputRequest::cancel(CancelReason reason) {
    if (isFinished()) {
        return;
    }
    m_answer.outcome = Outcome::Cancelled;
    m_answer.cancelReason = reason;
    m_answer.selection.clear();
}

Reply InputRequest::submitLine(std::string_view line) {
    if (isFinished()) {
        return rejected("The request has ended.");
    }
    if (m_setup.kind == RequestKind::Selection) {
        return submitSelectionLine(line);
    }
    // This step belongs to angles and distances measured between two points. With a first point
    // already given, an empty line is refused whatever the option bits say, and neither a plain
    // number nor a keyword is tried.
    if (m_step == Step::SecondPoint) {
        const std::string_view t = trimmed(line);
        if (t.empty()) {
            return rejected("Requires a second point.");
        }
        const auto p = parsePoint(t, reference());
        return p ? acceptPoint(*p, m_setup.pick.aperture) : rejected(kInvalidPoint);
    }
    return submitValueLine(line);
}

// The last resort for a line that did not parse as the kind asked for. Because it runs after the
// parsers, text that reads as a valid value is taken as that value even if a keyword is spelled
// the same. Keywords come before arbitrary text, which would otherwise swallow them.
Reply InputRequest::keywordOrText(std::string_view line, const char* invalidMessage) {
    if (auto keyword = matchKeyword(m_setup.options.keywords, line)) {
        m_answer.text = std::move(*keyword);
        return finishWith(Outcome::Keyword);
    }
    if ((m_setup.options.bits & userinput::kArbitraryText) != 0) {
        m_answer.text = std::string(trimmed(line));
        return finishWith(Outcome::Text);
    }
    return rejected(invalidMessage);
}

// Done means only that the value is acceptable: the outcome is untouched and the request stays
// open. Callers pass on any other status and otherwise store the number and finish themselves.
Reply InputRequest::checkNumber(double value, bool allowNegative) {
    const std::int32_t bits = m_setup.options.bits;
    if ((bits & userinput::kNoZero) != 0 && value == 0) {
        return rejected(kNotZero);
    }
    if (!allowNegative && (bits & userinput::kNoNegative) != 0 && value < 0) {
        return rejected(kNotNegative);
    }
    return done();
}

Reply InputRequest::submitValueLine(std::string_view line) {
    const std::string_view t = trimmed(line);
    const RequestKind kind = m_setup.kind;
    // Strings are handled before the empty test because an empty string is itself an answer; the
    // option that refuses empty input has no effect on them.
    if (kind == RequestKind::String) {
        std::string text(t);
        if (!m_setup.stringAllowsSpaces) {
            // Keeps the first word: "two words" becomes "two". With no blank the search returns
            // npos and substr keeps the whole text.
            text = text.substr(0, text.find_first_of(" \t"));
        }
        m_answer.text = std::move(text);
        return finishWith(Outcome::Value);
    }
    if (t.empty()) {
        if ((m_setup.options.bits & userinput::kNoEmpty) != 0) {
            return rejected(kEmptyRefused);
        }
        return finishWith(Outcome::Empty);
    }
    switch (kind) {
    case RequestKind::Point:
    case RequestKind::Corner:
    case RequestKind::Entity:
        // Coordinates are tried before keywords. For an entity request they act as a pick at that
        // place, and finding nothing there is a refusal.
        if (const auto p = parsePoint(t, reference())) {
            return acceptPoint(*p, m_setup.pick.aperture);
        }
        return keywordOrText(t, kInvalidPoint);
    case RequestKind::Angle:
        if (const auto degrees = parseNumber(t)) {
            // Typed angles are degrees. Normalizing before the zero check makes 360 count as 0,
            // while -90 becomes 3pi/2 and is not refused as negative.
            const double radians = normalizedAngle(*degrees * std::numbers::pi / 180.0);
            if (Reply r = checkNumber(radians, true); r.status != Reply::Status::Done) {
                return r;
            }
            m_answer.number = radians;
            return finishWith(Outcome::Value);
        }
        // Text that is not a number may still be a point: the end of the angle when there is a
        // base point, otherwise the first of two points.
        if (const auto p = parsePoint(t, reference())) {
            return acceptPoint(*p, m_setup.pick.aperture);
        }
        return keywordOrText(t, "Requires an angle or two points.");
    case RequestKind::Distance:
        if (const auto value = parseNumber(t)) {
            if (Reply r = checkNumber(*value, false); r.status != Reply::Status::Done) {
                return r;
            }
            m_answer.number = *value;
            return finishWith(Outcome::Value);
        }
        if (const auto p = parsePoint(t, reference())) {
            return acceptPoint(*p, m_setup.pick.aperture);
        }
        return keywordOrText(t, "Requires a distance or two points.");
    case RequestKind::Integer: {
        const ParsedInteger parsed = parseInteger16(t);
        // A number outside 16 bits, such as 40000, is refused at once. It does not fall through to
        // keywords or arbitrary text, as a word would.
        if (parsed.status == IntegerParse::OutOfRange) {
            return rejected("Requires an integer between -32768 and 32767.");
        }
        if (parsed.status == IntegerParse::Ok) {
            if (Reply r = checkNumber(parsed.value, false); r.status != Reply::Status::Done) {
                return r;
            }
            m_answer.integer = parsed.value;
            return finishWith(Outcome::Value);
        }
        return keywordOrText(t, "Requires an integer value.");
    }
    case RequestKind::Real:
        if (const auto value = parseNumber(t)) {
            if (Reply r = checkNumber(*value, false); r.status != Reply::Status::Done) {
                return r;
            }
            m_answer.number = *value;
            return finishWith(Outcome::Value);
        }
        return keywordOrText(t, "Requires a number.");
    case RequestKind::Keyword:
        // Here the keyword is the value asked for, so the outcome is Value; the other kinds report
        // a matched keyword as Outcome::Keyword.
        if (auto keyword = matchKeyword(m_setup.options.keywords, t)) {
            m_answer.text = std::move(*keyword);
            return finishWith(Outcome::Value);
        }
        if ((m_setup.options.bits & userinput::kArbitraryText) != 0) {
            m_answer.text = std::string(t);
            return finishWith(Outcome::Text);
        }
        return rejected("Invalid option keyword.");
    // Neither kind gets this far: strings returned above, and submitLine sends selections to their
    // own method.
    case RequestKind::String:
    case RequestKind::Selection:
        break;
    }
    return rejected(kInvalidPoint);
}

Reply InputRequest::submitPoint(const Point3& p) { return submitPoint(p, m_setup.pick.aperture); }

// The aperture is given per pick and matters where the point is used to find an entity. Typed
// points use the one from the setup.
Reply InputRequest::submitPoint(const Point3& p, double aperture) {
    if (isFinished()) {
        return rejected("The request has ended.");
    }
    switch (m_setup.kind) {
    case RequestKind::Point:
    case RequestKind::Corner:
    case RequestKind::Angle:
    case RequestKind::Distance:
    case RequestKind::Entity:
        return acceptPoint(p, aperture);
    case RequestKind::Selection:
        return acceptSelectionPoint(p, aperture);
    case RequestKind::Integer:
    case RequestKind::Real:
    case RequestKind::String:
    case RequestKind::Keyword:
        break;
    }
    return rejected(kNoPointHere);
}

// Shared by typed and picked points for the kinds other than selection. It expects the request to
// be still open, which its callers have checked.
Reply InputRequest::acceptPoint(const Point3& p, double aperture) {
    switch (m_setup.kind) {
    case RequestKind::Point:
    case RequestKind::Corner:
        m_acceptedPoint = p;
        m_answer.point = p;
        return finishWith(Outcome::Value);
    case RequestKind::Entity: {
        const auto hit = model::pickAt(*m_setup.pick.drawing, {p.x, p.y}, aperture, shownFilter());
        // A miss returns before anything is stored, so the request stays open with the same
        // reference point.
        if (!hit) {
            return rejected("Nothing found at that point.");
        }
        m_acceptedPoint = p;
        m_answer.entity = *hit;
        m_answer.point = p;
        return finishWith(Outcome::Value);
    }
    case RequestKind::Angle:
    case RequestKind::Distance: {
        const std::optional<Point3> from = measuredFrom();
        m_acceptedPoint = p;
        // With no base point the first pick becomes the start and the request goes on: (0,0) and
        // then (3,4) answer a distance with 5. With a base point a single pick is enough.
        if (!from) {
            m_firstPoint = p;
            enterStep(Step::SecondPoint, "Specify second point: ");
            return next();
        }
        const double value = measured(*from, p);
        // A refused zero distance leaves the step and the first point alone, so another second
        // point can follow.
        if (m_setup.kind == RequestKind::Distance) {
            if (Reply r = checkNumber(value, false); r.status != Reply::Status::Done) {
                return r;
            }
        }
        m_answer.number = value;
        return finishWith(Outcome::Value);
    }
    default:
        break;
    }
    return rejected(kNoPointHere);
}

// Empty means that the start is still to be given. acceptPoint and previewAt both ask here, so the
// preview measures from the same point as the answer will.
std::optional<Point3> InputRequest::measuredFrom() const {
    return m_step == Step::SecondPoint ? m_firstPoint : m_setup.basePoint;
}

double InputRequest::measured(const Point3& from, const Point3& p) const {
    return m_setup.kind == RequestKind::Angle ? angleBetween(from, p) : distanceBetween(from, p);
}

// Builds the answer that a pick at p would give and hands it to the preview callback. It works on
// a copy, so moving the cursor changes nothing in the request.
std::vector<model::Geometry> InputRequest::previewAt(const Point3& p) const {
    if (!m_setup.preview || isFinished()) {
        return {};
    }
    Answer wouldBe = m_answer;
    switch (m_setup.kind) {
    case RequestKind::Point:
    case RequestKind::Corner:
        wouldBe.point = p;
        break;
    case RequestKind::Angle:
    case RequestKind::Distance: {
        const std::optional<Point3> from = measuredFrom();
        if (!from) {
            return {};
        }
        wouldBe.point = p;
        wouldBe.number = measured(*from, p);
        // A picked distance is never negative; a zero one where zero is refused gives no answer.
        if (m_setup.kind == RequestKind::Distance && (m_setup.options.bits & userinput::kNoZero) != 0 &&
            wouldBe.number == 0) {
            return {};
        }
        break;
    }
    // For the remaining kinds the cursor position is not used; the callback gets the answer as it
    // stands.
    default:
        return m_setup.preview(m_answer);
    }
    wouldBe.outcome = Outcome::Value;
    return m_setup.preview(wouldBe);
}

// The same line means different things by step: an empty one closes an outline, ends the selection
// at the starting step and is refused while a corner is awaited. What is not consumed as a word is
// parsed as a point at the end.
Reply InputRequest::submitSelectionLine(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (m_step == Step::OutlinePoint) {
        if (t.empty()) {
            // The outline goes to the search with however many points it has; applySelection then
            // clears it and returns to the starting step.
            const std::vector<model::Point2> outline = flat(m_outline);
            const model::Drawing& d = *m_setup.pick.drawing;
            const model::Filter f = shownFilter();
            std::vector<model::Handle> found;
            if (m_collect == Collect::Fence) {
                found = model::selectFence(d, outline, f);
            } else if (m_collect == Collect::WindowPolygon) {
                found = model::selectWindowPolygon(d, outline, f);
            } else {
                found = model::selectCrossingPolygon(d, outline, f);
            }
            return applySelection(found);
        }
        // Takes back the last outline point. On an empty outline it changes nothing but is still
        // accepted, and it has this meaning only while an outline is being drawn.
        if (t == "U" || t == "u") {
            if (!m_outline.empty()) {
                m_outline.pop_back();
            }
            return next();
        }
    } else if (m_step == Step::Value) {
        if (t.empty()) {
            return finishWith(Outcome::Value);
        }
        // Words are tried before coordinates, and only at the starting step, so W typed while a
        // corner is awaited is parsed as a point.
        if (const auto word = parseSelectionWord(t)) {
            switch (*word) {
            case SelectionWord::Window:
                m_collect = Collect::Window;
                enterStep(Step::FirstCorner, "Specify first corner: ");
                return next();
            case SelectionWord::Crossing:
                m_collect = Collect::Crossing;
                enterStep(Step::FirstCorner, "Specify first corner: ");
                return next();
            case SelectionWord::Fence:
                m_collect = Collect::Fence;
                m_outline.clear();
                enterStep(Step::OutlinePoint, "Specify first fence point: ");
                return next();
            case SelectionWord::WindowPolygon:
            case SelectionWord::CrossingPolygon:
                m_collect = *word == SelectionWord::WindowPolygon ? Collect::WindowPolygon : Collect::CrossingPolygon;
                m_outline.clear();
                enterStep(Step::OutlinePoint, "Specify first polygon point: ");
                return next();
            case SelectionWord::All:
                // Needs no points, so it is applied at once and, like an area, respects the remove
                // mode.
                return applySelection(model::selectAll(*m_setup.pick.drawing, shownFilter()));
            case SelectionWord::Remove:
                // The mode lasts over further picks and areas until A is typed. What is already
                // selected stays until something found takes it out.
                m_removing = true;
                enterStep(Step::Value, selectionPrompt());
                return next();
            case SelectionWord::Add:
                m_removing = false;
                enterStep(Step::Value, selectionPrompt());
                return next();
            }
        }
    }
    // The outline and starting steps have dealt with an empty line above, so this refuses one
    // given in place of a corner.
    if (t.empty()) {
        return rejected("Requires a point.");
    }
    if (const auto p = parsePoint(t, reference())) {
        return acceptSelectionPoint(*p, m_setup.pick.aperture);
    }
    return rejected(m_step == Step::Value ? kSelectionHelp : kInvalidPoint);
}

Reply InputRequest::acceptSelectionPoint(const Point3& p, double aperture) {
    // Stored before the search, so even a pick that hits nothing becomes the reference for later
    // typed coordinates.
    m_acceptedPoint = p;
    const model::Drawing& d = *m_setup.pick.drawing;
    const model::Filter f = shownFilter();
    switch (m_step) {
    case Step::Value: {
        if (const auto hit = model::pickAt(d, {p.x, p.y}, aperture, f)) {
            return applySelection({*hit});
        }
        // A pick that finds nothing starts a window, as on a drawing program's canvas: dragged to the
        // right it is a window, to the left a crossing.
        m_collect = Collect::Implicit;
        m_firstPoint = p;
        enterStep(Step::OppositeCorner, "Specify opposite corner: ");
        return next();
    }
    case Step::FirstCorner:
        m_firstPoint = p;
        enterStep(Step::OppositeCorner, "Specify opposite corner: ");
        return next();
    case Step::OppositeCorner: {
        const model::Point2 a{m_firstPoint->x, m_firstPoint->y};
        const model::Point2 b{p.x, p.y};
        // An explicit W or C ignores the direction of the drag. For an implicit area, a first
        // corner at x = 10 and a second at x = 4 give a crossing; equal x counts as a window.
        const bool window = m_collect == Collect::Window || (m_collect == Collect::Implicit && b.x >= a.x);
        return applySelection(window ? model::selectWindow(d, a, b, f) : model::selectCrossing(d, a, b, f));
    }
    case Step::OutlinePoint:
        m_outline.push_back(p);
        // Enters the same step again just to change the prompt from the first point to the next
        // one.
        enterStep(Step::OutlinePoint,
                  m_collect == Collect::Fence ? "Specify next fence point: " : "Specify next polygon point: ");
        return next();
    case Step::SecondPoint:
        break;
    }
    return rejected(kInvalidPoint);
}

// Takes both corners at once, so it is accepted only while no corner or outline is half given. The
// caller's area applies unless W or C was typed before.
Reply InputRequest::submitRectangle(model::Point2 corner1, model::Point2 corner2, Area area) {
    if (isFinished()) {
        return rejected("The request has ended.");
    }
    if (m_setup.kind != RequestKind::Selection || (m_step != Step::Value && m_step != Step::FirstCorner)) {
        return rejected("A window is not an answer here.");
    }
    // After W or C the drag gives both corners at once, and the word said what kind of area it is.
    const Area chosen = fixedArea().value_or(area);
    const model::Drawing& d = *m_setup.pick.drawing;
    const model::Filter f = shownFilter();
    return applySelection(chosen == Area::Window ? model::selectWindow(d, corner1, corner2, f)
                                                 : model::selectCrossing(d, corner1, corner2, f));
}

// The kind of area already settled by W or C while its corners are awaited. An implicit area gives
// nullopt, because the direction of the drag still decides it.
std::optional<InputRequest::Area> InputRequest::fixedArea() const {
    if (isFinished() || (m_step != Step::FirstCorner && m_step != Step::OppositeCorner)) {
        return std::nullopt;
    }
    switch (m_collect) {
    case Collect::Window:
        return Area::Window;
    case Collect::Crossing:
        return Area::Crossing;
    default:
        return std::nullopt;
    }
}

model::Filter InputRequest::shownFilter() const {
    const model::Drawing* d = m_setup.pick.drawing;
    // Whatever the person answers comes from what they see; with every layer on the filter stays as it
    // is, so a window is still answered from the index alone.
    if (d == nullptr || !d->hasLayersOff()) {
        return m_setup.pick.filter;
    }
    // The added condition holds the drawing's pointer, so the filter must not be used after the
    // drawing is gone.
    return m_setup.pick.filter.alsoRequiring([d](const model::Entity& e) { return d->isLayerShown(e.layer); });
}

// Picks, areas, outlines and ALL all end here. m_selected answers whether a handle is in the
// selection and the answer's vector keeps the order of picking, so both must change together. An
// empty result is not an error: it reports "0 found" and returns to the starting step.
Reply InputRequest::applySelection(const std::vector<model::Handle>& found) {
    std::vector<model::Handle>& items = m_answer.selection;
    std::size_t changed = 0;
    if (m_removing) {
        // Collecting the handles first lets the vector be swept once, with the others keeping
        // their order. A handle listed twice counts once, since its second erase finds nothing.
        std::unordered_set<std::uint64_t> removed;
        for (const model::Handle h : found) {
            if (m_selected.erase(h.value()) != 0) {
                removed.insert(h.value());
            }
        }
        changed = removed.size();
        std::erase_if(items, [&](model::Handle h) { return removed.count(h.value()) != 0; });
    } else {
        for (const model::Handle h : found) {
            // insert reports true only for a handle not yet present, so picking an entity again
            // neither repeats it nor moves it.
            if (m_selected.insert(h.value()).second) {
                items.push_back(h);
                ++changed;
            }
        }
    }
    // Clears the half-given input so that the next line or pick starts afresh. The remove mode is
    // kept, and selectionPrompt() shows it.
    m_collect = Collect::None;
    m_outline.clear();
    m_firstPoint.reset();
    enterStep(Step::Value, selectionPrompt());
    std::string report = std::to_string(found.size()) + " found";
    if (m_removing) {
        report += ", " + std::to_string(changed) + " removed";
    } else if (changed != found.size()) {
        // With 4 selected and 5 found, 2 of them already in, the report is "5 found (2 duplicate),
        // 7 total".
        report += " (" + std::to_string(found.size() - changed) + " duplicate)";
    }
    report += ", " + std::to_string(items.size()) + " total";
    return next(std::move(report));
}

} // namespace drawhost::input

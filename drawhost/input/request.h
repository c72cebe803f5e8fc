#pragma once
// One input request: what a host member asks a person (or a script) for, answered by typed lines or by
// structured answers from a canvas. A request is a small state machine; it never waits by itself (the
// session runs it, session.h) and never writes to the command line (the session echoes and prompts).
//
// For a canvas, a request tells what a click means now:
//   kind()        the member's request kind (fixed for its life)
//   prompt()      the text of the current step ("Specify opposite corner: " after the first corner of W)
//   rubberBand()  None, a Line from anchor() to the cursor, or a Rectangle from anchor() to the cursor
//   outline()     the points collected so far by a fence or polygon step
//   pendingSelection()  what a selection request holds so far, to highlight it
//   previewAt(p)  what the asking command would make if a pick at p answered now (Setup::preview)
//   fixedArea()   Window after W, Crossing after C: what a drag or an opposite corner makes whatever its
//                 direction (otherwise the direction decides)
// A click is submitPoint(p, aperture) with the canvas's aperture; a window/crossing drag in a selection
// is submitRectangle(). Every pick and selection of a request leaves out the entities on layers that are
// off: the person answers from what is shown (a client's own Select still sees them).

#include "drawhost/input/command_language.h"

#include "drawhost/model/drawing.h"
#include "drawhost/model/filter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace drawhost::input {

enum class RequestKind { Point, Corner, Angle, Distance, Integer, Real, String, Keyword, Entity, Selection };
std::string_view kindName(RequestKind kind); // "point", "corner", ..., "entity", "selection"

// The options InitializeUserInput sets for the next request.
namespace userinput {
constexpr std::int32_t kNoEmpty = 1;         // an empty line is refused (re-prompt)
constexpr std::int32_t kNoZero = 2;          // zero refused for numbers, distances and angles
constexpr std::int32_t kNoNegative = 4;      // negative numbers and distances refused
constexpr std::int32_t kArbitraryText = 128; // text that is neither the value nor a keyword is returned as typed
// Bits a host of this kind knows; the ones not named above change nothing here.
constexpr std::int32_t kKnownBits = 0x3FF;
} // namespace userinput

struct InputOptions {
    std::int32_t bits = 0;
    std::vector<std::string> keywords; // as declared, in order
};

enum class RubberBand { None, Line, Rectangle };

// Why a request was cancelled; each gives the host exception its text (cancelText()).
enum class CancelReason {
    Escape,      // "^C" or Esc
    InputRanOut, // headless without --wait-input: no more script or console input
    Console,     // Console1.Cancel()
    ClientGone,  // the client that made the request disconnected
    Closing,     // drawhost is exiting
};
std::string_view cancelText(CancelReason reason);

enum class Outcome {
    Pending,
    Value,     // the value asked for (see Answer)
    Keyword,   // a keyword of the options (Answer::text holds it as declared)
    Text,      // arbitrary text, accepted because of kArbitraryText (Answer::text as typed)
    Empty,     // Enter with nothing typed (only when kNoEmpty is not set)
    Cancelled, // Answer::cancelReason says why
};

struct Answer {
    Outcome outcome = Outcome::Pending;
    Point3 point;                         // Point, Corner; Entity: the pick point
    double number = 0;                    // Angle (radians, 0..2pi), Distance, Real
    std::int32_t integer = 0;             // Integer
    std::string text;                     // String, Keyword, or the text of Outcome::Keyword / Text
    model::Handle entity;                 // Entity
    std::vector<model::Handle> selection; // Selection: in the order selected, no duplicates
    CancelReason cancelReason = CancelReason::Escape;
};

// The shapes an answer would make, as the asking command would make them: a circle of the radius a pick
// gives, the selection moved to it. Given the answer a pick would be (Outcome::Value), or, at a step that
// takes no point (the text of TEXT), the answer as it stands (Outcome::Pending).
using Preview = std::function<std::vector<model::Geometry>(const Answer& wouldBe)>;

// What one submitted answer did.
struct Reply {
    enum class Status {
        Done,     // the request has its answer
        Next,     // accepted; the request moved to its next step (prompt() changed)
        Rejected, // not accepted; the step is unchanged
    };
    Status status = Status::Rejected;
    // Rejected: the short reason ("Invalid point."). Next: an optional report ("2 found").
    std::string message;
};

// What a request needs of the drawing: entity picks and selections.
struct PickContext {
    const model::Drawing* drawing = nullptr;
    double aperture = 1.0; // drawing units around a picked point
    model::Filter filter;  // selections only
};

class InputRequest {
public:
    struct Setup {
        RequestKind kind = RequestKind::Point;
        std::string prompt;              // the first step's prompt, as the member received it
        std::optional<Point3> basePoint; // Point / Angle / Distance: optional; Corner: required
        InputOptions options;
        bool stringAllowsSpaces = true; // String: false cuts the answer at its first blank
        PickContext pick;               // Entity and Selection
        Point3 lastPoint;               // what "@" is relative to without a base point
        std::string requester;          // who asked (the bus caller), for cancel-on-disconnect
        Preview preview;                // empty for none (a client's requests)
    };

    explicit InputRequest(Setup setup);

    RequestKind kind() const { return m_setup.kind; }
    const std::string& prompt() const { return m_prompt; }
    RubberBand rubberBand() const;
    std::optional<Point3> anchor() const;
    const std::vector<Point3>& outline() const { return m_outline; }
    const InputOptions& options() const { return m_setup.options; }
    const std::string& requester() const { return m_setup.requester; }
    const std::vector<model::Handle>& pendingSelection() const { return m_answer.selection; }
    // The drawing its picks look at (null for none), and whether a pick now asks for a point, so object
    // snaps apply (point, corner, angle and distance requests).
    const model::Drawing* drawing() const { return m_setup.pick.drawing; }
    double aperture() const { return m_setup.pick.aperture; }
    bool takesSnaps() const;
    // What the preview makes of the answer a pick at p would give now, measured as submitPoint measures
    // it (a distance from the base point, an angle); empty without a preview, once finished, at a step
    // of its own (the second point of a distance without a base point), or where p gives no answer the
    // request takes (a zero radius where zero is refused). A step that takes no point ignores p.
    std::vector<model::Geometry> previewAt(const Point3& p) const;

    bool isFinished() const { return m_answer.outcome != Outcome::Pending; }
    const Answer& answer() const { return m_answer; }
    // The last point this request accepted (for the session's "@").
    const std::optional<Point3>& acceptedPoint() const { return m_acceptedPoint; }

    // A typed line. "^C" is not handled here (the session cancels); an empty line is Enter.
    Reply submitLine(std::string_view line);
    // A picked point, as if its coordinates were typed.
    Reply submitPoint(const Point3& p);
    // A click with the canvas's own aperture (drawing units, not below 0), which follows its zoom: an
    // entity or selection pick at p finds what pickAt finds within `aperture`, and the pick point is p
    // itself, where the person clicked. Every other step takes p as submitPoint(p) does.
    Reply submitPoint(const Point3& p, double aperture);
    // A drag in a selection: Window (entirely inside) or Crossing (inside or touching). Accepted where
    // the selection waits for a pick or, after W or C, for the first corner; there fixedArea() wins over
    // `area`.
    enum class Area { Window, Crossing };
    Reply submitRectangle(model::Point2 corner1, model::Point2 corner2, Area area);
    std::optional<Area> fixedArea() const;
    // Ends the request as cancelled; a finished request stays as it is.
    void cancel(CancelReason reason);

private:
    enum class Step {
        Value,          // the member's own first step
        SecondPoint,    // Angle / Distance after a first point: the second point
        FirstCorner,    // selection W / C: first corner
        OppositeCorner, // selection W / C / implicit window: opposite corner
        OutlinePoint,   // selection F / WP / CP: one more point, empty line ends
    };
    enum class Collect { None, Window, Crossing, Implicit, Fence, WindowPolygon, CrossingPolygon };

    Reply submitValueLine(std::string_view line);
    Reply submitSelectionLine(std::string_view line);
    Reply acceptPoint(const Point3& p, double aperture);
    Reply acceptSelectionPoint(const Point3& p, double aperture);
    Reply finishWith(Outcome outcome);
    Reply keywordOrText(std::string_view line, const char* invalidMessage);
    Reply checkNumber(double value, bool allowNegative);
    // The point a pick gives an angle or distance from (nullopt: the pick is that first point), and what
    // it measures from there.
    std::optional<Point3> measuredFrom() const;
    double measured(const Point3& from, const Point3& p) const;
    Reply applySelection(const std::vector<model::Handle>& found);
    // The request's filter, leaving out entities on layers that are off: a person picks what is shown.
    model::Filter shownFilter() const;
    Point3 reference() const;
    void enterStep(Step step, std::string prompt);
    std::string selectionPrompt() const;

    Setup m_setup;
    Answer m_answer;
    std::string m_prompt;
    Step m_step = Step::Value;
    std::optional<Point3> m_firstPoint; // Angle / Distance first point, selection first corner
    std::optional<Point3> m_acceptedPoint;
    Collect m_collect = Collect::None;
    std::vector<Point3> m_outline;
    bool m_removing = false;                      // selection: R mode
    std::unordered_set<std::uint64_t> m_selected; // handle values in m_answer.selection
};

} // namespace drawhost::input

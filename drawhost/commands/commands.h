#pragma once
// drawhost's own commands: LINE, CIRCLE, ARC, PLINE, TEXT, ERASE, MOVE, COPY, ROTATE, SCALE, MIRROR, ZOOM
// and LAYER, with the usual short aliases (commandNamed), and U (UNDO) and REDO over the drawing's history. Each
// command's changes are one undo step (model::History::Step), cancelled or not. A person types one on the command line
// while no input request waits, or starts it from the window's toolbar; a script line, or a line of a client's command
// text (Console1.Command), that names one while nothing waits runs it just the same (runQueued); a client's
// Console1.Enqueue lines never do (input::LineUse). A command asks for its points, distances,
// texts and objects with the same input requests a client's members use (input/request.h), run by the
// same session, so typed, relative and polar points, rubber-band picks and W/C/F/ALL selections work
// alike; Esc cancels the request and ends the command (what it drew so far stays, as in a drawing
// program). Enter on an empty line repeats the last command.
// The curve edits OFFSET, TRIM, EXTEND and FILLET are in curve_commands.cpp, over model/curve_edit.h.
//
// A command runs its requests in the session's modal wait, like a member does. While it runs the program
// serves no client call (isRunning(); the program's bus pump holds them), and a command cannot start
// while a client's request waits for input (execute() refuses it with a note). New entities go on the
// drawing's current layer, except what a curve edit makes of an object (an offset copy, a trimmed part, a
// fillet's arc), which takes that object's layer, colour and linetype.

#include "drawhost/input/session.h"
#include "drawhost/model/drawing.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/history.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/transform.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::commands {

// What ZOOM asks of a window's view; a headless drawhost has none.
class View {
public:
    virtual ~View() = default;
    virtual void zoomExtents() = 0;
    virtual void zoomWindow(model::Point2 corner1, model::Point2 corner2) = 0;
};

// The entities a person selected at Command: before starting a command (pick-first selection): the
// window's canvas. A command a person starts that asks for objects takes them instead of asking.
class Preselection {
public:
    virtual ~Preselection() = default;
    // Hands over the entities selected now, in the order picked, and clears the selection; empty for none.
    virtual std::vector<model::Handle> take() = 0;
};

// What U and REDO (and the window's Edit menu) say they undo or redo next: "Undo LINE", "Redo Color";
// "Undo" alone for a step without a name. A view's change (ZOOM, the wheel) is no undo step: U right
// after a ZOOM undoes the edit before it, and says which.
std::string undoText(const model::History& history);
std::string redoText(const model::History& history);

// The text height TEXT offers until a person chooses another.
inline constexpr double kDefaultTextHeight = 2.5;

class CommandEngine {
public:
    // Takes the session's lines typed while no request waits (InputSession::setIdleLineHandler) for as
    // long as the engine lives. Both must outlive it.
    CommandEngine(model::Drawing& drawing, input::InputSession& session);
    CommandEngine(const CommandEngine&) = delete;
    CommandEngine& operator=(const CommandEngine&) = delete;
    ~CommandEngine();

    // The command a typed word names (any case): its name or an alias; nullopt for none.
    static std::optional<std::string_view> commandNamed(std::string_view word);
    // The drawing commands' names, in the order the toolbar shows them (U and REDO are in the Edit menu).
    static std::span<const std::string_view> commandNames();

    enum class Start {
        Ran,     // the command ran (and has ended)
        Nothing, // an empty line with no command before it
        Unknown, // the line names no command (a note says so)
        Refused, // a client's request waits for input, a command runs already, or the session is closed
    };
    // Runs the command `line` names; an empty line repeats the last command. Returns when it has ended.
    Start execute(std::string_view line);
    // A toolbar's button: runs `name` now, or, while a command of the person runs, cancels that one and
    // runs this one once it has ended.
    void request(std::string_view name);
    // While no request waits and no command runs: takes each queued line that names a command (or an
    // empty one, once a command ran) and may start one (input::LineUse) and runs it. A queued line that
    // is no command, or a client's input, stops it: such lines answer the next request. A command a
    // client's command text started is cancelled once the queued lines run out, never left waiting.
    void runQueued();
    // A client's command text (Document.SendCommand): the first line names the command, the others
    // answer its requests. Queued as Console1.Command queues it, but run now, so the call returns once
    // the command has ended. Empty when it ran; else why not.
    std::string runClientCommand(const std::string& text);

    // Takes grip `grip` (grips.h, gripsOf) of `entity` to the point the person gives next, asked for as
    // every point is ("Specify stretch point: ", or "Specify move point: " for a grip that moves the
    // entity), so snaps, ortho and typed coordinates serve it; "@" is relative to the grip. One undo step
    // named STRETCH or MOVE; Esc or Enter leaves the entity as it was. Refused as execute() refuses.
    Start editGrip(model::Handle entity, std::size_t grip);
    // The same for several grips at one point (the ends of two walls that meet): each is taken to the
    // point the person gives, each as its own kind says, in one step; the first names the edit. Those on
    // a locked layer stay, with a notice line.
    struct GripRef {
        model::Handle entity;
        std::size_t grip = 0;
    };
    Start editGrips(std::span<const GripRef> grips);

    bool isRunning() const { return m_running; }
    const std::string& lastCommand() const { return m_last; }

    // The view ZOOM acts on; null for none (the engine then says so). It must outlive the engine or be
    // replaced first.
    void setView(View* view) { m_view = view; }
    // Where a person's selection made before a command comes from; null for none. It must outlive the
    // engine or be replaced first. A client's command text never takes it (its own lines select).
    void setPreselection(Preselection* preselection) { m_preselection = preselection; }
    // Called whenever runQueued() may find work: lines were queued, a request or a command ended. The
    // program arranges a runQueued() from its event loop (never from inside this call).
    void setWakeUp(std::function<void()> wakeUp) { m_wakeUp = std::move(wakeUp); }
    // Called after each command has ended (the program then serves the calls that waited).
    void setCommandEnded(std::function<void()> ended) { m_ended = std::move(ended); }
    // Told as each command starts and once it has ended (cancelled or not), with its name ("LINE"): the
    // events clients subscribe to.
    enum class Phase { Started, Ended };
    void setCommandObserver(std::function<void(std::string_view name, Phase phase)> observer) {
        m_observer = std::move(observer);
    }

private:
    struct Entry;
    static std::span<const Entry> table();
    void run(std::string_view name);
    // Runs `body` as the command `name`: told to the observer, one undo step unless `undo` says not.
    enum class StepKind { OneStep, NoStep };
    void runBody(std::string_view name, StepKind undo, const std::function<void()>& body);
    bool refusedNow(std::string_view name);
    void wakeUp() const;

    // The input every command asks for; each returns nullopt when the person cancelled or pressed Enter.
    input::Answer ask(input::InputRequest::Setup setup);
    std::optional<model::Point3> askPoint(std::string prompt, std::optional<model::Point3> base = std::nullopt,
                                          input::Preview preview = {});
    // Enter with nothing selected ends the command (nullopt), or, where the prompt offers it, means every
    // object (an empty list).
    enum class WhenNoneSelected { Ends, MeansAll };
    std::optional<std::vector<model::Handle>> askSelection(std::string prompt = "Select objects: ",
                                                           WhenNoneSelected none = WhenNoneSelected::Ends);
    // The selection without the entities on locked layers, with a notice line when it drops some.
    std::vector<model::Handle> editable(const std::vector<model::Handle>& selection);
    std::optional<std::string> askName(std::string prompt, input::Preview preview = {});
    // The ghost of these objects while an edit asks for its point: each placed as the answer would place
    // it (nullopt: the answer places nothing). The first, a move from `base` to the point. A copying edit
    // (COPY, MIRROR) shows nothing where a copy would be refused.
    using Placement = std::function<std::optional<model::Affine>(const input::Answer& wouldBe)>;
    input::Preview ghostOf(const std::vector<model::Handle>& handles, const model::Point3& base,
                           model::Placing placing = model::Placing::InPlace) const;
    input::Preview ghostOf(const std::vector<model::Handle>& handles, Placement placement,
                           model::Placing placing = model::Placing::InPlace) const;
    model::Handle addOnCurrentLayer(model::Geometry geometry);
    void write(std::string_view text) { m_session.write(text); }

    void line();
    void circle();
    void arc();
    void polyline();
    void text();
    void erase();
    void move();
    void copy();
    void rotate();
    void scale();
    void mirror();
    void zoom();
    void layer();
    void undo();
    void redo();
    enum class Originals { Replaced, Kept };
    // Places every entity by t (copies of them, the originals kept), or none when any cannot be placed:
    // then a notice names each such entity, and false returns. `done` says what the command does
    // ("moved").
    bool placeAll(const std::vector<model::Handle>& handles, const model::Affine& t, Originals originals,
                  std::string_view done);

    // The curve edits (curve_commands.cpp).
    void offset();
    void trim();
    void extend();
    void fillet();
    enum class EdgeUse { Cut, Reach };
    void cutOrReach(EdgeUse use);
    // A line, arc, circle or polyline the person picks, not on a locked layer (a note says why another
    // will not do, and asks again); nullopt for Enter or Esc, or a keyword's answer in `keyword`.
    struct CurvePick {
        model::Handle handle;
        model::Point2 point;
    };
    std::optional<CurvePick> askCurve(std::string prompt, std::string_view keywords = {},
                                      std::string* keyword = nullptr);
    model::Handle addLike(const model::Entity& source, model::Geometry geometry);

    model::Drawing& m_drawing;
    input::InputSession& m_session;
    View* m_view = nullptr;
    Preselection* m_preselection = nullptr;
    std::function<void()> m_wakeUp;
    std::function<void()> m_ended;
    std::function<void(std::string_view, Phase)> m_observer;
    bool m_running = false;
    // Whether the running command may wait for input once the queue runs dry (as the session decides).
    input::WhenInputRunsOut m_whenDry = input::WhenInputRunsOut::Wait;
    std::string m_last;
    std::string m_pending; // asked for from the toolbar while another command ran
    double m_textHeight = kDefaultTextHeight;
    double m_offsetDistance = 0; // 0: through a point
    double m_filletRadius = 0;
    // Last, so they go first.
    model::Subscription m_queueObserver;
    model::Subscription m_requestObserver;
};

} // namespace drawhost::commands

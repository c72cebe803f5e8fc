/*
 * Runs drawing commands typed by a person, queued by a script or sent by a client, one at a time.
 * A line goes through commandNamed to a row of the table, and run calls that row's body inside one
 * undo step. The body asks for its input through ask, which hands a request to the session and
 * returns when it is answered or cancelled, and then changes the drawing. m_running keeps a second
 * command from starting inside the first, m_whenDry says what a request does when queued input
 * runs out, and m_last is what an empty line repeats.
 */
#include "drawhost/commands/commands.h"

#include "drawhost/commands/construct.h"
#include "drawhost/commands/grips.h"
#include "drawhost/commands/preview.h"
#include "drawhost/input/command_language.h"
#include "drawhost/model/history.h"
#include "drawhost/model/transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <utility>

namespace drawhost::commands {

using input::Outcome;
using input::RequestKind;
using input::WhenInputRunsOut;
using Setup = input::InputRequest::Setup;

// One row of the command table. The name is the spelling used for echoes, undo steps and lookups
// in run; the aliases serve commandNamed alone.
struct CommandEngine::Entry {
    std::string_view name;
    std::array<std::string_view, 2> aliases; // "" for none
    void (CommandEngine::*body)();
    // A command's changes are one undo step; U and REDO walk the steps and are none themselves.
    enum class Undo { OneStep, WalksTheHistory } undo = Undo::OneStep;
};

namespace {

// The table's commands in the table's order, without U and REDO. The list is kept by hand, so a
// new drawing command goes into both places.
constexpr std::array<std::string_view, 17> kNames = {"LINE",  "CIRCLE", "ARC",    "PLINE",  "TEXT",   "ERASE",
                                                     "MOVE",  "COPY",   "ROTATE", "SCALE",  "MIRROR", "ZOOM",
                                                     "LAYER", "OFFSET", "TRIM",   "EXTEND", "FILLET"};

// Folds ASCII letters and nothing else, so the match does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

Setup setupOf(RequestKind kind, std::string prompt) {
    Setup setup;
    setup.kind = kind;
    setup.prompt = std::move(prompt);
    return setup;
}

// The keywords come as one string parted by spaces, such as "Close Undo". The bodies compare the
// answer's text with these same spellings, so a keyword renamed here must be renamed in its
// comparison too.
Setup withKeywords(Setup setup, std::string_view keywords) {
    setup.options.keywords = input::splitKeywords(keywords);
    return setup;
}

} // namespace

std::span<const CommandEngine::Entry> CommandEngine::table() {
    using Undo = Entry::Undo;
    // Built once and kept for the life of the program, so the name views that commandNamed hands
    // out stay valid.
    static const std::array<Entry, 19> entries = {{
        {"LINE", {"L", ""}, &CommandEngine::line},
        {"CIRCLE", {"C", ""}, &CommandEngine::circle},
        {"ARC", {"A", ""}, &CommandEngine::arc},
        {"PLINE", {"PL", ""}, &CommandEngine::polyline},
        {"TEXT", {"DT", "DTEXT"}, &CommandEngine::text},
        {"ERASE", {"E", ""}, &CommandEngine::erase},
        {"MOVE", {"M", ""}, &CommandEngine::move},
        {"COPY", {"CO", "CP"}, &CommandEngine::copy},
        {"ROTATE", {"RO", ""}, &CommandEngine::rotate},
        {"SCALE", {"SC", ""}, &CommandEngine::scale},
        {"MIRROR", {"MI", ""}, &CommandEngine::mirror},
        {"ZOOM", {"Z", ""}, &CommandEngine::zoom},
        {"LAYER", {"LA", ""}, &CommandEngine::layer},
        {"OFFSET", {"O", ""}, &CommandEngine::offset},
        {"TRIM", {"TR", ""}, &CommandEngine::trim},
        {"EXTEND", {"EX", ""}, &CommandEngine::extend},
        {"FILLET", {"", ""}, &CommandEngine::fillet}, // no F: a script's fence answer queued ahead would start it
        {"U", {"UNDO", ""}, &CommandEngine::undo, Undo::WalksTheHistory},
        {"REDO", {"", ""}, &CommandEngine::redo, Undo::WalksTheHistory},
    }};
    return entries;
}

// Turns a typed word into the table's own name, ignoring case and outer blanks: " dtext " gives
// "TEXT". The first matching row wins, so an alias must not repeat a name or alias of an earlier
// row.
std::optional<std::string_view> CommandEngine::commandNamed(std::string_view word) {
    word = input::trimmed(word);
    for (const Entry& entry : table()) {
        if (sameWord(word, entry.name)) {
            return entry.name;
        }
        for (std::string_view alias : entry.aliases) {
            // Rows with fewer than two aliases hold empty strings. Skipping them keeps an empty
            // word from matching the first such row, so an empty line finds no command.
            if (!alias.empty() && sameWord(word, alias)) {
                return entry.name;
            }
        }
    }
    return std::nullopt;
}

std::span<const std::string_view> CommandEngine::commandNames() { return kNames; }

CommandEngine::CommandEngine(model::Drawing& drawing, input::InputSession& session)
    : m_drawing(drawing), m_session(session) {
    // With no request waiting, a line entered in the session is a command line and comes to
    // execute.
    m_session.setIdleLineHandler([this](std::string_view line) { execute(line); });
    m_queueObserver = m_session.onQueued([this] { wakeUp(); });
    // A null request means the session has become free, which is one of the conditions runQueued
    // waits for.
    m_requestObserver = m_session.onRequest([this](const input::InputRequest* current) {
        if (current == nullptr) {
            wakeUp();
        }
    });
}

// The handler holds this engine's address, and the session is a reference that can outlive the
// engine, so it is taken back here.
CommandEngine::~CommandEngine() { m_session.setIdleLineHandler({}); }

void CommandEngine::wakeUp() const {
    if (m_wakeUp) {
        m_wakeUp();
    }
}

// Starts the command a line names, or the last one again for an empty line, and returns when it
// has ended. The refusal check comes first, so a line that cannot run now leaves m_last and the
// drawing alone.
CommandEngine::Start CommandEngine::execute(std::string_view line) {
    const std::string_view word = input::trimmed(line);
    const auto named = commandNamed(word);
    if (refusedNow(named ? *named : word)) {
        return Start::Refused;
    }
    std::string_view name;
    if (word.empty()) {
        if (m_last.empty()) {
            return Start::Nothing;
        }
        // Looked up again to get a view of the table's text. A view of m_last itself would dangle
        // once run assigns m_last, while runBody still needs the name.
        name = *commandNamed(m_last);
    } else if (named) {
        name = *named;
    } else {
        std::string list;
        for (const Entry& entry : table()) {
            list += (list.empty() ? "" : ", ") + std::string(entry.name);
        }
        write("Command: " + std::string(word) + "\nUnknown command \"" + std::string(word) + "\". Commands: " + list +
              ".\n");
        return Start::Unknown;
    }
    // Echoes the word as typed, so "l" shows "Command: l"; a repeat by an empty line shows the
    // full name, such as "Command: LINE".
    write("Command: " + std::string(word.empty() ? name : word) + "\n");
    run(name);
    // A toolbar button pressed meanwhile cancelled that command and asked for this one.
    while (!m_pending.empty() && !m_session.isClosed()) {
        // Emptied before the run, so a request made during this next command is stored afresh and
        // the loop takes it in turn.
        const std::string next = std::exchange(m_pending, {});
        m_whenDry = WhenInputRunsOut::Wait; // the person's, from the toolbar
        write("Command: " + next + "\n");
        run(next);
    }
    // Drops a name left over when the session closed before the loop could run it.
    m_pending.clear();
    return Start::Ran;
}

// Starts a command from outside the input line. While another runs, the name is stored and the
// running one cancelled; execute further up the stack then picks the name up. A second request
// before that replaces the first. The stored name goes straight to run, so it must be in the
// table's spelling.
void CommandEngine::request(std::string_view name) {
    if (m_running) {
        m_pending = std::string(name);
        m_session.cancel(input::CancelReason::Escape);
        return;
    }
    execute(name);
}

// True when nothing may start now. A running command or a closed session refuses silently; a
// request waiting although no command runs belongs to a client, and the person is told so.
bool CommandEngine::refusedNow(std::string_view name) {
    if (m_running || m_session.isClosed()) {
        return true;
    }
    if (const input::InputRequest* waiting = m_session.current()) {
        // Said on a line of its own, and the request's prompt again, so the person sees what is asked.
        if (!m_session.history().empty() && m_session.history().back() != '\n') {
            write("\n");
        }
        write(std::string(name) + " cannot start: a client's request waits for input; answer or cancel it first.\n");
        write(waiting->prompt());
        return true;
    }
    return false;
}

// The search compares exactly, without aliases or case folding, and its result is used unchecked,
// so the name must be one of the table's names.
void CommandEngine::run(std::string_view name) {
    const auto entry = std::find_if(table().begin(), table().end(), [&](const Entry& e) { return e.name == name; });
    // Set before the body runs, so a command that is cancelled or fails is still the one an empty
    // line repeats. Grip edits call runBody directly and leave m_last as it was.
    m_last = std::string(name);
    runBody(name, entry->undo == Entry::Undo::OneStep ? StepKind::OneStep : StepKind::NoStep,
            [&] { (this->*(entry->body))(); });
}

// The frame around a table command and a grip edit alike: flag up, observer told, body run, flag
// down, observer told again. Both Phase calls are made whether the body returns, is cancelled or
// throws a std::exception.
void CommandEngine::runBody(std::string_view name, StepKind undo, const std::function<void()>& body) {
    m_running = true;
    if (m_observer) {
        m_observer(name, Phase::Started);
    }
    try {
        if (undo == StepKind::OneStep) {
            // The step lasts as long as this block. It is destroyed on leaving it, also when the
            // body throws, so it has ended before the message below is written and before the
            // observer hears of the end.
            const model::History::Step step(m_drawing, name);
            body();
        } else {
            body();
        }
    } catch (const std::exception& e) {
        // A refusal of the drawing's (a colour, a name) ends the command; it must not leave the engine.
        write(std::string(name) + ": " + e.what() + "\n");
    }
    // Lowered before the callbacks, so one that starts another command from there is not refused
    // as if this one still ran.
    m_running = false;
    if (m_observer) {
        m_observer(name, Phase::Ended);
    }
    if (m_ended) {
        m_ended();
    }
    // Comes last because runQueued does nothing while m_running is set; lines that were queued
    // during the command can be taken from here on.
    wakeUp();
}

// Queues a client's text and runs what can run now. An empty result means the text was accepted;
// otherwise it holds the reason for the refusal. If a command or a request is active, runQueued
// returns at once and the text stays in the queue.
std::string CommandEngine::runClientCommand(const std::string& text) {
    // Just the first line must name a command; the rest are its answers. "CIRCLE\n0,0\n5" is
    // checked as "CIRCLE". Without a line break, find gives npos and the whole text is the first
    // line.
    const std::string first(input::trimmed(std::string_view(text).substr(0, text.find('\n'))));
    if (!commandNamed(first)) {
        return "\"" + first + "\" names no command of drawhost";
    }
    if (auto refused = m_session.enqueue(text, input::LineUse::ClientCommand)) {
        return std::move(*refused);
    }
    runQueued();
    return {};
}

CommandEngine::Start CommandEngine::editGrip(model::Handle entity, std::size_t grip) {
    const GripRef one{entity, grip};
    return editGrips(std::span<const GripRef>(&one, 1));
}

// Drags the picked grips to one common point as a single undo step. The first valid grip supplies
// the name, the prompt and the base point, while each entity is changed by its own grip's action.
// Returns Nothing when no picked grip exists any more.
CommandEngine::Start CommandEngine::editGrips(std::span<const GripRef> picked) {
    // The geometry is copied as it was before the edit, so previews and repeated tries start from
    // the same shape and do not add up.
    struct Taken {
        model::Handle entity;
        std::size_t grip;
        model::Geometry before;
        Grip at;
    };
    std::vector<Taken> taken;
    std::optional<Grip> first;
    std::size_t locked = 0;
    for (const GripRef& ref : picked) {
        const model::Entity* e = m_drawing.find(ref.entity);
        const std::vector<Grip> grips = e != nullptr ? gripsOf(e->geometry) : std::vector<Grip>();
        // An entity that is gone has an empty grip list, so this test drops it as well as a grip
        // index out of range; below it e is not null.
        if (ref.grip >= grips.size()) {
            continue;
        }
        // Taken before the locked test, so a pick made up of locked entities alone still has a
        // name to report under.
        if (!first) {
            first = grips[ref.grip];
        }
        if (m_drawing.isLayerLocked(e->layer)) {
            ++locked;
            continue;
        }
        taken.push_back({ref.entity, ref.grip, e->geometry, grips[ref.grip]});
    }
    if (!first) {
        return Start::Nothing;
    }
    const bool moves = first->action == GripAction::Move;
    const std::string_view name = moves ? "MOVE" : "STRETCH";
    if (refusedNow(name)) {
        return Start::Refused;
    }
    write("** " + std::string(name) + " **\n");
    if (locked != 0) {
        write(std::to_string(locked) + (locked == 1 ? " object is" : " objects are") +
              " on a locked layer; left as it was.\n");
    }
    // Everything picked was locked. The message was the result, and no undo step is opened.
    if (taken.empty()) {
        return Start::Ran;
    }
    // Each entity as its grip's edit would leave it; nullopt when one of them would vanish there.
    const auto editedAt = [](const std::vector<Taken>& all, const model::Point3& to) -> std::optional<Shapes> {
        Shapes out;
        for (const Taken& t : all) {
            auto changed = gripEdited(t.before, t.grip, to);
            if (!changed) {
                return std::nullopt;
            }
            out.push_back(std::move(*changed));
        }
        return out;
    };
    runBody(name, StepKind::OneStep, [&] {
        const input::Preview preview = [&taken, &editedAt](const input::Answer& a) -> Shapes {
            // A point at which one shape would vanish previews as nothing, matching the refusal of
            // that same point below. The references are good because runBody returns before these
            // locals go.
            return editedAt(taken, a.point).value_or(Shapes{});
        };
        while (const auto to =
                   askPoint(moves ? "Specify move point: " : "Specify stretch point: ", first->point, preview)) {
            // The new shapes are worked out for the whole pick before the first entity changes, so
            // a refused point leaves the drawing untouched. They come in the order of taken, which
            // is why index i fits both.
            if (auto shapes = editedAt(taken, *to)) {
                for (std::size_t i = 0; i < taken.size(); ++i) {
                    const Taken& t = taken[i];
                    const model::Entity* e = m_drawing.find(t.entity);
                    if (t.at.action == GripAction::Move && e != nullptr) {
                        // As MOVE places it, so its file record goes along (attributes, an alignment point).
                        const model::Point3& from = t.at.point;
                        // The shift is measured from this entity's own grip. With its grip at
                        // (2,3) and the point at (5,7) it moves by (3,4), whatever the first
                        // grip's position was.
                        m_drawing.replace(model::placed(*e, model::translation(to->x - from.x, to->y - from.y)));
                    } else {
                        m_drawing.setGeometry(t.entity, std::move((*shapes)[i]));
                    }
                }
                return;
            }
            write("The shape would vanish there; specify another point.\n");
        }
    });
    return Start::Ran;
}

// Runs commands from the front of the queue until one is active, a request waits, or the front
// line is not a command. Such a line stays queued, so a request made later can still have it as
// its answer.
void CommandEngine::runQueued() {
    while (!m_running && m_session.current() == nullptr && !m_session.isClosed()) {
        const std::optional<std::string_view> line = m_session.frontQueued();
        if (!line) {
            return;
        }
        // Read before takeQueued removes the line that it describes.
        const input::LineUse use = *m_session.frontUse();
        const std::string_view word = input::trimmed(*line);
        // An empty line counts as a command just when there is a last command to repeat; otherwise
        // it stays queued.
        const bool isCommand = word.empty() ? !m_last.empty() : commandNamed(word).has_value();
        if (use == input::LineUse::Answer || !isCommand) {
            return;
        }
        // An owned copy: line and word look into the queue, and execute needs its text for the
        // whole run of the command.
        const std::string taken = m_session.takeQueued();
        // A client's command text ran with its call, which has returned: its command must not wait.
        m_whenDry = use == input::LineUse::ClientCommand ? WhenInputRunsOut::Cancel : WhenInputRunsOut::Wait;
        execute(taken);
        // Set back after each command, so the Cancel of a client's text does not reach a command
        // the person starts next.
        m_whenDry = WhenInputRunsOut::Wait;
    }
}

// ---- input -------------------------------------------------------------------------------------------

input::Answer CommandEngine::ask(Setup setup) {
    // The last point and the drawing to pick from are filled in here for every request of the
    // engine, so the bodies set just what differs.
    setup.lastPoint = m_session.lastPoint();
    setup.pick.drawing = &m_drawing;
    input::InputRequest request(std::move(setup));
    // Returns once the request has its outcome. m_whenDry decides whether it waits for the person
    // or is cancelled when no queued line is left.
    m_session.run(request, m_whenDry);
    return request.answer();
}

// Gives nullopt for Enter, Esc and a cancelled request alike. A body that must tell these apart,
// or that offers keywords, calls ask and looks at the outcome.
std::optional<model::Point3> CommandEngine::askPoint(std::string prompt, std::optional<model::Point3> base,
                                                     input::Preview preview) {
    Setup setup = setupOf(RequestKind::Point, std::move(prompt));
    setup.basePoint = base;
    setup.preview = std::move(preview);
    const input::Answer a = ask(std::move(setup));
    if (a.outcome != Outcome::Value) {
        return std::nullopt;
    }
    return a.point;
}

std::optional<std::vector<model::Handle>> CommandEngine::askSelection(std::string prompt, WhenNoneSelected none) {
    // A person's selection made before the command; a client's command text selects with its own lines.
    if (m_preselection != nullptr && m_whenDry == WhenInputRunsOut::Wait) {
        std::vector<model::Handle> taken = m_preselection->take();
        // The selection may be older than the last changes, so entities since erased or now on a
        // hidden layer are dropped. If none remain, the command asks as if nothing had been
        // selected.
        std::erase_if(taken, [&](model::Handle h) {
            const model::Entity* e = m_drawing.find(h);
            return e == nullptr || !m_drawing.isLayerShown(e->layer);
        });
        if (!taken.empty()) {
            write(std::to_string(taken.size()) + " found\n");
            return taken;
        }
    }
    const input::Answer a = ask(setupOf(RequestKind::Selection, std::move(prompt)));
    // With WhenNoneSelected::Ends an empty selection ends the command like a cancel; with the
    // other choice the caller gets the empty list.
    if (a.outcome != Outcome::Value || (a.selection.empty() && none == WhenNoneSelected::Ends)) {
        return std::nullopt;
    }
    return a.selection;
}

std::optional<std::string> CommandEngine::askName(std::string prompt, input::Preview preview) {
    Setup setup = setupOf(RequestKind::String, std::move(prompt));
    setup.preview = std::move(preview);
    const input::Answer a = ask(std::move(setup));
    // An empty name counts as no answer, so Enter at a name prompt ends the command just as Esc
    // does.
    if (a.outcome != Outcome::Value || a.text.empty()) {
        return std::nullopt;
    }
    return a.text;
}

model::Handle CommandEngine::addOnCurrentLayer(model::Geometry geometry) {
    model::Entity e;
    e.geometry = std::move(geometry);
    e.layer = m_drawing.currentLayer();
    return m_drawing.add(std::move(e));
}

// ---- the commands ------------------------------------------------------------------------------------

void CommandEngine::line() {
    const auto first = askPoint("Specify first point: ");
    if (!first) {
        return;
    }
    // ends holds one point more than segments: the start, then the end of each segment. After
    // points A, B and C there are two segments and three ends, Close draws C to A, and Undo takes
    // the last of both lists.
    std::vector<model::Handle> segments;
    std::vector<model::Point3> ends{*first}; // ends.back() is where the next segment starts
    while (true) {
        // Close is offered from two segments on, since closing a single one would draw it again
        // backwards. As the keyword is not listed before that, the Close branch needs no check of
        // its own.
        Setup setup =
            withKeywords(setupOf(RequestKind::Point, segments.size() >= 2 ? "Specify next point or [Close/Undo]: "
                                                                          : "Specify next point or [Undo]: "),
                         segments.size() >= 2 ? "Close Undo" : "Undo");
        setup.basePoint = ends.back();
        const input::Answer a = ask(std::move(setup));
        if (a.outcome == Outcome::Value) {
            segments.push_back(addOnCurrentLayer(model::LineData{ends.back(), a.point}));
            ends.push_back(a.point);
        } else if (a.outcome == Outcome::Keyword && a.text == "Undo") {
            if (segments.empty()) {
                write("All segments have been undone.\n");
                continue;
            }
            // Erases the entity within the running command's step, so a later U takes back LINE as
            // a whole and not this correction.
            m_drawing.erase(segments.back());
            segments.pop_back();
            ends.pop_back();
        } else if (a.outcome == Outcome::Keyword && a.text == "Close") {
            addOnCurrentLayer(model::LineData{ends.back(), ends.front()});
            return;
        } else {
            return; // Enter or Esc: the segments drawn stay
        }
    }
}

void CommandEngine::circle() {
    const auto centre = askPoint("Specify center point for circle: ");
    if (!centre) {
        return;
    }
    // Builds the request for either size. perRadius is how many times the radius fits in the
    // number given: 1 for a radius, 2 for a diameter, so a diameter of 10 previews and draws a
    // radius of 5.
    const auto askSize = [&](std::string prompt, double perRadius) {
        Setup setup = setupOf(RequestKind::Distance, std::move(prompt));
        setup.basePoint = centre;
        setup.options.bits = input::userinput::kNoZero | input::userinput::kNoNegative | input::userinput::kNoEmpty;
        setup.preview = [c = *centre, perRadius](const input::Answer& a) {
            return circleShapes(c, a.number / perRadius);
        };
        return setup;
    };
    input::Answer a = ask(withKeywords(askSize("Specify radius of circle or [Diameter]: ", 1), "Diameter"));
    double perRadius = 1;
    // Diameter is the one keyword offered, so the outcome alone decides. The second request has no
    // keywords and replaces the first answer.
    if (a.outcome == Outcome::Keyword) {
        perRadius = 2;
        a = ask(askSize("Specify diameter of circle: ", perRadius));
    }
    if (a.outcome == Outcome::Value) {
        addOnCurrentLayer(model::CircleData{*centre, a.number / perRadius});
    }
}

void CommandEngine::arc() {
    const auto start = askPoint("Specify start point of arc: ");
    if (!start) {
        return;
    }
    const auto second = askPoint("Specify second point of arc: ", start);
    if (!second) {
        return;
    }
    while (true) {
        // A failed try asks for the end point again and keeps the first two points. The preview
        // takes them by value and is computed from the same three points as the final arc.
        const auto end =
            askPoint("Specify end point of arc: ", second,
                     [s = *start, m = *second](const input::Answer& a) { return arcShapes(s, m, a.point); });
        if (!end) {
            return;
        }
        if (const auto arc = arcThrough(*start, *second, *end)) {
            addOnCurrentLayer(*arc);
            return;
        }
        write("The three points lie on one line; no arc passes through them.\n");
    }
}

void CommandEngine::polyline() {
    const auto start = askPoint("Specify start point: ");
    if (!start) {
        return;
    }
    enum class Mode { Line, Arc };
    Mode mode = Mode::Line;
    // The whole polyline is one entity, rewritten after each step. Its vertices are flat: the
    // start's z becomes the elevation, and the z of later points is not used.
    model::PolylineData path;
    path.elevation = start->z;
    path.vertices.push_back({start->x, start->y, 0});
    // The direction at each vertex's arrival, so Undo can go back to it; the first arc starts along +X.
    std::vector<double> tangents{0.0};
    model::Handle handle;
    // Brings the drawing in line with path. Below two vertices there is nothing to draw, so an
    // entity already added is erased and its handle reset; the next segment then adds a new one.
    // Otherwise the same entity gets the new geometry.
    const auto show = [&] {
        if (path.vertices.size() < 2) {
            if (!handle.isNull()) {
                m_drawing.erase(handle);
                handle = model::Handle();
            }
        } else if (handle.isNull()) {
            handle = addOnCurrentLayer(path);
        } else {
            m_drawing.setGeometry(handle, path);
        }
    };
    while (true) {
        const model::PolylineVertex& last = path.vertices.back();
        // A copy of the last vertex, since adding a vertex below can move the vector's storage and
        // leave references into it dangling.
        const model::Point3 from{last.x, last.y, path.elevation};
        Setup setup = mode == Mode::Line
                          ? withKeywords(setupOf(RequestKind::Point, "Specify next point or [Arc/Close/Undo]: "),
                                         "Arc Close Undo")
                          : withKeywords(setupOf(RequestKind::Point, "Specify end point of arc or [Line/Close/Undo]: "),
                                         "Line Close Undo");
        setup.basePoint = from;
        if (mode == Mode::Arc) {
            // The tangent is captured by value: it is the direction in which the last segment
            // arrived, and the arc must leave along it.
            setup.preview = [from, tangent = tangents.back()](const input::Answer& a) {
                return polylineArcShapes(from, tangent, a.point);
            };
        }
        const input::Answer a = ask(std::move(setup));
        // A new point and Close share this path, because closing is one more segment whose end is
        // the first vertex.
        if (a.outcome == Outcome::Value || (a.outcome == Outcome::Keyword && a.text == "Close")) {
            const bool closing = a.outcome == Outcome::Keyword;
            if (closing && path.vertices.size() < 2) {
                write("A polyline needs two points before it can be closed.\n");
                continue;
            }
            const model::PolylineVertex& first = path.vertices.front();
            const model::Point3 to = closing ? model::Point3{first.x, first.y, path.elevation} : a.point;
            double bulge = 0;
            double arrival = directionOf(from, to);
            if (mode == Mode::Arc) {
                // The arc leaves along the last arrival direction. After a line from (0,0) to
                // (10,0), an arc to (10,10) is a half circle: its bulge, the tangent of a quarter
                // of 180 degrees, is 1, and it arrives heading along -X. The checks come before
                // any change to path, so a refused point leaves it whole.
                const auto tangent = tangentArc(tangents.back(), from, to);
                if (!tangent) {
                    write("No arc tangent to the last segment ends there.\n");
                    continue;
                }
                bulge = tangent->bulge;
                // A point equal to the last vertex would add a line without length. The test looks
                // at x and y alone, as the path is flat, and leaves closing out.
                arrival = tangent->endTangent;
            } else if (from.x == to.x && from.y == to.y && !closing) {
                write("The point is the last vertex.\n");
                continue;
            }
            // A vertex's bulge describes the segment that starts there, so it goes on the old last
            // vertex before the new one is added. When closing, it shapes the segment back to the
            // first vertex.
            path.vertices.back().bulge = bulge;
            if (closing) {
                path.closure = model::Closure::Closed;
                show();
                return;
            }
            path.vertices.push_back({to.x, to.y, 0});
            // Keeps tangents as long as vertices; an arc asked for next, or after an Undo, reads
            // its start direction from the back.
            tangents.push_back(arrival);
            show();
        } else if (a.outcome == Outcome::Keyword && a.text == "Arc") {
            mode = Mode::Arc;
        } else if (a.outcome == Outcome::Keyword && a.text == "Line") {
            mode = Mode::Line;
        } else if (a.outcome == Outcome::Keyword && a.text == "Undo") {
            if (path.vertices.size() < 2) {
                write("All segments have been undone.\n");
                continue;
            }
            path.vertices.pop_back();
            // This vertex is last again and its outgoing segment is gone, so the bulge of that
            // segment must go too. Otherwise it would stay on a vertex with nothing after it. The
            // mode stays as it was.
            path.vertices.back().bulge = 0;
            tangents.pop_back();
            show();
        } else {
            return; // Enter or Esc: what was drawn stays
        }
    }
}

void CommandEngine::text() {
    const auto position = askPoint("Specify start point of text: ");
    if (!position) {
        return;
    }
    // Shows the height that Enter will take. kNoEmpty is left out of the bits, so Enter comes back
    // as Empty and is accepted below.
    Setup height = setupOf(RequestKind::Distance, "Specify height <" + input::formatNumber(m_textHeight) + ">: ");
    height.basePoint = position;
    height.options.bits = input::userinput::kNoZero | input::userinput::kNoNegative;
    height.preview = [p = *position](const input::Answer& a) { return textBoxShapes(p, a.number, 0); };
    const input::Answer h = ask(std::move(height));
    if (h.outcome != Outcome::Value && h.outcome != Outcome::Empty) {
        return;
    }
    const double chosenHeight = h.outcome == Outcome::Value ? h.number : m_textHeight;
    Setup rotation = setupOf(RequestKind::Angle, "Specify rotation angle of text <0>: ");
    rotation.basePoint = position;
    rotation.preview = [p = *position, chosenHeight](const input::Answer& a) {
        return textBoxShapes(p, chosenHeight, a.number);
    };
    const input::Answer r = ask(std::move(rotation));
    if (r.outcome != Outcome::Value && r.outcome != Outcome::Empty) {
        return;
    }
    const double chosenRotation = r.outcome == Outcome::Value ? r.number : 0;
    const auto text = askName("Enter text: ", [p = *position, chosenHeight, chosenRotation](const input::Answer&) {
        return textBoxShapes(p, chosenHeight, chosenRotation);
    });
    if (!text) {
        return;
    }
    // Remembered as the next default just when a text is really placed; leaving at the rotation or
    // the text prompt keeps the old height.
    m_textHeight = chosenHeight;
    model::TextData data;
    data.position = *position;
    data.height = m_textHeight;
    data.rotation = chosenRotation;
    data.text = *text;
    addOnCurrentLayer(std::move(data));
}

// The preview for a shift from base to the cursor, as MOVE and COPY use it. It wraps the general
// form below and ignores z.
input::Preview CommandEngine::ghostOf(const std::vector<model::Handle>& handles, const model::Point3& base,
                                      model::Placing placing) const {
    return ghostOf(
        handles,
        [base](const input::Answer& a) -> std::optional<model::Affine> {
            return model::translation(a.point.x - base.x, a.point.y - base.y);
        },
        placing);
}

// Makes a preview that draws the entities as placement would put them for the answer under the
// cursor. A placement that gives nullopt, such as a mirror line without length, draws nothing.
input::Preview CommandEngine::ghostOf(const std::vector<model::Handle>& handles, Placement placement,
                                      model::Placing placing) const {
    // The geometry as it is now; the request does not outlive the command, nor does the command change it
    // while the request waits.
    auto shapes = std::make_shared<std::vector<model::Geometry>>();
    for (const model::Handle h : handles) {
        // The limit is for the preview alone: the ghost shows the first entities of a large
        // selection, and the command still places the whole of it.
        if (shapes->size() == kGhostLimit) {
            break;
        }
        if (const model::Entity* e = m_drawing.find(h)) {
            shapes->push_back(e->geometry);
        }
    }
    return [shapes, placement = std::move(placement), placing](const input::Answer& a) -> Shapes {
        const std::optional<model::Affine> t = placement(a);
        return t ? ghostShapes(*shapes, *t, placing) : Shapes{};
    };
}

// Returns the selection without entities on locked layers and says how many were left out. With 5
// selected and 2 of them locked, 3 come back and the message reads "2 objects are on a locked
// layer".
std::vector<model::Handle> CommandEngine::editable(const std::vector<model::Handle>& selection) {
    std::vector<model::Handle> out;
    out.reserve(selection.size());
    for (const model::Handle h : selection) {
        const model::Entity* e = m_drawing.find(h);
        // A handle without an entity is passed on, so that the difference of the sizes counts
        // locked entities and nothing else.
        if (e == nullptr || !m_drawing.isLayerLocked(e->layer)) {
            out.push_back(h);
        }
    }
    if (const std::size_t locked = selection.size() - out.size(); locked != 0) {
        write(std::to_string(locked) + (locked == 1 ? " object is" : " objects are") +
              " on a locked layer; left as it was.\n");
    }
    return out;
}

void CommandEngine::erase() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    for (const model::Handle h : editable(*selection)) {
        m_drawing.erase(h);
    }
}

// Moves or copies the entities by t, or refuses the lot. done is the participle for the message,
// as in "1 object cannot be moved; nothing was moved:". False means that nothing changed; an empty
// list gives true.
bool CommandEngine::placeAll(const std::vector<model::Handle>& handles, const model::Affine& t, Originals originals,
                             std::string_view done) {
    // Every entity first: one that cannot be placed refuses the whole command, so nothing is torn away
    // from what belongs with it (a circle from its dimension).
    std::string refusals;
    std::size_t refused = 0;
    for (const model::Handle h : handles) {
        const model::Entity* e = m_drawing.find(h);
        if (e == nullptr) {
            continue;
        }
        // The refusal is asked for the same kind of placing as is done below, since a copy and a
        // change in place can have different reasons against them.
        const model::Placing placing = originals == Originals::Kept ? model::Placing::Copy : model::Placing::InPlace;
        if (const std::string why = model::refusalFor(e->geometry, t, placing); !why.empty()) {
            ++refused;
            refusals += "  " + std::string(model::dxfName(e->kind())) + " " + h.text() + ": " + why + "\n";
        }
    }
    if (refused != 0) {
        write(std::to_string(refused) + (refused == 1 ? " object cannot be " : " objects cannot be ") +
              std::string(done) + "; nothing was " + std::string(done) + ":\n" + refusals);
        return false;
    }
    // The second pass runs when the first found no refusal. Kept adds a placed copy beside the
    // original; Replaced puts the placed entity where the original was.
    for (const model::Handle h : handles) {
        const model::Entity* e = m_drawing.find(h);
        if (e == nullptr) {
            continue;
        }
        if (originals == Originals::Kept) {
            m_drawing.add(model::placedCopy(*e, t));
        } else {
            m_drawing.replace(model::placed(*e, t));
        }
    }
    return true;
}

void CommandEngine::move() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    const std::vector<model::Handle> movable = editable(*selection);
    const auto base = askPoint("Specify base point: ");
    if (!base) {
        return;
    }
    const auto to = askPoint("Specify second point: ", base, ghostOf(movable, *base));
    if (!to) {
        return;
    }
    // The shift is the second point less the base: from (10,10) to (15,30) is (5,20). Both points
    // go through the same formula as the ghost, so the result lands where the preview showed it.
    placeAll(movable, model::translation(to->x - base->x, to->y - base->y), Originals::Replaced, "moved");
}

void CommandEngine::copy() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    const std::vector<model::Handle> copied = editable(*selection);
    const auto base = askPoint("Specify base point: ");
    if (!base) {
        return;
    }
    // One copy per point, until Enter or Esc.
    while (const auto to =
               askPoint("Specify second point or <exit>: ", base, ghostOf(copied, *base, model::Placing::Copy))) {
        if (!placeAll(copied, model::translation(to->x - base->x, to->y - base->y), Originals::Kept, "copied")) {
            // A refusal ends the command and the copies made for earlier points stay, all in the
            // same undo step.
            return;
        }
    }
}

void CommandEngine::rotate() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    const std::vector<model::Handle> turned = editable(*selection);
    const auto base = askPoint("Specify base point: ");
    if (!base) {
        return;
    }
    Setup angle = setupOf(RequestKind::Angle, "Specify rotation angle: ");
    angle.basePoint = base;
    // The base is captured by value and the same rotation is built for the preview and the final
    // placing, so a change to one must go into the other.
    angle.preview = ghostOf(turned, [b = *base](const input::Answer& a) -> std::optional<model::Affine> {
        return model::rotationAbout(b, a.number);
    });
    const input::Answer a = ask(std::move(angle));
    if (a.outcome != Outcome::Value) {
        return;
    }
    placeAll(turned, model::rotationAbout(*base, a.number), Originals::Replaced, "rotated");
}

void CommandEngine::scale() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    const std::vector<model::Handle> scaled = editable(*selection);
    const auto base = askPoint("Specify base point: ");
    if (!base) {
        return;
    }
    Setup factor = setupOf(RequestKind::Distance, "Specify scale factor: ");
    factor.basePoint = base;
    // Zero would shrink the entities to a point and a negative factor would turn them round, so
    // the request is told to take neither. Enter gives no factor and ends the command.
    factor.options.bits = input::userinput::kNoZero | input::userinput::kNoNegative;
    factor.preview = ghostOf(scaled, [b = *base](const input::Answer& a) -> std::optional<model::Affine> {
        return model::scalingAbout(b, a.number);
    });
    const input::Answer f = ask(std::move(factor));
    if (f.outcome != Outcome::Value) {
        return;
    }
    placeAll(scaled, model::scalingAbout(*base, f.number), Originals::Replaced, "scaled");
}

void CommandEngine::mirror() {
    const auto selection = askSelection();
    if (!selection) {
        return;
    }
    const std::vector<model::Handle> mirrored = editable(*selection);
    const auto first = askPoint("Specify first point of mirror line: ");
    if (!first) {
        return;
    }
    std::optional<model::Point3> second;
    // Asks until the second point differs from the first in x or y; z does not count, as the
    // mirror line lies in the plane. The preview makes the same test.
    while (true) {
        second = askPoint("Specify second point of mirror line: ", first,
                          ghostOf(
                              mirrored,
                              [f = *first](const input::Answer& a) -> std::optional<model::Affine> {
                                  if (a.point.x == f.x && a.point.y == f.y) {
                                      return std::nullopt; // no line to mirror across
                                  }
                                  return model::mirrorAcross(f, a.point);
                              },
                              model::Placing::Copy));
        if (!second) {
            return;
        }
        if (second->x != first->x || second->y != first->y) {
            break;
        }
        write("The mirror line needs two different points.\n");
    }
    const input::Answer erase =
        ask(withKeywords(setupOf(RequestKind::Keyword, "Erase source objects? [Yes/No] <No>: "), "Yes No"));
    // A request of kind Keyword returns the chosen word as a Value, unlike a point request, where
    // a keyword has an outcome of its own. Enter takes the default No, and Esc ends with nothing
    // mirrored.
    if (erase.outcome != Outcome::Value && erase.outcome != Outcome::Empty) {
        return;
    }
    const bool replace = erase.outcome == Outcome::Value && erase.text == "Yes";
    placeAll(mirrored, model::mirrorAcross(*first, *second), replace ? Originals::Replaced : Originals::Kept,
             "mirrored");
}

void CommandEngine::zoom() {
    const input::Answer a = ask(withKeywords(
        setupOf(RequestKind::Point, "Specify corner of window or [Extents/Window] <Extents>: "), "Extents Window"));
    // Left empty for Extents, set for a window. A point given at the first prompt is already the
    // window's first corner, so the Window keyword just asks for it separately.
    std::optional<model::Point3> first;
    if (a.outcome == Outcome::Value) {
        first = a.point;
    } else if (a.outcome == Outcome::Keyword && a.text == "Window") {
        first = askPoint("Specify first corner: ");
        if (!first) {
            return;
        }
    } else if (a.outcome != Outcome::Empty && !(a.outcome == Outcome::Keyword && a.text == "Extents")) {
        return;
    }
    std::optional<model::Point3> second;
    if (first) {
        Setup corner = setupOf(RequestKind::Corner, "Specify opposite corner: ");
        corner.basePoint = first;
        const input::Answer c = ask(std::move(corner));
        if (c.outcome != Outcome::Value) {
            return;
        }
        second = c.point;
    }
    // Tested after the questions, so without a window the command still takes its answers and a
    // script's corner lines do not stay behind in the queue.
    if (m_view == nullptr) {
        write("There is no view to zoom without a window.\n");
        return;
    }
    if (first) {
        // second is set whenever first is, because a missing opposite corner has already ended the
        // command.
        m_view->zoomWindow({first->x, first->y}, {second->x, second->y});
    } else {
        m_view->zoomExtents();
    }
}

void CommandEngine::layer() {
    // Returns to the option prompt after each change, so one LAYER can make several, undone
    // together. Esc or an empty answer at an inner prompt ends the command and keeps the changes
    // made so far.
    while (true) {
        const input::Answer option = ask(withKeywords(
            setupOf(RequestKind::Keyword, "Enter an option [New/Set/ON/OFF/Color]: "), "New Set ON OFF Color"));
        if (option.outcome != Outcome::Value) {
            return; // Enter ends, Esc too
        }
        const std::string& which = option.text;
        if (which == "New") {
            const auto name = askName("Enter name for new layer: ");
            if (!name) {
                return;
            }
            // setLayerColour is also what makes a new layer, so an existing name must be caught
            // first or New would recolour that layer white.
            if (m_drawing.findLayer(*name) != nullptr) {
                write("Layer \"" + *name + "\" exists already.\n");
            } else {
                m_drawing.setLayerColour(*name, model::colour::kWhite);
            }
        } else if (which == "Set") {
            const auto name = askName("Enter layer name to make current: ");
            if (!name) {
                return;
            }
            if (!m_drawing.setCurrentLayer(*name)) {
                write("There is no layer \"" + *name + "\".\n");
            }
        } else if (which == "ON" || which == "OFF") {
            const bool on = which == "ON";
            const auto name = askName(on ? "Enter name of layer to turn on: " : "Enter name of layer to turn off: ");
            if (!name) {
                return;
            }
            if (!m_drawing.setLayerOn(*name, on)) {
                write("There is no layer \"" + *name + "\".\n");
            }
        } else {
            Setup number = setupOf(RequestKind::Integer, "Enter color number (1-255): ");
            number.options.bits = input::userinput::kNoZero | input::userinput::kNoNegative;
            const input::Answer c = ask(std::move(number));
            if (c.outcome != Outcome::Value) {
                return;
            }
            // The bits keep out zero and negative numbers; the upper end is tested here. 255
            // passes, 256 is refused, and the option prompt comes again.
            if (c.integer > 255) {
                write("A colour number is 1 to 255.\n");
                continue;
            }
            const auto name = askName("Enter name of layer for color " + std::to_string(c.integer) + ": ");
            if (!name) {
                return;
            }
            // A mistyped name must stop here, since setLayerColour would make a layer of that
            // name.
            if (m_drawing.findLayer(*name) == nullptr) {
                write("There is no layer \"" + *name + "\".\n");
            } else {
                m_drawing.setLayerColour(*name, c.integer);
            }
        }
    }
}

void CommandEngine::undo() {
    model::History* history = m_drawing.history();
    // The text is made before the step is undone, because afterwards undoName speaks of the step
    // before it. After a LINE this says "Undo LINE". A drawing without a history is answered like
    // an empty one.
    const std::string said = history == nullptr ? std::string() : undoText(*history);
    if (history == nullptr || !history->undo()) {
        write("Nothing to undo.\n");
        return;
    }
    write(said + "\n");
}

void CommandEngine::redo() {
    model::History* history = m_drawing.history();
    // Read before redo moves on, for the same reason as in undo: afterwards redoName belongs to
    // the following step.
    const std::string said = history == nullptr ? std::string() : redoText(*history);
    if (history == nullptr || !history->redo()) {
        write("Nothing to redo.\n");
        return;
    }
    write(said + "\n");
}

std::string undoText(const model::History& history) {
    const std::string_view name = history.undoName();
    // A step without a name, or no step at all, gives the bare word, so the result is never empty.
    return name.empty() ? "Undo" : "Undo " + std::string(name);
}

std::string redoText(const model::History& history) {
    const std::string_view name = history.redoName();
    return name.empty() ? "Redo" : "Redo " + std::string(name);
}

} // namespace drawhost::commands

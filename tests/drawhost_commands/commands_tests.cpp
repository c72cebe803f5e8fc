// drawhost's own commands, run by the engine over a real input session: each command's main path and
// cancel, Enter repeating, queued lines as commands, the layer rules, and the refusals while a client's
// request waits.

#include "drawhost/commands/commands.h"
#include "drawhost/input/session.h"
#include "drawhost/model/history.h"
#include "drawhost/model/selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using drawhost::commands::CommandEngine;
namespace input = drawhost::input;
using drawhost::input::InputLoop;
using drawhost::input::InputRequest;
using drawhost::input::InputSession;
using drawhost::input::LineUse;
using drawhost::input::Outcome;
using drawhost::input::RequestKind;
using drawhost::input::WhenInputRunsOut;
namespace model = drawhost::model;

// Stands in for the event loop: each wait runs `duringWait` once (what a person does meanwhile); a wait
// that would never end closes the session, so a faulty engine fails instead of hanging.
class FakeLoop : public InputLoop {
public:
    // Returns at once instead of blocking. One run of duringWait has to finish the wait, so a step
    // that needs several inputs for one request submits them all in that run; a request that needs
    // another wait gets another run.
    void runUntil(const std::function<bool()>& finished) override {
        if (duringWait) {
            // Runs a copy, so a step may assign a new duringWait without destroying the function
            // that is still running.
            const auto step = duringWait;
            step();
        }
        if (!finished()) {
            gaveUp = true;
            session->close();
        }
    }
    // Nothing sleeps in runUntil, so there is nothing to wake.
    void wake() override {}

    // Set after construction, because the session takes the loop in its constructor and the loop
    // needs the session back. It must be set before the first wait that might not finish, where
    // runUntil closes the session through it.
    InputSession* session = nullptr;
    std::function<void()> duringWait;
    // Tells a wait that was given up from one that was answered, since closing the session ends
    // both.
    bool gaveUp = false;
};

// Six significant digits, so a polar point's rounding (sin pi is not 0) does not show.
std::string point(const model::Point3& p) {
    std::ostringstream out;
    out.precision(6);
    out << p.x << "," << p.y << "," << p.z;
    return out.str();
}

// An entity as one line of text: kind, geometry in the command line's notation, layer.
std::string shown(const model::Entity& e) {
    // Lets the tables compare drawings as plain strings. Angles are stored in radians and shown in
    // degrees, so a half circle reads 0..180.
    std::ostringstream out;
    out.precision(6);
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, model::LineData>) {
                out << "line " << point(g.start) << " " << point(g.end);
            } else if constexpr (std::is_same_v<T, model::CircleData>) {
                out << "circle " << point(g.center) << " r" << g.radius;
            } else if constexpr (std::is_same_v<T, model::ArcData>) {
                out << "arc " << point(g.center) << " r" << g.radius << " " << g.startAngle * 180 / std::numbers::pi
                    << ".." << g.endAngle * 180 / std::numbers::pi;
            } else if constexpr (std::is_same_v<T, model::PolylineData>) {
                out << "pline";
                for (const auto& v : g.vertices) {
                    out << " " << v.x << "," << v.y;
                    // A bulge is the tangent of a quarter of the segment's included angle, and 0
                    // means straight, so a straight segment shows its vertex alone. A half circle
                    // from 10,0 to 10,10 shows as 10,0(1), the bulge standing with the vertex
                    // where the segment starts.
                    if (v.bulge != 0) {
                        out << "(" << v.bulge << ")";
                    }
                }
                if (g.closure == model::Closure::Closed) {
                    out << " closed";
                }
            } else if constexpr (std::is_same_v<T, model::TextData>) {
                out << "text " << point(g.position) << " h" << g.height << " a" << g.rotation * 180 / std::numbers::pi
                    << " '" << g.text << "'";
            } else {
                // A kind without a branch above, such as a dimension, shows only this word, so a
                // change to its geometry is invisible in the compared text.
                out << "other";
            }
        },
        e.geometry);
    out << " @" << e.layer;
    return out.str();
}

// Keeps the drawing's own order, so the tables also check places: an entity that is edited keeps
// its place, and new ones follow at the end.
std::vector<std::string> shownAll(const model::Drawing& d) {
    std::vector<std::string> out;
    for (const model::Entity& e : d) {
        out.push_back(shown(e));
    }
    return out;
}

// A drawing, a session and an engine wired together, fresh for each test but shared by the rows
// within one test. What the engine or the session remembers, such as the last command, a text
// height or the history text, carries over from row to row.
class Commands : public ::testing::Test {
protected:
    // The body runs once the members below are built, so the session whose address is taken here
    // exists already.
    Commands() { loop.session = &session; }

    // Queues the lines and lets the engine run what names a command, as a script or Console1.Enqueue does
    // with nothing waiting.
    void script(std::vector<std::string> lines) {
        // Queueing and running are two steps: runQueued takes a line that names a command, and
        // that command then draws its answers from the same queue.
        session.enqueueLines(std::move(lines));
        engine.runQueued();
    }
    // Puts an entity into the model directly, with no command, no prompt and no history text, so a
    // test's starting drawing does not depend on the commands it is about to check.
    model::Handle add(model::Geometry g, std::string layer = "0") {
        model::Entity e;
        e.geometry = std::move(g);
        e.layer = std::move(layer);
        return drawing.add(std::move(e));
    }

    // The order of these members matters: the session is built from the loop, and the engine from
    // the drawing and the session, so each must be declared after what it refers to.
    model::Drawing drawing;
    FakeLoop loop;
    // With Cancel, a request that finds the queue empty is cancelled instead of waiting. A row
    // with a line too few therefore ends its command and fails on the result, without needing the
    // loop.
    InputSession session{loop, WhenInputRunsOut::Cancel};
    CommandEngine engine{drawing, session};
};

// Command words and answers share one list of lines. C is CIRCLE where a command is expected, but
// closes the figure inside LINE, and A starts ARC but turns PLINE to arcs.
TEST_F(Commands, EachCommandsMainPathAndCancel) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> entities; // what the drawing holds afterwards
    };
    // Relative points count from the last point: from 10,0, @0,5 gives 10,5, and @5<180 then gives
    // 5,5. A polyline arc leaves along the previous segment. From 10,0 heading right, the way to
    // 10,10 is a half circle, bulge 1. From 10,10 heading up, closing to 0,0 turns 270 degrees,
    // and tan 67.5 is 2.41421. The point -5,0 lies straight behind the heading, where no such arc
    // goes. The text rows depend on their order: the first expects the starting height 2.5, and a
    // later one the 5 typed just before it.
    const Row rows[] = {
        {"line of two segments, relative and polar",
         {"LINE", "0,0", "10,0", "@0,5", "@5<180", ""},
         {"line 0,0,0 10,0,0 @0", "line 10,0,0 10,5,0 @0", "line 10,5,0 5,5,0 @0"}},
        {"line alias in lower case", {"l", "1,1", "2,2", ""}, {"line 1,1,0 2,2,0 @0"}},
        {"line closed",
         {"L", "0,0", "4,0", "4,3", "C"},
         {"line 0,0,0 4,0,0 @0", "line 4,0,0 4,3,0 @0", "line 4,3,0 0,0,0 @0"}},
        {"line undoes its last segment",
         {"L", "0,0", "4,0", "9,9", "U", "4,4", ""},
         {"line 0,0,0 4,0,0 @0", "line 4,0,0 4,4,0 @0"}},
        {"line cancelled keeps what it drew", {"L", "0,0", "4,0", "^C"}, {"line 0,0,0 4,0,0 @0"}},
        {"line cancelled at its first point", {"L", "^C"}, {}},
        {"circle by radius", {"CIRCLE", "5,5", "2"}, {"circle 5,5,0 r2 @0"}},
        {"circle by a point on it", {"c", "5,5", "@3,4"}, {"circle 5,5,0 r5 @0"}},
        {"circle refuses a zero radius", {"C", "5,5", "0", "1"}, {"circle 5,5,0 r1 @0"}},
        {"circle cancelled", {"C", "5,5", "^C"}, {}},
        {"arc through three points", {"ARC", "0,0", "1,1", "2,0"}, {"arc 1,0,0 r1 0..180 @0"}},
        {"arc asks again for an end on the line", {"A", "0,0", "1,1", "2,2", "2,0"}, {"arc 1,0,0 r1 0..180 @0"}},
        {"arc cancelled", {"A", "0,0", "1,1", "^C"}, {}},
        {"polyline with an arc segment",
         {"PLINE", "0,0", "10,0", "A", "10,10", "L", "0,10", ""},
         {"pline 0,0 10,0(1) 10,10 0,10 @0"}},
        {"polyline closed by a tangent arc",
         {"PL", "0,0", "10,0", "10,10", "A", "C"},
         {"pline 0,0 10,0 10,10(2.41421) closed @0"}},
        {"polyline asks again where no tangent arc goes",
         {"PL", "0,0", "10,0", "A", "-5,0", "10,10", ""},
         {"pline 0,0 10,0(1) 10,10 @0"}},
        {"polyline undoes a vertex", {"PL", "0,0", "10,0", "5,5", "U", "10,10", ""}, {"pline 0,0 10,0 10,10 @0"}},
        {"polyline of one point leaves nothing", {"PL", "0,0", ""}, {}},
        {"polyline cancelled keeps its segments", {"PL", "0,0", "3,0", "^C"}, {"pline 0,0 3,0 @0"}},
        {"text with the defaults", {"DT", "0,0", "", "", "x"}, {"text 0,0,0 h2.5 a0 'x' @0"}},
        {"text with height and angle",
         {"TEXT", "1,2", "5", "90", "Hello there"},
         {"text 1,2,0 h5 a90 'Hello there' @0"}},
        {"text offers the height used last", {"DT", "0,0", "", "", "y"}, {"text 0,0,0 h5 a0 'y' @0"}},
        {"text cancelled", {"DT", "0,0", "", "^C"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the drawing only. The engine and session stay the same, which is how the text
        // height typed in one row is offered in a later one.
        drawing.clear();
        script(row.lines);
        EXPECT_EQ(shownAll(drawing), row.entities);
        // A line left over would mean that the command ended early, and the next row's lines would
        // then queue up behind it.
        EXPECT_EQ(session.queuedLines(), 0U) << "every line was taken";
        EXPECT_FALSE(engine.isRunning());
    }
}

// Each row starts from a line along the x axis and a circle around 50,50. An empty line ends the
// selection, and what follows answers the command's own prompts.
TEST_F(Commands, EditingCommandsWorkOnTheSelectionInput) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> entities;
    };
    // A pick must touch the curve, so the circle is taken at 50,55 and not at its centre. The
    // crossing box from x 5 to 20 holds half the line, which is enough for a crossing. The fence
    // at x 45 touches the circle's left edge; its first empty line ends the fence and the second
    // the selection. Picking 10,5 from base 10,0 means 90 degrees, which swings the line's start
    // from 0,0 to 10,-10. Mirrored across x = 1, the line from 0 to 10 runs from 2 to -8.
    const Row rows[] = {
        {"erase by window", {"ERASE", "W", "-1,-1", "11,1", ""}, {"circle 50,50,0 r5 @0"}},
        {"erase all", {"E", "ALL", ""}, {}},
        {"erase by picks", {"E", "5,0", "50,55", ""}, {}},
        {"erase with nothing selected", {"E", ""}, {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0"}},
        {"erase cancelled", {"E", "ALL", "^C"}, {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0"}},
        {"move by crossing",
         {"MOVE", "C", "20,-1", "5,1", "", "0,0", "@1,2"},
         {"line 1,2,0 11,2,0 @0", "circle 50,50,0 r5 @0"}},
        {"move by fence",
         {"M", "F", "45,40", "45,60", "", "", "50,50", "0,0"},
         {"line 0,0,0 10,0,0 @0", "circle 0,0,0 r5 @0"}},
        {"move cancelled at the second point",
         {"M", "ALL", "", "0,0", "^C"},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0"}},
        {"copy twice",
         {"COPY", "5,0", "", "0,0", "@0,1", "@0,2", ""},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0", "line 0,1,0 10,1,0 @0", "line 0,2,0 10,2,0 @0"}},
        {"copy by its alias CP",
         {"CP", "5,0", "", "0,0", "3,3", "^C"},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0", "line 3,3,0 13,3,0 @0"}},
        {"rotate a quarter turn about a base point",
         {"ROTATE", "ALL", "", "0,0", "90"},
         {"line 0,0,0 0,10,0 @0", "circle -50,50,0 r5 @0"}},
        {"rotate by a picked angle",
         {"RO", "5,0", "", "10,0", "10,5"},
         {"line 10,-10,0 10,0,0 @0", "circle 50,50,0 r5 @0"}},
        {"rotate cancelled at the angle",
         {"RO", "ALL", "", "0,0", "^C"},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0"}},
        {"scale by a factor", {"SCALE", "ALL", "", "10,0", "2"}, {"line -10,0,0 10,0,0 @0", "circle 90,100,0 r10 @0"}},
        {"scale refuses a factor of 0 and asks again",
         {"SC", "50,55", "", "50,50", "0", "0.5"},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r2.5 @0"}},
        {"mirror keeping the source",
         {"MIRROR", "5,0", "", "0,-1", "0,1", ""},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0", "line 0,0,0 -10,0,0 @0"}},
        {"mirror erasing the source",
         {"MI", "ALL", "", "0,20", "10,20", "Y"},
         {"line 0,40,0 10,40,0 @0", "circle 50,-10,0 r5 @0"}},
        {"mirror asks again for a second point on the first",
         {"MI", "5,0", "", "1,1", "1,1", "1,2", "N"},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @0", "line 2,0,0 -8,0,0 @0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawing.clear();
        // Added in this order for each row, the line first, because the expected lists compare
        // order as well as content.
        add(model::LineData{{0, 0, 0}, {10, 0, 0}});
        add(model::CircleData{{50, 50, 0}, 5});
        script(row.lines);
        EXPECT_EQ(shownAll(drawing), row.entities);
        EXPECT_EQ(session.queuedLines(), 0U);
    }
}

TEST_F(Commands, AnEditThatCannotPlaceEveryEntityPlacesNoneAndNamesThem) {
    // A dimension drawn by a block of its own moves with it, but a copy of it cannot share that block.
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        // Holds the first line of the refusal; the line that names the dimension and gives the
        // reason is added where the history is searched.
        const char* said; // empty: placed
    };
    // Both ways of MIRROR are here because they differ: keeping the source needs a second
    // dimension and is refused, while erasing it changes the dimension that is there.
    const Row rows[] = {
        {"copy", {"CO", "ALL", "", "0,0", "1,0"}, "1 object cannot be copied; nothing was copied:\n"},
        {"mirror keeping the source",
         {"MI", "ALL", "", "0,0", "0,1", ""},
         "1 object cannot be mirrored; nothing was mirrored:\n"},
        {"move", {"M", "ALL", "", "0,0", "1,0"}, ""},
        {"mirror erasing the source", {"MI", "ALL", "", "0,0", "0,1", "Y"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawing.clear();
        add(model::LineData{{0, 0, 0}, {10, 0, 0}});
        model::DimensionData dimension;
        dimension.blockName = "*D3";
        // The dimension carries its block's name and the block itself, both called *D3, and the
        // refusal must quote that name.
        dimension.block = std::make_shared<model::Block>(
            model::Block{"*D3", {}, {model::Entity(model::LineData{{0, 1, 0}, {10, 1, 0}})}});
        const model::Handle kept = add(dimension);
        const std::vector<std::string> before = shownAll(drawing);
        // The session's history keeps growing over the rows. Searching from this position keeps an
        // earlier row's message from passing for this one's.
        const std::size_t from = session.history().size();
        script(row.lines);
        EXPECT_EQ(session.queuedLines(), 0U);
        if (std::string(row.said).empty()) {
            EXPECT_EQ(drawing.size(), 2U);
            // The dimension shows only as "other", so the difference seen here comes from the
            // line: a move by 1,0 turns it into 1,0 to 11,0.
            EXPECT_NE(shownAll(drawing), before);
            continue;
        }
        // The plain line could have been copied by itself. That it was not shows the rule: one
        // entity that cannot be placed holds back the whole selection, so no half-finished copy is
        // left.
        EXPECT_EQ(shownAll(drawing), before);
        EXPECT_EQ(drawing.size(), 2U);
        EXPECT_NE(session.history().find(std::string(row.said) + "  DIMENSION " + kept.text() +
                                             ": a dimension is drawn by a block of its own (*D3), which a copy "
                                             "cannot share; drawhost makes no new one\n",
                                         from),
                  std::string::npos)
            << session.history().substr(from);
    }
}

// ALL still selects the circle on the locked layer; it is the command that passes over it and
// counts it in the message, while the rest of the selection is edited as usual.
TEST_F(Commands, EditingCommandsSkipEntitiesOnALockedLayerAndSaySo) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> entities;
    };
    const Row rows[] = {
        {"erase all", {"E", "ALL", ""}, {"circle 50,50,0 r5 @Walls"}},
        {"move all", {"M", "ALL", "", "0,0", "1,0"}, {"line 1,0,0 11,0,0 @0", "circle 50,50,0 r5 @Walls"}},
        {"copy all",
         {"CO", "ALL", "", "0,0", "0,1", ""},
         {"line 0,0,0 10,0,0 @0", "circle 50,50,0 r5 @Walls", "line 0,1,0 10,1,0 @0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawing.clear();
        add(model::LineData{{0, 0, 0}, {10, 0, 0}});
        add(model::CircleData{{50, 50, 0}, 5}, "Walls");
        // The lock comes after the circle is added, and must succeed, or the rows would check
        // nothing about locked layers.
        ASSERT_TRUE(drawing.setLayerLocked("Walls", true));
        const std::size_t before = session.history().size();
        script(row.lines);
        EXPECT_EQ(shownAll(drawing), row.entities);
        EXPECT_NE(session.history().find("1 object is on a locked layer; left as it was.\n", before),
                  std::string::npos);
    }
    // Unlocked again, the same entity is erased as any other.
    ASSERT_TRUE(drawing.setLayerLocked("Walls", false));
    // Three entities remain from the copy row, two lines and the circle on Walls, and a single
    // ERASE now takes them all.
    script({"E", "ALL", ""});
    EXPECT_TRUE(drawing.isEmpty());
}

TEST_F(Commands, EnterOnAnEmptyLineRepeatsTheLastCommand) {
    // The empty line comes when CIRCLE has finished and no request waits, so it repeats CIRCLE,
    // and 5,5 and 2 answer that second run. Inside a command the same empty line would answer a
    // prompt instead.
    script({"CIRCLE", "0,0", "1", "", "5,5", "2"});
    EXPECT_EQ(shownAll(drawing), (std::vector<std::string>{"circle 0,0,0 r1 @0", "circle 5,5,0 r2 @0"}));
    EXPECT_EQ(engine.lastCommand(), "CIRCLE");

    // Typed by a person on the window's command line too.
    FakeLoop personLoop;
    InputSession personSession{personLoop, WhenInputRunsOut::Wait};
    personLoop.session = &personSession;
    CommandEngine personEngine{drawing, personSession};
    // Answers by the kind of request, as CIRCLE asks for a point first and then for its radius;
    // the same step therefore serves both runs.
    personLoop.duringWait = [&] {
        personSession.submitLine(personSession.current()->kind() == RequestKind::Point ? "7,7" : "3");
    };
    // A typed line starts its command without a call of runQueued, and the command has finished by
    // the time submitLine returns.
    personSession.submitLine("circle");
    personSession.submitLine("");
    // Two circles from the script and two from the person, since both engines work on the same
    // drawing.
    EXPECT_EQ(drawing.size(), 4U);
    EXPECT_NE(personSession.history().find("Command: circle\n"), std::string::npos);
    EXPECT_NE(personSession.history().find("Command: CIRCLE\n"), std::string::npos) << "the repeat says what runs";
}

TEST_F(Commands, QueuedLinesThatNameNoCommandWaitForTheNextRequest) {
    // A client's input queued ahead of its call, as the end-to-end scenarios queue it: nothing is taken,
    // and an empty line is no command either while none ran before it.
    script({"5,5", "", "LINE"});
    EXPECT_EQ(session.queuedLines(), 3U);
    EXPECT_EQ(session.frontQueued(), "5,5");
    EXPECT_TRUE(drawing.isEmpty());
    InputRequest::Setup setup;
    setup.kind = RequestKind::Point;
    setup.prompt = "Point: ";
    InputRequest request(setup);
    // The request takes one line from the queue, 5,5, and leaves the empty line for the next
    // request, which reads it as Enter.
    session.run(request);
    EXPECT_EQ(request.answer().point, (model::Point3{5, 5, 0}));
    InputRequest enter(setup);
    session.run(enter);
    EXPECT_EQ(enter.answer().outcome, Outcome::Empty);
    // The requests took their lines; the command behind them now runs.
    engine.runQueued();
    EXPECT_EQ(session.queuedLines(), 0U);
    EXPECT_NE(session.history().find("Command: LINE\nSpecify first point: *Cancel*\n"), std::string::npos);
}

TEST_F(Commands, AnUnknownWordTypedSaysWhichCommandsThereAre) {
    EXPECT_EQ(engine.execute("FROB"), CommandEngine::Start::Unknown);
    // The whole list is compared in its order, so a new command has to be added to this text as
    // well.
    EXPECT_NE(session.history().find("Unknown command \"FROB\". Commands: LINE, CIRCLE, ARC, PLINE, TEXT, ERASE, "
                                     "MOVE, COPY, ROTATE, SCALE, MIRROR, ZOOM, LAYER, OFFSET, TRIM, EXTEND, FILLET, U, "
                                     "REDO.\n"),
              std::string::npos);
    // No command has run in this test, so there is none that an empty word could repeat.
    EXPECT_EQ(engine.execute(""), CommandEngine::Start::Nothing);
    EXPECT_TRUE(drawing.isEmpty());
}

// Case does not matter and blanks around the word are dropped, as with " la ". A shortened name
// counts only if it is a listed alias, so LI does not find LINE.
TEST_F(Commands, EveryNameAndAliasNamesItsCommand) {
    const std::pair<const char*, const char*> rows[] = {
        {"L", "LINE"},    {"line", "LINE"}, {"C", "CIRCLE"},      {"A", "ARC"},         {"PL", "PLINE"},
        {"DT", "TEXT"},   {"TEXT", "TEXT"}, {"dtext", "TEXT"},    {"E", "ERASE"},       {"M", "MOVE"},
        {"CO", "COPY"},   {"CP", "COPY"},   {"Z", "ZOOM"},        {"LA", "LAYER"},      {" la ", "LAYER"},
        {"RO", "ROTATE"}, {"SC", "SCALE"},  {"MI", "MIRROR"},     {"mirror", "MIRROR"}, {"O", "OFFSET"},
        {"TR", "TRIM"},   {"EX", "EXTEND"}, {"fillet", "FILLET"},
    };
    for (const auto& [word, name] : rows) {
        SCOPED_TRACE(word);
        EXPECT_EQ(CommandEngine::commandNamed(word), name);
    }
    EXPECT_FALSE(CommandEngine::commandNamed("LI"));
    EXPECT_FALSE(CommandEngine::commandNamed("F")) << "a fence's word, which a script may queue ahead";
    EXPECT_FALSE(CommandEngine::commandNamed("5,5"));
    EXPECT_FALSE(CommandEngine::commandNamed(""));
}

TEST_F(Commands, ACommandCannotStartWhileAClientsRequestWaits) {
    // A session that waits for a person, as the window's does.
    FakeLoop personLoop;
    InputSession personSession{personLoop, WhenInputRunsOut::Wait};
    personLoop.session = &personSession;
    CommandEngine personEngine{drawing, personSession};
    // Starts as Ran, so the Refused expected later can come only from the call inside the wait.
    CommandEngine::Start started = CommandEngine::Start::Ran;
    // Three inputs in one wait: the toolbar's command is refused, the typed word LINE fails as a
    // point and leaves the request waiting, and 3,4 ends it. Without the last line the loop would
    // close the session.
    personLoop.duringWait = [&] {
        started = personEngine.execute("LINE"); // the toolbar's way in
        // Typed on the command line the word goes to the client's request, as its answer.
        personSession.submitLine("LINE");
        personSession.submitLine("3,4");
    };
    InputRequest::Setup setup;
    setup.kind = RequestKind::Point;
    setup.prompt = "Pick: ";
    setup.requester = ":1.7";
    InputRequest request(setup);
    personSession.run(request);
    EXPECT_EQ(started, CommandEngine::Start::Refused);
    EXPECT_EQ(request.answer().point, (model::Point3{3, 4, 0}));
    // Compared whole, so the order counts too: the refusal breaks off the prompt, and the prompt
    // is written again after it and after the invalid point.
    EXPECT_EQ(personSession.history(),
              "Pick: \nLINE cannot start: a client's request waits for input; answer or cancel "
              "it first.\nPick: LINE\nInvalid point.\nPick: 3,4\n");
    EXPECT_TRUE(drawing.isEmpty());

    // Queued command lines wait while it does, and run once it has ended.
    personLoop.duringWait = [&] {
        // The command line is queued while the request waits, yet it neither starts a command nor
        // answers the request; the typed 1,1 does that. CIRCLE must then still be at the front of
        // the queue.
        personSession.enqueueLines({"CIRCLE"});
        personEngine.runQueued();
        EXPECT_FALSE(personEngine.isRunning());
        personSession.submitLine("1,1");
    };
    InputRequest second(setup);
    personSession.run(second);
    EXPECT_EQ(personSession.frontQueued(), "CIRCLE");
    // Replaces the step before the engine runs on, as CIRCLE will now ask the person for its
    // centre and radius.
    personLoop.duringWait = [&] {
        personSession.submitLine(personSession.current()->kind() == RequestKind::Point ? "0,0" : "2");
    };
    personEngine.runQueued();
    EXPECT_EQ(shownAll(drawing), (std::vector<std::string>{"circle 0,0,0 r2 @0"}));
}

TEST_F(Commands, AToolbarCommandCancelsTheRunningOneAndFollowsIt) {
    FakeLoop personLoop;
    InputSession personSession{personLoop, WhenInputRunsOut::Wait};
    personLoop.session = &personSession;
    CommandEngine personEngine{drawing, personSession};
    int waits = 0;
    // One step for each wait: LINE's first point, then CIRCLE's centre, then its radius. If
    // request did not cancel LINE, its first wait would be given up and the session closed.
    personLoop.duringWait = [&] {
        ++waits;
        if (waits == 1) {
            EXPECT_TRUE(personEngine.isRunning());
            personEngine.request("CIRCLE"); // LINE waits for its first point
        } else if (waits == 2) {
            personSession.submitLine("2,2");
        } else {
            personSession.submitLine("1");
        }
    };
    // execute returns after the command that followed has ended too, so the circle is already in
    // the drawing on the next line. The answer Ran is about LINE, although it was cancelled and
    // drew nothing.
    EXPECT_EQ(personEngine.execute("LINE"), CommandEngine::Start::Ran);
    EXPECT_EQ(shownAll(drawing), (std::vector<std::string>{"circle 2,2,0 r1 @0"}));
    EXPECT_EQ(personEngine.lastCommand(), "CIRCLE");
    EXPECT_NE(personSession.history().find("Specify first point: *Cancel*\nCommand: CIRCLE\n"), std::string::npos);
}

TEST_F(Commands, LayerCommandMakesSetsTurnsAndColoursLayers) {
    // Each option asks for what it needs and comes back to the options until an empty line ends
    // the command. C takes the colour first and the layer second. Making walls a second time is
    // refused with a message, and the command goes on.
    script({"LAYER", "N", "walls", "N", "doors", "S", "walls", "C", "3", "walls", "OFF", "doors", "N", "walls", ""});
    // Has to stop the test when it fails, since the lines below read through the pointer.
    ASSERT_NE(drawing.findLayer("walls"), nullptr);
    EXPECT_EQ(drawing.findLayer("walls")->colour, 3);
    EXPECT_TRUE(drawing.findLayer("walls")->on);
    EXPECT_FALSE(drawing.findLayer("doors")->on);
    EXPECT_EQ(drawing.currentLayer(), "walls");
    EXPECT_NE(session.history().find("Layer \"walls\" exists already.\n"), std::string::npos);

    // Refusals lead back to the options: after colour 300 the next line, ON, is read as an option,
    // which the state of doors confirms below. The empty line ends LAYER, so the L after it starts
    // LINE.
    script({"LA", "S", "nowhere", "C", "300", "ON", "doors", "", "L", "0,0", "1,0", ""});
    EXPECT_NE(session.history().find("There is no layer \"nowhere\".\n"), std::string::npos);
    EXPECT_NE(session.history().find("A colour number is 1 to 255.\n"), std::string::npos);
    EXPECT_TRUE(drawing.findLayer("doors")->on);
    // New entities go on the current layer.
    EXPECT_EQ(shownAll(drawing), (std::vector<std::string>{"line 0,0,0 1,0,0 @walls"}));
}

TEST_F(Commands, APersonDoesNotPickOnLayersThatAreOffAClientSelectionDoes) {
    // The layer is set up before the entities so that it can be turned off once the second line
    // lies on it.
    drawing.setLayerColour("hidden", 1);
    const model::Handle shownLine = add(model::LineData{{0, 0, 0}, {10, 0, 0}});
    const model::Handle hiddenLine = add(model::LineData{{0, 1, 0}, {10, 1, 0}}, "hidden");
    ASSERT_TRUE(drawing.setLayerOn("hidden", false));

    // 5,1 lies exactly on the hidden line and one unit from the visible one. Taking the visible
    // one is therefore not a matter of distance: the hidden line is not considered.
    script({"E", "5,1", "ALL", ""});
    EXPECT_FALSE(drawing.contains(shownLine)) << "picked at 5,1 within the aperture, or by ALL";
    EXPECT_TRUE(drawing.contains(hiddenLine)) << "neither a pick nor ALL sees an off layer";

    // The model's own selections, which a client's Select uses, still see it.
    EXPECT_EQ(model::selectAll(drawing), (std::vector<model::Handle>{hiddenLine}));
    EXPECT_EQ(model::pickAt(drawing, {5, 1}, 0.5), hiddenLine);
    EXPECT_EQ(model::selectWindow(drawing, {-1, -1}, {11, 2}), (std::vector<model::Handle>{hiddenLine}));

    ASSERT_TRUE(drawing.setLayerOn("hidden", true));
    script({"E", "W", "-1,-1", "11,2", ""});
    EXPECT_TRUE(drawing.isEmpty()) << "on again, it is picked";
}

TEST_F(Commands, EachCommandIsOneUndoStepThatUAndRedoWalk) {
    // Run before a History exists: U and REDO must cope with a drawing that has none and say the
    // same as when the steps have run out.
    script({"U", "REDO"});
    EXPECT_NE(session.history().find("Command: U\nNothing to undo.\nCommand: REDO\nNothing to redo.\n"),
              std::string::npos)
        << "a drawing without a history";

    // Records from here on, for as long as it lives. The counts below start at zero, as nothing
    // was drawn before it.
    model::History history(drawing);
    const auto count = [&] { return shownAll(drawing).size(); };
    script({"L", "0,0", "1,0", "2,0", "3,0", ""});
    EXPECT_EQ(count(), 3U);
    EXPECT_EQ(history.undoCount(), 1U) << "three segments, one step";
    // ^C arrives while the polyline still asks for a point. The vertices given so far stay as one
    // polyline, so there is a change to undo.
    script({"PL", "0,0", "5,0", "A", "5,5", "L", "0,5", "^C"});
    EXPECT_EQ(history.undoCount(), 2U) << "a cancelled command is one step too; what it drew stays";
    // Four changes to one layer and to the current layer within one command, which a single U must
    // take back together.
    script({"LA", "N", "walls", "S", "walls", "OFF", "walls", "C", "4", "walls", ""});
    EXPECT_EQ(history.undoCount(), 3U);
    script({"ZOOM", "E"});
    EXPECT_EQ(history.undoCount(), 3U) << "a command that changed nothing leaves no step";

    script({"U"});
    EXPECT_EQ(drawing.findLayer("walls"), nullptr) << "the layer, its state and the current layer go back";
    EXPECT_EQ(drawing.currentLayer(), "0");
    EXPECT_FALSE(drawing.hasLayersOff());
    // Undoes the polyline and then the three lines, newest step first, which empties the drawing.
    script({"undo", "U"});
    EXPECT_EQ(count(), 0U);
    script({"U"});
    EXPECT_NE(session.history().find("Nothing to undo.\n"), std::string::npos);
    // Steps come back oldest first: the three lines, then the polyline, four entities in all. The
    // layer step is left for the next REDO.
    script({"REDO", "REDO"});
    EXPECT_EQ(count(), 4U);
    script({"REDO"});
    EXPECT_EQ(drawing.currentLayer(), "walls");
    EXPECT_FALSE(drawing.isLayerShown("walls"));
    EXPECT_EQ(drawing.findLayer("walls")->colour, 4);
    // Enter after U repeats U.
    script({"U", ""});
    EXPECT_EQ(count(), 3U);
}

// OFFSET, TRIM, EXTEND and FILLET from typed input: each row's command is one undo step named after it,
// which U takes back whole.
TEST_F(Commands, CurveEditsChangeTheirObjectsAsOneNamedStep) {
    using model::LineData;
    struct Row {
        const char* name;
        std::vector<model::Geometry> before;
        std::vector<std::string> lines;
        std::vector<std::string> after;
        std::string said; // a line the command wrote; "" for none looked for
    };
    // Two segments meeting at a right angle at 10,0, for the fillet between segments of the same
    // polyline.
    const model::Geometry bend = model::PolylineData{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}};
    // Trimming at 5,0 cuts between the edges at 3 and 7; the first piece keeps its place and the
    // second goes to the end. The line y = 3 meets the circle of radius 5 at x 4 and -4, so
    // picking its top leaves the arc from 143.13 round the bottom to 36.8699. A fillet of radius 2
    // at 10,0 touches at 8,0 and 10,2, with its centre at 8,2; in a polyline the quarter arc is a
    // bulge of tan 22.5, or 0.414214. The fillet rows depend on their order, since the radius is
    // remembered.
    const Row rows[] = {
        {"offset a line by a distance",
         {LineData{{0, 0, 0}, {10, 0, 0}}},
         {"OFFSET", "2", "5,0", "5,5", ""},
         {"line 0,0,0 10,0,0 @0", "line 0,2,0 10,2,0 @0"},
         "Specify point on side to offset: 5,5\n"},
        {"offset through points, twice",
         {LineData{{0, 0, 0}, {10, 0, 0}}},
         {"O", "T", "5,0", "5,-3", "5,0", "5,4", ""},
         {"line 0,0,0 10,0,0 @0", "line 0,-3,0 10,-3,0 @0", "line 0,4,0 10,4,0 @0"},
         ""},
        {"offset refuses a circle with no radius left",
         {model::CircleData{{0, 0, 0}, 3}},
         {"O", "5", "3,0", "1,0", ""},
         {"circle 0,0,0 r3 @0"},
         "A circle of radius 3 offset by 5 towards its centre has no radius left.\n"},
        {"trim against every edge",
         {LineData{{0, 0, 0}, {10, 0, 0}}, LineData{{3, -1, 0}, {3, 1, 0}}, LineData{{7, -1, 0}, {7, 1, 0}}},
         {"TRIM", "", "5,0", ""},
         {"line 0,0,0 3,0,0 @0", "line 3,-1,0 3,1,0 @0", "line 7,-1,0 7,1,0 @0", "line 7,0,0 10,0,0 @0"},
         "Select cutting edges ...\n"},
        {"trim a circle into an arc",
         {model::CircleData{{0, 0, 0}, 5}, LineData{{-10, 3, 0}, {10, 3, 0}}},
         {"TR", "-8,3", "", "0,5", ""},
         {"arc 0,0,0 r5 143.13..36.8699 @0", "line -10,3,0 10,3,0 @0"},
         ""},
        {"trim says when nothing crosses",
         {LineData{{0, 0, 0}, {10, 0, 0}}, LineData{{20, -1, 0}, {20, 1, 0}}},
         {"TR", "", "5,0", ""},
         {"line 0,0,0 10,0,0 @0", "line 20,-1,0 20,1,0 @0"},
         "No cutting edge crosses the object.\n"},
        {"extend a line to its boundary",
         {LineData{{0, 0, 0}, {5, 0, 0}}, LineData{{10, -5, 0}, {10, 5, 0}}},
         {"EXTEND", "10,0", "", "4,0", ""},
         {"line 0,0,0 10,0,0 @0", "line 10,-5,0 10,5,0 @0"},
         "Select boundary edges ...\n"},
        {"fillet two lines with a radius",
         {LineData{{0, 0, 0}, {10, 0, 0}}, LineData{{10, 0, 0}, {10, 10, 0}}},
         {"FILLET", "R", "2", "2,0", "10,8"},
         {"line 0,0,0 8,0,0 @0", "line 10,2,0 10,10,0 @0", "arc 8,2,0 r2 270..0 @0"},
         "Current settings: Radius = 0\n"},
        {"fillet with radius 0 makes a corner",
         {LineData{{0, 0, 0}, {5, 0, 0}}, LineData{{10, 2, 0}, {10, 10, 0}}},
         {"FILLET", "R", "0", "2,0", "10,8"},
         {"line 0,0,0 10,0,0 @0", "line 10,0,0 10,10,0 @0"},
         "Current settings: Radius = 2\n"},
        {"fillet refuses parallel lines",
         {LineData{{0, 0, 0}, {10, 0, 0}}, LineData{{0, 5, 0}, {10, 5, 0}}},
         {"FILLET", "5,0", "5,5"},
         {"line 0,0,0 10,0,0 @0", "line 0,5,0 10,5,0 @0"},
         "The lines are parallel.\n"},
        {"fillet two segments of one polyline",
         {bend},
         {"FILLET", "R", "2", "5,0", "10,5"},
         {"pline 0,0 8,0(0.414214) 10,2 10,10 @0"},
         ""},
        {"a text is no curve to edit",
         {model::TextData{{0, 0, 0}, 1, 0, "x"}, LineData{{0, 5, 0}, {10, 5, 0}}},
         {"O", "1", "0.3,0.5", "5,5", "5,6", ""},
         {"text 0,0,0 h1 a0 'x' @0", "line 0,5,0 10,5,0 @0", "line 0,6,0 10,6,0 @0"},
         "That is a TEXT; pick a line, arc, circle or polyline.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A whole new drawing for each row, assigned into the object the engine already refers to.
        // The previous row's history has gone out of scope by then.
        drawing = model::Drawing();
        for (const model::Geometry& g : row.before) {
            add(g);
        }
        const std::vector<std::string> before = shownAll(drawing);
        // Made after the starting entities, so those are no step of their own and U can take back
        // nothing but the command.
        model::History history(drawing);
        const std::size_t start = session.history().size();
        script(row.lines);
        EXPECT_EQ(shownAll(drawing), row.after);
        EXPECT_EQ(session.queuedLines(), 0U);
        if (!row.said.empty()) {
            EXPECT_NE(session.history().find(row.said, start), std::string::npos);
        }
        // A refused edit leaves the drawing as it was, so there is no step to undo and U is not
        // tried.
        if (row.after != before) {
            script({"U"});
            // An alias is looked up first, as the step bears the command's full name: a row
            // starting with O must end in "Undo OFFSET". The lookup is dereferenced unchecked, so
            // a row's first line has to name a command.
            EXPECT_TRUE(
                session.history().ends_with("Undo " + std::string(*CommandEngine::commandNamed(row.lines[0])) + "\n"));
            EXPECT_EQ(shownAll(drawing), before);
        }
    }
}

// A person's clicks reach the curve edits as any command's do: the side or through point takes the
// running object snap, the object is picked where clicked.
TEST_F(Commands, CurveEditsTakeClickedPointsWithTheirSnaps) {
    FakeLoop personLoop;
    InputSession personSession{personLoop, WhenInputRunsOut::Wait};
    personLoop.session = &personSession;
    CommandEngine personEngine{drawing, personSession};
    input::DraftingAids aids;
    // With the snap on, a clicked point moves to a nearby point of an object; the second number of
    // submitPoint is how far the click reaches.
    aids.objectSnap = true;
    personSession.setDraftingAids(aids);
    add(model::LineData{{0, 0, 0}, {10, 0, 0}});
    add(model::LineData{{20, 5, 0}, {30, 5, 0}});
    // One click or line for each request OFFSET makes: T for a through point, the object, the
    // point, and an empty line to end. The click at 20.3,5.2 is about 0.36 from the line's end at
    // 20,5, within its reach of 0.5. The copy therefore passes through y = 5; unsnapped it would
    // lie at 5.2.
    const std::vector<std::function<void()>> steps = {
        [&] { personSession.submitLine("T"); },
        [&] {
            personSession.submitPoint({5, 0.2, 0}, 0.5);
        }, // picks the first line
        [&] {
            personSession.submitPoint({20.3, 5.2, 0}, 0.5);
        }, // snaps to the other line's end
        [&] { personSession.submitLine(""); },
    };
    std::size_t next = 0;
    // Does nothing once the steps are used up, so a further request would be given up by the loop
    // instead of reading past the end of the list.
    personLoop.duringWait = [&] {
        if (next < steps.size()) {
            steps[next++]();
        }
    };
    EXPECT_EQ(personEngine.execute("OFFSET"), CommandEngine::Start::Ran);
    // Fewer steps taken would mean that OFFSET ended early or skipped a prompt.
    EXPECT_EQ(next, steps.size());
    EXPECT_EQ(shownAll(drawing),
              (std::vector<std::string>{"line 0,0,0 10,0,0 @0", "line 20,5,0 30,5,0 @0", "line 0,5,0 10,5,0 @0"}));
}

// Notes the calls in order as text. std::to_string writes six decimals, hence 1.000000 in the
// expected lists.
class RecordingView : public drawhost::commands::View {
public:
    void zoomExtents() override { calls.push_back("extents"); }
    void zoomWindow(model::Point2 a, model::Point2 b) override {
        calls.push_back("window " + std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(b.x) + "," +
                        std::to_string(b.y));
    }
    std::vector<std::string> calls;
};

TEST_F(Commands, ZoomToExtentsOrAWindowAndWithoutAViewSaysSo) {
    RecordingView view;
    engine.setView(&view);
    // Five runs and four calls: Enter at the first prompt means extents, a point there is already
    // the window's first corner, and W asks for that corner first. The relative @1,1 counts from
    // 5,6 and gives 6,7. The cancelled run reaches no view.
    script({"ZOOM", "", "Z", "E", "Z", "1,2", "3,4", "Z", "W", "5,6", "@1,1", "Z", "^C"});
    EXPECT_EQ(view.calls, (std::vector<std::string>{"extents", "extents", "window 1.000000,2.000000 3.000000,4.000000",
                                                    "window 5.000000,6.000000 6.000000,7.000000"}));
    // The engine holds a bare pointer to a view that is local to this test, so it is taken away
    // before the view goes; that also sets up the case without a view.
    engine.setView(nullptr);
    // ZOOM must still take its E, although it can do nothing with it. Left in the queue, that E
    // would start ERASE, which would swallow the lines meant for LINE.
    script({"Z", "E", "L", "0,0", "1,1", ""});
    EXPECT_NE(session.history().find("There is no view to zoom without a window.\n"), std::string::npos);
    EXPECT_EQ(drawing.size(), 1U) << "the input after ZOOM is not read as other commands";
}

// ZOOM is no undo step: U right after it undoes the edit before it, and names that edit.
TEST_F(Commands, UAndRedoSayWhatTheyUndoAndRedo) {
    struct Row {
        const char* name;
        // Run only after the row's new drawing has its history, which is why the preparation is a
        // function and not done while the table is built.
        std::function<void()> before;
        std::vector<std::string> lines;
        std::string said; // the end of the command line's text
        std::size_t entitiesAfter;
    };
    // The inner function keeps its own copy of the lines, because it runs later in the loop, when
    // the argument passed here is long gone.
    const auto lines = [this](std::vector<std::string> l) { return [this, l] { script(l); }; };
    const Row rows[] = {
        {"undo names the command", lines({"L", "0,0", "1,0", "2,0", ""}), {"U"}, "Command: U\nUndo LINE\n", 0},
        {"an alias is named by its command",
         lines({"PL", "0,0", "5,0", ""}),
         {"UNDO"},
         "Command: UNDO\nUndo PLINE\n",
         0},
        {"redo names it too", lines({"C", "0,0", "5", "U"}), {"REDO"}, "Command: REDO\nRedo CIRCLE\n", 1},
        {"a zoom in between is no step", lines({"C", "0,0", "5", "ZOOM", "E"}), {"U"}, "Command: U\nUndo CIRCLE\n", 0},
        {"the step before the last",
         lines({"L", "0,0", "1,0", "", "C", "0,0", "5", "U"}),
         {"U"},
         "Command: U\nUndo LINE\n",
         0},
        {"a client's call is named by its member",
         [this] {
             // The step lasts as long as this object, so the line added in the same scope falls
             // into it and takes its name.
             const model::History::Step step(drawing, "AddLine");
             add(model::LineData{{0, 0, 0}, {1, 1, 0}});
         },
         {"U"},
         "Command: U\nUndo AddLine\n",
         0},
        {"a change made outside any step has no name",
         [this] {
             // Added with no step open, the entity can still be undone; the message then ends
             // after the word Undo.
             add(model::LineData{{0, 0, 0}, {1, 1, 0}});
         },
         {"U"},
         "Command: U\nUndo\n",
         0},
        {"nothing left", lines({"C", "0,0", "5", "U"}), {"U"}, "Command: U\nNothing to undo.\n", 0},
    };
    // With a view set, the ZOOM of one row really zooms and still leaves no step behind.
    RecordingView view;
    engine.setView(&view);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawing = model::Drawing();
        // Attached before the preparation runs, since what is drawn earlier could not be undone.
        model::History history(drawing);
        row.before();
        script(row.lines);
        const std::string& text = session.history();
        // Stops the test when the text is too short; the subtraction below would otherwise wrap
        // round to a huge position.
        ASSERT_GE(text.size(), row.said.size());
        EXPECT_EQ(text.substr(text.size() - row.said.size()), row.said);
        EXPECT_EQ(drawing.size(), row.entitiesAfter);
    }
    // The view is local and the engine belongs to the fixture, which outlives it, so the pointer
    // is cleared first.
    engine.setView(nullptr);
}

TEST_F(Commands, TheEngineIsToldWhenWorkMayWaitAndWhenACommandEnds) {
    int wakeUps = 0;
    int ended = 0;
    engine.setWakeUp([&] { ++wakeUps; });
    engine.setCommandEnded([&] { ++ended; });
    // Marked as a command, C starts CIRCLE. The text queued next has no such mark and serves as
    // its centre and radius.
    session.enqueue("C", LineUse::ClientCommand);
    EXPECT_EQ(wakeUps, 1) << "lines were queued";
    // One text may hold several lines; the line break splits it into two answers.
    session.enqueue("1,1\n2");
    engine.runQueued();
    EXPECT_EQ(ended, 1);
    // A lower bound only: an extra wake-up does no harm, while a missing one could leave queued
    // work lying.
    EXPECT_GE(wakeUps, 3) << "each request's end and the command's end wake it too";
    EXPECT_EQ(drawing.size(), 1U);
}

// A client queues its answers ahead of its call (a crossing's "C", an "A" of add mode, a "U"): while
// nothing waits, none of them is a command, however it reads; the client's request takes them all.
TEST_F(Commands, AClientsQueuedInputNeverStartsACommandAndAnswersItsRequest) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        RequestKind kind;
        std::string answered; // what the request's answer shows
        // Stays 0 in the rows that do not set it, where the request takes the whole queue.
        std::size_t left = 0; // lines the request left queued
    };
    // The box and the polygon hold both entities, the line from 10,10 to 20,20 and the circle
    // around 50,50. CP needs two empty lines, one to end the polygon and one to end the selection.
    // U is no point, so the request passes over it and takes 5,5. In the last row the empty line
    // alone answers, and 2,3 stays queued.
    const Row rows[] = {
        {"crossing before a selection", {"C", "0,0", "100,100", ""}, RequestKind::Selection, "selected 2"},
        {"crossing polygon before a selection",
         {"CP", "0,0", "100,0", "100,100", "0,100", "", ""},
         RequestKind::Selection,
         "selected 2"},
        {"add mode before a selection", {"A", "ALL", ""}, RequestKind::Selection, "selected 2"},
        {"undo word before a point", {"U", "5,5"}, RequestKind::Point, "point 5,5,0"},
        {"an empty line after a command ran", {"", "2,3"}, RequestKind::Point, "enter", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A session that waits, as the window's and --wait-input's do, where a command started by
        // mistake would hold every client.
        model::Drawing clientDrawing;
        model::Entity inside;
        inside.geometry = model::LineData{{10, 10, 0}, {20, 20, 0}};
        clientDrawing.add(inside);
        FakeLoop clientLoop;
        InputSession clientSession{clientLoop, WhenInputRunsOut::Wait};
        clientLoop.session = &clientSession;
        CommandEngine clientEngine{clientDrawing, clientSession};
        // enqueueLines is the script's way in, where a word may start a command; enqueue without a
        // mark, further down, is the client's way in, where it may not.
        clientSession.enqueueLines({"CIRCLE", "50,50", "1"}); // a command has run: "" would repeat it
        clientEngine.runQueued();
        ASSERT_EQ(clientDrawing.size(), 2U);
        const std::string before = clientSession.history();

        // Joined with line breaks because a client hands over a single text. A last empty line
        // becomes a break at the end, which must still count as a line: "A\nALL\n" is three.
        std::string text = row.lines.front();
        for (std::size_t i = 1; i < row.lines.size(); ++i) {
            text += "\n" + row.lines[i];
        }
        // enqueue gives back no value when it has taken the text.
        ASSERT_FALSE(clientSession.enqueue(text).has_value());
        clientEngine.runQueued();
        // The whole input is still there after the engine had its chance to run, so the request
        // below finds it from the first line on.
        EXPECT_EQ(clientSession.queuedLines(), row.lines.size());
        EXPECT_EQ(clientSession.history(), before) << "nothing ran";
        EXPECT_EQ(clientDrawing.size(), 2U);

        InputRequest::Setup setup;
        setup.kind = row.kind;
        setup.prompt = "Client: ";
        // A selection needs a drawing to pick in; the point rows set it too.
        setup.pick.drawing = &clientDrawing;
        InputRequest request(setup);
        clientSession.run(request);
        // The loop has no step here, so a request that had to wait would have been given up and
        // its session closed.
        EXPECT_FALSE(clientLoop.gaveUp) << "the queued lines answered the request";
        const input::Answer& a = request.answer();
        // Checked in this order because a point or a selection means something only when the
        // outcome is Value; Enter and a cancelled request are told apart first.
        const std::string answered = a.outcome == Outcome::Empty   ? "enter"
                                     : a.outcome != Outcome::Value ? "no value"
                                     : row.kind == RequestKind::Point
                                         ? "point " + point(a.point)
                                         : "selected " + std::to_string(a.selection.size());
        EXPECT_EQ(answered, row.answered);
        EXPECT_EQ(clientSession.queuedLines(), row.left);
    }
}

// A client's explicit command text runs as typed, and what it starts never waits for a person: the
// repeated command finds no more lines and is cancelled, and the engine is free again.
TEST_F(Commands, AClientsCommandTextRunsAsTypedAndNeverWaits) {
    FakeLoop clientLoop;
    InputSession clientSession{clientLoop, WhenInputRunsOut::Wait};
    clientLoop.session = &clientSession;
    CommandEngine clientEngine{drawing, clientSession};
    int waits = 0;
    clientLoop.duringWait = [&] { ++waits; };
    // The same form of text as a crossing's answers, but marked as a command, so C is CIRCLE with
    // its centre at 0,0. The point 100,100 gives the radius, the root of 20000 or 141.421. The
    // empty line after the last break then repeats CIRCLE.
    ASSERT_FALSE(clientSession.enqueue("C\n0,0\n100,100\n", LineUse::ClientCommand).has_value());
    clientEngine.runQueued();
    EXPECT_EQ(shownAll(drawing), (std::vector<std::string>{"circle 0,0,0 r141.421 @0"}));
    // The session is one that waits for a person, yet the repeated CIRCLE was cancelled without a
    // single wait, because a client's text started it.
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(clientEngine.isRunning());
    EXPECT_TRUE(clientSession.history().ends_with("Command: CIRCLE\nSpecify center point for circle: *Cancel*\n"))
        << clientSession.history();

    // The person's own script, in the same session, waits for the person as it always did.
    clientSession.enqueueLines({"LINE", "0,0"});
    // LINE has its first point from the script and waits twice: the person gives 1,1, then an
    // empty line to end it. waits is still 0 at this point, so the first wait counts as 1.
    clientLoop.duringWait = [&] {
        ++waits;
        clientSession.submitLine(waits == 1 ? "1,1" : "");
    };
    clientEngine.runQueued();
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(drawing.size(), 2U);
}

} // namespace

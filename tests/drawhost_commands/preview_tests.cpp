// What a command previews while it asks for a point, from what it holds so far and where the cursor
// lands (through the drafting aids, as a click would): the table's shapes, and for the commands that make
// what they preview, that a click there makes exactly those shapes.

#include "drawhost/commands/commands.h"
#include "drawhost/commands/preview.h"
#include "drawhost/input/session.h"
#include "drawhost/model/transform.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using drawhost::commands::CommandEngine;
namespace commands = drawhost::commands;
namespace input = drawhost::input;
namespace model = drawhost::model;

// Runs `duringWait` at each wait; a wait it leaves unanswered is cancelled (Esc), ending the command.
class FakeLoop : public input::InputLoop {
public:
    // Calls the step at most once per wait, then looks at finished() again, because the step
    // itself may have answered the request through submitPoint. The Escape goes out only if it did
    // not, so the session is never left with an open request when this returns.
    void runUntil(const std::function<bool()>& finished) override {
        if (duringWait) {
            // Calling the copy keeps the lambda and its captures alive while its own body assigns
            // nullptr to duringWait.
            const auto step = duringWait; // a step may clear duringWait
            step();
        }
        if (!finished()) {
            session->cancel(input::CancelReason::Escape);
        }
    }
    void wake() override {}

    // Not owned. It has to be set before the first wait, since runUntil dereferences it without a
    // check; the fixture's constructor does so.
    input::InputSession* session = nullptr;
    std::function<void()> duringWait;
};

// Rounded to six decimals, so that pi's rounding does not show and -0 reads 0.
std::string num(double v) {
    const double r = std::round(v * 1e6) / 1e6;
    std::ostringstream out;
    // The comparison is also true for -0, which would otherwise print as "-0". The stream keeps
    // its default six significant digits, so 123.456789 comes out as 123.457.
    out << (r == 0 ? 0.0 : r);
    return out.str();
}

std::string degrees(double radians) { return num(radians * 180 / std::numbers::pi); }

// Gives a geometry as one line, so that a failed comparison reads plainly. It leaves out z and a
// text's wording, and kinds without a branch all read "other", so equal strings do not prove equal
// geometries.
std::string shape(const model::Geometry& g) {
    std::ostringstream out;
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            // The branches must be if constexpr: the lambda is instantiated for each alternative,
            // and a plain if would not compile where a type lacks the members named.
            if constexpr (std::is_same_v<T, model::LineData>) {
                out << "line " << num(d.start.x) << "," << num(d.start.y) << " " << num(d.end.x) << "," << num(d.end.y);
            } else if constexpr (std::is_same_v<T, model::CircleData>) {
                out << "circle " << num(d.center.x) << "," << num(d.center.y) << " r" << num(d.radius);
            } else if constexpr (std::is_same_v<T, model::ArcData>) {
                out << "arc " << num(d.center.x) << "," << num(d.center.y) << " r" << num(d.radius) << " "
                    << degrees(d.startAngle) << ".." << degrees(d.endAngle);
            } else if constexpr (std::is_same_v<T, model::PolylineData>) {
                out << "pline";
                for (const auto& v : d.vertices) {
                    out << " " << num(v.x) << "," << num(v.y);
                    // A bulge belongs to the segment that starts at its vertex and is the tangent
                    // of a quarter of the arc's angle. So "10,0(1) 10,10" is a half circle from
                    // 10,0 to 10,10, and a straight segment prints no bracket.
                    if (v.bulge != 0) {
                        out << "(" << num(v.bulge) << ")";
                    }
                }
                if (d.closure == model::Closure::Closed) {
                    out << " closed";
                }
            } else if constexpr (std::is_same_v<T, model::TextData>) {
                out << "text " << num(d.position.x) << "," << num(d.position.y) << " h" << num(d.height) << " a"
                    << degrees(d.rotation);
            } else {
                out << "other";
            }
        },
        g);
    return out.str();
}

// Keeps the order given, so the comparisons below check the order of the shapes as well as the
// shapes.
std::vector<std::string> shapes(const std::vector<model::Geometry>& all) {
    std::vector<std::string> out;
    for (const model::Geometry& g : all) {
        out.push_back(shape(g));
    }
    return out;
}

class Previews : public ::testing::Test {
protected:
    Previews() { loop.session = &session; }

    // The drawing's geometry by handle value.
    std::map<std::uint64_t, model::Geometry> geometry() const {
        // Being sorted by handle, two snapshots can be matched object by object, and the walk over
        // the later one has a fixed order.
        std::map<std::uint64_t, model::Geometry> out;
        for (const model::Entity& e : drawing) {
            out.emplace(e.handle.value(), e.geometry);
        }
        return out;
    }

    // The order of these members matters: the session is built on the loop, and the engine on the
    // drawing and the session. Destruction runs in reverse, so each goes before what it was built
    // on.
    model::Drawing drawing;
    FakeLoop loop;
    input::InputSession session{loop, input::WhenInputRunsOut::Wait};
    CommandEngine engine{drawing, session};
};

TEST_F(Previews, WhatACommandShowsIsWhatAClickThereMakes) {
    struct Row {
        const char* name;
        std::vector<std::string> lines; // typed before the cursor moves
        // The raw cursor, before the drafting aids. With ortho, 3,40 from the centre 0,0 becomes
        // 0,40, hence the radius of 40 in that row.
        model::Point3 cursor;
        input::DraftingAids aids;
        std::vector<std::string> shown;
        // Whether the click at the cursor adds or changes exactly the shapes shown (a polyline's shape is
        // the whole path, a text's box is a placeholder's).
        bool clickMakesThem = true;
        std::vector<std::string> then = {}; // answers after the click
    };
    input::DraftingAids ortho;
    ortho.setOrtho(true);
    input::DraftingAids endpoints;
    endpoints.objectSnap = true;
    endpoints.snapModes = static_cast<input::SnapModes>(input::SnapMode::Endpoint);
    input::DraftingAids grid;
    grid.gridSnap = true;
    // Some expected values worked out: 13,14 is 3 across and 4 up from 10,10, so the radius is 5,
    // or 2.5 when that distance is the diameter. Rotating by the cursor's 90 degrees takes the
    // circle's centre 50,50 to -50,50 and the text's 30 degrees to 120. The text box is 2.4 times
    // as wide as it is high: 7.2 at height 3, 4.8 at height 2.
    const Row rows[] = {
        {"circle by its radius", {"CIRCLE", "10,10"}, {13, 14, 0}, {}, {"circle 10,10 r5"}},
        {"circle by its diameter", {"CIRCLE", "10,10", "D"}, {13, 14, 0}, {}, {"circle 10,10 r2.5"}},
        {"circle of no radius: a click there is refused", {"CIRCLE", "10,10"}, {10, 10, 0}, {}, {}, false},
        {"circle to a line's end snapped", {"CIRCLE", "0,0"}, {100.4, 0.3, 0}, endpoints, {"circle 0,0 r100"}},
        {"circle with ortho", {"CIRCLE", "0,0"}, {3, 40, 0}, ortho, {"circle 0,0 r40"}},
        {"arc through three points", {"ARC", "0,0", "5,5"}, {10, 0, 0}, {}, {"arc 5,0 r5 0..180"}},
        {"arc the other way round", {"ARC", "10,0", "5,5"}, {0, 0, 0}, {}, {"arc 5,0 r5 0..180"}},
        {"arc on one line: nothing", {"ARC", "0,0", "5,5"}, {10, 10, 0}, {}, {}, false},
        {"arc end on the grid", {"ARC", "0,0", "5,5"}, {9, 1, 0}, grid, {"arc 5,0 r5 0..180"}},
        {"polyline arc segment along the line before it",
         {"PLINE", "0,0", "10,0", "A"},
         {10, 10, 0},
         {},
         {"pline 10,0(1) 10,10"},
         false},
        {"polyline's first arc leaves along +X",
         {"PLINE", "0,0", "A"},
         {0, -10, 0},
         {},
         {"pline 0,0(-1) 0,-10"},
         false},
        {"polyline line segment: the rubber band only", {"PLINE", "0,0"}, {5, 5, 0}, {}, {}, false},
        {"text box at the height picked", {"TEXT", "1,1"}, {1, 4, 0}, {}, {"pline 1,1 8.2,1 8.2,4 1,4 closed"}, false},
        {"text box turned to the cursor",
         {"TEXT", "1,1", "2"},
         {1, 9, 0},
         {},
         {"pline 1,1 1,5.8 -1,5.8 -1,1 closed"},
         false},
        {"text box while the text is typed",
         {"TEXT", "1,1", "2", "0"},
         {50, 50, 0},
         {},
         {"pline 1,1 5.8,1 5.8,3 1,3 closed"},
         false},
        {"move: the selection at the cursor",
         {"MOVE", "ALL", "", "0,0"},
         {5, 3, 0},
         {},
         {"line 5,3 105,3", "circle 55,53 r5", "text 5,23 h2 a30"}},
        {"move with ortho",
         {"MOVE", "ALL", "", "0,0"},
         {5, 3, 0},
         ortho,
         {"line 5,0 105,0", "circle 55,50 r5", "text 5,20 h2 a30"}},
        {"copy: each copy at its cursor",
         {"COPY", "ALL", "", "0,0", "1,1"},
         {0, -10, 0},
         {},
         {"line 0,-10 100,-10", "circle 50,40 r5", "text 0,10 h2 a30"}},
        {"move's base point: nothing yet", {"MOVE", "ALL", ""}, {5, 3, 0}, {}, {}, false},
        {"rotate: turned to the cursor",
         {"ROTATE", "ALL", "", "0,0"},
         {0, 10, 0},
         {},
         {"line 0,0 0,100", "circle -50,50 r5", "text -20,0 h2 a120"}},
        {"scale: by the distance to the cursor",
         {"SCALE", "ALL", "", "0,0"},
         {2, 0, 0},
         {},
         {"line 0,0 200,0", "circle 100,100 r10", "text 0,40 h4 a30"}},
        {"scale of zero: refused, so nothing", {"SCALE", "ALL", "", "0,0"}, {0, 0, 0}, {}, {}, false},
        {"mirror: across the line to the cursor, originals erased",
         {"MIRROR", "ALL", "", "0,0"},
         {0, 10, 0},
         {},
         {"line 0,0 -100,0", "circle -50,50 r5", "text 0,20 h2 a150"},
         true,
         {"Y"}},
        {"mirror line of no length: nothing", {"MIRROR", "ALL", "", "0,0"}, {0, 0, 0}, {}, {}, false},
        {"offset through the cursor", {"OFFSET", "T", "50,0"}, {30, 5, 0}, {}, {"line 0,5 100,5"}},
        {"offset by a distance to the cursor's side", {"OFFSET", "3", "50,0"}, {130, -8, 0}, {}, {"line 0,-3 100,-3"}},
        {"offset a circle to no radius: nothing", {"OFFSET", "10", "55,50"}, {50, 50, 0}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawing.clear();
        drawing.add(model::Entity(model::LineData{{0, 0, 0}, {100, 0, 0}}));
        drawing.add(model::Entity(model::CircleData{{50, 50, 0}, 5}));
        model::TextData label;
        label.position = {0, 20, 0};
        label.height = 2;
        label.rotation = std::numbers::pi / 6;
        label.text = "Hall";
        drawing.add(model::Entity(label));
        // Set for each row, even when empty, because the session outlives the row and would keep
        // the previous row's aids.
        session.setDraftingAids(row.aids);
        // In the endpoint row the cursor 100.4,0.3 lies 0.5 from the line's end at 100,0, inside
        // this aperture, so the radius is 100 and not about 100.4.
        const double aperture = 1;

        std::vector<std::string> seen;
        std::map<std::uint64_t, model::Geometry> before;
        loop.duringWait = [&] {
            loop.duringWait = nullptr; // the next wait ends the command
            const input::InputRequest* waiting = session.current();
            // A failed assertion leaves only this lambda, not the test; runUntil then cancels what
            // is still waiting.
            ASSERT_NE(waiting, nullptr);
            // As the canvas does: the preview of where a click lands, then the click itself.
            seen = shapes(waiting->previewAt(session.adjustedPick(row.cursor, aperture)));
            // Taken just before the click, so what the typed lines already made does not count as
            // the click's work. In the copy row the first copy, placed at 1,1, is in this
            // snapshot.
            before = geometry();
            session.submitPoint(row.cursor, aperture);
            // Queued only after the click. Among the typed lines, the mirror row's "Y" would be
            // read as the answer to the second point.
            session.enqueueLines(row.then);
        };
        session.enqueueLines(row.lines);
        engine.runQueued();
        std::vector<std::string> made;
        for (const auto& [handle, g] : geometry()) {
            const auto was = before.find(handle);
            // Counts an object as made if its handle is new or its geometry differs, compared
            // exactly and not by the rounded text. An object that has gone is not listed, so the
            // mirror row expects only the mirrored shapes.
            if (was == before.end() || !(was->second == g)) {
                made.push_back(shape(g));
            }
        }
        EXPECT_EQ(seen, row.shown);
        if (row.clickMakesThem) {
            EXPECT_EQ(made, row.shown);
        }
        EXPECT_EQ(session.current(), nullptr);
    }
}

TEST_F(Previews, ASelectionTheEditRefusesHasNoGhost) {
    // A copy of a dimension drawn by its block is refused: a copying edit refuses the whole selection, so no
    // part of it is shown; a move takes it.
    model::DimensionData dimension;
    dimension.blockName = "*D2";
    dimension.block = std::make_shared<model::Block>(model::Block{"*D2", {}, {}});
    const model::LineData line{{0, 0, 0}, {1, 0, 0}};
    // The line could be copied on its own, so an empty result for the pair shows that one refused
    // object empties the whole ghost.
    const std::vector<model::Geometry> both{line, dimension};
    EXPECT_TRUE(commands::ghostShapes(both, model::translation(2, 3), model::Placing::Copy).empty());
    EXPECT_EQ(commands::ghostShapes(both, model::translation(2, 3)).size(), 2U);
    EXPECT_EQ(shapes(commands::ghostShapes(std::vector<model::Geometry>{line}, model::translation(2, 3))),
              (std::vector<std::string>{"line 2,3 3,3"}));
}

TEST_F(Previews, AGripShowsTheObjectAsItsEditWouldLeaveIt) {
    const model::Handle line = drawing.add(model::Entity(model::LineData{{0, 0, 0}, {10, 0, 0}}));
    std::vector<std::string> seen;
    loop.duringWait = [&] {
        loop.duringWait = nullptr;
        seen = shapes(session.current()->previewAt({10, 10, 0}));
        session.submitPoint({10, 10, 0}, 1);
    };
    // The wait happens inside this call, so duringWait has to be set first. The handle stays valid
    // through the edit, which lets the last check find the same line again.
    engine.editGrip(line, 2); // its end
    EXPECT_EQ(seen, (std::vector<std::string>{"line 0,0 10,10"}));
    EXPECT_EQ(seen, (std::vector<std::string>{shape(drawing.find(line)->geometry)}));
}

TEST_F(Previews, ALargeSelectionsGhostIsItsFirstObjects) {
    // Ten more than the limit, so that the selection really is cut short.
    for (std::size_t i = 0; i < commands::kGhostLimit + 10; ++i) {
        drawing.add(model::Entity(model::PointData{{static_cast<double>(i), 0, 0}}));
    }
    std::size_t shown = 0;
    // Only looks and gives no answer, so runUntil cancels the move once the count is taken.
    loop.duringWait = [&] {
        loop.duringWait = nullptr;
        shown = session.current()->previewAt({0, 1, 0}).size();
    };
    // The empty line ends the selection and 0,0 is the base point, which leaves the command
    // waiting for the destination, where the ghost appears.
    session.enqueueLines({"MOVE", "ALL", "", "0,0"});
    engine.runQueued();
    EXPECT_EQ(shown, commands::kGhostLimit);
}

} // namespace

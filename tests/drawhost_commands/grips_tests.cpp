// Grips: where each kind shows them, what taking each one to a point does to the geometry, and the
// engine's side of a selection made at Command: (commands that take it instead of asking, a grip taken
// through the same input as any point, one undo step each).

#include "drawhost/commands/commands.h"
#include "drawhost/commands/grips.h"
#include "drawhost/input/session.h"
#include "drawhost/io/dxf.h"
#include "drawhost/model/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace model = drawhost::model;
namespace input = drawhost::input;
using drawhost::commands::CommandEngine;
using drawhost::commands::GripAction;
using drawhost::commands::gripEdited;
using drawhost::commands::gripsOf;

constexpr double kPi = std::numbers::pi;

bool near(double a, double b) { return std::abs(a - b) <= 1e-9; }
// Only x and y get the tolerance. z must match exactly, because the rows expect it to be carried
// over from the entity and not computed.
bool near(const model::Point3& a, const model::Point3& b) { return near(a.x, b.x) && near(a.y, b.y) && a.z == b.z; }

// Arcs and bulges come out of trigonometry: equal to within rounding. The rest must be equal exactly.
bool sameShape(const model::Geometry& a, const model::Geometry& b) {
    // Both must hold the same kind before anything else is compared, since std::get on b below
    // throws when b holds another alternative.
    if (a.index() != b.index()) {
        return false;
    }
    // Angles are compared as plain numbers, not modulo a full turn, so an expected arc has to be
    // written in the same range as the result: 3pi/2 to pi/2, not -pi/2 to pi/2.
    if (const auto* x = std::get_if<model::ArcData>(&a)) {
        const auto& y = std::get<model::ArcData>(b);
        return near(x->center, y.center) && near(x->radius, y.radius) && near(x->startAngle, y.startAngle) &&
               near(x->endAngle, y.endAngle);
    }
    // Vertex positions must match exactly and only the bulge is allowed rounding. The size check
    // comes first because the loop indexes both vertex lists with one counter.
    if (const auto* x = std::get_if<model::PolylineData>(&a)) {
        const auto& y = std::get<model::PolylineData>(b);
        if (x->vertices.size() != y.vertices.size() || x->closure != y.closure || x->elevation != y.elevation) {
            return false;
        }
        for (std::size_t i = 0; i < x->vertices.size(); ++i) {
            const auto& v = x->vertices[i];
            const auto& w = y.vertices[i];
            if (v.x != w.x || v.y != w.y || !near(v.bulge, w.bulge)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// The third number of each vertex is its bulge, not a z. The bulge belongs to the segment that
// leaves the vertex, so {0,0,1} followed by {10,0,0} is a half circle between the two.
model::PolylineData polyline(std::vector<model::PolylineVertex> vertices,
                             model::Closure closure = model::Closure::Open) {
    model::PolylineData p;
    p.vertices = std::move(vertices);
    p.closure = closure;
    return p;
}

// The attribute has nothing but a tag: the rows only need the list to be empty or not, to show
// that the grip is the same either way.
model::InsertData reference(bool withAttributes) {
    model::InsertData insert;
    insert.blockName = "door";
    insert.position = {5, 6, 0};
    if (withAttributes) {
        model::AttributeData tag;
        tag.tag = "NO";
        insert.attributes.push_back(tag);
    }
    return insert;
}

const model::ArcData kQuarterArc{{0, 0, 0}, 1, 0, kPi / 2}; // from (1,0) to (0,1)

// The order matters as much as the points, because a grip is later named by its index in this
// list. A polyline of n vertices has grips 0 to n-1 on the vertices, followed by the segment
// middles: n-1 when open, n when closed. Bulge 1 from (0,0) to (10,0) runs counter-clockwise, so
// its middle lies below the chord at (5,-5). The arc from 3pi/2 to pi/2 passes angle zero, which
// puts its middle at (2,0) and not at (-2,0).
TEST(Grips, EachKindShowsItsGripsInItsOrder) {
    struct Row {
        const char* name;
        model::Geometry geometry;
        std::vector<drawhost::commands::Grip> grips;
    };
    constexpr auto S = GripAction::Stretch;
    constexpr auto M = GripAction::Move;
    // The middle of the quarter arc is at 45 degrees on the unit circle, so both its coordinates
    // are the square root of one half.
    const double h = std::sqrt(0.5);
    const Row rows[] = {
        {"line: ends stretch, the midpoint moves",
         model::LineData{{0, 0, 1}, {10, 4, 1}},
         {{{0, 0, 1}, S}, {{5, 2, 1}, M}, {{10, 4, 1}, S}}},
        {"arc: start, middle, end, then the centre",
         kQuarterArc,
         {{{1, 0, 0}, S}, {{h, h, 0}, S}, {{0, 1, 0}, S}, {{0, 0, 0}, M}}},
        {"arc across angle zero",
         model::ArcData{{0, 0, 0}, 2, 3 * kPi / 2, kPi / 2},
         {{{0, -2, 0}, S}, {{2, 0, 0}, S}, {{0, 2, 0}, S}, {{0, 0, 0}, M}}},
        {"circle: centre then quadrants",
         model::CircleData{{1, 1, 0}, 2},
         {{{1, 1, 0}, M}, {{3, 1, 0}, S}, {{1, 3, 0}, S}, {{-1, 1, 0}, S}, {{1, -1, 0}, S}}},
        {"open polyline: vertices, then segment middles, a bulge's on its arc",
         polyline({{0, 0, 1}, {10, 0, 0}, {10, 10, 0}}),
         {{{0, 0, 0}, S}, {{10, 0, 0}, S}, {{10, 10, 0}, S}, {{5, -5, 0}, S}, {{10, 5, 0}, S}}},
        {"closed polyline has its closing segment's middle",
         polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, model::Closure::Closed),
         {{{0, 0, 0}, S}, {{4, 0, 0}, S}, {{4, 4, 0}, S}, {{2, 0, 0}, S}, {{4, 2, 0}, S}, {{2, 2, 0}, S}}},
        {"point", model::PointData{{3, 4, 0}}, {{{3, 4, 0}, M}}},
        {"text at its position", model::TextData{{3, 4, 0}, 2, 0.5, "x"}, {{{3, 4, 0}, M}}},
        {"ellipse at its centre", model::EllipseData{{1, 2, 0}, {3, 0, 0}, 0.5, 0, 0}, {{{1, 2, 0}, M}}},
        {"block reference at its insertion point", reference(false), {{{5, 6, 0}, M}}},
        {"a block reference with attributes, which MOVE's placement takes along", reference(true), {{{5, 6, 0}, M}}},
        {"a spline has none", model::SplineData{}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto grips = gripsOf(row.geometry);
        // A wrong count has to stop the test here, as the loop reads the expected list by the
        // index of the actual one.
        ASSERT_EQ(grips.size(), row.grips.size());
        for (std::size_t i = 0; i < grips.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(near(grips[i].point, row.grips[i].point))
                << grips[i].point.x << "," << grips[i].point.y << "," << grips[i].point.z;
            EXPECT_EQ(grips[i].action, row.grips[i].action);
        }
    }
}

// An expected nullopt means the edit is refused: the shape would vanish, the index has no grip, or
// the kind has none. The target's z is 0 in these rows, yet an entity drawn at z 2 or 3 stays
// there, so only x and y follow the point.
TEST(Grips, TakingAGripElsewhereStretchesOrMovesExactly) {
    struct Row {
        const char* name;
        model::Geometry geometry;
        std::size_t grip;
        model::Point3 to;
        std::optional<model::Geometry> expected;
    };
    // The moved text is a copy with nothing but its position changed, so the exact comparison also
    // catches a change of height, angle or wording.
    model::TextData text{{1, 1, 0}, 2.5, 0.25, "label"};
    model::TextData textMoved = text;
    textMoved.position = {4, -1, 0};
    model::InsertData movedReference = reference(false);
    movedReference.position = {0, 0, 0};
    // An arc is rebuilt through its other two grips: with its end at (-1,0), the start (1,0) and
    // the old middle still lie on the unit circle, giving 0 to pi. A quadrant sets the radius to
    // the distance from the centre, 5 for (3,4), whichever quadrant was taken. The closing
    // segment's grip goes from (2,2) to (1,3), so both its ends shift by (-1,1). Bending a
    // polyline segment to (5,5) over the chord from 0 to 10 turns it clockwise, hence bulge -1.
    const Row rows[] = {
        {"line start", model::LineData{{0, 0, 0}, {10, 0, 0}}, 0, {3, 4, 0}, model::LineData{{3, 4, 0}, {10, 0, 0}}},
        {"line end keeps its z",
         model::LineData{{0, 0, 2}, {10, 0, 2}},
         2,
         {7, 7, 0},
         model::LineData{{0, 0, 2}, {7, 7, 2}}},
        {"line midpoint moves the line",
         model::LineData{{0, 0, 0}, {10, 0, 0}},
         1,
         {5, 5, 0},
         model::LineData{{0, 5, 0}, {10, 5, 0}}},
        {"arc end through the others", kQuarterArc, 2, {-1, 0, 0}, model::ArcData{{0, 0, 0}, 1, 0, kPi}},
        {"arc start", kQuarterArc, 0, {0, -1, 0}, model::ArcData{{0, 0, 0}, 1, 3 * kPi / 2, kPi / 2}},
        {"arc middle onto the chord vanishes", kQuarterArc, 1, {0.5, 0.5, 0}, std::nullopt},
        {"arc centre moves the arc", kQuarterArc, 3, {5, 5, 0}, model::ArcData{{5, 5, 0}, 1, 0, kPi / 2}},
        {"circle centre", model::CircleData{{0, 0, 0}, 2}, 0, {1, 2, 0}, model::CircleData{{1, 2, 0}, 2}},
        {"circle quadrant sets the radius",
         model::CircleData{{0, 0, 0}, 2},
         2,
         {3, 4, 0},
         model::CircleData{{0, 0, 0}, 5}},
        {"circle quadrant onto the centre vanishes", model::CircleData{{0, 0, 0}, 2}, 4, {0, 0, 0}, std::nullopt},
        {"polyline vertex keeps the bulges",
         polyline({{0, 0, 0.5}, {10, 0, 0}, {10, 10, 0}}),
         1,
         {12, 1, 0},
         polyline({{0, 0, 0.5}, {12, 1, 0}, {10, 10, 0}})},
        {"polyline straight segment middle moves the segment",
         polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}),
         3,
         {5, 2, 0},
         polyline({{0, 2, 0}, {10, 2, 0}, {10, 10, 0}})},
        {"polyline arc segment bends through the point",
         polyline({{0, 0, 1}, {10, 0, 0}}),
         2,
         {5, 5, 0},
         polyline({{0, 0, -1}, {10, 0, 0}})},
        {"polyline arc segment onto its chord is straight",
         polyline({{0, 0, 1}, {10, 0, 0}}),
         2,
         {5, 0, 0},
         polyline({{0, 0, 0}, {10, 0, 0}})},
        {"polyline arc segment onto its end vanishes", polyline({{0, 0, 1}, {10, 0, 0}}), 2, {10, 0, 0}, std::nullopt},
        {"closed polyline's closing segment",
         polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, model::Closure::Closed),
         5,
         {1, 3, 0},
         polyline({{-1, 1, 0}, {4, 0, 0}, {3, 5, 0}}, model::Closure::Closed)},
        {"point", model::PointData{{1, 1, 3}}, 0, {2, 2, 0}, model::PointData{{2, 2, 3}}},
        {"text keeps height, angle and text", text, 0, {4, -1, 0}, textMoved},
        {"ellipse centre moves it",
         model::EllipseData{{1, 2, 0}, {3, 0, 0}, 0.5, 0, 0},
         0,
         {4, 4, 0},
         model::EllipseData{{4, 4, 0}, {3, 0, 0}, 0.5, 0, 0}},
        {"block reference moved by its insertion point", reference(false), 0, {0, 0, 0}, movedReference},
        {"no such grip", model::LineData{{0, 0, 0}, {1, 0, 0}}, 3, {0, 0, 0}, std::nullopt},
        {"a kind kept as read", model::SplineData{}, 0, {0, 0, 0}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = gripEdited(row.geometry, row.grip, row.to);
        // Whether there is a result is compared first, so that row.expected is only dereferenced
        // below when it holds a shape.
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            EXPECT_TRUE(sameShape(*got, *row.expected));
        }
    }
}

// Runs nothing while a request waits: every answer is queued beforehand, and a wait closes the session
// so that a missing answer fails instead of hanging.
class ClosingLoop : public input::InputLoop {
public:
    // Called when a request has no queued answer. Closing the session ends the request; returning
    // without that would leave it unanswered. The session pointer is not checked for null, so it
    // must be set before any command runs.
    void runUntil(const std::function<bool()>& finished) override {
        if (!finished()) {
            session->close();
        }
    }
    void wake() override {}
    // Not owned. The session is constructed from the loop, so the loop cannot receive it in its
    // own constructor and gets it afterwards.
    input::InputSession* session = nullptr;
};

class HeldSelection : public drawhost::commands::Preselection {
public:
    // The exchange hands the handles over and leaves the list empty, so a selection serves one
    // command only. Tests that run several commands must fill it again each time.
    std::vector<model::Handle> take() override { return std::exchange(handles, {}); }
    std::vector<model::Handle> handles;
};

class PickFirst : public ::testing::Test {
protected:
    // The body runs once all members exist, so it can tie together the loop and the session, which
    // need each other, and give the engine a selection declared after it.
    PickFirst() {
        loop.session = &session;
        engine.setPreselection(&held);
    }
    // Drawn before the history starts, so that its steps are the test's alone.
    static model::Drawing twoEntities() {
        model::Drawing d;
        d.add(model::Entity(model::LineData{{0, 0, 0}, {10, 0, 0}}));
        d.add(model::Entity(model::CircleData{{50, 50, 0}, 5}));
        return d;
    }
    // The lines go in before the engine runs, because a request that finds the queue empty makes
    // ClosingLoop close the session.
    void type(std::vector<std::string> lines) {
        session.enqueueLines(std::move(lines));
        engine.runQueued();
    }
    // Searches everything said since the fixture was built, so after a single prompt it stays true
    // for the rest of the test.
    bool asked() const { return session.history().find("Select objects:") != std::string::npos; }

    // Members are built in this order, and it matters: the history, the engine and the two handles
    // are initialised from the drawing, the session from the loop, and the engine from the
    // session. Moving one above what it uses would hand it an object that is not built yet.
    model::Drawing drawing = twoEntities();
    model::History history{drawing};
    ClosingLoop loop;
    input::InputSession session{loop, input::WhenInputRunsOut::Wait};
    CommandEngine engine{drawing, session};
    HeldSelection held;
    // Taken in the order twoEntities adds them: first the line from (0,0) to (10,0), then the
    // circle of radius 5 about (50,50).
    model::Handle line = drawing.begin()->handle;
    model::Handle circle = std::next(drawing.begin())->handle;
};

TEST_F(PickFirst, AnEditCommandTakesTheSelectionInsteadOfAsking) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::size_t entities;
        std::optional<model::LineData> line; // the selected line afterwards; nullopt: erased
    };
    // The count is that of the whole drawing after the command: one less for ERASE, one more for
    // COPY, whose last empty line ends its asking for further points. MIRROR answered with Yes
    // replaces the source, so the count stays 2 and the line keeps its handle, reflected across
    // the y axis to (-10,0).
    const Row rows[] = {
        {"erase", {"ERASE"}, 1, std::nullopt},
        {"move", {"M", "0,0", "@1,2"}, 2, model::LineData{{1, 2, 0}, {11, 2, 0}}},
        {"copy", {"CO", "0,0", "0,5", ""}, 3, model::LineData{{0, 0, 0}, {10, 0, 0}}},
        {"scale", {"SCALE", "0,0", "2"}, 2, model::LineData{{0, 0, 0}, {20, 0, 0}}},
        {"mirror", {"MI", "0,0", "0,1", "Yes"}, 2, model::LineData{{0, 0, 0}, {-10, 0, 0}}},
        {"rotate", {"RO", "10,0", "180"}, 2, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled anew for each row, since the command before has emptied it.
        held.handles = {line};
        type(row.lines);
        EXPECT_FALSE(asked());
        EXPECT_NE(session.history().find("1 found\n"), std::string::npos);
        EXPECT_TRUE(held.handles.empty()) << "taken, so the selection is cleared";
        EXPECT_EQ(drawing.size(), row.entities);
        const model::Entity* now = drawing.find(line);
        if (row.line) {
            ASSERT_NE(now, nullptr);
            // Exact equality is fine here, as these rows only add, double or negate whole numbers.
            EXPECT_EQ(now->geometry, model::Geometry(*row.line));
        } else if (std::string(row.name) == "rotate") {
            // Half a turn about its end: sin(pi) is not 0, so to within rounding.
            const auto& turned = std::get<model::LineData>(now->geometry);
            // Turned by 180 degrees about (10,0), the start at (0,0) lands on (20,0).
            EXPECT_NEAR(turned.start.x, 20, 1e-12);
            EXPECT_NEAR(turned.start.y, 0, 1e-12);
        } else {
            EXPECT_EQ(now, nullptr);
        }
        // The step carries the command's full name even when an alias was typed, so commandNamed
        // looks up M or CO before the texts are compared.
        EXPECT_EQ(drawhost::commands::undoText(history),
                  "Undo " + std::string(*CommandEngine::commandNamed(row.lines[0])));
        // A single undo must bring back both entities with the line's old geometry and handle. The
        // next row depends on it, because all rows share one drawing.
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(drawing.size(), 2U);
        EXPECT_EQ(drawing.find(line)->geometry, model::Geometry(model::LineData{{0, 0, 0}, {10, 0, 0}}));
    }
}

TEST_F(PickFirst, WithoutASelectionLeftTheCommandAsks) {
    // The selection holds a handle that no longer finds anything, which has to count as no
    // selection. The command then asks, and is answered with 50,55, a point on the top of the
    // circle, and an empty line that ends the selecting. Both entities are gone afterwards.
    held.handles = {line};
    drawing.erase(line); // gone since it was selected
    type({"ERASE", "50,55", ""});
    EXPECT_TRUE(asked());
    EXPECT_EQ(drawing.size(), 0U);
}

TEST_F(PickFirst, AClientsCommandTextSelectsWithItsOwnLines) {
    held.handles = {line};
    // The point 50,55 lies on the circle, so the circle is erased although the line is the one
    // held. Had the command used the held selection, the line would be gone and the list empty.
    EXPECT_EQ(engine.runClientCommand("ERASE\n50,55\n"), "");
    EXPECT_EQ(held.handles, std::vector<model::Handle>{line}) << "the person's selection stays";
    EXPECT_NE(drawing.find(line), nullptr);
    EXPECT_EQ(drawing.find(circle), nullptr);
}

TEST_F(PickFirst, AGripGoesWhereThePersonSaysInOneUndoStep) {
    struct Row {
        const char* name;
        bool onCircle;
        std::size_t grip;
        std::vector<std::string> lines;
        model::Geometry expected;
        std::string said;
    };
    // These are copies, not references into the drawing, so they keep the old shapes while the
    // rows edit the entities. Both are checked after each undo, so a change to the entity that was
    // not meant would show too.
    const model::Geometry lineBefore = drawing.find(line)->geometry;
    const model::Geometry circleBefore = drawing.find(circle)->geometry;
    // A relative point counts from the grip itself: @0,3 on the start at (0,0) gives (0,3), and
    // @0,-1 on the midpoint at (5,0) lowers the whole line by 1. In the last row 50,50 is the
    // circle's centre and would leave radius 0, so it is refused and the second line, 50,58, sets
    // radius 8.
    const Row rows[] = {
        {"line end typed", false, 2, {"20,5"}, model::LineData{{0, 0, 0}, {20, 5, 0}}, "Undo STRETCH"},
        {"relative to the grip", false, 0, {"@0,3"}, model::LineData{{0, 3, 0}, {10, 0, 0}}, "Undo STRETCH"},
        {"line midpoint moves it", false, 1, {"@0,-1"}, model::LineData{{0, -1, 0}, {10, -1, 0}}, "Undo MOVE"},
        {"circle centre moves it", true, 0, {"0,0"}, model::CircleData{{0, 0, 0}, 5}, "Undo MOVE"},
        {"a quadrant asks again where the circle would vanish",
         true,
         1,
         {"50,50", "50,58"},
         model::CircleData{{50, 50, 0}, 8},
         "Undo STRETCH"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const model::Handle h = row.onCircle ? circle : line;
        session.enqueueLines(row.lines);
        EXPECT_EQ(engine.editGrip(h, row.grip), CommandEngine::Start::Ran);
        EXPECT_EQ(drawing.find(h)->geometry, row.expected);
        // An empty queue shows that each line was used, the refused point of the last row
        // included.
        EXPECT_EQ(session.queuedLines(), 0U);
        // The name of the step follows the grip's action, not the kind of entity: a midpoint or a
        // centre gives MOVE, an end or a quadrant STRETCH.
        EXPECT_EQ(drawhost::commands::undoText(history), row.said);
        EXPECT_EQ(history.undoCount(), 1U);
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(drawing.find(line)->geometry, lineBefore);
        EXPECT_EQ(drawing.find(circle)->geometry, circleBefore);
        // Back to no steps, so that the next row can again expect exactly one.
        EXPECT_EQ(history.undoCount(), 0U);
    }
    // The session keeps its text across the rows, so both prompts can be looked for once at the
    // end.
    EXPECT_NE(session.history().find("** STRETCH **\nSpecify stretch point: "), std::string::npos);
    EXPECT_NE(session.history().find("The shape would vanish there; specify another point.\n"), std::string::npos);
}

TEST_F(PickFirst, GripsAtOnePointGoTogetherInOneStepThoseOnALockedLayerStay) {
    const model::Handle wall = drawing.add(model::Entity(model::LineData{{10, 0, 0}, {10, 8, 0}}));
    const model::Handle fixed = drawing.add(model::Entity(model::LineData{{10, 0, 0}, {20, -5, 0}}, "fixed"));
    drawing.setLayerLocked("fixed", true);
    // Counted after the setup, because adding the lines and locking the layer may have made steps
    // of their own.
    const std::size_t steps = history.undoCount();
    session.enqueueLines({"12,1"});
    // All three grips sit at (10,0): the line's end is index 2, after its start and midpoint,
    // while the other two lines begin there and use index 0.
    const CommandEngine::GripRef grips[] = {{line, 2}, {wall, 0}, {fixed, 0}};
    EXPECT_EQ(engine.editGrips(grips), CommandEngine::Start::Ran);
    // One typed point, 12,1, moves both free ends, and their far ends stay where they were. The
    // line on the locked layer neither follows nor stops the others.
    EXPECT_EQ(drawing.find(line)->geometry, model::Geometry(model::LineData{{0, 0, 0}, {12, 1, 0}}));
    EXPECT_EQ(drawing.find(wall)->geometry, model::Geometry(model::LineData{{12, 1, 0}, {10, 8, 0}}));
    EXPECT_EQ(drawing.find(fixed)->geometry, model::Geometry(model::LineData{{10, 0, 0}, {20, -5, 0}}));
    EXPECT_NE(session.history().find("** STRETCH **\n1 object is on a locked layer; left as it was.\n"),
              std::string::npos);
    // Two entities changed but only one step was added, so the single undo below has to restore
    // both.
    EXPECT_EQ(history.undoCount(), steps + 1);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(drawing.find(line)->geometry, model::Geometry(model::LineData{{0, 0, 0}, {10, 0, 0}}));
    EXPECT_EQ(drawing.find(wall)->geometry, model::Geometry(model::LineData{{10, 0, 0}, {10, 8, 0}}));

    // One that would vanish there asks again for them all: a circle's quadrant onto its centre.
    const model::Handle round = drawing.add(model::Entity(model::CircleData{{5, 0, 0}, 5}));
    // The circle spans x from 0 to 10, so its grip 1 is at (10,0), on the line's end. At 5,0 the
    // line would still be valid, but the circle would have radius 0, so the point is refused for
    // both. At 11,0 the line ends there and the radius becomes 6.
    session.enqueueLines({"5,0", "11,0"});
    const CommandEngine::GripRef two[] = {{line, 2}, {round, 1}};
    engine.editGrips(two);
    EXPECT_NE(session.history().find("The shape would vanish there; specify another point.\n"), std::string::npos);
    EXPECT_EQ(drawing.find(line)->geometry, model::Geometry(model::LineData{{0, 0, 0}, {11, 0, 0}}));
    EXPECT_EQ(drawing.find(round)->geometry, model::Geometry(model::CircleData{{5, 0, 0}, 6}));
}

TEST_F(PickFirst, AGripLeftWithEscOrOnALockedLayerChangesNothing) {
    // A cancelled grip edit still reports Ran, as the grip existed and the request was made. That
    // nothing changed shows only in the undo count.
    session.enqueueLines({"^C"});
    EXPECT_EQ(engine.editGrip(line, 0), CommandEngine::Start::Ran);
    EXPECT_EQ(history.undoCount(), 0U);
    // Valid indices are 0 to 2, so 3 is the first one past the end; it reports Nothing and no
    // point is needed for it.
    EXPECT_EQ(engine.editGrip(line, 3), CommandEngine::Start::Nothing) << "a line has three grips";

    drawing.setLayerColour("fixed", 1);
    drawing.setLayer(line, "fixed");
    drawing.setLayerLocked("fixed", true);
    // The layer changes above can add steps themselves, so the edit is measured against the count
    // after them.
    const std::size_t steps = history.undoCount();
    // No line is queued on purpose. The locked layer has to be noticed before a point is asked
    // for, which the missing current request confirms below.
    EXPECT_EQ(engine.editGrip(line, 0), CommandEngine::Start::Ran);
    EXPECT_NE(session.history().find("** STRETCH **\n1 object is on a locked layer; left as it was.\n"),
              std::string::npos);
    EXPECT_EQ(history.undoCount(), steps);
    EXPECT_EQ(session.current(), nullptr) << "nothing asked";
}

// Saved into the file's own records as MOVE's edits are; undone, the file is written back byte for byte.
TEST(GripsInAFile, AGripEditIsSavedAndItsUndoWritesTheFileBackAsItWas) {
    // mkdtemp writes the unique name over the XXXXXX in place, so it needs a writable string, and
    // the path may be built from it only after the call.
    std::string folder = (std::filesystem::temp_directory_path() / "drawhost-grips-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::filesystem::path dir(folder);
    struct Removed {
        std::filesystem::path path;
        // Runs on each way out of the test, also when an ASSERT returns early. The overload with
        // an error code keeps a failed removal from throwing out of the destructor.
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } const removed{dir};
    const auto bytes = [](const std::filesystem::path& p) {
        // Opened as binary so that no line ending is translated and the comparison is truly byte
        // for byte.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    {
        // This drawing exists only to produce the file. The edits below work on what is read back,
        // so they have file records to be saved into.
        model::Drawing own;
        own.add(model::Entity(model::LineData{{0, 0, 0}, {10, 0, 0}}));
        own.add(model::Entity(model::ArcData{{0, 0, 0}, 1, 0, kPi / 2}));
        drawhost::io::writeDxf(own, dir / "plan.dxf");
    }
    drawhost::io::ReadResult read = drawhost::io::readDxf(dir / "plan.dxf");
    // A reference into the read result, which therefore has to outlive the history and the engine
    // built on it.
    model::Drawing& drawing = read.drawing;
    // Written before any edit, this is what the undone drawing is compared with, so only a
    // difference left by the edits and their undo can fail the test.
    drawhost::io::writeDxf(drawing, dir / "unchanged.dxf");
    model::History history(drawing);
    ClosingLoop loop;
    input::InputSession session(loop, input::WhenInputRunsOut::Wait);
    loop.session = &session;
    CommandEngine engine(drawing, session);
    const model::Handle line = drawing.begin()->handle;
    const model::Handle arc = std::next(drawing.begin())->handle;

    // Each editGrip takes one line, in order: 20,5 for the line's end and -1,0 for the arc's. The
    // arc's end goes from (0,1) to (-1,0) on the same circle, which makes it a half circle.
    session.enqueueLines({"20,5", "-1,0"});
    engine.editGrip(line, 2);
    engine.editGrip(arc, 2);
    drawhost::io::writeDxf(drawing, dir / "edited.dxf");
    const drawhost::io::ReadResult edited = drawhost::io::readDxf(dir / "edited.dxf");
    // Looking entities up with the old handles also checks that handles survive saving and
    // reading. The arc was recomputed from three points, so it is compared with sameShape, the
    // line exactly.
    EXPECT_EQ(edited.drawing.find(line)->geometry, model::Geometry(model::LineData{{0, 0, 0}, {20, 5, 0}}));
    EXPECT_TRUE(sameShape(edited.drawing.find(arc)->geometry, model::ArcData{{0, 0, 0}, 1, 0, kPi}));

    // One undo for each of the two grip edits; with only one, the line's edit would still be in
    // the saved file.
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.undo());
    drawhost::io::writeDxf(drawing, dir / "undone.dxf");
    EXPECT_EQ(bytes(dir / "undone.dxf"), bytes(dir / "unchanged.dxf"));
}

} // namespace

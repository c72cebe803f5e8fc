// Object snaps: each mode against the exact point it must give (arcs and lines crossing, entities inside a
// block reference), the words that override them at a prompt, and the session snapping a pick for a
// command's or a client's point request while typed points stay as typed.

#include "drawhost/input/osnap.h"
#include "drawhost/input/session.h"

#include "tests/drawhost_model/generated_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using drawhost::input::findSnap;
using drawhost::input::InputLoop;
using drawhost::input::InputRequest;
using drawhost::input::InputSession;
using drawhost::input::Outcome;
using drawhost::input::RequestKind;
using drawhost::input::SnapHit;
using drawhost::input::SnapMode;
using drawhost::input::SnapModes;
using drawhost::input::SnapQuery;
using drawhost::input::WhenInputRunsOut;
namespace input = drawhost::input;
namespace model = drawhost::model;
using model::Point3;

constexpr double kPi = std::numbers::pi;

// Lines crossing at 5,0; two circles crossing at 23,+-4; an upper half arc that a vertical line meets at
// 43,4; a polyline whose second segment is a half circle below 15,20; a point; a text; a block
// reference of a 4-unit line, scaled 2 and turned a quarter, at 100,0; a line on a layer that is off.
struct Fixture {
    model::Drawing d;
    model::Handle l1, l2, circle, circle2, arc, l3, polyline, node, text, reference, hidden;

    Fixture() {
        // Returns the handle of the new entity, which the rows use to say what a snap must belong
        // to. Entities go on layer "0" unless a layer is named.
        const auto add = [this](model::Geometry g, std::string layer = "0") {
            model::Entity e;
            e.geometry = std::move(g);
            e.layer = std::move(layer);
            return d.add(std::move(e));
        };
        l1 = add(model::LineData{{0, 0, 0}, {10, 0, 0}});
        l2 = add(model::LineData{{5, -5, 0}, {5, 5, 0}});
        circle = add(model::CircleData{{20, 0, 0}, 5});
        // The centres are 6 apart and both radii are 5, so the circles cross 3 along from either
        // centre and sqrt(25 - 9) = 4 above and below.
        circle2 = add(model::CircleData{{26, 0, 0}, 5});
        // Angles are in radians, so the arc runs from 45,0 over 40,5 to 35,0. The vertical line at
        // x = 43 is 3 from the centre and meets it at height 4; the crossing at 43,-4 would be on
        // the missing half.
        arc = add(model::ArcData{{40, 0, 0}, 5, 0, kPi});
        l3 = add(model::LineData{{43, -10, 0}, {43, 10, 0}});
        model::PolylineData p;
        // The 1 on the second vertex bends the segment that starts there into a half circle. Its
        // chord is 10 long, so the radius is 5, the centre 15,20 and the midpoint 15,15.
        p.vertices = {{0, 20, 0}, {10, 20, 1}, {20, 20, 0}};
        polyline = add(p);
        node = add(model::PointData{{50, 50, 0}});
        model::TextData t;
        t.position = {60, 0, 0};
        t.height = 2.5;
        t.text = "abc";
        text = add(t);
        auto block = std::make_shared<model::Block>();
        block->name = "B";
        block->entities.push_back(model::Entity(model::LineData{{0, 0, 0}, {4, 0, 0}}));
        model::InsertData insert;
        insert.blockName = "B";
        insert.block = block;
        insert.position = {100, 0, 0};
        insert.xScale = insert.yScale = insert.zScale = 2;
        insert.rotation = kPi / 2;
        reference = add(insert);
        d.setLayerColour("off", 1);
        hidden = add(model::LineData{{0, -30, 0}, {10, -30, 0}}, "off");
        // The entity stays in the drawing with its layer off, so a search has to leave it out by
        // looking at the layer.
        d.setLayerOn("off", false);
    }
};

TEST(ObjectSnaps, EachModeGivesItsExactPoint) {
    const Fixture f;
    // For the tangent row: the base point 30,0 is 10 from the centre of a circle of radius 5. The
    // angle at the centre has cosine 5 / 10, which is 60 degrees, so the tangent point is 20 + 2.5
    // across and 5 * sqrt(3) / 2 up.
    const double root3 = std::sqrt(3.0);
    struct Row {
        const char* name;
        SnapModes modes;
        model::Point2 cursor;
        // The base point that Perpendicular and Tangent are drawn from. Without it Perpendicular
        // offers nothing.
        std::optional<Point3> from;
        std::optional<Point3> expected; // nullopt: no snap
        // Compared only where a point is expected; in the rows without a snap it is a filler.
        SnapMode mode;
        // A null handle means that the entity is not checked, as for an intersection, which lies
        // on two entities.
        model::Handle entity;
    };
    const auto m = [](SnapMode mode) { return static_cast<SnapModes>(mode); };
    // Among the ordinary modes the point nearest the cursor wins: from 6.5,0.2 the end at 10,0 is
    // closer than the one at 0,0. Nearest is the exception and gives way to any other mode that
    // offers a point. At 7.3,0.4 it would be only 0.4 away, yet the endpoint 2.7 away is taken.
    const Row rows[] = {
        {"endpoint of a line", m(SnapMode::Endpoint), {9, 0.2}, {}, Point3{10, 0, 0}, SnapMode::Endpoint, f.l1},
        {"endpoint of a line's far half",
         m(SnapMode::Endpoint),
         {6.5, 0.2},
         {},
         Point3{10, 0, 0},
         SnapMode::Endpoint,
         f.l1},
        {"endpoint of an arc", m(SnapMode::Endpoint), {44.8, 0.6}, {}, Point3{45, 0, 0}, SnapMode::Endpoint, f.arc},
        {"endpoint inside a block reference",
         m(SnapMode::Endpoint),
         {100.3, 7.6},
         {},
         Point3{100, 8, 0},
         SnapMode::Endpoint,
         f.reference},
        {"midpoint of a line", m(SnapMode::Midpoint), {2.6, 0.1}, {}, Point3{5, 0, 0}, SnapMode::Midpoint, f.l1},
        {"midpoint of an arc", m(SnapMode::Midpoint), {40.3, 4.9}, {}, Point3{40, 5, 0}, SnapMode::Midpoint, f.arc},
        {"midpoint of a polyline's arc segment",
         m(SnapMode::Midpoint),
         {15.2, 15.1},
         {},
         Point3{15, 15, 0},
         SnapMode::Midpoint,
         f.polyline},
        {"centre of a circle from its edge",
         m(SnapMode::Center),
         {25, 0.3},
         {},
         Point3{20, 0, 0},
         SnapMode::Center,
         f.circle},
        {"centre of a polyline's arc segment",
         m(SnapMode::Center),
         {15, 15.3},
         {},
         Point3{15, 20, 0},
         SnapMode::Center,
         f.polyline},
        {"quadrant of a circle",
         m(SnapMode::Quadrant),
         {20.3, 4.8},
         {},
         Point3{20, 5, 0},
         SnapMode::Quadrant,
         f.circle},
        {"quadrant of an arc within its sweep",
         m(SnapMode::Quadrant),
         {35.2, 0.3},
         {},
         Point3{35, 0, 0},
         SnapMode::Quadrant,
         f.arc},
        {"no quadrant outside an arc's sweep",
         m(SnapMode::Quadrant),
         {40.2, -4.8},
         {},
         std::nullopt,
         SnapMode::Quadrant,
         {}},
        {"intersection of two lines",
         m(SnapMode::Intersection),
         {5.3, 0.4},
         {},
         Point3{5, 0, 0},
         SnapMode::Intersection,
         {}},
        {"intersection of an arc and a line",
         m(SnapMode::Intersection),
         {43.2, 3.7},
         {},
         Point3{43, 4, 0},
         SnapMode::Intersection,
         {}},
        {"a line's crossing with the arc's missing half is none",
         m(SnapMode::Intersection),
         {43.2, -3.7},
         {},
         std::nullopt,
         SnapMode::Intersection,
         {}},
        {"intersection of two circles",
         m(SnapMode::Intersection),
         {23.1, 3.8},
         {},
         Point3{23, 4, 0},
         SnapMode::Intersection,
         {}},
        {"perpendicular onto a line",
         m(SnapMode::Perpendicular),
         {3.4, 0.2},
         Point3{3, 8, 0},
         Point3{3, 0, 0},
         SnapMode::Perpendicular,
         f.l1},
        {"perpendicular onto a circle",
         m(SnapMode::Perpendicular),
         {20.2, 4.8},
         Point3{20, 20, 0},
         Point3{20, 5, 0},
         SnapMode::Perpendicular,
         f.circle},
        {"perpendicular needs a base point",
         m(SnapMode::Perpendicular),
         {3.4, 0.2},
         {},
         std::nullopt,
         SnapMode::Perpendicular,
         {}},
        {"tangent to a circle",
         m(SnapMode::Tangent),
         {22.6, 4.2},
         Point3{30, 0, 0},
         Point3{22.5, 2.5 * root3, 0},
         SnapMode::Tangent,
         f.circle},
        {"no tangent from inside a circle",
         m(SnapMode::Tangent),
         {22.6, 4.2},
         Point3{21, 0, 0},
         std::nullopt,
         SnapMode::Tangent,
         {}},
        {"nearest on a line", m(SnapMode::Nearest), {7.3, 0.4}, {}, Point3{7.3, 0, 0}, SnapMode::Nearest, f.l1},
        {"nearest on a circle", m(SnapMode::Nearest), {20, 5.5}, {}, Point3{20, 5, 0}, SnapMode::Nearest, f.circle},
        {"node of a point", m(SnapMode::Node), {50.3, 49.8}, {}, Point3{50, 50, 0}, SnapMode::Node, f.node},
        {"insertion of a text", m(SnapMode::Insertion), {61, 1}, {}, Point3{60, 0, 0}, SnapMode::Insertion, f.text},
        {"insertion of a block reference",
         m(SnapMode::Insertion),
         {100.2, 4},
         {},
         Point3{100, 0, 0},
         SnapMode::Insertion,
         f.reference},
        {"the nearer of several modes",
         drawhost::input::kDefaultSnapModes,
         {9, 0.2},
         {},
         Point3{10, 0, 0},
         SnapMode::Endpoint,
         f.l1},
        {"nearest only when nothing else offers",
         SnapMode::Endpoint | SnapMode::Nearest,
         {7.3, 0.4},
         {},
         Point3{10, 0, 0},
         SnapMode::Endpoint,
         f.l1},
        {"nothing in the pick box", drawhost::input::kAllSnapModes, {70, 70}, {}, std::nullopt, SnapMode::Nearest, {}},
        {"a layer that is off offers nothing",
         drawhost::input::kAllSnapModes,
         {9.8, -30},
         {},
         std::nullopt,
         SnapMode::Nearest,
         {}},
        {"no modes, no snap", 0, {9, 0.2}, {}, std::nullopt, SnapMode::Nearest, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SnapQuery query;
        query.cursor = row.cursor;
        // This limits how far the cursor may be from the entity, not from the snap point. A cursor
        // at 25,0.3 touches the circle's edge and still gets the centre 5 units away, and 100.2,4
        // gets the insertion point 4 units below it.
        query.aperture = 1;
        query.modes = row.modes;
        query.from = row.from;
        const std::optional<SnapHit> hit = findSnap(f.d, query);
        // Stops the test on a mismatch, because the code below reads row.expected whenever there
        // is a hit.
        ASSERT_EQ(hit.has_value(), row.expected.has_value());
        if (!hit) {
            continue;
        }
        EXPECT_NEAR(hit->point.x, row.expected->x, 1e-12);
        EXPECT_NEAR(hit->point.y, row.expected->y, 1e-12);
        EXPECT_EQ(hit->mode, row.mode) << drawhost::input::snapName(hit->mode);
        if (!row.entity.isNull()) {
            EXPECT_EQ(hit->entity, row.entity);
        }
    }
    // Endpoints and centres are the entity's own numbers, not recomputed ones.
    SnapQuery end;
    end.cursor = {9, 0.2};
    end.modes = static_cast<SnapModes>(SnapMode::Endpoint);
    // Compared with ==, unlike the table, so even a difference in the last digit of a coordinate
    // fails.
    EXPECT_EQ(findSnap(f.d, end)->point, (Point3{10, 0, 0}));
}

// The index finds what a scan of every entity finds, at random places over drawings of every kind.
TEST(ObjectSnaps, TheIndexedSearchFindsWhatAScanFinds) {
    const model::Drawing d = model::testing::generatedDrawing(3000, 11, 500, 20);
    // The fixed seed gives the same places on each run of a build, so the index printed with a
    // failure leads back to the same query.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> at(-10, 510);
    int found = 0;
    for (int i = 0; i < 2000; ++i) {
        SnapQuery query;
        // A braced list is evaluated from left to right, so x is drawn before y. In a plain
        // function call the order would be left to the compiler.
        query.cursor = {at(rng), at(rng)};
        // Alternates a small and a large aperture, so that the index is asked both for few
        // candidates and for many.
        query.aperture = i % 2 == 0 ? 1.5 : 8;
        query.modes = drawhost::input::kAllSnapModes;
        // A base point is given each time; without one Perpendicular would never take part in the
        // comparison.
        query.from = Point3{at(rng), at(rng), 0};
        const auto indexed = findSnap(d, query);
        // The scan looks at the entities one by one without the index, which makes it the
        // reference for the indexed result.
        const auto scanned = findSnap(d, query, model::Search::LinearScan);
        ASSERT_EQ(indexed.has_value(), scanned.has_value()) << i;
        if (indexed) {
            ++found;
            // The points must be identical, not just close, so where several candidates compete
            // both searches have to settle on the same one.
            EXPECT_EQ(indexed->point, scanned->point) << i;
            EXPECT_EQ(indexed->mode, scanned->mode) << i;
        }
    }
    // Two searches that both find nothing also agree. Requiring more than 500 hits in 2000 places
    // keeps the test from passing that way.
    EXPECT_GT(found, 500) << "the places should mostly find something";
}

TEST(ObjectSnaps, TheWordsTypedAtAPromptNameOneModeOrNone) {
    struct Row {
        const char* word;
        // Two kinds of "nothing" are kept apart: a mask of 0 is an override that switches snapping
        // off for the pick, while nullopt means that the word is no snap word and may be something
        // else, such as the point 10,20.
        std::optional<SnapModes> modes;
    };
    const auto m = [](SnapMode mode) { return std::optional<SnapModes>(static_cast<SnapModes>(mode)); };
    // Case does not matter. "END", "ENDP" and "Endpoint" all name the mode, but "EN" is too short
    // and "ENDPOINTS" runs past the full name, so neither is taken.
    const Row rows[] = {
        {"END", m(SnapMode::Endpoint)},
        {"end", m(SnapMode::Endpoint)},
        {"ENDP", m(SnapMode::Endpoint)},
        {"Endpoint", m(SnapMode::Endpoint)},
        {"MID", m(SnapMode::Midpoint)},
        {"CEN", m(SnapMode::Center)},
        {"center", m(SnapMode::Center)},
        {"QUA", m(SnapMode::Quadrant)},
        {"INT", m(SnapMode::Intersection)},
        {"PER", m(SnapMode::Perpendicular)},
        {"TAN", m(SnapMode::Tangent)},
        {"NEA", m(SnapMode::Nearest)},
        {"NOD", m(SnapMode::Node)},
        {"INS", m(SnapMode::Insertion)},
        {"NON", SnapModes{0}},
        {"none", SnapModes{0}},
        {"EN", std::nullopt},
        {"ENDPOINTS", std::nullopt},
        {"10,20", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(drawhost::input::snapOverride(row.word), row.modes) << row.word;
    }
}

// Runs each wait's steps (a person's picks and typing), then gives up so a faulty session fails.
class StepLoop : public InputLoop {
public:
    // Each wait plays duringWait from its beginning, so a row has to submit all its answers within
    // a single wait. If the session still wants input after that, closing it ends the request and
    // the test goes on to report the outcome.
    void runUntil(const std::function<bool()>& finished) override {
        if (duringWait) {
            duringWait();
        }
        if (!finished()) {
            session->close();
        }
    }
    void wake() override {}
    // Set once the session exists, since the session is constructed with this loop. It is not
    // owned here.
    InputSession* session = nullptr;
    std::function<void()> duringWait;
};

TEST(ObjectSnaps, TheSessionSnapsPicksOfPointRequestsAndNeverTypedPoints) {
    const Fixture f;
    struct Row {
        const char* name;
        // Goes into aids.objectSnap, the snapping that applies to picks without a word being typed
        // first.
        bool running; // F3
        RequestKind kind;
        std::vector<std::string> keywords;
        std::function<void(InputSession&)> answer;
        Outcome outcome;
        // Compared only when the outcome is a value; a keyword answer leaves it unused.
        Point3 point;     // of the answer
        std::string said; // in the history, "" for nothing to check
    };
    const auto pick = [](double x, double y) { return [x, y](InputSession& s) { s.submitPoint({x, y, 0}, 1); }; };
    // Joins several answers into one, played in order. The returned function keeps its own copy of
    // the steps, since it runs after this call has returned.
    const auto then = [](std::vector<std::function<void(InputSession&)>> steps) {
        return [steps](InputSession& s) {
            for (const auto& step : steps) {
                step(s);
            }
        };
    };
    const auto typed = [](std::string t) { return [t](InputSession& s) { s.submitLine(t); }; };
    // After END finds nothing at 70,70 the message appears and the override is spent, so the same
    // pick made again is accepted as it stands. "END" given to a request with the keyword
    // "Endless" is read as its abbreviation, because the request's keywords come before the snap
    // words. The "? " in the expected history is the prompt, shown again after a word or a miss
    // without ending the request.
    const Row rows[] = {
        {"a running snap takes a pick to the endpoint",
         true,
         RequestKind::Point,
         {},
         pick(9, 0.2),
         Outcome::Value,
         {10, 0, 0},
         "10.0000,0.0000\n"},
        {"no running snap, the pick as made",
         false,
         RequestKind::Point,
         {},
         pick(9, 0.2),
         Outcome::Value,
         {9, 0.2, 0},
         ""},
        {"a one-shot override",
         false,
         RequestKind::Point,
         {},
         then({typed("MID"), pick(2.6, 0.1)}),
         Outcome::Value,
         {5, 0, 0},
         "MID\n? 5.0000,0.0000\n"},
        {"an override beats the running modes",
         true,
         RequestKind::Point,
         {},
         then({typed("cen"), pick(25, 0.3)}),
         Outcome::Value,
         {20, 0, 0},
         ""},
        {"NONE takes the pick as made",
         true,
         RequestKind::Point,
         {},
         then({typed("NONE"), pick(9, 0.2)}),
         Outcome::Value,
         {9, 0.2, 0},
         ""},
        {"an override that finds nothing asks again",
         false,
         RequestKind::Point,
         {},
         then({typed("END"), pick(70, 70), pick(70, 70)}),
         Outcome::Value,
         {70, 70, 0},
         "No Endpoint found there.\n? 70.0000,70.0000\n"},
        {"a typed point after an override is as typed",
         false,
         RequestKind::Point,
         {},
         then({typed("END"), typed("9,0.2")}),
         Outcome::Value,
         {9, 0.2, 0},
         ""},
        {"a typed point with a running snap is as typed",
         true,
         RequestKind::Point,
         {},
         typed("9,0.2"),
         Outcome::Value,
         {9, 0.2, 0},
         ""},
        {"a keyword of the request is the keyword",
         false,
         RequestKind::Point,
         {"Endless"},
         typed("END"),
         Outcome::Keyword,
         {},
         ""},
        {"a corner snaps too", true, RequestKind::Corner, {}, pick(9, 0.2), Outcome::Value, {10, 0, 0}, ""},
        {"an entity pick is not snapped", true, RequestKind::Entity, {}, pick(9, 0.2), Outcome::Value, {9, 0.2, 0}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StepLoop loop;
        InputSession session(loop, WhenInputRunsOut::Wait);
        loop.session = &session;
        input::DraftingAids aids;
        // Only object snap is set here; the tests of ortho, polar and grid use aids of their own.
        aids.objectSnap = row.running;
        session.setDraftingAids(aids);
        InputRequest::Setup setup;
        setup.kind = row.kind;
        setup.prompt = "? ";
        // A corner request gets the opposite corner as its base point. The other kinds have none,
        // so a snap in these rows depends on the cursor alone.
        setup.basePoint = row.kind == RequestKind::Corner ? std::optional<Point3>(Point3{0, 5, 0}) : std::nullopt;
        setup.options.keywords = row.keywords;
        // The rows share one drawing, which is const: picking and snapping read it and leave it
        // unchanged for the next row.
        setup.pick.drawing = &f.d;
        InputRequest request(setup);
        loop.duringWait = [&] { row.answer(session); };
        session.run(request);
        ASSERT_EQ(request.answer().outcome, row.outcome) << session.history();
        if (row.outcome == Outcome::Value) {
            // Exact equality, as a snapped endpoint or centre is the entity's own number and an
            // unsnapped point must come through untouched.
            EXPECT_EQ(request.answer().point, row.point);
        }
        // The text is searched for anywhere in the history, and its line breaks matter: "MID\n?
        // 5.0000,0.0000\n" requires the word, the repeated prompt and the snapped point in direct
        // succession.
        if (!row.said.empty()) {
            EXPECT_NE(session.history().find(row.said), std::string::npos) << session.history();
        }
        // Holds for each row, whichever way the request ended: after a pick that snapped, after
        // one that missed, after a point typed in place of a pick, and after a keyword.
        EXPECT_EQ(session.snapOverride(), std::nullopt) << "an override lasts one pick";
    }
}

} // namespace

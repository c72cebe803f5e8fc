// Ortho, polar and grid snap: the adjusted point of a pick, and the session applying them to every pick
// (a command's and a client's request alike) and never to typed input.

#include "drawhost/input/drafting.h"
#include "drawhost/input/session.h"
#include "drawhost/model/selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using drawhost::input::adjustedPick;
using drawhost::input::DraftingAids;
using drawhost::input::InputLoop;
using drawhost::input::InputRequest;
using drawhost::input::InputSession;
using drawhost::input::Outcome;
using drawhost::input::RequestKind;
using drawhost::input::WhenInputRunsOut;
namespace model = drawhost::model;
using model::Point3;

DraftingAids aids(bool ortho, bool polar, bool snap, double spacing = 10) {
    DraftingAids a;
    a.ortho = ortho;
    a.polar = polar;
    a.gridSnap = snap;
    a.gridSpacing = spacing;
    return a;
}

const DraftingAids kNone = aids(false, false, false);
const DraftingAids kOrtho = aids(true, false, false);
const DraftingAids kPolar = aids(false, true, false);
const DraftingAids kSnap = aids(false, false, true);
const DraftingAids kOrthoSnap = aids(true, false, true);
const DraftingAids kPolarSnap = aids(false, true, true);

TEST(DraftingAids, APickIsAdjustedRelativeToItsAnchor) {
    // This is both the cosine and the sine of 45 degrees, so a point 10 along that ray is 10 * s,
    // 10 * s.
    const double s = std::sqrt(0.5);
    struct Row {
        const char* name;
        DraftingAids aids;
        Point3 picked;
        // The point the pick is measured from. Without one, ortho and polar have no direction to
        // work with and give the pick back, while grid snap still rounds it.
        std::optional<Point3> anchor;
        Point3 expected;
    };
    // Ortho keeps the larger of the two offsets: 2,9 from 1,1 is 1 across and 8 up, so x becomes
    // the anchor's 1. Polar projects onto the ray: 10,9 lands at (10 + 9) / 2 = 9.5 on both axes,
    // 13.4 along it, which the grid then rounds to 10. With ortho and grid, only the free
    // coordinate is rounded: 14,4 from 0.5,3 gives x 10 and keeps the anchor's y of 3, off the
    // grid.
    const Row rows[] = {
        {"nothing on", kNone, {12.4, 17.6, 3}, Point3{0, 0, 0}, {12.4, 17.6, 3}},
        {"grid shown only snaps nothing",
         [] {
             // Showing the grid is a flag apart from snapping to it, so setting this one alone
             // must leave 12.4,17.6 as it is.
             DraftingAids a;
             a.gridShown = true;
             return a;
         }(),
         {12.4, 17.6, 0},
         std::nullopt,
         {12.4, 17.6, 0}},
        {"ortho keeps a wider pick horizontal", kOrtho, {10, 3, 0}, Point3{0, 0, 0}, {10, 0, 0}},
        {"ortho keeps a taller pick vertical", kOrtho, {2, 9, 0}, Point3{1, 1, 0}, {1, 9, 0}},
        {"ortho to the left and down", kOrtho, {-7, -8.5, 0}, Point3{1, 1, 0}, {1, -8.5, 0}},
        {"ortho on a diagonal goes horizontal", kOrtho, {5, 5, 0}, Point3{0, 0, 0}, {5, 0, 0}},
        {"ortho keeps the pick's z", kOrtho, {10, 3, 7}, Point3{0, 0, 2}, {10, 0, 7}},
        {"ortho without an anchor leaves the pick", kOrtho, {10, 3, 0}, std::nullopt, {10, 3, 0}},
        {"polar onto the 45 degree ray", kPolar, {10, 9, 0}, Point3{0, 0, 0}, {9.5, 9.5, 0}},
        {"polar onto the 0 degree ray is exact", kPolar, {10, 5, 0}, Point3{3, 4, 0}, {10, 4, 0}},
        {"polar onto the 90 degree ray is exact", kPolar, {4, 20, 0}, Point3{3, 4, 0}, {3, 20, 0}},
        {"polar onto the 180 degree ray is exact", kPolar, {-10, 1, 0}, Point3{0, 0, 0}, {-10, 0, 0}},
        {"polar on the anchor itself", kPolar, {3, 4, 0}, Point3{3, 4, 0}, {3, 4, 0}},
        {"polar without an anchor leaves the pick", kPolar, {10, 9, 0}, std::nullopt, {10, 9, 0}},
        {"grid snap rounds to the nearest grid point", kSnap, {12.4, 17.6, 0}, std::nullopt, {10, 20, 0}},
        {"grid snap below zero and at a half", kSnap, {-12.4, 5, 0}, std::nullopt, {-10, 10, 0}},
        {"grid snap of another spacing",
         aids(false, false, true, 0.25),
         {1.1, -0.2, 0},
         Point3{0, 0, 0},
         {1, -0.25, 0}},
        {"grid snap with an anchor off the grid", kSnap, {12.4, 17.6, 0}, Point3{0.5, 0.5, 0}, {10, 20, 0}},
        {"ortho and grid: the free coordinate on the grid", kOrthoSnap, {14, 4, 0}, Point3{0.5, 3, 0}, {10, 3, 0}},
        {"ortho and grid vertical", kOrthoSnap, {1, 26, 0}, Point3{0.5, 3, 0}, {0.5, 30, 0}},
        {"polar and grid: the distance a multiple", kPolarSnap, {10, 9, 0}, Point3{0, 0, 0}, {10 * s, 10 * s, 0}},
        {"a spacing of 0 snaps nothing", aids(false, false, true, 0), {12.4, 17.6, 0}, std::nullopt, {12.4, 17.6, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Point3 p = adjustedPick(row.aids, row.picked, row.anchor);
        EXPECT_NEAR(p.x, row.expected.x, 1e-12);
        EXPECT_NEAR(p.y, row.expected.y, 1e-12);
        // No aid alters z, so it is compared exactly. The row with the pick at z 7 and the anchor
        // at z 2 tells the two apart.
        EXPECT_EQ(p.z, row.expected.z);
    }
    // On the axes the result is exact, not within a rounding of cos and sin.
    EXPECT_EQ(adjustedPick(kPolar, {4, 20, 0}, Point3{3, 4, 0}), (Point3{3, 20, 0}));
    // In floating point the sine of pi is about 1.2e-16, not 0. A y computed as 10 times that
    // would pass the 1e-12 tolerance of the table but fail this comparison.
    EXPECT_EQ(adjustedPick(kPolar, {-10, 1, 0}, Point3{0, 0, 0}), (Point3{-10, 0, 0}));
}

// Each setter clears the other aid when it switches its own on, so the one set last wins, in
// either order.
TEST(DraftingAids, OrthoAndPolarExcludeEachOther) {
    DraftingAids a;
    a.setOrtho(true);
    a.setPolar(true);
    EXPECT_TRUE(a.polar);
    EXPECT_FALSE(a.ortho);
    a.setOrtho(true);
    EXPECT_FALSE(a.polar);
    // Switching ortho off does not bring back the polar tracking it replaced; both end up off.
    a.setOrtho(false);
    EXPECT_FALSE(a.ortho || a.polar);
}

// Runs each wait's steps (a person's picks and typing), then gives up so a faulty session fails.
class StepLoop : public InputLoop {
public:
    // The steps run on the calling thread and before the condition is asked, so a wait that they
    // satisfy returns without closing anything.
    void runUntil(const std::function<bool()>& finished) override {
        if (duringWait) {
            duringWait();
        }
        if (!finished()) {
            session->close();
        }
    }
    // Nothing to do, because runUntil never blocks.
    void wake() override {}
    // Not owned, and set after construction because the session itself takes the loop in its
    // constructor. It must be set before the first wait, as an unfinished wait uses it unchecked.
    InputSession* session = nullptr;
    std::function<void()> duringWait;
};

// The same requests a command and a client make (a base point: the rubber band's anchor), answered by
// a pick or by typing with the aids on.
TEST(DraftingAids, TheSessionAdjustsEveryPickAndNoTypedPoint) {
    model::Drawing drawing;
    model::Entity line;
    // The line lies along y = 10. A pick at 51,12 is 2 units off it and reaches it only once the
    // grid has moved it to 50,10.
    line.geometry = model::LineData{{0, 10, 0}, {100, 10, 0}};
    const model::Handle h = drawing.add(line);
    struct Row {
        const char* name;
        DraftingAids aids;
        RequestKind kind;
        std::optional<Point3> base;
        std::function<void(InputSession&)> answer;
        Point3 point{};         // the answer's point (Point, Corner, Entity)
        double number = 0;      // the answer's number (Distance, Angle)
        model::Handle entity{}; // Entity
    };
    // The point is captured by value, since the returned function runs later, inside the session's
    // wait.
    const auto pick = [](Point3 p) { return [p](InputSession& s) { s.submitPoint(p, 0.5); }; };
    const auto typed = [](std::string t) { return [t](InputSession& s) { s.submitLine(t); }; };
    // The numbers are chosen so that a wrong adjustment shows. Typed "@10,3" from 1,1 must give
    // 11,4, where ortho would give 11,1. The corner at 12.4,17.6 becomes 10,20; had ortho applied,
    // its x would be 0. The distance to 7,2 is 7 with ortho and about 7.28 without. The angle to
    // 10,9 is about 42 degrees as picked and 45 with polar.
    const Row rows[] = {
        {"a picked next point with ortho", kOrtho, RequestKind::Point, Point3{1, 1, 0}, pick({11, 4, 0}), {11, 1, 0}},
        {"a typed point with ortho", kOrtho, RequestKind::Point, Point3{1, 1, 0}, typed("11,4"), {11, 4, 0}},
        {"a typed relative point with ortho", kOrtho, RequestKind::Point, Point3{1, 1, 0}, typed("@10,3"), {11, 4, 0}},
        {"a typed polar point with polar",
         kPolar,
         RequestKind::Point,
         Point3{0, 0, 0},
         typed("@10<30"),
         {10 * std::cos(std::numbers::pi / 6), 5, 0}},
        {"a typed point with grid snap", kSnap, RequestKind::Point, std::nullopt, typed("12.4,17.6"), {12.4, 17.6, 0}},
        {"a first point with ortho", kOrtho, RequestKind::Point, std::nullopt, pick({11, 4, 0}), {11, 4, 0}},
        {"a picked point on the grid", kSnap, RequestKind::Point, std::nullopt, pick({12.4, 17.6, 0}), {10, 20, 0}},
        {"a corner on the grid, ortho not applying",
         kOrthoSnap,
         RequestKind::Corner,
         Point3{0, 0, 0},
         pick({12.4, 17.6, 0}),
         {10, 20, 0}},
        {"a distance's second point with ortho",
         kOrtho,
         RequestKind::Distance,
         Point3{0, 0, 0},
         pick({7, 2, 0}),
         {},
         7},
        {"a distance with both points picked and grid",
         kSnap,
         RequestKind::Distance,
         std::nullopt,
         [](InputSession& s) {
             // Both points go to the grid: 0,0 and 30,40, a distance of exactly 50. As picked,
             // they would be about 50.4 apart.
             s.submitPoint({0.2, -0.3, 0}, 0.5);
             s.submitPoint({29, 41, 0}, 0.5);
         },
         {},
         50},
        {"an angle with polar",
         kPolar,
         RequestKind::Angle,
         Point3{0, 0, 0},
         pick({10, 9, 0}),
         {},
         std::numbers::pi / 4},
        {"an entity picked where the grid puts it",
         kSnap,
         RequestKind::Entity,
         std::nullopt,
         pick({51, 12, 0}),
         {50, 10, 0},
         0,
         h},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StepLoop loop;
        // A new loop and session for each row, so that no aid, history or answer carries over from
        // the row before.
        InputSession session(loop, WhenInputRunsOut::Wait);
        loop.session = &session;
        session.setDraftingAids(row.aids);
        InputRequest::Setup setup;
        setup.kind = row.kind;
        setup.prompt = "? ";
        setup.basePoint = row.base;
        setup.pick.drawing = &drawing;
        InputRequest request(setup);
        // The row and the session are captured by reference; the function is called only from
        // within the run below, while both still exist.
        loop.duringWait = [&] { row.answer(session); };
        session.run(request);
        ASSERT_EQ(request.answer().outcome, Outcome::Value) << session.history();
        // These two kinds are answered with a number, the others with a point, so each row fills
        // in only the one its kind uses.
        if (row.kind == RequestKind::Distance || row.kind == RequestKind::Angle) {
            EXPECT_NEAR(request.answer().number, row.number, 1e-12);
        } else {
            EXPECT_NEAR(request.answer().point.x, row.point.x, 1e-12);
            EXPECT_NEAR(request.answer().point.y, row.point.y, 1e-12);
        }
        // Checked for each kind: rows that leave the handle at its default expect an answer that
        // names no entity.
        EXPECT_EQ(request.answer().entity, row.entity);
    }
}

TEST(DraftingAids, ASelectionsPicksAndDragsAreOnTheGridAndEchoedSo) {
    model::Drawing drawing;
    model::Entity line;
    line.geometry = model::LineData{{0, 10, 0}, {100, 10, 0}};
    const model::Handle h = drawing.add(line);
    // From 0,0 to 19,19, this line fits whole in a window of 0,0 to 20,20 but not in one of 1,1 to
    // 18,18.
    line.geometry = model::LineData{{0, 0, 0}, {19, 19, 0}};
    const model::Handle inside = drawing.add(line);
    StepLoop loop;
    InputSession session(loop, WhenInputRunsOut::Wait);
    loop.session = &session;
    session.setDraftingAids(kSnap);
    InputRequest::Setup setup;
    setup.kind = RequestKind::Selection;
    setup.prompt = "Select objects: ";
    setup.pick.drawing = &drawing;
    InputRequest request(setup);
    loop.duringWait = [&] {
        session.submitPoint({51, 12, 0}, 0.5); // on the line only at 50,10
        // 1,1 .. 18,18 would hold nothing whole; on the grid it is 0,0 .. 20,20.
        session.submitRectangle({1, 1}, {18, 18}, InputRequest::Area::Window);
        // The empty line ends the selection. Without it the request would still be open after the
        // steps, and the loop would close the session.
        session.submitLine("");
    };
    session.run(request);
    // The long line comes from the pick alone, as it runs to x = 100 and the window does not hold
    // it whole. The order is that of the two steps.
    EXPECT_EQ(request.answer().selection, (std::vector<model::Handle>{h, inside}));
    // The history must show the adjusted point, not the 51,12 that was submitted, so that it
    // agrees with what was selected.
    EXPECT_NE(session.history().find("50.0000,10.0000\n"), std::string::npos) << session.history();
    EXPECT_NE(session.history().find("Window 0.0000,0.0000 20.0000,20.0000\n"), std::string::npos) << session.history();
}

} // namespace

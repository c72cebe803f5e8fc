// Input requests answered line by line, as a script answers them.

#include "drawhost/input/request.h"

#include "drawhost/io/sample.h"
#include "drawhost/model/selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using drawhost::input::Answer;
using drawhost::input::InputRequest;
using drawhost::input::Outcome;
using drawhost::input::Point3;
using drawhost::input::Reply;
using drawhost::input::RequestKind;
using drawhost::input::RubberBand;
namespace model = drawhost::model;
namespace userinput = drawhost::input::userinput;

// Typed angles are in degrees but answers come back in radians, so the line "90" is compared with
// kPi / 2.
constexpr double kPi = std::numbers::pi;

// What one scripted run leaves behind, copied out of the request so that it stays readable after
// answer() has destroyed its local InputRequest.
struct Answered {
    Answer answer;
    std::vector<std::string> messages; // of rejected lines, in order
    // Read after the last line was submitted. The table tests assert it before they look at the
    // answer, because with too few lines the request is still open and its answer is not final.
    bool finished = false;
};

// Feeds the lines in order until the request ends; lines left over are a test mistake.
Answered answer(InputRequest::Setup setup, const std::vector<std::string>& lines) {
    // The setup came in by value, so moving it here leaves the caller's own copy whole; the filter
    // test still reads setup.pick.filter after the call.
    InputRequest request(std::move(setup));
    Answered run;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
        // that returns void. The loop therefore goes on after a leftover line, and the message
        // tells which line it was.
        EXPECT_FALSE(request.isFinished()) << "line " << i << " \"" << lines[i] << "\" comes after the end";
        const Reply reply = request.submitLine(lines[i]);
        // Replies with another status leave no trace, so an empty message list means that no line
        // was refused. Rejection does not end the loop: the next line is the retry.
        if (reply.status == Reply::Status::Rejected) {
            run.messages.push_back(reply.message);
        }
    }
    run.finished = request.isFinished();
    run.answer = request.answer();
    return run;
}

// Changes the kind and keeps the rest of the base. The preview test depends on this to carry its
// callback and option bits from one request to the next; without a base the other fields have
// their defaults.
InputRequest::Setup setupOf(RequestKind kind, InputRequest::Setup base = {}) {
    base.kind = kind;
    return base;
}

// Runs one fresh request per row and checks the retry messages along with the answer. Points and
// corners are judged by their coordinates, angles and distances by a number, so a row fills in
// just one of the two and leaves the other at zero.
TEST(InputRequests, PointsAngleAndDistanceFollowTheCommandLanguage) {
    struct Row {
        const char* name;
        RequestKind kind;
        // With no base, "@" coordinates count from the last point, and an angle or distance needs
        // two points unless a number is typed. With a base, one point is enough.
        std::optional<Point3> base;
        std::int32_t bits;
        std::vector<std::string> lines;
        double number; // angle or distance
        Point3 point;  // point or corner
        std::vector<std::string> messages;
    };
    // Worked cases: "@5,5" from base 1,1 gives 6,6, while "@1,0" without a base starts at the last
    // point 7,9 and gives 8,9. "@10<0" is polar, 10 units at 0 degrees. The line "-90" comes back
    // as 270 degrees, 3 * kPi / 2. From 1,1 to 1,5 is straight up, hence kPi / 2. In the last row
    // the first point survives two refused lines, and 0,1 then measures 1 from it.
    const Row rows[] = {
        {"point absolute", RequestKind::Point, std::nullopt, 0, {"10,20"}, 0, {10, 20, 0}, {}},
        {"point relative to base", RequestKind::Point, Point3{1, 1, 0}, 0, {"@5,5"}, 0, {6, 6, 0}, {}},
        {"point relative to last point", RequestKind::Point, std::nullopt, 0, {"@1,0"}, 0, {8, 9, 0}, {}},
        {"point retried after a bad line",
         RequestKind::Point,
         std::nullopt,
         0,
         {"here", "1,2"},
         0,
         {1, 2, 0},
         {"Invalid point."}},
        {"corner from base", RequestKind::Corner, Point3{0, 0, 0}, 0, {"@10<0"}, 0, {10, 0, 0}, {}},
        {"angle typed in degrees", RequestKind::Angle, std::nullopt, 0, {"90"}, kPi / 2, {}, {}},
        {"negative angle comes back positive", RequestKind::Angle, std::nullopt, 0, {"-90"}, 3 * kPi / 2, {}, {}},
        {"angle by two points", RequestKind::Angle, std::nullopt, 0, {"1,1", "1,5"}, kPi / 2, {}, {}},
        {"angle from base", RequestKind::Angle, Point3{0, 0, 0}, 0, {"-10,0"}, kPi, {}, {}},
        {"angle zero refused",
         RequestKind::Angle,
         std::nullopt,
         userinput::kNoZero,
         {"0", "45"},
         kPi / 4,
         {},
         {"The value must not be zero."}},
        {"distance typed", RequestKind::Distance, std::nullopt, 0, {"2.5"}, 2.5, {}, {}},
        {"distance by two points", RequestKind::Distance, std::nullopt, 0, {"0,0", "3,4"}, 5, {}, {}},
        {"distance from base", RequestKind::Distance, Point3{1, 1, 0}, 0, {"@0,2"}, 2, {}, {}},
        {"distance negative refused",
         RequestKind::Distance,
         std::nullopt,
         userinput::kNoNegative,
         {"-1", "1"},
         1,
         {},
         {"The value must not be negative."}},
        {"second point needs a point",
         RequestKind::Distance,
         std::nullopt,
         0,
         {"0,0", "", "x", "0,1"},
         1,
         {},
         {"Requires a second point.", "Invalid point."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputRequest::Setup setup = setupOf(row.kind);
        setup.basePoint = row.base;
        setup.options.bits = row.bits;
        // A last point away from the origin tells the two apart: "@1,0" gives 8,9 from here but
        // would give 1,0 if it were counted from the origin.
        setup.lastPoint = {7, 9, 0};
        const Answered run = answer(setup, row.lines);
        // A fatal failure leaves the whole test, so the rows after an unfinished one are not run;
        // the trace names the row that stopped it.
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.answer.outcome, Outcome::Value);
        EXPECT_EQ(run.messages, row.messages);
        if (row.kind == RequestKind::Point || row.kind == RequestKind::Corner) {
            EXPECT_EQ(run.answer.point, row.point);
        } else {
            // Degrees to radians and square roots may round, so numbers get a small tolerance,
            // whereas points are compared exactly.
            EXPECT_NEAR(run.answer.number, row.number, 1e-12);
        }
    }
}

// Three requests share one recording callback. previewAt works out the answer that a pick at the
// given point would produce and hands it to the callback, whose shapes it returns. Where a pick
// could not complete the answer, or would be refused, the callback is not run and the result is
// empty.
TEST(InputRequests, APreviewIsGivenWhatAPickThereWouldAnswer) {
    // Records each answer the preview is given; the shapes themselves are the command's business.
    std::vector<std::pair<Outcome, double>> given;
    InputRequest::Setup setup = setupOf(RequestKind::Distance);
    setup.options.bits = userinput::kNoZero;
    // The lambda holds a reference to the list above, and the setups made from this one carry the
    // same lambda. The list therefore has to outlive the three requests and is cleared between
    // them.
    setup.preview = [&](const Answer& a) {
        given.emplace_back(a.outcome, a.number);
        // The shape is built from the answer's point, so comparing the returned geometry also
        // proves which point the callback was given.
        return std::vector<model::Geometry>{model::PointData{a.point}};
    };
    InputRequest distance(setup);
    // Without a base point a pick is the first point: nothing to measure yet.
    EXPECT_TRUE(distance.previewAt({3, 4, 0}).empty());
    // The first point fixes where the distance starts. From here a preview at 3,4 measures 5, the
    // one number expected in the record below.
    distance.submitPoint({0, 0, 0});
    EXPECT_EQ(distance.previewAt({3, 4, 0}), (std::vector<model::Geometry>{model::PointData{{3, 4, 0}}}));
    // A zero distance would be refused, so it shows nothing.
    EXPECT_TRUE(distance.previewAt({0, 0, 0}).empty());
    // This second point is 2 away from the first and completes the request, after which a preview
    // no longer reaches the callback.
    distance.submitPoint({0, 2, 0});
    EXPECT_TRUE(distance.previewAt({3, 4, 0}).empty()) << "finished";
    // One entry for four previews: the one before the first point, the one at zero distance and
    // the one after the end must not have called the callback.
    EXPECT_EQ(given, (std::vector<std::pair<Outcome, double>>{{Outcome::Value, 5}}));

    // An angle from its base point, as a pick would measure it.
    setup = setupOf(RequestKind::Angle, setup);
    // From 1,1 the point 1,0 lies straight down, so the preview is given 270 degrees, or 3 * kPi /
    // 2, and not a negative angle.
    setup.basePoint = Point3{1, 1, 0};
    given.clear();
    InputRequest angle(setup);
    angle.previewAt({1, 0, 0});
    EXPECT_EQ(given, (std::vector<std::pair<Outcome, double>>{{Outcome::Value, 3 * kPi / 2}}));
    // A step that takes no point is given the answer as it stands.
    setup = setupOf(RequestKind::String, setup);
    given.clear();
    InputRequest text(setup);
    text.previewAt({5, 5, 0});
    EXPECT_EQ(given, (std::vector<std::pair<Outcome, double>>{{Outcome::Pending, 0}}));
    // No preview, nothing shown.
    EXPECT_TRUE(InputRequest(setupOf(RequestKind::Point)).previewAt({1, 1, 0}).empty());
}

// Covers the requests answered by a whole number, a keyword or a text, with the outcome telling
// which sort of answer came. Despite the test's name no row asks for a real. Refused lines leave
// the request open, so such rows supply a second line that is accepted.
TEST(InputRequests, IntegersRealsAndTextsWithTheUserInputBits) {
    struct Row {
        const char* name;
        RequestKind kind;
        std::int32_t bits;
        std::vector<std::string> keywords;
        std::vector<std::string> lines;
        // A keyword typed at an integer request is Outcome::Keyword, but at a keyword request it
        // is the value asked for and so Outcome::Value. Enter alone gives Empty, except for a
        // string, where it is a value.
        Outcome outcome;
        // A matched keyword comes back in its declared spelling, not as typed: "u" becomes "Undo"
        // and "YES" becomes "Yes". Text that matched no keyword is kept as typed.
        std::string text;     // keyword / string / arbitrary text
        std::int32_t integer; // integer
        std::vector<std::string> messages;
    };
    // Both ends of the integer range belong to it: 32767 and -32768 are taken, 32768 is refused.
    // The word "maybe" matches neither Yes nor No and is refused with bits 0, but is Outcome::Text
    // in the row with 128. Blanks around a string are dropped and those inside it are kept.
    // kNoEmpty does not stop a string from being empty.
    const Row rows[] = {
        {"integer at the top of the range", RequestKind::Integer, 0, {}, {"32767"}, Outcome::Value, "", 32767, {}},
        {"integer beyond 16 bits refused",
         RequestKind::Integer,
         0,
         {},
         {"32768", "-32768"},
         Outcome::Value,
         "",
         -32768,
         {"Requires an integer between -32768 and 32767."}},
        {"integer not a fraction",
         RequestKind::Integer,
         0,
         {},
         {"1.5", "2"},
         Outcome::Value,
         "",
         2,
         {"Requires an integer value."}},
        {"integer negative refused",
         RequestKind::Integer,
         userinput::kNoNegative,
         {},
         {"-5", "5"},
         Outcome::Value,
         "",
         5,
         {"The value must not be negative."}},
        {"integer Enter", RequestKind::Integer, 0, {}, {""}, Outcome::Empty, "", 0, {}},
        {"integer Enter refused",
         RequestKind::Integer,
         userinput::kNoEmpty,
         {},
         {"", "3"},
         Outcome::Value,
         "",
         3,
         {"An empty answer is not allowed here."}},
        {"integer answered by keyword", RequestKind::Integer, 0, {"Undo"}, {"u"}, Outcome::Keyword, "Undo", 0, {}},
        {"keyword by abbreviation", RequestKind::Keyword, 128, {"Yes", "No"}, {"n"}, Outcome::Value, "No", 0, {}},
        {"keyword arbitrary text", RequestKind::Keyword, 128, {"Yes", "No"}, {"maybe"}, Outcome::Text, "maybe", 0, {}},
        {"keyword unknown refused",
         RequestKind::Keyword,
         0,
         {"Yes", "No"},
         {"maybe", "YES"},
         Outcome::Value,
         "Yes",
         0,
         {"Invalid option keyword."}},
        {"keyword Enter", RequestKind::Keyword, 128, {"Yes", "No"}, {""}, Outcome::Empty, "", 0, {}},
        {"point answered by arbitrary text", RequestKind::Point, 128, {}, {"hello"}, Outcome::Text, "hello", 0, {}},
        {"string keeps blanks inside",
         RequestKind::String,
         0,
         {},
         {"  two words "},
         Outcome::Value,
         "two words",
         0,
         {}},
        {"string may be empty", RequestKind::String, userinput::kNoEmpty, {}, {""}, Outcome::Value, "", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputRequest::Setup setup = setupOf(row.kind);
        setup.options.bits = row.bits;
        setup.options.keywords = row.keywords;
        const Answered run = answer(setup, row.lines);
        ASSERT_TRUE(run.finished);
        // All four results are compared for every row, so the fields an answer does not use must
        // stay at their defaults: a keyword answer has integer 0, an integer answer has empty
        // text.
        EXPECT_EQ(run.answer.outcome, row.outcome);
        EXPECT_EQ(run.answer.text, row.text);
        EXPECT_EQ(run.answer.integer, row.integer);
        EXPECT_EQ(run.messages, row.messages);
    }
}

// The rest of the line is dropped, not refused and not kept for a later request. The string rows
// in the table above leave this flag alone and keep their blanks, so allowing spaces is the
// default.
TEST(InputRequests, StringWithoutSpacesEndsAtTheFirstBlank) {
    InputRequest::Setup setup = setupOf(RequestKind::String);
    setup.stringAllowsSpaces = false;
    EXPECT_EQ(answer(setup, {"first second"}).answer.text, "first");
}

// gtest builds a new fixture for each test, so a test gets its own sample drawing and cannot see
// what another did to one.
class SampleDrawing : public ::testing::Test {
protected:
    InputRequest::Setup pickSetup(RequestKind kind) {
        InputRequest::Setup setup = setupOf(kind);
        setup.prompt = "Select objects: ";
        // Only the address is stored: a request made from this setup must not outlive the
        // fixture's drawing.
        setup.pick.drawing = &m_drawing;
        // Used for typed points. The tests compute their expected picks with the same 1.0, and
        // both numbers have to change together.
        setup.pick.aperture = 1.0;
        return setup;
    }
    model::Drawing m_drawing = drawhost::io::sampleDrawing();
};

// The miss at 200,200 is answered with a message and leaves the request open, so the second line
// can still finish it. The expected handle comes from the model's pickAt, so the test demands
// agreement with the model and no particular handle.
TEST_F(SampleDrawing, EntityPickFindsWhatThePointTouchesAndRetriesOnAMiss) {
    const Answered run = answer(pickSetup(RequestKind::Entity), {"200,200", "50,50"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.messages, std::vector<std::string>{"Nothing found at that point."});
    EXPECT_EQ(run.answer.entity, model::pickAt(m_drawing, {50, 50}, 1.0));
    EXPECT_EQ(run.answer.point, (Point3{50, 50, 0}));
}

// Expected handles come from the model's own selection functions on the same drawing. What is
// tested is therefore that each word collects the right points and leads to the right function,
// not the geometry itself.
TEST_F(SampleDrawing, SelectionWordsSelectWhatTheModelSelects) {
    using model::Point2;
    // The corners stand in the order in which the rows type them; a fence is an open path, so
    // another order would cross other objects.
    const std::vector<Point2> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const model::Drawing& d = m_drawing;
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::vector<model::Handle> expected;
    };
    // Outline rows end with two empty lines: the first closes the outline, the second ends the
    // selection. A plain window needs just the last one. Without a word, a point on empty space
    // becomes the first corner, and moving right from -1,-1 to 101,101 makes a window, moving left
    // a crossing. In the undo row U removes 100,0, which leaves a fence from 0,0 to 100,100.
    const Row rows[] = {
        {"window", {"W", "0,0", "100,100", ""}, model::selectWindow(d, {0, 0}, {100, 100})},
        {"crossing", {"c", "0,0", "100,100", ""}, model::selectCrossing(d, {0, 0}, {100, 100})},
        {"fence", {"F", "0,0", "100,0", "100,100", "0,100", "", ""}, model::selectFence(d, square)},
        {"window polygon", {"WP", "0,0", "100,0", "100,100", "0,100", "", ""}, model::selectWindowPolygon(d, square)},
        {"crossing polygon",
         {"CP", "0,0", "100,0", "100,100", "0,100", "", ""},
         model::selectCrossingPolygon(d, square)},
        {"all", {"ALL", ""}, model::selectAll(d)},
        {"pick", {"50,50", ""}, {*model::pickAt(d, {50, 50}, 1.0)}},
        {"empty space then drag right is a window",
         {"-1,-1", "101,101", ""},
         model::selectWindow(d, {-1, -1}, {101, 101})},
        {"empty space then drag left is a crossing",
         {"101,101", "-1,-1", ""},
         model::selectCrossing(d, {-1, -1}, {101, 101})},
        {"fence point undone",
         {"F", "0,0", "100,0", "U", "100,100", "", ""},
         model::selectFence(d, std::vector<Point2>{{0, 0}, {100, 100}})},
        {"nothing", {""}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answered run = answer(pickSetup(RequestKind::Selection), row.lines);
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.messages.empty());
        // Vectors compare element by element, so the handles must also come in the order in which
        // the model returns them.
        EXPECT_EQ(run.answer.selection, row.expected);
    }
}

// A word typed before the drag outranks the drag's direction. Two of the rows pass an area that
// contradicts the word, and those are the ones that would fail if the direction still decided.
TEST_F(SampleDrawing, ADragAfterWOrCIsThatAreaWhateverItsDirection) {
    using model::Point2;
    using Area = InputRequest::Area;
    const model::Drawing& d = m_drawing;
    const std::vector<model::Handle> window = model::selectWindow(d, {0, 0}, {100, 100});
    const std::vector<model::Handle> crossing = model::selectCrossing(d, {0, 0}, {100, 100});
    ASSERT_NE(window, crossing); // the sample has objects across the square's edge
    struct Row {
        const char* name;
        const char* word;
        Point2 from, to;
        Area byDirection; // what the canvas makes of the drag's direction
        std::vector<model::Handle> expected;
    };
    const Row rows[] = {
        {"W, dragged to the left", "W", {100, 100}, {0, 0}, Area::Crossing, window},
        {"W, dragged to the right", "w", {0, 0}, {100, 100}, Area::Window, window},
        {"C, dragged to the right", "C", {0, 0}, {100, 100}, Area::Window, crossing},
        {"C, dragged to the left", "c", {100, 100}, {0, 0}, Area::Crossing, crossing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputRequest request(pickSetup(RequestKind::Selection));
        request.submitLine(row.word);
        // Between the word and the drag the request reports the word's area. The expected value is
        // read from the word's first letter, in either case.
        EXPECT_EQ(request.fixedArea(), *row.word == 'W' || *row.word == 'w' ? Area::Window : Area::Crossing);
        const Reply reply = request.submitRectangle(row.from, row.to, row.byDirection);
        // Next, not Done: a drag adds to the pending selection and the request goes on collecting
        // until an empty line.
        EXPECT_EQ(reply.status, Reply::Status::Next);
        EXPECT_EQ(request.pendingSelection(), row.expected);
        EXPECT_EQ(request.prompt(), "Select objects: ");
        EXPECT_EQ(request.fixedArea(), std::nullopt); // back to picking: the direction decides again
    }

    // Where an outline is being collected a drag is still no answer.
    InputRequest fence(pickSetup(RequestKind::Selection));
    // F starts an outline that takes points one at a time, so the rectangle is refused even though
    // the same call works when objects are being picked.
    fence.submitLine("F");
    const Reply refused = fence.submitRectangle({0, 0}, {100, 100}, Area::Window);
    EXPECT_EQ(refused.status, Reply::Status::Rejected);
    EXPECT_EQ(refused.message, "A window is not an answer here.");
}

// Two lines 3 apart, so that the host's own aperture (1) and a canvas's differ in what they find.
class TwoLines : public ::testing::Test {
protected:
    // Both lines run from x 0 to 10, one at y 0 and one at y 3. A click at 5,1.2 is 1.2 from the
    // lower and 1.8 from the upper line; a click at 5,0.8 is 0.8 and 2.2 away.
    TwoLines() {
        model::Entity low;
        low.geometry = model::LineData{{0, 0, 0}, {10, 0, 0}};
        m_drawing.add(low);
        model::Entity high;
        high.geometry = model::LineData{{0, 3, 0}, {10, 3, 0}};
        m_drawing.add(high);
    }
    model::Drawing m_drawing;
};

// The aperture passed with a click replaces the one in the setup for that click. At 5,1.2 a reach
// of 2.0 finds a line where 1.0 finds none; at 5,0.8 a reach of 0.5 misses the line that 1.0 would
// find.
TEST_F(TwoLines, AClickPicksWithTheCanvasApertureAndKeepsTheClickedPoint) {
    struct Row {
        const char* name;
        RequestKind kind;
        Point3 at;
        double aperture;
    };
    const Row rows[] = {
        {"entity, the canvas reaching further", RequestKind::Entity, {5, 1.2, 0}, 2.0},
        {"entity, the canvas reaching less far", RequestKind::Entity, {5, 0.8, 0}, 0.5},
        {"selection pick, the canvas reaching further", RequestKind::Selection, {5, 1.2, 0}, 2.0},
        {"selection pick, the canvas reaching less far", RequestKind::Selection, {5, 0.8, 0}, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputRequest::Setup setup = setupOf(row.kind);
        setup.pick.drawing = &m_drawing;
        setup.pick.aperture = 1.0;
        const auto expected = model::pickAt(m_drawing, {row.at.x, row.at.y}, row.aperture);
        // If both apertures gave the same result, the row would pass even when the click's own
        // aperture was ignored.
        ASSERT_NE(expected, model::pickAt(m_drawing, {row.at.x, row.at.y}, setup.pick.aperture));
        InputRequest request(setup);
        const Reply reply = request.submitPoint(row.at, row.aperture);
        // The same hit or miss means different things by kind. An entity request ends on a hit and
        // refuses a miss; a selection request gathers the hit and goes on, and takes a miss as the
        // start of a rectangle.
        if (row.kind == RequestKind::Entity) {
            if (expected) {
                EXPECT_EQ(reply.status, Reply::Status::Done);
                EXPECT_EQ(request.answer().entity, *expected);
                EXPECT_EQ(request.answer().point, row.at);
            } else {
                EXPECT_EQ(reply.status, Reply::Status::Rejected);
                EXPECT_EQ(reply.message, "Nothing found at that point.");
            }
        } else if (expected) {
            EXPECT_EQ(request.pendingSelection(), std::vector<model::Handle>{*expected});
        } else {
            // Nothing there: the click is the first corner of a window.
            EXPECT_TRUE(request.pendingSelection().empty());
            EXPECT_EQ(request.rubberBand(), RubberBand::Rectangle);
            EXPECT_EQ(request.anchor(), row.at);
        }
    }
}

TEST_F(SampleDrawing, RemoveModeTakesOutAndAddModeAddsBack) {
    // Dereferenced without a check, so the sample must have an object within 1.0 of 50,50.
    const model::Handle centre = *model::pickAt(m_drawing, {50, 50}, 1.0);
    std::vector<model::Handle> all = model::selectAll(m_drawing);
    std::vector<model::Handle> withoutCentre = all;
    std::erase(withoutCentre, centre);

    EXPECT_EQ(answer(pickSetup(RequestKind::Selection), {"ALL", "R", "50,50", ""}).answer.selection, withoutCentre);
    // An object added back goes to the end and not to its old place. With handles 1, 2, 3 and 2 as
    // the centre, removing leaves 1, 3 and adding back gives 1, 3, 2.
    std::vector<model::Handle> centreLast = withoutCentre;
    centreLast.push_back(centre);
    EXPECT_EQ(answer(pickSetup(RequestKind::Selection), {"ALL", "r", "50,50", "a", "50,50", ""}).answer.selection,
              centreLast);
}

TEST_F(SampleDrawing, FilterAppliesToEverySelectionWord) {
    InputRequest::Setup setup = pickSetup(RequestKind::Selection);
    // Codes and values are parallel lists matched by position: -4 goes with the "<or" and "or>"
    // brackets, 0 with the type names between them. Both lists must keep the same length and
    // order.
    const std::vector<int> codes = {-4, 0, 0, -4};
    const std::vector<model::FilterValue> values = {"<or", "Arc", "Circle", "or>"};
    setup.pick.filter = model::parseFilter(codes, values);
    // C runs after ALL, so the objects it finds are already selected and must add nothing. If the
    // filter were skipped for C, objects of other kinds touching the square would join and the
    // comparison below would fail.
    const Answered run = answer(setup, {"ALL", "C", "0,0", "100,100", ""});
    EXPECT_EQ(run.answer.selection, model::selectAll(m_drawing, setup.pick.filter));
    // Looks at the kinds directly, because the comparison above would also hold if the filter had
    // no effect on either side.
    for (const model::Handle h : run.answer.selection) {
        const auto kind = m_drawing.find(h)->kind();
        EXPECT_TRUE(kind == model::EntityKind::Arc || kind == model::EntityKind::Circle);
    }
}

// The message is compared in full, so a change to the list of selection words shows up here. U is
// not in the list, since it is a word for an outline being collected.
TEST_F(SampleDrawing, UnknownWordsAreRefusedWithTheWordsThatWork) {
    const Answered run = answer(pickSetup(RequestKind::Selection), {"X", ""});
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"Expects a point or W, C, F, WP, CP, ALL, R, A; Enter ends the selection."});
}

// Follows what a canvas would read between calls: the rubber band to draw, the point it starts
// from, the prompt and the objects gathered so far. After W the first point sets the anchor and
// the second completes the window, whereupon the prompt goes back to the one from the setup.
TEST_F(SampleDrawing, ACanvasSeesRubberBandsAndPendingSelection) {
    InputRequest request(pickSetup(RequestKind::Selection));
    EXPECT_EQ(request.rubberBand(), RubberBand::None);
    request.submitLine("W");
    request.submitPoint({0, 0, 0});
    EXPECT_EQ(request.rubberBand(), RubberBand::Rectangle);
    EXPECT_EQ(request.anchor(), (Point3{0, 0, 0}));
    EXPECT_EQ(request.prompt(), "Specify opposite corner: ");
    const Reply reply = request.submitPoint({100, 100, 0});
    EXPECT_EQ(reply.status, Reply::Status::Next);
    EXPECT_EQ(request.pendingSelection(), model::selectWindow(m_drawing, {0, 0}, {100, 100}));
    EXPECT_EQ(request.prompt(), "Select objects: ");

    // A drag gives a window or crossing at once.
    request.submitRectangle({-50, -50}, {0, 0}, InputRequest::Area::Crossing);
    std::vector<model::Handle> expected = model::selectWindow(m_drawing, {0, 0}, {100, 100});
    // The pending selection grows as a union in order of arrival: the window's handles first, then
    // those of the crossing that are not there yet. An object found by both appears once.
    for (const model::Handle h : model::selectCrossing(m_drawing, {-50, -50}, {0, 0})) {
        if (std::find(expected.begin(), expected.end(), h) == expected.end()) {
            expected.push_back(h);
        }
    }
    EXPECT_EQ(request.pendingSelection(), expected);

    InputRequest line(setupOf(RequestKind::Distance));
    line.submitPoint({1, 2, 0});
    EXPECT_EQ(line.rubberBand(), RubberBand::Line);
    EXPECT_EQ(line.anchor(), (Point3{1, 2, 0}));
}

// ALL fills the pending selection before the cancel, so the empty selection in the answer shows
// that it was dropped. The reason is kept for the caller, and a line sent afterwards is refused
// and does not reopen the request.
TEST(InputRequests, CancelEndsTheRequestAndDropsAPendingSelection) {
    model::Drawing d = drawhost::io::sampleDrawing();
    InputRequest::Setup setup = setupOf(RequestKind::Selection);
    setup.pick.drawing = &d;
    InputRequest request(setup);
    request.submitLine("ALL");
    request.cancel(drawhost::input::CancelReason::Console);
    EXPECT_TRUE(request.isFinished());
    EXPECT_EQ(request.answer().outcome, Outcome::Cancelled);
    EXPECT_EQ(request.answer().cancelReason, drawhost::input::CancelReason::Console);
    EXPECT_TRUE(request.answer().selection.empty());
    EXPECT_EQ(request.submitLine("").status, Reply::Status::Rejected);
}

} // namespace

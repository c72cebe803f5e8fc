// The members of entities and the model space's Add members, as tables of named rows: each write read
// back, then undone in one step; each refusal with its exact text; each placement on each kind; and a
// drawing edited so, saved and read back by drawhost and by ezdxf.

#include "host_calls.h"

#include "drawhost/io/dxf.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/transform.h"
#include "drawhost/objects/dispatch_base.h"

#include "automation/invoke.h"
#include "host/call_sites.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace host_calls;
namespace model = drawhost::model;
namespace vt = ole::vt;
constexpr double kPi = std::numbers::pi;

AutomationValue real(double d) { return AutomationValue::fromDouble(d); }
AutomationValue boolean(bool b) {
    ole::Variant v{};
    v.vt = vt::kBool;
    v.boolean = b ? -1 : 0;
    return AutomationValue::adopt(v);
}
AutomationValue doubles(std::initializer_list<double> values) {
    AutomationValue a = automation::createArray({0, static_cast<std::int32_t>(values.size()) - 1}, vt::kR8);
    std::int32_t i = 0;
    for (double v : values) {
        automation::storeElement(a, AutomationValue::fromDouble(v), i++);
    }
    return a;
}

// A value as the call log writes it: exact, and readable in a failure.
std::string shown(const AutomationValue& v) { return drawhost::objects::detail::valueJson(v.variant()); }

// The output of a Python one-liner run with /usr/bin/python3 (ezdxf's); a failure fails the test.
std::string python(const std::string& program, const std::filesystem::path& file) {
    const std::string command = "/usr/bin/python3 -c \"" + program + "\" '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3";
        return {};
    }
    std::string out;
    std::array<char, 256> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        out.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
}

// The kinds a test makes: the Add members where there is one, else straight into the drawing.
enum class Kind {
    Line,
    Circle,
    Arc,
    LightPolyline,
    Point,
    Text,
    MText,
    Polyline,
    Ellipse,
    Reference,
    Spline,
    Solid,
    Dimension
};

class EntityMembers : public HostTest {
protected:
    AutomationValue modelSpace() { return get(document(), "ModelSpace"); }
    AutomationValue make(Kind kind) {
        const AutomationValue ms = modelSpace();
        switch (kind) {
        case Kind::Line:
            return call(ms, "AddLine", {doubles({1, 2, 0}), doubles({4, 6, 0})});
        case Kind::Circle:
            return call(ms, "AddCircle", {doubles({1, 1, 0}), real(2)});
        case Kind::Arc:
            return call(ms, "AddArc", {doubles({0, 0, 0}), real(2), real(0), real(kPi / 2)});
        case Kind::LightPolyline:
            return call(ms, "AddLightWeightPolyline", {doubles({0, 0, 4, 0, 4, 3})});
        case Kind::Point:
            return call(ms, "AddPoint", {doubles({5, 5, 1})});
        case Kind::Text:
            return call(ms, "AddText", {text("Hello"), doubles({1, 1, 0}), real(2.5)});
        case Kind::MText:
            return call(ms, "AddMText", {doubles({0, 10, 0}), real(20), text("one\\Ptwo")});
        case Kind::Polyline:
            return call(ms, "AddPolyline", {doubles({0, 0, 0, 3, 0, 0, 3, 3, 0})});
        case Kind::Ellipse:
            return call(ms, "AddEllipse", {doubles({0, 0, 0}), doubles({3, 0, 0}), real(0.5)});
        case Kind::Reference: {
            model::InsertData i;
            i.blockName = "B";
            i.position = {10, 10, 0};
            model::AttributeData a;
            a.tag = "TAG";
            a.text = {{10, 10, 0}, 1, 0, "value"};
            i.attributes.push_back(a);
            return objectOf(m_host->drawing().add(model::Entity(i)));
        }
        case Kind::Spline: {
            model::SplineData s;
            s.degree = 1;
            s.controlPoints = {{0, 0, 0}, {1, 1, 0}};
            s.knots = {0, 0, 1, 1};
            return objectOf(m_host->drawing().add(model::Entity(s)));
        }
        case Kind::Solid:
            return objectOf(
                m_host->drawing().add(model::Entity(model::SolidData{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}})));
        case Kind::Dimension: {
            model::DimensionData d;
            d.blockName = "*D1";
            d.block = std::make_shared<model::Block>(
                model::Block{"*D1", {}, {model::Entity(model::LineData{{0, 0, 0}, {5, 0, 0}})}});
            d.definitionPoint = {5, 0, 0};
            return objectOf(m_host->drawing().add(model::Entity(d)));
        }
        }
        return {};
    }
    // The model space's object of an entity added straight into the drawing.
    AutomationValue objectOf(model::Handle h) {
        const AutomationValue ms = modelSpace();
        const std::int32_t count = get(ms, "Count").toInt32();
        for (std::int32_t i = count - 1; i >= 0; --i) {
            AutomationValue e = call(ms, "Item", {number(i)});
            if (get(e, "Handle").toText() == h.text()) {
                return e;
            }
        }
        ADD_FAILURE() << "no entity " << h.text();
        return {};
    }
    void undo() { ASSERT_TRUE(m_host->history().undo()); }
};

struct WriteRow {
    const char* name;
    Kind kind;
    const char* member;
    std::function<AutomationValue()> value;
    const char* readBack; // valueJson of the read after the write
};

TEST_F(EntityMembers, EveryWriteReadsBackAndIsUndoneInOneStep) {
    const std::vector<WriteRow> rows = {
        {"LineStart", Kind::Line, "StartPoint",
         [] {
             return doubles({0, 0, 0});
         },
         R"({"vt":8197,"value":[0,0,0]})"},
        {"LineEnd", Kind::Line, "EndPoint",
         [] {
             return doubles({3, 4, 1});
         },
         R"({"vt":8197,"value":[3,4,1]})"},
        {"CircleCenter", Kind::Circle, "Center",
         [] {
             return doubles({2, 2, 0});
         },
         R"({"vt":8197,"value":[2,2,0]})"},
        {"CircleRadius", Kind::Circle, "Radius", [] { return real(3); }, R"({"vt":5,"value":3})"},
        {"CircleDiameter", Kind::Circle, "Diameter", [] { return real(8); }, R"({"vt":5,"value":8})"},
        {"CircleCircumferenceSetsTheRadius", Kind::Circle, "Circumference", [] { return real(2 * kPi); },
         R"({"vt":5,"value":6.283185307179586})"},
        {"ArcCenter", Kind::Arc, "Center",
         [] {
             return doubles({1, 0, 0});
         },
         R"({"vt":8197,"value":[1,0,0]})"},
        {"ArcRadius", Kind::Arc, "Radius", [] { return real(0.5); }, R"({"vt":5,"value":0.5})"},
        {"ArcStart", Kind::Arc, "StartAngle", [] { return real(1); }, R"({"vt":5,"value":1})"},
        {"ArcEnd", Kind::Arc, "EndAngle", [] { return real(3); }, R"({"vt":5,"value":3})"},
        {"PolylineCoordinates", Kind::LightPolyline, "Coordinates",
         [] {
             return doubles({1, 1, 2, 2});
         },
         R"({"vt":8197,"value":[1,1,2,2]})"},
        {"PolylineClosed", Kind::LightPolyline, "Closed", [] { return boolean(true); }, R"({"vt":11,"value":true})"},
        {"PointCoordinates", Kind::Point, "Coordinates",
         [] {
             return doubles({7, 8, 9});
         },
         R"({"vt":8197,"value":[7,8,9]})"},
        {"TextString", Kind::Text, "TextString", [] { return text("Привет"); }, R"({"vt":8,"value":"Привет"})"},
        {"TextInsertion", Kind::Text, "InsertionPoint",
         [] {
             return doubles({0, 0, 0});
         },
         R"({"vt":8197,"value":[0,0,0]})"},
        {"TextHeight", Kind::Text, "Height", [] { return real(5); }, R"({"vt":5,"value":5})"},
        {"TextRotation", Kind::Text, "Rotation", [] { return real(0.5); }, R"({"vt":5,"value":0.5})"},
        {"MTextString", Kind::MText, "TextString", [] { return text("a\\Pb\\Pc"); }, R"({"vt":8,"value":"a\\Pb\\Pc"})"},
        {"MTextInsertion", Kind::MText, "InsertionPoint",
         [] {
             return doubles({1, 2, 0});
         },
         R"({"vt":8197,"value":[1,2,0]})"},
        {"MTextWidth", Kind::MText, "Width", [] { return real(0); }, R"({"vt":5,"value":0})"},
        {"EllipseCenter", Kind::Ellipse, "Center",
         [] {
             return doubles({1, 1, 0});
         },
         R"({"vt":8197,"value":[1,1,0]})"},
        {"EllipseAxis", Kind::Ellipse, "MajorAxis",
         [] {
             return doubles({0, 4, 0});
         },
         R"({"vt":8197,"value":[0,4,0]})"},
        {"EllipseRatio", Kind::Ellipse, "RadiusRatio", [] { return real(1); }, R"({"vt":5,"value":1})"},
        {"Layer", Kind::Line, "Layer", [] { return text("Walls"); }, R"({"vt":8,"value":"Walls"})"},
        {"Colour", Kind::Circle, "Color", [] { return number(1); }, R"({"vt":3,"value":1})"},
        {"LinetypeAnyCase", Kind::Arc, "Linetype", [] { return text("continuous"); },
         R"({"vt":8,"value":"Continuous"})"},
        {"Visible", Kind::Point, "Visible", [] { return boolean(false); }, R"({"vt":11,"value":false})"},
    };
    for (const WriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const AutomationValue entity = make(row.kind);
        const std::string before = shown(get(entity, row.member));
        const std::uint64_t revision = m_host->drawing().revision();
        put(entity, row.member, row.value());
        EXPECT_GT(m_host->drawing().revision(), revision);
        EXPECT_EQ(shown(get(entity, row.member)), row.readBack);
        undo();
        EXPECT_EQ(shown(get(entity, row.member)), before);
    }
}

TEST_F(EntityMembers, ReadOnlyMeasuresFollowTheGeometry) {
    const AutomationValue line = make(Kind::Line);
    EXPECT_EQ(shown(get(line, "Length")), R"({"vt":5,"value":5})");
    EXPECT_EQ(shown(get(line, "Delta")), R"({"vt":8197,"value":[3,4,0]})");
    EXPECT_NEAR(get(line, "Angle").toDouble(), std::atan2(4, 3), 1e-15);
    const AutomationValue arc = make(Kind::Arc);
    EXPECT_NEAR(get(arc, "ArcLength").toDouble(), kPi, 1e-15);
    EXPECT_EQ(shown(get(arc, "StartPoint")), R"({"vt":8197,"value":[2,0,0]})");
    const AutomationValue polyline = make(Kind::LightPolyline);
    EXPECT_EQ(shown(get(polyline, "Length")), R"({"vt":5,"value":7})");
    EXPECT_EQ(shown(get(polyline, "Area")), R"({"vt":5,"value":6})");
    EXPECT_EQ(shown(get(polyline, "Coordinate", {number(1)})), R"({"vt":8197,"value":[4,0]})");
    const Answer wrote = invoke(polyline, "Coordinate", kPut, {number(2), doubles({4, 4})});
    EXPECT_TRUE(wrote.ok()) << wrote.description;
    EXPECT_EQ(shown(get(polyline, "Area")), R"({"vt":5,"value":8})");
    // A half circle bulging out below the first side adds its area; undone in one step.
    call(polyline, "SetBulge", {number(0), real(1)});
    EXPECT_EQ(shown(call(polyline, "GetBulge", {number(0)})), R"({"vt":5,"value":1})");
    EXPECT_NEAR(get(polyline, "Area").toDouble(), 8 + 2 * kPi, 1e-12);
    EXPECT_NEAR(get(polyline, "Length").toDouble(), 2 * kPi + 4, 1e-12); // open: the half circle and one side
    undo();
    EXPECT_EQ(shown(call(polyline, "GetBulge", {number(0)})), R"({"vt":5,"value":0})");
    const AutomationValue circle = make(Kind::Circle);
    EXPECT_NEAR(get(circle, "Area").toDouble(), 4 * kPi, 1e-15);
    const AutomationValue old = make(Kind::Polyline);
    EXPECT_EQ(shown(get(old, "Coordinates")), R"({"vt":8197,"value":[0,0,3,0,3,3]})");
    EXPECT_EQ(get(make(Kind::Spline), "NumberOfControlPoints").toInt32(), 2);
    const AutomationValue reference = make(Kind::Reference);
    EXPECT_EQ(get(reference, "Name").toText(), "B");
    const AutomationValue attributes = call(reference, "GetAttributes");
    ASSERT_EQ(attributes.variant().vt, vt::kArray | vt::kDispatch);
    const AutomationValue first = automation::readElement(attributes, 0);
    EXPECT_EQ(get(first, "TagString").toText(), "TAG");
    EXPECT_EQ(get(first, "TextString").toText(), "value");
    EXPECT_EQ(get(make(Kind::Point), "Linetype").toText(), "ByLayer");
}

struct RefusalRow {
    const char* name;
    Kind kind;
    const char* member;
    std::uint16_t flags;
    std::function<std::vector<AutomationValue>()> args;
    const char* message;
};

TEST_F(EntityMembers, RefusalsSayWhatWasWrongAndChangeNothing) {
    const std::vector<RefusalRow> rows = {
        {"ZeroRadius", Kind::Circle, "Radius", kPut, [] { return std::vector{real(0)}; },
         "Radius: the value of Radius must be greater than 0; got 0"},
        {"TextAsRadius", Kind::Arc, "Radius", kPut, [] { return std::vector{text("2")}; },
         "Radius: the value of Radius must be a number; got type 0x0008"},
        {"ShortPoint", Kind::Line, "StartPoint", kPut,
         [] {
             return std::vector{doubles({1, 2})};
         },
         "StartPoint: the value of StartPoint must be a point, an array of 3 doubles; got 2 elements"},
        {"OneVertex", Kind::LightPolyline, "Coordinates", kPut,
         [] {
             return std::vector{doubles({1, 2})};
         },
         "Coordinates: the coordinates must be x, y pairs of at least two vertices; got 2 numbers"},
        {"VertexOutOfRange", Kind::LightPolyline, "Coordinate", kMethod | kGet, [] { return std::vector{number(3)}; },
         "Coordinate: index 3 is out of range; the polyline has 3 vertices"},
        {"RatioAboveOne", Kind::Ellipse, "RadiusRatio", kPut, [] { return std::vector{real(2)}; },
         "RadiusRatio: the radius ratio must be above 0 and at most 1; got 2"},
        {"UnknownLinetype", Kind::Line, "Linetype", kPut, [] { return std::vector{text("DASHED")}; },
         "Linetype: the drawing has no linetype \"DASHED\" (ByLayer, ByBlock, Continuous, or one its file defines)"},
        {"NegativeWidth", Kind::MText, "Width", kPut, [] { return std::vector{real(-1)}; },
         "Width: the width must be 0 or more; got -1"},
        {"ScaleByZero", Kind::Circle, "ScaleEntity", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), real(0)};
         },
         "ScaleEntity: argument 2 (factor) must be greater than 0; got 0"},
        {"MirrorLineOfOnePoint", Kind::Line, "Mirror", kMethod,
         [] {
             return std::vector{doubles({1, 1, 0}), doubles({1, 1, 5})};
         },
         "Mirror: the two points of the mirror line are the same point"},
        {"PlaceAReferenceWithAttributesByItsPoint", Kind::Reference, "InsertionPoint", kPut,
         [] {
             return std::vector{doubles({0, 0, 0})};
         },
         "InsertionPoint: a reference with attributes is placed by Move, Rotate, ScaleEntity or Mirror, which take "
         "its attributes along"},
        {"CopyADimensionDrawnByItsBlock", Kind::Dimension, "Copy", kMethod,
         [] { return std::vector<AutomationValue>{}; },
         "Copy: a dimension is drawn by a block of its own (*D1), which a copy cannot share; drawhost makes no new "
         "one"},
        {"MirrorADimensionDrawnByItsBlock", Kind::Dimension, "Mirror", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), doubles({0, 1, 0})};
         },
         "Mirror: a dimension is drawn by a block of its own (*D1), which a copy cannot share; drawhost makes no new "
         "one"},
        {"SolidCornersAreReadOnly", Kind::Solid, "Coordinates", kPut,
         [] {
             return std::vector{doubles({0, 0, 0})};
         },
         "Coordinates is read-only"},
        {"BoundingBoxNeedsVariables", Kind::Line, "GetBoundingBox", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), doubles({0, 0, 0})};
         },
         "GetBoundingBox: argument 1 (min point) must be passed by reference (type 0x400C or 0x6005) so the host can "
         "write it; got type 0x2005"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        const AutomationValue entity = make(row.kind);
        const std::uint64_t revision = m_host->drawing().revision();
        const std::size_t count = m_host->drawing().size();
        EXPECT_EQ(refusal(invoke(entity, row.member, row.flags, row.args())), row.message);
        EXPECT_EQ(m_host->drawing().revision(), revision);
        EXPECT_EQ(m_host->drawing().size(), count);
    }
    const AutomationValue erased = make(Kind::Line);
    const std::string handle = get(erased, "Handle").toText();
    call(erased, "Delete");
    EXPECT_EQ(refusal(invoke(erased, "Length", kGet)), "Length: the entity " + handle + " has been erased");
}

// The placements on every kind that takes them: its box goes where the placement takes it, Copy and
// Mirror add one entity (the original stays), and undo puts everything back.
// An entity on a locked layer is read and selected but every change is refused before it runs, by one
// text; a layer written onto a locked one is refused as well, and unlocking lets the same edits through.
TEST_F(EntityMembers, EntitiesOnALockedLayerRefuseEveryChange) {
    const AutomationValue line = make(Kind::Line);
    put(line, "Layer", text("Walls"));
    const AutomationValue walls = call(get(document(), "Layers"), "Item", {text("Walls")});
    put(walls, "Lock", boolean(true));
    const std::string handle = ole::utf16ToUtf8(ole::stringView(get(line, "Handle").variant().str));
    const std::string locked =
        "the entity " + handle + " is on the locked layer \"Walls\"; unlock the layer to change it";
    struct Row {
        const char* member;
        std::uint16_t flags;
        std::function<std::vector<AutomationValue>()> args;
    };
    const std::vector<Row> rows = {
        {"Layer", kPut, [] { return std::vector{text("0")}; }},
        {"Color", kPut, [] { return std::vector{number(1)}; }},
        {"Linetype", kPut, [] { return std::vector{text("Continuous")}; }},
        {"Visible", kPut, [] { return std::vector{boolean(false)}; }},
        {"StartPoint", kPut,
         [] {
             return std::vector{doubles({0, 0, 0})};
         }},
        {"Delete", kMethod, [] { return std::vector<AutomationValue>{}; }},
        {"Move", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), doubles({1, 0, 0})};
         }},
        {"Copy", kMethod, [] { return std::vector<AutomationValue>{}; }},
        {"Rotate", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), real(1)};
         }},
        {"ScaleEntity", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), real(2)};
         }},
        {"Mirror", kMethod,
         [] {
             return std::vector{doubles({0, 0, 0}), doubles({0, 1, 0})};
         }},
    };
    const std::uint64_t revision = m_host->drawing().revision();
    const std::size_t size = m_host->drawing().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_EQ(refusal(invoke(line, row.member, row.flags, row.args())), std::string(row.member) + ": " + locked);
    }
    EXPECT_EQ(m_host->drawing().revision(), revision);
    EXPECT_EQ(m_host->drawing().size(), size);

    // Reading and selecting stay allowed; erasing a set that holds it erases nothing.
    EXPECT_EQ(shown(get(line, "StartPoint")), R"({"vt":8197,"value":[1,2,0]})");
    EXPECT_TRUE(invoke(line, "Highlight", kMethod, {boolean(true)}).ok());
    const AutomationValue set = call(get(document(), "SelectionSets"), "Add", {text("locked")});
    call(set, "Select", {number(5)});
    EXPECT_EQ(get(set, "Count").variant().i4, static_cast<std::int32_t>(size));
    EXPECT_EQ(refusal(invoke(set, "Erase", kMethod)), "Erase: the set holds the entity " +
                                                          locked.substr(11, locked.find(' ', 11) - 11) +
                                                          " on the locked layer \"Walls\"; nothing was erased");
    EXPECT_EQ(m_host->drawing().size(), size);

    // Onto a locked layer from an unlocked one.
    const AutomationValue circle = make(Kind::Circle);
    EXPECT_EQ(refusal(invoke(circle, "Layer", kPut, {text("Walls")})),
              "Layer: the layer \"Walls\" is locked; unlock it to move entities onto it");

    put(walls, "Lock", boolean(false));
    put(line, "Color", number(1));
    call(line, "Delete");
    EXPECT_EQ(m_host->drawing().size(), size);
}

TEST_F(EntityMembers, PlacementsMoveEveryPlaceableKindAndAreUndone) {
    struct Placement {
        const char* member;
        std::function<std::vector<AutomationValue>()> args;
        model::Affine t;
        bool adds;
    };
    const std::vector<Placement> placements = {
        {"Move",
         [] {
             return std::vector{doubles({1, 1, 0}), doubles({4, -1, 0})};
         },
         model::translation(3, -2), false},
        {"Rotate",
         [] {
             return std::vector{doubles({1, 0, 0}), real(kPi / 2)};
         },
         model::rotationAbout({1, 0, 0}, kPi / 2), false},
        {"ScaleEntity",
         [] {
             return std::vector{doubles({0, 0, 0}), real(2)};
         },
         model::scalingAbout({0, 0, 0}, 2), false},
        {"Mirror",
         [] {
             return std::vector{doubles({0, 0, 0}), doubles({1, 1, 0})};
         },
         model::mirrorAcross({0, 0, 0}, {1, 1, 0}), true},
    };
    for (const Kind kind : {Kind::Line, Kind::Circle, Kind::Arc, Kind::LightPolyline, Kind::Point, Kind::Text,
                            Kind::MText, Kind::Polyline, Kind::Ellipse, Kind::Solid, Kind::Reference, Kind::Spline}) {
        for (const Placement& p : placements) {
            const AutomationValue entity = make(kind);
            SCOPED_TRACE(get(entity, "ObjectName").toText() + " " + p.member);
            const auto handle = model::Handle::parse(get(entity, "Handle").toText());
            const model::Entity before = *m_host->drawing().find(*handle);
            const std::size_t count = m_host->drawing().size();
            const Answer a = invoke(entity, p.member, kMethod, p.args());
            ASSERT_TRUE(a.ok()) << a.description;
            const model::Geometry want = model::place(before.geometry, p.t);
            const model::Entity* placed = m_host->drawing().find(*handle);
            if (p.adds) {
                EXPECT_EQ(placed->geometry, before.geometry);
                ASSERT_EQ(a.result.variant().vt, vt::kDispatch);
                const auto added = model::Handle::parse(get(a.result, "Handle").toText());
                placed = m_host->drawing().find(*added);
                EXPECT_EQ(m_host->drawing().size(), count + 1);
            }
            const model::Box got = model::boundingBox(placed->geometry);
            const model::Box expected = model::boundingBox(want);
            EXPECT_NEAR(got.minX, expected.minX, 1e-9);
            EXPECT_NEAR(got.maxY, expected.maxY, 1e-9);
            undo();
            EXPECT_EQ(m_host->drawing().find(*handle)->geometry, before.geometry);
            EXPECT_EQ(m_host->drawing().size(), count);
        }
    }
    const AutomationValue line = make(Kind::Line);
    const AutomationValue copy = call(line, "Copy");
    EXPECT_NE(get(copy, "Handle").toText(), get(line, "Handle").toText());
    EXPECT_EQ(shown(get(copy, "EndPoint")), shown(get(line, "EndPoint")));
}

TEST_F(EntityMembers, GetBoundingBoxWritesBothCorners) {
    const AutomationValue circle = make(Kind::Circle);
    AutomationValue low;
    AutomationValue high;
    automation::InvokeByName(
        nullptr, circle,
        automation::CallDescriptor{automation::CallKind::Method, "GetBoundingBox", calls::shape::kTwoValuesByRef},
        {automation::CallArgument::byRef(low), automation::CallArgument::byRef(high)});
    EXPECT_EQ(shown(low), R"({"vt":8197,"value":[-1,-1,0]})");
    EXPECT_EQ(shown(high), R"({"vt":8197,"value":[3,3,0]})");
}

// Every kind a client adds or edits, saved and read back: by drawhost (the same geometry) and by ezdxf
// (the file audits clean and holds every entity).
TEST_F(EntityMembers, AnEditedDrawingSavesAndReadsBack) {
    m_host->drawing().clear();
    for (const Kind kind : {Kind::Line, Kind::Circle, Kind::Arc, Kind::LightPolyline, Kind::Point, Kind::Text,
                            Kind::MText, Kind::Polyline, Kind::Ellipse}) {
        const AutomationValue e = make(kind);
        call(e, "Rotate", {doubles({0, 0, 0}), real(0.5)});
        call(e, "Mirror", {doubles({0, 0, 0}), doubles({0, 1, 0})});
        put(e, "Color", number(3));
        put(e, "Linetype", text("Continuous"));
    }
    put(call(modelSpace(), "Item", {number(0)}), "Visible", boolean(false));
    char folder[] = "/tmp/entity-members-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path file = std::filesystem::path(folder) / "edited.dxf";
    drawhost::io::writeDxf(m_host->drawing(), file);
    const drawhost::io::ReadResult again = drawhost::io::readDxf(file);
    ASSERT_EQ(again.drawing.size(), m_host->drawing().size());
    for (const model::Entity& e : m_host->drawing()) {
        const model::Entity* read = again.drawing.find(e.handle);
        ASSERT_NE(read, nullptr) << e.handle.text();
        EXPECT_EQ(read->kind(), e.kind());
        EXPECT_EQ(read->linetype, e.linetype);
        EXPECT_EQ(read->visible, e.visible);
        const model::Box a = model::boundingBox(read->geometry);
        const model::Box b = model::boundingBox(e.geometry);
        EXPECT_NEAR(a.minX, b.minX, 1e-9) << model::dxfName(e.kind());
        EXPECT_NEAR(a.maxY, b.maxY, 1e-9) << model::dxfName(e.kind());
    }
    EXPECT_EQ(python("import ezdxf,sys; d=ezdxf.readfile(sys.argv[1]); a=d.audit(); "
                     "print(len(a.errors), len(d.modelspace()))",
                     file),
              "0 " + std::to_string(m_host->drawing().size()) + "\n");
    std::filesystem::remove_all(folder);
}

// InsertBlock in a file's drawing (made by ezdxf, with a block its references use and the standard
// linetypes): the new reference shows that block, takes a linetype the file defines, is saved into the
// file beside the old one, and ezdxf reads both.
TEST(InsertBlock, AddsAReferenceToABlockTheDrawingUsesAndItIsSaved) {
    char folder[] = "/tmp/insert-block-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path file = std::filesystem::path(folder) / "chairs.dxf";
    python("import ezdxf,sys; d=ezdxf.new('R2000', setup=True); b=d.blocks.new('CHAIR'); b.add_line((0,0),(1,0)); "
           "b.add_circle((0.5,0.5),0.5); d.modelspace().add_blockref('CHAIR',(5,5)); d.saveas(sys.argv[1])",
           file);
    {
        NoWait loop;
        drawhost::input::InputSession session(loop, drawhost::input::WhenInputRunsOut::Cancel);
        drawhost::objects::HostModel host(drawhost::io::readDxf(file).drawing, session);
        const AutomationValue app = AutomationValue::fromObject(host.application().get());
        const AutomationValue ms = get(get(app, "ActiveDocument"), "ModelSpace");
        const AutomationValue ref =
            call(ms, "InsertBlock", {doubles({20, 0, 0}), text("chair"), real(2), real(2), real(1), real(kPi / 2)});
        EXPECT_EQ(get(ref, "ObjectName").toText(), "AcDbBlockReference");
        EXPECT_EQ(get(ref, "Name").toText(), "CHAIR");
        EXPECT_EQ(shown(get(ref, "InsertionPoint")), R"({"vt":8197,"value":[20,0,0]})");
        put(ref, "Linetype", text("dashed"));
        EXPECT_EQ(get(ref, "Linetype").toText(), "DASHED");
        // The block's line, turned a quarter and doubled, runs from (20,0) to (20,2).
        AutomationValue low;
        AutomationValue high;
        automation::InvokeByName(
            nullptr, ref,
            automation::CallDescriptor{automation::CallKind::Method, "GetBoundingBox", calls::shape::kTwoValuesByRef},
            {automation::CallArgument::byRef(low), automation::CallArgument::byRef(high)});
        EXPECT_NEAR(automation::readElement(low, 0).toDouble(), 18, 1e-9);
        EXPECT_NEAR(automation::readElement(high, 1).toDouble(), 2, 1e-9);
        EXPECT_EQ(refusal(invoke(ms, "InsertBlock", kMethod,
                                 {doubles({0, 0, 0}), text("TABLE"), real(1), real(1), real(1), real(0)})),
                  "InsertBlock: the drawing's references use no block named \"TABLE\"");
        EXPECT_EQ(refusal(invoke(ms, "InsertBlock", kMethod,
                                 {doubles({0, 0, 0}), text("CHAIR"), real(1), real(0), real(1), real(0)})),
                  "InsertBlock: argument 4 (y scale) cannot be 0");
        drawhost::io::writeDxf(host.drawing(), file);
    }
    EXPECT_EQ(
        python("import ezdxf,sys; d=ezdxf.readfile(sys.argv[1]); a=d.audit(); "
               "print(len(a.errors), [(r.dxf.name, tuple(r.dxf.insert), float(r.dxf.xscale), float(r.dxf.rotation), "
               "r.dxf.linetype) "
               "for r in d.modelspace().query('INSERT')])",
               file),
        "0 [('CHAIR', (5.0, 5.0, 0.0), 1.0, 0.0, 'BYLAYER'), ('CHAIR', (20.0, 0.0, 0.0), 2.0, 90.0, 'DASHED')]\n");
    std::filesystem::remove_all(folder);
}

// A file of DXF R12 has no ellipses nor multi-line texts: adding one is refused, as a save could not
// write it; the kinds R12 has are added and saved (a light-weight polyline as R12's POLYLINE).
TEST(AddToAnR12File, RefusesTheKindsR12LacksAndSavesTheOthers) {
    char folder[] = "/tmp/r12-file-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path file = std::filesystem::path(folder) / "old.dxf";
    python("import ezdxf,sys; d=ezdxf.new('R12'); d.modelspace().add_line((0,0),(1,1)); d.saveas(sys.argv[1])", file);
    {
        NoWait loop;
        drawhost::input::InputSession session(loop, drawhost::input::WhenInputRunsOut::Cancel);
        drawhost::objects::HostModel host(drawhost::io::readDxf(file).drawing, session);
        const AutomationValue app = AutomationValue::fromObject(host.application().get());
        const AutomationValue ms = get(get(app, "ActiveDocument"), "ModelSpace");
        EXPECT_EQ(refusal(invoke(ms, "AddEllipse", kMethod, {doubles({0, 0, 0}), doubles({2, 0, 0}), real(0.5)})),
                  "AddEllipse: the drawing's file is DXF R12 (AC1009), which has no ELLIPSE");
        EXPECT_EQ(refusal(invoke(ms, "AddMText", kMethod, {doubles({0, 0, 0}), real(0), text("x")})),
                  "AddMText: the drawing's file is DXF R12 (AC1009), which has no MTEXT");
        EXPECT_EQ(host.drawing().size(), 1u);
        call(ms, "AddLightWeightPolyline", {doubles({0, 0, 5, 0, 5, 5})});
        call(ms, "AddText", {text("R12"), doubles({1, 1, 0}), real(1)});
        drawhost::io::writeDxf(host.drawing(), file);
    }
    EXPECT_EQ(python("import ezdxf,sys; d=ezdxf.readfile(sys.argv[1]); a=d.audit(); "
                     "print(d.dxfversion, len(a.errors), [e.dxftype() for e in d.modelspace()])",
                     file),
              "AC1009 0 ['LINE', 'POLYLINE', 'TEXT']\n");
    std::filesystem::remove_all(folder);
}

} // namespace

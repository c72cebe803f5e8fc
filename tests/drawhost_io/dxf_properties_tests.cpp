// Property edits reach the file: each kind's property changed through the property layer, saved, reads
// in ezdxf (an independent DXF library) as changed, with nothing its audit objects to; undone back to
// the drawing as read, the save gives the file's own bytes again, as does a value set to what it was.
#include "drawhost/io/io.h"
#include "drawhost/model/history.h"
#include "drawhost/model/properties.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <sys/wait.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using testing::readFile;
using testing::TempDir;

// The model keeps angles in radians and DXF text entities, arcs and inserts store degrees, so a
// row sets 30 * kDegree and expects "30" back.
constexpr double kDegree = std::numbers::pi / 180;

// What the script printed; a failure to run it fails the test.
std::string script(const std::string& arguments) {
    // The encoding is fixed so that non-ASCII text arrives as UTF-8 whatever the locale. The
    // arguments go to the shell as they are, so callers put each one in single quotes.
    const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" DRAWHOST_EZDXF_PROPERTIES "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // A non-fatal failure, because the fatal gtest macros cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer{};
    // fread gives 0 at the end of the output, which ends the loop. Only the n bytes just read are
    // appended, as the buffer is not NUL-terminated.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        out.append(buffer.data(), n);
    }
    // pclose returns a wait status, not an exit code, so it is taken apart before the comparison
    // with 0.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " (python3-ezdxf is needed)\n" << out;
    return out;
}

// Takes the first entity in drawing order, so every row of one kind edits the same entity.
Handle firstOf(const Drawing& d, EntityKind kind) {
    for (const Entity& e : d) {
        if (e.kind() == kind) {
            return e.handle;
        }
    }
    ADD_FAILURE() << "no " << dxfName(kind) << " in the drawing";
    return Handle();
}

// One edit and the proof that it was saved: the property is set on the first entity of the kind,
// and the expression is later evaluated on the saved file.
struct Row {
    EntityKind kind;
    PropertyKey key;
    PropertyValue value;
    std::string expression; // TYPE:EXPR, as ezdxf_properties.py reads it
    std::string expected;   // what it prints
};

// Edits of one kind pile up on one entity, so no two rows of a kind may set the same property. The
// names "walls" and "dashed" are expected back as "Walls" and "DASHED", so a name's case need not
// match.
std::vector<Row> rows() {
    // The number in a key counts from 0: {VertexY, 1} is the second vertex, read back as
    // get_points("xy")[1][1].
    return {
        {EntityKind::Line, {Property::StartX}, 2.5, "LINE:e.dxf.start[0]", "2.5"},
        {EntityKind::Line, {Property::EndZ}, -1.0, "LINE:e.dxf.end[2]", "-1"},
        {EntityKind::Line, {Property::Layer}, std::string("walls"), "LINE:e.dxf.layer", "Walls"},
        {EntityKind::Circle, {Property::Radius}, 4.25, "CIRCLE:e.dxf.radius", "4.25"},
        {EntityKind::Circle, {Property::Colour}, 1, "CIRCLE:e.dxf.color", "1"},
        {EntityKind::Arc, {Property::StartAngle}, 30 * kDegree, "ARC:e.dxf.start_angle", "30"},
        {EntityKind::Arc, {Property::Linetype}, std::string("dashed"), "ARC:e.dxf.linetype", "DASHED"},
        {EntityKind::Polyline, {Property::VertexY, 1}, 7.0, "LWPOLYLINE:e.get_points(\"xy\")[1][1]", "7"},
        {EntityKind::Polyline, {Property::Closed}, true, "LWPOLYLINE:e.closed", "True"},
        {EntityKind::Polyline, {Property::Elevation}, 1.5, "LWPOLYLINE:e.dxf.elevation", "1.5"},
        {EntityKind::Point, {Property::PositionZ}, 3.0, "POINT:e.dxf.location[2]", "3"},
        {EntityKind::Text,
         {Property::Contents},
         std::string("Gr\xc3\xb6\xc3\x9f"
                     "e"),
         "TEXT:e.dxf.text",
         "Gr\xc3\xb6\xc3\x9f"
         "e"},
        {EntityKind::Text, {Property::Height}, 3.5, "TEXT:e.dxf.height", "3.5"},
        {EntityKind::Text, {Property::Rotation}, 15 * kDegree, "TEXT:e.dxf.rotation", "15"},
        {EntityKind::MText, {Property::Width}, 12.0, "MTEXT:e.dxf.width", "12"},
        {EntityKind::MText, {Property::Contents}, std::string("one\\Ptwo"), "MTEXT:e.text", "one\\Ptwo"},
        {EntityKind::Insert, {Property::XScale}, 2.0, "INSERT:e.dxf.xscale", "2"},
        {EntityKind::Insert, {Property::Rotation}, 90 * kDegree, "INSERT:e.dxf.rotation", "90"},
        {EntityKind::Insert, {Property::PositionY}, -4.0, "INSERT:e.dxf.insert[1]", "-4"},
        {EntityKind::Ellipse, {Property::Ratio}, 0.25, "ELLIPSE:e.dxf.ratio", "0.25"},
        {EntityKind::Ellipse, {Property::MajorRadius}, 6.0, "ELLIPSE:e.dxf.major_axis[0]", "6"},
        {EntityKind::Solid, {Property::CornerX, 2}, 5.0, "SOLID:e.dxf.vtx2[0]", "5"},
        {EntityKind::Polyline2d, {Property::VertexX, 0}, -1.0, "POLYLINE:list(e.points())[0][0]", "-1"},
        {EntityKind::Spline, {Property::Colour}, 6, "SPLINE:e.dxf.color", "6"},
        {EntityKind::Hatch, {Property::Layer}, std::string("Walls"), "HATCH:e.dxf.layer", "Walls"},
        {EntityKind::Dimension,
         {Property::Linetype},
         std::string("Continuous"),
         "DIMENSION:e.dxf.linetype",
         "Continuous"},
    };
}

class PropertyEdits : public ::testing::Test {
protected:
    // Runs before each test, so each starts from a drawing newly made by the script and not by the
    // writer under test.
    void SetUp() override { script("make '" + original().string() + "'"); }
    std::filesystem::path original() const { return m_dir / "original.dxf"; }

    TempDir m_dir;
};

TEST_F(PropertyEdits, ReachTheFilesRecordsAsEzdxfReadsThem) {
    ReadResult read = readDxf(original());
    Drawing& d = read.drawing;
    // Created before the first edit, since the undo loop below must lead back to the drawing as
    // read.
    History history(d);
    std::string arguments;
    std::string expected;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.expression);
        const std::vector<Handle> one{firstOf(d, row.kind)};
        // The result counts the entities changed: 1 here, 0 in the next test, where nothing
        // differs.
        EXPECT_EQ(setProperty(d, one, row.key, row.value), 1U);
        // Arguments and expected lines grow together, because the output is compared as one text
        // and depends on their order.
        arguments += " '" + row.expression + "'";
        expected += row.expected + "\n";
    }
    // A reference with attributes keeps its placement, and takes a colour; its attribute stays as read.
    const Handle tagged = [&] {
        for (const Entity& e : d) {
            if (const auto* i = std::get_if<InsertData>(&e.geometry); i != nullptr && !i->attributes.empty()) {
                return e.handle;
            }
        }
        return Handle();
    }();
    const std::vector<Handle> withAttribute{tagged};
    // The refused move must leave no trace: the insert's x is still expected as 30.0 below.
    EXPECT_THROW(setProperty(d, withAttribute, {Property::PositionX}, 1.0), PropertyRefused);
    EXPECT_EQ(setProperty(d, withAttribute, {Property::Colour}, 3), 1U);
    arguments += " 'INSERT[name==\"TAGGED\"]:(e.dxf.color, e.dxf.insert[0], e.attribs[0].dxf.insert[1])'";
    expected += "(3, 30.0, 29.0)\n";

    writeDxf(d, m_dir / "edited.dxf");
    // After one line for each expression the output must end with a line holding 0.
    EXPECT_EQ(script("read '" + (m_dir / "edited.dxf").string() + "'" + arguments), expected + "0\n");

    // Undone to the drawing as read, the save is the file as read.
    while (history.undo()) {
    }
    writeDxf(d, m_dir / "undone.dxf");
    EXPECT_EQ(readFile(m_dir / "undone.dxf"), readFile(original()));
}

TEST_F(PropertyEdits, OfAValueAsItWasLeaveTheFileAsItWas) {
    ReadResult read = readDxf(original());
    Drawing& d = read.drawing;
    for (const Row& row : rows()) {
        const std::vector<Handle> one{firstOf(d, row.kind)};
        // The row's index chooses which vertex or corner is listed, so indexed properties are
        // covered too.
        const auto shown = sharedProperties(d, one, row.key.index);
        for (const SharedProperty& p : shown) {
            if (p.editable && p.value) {
                // Writing back the value just read must count as no change, or the save could
                // rewrite a record that nobody edited.
                EXPECT_EQ(setProperty(d, one, p.key, *p.value), 0U) << propertyName(p.key);
            }
        }
    }
    writeDxf(d, m_dir / "same.dxf");
    EXPECT_EQ(readFile(m_dir / "same.dxf"), readFile(original()));
}

} // namespace
} // namespace drawhost::io

// Files we write, read back by us and by an independent reader (ezdxf); the sample drawing.
#include "drawhost/io/io.h"
#include "drawhost/model/curve_edit.h"
#include "drawhost/model/selection.h"

#include "tests/drawhost_io/io_test_support.h"
#include "tests/drawhost_model/generated_drawing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <sys/wait.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using ::testing::ElementsAreArray;
using testing::expectSameDrawing;
using testing::readFile;
using testing::TempDir;

// Every kind, awkward numbers, texts beyond ASCII, colours by block and by layer.
Drawing everyKind() {
    // Covers the six kinds that asEzdxfSees describes, each at least once, so the exact checks
    // below touch every branch of it.
    Drawing d;
    d.setLayerColour("Стены", 3);
    d.setLayerColour("Walls Ä", 250);
    auto add = [&](Geometry g, const char* layer, int c) {
        Entity e;
        e.geometry = std::move(g);
        e.layer = layer;
        e.colour = c;
        d.add(std::move(e));
    };
    // Values that a fixed number of decimals would spoil: 3.0000000000000004 is the next double
    // above 3, and -1e-300 would come out as zero.
    add(LineData{{0.1, -1e-300, 12345678.901234567}, {1e22, 3.0000000000000004, -0.0}}, "0", colour::kByLayer);
    add(ArcData{{1, 2, 3}, 0.30000000000000004, -1.25, 7.5}, "Стены", colour::kByBlock);
    add(CircleData{{-5.5, 6.25, 0}, 1e-7}, "Walls Ä", 255);
    PolylineData p;
    // The third number is the bulge, the tangent of a quarter of the arc's angle:
    // 0.41421356237309503 is a quarter circle, and the magnitude of -2.5 means more than a half
    // circle, turning the other way.
    p.vertices = {{0, 0, 0.41421356237309503}, {10, 0, -2.5}, {10, 10, 0}, {1.0 / 3, 2.0 / 3, 1e-9}};
    p.closure = Closure::Closed;
    p.elevation = 4.5;
    add(p, "0", 1);
    add(PointData{{1e-5, 2e5, -3}}, "0", 7);
    add(TextData{{1, 2, 0}, 2.5, std::numbers::pi / 7, "Привет, \"world\" \\ Ω 100%"}, "Стены", 2);
    // An empty text still has to come back as an entity, with an empty last field.
    add(TextData{{0, 0, 0}, 1, 0, ""}, "0", colour::kByLayer);
    return d;
}

TEST(DxfRoundTrip, OurReaderGetsBackEveryEntityLayerColourAndHandle) {
    TempDir dir;
    // The braces build one list that lives for the whole loop, so the references stay valid
    // although the drawings are temporaries.
    for (const Drawing& d : {everyKind(), model::testing::generatedDrawing(3000, 5, 1000, 20), sampleDrawing()}) {
        writeDxf(d, dir / "a.dxf");
        ReadResult back = readDxf(dir / "a.dxf");
        EXPECT_THAT(back.report, ::testing::IsEmpty());
        expectSameDrawing(d, back.drawing);
        // Writing again gives the same file (angles settle after one trip).
        writeDxf(back.drawing, dir / "b.dxf");
        // Both compared files come from drawings that were already read once. The first file is
        // left out because its angles may differ in the last digit.
        writeDxf(readDxf(dir / "b.dxf").drawing, dir / "c.dxf");
        EXPECT_EQ(readFile(dir / "b.dxf"), readFile(dir / "c.dxf"));
    }
}

// The ENTITIES section's records, the values of handles and owners left out (they differ by drawing).
std::string entityRecords(const std::string& file) {
    const std::size_t begin = file.find("ENTITIES\n") + std::string_view("ENTITIES\n").size();
    const std::size_t end = file.find("  0\nENDSEC\n", begin);
    std::istringstream in(file.substr(begin, end - begin));
    std::string out;
    std::string code;
    std::string value;
    while (std::getline(in, code) && std::getline(in, value)) {
        out += code + "\n" + (code == "  5" || code == "330" ? "*" : value) + "\n";
    }
    return out;
}

// One encoder per kind: a new entity's records are the same in a drawing of our own as in one read from a
// file of the same version; angles of whole degrees are written as such (15 degrees held in radians turned
// back is 14.999999999999998).
TEST(DxfRoundTrip, ANewEntityIsWrittenAlikeInADrawingOfOurOwnAndInOneReadFromAFile) {
    Drawing own = everyKind();
    constexpr double kDegree = std::numbers::pi / 180;
    Entity arc;
    arc.geometry = ArcData{{0, 0, 0}, 1, 15 * kDegree, 30 * kDegree};
    own.add(arc);
    Entity text;
    text.geometry = TextData{{0, 0, 0}, 1, 15 * kDegree, "turned"};
    own.add(text);
    Entity wide;
    wide.geometry = Polyline2dData{PolylineData{{{0, 0, 0}, {1, 1, 0.5}}, Closure::Open, 0}, {{0.5, 0.25}, {0, 0}}};
    own.add(wide);
    TempDir dir;
    writeDxf(Drawing(), dir / "empty.dxf");
    ReadResult read = readDxf(dir / "empty.dxf");
    for (const Layer& l : own.layers()) {
        read.drawing.setLayerColour(l.name, l.colour);
    }
    for (const Entity& e : own) {
        read.drawing.add(e);
    }
    writeDxf(own, dir / "own.dxf");
    writeDxf(read.drawing, dir / "read.dxf");
    const std::string records = entityRecords(readFile(dir / "own.dxf"));
    EXPECT_EQ(records, entityRecords(readFile(dir / "read.dxf")));
    EXPECT_THAT(records, ::testing::HasSubstr("AcDbArc\n 50\n15.0\n 51\n30.0\n"));
    EXPECT_THAT(records, ::testing::HasSubstr("turned\n 50\n15.0\n"));
}

TEST(DxfRoundTrip, ANewEntityAfterReadingGetsAFreshHandle) {
    TempDir dir;
    writeDxf(sampleDrawing(), dir / "s.dxf");
    Drawing d = readDxf(dir / "s.dxf").drawing;
    Handle highest;
    for (const Entity& e : d) {
        highest = std::max(highest, e.handle);
    }
    // The entity goes in with a default handle, so the value compared is the one add returns.
    // Being above the highest is stricter than being unused: with 5 and 9 taken, 7 would be free
    // but would fail here.
    EXPECT_GT(d.add(Entity{PointData{}, "0", colour::kByLayer, Handle()}), highest);
}

// What ezdxf printed for one file (see ezdxf_dump.py).
struct EzdxfView {
    int auditErrors = -1;
    int auditFixes = -1;
    int warnings = -1;
    std::string currentLayer;
    // Rows keep their leading tag, so a layer row is LAYER, name, colour, and the expected rows
    // must be built with it too.
    std::vector<std::vector<std::string>> layers;
    std::vector<std::vector<std::string>> entities;
};

// Empty fields are kept: "a||b" gives three fields and "a|" gives two. Even an empty line gives
// one field, so the caller may look at fields[0] without a check.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            return out;
        }
        start = bar + 1;
    }
}

// Runs the independent reader. It is a listed dependency (python3-ezdxf), so its absence fails the
// test instead of skipping it.
EzdxfView readWithEzdxf(const std::filesystem::path& file) {
    EzdxfView view;
    if (!std::filesystem::exists("/usr/bin/python3")) {
        ADD_FAILURE() << "/usr/bin/python3 is missing; install python3-ezdxf (the independent DXF reader)";
        return view;
    }
    std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" DRAWHOST_EZDXF_DUMP "' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return view;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    if (output.starts_with("NO-EZDXF")) {
        ADD_FAILURE() << "python3-ezdxf is not installed (needed as the independent DXF reader): " << output;
        return view;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "ezdxf failed on " << file << " (status " << status << "):\n" << output;
        return view;
    }
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t nl = output.find('\n', start);
        auto fields = split(output.substr(start, nl - start));
        start = nl == std::string::npos ? output.size() : nl + 1;
        if (fields[0] == "AUDIT") {
            view.auditErrors = std::stoi(fields[1]);
            view.auditFixes = std::stoi(fields[2]);
            view.warnings = std::stoi(fields[3]);
        } else if (fields[0] == "CLAYER") {
            view.currentLayer = fields.at(1);
        } else if (fields[0] == "LAYER") {
            view.layers.push_back(fields);
        } else {
            view.entities.push_back(fields);
        }
    }
    return view;
}

// Numbers as text that reads back as the same double.
std::string nums(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        std::array<char, 32> b{};
        // Without a precision to_chars writes the shortest text that reads back exactly, which
        // fits in 32 characters for any double.
        auto [end, ec] = std::to_chars(b.data(), b.data() + b.size(), v);
        out += (out.empty() ? "" : " ") + std::string(b.data(), end);
    }
    return out;
}

constexpr std::string_view kAngle = "angle:"; // an expected field of an angle in radians, which ezdxf reads in degrees

// Fields are equal when their words are: as numbers where both are numbers (repr() and to_chars may
// spell one double differently), else as text; an angle when ezdxf's degrees are the radians within an
// ulp or two (a writer's shortest degree text converts back to the radians, not to radians times 180/pi).
bool sameField(const std::string& a, const std::string& b) {
    if (b.starts_with(kAngle)) {
        double degrees = 0;
        double radians = 0;
        std::from_chars(a.data(), a.data() + a.size(), degrees);
        std::from_chars(b.data() + kAngle.size(), b.data() + b.size(), radians);
        return std::abs(degrees * std::numbers::pi / 180 - radians) <= 1e-15 * std::max(1.0, std::abs(radians));
    }
    std::istringstream sa(a), sb(b);
    std::string wa, wb;
    while (true) {
        bool moreA = static_cast<bool>(sa >> wa);
        bool moreB = static_cast<bool>(sb >> wb);
        if (moreA != moreB) {
            return false;
        }
        if (!moreA) {
            return true;
        }
        double da = 0, db = 0;
        auto ra = std::from_chars(wa.data(), wa.data() + wa.size(), da);
        auto rb = std::from_chars(wb.data(), wb.data() + wb.size(), db);
        bool numbers = ra.ec == std::errc{} && ra.ptr == wa.data() + wa.size() && rb.ec == std::errc{} &&
                       rb.ptr == wb.data() + wb.size();
        if (numbers ? da != db : wa != wb) {
            return false;
        }
    }
}

std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += (out.empty() ? "" : "|") + f;
    }
    return out;
}

void expectSameRecords(const std::vector<std::vector<std::string>>& actual,
                       const std::vector<std::vector<std::string>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The sizes are compared first because this form of std::equal trusts the second range to
        // be as long as the first.
        bool same = actual[i].size() == expected[i].size() &&
                    std::equal(actual[i].begin(), actual[i].end(), expected[i].begin(), sameField);
        EXPECT_TRUE(same) << "ezdxf read: " << joined(actual[i]) << "\nwe wrote:  " << joined(expected[i]);
    }
}

std::vector<std::string> asEzdxfSees(const Entity& e) {
    std::vector<std::string> out{std::string(dxfName(e.kind())), e.handle.text(), e.layer, std::to_string(e.colour)};
    struct Visitor {
        std::vector<std::string>& out;
        void operator()(const LineData& l) {
            out.push_back(nums({l.start.x, l.start.y, l.start.z}));
            out.push_back(nums({l.end.x, l.end.y, l.end.z}));
        }
        void operator()(const ArcData& a) {
            out.push_back(nums({a.center.x, a.center.y, a.center.z}));
            out.push_back(nums({a.radius}));
            out.push_back(std::string(kAngle) + nums({a.startAngle}));
            out.push_back(std::string(kAngle) + nums({a.endAngle}));
        }
        void operator()(const CircleData& c) {
            out.push_back(nums({c.center.x, c.center.y, c.center.z}));
            out.push_back(nums({c.radius}));
        }
        void operator()(const PolylineData& p) {
            out.push_back(p.closure == Closure::Closed ? "closed" : "open");
            out.push_back(nums({p.elevation}));
            for (const auto& v : p.vertices) {
                out.push_back(nums({v.x, v.y, v.bulge}));
            }
        }
        void operator()(const PointData& p) { out.push_back(nums({p.position.x, p.position.y, p.position.z})); }
        void operator()(const TextData& t) {
            out.push_back(nums({t.position.x, t.position.y, t.position.z}));
            out.push_back(nums({t.height}));
            out.push_back(std::string(kAngle) + nums({t.rotation}));
            out.push_back(t.text);
        }
    };
    Visitor describe{out};
    std::visit(
        [&](const auto& g) {
            if constexpr (std::is_invocable_v<Visitor&, decltype(g)>) {
                describe(g); // the kinds the writer writes
            }
        },
        e.geometry);
    return out;
}

void expectEzdxfSeesTheDrawing(const std::filesystem::path& file, const Drawing& d) {
    EzdxfView view = readWithEzdxf(file);
    EXPECT_EQ(view.auditErrors, 0);
    EXPECT_EQ(view.auditFixes, 0);
    EXPECT_EQ(view.warnings, 0);
    std::vector<std::vector<std::string>> expected;
    for (const Entity& e : d) {
        expected.push_back(asEzdxfSees(e));
    }
    // Records are paired by position, so the file must also keep the drawing order. A size
    // mismatch ends only that helper, and the layers are still checked.
    expectSameRecords(view.entities, expected);
    // ezdxf adds its own "Defpoints" layer; ours must all be there with their colours.
    for (const Layer& layer : d.layers()) {
        EXPECT_THAT(view.layers,
                    ::testing::Contains(std::vector<std::string>{"LAYER", layer.name, std::to_string(layer.colour)}));
    }
}

TEST(DxfRoundTrip, EzdxfReadsEveryEntityLayerColourAndHandleAndItsAuditFindsNothing) {
    TempDir dir;
    Drawing d = everyKind();
    writeDxf(d, dir / "every-kind.dxf");
    expectEzdxfSeesTheDrawing(dir / "every-kind.dxf", d);
    Drawing many = model::testing::generatedDrawing(600, 9, 500, 20);
    writeDxf(many, dir / "generated.dxf");
    expectEzdxfSeesTheDrawing(dir / "generated.dxf", many);
}

// The curve edits' results saved into a file's own records: a circle trimmed into an arc (its record now
// of another kind), a line cut in two (its record changed, one added), a fillet's lines and arc, an
// offset polyline with a bulge. ezdxf reads each as the drawing holds it, and so do we.
TEST(DxfRoundTrip, CurveEditsSaveAsRecordsEzdxfReads) {
    TempDir dir;
    Drawing mine;
    mine.setLayerColour("Walls", 3);
    const auto add = [&](Geometry g) { mine.add(Entity{std::move(g), "Walls", 5}); };
    add(CircleData{{0, 0, 0}, 5});
    add(LineData{{-10, 3, 0}, {10, 3, 0}});
    add(LineData{{20, 0, 0}, {30, 0, 0}});
    add(LineData{{30, 0, 0}, {30, 10, 0}});
    add(PolylineData{{{0, -20, 0}, {10, -20, 1}, {10, -10, 0}}});
    writeDxf(mine, dir / "before.dxf");
    Drawing d = readDxf(dir / "before.dxf").drawing;
    std::vector<Handle> h;
    for (const Entity& e : d) {
        h.push_back(e.handle);
    }
    const auto geometry = [&](std::size_t i) { return d.find(h[i])->geometry; };
    const auto addLike = [&](std::size_t i, Geometry g) {
        Entity copy = *d.find(h[i]);
        copy.handle = Handle();
        copy.geometry = std::move(g);
        d.add(std::move(copy));
    };
    const std::vector<Geometry> across{geometry(1)};
    d.setGeometry(h[0], trimmed(geometry(0), {0, 6}, across).at(0));
    const std::vector<Geometry> circle{CircleData{{0, 0, 0}, 5}};
    const std::vector<Geometry> halves = trimmed(geometry(1), {0, 3}, circle);
    ASSERT_EQ(halves.size(), 2U);
    d.setGeometry(h[1], halves[0]);
    addLike(1, halves[1]);
    const Fillet f = fillet(geometry(2), {22, 0}, geometry(3), {30, 8}, 2);
    d.setGeometry(h[2], f.first);
    d.setGeometry(h[3], f.second);
    addLike(2, *f.arc);
    addLike(4, offsetCurve(geometry(4), 1, {5, -15}));
    writeDxf(d, dir / "after.dxf");
    expectEzdxfSeesTheDrawing(dir / "after.dxf", d);
    ReadResult back = readDxf(dir / "after.dxf");
    EXPECT_THAT(back.report, ::testing::IsEmpty());
    expectSameDrawing(d, back.drawing);
    EXPECT_TRUE(std::holds_alternative<ArcData>(back.drawing.find(h[0])->geometry)) << "the circle's handle";
}

// An R12 file with layers 0, Walls and "Wände" (in its code page), its header with or without $CLAYER.
std::string r12WithLayers(const std::string& clayer) {
    std::string t = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n";
    t += clayer.empty() ? "" : "  9\n$CLAYER\n  8\n" + clayer + "\n";
    t += "  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n 70\n3\n";
    for (const char* name : {"0", "Walls", "W\xE4nde"}) {
        t += std::string("  0\nLAYER\n  2\n") + name + "\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n";
    }
    t += "  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
    t += "  0\nLINE\n  8\nWalls\n 10\n1\n 20\n2\n 30\n0\n 11\n3\n 21\n4\n 31\n0\n";
    t += "  0\nENDSEC\n  0\nEOF\n";
    return t;
}

// The current layer is saved ($CLAYER) and read back, by us and by ezdxf; a file whose current layer
// did not change is written back as it was.
TEST(DxfRoundTrip, TheCurrentLayerIsSavedAndReadBack) {
    struct Row {
        const char* name;
        std::string file;         // read first; empty for a drawing of our own with "Walls" and "Wände"
        std::string readCurrent;  // the current layer after reading it
        std::string setCurrent;   // then made current ("" leaves it)
        std::string savedCurrent; // what both readers find after the save
        bool sameBytes;           // the save gives the file back unchanged
    };
    const Row rows[] = {
        {"our own drawing, a layer current", "", "0", "Walls", "Walls", false},
        {"our own drawing, a name beyond ASCII", "", "0", "W\u00e4nde", "W\u00e4nde", false},
        {"our own drawing, layer 0 current", "", "0", "", "0", false},
        {"a file's current layer read", r12WithLayers("Walls"), "Walls", "", "Walls", true},
        {"a file's current layer changed", r12WithLayers("Walls"), "Walls", "0", "0", false},
        {"changed in its code page", r12WithLayers("Walls"), "Walls", "W\u00e4nde", "W\u00e4nde", false},
        {"a file without one given one", r12WithLayers(""), "0", "Walls", "Walls", false},
        {"a file naming no layer of its own", r12WithLayers("Gone"), "0", "", "Gone", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Drawing d;
        if (row.file.empty()) {
            d.setLayerColour("Walls", 3);
            d.setLayerColour("W\u00e4nde", 4);
        } else {
            testing::writeFile(dir / "in.dxf", row.file);
            d = readDxf(dir / "in.dxf").drawing;
        }
        EXPECT_EQ(d.currentLayer(), row.readCurrent);
        if (!row.setCurrent.empty()) {
            ASSERT_TRUE(d.setCurrentLayer(row.setCurrent));
        }
        writeDxf(d, dir / "out.dxf");
        if (!row.file.empty()) {
            EXPECT_EQ(readFile(dir / "out.dxf") == row.file, row.sameBytes);
        }
        const std::string expectedBack = row.savedCurrent == "Gone" ? "0" : row.savedCurrent;
        EXPECT_EQ(readDxf(dir / "out.dxf").drawing.currentLayer(), expectedBack);
        EXPECT_EQ(readWithEzdxf(dir / "out.dxf").currentLayer, row.savedCurrent);
    }
}

TEST(SampleDrawing, TheCommittedFileIsWhatTheCodeWritesNow) {
    TempDir dir;
    writeDxf(sampleDrawing(), dir / "sample.dxf");
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readFile(dir / "sample.dxf") == readFile(DRAWHOST_SAMPLE_DXF))
        << "samples/sample.dxf is stale: rebuild the target update_sample_dxf";
}

TEST(SampleDrawing, OpensInTheIndependentReaderUnchanged) {
    expectEzdxfSeesTheDrawing(DRAWHOST_SAMPLE_DXF, sampleDrawing());
}

class SampleScenarios : public ::testing::Test {
protected:
    // The sample's entities by their place in drawing order.
    std::vector<Handle> at(std::initializer_list<int> places) {
        // Places count from 0 in the order selectAll returns; a place beyond the end throws
        // instead of reading past the vector.
        std::vector<Handle> all = selectAll(m_d);
        std::vector<Handle> out;
        for (int i : places) {
            out.push_back(all.at(static_cast<std::size_t>(i)));
        }
        return out;
    }
    Drawing m_d = sampleDrawing();
    std::vector<Point2> m_square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
};

TEST_F(SampleScenarios, ExactlyOneObjectLiesAtTheCentre) {
    auto picked = pickAt(m_d, {50, 50}, 2);
    ASSERT_TRUE(picked);
    EXPECT_EQ(std::vector{*picked}, at({0}));
    EXPECT_EQ(m_d.find(*picked)->kind(), EntityKind::Line);
    // Unambiguous: a generous aperture finds only it.
    EXPECT_EQ(selectCrossing(m_d, {40, 40}, {60, 60}), at({0}));
}

TEST_F(SampleScenarios, PolygonModesOverTheSquare) {
    // Entities 6 and 7 appear only in the crossing result, so it is more than the window and fence
    // results put together.
    EXPECT_EQ(selectWindowPolygon(m_d, m_square), at({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(selectCrossingPolygon(m_d, m_square), at({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(selectFence(m_d, m_square), at({8, 9, 10, 11, 12}));
}

TEST_F(SampleScenarios, TheArcAndCircleFilterAdmitsExactlyArcsAndCirclesInsideAndOutside) {
    // The two lists run in parallel: code -4 goes with the brackets and 0 with a type name, giving
    // "Arc or Circle".
    Filter f = parseFilter(std::vector<int>{-4, 0, 0, -4}, std::vector<FilterValue>{"<or", "Arc", "Circle", "or>"});
    std::vector<Handle> admitted = selectAll(m_d, f);
    int arcsIn = 0, arcsOut = 0, circlesIn = 0, circlesOut = 0;
    for (const Entity& e : m_d) {
        bool arcOrCircle = e.kind() == EntityKind::Arc || e.kind() == EntityKind::Circle;
        // Counting, not just searching, also catches a handle that was admitted twice.
        EXPECT_EQ(std::count(admitted.begin(), admitted.end(), e.handle), arcOrCircle ? 1 : 0);
        if (arcOrCircle) {
            bool inside = isInside(e.geometry, m_square);
            // An object that straddles the edge is neither inside nor outside: it selects an "out"
            // counter below but adds 0 to it.
            bool outside = !touches(e.geometry, m_square);
            (e.kind() == EntityKind::Arc ? (inside ? arcsIn : arcsOut) : (inside ? circlesIn : circlesOut)) +=
                (inside || outside) ? 1 : 0;
        }
    }
    EXPECT_GE(arcsIn, 1);
    EXPECT_GE(arcsOut, 1);
    EXPECT_GE(circlesIn, 1);
    EXPECT_GE(circlesOut, 1);
    EXPECT_LT(admitted.size(), m_d.size()); // some objects for the filter to reject
    EXPECT_GE(m_d.layers().size(), 4u);
}

} // namespace
} // namespace drawhost::io

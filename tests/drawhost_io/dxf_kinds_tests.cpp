// The kinds read from files but not written, in files ezdxf makes, checked against what ezdxf puts on
// each entity: every point ezdxf draws lies on drawhost's entity, and drawhost's box holds them all.
#include "drawhost/io/io.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/selection.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/transform.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using testing::TempDir;
using testing::writeFile;

// Runs the script and returns its output; a failure (or a missing ezdxf) fails the test.
std::string runScript(const std::string& arguments) {
    std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" DRAWHOST_EZDXF_KINDS "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    EXPECT_FALSE(output.starts_with("NO-EZDXF")) << "python3-ezdxf is needed as the independent DXF library";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed:\n" << output;
    return output;
}

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(by, start);
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + 1;
    }
}

// Every point ezdxf puts on each entity of the file lies on the drawing's entity of that handle and in
// its box; returns how many entities of each kind ezdxf saw.
std::map<std::string, int> expectEzdxfPointsOn(const std::string& file, const ReadResult& read,
                                               const std::set<std::string>& notShown = {}) {
    std::istringstream lines(runScript("points '" + file + "'"));
    std::string line;
    std::map<std::string, int> kinds;
    std::size_t checked = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 3) {
            ADD_FAILURE() << "not a record: " << line;
            continue;
        }
        SCOPED_TRACE(fields[0] + " " + fields[1]);
        auto handle = Handle::parse(fields[1]);
        const Entity* e = handle ? read.drawing.find(*handle) : nullptr;
        if (e == nullptr && notShown.count(fields[0]) != 0) {
            continue;
        }
        if (e == nullptr) {
            ADD_FAILURE() << "the drawing has no entity " << fields[1];
            continue;
        }
        ++kinds[fields[0]];
        EXPECT_EQ(dxfName(e->kind()), fields[0]);
        if (fields[0] == "MTEXT") {
            std::string expected = fields[2];
            for (std::size_t at = expected.find("\\n"); at != std::string::npos; at = expected.find("\\n", at)) {
                expected.replace(at, 2, "\n");
            }
            EXPECT_EQ(plainMText(std::get<MTextData>(e->geometry).text), expected);
            continue;
        }
        const Box box = boundingBox(e->geometry);
        // ezdxf's points lie on its paths, whose cubic pieces stray up to 2.7e-4 of a radius from an arc;
        // drawhost's splines are chords 1/64 of a span long.
        const double tolerance = std::max(2e-3, 3e-4 * std::max(box.maxX - box.minX, box.maxY - box.minY));
        Box seen;
        for (const std::string& xy : split(fields[2], ';')) {
            std::istringstream in(xy);
            Point2 p;
            in >> p.x >> p.y;
            EXPECT_LE(distanceTo(e->geometry, p), tolerance) << p.x << " " << p.y;
            EXPECT_TRUE(p.x >= box.minX - tolerance && p.x <= box.maxX + tolerance && p.y >= box.minY - tolerance &&
                        p.y <= box.maxY + tolerance)
                << p.x << " " << p.y << " outside the box";
            seen = seen.isEmpty() ? Box{p.x, p.y, p.x, p.y}
                                  : Box{std::min(seen.minX, p.x), std::min(seen.minY, p.y), std::max(seen.maxX, p.x),
                                        std::max(seen.maxY, p.y)};
            ++checked;
        }
        // Without texts (whose rectangles reach past their insertion points) the box is no bigger either.
        if (fields[0] != "INSERT" && fields[0] != "DIMENSION" && fields[0] != "TEXT") {
            EXPECT_NEAR(seen.minX, box.minX, tolerance);
            EXPECT_NEAR(seen.maxX, box.maxX, tolerance);
            EXPECT_NEAR(seen.minY, box.minY, tolerance);
            EXPECT_NEAR(seen.maxY, box.maxY, tolerance);
        }
    }
    EXPECT_GT(checked, 0u);
    return kinds;
}

class EzdxfKinds : public ::testing::TestWithParam<const char*> {};

TEST_P(EzdxfKinds, EveryEntityHoldsThePointsEzdxfDrawsOnIt) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' " + GetParam());
    ReadResult read = readDxf(file);
    for (const std::string& line : read.report) {
        EXPECT_EQ(line.find("not shown"), std::string::npos) << line;
    }
    std::map<std::string, int> kinds = expectEzdxfPointsOn(file, read);
    EXPECT_GT(std::accumulate(kinds.begin(), kinds.end(), 0, [](int n, const auto& k) { return n + k.second; }), 9);
    EXPECT_EQ(kinds["INSERT"], 3);
    EXPECT_EQ(kinds["POLYLINE"], 2);
    EXPECT_EQ(kinds["DIMENSION"], 2);
    if (std::string(GetParam()) != "R12") {
        EXPECT_EQ(kinds["SPLINE"], 3);
        EXPECT_EQ(kinds["HATCH"], 2);
        EXPECT_EQ(kinds["ELLIPSE"], 3);
    }
}

// Their layer and colour are what drawhost changes: saved, the rest of each record (a polyline's vertices,
// a reference's attributes) stays, and an unchanged file comes back byte for byte.
TEST_P(EzdxfKinds, KeepTheirGeometryWhenTheirLayerAndColourChange) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' " + GetParam());
    ReadResult read = readDxf(file);
    writeDxf(read.drawing, dir / "same.dxf");
    EXPECT_TRUE(testing::readFile(file) == testing::readFile(dir / "same.dxf"));
    std::vector<Handle> all;
    for (const Entity& e : read.drawing) {
        all.push_back(e.handle);
    }
    for (Handle h : all) {
        read.drawing.setColour(h, colour::kCyan);
        read.drawing.setLayer(h, "Moved");
    }
    const std::string saved = (dir / "changed.dxf").string();
    writeDxf(read.drawing, saved);
    ReadResult again = readDxf(saved);
    ASSERT_EQ(again.drawing.size(), read.drawing.size());
    for (const Entity& e : again.drawing) {
        EXPECT_EQ(e.colour, colour::kCyan);
        EXPECT_EQ(e.layer, "Moved");
        EXPECT_TRUE(e.geometry == read.drawing.find(e.handle)->geometry) << dxfName(e.kind()) << " " << e.handle.text();
    }
    expectEzdxfPointsOn(saved, again);
}

// Placed anew (turned, scaled, mirrored and moved at once, as a client's calls or a person's commands
// do), every kind is saved where it now is, from its own record: read back by drawhost and by ezdxf, each
// lies at its new place, none half-moved.
TEST_P(EzdxfKinds, AreSavedWhereTheyArePlaced) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' " + GetParam());
    ReadResult read = readDxf(file);
    const Affine t = translation(7, -3)
                         .after(scalingAbout({2, 1, 0}, 1.5))
                         .after(rotationAbout({1, 1, 0}, 0.3))
                         .after(mirrorAcross({0, 0, 0}, {1, 2, 0}));
    std::vector<Handle> all;
    for (const Entity& e : read.drawing) {
        all.push_back(e.handle);
    }
    std::map<std::string, int> placed;
    for (Handle h : all) {
        const Entity& e = *read.drawing.find(h);
        ++placed[std::string(dxfName(e.kind()))];
        read.drawing.replace(model::placed(e, t));
    }
    EXPECT_GT(placed["ELLIPSE"] + placed["MTEXT"] + placed["POLYLINE"] + placed["SOLID"] + placed["INSERT"], 3);
    EXPECT_GE(placed["SPLINE"] + placed["HATCH"] + placed["DIMENSION"], 2); // R12 has dimensions only
    const std::string saved = (dir / "placed.dxf").string();
    writeDxf(read.drawing, saved);
    ReadResult again = readDxf(saved);
    ASSERT_EQ(again.drawing.size(), read.drawing.size());
    for (const Entity& e : again.drawing) {
        const Entity* was = read.drawing.find(e.handle);
        ASSERT_NE(was, nullptr) << e.handle.text();
        const Box want = boundingBox(was->geometry);
        const Box got = boundingBox(e.geometry);
        SCOPED_TRACE(std::string(dxfName(e.kind())) + " " + e.handle.text());
        EXPECT_NEAR(got.minX, want.minX, 1e-6);
        EXPECT_NEAR(got.minY, want.minY, 1e-6);
        EXPECT_NEAR(got.maxX, want.maxX, 1e-6);
        EXPECT_NEAR(got.maxY, want.maxY, 1e-6);
    }
    expectEzdxfPointsOn(saved, again);
}

// A copy of every entity that can be copied (what a client's Copy adds; not a dimension drawn by a block
// of its own) is written from its original's record in the file's
// version: read back it is its original's twin, and ezdxf reads it too.
TEST_P(EzdxfKinds, CopiesAreWrittenAnewAsTwinsOfTheirOriginals) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' " + GetParam());
    ReadResult read = readDxf(file);
    std::vector<std::pair<Handle, Handle>> twins;
    std::vector<Entity> originals(read.drawing.begin(), read.drawing.end());
    for (const Entity& e : originals) {
        if (refusalFor(e.geometry, Affine{}, Placing::Copy).empty()) {
            twins.emplace_back(e.handle, read.drawing.add(placedCopy(e, Affine{})));
        }
    }
    ASSERT_GT(twins.size(), 5u);
    const std::string saved = (dir / "copies.dxf").string();
    writeDxf(read.drawing, saved);
    ReadResult again = readDxf(saved);
    ASSERT_EQ(again.drawing.size(), read.drawing.size());
    for (const auto& [original, copy] : twins) {
        const Entity* a = again.drawing.find(original);
        const Entity* b = again.drawing.find(copy);
        ASSERT_TRUE(a != nullptr && b != nullptr) << original.text() << " " << copy.text();
        SCOPED_TRACE(std::string(dxfName(a->kind())) + " " + original.text());
        EXPECT_EQ(b->kind(), a->kind());
        const Box x = boundingBox(a->geometry);
        const Box y = boundingBox(b->geometry);
        EXPECT_NEAR(x.minX, y.minX, 1e-9);
        EXPECT_NEAR(x.maxY, y.maxY, 1e-9);
    }
    expectEzdxfPointsOn(saved, again);
}

// Entities of the kinds a client adds besides the six of old, with a linetype and one hidden, in a
// drawing of drawhost's own and in a file's: saved, read back by drawhost and audited by ezdxf.
TEST(SavedKinds, NewEllipsesTextsPolylinesAndQuadsAreWrittenInFull) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' R2000");
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "a file's drawing" : "a drawing of drawhost's own");
        Drawing d = fromFile ? readDxf(file).drawing : Drawing();
        std::vector<Entity> added;
        added.push_back({EllipseData{{1, 2, 0}, {3, 1, 0}, 0.5, 0, 0}, "0", colour::kByLayer, Handle(), {}, true});
        added.push_back({EllipseData{{5, 2, 0}, {0, 2, 0}, 0.25, 0.5, 2}, "0", 3, Handle(), "Continuous", true});
        added.push_back(
            {MTextData{{0, 9, 0}, 2, 30, 0.4, 1, 1, std::string(600, 'x') + "\\Pend ä"}, "T", 1, Handle(), {}, true});
        added.push_back({Polyline2dData{PolylineData{{{0, 0, 0}, {4, 0, 0.5}, {4, 4, 0}}, Closure::Closed, 0},
                                        {{0.1, 0.2}, {0, 0}, {0.3, 0.3}}},
                         "P",
                         colour::kByLayer,
                         Handle(),
                         {},
                         false});
        added.push_back({SolidData{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}, "0", 5, Handle(), {}, true});
        std::vector<Handle> handles;
        for (Entity& e : added) {
            handles.push_back(d.add(e));
        }
        const std::string saved = (dir / (fromFile ? "file.dxf" : "own.dxf")).string();
        writeDxf(d, saved);
        ReadResult again = readDxf(saved);
        for (std::size_t i = 0; i < added.size(); ++i) {
            const Entity* e = again.drawing.find(handles[i]);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(e->kind(), added[i].kind()) << i;
            EXPECT_EQ(e->layer, added[i].layer) << i;
            EXPECT_EQ(e->colour, added[i].colour) << i;
            EXPECT_EQ(e->linetype, added[i].linetype) << i;
            EXPECT_EQ(e->visible, added[i].visible) << i;
            const Box want = boundingBox(added[i].geometry);
            const Box got = boundingBox(e->geometry);
            EXPECT_NEAR(got.minX, want.minX, 1e-9) << i;
            EXPECT_NEAR(got.maxY, want.maxY, 1e-9) << i;
        }
        EXPECT_EQ(std::get<MTextData>(again.drawing.find(handles[2])->geometry).text,
                  std::get<MTextData>(added[2].geometry).text);
        EXPECT_EQ(std::get<Polyline2dData>(again.drawing.find(handles[3])->geometry),
                  std::get<Polyline2dData>(added[3].geometry));
        expectEzdxfPointsOn(saved, again);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, EzdxfKinds, ::testing::Values("R12", "R2000", "R2007", "R2018"));

// Drawings made by others: symbol libraries of Debian's librecad-data (2.2.0, installed by scripts/deps.sh)
// with block references (two furniture libraries, a transistor), solid hatches (a fuse), splines (an
// air duct), ellipses (a ground symbol) and multi-line texts (a relay).
TEST(ReadKinds, DrawingsFromADebianSymbolLibraryHoldThePointsEzdxfDrawsOnThem) {
    const std::filesystem::path library = "/usr/share/librecad/library";
    ASSERT_TRUE(std::filesystem::exists(library)) << "install librecad-data (scripts/deps.sh)";
    std::map<std::string, int> kinds;
    for (const char* name : {"plan/architect/Complete-Lib-E.dxf", "plan/architect/Complete-Lib-V.dxf",
                             "elektro/transistor/vt41.dxf", "elektro/fuse/fv13.dxf", "plan/air_water/aw21.dxf",
                             "elektro/grounding/gr1.dxf", "elektro/relay-iso/Relay.dxf"}) {
        SCOPED_TRACE(name);
        ReadResult read = readDxf(library / name);
        for (const std::string& line : read.report) {
            EXPECT_NE(line.find("IMAGE"), std::string::npos) << line; // the one kind left unshown
        }
        for (const auto& [kind, count] : expectEzdxfPointsOn((library / name).string(), read, {"IMAGE"})) {
            kinds[kind] += count;
        }
    }
    EXPECT_EQ(kinds["INSERT"], 30);
    EXPECT_GT(kinds["HATCH"], 0);
    EXPECT_GT(kinds["SPLINE"], 0);
    EXPECT_GT(kinds["ELLIPSE"], 0);
    EXPECT_GT(kinds["MTEXT"], 0);
}

TEST(ReadKinds, ABlockReferenceIsPickedAsOneEntityAndItsAttributesShow) {
    TempDir dir;
    const std::string file = (dir / "kinds.dxf").string();
    runScript("write '" + file + "' R2000");
    ReadResult read = readDxf(file);
    const Entity* table = nullptr;
    for (const Entity& e : read.drawing) {
        if (const auto* i = std::get_if<InsertData>(&e.geometry);
            i && i->blockName == "TABLE" && !i->attributes.empty()) {
            table = &e;
        }
    }
    ASSERT_NE(table, nullptr);
    const auto& insert = std::get<InsertData>(table->geometry);
    ASSERT_TRUE(insert.block);
    EXPECT_EQ(insert.block->entities.size(), 3u);
    EXPECT_EQ(insert.attributes[0].tag, "NO");
    EXPECT_EQ(insert.attributes[0].text.text, "T-7");
    EXPECT_EQ(objectName(table->geometry), "AcDbBlockReference");
    // A point on an arc of one of its nested chairs picks the table; a window round it selects it, and
    // a filter by the DXF name admits it.
    std::vector<Part> parts;
    explode(*table, parts);
    const Part* arc = nullptr;
    for (const Part& p : parts) {
        if (std::holds_alternative<EllipseData>(p.geometry)) {
            arc = &p; // the chairs' arcs, stretched by the table's scale
        }
    }
    ASSERT_NE(arc, nullptr);
    const auto& e = std::get<EllipseData>(arc->geometry);
    const Point3 on = pointOn(e, e.startParam + parameterSweep(e) / 2);
    EXPECT_EQ(pickAt(read.drawing, {on.x, on.y}, 1e-6), table->handle);
    const Box box = boundingBox(table->geometry);
    const Filter inserts = parseFilter(std::vector<int>{0}, std::vector<FilterValue>{"INSERT"});
    EXPECT_THAT(selectWindow(read.drawing, {box.minX, box.minY}, {box.maxX, box.maxY}, inserts),
                ::testing::ElementsAre(table->handle));
}

// A ring of blocks (one that holds itself, two that hold each other) used to own itself through its
// shared definitions and was never freed; the reference that closes a ring now shows nothing.
TEST(ReadKinds, ABlockRingIsCutAtTheReferenceThatClosesIt) {
    auto block = [](const std::string& name, const std::string& inner) {
        return "  0\nBLOCK\n  2\n" + name + "\n 10\n0\n 20\n0\n" +
               "  0\nLINE\n  8\n0\n 10\n0\n 20\n0\n 11\n1\n 21\n0\n" + "  0\nINSERT\n  8\n0\n  2\n" + inner +
               "\n 10\n5\n 20\n0\n  0\nENDBLK\n";
    };
    auto insert = [](const std::string& name) { return "  0\nINSERT\n  8\n0\n  2\n" + name + "\n 10\n0\n 20\n0\n"; };
    TempDir dir;
    writeFile(dir / "ring.dxf", "  0\nSECTION\n  2\nBLOCKS\n" + block("SELF", "SELF") + block("B", "C") +
                                    block("C", "B") + "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n" + insert("SELF") +
                                    insert("B") + "  0\nENDSEC\n  0\nEOF\n");
    ReadResult read = readDxf(dir / "ring.dxf");
    ASSERT_EQ(read.drawing.size(), 2u);
    auto blockOf = [](const Entity& e) { return std::get<InsertData>(e.geometry).block; };
    auto innerOf = [](const Block& b) { return std::get<InsertData>(b.entities.at(1).geometry).block; };
    const auto self = blockOf(*read.drawing.begin());
    ASSERT_TRUE(self);
    EXPECT_EQ(innerOf(*self), nullptr);
    std::vector<Part> parts;
    explode(*read.drawing.begin(), parts);
    EXPECT_EQ(parts.size(), 1u); // its own line, once
    const auto b = blockOf(*std::next(read.drawing.begin()));
    ASSERT_TRUE(b);
    const auto c = innerOf(*b);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "C");
    EXPECT_EQ(innerOf(*c), nullptr);
}

} // namespace
} // namespace drawhost::io

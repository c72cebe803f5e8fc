// What drawhost does not model is kept: files written by ezdxf (an independent DXF library) for every
// version, opened and saved, read by ezdxf as the same drawing; changed drawings keep what drawhost does
// not edit.
#include "drawhost/io/io.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <numbers>
#include <sys/wait.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using testing::readFile;
using testing::TempDir;

struct CommandRun {
    int status = -1;
    std::string output; // stdout
    std::string errors; // stderr (ezdxf may warn there, e.g. about its font cache, without failing)
};

// A command's exit status and what it printed.
CommandRun run(const std::string& command) {
    CommandRun r;
    TempDir scratch;
    const auto errors = scratch / "stderr";
    FILE* pipe = popen((command + " 2>'" + errors.string() + "'").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return r;
    }
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
        r.output.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.errors = readFile(errors);
    return r;
}

std::string python() { return "PYTHONIOENCODING=utf-8 /usr/bin/python3 "; }

// ezdxf's files, made once for the suite by our script (no binaries checked in).
class EzdxfFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        CommandRun made = run(python() + "'" DRAWHOST_MAKE_EZDXF_FILES "' kinds '" + s_dir->path().string() + "'");
        ASSERT_EQ(made.status, 0) << "making the ezdxf files failed (python3-ezdxf is needed):\n"
                                  << made.output << made.errors;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::vector<std::filesystem::path> files() {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(s_dir->path())) {
            out.push_back(entry.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::filesystem::path file(const std::string& version) {
        for (const auto& f : files()) {
            if (f.filename().string().find(version) != std::string::npos) {
                return f;
            }
        }
        ADD_FAILURE() << "no ezdxf file of " << version;
        return {};
    }
    // ezdxf_compare.py's verdict: empty when ezdxf reads the two files as the same drawing.
    static std::string differences(const std::filesystem::path& a, const std::filesystem::path& b) {
        CommandRun compared = run(python() + "'" DRAWHOST_EZDXF_COMPARE "' '" + a.string() + "' '" + b.string() + "'");
        return compared.status == 0 ? std::string()
                                    : compared.output + "(status " + std::to_string(compared.status) + ")";
    }
    static TempDir* s_dir;
};
TempDir* EzdxfFiles::s_dir = nullptr;

TEST_F(EzdxfFiles, EveryVersionIsMadeWithEveryKind) {
    std::vector<std::string> names;
    for (const auto& f : files()) {
        names.push_back(f.filename().string());
    }
    EXPECT_THAT(names,
                ::testing::ElementsAre("ezdxf-R12-AC1009.dxf", "ezdxf-R2000-AC1015.dxf", "ezdxf-R2004-AC1018.dxf",
                                       "ezdxf-R2007-AC1021.dxf", "ezdxf-R2010-AC1024.dxf", "ezdxf-R2013-AC1027.dxf",
                                       "ezdxf-R2018-AC1032.dxf"));
}

TEST_F(EzdxfFiles, OpenAndSaveGiveTheSameDrawingInItsOwnVersion) {
    TempDir out;
    for (const auto& f : files()) {
        SCOPED_TRACE(f.filename().string());
        ReadResult r = readDxf(f);
        EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
        EXPECT_GE(r.drawing.size(), 5u); // LINE, ARC, CIRCLE, POINT, TEXT at least
        writeDxf(r.drawing, out / "saved.dxf");
        EXPECT_EQ(differences(f, out / "saved.dxf"), "");
        // Nothing changed, so nothing needed rewriting: the file comes back byte for byte.
        EXPECT_TRUE(readFile(f) == readFile(out / "saved.dxf"));
    }
}

// The handle of the only entity of a kind that satisfies what.
template <typename G, typename F>
Handle findEntity(const Drawing& d, F what) {
    for (const Entity& e : d) {
        if (const auto* g = std::get_if<G>(&e.geometry); g && what(*g)) {
            return e.handle;
        }
    }
    ADD_FAILURE() << "no such entity";
    return Handle();
}

// Edits made by drawhost and the same edits made by ezdxf to the same file give the same drawing: a
// changed entity keeps its linetype, lineweight and extended data, an unchanged angle its text (15
// stays 15, not 14.999999999999998), an erased one is gone, a layer's new colour is there.
TEST_F(EzdxfFiles, EditedByUsAndByEzdxfTheDrawingsAreTheSame) {
    TempDir out;
    for (const char* version : {"AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"}) {
        SCOPED_TRACE(version);
        const auto original = file(version);
        ReadResult r = readDxf(original);
        Drawing& d = r.drawing;
        Handle line = findEntity<LineData>(d, [](const LineData& l) { return l.end.x == 10.1; });
        Handle arc = findEntity<ArcData>(d, [](const ArcData&) { return true; });
        Handle circle = findEntity<CircleData>(d, [](const CircleData& c) { return c.radius == 2.25; });
        Handle text = findEntity<TextData>(d, [](const TextData&) { return true; });
        ASSERT_TRUE(d.setColour(line, 1));
        auto a = std::get<ArcData>(d.find(arc)->geometry);
        a.center = {5, 6, 0};
        ASSERT_TRUE(d.setGeometry(arc, a));
        auto t = std::get<TextData>(d.find(text)->geometry);
        t.position = {7, 8, 0};
        t.text = "Größe";
        ASSERT_TRUE(d.setGeometry(text, t));
        ASSERT_TRUE(d.erase(circle));
        d.setLayerColour("walls", 4);
        writeDxf(d, out / "ours.dxf");

        const std::string edit = "import ezdxf, sys\n"
                                 "doc = ezdxf.readfile(sys.argv[1])\n"
                                 "db = doc.entitydb\n"
                                 "db[sys.argv[3]].dxf.color = 1\n"
                                 "db[sys.argv[4]].dxf.center = (5, 6, 0)\n"
                                 "db[sys.argv[5]].dxf.insert = (7, 8, 0)\n"
                                 "db[sys.argv[5]].dxf.text = 'Größe'\n"
                                 "doc.modelspace().delete_entity(db[sys.argv[6]])\n"
                                 "doc.layers.get('walls').color = 4\n"
                                 "doc.saveas(sys.argv[2])\n";
        testing::writeFile(out / "edit.py", edit);
        CommandRun edited = run(python() + "'" + (out / "edit.py").string() + "' '" + original.string() + "' '" +
                                (out / "theirs.dxf").string() + "' " + line.text() + " " + arc.text() + " " +
                                text.text() + " " + circle.text());
        ASSERT_EQ(edited.status, 0) << edited.output << edited.errors;
        EXPECT_EQ(differences(out / "theirs.dxf", out / "ours.dxf"), "");
    }
}

// New entities and layers are written in the file's own version, so ezdxf reads them there (its audit
// finding nothing), with the shortest numbers: an angle of 15 degrees made in radians is 15.
TEST_F(EzdxfFiles, NewEntitiesAndLayersAreWrittenInTheFilesVersion) {
    TempDir out;
    for (const auto& f : files()) {
        SCOPED_TRACE(f.filename().string());
        ReadResult r = readDxf(f);
        r.drawing.setLayerColour("added", 3);
        r.drawing.add(Entity{LineData{{1, 2, 0}, {3, 4, 0}}, "added", 5, Handle()});
        PolylineData p;
        p.vertices = {{0, 0, 0.5}, {1, 0, 0}, {1, 1, 0}};
        p.closure = Closure::Closed;
        r.drawing.add(Entity{p, "added", colour::kByLayer, Handle()});
        r.drawing.add(Entity{TextData{{1, 1, 0}, 2, 15 * std::numbers::pi / 180, "neu ä"}, "0", 2, Handle()});
        writeDxf(r.drawing, out / "saved.dxf");
        const std::string check =
            "import ezdxf, sys\n"
            "doc = ezdxf.readfile(sys.argv[1])\n"
            "audit = doc.audit()\n"
            "print('version', doc.dxfversion, 'audit errors', len(audit.errors))\n"
            "print('layer added', doc.layers.get('added').dxf.color)\n"
            "for e in list(doc.modelspace())[-3:]:\n"
            "    if e.dxftype() == 'LINE': print('LINE', e.dxf.layer, e.dxf.color, e.dxf.start, e.dxf.end)\n"
            "    elif e.dxftype() == 'TEXT': print('TEXT', e.dxf.color, repr(e.dxf.rotation), e.dxf.text)\n"
            "    elif e.dxftype() == 'LWPOLYLINE': print('LWPOLYLINE', e.closed, list(e.get_points('xyb')))\n"
            "    else: print(e.dxftype(), e.is_closed, [tuple(v.dxf.location) + (v.dxf.bulge,) for v in e.vertices])\n";
        testing::writeFile(out / "check.py", check);
        CommandRun seen =
            run(python() + "'" + (out / "check.py").string() + "' '" + (out / "saved.dxf").string() + "'");
        const std::string acadver = f.filename().string().substr(f.filename().string().size() - 10, 6);
        const bool r12 = acadver == "AC1009";
        EXPECT_EQ(seen.output,
                  "version " + acadver + " audit errors 0\n" + "layer added 3\n" +
                      "LINE added 5 (1.0, 2.0, 0.0) (3.0, 4.0, 0.0)\n" +
                      (r12 ? "POLYLINE True [(0.0, 0.0, 0.0, 0.5), (1.0, 0.0, 0.0, 0), (1.0, 1.0, 0.0, 0)]\n"
                           : "LWPOLYLINE True [(0.0, 0.0, 0.5), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)]\n") +
                      "TEXT 2 15.0 neu ä\n");
    }
}

// A layer deleted from a drawing read from a file stays deleted: its record leaves the file's own LAYER
// table (the count with it), so neither drawhost nor ezdxf finds it on reopening, in every version.
TEST_F(EzdxfFiles, ALayerDeletedFromAFileStaysDeletedAfterASave) {
    TempDir out;
    for (const auto& f : files()) {
        SCOPED_TRACE(f.filename().string());
        ReadResult made = readDxf(f);
        made.drawing.setLayerColour("doomed", 3);
        made.drawing.setLayerColour("kept", 4);
        writeDxf(made.drawing, out / "with.dxf");
        ReadResult r = readDxf(out / "with.dxf");
        ASSERT_NE(r.drawing.findLayer("doomed"), nullptr) << "the layer is a record of the file now";
        std::vector<Layer> expected = r.drawing.layers();
        std::erase_if(expected, [](const Layer& l) { return l.name == "doomed"; });
        ASSERT_TRUE(r.drawing.removeLayer("doomed"));
        writeDxf(r.drawing, out / "without.dxf");

        const ReadResult reopened = readDxf(out / "without.dxf");
        EXPECT_EQ(reopened.drawing.layers(), expected);
        const std::string check =
            "import ezdxf, sys\n"
            "doc = ezdxf.readfile(sys.argv[1])\n"
            "audit = doc.audit()\n"
            "print('audit errors', len(audit.errors))\n"
            "print('doomed' in doc.layers, 'kept' in doc.layers, doc.layers.get('kept').dxf.color)\n"
            "lines = [l.strip() for l in open(sys.argv[1], encoding='utf-8', errors='replace')]\n"
            "at = next(i for i in range(len(lines)) if lines[i:i + 4] == ['0', 'TABLE', '2', 'LAYER'])\n"
            "count = next(int(lines[i + 1]) for i in range(at, len(lines), 2) if lines[i] == '70')\n"
            "print('count', count == len(doc.layers))\n";
        testing::writeFile(out / "check.py", check);
        const CommandRun seen =
            run(python() + "'" + (out / "check.py").string() + "' '" + (out / "without.dxf").string() + "'");
        EXPECT_EQ(seen.output, "audit errors 0\nFalse True 4\ncount True\n") << seen.errors;
    }
}

// Drawings made by others: the symbol libraries of Debian's librecad-data (2.2.0, installed by
// scripts/deps.sh): a furniture library with 14 block references and an image, an electrical symbol, a
// block, and a hatch pattern without handles or version.
TEST_F(EzdxfFiles, OpenAndSaveOfDrawingsFromADebianSymbolLibraryKeepThem) {
    const std::filesystem::path library = "/usr/share/librecad";
    ASSERT_TRUE(std::filesystem::exists(library)) << "install librecad-data (scripts/deps.sh)";
    TempDir out;
    for (const char* name : {"library/plan/architect/Complete-Lib-V.dxf", "library/elektro/relay-iso/Relay.dxf",
                             "library/block/blk1.dxf", "patterns/earth.dxf"}) {
        SCOPED_TRACE(name);
        ReadResult r = readDxf(library / name);
        EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
        writeDxf(r.drawing, out / "saved.dxf");
        EXPECT_EQ(differences(library / name, out / "saved.dxf"), "");
        EXPECT_TRUE(readFile(library / name) == readFile(out / "saved.dxf"));
    }
}

// Each ENTITIES section keeps its own entities; new ones go once, into the last.
TEST(DxfKeep, AFileWithTwoEntitiesSectionsKeepsEachAndTakesNewEntitiesOnce) {
    const std::string section = "  0\nSECTION\n  2\nENTITIES\n  0\nPOINT\n  5\n%\n 10\n1.5\n  0\nENDSEC\n";
    auto with = [&](const char* handle) {
        std::string s = section;
        return s.replace(s.find('%'), 1, handle);
    };
    const std::string text = with("A1") + "999\nbetween\n" + with("A2") + "  0\nEOF\n";
    TempDir dir;
    testing::writeFile(dir / "two.dxf", text);
    ReadResult r = readDxf(dir / "two.dxf");
    ASSERT_EQ(r.drawing.size(), 2u);
    writeDxf(r.drawing, dir / "same.dxf");
    EXPECT_EQ(readFile(dir / "same.dxf"), text);
    Handle added = r.drawing.add(Entity{PointData{{7, 8, 0}}, "0", colour::kByLayer, Handle()});
    ASSERT_TRUE(r.drawing.erase(Handle(0xA1)));
    writeDxf(r.drawing, dir / "changed.dxf");
    ReadResult back = readDxf(dir / "changed.dxf");
    std::vector<Handle> handles;
    for (const Entity& e : back.drawing) {
        handles.push_back(e.handle);
    }
    EXPECT_THAT(handles, ::testing::ElementsAre(Handle(0xA2), added));
}

// A handle the read had to replace, or gave a record without one in a file with handles, is what
// lostOnSave names; the save writes the drawing's, so the file then reads back with the handles the
// drawing had. A file without any handles (R12 may have none) is written back as it was.
TEST(DxfKeep, HandlesTheReadGaveAreSavedAndAFileWithoutHandlesStaysWithout) {
    const std::string points = "  0\nPOINT\n 10\n1\n  0\nPOINT\n 10\n2\n";
    const std::string withHandles = "  0\nSECTION\n  2\nENTITIES\n"
                                    "  0\nPOINT\n  5\nXYZ\n 10\n1\n"
                                    "  0\nPOINT\n  5\n1F\n 10\n2\n"
                                    "  0\nPOINT\n 10\n3\n"
                                    "  0\nENDSEC\n  0\nEOF\n";
    const std::string without = "  0\nSECTION\n  2\nENTITIES\n" + points + "  0\nENDSEC\n  0\nEOF\n";
    TempDir dir;
    testing::writeFile(dir / "h.dxf", withHandles);
    ReadResult r = readDxf(dir / "h.dxf");
    EXPECT_THAT(r.lostOnSave, ::testing::ElementsAre("line 7: POINT: handle \"XYZ\" is saved as a new one",
                                                     "line 17: POINT has no handle; a save gives it one"));
    writeDxf(r.drawing, dir / "saved.dxf");
    ReadResult back = readDxf(dir / "saved.dxf");
    EXPECT_THAT(back.lostOnSave, ::testing::IsEmpty());
    std::vector<Handle> before, after;
    for (const Entity& e : r.drawing) {
        before.push_back(e.handle);
    }
    for (const Entity& e : back.drawing) {
        after.push_back(e.handle);
    }
    EXPECT_EQ(after, before);

    testing::writeFile(dir / "none.dxf", without);
    ReadResult plain = readDxf(dir / "none.dxf");
    EXPECT_THAT(plain.lostOnSave, ::testing::IsEmpty());
    writeDxf(plain.drawing, dir / "none-saved.dxf");
    EXPECT_EQ(readFile(dir / "none-saved.dxf"), without);
}

// A record that names its layer twice, the last time empty, is on layer "0": the save must read it the
// same way, or an unchanged drawing is rewritten (the layer "Walls" was written back in place of the
// empty name, and the following entity's pairs shifted).
TEST(DxfKeep, ARecordThatRepeatsItsCommonPairsIsWrittenBackAsRead) {
    const std::string text = "  0\nSECTION\n  2\nENTITIES\n"
                             "  0\nLINE\n  5\n1A\n  8\nWalls\n 10\n1\n 20\n2\n  5\n1B\n  8\n\n 11\n3\n 21\n4\n"
                             "  0\nPOINT\n  5\n1C\n  8\nWalls\n 62\n1\n 62\n3\n 10\n5\n"
                             "  0\nENDSEC\n  0\nEOF\n";
    TempDir dir;
    testing::writeFile(dir / "repeats.dxf", text);
    ReadResult r = readDxf(dir / "repeats.dxf");
    ASSERT_EQ(r.drawing.size(), 2u);
    EXPECT_EQ(r.drawing.find(Handle(0x1B))->layer, "0");
    EXPECT_EQ(r.drawing.find(Handle(0x1C))->colour, colour::kGreen);
    EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
    writeDxf(r.drawing, dir / "same.dxf");
    EXPECT_EQ(readFile(dir / "same.dxf"), text);
}

// Two records of one layer name in other colours: the drawing holds the last colour, so a save would
// change the first record; lostOnSave must say so (an unchanged save rewrote it silently). Two records of
// one colour come back as read.
TEST(DxfKeep, ALayerNamedTwiceInOtherColoursIsNamedInLostOnSave) {
    auto file = [](int first, int second) {
        return "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n"
               "  0\nLAYER\n  2\nInside\n 62\n" +
               std::to_string(first) +
               "\n"
               "  0\nLAYER\n  2\nInside\n 62\n" +
               std::to_string(second) + "\n  0\nENDTAB\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "other.dxf", file(1, 3));
    ReadResult other = readDxf(dir / "other.dxf");
    EXPECT_EQ(other.drawing.findLayer("Inside")->colour, colour::kGreen);
    EXPECT_THAT(other.lostOnSave, ::testing::ElementsAre("line 11: layer \"Inside\" is named again with colour 3; a "
                                                         "save gives this record that colour"));
    testing::writeFile(dir / "same.dxf", file(3, 3));
    ReadResult same = readDxf(dir / "same.dxf");
    EXPECT_THAT(same.lostOnSave, ::testing::IsEmpty());
    writeDxf(same.drawing, dir / "same-saved.dxf");
    EXPECT_EQ(readFile(dir / "same-saved.dxf"), file(3, 3));
}

// The same for frozen and locked: the drawing holds the last record's state, so a save changes the
// first record's flags and lostOnSave must say so (an unchanged save thawed a frozen layer silently).
TEST(DxfKeep, ALayerNamedTwiceFrozenOrLockedOtherwiseIsNamedInLostOnSave) {
    auto file = [](int first, int second) {
        return "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n"
               "  0\nLAYER\n  2\nOutside\n 70\n" +
               std::to_string(first) +
               "\n 62\n4\n"
               "  0\nLAYER\n  2\nOutside\n 70\n" +
               std::to_string(second) + "\n 62\n4\n  0\nENDTAB\n  0\nENDSEC\n  0\nEOF\n";
    };
    const struct {
        int first, second;
        const char* lost; // nullptr: nothing is lost and the save is byte for byte
    } cases[] = {
        {1, 0, "line 11: layer \"Outside\" is named again, thawed; a save gives this record that"},
        {0, 5, "line 11: layer \"Outside\" is named again, frozen and locked; a save gives this record that"},
        {4, 0, "line 11: layer \"Outside\" is named again, unlocked; a save gives this record that"},
        {1, 1, nullptr},
        {16, 0, nullptr}, // a bit that the drawing does not hold stays as read
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        testing::writeFile(dir / "twice.dxf", file(c.first, c.second));
        ReadResult r = readDxf(dir / "twice.dxf");
        if (c.lost == nullptr) {
            EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
            writeDxf(r.drawing, dir / "saved.dxf");
            EXPECT_EQ(readFile(dir / "saved.dxf"), file(c.first, c.second));
        } else {
            EXPECT_THAT(r.lostOnSave, ::testing::ElementsAre(c.lost));
        }
    }
}

// A header after another section (a second one, or a first that comes late) decides nothing: texts read
// before it were decoded in the code page then in force, and a save must encode them in that one too (a
// later header naming Windows-1251 made a save write a Windows-1252 layer name in 1251 bytes).
TEST(DxfKeep, AHeaderAfterAnotherSectionLeavesTheCodePageAsItWas) {
    const std::string header =
        "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$DWGCODEPAGE\n  3\nANSI_1251\n"
        "  0\nENDSEC\n";
    const std::string entities = "  0\nSECTION\n  2\nENTITIES\n  0\nPOINT\n  5\n1A\n  8\nCost\x80\n 10\n1\n"
                                 "  0\nENDSEC\n";
    const std::string plain = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  0\nENDSEC\n";
    struct Row {
        const char* name;
        std::string text;
    };
    for (const Row& row : {Row{"late_header", entities + header + "  0\nEOF\n"},
                           Row{"second_header", plain + entities + header + "  0\nEOF\n"}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        testing::writeFile(dir / "in.dxf", row.text);
        ReadResult r = readDxf(dir / "in.dxf");
        ASSERT_EQ(r.drawing.size(), 1u);
        EXPECT_EQ(r.drawing.begin()->layer, "Cost€");
        ASSERT_TRUE(r.drawing.setColour(Handle(0x1A), colour::kRed)); // the record is written anew
        writeDxf(r.drawing, dir / "saved.dxf");
        ReadResult back = readDxf(dir / "saved.dxf");
        ASSERT_EQ(back.drawing.size(), 1u);
        EXPECT_EQ(back.drawing.begin()->layer, "Cost€");
    }
}

// A layer that is off has a negative colour number: it reads as off, an unchanged save keeps the record,
// turning it on writes the number positive, and a new layer that is off is written negative.
TEST(DxfKeep, ALayerOffIsReadAndWrittenAsANegativeColour) {
    auto file = [](const std::string& colour) {
        return "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n"
               "  0\nLAYER\n  2\nInside\n 62\n" +
               colour + "\n  0\nENDTAB\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "off.dxf", file("-3"));
    ReadResult r = readDxf(dir / "off.dxf");
    ASSERT_NE(r.drawing.findLayer("Inside"), nullptr);
    EXPECT_FALSE(r.drawing.findLayer("Inside")->on);
    EXPECT_EQ(r.drawing.findLayer("Inside")->colour, colour::kGreen);
    EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
    writeDxf(r.drawing, dir / "unchanged.dxf");
    EXPECT_EQ(readFile(dir / "unchanged.dxf"), file("-3"));

    ASSERT_TRUE(r.drawing.setLayerOn("Inside", true));
    r.drawing.setLayerColour("Later", colour::kBlue);
    ASSERT_TRUE(r.drawing.setLayerOn("Later", false));
    writeDxf(r.drawing, dir / "changed.dxf");
    const std::string changed = readFile(dir / "changed.dxf");
    EXPECT_NE(changed.find("  2\nInside\n 62\n3\n"), std::string::npos) << changed;
    ReadResult again = readDxf(dir / "changed.dxf");
    EXPECT_TRUE(again.drawing.findLayer("Inside")->on);
    ASSERT_NE(again.drawing.findLayer("Later"), nullptr);
    EXPECT_FALSE(again.drawing.findLayer("Later")->on);
    EXPECT_EQ(again.drawing.findLayer("Later")->colour, colour::kBlue);

    // A drawing of our own writes its layers' state too.
    Drawing own;
    own.setLayerColour("Hidden", colour::kRed);
    ASSERT_TRUE(own.setLayerOn("Hidden", false));
    writeDxf(own, dir / "own.dxf");
    EXPECT_FALSE(readDxf(dir / "own.dxf").drawing.findLayer("Hidden")->on);
}

// A changed entity is merged into its record: the pairs of what changed are new, every other pair keeps
// its text. Each row is an edit and the record it must give, from one file of R2000 records written as a
// person would ("15", not "15.0"; a polyline's widths and vertex texts as typed).
TEST(DxfKeep, AMergedRecordChangesOnlyThePairsOfWhatChanged) {
    const std::string line = "  0\nLINE\n  5\n1A\n  8\nWalls\n 62\n1\n  6\nDASHED\n 10\n1\n 20\n2\n 30\n0\n"
                             " 11\n3\n 21\n4\n 31\n0\n";
    const std::string arc = "  0\nARC\n  5\n1B\n  8\n0\n 10\n5\n 20\n5\n 30\n0\n 40\n2\n 50\n15\n 51\n270\n";
    const std::string polyline = "  0\nLWPOLYLINE\n  5\n1C\n  8\n0\n 90\n2\n 70\n0\n 43\n0\n"
                                 " 10\n1\n 20\n2\n 40\n0.5\n 41\n0.5\n 42\n1\n 10\n3\n 20\n4\n 40\n0.5\n 41\n0.5\n";
    auto file = [](const std::string& records) {
        return "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$HANDSEED\n  5\n100\n  0\nENDSEC\n"
               "  0\nSECTION\n  2\nENTITIES\n" +
               records + "  0\nENDSEC\n  0\nEOF\n";
    };
    struct Row {
        const char* name;
        std::function<void(Drawing&)> edit;
        std::string line, arc, polyline; // the records as written
    };
    auto moved = [](Drawing& d, Handle h) {
        auto a = std::get<ArcData>(d.find(h)->geometry);
        a.center = {6, 7, 0};
        ASSERT_TRUE(d.setGeometry(h, a));
    };
    const Row rows[] = {
        {"line back to by layer: its colour pair goes",
         [](Drawing& d) { ASSERT_TRUE(d.setColour(Handle(0x1A), colour::kByLayer)); },
         "  0\nLINE\n  5\n1A\n  8\nWalls\n  6\nDASHED\n 10\n1\n 20\n2\n 30\n0\n 11\n3\n 21\n4\n 31\n0\n", arc,
         polyline},
        {"line to another colour: in place", [](Drawing& d) { ASSERT_TRUE(d.setColour(Handle(0x1A), colour::kGreen)); },
         "  0\nLINE\n  5\n1A\n  8\nWalls\n 62\n3\n  6\nDASHED\n 10\n1\n 20\n2\n 30\n0\n 11\n3\n 21\n4\n 31\n0\n", arc,
         polyline},
        {"arc moved: its angles keep their text", [&](Drawing& d) { moved(d, Handle(0x1B)); }, line,
         "  0\nARC\n  5\n1B\n  8\n0\n 10\n6.0\n 20\n7.0\n 30\n0\n 40\n2\n 50\n15\n 51\n270\n", polyline},
        {"arc given a colour: after its layer",
         [](Drawing& d) { ASSERT_TRUE(d.setColour(Handle(0x1B), colour::kRed)); }, line,
         "  0\nARC\n  5\n1B\n  8\n0\n 62\n1\n 10\n5\n 20\n5\n 30\n0\n 40\n2\n 50\n15\n 51\n270\n", polyline},
        {"polyline given a colour: its vertices and widths stay as read",
         [](Drawing& d) { ASSERT_TRUE(d.setColour(Handle(0x1C), colour::kRed)); }, line, arc,
         "  0\nLWPOLYLINE\n  5\n1C\n  8\n0\n 62\n1\n 90\n2\n 70\n0\n 43\n0\n"
         " 10\n1\n 20\n2\n 40\n0.5\n 41\n0.5\n 42\n1\n 10\n3\n 20\n4\n 40\n0.5\n 41\n0.5\n"},
        {"polyline's second vertex moved: the first keeps its text",
         [](Drawing& d) {
             auto p = std::get<PolylineData>(d.find(Handle(0x1C))->geometry);
             p.vertices[1].y = 4.5;
             ASSERT_TRUE(d.setGeometry(Handle(0x1C), p));
         },
         line, arc,
         "  0\nLWPOLYLINE\n  5\n1C\n  8\n0\n 90\n2\n 70\n0\n 43\n0\n"
         " 10\n1\n 20\n2\n 42\n1\n 10\n3\n 20\n4.5\n"},
    };
    TempDir dir;
    testing::writeFile(dir / "in.dxf", file(line + arc + polyline));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReadResult r = readDxf(dir / "in.dxf");
        ASSERT_THAT(r.lostOnSave, ::testing::IsEmpty());
        row.edit(r.drawing);
        writeDxf(r.drawing, dir / "out.dxf");
        EXPECT_EQ(readFile(dir / "out.dxf"), file(row.line + row.arc + row.polyline));
    }
    // A polyline seen from below is written from above once it changes, its colour alone too.
    std::string below = polyline;
    below.replace(below.find(" 90\n"), 0, "210\n0\n220\n0\n230\n-1\n");
    testing::writeFile(dir / "below.dxf", file(below));
    ReadResult r = readDxf(dir / "below.dxf");
    ASSERT_TRUE(r.drawing.setColour(Handle(0x1C), colour::kRed));
    writeDxf(r.drawing, dir / "out.dxf");
    ReadResult back = readDxf(dir / "out.dxf");
    ASSERT_EQ(back.drawing.size(), 1u);
    EXPECT_TRUE(back.drawing.begin()->geometry == r.drawing.begin()->geometry);
    EXPECT_EQ(back.drawing.begin()->colour, colour::kRed);
}

// A record that says what the entity still is (by layer: 62 256; visible: 60 0) keeps those pairs through
// a move.
TEST(DxfKeep, PairsThatSayWhatStaysTheSameStayThroughAMove) {
    auto file = [](const std::string& x) {
        return "  0\nSECTION\n  2\nENTITIES\n  0\nCIRCLE\n  8\nArcs\n 62\n256\n 60\n0\n 10\n" + x +
               "\n 20\n-0.001\n 40\n0.25\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "in.dxf", file("1000"));
    ReadResult r = readDxf(dir / "in.dxf");
    ASSERT_EQ(r.drawing.size(), 1u);
    const Entity& e = *r.drawing.begin();
    ASSERT_TRUE(r.drawing.setGeometry(e.handle, CircleData{{1001, -0.001, 0}, 0.25}));
    writeDxf(r.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), file("1001.0"));
    // Any number but 0 is invisible: a recoloured invisible entity keeps the number its record gave.
    auto replaced = [](std::string text, const std::string& what, const std::string& by) {
        return text.replace(text.find(what), what.size(), by);
    };
    const std::string hidden = replaced(file("1000"), " 60\n0\n", " 60\n5\n");
    testing::writeFile(dir / "hidden.dxf", hidden);
    ReadResult h = readDxf(dir / "hidden.dxf");
    ASSERT_FALSE(h.drawing.begin()->visible);
    ASSERT_TRUE(h.drawing.setColour(h.drawing.begin()->handle, colour::kRed));
    writeDxf(h.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), replaced(hidden, " 62\n256\n", " 62\n1\n"));
}

// A polyline's flags other than "closed" stay: as read while its geometry does, and beside the new closed
// flag once it changes (the linetype pattern's 128 was dropped on a recolour).
TEST(DxfKeep, APolylinesOtherFlagsStay) {
    auto file = [](const std::string& colour, const std::string& flags, const std::string& lastY) {
        return "  0\nSECTION\n  2\nENTITIES\n  0\nLWPOLYLINE\n  8\n0\n" + colour + " 90\n2\n 70\n" + flags +
               "\n 10\n0\n 20\n0\n 10\n1\n 20\n" + lastY + "\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "in.dxf", file("", "129", "1"));
    ReadResult r = readDxf(dir / "in.dxf");
    const Handle h = r.drawing.begin()->handle;
    ASSERT_TRUE(r.drawing.setColour(h, colour::kRed));
    writeDxf(r.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), file(" 62\n1\n", "129", "1"));
    auto p = std::get<PolylineData>(r.drawing.begin()->geometry);
    p.closure = Closure::Open;
    p.vertices[1].y = 2;
    ASSERT_TRUE(r.drawing.setGeometry(h, p));
    writeDxf(r.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), file(" 62\n1\n", "128", "2.0"));
}

// An edit adds no pair for a value the record gave by leaving its pair out (a TEXT without a height is of
// height 1, without a z at 0, a polyline without a count has as many vertices as it gives), and an empty
// layer name stays empty (it is layer "0").
TEST(DxfKeep, AnEditAddsNoPairTheRecordLeftOutAndKeepsAnEmptyLayerName) {
    auto file = [](const std::string& colour) {
        return "  0\nSECTION\n  2\nENTITIES\n  0\nTEXT\n  8\n\n" + colour +
               " 10\n1\n 20\n2\n  1\nHi\n  0\nLWPOLYLINE\n  8\n0\n" + colour +
               " 10\n0\n 20\n0\n 10\n1\n 20\n1\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "in.dxf", file(""));
    ReadResult r = readDxf(dir / "in.dxf");
    ASSERT_EQ(r.drawing.size(), 2u);
    EXPECT_EQ(std::get<TextData>(r.drawing.begin()->geometry).height, 1);
    for (const Entity& e : std::vector<Entity>(r.drawing.begin(), r.drawing.end())) {
        ASSERT_TRUE(r.drawing.setColour(e.handle, colour::kRed));
    }
    writeDxf(r.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), file(" 62\n1\n"));
}

// A POLYLINE seen from below keeps its extrusion through a recolour: its vertices stay as read, in its
// own coordinates (dropping the extrusion turned it over).
TEST(DxfKeep, ARecolouredPolylineSeenFromBelowKeepsItsExtrusion) {
    auto file = [](const std::string& colour) {
        return "  0\nSECTION\n  2\nENTITIES\n  0\nPOLYLINE\n  8\n0\n" + colour +
               " 66\n1\n 70\n0\n210\n0\n220\n0\n230\n-1\n  0\nVERTEX\n  8\n0\n 10\n1\n 20\n0\n"
               "  0\nVERTEX\n  8\n0\n 10\n3\n 20\n1\n  0\nSEQEND\n  8\n0\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    testing::writeFile(dir / "in.dxf", file(""));
    ReadResult r = readDxf(dir / "in.dxf");
    ASSERT_EQ(r.drawing.size(), 1u);
    ASSERT_TRUE(r.drawing.setColour(r.drawing.begin()->handle, colour::kRed));
    writeDxf(r.drawing, dir / "out.dxf");
    EXPECT_EQ(readFile(dir / "out.dxf"), file(" 62\n1\n"));
    EXPECT_TRUE(readDxf(dir / "out.dxf").drawing.begin()->geometry == r.drawing.begin()->geometry);
}

// Blank lines after "0 EOF" (in another line ending, too) are part of the file as read.
TEST(DxfKeep, BlankLinesAfterTheEndAreWrittenBack) {
    const std::string text = "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nENDSEC\r\n  0\r\nEOF\n\n";
    TempDir dir;
    testing::writeFile(dir / "blank.dxf", text);
    ReadResult r = readDxf(dir / "blank.dxf");
    EXPECT_THAT(r.lostOnSave, ::testing::IsEmpty());
    writeDxf(r.drawing, dir / "same.dxf");
    EXPECT_EQ(readFile(dir / "same.dxf"), text);
}

} // namespace
} // namespace drawhost::io

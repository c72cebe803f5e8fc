// Whatever drawhost saves, drawhost opens to the same drawing: random edits of drawings of our own and of
// files in each version and code page, saved and opened again; table counts past 16 bits.
#include "drawhost/io/io.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <numbers>
#include <random>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using testing::expectSameDrawing;
using testing::readFile;
using testing::TempDir;

// A small file of one version: a header, a LAYER table, a block record for model space where the
// version has one, and an entity of each kind the model edits.
std::string smallFile(const std::string& acadver, const std::string& codepage) {
    const bool modern = acadver != "AC1009";
    std::string t = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n" + acadver + "\n";
    if (!codepage.empty()) {
        t += "  9\n$DWGCODEPAGE\n  3\n" + codepage + "\n";
    }
    t += modern ? "  9\n$HANDSEED\n  5\n100\n" : "";
    t += "  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n";
    t += modern ? "  5\n2\n330\n0\n100\nAcDbSymbolTable\n" : "";
    t += " 70\n2\n";
    for (const auto& [handle, name, colour] : {std::tuple{"10", "0", "7"}, std::tuple{"11", "Walls", "-3"}}) {
        t += "  0\nLAYER\n";
        t += modern
                 ? std::string("  5\n") + handle + "\n330\n2\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n"
                 : "";
        t += std::string("  2\n") + name + "\n 70\n0\n 62\n" + colour + "\n  6\nCONTINUOUS\n";
    }
    t += "  0\nENDTAB\n";
    if (modern) {
        t += "  0\nTABLE\n  2\nBLOCK_RECORD\n  5\n3\n330\n0\n100\nAcDbSymbolTable\n 70\n1\n"
             "  0\nBLOCK_RECORD\n  5\n1F\n330\n3\n100\nAcDbSymbolTableRecord\n100\nAcDbBlockTableRecord\n"
             "  2\n*Model_Space\n  0\nENDTAB\n";
    }
    t += "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
    const std::string entity = modern ? "330\n1F\n100\nAcDbEntity\n" : "";
    auto marker = [&](const char* subclass) { return modern ? std::string("100\n") + subclass + "\n" : ""; };
    t += "  0\nLINE\n  5\n20\n" + entity + "  8\nWalls\n" + marker("AcDbLine") +
         " 10\n1\n 20\n2\n 30\n0\n 11\n3.5\n 21\n4\n 31\n0\n";
    t += "  0\nARC\n  5\n21\n" + entity + "  8\n0\n 62\n1\n" + marker("AcDbCircle") +
         " 10\n5\n 20\n5\n 30\n0\n 40\n2\n" + marker("AcDbArc") + " 50\n15\n 51\n270\n";
    t += "  0\nCIRCLE\n  5\n22\n" + entity + "  8\n0\n" + marker("AcDbCircle") + " 10\n-1\n 20\n-1\n 30\n0\n 40\n0.5\n";
    t += "  0\nPOINT\n  5\n23\n" + entity + "  8\nWalls\n 62\n5\n" + marker("AcDbPoint") + " 10\n9\n 20\n9\n 30\n0\n";
    t += "  0\nTEXT\n  5\n24\n" + entity + "  8\n0\n" + marker("AcDbText") +
         " 10\n0\n 20\n8\n 30\n0\n 40\n2.5\n  1\nWalls A\n 50\n15\n" + marker("AcDbText");
    t += "  0\nENDSEC\n  0\nEOF\n";
    return t;
}

// Pieces of names and texts, a row per kind of character a writer must carry.
struct CharacterClass {
    const char* name;
    std::vector<std::string> pieces;
};
const std::vector<CharacterClass>& characterClasses() {
    static const std::vector<CharacterClass> classes{
        {"ascii", {"Walls", "a b", "100%", "\"quoted\""}},
        {"windows_1252", {"Größe", "é€", "Œuvre"}},
        {"windows_1251", {"Стены", "Ёлка"}},
        {"in_neither_code_page", {"中文", "Ω", "ﬁ"}},
        {"beyond_16_bits", {"😀", "𝄞"}},
        {"escape_as_text", {"\\U+0041", "\\u+00e9", "\\U+D83D\\U+DE00", "\\U+DC00"}},
        {"backslash", {"C:\\dir", "\\", "\\U+12"}},
        {"code_page_bytes_that_read_as_utf8", {"Ã©", "Г©"}},
        {"control_characters", {"a\tb", "x\ny", "\r", "\x7f"}},
        {"outer_blanks", {" lead", "trail "}},
    };
    return classes;
}

std::size_t characterCountOf(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class RandomEdits {
public:
    explicit RandomEdits(std::uint32_t seed) : m_rng(seed) {}

    // A text of one to three pieces, each of any class.
    std::string text() {
        std::string out;
        for (std::size_t n = 1 + pick(3); n > 0; --n) {
            const auto& c = characterClasses()[pick(characterClasses().size())];
            out += c.pieces[pick(c.pieces.size())];
        }
        return out;
    }

    void apply(Drawing& d) {
        for (std::size_t n = pick(4); n > 0; --n) {
            const std::string name = text();
            d.setLayerColour(name, 1 + static_cast<int>(pick(255)));
            if (pick(3) == 0) {
                d.setLayerOn(name, false);
            }
        }
        if (pick(2) == 0) {
            const Layer& l = d.layers()[pick(d.layers().size())];
            d.setLayerColour(l.name, 1 + static_cast<int>(pick(255)));
        }
        std::vector<Handle> handles;
        for (const Entity& e : d) {
            handles.push_back(e.handle);
        }
        for (Handle h : handles) {
            switch (pick(6)) {
            case 0:
                d.erase(h);
                break;
            case 1:
                d.setColour(h, colour());
                break;
            case 2:
                d.setLayer(h, d.layers()[pick(d.layers().size())].name);
                break;
            case 3:
                if (d.find(h)->kind() <= EntityKind::Text) { // the kinds drawhost edits
                    d.setGeometry(h, geometry(d.find(h)->kind()));
                }
                break;
            default:
                break; // unchanged
            }
        }
        for (std::size_t n = pick(8); n > 0; --n) {
            const auto kind = static_cast<EntityKind>(pick(6));
            d.add(Entity{geometry(kind), d.layers()[pick(d.layers().size())].name, colour(), Handle()});
        }
    }

private:
    std::size_t pick(std::size_t count) { return static_cast<std::size_t>(m_rng() % count); }
    double number() {
        static const double kAwkward[] = {0, -0.0, 0.1, 1.0 / 3, 1e-300, 12345678.901234567, -2.5e22};
        return pick(3) == 0 ? kAwkward[pick(std::size(kAwkward))]
                            : static_cast<double>(m_rng() % 2000001) / 1000 - 1000;
    }
    Point3 point() { return {number(), number(), pick(4) == 0 ? number() : 0}; }
    double angle() { return static_cast<double>(m_rng() % 3600) / 10 * std::numbers::pi / 180; }
    double positive() { return 0.01 + static_cast<double>(m_rng() % 100000) / 100; }
    int colour() {
        const std::size_t k = pick(4);
        return k == 0 ? colour::kByLayer : k == 1 ? colour::kByBlock : 1 + static_cast<int>(pick(255));
    }
    Geometry geometry(EntityKind kind) {
        switch (kind) {
        case EntityKind::Line:
            return LineData{point(), point()};
        case EntityKind::Arc:
            return ArcData{point(), positive(), angle(), angle()};
        case EntityKind::Circle:
            return CircleData{point(), positive()};
        case EntityKind::Polyline: {
            PolylineData p;
            for (std::size_t n = 2 + pick(4); n > 0; --n) {
                p.vertices.push_back({number(), number(), pick(3) == 0 ? number() / 1000 : 0});
            }
            p.closure = pick(2) == 0 ? Closure::Closed : Closure::Open;
            return p;
        }
        case EntityKind::Point:
            return PointData{point()};
        default:
            return TextData{{number(), number(), 0}, positive(), angle(), text()};
        }
    }
    std::mt19937 m_rng;
};

// R12 has no LWPOLYLINE: a new polyline is written as a POLYLINE, which reads as one of widths 0.
Drawing asR12Holds(const Drawing& d) {
    Drawing out = d;
    for (const Entity& e : d) {
        if (const auto* p = std::get_if<PolylineData>(&e.geometry)) {
            out.setGeometry(e.handle, Polyline2dData{*p, {}});
        }
    }
    return out;
}

struct Base {
    const char* name;
    std::string acadver; // empty: a drawing of our own
    std::string codepage;
};

TEST(DxfSaveOpen, WhateverASaveWritesOpensAsTheSameDrawing) {
    const Base bases[] = {{"own", "", ""},
                          {"r12_1252", "AC1009", "ANSI_1252"},
                          {"r2000_1252", "AC1015", "ANSI_1252"},
                          {"r2000_1251", "AC1015", "ANSI_1251"},
                          {"r2000_no_code_page", "AC1015", ""},
                          {"r2007", "AC1021", "ANSI_1252"},
                          {"r2018", "AC1032", ""}};
    TempDir dir;
    for (const Base& base : bases) {
        for (std::uint32_t seed = 1; seed <= 25; ++seed) {
            SCOPED_TRACE(std::string(base.name) + " seed " + std::to_string(seed));
            Drawing d;
            if (!base.acadver.empty()) {
                testing::writeFile(dir / "base.dxf", smallFile(base.acadver, base.codepage));
                ReadResult read = readDxf(dir / "base.dxf");
                ASSERT_THAT(read.lostOnSave, ::testing::IsEmpty());
                d = std::move(read.drawing);
            }
            RandomEdits edits(seed);
            edits.apply(d);
            writeDxf(d, dir / "saved.dxf");
            ReadResult back;
            ASSERT_NO_THROW(back = readDxf(dir / "saved.dxf")) << readFile(dir / "saved.dxf");
            EXPECT_THAT(back.lostOnSave, ::testing::IsEmpty());
            expectSameDrawing(base.acadver == "AC1009" ? asR12Holds(d) : d, back.drawing);
            // And once more, edited again.
            edits.apply(back.drawing);
            writeDxf(back.drawing, dir / "again.dxf");
            ReadResult again;
            ASSERT_NO_THROW(again = readDxf(dir / "again.dxf")) << readFile(dir / "again.dxf");
            expectSameDrawing(base.acadver == "AC1009" ? asR12Holds(back.drawing) : back.drawing, again.drawing);
            if (::testing::Test::HasFailure()) {
                return; // the first seed that fails is enough to look at
            }
        }
    }
}

void expectTextComesBack(const Base& base, const std::string& text, const TempDir& dir) {
    Drawing d;
    if (!base.acadver.empty()) {
        testing::writeFile(dir / "base.dxf", smallFile(base.acadver, base.codepage));
        d = readDxf(dir / "base.dxf").drawing;
    }
    d.setLayerColour(text, 5);
    const Handle h = d.add(Entity{TextData{{1, 2, 0}, 3, 0, text}, text, 2, Handle()});
    writeDxf(d, dir / "saved.dxf");
    ReadResult back;
    ASSERT_NO_THROW(back = readDxf(dir / "saved.dxf"));
    ASSERT_NE(back.drawing.findLayer(text), nullptr);
    EXPECT_EQ(back.drawing.findLayer(text)->colour, 5);
    ASSERT_NE(back.drawing.find(h), nullptr);
    EXPECT_EQ(back.drawing.find(h)->layer, text);
    EXPECT_EQ(std::get<TextData>(back.drawing.find(h)->geometry).text, text);
}

// Each kind of character, alone and at the length names may have, as a layer's name and a text's value in
// each version and code page: the save writes it so that the read gives it back exactly (a character
// beyond 16 bits came back as "?" before 2007, a written "\U+0041" as "A", a line break as a blank).
TEST(DxfSaveOpen, EveryKindOfCharacterComesBackAsItWasWritten) {
    const Base bases[] = {{"own", "", ""},
                          {"r12_1252", "AC1009", "ANSI_1252"},
                          {"r2000_1252", "AC1015", "ANSI_1252"},
                          {"r2000_1251", "AC1015", "ANSI_1251"},
                          {"r2007", "AC1021", ""}};
    TempDir dir;
    for (const CharacterClass& row : characterClasses()) {
        // All pieces at once, then each repeated nearly as long as a name may be (255 characters).
        std::vector<std::string> texts(1);
        for (const auto& piece : row.pieces) {
            texts.front() += piece;
            std::string longest;
            while (characterCountOf(longest) + characterCountOf(piece) <= 255) {
                longest += piece;
            }
            texts.push_back(longest);
        }
        for (const Base& base : bases) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(std::string(row.name) + " in " + base.name +
                             (i == 0 ? "" : ", longest of piece " + std::to_string(i)));
                expectTextComesBack(base, texts[i], dir);
            }
        }
    }
}

// A name the reader would refuse (past 255 characters: a client may set one) is refused by the save,
// before the file is touched: a save never writes what drawhost cannot open. 255 characters are written.
TEST(DxfSaveOpen, ASaveRefusesANameTheReaderWouldRefuse) {
    TempDir dir;
    testing::writeFile(dir / "kept.dxf", "as it was");
    const std::string longest(255, 'L');
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own" : "read from a file");
        Drawing d;
        if (!own) {
            testing::writeFile(dir / "base.dxf", smallFile("AC1015", "ANSI_1251"));
            d = readDxf(dir / "base.dxf").drawing;
        }
        d.setLayerColour(longest, 3);
        writeDxf(d, dir / "ok.dxf");
        EXPECT_NE(readDxf(dir / "ok.dxf").drawing.findLayer(longest), nullptr);
        d.setLayerColour("Ж" + longest, 4);
        try {
            writeDxf(d, dir / "kept.dxf");
            ADD_FAILURE() << "a name past 255 characters was written";
        } catch (const DxfError& e) {
            EXPECT_EQ(e.kind(), DxfError::Kind::Write);
            EXPECT_EQ(e.what(), "the layer name \"Ж" + std::string(38, 'L') +
                                    "...\" is 256 characters long; names in a drawing file are at most 255 characters");
        }
        EXPECT_EQ(readFile(dir / "kept.dxf"), "as it was");
    }
}

// How many layers ezdxf (the independent reader) finds in a file, as it prints it.
std::string ezdxfLayerCount(const std::filesystem::path& file) {
    const std::string command =
        "/usr/bin/python3 -c 'import ezdxf, sys; print(len(ezdxf.readfile(sys.argv[1]).layers))' '" + file.string() +
        "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run " + command;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    pclose(pipe);
    return output;
}

// A LAYER table of more than 32767 records: its count is written as 32767, which readers of 16-bit values
// take (a count of 33,000 was refused by our own reader), and a count written as the real number, as ezdxf
// does, is read as the hint it is.
TEST(DxfSaveOpen, ALayerTablePast16BitsIsWrittenAndReadBack) {
    constexpr int kLayers = 33000;
    TempDir dir;
    std::vector<Layer> layers{Layer{"0", colour::kWhite, true}};
    for (int i = 1; i < kLayers; ++i) {
        layers.push_back(Layer{"L" + std::to_string(i), 1 + i % 255, i % 7 != 0});
    }
    Drawing own;
    own.setLayers(layers, "0");
    writeDxf(own, dir / "own.dxf");
    const std::string head = "  2\nLAYER\n  5\n";
    const std::string ownText = readFile(dir / "own.dxf");
    ASSERT_NE(ownText.find(head), std::string::npos);
    EXPECT_EQ(ownText.substr(ownText.find("AcDbSymbolTable\n", ownText.find(head)), 26),
              "AcDbSymbolTable\n 70\n32767\n");
    ReadResult back = readDxf(dir / "own.dxf");
    EXPECT_EQ(back.drawing.layers().size(), static_cast<std::size_t>(kLayers));
    EXPECT_EQ(back.drawing.layers(), own.layers());
    EXPECT_EQ(ezdxfLayerCount(dir / "own.dxf"), "33001\n"); // with the "Defpoints" layer ezdxf adds

    // One layer more in a file that holds them: the count it had (the real number) goes to 32767.
    std::string text = readFile(dir / "own.dxf");
    text.replace(text.find(" 70\n32767\n"), 10, " 70\n32999\n");
    testing::writeFile(dir / "counted.dxf", text);
    ReadResult counted = readDxf(dir / "counted.dxf");
    EXPECT_EQ(counted.drawing.layers().size(), static_cast<std::size_t>(kLayers));
    counted.drawing.setLayerColour("one more", 3);
    writeDxf(counted.drawing, dir / "more.dxf");
    const std::string more = readFile(dir / "more.dxf");
    EXPECT_NE(more.find("AcDbSymbolTable\n 70\n32767\n  0\nLAYER\n"), std::string::npos);
    ReadResult moreBack = readDxf(dir / "more.dxf");
    EXPECT_EQ(moreBack.drawing.layers(), counted.drawing.layers());
}

// Counts are hints: any integer is taken, whatever the number of records; a count that is no integer is
// still a malformed pair.
TEST(DxfSaveOpen, ATableCountIsReadAsAHint) {
    auto file = [](const std::string& count) {
        return "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n 70\n" + count +
               "\n  0\nLAYER\n  2\nInside\n 70\n0\n 62\n3\n  0\nENDTAB\n  0\nENDSEC\n  0\nEOF\n";
    };
    TempDir dir;
    for (const char* count : {"1", "0", "-1", "32768", "100002", "4294967296"}) {
        SCOPED_TRACE(count);
        testing::writeFile(dir / "t.dxf", file(count));
        ReadResult r = readDxf(dir / "t.dxf");
        ASSERT_NE(r.drawing.findLayer("Inside"), nullptr);
        EXPECT_EQ(r.drawing.findLayer("Inside")->colour, colour::kGreen);
        writeDxf(r.drawing, dir / "same.dxf");
        EXPECT_EQ(readFile(dir / "same.dxf"), file(count));
    }
    testing::writeFile(dir / "t.dxf", file("many"));
    try {
        readDxf(dir / "t.dxf");
        ADD_FAILURE() << "a count that is no integer was read";
    } catch (const DxfError& e) {
        EXPECT_STREQ(e.what(), "line 10: group code 70 needs an integer, found \"many\"");
    }
    // A layer's own flags (group 70 inside its record) stay 16-bit values.
    std::string flags = file("1");
    flags.replace(flags.find("Inside\n 70\n0\n"), 13, "Inside\n 70\n65536\n");
    testing::writeFile(dir / "t.dxf", flags);
    try {
        readDxf(dir / "t.dxf");
        ADD_FAILURE() << "a layer's flags past 16 bits were read";
    } catch (const DxfError& e) {
        EXPECT_STREQ(e.what(), "line 16: group code 70 value 65536 is outside -32768..32767");
    }
}

} // namespace
} // namespace drawhost::io

// Reading details: malformed files, what is reported, code pages, mirrored planes, locale; write errors.
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/io/io.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sys/stat.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using ::testing::ElementsAre;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using Pairs = std::vector<std::pair<int, std::string>>;

std::string dxf(const Pairs& pairs) {
    std::string out;
    for (const auto& [code, value] : pairs) {
        std::string c = std::to_string(code);
        // Pads the code to three columns: 0 becomes "  0" and 62 becomes " 62". The test on the
        // size is needed because 3 - 4 for a code such as 5000 would wrap round in unsigned
        // arithmetic.
        out += std::string(c.size() < 3 ? 3 - c.size() : 0, ' ') + c + "\n" + value + "\n";
    }
    return out;
}

// An ENTITIES section alone; its i-th pair's group code is on line lineOfPair(i).
std::string entities(const Pairs& pairs) {
    Pairs all{{0, "SECTION"}, {2, "ENTITIES"}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    all.insert(all.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    return dxf(all);
}
std::size_t lineOfPair(std::size_t i) { return 5 + 2 * i; }

// The smallest complete circle, which the table below damages in one place at a time. Its numbers
// differ from one another, so a replacement of "3.0" can only hit the radius.
const Pairs kCircle{{0, "CIRCLE"}, {8, "0"}, {10, "1.0"}, {20, "2.0"}, {40, "3.0"}};

// Changes the first match only. A missing match throws, so that a row cannot quietly test the
// undamaged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("test input lacks " + from);
    }
    return text.replace(at, from.size(), to);
}

// A line of 0 means that the error concerns the file as a whole, and its message then has no "line
// N: " prefix.
struct MalformedRow {
    const char* name;
    std::string text;
    std::size_t line;
    std::string message; // what() without the "line N: " prefix
};

// gtest finds this by its name and uses it to print a parameter, which keeps whole DXF texts out
// of the test output.
void PrintTo(const MalformedRow& row, std::ostream* os) { *os << row.name; }

class Malformed : public ::testing::TestWithParam<MalformedRow> {};

// Reads the damaged text from a real file and checks every part of the error: its kind, line,
// message and path.
TEST_P(Malformed, IsAnErrorNamingTheLine) {
    const auto& row = GetParam();
    TempDir dir;
    writeFile(dir / "bad.dxf", row.text);
    try {
        readDxf(dir / "bad.dxf");
        // FAIL records the failure and returns from the test, so reading a malformed file without
        // an error cannot pass.
        FAIL() << "a malformed file was read";
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Malformed);
        EXPECT_EQ(e.line(), row.line);
        EXPECT_EQ(e.what(), (row.line ? "line " + std::to_string(row.line) + ": " : std::string()) + row.message);
        EXPECT_EQ(e.path(), dir / "bad.dxf");
    }
}

std::string withoutEnd(const std::string& text, const std::string& cutAfter) {
    return text.substr(0, text.find(cutAfter) + cutAfter.size());
}

// A wrong group code is reported on its own line and a wrong value one line later: " 4x" on 13,
// "abc" on 14. A file that stops early names the last line it has, and a vertex count that does
// not fit names the line where the entity starts. The binary row gives its length, 22, because its
// text ends in a NUL that a plain literal would lose. The row of 2000 digits is too large for a
// double, and its message quotes only the first 40.
INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    ::testing::Values(
        MalformedRow{"empty_file", "", 0, "the file is empty"},
        MalformedRow{"binary_dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), 0,
                     "binary DXF files are not supported"},
        MalformedRow{"group_code_not_a_number", replaced(entities(kCircle), " 40\n", " 4x\n"), 13,
                     "expected a group code, found \" 4x\""},
        MalformedRow{"bad_number", replaced(entities(kCircle), "3.0", "abc"), 14,
                     "group code 40 needs a number, found \"abc\""},
        MalformedRow{"number_with_trailing_garbage", replaced(entities(kCircle), "3.0", "1.5x"), 14,
                     "group code 40 needs a number, found \"1.5x\""},
        MalformedRow{"not_a_finite_number", replaced(entities(kCircle), "3.0", "nan"), 14,
                     "group code 40 needs a number, found \"nan\""},
        MalformedRow{"number_of_two_thousand_digits", replaced(entities(kCircle), "3.0", std::string(2000, '1')), 14,
                     "group code 40 needs a number, found \"" + std::string(40, '1') + "...\""},
        MalformedRow{"ends_between_code_and_value", withoutEnd(entities(kCircle), " 40\n"), 13,
                     "the file ends after group code 40, before its value"},
        MalformedRow{"truncated_inside_the_entities", withoutEnd(entities(kCircle), "2.0\n"), 12,
                     "the file ends inside the ENTITIES section (truncated?)"},
        MalformedRow{"no_end_of_file_marker", withoutEnd(entities(kCircle), "ENDSEC\n"), 16,
                     "the file ends without \"0 EOF\" (truncated?)"},
        MalformedRow{"huge_vertex_count",
                     entities({{0, "LWPOLYLINE"}, {90, "2000000000"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "1"}}), 5,
                     "LWPOLYLINE declares 2000000000 vertices but has 2"},
        MalformedRow{"vertex_count_beyond_32_bits", entities({{0, "LWPOLYLINE"}, {90, "99999999999"}}), 8,
                     "group code 90 value 99999999999 is outside 0..2147483647"},
        MalformedRow{"vertex_y_before_its_x", entities({{0, "LWPOLYLINE"}, {90, "1"}, {20, "1"}, {10, "1"}}), 9,
                     "LWPOLYLINE: group code 20 before the first vertex"},
        // A line does not use its extrusion, but a save that merges the record reads it.
        MalformedRow{"line_extrusion_not_a_number",
                     entities({{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}, {230, "11LINE"}}), 16,
                     "group code 230 needs a number, found \"11LINE\""},
        MalformedRow{"no_section", dxf({{0, "LINE"}, {0, "EOF"}}), 1, "expected \"0 SECTION\" or \"0 EOF\" here"},
        MalformedRow{"end_of_file_inside_a_section", dxf({{0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}, {0, "EOF"}}), 7,
                     "\"0 EOF\" inside the ENTITIES section"},
        MalformedRow{"entities_not_starting_with_an_entity", entities({{8, "0"}}), 5,
                     "expected an entity (group code 0) at the start of the ENTITIES section"},
        MalformedRow{
            "bad_integer_in_the_tables",
            dxf({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "A"}, {62, "red"}}), 14,
            "group code 62 needs an integer, found \"red\""},
        MalformedRow{"table_entry_outside_a_table",
                     dxf({{0, "SECTION"}, {2, "TABLES"}, {0, "LAYER"}, {2, "A"}, {0, "ENDSEC"}, {0, "EOF"}}), 5,
                     "\"0 LAYER\" outside a TABLE"},
        MalformedRow{"table_without_its_end",
                     dxf({{0, "SECTION"},
                          {2, "TABLES"},
                          {0, "TABLE"},
                          {2, "LAYER"},
                          {0, "LAYER"},
                          {2, "A"},
                          {0, "ENDSEC"},
                          {0, "EOF"}}),
                     13, "the TABLES section ends inside the LAYER table (no ENDTAB)"},
        MalformedRow{"table_without_a_name", dxf({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {70, "1"}}), 7,
                     "expected the table's name (group code 2) after \"0 TABLE\""},
        MalformedRow{"unknown_group_code_in_the_tables",
                     dxf({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {5000, "x"}}), 11,
                     "group code 5000 is not a DXF group code"}),
    [](const ::testing::TestParamInfo<MalformedRow>& row) { return std::string(row.param.name); });

TEST(ReadDxf, AFileThatCannotBeOpenedIsAnOpenError) {
    TempDir dir;
    try {
        readDxf(dir / "missing.dxf");
        FAIL();
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Open);
        // The part after the colon is the system's own text for a missing file.
        EXPECT_STREQ(e.what(), "cannot open the file: No such file or directory");
    }
    try {
        // The temporary folder itself serves as the path: opening a folder for reading can succeed
        // on Linux, so it needs a check of its own.
        readDxf(dir.path());
        FAIL();
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Open);
        EXPECT_STREQ(e.what(), "cannot open the file: it is a folder, not a drawing file");
    }
}

// Only regular files within the size limit are read; the others are refused before a byte is read (a
// FIFO without writer would hang a read, /dev/zero would fill the memory).
TEST(ReadDxf, OpensOnlyRegularFilesWithinTheSizeLimit) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.dxf");
    // The device is reached through a link, so the check has to look at what the link leads to and
    // not at the link.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.dxf");
    ASSERT_EQ(mkfifo((dir / "fifo.dxf").c_str(), 0600), 0);
    writeFile(dir / "huge.dxf", "");
    std::filesystem::resize_file(dir / "huge.dxf", (std::uint64_t{2} << 30)); // sparse: 2 GiB of NULs
    // A fixed limit makes the message for huge.dxf the same on every machine, whatever its memory.
    setMaxFileSize(std::uint64_t{1} << 30);
    struct Row {
        const char* name;
        std::string message;
    };
    const Row rows[] = {
        {"folder.dxf", "cannot open the file: it is a folder, not a drawing file"},
        {"zero.dxf", "cannot open the file: it is a device, not a drawing file"},
        {"fifo.dxf", "cannot open the file: it is a pipe (FIFO), not a drawing file"},
        {"huge.dxf", "the file is 2147483648 bytes (2.00 GiB), over the limit of 1073741824 bytes (1.00 GiB); "
                     "--max-file-size sets the limit (by default a sixth of the memory)"},
    };
    // Failures in the loop are non-fatal, so one wrong row hides neither the others nor the reset
    // of the limit after it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            readDxf(dir / row.name);
            ADD_FAILURE() << "read";
        } catch (const DxfError& e) {
            EXPECT_EQ(e.kind(), DxfError::Kind::Open);
            EXPECT_EQ(e.what(), row.message);
        }
    }
    // The limit is shared by the whole process, and 0 brings back the default for the tests that
    // follow.
    setMaxFileSize(0);
}

// The machine's memory in bytes as /proc/meminfo gives it.
std::uint64_t memTotal() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    // Each turn takes a name and its number, and ignore then drops the unit and the line break.
    // The kB of this file are units of 1024 bytes.
    while (in >> key >> kilobytes) {
        if (key == "MemTotal:") {
            return kilobytes * 1024;
        }
        in.ignore(64, '\n');
    }
    return 0;
}

// The size limit follows the machine's memory (a sixth of it, or less where the process's control group
// has less), and a set limit replaces it: a file of the limit's size is read, one byte more is refused
// before a byte is read, naming both sizes and the option (a 1.26 GB file was refused by a fixed 1 GiB).
TEST(ReadDxf, TheSizeLimitFollowsTheMemoryAndASetLimitPinsBothSides) {
    TempDir dir;
    // Clears any set limit first, so that the value read next is the default.
    setMaxFileSize(0);
    const std::uint64_t limit = maxFileSize();
    EXPECT_EQ(limit, defaultMaxFileSize());
    EXPECT_LE(limit, memTotal() / 6);
    // Together with the line above this holds the limit between 1/24 and 1/6 of the memory: on a
    // machine with 24 GiB, from 1 GiB to 4 GiB.
    EXPECT_GE(limit, memTotal() / 6 / 4) << "a control group of less than a quarter of the machine";
    // Sparse files of NULs: one of the limit's size gets past the size check to the head's (no line
    // break), one byte more stops at the size.
    auto refusal = [&](std::uint64_t size) {
        // Emptying the file and then resizing it gives any size without writing data, so even a
        // size of several GiB takes next to no disk space.
        writeFile(dir / "sparse.dxf", "");
        std::filesystem::resize_file(dir / "sparse.dxf", size);
        try {
            readDxf(dir / "sparse.dxf");
            return std::string("read");
        } catch (const DxfError& e) {
            return std::string(e.what());
        }
    };
    // Getting the complaint about the line break shows that a file of exactly the limit's size
    // passed the size check.
    EXPECT_EQ(refusal(limit), "line 1: not a DXF file: its first 65536 bytes hold no line break");
    // The size in GiB after the bracket depends on the machine, so the message is matched only up
    // to there and, in the next check, around the limit.
    EXPECT_THAT(refusal(limit + 1), ::testing::StartsWith("the file is " + std::to_string(limit + 1) + " bytes ("));
    EXPECT_THAT(refusal(limit + 1), ::testing::HasSubstr(", over the limit of " + std::to_string(limit) + " bytes ("));

    const std::string file = entities(kCircle);
    writeFile(dir / "circle.dxf", file);
    // The same edge with a valid file: a limit equal to its size lets it be read, and one byte
    // less refuses it.
    setMaxFileSize(file.size());
    EXPECT_EQ(readDxf(dir / "circle.dxf").drawing.size(), 1u);
    setMaxFileSize(file.size() - 1);
    try {
        readDxf(dir / "circle.dxf");
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Open);
        // Sizes this small are given in bytes alone, without the bracketed GiB figure.
        EXPECT_EQ(e.what(), "the file is " + std::to_string(file.size()) + " bytes, over the limit of " +
                                std::to_string(file.size() - 1) +
                                " bytes; --max-file-size sets the limit (by default a sixth of the memory)");
    }
    // 1.26 GB over a limit of 1 GiB, in the units a person reads.
    setMaxFileSize(std::uint64_t{1} << 30);
    // 1262485504 / 1073741824 is about 1.176, which is shown as 1.18.
    EXPECT_EQ(refusal(1'262'485'504), "the file is 1262485504 bytes (1.18 GiB), over the limit of 1073741824 bytes "
                                      "(1.00 GiB); --max-file-size sets the limit (by default a sixth of the memory)");
    setMaxFileSize(0);
    // Setting 0 must lead back to the very default found at the start, not merely to some other
    // limit.
    EXPECT_EQ(maxFileSize(), limit);
}

TEST(ReadDxf, AFailedOpenLeavesTheDrawingInMemoryAsItWas) {
    TempDir dir;
    writeFile(dir / "bad.dxf", withoutEnd(entities(kCircle), "2.0\n"));
    Drawing shown = sampleDrawing();
    auto revision = shown.revision();
    // The exception leaves readDxf before the assignment can begin, so the old drawing is never
    // touched. The unchanged revision shows that no edit took place either.
    EXPECT_THROW(shown = readDxf(dir / "bad.dxf").drawing, DxfError);
    EXPECT_EQ(shown.revision(), revision);
    EXPECT_EQ(shown.size(), sampleDrawing().size());
}

// A drawing of lines whose file is a few MiB, so a read reports its progress several times.
Drawing manyLines(std::size_t n) {
    // Each line starts at its own x, from (i, 0, 0) to (i + 0.5, 1, 0), so no two are alike.
    std::vector<Entity> lines(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        lines[i].geometry = LineData{{x, 0, 0}, {x + 0.5, 1, 0}};
    }
    Drawing d;
    d.addAll(std::move(lines));
    return d;
}

TEST(ReadDxf, TellsItsProgressThroughTheTextAndStopsWhenAsked) {
    TempDir dir;
    const auto path = dir / "lines.dxf";
    writeDxf(manyLines(40000), path);
    const std::size_t size = std::filesystem::file_size(path);
    // With more than three steps of text there are reports between the first and the last, without
    // which the checks on the gaps would prove nothing.
    ASSERT_GT(size, 3 * detail::Lexer::kProgressStep);

    std::vector<std::size_t> told;
    // The callback gets the bytes done and the total, and returns true to let the read go on.
    const ReadResult read = readDxf(path, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, size);
        told.push_back(done);
        return true;
    });
    EXPECT_EQ(read.drawing.size(), 40000u);
    // Fatal, because front() and back() below need at least one report.
    ASSERT_GE(told.size(), size / detail::Lexer::kProgressStep);
    EXPECT_EQ(told.front(), 0u);
    EXPECT_EQ(told.back(), size);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    // Checks the gaps between reports except the last one, which ends at the file's size. A gap
    // may exceed the step by up to 4096 bytes.
    for (std::size_t i = 1; i + 1 < told.size(); ++i) {
        EXPECT_LE(told[i] - told[i - 1], detail::Lexer::kProgressStep + 4096) << "report " << i;
    }

    // Asked to stop halfway, or only at the very end: no drawing, and the drawing in memory stays.
    for (const std::size_t stopAt : {size / 2, size}) {
        // Made anew for each stopping point, so that a change left by the first round could not
        // pass unseen in the second.
        Drawing shown = sampleDrawing();
        const auto revision = shown.revision();
        std::size_t lastTold = 0;
        try {
            shown = readDxf(path, [&](std::size_t done, std::size_t) {
                        lastTold = done;
                        // Returning false asks for the stop. When stopAt is the file's size, only
                        // the report of the full size does so, which shows that even the last
                        // report can still cancel the read.
                        return done < stopAt;
                    }).drawing;
            ADD_FAILURE() << "the read went on past " << stopAt;
        } catch (const DxfError& e) {
            EXPECT_EQ(e.kind(), DxfError::Kind::Cancelled);
            EXPECT_STREQ(e.what(), "the read was cancelled");
        }
        // The read must end at the first report that reached stopAt, so the last one told lies
        // less than a step and the 4096 bytes of slack beyond it.
        EXPECT_GE(lastTold, stopAt);
        EXPECT_LT(lastTold, stopAt + detail::Lexer::kProgressStep + 4096);
        EXPECT_EQ(shown.revision(), revision);
        EXPECT_EQ(shown.size(), sampleDrawing().size());
    }
}

TEST(ReadDxf, ReportsWhatItCouldNotReadWithTheLine) {
    // The numbers at the right are pair indices, and the expected report uses them through at().
    // Adding or removing a pair shifts all that follow it.
    Pairs pairs{
        {0, "LINE"},       {5, "2A"},   {8, "0"},      {10, "0"},  {20, "0"},     {11, "1"}, {21, "1"},     // 0..6
        {0, "LEADER"},     {8, "0"},                                                                        // 7..8
        {0, "POLYLINE"},   {8, "0"},    {0, "VERTEX"}, {10, "1"},  {0, "VERTEX"}, {10, "2"}, {0, "SEQEND"}, // 9..15
        {0, "LEADER"},                                                                                      // 16
        {0, "INSERT"},     {2, "B"},    {0, "ATTRIB"}, {1, "x"},   {0, "SEQEND"},                           // 17..21
        {0, "LINE"},       {67, "1"},                                                                       // 22..23
        {0, "CIRCLE"},     {62, "300"}, {40, "1"},                                                          // 24..26
        {0, "LINE"},       {5, "ZZ"},                                                                       // 27..28
        {0, "LINE"},       {5, "2A"},                                                                       // 29..30
        {0, "ARC"},        {40, "1"},   {210, "1"},    {220, "0"}, {230, "0"},                              // 31..35
        {0, "LWPOLYLINE"}, {90, "0"},                                                                       // 36..37
    };
    TempDir dir;
    writeFile(dir / "mixed.dxf", entities(pairs));
    ReadResult r = readDxf(dir / "mixed.dxf");
    auto at = [](std::size_t i, const std::string& text) {
        return "line " + std::to_string(lineOfPair(i)) + ": " + text;
    };
    // The two LEADER entities share one message, placed at the first of them (pair 7). The colour
    // and handle messages name the pair that holds the bad value, while the others name the start
    // of the entity.
    EXPECT_THAT(r.report,
                ElementsAre(at(7, "2 LEADER entities not shown (not supported; kept as read)"),
                            at(22, "1 paper space entity not shown (only the model space is shown; kept as read)"),
                            at(25, "CIRCLE: colour 300 replaced by 256 (by layer)"),
                            at(28, "LINE: handle \"ZZ\" is not a handle; a new one is given"),
                            at(30, "LINE: handle 2A is used twice; a new one is given"),
                            at(31, "ARC not shown: it does not lie in the XY plane (kept as read)"),
                            at(36, "LWPOLYLINE without vertices not shown (kept as read)")));
    std::vector<EntityKind> kinds;
    for (const Entity& e : r.drawing) {
        kinds.push_back(e.kind());
    }
    // The POLYLINE with its vertices and the INSERT with its attribute (of a block the file lacks) are read.
    EXPECT_THAT(kinds, ElementsAre(EntityKind::Line, EntityKind::Polyline2d, EntityKind::Insert, EntityKind::Circle,
                                   EntityKind::Line, EntityKind::Line));
    // Handle 2A stays in use although two lines claim it; only the repeated use is given a new
    // handle.
    EXPECT_NE(r.drawing.find(Handle(0x2A)), nullptr);
    for (const Entity& e : r.drawing) {
        EXPECT_FALSE(e.handle.isNull());
        // Colour 300 was replaced by 256, and the other entities name no colour, so all of them
        // end up as by layer.
        EXPECT_EQ(e.colour, colour::kByLayer);
    }
}

TEST(ReadDxf, TextInTheFileSCodePageAndEscapesBecomesUtf8) {
    const std::string walls = "\xD1\xF2\xE5\xED\xFB"; // "Стены" in Windows-1251
    // AC1015 is older than AC1021, the version from which DXF text is UTF-8, so the code page
    // named in the header decides how bytes are read. The layer's name occurs in the table and in
    // the entity, and both must be converted alike to match. The text mixes an escape with code
    // page bytes: \U+0416 gives the first letter and the three bytes give the rest.
    std::string text = dxf({{0, "SECTION"}, {2, "HEADER"},       {9, "$ACADVER"},
                            {1, "AC1015"},  {9, "$DWGCODEPAGE"}, {3, "ANSI_1251"},
                            {0, "ENDSEC"},  {0, "SECTION"},      {2, "TABLES"},
                            {0, "TABLE"},   {2, "LAYER"},        {70, "1"},
                            {0, "LAYER"},   {2, walls},          {70, "0"},
                            {62, "-3"},     {6, "CONTINUOUS"},   {0, "ENDTAB"},
                            {0, "ENDSEC"},  {0, "SECTION"},      {2, "ENTITIES"},
                            {0, "TEXT"},    {8, walls},          {10, "0"},
                            {20, "0"},      {40, "1"},           {1, "\\U+0416\xC4\xEE\xEC"},
                            {0, "ENDSEC"},  {0, "EOF"}});
    TempDir dir;
    writeFile(dir / "cp1251.dxf", text);
    ReadResult r = readDxf(dir / "cp1251.dxf");
    EXPECT_THAT(r.report, ::testing::IsEmpty());
    // Fatal, since the next line dereferences begin().
    ASSERT_EQ(r.drawing.size(), 1u);
    const Entity& e = *r.drawing.begin();
    EXPECT_EQ(e.layer, "Стены");
    EXPECT_EQ(std::get<TextData>(e.geometry).text, "ЖДом");
    // The layer table keeps the colour; a negative one only means "off".
    ASSERT_NE(r.drawing.findLayer("Стены"), nullptr);
    // The file says -3: the size of the number is the colour, and its sign is what switches the
    // layer off.
    EXPECT_EQ(r.drawing.findLayer("Стены")->colour, 3);
    EXPECT_FALSE(r.drawing.findLayer("Стены")->on);
}

TEST(ReadDxf, ALayerColourOutOfRangeIsReportedAtItsLine) {
    TempDir dir;
    writeFile(dir / "layers.dxf", dxf({{0, "SECTION"},
                                       {2, "TABLES"},
                                       {0, "TABLE"},
                                       {2, "LAYER"},
                                       {0, "LAYER"},
                                       {2, "A"},
                                       {62, "0"},
                                       {0, "LAYER"},
                                       {2, "B"},
                                       {62, "-5"},
                                       {0, "ENDTAB"},
                                       {0, "ENDSEC"},
                                       {0, "EOF"}}));
    ReadResult r = readDxf(dir / "layers.dxf");
    EXPECT_THAT(r.report, ElementsAre("line 11: layer \"A\": colour 0 replaced by 7 (white)"));
    EXPECT_EQ(r.drawing.findLayer("A")->colour, colour::kWhite);
    // A negative colour is within the rules, so -5 gives 5 and adds nothing to the report.
    EXPECT_EQ(r.drawing.findLayer("B")->colour, 5);
}

TEST(ReadDxf, EntitiesSeenFromBelowAreMirroredIntoTheXYPlane) {
    TempDir dir;
    // The extrusion 0, 0, -1 means that the coordinates belong to a plane seen from below, whose x
    // axis runs the other way. A point (x, y) there is (-x, y) in the drawing.
    writeFile(dir / "below.dxf", entities({{0, "ARC"},
                                           {10, "10"},
                                           {20, "0"},
                                           {40, "2"},
                                           {50, "0"},
                                           {51, "90"},
                                           {230, "-1"},
                                           {0, "LWPOLYLINE"},
                                           {90, "2"},
                                           {10, "1"},
                                           {20, "0"},
                                           {42, "0.5"},
                                           {10, "2"},
                                           {20, "0"},
                                           {230, "-1"}}));
    ReadResult r = readDxf(dir / "below.dxf");
    ASSERT_EQ(r.drawing.size(), 2u);
    auto it = r.drawing.begin();
    const auto& a = std::get<ArcData>(it->geometry);
    // Mirroring turns an angle a into 180 - a degrees and reverses the direction. So that the arc
    // still runs counterclockwise its ends change places: 0 to 90 becomes 90 to 180.
    EXPECT_EQ(a.center.x, -10);
    EXPECT_NEAR(a.startAngle, std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(a.endAngle, std::numbers::pi, 1e-15);
    const auto& p = std::get<PolylineData>((++it)->geometry);
    // A bulge's sign gives the side to which the segment curves, so the mirror turns 0.5 into
    // -0.5. The order of the vertices stays.
    EXPECT_EQ(p.vertices, (std::vector<PolylineVertex>{{-1, 0, -0.5}, {-2, 0, 0}}));
}

// Makes a decimal-comma locale available (generating one if the system has none) and sets LC_NUMERIC
// to it for the test's life.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        // The returned text may be overwritten by the next setlocale call, so it is copied into a
        // string. LC_NUMERIC alone is changed.
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                break;
            }
        }
        // Asks for the decimal point in force, not whether a name was accepted, because the comma
        // is what the test needs.
        if (std::string(std::localeconv()->decimal_point) != ",") {
            std::string command = "localedef -i ru_RU -f UTF-8 '" + (m_dir / "ru_RU.UTF-8").string() + "' 2>/dev/null";
            if (std::system(command.c_str()) == 0) {
                // glibc looks for locales in the folder named by LOCPATH, so this has to be set
                // before setlocale can find the generated one.
                setenv("LOCPATH", m_dir.path().c_str(), 1);
                std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
            }
        }
        m_active = std::string(std::localeconv()->decimal_point) == ",";
    }
    ~DecimalCommaLocale() {
        // The locale belongs to the whole process, so it is put back for the tests that follow.
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        unsetenv("LOCPATH");
    }
    bool active() const { return m_active; }

private:
    // Holds the generated locale. As a member it is destroyed only after the destructor's body has
    // switched back to the previous locale.
    TempDir m_dir;
    std::string m_previous;
    bool m_active = false;
};

TEST(ReadDxf, ADecimalCommaLocaleChangesNothing) {
    DecimalCommaLocale comma;
    if (!comma.active()) {
        // Fails where no such locale can be had, instead of passing without having tested
        // anything.
        GTEST_FAIL() << "no decimal-comma locale can be made here: localedef needs glibc's locale sources "
                        "(package locales; scripts/deps.sh installs it)";
    }
    TempDir dir;
    writeDxf(sampleDrawing(), dir / "sample.dxf");
    // Under this locale, number functions that follow it would write 1,5 for 1.5, so equal bytes
    // show that the writer does not depend on it.
    EXPECT_EQ(readFile(dir / "sample.dxf"), readFile(DRAWHOST_SAMPLE_DXF));
    // The other direction: locale-aware parsing would stop at the point and lose the decimals.
    ReadResult r = readDxf(DRAWHOST_SAMPLE_DXF);
    testing::expectSameDrawing(sampleDrawing(), r.drawing);
}

TEST(WriteDxf, FailuresNameTheirCauseAndLeaveNoTemporaryFile) {
    TempDir dir;
    try {
        // The temporary file is made in the target's own folder, so a missing folder already fails
        // at the first step, before anything is written.
        writeDxf(sampleDrawing(), dir / "no-such-dir" / "x.dxf");
        FAIL();
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Write);
        EXPECT_STREQ(e.what(), "cannot create a temporary file beside it: No such file or directory");
    }
    std::filesystem::create_directory(dir / "taken");
    writeFile(dir / "taken" / "inside", "x");
    try {
        // Here the folder exists and the temporary file can be made, so the failure comes at the
        // last step, the rename onto a folder.
        writeDxf(sampleDrawing(), dir / "taken");
        FAIL();
    } catch (const DxfError& e) {
        EXPECT_EQ(e.kind(), DxfError::Kind::Write);
        EXPECT_STREQ(e.what(), "cannot rename the temporary file into place: Is a directory");
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    // Only the folder created by the test remains, so the temporary file was removed after the
    // failed rename.
    EXPECT_THAT(left, ElementsAre("taken"));
}

TEST(WriteDxf, ReplacesAnExistingFileWholeAndKeepsItsMode) {
    TempDir dir;
    writeFile(dir / "d.dxf", "old");
    // The mode must be carried over on purpose: a rename puts a new file in place, which would
    // otherwise bring its own mode.
    ASSERT_EQ(chmod((dir / "d.dxf").c_str(), 0640), 0);
    writeDxf(sampleDrawing(), dir / "d.dxf");
    struct stat info {};
    ASSERT_EQ(stat((dir / "d.dxf").c_str(), &info), 0);
    // The mask leaves out the bits for the file's type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(dir / "d.dxf"), readFile(DRAWHOST_SAMPLE_DXF));
}

// A save onto a symbolic link writes through it: the file it leads to is replaced (atomically, beside
// itself, keeping its mode), and the link stays a link.
TEST(WriteDxf, ASaveOntoASymbolicLinkReplacesTheFileItLeadsTo) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    writeFile(dir / "real" / "d.dxf", "old");
    ASSERT_EQ(chmod((dir / "real" / "d.dxf").c_str(), 0640), 0);
    // The target is relative and is resolved from the link's folder, not from the working
    // directory of the process.
    std::filesystem::create_symlink("real/d.dxf", dir / "link.dxf");
    writeDxf(sampleDrawing(), dir / "link.dxf");
    // symlink_status looks at the link itself. The plain status would follow it and see a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "link.dxf")));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link.dxf"), "real/d.dxf");
    // The new content must be found under the real name, since a rename onto the link would have
    // replaced the link and left "old" here.
    EXPECT_EQ(readFile(dir / "real" / "d.dxf"), readFile(DRAWHOST_SAMPLE_DXF));
    struct stat info {};
    ASSERT_EQ(stat((dir / "real" / "d.dxf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    // Goes through the subfolder too, because the temporary file is made beside the real file and
    // could be left there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        left.push_back(entry.path().lexically_relative(dir.path()).string());
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("link.dxf", "real", "real/d.dxf"));
}

} // namespace
} // namespace drawhost::io

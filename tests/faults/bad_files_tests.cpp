// Damaged and hostile input that is not a bus call: DXF files (through the reader, and given to drawhost
// at start) and command-language lines (through the parsers, and typed into a waiting request of a
// running drawhost). Each is refused with its reason, or read for what it is; nothing crashes or hangs.

#include "fault_support.h"

#include "drawhost/input/command_language.h"
#include "drawhost/io/dxf.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace faults;
namespace io = drawhost::io;
namespace input = drawhost::input;

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string pairs(const Pairs& list) {
    std::string out;
    for (const auto& [code, value] : list) {
        out += code + "\n" + value + "\n";
    }
    return out;
}

std::string entities(const std::string& body) {
    return pairs({{"0", "SECTION"}, {"2", "ENTITIES"}}) + body + pairs({{"0", "ENDSEC"}, {"0", "EOF"}});
}

// Reserves the full size first, since some rows repeat a part a hundred thousand times. Zero times
// gives an empty string.
std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// A complete LINE on layer 0 from (0,0) to (1,1), placed after the entity whose handle cannot be
// read.
const std::string kLine = pairs({{"0", "LINE"}, {"8", "0"}, {"10", "0"}, {"20", "0"}, {"11", "1"}, {"21", "1"}});

struct FileRow {
    const char* name;
    std::string text;
    std::size_t line;    // 0: the file is read
    std::string message; // what() of the refusal; for a file that is read, the first line of its report
    enum class Match { kExact, kStart } match = Match::kExact;
};

// The nested tables must stay the first row: the test that starts drawhost takes front() and
// expects exactly that row's message.
std::vector<FileRow> damagedFiles() {
    using M = FileRow::Match;
    const std::string tables = pairs({{"0", "SECTION"}, {"2", "TABLES"}});
    // One row leaves this section open: four lines here and 100000 BLOCK pairs make 4 + 200000 =
    // 200004 lines, the number its refusal names.
    const std::string blocks = pairs({{"0", "SECTION"}, {"2", "BLOCKS"}});
    const std::string end = pairs({{"0", "ENDSEC"}, {"0", "EOF"}});
    // The expected line depends on what is wrong. In the rows built with entities(), an unreadable
    // group code is refused on its own line (7), a bad value on the line after its code (8), and a
    // vertex count that does not fit on the first line of the entity (5). Repairs are reported on
    // the line of the group code: 7, or 11 for the second POINT. Name lengths count characters,
    // not bytes: 255 two-byte characters are 510 bytes and are still read.
    return {
        // Deep nesting and sections without end.
        {"tables nested ten thousand deep", tables + repeated(pairs({{"0", "TABLE"}, {"2", "LAYER"}}), 10000) + end, 9,
         "line 9: a TABLE inside the LAYER table (no ENDTAB)"},
        {"sections nested a hundred thousand deep",
         repeated(pairs({{"0", "SECTION"}, {"2", "BLOCKS"}}), 100000) + pairs({{"0", "EOF"}}), 400001,
         "line 400001: \"0 EOF\" inside the BLOCKS section"},
        {"a section that never ends", blocks + repeated(pairs({{"0", "BLOCK"}}), 100000), 200004,
         "line 200004: the file ends inside the BLOCKS section (truncated?)"},
        {"a hundred thousand empty sections",
         repeated(pairs({{"0", "SECTION"}, {"2", "OBJECTS"}, {"0", "ENDSEC"}}), 100000) + pairs({{"0", "EOF"}}), 0, ""},
        // Absurd counts.
        {"a million vertices declared, one given",
         entities(pairs({{"0", "LWPOLYLINE"}, {"90", "1000000"}, {"10", "0"}, {"20", "0"}})), 5,
         "line 5: LWPOLYLINE declares 1000000 vertices but has 1"},
        {"a negative vertex count", entities(pairs({{"0", "LWPOLYLINE"}, {"90", "-1"}, {"10", "0"}, {"20", "0"}})), 8,
         "line 8: group code 90 value -1 is outside 0..2147483647"},
        // Wrong group codes.
        {"a group code beyond 32 bits", entities(pairs({{"0", "LINE"}, {"99999999999", "1"}})), 7,
         "line 7: expected a group code, found \"99999999999\""},
        {"a negative group code beyond 32 bits", entities(pairs({{"0", "LINE"}, {"-2147483649", "1"}})), 7,
         "line 7: expected a group code, found \"-2147483649\""},
        {"a group code with a sign", entities(pairs({{"0", "LINE"}, {"+10", "1"}})), 7,
         "line 7: expected a group code, found \"+10\""},
        {"a group code with a NUL", entities(std::string("  0\nLINE\n 1\0\n1\n", 16)), 7,
         "line 7: expected a group code, found \"", M::kStart},
        // Numbers.
        {"a number of four thousand digits", entities(pairs({{"0", "CIRCLE"}, {"40", std::string(4000, '9')}})), 8,
         "line 8: group code 40 needs a number, found \"9999999999", M::kStart},
        {"a number beyond double", entities(pairs({{"0", "CIRCLE"}, {"40", "1e999"}})), 8,
         "line 8: group code 40 needs a number, found \"1e999\""},
        {"a hexadecimal number", entities(pairs({{"0", "CIRCLE"}, {"40", "0x1p3"}})), 8,
         "line 8: group code 40 needs a number, found \"0x1p3\""},
        // Encodings and sizes.
        {"a file of UTF-16", std::string("\xFF\xFE 0\0\n\0", 8), 1, "line 1: expected a group code, found \"",
         M::kStart},
        {"lines ending in CR only", "  0\rSECTION\r  2\rENTITIES\r  0\rENDSEC\r  0\rEOF\r", 1,
         "line 1: expected a group code, found \"  0\rSECTION", M::kStart},
        {"a value of sixteen megabytes", entities(pairs({{"0", "TEXT"}, {"1", std::string(16 << 20, 'x')}})), 0, ""},
        // A table's entry count is only a hint (libdime, read before, aborted on this one).
        {"a layer table that counts -1 entries",
         pairs({{"0", "SECTION"},
                {"2", "TABLES"},
                {"0", "TABLE"},
                {"2", "LAYER"},
                {"70", "-1"},
                {"0", "LAYER"},
                {"2", "A"},
                {"70", "0"},
                {"62", "1"},
                {"0", "ENDTAB"}}) +
             end,
         0, ""},
        // Names a person can use: at most 255 characters.
        {"a layer name of 256 characters", entities(pairs({{"0", "LINE"}, {"8", std::string(256, 'x')}})), 8,
         "line 8: the layer name is 256 characters long; names are at most 255 characters"},
        {"a layer name of 255 two-byte characters", entities(pairs({{"0", "LINE"}, {"8", repeated("\xC3\xA4", 255)}})),
         0, ""},
        {"a table entry's name of forty thousand characters",
         tables + pairs({{"0", "TABLE"}, {"2", "LTYPE"}, {"0", "LTYPE"}, {"2", std::string(40000, 'L')}}) + end, 12,
         "line 12: the name is 40000 characters long; names are at most 255 characters"},
        {"a block name of 300 characters", blocks + pairs({{"0", "BLOCK"}, {"2", std::string(300, 'B')}}) + end, 8,
         "line 8: the name is 300 characters long; names are at most 255 characters"},
        // Not DXF at all: refused at its first line, before the rest is read.
        {"seventy thousand NUL bytes", std::string(70000, '\0'), 1,
         "line 1: not a DXF file: its first 65536 bytes hold no line break"},
        // Values the reader repairs, and says so.
        {"a handle that is not hexadecimal", entities(pairs({{"0", "LINE"}, {"5", "XYZ"}}) + kLine), 0,
         "line 7: LINE: handle \"XYZ\" is not a handle; a new one is given"},
        {"two entities with one handle",
         entities(pairs({{"0", "POINT"}, {"5", "1F"}}) + pairs({{"0", "POINT"}, {"5", "1F"}})), 0,
         "line 11: POINT: handle 1F is used twice; a new one is given"},
        {"a colour out of range", entities(pairs({{"0", "LINE"}, {"62", "1000"}})), 0,
         "line 7: LINE: colour 1000 replaced by 256 (by layer)"},
    };
}

// A new folder that goes away, with everything in it, together with the object. Declare it before
// a child process that reads from it, so that the folder is destroyed after the process object.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty or relative TMPDIR gives way to /tmp, so the path stays absolute whatever
        // folder the test runs in.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/drawlink-files-XXXXXX";
        // mkdtemp replaces the six X in place, so it needs the string's own buffer, and m_path can
        // be set only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw for a failed removal, and an exception
        // must not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const auto path = m_path / name;
        // The temporary stream is closed at the end of this statement, so the text has been handed
        // to the system before a reader gets the path. A file of the same name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(BadFiles, EachDamagedDrawingIsRefusedWithItsLineOrReadForWhatItIs) {
    TempFolder folder;
    for (const FileRow& row : damagedFiles()) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same file, so the large texts do not pile up on the disk.
        const auto path = folder.write("bad.dxf", row.text);
        try {
            // A row that should be refused but is read fails at the next check, because its line
            // is not 0. An exception of a type other than DxfError is not caught here and fails
            // the test.
            const io::ReadResult read = io::readDxf(path);
            EXPECT_EQ(row.line, 0u) << "read, but it should have been refused";
            EXPECT_EQ(read.report.empty() ? std::string() : read.report.front(), row.message);
        } catch (const io::DxfError& e) {
            EXPECT_EQ(e.kind(), io::DxfError::Kind::Malformed);
            EXPECT_EQ(e.line(), row.line);
            const std::string what = e.what();
            // With kStart, only as many characters of the text are compared as the row's message
            // has, so the rest of a quoted input may follow.
            EXPECT_EQ(row.match == FileRow::Match::kStart ? what.substr(0, row.message.size()) : what, row.message);
        }
    }
}

} // namespace

TEST(BadFiles, DrawhostGivenADamagedDrawingSaysWhyAndExits) {
    testsupport::PrivateSession session;
    TempFolder folder;
    const auto path = folder.write("nested.dxf", damagedFiles().front().text);
    // The shell receives the program as $0 and the drawing as $1, so neither path is parsed as
    // shell text. The redirection brings error output to readLine, and exec puts drawhost in the
    // shell's place, so the status read below is its own.
    testsupport::ChildProcess host(
        "/bin/sh", {"-c", "exec \"$0\" --headless --open \"$1\" 2>&1", drawhostProgram(), path.string()});
    const auto said = host.readLine(30s);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "drawhost: cannot open " + path.string() + ": line 9: a TABLE inside the LAYER table (no ENDTAB)");
    const auto status = host.wait(30s);
    ASSERT_TRUE(status) << "drawhost did not end";
    // Both conditions are needed: a process ended by a signal has no exit code, so a crash cannot
    // pass for the refusal's exit with 1.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
}

// Lines a script or a careless person may type, none of which is a point, a number or a 16-bit integer.
TEST(BadCommandLines, NoParserTakesWhatItCannotHoldExactly) {
    // The largest double has 309 digits before the point, so 400 digits cannot be held. The line
    // below is 1048576 characters long and tries sheer length as well.
    const std::string hugeNumber = std::string(400, '9');
    const std::string hugeLine(1 << 20, '1');
    struct Row {
        const char* name;
        std::string line;
    };
    // A row belongs here only if all four parsers must refuse it; "1,2" would not do, being a
    // point. The row with a NUL gives its length, 4, because the string would otherwise end after
    // the first character.
    const Row rows[] = {
        {"a coordinate beyond double", "1e999,0"},
        {"not a number", "nan,1"},
        {"infinity", "inf,2"},
        {"hexadecimal", "0x10,5"},
        {"a hexadecimal float", "0x1p3,1"},
        {"an empty coordinate", "1,,2"},
        {"four coordinates", "1,2,3,4"},
        {"a polar point without distance", "@<45"},
        {"a polar point without angle", "10<"},
        {"two decimal points", "1.5.5,2"},
        {"full-width digits", "\xEF\xBC\x91,\xEF\xBC\x92"},
        {"Arabic-Indic digits", "\xD9\xA3,\xD9\xA4"},
        {"four hundred digits", hugeNumber + "," + hugeNumber},
        {"a megabyte of digits", hugeLine},
        {"a doubled sign", "--1,2"},
        {"a word after the point", "1,2 W"},
        {"invalid UTF-8", "\xFF\xFE,1"},
        {"a NUL inside", std::string("1\0,2", 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(input::parsePoint(row.line, {})) << "taken as a point";
        EXPECT_FALSE(input::parseNumber(row.line)) << "taken as a number";
        // Every status but Ok passes here, so a line that is no number and one that is too large
        // both count as refused. The checks after the loop ask for OutOfRange itself.
        EXPECT_NE(input::parseInteger16(row.line).status, input::IntegerParse::Ok) << "taken as an integer";
        EXPECT_FALSE(input::parseSelectionWord(row.line)) << "taken as a selection word";
    }
    // Twenty nines do not fit into 64 bits either, and must still be reported as out of range. The
    // next value, -32769, is the first one below the 16-bit range.
    EXPECT_EQ(input::parseInteger16("99999999999999999999").status, input::IntegerParse::OutOfRange);
    EXPECT_EQ(input::parseInteger16("-32769").status, input::IntegerParse::OutOfRange);
    EXPECT_FALSE(input::parseNumber("1,5")) << "a decimal comma is never a decimal point";
    const std::vector<std::string> keywords{"Yes", "No"};
    EXPECT_FALSE(input::matchKeyword(keywords, "\xFF"));
    EXPECT_FALSE(input::matchKeyword(keywords, hugeLine));
}

// The same lines typed into a waiting GetPoint of a running drawhost: each is refused on the command
// line and the request keeps waiting, until a good line answers it.
TEST(BadCommandLines, AWaitingRequestRefusesEachAndTakesTheNextGoodLine) {
    testsupport::PrivateSession session;
    auto host = Host::drawhost({"--wait-input"});
    // Two connections: this one carries the GetPoint that stays unanswered, while the console's
    // types lines and reads the history.
    RawBus client;
    RawBus console;
    const std::string& name = host->uniqueName();
    // A failed lookup gives an empty path. Then GetPoint is not sent, no prompt appears, and the
    // wait for it below fails the test.
    const std::string document = client.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument");
    const std::string utility = client.objectOf(name, document, "Utility");
    auto pending = client.invokeAsync(name, utility, "GetPoint", 1, [](sd_bus_message* m) {
        appendText(m, u"Faults point: ");
        appendMissing(m);
    });
    // Typing starts only when the prompt stands at the end of the history; before that, no request
    // is there to take the lines.
    ASSERT_TRUE(waitForCommandLine(console.get(), name, "Faults point: ")) << "no request is waiting";
    // Lines with a NUL or broken UTF-8 cannot be sent this way, since Enqueue takes a D-Bus
    // string.
    const std::vector<std::string> bad{"1e999,0",          "nan,1", "0x10,5", "1,,2",
                                       "1,2,3,4",          "@<45",  "--1,2",  std::string(100000, '7') + ",1",
                                       "\xD9\xA3,\xD9\xA4"};
    for (const auto& line : bad) {
        // Success means that the call was accepted, not that the line has been dealt with, so the
        // refusals are counted by polling below.
        ASSERT_TRUE(enqueue(console.get(), name, line));
    }
    // Every refusal shows its reason and asks again; the request is still there.
    ASSERT_TRUE(eventually([&] {
        const auto json = describe(console.get(), name);
        const std::string history = json ? QJsonDocument::fromJson(QByteArray::fromStdString(*json))
                                               .object()
                                               .value("commandLine")
                                               .toString()
                                               .toStdString()
                                         : "";
        // A failed describe leaves the history empty and the count at 0, so the poll simply tries
        // again. The count must equal the number of bad lines, nine; fewer means that some are
        // still to be handled.
        std::size_t refusals = 0;
        for (auto at = history.find("Invalid point."); at != std::string::npos;
             at = history.find("Invalid point.", at + 1)) {
            ++refusals;
        }
        return refusals == bad.size();
    })) << describe(console.get(), name).value_or("");
    EXPECT_FALSE(pending->done) << "a bad line ended the request";
    ASSERT_TRUE(enqueue(console.get(), name, "3,4"));
    // wait() processes the client's connection, which runs the callback that fills the reply. A
    // refusal completes the request too, so ok is checked separately.
    ASSERT_TRUE(client.wait(*pending));
    ASSERT_TRUE(pending->reply.ok) << pending->reply.errorName << ": " << pending->reply.errorMessage;
    // The typed line gives two coordinates, and the answer carries three, with 0 as the last.
    EXPECT_EQ(pending->reply.resultDoubles(), (std::vector<double>{3, 4, 0}));
    EXPECT_TRUE(host->stopsCleanly());
}

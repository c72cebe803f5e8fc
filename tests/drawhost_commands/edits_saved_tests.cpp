// MOVE, COPY, ROTATE, SCALE and MIRROR of a drawing read from a file, saved, and read by ezdxf: every
// entity must be where ezdxf's own transform of it puts it (ezdxf_placed.py), and U then saves the file's
// own bytes again.

#include "drawhost/commands/commands.h"
#include "drawhost/input/session.h"
#include "drawhost/io/io.h"
#include "drawhost/model/history.h"
#include "drawhost/model/transform.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace model = drawhost::model;
namespace input = drawhost::input;
using drawhost::commands::CommandEngine;
using drawhost::io::testing::readFile;
using drawhost::io::testing::TempDir;

// Runs the checker and returns its output and whether it passed.
std::pair<std::string, bool> runChecker(const std::string& arguments) {
    const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" DRAWHOST_EZDXF_PLACED "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    EXPECT_FALSE(output.starts_with("NO-EZDXF")) << "python3-ezdxf is needed as the independent DXF library";
    return {output, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string number(double v) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.17g", v);
    return text.data();
}

// Answers every request from the queued lines; a request the lines do not answer is cancelled.
class NoWait : public input::InputLoop {
public:
    void runUntil(const std::function<bool()>& finished) override {
        if (!finished() && session != nullptr) {
            session->close();
        }
    }
    void wake() override {}
    input::InputSession* session = nullptr;
};

// A drawing read from `file`, edited by the person's command lines, with its history for U.
class EditedFile {
public:
    explicit EditedFile(const std::filesystem::path& file) : m_drawing(drawhost::io::readDxf(file).drawing) {
        m_loop.session = &m_session;
    }
    void run(std::vector<std::string> lines) {
        m_session.enqueueLines(std::move(lines));
        m_engine.runQueued();
        EXPECT_EQ(m_session.queuedLines(), 0U);
    }
    void save(const std::filesystem::path& to) const { drawhost::io::writeDxf(m_drawing, to); }
    const model::Drawing& drawing() const { return m_drawing; }
    // A grip taken to the next queued point, as a click on it at Command: does.
    void editGrip(model::Handle h, std::size_t grip, std::string to) {
        m_session.enqueueLines({std::move(to)});
        m_engine.editGrip(h, grip);
        EXPECT_EQ(m_session.queuedLines(), 0U);
    }
    const std::string& said() const { return m_session.history(); }

private:
    model::Drawing m_drawing;
    model::History m_history{m_drawing};
    NoWait m_loop;
    input::InputSession m_session{m_loop, input::WhenInputRunsOut::Cancel};
    CommandEngine m_engine{m_drawing, m_session};
};

struct EditRow {
    const char* name;
    std::vector<std::string> lines;
    model::Affine placement;
    const char* mode; // "placed", or "copied" when the originals stay
};

// Edits, saves and checks with ezdxf; then U, and the save gives the file's own bytes back.
void checkEdit(const std::filesystem::path& file, const EditRow& row, const TempDir& dir) {
    SCOPED_TRACE(row.name);
    EditedFile edited(file);
    edited.run(row.lines);
    const std::filesystem::path after = dir / "after.dxf";
    edited.save(after);
    const model::Affine& t = row.placement;
    const auto [output, passed] =
        runChecker("'" + file.string() + "' '" + after.string() + "' " + number(t.xx) + " " + number(t.xy) + " " +
                   number(t.yx) + " " + number(t.yy) + " " + number(t.dx) + " " + number(t.dy) + " " + row.mode);
    EXPECT_TRUE(passed) << output << edited.said();
    edited.run({"U"});
    const std::filesystem::path undone = dir / "undone.dxf";
    edited.save(undone);
    EXPECT_EQ(readFile(undone), readFile(file)) << "U gives the file's own bytes back";
}

TEST(EditsSaved, MoveAllOfAFileOfBlockReferencesMovesEveryReference) {
    // Debian's librecad-data (scripts/deps.sh): a furniture library, fifteen block references.
    const std::filesystem::path file = "/usr/share/librecad/library/plan/architect/Complete-Lib-E.dxf";
    ASSERT_TRUE(std::filesystem::exists(file)) << "install librecad-data (scripts/deps.sh)";
    const TempDir dir;
    checkEdit(file, {"move all", {"MOVE", "ALL", "", "0,0", "125.5,-40"}, model::translation(125.5, -40), "placed"},
              dir);
}

// Every kind drawhost shows (ezdxf_placed.py make: some seen from below, a text aligned at its centre, a
// reference with an attribute, a dimension with its block, a fitted spline with tangents, a hatch of
// every edge kind with a pattern and a seed), under each edit, all at once.
TEST(EditsSaved, EveryKindIsPlacedInItsOwnRecordsUnderEachEdit) {
    const TempDir dir;
    const std::filesystem::path file = dir / "kinds.dxf";
    const auto [made, ok] = runChecker("make '" + file.string() + "'");
    ASSERT_TRUE(ok) << made;
    const model::Point3 base{10, 20, 0};
    const EditRow rows[] = {
        {"move", {"MOVE", "ALL", "", "0,0", "5,-3"}, model::translation(5, -3), "placed"},
        {"rotate", {"ROTATE", "ALL", "", "10,20", "30"}, model::rotationAbout(base, std::numbers::pi / 6), "placed"},
        {"scale", {"SCALE", "ALL", "", "10,20", "2.5"}, model::scalingAbout(base, 2.5), "placed"},
        {"mirror, erasing the source",
         {"MIRROR", "ALL", "", "3,0", "4,2", "Y"},
         model::mirrorAcross({3, 0, 0}, {4, 2, 0}),
         "placed"},
    };
    for (const EditRow& row : rows) {
        checkEdit(file, row, dir);
    }
}

// A copy is written from its original's record: all of it, attributes and a hatch's seeds included.
TEST(EditsSaved, CopiesAreWrittenFromTheirOriginalsRecords) {
    const TempDir dir;
    const std::filesystem::path file = dir / "kinds.dxf";
    const auto [made, ok] = runChecker("make '" + file.string() + "' without-dimension");
    ASSERT_TRUE(ok) << made;
    const EditRow rows[] = {
        {"copy", {"COPY", "ALL", "", "0,0", "5,-3", ""}, model::translation(5, -3), "copied"},
        {"mirror, keeping the source",
         {"MIRROR", "ALL", "", "3,0", "4,2", "N"},
         model::mirrorAcross({3, 0, 0}, {4, 2, 0}),
         "copied"},
    };
    for (const EditRow& row : rows) {
        checkEdit(file, row, dir);
    }
}

// A reference's move grip places it as MOVE does: its attribute goes along in the file.
TEST(EditsSaved, AMoveGripTakesAReferencesAttributesAlong) {
    const TempDir dir;
    const std::filesystem::path file = dir / "kinds.dxf";
    const auto [made, ok] = runChecker("make '" + file.string() + "'");
    ASSERT_TRUE(ok) << made;
    EditedFile edited(file);
    model::Handle reference;
    model::Point3 at;
    for (const model::Entity& e : edited.drawing()) {
        if (const auto* i = std::get_if<model::InsertData>(&e.geometry); i != nullptr && !i->attributes.empty()) {
            reference = e.handle;
            at = i->position;
        }
    }
    ASSERT_FALSE(reference.isNull());
    edited.editGrip(reference, 0, number(at.x + 5) + "," + number(at.y - 3));
    const std::filesystem::path after = dir / "after.dxf";
    edited.save(after);
    const auto [output, passed] =
        runChecker("'" + file.string() + "' '" + after.string() + "' 1 0 0 1 5 -3 placed:" + reference.text());
    EXPECT_TRUE(passed) << output << edited.said();
}

} // namespace

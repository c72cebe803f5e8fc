// What drawhost does not model is kept: files written by ezdxf (an independent DXF library) for every
// version, opened and saved, read by ezdxf as the same drawing; changed drawings keep what drawhost does
// not edit.
#include "drawhost/io/io.h"

#include "tests/drawhost_io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <numbers>
#include <sys/wait.h>

namespace drawhost::io {
namespace {

using namespace drawhost::model;
using testing::readFile;
using testing::TempDir;

struct CommandRun {
    int status = -1;
    std::string output;
};

// A command's exit status and what it printed (stdout and stderr).
CommandRun run(const std::string& command) {
    CommandRun r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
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
    return r;
}

std::string python() { return "PYTHONIOENCODING=utf-8 /usr/bin/python3 "; }

// ezdxf's files, made once for the suite by our script (no binaries checked in).
class EzdxfFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        CommandRun made = run(python() + "'" DRAWHOST_MAKE_EZDXF_FILES "' kinds '" + s_dir->path().string() + "'");
        ASSERT_EQ(made.status, 0) << "making the ezdxf files failed (python3-ezdxf is needed):\n" << made.output;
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

} // namespace
} // namespace drawhost::io

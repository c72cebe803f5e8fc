// The class registry: ProgID files under the XDG data folders.

#include "bus/classes.h"
#include "bus/registry.h"
#include "testsupport/bus/private_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

namespace st = ole::status;
namespace fs = std::filesystem;

// In text this is {01234567-89AB-CDEF-0102-030405060708}: of the last eight bytes, two stand
// before the final dash and six after it. The entries written by hand below rely on that match.
constexpr ole::Guid kOtherId{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

class Registry : public ::testing::Test {
protected:
    // Puts an entry in place without going through registerClass, which makes damaged files and
    // shared entries possible. Missing parent folders are created first, since opening the file
    // would otherwise fail.
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // The variable is used as one path and is not split at colons, so it must be set and name a
    // single folder.
    fs::path shared() const { return fs::path(std::getenv("XDG_DATA_DIRS")) / "drawlink/classes"; }
    fs::path user() const { return fs::path(m_session.dataHome()) / "drawlink/classes"; }

    // A new fixture is built for every test, so this member sets up the data folders before the
    // body runs and no entry carries over.
    testsupport::PrivateSession m_session{testsupport::PrivateSession::Parts::kDataOnly};
};

TEST_F(Registry, RegisteredClassIsFoundInUpperCase) {
    ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), st::kOk);
    // The ProgID itself is the file name, and the class id is the first line, in braces.
    std::ifstream file(user() / std::string(bus::kHostProgId));
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "{6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}");
    ole::Guid found;
    EXPECT_EQ(bus::classIdFromProgId(bus::kHostProgId, &found), st::kOk);
    EXPECT_EQ(found, bus::kDrawhostClassId);
    // Registering again replaces the file in one step.
    ASSERT_EQ(bus::registerClass(bus::kHostProgId, kOtherId), st::kOk);
    EXPECT_EQ(bus::classIdFromProgId(bus::kHostProgId, &found), st::kOk);
    EXPECT_EQ(found, kOtherId);
    // Counts the directory entries after two registrations: just the one under the ProgID may
    // remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(user()), fs::directory_iterator{}), 1) << "a temporary file stayed";
}

TEST_F(Registry, MissingClassGivesInvalidClassStringWithItsText) {
    // Starting from a valid id shows that a failed lookup overwrites the output with the null id
    // instead of leaving the old value.
    ole::Guid found = kOtherId;
    EXPECT_EQ(bus::classIdFromProgId("Nobody.Here", &found), st::kInvalidClassString);
    EXPECT_EQ(found, ole::kNullId);
    EXPECT_EQ(ole::statusMessage(st::kInvalidClassString), "The class string is not valid");
}

TEST_F(Registry, UserFolderComesBeforeSharedFolders) {
    write(shared() / "Shared.Only", "{01234567-89AB-CDEF-0102-030405060708}\n");
    write(shared() / "Both.Places", "{01234567-89AB-CDEF-0102-030405060708}\n");
    // This registration goes to the user's folder, so the same name now has two different ids and
    // the result tells which folder was read.
    ASSERT_EQ(bus::registerClass("Both.Places", bus::kDrawhostClassId), st::kOk);
    ole::Guid found;
    EXPECT_EQ(bus::classIdFromProgId("Shared.Only", &found), st::kOk);
    EXPECT_EQ(found, kOtherId);
    EXPECT_EQ(bus::classIdFromProgId("Both.Places", &found), st::kOk);
    EXPECT_EQ(found, bus::kDrawhostClassId);
    // Unregistering touches only the user's folder.
    EXPECT_EQ(bus::unregisterClass("Both.Places"), st::kOk);
    EXPECT_EQ(bus::classIdFromProgId("Both.Places", &found), st::kOk);
    EXPECT_EQ(found, kOtherId);
    EXPECT_EQ(bus::unregisterClass("Both.Places"), st::kOk) << "absent is not an error";
}

TEST_F(Registry, DamagedFirstFileIsNotReplacedByALaterOne) {
    write(user() / "Broken.Entry", "not a class id\n");
    write(shared() / "Broken.Entry", "{01234567-89AB-CDEF-0102-030405060708}\n");
    ole::Guid found;
    // The search ends at the first file with the right name, even if its content is unusable.
    // Going on would return the valid id from the shared folder.
    EXPECT_EQ(bus::classIdFromProgId("Broken.Entry", &found), st::kInvalidClassString);
}

TEST_F(Registry, OnlyASmallRegularFileIsReadAsAnEntry) {
    // drawhost and drawlink's attach both read these folders: an entry that is a FIFO once held both up.
    const std::string id = "{01234567-89AB-CDEF-0102-030405060708}";
    struct Row {
        const char* name;
        std::function<void(const fs::path& entry)> make;
        ole::Status expected;
    };
    // Opening a FIFO for reading normally waits for a writer, so its type has to be known before a
    // read. The larger file starts with a valid line and is refused for its size alone. The link
    // is followed, and its relative target is resolved in the folder of the link.
    const Row rows[] = {
        {"Fifo", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); }, st::kInvalidClassString},
        {"Folder", [](const fs::path& entry) { fs::create_directory(entry); }, st::kInvalidClassString},
        {"LargerThanOneLine", [&](const fs::path& entry) { write(entry, id + "\n" + std::string(100, ' ')); },
         st::kInvalidClassString},
        {"LinkToAnEntryFile",
         [&](const fs::path& entry) {
             write(entry.parent_path() / "target", id + "\n");
             fs::create_symlink("target", entry);
         },
         st::kOk},
    };
    // Needed up front because making a FIFO or a folder does not create missing parents.
    fs::create_directories(user());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string progId = std::string("Entry.") + row.name;
        row.make(user() / progId);
        // A valid entry further on must not stand in for a refused one.
        write(shared() / progId, "{6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}\n");
        ole::Guid found;
        EXPECT_EQ(bus::classIdFromProgId(progId, &found), row.expected);
        // The two folders hold different ids, so a success must give the id behind the link, and a
        // refusal must give the null id instead of the shared one.
        EXPECT_EQ(found, row.expected == st::kOk ? kOtherId : ole::kNullId);
    }
}

TEST_F(Registry, ProgIdsThatCouldLeaveTheFolderAreRefused) {
    // A file outside the classes folder that each of these would reach if it were used as a path.
    write(fs::path(m_session.dataHome()) / "drawlink/Escaped", "{01234567-89AB-CDEF-0102-030405060708}\n");
    // Seen from the classes folder, "../Escaped" is the file above and "../../Escaped" is this
    // one. Both hold a valid id, so a lookup that followed the path would succeed and be noticed.
    write(fs::path(m_session.dataHome()) / "Escaped", "{01234567-89AB-CDEF-0102-030405060708}\n");
    // The length 9 keeps the zero and the "x" after it. Without it the string would be plain
    // "Escaped", an acceptable name.
    const std::string withNul("Escaped\0x", 9);
    for (std::string_view progId :
         {std::string_view("../Escaped"), std::string_view("../../Escaped"), std::string_view("sub/Escaped"),
          std::string_view(".."), std::string_view(""), std::string_view(".hidden"), std::string_view("a..b"),
          std::string_view(withNul), std::string_view("tab\there"), std::string_view("Ünïcode"),
          std::string_view("space here")}) {
        SCOPED_TRACE(std::string(progId));
        ole::Guid found;
        // Lookup, registration and removal must all apply the rule. Removal reports the bad name
        // too, although a well-formed name that is absent counts as success.
        EXPECT_FALSE(bus::isValidProgId(progId));
        EXPECT_EQ(bus::classIdFromProgId(progId, &found), st::kInvalidClassString);
        EXPECT_EQ(bus::registerClass(progId, kOtherId), st::kInvalidClassString);
        EXPECT_EQ(bus::unregisterClass(progId), st::kInvalidClassString);
    }
    EXPECT_TRUE(bus::isValidProgId("AutoCAD.Application.24-1_x"));
    // Every character here is permitted, so the length of 256 alone causes the refusal.
    EXPECT_FALSE(bus::isValidProgId(std::string(256, 'a')));
}

} // namespace

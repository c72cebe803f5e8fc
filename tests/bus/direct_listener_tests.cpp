// The direct socket's listener in a folder of the test's own: where it listens and what it leaves, who
// it says connected, and which stale folders the next host removes.

#include "bus/direct_listener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Outcome = bus::DirectListener::Accepted::Outcome;

// A runtime folder for one test, removed with everything in it.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "listener-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp replaces the X characters inside `pattern` itself, so the path is taken only
        // after the call.
        m_runtime = pattern;
    }
    void TearDown() override { fs::remove_all(m_runtime); }
    // Counts direct children only; a folder with files in it is one entry.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_runtime), fs::directory_iterator{}));
    }

    std::string m_runtime;
};

// The id of a process that has ended (and was reaped): no process has it for now.
pid_t endedProcess() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers. The
    // parent has to wait for it: an ended child that is not reaped keeps its process id and would
    // still look alive.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Connects without anyone accepting yet, since the kernel queues the connection on the listening
// socket; that lets one thread play both sides. The caller closes the returned descriptor.
int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
    // NUL-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

TEST_F(RuntimeFolder, TheListenerListensInAFolderOfItsOwnAndRemovesItWhenItGoes) {
    auto listener = bus::DirectListener::open(m_runtime.c_str());
    ASSERT_TRUE(listener);
    const std::string name = fs::path(listener->folder()).filename();
    EXPECT_EQ(name.rfind("drawlink-host." + std::to_string(::getpid()) + ".", 0), 0u) << name;
    struct stat info {};
    ASSERT_EQ(::stat(listener->folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "only this user reaches the socket";
    EXPECT_EQ(listener->path(), listener->folder() + "/peer");
    ASSERT_EQ(::lstat(listener->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    // accept has to return at once when the queue is empty; a blocking one would hang this
    // single-threaded test.
    EXPECT_EQ(listener->accept(::geteuid()).outcome, Outcome::kNone) << "nobody connected yet";
    const int client = connectTo(listener->path());
    bus::DirectListener::Accepted accepted = listener->accept(::geteuid());
    EXPECT_EQ(accepted.outcome, Outcome::kConnection);
    EXPECT_TRUE(accepted.socket);
    EXPECT_EQ(accepted.pid, ::getpid()) << "the kernel's word on who connected";
    ::close(client);

    // A connection of another user is closed unread, and the next one is taken.
    const int stranger = connectTo(listener->path());
    const int second = connectTo(listener->path());
    // Asking for a user id one above our own makes our own connections foreign. Both are queued
    // already, and this one call must get through both before it reports kNone.
    EXPECT_EQ(listener->accept(::geteuid() + 1).outcome, Outcome::kNone) << "both belong to another user";
    char byte = 0;
    // A read of 0 bytes is end of file, which shows that the other end was closed. These client
    // sockets block, so a connection left open would hang here.
    EXPECT_EQ(::read(stranger, &byte, 1), 0) << "closed by the listener";
    EXPECT_EQ(::read(second, &byte, 1), 0);
    ::close(stranger);
    ::close(second);

    // Destroying the listener does the removal, so the folder is counted right after it.
    listener.reset();
    EXPECT_EQ(entries(), 0u) << "the socket and its folder go with the listener";
}

TEST_F(RuntimeFolder, NoListenerWithoutAUsableRuntimeFolderAndNothingLeftBehind) {
    EXPECT_FALSE(bus::DirectListener::open(nullptr));
    EXPECT_FALSE(bus::DirectListener::open("relative/runtime"));
    EXPECT_FALSE(bus::DirectListener::open((m_runtime + "/missing").c_str()));
    // A socket path past sockaddr_un's room: the folder made for it goes again.
    const std::string deep = m_runtime + "/" + std::string(100, 'd');
    // The long name alone takes 100 bytes, and the listener's folder and "/peer" come on top,
    // which passes the 108 bytes Linux gives sun_path. The parent exists and is writable, so the
    // failure comes from the length.
    ASSERT_TRUE(fs::create_directory(deep));
    EXPECT_FALSE(bus::DirectListener::open(deep.c_str()));
    EXPECT_TRUE(fs::is_empty(deep));
}

// A folder goes only if its name has the prefix, a positive id of a process that is gone and a dot
// after the id, and it holds nothing besides `peer`. The rows break one of these conditions at a
// time, and this test's own process serves as the live host.
TEST_F(RuntimeFolder, TheNextListenerRemovesOnlyTheFoldersOfHostsThatAreGone) {
    const std::string dead = std::to_string(endedProcess());
    const std::string live = std::to_string(::getpid());
    enum class Kind { kFolderWithSocketFile, kFolderWithMore, kFile };
    struct Row {
        const char* name;
        std::string entry;
        Kind kind;
        bool removed;
    };
    const Row rows[] = {
        {"folder_of_a_dead_host", "drawlink-host." + dead + ".aaaaaa", Kind::kFolderWithSocketFile, true},
        {"folder_of_a_live_host", "drawlink-host." + live + ".bbbbbb", Kind::kFolderWithSocketFile, false},
        {"dead_host_folder_holding_more", "drawlink-host." + dead + ".cccccc", Kind::kFolderWithMore, false},
        {"file_named_like_a_folder", "drawlink-host." + dead + ".dddddd", Kind::kFile, false},
        {"no_dot_after_the_id", "drawlink-host." + dead, Kind::kFolderWithSocketFile, false},
        {"no_id", "drawlink-host.x.eeeeee", Kind::kFolderWithSocketFile, false},
        {"id_zero", "drawlink-host.0.ffffff", Kind::kFolderWithSocketFile, false},
        {"another_prefix", "drawlink-other." + dead + ".gggggg", Kind::kFolderWithSocketFile, false},
    };
    for (const Row& row : rows) {
        const fs::path path = fs::path(m_runtime) / row.entry;
        if (row.kind == Kind::kFile) {
            std::ofstream(path) << "x";
            continue;
        }
        fs::create_directory(path);
        // `peer` is an ordinary empty file here, so the first row also shows that removal does not
        // depend on it being a real socket.
        std::ofstream(path / "peer") << "";
        if (row.kind == Kind::kFolderWithMore) {
            std::ofstream(path / "notes") << "kept";
        }
    }
    // All entries exist before this single sweep, so the rows also show that an entry that is kept
    // does not stop the removal of others.
    bus::removeStaleSocketFolders(m_runtime);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(!fs::exists(fs::path(m_runtime) / row.entry), row.removed);
    }
    // Opening a listener does the same first.
    fs::create_directory(fs::path(m_runtime) / rows[0].entry);
    // The sweep above removed the first row's folder and it was made again, so only open itself
    // can account for its absence below.
    auto listener = bus::DirectListener::open(m_runtime.c_str());
    ASSERT_TRUE(listener);
    EXPECT_FALSE(fs::exists(fs::path(m_runtime) / rows[0].entry));
}

} // namespace

// The services through ssh (bus/remote.h), with python/tests/fake_ssh.py playing ssh (DRAWLINK_SSH)
// and this machine the other one: the attach and calls, the checks at both ends, the clean-up, a cut
// link; and a bus forwarded by other means, found by DBUS_SESSION_BUS_ADDRESS alone.

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/internal.h"
#include "bus/proxy.h"
#include "bus/registry.h"
#include "bus/remote.h"
#include "bus/running.h"
#include "bus/services.h"
#include "bus/ssh_link.h"
#include "ole/live.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/test_object.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace st = ole::status;
using testsupport::ChildProcess;

// The drawlink-ssh.* folders in the runtime folder.
std::vector<std::string> sshFolders() {
    // An unset XDG_RUNTIME_DIR or a folder that cannot be opened gives an empty list, not a
    // failure; opendir is never handed a null path.
    std::vector<std::string> found;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (DIR* dir = runtime != nullptr ? ::opendir(runtime) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that does not scan the rest of the name.
            if (std::string_view(entry->d_name).rfind("drawlink-ssh.", 0) == 0) {
                found.push_back(std::string(runtime) + "/" + entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return found;
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symlink still counts as left behind. Any error,
    // not only a missing file, reads as absent.
    return ::lstat(path.c_str(), &info) == 0;
}

// A private bus and data folders, bus_test_peer serving the host's class on it, and DRAWLINK_SSH set
// to the fake with a log of its runs.
class Ssh : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), st::kOk);
        m_server = std::make_unique<ChildProcess>(
            testsupport::testPeerProgram(), std::vector<std::string>{"serve", ole::toString(bus::kDrawhostClassId)});
        // Waiting for the ready line keeps a test from attaching before the server is up. No line
        // within 20 seconds fails the set-up, and the test body is then skipped.
        const auto line = m_server->readLine(20s);
        ASSERT_TRUE(line && line->rfind("ready ", 0) == 0) << "the test server did not start";
        m_log = m_session.dataHome() + "/ssh.log";
        m_bin = m_session.dataHome() + "/bin";
        useFake({});
    }
    void TearDown() override {
        // The order matters: the proxy goes while its connection still exists, then the services
        // stop, and only then are the live counts compared, since anything still held would show
        // up as a leak.
        if (m_app != nullptr) {
            m_app->release();
        }
        bus::stopServices();
        ::unsetenv("DRAWLINK_SSH");
        EXPECT_EQ(ole::liveCounts(), m_before) << "a string, array or object leaked";
    }

    // Replaces the whole command, so words from an earlier call do not add up. The words are
    // joined with bare spaces and DRAWLINK_SSH is split at blanks without quoting, so no word or
    // path here may contain a blank.
    void useFake(const std::vector<std::string>& extra) {
        std::string command = std::string("/usr/bin/python3 ") + DRAWLINK_FAKE_SSH + " --fake-log " + m_log;
        for (const auto& word : extra) {
            command += " " + word;
        }
        ::setenv("DRAWLINK_SSH", command.c_str(), 1);
    }
    // A program `name` first on the far side's PATH, printing `output`.
    void standIn(const std::string& name, const std::string& output) {
        ::mkdir(m_bin.c_str(), 0700);
        const std::string path = m_bin + "/" + name;
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // before it is made executable and run. An empty output still prints one empty line.
        std::ofstream(path) << "#!/bin/sh\necho " << output << "\n";
        ::chmod(path.c_str(), 0755);
        useFake({"--fake-bin", m_bin});
    }

    // Declared first, so it is built before everything that uses its bus and folders, and
    // destroyed after the server's handle.
    testsupport::PrivateSession m_session;
    // Taken as the fixture is constructed, before SetUp, so whatever the set-up or the test
    // creates must be gone again by the end of TearDown.
    ole::LiveCounts m_before = ole::liveCounts();
    std::unique_ptr<ChildProcess> m_server;
    std::string m_log;
    std::string m_bin;
    // The one reference a test holds. Null means nothing to release, so a test that releases it
    // early must also reset it.
    ole::Dispatch* m_app = nullptr;
};

TEST_F(Ssh, TheCallsWorkOnEitherPathAndSshEndsWithTheServices) {
    // Each pass starts and stops the services itself, so the second begins with no link and no
    // proxy left from the first.
    for (const char* direct : {"1", "0"}) {
        SCOPED_TRACE(std::string("DRAWLINK_DIRECT=") + direct);
        ::setenv("DRAWLINK_DIRECT", direct, 1);
        ASSERT_EQ(bus::startRemoteServices({"me@far-host", {}}), st::kOk);
        EXPECT_TRUE(bus::servicesAreRemote());
        const auto* link = bus::detail::remoteLink();
        ASSERT_NE(link, nullptr);
        // The process id and the folder are copied now because the checks after stopServices need
        // them when the link is no longer there to ask.
        const pid_t master = link->master();
        const std::string folder = link->folder();
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << "only this user reaches the forwarded sockets";

        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kOk);
        // With "1" the proxy must have its own connection to the host; with "0" the same calls
        // must stay on the bus.
        EXPECT_EQ(bus::proxyIsDirect(m_app), direct[0] == '1');
        ole::Variant count;
        ole::variantInit(count);
        EXPECT_EQ(testsupport::callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, &count), st::kOk);
        EXPECT_EQ(count.i4, 3);
        // The bare round trip beside the calls, over the same forward.
        std::string destination;
        ASSERT_TRUE(bus::proxyAddress(m_app, &destination, nullptr));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // An empty destination is passed as null, which sd-bus takes as no addressee, because an
        // empty string is not a valid bus name. The call returns a negative errno on failure,
        // hence the test for zero or more.
        EXPECT_GE(sd_bus_call_method(bus::proxyConnection(m_app), destination.empty() ? nullptr : destination.c_str(),
                                     "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, ""),
                  0)
            << (error.message != nullptr ? error.message : "");
        sd_bus_error_free(&error);
        m_app->release();
        m_app = nullptr;

        bus::stopServices();
        EXPECT_FALSE(bus::servicesAreRemote());
        EXPECT_FALSE(exists(folder));
        // Signal 0 only probes for the process. An ended child that nobody has waited for would
        // still be found, so a failure here shows the reaping too.
        EXPECT_NE(::kill(master, 0), 0) << "ssh was ended and reaped";
    }
    ::unsetenv("DRAWLINK_DIRECT");
}

TEST_F(Ssh, AFarUserOtherThanTheHostsIsRefusedAsLocally) {
    // The far side's id now answers 4242. Starting still succeeds; the mismatch is found only on
    // attaching, which must leave m_app null.
    standIn("id", "4242");
    ASSERT_EQ(bus::startRemoteServices({"far-host", {}}), st::kOk);
    const ole::Status status = bus::attachRunningObject(bus::kHostProgId, &m_app);
    EXPECT_EQ(status, st::kWrongServerIdentity);
    EXPECT_EQ(ole::statusMessage(status), "The running instance belongs to another user; it is not used");
    EXPECT_EQ(m_app, nullptr);
}

TEST_F(Ssh, AFarRegistrationWithoutAClassIdIsAnInvalidClassString) {
    standIn("head", "");
    ASSERT_EQ(bus::startRemoteServices({"far-host", {}}), st::kOk);
    EXPECT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kInvalidClassString);
}

TEST_F(Ssh, AFarSocketOfAnotherUserKeepsTheCallsOnTheBus) {
    // Unlike a wrong id, a wrong answer from stat does not refuse the attach: it succeeds and only
    // the direct connection is given up. DRAWLINK_DIRECT is unset so that the variable does not
    // make that choice.
    standIn("stat", "4242");
    ::unsetenv("DRAWLINK_DIRECT");
    ASSERT_EQ(bus::startRemoteServices({"far-host", {}}), st::kOk);
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kOk);
    EXPECT_FALSE(bus::proxyIsDirect(m_app));
}

TEST_F(Ssh, AnSshThatCannotConnectLeavesNothingBehind) {
    useFake({"--fake-refuse"});
    // The log checked below tells this failure from a refused argument: the fake ran and turned
    // the connection down, and the folder made for it must be gone again.
    EXPECT_EQ(bus::startRemoteServices({"far-host", {}}), st::kServerUnavailable);
    EXPECT_EQ(bus::servicesBus(), nullptr);
    EXPECT_TRUE(sshFolders().empty());
    EXPECT_TRUE(exists(m_log)) << "ssh was run";
}

TEST_F(Ssh, ATargetOrOptionSshCouldMisreadStartsNoSsh) {
    // A leading dash would read as an option, blanks and shell characters could split or expand, a
    // user or host may not be empty, and a newline in an option could begin another configuration
    // line.
    const std::vector<bus::RemoteTarget> refused = {
        {"-oProxyCommand=touch /tmp/x", {}},
        {"far host", {}},
        {"far;host", {}},
        {"far-host$(id)", {}},
        {"me@", {}},
        {"@far-host", {}},
        {"", {}},
        {"far-host", {"ProxyCommand=x\nHost *"}},
        {"far-host", {"-F/tmp/x"}},
    };
    for (const auto& target : refused) {
        EXPECT_EQ(bus::startRemoteServices(target), st::kInvalidArgument) << target.destination;
    }
    // The fake logs its runs, so a missing log shows that all of these were turned down before any
    // process was started.
    EXPECT_FALSE(exists(m_log));
    // The checks must not be so strict that they lose a user with a dot, an IPv6 address with a
    // zone such as %veth0, or one in brackets.
    for (const char* taken : {"far-host", "me@far-host", "me.x@10.0.0.2", "fe80::1%veth0", "[fe80::1]"}) {
        EXPECT_TRUE(bus::isValidSshDestination(taken)) << taken;
    }
}

TEST_F(Ssh, SshEndingMidCallFailsItAsDisconnected) {
    ASSERT_EQ(bus::startRemoteServices({"far-host", {}}), st::kOk);
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kOk);
    const pid_t master = bus::detail::remoteLink()->master();
    std::atomic<bool> killed{false};
    // The call below blocks this thread, so a second one waits for the server to report "hanging"
    // and only then kills ssh; the cut thus falls within the call, not before it.
    std::thread killer([&] {
        // What ssh does when its link is cut: it ends, and its sockets close.
        if (m_server->readLine(20s) == std::optional<std::string>("hanging")) {
            ::kill(master, SIGKILL);
            killed = true;
        }
    });
    const ole::Status status = testsupport::callMember(m_app, "Hang", ole::invoke::kMethod, {}, nullptr);
    // Joined before the assertion, which may return early: destroying a joinable thread would end
    // the whole program. The join also makes the value of killed final.
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_EQ(status, st::kDisconnected);
    // The proxy stays disconnected: a later call fails with the same status.
    EXPECT_EQ(testsupport::callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, nullptr), st::kDisconnected);
}

// drawlink itself: DBUS_SESSION_BUS_ADDRESS names a bus forwarded by ssh -L (here the fake's relay,
// so the daemon sees another process than ours, as it sees sshd through a real forward).
TEST_F(Ssh, ABusForwardedByOtherMeansIsCheckedAsTheDaemonSeesUsAndKeepsTheCallsOnIt) {
    const std::string folder = m_session.dataHome() + "/fwd";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string control = "ControlPath=" + folder + "/ctl";
    ChildProcess master("/usr/bin/python3", {DRAWLINK_FAKE_SSH, "-o", "ControlMaster=yes", "-o", control, "-N", "far"});
    // The control socket must exist first, because the forward request below reaches the running
    // master through it.
    ASSERT_TRUE(testsupport::eventually([&] { return exists(folder + "/ctl"); }));
    const auto realBus = bus::busSocketPath(m_session.busAddress());
    ASSERT_TRUE(realBus);
    // This process only asks the master to add the forward and then exits; the master carries the
    // relay, so it has to live to the end of the test.
    ChildProcess forward("/usr/bin/python3",
                         {DRAWLINK_FAKE_SSH, "-o", control, "-O", "forward", "-L", folder + "/bus:" + *realBus, "far"});
    const auto done = forward.wait(20s);
    ASSERT_TRUE(done && WIFEXITED(*done) && WEXITSTATUS(*done) == 0);
    // The forwarded address is in the environment only while startServices runs. The private
    // session's own address is put back straight after, and the attach works on the connection
    // already opened.
    const std::string saved = m_session.busAddress();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/bus").c_str(), 1);
    ::unsetenv("DRAWLINK_DIRECT");
    ASSERT_EQ(bus::startServices(), st::kOk);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    EXPECT_FALSE(bus::servicesAreRemote());
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &m_app), st::kOk);
    // The host's socket is a path of the host's machine: not tried from here.
    EXPECT_FALSE(bus::proxyIsDirect(m_app));
    ole::Variant count;
    ole::variantInit(count);
    EXPECT_EQ(testsupport::callMember(m_app, "Count", ole::invoke::kPropertyGet, {}, &count), st::kOk);
    EXPECT_EQ(count.i4, 3);
}

TEST(SshForms, BusAddressesSshCommandsAndOptions) {
    // The address is cut at semicolons and commas before escapes are decoded:
    // "/tmp/a%2cb,guid=0123" loses its guid part and only then becomes "/tmp/a,b". Entries without
    // a socket path are passed over for a later one, and a broken escape such as %zz or a cut-off
    // %2 gives no path.
    const std::vector<std::pair<const char*, std::optional<std::string>>> addresses = {
        {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
        {"unix:path=/tmp/a%2cb,guid=0123", "/tmp/a,b"},
        {"unix:abstract=/tmp/dbus-x;unix:path=/tmp/y", "/tmp/y"},
        {"tcp:host=localhost,port=4", std::nullopt},
        {"unix:abstract=/tmp/dbus-x", std::nullopt},
        {"unix:path=/tmp/%zz", std::nullopt},
        {"unix:path=/tmp/%2", std::nullopt},
    };
    for (const auto& [address, path] : addresses) {
        EXPECT_EQ(bus::busSocketPath(address), path) << address;
    }
    using Words = std::vector<std::string>;
    // Null and blank-only values both fall back to plain ssh, so the result has at least one word
    // to run.
    EXPECT_EQ(bus::sshCommand(nullptr), Words{"ssh"});
    EXPECT_EQ(bus::sshCommand(" \t "), Words{"ssh"});
    EXPECT_EQ(bus::sshCommand(" ssh  -F /x/config\t-i k "), (Words{"ssh", "-F", "/x/config", "-i", "k"}));
    EXPECT_EQ(bus::sshCommand("ssh 'a b' $HOME"), (Words{"ssh", "'a", "b'", "$HOME"})) << "no quoting, no expansion";
    // A name is followed by "=" or a blank, and the value may itself contain blanks.
    for (const char* option : {"Port=2222", "ConnectTimeout 5", "IdentityFile=/a b/key"}) {
        EXPECT_TRUE(bus::isValidSshOption(option)) << option;
    }
    // Refused are a missing name, a missing value, a leading dash, a dash within the name and a
    // line break in the value.
    for (const char* option : {"", "=x", "-F/x", "Port", "Port=1\nHost *", "Po-rt=1"}) {
        EXPECT_FALSE(bus::isValidSshOption(option)) << option;
    }
}

} // namespace

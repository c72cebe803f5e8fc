// Who may call drawhost, and what a caller can make it do: a process of another user is refused on
// every kind of call; nothing any caller sends makes drawhost write anywhere but the paths its command
// line names; its trace holds the calls and nothing else.

#include "fault_support.h"

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/services.h"
#include "ole/status.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace faults;
namespace fs = std::filesystem;

TEST(Peers, ACallerOfAnotherUserIsRefusedOnEveryKindOfCall) {
    if (::geteuid() != 0) {
        GTEST_FAIL() << "running a caller as another user needs root (run the suite as root)";
    }
    testsupport::PrivateSession data(testsupport::PrivateSession::Parts::kDataOnly);
    OwnBus daemon(OwnBus::Users::kAnyone); // the daemon lets every user in; drawhost must not
    auto host = Host::drawhost();
    testsupport::ChildProcess stranger(
        "setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", faultsClientProgram(), "probe"});
    std::vector<std::string> lines;
    while (auto line = stranger.readLine(30s)) {
        lines.push_back(*line);
    }
    const auto status = stranger.wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the other user's client failed";
    // drawhost's own refusal, not the daemon's.
    const std::string denied = " org.freedesktop.DBus.Error.AccessDenied: Only processes of user " +
                               std::to_string(::geteuid()) + " may call this server";
    EXPECT_EQ(lines, (std::vector<std::string>{"GetObject" + denied, "GetIDsOfNames" + denied, "Release" + denied,
                                               "Introspect" + denied, "Describe" + denied, "Enqueue" + denied,
                                               "Command" + denied}));
    // Its own user is still served, and the stranger holds nothing.
    RawBus own;
    EXPECT_TRUE(own.idOf(host->uniqueName(), "/org/drawlink/obj/1", "ActiveDocument"));
    EXPECT_EQ(exportedObjects(own.get(), host->uniqueName()), 1u);
    EXPECT_TRUE(host->stopsCleanly());
}

// A client that tells drawhost, in a unicast NameOwnerChanged of its own, that another client left: the
// victim keeps its objects and its waiting GetPoint, whoever the forger runs as.
struct Forger {
    const char* name;
    bool otherUser;
    const char* mode;   // faults_client's: on the bus, or on a direct connection of the forger's own
    const char* answer; // the line the forger's own last call gets, after its forgeries
};

class ForgedDeparture : public ::testing::TestWithParam<Forger> {};

TEST_P(ForgedDeparture, LeavesTheVictimsObjectsAndRequestInPlace) {
    const Forger& forger = GetParam();
    if (forger.otherUser && ::geteuid() != 0) {
        GTEST_FAIL() << "running a caller as another user needs root (run the suite as root)";
    }
    testsupport::PrivateSession data(testsupport::PrivateSession::Parts::kDataOnly);
    OwnBus daemon(OwnBus::Users::kAnyone);
    auto host = Host::drawhost({"--wait-input"});
    const std::string& name = host->uniqueName();
    RawBus victim;
    RawBus console;
    const std::string document = victim.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument");
    const std::string utility = victim.objectOf(name, document, "Utility");
    auto point = victim.invokeAsync(name, utility, "GetPoint", 1, [](sd_bus_message* m) {
        appendText(m, u"Forged: ");
        appendMissing(m);
    });
    ASSERT_TRUE(waitForCommandLine(console.get(), name, "Forged: "));
    const auto objects = exportedObjects(console.get(), name);
    ASSERT_EQ(objects, 3u);

    const std::vector<std::string> forge{forger.mode, victim.uniqueName()};
    auto forging = forger.otherUser
                       ? std::make_unique<testsupport::ChildProcess>(
                             "setpriv", std::vector<std::string>{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                                 faultsClientProgram(), forge[0], forge[1]})
                       : std::make_unique<testsupport::ChildProcess>(faultsClientProgram(), forge);
    std::vector<std::string> lines;
    while (auto line = forging->readLine(30s)) {
        lines.push_back(*line);
    }
    const auto status = forging->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the forger failed";
    std::string expected = forger.answer;
    if (forger.otherUser) {
        expected += std::to_string(::geteuid()) + " may call this server";
    }
    EXPECT_EQ(lines, std::vector<std::string>{expected});

    EXPECT_EQ(exportedObjects(console.get(), name), objects);
    EXPECT_FALSE(point->done) << "the forged departure ended the victim's request";
    ASSERT_TRUE(enqueue(console.get(), name, "5,6"));
    ASSERT_TRUE(victim.wait(*point));
    ASSERT_TRUE(point->reply.ok) << point->reply.errorName << ": " << point->reply.errorMessage;
    EXPECT_EQ(point->reply.resultDoubles(), (std::vector<double>{5, 6, 0}));
    EXPECT_TRUE(victim.idOf(name, document, "ModelSpace")) << "the victim's document was dropped";
    EXPECT_TRUE(host->stopsCleanly());
}

INSTANTIATE_TEST_SUITE_P(Peers, ForgedDeparture,
                         ::testing::Values(Forger{"SameUser", false, "forge", "Describe ok"},
                                           Forger{"AnotherUser", true, "forge",
                                                  "Describe org.freedesktop.DBus.Error.AccessDenied: Only "
                                                  "processes of user "},
                                           // Writes the daemon's name, and the victim's, as senders.
                                           Forger{"SameUserOnADirectConnection", false, "forge-direct",
                                                  "GetObject ok"}),
                         [](const auto& row) { return std::string(row.param.name); });

// drawhost's direct socket: in a folder of its own that only its user may enter, and even with the
// folder opened up, a connection of another user is closed before anything is read from it.
TEST(Peers, TheDirectSocketServesOnlyItsOwnUser) {
    if (::geteuid() != 0) {
        GTEST_FAIL() << "running a caller as another user needs root (run the suite as root)";
    }
    testsupport::PrivateSession data(testsupport::PrivateSession::Parts::kDataOnly);
    OwnBus daemon(OwnBus::Users::kAnyone);
    auto host = Host::drawhost();
    RawBus own;
    Reply address = own.call(host->uniqueName(), bus::kRunningPath, "org.drawlink.Direct1", "Address", {});
    ASSERT_TRUE(address.ok) << address.errorName << ": " << address.errorMessage;
    const char* text = nullptr;
    ASSERT_GT(sd_bus_message_read_basic(address.message, 's', &text), 0);
    const fs::path socket = text;
    const fs::path folder = socket.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const auto answer = [&](bool otherUser) {
        std::vector<std::string> arguments{faultsClientProgram(), "direct", socket.string()};
        if (otherUser) {
            arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        } else {
            arguments.erase(arguments.begin());
        }
        testsupport::ChildProcess client(otherUser ? "setpriv" : faultsClientProgram(), arguments);
        std::string lines;
        while (auto line = client.readLine(30s)) {
            lines += *line;
        }
        client.wait(30s);
        return lines;
    };
    EXPECT_EQ(answer(false), "GetObject ok");
    // The test's own folders above it let anyone through; drawhost's folder alone keeps the stranger out.
    for (const fs::path& above : {folder.parent_path(), folder.parent_path().parent_path()}) {
        fs::permissions(above, fs::perms::others_exec, fs::perm_options::add);
    }
    EXPECT_EQ(answer(true), "connect EACCES") << "the folder lets no other user reach the socket";
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(socket, fs::perms::all, fs::perm_options::add);
    EXPECT_EQ(answer(true), "GetObject closed") << "drawhost checks the connecting user itself";
    // Nothing of the stranger's stays, and the own user is still served.
    EXPECT_EQ(exportedObjects(own.get(), host->uniqueName()), 1u);
    EXPECT_EQ(answer(false), "GetObject ok");
    EXPECT_TRUE(host->stopsCleanly());
}

// A process of another user holds the running-object name: the client sees that before it sends
// anything, and refuses to use it.
TEST(Peers, TheClientSendsNothingToARunningObjectOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a server as another user needs root";
    }
    testsupport::PrivateSession data(testsupport::PrivateSession::Parts::kDataOnly);
    OwnBus daemon(OwnBus::Users::kAnyone);
    ASSERT_EQ(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), ole::status::kOk);
    testsupport::ChildProcess impostor(
        "setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", faultsClientProgram(), "impostor"});
    ASSERT_EQ(impostor.readLine(30s), "ready");
    ASSERT_EQ(bus::startServices(), ole::status::kOk);
    ole::Dispatch* app = nullptr;
    EXPECT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), ole::status::kWrongServerIdentity);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(ole::statusMessage(ole::status::kWrongServerIdentity),
              "The running instance belongs to another user; it is not used");
    bus::stopServices();
    // The marker call arrives after anything the attach could have sent.
    RawBus own;
    own.call(bus::runningObjectName(bus::kDrawhostClassId), "/", "org.drawlink.Test", "Quit", {});
    std::vector<std::string> lines;
    while (auto line = impostor.readLine(30s)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"call Quit"});
    const auto status = impostor.wait(30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

// Every place a program writes to without being told (working folder, home, temporary folder, the XDG
// folders) is a folder of this test; drawhost is told two paths. Clients then send every text that
// looks like a path and every call that changes something.
TEST(Peers, NothingAClientSendsMakesDrawhostWriteOutsideThePathsItWasGiven) {
    testsupport::PrivateSession session;
    const fs::path root = fs::path(session.dataHome()).parent_path() / "peer-root";
    for (const char* folder : {"work", "home", "tmp", "config", "cache", "runtime"}) {
        fs::create_directories(root / folder);
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    const fs::path trace = root / "work" / "trace.jsonl";
    const fs::path saved = root / "work" / "saved.dxf";
    const std::string secret = "console text that is not a call";
    std::unique_ptr<Host> host;
    {
        // The environment drawhost inherits; the test's own is put back at once.
        std::vector<std::pair<std::string, std::optional<std::string>>> kept;
        const auto set = [&](const char* name, const fs::path& value) {
            const char* old = std::getenv(name);
            kept.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        };
        set("HOME", root / "home");
        set("TMPDIR", root / "tmp");
        set("XDG_CONFIG_HOME", root / "config");
        set("XDG_CACHE_HOME", root / "cache");
        set("XDG_RUNTIME_DIR", root / "runtime");
        const fs::path here = fs::current_path();
        fs::current_path(root / "work");
        host = Host::drawhost({"--trace", trace.string(), "--save-on-exit", saved.string()});
        fs::current_path(here);
        for (const auto& [name, value] : kept) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    const std::string& name = host->uniqueName();
    std::size_t requests = 0;
    {
        RawBus client;
        const std::string document = client.objectOf(name, "/org/drawlink/obj/1", "ActiveDocument");
        const std::string utility = client.objectOf(name, document, "Utility");
        const std::string space = client.objectOf(name, document, "ModelSpace");
        const std::string sets = client.objectOf(name, document, "SelectionSets");
        requests += 4;
        const std::u16string paths[] = {u"../../../../tmp/drawlink-evil.dxf", u"/tmp/drawlink-evil.dxf",
                                        u"~/drawlink-evil", u"file:///tmp/drawlink-evil", u"C:\\drawlink-evil.dxf"};
        for (const auto& path : paths) {
            client.invoke(name, utility, "Prompt", 1, [&](sd_bus_message* m) { appendText(m, path); });
            client.invoke(name, sets, "Add", 1, [&](sd_bus_message* m) { appendText(m, path); });
            client.invoke(name, "/org/drawlink/obj/1", "Name", 4, [&](sd_bus_message* m) { appendText(m, path); },
                          {-3});
            requests += 3;
        }
        client.invoke(name, space, "AddLine", 1, [](sd_bus_message* m) {
            appendPoint(m, 1, 1, 0);
            appendPoint(m, 0, 0, 0);
        });
        ++requests;
        // A path typed as the answer to a GetString is only a text.
        ASSERT_TRUE(enqueue(client.get(), name, "/tmp/drawlink-evil.dxf"));
        client.invoke(name, utility, "GetString", 1, [](sd_bus_message* m) {
            appendText(m, u"Name: ");
            appendInt32(m, 1);
        });
        ++requests;
        // Console input no request takes is never a call.
        ASSERT_TRUE(enqueue(client.get(), name, secret));
    }
    ASSERT_TRUE(host->stopsCleanly());

    EXPECT_EQ(filesUnder(root), (std::set<std::string>{"work/trace.jsonl", "work/saved.dxf"}));
    EXPECT_EQ(filesUnder(session.dataHome()), (std::set<std::string>{"drawlink/classes/AutoCAD.Application"}));
    EXPECT_FALSE(fs::exists("/tmp/drawlink-evil.dxf"));

    // The trace: one call record per request, and nothing of what came through the console.
    std::ifstream in(trace);
    std::size_t records = 0;
    for (std::string line; std::getline(in, line); ++records) {
        SCOPED_TRACE(line);
        const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        QStringList keys = record.keys();
        keys.sort();
        EXPECT_TRUE(keys == QStringList({"args", "byrefOut", "error", "invoke", "member", "named", "object", "seq"}) ||
                    keys == QStringList({"args", "byrefOut", "invoke", "member", "named", "object", "result", "seq"}))
            << keys.join(",").toStdString();
        EXPECT_EQ(line.find(secret), std::string::npos);
    }
    EXPECT_EQ(records, requests);
}

} // namespace

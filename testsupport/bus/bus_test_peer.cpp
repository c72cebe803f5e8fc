// bus_test_peer: the other process of the wire tests.
//
//   bus_test_peer serve {CLASS-ID} [SPARE]  serves a TestObject as the running object of the class,
//                                     with a control object org.drawlink.Test1 at /org/drawlink/test:
//                                     Describe() -> s (objects, exported, peers, queued, serving,
//                                     lookups answered), References(s peer) -> s, Repeat(s n) -> s of n
//                                     "x" (a reply past the bus limits), Quit(). With SPARE, once it
//                                     serves it may open only SPARE more files (a host whose descriptors
//                                     went elsewhere); what the server logs goes to standard error
//   bus_test_peer hold PROGID N       attaches, takes N Child objects, prints "ready", then waits to be
//                                     killed (a client that dies holding references)
//   bus_test_peer hang PROGID         attaches, prints "calling" and calls Hang (a client that dies
//                                     during a call)
//   bus_test_peer stranger NAME UID   as user UID (when started as root), asks NAME for its running
//                                     object and prints the error name, or "ok"
// A serving peer prints "ready <unique name>" once it owns its name.

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/running.h"
#include "bus/server.h"
#include "bus/services.h"
#include "ole/live.h"
#include "testsupport/test_object.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::uint64_t nowMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Waits for the bus as an event loop would: the socket's events, or the connection's own deadline.
void waitForBus(const bus::Server& server, int longestMs) {
    int timeoutMs = longestMs;
    const std::uint64_t deadline = server.timeout();
    if (deadline != UINT64_MAX) {
        const std::uint64_t now = nowMicroseconds();
        timeoutMs = deadline <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((deadline - now) / 1000 + 1, 1000));
    }
    pollfd p{server.fd(), static_cast<short>(server.events()), 0};
    ::poll(&p, 1, timeoutMs);
}

// Lowers the descriptor limit so that exactly `spare` more files can be opened: numbers from the
// lowest free one up, less those already taken above it (inherited ones, say).
bool leaveSpareDescriptors(int spare) {
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next < 0) {
        return false;
    }
    ::close(next);
    const auto takenBelow = [](int from, int to) {
        int taken = 0;
        for (int fd = from; fd < to; ++fd) {
            taken += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
        }
        return taken;
    };
    int limit = next + spare;
    for (int taken = takenBelow(next, limit); next + spare + taken != limit; taken = takenBelow(next, limit)) {
        limit = next + spare + taken;
    }
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
        return false;
    }
    descriptors.rlim_cur = static_cast<rlim_t>(limit);
    return ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
}

int serve(const char* classText, int spareDescriptors) {
    const auto classId = ole::parseGuid(classText != nullptr ? classText : "");
    if (!classId || ole::failed(bus::startServices())) {
        std::fprintf(stderr, "bus_test_peer: cannot start\n");
        return 2;
    }
    std::unique_ptr<bus::Server> server;
    if (ole::failed(bus::Server::create(bus::servicesBus(), &server))) {
        return 2;
    }
    bool quit = false;
    testsupport::TestHost host;
    std::string servedCaller;
    bool callerGone = false;
    host.nestedLoop = [&](const std::function<bool()>& done) {
        while (!done() && !quit) {
            if (ole::failed(server->processIo())) {
                quit = true;
                break;
            }
            if (!done()) {
                waitForBus(*server, 20);
            }
        }
    };
    host.callerPresent = [&] { return !(callerGone && servedCaller == server->currentCaller()); };
    server->setPeerGoneHandler([&](const std::string& name) {
        if (name == server->currentCaller()) {
            servedCaller = name;
            callerGone = true;
        }
    });

    server->setLogHandler([](const std::string& line) { std::fprintf(stderr, "bus_test_peer: %s\n", line.c_str()); });
    // Every TestObject has the same members.
    server->setKindSource([](ole::Dispatch* object) {
        return dynamic_cast<testsupport::TestObject*>(object) != nullptr ? std::string("TestObject") : std::string();
    });
    auto* root = new testsupport::TestObject(&host);
    const ole::Status registered = server->registerActiveObject(*classId, root);
    root->release();
    if (ole::failed(registered)) {
        std::fprintf(stderr, "bus_test_peer: cannot register: %08X\n", registered);
        return 2;
    }
    server->exportControl("/org/drawlink/test", "org.drawlink.Test1",
                          {{"Describe", 0, bus::ControlMethod::Returns::kString,
                            [&](const std::vector<std::string>&) {
                                return bus::ControlResult::ok(
                                    "objects=" + std::to_string(ole::liveCounts().objects) +
                                    " exported=" + std::to_string(server->exportedObjects()) +
                                    " peers=" + std::to_string(server->knownPeers()) +
                                    " queued=" + std::to_string(server->queuedCalls()) +
                                    " serving=" + (server->serving() ? "1" : "0") +
                                    " lookups=" + std::to_string(testsupport::TestObject::lookupsServed()));
                            }},
                           {"References", 1, bus::ControlMethod::Returns::kString,
                            [&](const std::vector<std::string>& args) {
                                return bus::ControlResult::ok(std::to_string(server->referencesHeldBy(args[0])));
                            }},
                           {"Repeat", 1, bus::ControlMethod::Returns::kString,
                            [&](const std::vector<std::string>& args) {
                                return bus::ControlResult::ok(std::string(std::stoul(args[0]), 'x'));
                            }},
                           {"Quit", 0, bus::ControlMethod::Returns::kNothing, [&](const std::vector<std::string>&) {
                                quit = true;
                                return bus::ControlResult::ok();
                            }}});
    if (spareDescriptors >= 0 && !leaveSpareDescriptors(spareDescriptors)) {
        std::fprintf(stderr, "bus_test_peer: cannot lower the descriptor limit\n");
        return 2;
    }
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus::servicesBus(), &unique);
    std::printf("ready %s\n", unique);
    std::fflush(stdout);
    while (!quit) {
        if (ole::failed(server->pump()) || quit) {
            break;
        }
        waitForBus(*server, 1000);
    }
    server.reset();
    bus::stopServices();
    // Every object the peers were given must be gone once the server is.
    return ole::liveCounts() == ole::LiveCounts{} ? 0 : 3;
}

int hold(const char* progId, int count) {
    bus::startServices();
    ole::Dispatch* app = nullptr;
    if (ole::failed(bus::attachRunningObject(progId, &app))) {
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        ole::Variant child;
        ole::variantInit(child);
        if (ole::failed(testsupport::callMember(app, "Child", ole::invoke::kMethod, {}, &child))) {
            return 2;
        }
        // Kept on purpose: this client is killed while it holds them.
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

int hang(const char* progId) {
    bus::startServices();
    ole::Dispatch* app = nullptr;
    if (ole::failed(bus::attachRunningObject(progId, &app))) {
        return 2;
    }
    std::printf("calling\n");
    std::fflush(stdout);
    testsupport::callMember(app, "Hang", ole::invoke::kMethod, {}, nullptr);
    return 0;
}

int stranger(const char* name, const char* uidText) {
    const auto uid = static_cast<uid_t>(std::strtoul(uidText, nullptr, 10));
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
        std::fprintf(stderr, "bus_test_peer: cannot become user %u\n", static_cast<unsigned>(uid));
        return 2;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return 2;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, name, bus::kRunningPath, bus::kRunningInterface, "GetObject", &error, &reply,
                                     "s", ole::toString(bus::kDrawhostClassId).c_str());
    std::printf("%s\n", r >= 0 ? "ok" : (error.name != nullptr ? error.name : "failed"));
    std::fflush(stdout);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && (argc == 3 || argc == 4)) {
        return serve(argv[2], argc == 4 ? std::atoi(argv[3]) : -1);
    }
    if (mode == "hold" && argc == 4) {
        return hold(argv[2], std::atoi(argv[3]));
    }
    if (mode == "hang" && argc == 3) {
        return hang(argv[2]);
    }
    if (mode == "stranger" && argc == 4) {
        return stranger(argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: bus_test_peer serve {CLASS-ID} [SPARE] | hold PROGID N | hang PROGID | stranger NAME UID\n");
    return 64;
}

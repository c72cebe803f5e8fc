// ui_test_host: a running host for the start-up and shutdown tests. It registers itself under the
// host's ProgID, serves one application object as the running object of the host's class, and
// answers questions about its peers at once on a control object:
//
//   /org/drawlink/uitesthost  org.drawlink.UiTestHost1
//     References(s peer) -> s   how many references that peer holds, in decimal
//     PeersGone() -> s          the unique names of the peers that have left, joined by ','
//
// It writes "ready" to standard output once it can be attached to, and runs until it is killed or
// its bus goes away.

#include "bus/classes.h"
#include "bus/registry.h"
#include "bus/server.h"
#include "bus/services.h"
#include "ole/object.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace {

// An application object that knows no members: the start-up calls none.
class Application final : public ole::RefCounted<ole::Dispatch> {
public:
    ole::Status getIDsOfNames(const ole::Guid&, const ole::OleChar* const*, std::uint32_t count, ole::LocaleId,
                              ole::DispId* ids) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            ids[i] = ole::kDispIdUnknown;
        }
        return ole::status::kUnknownName;
    }
    ole::Status invoke(ole::DispId, const ole::Guid&, ole::LocaleId, std::uint16_t, ole::DispParams&, ole::Variant*,
                       ole::ExcepInfo*, std::uint32_t*) override {
        return ole::status::kMemberNotFound;
    }
};

int fail(const char* what, ole::Status status) {
    std::fprintf(stderr, "ui_test_host: %s failed: %s\n", what, ole::statusMessage(status).c_str());
    return 1;
}

int pollTimeout(std::uint64_t deadlineMicros) {
    if (deadlineMicros == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicros =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return deadlineMicros <= nowMicros ? 0 : static_cast<int>((deadlineMicros - nowMicros + 999) / 1000);
}

} // namespace

int main() {
    if (const auto s = bus::startServices(); ole::failed(s)) {
        return fail("startServices", s);
    }
    std::unique_ptr<bus::Server> server;
    if (const auto s = bus::Server::create(bus::servicesBus(), &server); ole::failed(s)) {
        return fail("Server::create", s);
    }
    std::string gone;
    server->setPeerGoneHandler([&gone](const std::string& peer) { gone += (gone.empty() ? "" : ",") + peer; });

    bus::Server* const s = server.get();
    std::vector<bus::ControlMethod> methods;
    methods.push_back({"References", 1, bus::ControlMethod::Returns::kString, [s](const std::vector<std::string>& a) {
                           return bus::ControlResult::ok(std::to_string(s->referencesHeldBy(a.at(0))));
                       }});
    methods.push_back({"PeersGone", 0, bus::ControlMethod::Returns::kString,
                       [&gone](const std::vector<std::string>&) { return bus::ControlResult::ok(gone); }});
    if (const auto st = server->exportControl("/org/drawlink/uitesthost", "org.drawlink.UiTestHost1", methods);
        ole::failed(st)) {
        return fail("exportControl", st);
    }

    const auto application = ole::Ref<Application>::adopt(new Application);
    if (const auto st = server->registerActiveObject(bus::kDrawhostClassId, application.get()); ole::failed(st)) {
        return fail("registerActiveObject", st);
    }
    if (const auto st = bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId); ole::failed(st)) {
        return fail("registerClass", st);
    }
    std::puts("ready");
    std::fflush(stdout);

    for (;;) {
        pollfd p{server->fd(), static_cast<short>(server->events()), 0};
        if (::poll(&p, 1, pollTimeout(server->timeout())) < 0 && errno != EINTR) {
            std::perror("ui_test_host: poll");
            return 1;
        }
        if (ole::failed(server->pump())) {
            break; // the bus is gone
        }
    }
    server.reset();
    bus::stopServices();
    return 0;
}

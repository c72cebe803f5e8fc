// The C++ client library's two ways to a drawhost on another machine, for the remote suite:
//   remote_client ssh [user@]host   the services through ssh (bus::startRemoteServices)
//   remote_client session           the session bus DBUS_SESSION_BUS_ADDRESS names, as drawlink attaches
//                                   (pointed at a bus forwarded by hand)
// Either way: attaches, reads ActiveDocument.ModelSpace.Count, writes a text on the host's command
// line, then prints "<direct|bus> <count>". Exit 1 with the error's text when anything fails.

#include "automation/automation.h"
#include "bus/attach.h"
#include "bus/proxy.h"
#include "bus/remote.h"
#include "bus/services.h"
#include "ole/object.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr automation::ArgumentKind kText[] = {automation::ArgumentKind::Text};
constexpr automation::CallDescriptor kActiveDocument{automation::CallKind::Method, "ActiveDocument"};
constexpr automation::CallDescriptor kModelSpace{automation::CallKind::Method, "ModelSpace"};
constexpr automation::CallDescriptor kUtility{automation::CallKind::Method, "Utility"};
constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};
constexpr automation::CallDescriptor kPrompt{automation::CallKind::Method, "Prompt", kText};

void run() {
    ole::Dispatch* object = nullptr;
    const ole::Status status = bus::attachRunningObject("AutoCAD.Application", &object);
    const auto host = ole::Ref<ole::Dispatch>::adopt(object);
    if (ole::failed(status)) {
        throw automation::AutomationError(status);
    }
    const automation::AutomationValue app = automation::AutomationValue::fromObject(host.get());
    automation::AutomationValue document;
    automation::InvokeByName(&document, app, kActiveDocument);
    automation::AutomationValue space;
    automation::InvokeByName(&space, document, kModelSpace);
    automation::AutomationValue count;
    automation::InvokeByName(&count, space, kCount);
    automation::AutomationValue utility;
    automation::InvokeByName(&utility, document, kUtility);
    automation::InvokeByName(nullptr, utility, kPrompt, {"from C++"});
    std::printf("%s %d\n", bus::proxyIsDirect(host.get()) ? "direct" : "bus", count.toInt32());
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    ole::Status started = ole::status::kInvalidArgument;
    if (mode == "ssh" && argc == 3) {
        started = bus::startRemoteServices(bus::RemoteTarget{argv[2], {}});
    } else if (mode == "session" && argc == 2) {
        started = bus::startServices();
    } else {
        std::fprintf(stderr, "usage: remote_client ssh [user@]host | remote_client session\n");
        return 2;
    }
    int code = 1;
    try {
        if (ole::failed(started)) {
            throw automation::AutomationError(started);
        }
        run();
        code = 0;
    } catch (const automation::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    bus::stopServices();
    return code;
}

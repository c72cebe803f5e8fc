// A program of someone else's, built against the installed client libraries only: attaches to the
// running host, reads ActiveDocument.ModelSpace.Count, writes a text on its command line, and prints
// the count. Exit 1 with the error's text when anything fails.
#include <drawlink/automation/automation.h>
#include <drawlink/bus/attach.h>
#include <drawlink/bus/services.h>
#include <drawlink/ole/object.h>

#include <cstdio>
#include <string>

namespace {

// Prompt's descriptor lists one text argument; the four above it in the object path take none and
// so leave the list out.
constexpr automation::ArgumentKind kText[] = {automation::ArgumentKind::Text};
constexpr automation::CallDescriptor kActiveDocument{automation::CallKind::Method, "ActiveDocument"};
constexpr automation::CallDescriptor kModelSpace{automation::CallKind::Method, "ModelSpace"};
constexpr automation::CallDescriptor kUtility{automation::CallKind::Method, "Utility"};
constexpr automation::CallDescriptor kCount{automation::CallKind::Method, "Count"};
constexpr automation::CallDescriptor kPrompt{automation::CallKind::Method, "Prompt", kText};

int run() {
    ole::Dispatch* object = nullptr;
    const ole::Status status = bus::attachRunningObject("AutoCAD.Application", &object);
    // Takes over the reference that came with the attach. It stands before the status test so that
    // the throw below also passes through this owner.
    const auto host = ole::Ref<ole::Dispatch>::adopt(object);
    if (ole::failed(status)) {
        throw automation::AutomationError(status);
    }
    // The value adds a reference of its own, so `host` and `app` each release one when run() ends.
    const automation::AutomationValue app = automation::AutomationValue::fromObject(host.get());
    automation::AutomationValue document;
    automation::InvokeByName(&document, app, kActiveDocument);
    automation::AutomationValue space;
    automation::InvokeByName(&space, document, kModelSpace);
    automation::AutomationValue count;
    automation::InvokeByName(&count, space, kCount);
    automation::AutomationValue utility;
    automation::InvokeByName(&utility, document, kUtility);
    const std::string text = "the model space holds " + std::to_string(count.toInt32()) + " entities";
    // A null destination means the call's result is not wanted. The braces must match kText: one
    // argument, of kind text.
    automation::InvokeByName(nullptr, utility, kPrompt, {text});
    std::printf("%d\n", count.toInt32());
    return 0;
}

} // namespace

int main() {
    // The services must be up before run() attaches, and they stop after it has returned or
    // thrown, when its local values have already let go of the host's objects.
    bus::startServices();
    int code = 1;
    try {
        code = run();
    } catch (const automation::Error& e) {
        std::fprintf(stderr, "client: %s\n", e.what());
    }
    bus::stopServices();
    return code;
}

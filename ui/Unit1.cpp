#include "ui/Unit1.h"

#include "automation/errors.h"
#include "automation/value.h"
#include "host/uautocad.h"
#include "ole/object.h"

#include <string_view>

// The platform's automation services: our bus services on Linux, the system's on Windows. Both offer
// the same attach.
#if defined(_WIN32)
#include "com/attach.h"
namespace services = com;
#else
#include "bus/attach.h"
namespace services = bus;
#endif

namespace {

// The host is looked up under this identifier; nothing changes it.
constexpr std::string_view kHostProgId = "AutoCAD.Application";

} // namespace

void TForm1::FormCreate(TObject* /*Sender*/) {
    ole::Dispatch* object = nullptr;
    const ole::Status status = services::attachRunningObject(kHostProgId, &object);
    // The local reference goes when this handler ends, whether the attach failed or not.
    const auto host = ole::Ref<ole::Dispatch>::adopt(object);
    if (ole::failed(status)) {
        throw automation::AutomationError(status);
    }
    UAutoCAD::AcadApp = automation::AutomationValue::fromObject(host.get());
}

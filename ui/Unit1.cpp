#include "ui/Unit1.h"

#include "automation/errors.h"
#include "automation/value.h"
#include "host/uautocad.h"
#include "ole/object.h"

#include <string_view>

namespace {

// The host is looked up under this identifier; nothing changes it.
constexpr std::string_view kHostProgId = "AutoCAD.Application";

} // namespace

void ui::ScenarioForm::FormCreate(TObject* /*Sender*/) {
    ole::Dispatch* object = nullptr;
    const ole::Status status = m_attach(kHostProgId, &object);
    // The local reference goes when this handler ends, whether the attach failed or not.
    const auto host = ole::Ref<ole::Dispatch>::adopt(object);
    if (ole::failed(status)) {
        throw automation::AutomationError(status);
    }
    UAutoCAD::AcadApp = automation::AutomationValue::fromObject(host.get());
}

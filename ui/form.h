#pragma once
// The main window's handlers, the same for every front end. Each front end (ui/linux/ on Linux,
// ui/win32/ on Windows) declares its own TForm1, derived from ui::ScenarioForm, which raises these
// handlers from its controls and answers what they ask of the window. Nothing here names a toolkit
// type, and nothing here chooses the automation services: the program's entry hands the form its
// attach to the running host.

#include "ole/status.h"
#include "ui/platform.h"

#include <string_view>

namespace ole {
class Dispatch;
}

namespace ui {

// Finds the running object registered under a class identifier (the platform's services do).
using AttachFunction = ole::Status (*)(std::string_view progId, ole::Dispatch** out);

class ScenarioForm {
public:
    // The event handlers, in declaration order of the form (ui/Unit1.h says where each is defined).
    // Each takes the control that raised the event and does not look at it.
    void FormCreate(TObject* Sender);
    void btnSelectOnScreenClick(TObject* Sender);
    void SelectOnScreenAllClick(TObject* Sender);
    void btnSelectAtPointClick(TObject* Sender);
    void btnSelectByPolygonClick(TObject* Sender);
    void btnGetPointClick(TObject* Sender);
    void btnGetCornerClick(TObject* Sender);
    void btnGetAngleClick(TObject* Sender);
    void btnGetDistanceClick(TObject* Sender);
    void btnGetIntegerClick(TObject* Sender);
    void btnPromptClick(TObject* Sender);
    void btnGetEntityClick(TObject* Sender);

    // The chosen item of "Select By Polygon Mode", read when SelectByPolygon is clicked.
    virtual int selectByPolygonModeIndex() const = 0;
    // The window that owns the confirmation box.
    virtual WindowHandle confirmationOwner() = 0;

protected:
    explicit ScenarioForm(AttachFunction attach) : m_attach(attach) {}
    ScenarioForm(const ScenarioForm&) = default;
    ScenarioForm& operator=(const ScenarioForm&) = default;
    virtual ~ScenarioForm() = default;

private:
    AttachFunction m_attach;
};

} // namespace ui

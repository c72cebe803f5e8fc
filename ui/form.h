#pragma once
// What the scenario handlers need from the main window, the same for every front end. Each front end
// (ui/qt/ on Linux, ui/win32/ on Windows) declares its own TForm1 with the twelve handlers and derives it
// from ui::ScenarioForm; the handlers' sources are shared and include ui/Unit1.h, which picks the front
// end's declaration. Nothing here names a toolkit type.

#if defined(_WIN32)
struct HWND__;
// The sender of an event: the window handle of the control that raised it.
using TObject = HWND__;
#else
class QObject;
// The sender of an event: the control that raised it.
using TObject = QObject;
#endif

namespace ui {

// A window as the boxes take it: a QWidget* under Qt, an HWND under Win32. Only the front end that
// made it looks inside.
using WindowHandle = void*;

class ScenarioForm {
public:
    // The chosen item of "Select By Polygon Mode", read when SelectByPolygon is clicked.
    virtual int selectByPolygonModeIndex() const = 0;
    // The window that owns the confirmation box.
    virtual WindowHandle confirmationOwner() = 0;

protected:
    ScenarioForm() = default;
    ScenarioForm(const ScenarioForm&) = default;
    ScenarioForm& operator=(const ScenarioForm&) = default;
    virtual ~ScenarioForm() = default;
};

} // namespace ui

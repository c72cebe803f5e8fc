#pragma once
// The two names the shared handlers take from a front end, and the one place that says which front
// end this build has: Qt Widgets on Linux (ui/linux/), the Win32 window on Windows (ui/win32/).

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

} // namespace ui

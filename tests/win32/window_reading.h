#pragma once
// Reading windows as a person sees them: what the Win32 reader prints and the in-process tests check.
// Texts are UTF-8.

#include <string>
#include <vector>

#include <windows.h>

namespace winread {

struct Control {
    HWND handle = nullptr;
    HWND parent = nullptr;
    std::string className;
    std::string text;
    int id = 0;
    RECT rect = {};   // in the parent's client area
    RECT client = {}; // in the top-level window's client area
    int order = 0;    // among its siblings, in the system's order (the tab order)
    int depth = 0;    // 1 for a child of the top-level window
    LONG style = 0;
    bool visible = false;
    bool enabled = false;
    bool tabStop = false;
    bool defaultButton = false;
    bool checked = false;
    std::string kind; // "pushbutton", "defpushbutton", "groupbox", "radiobutton", "text", "icon", "ownerdraw", "other"
    HICON icon = nullptr; // what a static control of kind "icon" shows
    std::string fontFace;
    int fontHeight = 0;
};

struct TopWindow {
    HWND handle = nullptr;
    DWORD processId = 0;
    std::string className;
    std::string title;
    RECT rect = {};
    int clientWidth = 0;
    int clientHeight = 0;
    HWND owner = nullptr;
    bool visible = false;
    bool enabled = false;
};

// Where a window's thread takes keys: its active window, the control with the keyboard focus (either may
// be null), and whether that active window is the system's foreground window.
struct InputState {
    HWND active = nullptr;
    HWND focus = nullptr;
    bool foreground = false;
};

std::string narrow(const std::wstring& wide);
std::wstring widen(const std::string& utf8);

// Top-level windows; an empty title, class or process id matches any.
std::vector<TopWindow> topWindows(const std::string& title, const std::string& className, DWORD processId);
TopWindow describeTop(HWND window);

// Every control below `window`, depth first in the system's order.
std::vector<Control> controls(HWND window);

// The input state of the thread that owns `window` (read across processes).
InputState inputState(HWND window);

// A button's caption without its accelerator marks ("&Yes" is "Yes").
std::string plainCaption(const std::string& caption);

// A JSON string literal of a UTF-8 text.
std::string jsonString(const std::string& text);

// JSON objects, one line each.
std::string toJson(const TopWindow& window);
std::string toJson(const Control& control);
std::string toJson(const InputState& state);

} // namespace winread

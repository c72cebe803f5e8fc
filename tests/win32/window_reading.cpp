/*
 * Takes snapshots of windows through Win32 calls and renders them as JSON lines. A top-level
 * search runs from topWindows through EnumWindows into visitTop, which fills a description by
 * describeTop and keeps it if it passes the filters; a control walk runs from controls into the
 * recursive collect. Texts arrive as UTF-16 and leave collection as UTF-8 through narrow, so
 * comparisons and output work on UTF-8. Nothing is cached between calls, so a result holds only
 * what was true while it was read. Texts and some control details are fetched with SendMessageW,
 * which waits for the window's own thread to answer.
 */
#include "tests/win32/window_reading.h"

#include <cstdio>

namespace winread {
namespace {

std::string windowText(HWND window) {
    // WM_GETTEXT works across processes; GetWindowText does not for controls of another process.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) {
        return {};
    }
    // WM_GETTEXT counts the terminator in its buffer size but not in its result: "&Yes" has length
    // 4, needs 5 units here and is cut back to 4 below. The resize also covers a text that became
    // shorter between the two messages.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return narrow(text);
}

std::string classOf(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return length > 0 ? narrow(std::wstring(name, static_cast<std::size_t>(length))) : std::string();
}

// The quotes are part of the result, because a pointer is not a JSON number. Fields that may be
// null are tested by the callers, which write a bare null instead.
std::string handleText(const void* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "\"%p\"", handle);
    return text;
}

// Turns edges into position and size: left 10, top 20, right 110, bottom 45 gives [10,20,100,25].
std::string rectText(const RECT& r) {
    char text[96];
    std::snprintf(text, sizeof text, "[%ld,%ld,%ld,%ld]", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right - r.left), static_cast<long>(r.bottom - r.top));
    return text;
}

std::string kindOf(const std::string& className, LONG style) {
    if (className == "Button") {
        // The button type is a number in the low bits, not a set of flags, so it must be masked
        // out before comparing. Style 0x50010001 (child, visible, tab stop, type 1) masks to 1,
        // "defpushbutton". Check boxes fall to "other".
        switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
            return "pushbutton";
        case BS_DEFPUSHBUTTON:
            return "defpushbutton";
        case BS_GROUPBOX:
            return "groupbox";
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return "radiobutton";
        default:
            return "other";
        }
    }
    if (className == "Static") {
        switch (style & SS_TYPEMASK) {
        case SS_ICON:
            return "icon";
        case SS_OWNERDRAW:
            return "ownerdraw";
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_LEFTNOWORDWRAP:
        case SS_SIMPLE:
            return "text";
        default:
            return "other";
        }
    }
    return "other";
}

// Adds each child before its own descendants, which gives the depth-first order. The order counter
// is local to a call, so it restarts at 0 under every parent.
void collect(HWND top, HWND parent, int depth, std::vector<Control>& out) {
    int order = 0;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        Control c;
        c.handle = child;
        c.parent = parent;
        c.className = classOf(child);
        c.text = windowText(child);
        c.id = GetDlgCtrlID(child);
        RECT screen = {};
        GetWindowRect(child, &screen);
        c.rect = screen;
        // A RECT is laid out as two POINTs, so a count of 2 maps both corners. With the parent's
        // client area starting at screen (100,200), a corner at (110,220) becomes (10,20).
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&c.rect), 2);
        c.client = screen;
        // Starts again from the screen rectangle, as c.rect is already relative to the parent. For
        // a direct child of the top window both results are equal.
        MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&c.client), 2);
        c.order = order++;
        c.depth = depth;
        c.style = GetWindowLongW(child, GWL_STYLE);
        c.visible = IsWindowVisible(child) != FALSE;
        c.enabled = IsWindowEnabled(child) != FALSE;
        c.tabStop = (c.style & WS_TABSTOP) != 0;
        c.kind = kindOf(c.className, c.style);
        c.defaultButton = c.kind == "defpushbutton";
        // The kind decides which messages are sent, so it must be set first. Other kinds keep
        // checked as false and icon as null.
        if (c.kind == "radiobutton") {
            c.checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
        }
        if (c.kind == "icon") {
            c.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        }
        // A null font means the control uses the system font; then, or when GetObjectW cannot read
        // the handle, the face stays empty and the height 0.
        if (auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)); font != nullptr) {
            LOGFONTW logical = {};
            if (GetObjectW(font, sizeof logical, &logical) != 0) {
                c.fontFace = narrow(logical.lfFaceName);
                c.fontHeight = static_cast<int>(logical.lfHeight);
            }
        }
        out.push_back(c);
        collect(top, child, depth + 1, out);
    }
}

// Filters and results of one search, handed to visitTop as a pointer in the LPARAM. It can live on
// the stack of topWindows because EnumWindows returns only after the last callback.
struct Search {
    std::string title;
    std::string className;
    DWORD processId;
    std::vector<TopWindow> found;
};

BOOL CALLBACK visitTop(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    const TopWindow top = describeTop(window);
    if ((search->title.empty() || top.title == search->title) &&
        (search->className.empty() || top.className == search->className) &&
        (search->processId == 0 || top.processId == search->processId)) {
        search->found.push_back(top);
    }
    // TRUE keeps the enumeration going; FALSE would end it at this window.
    return TRUE;
}

} // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // The first call only measures. Since the size is passed explicitly, no terminator is counted
    // and embedded nulls are kept; a failed conversion gives an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0 && WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr) <= 0) {
        return {};
    }
    return text;
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0 && MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length) <= 0) {
        return {};
    }
    return text;
}

TopWindow describeTop(HWND window) {
    TopWindow top;
    top.handle = window;
    GetWindowThreadProcessId(window, &top.processId);
    top.className = classOf(window);
    top.title = windowText(window);
    GetWindowRect(window, &top.rect);
    RECT client = {};
    if (GetClientRect(window, &client)) {
        // A client rectangle starts at (0,0), so its right and bottom are the width and height.
        top.clientWidth = client.right;
        top.clientHeight = client.bottom;
    }
    top.owner = GetWindow(window, GW_OWNER);
    top.visible = IsWindowVisible(window) != FALSE;
    top.enabled = IsWindowEnabled(window) != FALSE;
    return top;
}

// Matches stay in the order EnumWindows reports them, which matters to callers that take the front
// one.
std::vector<TopWindow> topWindows(const std::string& title, const std::string& className, DWORD processId) {
    Search search{title, className, processId, {}};
    EnumWindows(visitTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<Control> controls(HWND window) {
    std::vector<Control> out;
    collect(window, window, 1, out);
    return out;
}

std::string plainCaption(const std::string& caption) {
    std::string plain;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // Skips the mark and copies what follows, so "Save && E&xit" becomes "Save & Exit". A lone
        // mark at the very end is kept.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
        }
        plain += caption[i];
    }
    return plain;
}

InputState inputState(HWND window) {
    InputState state;
    GUITHREADINFO info = {};
    // GetGUIThreadInfo fails unless the size is set beforehand; on failure the state keeps its
    // null and false defaults.
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
        state.active = info.hwndActive;
        state.focus = info.hwndFocus;
        // GetForegroundWindow can return null, so without the null test a thread with no active
        // window could count as foreground.
        state.foreground = info.hwndActive != nullptr && info.hwndActive == GetForegroundWindow();
    }
    return state;
}

std::string toJson(const InputState& s) {
    return std::string("{\"active\":") + (s.active != nullptr ? handleText(s.active) : "null") +
           ",\"focus\":" + (s.focus != nullptr ? handleText(s.focus) : "null") +
           ",\"foreground\":" + (s.foreground ? "true" : "false") + "}";
}

std::string toJson(const TopWindow& w) {
    return "{\"hwnd\":" + handleText(w.handle) + ",\"pid\":" + std::to_string(w.processId) +
           ",\"class\":" + jsonString(w.className) + ",\"title\":" + jsonString(w.title) +
           ",\"rect\":" + rectText(w.rect) + ",\"client\":[" + std::to_string(w.clientWidth) + "," +
           std::to_string(w.clientHeight) + "],\"owner\":" + (w.owner != nullptr ? handleText(w.owner) : "null") +
           ",\"visible\":" + (w.visible ? "true" : "false") + ",\"enabled\":" + (w.enabled ? "true" : "false") + "}";
}

std::string toJson(const Control& c) {
    char style[16];
    // Eight hex digits with their quotes, so the value goes into the object below without
    // jsonString.
    std::snprintf(style, sizeof style, "\"%08lx\"", static_cast<unsigned long>(c.style));
    return "{\"hwnd\":" + handleText(c.handle) + ",\"parent\":" + handleText(c.parent) +
           ",\"depth\":" + std::to_string(c.depth) + ",\"order\":" + std::to_string(c.order) +
           ",\"class\":" + jsonString(c.className) + ",\"kind\":" + jsonString(c.kind) +
           ",\"text\":" + jsonString(c.text) + ",\"id\":" + std::to_string(c.id) + ",\"rect\":" + rectText(c.rect) +
           ",\"client\":" + rectText(c.client) + ",\"style\":" + style +
           ",\"visible\":" + (c.visible ? "true" : "false") + ",\"enabled\":" + (c.enabled ? "true" : "false") +
           ",\"tabstop\":" + (c.tabStop ? "true" : "false") + ",\"default\":" + (c.defaultButton ? "true" : "false") +
           ",\"checked\":" + (c.checked ? "true" : "false") +
           ",\"icon\":" + (c.icon != nullptr ? handleText(c.icon) : "null") + ",\"font\":" + jsonString(c.fontFace) +
           ",\"fontHeight\":" + std::to_string(c.fontHeight) + "}";
}

} // namespace winread

// winreader: reads the windows of a running Win32 program and presses its buttons, for tests that
// drive it from outside (under Wine or on Windows). Every answer is one JSON object per line on
// standard output; the exit code is 0 on success, 1 when nothing matched or the wait ran out, 2 for a
// malformed command line.
//
//   winreader list     [--title T] [--class C] [--pid N]
//       every top-level window that matches: hwnd, pid, class, title, rect [x,y,w,h] on the screen,
//       client [w,h], owner, visible, enabled
//   winreader controls --title T [--class C] [--pid N]
//       the first matching window's controls, depth first in the system's order: hwnd, parent, depth
//       (1 = child of the window), order (among its siblings = the tab order), class, kind (pushbutton,
//       defpushbutton, groupbox, radiobutton, text, icon, ownerdraw, other), text, id, rect [x,y,w,h] in
//       the parent's client area, client [x,y,w,h] in the window's client area, style (hex), visible,
//       enabled, tabstop, default, checked, icon (the handle a static icon shows, or null), font and
//       fontHeight (readable only from the same process; empty here)
//   winreader focus    --title T [--class C] [--pid N]
//       where the first matching window's thread takes keys: active (its active window), focus (the
//       control with the keyboard focus), each a hwnd or null, and foreground (whether that active window
//       is the system's foreground window)
//   winreader press    --title T [--class C] [--pid N] (--button CAPTION | --id N | --at X,Y)
//       posts a click (WM_COMMAND BN_CLICKED to the control's parent) to the button with that caption
//       (accelerator marks ignored: "Yes" finds "&Yes"), that control id, or the deepest control at
//       that point of the window's client area; prints the control pressed
//   winreader wait     --title T [--class C] [--pid N] [--timeout-ms N] [--gone]
//       waits until a matching visible window exists (or, with --gone, until none does), polling every
//       50 ms, at most the timeout (default 10000); prints the window
//   winreader close    --title T [--class C] [--pid N]
//       posts WM_CLOSE to the first matching window
//   winreader message  STATUS
//       prints {"status":"800401F3","text":...}: the system's own description of a status (hexadecimal),
//       as FormatMessageW gives it, without its line end; "text" is null where the system has none
//   winreader version  FILE
//       prints the version resource of a program file as a person reads it in its properties:
//       {"file":"0.1.0.0","product":"0.1.0.0","strings":{"ProductName":...,...}} (the US English,
//       Unicode block); exit code 1 when the file has none
//   winreader icons    FILE
//       prints one line per image of the program's first icon group (what Explorer and the taskbar
//       pick from): {"width":16,"height":16,"bits":32,"format":"bmp"|"png"}; exit code 1 without one
//   winreader setting  AREA
//       broadcasts WM_SETTINGCHANGE naming AREA (e.g. intl) to every top-level window, and waits until
//       each has handled it

#include "tests/win32/window_reading.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string command;
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
    bool has(const std::string& key) const { return values.count(key) != 0; }
    std::string get(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

int usage() {
    std::fputs("usage: winreader list|controls|focus|press|wait|close|message|version|icons|setting ... (see the "
               "header of winreader.cpp)\n",
               stderr);
    return 2;
}

void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::vector<winread::TopWindow> matching(const Options& o, bool visibleOnly) {
    const DWORD pid = o.has("--pid") ? static_cast<DWORD>(std::strtoul(o.get("--pid").c_str(), nullptr, 10)) : 0;
    auto found = winread::topWindows(o.get("--title"), o.get("--class"), pid);
    if (visibleOnly) {
        std::erase_if(found, [](const winread::TopWindow& w) { return !w.visible; });
    }
    return found;
}

HWND deepestAt(HWND window, POINT clientPoint) {
    HWND at = window;
    POINT p = clientPoint;
    for (;;) {
        HWND child = ChildWindowFromPointEx(at, p, CWP_SKIPINVISIBLE);
        if (child == nullptr || child == at) {
            return at;
        }
        MapWindowPoints(at, child, &p, 1);
        at = child;
    }
}

int press(const Options& o) {
    const auto windows = matching(o, true);
    if (windows.empty()) {
        std::fputs("winreader: no such window\n", stderr);
        return 1;
    }
    HWND top = windows.front().handle;
    HWND target = nullptr;
    if (o.has("--at")) {
        POINT p = {};
        if (std::sscanf(o.get("--at").c_str(), "%ld,%ld", &p.x, &p.y) != 2) {
            return usage();
        }
        target = deepestAt(top, p);
        if (target == top) {
            target = nullptr;
        }
    } else {
        for (const auto& c : winread::controls(top)) {
            if ((o.has("--button") && c.className == "Button" && winread::plainCaption(c.text) == o.get("--button")) ||
                (o.has("--id") && c.id == std::atoi(o.get("--id").c_str()))) {
                target = c.handle;
                break;
            }
        }
    }
    if (target == nullptr) {
        std::fputs("winreader: no such control\n", stderr);
        return 1;
    }
    // Posted, not sent: the click may open a modal box, which must not hold this program.
    const int id = GetDlgCtrlID(target);
    if (!PostMessageW(GetParent(target), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(target))) {
        std::fputs("winreader: the click could not be posted\n", stderr);
        return 1;
    }
    for (const auto& c : winread::controls(top)) {
        if (c.handle == target) {
            print(winread::toJson(c));
        }
    }
    return 0;
}

int wait(const Options& o) {
    const long timeout = o.has("--timeout-ms") ? std::strtol(o.get("--timeout-ms").c_str(), nullptr, 10) : 10000;
    const bool gone = o.has("--gone");
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const auto windows = matching(o, true);
        if (gone && windows.empty()) {
            return 0;
        }
        if (!gone && !windows.empty()) {
            print(winread::toJson(windows.front()));
            return 0;
        }
        if (GetTickCount64() - start >= static_cast<ULONGLONG>(timeout)) {
            std::fputs(gone ? "winreader: the window is still there\n" : "winreader: no such window appeared\n",
                       stderr);
            return 1;
        }
        Sleep(50);
    }
}

std::string versionText(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) + "." +
           std::to_string(LOWORD(low));
}

int version(const std::string& file) {
    const std::wstring path = winread::widen(file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        std::fputs("winreader: the file has no version resource\n", stderr);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
        std::fputs("winreader: the version resource has no fixed part\n", stderr);
        return 1;
    }
    std::string line = "{\"file\":\"" + versionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS) +
                       "\",\"product\":\"" + versionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
                       "\",\"strings\":{";
    bool first = true;
    for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                             "OriginalFilename", "ProductName", "ProductVersion"}) {
        const std::wstring query = L"\\StringFileInfo\\040904B0\\" + winread::widen(name);
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) && value != nullptr) {
            line += std::string(first ? "" : ",") + winread::jsonString(name) + ":" +
                    winread::jsonString(winread::narrow(std::wstring(value)));
            first = false;
        }
    }
    print(line + "}}");
    return 0;
}

#pragma pack(push, 2)
// An entry of an icon group resource (the file's directory entry, with a resource id for the offset).
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *reinterpret_cast<LPWSTR*>(found) = IS_INTRESOURCE(name) ? name : _wcsdup(name);
    return FALSE;
}

const BYTE* resourceData(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD& size) {
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    size = found != nullptr ? SizeofResource(module, found) : 0;
    return loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
}

int icons(const std::string& file) {
    HMODULE module = LoadLibraryExW(winread::widen(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::fputs("winreader: the file cannot be read\n", stderr);
        return 1;
    }
    LPWSTR group = nullptr;
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, firstName, reinterpret_cast<LONG_PTR>(&group));
    DWORD size = 0;
    const BYTE* directory = group != nullptr ? resourceData(module, group, MAKEINTRESOURCEW(14), size) : nullptr;
    int images = 0;
    if (directory != nullptr && size >= 6) {
        const WORD count = *reinterpret_cast<const WORD*>(directory + 4);
        for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupIconEntry) <= size; ++i) {
            GroupIconEntry entry = {};
            std::memcpy(&entry, directory + 6 + i * sizeof(GroupIconEntry), sizeof entry);
            DWORD imageSize = 0;
            const BYTE* image =
                resourceData(module, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */, imageSize);
            const bool png = image != nullptr && imageSize >= 8 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0;
            const bool bmp = image != nullptr && imageSize >= 4 && *reinterpret_cast<const DWORD*>(image) == 40;
            print("{\"width\":" + std::to_string(entry.width == 0 ? 256 : entry.width) +
                  ",\"height\":" + std::to_string(entry.height == 0 ? 256 : entry.height) +
                  ",\"bits\":" + std::to_string(entry.bits) + ",\"format\":\"" +
                  (png   ? "png"
                   : bmp ? "bmp"
                         : "unknown") +
                  "\"}");
            ++images;
        }
    }
    FreeLibrary(module);
    if (group != nullptr && !IS_INTRESOURCE(group)) {
        std::free(group);
    }
    if (images == 0) {
        std::fputs("winreader: the file has no icon\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    Options o;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gone") {
            o.values[arg] = "1";
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                return usage();
            }
            o.values[arg] = argv[++i];
        } else {
            o.positional.push_back(arg);
        }
    }
    if (o.command == "list") {
        for (const auto& w : matching(o, false)) {
            print(winread::toJson(w));
        }
        return 0;
    }
    if (o.command == "controls") {
        const auto windows = matching(o, false);
        if (windows.empty()) {
            std::fputs("winreader: no such window\n", stderr);
            return 1;
        }
        for (const auto& c : winread::controls(windows.front().handle)) {
            print(winread::toJson(c));
        }
        return 0;
    }
    if (o.command == "focus") {
        const auto windows = matching(o, false);
        if (windows.empty()) {
            std::fputs("winreader: no such window\n", stderr);
            return 1;
        }
        print(winread::toJson(winread::inputState(windows.front().handle)));
        return 0;
    }
    if (o.command == "press") {
        return press(o);
    }
    if (o.command == "wait") {
        return wait(o);
    }
    if (o.command == "close") {
        const auto windows = matching(o, false);
        if (windows.empty() || !PostMessageW(windows.front().handle, WM_CLOSE, 0, 0)) {
            std::fputs("winreader: no such window\n", stderr);
            return 1;
        }
        return 0;
    }
    if (o.command == "message" && o.positional.size() == 1) {
        const auto status = static_cast<DWORD>(std::strtoul(o.positional.front().c_str(), nullptr, 16));
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, status, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
        if (buffer != nullptr) {
            LocalFree(buffer);
        }
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
            text.pop_back();
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(status));
        print(std::string("{\"status\":\"") + hex +
              "\",\"text\":" + (length > 0 ? winread::jsonString(winread::narrow(text)) : std::string("null")) + "}");
        return 0;
    }
    if (o.command == "version" && o.positional.size() == 1) {
        return version(o.positional.front());
    }
    if (o.command == "icons" && o.positional.size() == 1) {
        return icons(o.positional.front());
    }
    if (o.command == "setting" && o.positional.size() == 1) {
        const std::wstring area = winread::widen(o.positional.front());
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area.c_str()),
                                SMTO_ABORTIFHUNG, 5000, &result) == 0) {
            std::fputs("winreader: the change could not be announced\n", stderr);
            return 1;
        }
        return 0;
    }
    return usage();
}

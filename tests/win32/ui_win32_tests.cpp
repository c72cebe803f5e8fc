// The Win32 front end in its own process, under Wine or on Windows: the boxes as the system draws them,
// the title and full-stop rules on this system, every button bound to its handler, the window's font,
// and the decimal symbol from the regional settings (read at start and on "intl").
//
// Run with the regional decimal symbol set to "," beforehand (HKCU\Control Panel\International
// sDecimal): the first check is that it was read at start. Prints one line per check and
// "N passed, N failed"; the exit code is the number of failures.

#include "com/attach.h"
#include "com/services.h"
#include "ole/status.h"
#include "tests/win32/window_reading.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/event_dispatch.h"
#include "ui/win32/form1.h"
#include "ui/win32/layout.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
    }
    std::printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", what.c_str(), detail.empty() ? "" : " -- ", detail.c_str());
}

void checkEqual(const std::string& actual, const std::string& expected, const std::string& what) {
    check(actual == expected, what, actual == expected ? "" : "got \"" + actual + "\", expected \"" + expected + "\"");
}

// Records every box asked for and answers at once.
class RecordingBoxes final : public ui::MessageBoxes {
public:
    RecordingBoxes() : m_previous(ui::installMessageBoxes(this)) {}
    ~RecordingBoxes() override { ui::installMessageBoxes(m_previous); }
    RecordingBoxes(const RecordingBoxes&) = delete;
    RecordingBoxes& operator=(const RecordingBoxes&) = delete;
    int show(const ui::BoxRequest& request) override {
        requests.push_back(request);
        return ui::kIdOk;
    }
    std::vector<ui::BoxRequest> requests;

private:
    ui::MessageBoxes* m_previous;
};

// What a system box showed, read while it was open, and the button it was closed with.
struct SeenBox {
    bool seen = false;
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;
    std::string defaultButton;
    bool stopIcon = false;
    bool anyIcon = false;
    HWND owner = nullptr;
    RECT rect = {};
    bool formEnabled = true;
};

SeenBox g_seen;
std::string g_answer;
HWND g_form = nullptr;
HHOOK g_hook = nullptr;

// The first message a box (or one of its controls) takes from the queue once the box is visible: by
// then it has set itself up (its controls exist, it has its place), so it is read and answered.
LRESULT CALLBACK watchBoxes(int code, WPARAM wParam, LPARAM lParam) {
    const auto* queued = reinterpret_cast<const MSG*>(lParam);
    const HWND box =
        code == HC_ACTION && !g_seen.seen && queued->hwnd != nullptr ? GetAncestor(queued->hwnd, GA_ROOT) : nullptr;
    if (box != nullptr && box != g_form && IsWindowVisible(box)) {
        const winread::TopWindow top = winread::describeTop(box);
        if (top.className == "#32770" && !g_seen.seen) {
            g_seen.seen = true;
            g_seen.caption = top.title;
            g_seen.owner = top.owner;
            g_seen.rect = top.rect;
            g_seen.formEnabled = g_form == nullptr || IsWindowEnabled(g_form) != FALSE;
            const HICON stop = LoadIconW(nullptr, MAKEINTRESOURCEW(32513)); // IDI_HAND
            for (const auto& c : winread::controls(box)) {
                if (c.kind == "icon" && c.visible && c.icon != nullptr) {
                    g_seen.anyIcon = true;
                    g_seen.stopIcon = g_seen.stopIcon || c.icon == stop;
                } else if (c.kind == "text" && c.id == 0xFFFF) {
                    g_seen.text = c.text;
                } else if ((c.kind == "pushbutton" || c.kind == "defpushbutton") && c.visible) {
                    g_seen.buttons.push_back(winread::plainCaption(c.text));
                    if (c.defaultButton) {
                        g_seen.defaultButton = winread::plainCaption(c.text);
                    }
                    if (winread::plainCaption(c.text) == g_answer) {
                        PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), reinterpret_cast<LPARAM>(c.handle));
                    }
                }
            }
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Shows one box through the seam with the system's boxes, answers it with `answer`.
SeenBox showSystemBox(const std::string& answer, const std::function<void()>& show) {
    g_seen = SeenBox{};
    g_answer = answer;
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, watchBoxes, nullptr, GetCurrentThreadId());
    check(g_hook != nullptr, "the box watcher is installed");
    show();
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    return g_seen;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

void titleRule() {
    struct Row {
        const char* name;
        const char* path;
        const char* title;
    };
    const Row rows[] = {
        {"backslash folders", "C:\\Program Files\\DrawLink\\DRAWLINK.EXE", "Drawlink"},
        {"slash folders", "C:/tools/Drawlink.exe", "Drawlink"},
        {"mixed folders", "C:\\a/b\\Tool.v2.exe", "Tool"},
        {"cyrillic through the system's lower case", "C:\\ЧЕРТЁЖ.EXE", "Чертёж"},
        {"the first character keeps its case", "\\\\server\\share\\dRAW.exe", "draw"},
    };
    for (const auto& row : rows) {
        checkEqual(ui::titleFromExecutablePath(row.path), row.title, std::string("title rule: ") + row.name);
    }
    checkEqual(ui::applicationTitle(), "ui_win32_tests", "the title comes from this executable's name");
}

// The layout name of the control with the keyboard focus: "Form1" for the window itself, "" for none.
std::string focusedControl(const TForm1& form) {
    HWND focus = GetFocus();
    if (focus == form.handle()) {
        return "Form1";
    }
    for (const auto& row : ui::win32::formLayout()) {
        if (form.control(row.name) == focus) {
            return std::string(row.name);
        }
    }
    return focus == nullptr ? "" : "a window outside the layout";
}

void focusOn(const TForm1& form, const char* name) {
    SetForegroundWindow(form.handle());
    SetFocus(form.control(name));
}

// A closed box hands the keys back: the window active again, the focus where it was before the box.
void checkFocusBack(const TForm1& form, const char* name, const std::string& box) {
    check(GetActiveWindow() == form.handle() && GetForegroundWindow() == form.handle(),
          box + ": the main window is active again once it closes");
    checkEqual(focusedControl(form), name, box + ": the focus goes back to the control that had it");
}

// At start the keys go to the first control of the tab order.
void startFocus(const TForm1& form) {
    check(GetActiveWindow() == form.handle(), "at start the main window is active");
    checkEqual(focusedControl(form), "btnPrompt", "at start the focus is on the first control of the tab order");
}

void systemBoxes(TForm1& form) {
    // The system's boxes, not the recording ones the window was made under.
    ui::MessageBoxes* const recording = ui::installMessageBoxes(nullptr);
    g_form = form.handle();
    const std::string title = ui::applicationTitle();

    focusOn(form, "btnGetCorner");
    SeenBox error = showSystemBox("OK", [] { ui::showErrorBox("Нет связи с сервером"); });
    checkFocusBack(form, "btnGetCorner", "error box");
    check(error.seen, "error box: shown");
    checkEqual(error.caption, title, "error box: the application title as caption");
    checkEqual(error.text, "Нет связи с сервером.", "error box: the full stop added, Cyrillic exact");
    check(error.stopIcon, "error box: the stop icon");
    checkEqual(joined(error.buttons), "OK", "error box: one OK button");
    check(!error.formEnabled, "error box: the main window takes no input while it is open");

    focusOn(form, "btnGetAngle");
    SeenBox information = showSystemBox("OK", [] { ui::showInformation("Задан угол 90,00 градусов"); });
    checkFocusBack(form, "btnGetAngle", "information box");
    checkEqual(information.text, "Задан угол 90,00 градусов", "information box: the text as given");
    checkEqual(information.caption, title, "information box: the application title as caption");
    check(!information.anyIcon, "information box: no icon");
    checkEqual(joined(information.buttons), "OK", "information box: one OK button");
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const long dx = (information.rect.left + information.rect.right) - (work.left + work.right);
    const long dy = (information.rect.top + information.rect.bottom) - (work.top + work.bottom);
    check(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, "information box: centred on the screen",
          "off by " + std::to_string(dx / 2) + "," + std::to_string(dy / 2));

    struct Row {
        const char* name;
        const char* press;
        int answer;
    };
    const Row rows[] = {{"Yes", "Yes", ui::kIdYes}, {"No", "No", ui::kIdNo}};
    for (const auto& row : rows) {
        focusOn(form, "btnSelectAtPoint");
        int answer = 0;
        SeenBox confirmation = showSystemBox(
            row.press, [&] { answer = ui::askYesNo(form.confirmationOwner(), "Удалить 3 объекта(ов)?"); });
        const std::string name = std::string("confirmation box answered ") + row.name + ": ";
        check(answer == row.answer, name + "the answer is the button pressed");
        checkEqual(confirmation.text, "Удалить 3 объекта(ов)?", name + "the question as given");
        checkEqual(confirmation.caption, title, name + "the application title as caption");
        checkEqual(joined(confirmation.buttons), "Yes,No", name + "Yes and No");
        checkEqual(confirmation.defaultButton, "Yes", name + "Yes is the default");
        check(!confirmation.anyIcon, name + "no icon");
        check(confirmation.owner == form.handle(), name + "owned by the main window");
        checkFocusBack(form, "btnSelectAtPoint", name.substr(0, name.size() - 2));
    }
    g_form = nullptr;
    ui::installMessageBoxes(recording);
}

// Each button and the handler a click on it must run, written apart from the layout (as the Qt
// front end's test does), so a wrong row in the layout's table is caught rather than read back.
constexpr std::pair<const char*, const char*> kBindings[] = {
    {"btnPrompt", "btnPromptClick"},
    {"btnGetPoint", "btnGetPointClick"},
    {"btnGetCorner", "btnGetCornerClick"},
    {"btnGetAngle", "btnGetAngleClick"},
    {"btnGetDistance", "btnGetDistanceClick"},
    {"btnGetInteger", "btnGetIntegerClick"},
    {"btnGetEntity", "btnGetEntityClick"},
    {"btnSelectOnScreen", "btnSelectOnScreenClick"},
    {"SelectOnScreenAll", "SelectOnScreenAllClick"},
    {"btnSelectAtPoint", "btnSelectAtPointClick"},
    {"btnSelectByPolygon", "btnSelectByPolygonClick"},
};

void bindingsAndFont(TForm1& form) {
    RecordingBoxes boxes;
    std::vector<std::string> ran;
    const auto previous = ui::setDispatchObserver([&ran](std::string_view name) { ran.emplace_back(name); });
    for (const auto& [button, handler] : kBindings) {
        ran.clear();
        boxes.requests.clear();
        SendMessageW(form.control(button), BM_CLICK, 0, 0);
        const std::string name(button);
        checkEqual(joined(ran), handler, "a click on " + name + " runs its handler");
        // With no host every request fails before anything is sent; the entity loop shows nothing.
        const std::string shown = boxes.requests.empty() ? "" : boxes.requests.front().text;
        checkEqual(shown, name == "btnGetEntity" ? "" : "Invalid variant operation.",
                   "a click on " + name + " with no host shows");
    }
    // No other control runs anything: the radio items and the check box only change state.
    std::size_t bound = 0;
    for (const auto& row : ui::win32::formLayout()) {
        bound += row.onClick.empty() ? 0 : 1;
    }
    check(bound == std::size(kBindings), "the window binds the eleven buttons and nothing else",
          bound == std::size(kBindings) ? "" : std::to_string(bound) + " bound");
    ui::setDispatchObserver(previous);

    int checkedFont = 0;
    for (const auto& c : winread::controls(form.handle())) {
        if (c.fontFace != "MS Sans Serif" || c.fontHeight != -11) {
            check(false, "every control uses the window's font", c.text + ": " + c.fontFace);
        } else {
            ++checkedFont;
        }
    }
    check(checkedFont == 20, "every control uses the window's font (17 and three radio items)",
          std::to_string(checkedFont));
}

// The frame's caption buttons are glyphs of Marlett: without it the mapper picks another face and they
// read as letters and digits.
void captionFont() {
    HDC screen = GetDC(nullptr);
    HFONT marlett = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SYMBOL_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Marlett");
    wchar_t face[LF_FACESIZE] = {};
    if (screen != nullptr && marlett != nullptr) {
        HGDIOBJ before = SelectObject(screen, marlett);
        GetTextFaceW(screen, LF_FACESIZE, face);
        SelectObject(screen, before);
    }
    if (marlett != nullptr) {
        DeleteObject(marlett);
    }
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    checkEqual(winread::narrow(face), "Marlett", "the caption buttons' font is installed");
}

// Tab walks the window's stops in the layout's order, into and out of the group boxes, and wraps.
void tabOrder(TForm1& form) {
    SetForegroundWindow(form.handle());
    SetActiveWindow(form.handle());
    SetFocus(form.control("btnPrompt"));
    const char* const expected[] = {"btnGetPoint",         "btnGetCorner",       "btnGetAngle",
                                    "btnGetDistance",      "btnGetInteger",      "btnGetEntity",
                                    "btnSelectOnScreen",   "SelectOnScreenAll",  "btnSelectAtPoint",
                                    "acSelectionSetFence", "btnSelectByPolygon", "btnPrompt"};
    std::vector<std::string> reached;
    for (std::size_t step = 0; step < std::size(expected); ++step) {
        MSG key = {GetFocus(), WM_KEYDOWN, VK_TAB, 1, 0, {}};
        IsDialogMessageW(form.handle(), &key);
        std::string name = "?";
        for (const auto& row : ui::win32::formLayout()) {
            if (form.control(row.name) == GetFocus()) {
                name = std::string(row.name);
            }
        }
        if (name == "?" && GetFocus() != nullptr) {
            name = winread::narrow([&] {
                wchar_t text[64] = {};
                GetWindowTextW(GetFocus(), text, 64);
                return std::wstring(text);
            }());
        }
        reached.push_back(name);
    }
    std::vector<std::string> wanted(std::begin(expected), std::end(expected));
    checkEqual(joined(reached), joined(wanted), "Tab follows the tab order");
}

bool setRegionalDecimal(const wchar_t* symbol) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\International", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const auto bytes = static_cast<DWORD>((lstrlenW(symbol) + 1) * sizeof(wchar_t));
    const bool written =
        RegSetValueExW(key, L"sDecimal", 0, REG_SZ, reinterpret_cast<const BYTE*>(symbol), bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    // The system's own readers keep what they read; this is how a settings program changes it.
    return written && SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, symbol) != FALSE;
}

void announce(const wchar_t* area) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area), SMTO_ABORTIFHUNG, 5000,
                        &result);
}

void decimalSymbol() {
    checkEqual(ui::decimalSymbol(), ",", "decimal symbol: read at start from the regional settings");
    check(setRegionalDecimal(L"\x066B"), "decimal symbol: the regional settings take another symbol");
    checkEqual(ui::decimalSymbol(), ",", "decimal symbol: kept until a change is announced");
    announce(L"Policy");
    checkEqual(ui::decimalSymbol(), ",", "decimal symbol: kept when another area changes");
    announce(L"intl");
    checkEqual(ui::decimalSymbol(), "\xD9\xAB", "decimal symbol: read again on \"intl\"");
    setRegionalDecimal(L",");
    announce(L"intl");
}

} // namespace

int main() {
    const bool started = ole::succeeded(com::startServices());
    check(started, "the automation services start");
    ui::prepareApplication();
    titleRule();
    captionFont();
    {
        // No host runs: the attach fails while the window is made, and the window is made all the same.
        RecordingBoxes attach;
        TForm1 form(com::attachRunningObject);
        check(attach.requests.size() == 1 && attach.requests.front().kind == ui::BoxKind::Error &&
                  !attach.requests.front().text.empty() && attach.requests.front().text.back() == '.',
              "no host: one error box with the attach's failure, full stop added",
              attach.requests.empty() ? "none" : attach.requests.front().text);
        check(IsWindow(form.handle()) && !IsWindowVisible(form.handle()), "no host: the window exists, not yet shown");
        form.show();
        decimalSymbol();
    }
    {
        RecordingBoxes quiet;
        TForm1 form(com::attachRunningObject);
        form.show();
        startFocus(form);
        systemBoxes(form);
        bindingsAndFont(form);
        tabOrder(form);
    }
    if (started) {
        com::stopServices();
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed;
}

/*
 * Builds the program's main window on the plain Win32 API and turns its messages into calls of the
 * scenario handlers. The constructor registers the window class, creates the window and its
 * controls from the layout table, then dispatches the creation event; after that runMessageLoop
 * feeds messages through formProcedure into handleMessage. A click arrives as WM_COMMAND, passed
 * up by the group box holding the button, and its id leads back to a layout row and so to a
 * handler. Control handles, click handlers and handler names are kept in lists indexed by that
 * same row. The font and picture belong to the form and must outlive the window.
 */
#include "ui/win32/form1.h"

#include "ui/application.h"
#include "ui/event_dispatch.h"
#include "ui/win32/layout.h"
#include "ui/win32/wide.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using ui::win32::ControlKind;
using ui::win32::ControlLayout;

constexpr wchar_t kWindowClass[] = L"TForm1";
// The picture of Image1 and the application icon, from the program's resources.
constexpr wchar_t kPictureResource[] = L"INFORMATION";
constexpr wchar_t kIconResource[] = L"MAINICON";

// The class procedure of the system's buttons, under the group boxes that hold controls.
WNDPROC g_buttonProcedure = nullptr;

// A group box holds controls, but the system tells a control's parent of its clicks and colours: the
// box passes those on to the window, as if the controls were the window's own.
LRESULT CALLBACK groupBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND: {
        // The system's group box draws its frame and caption only; inside it shows the window's colour.
        RECT inside = {};
        if (GetClientRect(box, &inside)) {
            FillRect(reinterpret_cast<HDC>(wParam), &inside, GetSysColorBrush(COLOR_BTNFACE));
        }
        // TRUE says the background is done, so the default processing does not erase it again.
        return TRUE;
    }
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // GA_ROOT climbs past any nesting straight to the top-level window. The result has to be
        // handed back unchanged: for the WM_CTLCOLOR messages it is the brush the control paints
        // with.
        return SendMessageW(GetAncestor(box, GA_ROOT), message, wParam, lParam);
    default:
        // CallWindowProcW is required here, since the value SetWindowLongPtrW gave back may be a
        // handle to a procedure and not an address that can be called directly.
        return CallWindowProcW(g_buttonProcedure, box, message, wParam, lParam);
    }
}

// Links the window to its form: the constructor passes `this` as the creation parameter,
// WM_NCCREATE stores it in the window's user data, and later messages read it back. Some messages
// come before WM_NCCREATE (WM_GETMINMAXINFO, for one), and others while the form has no handle
// yet; these get the default processing, because handleMessage relies on m_window.
LRESULT CALLBACK formProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr || form->handle() == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return form->handleMessage(message, wParam, lParam);
}

HINSTANCE thisModule() { return GetModuleHandleW(nullptr); }

// The static's initialiser registers the class on the first call only, as a second registration of
// the same name would fail. If it throws, the static stays uninitialised and the next call tries
// again.
void registerWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = formProcedure;
        windowClass.hInstance = thisModule();
        windowClass.hIcon = LoadIconW(thisModule(), kIconResource);
        if (windowClass.hIcon == nullptr) {
            windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)) /* IDI_APPLICATION */;
        }
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
        // A system colour given as a class brush must be its index plus one, so that index 0 is
        // not mistaken for "no brush".
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassExW(&windowClass) == 0) {
            throw std::runtime_error("the main window's class could not be registered");
        }
        return true;
    }();
    (void)registered;
}

// For a child window the menu parameter of CreateWindowExW carries the control id; going through
// INT_PTR widens the int to pointer size first.
HMENU controlId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// Positions are relative to the parent's client area. The parent owns the child: destroying the
// parent destroys it too, so callers never free the returned handle.
HWND createChild(const wchar_t* windowClass, const std::wstring& text, DWORD style, DWORD extendedStyle, int left,
                 int top, int width, int height, HWND parent, int id) {
    HWND child = CreateWindowExW(extendedStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, left, top,
                                 width, height, parent, controlId(id), thisModule(), nullptr);
    if (child == nullptr) {
        throw std::runtime_error("a control of the main window could not be created");
    }
    return child;
}

// Puts groupBoxProcedure in front of the system's button procedure. All boxes are of the class
// BUTTON, so one saved procedure serves them all.
void holdControls(HWND box) {
    const auto previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(groupBoxProcedure)));
    if (previous == nullptr) {
        throw std::runtime_error("a group box of the main window could not take controls");
    }
    // Saving groupBoxProcedure as its own predecessor would make its default branch call itself
    // without end.
    if (previous != groupBoxProcedure) {
        g_buttonProcedure = previous;
    }
}

} // namespace

// The names must match the layout's handler names letter for letter. The array size has to follow
// the rows: with too few rows, the rest would be filled with empty names and null handlers.
const std::array<TForm1::Binding, 12>& TForm1::handlers() {
    static const std::array<Binding, 12> table = {{
        {"FormCreate", &TForm1::FormCreate},
        {"btnSelectOnScreenClick", &TForm1::btnSelectOnScreenClick},
        {"SelectOnScreenAllClick", &TForm1::SelectOnScreenAllClick},
        {"btnSelectAtPointClick", &TForm1::btnSelectAtPointClick},
        {"btnSelectByPolygonClick", &TForm1::btnSelectByPolygonClick},
        {"btnGetPointClick", &TForm1::btnGetPointClick},
        {"btnGetCornerClick", &TForm1::btnGetCornerClick},
        {"btnGetAngleClick", &TForm1::btnGetAngleClick},
        {"btnGetDistanceClick", &TForm1::btnGetDistanceClick},
        {"btnGetIntegerClick", &TForm1::btnGetIntegerClick},
        {"btnPromptClick", &TForm1::btnPromptClick},
        {"btnGetEntityClick", &TForm1::btnGetEntityClick},
    }};
    return table;
}

namespace {

// Runs while the form is being built, so a misspelt name stops the start of the program instead of
// leaving a dead button.
TForm1::Handler boundHandler(std::string_view name) {
    for (const auto& binding : TForm1::handlers()) {
        if (binding.name == name) {
            return binding.handler;
        }
    }
    // A row that names no handler of the form is a fault of the layout.
    throw std::logic_error("the layout binds an unknown handler");
}

} // namespace

TForm1::TForm1(ui::AttachFunction attach) : ScenarioForm(attach) {
    registerWindowClass();

    // The layout gives the client area; the frame around it is the system's.
    constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Lets the dialog keys step into child windows that hold controls of their own.
    constexpr DWORD kExtendedStyle = WS_EX_CONTROLPARENT;
    // The rectangle grows outwards from the client area, so left and top turn negative: with a
    // frame of 8 pixels at each side, left is -8 and right is the width plus 8. The window size is
    // therefore taken as differences.
    RECT outer = {0, 0, ui::win32::kClientWidth, ui::win32::kClientHeight};
    if (!AdjustWindowRectEx(&outer, kStyle, FALSE, kExtendedStyle)) {
        throw std::runtime_error("the main window's frame could not be measured");
    }
    const std::wstring caption = ui::win32::widen(ui::win32::kFormCaption);
    HWND window =
        CreateWindowExW(kExtendedStyle, kWindowClass, caption.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, thisModule(), this);
    if (window == nullptr) {
        throw std::runtime_error("the main window could not be created");
    }
    m_window = window;

    // Where the system's frame differs from what it said, the client area is put right.
    RECT client = {};
    // The client rectangle starts at 0,0, so right and bottom are its size. The shortfall is added
    // to the outer size: a client area 2 pixels too narrow widens the window by 2.
    if (GetClientRect(window, &client) &&
        (client.right != ui::win32::kClientWidth || client.bottom != ui::win32::kClientHeight)) {
        RECT frame = {};
        if (GetWindowRect(window, &frame)) {
            SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + ui::win32::kClientWidth - client.right,
                         frame.bottom - frame.top + ui::win32::kClientHeight - client.bottom,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    // The destructor does not run for a constructor that throws, so whatever exists by now is
    // released here, in the destructor's order.
    try {
        createControls();
    } catch (...) {
        DestroyWindow(window);
        if (m_font != nullptr) {
            DeleteObject(m_font);
        }
        if (m_picture != nullptr) {
            DeleteObject(m_picture);
        }
        throw;
    }

    // The creation event, once every control exists and before the window is shown.
    dispatch(ui::win32::kFormCreateHandler, boundHandler(ui::win32::kFormCreateHandler), window);
}

// The window goes first, and its controls with it, because they use the font until they are
// destroyed. m_window is still set meanwhile, so the closing messages still pass through
// handleMessage.
TForm1::~TForm1() {
    if (m_window != nullptr) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    if (m_picture != nullptr) {
        DeleteObject(m_picture);
    }
}

// Creates one control per layout row, in row order. The lists grow together by one entry per row,
// even for rows without a click handler; skipping a row would shift the later ids onto the wrong
// handlers.
void TForm1::createControls() {
    // A negative height asks for the height of the characters; a positive one would include the
    // internal leading and give smaller letters.
    m_font = CreateFontW(-ui::win32::kFontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         std::wstring(ui::win32::kFontFace).c_str());
    if (m_font == nullptr) {
        throw std::runtime_error("the main window's font could not be made");
    }
    m_picture = static_cast<HBITMAP>(LoadImageW(thisModule(), kPictureResource, IMAGE_BITMAP, 0, 0, 0));
    if (m_picture == nullptr) {
        // Not fatal: the image area is then painted in the window's colour alone.
        std::fputs("drawlink: the information picture is missing from the resources\n", stderr);
    }
    SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);

    const auto layout = ui::win32::formLayout();
    for (std::size_t row = 0; row < layout.size(); ++row) {
        const ControlLayout& c = layout[row];
        // control() sees only the rows created so far, so a parent must stand above its children
        // in the layout.
        HWND parent = c.parent == ui::win32::kFormName ? m_window : control(c.parent);
        if (parent == nullptr) {
            throw std::logic_error("the layout names a parent that comes later");
        }
        // The id encodes the row: row 5 gets kFirstControlId + 5, and handleMessage subtracts the
        // base again.
        const int id = ui::win32::kFirstControlId + static_cast<int>(row);
        const std::wstring caption = ui::win32::widen(c.caption);
        HWND made = nullptr;
        switch (c.kind) {
        case ControlKind::GroupBox:
        case ControlKind::RadioGroup:
            made = createChild(L"BUTTON", caption, BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, c.left, c.top,
                               c.width, c.height, parent, id);
            holdControls(made);
            break;
        case ControlKind::Button:
            made = createChild(L"BUTTON", caption, BS_PUSHBUTTON | WS_TABSTOP | WS_CLIPSIBLINGS, 0, c.left, c.top,
                               c.width, c.height, parent, id);
            break;
        case ControlKind::Label:
            // A static text wraps at word boundaries within its width.
            made =
                createChild(L"STATIC", caption, SS_LEFT | SS_NOPREFIX, 0, c.left, c.top, c.width, c.height, parent, id);
            break;
        case ControlKind::Image:
            // Owner-drawn, so the system asks for the content by WM_DRAWITEM, which the form
            // answers.
            made = createChild(L"STATIC", caption, SS_OWNERDRAW, 0, c.left, c.top, c.width, c.height, parent, id);
            break;
        }
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        m_controls.push_back(made);
        m_clickHandlers.push_back(c.onClick.empty() ? nullptr : boundHandler(c.onClick));
        m_clickNames.push_back(c.onClick);

        if (c.kind == ControlKind::RadioGroup) {
            // One column: below the caption line the box is shared evenly, the remainder split above
            // and below. The first item starts the group and is its one tab stop.
            constexpr int kItems = 3;
            // With a font height of 11 and a box height of 101, the text takes 13, 83 pixels
            // remain, each item gets 27 and 2 are left over. The first item then starts at 13 + 1
            // + 1 = 15, the others at 42 and 69.
            const int textHeight = ui::win32::kFontPixelHeight + 2;
            const int available = c.height - textHeight - 5;
            const int itemHeight = available / kItems;
            const int top = textHeight + 1 + (available % kItems) / 2;
            for (int item = 0; item < kItems; ++item) {
                const DWORD style = BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS | (item == 0 ? WS_GROUP | WS_TABSTOP : 0);
                // The items are not layout rows and are not in m_controls. Their clicks also reach
                // handleMessage, so their ids must stay clear of the ids of the rows.
                HWND radio = createChild(L"BUTTON", ui::win32::widen(ui::win32::kPolygonModeItems[item]), style, 0, 8,
                                         top + item * itemHeight, c.width - 10, itemHeight, made,
                                         ui::win32::kFirstRadioItemId + item);
                SendMessageW(radio, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
                m_polygonModeItems[static_cast<std::size_t>(item)] = radio;
            }
            // Gives selectByPolygonModeIndex a valid answer from the start: index 0, the fence
            // mode.
            SendMessageW(m_polygonModeItems[0], BM_SETCHECK, BST_CHECKED, 0);
        }
    }
}

// Also used while the controls are being created, when m_controls is shorter than the layout;
// hence the double bound. Null means an unknown name or a control not yet made.
HWND__* TForm1::control(std::string_view name) const {
    const auto layout = ui::win32::formLayout();
    for (std::size_t row = 0; row < layout.size() && row < m_controls.size(); ++row) {
        if (layout[row].name == name) {
            return m_controls[row];
        }
    }
    return nullptr;
}

// Item order is the index polygonSelectionMode expects. With no item checked the result is -1,
// which that function answers with an exception.
int TForm1::selectByPolygonModeIndex() const {
    for (std::size_t item = 0; item < m_polygonModeItems.size(); ++item) {
        if (SendMessageW(m_polygonModeItems[item], BM_GETCHECK, 0, 0) == BST_CHECKED) {
            return static_cast<int>(item);
        }
    }
    return -1;
}

ui::WindowHandle TForm1::confirmationOwner() { return m_window; }

void TForm1::show() {
    // Centred on the work area when first shown; the window has no stored position.
    RECT frame = {};
    RECT work = {};
    if (GetWindowRect(m_window, &frame) && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        // Half the free space goes on each side: a window 400 wide on a work area 1920 wide starts
        // 760 from its left edge. SWP_NOSIZE makes the two zero sizes ignored.
        SetWindowPos(m_window, nullptr, work.left + (work.right - work.left - width) / 2,
                     work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
}

// Returns the exit code carried by WM_QUIT, which is 0 when the window was closed.
int TForm1::runMessageLoop(const TForm1& form) {
    MSG message = {};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        // GetMessageW reports failure as -1; treating that as a message would dispatch stale data,
        // perhaps endlessly.
        if (got < 0) {
            return 0;
        }
        // The window's own keys first: Tab and the arrows move between its controls.
        if (form.m_window != nullptr && IsDialogMessageW(form.m_window, &message)) {
            // The message has already been translated and dispatched by IsDialogMessageW; doing it
            // again would deliver it twice.
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Returns to the control that last had the focus, unless there is none or it is gone, hidden or
// disabled; then the first tab stop takes it.
void TForm1::restoreFocus() {
    HWND target = m_focused;
    if (target == nullptr || !IsChild(m_window, target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = GetNextDlgTabItem(m_window, nullptr, FALSE);
    }
    if (target != nullptr) {
        SetFocus(target);
    }
}

// Clicks and the creation event both run through here, so errors of their handlers meet the same
// treatment in ui::dispatchEvent.
void TForm1::dispatch(std::string_view handlerName, Handler handler, HWND__* sender) {
    ui::dispatchEvent(handlerName, [this, handler, sender] { (this->*handler)(sender); });
}

// A case that returns has dealt with the message; one that breaks leaves it to the default
// processing at the end.
std::intptr_t TForm1::handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int row = LOWORD(wParam) - ui::win32::kFirstControlId;
        // Ids outside the rows are turned away by the range check, and rows without a click
        // handler by the null check.
        if (HIWORD(wParam) == BN_CLICKED && row >= 0 && static_cast<std::size_t>(row) < m_clickHandlers.size() &&
            m_clickHandlers[static_cast<std::size_t>(row)] != nullptr) {
            dispatch(m_clickNames[static_cast<std::size_t>(row)], m_clickHandlers[static_cast<std::size_t>(row)],
                     reinterpret_cast<HWND>(lParam));
            return 0;
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->hwndItem != control("Image1")) {
            break;
        }
        // Filled first, because the transparent drawing leaves background pixels untouched and a
        // missing picture draws nothing at all.
        FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
        BITMAP picture = {};
        HDC source = m_picture != nullptr ? CreateCompatibleDC(item->hDC) : nullptr;
        if (source != nullptr && GetObjectW(m_picture, sizeof(picture), &picture) != 0) {
            HGDIOBJ before = SelectObject(source, m_picture);
            // Drawn at its own size, centred; the colour of its bottom-left pixel is left out.
            const COLORREF background = GetPixel(source, 0, picture.bmHeight - 1);
            const int left = item->rcItem.left + (item->rcItem.right - item->rcItem.left - picture.bmWidth) / 2;
            const int top = item->rcItem.top + (item->rcItem.bottom - item->rcItem.top - picture.bmHeight) / 2;
            TransparentBlt(item->hDC, left, top, picture.bmWidth, picture.bmHeight, source, 0, 0, picture.bmWidth,
                           picture.bmHeight, background);
            // A bitmap cannot be deleted while selected into a device context, so the former one
            // is put back before the context goes.
            SelectObject(source, before);
        }
        if (source != nullptr) {
            DeleteDC(source);
        }
        return TRUE;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        // A system brush, which the system owns: it must not be deleted, and nothing leaks by
        // returning it on every paint.
        return reinterpret_cast<std::intptr_t>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Remembered on the way out, while the focus is still on the control, so that
            // restoreFocus can find it on return.
            HWND focused = GetFocus();
            if (focused != nullptr && IsChild(m_window, focused)) {
                m_focused = focused;
            }
            break;
        }
        if (HIWORD(wParam) == 0) { // not minimised
            restoreFocus();
            // Returning here skips the default processing, which would set the focus to the window
            // itself.
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // The window itself never keeps the focus: a key would reach no control.
        restoreFocus();
        return 0;
    case WM_SETTINGCHANGE:
        // The system announces a change of the regional settings as "intl".
        if (lParam != 0 && lstrcmpiW(reinterpret_cast<const wchar_t*>(lParam), L"intl") == 0) {
            ui::rereadDecimalSymbol();
        }
        break;
    case WM_CLOSE:
        // Closing ends the message loop; the window itself goes when the form is destroyed.
        PostQuitMessage(0);
        // The default processing would destroy the window at once, leaving m_window naming a
        // window that no longer exists when the destructor runs.
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

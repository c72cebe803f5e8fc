#pragma once
// The Win32 front end's TForm1 (module Unit1): the main window built from the stored layout
// (ui/win32/layout.h), with the same handlers as every front end.
//
// Each click runs its handler inside the toolkit's event dispatch (ui/event_dispatch.h), so an escaping
// error is shown in the error box and never crosses the window procedure. Handlers are bound by name: a
// control's row names its handler, found in the table of the form's handlers. The constructor creates
// every control, then raises the creation event (FormCreate, through the same guard) before the window
// is shown. Closing the window ends the message loop; the destructor destroys the window.
//
// No system header here: the handlers' sources include this one.

#include "ui/form.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct HFONT__;
struct HBITMAP__;

class TForm1 : public ui::ScenarioForm {
public:
    explicit TForm1(ui::AttachFunction attach);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    int selectByPolygonModeIndex() const override;
    ui::WindowHandle confirmationOwner() override;

    // The window and a control of the layout by its name (nullptr for an unknown name).
    HWND__* handle() const { return m_window; }
    HWND__* control(std::string_view name) const;

    // Centres the window on the screen and shows it.
    void show();

    using Handler = void (ScenarioForm::*)(TObject*);
    struct Binding {
        std::string_view name;
        Handler handler;
    };
    // The form's handlers by name: what the layout's rows are bound through.
    static const std::array<Binding, 12>& handlers();

    // Runs the message loop until the window is closed; returns the code the loop ended with.
    static int runMessageLoop(const TForm1& form);

    // The window procedure's way in; not for other callers.
    std::intptr_t handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    void createControls();
    // The control that had the focus when the window was last deactivated gets it back when the window
    // is activated again (a box closed, another program left), as a dialog does; the first tab stop at
    // the start.
    void restoreFocus();
    void dispatch(std::string_view handlerName, Handler handler, HWND__* sender);

    HWND__* m_window = nullptr;
    HFONT__* m_font = nullptr;
    HBITMAP__* m_picture = nullptr;
    std::vector<HWND__*> m_controls;                // one per layout row
    std::vector<Handler> m_clickHandlers;           // one per layout row; nullptr where none is bound
    std::vector<std::string_view> m_clickNames;     // the handler names, for the dispatch
    std::array<HWND__*, 3> m_polygonModeItems = {}; // the radio group's items
    HWND__* m_focused = nullptr;                    // saved on deactivation
};

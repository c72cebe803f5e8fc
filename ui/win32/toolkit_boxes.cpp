// The boxes as the system draws them, through the wide-character MessageBoxW.

#include "ui/boxes.h"

#include "ui/win32/wide.h"

#include <windows.h>

namespace ui {
namespace {

class SystemBoxes final : public MessageBoxes {
public:
    int show(const BoxRequest& request) override {
        const std::wstring caption = win32::widen(request.caption);
        const std::wstring text = win32::widen(request.text);
        HWND owner = nullptr;
        UINT type = 0;
        switch (request.kind) {
        case BoxKind::Error:
            // Modal for the whole program: every window of this thread takes no input while it is open.
            type = MB_OK | MB_ICONSTOP | MB_TASKMODAL;
            break;
        case BoxKind::Information:
            // Without an owner the system centres the box on the screen.
            type = MB_OK | MB_TASKMODAL;
            break;
        case BoxKind::Confirmation:
            owner = static_cast<HWND>(request.owner);
            type = MB_YESNO | MB_DEFBUTTON1;
            break;
        }
        // A box without an owner hands the activation to no window of ours when it closes: the window
        // that was active before it is made active again (and gives the focus back to its control).
        HWND const active = GetActiveWindow();
        const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
        if (active != nullptr && IsWindow(active) && GetActiveWindow() != active) {
            SetForegroundWindow(active);
        }
        if (request.kind != BoxKind::Confirmation) {
            return kIdOk;
        }
        // A box that could not be shown (answer 0) is no consent.
        return answer == IDYES ? kIdYes : kIdNo;
    }
};

} // namespace

MessageBoxes& toolkitBoxes() {
    static SystemBoxes boxes;
    return boxes;
}

} // namespace ui

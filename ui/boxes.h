#pragma once
// The three boxes the program shows, behind one seam that tests can answer:
//   - the error box: every error that escapes an event handler (stop icon, OK);
//   - the information box: a report for the user (no icon, OK, centred on the screen);
//   - the confirmation box: a Yes/No question owned by the main window (no icon, Yes the default).
// All three carry the application title as caption. Texts are UTF-8 and shown as plain text.
// The seam and its rules are shared; each front end draws the boxes its own way (toolkitBoxes).

#include "ui/form.h"

#include <string>
#include <string_view>

namespace ui {

// The answers a box gives, with the values the scenarios compare against.
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

enum class BoxKind { Error, Information, Confirmation };

// Everything that decides what one box looks like.
struct BoxRequest {
    BoxKind kind;
    WindowHandle owner = nullptr; // the window the box belongs to; none for the error and information boxes
    std::string caption;
    std::string text;
};

// The seam: shows a box and returns the button chosen (kIdOk, kIdYes or kIdNo).
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual int show(const BoxRequest& request) = 0;
};

// The boxes as the front end draws them (ui/linux/toolkit_boxes.cpp, ui/win32/toolkit_boxes.cpp).
MessageBoxes& toolkitBoxes();

// Puts `boxes` in place of the toolkit's boxes (nullptr puts the toolkit's back); returns the one in use
// before. The caller keeps ownership.
MessageBoxes* installMessageBoxes(MessageBoxes* boxes);

// The error box for an error with message `message`: the full-stop rule applied, then shown modal to
// the whole program. Only the event dispatch calls it; handlers raise instead.
void showErrorBox(std::string_view message);

// The error box's rule: a '.' is appended when the message is not empty and the code of its last
// character (not of its last UTF-8 byte) is above that of '.'.
std::string withFullStop(std::string_view message);

// The information box; returns when the user has closed it.
void showInformation(std::string_view text);

// The confirmation box, owned by `owner`; only kIdYes counts as consent.
int askYesNo(WindowHandle owner, std::string_view text);

// From now on no box is shown and the confirmation counts as No: the program is ending and nobody is
// left to answer. One lock-free store: safe in a signal handler. There is no way back.
void stopShowingBoxes() noexcept;

} // namespace ui

#include "ui/boxes.h"

#include "ui/application.h"

#include <atomic>
#include <string>

namespace ui {
namespace {

// None installed: the front end's own.
MessageBoxes* g_installed = nullptr;

std::atomic<bool> g_stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

MessageBoxes& boxes() { return g_installed != nullptr ? *g_installed : toolkitBoxes(); }

} // namespace

MessageBoxes* installMessageBoxes(MessageBoxes* boxes) {
    MessageBoxes* previous = g_installed;
    g_installed = boxes;
    return previous;
}

std::string withFullStop(std::string_view message) {
    std::string text(message);
    // Every byte of a UTF-8 sequence beyond ASCII is 0x80 or above, so an unsigned look at the last
    // byte tells whether the last character's code exceeds '.': Cyrillic letters get their full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text.push_back('.');
    }
    return text;
}

void stopShowingBoxes() noexcept { g_stopped.store(true, std::memory_order_relaxed); }

void showErrorBox(std::string_view message) {
    if (g_stopped.load(std::memory_order_relaxed)) {
        return;
    }
    boxes().show({BoxKind::Error, nullptr, applicationTitle(), withFullStop(message)});
}

void showInformation(std::string_view text) {
    if (g_stopped.load(std::memory_order_relaxed)) {
        return;
    }
    boxes().show({BoxKind::Information, nullptr, applicationTitle(), std::string(text)});
}

int askYesNo(WindowHandle owner, std::string_view text) {
    if (g_stopped.load(std::memory_order_relaxed)) {
        return kIdNo;
    }
    return boxes().show({BoxKind::Confirmation, owner, applicationTitle(), std::string(text)});
}

} // namespace ui

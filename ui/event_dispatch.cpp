#include "ui/event_dispatch.h"

#include "ui/boxes.h"

#include <cstdio>
#include <exception>
#include <string>

namespace ui {
namespace {

DispatchObserver& observer() {
    static DispatchObserver o;
    return o;
}

} // namespace

DispatchObserver setDispatchObserver(DispatchObserver o) { return std::exchange(observer(), std::move(o)); }

namespace detail {

void notifyDispatch(std::string_view handlerName) noexcept {
    try {
        if (observer()) {
            observer()(handlerName);
        }
    } catch (...) {
        std::fputs("drawlink: the dispatch observer failed\n", stderr);
    }
}

void showEscapedError(std::exception_ptr error) noexcept {
    std::string message;
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            // Every error kind of the host access derives from std::exception and carries its exact text.
            message = e.what();
        } catch (...) {
            message = "Unexpected error";
        }
        showErrorBox(message);
    } catch (...) {
        // Nothing may escape into the signal machinery; writing the message down is all that is left.
        std::fprintf(stderr, "drawlink: %s\n", message.empty() ? "an error could not be shown" : message.c_str());
    }
}

} // namespace detail
} // namespace ui

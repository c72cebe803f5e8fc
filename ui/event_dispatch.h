#pragma once
// The toolkit's event dispatch. Every handler that the layout binds runs inside dispatchEvent: an error
// that escapes it is shown in the error box, the window stays usable, and no exception ever crosses Qt's
// signal machinery. Handlers themselves never show the error box.

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace ui {

// Told the name of each handler the dispatch is about to run. Tests watch the bindings with it.
using DispatchObserver = std::function<void(std::string_view handlerName)>;
// Returns the observer in use before; an empty function removes it.
DispatchObserver setDispatchObserver(DispatchObserver observer);

namespace detail {
void notifyDispatch(std::string_view handlerName) noexcept;
void showEscapedError(std::exception_ptr error) noexcept;
} // namespace detail

template <class Handler>
void dispatchEvent(std::string_view handlerName, Handler&& handler) noexcept {
    detail::notifyDispatch(handlerName);
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        detail::showEscapedError(std::current_exception());
    }
}

} // namespace ui

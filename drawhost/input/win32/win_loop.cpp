/*
 * Blocks on the thread's messages and a list of handles in a single wait. m_handles and
 * m_callbacks stay in step, so the index the wait returns picks the callback to run. pump() asks
 * `finished` again after each callback or message. runUntil() nests a pump and raises m_depth
 * meanwhile; above zero, messages picked by m_holdBack move to m_held, and a pump at depth zero
 * delivers them before it waits.
 */
#include "drawhost/input/win32/win_loop.h"

#include <stdexcept>
#include <system_error>

namespace drawhost::input {

WinInputLoop::WinInputLoop() {
    m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_wake == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
    }
    m_handles.push_back(m_wake);
    // Waking only has to end the wait so that `finished` is asked again; the empty callback keeps
    // index 0 paired.
    m_callbacks.emplace_back([] {});
}

WinInputLoop::~WinInputLoop() { CloseHandle(m_wake); }

void WinInputLoop::addWaitable(HANDLE handle, std::function<void()> onSignalled) {
    // The message queue takes one of the 64 places, which leaves 63 handles, m_wake included.
    if (m_handles.size() + 1 >= MAXIMUM_WAIT_OBJECTS) {
        throw std::length_error("WinInputLoop waits on too many handles");
    }
    m_handles.push_back(handle);
    m_callbacks.push_back(std::move(onSignalled));
}

void WinInputLoop::setHoldBack(std::function<bool(const MSG&)> holdBack) { m_holdBack = std::move(holdBack); }

void WinInputLoop::run(const std::function<bool()>& finished) { pump(finished); }

void WinInputLoop::runUntil(const std::function<bool()>& finished) {
    ++m_depth;
    try {
        pump(finished);
    } catch (...) {
        // The depth must drop on an exception too, or run() would no longer deliver held messages.
        --m_depth;
        throw;
    }
    --m_depth;
}

void WinInputLoop::wake() { SetEvent(m_wake); }

void WinInputLoop::deliver(MSG& message) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void WinInputLoop::pump(const std::function<bool()>& finished) {
    const auto count = static_cast<DWORD>(m_handles.size());
    while (!finished()) {
        if (m_depth == 0 && !m_held.empty()) {
            // The held call may itself wait for input; calls that arrive meanwhile queue behind the rest.
            MSG message = m_held.front();
            m_held.pop_front();
            deliver(message);
            continue;
        }
        // MWMO_INPUTAVAILABLE: messages already seen by an earlier peek still wake the wait.
        const DWORD r =
            MsgWaitForMultipleObjectsEx(count, m_handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // With three handles, results 0 to 2 are callbacks and 3 means messages.
        if (r < WAIT_OBJECT_0 + count) {
            m_callbacks[r - WAIT_OBJECT_0]();
            continue;
        }
        if (r != WAIT_OBJECT_0 + count) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "MsgWaitForMultipleObjectsEx");
        }
        // Sent messages are delivered inside PeekMessage; posted ones come out one at a time.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (m_depth > 0 && m_holdBack && m_holdBack(message)) {
                m_held.push_back(message);
            } else {
                deliver(message);
            }
            // Stopping here leaves the rest of the queue for the next pump.
            if (finished()) {
                break;
            }
        }
    }
}

} // namespace drawhost::input

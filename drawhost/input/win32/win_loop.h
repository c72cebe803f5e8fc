#pragma once
// The InputLoop of the Windows drawhost: the thread's message pump, which also waits on the program's
// own handles (console lines arrived, stop asked for).
//
// The thread is a single-threaded apartment, so incoming dispatch calls arrive as window messages. A
// member that waits for input runs this pump; were it to deliver those messages, a second call would
// run inside the first one's input and answer before it. So while a request waits, the messages that
// `holdBack` picks are taken off the queue and kept in arrival order; the outer loop (run()) delivers
// them once no request waits, one at a time. Nothing is refused for being busy: a caller just waits,
// as on Linux, where such calls wait in the bus server's queue.

#include "drawhost/input/session.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <vector>

namespace drawhost::input {

class WinInputLoop final : public InputLoop {
public:
    // Fails (std::system_error) only when the wake event cannot be made.
    WinInputLoop();
    WinInputLoop(const WinInputLoop&) = delete;
    WinInputLoop& operator=(const WinInputLoop&) = delete;
    ~WinInputLoop() override;

    // A handle to wait on besides the messages, and what to do when it is signalled (an auto-reset
    // event, or a handle the callback resets). At most MAXIMUM_WAIT_OBJECTS - 1 of them.
    void addWaitable(HANDLE handle, std::function<void()> onSignalled);
    // Which messages are calls that must wait while a request waits.
    void setHoldBack(std::function<bool(const MSG&)> holdBack);

    // The program's own loop: pumps until `finished()` is true, delivering held-back messages first.
    void run(const std::function<bool()>& finished);

    void runUntil(const std::function<bool()>& finished) override;
    void wake() override;

    // How deep the input requests are now (0 in the program's own loop).
    int depth() const { return m_depth; }
    std::size_t heldBack() const { return m_held.size(); }

private:
    void pump(const std::function<bool()>& finished);
    void deliver(MSG& message);

    HANDLE m_wake = nullptr;
    std::vector<HANDLE> m_handles; // m_wake first
    std::vector<std::function<void()>> m_callbacks;
    std::function<bool(const MSG&)> m_holdBack;
    std::deque<MSG> m_held;
    int m_depth = 0;
};

} // namespace drawhost::input

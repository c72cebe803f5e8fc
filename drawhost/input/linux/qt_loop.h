#pragma once
// The InputLoop drawhost runs in both modes: a nested QEventLoop, so sockets, timers and (in the GUI)
// the widgets stay live while a request waits.

#include "drawhost/input/session.h"

#include <vector>

class QEventLoop;

namespace drawhost::input {

class QtInputLoop final : public InputLoop {
public:
    QtInputLoop() = default;
    QtInputLoop(const QtInputLoop&) = delete;
    QtInputLoop& operator=(const QtInputLoop&) = delete;
    ~QtInputLoop() override = default;

    void runUntil(const std::function<bool()>& finished) override;
    void wake() override;

    // How deep the nested loops are now (0 outside any request); a program serves its dispatch queue
    // only at depth 0.
    int depth() const { return static_cast<int>(m_loops.size()); }

private:
    std::vector<QEventLoop*> m_loops;
};

} // namespace drawhost::input

#include "drawhost/input/linux/qt_loop.h"

#include <QEventLoop>

namespace drawhost::input {

void QtInputLoop::runUntil(const std::function<bool()>& finished) {
    QEventLoop loop;
    m_loops.push_back(&loop);
    while (!finished()) {
        // wake() quits the loop; the condition decides whether to go on waiting.
        loop.exec();
    }
    m_loops.pop_back();
}

void QtInputLoop::wake() {
    for (QEventLoop* loop : m_loops) {
        loop->quit();
    }
}

} // namespace drawhost::input

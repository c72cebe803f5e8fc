#include "ui/termination.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace ui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_wakeWrite = -1;

// Only async-signal-safe work here: one byte into the pipe the event loop watches.
extern "C" void requestClose(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing is lost by dropping this one.
    [[maybe_unused]] const auto written = ::write(g_wakeWrite, &byte, 1);
    errno = saved;
}

void setHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) {
        if (::sigaction(s, &action, nullptr) != 0) {
            std::perror("drawlink: sigaction");
        }
    }
}

void closeVisibleWindows() {
    // The innermost modal box first, so a handler waiting on it can finish.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->close();
        }
    }
}

} // namespace

bool closeWindowsOnTerminationRequest() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || g_wakeWrite >= 0) {
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("drawlink: pipe2");
        return false;
    }
    g_wakeWrite = fds[1];
    const int wakeRead = fds[0];

    auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [wakeRead] {
        char buffer[64];
        while (::read(wakeRead, buffer, sizeof buffer) > 0) {
        }
        closeVisibleWindows();
    });
    // Once the application object is gone nothing would answer a request: the usual end returns.
    QObject::connect(notifier, &QObject::destroyed, [wakeRead] {
        setHandlers(SIG_DFL);
        ::close(wakeRead);
        ::close(g_wakeWrite);
        g_wakeWrite = -1;
    });
    setHandlers(requestClose);
    // A parent may have started us with them blocked; a request that waited meanwhile arrives now.
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals) {
        sigaddset(&set, s);
    }
    if (::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) {
        std::fputs("drawlink: could not unblock the termination signals\n", stderr);
    }
    return true;
}

} // namespace ui

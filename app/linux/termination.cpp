#include "app/linux/termination.h"

#include "ui/boxes.h"

#include "automation/invoke.h"
#include "bus/proxy.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_wakeWrite = -1;
volatile std::sig_atomic_t g_requested = 0;

// Only async-signal-safe work here: flags, and one byte into the pipe the event loop watches.
extern "C" void requestClose(int /*signal*/) {
    const int saved = errno;
    g_requested = 1;
    ui::stopShowingBoxes();
    automation::refuseFurtherCalls();
    bus::abandonWaitsOnSignal();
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

void closeEverything() {
    // Boxes and windows together: with the last window closed the application asks every event loop
    // to end, the boxes' too, and a handler that waited on a box ends at its next request.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->close();
        }
    }
    QCoreApplication::exit(0);
}

} // namespace

bool terminationRequested() noexcept { return g_requested != 0; }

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
        closeEverything();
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

} // namespace app

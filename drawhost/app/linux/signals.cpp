/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback run by the Qt event loop. The handler writes
 * the signal's number to a non-blocking pipe, a notifier on the read end wakes the loop, and
 * drain() hands the number on. The pipe is global because a signal handler gets no object pointer,
 * so one instance at a time owns it.
 */
#include "drawhost/app/linux/signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace drawhost::app {

namespace {

int g_pipe[2] = {-1, -1};
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: a byte is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // Set before the handlers go in, so the destructor also undoes an installation that stopped
    // half way.
    m_ownsPipe = true;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) {
        if (::sigaction(s, &action, nullptr) != 0) {
            return;
        }
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    m_installed = true;
}

TerminationSignals::~TerminationSignals() {
    if (!m_ownsPipe) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default actions come back before the pipe closes; otherwise a late signal would write to a
    // closed descriptor.
    for (const int s : kSignals) {
        ::sigaction(s, &action, nullptr);
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    int last = 0;
    // Ends when the empty pipe makes read() fail. Bytes 15 then 2 give one callback, with 2.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        last = byte;
    }
    if (last != 0 && m_onSignal) {
        m_onSignal(last);
    }
}

} // namespace drawhost::app

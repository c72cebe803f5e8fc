#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) as a Qt event: the handler only writes a byte to a
// pipe; the event loop reads it and calls the callback, so drawhost exits the same orderly way as when
// its window is closed.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace drawhost::app {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // At most one at a time. False (and nothing installed) when the pipe or a handler cannot be made.
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;
    bool isInstalled() const { return m_installed; }

private:
    void drain();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    bool m_ownsPipe = false;
};

} // namespace drawhost::app

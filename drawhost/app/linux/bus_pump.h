#pragma once
// The bus server in Qt's event loop: a socket notifier for the connection's fd and a timer for its own
// deadline. Every wake-up pumps the server, which serves queued dispatch calls only when none is being
// served already: inside an input request's nested loop the same pump only moves bytes, answers the
// console and queues further dispatch calls.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace bus {
class Server;
}

namespace drawhost::app {

class BusPump : public QObject {
    Q_OBJECT
public:
    BusPump(bus::Server& server, QObject* parent = nullptr);
    ~BusPump() override;

    // Pumps at once (for the start, and for what arrived before the notifiers existed).
    void pumpNow();
    // Writes what waits to be written, for the last replies before exit.
    void flush();
    // While `hold` says so (a person's command runs), only bytes move and dispatch calls wait in the
    // server's queue; pumpNow() once it says so no longer serves them.
    void setHold(std::function<bool()> hold) { m_hold = std::move(hold); }

signals:
    // The connection to the bus is gone.
    void disconnected();

private:
    void rearm();

    bus::Server& m_server;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer* m_timer = nullptr;
    bool m_gone = false;
    std::function<bool()> m_hold;
};

} // namespace drawhost::app

#pragma once
// Reads a DXF file on a worker thread into a new drawing, so the window stays live while a large file is
// read. The result comes back on the thread that made the loader (the GUI thread), where the caller puts
// it in place of its drawing: the model is only ever touched there. Cancelling, or a file that fails to
// read, gives no drawing, so the caller's stays as it was.

#include "drawhost/io/dxf.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace drawhost::gui {

class DrawingLoader : public QObject {
    Q_OBJECT

public:
    explicit DrawingLoader(QObject* parent = nullptr);
    DrawingLoader(const DrawingLoader&) = delete;
    DrawingLoader& operator=(const DrawingLoader&) = delete;
    // Cancels a read under way and waits for its thread; no signal follows.
    ~DrawingLoader() override;

    // Starts reading `path`; false (and nothing started) while a read is under way.
    bool start(const QString& path);
    // Asks the read under way to stop; `cancelled` follows (or `loaded` / `failed` when it had ended
    // already). Nothing when idle.
    void cancel();
    bool busy() const { return m_busy; }
    // How far the read under way has come, 0 to 1000.
    int permille() const;

signals:
    // Now and then while reading, at most about 20 times a second.
    void progress(int permille);
    void loaded(const QString& path, std::shared_ptr<io::ReadResult> result);
    // The reader's message (DxfError::what(): the line and what is wrong).
    void failed(const QString& path, const QString& reason);
    void cancelled(const QString& path);

private:
    enum class Outcome { Loaded, Failed, Cancelled };
    void finish(std::size_t generation, Outcome outcome, std::shared_ptr<io::ReadResult> result, QString reason);
    void join();

    QString m_path;
    bool m_busy = false;
    std::size_t m_generation = 0; // which read a result that arrives belongs to
    std::thread m_worker;
    // Shared with the worker, which may outlive a cancelled wait only inside join().
    struct Shared {
        std::atomic<bool> cancel{false};
        std::atomic<std::size_t> done{0};
        std::atomic<std::size_t> total{0};
    };
    std::shared_ptr<Shared> m_shared;
    QTimer m_progressTimer;
};

} // namespace drawhost::gui

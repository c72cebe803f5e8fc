#include "drawhost/gui/drawing_loader.h"

#include <QFile>
#include <QMetaObject>

#include <exception>
#include <utility>

namespace drawhost::gui {

DrawingLoader::DrawingLoader(QObject* parent) : QObject(parent) {
    m_progressTimer.setInterval(50);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { emit progress(permille()); });
}

DrawingLoader::~DrawingLoader() {
    if (m_shared) {
        m_shared->cancel = true;
    }
    join();
}

void DrawingLoader::join() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

int DrawingLoader::permille() const {
    if (!m_shared) {
        return 0;
    }
    const std::size_t total = m_shared->total;
    return total == 0 ? 0 : static_cast<int>(static_cast<double>(m_shared->done) * 1000.0 / static_cast<double>(total));
}

bool DrawingLoader::start(const QString& path) {
    if (m_busy) {
        return false;
    }
    join(); // the thread of the last read has handed its result over and ends
    m_busy = true;
    m_path = path;
    const std::size_t generation = ++m_generation;
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    m_worker = std::thread([this, shared, file, generation] {
        Outcome outcome = Outcome::Loaded;
        std::shared_ptr<io::ReadResult> result;
        QString reason;
        try {
            result = std::make_shared<io::ReadResult>(io::readDxf(file, [&shared](std::size_t done, std::size_t total) {
                shared->total = total;
                shared->done = done;
                return !shared->cancel;
            }));
        } catch (const io::DxfError& e) {
            outcome = e.kind() == io::DxfError::Kind::Cancelled ? Outcome::Cancelled : Outcome::Failed;
            reason = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            outcome = Outcome::Failed;
            reason = QString::fromUtf8(e.what());
        }
        // The drawing goes to the loader's thread. A loader being destroyed waits for this thread first,
        // and a call queued to a destroyed object is dropped, so nothing runs on a loader that is gone.
        QMetaObject::invokeMethod(
            this,
            [this, generation, outcome, result = std::move(result), reason]() mutable {
                finish(generation, outcome, std::move(result), reason);
            },
            Qt::QueuedConnection);
    });
    m_progressTimer.start();
    emit progress(0);
    return true;
}

void DrawingLoader::cancel() {
    if (m_busy && m_shared) {
        m_shared->cancel = true;
    }
}

void DrawingLoader::finish(std::size_t generation, Outcome outcome, std::shared_ptr<io::ReadResult> result,
                           QString reason) {
    if (generation != m_generation || !m_busy) {
        return;
    }
    m_busy = false;
    m_progressTimer.stop();
    join();
    const QString path = m_path;
    // A cancel that came after the read had ended still means the person no longer wants the file.
    if (outcome == Outcome::Loaded && m_shared->cancel) {
        outcome = Outcome::Cancelled;
        result.reset();
    }
    switch (outcome) {
    case Outcome::Loaded:
        emit progress(1000);
        emit loaded(path, std::move(result));
        return;
    case Outcome::Failed:
        emit failed(path, reason);
        return;
    case Outcome::Cancelled:
        emit cancelled(path);
        return;
    }
}

} // namespace drawhost::gui

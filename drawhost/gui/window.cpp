/*
 * Joins a main window to the object model and runs it for the length of a session. Calls from the
 * model reach the window through subscriptions and hooks, while the window's signals carry names,
 * file paths and document events back to the model. The session builds dialogs, window and binding
 * in that order, and takes the binding down first because its destructor still calls the window. A
 * closed flag, set when the window closes, decides how a start read ends and whether the event
 * loop is entered.
 */
#include "drawhost/gui/window.h"

#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>

namespace drawhost::gui {

HostBinding::HostBinding(MainWindow& window, objects::HostModel& host) : m_window(window), m_host(host) {
    m_window.callLog().attach(&m_host.callLog());
    m_updates = m_host.onUpdate([this] { m_window.canvas().refreshNow(); });
    m_shown = m_host.onShownSelection([this] {
        m_window.canvas().setKeptSelection(m_host.shownSelection());
        m_window.setClientSelection(m_host.shownSelection());
    });
    // The subscription serves later changes; a selection the host already shows is pushed here
    // once.
    m_window.canvas().setKeptSelection(m_host.shownSelection());
    m_window.setClientSelection(m_host.shownSelection());
    m_name = QObject::connect(&m_window, &MainWindow::nameChanged, &m_window, [this](const QString& name) {
        m_host.setDocumentName(name.toStdString());
        m_host.setDocumentFile(QFile::encodeName(m_window.filePath()).toStdString(), m_window.lostOnSave());
    });
    // What a client's members ask of the window.
    objects::HostModel::ProgramHooks& hooks = m_host.programHooks();
    hooks.visible = [this] { return m_window.isVisible(); };
    hooks.setVisible = [this](bool visible) { m_window.setVisible(visible); };
    hooks.zoomExtents = [this] { m_window.canvas().zoomExtents(); };
    hooks.zoomWindow = [this](model::Point2 a, model::Point2 b) { m_window.canvas().zoomWindow(a, b); };
    hooks.fileChanged = [this] {
        const QString name = QString::fromStdString(m_host.documentName());
        // An empty path means no file stands behind the document, so the window takes just the
        // name. Otherwise decodeName reverses the encodeName used when the window reports its
        // path.
        if (m_host.documentPath().empty()) {
            m_window.adoptNew(name);
        } else {
            m_window.adoptFile(QFile::decodeName(QByteArray::fromStdString(m_host.documentPath())),
                               m_host.lostOnSave());
        }
        m_window.canvas().zoomExtents();
    };
    using objects::EventKind;
    // The returned slot holds `kind` by value because it is called long after this constructor has
    // ended.
    const auto tell = [this](EventKind kind) {
        return [this, kind](const QString& path) { m_host.events().tell(kind, path.toStdString()); };
    };
    m_documentEvents = {
        QObject::connect(&m_window, &MainWindow::documentClosed, &m_window, tell(EventKind::DocumentClosed)),
        QObject::connect(&m_window, &MainWindow::documentOpened, &m_window, tell(EventKind::DocumentOpened)),
        QObject::connect(&m_window, &MainWindow::documentSaved, &m_window, tell(EventKind::DocumentSaved)),
    };
}

// The hooks sit in the host, which outlives this object, and they capture `this`; left set, they
// would call through a dead binding.
HostBinding::~HostBinding() {
    objects::HostModel::ProgramHooks& hooks = m_host.programHooks();
    hooks.visible = nullptr;
    hooks.setVisible = nullptr;
    hooks.zoomExtents = nullptr;
    hooks.zoomWindow = nullptr;
    hooks.fileChanged = nullptr;
    QObject::disconnect(m_name);
    for (const auto& connection : m_documentEvents) {
        QObject::disconnect(connection);
    }
    m_window.canvas().setKeptSelection({});
    m_window.callLog().attach(nullptr);
}

int runWindow(objects::HostModel& host, const std::optional<StartingFile>& file, commands::CommandEngine* engine) {
    WindowSession session(host);
    session.window().setCommandEngine(engine);
    if (file) {
        session.adoptFile(*file);
    }
    return session.exec();
}

WindowSession::WindowSession(objects::HostModel& host)
    : m_host(host), m_dialogs(std::make_unique<StandardDialogs>()),
      m_window(std::make_unique<MainWindow>(host.drawing(), &host.session(), *m_dialogs,
                                            QString::fromStdString(host.documentName()))) {
    m_binding = std::make_unique<HostBinding>(*m_window, m_host);
    // The flag is needed besides quit(), which does nothing when no event loop is running yet.
    QObject::connect(m_window.get(), &MainWindow::closing, m_window.get(), [this] {
        m_closed = true;
        m_host.session().close();
        QCoreApplication::quit();
    });
    m_window->show();
}

WindowSession::~WindowSession() {
    m_binding.reset();
    m_window.reset();
}

void WindowSession::adoptFile(const StartingFile& file) {
    m_window->adoptFile(QFile::decodeName(QByteArray::fromStdString(file.path)), file.lostOnSave, file.report);
}

WindowSession::StartReadResult WindowSession::readStartFile(const std::string& path) {
    StartReadResult result;
    QEventLoop wait;
    bool opened = false;
    const auto finished = QObject::connect(m_window.get(), &MainWindow::loadFinished, &wait, [&](bool ok) {
        opened = ok;
        wait.quit();
    });
    const auto failed = QObject::connect(m_window.get(), &MainWindow::loadFailed, &wait,
                                         [&](const QString& reason) { result.reason = reason.toStdString(); });
    const auto closed = QObject::connect(m_window.get(), &MainWindow::closing, &wait, &QEventLoop::quit);
    if (m_window->startOpening(QFile::decodeName(QByteArray::fromStdString(path)), MainWindow::OnFailure::TellOnly)) {
        wait.exec();
    }
    // Cut before cancelLoading, so that no signal it raises can still change `opened` or the
    // reason.
    QObject::disconnect(finished);
    QObject::disconnect(failed);
    QObject::disconnect(closed);
    // Tested first, so closing the window wins even when the read had already succeeded.
    if (m_closed) {
        m_window->cancelLoading();
        result.outcome = StartRead::WindowClosed;
    } else if (opened) {
        result.outcome = StartRead::Opened;
        result.report = m_window->readReport();
    } else {
        // A failure is known by its text: a recorded reason gives Failed, while ending with
        // `opened` false and no reason gives Cancelled.
        result.outcome = result.reason.empty() ? StartRead::Cancelled : StartRead::Failed;
    }
    return result;
}

// Entering the loop after the window has closed would wait for a quit that has already passed.
int WindowSession::exec() { return m_closed ? 0 : QApplication::exec(); }

} // namespace drawhost::gui

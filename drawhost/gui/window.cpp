#include "drawhost/gui/window.h"

#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/main_window.h"

#include <QApplication>
#include <QFile>

namespace drawhost::gui {

HostBinding::HostBinding(MainWindow& window, objects::HostModel& host) : m_window(window), m_host(host) {
    m_window.callLog().attach(&m_host.callLog());
    m_updates = m_host.onUpdate([this] { m_window.canvas().refreshNow(); });
    m_name = QObject::connect(&m_window, &MainWindow::nameChanged, &m_window,
                              [this](const QString& name) { m_host.setDocumentName(name.toStdString()); });
}

HostBinding::~HostBinding() {
    QObject::disconnect(m_name);
    m_host.unsubscribeUpdate(m_updates);
    m_window.callLog().attach(nullptr);
}

int runWindow(objects::HostModel& host, const std::optional<StartingFile>& file) {
    StandardDialogs dialogs;
    MainWindow window(host.drawing(), &host.session(), dialogs, QString::fromStdString(host.documentName()));
    if (file) {
        window.adoptFile(QFile::decodeName(QByteArray::fromStdString(file->path)), file->lostOnSave, file->report);
    }
    const HostBinding binding(window, host);
    QObject::connect(&window, &MainWindow::closing, &window, [&host] {
        host.session().close();
        QCoreApplication::quit();
    });
    window.show();
    return QApplication::exec();
}

} // namespace drawhost::gui

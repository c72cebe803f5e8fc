#include "drawhost/gui/window.h"

#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/main_window.h"

#include <QApplication>

namespace drawhost::gui {

int runWindow(objects::HostModel& host) {
    StandardDialogs dialogs;
    MainWindow window(host.drawing(), &host.session(), dialogs, QString::fromStdString(host.settings().documentName));
    window.callLog().attach(&host.callLog());
    const std::uint64_t updates = host.onUpdate([&window] { window.canvas().refreshNow(); });
    QObject::connect(&window, &MainWindow::closing, &window, [&host] {
        host.session().close();
        QCoreApplication::quit();
    });
    window.show();
    const int code = QApplication::exec();
    host.unsubscribeUpdate(updates);
    window.callLog().attach(nullptr);
    return code;
}

} // namespace drawhost::gui

#include "drawhost/gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace drawhost::gui {
namespace {

QString dxfFilter() { return QObject::tr("DXF drawings (*.dxf);;All files (*)"); }

} // namespace

QString StandardDialogs::askOpenPath(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QObject::tr("Open drawing"), QString(), dxfFilter());
}

QString StandardDialogs::askSavePath(QWidget* parent, const QString& suggestion) {
    return QFileDialog::getSaveFileName(parent, QObject::tr("Save drawing as"), suggestion, dxfFilter());
}

void StandardDialogs::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

} // namespace drawhost::gui

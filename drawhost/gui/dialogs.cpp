/*
 * Puts the window's questions to a person through modal Qt boxes and file dialogs. Each call
 * blocks until it is answered, and closing or cancelling comes back as the answer that changes
 * nothing: Cancel, false or an empty path.
 */
#include "drawhost/gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace drawhost::gui {
namespace {

// A function rather than a constant, so the text is translated when a dialog opens.
QString dxfFilter() { return QObject::tr("DXF drawings (*.dxf);;All files (*)"); }

} // namespace

QString StandardDialogs::askOpenPath(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QObject::tr("Open drawing"), QString(), dxfFilter());
}

SaveChanges StandardDialogs::askSaveChanges(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Warning, QObject::tr("drawhost"), QObject::tr("Save changes to %1?").arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    // A drawing name that looks like markup is shown as it is written.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChanges::Save;
    case QMessageBox::Discard:
        return SaveChanges::Discard;
    // Whatever is not a plain Save or Discard counts as Cancel, so no changes are dropped by
    // accident.
    default:
        return SaveChanges::Cancel;
    }
}

bool StandardDialogs::offerSaveAs(QWidget* parent, const QString& name, const QStringList& losses) {
    // Both values go into one arg call, so a "%2" inside the name is not taken for the place of
    // the losses.
    QMessageBox box(QMessageBox::Warning, QObject::tr("Save drawing"),
                    QObject::tr("%1 holds content that drawhost cannot write back exactly; saving over it would "
                                "lose it:\n%2\n\nSave the drawing under another name instead?")
                        .arg(name, losses.join(QLatin1Char('\n'))),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* saveAs = box.addButton(QObject::tr("Save &As..."), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(saveAs);
    box.exec();
    // Save As is a custom button without a standard code, so the clicked button itself is
    // compared.
    return box.clickedButton() == saveAs;
}

QString StandardDialogs::askSavePath(QWidget* parent, const QString& suggestion, const QString& format) {
    // Built by hand because the static getSaveFileName takes no default suffix; with it, "plan"
    // becomes "plan.dxf".
    QFileDialog dialog(parent, QObject::tr("Save drawing as"), suggestion, format);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added before the dialog checks whether the file exists, so the question names the file written.
    dialog.setDefaultSuffix(QStringLiteral("dxf"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
}

void StandardDialogs::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

} // namespace drawhost::gui

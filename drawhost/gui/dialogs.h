#pragma once
// The questions and messages the window puts to a person, behind one seam so tests can answer them.

#include <QString>
#include <QStringList>

class QWidget;

namespace drawhost::gui {

// The answer to "Save changes to NAME?".
enum class SaveChanges { Save, Discard, Cancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // "Save changes to NAME?" with Save, Discard and Cancel; Esc and the close box give Cancel.
    virtual SaveChanges askSaveChanges(QWidget* parent, const QString& name) = 0;
    // Save would not write back everything the drawing's file holds (`losses`, one line each): true when
    // the person takes Save As instead, false when they cancel.
    virtual bool offerSaveAs(QWidget* parent, const QString& name, const QStringList& losses) = 0;
    // The file to open; empty when the person cancels.
    virtual QString askOpenPath(QWidget* parent) = 0;
    // The file to save to, starting at `suggestion`, offered as `format` (a file type filter, e.g.
    // "DXF, AutoCAD 2007 (AC1021) (*.dxf)": the version the drawing is written in); empty when the person
    // cancels. A name without an extension gets ".dxf".
    virtual QString askSavePath(QWidget* parent, const QString& suggestion, const QString& format) = 0;
    // A modal error box with one OK button.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
};

// File dialogs for DXF drawings and message boxes.
class StandardDialogs final : public Dialogs {
public:
    SaveChanges askSaveChanges(QWidget* parent, const QString& name) override;
    bool offerSaveAs(QWidget* parent, const QString& name, const QStringList& losses) override;
    QString askOpenPath(QWidget* parent) override;
    QString askSavePath(QWidget* parent, const QString& suggestion, const QString& format) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace drawhost::gui

#pragma once
// The questions and messages the window puts to a person, behind one seam so tests can answer them.

#include <QString>

class QWidget;

namespace drawhost::gui {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The file to open; empty when the person cancels.
    virtual QString askOpenPath(QWidget* parent) = 0;
    // The file to save to, starting at `suggestion`; empty when the person cancels.
    virtual QString askSavePath(QWidget* parent, const QString& suggestion) = 0;
    // A modal error box with one OK button.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
};

// File dialogs for DXF drawings and a critical message box.
class StandardDialogs final : public Dialogs {
public:
    QString askOpenPath(QWidget* parent) override;
    QString askSavePath(QWidget* parent, const QString& suggestion) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace drawhost::gui

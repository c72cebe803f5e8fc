#pragma once
// Module Unit1: the main window TForm1, laid out in Form1.ui, with its creation handler FormCreate
// and the eleven scenario handlers.
//
// The layout binds each control's event to a slot of the same name as its handler; the slot runs the
// handler inside the toolkit's event dispatch (ui/event_dispatch.h), so an escaping error is shown in
// the error box and never crosses the signal machinery. The creation event is the signal created(),
// raised by the constructor once every control of the layout exists and before the window is shown.
//
// The handlers are defined by module:
//   Unit1.cpp          FormCreate (the attach to the running host)
//   user_input.cpp     btnPromptClick ... btnGetEntityClick
//   selection_sets.cpp btnSelectOnScreenClick ... btnSelectByPolygonClick

#include "ui/image_control.h"
#include "ui/radio_group.h"
#include "ui/ui_Form1.h"

#include <QWidget>

class QObject;

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The event handlers, in declaration order of the form. Each takes the control that raised the
    // event and does not look at it.
    void FormCreate(QObject* Sender);
    void btnSelectOnScreenClick(QObject* Sender);
    void SelectOnScreenAllClick(QObject* Sender);
    void btnSelectAtPointClick(QObject* Sender);
    void btnSelectByPolygonClick(QObject* Sender);
    void btnGetPointClick(QObject* Sender);
    void btnGetCornerClick(QObject* Sender);
    void btnGetAngleClick(QObject* Sender);
    void btnGetDistanceClick(QObject* Sender);
    void btnGetIntegerClick(QObject* Sender);
    void btnPromptClick(QObject* Sender);
    void btnGetEntityClick(QObject* Sender);

signals:
    // The creation event.
    void created();

private slots:
    // The binding points named in the layout's connections.
    void FormCreate();
    void btnSelectOnScreenClick();
    void SelectOnScreenAllClick();
    void btnSelectAtPointClick();
    void btnSelectByPolygonClick();
    void btnGetPointClick();
    void btnGetCornerClick();
    void btnGetAngleClick();
    void btnGetDistanceClick();
    void btnGetIntegerClick();
    void btnPromptClick();
    void btnGetEntityClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void dispatch(const char* handlerName, void (TForm1::*handler)(QObject*));

    bool m_shown = false;
};

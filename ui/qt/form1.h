#pragma once
// The Qt front end's TForm1 (module Unit1), laid out in ui/Form1.ui.
//
// The layout binds each control's event to a slot of the same name as its handler; the slot runs the
// handler inside the toolkit's event dispatch (ui/event_dispatch.h), so an escaping error is shown in
// the error box and never crosses the signal machinery. The creation event is the signal created(),
// raised by the constructor once every control of the layout exists and before the window is shown.
// The handlers are shared with the other front end (ui/Unit1.h says where each is defined).

#include "ui/form.h"
#include "ui/image_control.h"
#include "ui/radio_group.h"
#include "ui/ui_Form1.h"

#include <QWidget>

class TForm1 : public QWidget, public Ui::TForm1, public ui::ScenarioForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The event handlers, in declaration order of the form. Each takes the control that raised the
    // event and does not look at it.
    void FormCreate(TObject* Sender);
    void btnSelectOnScreenClick(TObject* Sender);
    void SelectOnScreenAllClick(TObject* Sender);
    void btnSelectAtPointClick(TObject* Sender);
    void btnSelectByPolygonClick(TObject* Sender);
    void btnGetPointClick(TObject* Sender);
    void btnGetCornerClick(TObject* Sender);
    void btnGetAngleClick(TObject* Sender);
    void btnGetDistanceClick(TObject* Sender);
    void btnGetIntegerClick(TObject* Sender);
    void btnPromptClick(TObject* Sender);
    void btnGetEntityClick(TObject* Sender);

    int selectByPolygonModeIndex() const override;
    ui::WindowHandle confirmationOwner() override;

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
    void dispatch(const char* handlerName, void (TForm1::*handler)(TObject*));

    bool m_shown = false;
};

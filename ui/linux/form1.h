#pragma once
// The Qt front end's TForm1 (module Unit1), laid out in ui/linux/Form1.ui.
//
// The layout binds each control's event to a slot of the same name as its handler; the slot runs the
// handler inside the toolkit's event dispatch (ui/event_dispatch.h), so an escaping error is shown in
// the error box and never crosses the signal machinery. The creation event is the signal created(),
// raised by the constructor once every control of the layout exists and before the window is shown.
// The handlers are shared with the other front end (ui/Unit1.h says where each is defined); the
// program's entry hands the form its attach to the running host.

#include "ui/form.h"
#include "ui/linux/image_control.h"
#include "ui/linux/radio_group.h"
#include "ui/linux/ui_Form1.h"

#include <QWidget>

class TForm1 : public QWidget, public Ui::TForm1, public ui::ScenarioForm {
    Q_OBJECT

public:
    explicit TForm1(ui::AttachFunction attach, QWidget* parent = nullptr);
    ~TForm1() override;

    // The shared handlers, by the names the slots below share with them.
    using ScenarioForm::btnGetAngleClick;
    using ScenarioForm::btnGetCornerClick;
    using ScenarioForm::btnGetDistanceClick;
    using ScenarioForm::btnGetEntityClick;
    using ScenarioForm::btnGetIntegerClick;
    using ScenarioForm::btnGetPointClick;
    using ScenarioForm::btnPromptClick;
    using ScenarioForm::btnSelectAtPointClick;
    using ScenarioForm::btnSelectByPolygonClick;
    using ScenarioForm::btnSelectOnScreenClick;
    using ScenarioForm::FormCreate;
    using ScenarioForm::SelectOnScreenAllClick;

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
    void dispatch(const char* handlerName, void (ScenarioForm::*handler)(TObject*));

    bool m_shown = false;
};

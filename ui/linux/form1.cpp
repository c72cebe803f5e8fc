#include "ui/linux/form1.h"

#include "ui/event_dispatch.h"

#include <QScreen>
#include <QShowEvent>

// The pictures live in a static library: without this call the linker drops them and the window shows
// an empty image. It must be made outside any namespace.
static void initUiResources() { Q_INIT_RESOURCE(ui); }

TForm1::TForm1(ui::AttachFunction attach, QWidget* parent) : QWidget(parent), ScenarioForm(attach) {
    initUiResources();
    setupUi(this);
    // The creation event, once every control of the layout exists and before the window is shown.
    emit created();
}

TForm1::~TForm1() = default;

int TForm1::selectByPolygonModeIndex() const { return rgrpSelectByPolygonMode->itemIndex(); }

ui::WindowHandle TForm1::confirmationOwner() { return static_cast<QWidget*>(this); }

void TForm1::dispatch(const char* handlerName, void (ScenarioForm::*handler)(TObject*)) {
    QObject* const Sender = sender();
    ui::dispatchEvent(handlerName, [this, handler, Sender] { (this->*handler)(Sender); });
}

void TForm1::FormCreate() { dispatch("FormCreate", &ScenarioForm::FormCreate); }
void TForm1::btnSelectOnScreenClick() { dispatch("btnSelectOnScreenClick", &ScenarioForm::btnSelectOnScreenClick); }
void TForm1::SelectOnScreenAllClick() { dispatch("SelectOnScreenAllClick", &ScenarioForm::SelectOnScreenAllClick); }
void TForm1::btnSelectAtPointClick() { dispatch("btnSelectAtPointClick", &ScenarioForm::btnSelectAtPointClick); }
void TForm1::btnSelectByPolygonClick() { dispatch("btnSelectByPolygonClick", &ScenarioForm::btnSelectByPolygonClick); }
void TForm1::btnGetPointClick() { dispatch("btnGetPointClick", &ScenarioForm::btnGetPointClick); }
void TForm1::btnGetCornerClick() { dispatch("btnGetCornerClick", &ScenarioForm::btnGetCornerClick); }
void TForm1::btnGetAngleClick() { dispatch("btnGetAngleClick", &ScenarioForm::btnGetAngleClick); }
void TForm1::btnGetDistanceClick() { dispatch("btnGetDistanceClick", &ScenarioForm::btnGetDistanceClick); }
void TForm1::btnGetIntegerClick() { dispatch("btnGetIntegerClick", &ScenarioForm::btnGetIntegerClick); }
void TForm1::btnPromptClick() { dispatch("btnPromptClick", &ScenarioForm::btnPromptClick); }
void TForm1::btnGetEntityClick() { dispatch("btnGetEntityClick", &ScenarioForm::btnGetEntityClick); }

void TForm1::showEvent(QShowEvent* event) {
    // Centred on the screen when first shown; the stored position is not used.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        if (const QScreen* where = screen()) {
            QRect outer = frameGeometry();
            outer.moveCenter(where->availableGeometry().center());
            move(outer.topLeft());
        }
    }
    QWidget::showEvent(event);
}

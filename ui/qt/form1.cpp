#include "ui/qt/form1.h"

#include "ui/event_dispatch.h"

#include <QScreen>
#include <QShowEvent>

// The pictures live in a static library: without this call the linker drops them and the window shows
// an empty image. It must be made outside any namespace.
static void initUiResources() { Q_INIT_RESOURCE(ui); }

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    initUiResources();
    setupUi(this);
    // The creation event, once every control of the layout exists and before the window is shown.
    emit created();
}

TForm1::~TForm1() = default;

int TForm1::selectByPolygonModeIndex() const { return rgrpSelectByPolygonMode->itemIndex(); }

ui::WindowHandle TForm1::confirmationOwner() { return static_cast<QWidget*>(this); }

void TForm1::dispatch(const char* handlerName, void (TForm1::*handler)(TObject*)) {
    QObject* const Sender = sender();
    ui::dispatchEvent(handlerName, [this, handler, Sender] { (this->*handler)(Sender); });
}

void TForm1::FormCreate() { dispatch("FormCreate", &TForm1::FormCreate); }
void TForm1::btnSelectOnScreenClick() { dispatch("btnSelectOnScreenClick", &TForm1::btnSelectOnScreenClick); }
void TForm1::SelectOnScreenAllClick() { dispatch("SelectOnScreenAllClick", &TForm1::SelectOnScreenAllClick); }
void TForm1::btnSelectAtPointClick() { dispatch("btnSelectAtPointClick", &TForm1::btnSelectAtPointClick); }
void TForm1::btnSelectByPolygonClick() { dispatch("btnSelectByPolygonClick", &TForm1::btnSelectByPolygonClick); }
void TForm1::btnGetPointClick() { dispatch("btnGetPointClick", &TForm1::btnGetPointClick); }
void TForm1::btnGetCornerClick() { dispatch("btnGetCornerClick", &TForm1::btnGetCornerClick); }
void TForm1::btnGetAngleClick() { dispatch("btnGetAngleClick", &TForm1::btnGetAngleClick); }
void TForm1::btnGetDistanceClick() { dispatch("btnGetDistanceClick", &TForm1::btnGetDistanceClick); }
void TForm1::btnGetIntegerClick() { dispatch("btnGetIntegerClick", &TForm1::btnGetIntegerClick); }
void TForm1::btnPromptClick() { dispatch("btnPromptClick", &TForm1::btnPromptClick); }
void TForm1::btnGetEntityClick() { dispatch("btnGetEntityClick", &TForm1::btnGetEntityClick); }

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

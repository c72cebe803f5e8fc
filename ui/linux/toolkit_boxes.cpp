#include "ui/boxes.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace ui {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The boxes as the toolkit draws them.
class ToolkitBoxes final : public MessageBoxes {
public:
    int show(const BoxRequest& request) override {
        switch (request.kind) {
        case BoxKind::Error: {
            QMessageBox box(QMessageBox::Critical, fromUtf8(request.caption), fromUtf8(request.text), QMessageBox::Ok);
            prepare(box);
            box.exec();
            return kIdOk;
        }
        case BoxKind::Information: {
            // Without a parent the toolkit centres the box on the screen.
            QMessageBox box(QMessageBox::NoIcon, fromUtf8(request.caption), fromUtf8(request.text), QMessageBox::Ok);
            prepare(box);
            box.exec();
            return kIdOk;
        }
        case BoxKind::Confirmation: {
            QMessageBox box(QMessageBox::NoIcon, fromUtf8(request.caption), fromUtf8(request.text),
                            QMessageBox::Yes | QMessageBox::No, static_cast<QWidget*>(request.owner));
            prepare(box);
            box.setDefaultButton(QMessageBox::Yes);
            // Esc and the close box give No, the only other button.
            return box.exec() == QMessageBox::Yes ? kIdYes : kIdNo;
        }
        }
        return kIdOk;
    }

private:
    static void prepare(QMessageBox& box) {
        // Texts such as "<-32768...32767>" must not be taken for markup.
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
    }
};

} // namespace

MessageBoxes& toolkitBoxes() {
    static ToolkitBoxes boxes;
    return boxes;
}

} // namespace ui

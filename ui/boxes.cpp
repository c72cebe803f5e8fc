#include "ui/boxes.h"

#include "ui/application.h"

#include <QMessageBox>
#include <QString>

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
                            QMessageBox::Yes | QMessageBox::No, request.owner);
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

ToolkitBoxes g_toolkitBoxes;
MessageBoxes* g_boxes = &g_toolkitBoxes;

} // namespace

MessageBoxes* installMessageBoxes(MessageBoxes* boxes) {
    MessageBoxes* previous = g_boxes;
    g_boxes = boxes != nullptr ? boxes : &g_toolkitBoxes;
    return previous == &g_toolkitBoxes ? nullptr : previous;
}

std::string withFullStop(std::string_view message) {
    std::string text(message);
    // Every byte of a UTF-8 sequence beyond ASCII is 0x80 or above, so an unsigned look at the last
    // byte tells whether the last character's code exceeds '.': Cyrillic letters get their full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text.push_back('.');
    }
    return text;
}

void showErrorBox(std::string_view message) {
    g_boxes->show({BoxKind::Error, nullptr, applicationTitle(), withFullStop(message)});
}

void showInformation(std::string_view text) {
    g_boxes->show({BoxKind::Information, nullptr, applicationTitle(), std::string(text)});
}

int askYesNo(QWidget* owner, std::string_view text) {
    return g_boxes->show({BoxKind::Confirmation, owner, applicationTitle(), std::string(text)});
}

} // namespace ui

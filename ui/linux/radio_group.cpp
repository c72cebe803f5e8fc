#include "ui/linux/radio_group.h"

#include <QEvent>
#include <QFontMetrics>
#include <QRadioButton>

namespace ui {

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) {}

QStringList RadioGroup::items() const {
    QStringList texts;
    for (const auto* button : m_buttons) {
        texts.append(button->text());
    }
    return texts;
}

void RadioGroup::setItems(const QStringList& items) {
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items.at(i), this);
        const int index = static_cast<int>(i);
        connect(button, &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked) {
                chosen(index);
            }
        });
        m_buttons.append(button);
    }
    showItemIndex();
    arrangeButtons();
}

int RadioGroup::itemIndex() const { return m_itemIndex < m_buttons.size() ? m_itemIndex : -1; }

void RadioGroup::setItemIndex(int index) {
    // Kept as asked even before the items exist: a stored layout may give the index first.
    m_itemIndex = index < 0 ? -1 : index;
    showItemIndex();
}

void RadioGroup::showItemIndex() {
    const int index = itemIndex();
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        auto* button = m_buttons.at(i);
        const bool checked = i == index;
        if (button->isChecked() != checked) {
            // An exclusive button refuses to be unchecked, which "no item" needs.
            button->setAutoExclusive(false);
            button->setChecked(checked);
            button->setAutoExclusive(true);
        }
    }
    showTabStop();
}

void RadioGroup::chosen(int index) {
    m_itemIndex = index;
    showTabStop();
}

void RadioGroup::showTabStop() {
    const int index = itemIndex();
    // Only the chosen button (the first while none is) takes the tab stop.
    const int tabStop = index >= 0 ? index : 0;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        m_buttons.at(i)->setFocusPolicy(i == tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrangeButtons();
}

void RadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        arrangeButtons();
    }
}

void RadioGroup::arrangeButtons() {
    const auto count = static_cast<int>(m_buttons.size());
    if (count == 0) {
        return;
    }
    // Below a caption line, the rest of the box is shared evenly; the remainder of the division is
    // split above and below the column.
    const int textHeight = QFontMetrics(font()).height();
    const int available = height() - textHeight - 5;
    const int buttonHeight = available / count;
    const int top = textHeight + 1 + (available % count) / 2;
    const int buttonWidth = width() - 10;
    for (int i = 0; i < count; ++i) {
        m_buttons.at(i)->setGeometry(8, top + i * buttonHeight, buttonWidth, buttonHeight);
    }
}

} // namespace ui

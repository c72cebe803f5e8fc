#pragma once
// A radio group: a group box holding one radio button per item, in one column, with the index of the
// chosen item. The buttons share the box's client area evenly below its caption, and the group is one
// stop in the tab order (the chosen button); the arrow keys move between items.

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QRadioButton;

namespace ui {

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)

public:
    explicit RadioGroup(QWidget* parent = nullptr);

    QStringList items() const;
    // Makes one button per item; the item index is kept if it still names an item.
    void setItems(const QStringList& items);
    // The chosen item, -1 when none is.
    int itemIndex() const;
    void setItemIndex(int index);

    QList<QRadioButton*> buttons() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void arrangeButtons();
    void showItemIndex();
    void chosen(int index);
    void showTabStop();

    QList<QRadioButton*> m_buttons;
    int m_itemIndex = -1; // as set; itemIndex() says -1 while it names no item
};

} // namespace ui

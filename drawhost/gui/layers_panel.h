#pragma once
// The Layers panel: the drawing's layers, one row each, with the current one marked, a box to turn a
// layer on or off, its colour number (edited in place, 1..255), and boxes to freeze and lock it (the
// current layer is not frozen). Below: a name and buttons to make a
// new layer and to make the selected one current. Every change goes through the drawing's own
// mutators, so it is recorded, repainted and saved like any other.

#include "drawhost/model/drawing.h"

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace drawhost::gui {

class LayersPanel : public QWidget {
    Q_OBJECT

public:
    enum Column { Current, Name, On, Colour, Frozen, Locked, ColumnCount };

    // `drawing` must outlive the panel.
    explicit LayersPanel(model::Drawing& drawing, QWidget* parent = nullptr);
    LayersPanel(const LayersPanel&) = delete;
    LayersPanel& operator=(const LayersPanel&) = delete;

    QTableWidget& table() const { return *m_table; }
    QLineEdit& newName() const { return *m_newName; }
    QPushButton& newButton() const { return *m_new; }
    QPushButton& currentButton() const { return *m_current; }

private:
    void rebuild();
    void onItemChanged(QTableWidgetItem* item);
    void addLayer();
    void makeSelectedCurrent();

    model::Drawing& m_drawing;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_newName = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_current = nullptr;
    bool m_rebuilding = false;
    std::size_t m_rows = 0;
    model::Subscription m_observer; // last, so it goes first
};

} // namespace drawhost::gui

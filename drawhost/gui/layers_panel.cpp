/*
 * Shows the drawing's layers as table rows and turns edits of those rows into calls on the
 * drawing. Changes travel in a circle: a cell, a button or a double click calls a mutator, the
 * drawing tells the observer, and rebuild() fills the table again from the drawing. So the drawing
 * is the one source of truth, and an edit that is turned down is undone simply by rebuilding.
 * m_rebuilding keeps the two directions apart: cells written by rebuild() must not be taken for a
 * person's edits.
 */
#include "drawhost/gui/layers_panel.h"

#include "drawhost/gui/palette.h"
#include "drawhost/model/history.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace drawhost::gui {

namespace {

// What Edit > Undo says for a change made here ("Undo Layers").
constexpr std::string_view kStepName = "Layers";

// The colour is looked up for the dark background, whatever colours the panel itself is drawn in.
QIcon swatch(int colourNumber) {
    QPixmap pixmap(12, 12);
    pixmap.fill(QColor(paletteRgb(colourNumber, Background::Dark)));
    return QIcon(pixmap);
}

} // namespace

LayersPanel::LayersPanel(model::Drawing& drawing, QWidget* parent) : QWidget(parent), m_drawing(drawing) {
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("layersTable"));
    m_table->setHorizontalHeaderLabels({tr("Current"), tr("Name"), tr("On"), tr("Colour"), tr("Frozen"), tr("Locked")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the line above, which sets the mode of the whole header; the name column then
    // takes the width the others leave.
    m_table->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);
    connect(m_table, &QTableWidget::itemChanged, this, &LayersPanel::onItemChanged);
    // Name cells are not editable, so a double click there is free to mean "make current". In the
    // other columns it belongs to the check boxes and the colour editor.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int, int column) {
        if (column == Current || column == Name) {
            makeSelectedCurrent();
        }
    });

    m_newName = new QLineEdit(this);
    m_newName->setObjectName(QStringLiteral("newLayerName"));
    m_newName->setPlaceholderText(tr("New layer name"));
    m_newName->setAccessibleName(tr("New layer name"));
    m_new = new QPushButton(tr("New"), this);
    m_new->setObjectName(QStringLiteral("newLayer"));
    m_current = new QPushButton(tr("Set current"), this);
    m_current->setObjectName(QStringLiteral("setCurrentLayer"));
    connect(m_new, &QPushButton::clicked, this, &LayersPanel::addLayer);
    connect(m_newName, &QLineEdit::returnPressed, this, &LayersPanel::addLayer);
    connect(m_current, &QPushButton::clicked, this, &LayersPanel::makeSelectedCurrent);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_newName, 1);
    buttons->addWidget(m_new);
    buttons->addWidget(m_current);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->addWidget(m_table, 1);
    column->addLayout(buttons);

    // A new entity may bring a layer of its own; everything else that touches layers says Layers or Reset.
    m_observer = m_drawing.subscribe([this](const model::Change& change) {
        // m_rows is the row count of the last rebuild. With 3 rows shown, an entity that brings a
        // fourth layer gives 4 != 3 and a rebuild, while other entity changes leave the table
        // alone.
        if (change.kind == model::ChangeKind::Layers || change.kind == model::ChangeKind::Reset ||
            m_drawing.layers().size() != m_rows) {
            rebuild();
        }
    });
    // The observer hears of later changes only, so the first fill is made here.
    rebuild();
}

void LayersPanel::rebuild() {
    // Items are changed in place, never replaced: this may run inside the signal of the item that changed.
    m_rebuilding = true;
    const std::vector<model::Layer>& layers = m_drawing.layers();
    m_rows = layers.size();
    // Shrinking deletes the items of the rows that go; growing leaves the new rows without items,
    // which itemAt then makes.
    m_table->setRowCount(static_cast<int>(layers.size()));
    const auto itemAt = [this](int row, int column, Qt::ItemFlags flags) {
        QTableWidgetItem* item = m_table->item(row, column);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            // Flags are set once, before the item joins the table, and later rebuilds leave them
            // as they are.
            item->setFlags(flags);
            m_table->setItem(row, column, item);
        }
        return item;
    };
    const Qt::ItemFlags shown = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    for (int row = 0; row < static_cast<int>(layers.size()); ++row) {
        const model::Layer& layer = layers[static_cast<std::size_t>(row)];
        const bool current = layer.name == m_drawing.currentLayer();
        QTableWidgetItem* mark = itemAt(row, Current, shown);
        mark->setText(current ? QStringLiteral("\u2713") : QString());
        mark->setTextAlignment(Qt::AlignCenter);
        QTableWidgetItem* name = itemAt(row, Name, shown);
        name->setText(QString::fromStdString(layer.name));
        QFont font = name->font();
        font.setBold(current);
        name->setFont(font);
        QTableWidgetItem* on = itemAt(row, On, shown | Qt::ItemIsUserCheckable);
        on->setCheckState(layer.on ? Qt::Checked : Qt::Unchecked);
        QTableWidgetItem* colour = itemAt(row, Colour, shown | Qt::ItemIsEditable);
        // Stored as an int, not as text, so Qt's default editor for the cell is a spin box.
        colour->setData(Qt::EditRole, layer.colour);
        colour->setIcon(swatch(layer.colour));
        itemAt(row, Frozen, shown | Qt::ItemIsUserCheckable)->setCheckState(layer.frozen ? Qt::Checked : Qt::Unchecked);
        itemAt(row, Locked, shown | Qt::ItemIsUserCheckable)->setCheckState(layer.locked ? Qt::Checked : Qt::Unchecked);
    }
    m_rebuilding = false;
}

// The mutators called here bring rebuild() back in through the observer while this handler is
// still running.
void LayersPanel::onItemChanged(QTableWidgetItem* item) {
    if (m_rebuilding) {
        return;
    }
    const QTableWidgetItem* nameItem = m_table->item(item->row(), Name);
    if (nameItem == nullptr) {
        return;
    }
    // A copy, so the name stays valid when the rebuild writes to the row's cells.
    const std::string name = nameItem->text().toStdString();
    const model::History::Step step(m_drawing, kStepName); // Edit > Undo names it
    if (item->column() == On) {
        m_drawing.setLayerOn(name, item->checkState() == Qt::Checked);
    } else if (item->column() == Frozen) {
        const bool frozen = item->checkState() == Qt::Checked;
        if (frozen && name == m_drawing.currentLayer()) {
            rebuild(); // the current layer is not frozen: its box stays clear
        } else {
            m_drawing.setLayerFrozen(name, frozen);
        }
    } else if (item->column() == Locked) {
        m_drawing.setLayerLocked(name, item->checkState() == Qt::Checked);
    } else if (item->column() == Colour) {
        bool ok = false;
        const int number = item->data(Qt::EditRole).toInt(&ok);
        // 1 and 255 are accepted; 0, 256 or something that is no number falls through to the
        // rebuild.
        if (ok && number >= 1 && number <= 255) {
            m_drawing.setLayerColour(name, number);
        } else {
            rebuild(); // not a colour number: show the layer's own again
        }
    }
}

void LayersPanel::addLayer() {
    const std::string name = m_newName->text().trimmed().toStdString();
    const model::History::Step step(m_drawing, kStepName);
    // On an empty or taken name nothing happens, and the typed text stays in the line to be
    // corrected.
    if (name.empty() || m_drawing.findLayer(name) != nullptr) {
        return;
    }
    // Setting the colour of a name the drawing does not have is what adds the layer here.
    m_drawing.setLayerColour(name, model::colour::kWhite);
    m_newName->clear();
}

void LayersPanel::makeSelectedCurrent() {
    const int row = m_table->currentRow();
    // The current row is -1 while no cell has been chosen.
    if (row < 0 || m_table->item(row, Name) == nullptr) {
        return;
    }
    const model::History::Step step(m_drawing, kStepName);
    m_drawing.setCurrentLayer(m_table->item(row, Name)->text().toStdString());
}

} // namespace drawhost::gui

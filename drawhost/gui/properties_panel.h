#pragma once
// The Properties panel: what the entities it is given have (model/properties.h), one row per property,
// edited in place. A row whose entities differ reads "*varies*"; a change applies to every one of them
// as one undo step ("Undo Properties: Radius"), and a refusal is said below the table, with nothing
// changed; a row that cannot be edited is greyed and its tool tip says why. Layer and linetype are chosen from lists, a
// flag is a box, colours read ByLayer, ByBlock or their number, angles are degrees. A polyline's vertex is chosen with
// the Vertex box.
//
// The panel repaints on the next turn of the event loop after its entities or the layer table changed,
// so a change of a million entities is one refresh, not a million.

#include "drawhost/model/drawing.h"
#include "drawhost/model/properties.h"

#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class QLabel;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace drawhost::gui {

class PropertiesPanel : public QWidget {
    Q_OBJECT

public:
    enum Column { Name, Value, ColumnCount };
    // What a row shows where its entities differ.
    static QString variesText();

    // `drawing` must outlive the panel.
    explicit PropertiesPanel(model::Drawing& drawing, QWidget* parent = nullptr);
    PropertiesPanel(const PropertiesPanel&) = delete;
    PropertiesPanel& operator=(const PropertiesPanel&) = delete;

    // The entities to show (in the order selected); those the drawing lacks are left out.
    void showEntities(std::vector<model::Handle> handles);
    const std::vector<model::Handle>& shownEntities() const { return m_handles; }
    // Off while an input request waits: a change then would join the request's step.
    void setEditable(bool editable);
    // Shows the entities as they are now, at once (the panel does so itself on the next turn).
    void refreshNow();
    bool refreshPending() const { return m_refresh.isActive(); }

    QTableWidget& table() const { return *m_table; }
    QLabel& summary() const { return *m_summary; }
    QLabel& message() const { return *m_message; }
    QSpinBox& vertex() const { return *m_vertex; }
    // The table's row of a property; -1 when it is not shown.
    int rowOf(model::PropertyKey key) const;

private:
    void scheduleRefresh();
    void rebuild();
    void onItemChanged(QTableWidgetItem* item);
    // Gives the shown entities the value, or says why not.
    void apply(model::PropertyKey key, const model::PropertyValue& value);
    void putChoice(int row, const model::SharedProperty& shared);
    // Why a row cannot be edited, for its tool tip: the first refusal among the entities.
    QString whyReadOnly(model::PropertyKey key) const;

    model::Drawing& m_drawing;
    std::vector<model::Handle> m_handles;
    std::unordered_set<std::uint64_t> m_shown; // m_handles' values
    std::vector<model::SharedProperty> m_rows;
    QTimer m_refresh;
    QLabel* m_summary = nullptr;
    QSpinBox* m_vertex = nullptr;
    QLabel* m_vertexLabel = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_message = nullptr;
    bool m_rebuilding = false;
    bool m_editable = true;
    model::Subscription m_observer; // last, so it goes first
};

} // namespace drawhost::gui

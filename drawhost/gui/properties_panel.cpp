/*
 * Shows the properties shared by the selected entities in a two-column table and writes a person's
 * edits back to the drawing. New handles and the drawing's change notices only schedule a refresh;
 * rebuild() then reads the rows afresh from the model. Typed text passes through typedValue() to
 * apply(), while check boxes and combo boxes hand their value over directly. apply() schedules a
 * refresh whether the change succeeded or not, so the cells return to what the drawing holds.
 * m_rebuilding tells the table's own filling from a person's edit, since both raise the same
 * signals.
 */
#include "drawhost/gui/properties_panel.h"

#include "drawhost/gui/palette.h"
#include "ole/string.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <map>
#include <numbers>
#include <string>

namespace drawhost::gui {

namespace {

using model::Property;
using model::PropertyKey;
using model::PropertyValue;
using model::ValueType;

// Radians per degree: multiply to go from typed degrees to the held radians, divide to go back.
constexpr double kDegree = std::numbers::pi / 180;

// The shortest text that reads back as the same number.
QString realText(double v) {
    // The longest shortest-form double takes 24 characters ("-2.2250738585072014e-308"), so 40
    // cannot run out and ec needs no check.
    std::array<char, 40> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), v);
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(end - digits.data()));
}

// Degrees as a person typed them: the shortest text whose degrees give these radians again (30 degrees
// held as radians would otherwise read 29.999999999999996).
QString degreesText(double radians) {
    const double degrees = radians / kDegree;
    // Tries ever longer texts and stops at the first that converts back. For 30 degrees, one digit
    // gives "3e+01", which reads back as 30, and 30 * kDegree is exactly the held value, so "30"
    // is shown.
    for (int precision = 1; precision <= 17; ++precision) {
        std::array<char, 40> digits{};
        const auto [end, ec] =
            std::to_chars(digits.data(), digits.data() + digits.size(), degrees, std::chars_format::general, precision);
        double back = 0;
        std::from_chars(digits.data(), end, back);
        // The comparison is exact on purpose: typedValue() does the same multiplication, so
        // retyping the text shown gives the same radians bit for bit.
        if (back * kDegree == radians) {
            return realText(back); // "90", not the "9e+01" of one digit's precision
        }
    }
    // Reached when rounding lets no text of up to 17 digits multiply back exactly, and for NaN,
    // which equals nothing.
    return realText(degrees);
}

QString colourText(int number) {
    if (number == model::colour::kByLayer) {
        return QStringLiteral("ByLayer");
    }
    if (number == model::colour::kByBlock) {
        return QStringLiteral("ByBlock");
    }
    return QString::number(number);
}

// The value must hold the alternative that belongs to its type (string, double or int), or
// std::get throws. A flag has no text because rebuild() shows it as a check box.
QString valueText(ValueType type, const PropertyValue& value) {
    switch (type) {
    case ValueType::Text:
        return QString::fromStdString(std::get<std::string>(value));
    case ValueType::Real:
        return realText(std::get<double>(value));
    case ValueType::Angle:
        return degreesText(std::get<double>(value));
    case ValueType::Count:
        return QString::number(std::get<int>(value));
    case ValueType::Colour:
        return colourText(std::get<int>(value));
    case ValueType::Flag:
        return {};
    }
    return {};
}

// A number typed in the C locale (a person's "2.5" is 2.5 whatever the desktop's language).
std::optional<double> numberIn(const QString& text) {
    // Trimmed first because std::from_chars does not skip leading blanks, and the end check below
    // would refuse trailing ones.
    const std::string s = text.trimmed().toStdString();
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "2.5mm" stops at the "m" and "2,5" at the comma, and both
    // are refused rather than cut to 2.5 or 2.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// What a person typed as the property's value; nullopt when it is no such value.
std::optional<PropertyValue> typedValue(ValueType type, const QString& text) {
    switch (type) {
    case ValueType::Text:
        // Text is taken exactly as typed, blanks and the empty string included.
        return text.toStdString();
    case ValueType::Real:
        if (const auto v = numberIn(text)) {
            return *v;
        }
        return std::nullopt;
    case ValueType::Angle:
        if (const auto v = numberIn(text)) {
            return *v * kDegree;
        }
        return std::nullopt;
    case ValueType::Colour: {
        const std::string s = text.trimmed().toStdString();
        if (ole::equalsAsciiNoCase(s, "ByLayer")) {
            return model::colour::kByLayer;
        }
        if (ole::equalsAsciiNoCase(s, "ByBlock")) {
            return model::colour::kByBlock;
        }
        int n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
            return std::nullopt;
        }
        // Only the form is checked here, not the range: 300 leaves as a value and goes on to
        // model::setProperty().
        return n;
    }
    // Text for a count is refused. Flags do not come this way, since onItemChanged() handles their
    // check box first.
    case ValueType::Count:
    case ValueType::Flag:
        break;
    }
    return std::nullopt;
}

// "LINE 1A3" for one entity, "2 LINE, 1 CIRCLE" for several.
QString summaryOf(const model::Drawing& drawing, const std::vector<model::Handle>& handles) {
    if (handles.empty()) {
        return QObject::tr("No selection");
    }
    if (handles.size() == 1) {
        // Each handle must be in the drawing, as find() is dereferenced untested; rebuild() drops
        // the missing ones before it calls this.
        const model::Entity& e = *drawing.find(handles.front());
        return QStringLiteral("%1 %2").arg(QString::fromUtf8(model::dxfName(e.kind())),
                                           QString::fromStdString(e.handle.text()));
    }
    // Keyed by the kind's number, so the parts follow the order of EntityKind and not the order of
    // selection.
    std::map<int, std::size_t> byKind;
    for (const model::Handle h : handles) {
        ++byKind[static_cast<int>(drawing.find(h)->kind())];
    }
    QStringList parts;
    for (const auto& [kind, count] : byKind) {
        parts.append(QStringLiteral("%1 %2").arg(count).arg(
            QString::fromUtf8(model::dxfName(static_cast<model::EntityKind>(kind)))));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// The one source of the marker, because onItemChanged() and putChoice() recognise an untouched
// varying value by comparing with this text.
QString PropertiesPanel::variesText() { return tr("*varies*"); }

PropertiesPanel::PropertiesPanel(model::Drawing& drawing, QWidget* parent) : QWidget(parent), m_drawing(drawing) {
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("propertiesSummary"));
    m_vertexLabel = new QLabel(tr("Vertex"), this);
    m_vertex = new QSpinBox(this);
    m_vertex->setObjectName(QStringLiteral("propertiesVertex"));
    m_vertex->setAccessibleName(tr("Vertex"));
    m_vertexLabel->setBuddy(m_vertex);
    // Another vertex means other rows. The guard is for rebuild() itself, whose setRange() can
    // change the value and would otherwise start a second rebuild inside the first.
    connect(m_vertex, &QSpinBox::valueChanged, this, [this] {
        if (!m_rebuilding) {
            rebuild();
        }
    });
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("propertiesTable"));
    m_table->setAccessibleName(tr("Properties"));
    m_table->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableWidget::itemChanged, this, &PropertiesPanel::onItemChanged);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("propertiesMessage"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c03030"));

    auto* vertexRow = new QHBoxLayout;
    vertexRow->setContentsMargins(0, 0, 0, 0);
    vertexRow->addWidget(m_vertexLabel);
    vertexRow->addWidget(m_vertex, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->addWidget(m_summary);
    column->addLayout(vertexRow);
    column->addWidget(m_table, 1);
    column->addWidget(m_message);

    // A zero-interval single shot fires once control is back in the event loop. A burst of
    // changes, such as one edit on 50 entities, then costs one rebuild, and the cells are not
    // replaced while a signal from one of them is still being handled.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &PropertiesPanel::rebuild);
    m_observer = m_drawing.subscribe([this](const model::Change& change) {
        switch (change.kind) {
        case model::ChangeKind::Reset: // another drawing: its handles are not the ones shown
            m_handles.clear();
            m_shown.clear();
            scheduleRefresh();
            break;
        case model::ChangeKind::Layers:
        case model::ChangeKind::Added: // it may have brought a layer for the list
            scheduleRefresh();
            break;
        case model::ChangeKind::Modified:
        case model::ChangeKind::Erased:
            // m_shown is the set of handles given to showEntities(), so changes to other entities
            // cost no rebuild.
            if (m_shown.contains(change.handle.value())) {
                scheduleRefresh();
            }
            break;
        }
    });
    rebuild();
}

// m_shown must be refilled together with m_handles, or changes to the new entities would go
// unnoticed. The message is cleared because it spoke of an edit to the earlier selection.
void PropertiesPanel::showEntities(std::vector<model::Handle> handles) {
    m_handles = std::move(handles);
    m_shown.clear();
    for (const model::Handle h : m_handles) {
        m_shown.insert(h.value());
    }
    m_message->clear();
    scheduleRefresh();
}

// Rebuilds because item flags, tooltips and combo boxes are all decided there from m_editable.
void PropertiesPanel::setEditable(bool editable) {
    if (editable != m_editable) {
        m_editable = editable;
        scheduleRefresh();
    }
}

// For a caller that cannot wait for the event loop; the pending refresh is dropped since this one
// replaces it.
void PropertiesPanel::refreshNow() {
    m_refresh.stop();
    rebuild();
}

// One pending refresh serves all requests made before it fires, because rebuild() reads the state
// at that moment.
void PropertiesPanel::scheduleRefresh() {
    if (!m_refresh.isActive()) {
        m_refresh.start();
    }
}

// An index into m_rows is also the table's row, as rebuild() fills both in the same order. Gives
// -1 when the last rebuild found no such shared property.
int PropertiesPanel::rowOf(model::PropertyKey key) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void PropertiesPanel::rebuild() {
    m_refresh.stop();
    m_rebuilding = true;
    // Must come first: summaryOf() and whyReadOnly() dereference find() for each handle left.
    // m_shown keeps the dropped handles, which costs at most a needless refresh.
    std::erase_if(m_handles, [this](model::Handle h) { return !m_drawing.contains(h); });
    m_summary->setText(summaryOf(m_drawing, m_handles));
    const std::size_t vertices = model::sharedVertexCount(m_drawing, m_handles);
    m_vertex->setVisible(vertices > 0);
    m_vertexLabel->setVisible(vertices > 0);
    if (vertices > 0) {
        m_vertex->setRange(1, static_cast<int>(vertices));
    }
    // Read after setRange() has clamped it, and turned from 1-based to 0-based: a box left at 7
    // with 4 vertices now becomes 4, giving index 3.
    const std::size_t vertex = vertices > 0 ? static_cast<std::size_t>(m_vertex->value() - 1) : 0;
    m_rows = model::sharedProperties(m_drawing, m_handles, vertex);

    // Changing the row count alone would leave the old cells of the remaining rows, including a
    // combo box on a row that now holds another property.
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        const model::SharedProperty& shared = m_rows[static_cast<std::size_t>(row)];
        const model::PropertyInfo& info = model::infoOf(shared.key.property);
        auto* name = new QTableWidgetItem(QString::fromStdString(model::propertyName(shared.key)));
        name->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, Name, name);
        const bool editable = m_editable && shared.editable;
        auto* value = new QTableWidgetItem;
        // Without ItemIsEnabled, a read-only value appears greyed and takes no input.
        Qt::ItemFlags flags = Qt::ItemIsSelectable;
        if (editable) {
            flags |= Qt::ItemIsEnabled;
        }
        if (info.type == ValueType::Flag) {
            flags |= Qt::ItemIsUserCheckable;
            // A half-checked box stands for entities that differ.
            value->setCheckState(!shared.value                   ? Qt::PartiallyChecked
                                 : std::get<bool>(*shared.value) ? Qt::Checked
                                                                 : Qt::Unchecked);
            if (!shared.value) {
                value->setText(variesText());
            }
        } else {
            if (editable) {
                flags |= Qt::ItemIsEditable;
            }
            value->setText(shared.value ? valueText(info.type, *shared.value) : variesText());
        }
        if (info.type == ValueType::Colour && shared.value) {
            const int number = std::get<int>(*shared.value);
            // ByBlock (0) and ByLayer (256) have no colour of their own, so they get no swatch.
            // With the dark background fixed, colour 7 is white here whatever the canvas shows.
            if (number >= 1 && number <= 255) {
                QPixmap swatch(12, 12);
                swatch.fill(QColor(paletteRgb(number, Background::Dark)));
                value->setIcon(QIcon(swatch));
            }
        }
        value->setFlags(flags);
        if (!editable) {
            value->setToolTip(whyReadOnly(shared.key));
        }
        m_table->setItem(row, Value, value);
        if (editable && (shared.key.property == Property::Layer || shared.key.property == Property::Linetype)) {
            putChoice(row, shared);
        }
    }
    m_rebuilding = false;
}

// The panel's own lock is named first, then the reason of the first entity that refuses the
// change; other entities may have other reasons. Empty when none objects.
QString PropertiesPanel::whyReadOnly(model::PropertyKey key) const {
    if (!m_editable) {
        return tr("Not while a command or a client waits for input");
    }
    for (const model::Handle h : m_handles) {
        if (std::string why = model::whyUnchangeable(m_drawing, *m_drawing.find(h), key); !why.empty()) {
            return QString::fromStdString(why);
        }
    }
    return {};
}

void PropertiesPanel::putChoice(int row, const model::SharedProperty& shared) {
    QStringList names;
    if (shared.key.property == Property::Layer) {
        for (const model::Layer& layer : m_drawing.layers()) {
            names.append(QString::fromStdString(layer.name));
        }
    } else {
        names = {QStringLiteral("ByLayer"), QStringLiteral("ByBlock"), QStringLiteral("Continuous")};
        if (const auto& file = m_drawing.fileContent()) {
            for (const std::string& name : file->linetypes()) {
                // Compared without case, so a file's "CONTINUOUS" is not listed beside
                // "Continuous".
                if (!names.contains(QString::fromStdString(name), Qt::CaseInsensitive)) {
                    names.append(QString::fromStdString(name));
                }
            }
        }
    }
    auto* combo = new QComboBox;
    combo->setAccessibleName(QString::fromStdString(model::propertyName(shared.key)));
    if (!shared.value) {
        // Added first, so it is the current entry until the person picks a real one.
        combo->addItem(variesText());
    }
    combo->addItems(names);
    if (shared.value) {
        const QString now = QString::fromStdString(std::get<std::string>(*shared.value));
        // setCurrentText() on a box that is not editable selects only an entry it has. A value
        // missing from the list is therefore added, or the box would show the first name instead.
        if (!names.contains(now)) {
            combo->addItem(now);
        }
        combo->setCurrentText(now);
    }
    const PropertyKey key = shared.key;
    // activated comes only from a person's choice, not from setCurrentText(), so no m_rebuilding
    // check is needed. The key is captured by value because the next rebuild replaces m_rows.
    connect(combo, &QComboBox::activated, this, [this, combo, key] {
        if (combo->currentText() != variesText()) {
            apply(key, combo->currentText().toStdString());
        }
    });
    m_table->setCellWidget(row, Value, combo);
}

void PropertiesPanel::onItemChanged(QTableWidgetItem* item) {
    // Filling the table raises itemChanged too; without the first test rebuild() would write each
    // shown value back to the drawing.
    if (m_rebuilding || item->column() != Value || item->row() >= static_cast<int>(m_rows.size())) {
        return;
    }
    const model::SharedProperty& shared = m_rows[static_cast<std::size_t>(item->row())];
    const model::PropertyInfo& info = model::infoOf(shared.key.property);
    const PropertyKey key = shared.key;
    if (info.type == ValueType::Flag) {
        if (item->checkState() != Qt::PartiallyChecked) {
            apply(key, item->checkState() == Qt::Checked);
        }
        return;
    }
    // Leaving the marker as it was is no edit; for a text property it would otherwise become the
    // text of each selected entity. When the entities agree on a value, the same words count as
    // ordinary input.
    if (!shared.value && item->text() == variesText()) {
        return;
    }
    const std::optional<PropertyValue> value = typedValue(info.type, item->text());
    if (!value) {
        // Nothing reaches the drawing here. The message outlasts the refresh, as rebuild() does
        // not touch it, and goes with the next successful edit or new selection.
        m_message->setText(
            tr("%1: \"%2\" is not a %3")
                .arg(QString::fromStdString(model::propertyName(key)), item->text(),
                     info.type == ValueType::Colour ? tr("colour (ByLayer, ByBlock or 0..256)") : tr("number")));
        scheduleRefresh(); // the value as it is, again
        return;
    }
    apply(key, *value);
}

// Sets the value on all of m_handles. A refusal or other failure ends as text in the message
// label, and a success clears the message left by an earlier one.
void PropertiesPanel::apply(model::PropertyKey key, const model::PropertyValue& value) {
    try {
        model::setProperty(m_drawing, m_handles, key, value);
        m_message->clear();
    } catch (const model::PropertyRefused& e) {
        m_message->setText(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) { // never through Qt's signal machinery
        m_message->setText(QString::fromUtf8(e.what()));
    }
    scheduleRefresh(); // also when nothing changed: the row shows the entities' value again
}

} // namespace drawhost::gui

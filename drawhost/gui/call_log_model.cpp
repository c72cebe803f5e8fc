#include "drawhost/gui/call_log_model.h"

#include <QBrush>
#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace drawhost::gui {
namespace {

constexpr int kTypeEmpty = 0;
constexpr int kTypeObject = 9;
constexpr int kTypeError = 10;
constexpr int kTypeUnknown = 13;
constexpr int kTypeMask = 0x0FFF;
constexpr double kMissingMarker = 2147614724.0; // the status a missing argument carries

QString hex(quint32 value, int digits) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString typeCode(int vt) { return hex(static_cast<quint32>(vt), 4); }

QString scalar(int vt, const QJsonValue& v);

QString element(const QJsonValue& e, int arrayVt) {
    if (e.isObject()) { // a variant array's element carries its own type
        const QJsonObject o = e.toObject();
        const int vt = o.value(QLatin1String("vt")).toInt();
        return typeCode(vt) + QLatin1Char(' ') + scalar(vt, o.value(QLatin1String("value")));
    }
    return scalar(arrayVt & kTypeMask, e);
}

QString scalar(int vt, const QJsonValue& v) {
    const int base = vt & kTypeMask;
    switch (v.type()) {
    case QJsonValue::Null:
        return base == kTypeObject || base == kTypeUnknown ? QStringLiteral("Nothing") : QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        if (base == kTypeError && v.toDouble() == kMissingMarker) {
            return QStringLiteral("missing");
        }
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
        if (base == kTypeObject || base == kTypeUnknown) {
            return v.toString();
        }
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue& e : v.toArray()) {
            parts.append(element(e, vt));
        }
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case QJsonValue::Object:
    case QJsonValue::Undefined:
        break;
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

// "<type code> <value>" of an {"vt","value"} object.
QString typed(const QJsonObject& o) {
    const int vt = o.value(QLatin1String("vt")).toInt();
    return typeCode(vt) + QLatin1Char(' ') + scalar(vt, o.value(QLatin1String("value")));
}

QString argument(const QJsonObject& a) {
    const int vt = a.value(QLatin1String("vt")).toInt();
    if (a.contains(QLatin1String("ref"))) {
        return typeCode(vt) + QStringLiteral(" -> ") + typed(a.value(QLatin1String("ref")).toObject());
    }
    return typeCode(vt) + QLatin1Char(' ') + scalar(vt, a.value(QLatin1String("value")));
}

QString invokeName(const QJsonValue& invoke) {
    if (!invoke.isDouble()) {
        return QStringLiteral("lookup");
    }
    const int kind = invoke.toInt();
    QStringList names;
    if (kind & 2) {
        names.append(QStringLiteral("get"));
    }
    if (kind & 1) {
        names.append(QStringLiteral("method"));
    }
    if (kind & 4) {
        names.append(QStringLiteral("put"));
    }
    if (kind & 8) {
        names.append(QStringLiteral("putref"));
    }
    return names.isEmpty() ? QString::number(kind) : names.join(QLatin1Char('/'));
}

} // namespace

CallLogModel::CallLogModel(QObject* parent) : QAbstractTableModel(parent) {}

CallLogModel::~CallLogModel() { attach(nullptr); }

void CallLogModel::attach(objects::CallLog* log) {
    if (m_log != nullptr) {
        m_log->unsubscribe(m_observer);
    }
    m_log = log;
    if (m_log != nullptr) {
        m_observer = m_log->subscribe([this](const objects::CallRecord& record) { append(record); });
    }
}

void CallLogModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void CallLogModel::append(const objects::CallRecord& record) {
    Row row;
    row.failed = record.failed;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(record.json)).object();
    row.cells[Seq] = QString::number(record.seq);
    row.cells[Object] = QString::fromStdString(record.object);
    row.cells[Member] = QString::fromStdString(record.member);
    row.cells[Call] = invokeName(o.value(QLatin1String("invoke")));

    const QJsonArray args = o.value(QLatin1String("args")).toArray();
    QStringList parts;
    for (const QJsonValue& a : args) {
        parts.append(argument(a.toObject()));
    }
    row.cells[Arguments] = parts.join(QLatin1String("; "));

    parts.clear();
    for (const QJsonValue& w : o.value(QLatin1String("byrefOut")).toArray()) {
        const QJsonObject out = w.toObject();
        // Entries count from the last position; people count positions from 1.
        const int position = static_cast<int>(args.size()) - out.value(QLatin1String("entry")).toInt();
        parts.append(QStringLiteral("%1 = ").arg(position) + typed(out));
    }
    row.cells[WrittenBack] = parts.join(QLatin1String("; "));

    if (o.contains(QLatin1String("error"))) {
        const QJsonObject e = o.value(QLatin1String("error")).toObject();
        const auto status = static_cast<quint32>(e.value(QLatin1String("status")).toDouble());
        row.cells[Result] = QStringLiteral("error ") + hex(status, 8) + QStringLiteral(": ") +
                            e.value(QLatin1String("description")).toString();
    } else if (o.contains(QLatin1String("result"))) {
        const QJsonObject r = o.value(QLatin1String("result")).toObject();
        row.cells[Result] = r.value(QLatin1String("vt")).toInt() == kTypeEmpty ? QString() : typed(r);
    } else if (record.failed) {
        row.cells[Result] = QStringLiteral("error: ") + QString::fromStdString(record.error);
    }

    if (m_rows.size() >= kMaxRows) {
        beginRemoveRows({}, 0, 0);
        m_rows.pop_front();
        endRemoveRows();
    }
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

int CallLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CallLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CallLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) {
        return {};
    }
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.cells[static_cast<std::size_t>(index.column())];
    case Qt::ForegroundRole:
        if (row.failed) {
            return QBrush(QColor(190, 30, 30));
        }
        return {};
    default:
        return {};
    }
}

QVariant CallLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case Seq:
        return tr("#");
    case Object:
        return tr("Object");
    case Member:
        return tr("Member");
    case Call:
        return tr("Call");
    case Arguments:
        return tr("Arguments");
    case WrittenBack:
        return tr("Written back");
    case Result:
        return tr("Result");
    default:
        return {};
    }
}

} // namespace drawhost::gui

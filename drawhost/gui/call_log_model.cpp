#include "drawhost/gui/call_log_model.h"

#include <QBrush>
#include <QColor>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drawhost::gui {
namespace {

constexpr int kTypeEmpty = 0;
constexpr int kTypeObject = 9;
constexpr int kTypeError = 10;
constexpr int kTypeUnknown = 13;
// Drops the flag bits above the base type: 0x2005 & 0x0FFF is 0x0005.
constexpr int kTypeMask = 0x0FFF;
// Compared as text, because Json keeps a number as the record spells it.
const QString kMissingMarker = QStringLiteral("2147614724"); // the status a missing argument carries

// Only the digits are put in upper case, so the prefix stays "0x": hex(10, 4) is 0x000A.
QString hex(quint32 value, int digits) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString typeCode(int vt) { return hex(static_cast<quint32>(vt), 4); }

// A JSON value of a record as written: numbers keep their text, so a 64-bit integer or a currency
// shows with every digit the record has (QJsonValue would round them through a double).
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    QString text; // the number's text, the string, or "true" / "false"
    std::vector<Json> items;
    // Kept in the record's order and searched from the front, so the first of two equal keys wins.
    std::vector<std::pair<QString, Json>> members;

    // A key that is absent gives a shared Null value, so lookups can be chained without a test at
    // each step. The reference lives only as long as this object.
    const Json& operator[](QLatin1String key) const {
        static const Json missing;
        for (const auto& [name, value] : members) {
            if (name == key) {
                return value;
            }
        }
        return missing;
    }
    bool has(QLatin1String key) const {
        return std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    }
    // Gives 0 for anything but a number, and also for a number that is no int, such as one with a
    // fraction.
    int toInt() const { return kind == Number ? text.toInt() : 0; }
};

// strchr also finds the terminating zero of the set, so without the first test a NUL character
// would belong to every set.
bool oneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Reads the one line our own writer made (json_writer.h); anything it cannot read becomes null.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : m_text(text) {}
    // Reads one value at m_at and leaves m_at behind it, calling itself for members and items. On
    // cut-off text m_at may end up past the end, so it must be compared by order with the size,
    // not by equality.
    Json value() {
        skipSpace();
        Json v;
        if (m_at >= m_text.size()) {
            return v;
        }
        const char c = m_text[m_at];
        if (c == '{') {
            v.kind = Json::Object;
            ++m_at;
            // The comma operator skips blanks before each test, so the closing brace is seen after
            // any spacing.
            while (skipSpace(), m_at < m_text.size() && m_text[m_at] != '}') {
                QString key = string();
                skipSpace();
                // The separator is skipped if it is there and not demanded, here and for the
                // commas below.
                m_at += m_at < m_text.size() && m_text[m_at] == ':' ? 1 : 0;
                Json member = value();
                v.members.emplace_back(std::move(key), std::move(member));
                skipSpace();
                m_at += m_at < m_text.size() && m_text[m_at] == ',' ? 1 : 0;
            }
            ++m_at;
        } else if (c == '[') {
            v.kind = Json::Array;
            ++m_at;
            while (skipSpace(), m_at < m_text.size() && m_text[m_at] != ']') {
                v.items.push_back(value());
                skipSpace();
                m_at += m_at < m_text.size() && m_text[m_at] == ',' ? 1 : 0;
            }
            ++m_at;
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (m_text.substr(m_at, 4) == "true" || m_text.substr(m_at, 5) == "false") {
            v.kind = Json::Bool;
            v.text = c == 't' ? QStringLiteral("true") : QStringLiteral("false");
            m_at += c == 't' ? 4 : 5;
        } else if (m_text.substr(m_at, 4) == "null") {
            m_at += 4;
        } else {
            const std::size_t from = m_at;
            while (m_at < m_text.size() && oneOf(m_text[m_at], "+-.0123456789eE")) {
                ++m_at;
            }
            // Going to the end also stops the loops of the enclosing arrays and objects, which
            // would otherwise meet the same character again without end.
            if (m_at == from) {
                m_at = m_text.size(); // not JSON: stop reading
                return v;
            }
            v.kind = Json::Number;
            v.text = QString::fromLatin1(m_text.data() + from, static_cast<qsizetype>(m_at - from));
        }
        return v;
    }

private:
    void skipSpace() {
        while (m_at < m_text.size() && oneOf(m_text[m_at], " \t\r\n")) {
            ++m_at;
        }
    }
    QString string() {
        // Collects bytes, not characters: a UTF-8 sequence of several bytes is decoded whole at
        // the end.
        std::string out;
        ++m_at; // the opening quote
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            char c = m_text[m_at++];
            // A backslash that is the last character has nothing to escape and is kept as it is.
            if (c != '\\' || m_at >= m_text.size()) {
                out += c;
                continue;
            }
            c = m_text[m_at++];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Our writer escapes only control characters this way.
                const QString hex = QString::fromLatin1(
                    m_text.data() + m_at, std::min<qsizetype>(4, static_cast<qsizetype>(m_text.size() - m_at)));
                m_at = std::min(m_text.size(), m_at + 4);
                out += QString(QChar(static_cast<char16_t>(hex.toUShort(nullptr, 16)))).toStdString();
                break;
            }
            default:
                out += c; // \" \\ \/
            }
        }
        ++m_at; // the closing quote
        return QString::fromStdString(out);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// Declared ahead because scalar(), elements() and element() call each other.
QString scalar(int vt, const Json& v);

QString element(const Json& e, int arrayVt) {
    if (e.kind == Json::Object) { // a variant array's element carries its own type
        const int vt = e[QLatin1String("vt")].toInt();
        return typeCode(vt) + QLatin1Char(' ') + scalar(vt, e[QLatin1String("value")]);
    }
    // The elements of a typed array have no type of their own; the array's code without its flags
    // serves for each.
    return scalar(arrayVt & kTypeMask, e);
}

QString elements(const Json& list, int vt) {
    QStringList parts;
    for (const Json& e : list.items) {
        parts.append(element(e, vt));
    }
    return parts.join(QLatin1String(", "));
}

// The JSON kind decides the form of the text. The type code only settles how null, object
// references and a missing argument are worded.
QString scalar(int vt, const Json& v) {
    const int base = vt & kTypeMask;
    switch (v.kind) {
    case Json::Null:
        return base == kTypeObject || base == kTypeUnknown ? QStringLiteral("Nothing") : QStringLiteral("null");
    case Json::Bool:
        return v.text;
    case Json::Number:
        if (base == kTypeError && v.text == kMissingMarker) {
            return QStringLiteral("missing");
        }
        return v.text;
    case Json::String:
        // Text that stands for an object goes without quotes, which tells it from a string value.
        if (base == kTypeObject || base == kTypeUnknown) {
            return v.text;
        }
        return QLatin1Char('"') + v.text + QLatin1Char('"');
    case Json::Array:
        return QLatin1Char('[') + elements(v, vt) + QLatin1Char(']');
    case Json::Object: // an abridged array: its first elements and how many there are
        // With first [1, 2] and count 500 this gives "[1, 2, …] (500 elements)".
        return QLatin1Char('[') + elements(v[QLatin1String("first")], vt) + QStringLiteral(", …] (") +
               v[QLatin1String("count")].text + QStringLiteral(" elements)");
    }
    return {};
}

// "<type code> <value>" of an {"vt","value"} object.
QString typed(const Json& o) {
    const int vt = o[QLatin1String("vt")].toInt();
    return typeCode(vt) + QLatin1Char(' ') + scalar(vt, o[QLatin1String("value")]);
}

// A by-reference argument has a "ref" member with the type and value it refers to; its own type
// comes before the arrow.
QString argument(const Json& a) {
    const int vt = a[QLatin1String("vt")].toInt();
    if (a.has(QLatin1String("ref"))) {
        return typeCode(vt) + QStringLiteral(" -> ") + typed(a[QLatin1String("ref")]);
    }
    return typeCode(vt) + QLatin1Char(' ') + scalar(vt, a[QLatin1String("value")]);
}

// The number is a set of bits, so one request can have several names: 3 gives "get/method". A
// number with none of the four bits is shown as it is, and a record without a number counts as a
// lookup.
QString invokeName(const Json& invoke) {
    if (invoke.kind != Json::Number) {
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

CallLogModel::CallLogModel(QObject* parent) : QAbstractTableModel(parent) {
    m_batchTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early, which would let batches come closer than the interval.
    m_batchTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_batchTimer, &QTimer::timeout, this, &CallLogModel::flush);
}

void CallLogModel::attach(objects::CallLog* log) {
    m_observer.unsubscribe();
    flush();
    m_log = log;
    if (m_log != nullptr) {
        m_observer = m_log->subscribe([this](const objects::CallRecord& record) { post(record); });
    }
}

// Pending records go too, and with them the timer's work. m_sinceBatch runs on, so the next record
// still keeps its distance from the last batch.
void CallLogModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_pending.clear();
    m_batchTimer.stop();
    endResetModel();
}

void CallLogModel::post(const objects::CallRecord& record) {
    // A record that the row limit would drop at the batch is not kept for it.
    if (m_pending.size() >= kMaxRows) {
        m_pending.pop_front();
    }
    m_pending.push_back(record);
    // The running timer will take this record along. Starting it again would let a steady flood
    // put the batch off for ever.
    if (m_batchTimer.isActive()) {
        return;
    }
    // A lone call shows at once (the next turn of the event loop); a flood waits out the interval.
    const auto since =
        std::chrono::milliseconds(m_sinceBatch.isValid() ? m_sinceBatch.elapsed() : kBatchInterval.count());
    // 10 ms after the last batch the timer waits 23 ms; after 50 ms, or before any first batch, it
    // waits 0.
    m_batchTimer.start(since >= kBatchInterval ? std::chrono::milliseconds(0) : kBatchInterval - since);
}

void CallLogModel::flush() {
    // A direct call may come before the timer fires, which would then find nothing left to do.
    m_batchTimer.stop();
    if (m_pending.empty()) {
        return;
    }
    std::vector<Row> rows;
    rows.reserve(m_pending.size());
    for (const objects::CallRecord& record : m_pending) {
        rows.push_back(rowOf(record));
    }
    // Emptied before the insertion, whose signals run other code: a record posted from there stays
    // queued for the next batch.
    m_pending.clear();
    insert(std::move(rows));
    // The interval runs from the end of this batch, so a slow batch does not bring the next one closer.
    m_sinceBatch.start();
    emit batchShown();
}

// Leaves m_pending alone, so this row lands above records that were posted earlier and still wait.
void CallLogModel::append(const objects::CallRecord& record) {
    std::vector<Row> rows;
    rows.push_back(rowOf(record));
    insert(std::move(rows));
}

// Builds the whole row from one record. Number, object, member and the failed flag come from the
// record's own fields, so they show even when its JSON cannot be read.
CallLogModel::Row CallLogModel::rowOf(const objects::CallRecord& record) {
    Row row;
    row.failed = record.failed;
    const Json o = JsonReader(record.json).value();
    row.cells[Seq] = QString::number(record.seq);
    row.cells[Object] = QString::fromStdString(record.object);
    row.cells[Member] = QString::fromStdString(record.member);
    row.cells[Call] = invokeName(o[QLatin1String("invoke")]);

    // Refers into o, or to the shared Null value if there are no arguments, so o must stay in
    // scope.
    const Json& args = o[QLatin1String("args")];
    QStringList parts;
    for (const Json& a : args.items) {
        parts.append(argument(a));
    }
    row.cells[Arguments] = parts.join(QLatin1String("; "));

    parts.clear();
    for (const Json& out : o[QLatin1String("byrefOut")].items) {
        // Entries count from the last position; people count positions from 1.
        const int position = static_cast<int>(args.items.size()) - out[QLatin1String("entry")].toInt();
        parts.append(QStringLiteral("%1 = ").arg(position) + typed(out));
    }
    row.cells[WrittenBack] = parts.join(QLatin1String("; "));

    // The JSON's error comes first, then its result. The record's own error text serves only when
    // the JSON has neither.
    if (o.has(QLatin1String("error"))) {
        const Json& e = o[QLatin1String("error")];
        // Read as unsigned because such a status exceeds a signed int: 2147614729 shows as
        // 0x80020009, where toInt() would give 0.
        const auto status = static_cast<quint32>(e[QLatin1String("status")].text.toULongLong());
        row.cells[Result] =
            QStringLiteral("error ") + hex(status, 8) + QStringLiteral(": ") + e[QLatin1String("description")].text;
    } else if (o.has(QLatin1String("result"))) {
        const Json& r = o[QLatin1String("result")];
        // An empty result leaves the cell blank instead of showing a type code without a value.
        row.cells[Result] = r[QLatin1String("vt")].toInt() == kTypeEmpty ? QString() : typed(r);
    } else if (record.failed) {
        row.cells[Result] = QStringLiteral("error: ") + QString::fromStdString(record.error);
    }

    return row;
}

void CallLogModel::insert(std::vector<Row> rows) {
    if (rows.empty()) {
        return;
    }
    auto first = rows.begin();
    // A batch larger than the table keeps only its newest kMaxRows rows.
    if (rows.size() > kMaxRows) {
        first += static_cast<std::ptrdiff_t>(rows.size() - kMaxRows);
    }
    const std::size_t adding = static_cast<std::size_t>(rows.end() - first);
    // With 19,990 rows and 30 to add, 20 go.
    const std::size_t dropping = m_rows.size() + adding > kMaxRows ? m_rows.size() + adding - kMaxRows : 0;
    if (dropping > 0) {
        // Qt wants the first and last row, both included, announced before the rows change.
        // Removal and insertion are therefore two separate announced steps.
        beginRemoveRows({}, 0, static_cast<int>(dropping) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropping));
        endRemoveRows();
    }
    // Taken after the removal, which has moved the end of the table.
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at + static_cast<int>(adding) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(first), std::make_move_iterator(rows.end()));
    endInsertRows();
}

// A table has no rows below a cell, so a valid parent has none; columnCount() answers alike.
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
    // The tooltip repeats the cell's full text, which helps where a narrow column cuts it off.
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
    // Row headers get no text; the Seq column carries the record's number instead.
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

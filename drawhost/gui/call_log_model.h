#pragma once
// The call log as a table for people: one row per request the object model received, newest last.
//
// Columns: #, Object, Member, Call (method / get / put), Arguments, Written back, Result. Arguments and
// values are shown as "<type code> <value>", e.g. 0x0008 "Pick: ", 0x000A missing,
// 0x400C -> 0x2005 [10, 20, 0]; a failure as "error 0x80020009: <description>". Numbers show as the
// record writes them (every digit of a 64-bit integer); an abridged array as "[1, 2, …] (N elements)".

#include "drawhost/objects/call_log.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstddef>
#include <deque>

namespace drawhost::gui {

class CallLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Seq, Object, Member, Call, Arguments, WrittenBack, Result, ColumnCount };
    // The oldest rows go once the table holds this many.
    static constexpr std::size_t kMaxRows = 20000;

    explicit CallLogModel(QObject* parent = nullptr);
    CallLogModel(const CallLogModel&) = delete;
    CallLogModel& operator=(const CallLogModel&) = delete;
    ~CallLogModel() override;

    // Shows the records `log` publishes from now on; null stops. The log must outlive the model or be
    // replaced first.
    void attach(objects::CallLog* log);
    void append(const objects::CallRecord& record);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        std::array<QString, ColumnCount> cells;
        bool failed = false;
    };
    std::deque<Row> m_rows;
    objects::CallLog* m_log = nullptr;
    objects::CallLog::ObserverId m_observer = 0;
};

} // namespace drawhost::gui

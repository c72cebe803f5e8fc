#pragma once
// The call log as a table for people: one row per request the object model received, newest last.
//
// Columns: #, Object, Member, Call (method / get / put), Arguments, Written back, Result. Arguments and
// values are shown as "<type code> <value>", e.g. 0x0008 "Pick: ", 0x000A missing,
// 0x400C -> 0x2005 [10, 20, 0]; a failure as "error 0x80020009: <description>". Numbers show as the
// record writes them (every digit of a 64-bit integer); an abridged array as "[1, 2, …] (N elements)".
//
// Records from an attached log arrive in batches: a flood of calls would otherwise insert, lay out and
// repaint the table once per call, which cost the host most of its speed. Pending records wait at most
// kBatchInterval and go in as one insertion, so the table and its view change at most about 30 times a
// second, in order and without losing a record. (The trace file is written per call, apart from this.)

#include "drawhost/objects/call_log.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace drawhost::gui {

class CallLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Seq, Object, Member, Call, Arguments, WrittenBack, Result, ColumnCount };
    // The oldest rows go once the table holds this many.
    static constexpr std::size_t kMaxRows = 20000;
    // The shortest time between two batches of an attached log's records.
    static constexpr std::chrono::milliseconds kBatchInterval{33};

    explicit CallLogModel(QObject* parent = nullptr);
    CallLogModel(const CallLogModel&) = delete;
    CallLogModel& operator=(const CallLogModel&) = delete;

    // Shows the records `log` publishes from now on, in batches (see above); null stops, and what is
    // still pending is shown first. The log must outlive the model or be replaced first.
    void attach(objects::CallLog* log);
    // Adds one row now.
    void append(const objects::CallRecord& record);
    // Keeps a record for the next batch, which is due at most kBatchInterval after the last one.
    void post(const objects::CallRecord& record);
    // Shows every pending record now, in one insertion.
    void flush();
    // Records posted and not shown yet.
    std::size_t pending() const { return m_pending.size(); }
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // One batch of rows went in (after rowsInserted): a view that follows the log scrolls here, once.
    void batchShown();

private:
    struct Row {
        std::array<QString, ColumnCount> cells;
        bool failed = false;
    };
    static Row rowOf(const objects::CallRecord& record);
    // Puts rows at the end in one insertion, first removing the oldest that the limit pushes out.
    void insert(std::vector<Row> rows);

    std::deque<Row> m_rows;
    std::deque<objects::CallRecord> m_pending;
    QTimer m_batchTimer;
    QElapsedTimer m_sinceBatch;
    objects::CallLog* m_log = nullptr;
    model::Subscription m_observer; // last, so it goes first
};

} // namespace drawhost::gui

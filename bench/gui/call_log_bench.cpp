// What one batch of the call-log panel costs the host: a batch of N records shown in drawhost's main
// window (offscreen), split into the batch's insertion into the table (rows made, inserted, the view
// scrolled to the end) and the repaint that follows, with the table empty or full (its row limit, where
// each batch also drops the oldest rows).
//
// Run offscreen: QT_QPA_PLATFORM=offscreen drawhost_call_log_bench

#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/main_window.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

using namespace drawhost;

namespace {

objects::CallRecord numbered(std::uint64_t seq) {
    objects::CallRecord r;
    r.seq = seq;
    r.object = "Application";
    r.member = "ActiveDocument";
    r.json = R"({"seq":)" + std::to_string(seq) +
             R"(,"object":"Application","member":"ActiveDocument","invoke":3,"args":[],"named":[],)"
             R"("byrefOut":[],"result":{"vt":9,"value":"Document"}})";
    return r;
}

class NoDialogs final : public gui::Dialogs {
public:
    gui::SaveChanges askSaveChanges(QWidget*, const QString&) override { return gui::SaveChanges::Discard; }
    bool offerSaveAs(QWidget*, const QString&, const QStringList&) override { return false; }
    QString askOpenPath(QWidget*) override { return {}; }
    QString askSavePath(QWidget*, const QString&, const QString&) override { return {}; }
    void showError(QWidget*, const QString&, const QString&) override {}
};

void BM_CallLogBatch(benchmark::State& state) {
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const bool full = state.range(1) != 0;
    model::Drawing drawing;
    NoDialogs dialogs;
    gui::MainWindow window(drawing, nullptr, dialogs, QStringLiteral("Drawing1.dxf"));
    window.show();
    QApplication::processEvents();
    gui::CallLogModel& log = window.callLog();
    std::uint64_t seq = 0;
    if (full) {
        for (std::size_t i = 0; i < gui::CallLogModel::kMaxRows; ++i) {
            log.post(numbered(++seq));
        }
        log.flush();
        QApplication::processEvents();
    }
    using Clock = std::chrono::steady_clock;
    double insertSeconds = 0;
    double repaintSeconds = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < rows; ++i) {
            log.post(numbered(++seq));
        }
        const auto start = Clock::now();
        log.flush();
        const auto inserted = Clock::now();
        window.callLogView().viewport()->repaint();
        QApplication::processEvents();
        const auto painted = Clock::now();
        insertSeconds += std::chrono::duration<double>(inserted - start).count();
        repaintSeconds += std::chrono::duration<double>(painted - inserted).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["insert_us"] = insertSeconds * 1e6 / n;
    state.counters["repaint_us"] = repaintSeconds * 1e6 / n;
    state.counters["per_row_us"] = (insertSeconds + repaintSeconds) * 1e6 / n / static_cast<double>(rows);
}
BENCHMARK(BM_CallLogBatch)
    ->ArgsProduct({{1, 30, 100, 1000}, {0, 1}})
    ->ArgNames({"rows", "full"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

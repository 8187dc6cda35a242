// The traffic monitor, the tool's only log, which never trims itself: appending entries to a
// monitor box until it holds 1 000, 10 000 and 100 000 lines. Entries are the real kind, "发送: "
// or "接收: ", CR LF, an 8-byte frame in hex: two lines each. The box is shown (offscreen) and
// events are processed after every entry, as the event loop would between two replies, so layout
// and painting are in the figure. items_per_second is lines; flat across the three sizes means an
// entry costs the same however long the log has grown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <string>

#include "BenchApp.h"
#include "TrafficMonitor.h"

namespace {

void BM_MonitorAppend(benchmark::State& state) {
    QApplication& app = BenchApp();
    const auto lines = state.range(0);
    const std::string sent = "发送: \r\n00 03 00 28 00 01 05 D3";
    const std::string received = "接收: \r\n00 03 02 00 FD 24 90";

    for (auto _ : state) {
        state.PauseTiming();
        // The box as the window has it: 9 pt text, the two notice lines of the design.
        QPlainTextEdit box;
        box.resize(681, 169);
        box.setPlainText(QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"));
        box.show();
        app.processEvents();
        TrafficMonitor monitor(box);
        state.ResumeTiming();

        for (std::int64_t i = 0; i < lines / 2; ++i) {
            monitor.AddMonitorLine(i % 2 ? received : sent);
            app.processEvents();
        }

        state.PauseTiming();
        if (box.document()->blockCount() < lines)
            state.SkipWithError("the monitor lost lines");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_MonitorAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

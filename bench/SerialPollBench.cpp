// The idle poll: what one 50 ms tick of the serial port object costs when nothing has arrived,
// on the production serial library over an open pseudo-terminal. The tool polls from a timer
// inside its event loop, so the main figure runs there; the second runs the same poll from a plain
// loop with no event loop running, as a command-line caller without one would.
//
// The tick is driven by a virtual clock (advance(50) fires exactly one poll), so the figure is the
// poll's own work, sio_read and the silence test, without the timer's dispatch, and never waits 50
// ms of real time per iteration.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

#include "BenchApp.h"
#include "PtyPair.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

namespace {

constexpr int kPort = 3;

// The tool's poll sleeps on an idle line once the library tells of arrivals; this one keeps quiet
// about them, so the poll keeps running and every advance(50) is one poll of the production code.
class UntoldQtSerialLib : public QtSerialLib {
  public:
    using QtSerialLib::QtSerialLib;
    bool NotifiesReadable() const override { return false; }
};

void IdlePolls(benchmark::State& state, cComm& comm, ManualClock& clock) {
    for (auto _ : state)
        clock.advance(cComm::kPollIntervalMs);
    if (comm.DataLen() != 0 || !comm.RecvIdle())
        state.SkipWithError("the idle line delivered bytes");
    if (comm.PollAsleep())
        state.SkipWithError("the poll slept: nothing was measured");
}

void BM_IdlePoll(benchmark::State& state) {
    const bool inEventLoop = state.range(0) != 0;
    BenchApp();
    PtyPair pty(PtyPair::Line::Raw);
    QTemporaryDir dir;
    QtSettingsStore store(dir.path().toStdString());
    store.SaveSetting("qx71tool", "Ports", "COM" + std::to_string(kPort), pty.slavePath());
    UntoldQtSerialLib lib(store, "qx71tool");
    ManualClock clock;
    auto pollTimer = clock.createTimer();
    cComm comm(lib, clock);
    comm.InitObject(*pollTimer);
    if (comm.OpenComm(kPort, 9600, 0, 0) != 0) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }

    if (inEventLoop) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            IdlePolls(state, comm, clock);
            loop.quit();
        });
        loop.exec();
    } else {
        IdlePolls(state, comm, clock);
    }
    comm.CloseComm();
}
BENCHMARK(BM_IdlePoll)->ArgName("event_loop")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

// The reply path at its worst: a CRC-valid reception of the full 20480 bytes the serial port
// object keeps, read as kind 2 (channel 1), taken by the Timer1 tick's ProcessReply. The reception
// is fed through the fake serial library and gathered by the real 50 ms poll outside the timing;
// only the tick is timed: GetData's copy, the CRC test, the decoding and, with the monitor on, the
// 61439-character hex text of the "接收: " entry.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "codec/Codec.h"
#include "commands/FieldModel.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

namespace {

constexpr int kPort = 1;

struct CountingMonitor : IMonitor {
    std::size_t entries = 0;
    std::size_t characters = 0;
    void AddMonitorLine(const std::string& text) override {
        ++entries;
        characters += text.size();
    }
};

struct NoMessages : IMessagePresenter {
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
};

// 00 03 FF, then filler, then the CRC: channel 1 reads 0x0102 (25.8) from positions 3 and 4.
ByteArray FullReception() {
    ByteArray bytes(cComm::kRecvBufferSize);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    bytes[0] = 0x00;
    bytes[1] = 0x03;
    bytes[2] = 0xFF;
    bytes[3] = 0x01;
    bytes[4] = 0x02;
    const int n = static_cast<int>(bytes.size()) - 2;
    GetCRC(bytes, n, bytes[n], bytes[n + 1]);
    return bytes;
}

void BM_ProcessReply_FullReception(benchmark::State& state) {
    FakeSerialLib lib;
    ManualClock clock;
    auto pollTimer = clock.createTimer();
    auto Timer1 = clock.createTimer();
    Timer1->setInterval(300);
    FieldModel fields;
    CountingMonitor monitor;
    NoMessages messages;
    cComm comm(lib, clock);
    comm.InitObject(*pollTimer);
    RequestCycle cycle(comm, *Timer1, fields, monitor, messages);
    cycle.AllowMonitor = state.range(0) != 0;
    cycle.ReplyKind = 2;
    lib.setPresent(kPort, true);
    comm.OpenComm(kPort, 9600, 0, 0);
    const ByteArray reception = FullReception();

    for (auto _ : state) {
        state.PauseTiming();
        fields.setText(Field::CH1, " ");
        lib.feedReceived(kPort, reception);
        // 20 polls of 1024 bytes, then OnComm 150 ms after the last and Timer1 armed for 300 ms.
        clock.advanceUntil([&] { return Timer1->isEnabled(); }, 5000, cComm::kPollIntervalMs);
        state.ResumeTiming();

        clock.advance(300);  // the Timer1 tick: ProcessReply
    }

    if (fields.text(Field::CH1) != "25.8" || cycle.ReplyBytes().size() != reception.size())
        state.SkipWithError("the reception was not decoded");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reception.size()));
}
BENCHMARK(BM_ProcessReply_FullReception)
    ->ArgName("monitor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The transaction layer against whatever the line delivers, in virtual time. Input: options byte
// (retries, echo, station), then deliveries for each write: delay byte (ms), length byte, bytes.
// A transaction ends within its bounded time, and what it calls a reply answers the request.
#include "FuzzInput.h"
#include "ScriptedPort.h"
#include "codec/Modbus.h"
#include "link/Link.h"

using namespace qx71;

namespace {

void CheckAnswer(const Transaction& t, std::uint8_t station, std::uint8_t function,
                 std::size_t length) {
    if (t.status == LinkStatus::Ok) {
        FUZZ_CHECK(t.reply.size() == length);
        FUZZ_CHECK(CheckCRC(t.reply, static_cast<int>(t.reply.size())));
        FUZZ_CHECK(t.reply[1] == function);
        FUZZ_CHECK(station == 0 || t.reply[0] == station);
    }
    if (t.status == LinkStatus::Exception) {
        FUZZ_CHECK(t.reply.size() == modbus::kExceptionReplyLength);
        FUZZ_CHECK(t.reply[1] == (function | modbus::kExceptionFlag));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t options = in.Byte();
    const int retries = options & 0x03;
    const std::uint8_t station = (options & 0x04) ? 5 : 0;
    const bool echo = options & 0x08;

    ManualClock clock;
    ScriptedPort port{clock};
    port.onWrite = [&](const ByteArray& frame) {
        if (echo)
            port.arriveIn(0, frame);
        for (int i = 0; i < 4 && !in.empty(); ++i) {
            const int delay = in.Byte();
            port.arriveIn(delay, in.Bytes(in.Byte() % 40));
        }
    };
    Link link{port, clock, LineSettings{9600}, LinkOptions{0, 0, retries}};
    // Per attempt at most its timeout and a settle of at most eight timeouts after it; a read of
    // one register may need one more request in between, and the first request of a session and
    // the first write one read each before them (the first repeated while refused).
    const std::int64_t transaction = (retries + 1) * 9 * 300;
    const std::int64_t bound = (retries + 4) * transaction;

    std::int64_t begin = clock.now();
    Transaction t = link.readRegisters(station, 0x0028, 2);
    FUZZ_CHECK(t.attempts >= 1 && t.attempts <= retries + 1);
    FUZZ_CHECK(clock.now() - begin <= transaction);
    CheckAnswer(t, station, modbus::kReadHoldingRegisters, modbus::ReadReplyLength(2));

    begin = clock.now();
    t = link.readRegister(station, 0x0029, 0x0028);
    FUZZ_CHECK(clock.now() - begin <= bound);
    if (t.status == LinkStatus::Ok)
        FUZZ_CHECK(t.reply.size() == modbus::ReadReplyLength(1) ||
                   t.reply.size() == modbus::ReadReplyLength(2));

    begin = clock.now();
    t = link.writeRegister(station, 0x01F4, 0x0005);
    FUZZ_CHECK(clock.now() - begin <= bound);
    CheckAnswer(t, station, modbus::kWriteSingleRegister, modbus::kWriteReplyLength);
    // On a line that echoes, the echo alone never confirms a write.
    if (t.status == LinkStatus::Ok && echo)
        FUZZ_CHECK(link.echoes().value_or(false));
    return 0;
}

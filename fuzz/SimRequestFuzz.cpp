// The simulated module against any frames: one ModuleModel lives through the whole input and
// answers a sequence of frames at advancing times, taking written settings into effect after each
// reply as the simulator does. Half of the frames get a correct CRC appended so the request parser
// gets past the CRC test and into the function handlers.
//
// What must hold: a frame whose CRC does not check is never answered; every answer is a frame with
// a correct CRC that echoes the station and function (with the exception bit for exceptions);
// reads answer exactly the registers asked for; the line and station the module listens with stay
// ones it can listen with.
//
// Input: one setup byte, then per frame a length byte, a flags byte and the frame's bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "ModuleModel.h"
#include "codec/Codec.h"

namespace {

void CheckAnswer(const std::vector<std::uint8_t>& frame, const ModuleAnswer& answer) {
    const bool crcOk = CheckCRC(frame, static_cast<int>(frame.size()));
    switch (answer.outcome) {
        case RequestOutcome::OtherStation:
        case RequestOutcome::Malformed:
            FUZZ_CHECK(answer.reply.empty());
            return;
        case RequestOutcome::ExceptionAnswered:
            // station, function | 80, exception code, CRC
            FUZZ_CHECK(crcOk);
            FUZZ_CHECK(answer.reply.size() == 5);
            FUZZ_CHECK(answer.reply[1] == (frame[1] | 0x80));
            FUZZ_CHECK(answer.reply[2] >= 1 && answer.reply[2] <= 3);
            break;
        case RequestOutcome::Answered:
            FUZZ_CHECK(crcOk);
            FUZZ_CHECK(answer.reply.size() >= 5);
            FUZZ_CHECK(answer.reply[1] == frame[1]);
            if (frame[1] == 0x03) {
                // 00 03 00 28 00 02 -> 00 03 04 hh ll hh ll CRC: two bytes a register.
                const unsigned count = frame[4] << 8 | frame[5];
                FUZZ_CHECK(answer.reply[2] == 2 * count);
                FUZZ_CHECK(answer.reply.size() == 5 + 2 * count);
            } else if (frame[1] == 0x06) {
                FUZZ_CHECK(answer.reply == frame);  // a single write is echoed
            } else {
                FUZZ_CHECK(frame[1] == 0x10 && answer.reply.size() == 8);
                FUZZ_CHECK(std::equal(frame.begin(), frame.begin() + 6, answer.reply.begin()));
            }
            break;
    }
    FUZZ_CHECK(answer.reply[0] == frame[0]);
    FUZZ_CHECK(CheckCRC(answer.reply, static_cast<int>(answer.reply.size())));
}

void CheckListening(const ModuleModel& model) {
    FUZZ_CHECK(model.Station() >= 1 && model.Station() <= 247);
    const LineSettings& line = model.Line();
    FUZZ_CHECK(line.ratePosition >= 0 && line.ratePosition < static_cast<int>(kModuleRates.size()));
    FUZZ_CHECK(line.parityPosition >= 0 && line.parityPosition <= 2);
    FUZZ_CHECK(line.stopPosition >= 0 && line.stopPosition <= 2);
    FUZZ_CHECK(line.FrameGapUs() >= 1750);
    FUZZ_CHECK(!line.Describe().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);

    // Setup byte: station 1 to 247 from the low bits, the two open-sensor switches from the top.
    const std::uint8_t setupByte = in.Byte();
    ModuleSetup setup;
    setup.station = static_cast<std::uint8_t>(1 + (setupByte & 0x3F) % 247);
    setup.channelOpen[0] = setupByte & 0x40;
    setup.channelOpen[1] = setupByte & 0x80;
    ModuleModel model(setup);

    // Starts inside the 2 s after power-on in which entering debug mode restores the factory line.
    std::int64_t nowMs = 0;
    while (!in.empty()) {
        const std::size_t length = in.Byte();
        // Flags: bit 0 appends the CRC; bit 1 sends to station 00 (the tool's address); bit 2
        // reports the reply sent; bits 3 to 7 advance the clock by 0 to 31 x 250 ms.
        const std::uint8_t flags = in.Byte();
        nowMs += (flags >> 3) * 250;
        std::vector<std::uint8_t> frame = in.Bytes(length);
        if ((flags & 0x02) && !frame.empty())
            frame[0] = 0x00;
        if (flags & 0x01) {
            const int n = static_cast<int>(frame.size());
            frame.resize(frame.size() + 2);
            GetCRC(frame, n, frame[n], frame[n + 1]);
        }

        const ModuleAnswer answer = model.Respond(frame, nowMs);
        CheckAnswer(frame, answer);
        if (flags & 0x04)
            model.ReplySent();
        CheckListening(model);
        for (const RegisterRow& row : RegisterMap())
            FUZZ_CHECK(model.ReadRegister(row.address, nowMs).has_value());
    }
    return 0;
}

/*
 * Builds the faulty frames of a simulated serial line: damaged echoes, refused writes, another
 * device's answer and colliding replies. Each function works only on the bytes it is given and
 * keeps no state, so calls need no order. Frames meant to pass as genuine go through Closed, which
 * gives them a fresh CRC, while a damaged echo keeps the old CRC bytes and a collision is made to
 * fail the check.
 */
#include "LineFaults.h"

#include "codec/Modbus.h"

namespace {

// 04: the exception a module gives for a write it cannot carry out.
constexpr std::uint8_t kServerDeviceFailure = 0x04;

// The two CRC bytes are added before GetCRC runs, because it writes through references into body
// and a later resize could leave those dangling.
ByteArray Closed(ByteArray body) {
    const int n = static_cast<int>(body.size());
    body.resize(body.size() + 2);
    GetCRC(body, n, body[n], body[n + 1]);
    return body;
}

}  // namespace

ByteArray DamagedEcho(EchoDamage damage, std::span<const std::uint8_t> request) {
    ByteArray echo(request.begin(), request.end());
    if (echo.size() < 2)
        return echo;
    // For an 8-byte request this is index 4, the high byte of the value or count.
    const std::size_t middle = echo.size() / 2;
    switch (damage) {
        case EchoDamage::Flip:
            echo[middle] ^= 0x01;
            break;
        case EchoDamage::Drop:
            echo.erase(echo.begin() + static_cast<std::ptrdiff_t>(middle));
            break;
        case EchoDamage::Zero:
            echo[1] = 0x00;
            break;
        case EchoDamage::None:
        case EchoDamage::Split:
            break;
    }
    return echo;
}

bool IsWriteFor(std::span<const std::uint8_t> frame, std::uint8_t ownStation) {
    // The length is tested first, so that the station, function and two CRC bytes exist before
    // they are read.
    if (frame.size() < 4 || frame.size() > modbus::kMaxFrameLength ||
        !CheckCRC(frame, static_cast<int>(frame.size())))
        return false;
    if (frame[0] != 0 && frame[0] != ownStation)
        return false;
    return frame[1] == modbus::kWriteSingleRegister || frame[1] == modbus::kWriteMultipleRegisters;
}

// Needs at least two bytes, which IsWriteFor ensures. A write of function 06 to station 0 is
// refused as 00 86 04 and the CRC.
ByteArray RefusalOf(std::span<const std::uint8_t> write) {
    return Closed({write[0], static_cast<std::uint8_t>(write[1] | modbus::kExceptionFlag),
                   kServerDeviceFailure});
}

std::optional<ByteArray> PhantomAnswer(std::uint8_t station, std::span<const std::uint8_t> answer) {
    if (answer.size() < 5)
        return std::nullopt;
    // Drops the old CRC; at least three bytes remain, so body[2] exists for the exception case.
    ByteArray body(answer.begin(), answer.end() - 2);
    body[0] = station;
    const std::uint8_t function = body[1];
    const auto high = static_cast<std::uint8_t>(kPhantomValue >> 8);
    const auto low = static_cast<std::uint8_t>(kPhantomValue & 0xFF);
    if (function & modbus::kExceptionFlag) {
        // Swaps between two codes, so the result differs from the module's own code whichever it
        // was.
        body[2] = body[2] == modbus::kIllegalDataAddress ? modbus::kIllegalDataValue
                                                         : modbus::kIllegalDataAddress;
    } else if (function == modbus::kReadHoldingRegisters) {
        // Values start after station, function and byte count; each register becomes 03 E7, which
        // is 999.
        for (std::size_t i = 3; i + 1 < body.size(); i += 2) {
            body[i] = high;
            body[i + 1] = low;
        }
    } else if (function == modbus::kWriteSingleRegister && body.size() == 6) {
        body[4] = high;
        body[5] = low;
    } else if (function == modbus::kWriteMultipleRegisters && body.size() == 6) {
        // The copy of a multiple write names address and count: another address.
        body[3] ^= 0x01;
    }
    return Closed(std::move(body));
}

ByteArray CollidedReplies(std::span<const ByteArray> replies) {
    ByteArray mix;
    for (const ByteArray& reply : replies) {
        // New bytes start as 0xFF, which leaves the other operand of an AND unchanged, so the
        // order of the replies does not matter.
        if (reply.size() > mix.size())
            mix.resize(reply.size(), 0xFF);
        for (std::size_t i = 0; i < reply.size(); ++i)
            mix[i] &= reply[i];
    }
    if (!mix.empty() && CheckCRC(mix, static_cast<int>(mix.size())))
        mix.back() ^= 0x01;
    return mix;
}

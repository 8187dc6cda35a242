#pragma once
// What the transaction layer needs of a serial port, and nothing more: line settings on an open
// port, a write, a read that waits at most a given time, and dropping what waits unread. A scripted
// fake drives it in virtual time in the tests; production opens a real device (link/posix).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codec/Codec.h"

namespace qx71 {

enum class Parity { None, Odd, Even };

struct LineSettings {
    std::int32_t rate = 9600;
    Parity parity = Parity::None;
    int stopBits = 1;  // 1 or 2
    bool operator==(const LineSettings&) const = default;
};

// Bits one character takes on the line: start, 8 data, parity, stop.
constexpr int BitsPerCharacter(const LineSettings& line) {
    return 1 + 8 + (line.parity == Parity::None ? 0 : 1) + line.stopBits;
}

// "9600 8N1", "19200 8E2".
std::string Describe(const LineSettings& line);
// The options that select these settings: "-b 19200 --parity even --stop 2" (defaults left out).
std::string OptionsFor(const LineSettings& line);

class ILinkPort {
  public:
    virtual ~ILinkPort() = default;
    // New line settings on the open port; false when the port or driver refuses them.
    virtual bool configure(const LineSettings& line) = 0;
    // Every byte handed to the driver; false when the device failed.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Waits at most waitMs (0: does not wait) for bytes and appends what has arrived; false when
    // the device failed (an adapter pulled out).
    virtual bool read(ByteArray& into, int waitMs) = 0;
    // Drops what has arrived and not been read.
    virtual void flushInput() = 0;
};

// Why a device could not be opened; each gets its own advice.
enum class OpenFailure { None, Absent, NoPermission, InUse, Refused };

struct OpenResult {
    std::unique_ptr<ILinkPort> port;
    OpenFailure failure = OpenFailure::None;
    std::string detail;  // the system's words, for the curious
};

}  // namespace qx71

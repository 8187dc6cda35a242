#pragma once
// The module's serial line as its registers hold it: positions, not raw values, so the register
// contents and the line the simulator listens on can never disagree.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Rate positions of register 0x0003, the list the tool's hidden rate box uses.
inline constexpr std::array<std::int32_t, 12> kModuleRates = {
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};

enum ParityPosition : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2 };
// Stop-bit positions of register 0x0008: 0 = 1, 1 = 1.5, 2 = 2 stop bits.
enum StopBitsPosition : int { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };

struct LineSettings {
    int ratePosition = 5;  // 9600 bit/s
    int parityPosition = kParityNone;
    int stopPosition = kStopOne;

    bool operator==(const LineSettings&) const = default;

    std::int32_t Rate() const;
    // A serial port can only be told "one" or "two" stop bits; 1.5 is sent as the longer form.
    bool TwoStopBits() const { return stopPosition != kStopOne; }
    // "9600 8N1", "19200 8E2", "4800 8O1.5".
    std::string Describe() const;
    static constexpr std::int64_t kExactGapFloorUs = 1750;
    // Silence that closes a frame: 3.5 characters of 11 bits, but at least floorUs.
    // 9600 bit/s: 3.5 x 11 / 9600 s = 4010 us; from 38400 bit/s on the 1750 us floor applies.
    std::int64_t FrameGapUs(std::int64_t floorUs = kExactGapFloorUs) const;
};

// Position of a rate in kModuleRates, if it is one of them.
std::optional<int> RatePositionOf(std::int32_t rate);

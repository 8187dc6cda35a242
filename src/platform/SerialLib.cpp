/*
 * Lists line rates by position, so order matters: rate code 12 is 9600 bit/s.
 */
#include "SerialLib.h"

#include <array>

std::span<const std::int32_t> ISerialLib::RateCodes() {
    static constexpr std::array<std::int32_t, 20> kRates = {
        50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
        4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    return kRates;
}

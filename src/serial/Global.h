#pragma once
// Process-wide line-rate table: position = rate code of the serial library.
#include <array>
#include <cstdint>

namespace Global {
inline constexpr int kRateCount = 20;
// Filled once, by the first serial port object created; never changed afterwards.
extern std::array<std::int32_t, kRateCount> RateTable;
void FillRateTable();
// Code (0..19) of the first RateTable entry equal to rate, or -1.
std::int32_t GetBaudCode(std::int32_t rate);
}  // namespace Global

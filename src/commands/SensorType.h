#pragma once
// The sensor type codes behind the positions of the list sensor_type.
#include <array>
#include <cstdint>

// Position -> code: "PT100" 0x00, "PT1000" 0x01, "K" .. "N" 0x10 .. 0x17, "RES" 0x1E.
// Codes 0x02..0x0F and 0x18..0x1D have no entry.
inline constexpr std::array<std::uint8_t, 11> kSensorTypeCodes{0x00, 0x01, 0x10, 0x11, 0x12, 0x13,
                                                               0x14, 0x15, 0x16, 0x17, 0x1E};

// outData := the code at list position intype (0..10); left untouched for any other position.
void ListIndex_to_type(std::uint8_t intype, std::uint8_t& outData);

// outData := the list position of the code intype, or -1 for a code without an entry.
void type_to_ListIndex(std::uint8_t intype, std::int16_t& outData);

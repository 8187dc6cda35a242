#pragma once
// Decoding of an accepted reply into the window's fields, one table row per reply kind.
#include <cstdint>
#include <span>
#include <string>

#include "commands/Form.h"
#include "commands/SensorType.h"

// Shown in a temperature field for the register value -2048 (0xF800), the module's sensor fault.
inline constexpr const char* kErrorMark = "错误";

// Nums := the 16-bit two's-complement value of a (high byte) and B (low byte): 0xFF 0xFF -> -1.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

// A register value in tenths as the fields show it: 253 -> "25.3", 250 -> "25", -5 -> "-0.5".
std::string TenthsText(float registerValue);

// Fills the fields that a reply of this kind carries. reply is the whole CRC-checked frame: the
// register data are the bytes from position 3 up to the CRC. A field whose register the data do
// not hold is left alone, and so is every field for an exception reply (function code with its
// high bit set). DecodedValue receives each converted register value.
void DecodeReply(std::int32_t kind, std::span<const std::uint8_t> reply, IFormFields& fields,
                 float& DecodedValue);

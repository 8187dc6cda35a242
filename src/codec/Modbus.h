#pragma once
// The few Modbus RTU words every side of the line shares: function codes, the exception flag,
// exception codes with their meaning, and the length of each reply this module sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace modbus {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// A reply whose function code carries this bit is an exception: station, function | 0x80, code.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

// One read asks for at most 125 registers, one write carries at most 123: a frame stays within
// 256 bytes.
inline constexpr std::uint16_t kMaxReadCount = 125;
inline constexpr std::uint16_t kMaxWriteCount = 123;
inline constexpr std::size_t kMaxFrameLength = 256;

// Station, function | 0x80, code, CRC (2).
inline constexpr std::size_t kExceptionReplyLength = 5;
// Station, 06 or 10, register (2), value or count (2), CRC (2).
inline constexpr std::size_t kWriteReplyLength = 8;

// Station, 03, byte count, the values, CRC (2): one register gives 7 bytes.
constexpr std::size_t ReadReplyLength(std::uint16_t count) {
    return 5 + 2 * std::size_t{count};
}

// What the module means by an exception code.
constexpr std::string_view ExceptionMeaning(std::uint8_t code) {
    switch (code) {
        case kIllegalFunction:
            return "function not supported";
        case kIllegalDataAddress:
            return "register not in the map or read-only";
        case kIllegalDataValue:
            return "value not accepted";
        case 0x04:
            return "the module failed while doing it";
        case 0x06:
            return "the module is busy";
        default:
            return "unknown exception code";
    }
}

}  // namespace modbus

#pragma once
// Modbus RTU framing helpers: CRC-16/MODBUS, the CRC test of a received frame and conversions
// between byte arrays and request text ("00 03 00 28 00 01"). Pure functions, no state, no I/O.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using ByteArray = std::vector<std::uint8_t>;

// CRC of the first Nums bytes of Data (Nums <= 0 gives FF FF; a Nums beyond the data is clamped).
// crcL/crcH may refer into Data itself: the CRC is computed before either is written.
void GetCRC(std::span<const std::uint8_t> Data, int Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when Nums >= 3 and the last two of the first Nums bytes are the CRC of those before them.
bool CheckCRC(std::span<const std::uint8_t> Data, int Nums);

// "00 0A FF": two upper-case digits per byte, one blank between bytes; empty for no bytes.
std::string GetHEXString(std::span<const std::uint8_t> bData);

// Trims blanks at both ends, cuts at every Delimiter (keeping empty pieces) and reads each piece as
// a hexadecimal byte. Empty optional when a piece is empty or not a hex number in 0..255, or when
// there is no piece at all.
std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter);

// Request text -> frame: the bytes of the text followed by their CRC, low byte first.
std::optional<ByteArray> CloseRequestFrame(std::string_view requestText);

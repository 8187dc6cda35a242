/*
 * Converts between request text and bytes and guards frames with the Modbus CRC. CloseRequestFrame
 * parses the text with GetByteArrForHexString and lets GetCRC fill two bytes added at the end;
 * CheckCRC recomputes the same value over a received frame. Malformed text comes back as an empty
 * optional, never as a partial byte array.
 */
#include "Codec.h"

#include <algorithm>

void GetCRC(std::span<const std::uint8_t> Data, int Nums, std::uint8_t& crcL, std::uint8_t& crcH) {
    const std::size_t n =
        Nums <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(Nums), Data.size());
    // This start value is also the result when no byte is counted.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The lowest bit has to be read before the shift drops it. From 0xFFFF the shift gives
            // 0x7FFF, and the XOR then gives 0xDFFE.
            const bool odd = crc & 1u;
            crc >>= 1;
            if (odd)
                crc ^= 0xA001;
        }
    }
    // Both outputs may alias Data: the CRC is complete before either is written.
    crcL = static_cast<std::uint8_t>(crc & 0xFF);
    crcH = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCRC(std::span<const std::uint8_t> Data, int Nums) {
    // Three bytes are the least that hold one data byte and a CRC. The test also keeps the indexes
    // below inside Data.
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size())
        return false;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(Data, Nums - 2, lo, hi);
    return lo == Data[Nums - 2] && hi == Data[Nums - 1];
}

std::string GetHEXString(std::span<const std::uint8_t> bData) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (bData.empty())
        return out;
    // Three bytes need 8 characters, two blanks included. The empty case has returned above, since
    // 0 * 3 - 1 would wrap to a huge size.
    out.reserve(bData.size() * 3 - 1);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i)
            out.push_back(' ');
        out.push_back(kDigits[bData[i] >> 4]);
        out.push_back(kDigits[bData[i] & 0x0F]);
    }
    return out;
}

namespace {

std::optional<std::uint8_t> ParseHexByte(std::string_view piece) {
    if (piece.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char ch : piece) {
        unsigned digit;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<unsigned>(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<unsigned>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<unsigned>(ch - 'a' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Tested after each digit, so value cannot overflow. Leading zeros are accepted: "00FF"
        // still gives 255.
        if (value > 0xFF)
            return std::nullopt;  // also stops long runs of digits early
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter) {
    const auto first = inHexString.find_first_not_of(' ');
    if (first == std::string_view::npos || Delimiter.empty())
        return std::nullopt;
    const auto last = inHexString.find_last_not_of(' ');
    std::string_view rest = inHexString.substr(first, last - first + 1);

    ByteArray out;
    for (;;) {
        const auto cut = rest.find(Delimiter);
        // Without a further delimiter cut is npos and the piece is the whole rest. Two blanks in a
        // row with a blank delimiter give an empty piece, which fails the text.
        const auto byte = ParseHexByte(rest.substr(0, cut));
        if (!byte)
            return std::nullopt;
        out.push_back(*byte);
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + Delimiter.size());
    }
    return out;
}

std::optional<ByteArray> CloseRequestFrame(std::string_view requestText) {
    auto frame = GetByteArrForHexString(requestText, " ");
    if (!frame)
        return std::nullopt;
    // Taken before the resize, so that the CRC covers the bytes of the text and not the two places
    // reserved for it.
    const int n = static_cast<int>(frame->size());
    frame->resize(frame->size() + 2, 0);
    GetCRC(*frame, n, (*frame)[n], (*frame)[n + 1]);
    return frame;
}

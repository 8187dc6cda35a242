// Request text to bytes and back. Whenever GetByteArrForHexString accepts a text, the bytes it
// gives must survive GetHEXString and a second parse unchanged, and closing the same text as a
// request must give a frame whose CRC checks.
//
// Input: one mode byte, then the text. Mode bit 7 set: the delimiter is the one blank every caller
// uses. Otherwise the low two bits give 0 to 3 delimiter bytes taken from the input (0: an empty
// delimiter, which must be refused).
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "codec/Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    std::string delimiter = " ";
    if (!(mode & 0x80)) {
        const auto bytes = in.Bytes(mode & 0x03);
        delimiter.assign(bytes.begin(), bytes.end());
    }
    const auto textBytes = in.Rest();
    const std::string text(textBytes.begin(), textBytes.end());

    const auto parsed = GetByteArrForHexString(text, delimiter);
    if (delimiter.empty())
        FUZZ_CHECK(!parsed);
    if (!parsed)
        return 0;

    // Every piece is at least one character, and every delimiter but the last piece's follows one.
    FUZZ_CHECK(!parsed->empty());
    FUZZ_CHECK(parsed->size() <= text.size());

    // "00 0A FF": three characters a byte less the last blank, upper-case digits only.
    const std::string hex = GetHEXString(*parsed);
    FUZZ_CHECK(hex.size() == parsed->size() * 3 - 1);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        if (i % 3 == 2)
            FUZZ_CHECK(c == ' ');
        else
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
    const auto again = GetByteArrForHexString(hex, " ");
    FUZZ_CHECK(again && *again == *parsed);

    if (delimiter == " ") {
        const auto frame = CloseRequestFrame(text);
        FUZZ_CHECK(frame && frame->size() == parsed->size() + 2);
        FUZZ_CHECK(std::equal(parsed->begin(), parsed->end(), frame->begin()));
        FUZZ_CHECK(CheckCRC(*frame, static_cast<int>(frame->size())));
        // The CRC over a frame that ends in its own correct CRC is 0.
        std::uint8_t lo = 0xAA;
        std::uint8_t hi = 0xAA;
        GetCRC(*frame, static_cast<int>(frame->size()), lo, hi);
        FUZZ_CHECK(lo == 0 && hi == 0);
    }
    return 0;
}

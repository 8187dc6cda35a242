/*
 * Pins the byte-level helpers that turn request text into Modbus frames and back. The CRC table is
 * used twice: once to compare the computed bytes, and once to run the CRC over a frame that
 * already carries them, which must give zero. CloseRequestFrame and CheckCRC are then tested from
 * both ends, building a closed frame from text and accepting or rejecting a received one. The hex
 * text functions are tested one direction at a time, and finally as a round trip over the 256 byte
 * values. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/Codec.h"

namespace {

// Takes the length from the std::string, so no terminating zero gets into the bytes: "123456789"
// gives nine bytes.
ByteArray Ascii(const std::string& text) {
    return ByteArray(text.begin(), text.end());
}

// CRC-16/MODBUS values from published references: the Modbus frames as any RTU master closes
// them, and 4B37 as the catalogue check value of this CRC over "123456789".
struct CrcCase {
    const char* name;
    ByteArray bytes;
    // Low byte of the CRC, which goes on the line first. The check value 4B37 is therefore stored
    // as crcL 37 and crcH 4B.
    std::uint8_t crcL;
    std::uint8_t crcH;
};

// The row without bytes shows the start value: with nothing to process, the CRC stays at FFFF.
const std::vector<CrcCase> kCrcCases = {
    {"NoBytes", {}, 0xFF, 0xFF},
    {"Probe_00_03_00_00_00_05", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}, 0x84, 0x18},
    {"ReadRegister0028_00_03_00_28_00_01", {0x00, 0x03, 0x00, 0x28, 0x00, 0x01}, 0x05, 0xD3},
    {"Station01_01_03_00_00_00_01", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
    {"CheckValue_Ascii123456789", Ascii("123456789"), 0x37, 0x4B},
};

}  // namespace

TEST(GetCRC, MatchesPublishedValues) {
    for (const auto& c : kCrcCases) {
        SCOPED_TRACE(c.name);
        // No row expects a zero byte, so an output that GetCRC left unwritten would fail the
        // comparison.
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        GetCRC(c.bytes, static_cast<int>(c.bytes.size()), lo, hi);
        EXPECT_EQ(lo, c.crcL);
        EXPECT_EQ(hi, c.crcH);
    }
}

// A CRC run over data followed by its own CRC, low byte first, ends at zero. Appending crcH before
// crcL would break this.
TEST(GetCRC, OverAWholeFrameWithItsCrc_IsZero) {
    for (const auto& c : kCrcCases) {
        // Without data the frame would be the bare pair FF FF, which the CheckCRC cases cover as
        // too short.
        if (c.bytes.empty())
            continue;
        SCOPED_TRACE(c.name);
        ByteArray frame = c.bytes;
        frame.push_back(c.crcL);
        frame.push_back(c.crcH);
        // Starts away from the expected 00, so that an output GetCRC did not write cannot pass as
        // a zero result.
        std::uint8_t lo = 0xAA;
        std::uint8_t hi = 0xAA;
        GetCRC(frame, static_cast<int>(frame.size()), lo, hi);
        EXPECT_EQ(lo, 0x00);
        EXPECT_EQ(hi, 0x00);
    }
}

// The array holds two bytes on purpose: taking even one of them would move the result away from
// the start value FF FF.
TEST(GetCRC, CountOfZeroOrLessTakesNoByte) {
    const ByteArray data = {0x00, 0x03};
    for (int nums : {0, -1}) {
        SCOPED_TRACE(nums);
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        GetCRC(data, nums, lo, hi);
        EXPECT_EQ(lo, 0xFF);
        EXPECT_EQ(hi, 0xFF);
    }
}

TEST(CloseRequestFrame, ProbeGetsItsCrcAndSurroundingBlanksChangeNothing) {
    const ByteArray expected = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    for (const char* text : {"00 03 00 00 00 05", "  00 03 00 00 00 05", "00 03 00 00 00 05   ",
                             " 00 03 00 00 00 05 "}) {
        SCOPED_TRACE(text);
        const auto frame = CloseRequestFrame(text);
        // ASSERT leaves the test here on failure; dereferencing an empty optional on the next line
        // would be undefined.
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, expected);
    }
}

// The bad piece starts with a valid digit, so a parser that stopped at the G and kept the 0 would
// be caught.
TEST(CloseRequestFrame, TextThatIsNotHex_GivesNoFrame) {
    EXPECT_FALSE(CloseRequestFrame("00 03 0G").has_value());
}

// nums counts the two CRC bytes as well, so three means one data byte plus its CRC, as in 01 7E
// 80.
TEST(CheckCRC, AcceptsOnlyAFrameOfAtLeastThreeBytesEndingInItsCrc) {
    struct Case {
        const char* name;
        ByteArray data;
        int nums;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"NumsZero", {0xFF, 0xFF}, 0, false},
        {"NumsOne", {0xFF, 0xFF}, 1, false},
        // FF FF is the CRC of no bytes: only the length rule rejects it.
        {"NumsTwo_FF_FF", {0xFF, 0xFF}, 2, false},
        {"ValidProbeFrame", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}, 8, true},
        {"CrcBytesSwapped", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x18, 0x84}, 8, false},
        {"DataByteChanged", {0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x84, 0x18}, 8, false},
        {"OnlyFirstNumsBytesCount",
         {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18, 0x99},
         8,
         true},
        {"ShortestFrame_01_7E_80", {0x01, 0x7E, 0x80}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept to show that checking leaves the caller's frame unchanged, for accepted and
        // rejected input alike.
        const ByteArray before = c.data;
        EXPECT_EQ(CheckCRC(c.data, c.nums), c.expected);
        EXPECT_EQ(c.data, before);
    }
}

TEST(GetHEXString, TwoUpperCaseDigitsPerByteSeparatedBySingleBlanks) {
    struct Case {
        ByteArray bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0x05}, "05"},
        {{0x00, 0x0A, 0xFF}, "00 0A FF"},
        {{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}, "00 03 00 00 00 05 84 18"},
        {{0xAB, 0xCD, 0xEF}, "AB CD EF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetHEXString(c.bytes), c.text);
    }
}

// A piece may be a single digit, "7" giving 07, and blanks around the whole text are dropped
// before it is split.
TEST(GetByteArrForHexString, ReadsOneByteForEachPiece) {
    struct Case {
        std::string text;
        ByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"7", {0x07}},
        {"00 03 00 00 00 05", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}},
        {"  00 06 01 F4 00 0A  ", {0x00, 0x06, 0x01, 0xF4, 0x00, 0x0A}},
        {"FF", {0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const auto bytes = GetByteArrForHexString(c.text, " ");
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, c.bytes);
    }
}

// Two blanks in a row enclose an empty piece, which spoils the whole text instead of being
// skipped. "100" is hexadecimal 256, one more than a byte holds.
TEST(GetByteArrForHexString, BadTextGivesNoArray) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"TwoBlanksBetweenPieces", "00  03"},
        {"Empty", ""},
        {"OnlyBlanks", "   "},
        {"NotHex", "00 0G"},
        {"AboveFF", "00 100"},
        {"Sign", "-1"},
        {"TabIsNotABlank", "\t00 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(GetByteArrForHexString(c.text, " ").has_value());
    }
}

TEST(HexText, EveryByteValueSurvivesBytesToTextToBytes) {
    ByteArray all;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<std::uint8_t>(v));
    const std::string text = GetHEXString(all);
    // Two digits per byte and a blank between neighbours but none at the end: 256 * 3 - 1 = 767
    // characters.
    EXPECT_EQ(text.size(), 256u * 3 - 1);
    EXPECT_EQ(text.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(text.substr(text.size() - 5), "FE FF");
    const auto back = GetByteArrForHexString(text, " ");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

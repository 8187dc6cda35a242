// Reply kind + reply -> what the fields show. Replies are written without their CRC; the cases add
// it, as every reply that reaches the decoders has passed the CRC test.
#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <variant>

#include "CommandBench.h"
#include "commands/Decoders.h"

namespace {

using F = Field;

// One field that a reply must fill, with what it then shows.
struct Shows {
    Field field;
    // The alternative held here, not the kind of field, selects the comparison in the test. Give
    // text for a text field and an int for a list field, or the wrong property is compared.
    std::variant<std::string, int> value;  // text, or list position (-1 = no selection)
};

// One reply and its complete effect: a field missing from expected must stay as it was, so an
// empty list means that nothing may change.
struct DecodeCase {
    const char* name;
    std::int32_t kind;
    ByteArray reply;  // without CRC
    std::vector<Shows> expected;
    // Without a value DecodedValue is not compared. Setting it to kEarlierValue states that the
    // reply must leave the number alone.
    std::optional<float> decodedAfter = std::nullopt;  // when the case cares
};

// DecodedValue before each case: a reading from an earlier reply.
constexpr float kEarlierValue = 253.0f;

// Must stay in the namespace of DecodeCase, where GoogleTest looks for it; failures then show the
// case name instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Data starts at the fourth byte, after station, function and byte count. 00 FD is 253:
// DecodedValue keeps 253 while the field shows a tenth of it, 25.3. F8 00 is -2048, an error mark
// for the temperature kinds 2, 6 and 8 but an ordinary -204.8 for offset kind 31. Kind 36 uses the
// low byte alone, so 01 10 still selects position 2, whereas kind 21 uses both bytes, so 01 00 is
// 256 and selects nothing.
const std::vector<DecodeCase>& Cases() {
    // With two registers the first is decoded before the second is looked for. A reply cut off in
    // between therefore still fills the first field, and after a full kind 35 reply DecodedValue
    // holds the second register, -128.
    static const std::vector<DecodeCase> cases{
        {"Kind2_Shows25_3", 2, {0x00, 0x03, 0x02, 0x00, 0xFD}, {{F::CH1, "25.3"}}, 253.0f},
        {"Kind2_SensorFaultValueShowsErrorMark",
         2,
         {0x00, 0x03, 0x02, 0xF8, 0x00},
         {{F::CH1, "错误"}},
         -2048.0f},
        {"Kind31_SameValueShownAsNumber",
         31,
         {0x00, 0x03, 0x02, 0xF8, 0x00},
         {{F::just1, "-204.8"}}},
        {"Kind3_WholeDegrees", 3, {0x00, 0x03, 0x02, 0x00, 0xFA}, {{F::CH2, "25"}}},
        {"Kind8_HalfDegreeBelowZero", 8, {0x00, 0x03, 0x02, 0xFF, 0xFB}, {{F::NtcTemp, "-0.5"}}},
        {"Kind8_ErrorMark", 8, {0x00, 0x03, 0x02, 0xF8, 0x00}, {{F::NtcTemp, "错误"}}},
        {"Kind29_MinusOneTenth", 29, {0x00, 0x03, 0x02, 0xFF, 0xFF}, {{F::ADCOUT1_H, "-0.1"}}},
        {"Kind30_Highest", 30, {0x00, 0x03, 0x02, 0x7F, 0xFF}, {{F::ADCOUT1_L, "3276.7"}}},
        {"Kind32_Lowest", 32, {0x00, 0x03, 0x02, 0x80, 0x00}, {{F::just2, "-3276.8"}}},
        {"Kind22_FullScale100ShownAs10", 22, {0x00, 0x03, 0x02, 0x00, 0x64}, {{F::DAC_FULL, "10"}}},
        {"Kind6_SecondChannelErrorMark",
         6,
         {0x00, 0x03, 0x04, 0x01, 0x02, 0xF8, 0x00},
         {{F::CH1, "25.8"}, {F::CH2, "错误"}}},
        {"Kind35_BothOffsets",
         35,
         {0x00, 0x03, 0x04, 0x00, 0x7F, 0xFF, 0x80},
         {{F::just1, "12.7"}, {F::just2, "-12.8"}},
         -128.0f},

        {"Kind21_Position1", 21, {0x00, 0x03, 0x02, 0x00, 0x01}, {{F::DAC_MODE, 1}}},
        {"Kind21_Position2NotInList", 21, {0x00, 0x03, 0x02, 0x00, 0x02}, {{F::DAC_MODE, -1}}},
        {"Kind21_HighByteCounts", 21, {0x00, 0x03, 0x02, 0x01, 0x00}, {{F::DAC_MODE, -1}}},
        {"Kind36_K", 36, {0x00, 0x03, 0x02, 0x00, 0x10}, {{F::sensor_type, 2}}},
        {"Kind36_HighByteIgnored", 36, {0x00, 0x03, 0x02, 0x01, 0x10}, {{F::sensor_type, 2}}},
        {"Kind36_Res", 36, {0x00, 0x03, 0x02, 0x00, 0x1E}, {{F::sensor_type, 10}}},
        {"Kind36_CodeWithoutEntry", 36, {0x00, 0x03, 0x02, 0x00, 0x18}, {{F::sensor_type, -1}}},
        {"Kind11_Unsigned", 11, {0x00, 0x03, 0x02, 0x80, 0x00}, {{F::random_ID, "32768"}}},
        {"Kind11_Largest", 11, {0x00, 0x03, 0x02, 0xFF, 0xFF}, {{F::random_ID, "65535"}}},
        {"Kind50_StopBits20", 50, {0x00, 0x03, 0x02, 0x00, 0x02}, {{F::usart_stop, 2}}},
        {"Kind50_PositionNotInList", 50, {0x00, 0x03, 0x02, 0x00, 0x03}, {{F::usart_stop, -1}}},
        {"Kind51_ParityOdd", 51, {0x00, 0x03, 0x02, 0x00, 0x01}, {{F::usart_PS, 1}}},

        // Kinds whose replies are only logged.
        {"Kind0_WriteEchoChangesNothing",
         0,
         {0x00, 0x06, 0x01, 0xF4, 0xFF, 0xF1},
         {},
         kEarlierValue},
        {"Kind4_DebugEchoChangesNothing", 4, {0x00, 0x06, 0x01, 0x0A, 0x7B, 0x2C}, {}},
        {"Kind9_StationAddressChangesNothing", 9, {0x00, 0x03, 0x02, 0x00, 0x01}, {}},
        {"Kind10_RateChangesNothing", 10, {0x00, 0x03, 0x02, 0x00, 0x05}, {}},
        {"UnknownKindChangesNothing", 99, {0x00, 0x03, 0x02, 0x00, 0xFD}, {}},

        // Exception replies carry no register.
        {"Kind2_ExceptionReplyFillsNothing", 2, {0x00, 0x83, 0x02}, {}, kEarlierValue},
        {"Kind6_ExceptionReplyFillsNothing", 6, {0x00, 0x83, 0x04, 0x00, 0xFD}, {}},
        {"Kind36_ExceptionReplyFillsNothing", 36, {0x00, 0x83, 0x02}, {}},

        // Replies too short for the register: the field stays as the read button left it, and an
        // earlier DecodedValue is not shown as the new reading. CRC bytes are never data.
        {"Kind2_OneByteAndCrc", 2, {0x00}, {}, kEarlierValue},
        {"Kind2_HeaderOnly", 2, {0x00, 0x03, 0x02}, {}, kEarlierValue},
        {"Kind2_HalfARegister", 2, {0x00, 0x03, 0x02, 0x01}, {}, kEarlierValue},
        {"Kind6_HeaderOnly", 6, {0x00, 0x03, 0x04}, {}},
        {"Kind6_OnlyFirstRegister", 6, {0x00, 0x03, 0x04, 0x01, 0x02}, {{F::CH1, "25.8"}}},
        {"Kind35_OnlyFirstRegister",
         35,
         {0x00, 0x03, 0x04, 0x00, 0x7F, 0xFF},
         {{F::just1, "12.7"}}},
        {"Kind36_TwoBytesAndCrc", 36, {0x00, 0x03}, {}},
        {"Kind36_HeaderOnly", 36, {0x00, 0x03, 0x02}, {}},
        {"Kind21_HeaderOnly", 21, {0x00, 0x03, 0x02}, {}},
        {"Kind11_HeaderOnly", 11, {0x00, 0x03, 0x02}, {}},
        {"Kind50_HalfARegister", 50, {0x00, 0x03, 0x02, 0x00}, {}},
    };
    return cases;
}

class DecoderTest : public testing::TestWithParam<DecodeCase> {
  protected:
    // Every field as a read button leaves it: a single blank, or no selection.
    void SetUp() override {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            const auto f = static_cast<Field>(i);
            // Text and list fields are cleared in different ways, so the loop must ask which kind
            // it has before choosing the setter.
            if (IsListField(f)) {
                fields.setListIndex(f, -1);
            } else {
                fields.setText(f, " ");
            }
        }
    }
    FieldModel fields;
    // Set to the earlier reading for each case, since GoogleTest builds a new fixture every time.
    float DecodedValue = kEarlierValue;
};

// Decodes one reply and then goes through the whole model, not just the expected fields, so a
// value that lands in the wrong field is found too.
TEST_P(DecoderTest, ReplyFillsItsFields) {
    const DecodeCase& c = GetParam();
    // The CRC is appended here, which makes the short replies meaningful: 00 03 02 01 is followed
    // by two CRC bytes that a careless length test could take for the missing half of the
    // register.
    DecodeReply(c.kind, WithCrc(c.reply), fields, DecodedValue);

    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        SCOPED_TRACE("field " + std::to_string(i));
        // Takes the first entry for the field, so a second entry for the same field in a row would
        // go unchecked.
        auto it = std::find_if(c.expected.begin(), c.expected.end(),
                               [f](const Shows& s) { return s.field == f; });
        // Not listed, so the field must still be in the cleared state that SetUp gave it.
        if (it == c.expected.end()) {
            if (IsListField(f)) {
                EXPECT_EQ(fields.listIndex(f), -1);
            } else {
                EXPECT_EQ(fields.text(f), " ");
            }
        } else if (auto* text = std::get_if<std::string>(&it->value)) {
            EXPECT_EQ(fields.text(f), *text);
        } else {
            EXPECT_EQ(fields.listIndex(f), std::get<int>(it->value));
        }
    }
    // Tested through the optional itself, so an expected value of 0 would be compared as well.
    if (c.decodedAfter) {
        EXPECT_EQ(DecodedValue, *c.decodedAfter);
    }
}

// Case names turn into test names and must therefore be unique, with letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Decoders, DecoderTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The table cases start with no selection and cannot tell "cleared" from "not touched". Here
// position 1 is selected first, so the -1 after position 5 arrives must have been written by the
// decoder.
TEST(Decoders, PositionOutsideListClearsAnEarlierSelection) {
    FieldModel fields;
    float value = 0.0f;
    fields.setListIndex(F::DAC_MODE, 1);
    DecodeReply(21, WithCrc({0x00, 0x03, 0x02, 0x00, 0x05}), fields, value);
    EXPECT_EQ(fields.listIndex(F::DAC_MODE), -1);
}

// The first byte is the high one. F8 00 is 63488 unsigned, and subtracting 65536 gives -2048. A
// float holds the whole 16-bit range exactly, so plain equality is right here.
TEST(ByteToInteger, GivesTwosComplement) {
    const std::vector<std::tuple<std::uint8_t, std::uint8_t, float>> cases{
        {0x00, 0x00, 0.0f},      {0x00, 0xFD, 253.0f}, {0x7F, 0xFF, 32767.0f},
        {0x80, 0x00, -32768.0f}, {0xFF, 0xFF, -1.0f},  {0xF8, 0x00, -2048.0f},
    };
    for (const auto& [a, b, expected] : cases) {
        // Not among the expected results, so a call that leaves n unwritten fails.
        float n = 12345.0f;
        byte_to_Integer(n, a, b);
        EXPECT_EQ(n, expected) << int(a) << " " << int(b);
    }
}

// Takes the raw register value and divides by ten itself. A whole result has no decimal point, 250
// giving "25", and 10000 gives "1000" rather than a form with an exponent.
TEST(TenthsText, ShortestTextOfTheSinglePrecisionQuotient) {
    const std::vector<std::pair<int, const char*>> cases{
        {253, "25.3"},     {250, "25"},         {-5, "-0.5"},      {0, "0"},
        {32767, "3276.7"}, {-32768, "-3276.8"}, {-2048, "-204.8"}, {1, "0.1"},
        {-1, "-0.1"},      {10000, "1000"},     {30000, "3000"},   {12345, "1234.5"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(TenthsText(static_cast<float>(v)), text) << v;
    }
}

// Covers the full signed 16-bit range, 65536 values. ASSERT stops at the first bad value instead
// of reporting thousands of them.
TEST(TenthsText, EveryRegisterValueReadsBackExactlyWithoutExponent) {
    for (int v = -32768; v <= 32767; ++v) {
        // Divided in single precision, like the value behind the text; a double quotient of 253 /
        // 10 would differ from the float read back.
        const float quotient = static_cast<float>(v) / 10.0f;
        const std::string text = TenthsText(static_cast<float>(v));
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << v;
        ASSERT_NE(text.front(), ' ') << v;
        float back = 0.0f;
        // std::from_chars skips no leading blanks and may stop early, so the next line also
        // requires that it reached the end of the text.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << text;
        // Exact equality is intended: the text must identify this very float, not one close to it.
        ASSERT_EQ(back, quotient) << v;
        // At most one digit after the point: a register value in tenths never needs more.
        const auto point = text.find('.');
        // The count includes the point itself: in "25.3" the point is at index 2 of 4 characters,
        // which leaves 2.
        if (point != std::string::npos) {
            ASSERT_EQ(text.size() - point, 2u) << text;
        }
    }
}

}  // namespace

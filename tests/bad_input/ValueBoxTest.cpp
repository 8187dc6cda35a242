// Hostile texts in every value box of the window: each click either sends exactly the request the
// text encodes to, or shows "请先输入正确的数据值" and changes nothing (no frame, ReplyKind,
// the box and the monitor as they were).
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "WindowFixture.h"
#include "codec/Codec.h"
#include "commands/RegisterMap.h"
#include "commands/RequestCycle.h"

namespace {

// How the box's text becomes its register value, and so which texts lie just inside or outside.
enum class Range { Tenths, WholeTenths, Raw, Address };

struct ValueBox {
    const char* box;
    const char* button;
    const char* head;  // request before the value, without CRC
    const char* tail;  // request after the value
    Range range;
    const char* other = nullptr;  // the second box of the same request, left at "0"
};

// Every output register is tried on channel 1 (DACch position 0): base register + 0.
const ValueBox kBoxes[] = {
    {"just1", "Command3", "00 06 01 F4", "", Range::Tenths},
    {"just2", "Command13", "00 06 01 F5", "", Range::Tenths},
    {"just1", "Command19", "00 10 01 F4 00 02 04", " 00 00", Range::Tenths, "just2"},
    {"just2", "Command19", "00 10 01 F4 00 02 04 00 00", "", Range::Tenths, "just1"},
    {"ADCOUT1_H", "Command51", "00 06 02 1C", "", Range::WholeTenths},
    {"ADCOUT1_L", "Command53", "00 06 02 30", "", Range::WholeTenths},
    {"DACOUTDATA", "Command17", "00 06 01 A4", "", Range::Raw},
    {"DAC_FULL", "Command28", "00 06 01 B8", "", Range::Raw},
    {"fhGPRSaddr", "Command21", "00 06 00 01", "", Range::Address},
};

struct Entry {
    const char* name;
    std::string text;
    const char* value;  // hh ll sent, or nullptr: refused
};

// Texts that are no number in any box.
std::vector<Entry> NotNumbers() {
    return {
        {"Empty", "", nullptr},
        {"SingleBlank", " ", nullptr},
        {"Letters", "abc", nullptr},
        {"DecimalComma", "1,5", nullptr},
        {"DoubleSign", "--1", nullptr},
        {"SignOnly", "-", nullptr},
        {"ExponentOverflow", "1e400", nullptr},
        {"NotANumberWord", "nan", nullptr},
        {"InfinityWord", "inf", nullptr},
        {"TenThousandDigits", "1" + std::string(9999, '0'), nullptr},
        {"Emoji", "\xF0\x9F\x8C\xA1", nullptr},                    // U+1F321 thermometer
        {"FullWidthDigits", "\xEF\xBC\x91\xEF\xBC\x92", nullptr},  // "１２" from a Chinese IME
        {"Hexadecimal", "0x10", nullptr},
        {"BlankInside", "1 2", nullptr},
        {"EmbeddedNul", std::string("1\0", 2), nullptr},
    };
}

// The limits themselves, one past each, and the roundings that land on either side.
std::vector<Entry> RangeEntries(Range range) {
    switch (range) {
        case Range::Tenths:  // tenfold value within -32768..32767
            return {
                {"UpperLimit", "3276.7", "7F FF"},
                {"LowerLimit", "-3276.8", "80 00"},
                {"OnePastUpper", "3276.8", nullptr},
                {"OnePastLower", "-3276.9", nullptr},
                {"TieAboveUpperRoundsToEvenOutside", "3276.75", nullptr},  // 32767.5 -> 32768
                {"JustAboveLowerRoundsInside", "-3276.84", "80 00"},       // -32768.4 -> -32768
                {"TieRoundsToEven", "0.25", "00 02"},                      // 2.5 -> 2
                {"Negative", "-1.5", "FF F1"},
                {"BlanksAround", " \t-1.5 ", "FF F1"},
                {"LeadingPlus", "+1", "00 0A"},
                {"NegativeZero", "-0", "00 00"},
                {"LeadingDot", ".5", "00 05"},
                {"Exponent", "1.5e1", "00 96"},
            };
        case Range::WholeTenths:  // whole number within -3276..3276, sent x10
            return {
                {"UpperLimit", "3276", "7F F8"},
                {"LowerLimit", "-3276", "80 08"},
                {"OnePastUpper", "3277", nullptr},
                {"OnePastLower", "-3277", nullptr},
                {"BelowTieRoundsToLimit", "3276.4", "7F F8"},
                {"TieRoundsToEvenLimit", "3276.5", "7F F8"},
                {"AboveTieRoundsOutside", "3276.6", nullptr},
                {"NegativeTieRoundsToEvenLimit", "-3276.5", "80 08"},
                {"NegativeAboveTieRoundsOutside", "-3276.6", nullptr},
                {"DecimalPartDropped", "12.5", "00 78"},  // 12 -> 120
                {"OddTieRoundsUp", "13.5", "00 8C"},      // 14 -> 140
            };
        case Range::Raw:  // whole number within -32768..32767, unscaled
            return {
                {"UpperLimit", "32767", "7F FF"},
                {"LowerLimit", "-32768", "80 00"},
                {"OnePastUpper", "32768", nullptr},
                {"OnePastLower", "-32769", nullptr},
                {"TieAboveUpperRoundsOutside", "32767.5", nullptr},  // 32768
                {"TieBelowLowerRoundsToLimit", "-32768.5", "80 00"},
                {"Typical", "4000", "0F A0"},
            };
        case Range::Address:  // whole number within 0..65535
            return {
                {"Zero", "0", "00 00"},
                {"UpperLimit", "65535", "FF FF"},
                {"OnePastUpper", "65536", nullptr},
                {"MinusOne", "-1", nullptr},
                {"TieAboveUpperRoundsOutside", "65535.5", nullptr},
                {"TieRoundsToEven", "1.5", "00 02"},
                {"NegativeTieRoundsToZero", "-0.5", "00 00"},
                {"One", "1", "00 01"},
            };
    }
    return {};
}

struct Case {
    ValueBox box;
    Entry entry;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const ValueBox& box : kBoxes) {
        for (const Entry& entry : NotNumbers())
            cases.push_back({box, entry});
        for (const Entry& entry : RangeEntries(box.range))
            cases.push_back({box, entry});
    }
    return cases;
}

class ValueBoxTest : public WindowFixture, public ::testing::WithParamInterface<Case> {
  protected:
    static constexpr std::int32_t kKindBefore = 36;  // left by an earlier sensor type read

    void SetUp() override {
        LoadWindow({1});
        control<QComboBox>("ComboPort")->setCurrentIndex(0);
        control<QPushButton>("cmdOpenPort")->click();
        ASSERT_TRUE(lib.isOpen(1));
        control<QComboBox>("DACch")->setCurrentIndex(0);
        window->cycle()->ReplyKind = kKindBefore;
    }
    QLineEdit* box(const char* name) { return control<QLineEdit>(name); }
};

TEST_P(ValueBoxTest, SendsTheEncodedValueOrRefusesAndChangesNothing) {
    const ValueBox& b = GetParam().box;
    const Entry& e = GetParam().entry;
    if (b.other)
        box(b.other)->setText("0");
    const QString text = QString::fromStdString(e.text);
    box(b.box)->setText(text);
    const QString monitorBefore = window->monitorText();

    control<QPushButton>(b.button)->click();

    const auto frames = lib.writes(1);
    if (e.value) {
        ASSERT_EQ(frames.size(), 1u);
        const ByteArray& frame = frames[0];
        ASSERT_GT(frame.size(), 2u);
        EXPECT_TRUE(CheckCRC(frame, static_cast<int>(frame.size())));
        EXPECT_EQ(GetHEXString(std::span(frame).first(frame.size() - 2)),
                  std::string(b.head) + " " + e.value + b.tail);
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(window->cycle()->ReplyKind, 0);
    } else {
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(messages.shown,
                  std::vector<ShownMessage>({{kNeedNumber, MessageIcon::None, ""}}));
        EXPECT_EQ(window->cycle()->ReplyKind, kKindBefore);
        EXPECT_EQ(window->monitorText(), monitorBefore);
    }
    // A value box is never emptied by its own button, whatever the outcome.
    EXPECT_EQ(box(b.box)->text(), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ValueBoxTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.box.button) + "_" + info.param.box.box +
                                    "_" + info.param.entry.name;
                         });

// A refused text does not spoil the next click: after the message, a corrected text goes out.
class ValueBoxRecoveryTest : public WindowFixture {};

TEST_F(ValueBoxRecoveryTest, RefusedText_ThenCorrectedText_SendsOnlyTheCorrectedRequest) {
    LoadWindow({1});
    control<QComboBox>("ComboPort")->setCurrentIndex(0);
    control<QPushButton>("cmdOpenPort")->click();
    auto* just1 = control<QLineEdit>("just1");

    just1->setText("1,5");
    control<QPushButton>("Command3")->click();
    just1->setText("1.5");
    control<QPushButton>("Command3")->click();

    const auto frames = lib.writes(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(GetHEXString(std::span(frames[0]).first(frames[0].size() - 2)), "00 06 01 F4 00 0F");
    EXPECT_EQ(messages.shown.size(), 1u);
}

}  // namespace

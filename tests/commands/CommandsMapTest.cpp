// Every button of the register map: the controls as the user left them -> the request on the
// line, the reply kind and the emptied fields, or the message and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "CommandBench.h"
#include "commands/NumberText.h"
#include "commands/RegisterMap.h"

namespace {

using F = Field;
using Setup = std::function<void(FieldModel&)>;

// One click and its full outcome. A row has either a request with its kind and emptied fields, or
// a message; Sends and Refuses build the two forms so that they cannot be mixed.
struct MapCase {
    const char* name;
    const char* button;
    Setup setup;
    const char* request;  // without CRC; nullptr when the click must only show `message`
    // Value expected in ReplyKind after the click; it tells the decoders later how to read the
    // reply. It is compared only when a request is expected.
    std::int32_t kind = 0;
    // Fields the click must blank or deselect. The fields not listed here must come through the
    // click unchanged.
    std::vector<Field> emptied = {};
    const char* message = nullptr;
};

// The lambda keeps the pointer, not a copy of the characters, and runs much later, when the test
// calls setup. Pass string literals; the buffer of a temporary string would be gone by then.
Setup Text(F f, const char* text) {
    return [=](FieldModel& m) { m.setText(f, text); };
}
Setup Select(F f, int index) {
    return [=](FieldModel& m) { m.setListIndex(f, index); };
}
// Holds its own copies of the steps and runs them in list order, so a later step wins if two set
// the same field.
Setup All(std::vector<Setup> steps) {
    return [=](FieldModel& m) {
        for (const auto& s : steps)
            s(m);
    };
}
// A real function that does nothing, because calling an empty std::function throws
// std::bad_function_call. The controls then keep the model's initial state, for example station 0
// in front of the requests.
const Setup kAsDesigned = [](FieldModel&) {};

// Leaves message null; the non-null request is what sends the test into its "request expected"
// branch.
MapCase Sends(const char* name, const char* button, Setup setup, const char* request,
              std::int32_t kind, std::vector<Field> emptied = {}) {
    return {name, button, std::move(setup), request, kind, std::move(emptied), nullptr};
}
// The null request marks the row as a refusal. The kind of 0 is a filler that the test does not
// compare, since a refused click must keep the earlier kind.
MapCase Refuses(const char* name, const char* button, Setup setup, const char* message) {
    return {name, button, std::move(setup), nullptr, 0, {}, message};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase.
// Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

// Requests read as station, function, register and value, high byte first. Offsets go out in
// tenths as two's complement: "-1.5" becomes -15, which is FF F1. Rounding comes before the range
// test: "0.25" gives 2.5 and then 2, while "3276.75" gives 32767.5, rounds to 32768 and is
// refused. Command51 drops the decimals before multiplying, so "12.5" becomes 12, then 120, which
// is 00 78. Command17 sends its number unscaled: 4000 is 0F A0.
const std::vector<MapCase>& Cases() {
    // Built on the first call and kept until the program ends, so the coverage test below and the
    // parameter generator read the same rows. A channel row adds the DACch position to the
    // register: 021C for position 0 becomes 021D for position 1. Command19 writes two registers
    // with function 10, so the count 00 02 and the byte count 04 stand before the values 00 7F and
    // FF 80, from 12.7 and -12.8.
    static const std::vector<MapCase> cases{
        // Live temperatures
        Sends("Command8_ReadsChannel1", "Command8", kAsDesigned, "00 03 00 28 00 01", 2, {F::CH1}),
        Sends("Command9_ReadsChannel2", "Command9", kAsDesigned, "00 03 00 29 00 01", 3, {F::CH2}),
        Sends("Command12_ReadsBothChannels", "Command12", kAsDesigned, "00 03 00 28 00 02", 6,
              {F::CH1, F::CH2}),

        // Offsets
        Sends("Command3_NegativeOffset", "Command3", Text(F::just1, "-1.5"), "00 06 01 F4 FF F1",
              0),
        Sends("Command3_HalfTenthRoundsToEven", "Command3", Text(F::just1, "0.25"),
              "00 06 01 F4 00 02", 0),
        Sends("Command3_SignAndBlanksAccepted", "Command3", Text(F::just1, " +1.5 "),
              "00 06 01 F4 00 0F", 0),
        Sends("Command3_LowestOffsetThatFits", "Command3", Text(F::just1, "-3276.8"),
              "00 06 01 F4 80 00", 0),
        Sends("Command3_HighestOffsetThatFits", "Command3", Text(F::just1, "3276.7"),
              "00 06 01 F4 7F FF", 0),
        Refuses("Command3_TenfoldRoundsBeyondRange", "Command3", Text(F::just1, "3276.75"),
                kNeedNumber),
        Refuses("Command3_NotANumber", "Command3", Text(F::just1, "abc"), kNeedNumber),
        Refuses("Command3_TenfoldOutOfRange", "Command3", Text(F::just1, "4000"), kNeedNumber),
        Refuses("Command3_DecimalComma", "Command3", Text(F::just1, "1,5"), kNeedNumber),
        Refuses("Command3_HugeExponent", "Command3", Text(F::just1, "1e9"), kNeedNumber),
        Refuses("Command3_Infinity", "Command3", Text(F::just1, "inf"), kNeedNumber),
        Refuses("Command3_NaN", "Command3", Text(F::just1, "NaN"), kNeedNumber),
        Sends("Command2_ReadsOffset1", "Command2", kAsDesigned, "00 03 01 F4 00 01", 31,
              {F::just1}),
        Sends("Command13_Offset2", "Command13", Text(F::just2, "2.5"), "00 06 01 F5 00 19", 0),
        Refuses("Command13_EmptyText", "Command13", Text(F::just2, ""), kNeedNumber),
        Sends("Command14_ReadsOffset2", "Command14", kAsDesigned, "00 03 01 F5 00 01", 32,
              {F::just2}),
        Sends("Command19_BothOffsets", "Command19",
              All({Text(F::just1, "12.7"), Text(F::just2, "-12.8")}),
              "00 10 01 F4 00 02 04 00 7F FF 80", 0),
        Refuses("Command19_SecondOffsetNotANumber", "Command19",
                All({Text(F::just1, "1"), Text(F::just2, "x")}), kNeedNumber),
        Sends("Command22_ReadsBothOffsets", "Command22", kAsDesigned, "00 03 01 F4 00 02", 35,
              {F::just1, F::just2}),

        // Sensor type and module temperature
        Sends("Command26_SensorK", "Command26", Select(F::sensor_type, 2), "00 06 00 07 00 10", 0),
        Sends("Command26_SensorRes", "Command26", Select(F::sensor_type, 10), "00 06 00 07 00 1E",
              0),
        Refuses("Command26_NoSensorSelected", "Command26", kAsDesigned, kNeedSelection),
        Sends("Command27_ReadsSensorType", "Command27", Select(F::sensor_type, 3),
              "00 03 00 07 00 01", 36, {F::sensor_type}),
        Sends("Command25_ReadsModuleTemperature", "Command25", kAsDesigned, "00 03 00 05 00 01", 8),

        // Analogue output, channel = DACch position added to the register's low byte
        Sends("Command51_Ch2LimitLosesDecimals", "Command51",
              All({Select(F::DACch, 1), Text(F::ADCOUT1_H, "12.5")}), "00 06 02 1D 00 78", 0),
        Sends("Command51_LowestLimitThatFits", "Command51",
              All({Select(F::DACch, 0), Text(F::ADCOUT1_H, "-3276")}), "00 06 02 1C 80 08", 0),
        Refuses("Command51_LimitOutOfRange", "Command51",
                All({Select(F::DACch, 0), Text(F::ADCOUT1_H, "5000")}), kNeedNumber),
        Refuses("Command51_NoChannelTestedBeforeNumber", "Command51", Text(F::ADCOUT1_H, "abc"),
                kNeedChannel),
        Sends("Command50_ReadsCh2Limit", "Command50", Select(F::DACch, 1), "00 03 02 1D 00 01", 29,
              {F::ADCOUT1_H}),
        Refuses("Command50_NoChannel", "Command50", Text(F::ADCOUT1_H, "7"), kNeedChannel),
        Sends("Command53_Ch1LowerLimit", "Command53",
              All({Select(F::DACch, 0), Text(F::ADCOUT1_L, "-20")}), "00 06 02 30 FF 38", 0),
        Refuses("Command53_NotANumber", "Command53",
                All({Select(F::DACch, 0), Text(F::ADCOUT1_L, "abc")}), kNeedNumber),
        Refuses("Command53_NoChannel", "Command53", Text(F::ADCOUT1_L, "-20"), kNeedChannel),
        Sends("Command52_ReadsCh1LowerLimit", "Command52", Select(F::DACch, 0), "00 03 02 30 00 01",
              30, {F::ADCOUT1_L}),
        Sends("Command17_Ch1OutputValue", "Command17",
              All({Select(F::DACch, 0), Text(F::DACOUTDATA, "4000")}), "00 06 01 A4 0F A0", 0),
        Refuses("Command17_ValueOutOfRange", "Command17",
                All({Select(F::DACch, 0), Text(F::DACOUTDATA, "40000")}), kNeedNumber),
        Refuses("Command17_NoChannel", "Command17", Text(F::DACOUTDATA, "4000"), kNeedChannel),
        Sends("Command41_Ch2Mode", "Command41", All({Select(F::DACch, 1), Select(F::DAC_MODE, 1)}),
              "00 06 02 45 00 01", 0),
        Refuses("Command41_NoChannel", "Command41", Select(F::DAC_MODE, 1), kNeedChannel),
        Refuses("Command41_NoMode", "Command41", Select(F::DACch, 1), kNeedSelection),
        Sends("Command40_NoChannelReadsRegisterBelowCh1", "Command40", Select(F::DAC_MODE, 1),
              "00 03 02 43 00 01", 21, {F::DAC_MODE}),
        Sends("Command40_ReadsCh2Mode", "Command40", Select(F::DACch, 1), "00 03 02 45 00 01", 21,
              {F::DAC_MODE}),
        Sends("Command28_Ch2FullScale", "Command28",
              All({Select(F::DACch, 1), Text(F::DAC_FULL, "100")}), "00 06 01 B9 00 64", 0),
        Refuses("Command28_Infinity", "Command28",
                All({Select(F::DACch, 1), Text(F::DAC_FULL, "inf")}), kNeedNumber),
        Refuses("Command28_NoChannel", "Command28", Text(F::DAC_FULL, "100"), kNeedChannel),
        Sends("Command18_NoChannelReadsRegisterBelowCh1", "Command18", kAsDesigned,
              "00 03 01 B7 00 01", 22, {F::DAC_FULL}),

        // Debug mode
        Sends("Command16_EntersDebugMode", "Command16", kAsDesigned, "00 06 01 0A 7B 2C", 4),
        Sends("Command38_LeavesDebugMode", "Command38", kAsDesigned, "00 06 01 0A 9D 58", 0),

        // Hidden panels
        Sends("Command36_ReadsHardwareNumber", "Command36", kAsDesigned, "00 03 00 21 00 01", 11,
              {F::random_ID}),
        Sends("Command60_ParityEven", "Command60", Select(F::usart_PS, 2), "00 06 00 09 00 02", 0),
        Refuses("Command60_NoParity", "Command60", kAsDesigned, kNeedSelection),
        Sends("Command55_ReadsParity", "Command55", Select(F::usart_PS, 1), "00 03 00 09 00 01", 51,
              {F::usart_PS}),
        Sends("Command64_StopBits15", "Command64", Select(F::usart_stop, 1), "00 06 00 08 00 01",
              0),
        Refuses("Command64_NoStopBits", "Command64", kAsDesigned, kNeedSelection),
        Sends("Command65_ReadsStopBits", "Command65", Select(F::usart_stop, 2), "00 03 00 08 00 01",
              50, {F::usart_stop}),
        Sends("Command6_Rate9600", "Command6", Select(F::bt, 5), "00 06 00 03 00 05", 0),
        Refuses("Command6_NoRate", "Command6", kAsDesigned, kNeedSelection),
        Sends("Command7_ReadsRate", "Command7", kAsDesigned, "00 03 00 03 00 01", 10),
        Sends("Command21_StationAddress1", "Command21", kAsDesigned, "00 06 00 01 00 01", 0),
        Sends("Command21_StationAddress300", "Command21", Text(F::fhGPRSaddr, "300"),
              "00 06 00 01 01 2C", 0),
        Refuses("Command21_AddressOutOfRange", "Command21", Text(F::fhGPRSaddr, "70000"),
                kNeedNumber),
        Refuses("Command21_NegativeAddress", "Command21", Text(F::fhGPRSaddr, "-1"), kNeedNumber),
        Refuses("Command21_AddressNotANumber", "Command21", Text(F::fhGPRSaddr, "abc"),
                kNeedNumber),
        Sends("Command20_ReadsStationAddress", "Command20", kAsDesigned, "00 03 00 01 00 01", 9,
              {F::fhGPRSaddr}),

        // The station address every request begins with, read as a decimal number
        Sends("Command8_Station16", "Command8", Text(F::Slaveaddr, "16"), "10 03 00 28 00 01", 2,
              {F::CH1}),
        Refuses("Command8_StationBeyondOneByte", "Command8", Text(F::Slaveaddr, "256"),
                kNeedNumber),
    };
    return cases;
}

// Records both the text and the list position whatever the kind of field, so a click that touches
// the wrong one of the two is noticed as well.
struct FieldState {
    std::string text;
    int index;
    // Needed by the comparisons in the test, both of single fields and of whole snapshots.
    bool operator==(const FieldState&) const = default;
};

// Entry i belongs to the field whose enum value is i. This relies on the Field values running from
// 0 to kFieldCount - 1 without gaps; the test uses the same index to look fields up.
std::vector<FieldState> Snapshot(const FieldModel& m) {
    std::vector<FieldState> out;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        out.push_back({m.text(f), m.listIndex(f)});
    }
    return out;
}

// No row of the table expects 77, so a click that fails to set its kind, or a refusal that sets
// one, cannot go unnoticed.
constexpr std::int32_t kEarlierKind = 77;

class PanelCommandTest : public testing::TestWithParam<MapCase> {
  protected:
    // GoogleTest creates a new fixture for each case, so the port's writes, the messages and the
    // fields start afresh and no case sees what another one left.
    CommandBench bench;
};

// Compares the fields before and after one click. Only the click lies between the two snapshots,
// so a difference comes from the command and not from preparing the controls.
TEST_P(PanelCommandTest, ControlsGiveRequestOrMessage) {
    const MapCase& c = GetParam();
    // Read targets hold an earlier reading, so that emptying them shows.
    for (Field f : {F::CH1, F::CH2, F::random_ID})
        bench.fields.setText(f, "9");
    bench.cycle->ReplyKind = kEarlierKind;
    // Runs after the general preparation above, so that a text chosen by the case has the last
    // word.
    c.setup(bench.fields);
    // Taken after setup: what the user entered counts as the starting point and must survive a
    // refused click.
    const auto before = Snapshot(bench.fields);

    RunPanelCommand(c.button, *bench.cycle, bench.fields, bench.messages);

    const auto after = Snapshot(bench.fields);
    // A null request means refusal. The branches are exclusive: a click that sends must show no
    // message, and one that shows a message must send nothing.
    if (c.request) {
        EXPECT_TRUE(bench.messages.shown.empty());
        // Compares the whole list, so a second frame fails the case just as a missing one does.
        // The bench has already cut off the CRC.
        EXPECT_EQ(bench.sentRequests(), std::vector<std::string>{c.request});
        EXPECT_EQ(bench.cycle->ReplyKind, c.kind);
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            const auto f = static_cast<Field>(i);
            // Decides between "must be cleared" and "must be untouched" for this field. For
            // Command22, just1 and just2 must be cleared while CH1 keeps its 9.
            const bool emptied =
                std::find(c.emptied.begin(), c.emptied.end(), f) != c.emptied.end();
            SCOPED_TRACE("field " + std::to_string(i));
            if (!emptied) {
                // Compares text and position together, so neither may change in a field that the
                // row does not list.
                EXPECT_EQ(after[i], before[i]);
            } else if (IsListField(f)) {
                // Clearing a list means no selection, position -1.
                EXPECT_EQ(after[i].index, -1);
            } else {
                // A cleared text field holds one blank, not an empty string; the decoder tests
                // start from the same state.
                EXPECT_EQ(after[i].text, " ");
            }
        }
    } else {
        // Exactly one message, without icon or title. An additional message would fail as well.
        EXPECT_EQ(bench.messages.shown,
                  (std::vector<ShownMessage>{{c.message, MessageIcon::None, ""}}));
        // Looks at the raw writes, since sentRequests skips writes shorter than two bytes and
        // could hide a stray one.
        EXPECT_TRUE(bench.lib.writes(CommandBench::kPort).empty());
        EXPECT_TRUE(bench.monitor.lines.empty());
        // The earlier kind must stay, because a refused click sends nothing that a new kind could
        // belong to.
        EXPECT_EQ(bench.cycle->ReplyKind, kEarlierKind);
        EXPECT_EQ(after, before);
    }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores. A blank or a dash in a name would be rejected when the tests are
// registered.
INSTANTIATE_TEST_SUITE_P(RegisterMap, PanelCommandTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the table against the register map: a button added there without a case here fails by
// name. The fixed count of 32 also catches a row that was removed or entered twice.
TEST(RegisterMap, EveryButtonIsCoveredByTheTable) {
    std::set<std::string> tested;
    for (const auto& c : Cases())
        tested.insert(c.button);
    for (const auto& row : PanelCommands()) {
        EXPECT_TRUE(tested.count(std::string(row.button))) << row.button;
    }
    EXPECT_EQ(PanelCommands().size(), 32u);
}

// Command24 has no row in the map. The lookup must end quietly, with no write, no message and
// ReplyKind still at its initial 0.
TEST(RegisterMap, UnknownButton_DoesNothing) {
    CommandBench bench;
    RunPanelCommand("Command24", *bench.cycle, bench.fields, bench.messages);
    EXPECT_TRUE(bench.lib.writes(CommandBench::kPort).empty());
    EXPECT_TRUE(bench.messages.shown.empty());
    EXPECT_EQ(bench.cycle->ReplyKind, 0);
}

// Starts from a number in one field and the single blank of a pending read in the other; both must
// become "0". Keeping kind 31 matters because no request goes out, so a reply still expected must
// be decoded as before.
TEST(LocalActions, Reset_PutsZeroIntoBothOffsetsAndSendsNothing) {
    CommandBench bench;
    bench.fields.setText(F::just1, "12.7");
    bench.fields.setText(F::just2, " ");
    bench.cycle->ReplyKind = 31;
    ResetOffsets(bench.fields);
    EXPECT_EQ(bench.fields.text(F::just1), "0");
    EXPECT_EQ(bench.fields.text(F::just2), "0");
    EXPECT_EQ(bench.cycle->ReplyKind, 31);
    EXPECT_TRUE(bench.lib.writes(CommandBench::kPort).empty());
}

// Walks through the whole list and also -1, no selection. Only position 8 may move, to position 5,
// the one that Command6 sends as 00 05 for 9600.
TEST(LocalActions, RateGuard_Moves43000To9600AndLeavesOthers) {
    FieldModel fields;
    for (int position = -1; position < fields.listCount(F::bt); ++position) {
        SCOPED_TRACE(position);
        fields.setListIndex(F::bt, position);
        GuardRate(fields);
        EXPECT_EQ(fields.listIndex(F::bt), position == 8 ? 5 : position);
    }
}

// Takes each position to its code and back. The start values 0xEE and 99 are not valid results, so
// a function that leaves its output unwritten fails.
TEST(SensorTypes, CodesAndPositionsMapBothWays) {
    for (int position = 0; position < 11; ++position) {
        std::uint8_t code = 0xEE;
        ListIndex_to_type(static_cast<std::uint8_t>(position), code);
        std::int16_t back = 99;
        type_to_ListIndex(code, back);
        EXPECT_EQ(back, position) << "code " << int(code);
    }
    std::uint8_t untouched = 0xEE;
    // 11 is the first position past the list; the output must keep what the caller put there.
    ListIndex_to_type(11, untouched);
    EXPECT_EQ(untouched, 0xEE);

    // Counts the codes that lead to a position. Because 99 is not -1, a code whose output was left
    // unwritten would be counted too, so a total of 11 also shows that the other 245 codes really
    // store -1.
    int withEntry = 0;
    for (int code = 0; code < 256; ++code) {
        std::int16_t position = 99;
        type_to_ListIndex(static_cast<std::uint8_t>(code), position);
        if (position != -1)
            ++withEntry;
    }
    EXPECT_EQ(withEntry, 11);  // 0x02..0x0F, 0x18..0x1D and above 0x1E have no entry
}

// An empty value means that the text must be refused, which is different from reading it as 0.
struct DecimalCase {
    const char* text;
    std::optional<double> value;
};

// Blanks and tabs around the number are accepted, but not inside it. Words such as "inf" and "nan"
// are refused, as is "1e999", which is too large for a double. The full-width digit is refused
// because only ASCII digits count.
TEST(ReadDecimal, AcceptsDecimalFormsOnly) {
    const std::vector<DecimalCase> cases{
        {"12.5", 12.5}, {"-1.5", -1.5}, {"+3", 3.0},   {" \t7 ", 7.0},   {"5.", 5.0},
        {".5", 0.5},    {"1E2", 100.0}, {"1e-1", 0.1}, {"-0", -0.0},     {"007", 7.0},
        {"", {}},       {" ", {}},      {"+", {}},     {"-", {}},        {".", {}},
        {"1e", {}},     {"1e+", {}},    {"e5", {}},    {"0x10", {}},     {"1,5", {}},
        {"1 000", {}},  {"inf", {}},    {"-inf", {}},  {"infinity", {}}, {"nan", {}},
        {"NaN", {}},    {"1e999", {}},  {"12abc", {}}, {"--1", {}},      {"+-1", {}},
        {"１", {}},     {"1.5.", {}},   {"3 4", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Compares optionals: an empty one equals only another empty one, so a refusal cannot pass
        // as zero. The sign of "-0" is not checked, as -0.0 equals 0.0.
        EXPECT_EQ(ReadDecimal(c.text), c.value);
    }
}

// A tie goes to the even neighbour in both directions: 2.5 gives 2 but 3.5 gives 4, and -2.5 gives
// -2. Rounding halves away from zero would give 3 and -3. The result for -0.4 may be -0.0, which
// compares equal to 0.0.
TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    const std::vector<std::pair<double, double>> cases{
        {2.5, 2.0}, {3.5, 4.0}, {-2.5, -2.0}, {-3.5, -4.0}, {0.5, 0.0},
        {2.4, 2.0}, {2.6, 3.0}, {-2.6, -3.0}, {7.0, 7.0},   {-0.4, 0.0},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(RoundHalfEven(x), expected) << x;
    }
}

}  // namespace

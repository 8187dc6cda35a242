// The parameter table against the window's button table: the same registers, the same encodings,
// the same list texts, so the command line and the window cannot drift apart. Then the value
// texts users type and read.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/Modbus.h"
#include "commands/FieldModel.h"
#include "commands/RegisterMap.h"
#include "module/Parameters.h"

using namespace qx71;

namespace {

// One register touched by one button, with the Modbus function that touches it. The row pointer is
// kept after the loop that fills it, so it relies on PanelCommands() handing out rows that outlive
// the call.
struct WindowAccess {
    std::uint16_t address;
    std::uint8_t function;
    const PanelCommand* row;
};

// Every register each button reads or writes; a channel button addresses both channels.
std::vector<WindowAccess> WindowAccesses() {
    std::vector<WindowAccess> out;
    for (const PanelCommand& row : PanelCommands()) {
        // A row's head is the start of a Modbus request without the station byte: function,
        // address high, address low, then two more bytes. For 03 00 28 00 01 this yields function
        // 3, first register 0x0028 and a count of 1.
        const std::uint8_t function = row.head[0];
        const std::uint16_t high = row.head[1];
        // A channel row takes its low address byte from channelBase, not from head[2]. With a high
        // byte of 0x00 and a base of 0x20 it would yield 0x0020 and 0x0021, one entry for each
        // channel.
        if (row.channelBase) {
            for (int c = 0; c < 2; ++c)
                out.push_back({static_cast<std::uint16_t>(high << 8 | (*row.channelBase + c)),
                               function, &row});
            continue;
        }
        const auto first = static_cast<std::uint16_t>(high << 8 | row.head[2]);
        // Only the two functions that address a block carry a register count in head[4]. In a
        // single-register write that byte belongs to the value, so reading it as a count would
        // invent registers the button never touches.
        int count = 1;
        if (function == modbus::kReadHoldingRegisters ||
            function == modbus::kWriteMultipleRegisters)
            count = row.head[4];
        for (int i = 0; i < count; ++i)
            out.push_back({static_cast<std::uint16_t>(first + i), function, &row});
    }
    return out;
}

// Finds the button that sets a register, or null where the window has none. Only single-register
// writes count, so a register reached by a block write alone is treated as not writable. If
// several buttons write the same register, the first in table order is returned.
const PanelCommand* WriterOf(std::uint16_t address) {
    for (const WindowAccess& a : WindowAccesses()) {
        if (a.address == address && a.function == modbus::kWriteSingleRegister)
            return a.row;
    }
    return nullptr;
}

// Translates the window's encoding into the format the parameter table should declare for it.
// Position and SensorCode share Named because both are chosen from a list of texts. The switch has
// no default, so a compiler that checks enum switches can point out a new encoding; the last
// return serves only values outside the enum.
ValueFormat FormatFor(Encoding e) {
    switch (e) {
        case Encoding::Tenths:
            return ValueFormat::Tenths;
        case Encoding::WholeTenths:
            return ValueFormat::WholeTenths;
        case Encoding::Raw:
            return ValueFormat::Raw;
        case Encoding::Position:
        case Encoding::SensorCode:
            return ValueFormat::Named;
        case Encoding::Address:
            return ValueFormat::Unsigned;
    }
    return ValueFormat::Raw;
}

}  // namespace

TEST(ParametersAgreeWithWindow, EveryRegisterTheWindowUsesIsANamedParameterAndBack) {
    // Sets are used because one register is often both read and written, and then appears in
    // several accesses. Comparing them whole catches a gap on either side: a register without a
    // name, and a name without a button.
    std::set<std::uint16_t> window;
    for (const WindowAccess& a : WindowAccesses())
        window.insert(a.address);
    // Debug mode is written with fixed codes: a command here, not a value.
    window.erase(kDebugRegister);
    std::set<std::uint16_t> named;
    for (const Parameter& p : Parameters())
        named.insert(p.address);
    EXPECT_EQ(named, window);
    // The set merges equal addresses, so it is smaller than the table as soon as two parameters
    // share a register.
    EXPECT_EQ(Parameters().size(), named.size()) << "two names for one register";
}

TEST(ParametersAgreeWithWindow, WritableExactlyWhereTheWindowWritesWithTheSameEncoding) {
    for (const Parameter& p : Parameters()) {
        SCOPED_TRACE(std::string(p.name));
        const PanelCommand* writer = WriterOf(p.address);
        // Checks both directions: a parameter marked writable needs a button that writes it, and a
        // button that writes needs a writable parameter.
        ASSERT_EQ(p.writable, writer != nullptr);
        if (!writer)
            continue;
        // The comparison below looks at values[0] alone, so the row must have exactly one value.
        // The other tests that index values[0] depend on this too.
        ASSERT_EQ(writer->values.size(), 1u);
        EXPECT_EQ(p.format, FormatFor(writer->values[0].encoding));
    }
}

TEST(ParametersAgreeWithWindow, TypedNumbersEncodeToTheSameRegisterValue) {
    // The samples sit on and around the limits of the different formats: 12.7 and -12.8 are the
    // ends of an offset, 247 is the last station, and 32767 and -32768 are the ends of a signed
    // register. Each text is tried on each numeric parameter, and those outside its range drop out
    // below.
    const std::vector<std::string> samples{"0",    "1",     "-1",   "12.7",  "-12.8",
                                           "2.5",  "100",   "-20",  "4000",  "247",
                                           "3276", "-3276", "1000", "32767", "-32768"};
    // Counts the comparisons really made. Refused samples are skipped, so without the check at the
    // end the test would still pass if ParseValue refused everything.
    int compared = 0;
    for (const Parameter& p : Parameters()) {
        const PanelCommand* writer = WriterOf(p.address);
        if (!writer || p.format == ValueFormat::Named)
            continue;
        const ValueSource source = writer->values[0];
        for (const std::string& text : samples) {
            SCOPED_TRACE(std::string(p.name) + "=" + text);
            // The window types output limits in whole units; qx71ctl keeps every tenth.
            if (p.format == ValueFormat::WholeTenths && text.find('.') != std::string::npos)
                continue;
            const ParsedValue ours = ParseValue(p, text);
            if (!ours.value)
                continue;  // the command line refuses what the module would not take
            FieldModel fields;
            fields.setText(source.field, text);
            const auto window = EncodeValue(source.encoding, fields, source.field);
            // The agreement is required one way only: whatever the command line accepts, the
            // window must encode, and to the same value. For an offset, 12.7 has to become 127 on
            // both paths. Text that only the window accepts is not compared.
            ASSERT_TRUE(window.has_value());
            EXPECT_EQ(*ours.value, *window);
            ++compared;
        }
    }
    EXPECT_GT(compared, 40);
}

TEST(ParametersAgreeWithWindow, NamedValuesAreTheWindowsListTextsWithTheSameCodes) {
    int lists = 0;
    for (const Parameter& p : Parameters()) {
        const PanelCommand* writer = WriterOf(p.address);
        if (p.format != ValueFormat::Named)
            continue;
        // Named parameters must all have a writing button, since the list of texts is found
        // through the field of that button's value.
        ASSERT_NE(writer, nullptr) << p.name;
        const ValueSource source = writer->values[0];
        FieldModel fields;
        SCOPED_TRACE(std::string(p.name));
        // Equal lengths are needed as well as equal entries: the loop walks the window's list, so
        // a surplus name in the parameter table would otherwise go unnoticed.
        ASSERT_EQ(static_cast<std::size_t>(fields.listCount(source.field)), p.names.size());
        for (int i = 0; i < fields.listCount(source.field); ++i) {
            ASSERT_TRUE(fields.setListIndex(source.field, i));
            const auto window = EncodeValue(source.encoding, fields, source.field);
            ASSERT_TRUE(window.has_value());
            const ParsedValue ours = ParseValue(p, fields.listItem(source.field, i));
            // Compares the optionals themselves, so a list text that ParseValue refuses shows up
            // as a mismatch. The next check goes the other way, from code to text, and needs the
            // exact spelling of the list.
            EXPECT_EQ(ours.value, window);
            EXPECT_EQ(FormatValue(p, *window), fields.listItem(source.field, i));
        }
        ++lists;
    }
    // The exact number of Named parameters. It has to change when one is added or removed, and it
    // keeps the test from passing with no list compared.
    EXPECT_EQ(lists, 6);
}

// One typed text and the register value it must give. An empty value means that the text must be
// refused, which differs from an accepted 0.
struct ValueCase {
    const char* name;
    const char* typed;
    std::optional<std::uint16_t> value;
};

class ParseValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseValueTest, TypedTextBecomesRegisterValueOrIsRefused) {
    const ValueCase& c = GetParam();
    const Parameter* p = FindParameter(c.name);
    ASSERT_NE(p, nullptr);
    const ParsedValue parsed = ParseValue(*p, c.typed);
    EXPECT_EQ(parsed.value, c.value);
    // A refusal has to help the user: the message must contain the parameter's name and a hint
    // that includes "use ".
    if (!c.value) {
        EXPECT_NE(parsed.error.find(c.name), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find("use "), std::string::npos) << parsed.error;
    }
}

// Tenths are stored as signed 16-bit numbers: -1.5 becomes -15, which is 0xFFF1, and -20 becomes
// -200, which is 0xFF38. The limit is 3276.7, or 32767, as 3276.8 no longer fits. A second decimal
// is refused, not rounded, as 0.25 and 12.55 show. List texts match in either case and give their
// code, so 115200 becomes 11.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseValueTest,
    ::testing::Values(ValueCase{"offset1", "-1.5", 0xFFF1}, ValueCase{"offset1", "12.7", 127},
                      ValueCase{"offset2", "-12.8", 0xFF80}, ValueCase{"offset1", "12.8", {}},
                      ValueCase{"offset1", "0.25", {}}, ValueCase{"offset1", "1e1", {}},
                      ValueCase{"offset1", "", {}}, ValueCase{"offset1", " 1.0 ", 10},
                      ValueCase{"out2_upper", "12", 120}, ValueCase{"out2_upper", "12.5", 125},
                      ValueCase{"out2_upper", "150.5", 1505}, ValueCase{"out2_upper", "12.55", {}},
                      ValueCase{"out1_upper", "3276.7", 32767},
                      ValueCase{"out1_upper", "3276.8", {}},
                      ValueCase{"out1_lower", "-3276.8", 0x8000},
                      ValueCase{"out1_lower", "-20", 0xFF38}, ValueCase{"out1_lower", "3277", {}},
                      ValueCase{"out1_value", "4000", 0x0FA0}, ValueCase{"out1_value", "1.5", {}},
                      ValueCase{"sensor", "k", 0x10}, ValueCase{"sensor", "RES", 0x1E},
                      ValueCase{"sensor", "X", {}}, ValueCase{"out2_mode", "4~20MA/2~10V", 1},
                      ValueCase{"rate", "115200", 11}, ValueCase{"rate", "1234", {}},
                      ValueCase{"parity", "even", 2}, ValueCase{"stop_bits", "2", 2},
                      ValueCase{"stop_bits", "1.5", 1}, ValueCase{"station", "247", 247},
                      ValueCase{"station", "0", {}}, ValueCase{"station", "248", {}}),
    [](const auto& info) {
        // Parameter names repeat across the cases and gtest needs unique test names, so the case
        // index is appended.
        std::string name = std::string(info.param.name) + "_" + std::to_string(info.index);
        return name;
    });

// The same register value can read differently by parameter: 0xF800 is an error for ch1 and
// module_temp, but -2048 tenths, or -204.8, for offset1. 0xFFFB is -5 tenths and must keep its
// sign although the whole part is 0. hw_id is unsigned, so 0x8000 shows as 32768. In JSON, numbers
// stay bare while list texts and errors are quoted, including the "2.0" of stop_bits.
TEST(FormatValue, ShowsValuesAsTheWindowDoesWithOneDecimal) {
    const struct {
        const char* name;
        std::uint16_t value;
        const char* shown;
        const char* json;
    } cases[] = {
        {"ch1", 253, "25.3", "25.3"},
        {"ch1", 250, "25.0", "25.0"},
        {"ch2", 0xFFFB, "-0.5", "-0.5"},
        {"ch1", 0xF800, "error", "\"error\""},
        {"module_temp", 0xF800, "error", "\"error\""},
        {"offset1", 0xF800, "-204.8", "-204.8"},
        {"offset1", 0x8000, "-3276.8", "-3276.8"},
        {"out1_upper", 0xFFFF, "-0.1", "-0.1"},
        {"out1_fullscale", 100, "100", "100"},
        {"sensor", 0x10, "K", "\"K\""},
        {"sensor", 0x18, "unknown (0x18)", "\"unknown (0x18)\""},
        {"stop_bits", 2, "2.0", "\"2.0\""},
        {"hw_id", 0x8000, "32768", "32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        const Parameter* p = FindParameter(c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(FormatValue(*p, c.value), c.shown);
        EXPECT_EQ(FormatJsonValue(*p, c.value), c.json);
    }
}

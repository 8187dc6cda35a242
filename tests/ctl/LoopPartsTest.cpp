// The output loop check's arithmetic and command line: the points a run steps through, the
// readings it takes, the verdict at the tolerance's edges, and the options refused before
// anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/calibrate/LoopMath.h"
#include "ctl/cli/CommandLine.h"

using namespace qx71;

namespace {

// One row of the PlanLoop table: raw, expect, mode and unit go in, and the want fields are what
// has to come out. A row with an error text is left after that text is matched, so its wantRaw,
// wantExpected and assumed are not compared.
struct PlanCase {
    const char* name;
    std::vector<int> raw;
    std::vector<double> expect;
    std::uint16_t mode;
    const char* unit;
    std::vector<int> wantRaw;
    std::vector<double> wantExpected;
    bool assumed;
    const char* error;  // part of the error; empty when the plan is good
};

TEST(LoopPlan, DefaultsFollowTheOutputModeAndGivenValuesWin) {
    const std::vector<int> steps{0, 1000, 2000, 3000, 4000};
    // Expected values run linearly over raw 0..4000. In mode 1 with mA, raw 400 gives 4 + 16 * 400
    // / 4000 = 5.6 and raw 3999 gives 4 + 15.996 = 19.996. Mode 7 passes because both lists are
    // given and no span is needed, while mode 2 with empty lists needs one and is refused.
    const PlanCase cases[] = {
        {"0~20mA", {}, {}, 0, "mA", steps, {0, 5, 10, 15, 20}, true, ""},
        {"4~20mA", {}, {}, 1, "mA", steps, {4, 8, 12, 16, 20}, true, ""},
        {"0~10V", {}, {}, 0, "V", steps, {0, 2.5, 5, 7.5, 10}, true, ""},
        {"2~10V", {}, {}, 1, "V", steps, {2, 4, 6, 8, 10}, true, ""},
        {"raw given, expected from the span",
         {0, 400, 3999},
         {},
         1,
         "mA",
         {0, 400, 3999},
         {4, 5.6, 19.996},
         true,
         ""},
        {"both given, mode unknown",
         {10, 20},
         {1.5, 2.5},
         7,
         "mA",
         {10, 20},
         {1.5, 2.5},
         false,
         ""},
        {"mode without a span", {}, {}, 2, "mA", {}, {}, true, "output mode 2"},
        {"expect alone", {}, {4, 20}, 1, "mA", {}, {}, false, "--expect needs --raw"},
        {"counts differ", {0, 4000}, {4}, 1, "mA", {}, {}, false, "--raw has 2 points"},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopPoints p = PlanLoop(c.raw, c.expect, c.mode, c.unit);
        if (*c.error) {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
            continue;
        }
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.raw, c.wantRaw);
        // The sizes must agree before the loop indexes both vectors, so a mismatch ends the test
        // here instead of reading past the shorter one.
        ASSERT_EQ(p.expected.size(), c.wantExpected.size());
        // Compared within a few units in the last place, since a scaled value such as 5.6 need not
        // be the same double as the literal.
        for (std::size_t i = 0; i < p.expected.size(); ++i)
            EXPECT_DOUBLE_EQ(p.expected[i], c.wantExpected[i]) << i;
        EXPECT_EQ(p.assumed, c.assumed);
    }
}

TEST(LoopVerdict, ErrorIsMeasuredLessExpectedAndTheEdgePasses) {
    struct Case {
        double expected, measured, tolerance;
        const char* error;
        bool pass;
    };
    // The tolerance counts as passed on both sides: at 0.05 around 8, 7.95 passes and 7.949 fails.
    // A positive error carries a plus sign, and one that rounds to zero carries no sign.
    const Case cases[] = {
        {8, 8, 0.05, "0", true},
        {8, 8.05, 0.05, "+0.05", true},  // 8.05 - 8 is a hair above 0.05 in binary
        {8, 7.95, 0.05, "-0.05", true},
        {8, 8.051, 0.05, "+0.051", false},
        {8, 7.949, 0.05, "-0.051", false},
        {4, 4.1, 0.1, "+0.1", true},
        {20, 20.3, 0.1, "+0.3", false},
        {0, -0.02, 0.01, "-0.02", false},
        {12, 12.0000004, 0.05, "0", true},  // beyond the micro-unit, nothing is claimed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " / " + std::to_string(c.measured));
        // The error is compared as printed text, so the rounding is tested with the subtraction:
        // 8.051 less 8 must read +0.051, without binary digits trailing.
        const LoopVerdict v = JudgeLoopPoint(c.expected, c.measured, c.tolerance);
        EXPECT_EQ(LoopSigned(v.error), c.error);
        EXPECT_EQ(v.pass, c.pass);
    }
    // Trailing zeros are dropped and a plain number gets no plus sign. A tiny negative value that
    // rounds to zero must lose its minus as well.
    EXPECT_EQ(LoopNumber(19.996), "19.996");
    EXPECT_EQ(LoopNumber(-0.0000001), "0");
    EXPECT_EQ(LoopNumber(2.5), "2.5");
}

TEST(LoopReading, ANumberWithOrWithoutTheUnitAndNothingElse) {
    struct Case {
        const char* line;
        const char* unit;
        std::optional<double> value;
    };
    // Blanks and the letter case of the unit do not matter, but the unit must be the one asked
    // for. The usual library conversions would accept nan and 1e3 and would read 8 from "8,02", so
    // the parser has to be stricter than they are. "12000" is a well-formed number and is still
    // refused for its size.
    const Case cases[] = {
        {"8.02", "mA", 8.02},
        {" 8.02 mA ", "mA", 8.02},
        {"8.02MA", "mA", 8.02},
        {"-0.5", "V", -0.5},
        {"5 v", "V", 5},
        {"8.02 V", "mA", std::nullopt},
        {"", "mA", std::nullopt},
        {"mA", "mA", std::nullopt},
        {"8,02", "mA", std::nullopt},
        {"8.02x", "mA", std::nullopt},
        {"nan", "mA", std::nullopt},
        {"1e3", "mA", std::nullopt},
        {"12000", "mA", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Optionals are compared whole, so a refused line is distinct from a reading of 0.
        EXPECT_EQ(ParseMeterReading(c.line, c.unit), c.value);
    }
}

// Lets a test pass a braced list. The views point at string literals here, so they stay valid
// through the parse.
ParseOutcome Parse(std::vector<std::string_view> args) {
    return ParseCommandLine(args);
}

TEST(LoopCommandLine, TakesItsOptionsAndRefusesMistakesBeforeSending) {
    // Mixes both spellings of an option, a separate value and one after an equals sign, with a
    // blank inside the raw list and a lower-case unit that has to come back as mA.
    const ParseOutcome a = Parse({"loop", "out2", "--raw", "0, 2000,4000", "--expect=4,12,20",
                                  "--unit", "ma", "--tolerance", "0.05", "--record", "r.csv"});
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.invocation.command, Command::Loop);
    EXPECT_EQ(a.invocation.args, std::vector<std::string>{"out2"});
    EXPECT_EQ(a.invocation.loopRaw, (std::vector<int>{0, 2000, 4000}));
    EXPECT_EQ(a.invocation.loopExpect, (std::vector<double>{4, 12, 20}));
    EXPECT_EQ(a.invocation.unit, "mA");
    EXPECT_EQ(a.invocation.tolerance, 0.05);
    EXPECT_EQ(a.invocation.record, "r.csv");

    struct Bad {
        std::vector<std::string_view> args;
        const char* error;
    };
    // A row holds one mistake, so the message can only come from that. Raw values end at 4000,
    // which makes 5000 the refused item, and differing list lengths are found from the command
    // line alone.
    const Bad bad[] = {
        {{"loop", "--tolerance", "1"}, "loop takes out1 or out2"},
        {{"loop", "out3", "--tolerance", "1"}, "loop takes out1 or out2"},
        {{"loop", "out1"}, "loop needs --tolerance"},
        {{"loop", "out1", "--tolerance", "0"}, "--tolerance '0': use a number above 0"},
        {{"loop", "out1", "--tolerance", "x"}, "--tolerance 'x'"},
        {{"loop", "out1", "--tolerance", "1", "--raw", "0,5000"}, "'5000'"},
        {{"loop", "out1", "--tolerance", "1", "--raw", "0,,1"}, "--raw: '' in '0,,1'"},
        {{"loop", "out1", "--tolerance", "1", "--raw", "1.5"}, "a whole number 0..4000"},
        {{"loop", "out1", "--tolerance", "1", "--raw", "0,4000", "--expect", "4"},
         "--raw has 2 points but --expect 1"},
        {{"loop", "out1", "--tolerance", "1", "--expect", "4"}, "--expect needs --raw"},
        {{"loop", "out1", "--tolerance", "1", "--unit", "A"}, "use mA or V"},
        {{"loop", "out1", "--tolerance", "1", "--json"}, "does not write JSON"},
        {{"loop", "out1", "--tolerance", "1", "--line-settings"}, "--line-settings belongs to"},
        {{"read", "--tolerance", "1"}, "belongs to check and loop"},
        {{"apply", "p.qx71", "--raw", "0"}, "belong to loop"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        const ParseOutcome o = Parse(b.args);
        EXPECT_NE(o.error.find(b.error), std::string::npos) << o.error;
        // A refusal has to stay on one line, whatever value it quotes.
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

}  // namespace

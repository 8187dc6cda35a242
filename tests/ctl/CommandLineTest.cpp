// qx71ctl's command line: options mean the same wherever they stand, and every mistake is one
// line that names the option and what it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/CommandLine.h"

using namespace qx71;

namespace {

ParseOutcome Parse(std::vector<std::string_view> args) {
    return ParseCommandLine(args);
}

TEST(CommandLine, OptionsBeforeAndAfterTheCommandInEveryForm) {
    const ParseOutcome a =
        Parse({"-p", "COM3", "-b19200", "--parity=even", "--stop", "2", "-a", "7", "read", "ch1",
               "--json", "-v", "--timeout=250", "--gap", "30", "--retries", "0"});
    ASSERT_EQ(a.error, "");
    const Invocation& i = a.invocation;
    EXPECT_EQ(i.command, Command::Read);
    EXPECT_EQ(i.args, std::vector<std::string>{"ch1"});
    EXPECT_EQ(i.port, "COM3");
    EXPECT_EQ(i.line(), (LineSettings{19200, Parity::Even, 2}));
    EXPECT_EQ(i.station, 7);
    EXPECT_TRUE(i.json && i.verbose);
    EXPECT_EQ(i.timeoutMs, 250);
    EXPECT_EQ(i.gapMs, 30);
    EXPECT_EQ(i.retries, 0);
    EXPECT_TRUE(i.retriesGiven);

    const ParseOutcome d = Parse({"detect", "--ports", "1-4,7", "--thorough"});
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.invocation.line(), LineSettings{});
    EXPECT_EQ(d.invocation.station, 0);
    EXPECT_EQ(d.invocation.retries, 2);
    EXPECT_FALSE(d.invocation.retriesGiven);
}

TEST(CommandLine, NegativeValuesAfterTheEqualsSignAreValuesNotOptions) {
    const ParseOutcome s = Parse({"set", "offset1=-1.5", "out1_lower=-20"});
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.invocation.args.size(), 2u);
}

TEST(CommandLine, HelpWinsOverMistakes) {
    const ParseOutcome h = Parse({"set", "--help", "nonsense"});
    EXPECT_TRUE(h.invocation.help);
    EXPECT_EQ(h.invocation.command, Command::Set);
}

TEST(CommandLine, MistakesNameTheOptionAndWhatItTakes) {
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } cases[] = {
        {{}, "no command given"},
        {{"reed"}, "unknown command 'reed'"},
        {{"read", "--bogus"}, "unknown option '--bogus'"},
        {{"read", "-p"}, "-p needs a value"},
        {{"read", "-b", "14400"}, "-b '14400': use one of the module's rates"},
        {{"read", "--rate=9600x"}, "--rate '9600x'"},
        {{"read", "--parity", "mark"}, "--parity 'mark': use none, odd or even"},
        {{"read", "--stop", "1.5"}, "--stop '1.5': use 1 or 2"},
        {{"read", "-a", "248"}, "-a '248': use a station address 0..247"},
        {{"read", "--timeout", "0"}, "--timeout '0': use milliseconds"},
        {{"read", "--retries", "11"}, "--retries '11': use 0..10"},
        {{"read", "temperature"}, "read: no parameter 'temperature'"},
        {{"set"}, "set needs NAME=VALUE"},
        {{"set", "offset1"}, "'offset1' is not NAME=VALUE"},
        {{"set", "hw_id=3"}, "hw_id is read-only"},
        {{"debug", "maybe"}, "debug takes on or off"},
        {{"raw"}, "raw needs a request in hex"},
        {{"ports", "extra"}, "ports takes no arguments"},
        {{"read", "--thorough"}, "--ports and --thorough belong to detect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ParseOutcome o = ParseCommandLine(c.args);
        EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, PortListsTakeNumbersRangesAndPaths) {
    std::string error;
    EXPECT_EQ(ParsePortList("1-3,COM7,/dev/ttyUSB0,2", error),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM7", "/dev/ttyUSB0"}));
    EXPECT_EQ(error, "");
    for (const char* bad : {"", "1,,2", "0", "101", "4-2", "x"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_TRUE(ParsePortList(bad, error).empty());
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, RawRequestsInHexWithOrWithoutSeparators) {
    std::string error;
    const std::vector<std::uint8_t> readCh1{0x00, 0x03, 0x00, 0x28, 0x00, 0x01};
    EXPECT_EQ(ParseHexRequest("00 03 00 28 00 01", error), readCh1);
    EXPECT_EQ(ParseHexRequest("000300280001", error), readCh1);
    EXPECT_EQ(ParseHexRequest("00:03:00:28:00:01", error), readCh1);
    const std::string tooLong(255 * 2, '0');
    for (const std::string& bad : {std::string(), std::string("0"), std::string("00"),
                                   std::string("0 03"), std::string("00 0G"), tooLong}) {
        SCOPED_TRACE(bad.substr(0, 20));
        error.clear();
        EXPECT_TRUE(ParseHexRequest(bad, error).empty());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

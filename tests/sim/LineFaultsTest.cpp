// What the simulator's line and module faults make of frames, without a line or a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineFaults.h"
#include "Options.h"
#include "codec/Codec.h"

namespace {

ByteArray Frame(const std::string& hex) {
    return *CloseRequestFrame(hex);
}

const ByteArray kOpeningRead = Frame("00 03 00 00 00 03");

TEST(LineFaults, EchoDamage_ChangesTheCopyAsNamed) {
    const struct {
        EchoDamage damage;
        std::string echo;
    } cases[] = {
        {EchoDamage::None, GetHEXString(kOpeningRead)},
        {EchoDamage::Split, GetHEXString(kOpeningRead)},  // whole: the parting is timing
        {EchoDamage::Flip, "00 03 00 00 01 03 04 1A"},
        {EchoDamage::Drop, "00 03 00 00 03 04 1A"},
        {EchoDamage::Zero, "00 00 00 00 00 03 04 1A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        EXPECT_EQ(GetHEXString(DamagedEcho(c.damage, kOpeningRead)), c.echo);
    }
}

TEST(LineFaults, WriteFaults_ApplyToWritesForThisModuleOnly) {
    EXPECT_TRUE(IsWriteFor(Frame("00 06 01 0A 7B 2C"), 1));
    EXPECT_TRUE(IsWriteFor(Frame("01 10 01 F4 00 01 02 00 0A"), 1));
    EXPECT_FALSE(IsWriteFor(Frame("02 06 01 0A 7B 2C"), 1));  // another station
    EXPECT_FALSE(IsWriteFor(kOpeningRead, 1));
    ByteArray damaged = Frame("00 06 01 0A 7B 2C");
    damaged.back() ^= 0xFF;
    EXPECT_FALSE(IsWriteFor(damaged, 1));
    EXPECT_EQ(GetHEXString(RefusalOf(Frame("00 06 01 0A 7B 2C"))), GetHEXString(Frame("00 86 04")));
    EXPECT_EQ(GetHEXString(RefusalOf(Frame("01 10 01 F4 00 01 02 00 0A"))),
              GetHEXString(Frame("01 90 04")));
}

// The phantom's frame passes every check a reply of that length can get, except its contents.
TEST(LineFaults, Phantom_SameFunctionAndLengthOtherContents) {
    const struct {
        std::string answer;
        std::string phantom;
    } cases[] = {
        {"00 03 06 00 71 00 01 01 05", "05 03 06 03 E7 03 E7 03 E7"},
        {"00 06 01 F4 FF EF", "05 06 01 F4 03 E7"},
        {"00 10 01 F4 00 02", "05 10 01 F5 00 02"},
        {"00 86 02", "05 86 03"},
        {"00 83 03", "05 83 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto phantom = PhantomAnswer(5, Frame(c.answer));
        ASSERT_TRUE(phantom.has_value());
        EXPECT_EQ(GetHEXString(*phantom), GetHEXString(Frame(c.phantom)));
    }
    EXPECT_FALSE(PhantomAnswer(5, ByteArray{0x00, 0x03}).has_value());
}

TEST(LineFaults, CommandLine_StoresTheSwitchesAndRefusesWhatCannotBe) {
    const auto parse = [](std::vector<std::string_view> args) { return ParseCommandLine(args); };
    const ParsedCommandLine on =
        parse({"--echo-damage", "split", "--refuse-writes", "--phantom=9"});
    ASSERT_EQ(on.action, ParsedCommandLine::Action::Run) << on.error;
    EXPECT_TRUE(on.options.faults.echo);  // a damaged echo is an echo
    EXPECT_EQ(on.options.faults.echoDamage, EchoDamage::Split);
    EXPECT_EQ(on.options.faults.writes, WriteFault::Refuse);
    EXPECT_EQ(on.options.faults.phantomStation, 9);
    EXPECT_EQ(parse({"--ignore-writes"}).options.faults.writes, WriteFault::Ignore);

    const std::vector<std::vector<std::string_view>> bad = {
        {"--echo-damage", "smudge"},
        {"--echo-damage"},
        {"--phantom", "0"},
        {"--phantom", "248"},
        {"--phantom", "1"},  // the module's own station
        {"--station", "7", "--phantom", "7"},
        {"--refuse-writes", "--ignore-writes"},
        {"--refuse-writes=yes"},
    };
    for (const auto& row : bad) {
        std::string trace(row[0]);
        SCOPED_TRACE(trace);
        const ParsedCommandLine parsed = parse(row);
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Fail);
        EXPECT_FALSE(parsed.error.empty());
    }
    const std::string help = HelpText();
    for (const char* option : {"--echo-damage", "--refuse-writes", "--ignore-writes", "--phantom"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace

// What the simulator's line and module faults make of frames, without a line or a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "LineFaults.h"
#include "Options.h"
#include "codec/Codec.h"

namespace {

// Takes the hex text without its CRC and returns the closed frame: the six bytes of the opening
// read become eight, ending in 04 1A. The result is dereferenced unchecked, so the text must be
// one that can be closed.
ByteArray Frame(const std::string& hex) {
    return *CloseRequestFrame(hex);
}

const ByteArray kOpeningRead = Frame("00 03 00 00 00 03");

// The count is clamped to the size, so a short array comes back whole instead of being read past
// its end.
ByteArray Head(const ByteArray& bytes, std::size_t n) {
    return ByteArray(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

// The request is 00 03 00 00 00 03 04 1A. Flip turns the fifth byte from 00 to 01, Drop leaves out
// one zero byte, and Zero clears the function code 03. The CRC is not worked out again, so 04 1A
// still ends each damaged copy and no longer fits the bytes before it.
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

// Functions 06 and 10 count as writes, and both station 0 and the module's own station 1 count as
// addressing it. A read, another station's write or a frame with a wrong CRC does not.
TEST(LineFaults, WriteFaults_ApplyToWritesForThisModuleOnly) {
    EXPECT_TRUE(IsWriteFor(Frame("00 06 01 0A 7B 2C"), 1));
    EXPECT_TRUE(IsWriteFor(Frame("01 10 01 F4 00 01 02 00 0A"), 1));
    EXPECT_FALSE(IsWriteFor(Frame("02 06 01 0A 7B 2C"), 1));  // another station
    EXPECT_FALSE(IsWriteFor(kOpeningRead, 1));
    ByteArray damaged = Frame("00 06 01 0A 7B 2C");
    // Inverting the last byte is certain to change the CRC, whatever its value was.
    damaged.back() ^= 0xFF;
    EXPECT_FALSE(IsWriteFor(damaged, 1));
    // A refusal keeps the address of the request, sets the top bit of the function (06 becomes 86,
    // 10 becomes 90) and carries exception code 04.
    EXPECT_EQ(GetHEXString(RefusalOf(Frame("00 06 01 0A 7B 2C"))), GetHEXString(Frame("00 86 04")));
    EXPECT_EQ(GetHEXString(RefusalOf(Frame("01 10 01 F4 00 01 02 00 0A"))),
              GetHEXString(Frame("01 90 04")));
}

// The phantom's frame passes every check a reply of that length can get, except its contents.
TEST(LineFaults, Phantom_SameFunctionAndLengthOtherContents) {
    // Each phantom starts with station 5 and has its own valid CRC. Register values become 03 E7,
    // which is 999; the answer to function 10 carries no values, so its start address moves from
    // 01 F4 to 01 F5. Exception codes 02 and 03 turn into each other, so the contents differ there
    // too.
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
    // Two bytes cannot hold an address, a function and a CRC, so there is no answer to imitate.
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

    // Stations 0 and 248 lie outside the range a phantom may take. It is compared with the station
    // in force, so 7 is refused once --station 7 is given, just as 1 is by default. The two write
    // faults exclude each other, and a plain switch takes no value.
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

// Several modules answering one request: what the tool receives is no frame it can take.
TEST(LineFaults, CollidedReplies_AndedToTheLongestWithABadCrc) {
    const ByteArray readOf3 = Frame("00 03 02 01 2C");
    const ByteArray readOf17 = Frame("00 03 02 00 FA");
    const ByteArray exception = Frame("00 83 02");
    const ByteArray write = Frame("00 06 01 F4 00 0A");
    // The third row matters most: ANDing identical frames gives the same frame back, CRC and all,
    // so the mix has a bad CRC only if it is spoiled on purpose.
    const struct {
        const char* name;
        std::vector<ByteArray> replies;
    } cases[] = {
        {"two reads", {readOf3, readOf17}},
        {"a read and a shorter exception", {readOf3, exception}},
        {"three identical copies of a write", {write, write, write}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteArray mix = CollidedReplies(c.replies);
        std::size_t longest = 0;
        // The mix is as long as the longest reply. In the second row the read has seven bytes and
        // the exception five, so the exception's CRC bytes are ANDed with the read's value bytes
        // 01 2C.
        for (const ByteArray& reply : c.replies)
            longest = std::max(longest, reply.size());
        ASSERT_EQ(mix.size(), longest);
        EXPECT_FALSE(CheckCRC(mix, static_cast<int>(mix.size()))) << GetHEXString(mix);
        // Before the CRC, each byte holds only bits every reply that long sent.
        for (std::size_t i = 0; i + 2 < mix.size(); ++i) {
            // FF is neutral to AND, so it serves both as the start value and for a reply that has
            // already ended.
            std::uint8_t anded = 0xFF;
            for (const ByteArray& reply : c.replies)
                anded &= i < reply.size() ? reply[i] : 0xFF;
            EXPECT_EQ(mix[i], anded) << "byte " << i;
        }
    }
    // 01 2C and 00 FA give 00 28: the worked example of the AND.
    EXPECT_EQ(GetHEXString(Head(CollidedReplies(cases[0].replies), 5)), "00 03 02 00 28");
}

// A bus from --unit and --bus: each module keeps its own options, the line's stay outside.
TEST(LineFaults, BusCommandLine_UnitsTakeTheirOwnOptionsAndTheLineSettings) {
    const std::string file = testing::TempDir() + "/bus-options.txt";
    {
        // The block closes the stream, so the whole text is on disk before the parser opens the
        // file.
        std::ofstream bus(file);
        bus << "# the north panel\n"
               "--station 17 --id 4301 --silent-while '/tmp/a file' "
               "  # quoted: one word\n"
               "\n"
               "  --station=200 --temp2 80.5 --bad-crc --delay 30\n";
    }
    // The arguments are views, so the string holding the path must outlive the parse. The rate
    // stands before the units and still reaches each of them, including those read from the bus
    // file.
    const std::vector<std::string_view> args = {
        "--rate", "19200", "--unit", "--station 3 --refuse-writes --open-channel 1",
        "--bus",  file,    "--twice"};
    const ParsedCommandLine parsed = ParseCommandLine(args);
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error;
    const std::vector<SimOptions>& units = parsed.options.units;
    ASSERT_EQ(units.size(), 3u);
    // Units keep the order of the command line, with the lines of the bus file following the
    // --unit before them. Channels are counted from 1 in the options and from 0 in the arrays:
    // --open-channel 1 sets index 0, and --temp2 80.5 puts 805 at index 1.
    EXPECT_EQ(units[0].module.station, 3);
    EXPECT_EQ(units[0].faults.writes, WriteFault::Refuse);
    EXPECT_TRUE(units[0].module.channelOpen[0]);
    EXPECT_EQ(units[1].module.station, 17);
    EXPECT_EQ(units[1].hardwareId, 4301);
    EXPECT_EQ(units[1].faults.silentWhile, "/tmp/a file");
    EXPECT_EQ(units[1].origin, file + ":2");
    EXPECT_EQ(units[2].module.station, 200);
    EXPECT_EQ(units[2].module.channelTenths[1], 805);
    EXPECT_TRUE(units[2].faults.badCrc);
    EXPECT_EQ(units[2].faults.delayMs, 30);
    for (const SimOptions& unit : units) {
        EXPECT_EQ(unit.module.line.Rate(), 19200);
        EXPECT_FALSE(unit.faults.twice);  // the line's: read from the line's faults
    }
    EXPECT_TRUE(parsed.options.faults.twice);
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string_view>{}).options.units.empty());
}

// A bad line is refused naming where it stands and what is wrong.
TEST(LineFaults, BusText_BadLineRefusedNamingFileAndLine) {
    // Comment and blank lines count towards the number given. A station used twice is reported at
    // its second use. Settings of the whole line, and a bus inside a bus, are refused within a
    // module's line.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"--station 3\n--station 3\n", ":2: station 3 is taken already by "},
        {"--station 3\n\n--station 4 --frobnicate\n", ":3: unknown option '--frobnicate'"},
        {"# no station\n--temp1 30\n", ":2: --station is needed"},
        {"--station 3 --rate 19200\n", ":1: --rate is a setting of the whole line"},
        {"--station 248\n", ":1: --station: '248' is not"},
        {"--station 3 --inputs '/tmp/x\n", ":1: a ' is not closed"},
        {"--station 3 --bus other.txt\n", ":1: unknown option '--bus'"},
    };
    const std::string file = testing::TempDir() + "/bus.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before it is parsed; opening it again for the next row empties it first.
        std::ofstream(file) << c.text;
        const std::vector<std::string_view> args = {"--bus", file};
        const ParsedCommandLine parsed = ParseCommandLine(args);
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Fail);
        // A search backwards from position 0 can match only at the start, so this checks the
        // beginning of the message and leaves its remaining words free.
        EXPECT_EQ(parsed.error.rfind(file + c.error, 0), 0u) << parsed.error;
    }
}

TEST(LineFaults, BusCommandLine_RefusesWhatCannotBeABus) {
    // Once units are given, a module option outside them has no module to belong to. A station may
    // occur only once, a unit must name its station, the device belongs to the whole line, and a
    // phantom may not use the station of any unit.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--unit", "--station 3", "--temp1", "30"},  // whose temperature?
        {"--unit", "--station 3", "--unit", "--station 3"},
        {"--unit", "--station 3 --device /dev/ttyS0"},
        {"--unit", ""},
        {"--unit"},
        {"--bus", "/nonexistent/bus.txt"},
        {"--unit", "--station 9", "--phantom", "9"},
    };
    for (const auto& row : bad) {
        // The last word names the row here, because most rows begin with the same option.
        std::string trace(row.back());
        SCOPED_TRACE(trace);
        const ParsedCommandLine parsed = ParseCommandLine(row);
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Fail);
        EXPECT_FALSE(parsed.error.empty());
    }
    const std::string help = HelpText();
    for (const char* words : {"--unit", "--bus", "--silent-while", "station 0", "collide"})
        EXPECT_NE(help.find(words), std::string::npos) << words;
}

}  // namespace

// The simulated module as a table of exchanges: each scenario is a sequence of requests at given
// times after power-on with the reply each must get (frames written without their CRC).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleModel.h"
#include "Options.h"
#include "codec/Codec.h"

namespace {

// Requests and replies are space-separated hex text, turned into bytes by Frame. Ask and AskRaw
// fill the members by position, so reordering them here means reordering the braces there.
struct Exchange {
    // Handed to ModuleModel::Respond as its clock. The steps of a scenario stand in ascending
    // time. Scenarios that list exact temperatures ask at 0, where a reading equals its set value;
    // later it may have drifted.
    std::int64_t atMs;
    std::string request;  // CRC appended unless `raw`
    // The CRC is appended here even when `raw` is set, because that flag covers the request alone.
    std::string reply;    // CRC appended; empty: the module stays silent
    bool raw = false;     // request sent exactly as written
};

// The usual step: the test closes the request with a valid CRC, so the table shows just the
// meaningful bytes.
Exchange Ask(std::int64_t atMs, std::string request, std::string reply) {
    return {atMs, std::move(request), std::move(reply), false};
}
// For frames whose ending is itself the subject, such as one with a wrong CRC or one too short to
// hold a request. An appended CRC would make the first valid and so defeat the scenario.
Exchange AskRaw(std::int64_t atMs, std::string frame, std::string reply) {
    return {atMs, std::move(frame), std::move(reply), true};
}

// The steps run against one model, so a write in an early step is still in force in later ones.
// Nothing carries over to another scenario, which builds its own model.
struct Scenario {
    // Also becomes part of the GoogleTest test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<Exchange> steps;
    // Entries that leave this out run on a default ModuleSetup.
    ModuleSetup setup = {};
};

// Differs from the defaults in station, rate, parity and stop bits, so a test can tell a reset to
// defaults from settings that were kept.
ModuleSetup Configured() {
    ModuleSetup setup;
    setup.station = 7;
    // The order is rate position, parity, stop bits. In the identification block the first two
    // read back as 00 06 and 00 02.
    setup.line = {6, kParityEven, kStopTwo};  // 19200 8E2
    return setup;
}

// Used with 0x8000, which has its top bit set, and read at 0 and again after 90 s: the hardware
// number must come back unchanged, unlike the drifting temperatures.
ModuleSetup WithId(std::uint16_t id) {
    ModuleSetup setup;
    setup.hardwareId = id;
    return setup;
}

// Besides the switch, this gives channel 2 an upper limit of 150.5 degrees. It is held as 1505
// tenths and reads back as 05 E1, next to channel 1's untouched 03 E8 (1000).
ModuleSetup SensorResetsOffset() {
    ModuleSetup setup;
    setup.sensorResetsOffset = true;
    setup.upperTenths[1] = 1505;
    return setup;
}

// Index 0 is channel 1, register 0x0028. An open channel reads F8 00, and the scenario writes an
// offset of 10 first to show that the mark is not shifted to F8 0A.
ModuleSetup ChannelOneOpen() {
    ModuleSetup setup;
    setup.channelOpen[0] = true;
    return setup;
}

// The frames are Modbus RTU with the high byte of a register first. A refusal returns the function
// with its top bit set and a one-byte code, so a refused 06 answers 86. Temperatures and offsets
// are signed tenths: offset 00 0A adds 10 to channel 1's 253 (00 FD) and gives 263, 01 07; FF 9C
// takes 100 from channel 2's 261 and gives 161, 00 A1. The offset scenarios pin the accepted range
// to -128 to 127, with 00 80 (128) and FF 7F (-129) as the nearest refused values.
const Scenario kScenarios[] = {
    // Identification block: type 0x0071, station 1, firmware 1.05, rate position 5, parity none.
    {"ProbeOfFiveRegisters_AnswersIdentificationBlock",
     {Ask(0, "00 03 00 00 00 05", "00 03 0A 00 71 00 01 01 05 00 05 00 00")}},
    {"OwnStationAddress_IsAnsweredWithThatStation",
     {Ask(0, "01 03 00 01 00 01", "01 03 02 00 01")}},
    {"OtherStationAddress_IsIgnored", {Ask(0, "02 03 00 01 00 01", "")}},
    {"BadCrc_IsIgnored", {AskRaw(0, "00 03 00 00 00 05 18 84", "")}},
    {"FrameCutShort_IsIgnored",
     {Ask(0, "00 03 00 00 00", ""), AskRaw(0, "00 03", ""),
      Ask(0, "00 10 01 F4 00 02 04 00 7F", "")}},

    {"BothChannelsAtPowerOn_ReadConfiguredTemperatures",
     {Ask(0, "00 03 00 28 00 02", "00 03 04 00 FD 01 05")}},
    {"ChannelOffset_IsAddedToReading",
     {Ask(0, "00 06 01 F4 00 0A", "00 06 01 F4 00 0A"),
      Ask(0, "00 03 00 28 00 01", "00 03 02 01 07"),
      Ask(0, "00 06 01 F5 FF 9C", "00 06 01 F5 FF 9C"),
      Ask(0, "00 03 00 29 00 01", "00 03 02 00 A1")}},
    {"OpenSensor_ReadsErrorMarkWhateverTheOffset",
     {Ask(0, "00 06 01 F4 00 0A", "00 06 01 F4 00 0A"),
      Ask(0, "00 03 00 28 00 02", "00 03 04 F8 00 01 05")},
     ChannelOneOpen()},
    {"ModuleTemperatureAtPowerOn_Reads23Degrees", {Ask(0, "00 03 00 05 00 01", "00 03 02 00 E6")}},
    {"HardwareNumber_ReadsTheConfiguredId",
     {Ask(0, "00 03 00 21 00 01", "00 03 02 80 00"),
      Ask(90'000, "00 03 00 21 00 01", "00 03 02 80 00")},
     WithId(0x8000)},

    {"OffsetWritten_ReadsBack",
     {Ask(0, "00 06 01 F4 FF F1", "00 06 01 F4 FF F1"),
      Ask(0, "00 03 01 F4 00 01", "00 03 02 FF F1")}},
    {"BothOffsetsWrittenTogether_ReadBackAsPair",
     {Ask(0, "00 10 01 F4 00 02 04 00 7F FF 80", "00 10 01 F4 00 02"),
      Ask(0, "00 03 01 F4 00 02", "00 03 04 00 7F FF 80")}},
    {"OffsetBeyondRange_IsRefusedWithIllegalValue",
     {Ask(0, "00 06 01 F4 00 80", "00 86 03"), Ask(0, "00 06 01 F5 FF 7F", "00 86 03"),
      Ask(0, "00 03 01 F4 00 02", "00 03 04 00 00 00 00")}},
    {"MultiWriteWithOneRefusedValue_ChangesNothing",
     {Ask(0, "00 10 01 F4 00 02 04 00 05 00 80", "00 90 03"),
      Ask(0, "00 03 01 F4 00 02", "00 03 04 00 00 00 00")}},
    {"MultiWriteWithWrongByteCount_IsRefusedWithIllegalValue",
     {Ask(0, "00 10 01 F4 00 02 02 00 05", "00 90 03")}},
    {"SensorType_AcceptsListedCodesOnly",
     {Ask(0, "00 06 00 07 00 1E", "00 06 00 07 00 1E"),
      Ask(0, "00 06 00 07 00 10", "00 06 00 07 00 10"), Ask(0, "00 06 00 07 00 18", "00 86 03"),
      Ask(0, "00 06 00 07 00 02", "00 86 03"), Ask(0, "00 06 00 07 01 10", "00 86 03"),
      Ask(0, "00 03 00 07 00 01", "00 03 02 00 10")}},
    {"OutputSettings_ReadBackPerChannel",
     {Ask(0, "00 03 02 1D 00 01", "00 03 02 03 E8"),
      Ask(0, "00 06 02 1D 00 78", "00 06 02 1D 00 78"),
      Ask(0, "00 03 02 1D 00 01", "00 03 02 00 78"), Ask(0, "00 03 02 1C 00 01", "00 03 02 03 E8"),
      Ask(0, "00 06 02 30 FF 38", "00 06 02 30 FF 38"),
      Ask(0, "00 03 02 30 00 01", "00 03 02 FF 38"),
      Ask(0, "00 06 01 A4 0F A0", "00 06 01 A4 0F A0"),
      Ask(0, "00 03 01 A4 00 01", "00 03 02 0F A0"),
      Ask(0, "00 06 01 B9 00 64", "00 06 01 B9 00 64"),
      Ask(0, "00 03 01 B9 00 01", "00 03 02 00 64"),
      Ask(0, "00 06 02 45 00 01", "00 06 02 45 00 01"),
      Ask(0, "00 03 02 45 00 01", "00 03 02 00 01"),
      Ask(0, "00 03 02 44 00 01", "00 03 02 00 00")}},
    {"OutputModeTwo_IsRefusedWithIllegalValue", {Ask(0, "00 06 02 44 00 02", "00 86 03")}},

    {"UnsupportedFunction_AnswersIllegalFunction",
     {Ask(0, "00 04 00 00 00 01", "00 84 01"), Ask(0, "01 2B 0E 01 00", "01 AB 01")}},
    // The tool's output mode and full-scale reads without a channel land just below channel 1.
    {"ReadOutsideMap_AnswersIllegalAddress",
     {Ask(0, "00 03 00 06 00 01", "00 83 02"), Ask(0, "00 03 02 43 00 01", "00 83 02"),
      Ask(0, "00 03 01 B7 00 01", "00 83 02"), Ask(0, "00 03 00 29 00 02", "00 83 02"),
      Ask(0, "00 03 FF FF 00 02", "00 83 02")}},
    {"ReadOfNoOrTooManyRegisters_AnswersIllegalValue",
     {Ask(0, "00 03 00 00 00 00", "00 83 03"), Ask(0, "00 03 00 00 00 7E", "00 83 03")}},
    {"WriteToReadOnlyOrUnknownRegister_AnswersIllegalAddress",
     {Ask(0, "00 06 00 28 00 01", "00 86 02"), Ask(0, "00 06 00 00 00 72", "00 86 02"),
      Ask(0, "00 06 00 06 00 01", "00 86 02"),
      Ask(0, "00 10 00 28 00 02 04 00 01 00 01", "00 90 02")}},

    {"StationAddressWritten_AnswersOnNewStationAfterReply",
     {Ask(0, "00 06 00 01 00 05", "00 06 00 01 00 05"), Ask(0, "01 03 00 01 00 01", ""),
      Ask(0, "05 03 00 01 00 01", "05 03 02 00 05"),
      Ask(0, "00 03 00 01 00 01", "00 03 02 00 05")}},
    {"StationAddressZeroOrAbove247_IsRefused",
     {Ask(0, "00 06 00 01 00 00", "00 86 03"), Ask(0, "00 06 00 01 00 F8", "00 86 03")}},
    {"LineSettingsWritten_ReadBackWithParityCopy",
     {Ask(0, "00 06 00 03 00 0B", "00 06 00 03 00 0B"),
      Ask(0, "00 06 00 09 00 02", "00 06 00 09 00 02"),
      Ask(0, "00 06 00 08 00 01", "00 06 00 08 00 01"),
      Ask(0, "00 03 00 03 00 02", "00 03 04 00 0B 00 02"),
      Ask(0, "00 03 00 08 00 02", "00 03 04 00 01 00 02")}},
    {"LinePositionsBeyondTheirLists_AreRefused",
     {Ask(0, "00 06 00 03 00 0C", "00 86 03"), Ask(0, "00 06 00 08 00 03", "00 86 03"),
      Ask(0, "00 06 00 09 00 03", "00 86 03")}},

    {"DebugModeEnteredWithinTwoSeconds_ResetsLineAndStation",
     {Ask(1500, "07 06 01 0A 7B 2C", "07 06 01 0A 7B 2C"),
      Ask(1600, "00 03 00 00 00 05", "00 03 0A 00 71 00 01 01 05 00 05 00 00"),
      Ask(1600, "00 03 00 08 00 02", "00 03 04 00 00 00 00"),
      Ask(1600, "00 03 01 0A 00 01", "00 03 02 00 01")},
     Configured()},
    {"DebugModeEnteredAfterTwoSeconds_KeepsLineAndStation",
     {Ask(2500, "07 06 01 0A 7B 2C", "07 06 01 0A 7B 2C"),
      Ask(2600, "00 03 00 00 00 05", "00 03 0A 00 71 00 07 01 05 00 06 00 02"),
      Ask(2600, "00 03 01 0A 00 01", "00 03 02 00 01")},
     Configured()},
    {"DebugModeLeft_ReadsZero",
     {Ask(0, "00 06 01 0A 7B 2C", "00 06 01 0A 7B 2C"),
      Ask(0, "00 06 01 0A 9D 58", "00 06 01 0A 9D 58"),
      Ask(0, "00 03 01 0A 00 01", "00 03 02 00 00")}},
    {"DebugModeUnknownCode_IsRefused", {Ask(0, "00 06 01 0A 12 34", "00 86 03")}},
    // Without the switch the offsets stay; with it the sensor write sets both back to 0, and a
    // limit given with a decimal is held in tenths.
    {"SensorWrite_KeepsOffsets",
     {Ask(0, "00 06 01 F4 00 0A", "00 06 01 F4 00 0A"),
      Ask(0, "00 06 00 07 00 10", "00 06 00 07 00 10"),
      Ask(0, "00 03 01 F4 00 01", "00 03 02 00 0A")}},
    {"SensorWriteWithSwitch_ResetsBothOffsets",
     {Ask(0, "00 06 01 F4 00 0A", "00 06 01 F4 00 0A"),
      Ask(0, "00 06 01 F5 FF F6", "00 06 01 F5 FF F6"),
      Ask(0, "00 06 00 07 00 10", "00 06 00 07 00 10"),
      Ask(0, "00 03 01 F4 00 02", "00 03 04 00 00 00 00"),
      Ask(0, "00 03 02 1C 00 02", "00 03 04 03 E8 05 E1")},
     SensorResetsOffset()},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// Builds the request to send as well as the expected reply. The result is unwrapped without a
// check, so the text must be well-formed hex with single spaces between the bytes.
ByteArray Frame(const std::string& text, bool withCrc) {
    if (withCrc)
        return CloseRequestFrame(text).value();
    return GetByteArrForHexString(text, " ").value();
}

// Needs no members of its own: the parameter holds all a test requires, and each scenario runs as
// a separate test.
class ModuleModelTable : public testing::TestWithParam<Scenario> {};

// Plays the steps in order on one model. Mismatches are reported with EXPECT, so the remaining
// steps still run after a failure; since state carries over, the first failing step is the one to
// look at.
TEST_P(ModuleModelTable, AnswersEachRequestAsListed) {
    const Scenario& scenario = GetParam();
    ModuleModel model(scenario.setup);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Exchange& step = scenario.steps[i];
        // Adds the step's index and request to a failure message, which would otherwise name just
        // the scenario.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + step.request);
        const ModuleAnswer answer = model.Respond(Frame(step.request, !step.raw), step.atMs);
        // An empty reply in the table demands silence, which is different from an exception reply:
        // that one has bytes of its own.
        if (step.reply.empty()) {
            EXPECT_TRUE(answer.reply.empty()) << GetHEXString(answer.reply);
            // Nothing went out, so ReplySent must not be reported for this step.
            continue;
        }
        // Compared as hex text so that a failure shows readable frames. The expected side has its
        // CRC computed here, so the CRC in the model's reply is checked too.
        EXPECT_EQ(GetHEXString(answer.reply), GetHEXString(Frame(step.reply, true)));
        // A written station or line setting takes effect at this call. Without it, the module
        // given station 5 would still answer the following request to station 1, where the table
        // expects silence.
        model.ReplySent();
    }
}

// The lambda replaces GoogleTest's numeric suffix with the scenario's name, so a single scenario
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Scenarios, ModuleModelTable, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the table test, this leaves ReplySent to the caller, so a test can look at the model
// between the answer and the end of its transmission. The default time of 0 lies within the two
// seconds after power-on in which entering debug mode resets the line.
ModuleAnswer Send(ModuleModel& model, const std::string& request, std::int64_t atMs = 0) {
    return model.Respond(CloseRequestFrame(request).value(), atMs);
}

// Two writes are made before ReplySent is called once, so pending settings must add up: the second
// must not discard the first.
TEST(ModuleModel, LineSettingsWritten_TakeEffectOnlyAfterReplySent) {
    ModuleModel model{ModuleSetup{}};
    ASSERT_EQ(Send(model, "00 06 00 03 00 06").outcome, RequestOutcome::Answered);
    // Register 0x0008 holds the stop bits; its value 2 is what TwoStopBits reports below.
    ASSERT_EQ(Send(model, "00 06 00 08 00 02").outcome, RequestOutcome::Answered);
    EXPECT_EQ(model.Line(), LineSettings{});  // the reply still goes out at 9600 8N1
    // From here the new settings count: rate position 6 is 19200.
    model.ReplySent();
    EXPECT_EQ(model.Line().Rate(), 19200);
    EXPECT_TRUE(model.Line().TwoStopBits());
}

// 1999 ms is the last whole millisecond before the two-second limit. The table covers 1500 ms,
// which resets, and 2500 ms, which does not.
TEST(ModuleModel, DebugResetWithinPowerOnWindow_TakesEffectAfterReplySent) {
    ModuleModel model(Configured());
    ASSERT_EQ(Send(model, "00 06 01 0A 7B 2C", 1999).outcome, RequestOutcome::Answered);
    // The old rate and station must survive until the echo is out, or the tool would not
    // understand the confirmation of its own write.
    EXPECT_EQ(model.Line().Rate(), 19200);
    EXPECT_EQ(model.Station(), 7);
    model.ReplySent();
    EXPECT_EQ(model.Line(), LineSettings{});
    EXPECT_EQ(model.Station(), 1);
    EXPECT_TRUE(model.DebugMode());
}

// Position 0x0C (12) is one past 0x0B, the highest that the table shows accepted. An exception is
// a reply too, so ReplySent still follows and must find nothing pending to apply.
TEST(ModuleModel, RefusedWrite_LeavesLineUnchangedAfterReply) {
    ModuleModel model(Configured());
    ASSERT_EQ(Send(model, "00 06 00 03 00 0C").outcome, RequestOutcome::ExceptionAnswered);
    model.ReplySent();
    // Compared with the configured line, not the default one, so a stray reset would also be
    // caught.
    EXPECT_EQ(model.Line(), Configured().line);
}

// The readings wander slowly around their set values: never further than 0.3 (channels) or 0.4
// (module) degrees, and never by more than 0.1 degree from one second to the next.
TEST(ModuleModel, Drift_StaysSmallAndSlowOverTenMinutes) {
    // The model can be const because ReadRegister takes the time as an argument. The test reads
    // registers directly, without frames, and no real time passes.
    const ModuleModel model{ModuleSetup{}};
    struct Reading {
        std::uint16_t address;
        // Centre and amplitude are in tenths of a degree: 253 with 3 allows 25.0 to 25.6 degrees.
        int centre;
        int amplitude;
    };
    for (const Reading r :
         {Reading{0x0028, 253, 3}, Reading{0x0029, 261, 3}, Reading{0x0005, 230, 4}}) {
        // The address is printed in decimal, so a failure on register 0x0028 is traced as 40.
        SCOPED_TRACE(r.address);
        // Starting from the centre applies the one-step limit to the reading at time 0 as well.
        int previous = r.centre;
        // Guards against a reading that never changes, which would satisfy both limits without any
        // drift.
        bool moved = false;
        for (std::int64_t t = 0; t <= 600'000; t += 1000) {
            // Registers are unsigned 16-bit words. The cast restores the sign, so FF 83 would
            // count as -125 and not as 65411.
            const int value = static_cast<std::int16_t>(model.ReadRegister(r.address, t).value());
            // ASSERT ends the test at the first bad reading; otherwise one fault could report
            // hundreds of the 601 samples.
            ASSERT_LE(std::abs(value - r.centre), r.amplitude) << "at " << t << " ms";
            ASSERT_LE(std::abs(value - previous), 1) << "at " << t << " ms";
            moved = moved || value != r.centre;
            previous = value;
        }
        EXPECT_TRUE(moved);
    }
}

// A character counts as 11 bits even at 8N1, which puts 10 on the line, and fractions of a
// microsecond round up. The extra parentheses keep the preprocessor from splitting the macro's
// arguments at the commas inside the braces.
TEST(ModuleModel, FrameGap_IsThreeAndAHalfCharactersWithFloor) {
    // 38.5 bits at 9600 bit/s last 4010.4 us, rounded up to 4011. With 10-bit characters it would
    // be about 3646.
    EXPECT_EQ((LineSettings{5, kParityNone, kStopOne}.FrameGapUs()), 4011);    // 3.5 x 11 / 9600 s
    EXPECT_EQ((LineSettings{0, kParityNone, kStopOne}.FrameGapUs()), 128334);  // 300 bit/s
    // The formula gives about 1003 us here, so the floor of 1750 us takes over.
    EXPECT_EQ((LineSettings{7, kParityNone, kStopOne}.FrameGapUs()), 1750);    // 38400: the floor
}

// Command line.
ParsedCommandLine Parse(std::vector<std::string_view> args) {
    // The vector is gone after the return, but its views point at string literals in the tests,
    // which outlive the parsed result. The program's name is not part of the list.
    return ParseCommandLine(args);
}

// Mixes the forms "--name value" and "--name=value" on purpose, so both are covered, along with
// negative values in each.
TEST(CommandLine, EveryOption_IsStored) {
    const ParsedCommandLine parsed = Parse({"--rate",
                                            "43000",
                                            "--parity=even",
                                            "--stop",
                                            "2",
                                            "--station",
                                            "7",
                                            "--id",
                                            "0x1234",
                                            "--temp1",
                                            "-12.5",
                                            "--temp2=100",
                                            "--open-channel",
                                            "2",
                                            "--device",
                                            "/dev/ttyS0",
                                            "--silent",
                                            "--bad-crc",
                                            "--delay",
                                            "300",
                                            "--split=50",
                                            "--twice",
                                            "--noise-at-wrong-rate",
                                            "--echo",
                                            "--out2-upper",
                                            "150.5",
                                            "--out1-lower=-3276.8",
                                            "--sensor-resets-offset",
                                            "--verbose"});
    // Ends the test here when parsing failed, since the option checks below would then mean
    // little; the parser's own message is printed.
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error;
    const SimOptions& o = parsed.options;
    // 43000 bit/s is stored as its position in the rate list, 8, and not as the number itself.
    EXPECT_EQ(o.module.line, (LineSettings{8, kParityEven, kStopTwo}));
    EXPECT_EQ(o.module.station, 7);
    // The id is optional and is given here in hexadecimal. A missing id compares unequal to a
    // number, so this also proves that it was set.
    EXPECT_EQ(o.hardwareId, 0x1234);
    // Temperatures are stored in tenths: -12.5 becomes -125, and 100 without a decimal becomes
    // 1000.
    EXPECT_EQ(o.module.channelTenths[0], -125);
    EXPECT_EQ(o.module.channelTenths[1], 1000);
    // Channels count from 1 on the command line and from 0 in the array, so "--open-channel 2"
    // sets index 1.
    EXPECT_FALSE(o.module.channelOpen[0]);
    EXPECT_TRUE(o.module.channelOpen[1]);
    EXPECT_EQ(o.device, "/dev/ttyS0");
    EXPECT_TRUE(o.faults.silent && o.faults.badCrc && o.faults.twice && o.faults.noiseAtWrongRate &&
                o.faults.echo);
    EXPECT_EQ(o.faults.delayMs, 300);
    EXPECT_EQ(o.faults.splitMs, 50);
    EXPECT_EQ(o.module.upperTenths[1], 1505);
    // -3276.8 degrees is -32768 tenths, the lowest value a signed 16-bit register can hold. The
    // next tenth down, -3276.9, is among the refused values in BadValues_FailNamingTheOption.
    EXPECT_EQ(o.module.lowerTenths[0], -32768);
    EXPECT_TRUE(o.module.sensorResetsOffset);
    EXPECT_TRUE(o.verbose);
}

TEST(CommandLine, NoOptions_GiveTheFactoryModule) {
    const ParsedCommandLine parsed = Parse({});
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run);
    EXPECT_EQ(parsed.options.module.line, LineSettings{});
    EXPECT_EQ(parsed.options.module.station, 1);
    // An id that was not given stays distinct from an id of 0.
    EXPECT_FALSE(parsed.options.hardwareId.has_value());
    EXPECT_TRUE(parsed.options.device.empty());
}

TEST(CommandLine, BadValues_FailNamingTheOption) {
    // Several rows sit just past a limit: station 248, id 65536, and the limit -3276.9. Others
    // have a value that is malformed, missing, or given to a switch that takes none; 150.55 has
    // one decimal too many for tenths.
    const std::vector<std::vector<std::string_view>> rows = {{"--rate", "12345"},
                                                             {"--rate", "9600x"},
                                                             {"--parity", "mark"},
                                                             {"--stop", "1.5"},
                                                             {"--station", "0"},
                                                             {"--station", "248"},
                                                             {"--id", "65536"},
                                                             {"--temp1", "warm"},
                                                             {"--temp2", "2000"},
                                                             {"--delay", "-1"},
                                                             {"--split", "60001"},
                                                             {"--open-channel", "3"},
                                                             {"--rate"},
                                                             {"--bogus"},
                                                             {"--twice=yes"},
                                                             {"--out2-upper", "150.55"},
                                                             {"--out1-lower", "-3276.9"},
                                                             {"--sensor-resets-offset=1"}};
    for (const auto& row : rows) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap for
        // "literal" + std::string.
        std::string trace(row[0]);
        // Rows such as "--rate" alone have no second element to append.
        if (row.size() > 1)
            trace.append(" ").append(row[1]);
        SCOPED_TRACE(trace);
        const ParsedCommandLine parsed = Parse(row);
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Fail);
        // The message must name the option without its value: "--twice=yes" is looked up as
        // "--twice". Where there is no '=', find returns npos and substr keeps the whole text.
        EXPECT_NE(parsed.error.find(row[0].substr(0, row[0].find('='))), std::string::npos)
            << parsed.error;
    }
}

TEST(CommandLine, Help_NamesEveryOptionAndRegister) {
    // A valid option ahead of it must not keep --help from being honoured.
    EXPECT_EQ(Parse({"--rate", "9600", "--help"}).action, ParsedCommandLine::Action::ShowHelp);
    const std::string help = HelpText();
    // This list is kept by hand, so a new option must be added here to be checked, unlike the
    // registers below.
    for (const char* option : {"--device",
                               "--rate",
                               "--parity",
                               "--stop",
                               "--station",
                               "--id",
                               "--temp1",
                               "--temp2",
                               "--open-channel",
                               "--silent",
                               "--bad-crc",
                               "--delay",
                               "--split",
                               "--twice",
                               "--noise-at-wrong-rate",
                               "--echo",
                               "--verbose",
                               "--help",
                               "--out1-upper",
                               "--out2-upper",
                               "--out1-lower",
                               "--out2-lower",
                               "--sensor-resets-offset"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Walks the register map itself, so a register added there must appear in the help text or
    // this fails.
    for (const RegisterRow& row : RegisterMap()) {
        // "0x", four digits and the terminating zero take 7 of the 8 bytes.
        char address[8];
        // The search is case-sensitive, so the help must write addresses in this form: four
        // digits, upper case, as in 0x01F4.
        std::snprintf(address, sizeof address, "0x%04X", row.address);
        EXPECT_NE(help.find(address), std::string::npos) << address;
    }
}

}  // namespace

// Faults on the line, end to end: the request and reply cycle with the plain field model, on the
// production serial library and clock, over real pseudo-terminals to the simulator (or to a far
// end the test plays itself). Real time, so every wait runs the event loop until an outcome shows
// or a generous limit passes; nothing asserts how long a step took.
//
// Timing of one reception as the tool sees it: the 50 ms poll raises OnComm 150 ms after it read
// the last bytes, and Timer1 takes the bytes 300 ms later, so a reply is taken about 450 to 500 ms
// after it arrived. Bytes arriving before that join the same take.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "PtyPair.h"
#include "SimProcess.h"
#include "codec/Codec.h"
#include "commands/FieldModel.h"
#include "commands/RegisterMap.h"
#include "commands/RequestCycle.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"
#include "serial/cComm.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 3;
constexpr int kRate = 9600;
constexpr int kSettleMs = 300;  // Timer1 of the window design

// Command8 reads register 0x0028, channel 1, and expects reply kind 2.
const std::string kReadChannel1Frame = "00 03 00 28 00 01 05 D3";
const std::string kSentEntry = "发送: \r\n" + kReadChannel1Frame;
const std::string kEmptied = " ";  // what the read button leaves in CH1

// A limit no healthy run comes near: one reply takes about half a second.
constexpr auto kReplyLimit = 5s;
// Long enough for a reception already on its way to be taken (about 500 ms, see above).
constexpr auto kQuietWatch = 700ms;

std::chrono::milliseconds processCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

ByteArray Frame(const std::string& withoutCrc) {
    return *CloseRequestFrame(withoutCrc);
}

class RecordingMonitor : public IMonitor {
  public:
    void AddMonitorLine(const std::string& text) override { lines.push_back(text); }
    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.starts_with(prefix);
        }));
    }
    std::vector<std::string> lines;
};

class RecordingMessages : public IMessagePresenter {
  public:
    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override {
        shown.push_back(text);
    }
    std::vector<std::string> shown;
};

// The tool without its window. Everything the window would own, built on a settings directory
// that maps COM3 to the line under test.
struct Tool {
    explicit Tool(const std::string& settingsDirectory)
        : store(settingsDirectory), lib(store, SimProcess::kApp) {
        comm.InitObject(*pollTimer);
        timer1->setInterval(kSettleMs);
        cycle.AllowMonitor = true;
        // Subscribed after the cycle, so this runs right after each ProcessReply.
        takenSub = timer1->subscribe([this] { taken.push_back(cycle.ReplyBytes()); });
    }

    void readChannel1() { RunPanelCommand("Command8", cycle, fields, messages); }
    std::string ch1() const { return fields.text(Field::CH1); }
    int received() const { return monitor.count("接收: "); }
    int sent() const { return monitor.count("发送: "); }

    QtSettingsStore store;
    QtSerialLib lib;
    QtClock clock;
    std::unique_ptr<ITimer> pollTimer = clock.createTimer();
    std::unique_ptr<ITimer> timer1 = clock.createTimer();
    cComm comm{lib, clock};
    FieldModel fields;
    RecordingMonitor monitor;
    RecordingMessages messages;
    RequestCycle cycle{comm, *timer1, fields, monitor, messages};
    Subscription takenSub;
    std::vector<ByteArray> taken;  // every reception ProcessReply took, valid or not
};

// The temperature shown, within the simulator's drift of 0.3 degrees.
void ExpectShowsAbout(const std::string& text, double degrees) {
    char* end = nullptr;
    const double shown = std::strtod(text.c_str(), &end);
    ASSERT_TRUE(!text.empty() && end && *end == '\0') << "'" << text << "'";
    EXPECT_NEAR(shown, degrees, 0.31) << text;
}

class LineFaults : public testing::Test {
  protected:
    void StartSim(std::vector<std::string> options) {
        sim_ = std::make_unique<SimProcess>(std::move(options), kPort);
        ASSERT_TRUE(sim_->started()) << sim_->error();
    }
    void OpenTool(const std::string& settingsDirectory, int rate = kRate) {
        tool_ = std::make_unique<Tool>(settingsDirectory);
        ASSERT_EQ(tool_->comm.OpenComm(kPort, rate, 0, 0), 0);
    }
    // Waits until the cycle has taken count receptions, then watches a while longer so that a
    // reception still on its way would show too.
    void AwaitTakes(std::size_t count, std::chrono::milliseconds limit = kReplyLimit) {
        EXPECT_TRUE(runUntil([&] { return tool_->taken.size() >= count; }, limit))
            << "receptions taken: " << tool_->taken.size();
        runFor(kQuietWatch);
    }

    // Declared before the tool, so the tool closes its port before the far end goes.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Tool> tool_;
};

// ---------------------------------------------------------------------------------------------
// One read of channel 1 against the simulator with one fault switch.

struct SwitchCase {
    const char* name;
    std::vector<std::string> options;
    int toolRate;
    std::vector<std::size_t> takenSizes;  // the receptions the cycle takes, in order
    bool decoded;                         // the last of them fills CH1 and is logged
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatorSwitches : public LineFaults, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SimulatorSwitches, ReadOfChannelOne) {
    const SwitchCase& c = GetParam();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--temp1", "30.0"});
    ASSERT_NO_FATAL_FAILURE(StartSim(options));
    ASSERT_NO_FATAL_FAILURE(OpenTool(sim_->settingsDirectory(), c.toolRate));

    tool_->readChannel1();
    ASSERT_EQ(tool_->monitor.lines.size(), 1u);
    EXPECT_EQ(tool_->monitor.lines[0], kSentEntry);
    AwaitTakes(c.takenSizes.size());

    std::vector<std::size_t> sizes;
    for (const ByteArray& bytes : tool_->taken)
        sizes.push_back(bytes.size());
    EXPECT_EQ(sizes, c.takenSizes);
    EXPECT_TRUE(tool_->messages.shown.empty());
    if (c.decoded) {
        ExpectShowsAbout(tool_->ch1(), 30.0);
        ASSERT_EQ(tool_->monitor.lines.size(), 2u);
        EXPECT_EQ(tool_->monitor.lines[1], "接收: \r\n" + GetHEXString(tool_->taken.back()));
    } else {
        EXPECT_EQ(tool_->ch1(), kEmptied);
        EXPECT_EQ(tool_->received(), 0) << tool_->monitor.lines.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Line, SimulatorSwitches,
    testing::Values(
        SwitchCase{"GoodLine_ChannelOneFilledAndLogged", {}, kRate, {7}, true},
        SwitchCase{"BadCrc_NeitherDecodedNorLogged", {"--bad-crc"}, kRate, {7}, false},
        // 30 ms between the halves is well inside the 100 ms silence: one reception.
        SwitchCase{"SplitInsideSilence_OneReceptionDecoded", {"--split", "30"}, kRate, {7}, true},
        // 1 s apart the first half has been taken alone (about 500 ms after it came) before the
        // second arrives; each half fails the CRC test. At 400 ms the second half would often
        // arrive before Timer1 takes the first, and the two would be taken, and decoded, as one.
        SwitchCase{
            "SplitFarApart_TwoReceptionsBothDropped", {"--split", "1000"}, kRate, {3, 4}, false},
        // The copies come 200 ms apart: the second ends its own reception before Timer1 takes
        // the first, restarts Timer1, and both are taken as one 14-byte array whose CRC fails.
        SwitchCase{
            "TwiceInsideSettleTime_CopiesTakenTogetherAndDropped", {"--twice"}, kRate, {14}, false},
        // Nothing waits for a reply: one coming a second late is taken like any other.
        SwitchCase{"LateReply_StillDecoded", {"--delay", "1000"}, kRate, {7}, true},
        // An RS-485 adapter that echoes: the request comes back in front of the reply, and the
        // reply alone is taken, decoded and logged.
        SwitchCase{"Echo_ReplyBehindTheRequestDecodedAndLoggedAlone", {"--echo"}, kRate, {7}, true},
        // The tool at 19200 against a module at 9600 hears five bytes of noise.
        SwitchCase{"NoiseAtWrongRate_NeitherDecodedNorLogged",
                   {"--noise-at-wrong-rate"},
                   19200,
                   {5},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The module played by the test on the master of a pseudo-terminal pair, where the simulator cannot
// misbehave the way a case needs (a flood of bytes, a second frame long after the first).

class PlayedModule : public LineFaults {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings_.isValid());
        ASSERT_TRUE(SimProcess::writePortMapping(settings_.path().toStdString(), kPort,
                                                 module_.slavePath()));
        ASSERT_NO_FATAL_FAILURE(OpenTool(settings_.path().toStdString()));
    }

    // The tool's request as the module hears it.
    void ExpectRequest() {
        EXPECT_EQ(GetHEXString(module_.receive(8, kReplyLimit)), kReadChannel1Frame);
    }

    QTemporaryDir settings_;
    PtyPair module_{PtyPair::Line::Raw};
};

TEST_F(PlayedModule, SecondFrameLongAfterTheFirst_DecodedAgainAsTheSameKindAndLoggedAgain) {
    tool_->readChannel1();
    ExpectRequest();
    ASSERT_TRUE(module_.send(Frame("00 03 02 01 2C")));
    ASSERT_TRUE(runUntil([&] { return tool_->received() == 1; }, kReplyLimit));
    EXPECT_EQ(tool_->ch1(), "30");

    // No new request: the reading moved and the module (or another on the line) speaks again.
    ASSERT_TRUE(module_.send(Frame("00 03 02 01 36")));
    ASSERT_TRUE(runUntil([&] { return tool_->received() == 2; }, kReplyLimit));
    EXPECT_EQ(tool_->ch1(), "31");
    EXPECT_EQ(tool_->cycle.ReplyKind, 2);
    EXPECT_EQ(tool_->sent(), 1);
}

TEST_F(PlayedModule, FloodOfBytes_KeepsAtMostItsBufferAndTakesTheNextGoodReply) {
    constexpr std::size_t kFloodBytes = 100'000;
    ByteArray flood(kFloodBytes);
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const ByteArray kept(flood.begin(), flood.begin() + cComm::kRecvBufferSize);
    ASSERT_FALSE(CheckCRC(kept, static_cast<int>(kept.size())));

    tool_->readChannel1();
    ExpectRequest();
    // The module's side writes the flood in one go while the tool's event loop reads it. The
    // poll takes 1024 bytes every 50 ms, so the reception lasts about 5 s.
    bool flooded = false;
    std::thread writer([&] { flooded = module_.send(flood); });
    int mostGathered = 0;
    const bool takenOnce = runUntil(
        [&] {
            mostGathered = std::max(mostGathered, tool_->comm.DataLen());
            return tool_->taken.size() >= 1;
        },
        20s);
    writer.join();
    ASSERT_TRUE(flooded);
    ASSERT_TRUE(takenOnce);

    EXPECT_LE(mostGathered, cComm::kRecvBufferSize);
    EXPECT_EQ(tool_->taken[0], kept) << "the first 20480 bytes, the rest dropped";
    EXPECT_EQ(tool_->ch1(), kEmptied);
    EXPECT_EQ(tool_->received(), 0);

    // After a silence, the next valid reply is taken as the cycle says.
    ASSERT_TRUE(module_.send(Frame("00 03 02 01 2C")));
    ASSERT_TRUE(runUntil([&] { return tool_->received() == 1; }, kReplyLimit));
    EXPECT_EQ(tool_->ch1(), "30");
    EXPECT_EQ(tool_->taken.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The device goes away while the port is open, and comes back under the same port number.

TEST_F(LineFaults, DeviceVanishesAndReturnsUnderTheSameLink_NoSpinAndReopenReads) {
    // The second module starts first, so its pseudo-terminal cannot take the number the first
    // frees: the link really has to move.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--temp1", "30.0"}));
    SimProcess second({"--temp1", "40.0"}, kPort);
    ASSERT_TRUE(second.started()) << second.error();
    ASSERT_NE(second.devicePath(), sim_->devicePath());

    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    const std::filesystem::path link = settings.path().toStdString() + "/ttyQX71";
    std::filesystem::create_symlink(sim_->devicePath(), link);
    ASSERT_TRUE(SimProcess::writePortMapping(settings.path().toStdString(), kPort, link));
    ASSERT_NO_FATAL_FAILURE(OpenTool(settings.path().toStdString()));

    tool_->readChannel1();
    ASSERT_TRUE(runUntil([&] { return tool_->received() == 1; }, kReplyLimit));
    ExpectShowsAbout(tool_->ch1(), 30.0);

    // The far end closes while the tool holds the port open.
    EXPECT_EQ(sim_->stop(SIGTERM), 0);
    runFor(300ms);

    // From the tool's side the port is still open: the next read goes out and is logged, no
    // message box, and nothing comes back.
    ASSERT_TRUE(tool_->comm.PortOpen());
    tool_->readChannel1();
    EXPECT_EQ(tool_->sent(), 2);
    EXPECT_TRUE(tool_->messages.shown.empty());

    // An event loop that spun on the dead line would burn about a whole second here.
    const auto cpuBefore = processCpuTime();
    runFor(1s);
    EXPECT_LT((processCpuTime() - cpuBefore).count(), 300);
    EXPECT_EQ(tool_->ch1(), kEmptied);
    EXPECT_EQ(tool_->received(), 1);

    // The device comes back under the same name; the port is closed and opened again.
    const std::filesystem::path moved = link.string() + ".new";
    std::filesystem::create_symlink(second.devicePath(), moved);
    std::filesystem::rename(moved, link);
    tool_->comm.CloseComm();
    ASSERT_EQ(tool_->comm.OpenComm(kPort, kRate, 0, 0), 0);
    tool_->readChannel1();
    ASSERT_TRUE(runUntil([&] { return tool_->received() == 2; }, kReplyLimit));
    ExpectShowsAbout(tool_->ch1(), 40.0);
    EXPECT_TRUE(tool_->messages.shown.empty());
}

}  // namespace

// The built qx71sim, started as a child process and spoken to over its pseudo-terminal the way the
// tool will: termios at 9600 8N1 and request frames written as literal bytes. Real time here, so
// every bound is generous: replies are awaited for 2 s, silence is watched for 500 ms. Where a
// step has to wait for the simulator (a request taken in, an answer sent or dropped, a closed end
// noticed) it waits for that line of the simulator's log, or for the simulator to have read the
// bytes, rather than for a guessed time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "SimProcess.h"
#include "WaitUntil.h"
#include "codec/Codec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplyDeadlineMs = 2000;
constexpr int kSilenceWatchMs = 500;
constexpr int kEndOfReceptionMs = 100;  // the tool's own end-of-reception silence
// For what the simulator surely does within milliseconds: write a log line, read a request.
constexpr auto kSimulatorStep = std::chrono::seconds(5);

// Requests with their CRC, as the tool's codec closes them (from the codec's worked examples or
// computed once outside this project).
const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
const ByteArray kReadChannel1 = {0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3};
const ByteArray kWriteOffset1 = {0x00, 0x06, 0x01, 0xF4, 0x00, 0x0A, 0x48, 0x12};  // 1.0 degree
const ByteArray kReadOffset1 = {0x00, 0x03, 0x01, 0xF4, 0x00, 0x01, 0xC5, 0xD5};
const ByteArray kWriteRate19200 = {0x00, 0x06, 0x00, 0x03, 0x00, 0x06, 0xF8, 0x19};

// Identification block of a module at its factory settings, without the CRC.
const ByteArray kFactoryIdentification = {0x00, 0x03, 0x0A, 0x00, 0x71, 0x00, 0x01,
                                          0x01, 0x05, 0x00, 0x05, 0x00, 0x00};

int MsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

ByteArray Head(const ByteArray& bytes, std::size_t n) {
    return ByteArray(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

bool CrcValid(const ByteArray& frame) {
    return CheckCRC(frame, static_cast<int>(frame.size()));
}

// User plus system time the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

struct ToolLine {
    speed_t rate = B9600;
    bool twoStopBits = false;
    bool oddParity = false;
};

// The tool's end of the line.
class ToolPort {
  public:
    ToolPort(const std::string& path, ToolLine line) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0)
            Configure(line);
    }
    ~ToolPort() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void Configure(ToolLine line) {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        if (line.twoStopBits)
            t.c_cflag |= CSTOPB;
        if (line.oddParity)
            t.c_cflag |= PARENB | PARODD;
        cfsetispeed(&t, line.rate);
        cfsetospeed(&t, line.rate);
        tcsetattr(fd_, TCSANOW, &t);
    }

    void Write(const ByteArray& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Bytes of one reception: waits up to deadlineMs for the first byte, then gathers until the
    // line has been silent for kEndOfReceptionMs. Empty when nothing came.
    ByteArray Receive(int deadlineMs = kReplyDeadlineMs) {
        ByteArray bytes;
        for (int waitMs = deadlineMs;; waitMs = kEndOfReceptionMs) {
            const ByteArray chunk = readFor(fd_, 1, std::chrono::milliseconds(waitMs));
            if (chunk.empty())
                return bytes;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
    }

    // Everything that arrives within ms.
    ByteArray ReceiveFor(int ms) {
        return readFor(fd_, std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(ms));
    }

    // Request, then the reply's reception.
    ByteArray Ask(const ByteArray& request) {
        Write(request);
        return Receive();
    }

    // At least count bytes (waiting up to kReplyDeadlineMs for each), then whatever follows before
    // the line has been silent for kEndOfReceptionMs.
    ByteArray ReceiveAtLeast(std::size_t count) {
        ByteArray bytes;
        while (bytes.size() < count) {
            const ByteArray chunk = Receive();
            if (chunk.empty())
                break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        const ByteArray more = ReceiveFor(kEndOfReceptionMs);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }

    // What arrives until heard(bytes) holds or the limit passed.
    template <typename Condition>
    ByteArray ReceiveUntil(Condition heard, int limitMs) {
        ByteArray bytes;
        const auto start = Clock::now();
        while (!heard(bytes) && MsSince(start) < limitMs) {
            const ByteArray chunk = readFor(fd_, std::numeric_limits<std::size_t>::max(),
                                            std::chrono::milliseconds(10));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    }

  private:
    int fd_ = -1;
};

// Starts the simulator with the given options and its traffic log; every test ends it with SIGTERM
// and expects 0.
class SimOverPty : public testing::Test {
  protected:
    void Start(std::vector<std::string> options) {
        options.push_back("--verbose");
        sim_ = std::make_unique<SimProcess>(options, SimProcess::kDeviceOnly);
        ASSERT_TRUE(sim_->started()) << sim_->error();
        device_ = sim_->devicePath();
    }

    // Waits until the simulator's log holds part (times times).
    void AwaitLog(const std::string& part, std::size_t times = 1) {
        EXPECT_TRUE(sim_->waitForLog(part, kSimulatorStep, times))
            << "not in the simulator's log: " << part << "\n"
            << sim_->log();
    }

    // Writes a request and waits until the simulator has read it off the line: from then on, a
    // gap the simulator is to see as the end of the frame is the line's silence, not its delay.
    // What it reads is counted whole, so the simulator must have taken in the tool's arrival (a
    // notice it reads too) before.
    void WriteTaken(ToolPort& tool, const ByteArray& request) {
        const long long before = sim_->bytesRead();
        tool.Write(request);
        EXPECT_TRUE(waitUntil(
            [&] { return sim_->bytesRead() >= before + static_cast<long long>(request.size()); },
            kSimulatorStep))
            << "the simulator did not read the request";
    }

    // The simulator has logged why it will not answer (note); nothing of an answer came.
    void ExpectNoAnswer(ToolPort& tool, const std::string& note) {
        AwaitLog(note);
        EXPECT_EQ(GetHEXString(tool.ReceiveFor(kEndOfReceptionMs)), "");
    }

    std::unique_ptr<ToolPort> OpenTool(ToolLine line = {}) {
        auto port = std::make_unique<ToolPort>(device_, line);
        EXPECT_TRUE(port->IsOpen()) << device_;
        return port;
    }

    void TearDown() override {
        if (sim_) {
            EXPECT_EQ(sim_->stop(SIGTERM), 0);
        }
    }

    std::unique_ptr<SimProcess> sim_;
    std::string device_;
};

TEST_F(SimOverPty, Probe_GetsFiveRegisterIdentification) {
    Start({});
    auto tool = OpenTool();
    const ByteArray reply = tool->Ask(kProbe);
    EXPECT_EQ(GetHEXString(Head(reply, 13)), GetHEXString(kFactoryIdentification));
    EXPECT_EQ(reply.size(), 15u);
    EXPECT_TRUE(CrcValid(reply));
}

TEST_F(SimOverPty, ReadOfChannelOne_GetsTheConfiguredTemperature) {
    Start({"--temp1", "30.0"});
    auto tool = OpenTool();
    const ByteArray reply = tool->Ask(kReadChannel1);
    ASSERT_EQ(reply.size(), 7u) << GetHEXString(reply);
    EXPECT_TRUE(CrcValid(reply));
    EXPECT_EQ(GetHEXString(Head(reply, 3)), "00 03 02");
    const int tenths = static_cast<std::int16_t>(reply[3] << 8 | reply[4]);
    EXPECT_NEAR(tenths, 300, 3);  // 30.0 degrees give or take the drift
}

TEST_F(SimOverPty, ReadOfOpenChannel_GetsErrorMark) {
    Start({"--open-channel", "1"});
    auto tool = OpenTool();
    const ByteArray reply = tool->Ask(kReadChannel1);
    EXPECT_EQ(GetHEXString(Head(reply, 5)), "00 03 02 F8 00");
    EXPECT_TRUE(CrcValid(reply));
}

TEST_F(SimOverPty, OffsetWritten_IsEchoedAndReadsBack) {
    Start({});
    auto tool = OpenTool();
    EXPECT_EQ(GetHEXString(tool->Ask(kWriteOffset1)), GetHEXString(kWriteOffset1));
    const ByteArray reply = tool->Ask(kReadOffset1);
    EXPECT_EQ(GetHEXString(Head(reply, 5)), "00 03 02 00 0A");
    EXPECT_TRUE(CrcValid(reply));
}

TEST_F(SimOverPty, RateWritten_ModuleAnswersOnlyAtTheNewRate) {
    Start({});
    auto tool = OpenTool();
    // The echo still comes at the old rate; only then does the module move.
    EXPECT_EQ(GetHEXString(tool->Ask(kWriteRate19200)), GetHEXString(kWriteRate19200));
    tool->Write(kProbe);
    ExpectNoAnswer(*tool, "line mismatch");
    tool->Configure({.rate = B19200});
    const ByteArray reply = tool->Ask(kProbe);
    EXPECT_EQ(reply.size(), 15u);
    EXPECT_TRUE(CrcValid(reply));
    EXPECT_EQ(reply.size() > 10 ? reply[10] : -1, 6);  // rate position 6 = 19200
}

TEST_F(SimOverPty, ToolClosesItsEnd_SimulatorKeepsServingWithoutSpinning) {
    Start({});
    EXPECT_FALSE(OpenTool()->Ask(kProbe).empty());  // opened, asked and closed again
    AwaitLog("the tool's end closed");
    const long before = CpuTicks(sim_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = CpuTicks(sim_->pid()) - before;
    // A spinning loop would burn about a whole second (100 ticks); idle is close to 0.
    EXPECT_LT(used, 30);
    const ByteArray reply = OpenTool()->Ask(kProbe);
    EXPECT_EQ(reply.size(), 15u);
}

TEST_F(SimOverPty, Sigint_EndsWithExitZero) {
    Start({});
    EXPECT_EQ(sim_->stop(SIGINT), 0);
    sim_.reset();
}

// Line settings: the module answers only when the tool's match its own.
struct LineCase {
    const char* name;
    std::vector<std::string> options;
    ToolLine tool;
    bool answers;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class SimLineSettings : public SimOverPty, public testing::WithParamInterface<LineCase> {};

TEST_P(SimLineSettings, AnswersOnlyOnMatchingLine) {
    Start(GetParam().options);
    auto tool = OpenTool(GetParam().tool);
    if (GetParam().answers) {
        const ByteArray reply = tool->Ask(kProbe);
        EXPECT_EQ(reply.size(), 15u) << GetHEXString(reply);
        EXPECT_TRUE(CrcValid(reply));
    } else {
        tool->Write(kProbe);
        ExpectNoAnswer(*tool, "line mismatch");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimLineSettings,
    testing::Values(
        LineCase{"DefaultModuleAt9600_Answers", {}, {}, true},
        LineCase{"DefaultModuleAt19200_StaysSilent", {}, {.rate = B19200}, false},
        LineCase{"ModuleAt19200_AnswersAt19200", {"--rate", "19200"}, {.rate = B19200}, true},
        LineCase{"ModuleAt19200_StaysSilentAt9600", {"--rate", "19200"}, {}, false},
        LineCase{"TwoStopBits_StaysSilentToOne", {"--stop", "2"}, {}, false},
        LineCase{"TwoStopBits_AnswersTwo", {"--stop", "2"}, {.twoStopBits = true}, true},
        LineCase{"OddParity_StaysSilentToNone", {"--parity", "odd"}, {}, false},
        LineCase{"OddParity_AnswersOdd", {"--parity", "odd"}, {.oddParity = true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault switches.
TEST_F(SimOverPty, Silent_NeverAnswers) {
    Start({"--silent"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    ExpectNoAnswer(*tool, "not answered (--silent)");
}

TEST_F(SimOverPty, BadCrc_AnswersWithCorruptedCrc) {
    Start({"--bad-crc"});
    auto tool = OpenTool();
    const ByteArray reply = tool->Ask(kProbe);
    EXPECT_EQ(GetHEXString(Head(reply, 13)), GetHEXString(kFactoryIdentification));
    EXPECT_EQ(reply.size(), 15u);
    EXPECT_FALSE(CrcValid(reply));
}

TEST_F(SimOverPty, Delay_AnswersLate) {
    Start({"--delay", "600"});
    auto tool = OpenTool();
    const auto start = Clock::now();
    tool->Write(kProbe);
    const ByteArray reply = tool->Receive(3000);
    EXPECT_GE(MsSince(start), 500);
    EXPECT_TRUE(CrcValid(reply));
}

TEST_F(SimOverPty, Split_SendsReplyInTwoReceptions) {
    Start({"--split", "400"});
    auto tool = OpenTool();
    const ByteArray first = tool->Ask(kProbe);
    const ByteArray second = tool->Receive();
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(CrcValid(first));
    ByteArray whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(GetHEXString(Head(whole, 13)), GetHEXString(kFactoryIdentification));
    EXPECT_TRUE(CrcValid(whole));
}

// Both copies are gathered as one: a busy machine may hand them to the reader together. Once they
// are in, the line is watched a while longer for anything more.
TEST_F(SimOverPty, Twice_SendsTheSameReplyTwice) {
    Start({"--twice"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    const ByteArray both = tool->ReceiveAtLeast(30);
    ASSERT_EQ(both.size(), 30u) << GetHEXString(both);
    const ByteArray first(both.begin(), both.begin() + 15);
    const ByteArray second(both.begin() + 15, both.end());
    EXPECT_TRUE(CrcValid(first));
    EXPECT_EQ(GetHEXString(second), GetHEXString(first));
}

TEST_F(SimOverPty, NoiseAtWrongRate_AnswersMismatchWithGarbageAndMatchNormally) {
    Start({"--noise-at-wrong-rate"});
    auto tool = OpenTool({.rate = B19200});
    const ByteArray noise = tool->Ask(kProbe);
    EXPECT_FALSE(noise.empty());
    EXPECT_FALSE(CrcValid(noise));
    tool->Configure({});
    EXPECT_TRUE(CrcValid(tool->Ask(kProbe)));
}

TEST_F(SimOverPty, Echo_SendsTheRequestBackBeforeTheReply) {
    Start({"--echo"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    const ByteArray both = tool->ReceiveAtLeast(kProbe.size() + 15);
    ASSERT_EQ(both.size(), kProbe.size() + 15) << GetHEXString(both);
    EXPECT_EQ(GetHEXString(Head(both, kProbe.size())), GetHEXString(kProbe));
    const ByteArray reply(both.begin() + static_cast<std::ptrdiff_t>(kProbe.size()), both.end());
    EXPECT_EQ(GetHEXString(Head(reply, 13)), GetHEXString(kFactoryIdentification));
    EXPECT_TRUE(CrcValid(reply));
}

// Only the first request's echo is damaged; the next request's comes back whole.
TEST_F(SimOverPty, EchoDamage_FirstEchoDamagedThenWhole) {
    Start({"--echo-damage", "flip"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    const ByteArray first = tool->ReceiveAtLeast(kProbe.size() + 15);
    ASSERT_EQ(first.size(), kProbe.size() + 15) << GetHEXString(first);
    EXPECT_NE(GetHEXString(Head(first, kProbe.size())), GetHEXString(kProbe));
    EXPECT_TRUE(CrcValid(
        ByteArray(first.begin() + static_cast<std::ptrdiff_t>(kProbe.size()), first.end())));
    tool->Write(kProbe);
    const ByteArray second = tool->ReceiveAtLeast(kProbe.size() + 15);
    EXPECT_EQ(GetHEXString(Head(second, kProbe.size())), GetHEXString(kProbe));
}

// Split: the echo whole, in two packets (the log says which went when), and the answer after the
// second.
TEST_F(SimOverPty, EchoDamageSplit_EchoInTwoPacketsThenTheAnswer) {
    Start({"--echo-damage", "split"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    const ByteArray all = tool->ReceiveAtLeast(kProbe.size() + 15);
    EXPECT_EQ(GetHEXString(Head(all, kProbe.size())), GetHEXString(kProbe));
    ASSERT_EQ(all.size(), kProbe.size() + 15) << GetHEXString(all);
    const std::string log = sim_->log();
    const auto second = log.find("echo, second packet");
    ASSERT_NE(log.find("echo, first packet"), std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find("TX " + GetHEXString(kFactoryIdentification), second), std::string::npos)
        << log;
}

TEST_F(SimOverPty, RefuseAndIgnoreWrites_NothingStored) {
    for (const char* fault : {"--refuse-writes", "--ignore-writes"}) {
        SCOPED_TRACE(fault);
        Start({fault});
        auto tool = OpenTool();
        const ByteArray answer = tool->Ask(kWriteOffset1);
        if (std::string(fault) == "--refuse-writes")
            EXPECT_EQ(GetHEXString(Head(answer, 3)), "00 86 04");
        else
            EXPECT_EQ(GetHEXString(answer), "");
        EXPECT_EQ(GetHEXString(Head(tool->Ask(kReadOffset1), 5)), "00 03 02 00 00");  // still 0.0
        tool.reset();
        EXPECT_EQ(sim_->stop(SIGTERM), 0);
        sim_.reset();
    }
}

// The phantom's frame comes first, from its station, and the module's answer after it.
TEST_F(SimOverPty, Phantom_AnotherStationsFrameAheadOfEachAnswer) {
    Start({"--phantom", "5"});
    auto tool = OpenTool();
    tool->Write(kProbe);
    const ByteArray both = tool->ReceiveAtLeast(30);
    ASSERT_EQ(both.size(), 30u) << GetHEXString(both);
    const ByteArray phantom(both.begin(), both.begin() + 15);
    EXPECT_TRUE(CrcValid(phantom));
    EXPECT_EQ(GetHEXString(Head(phantom, 5)), "05 03 0A 03 E7");
    const ByteArray answer(both.begin() + 15, both.end());
    EXPECT_EQ(GetHEXString(Head(answer, 13)), GetHEXString(kFactoryIdentification));
}

// A request heard while the answer to an earlier one waits is answered --delay after it was heard,
// not --delay after that answer: with 1 s, both answers are in well before 2 s.
TEST_F(SimOverPty, Delay_CountsFromWhenEachRequestWasHeard) {
    Start({"--delay", "1000"});
    auto tool = OpenTool();
    const auto start = Clock::now();
    tool->Write(kReadChannel1);
    AwaitLog("RX " + GetHEXString(kReadChannel1));
    WriteTaken(*tool, kProbe);
    const ByteArray both =
        tool->ReceiveUntil([](const ByteArray& bytes) { return bytes.size() >= 7 + 15; }, 5000);
    EXPECT_EQ(both.size(), 7u + 15u) << GetHEXString(both);
    EXPECT_LT(MsSince(start), 1800);
}

// ---------------------------------------------------------------------------------------------
// The line as a real one behaves.

std::string Hex(const ByteArray& bytes) {
    return GetHEXString(bytes);
}

// What the simulator sends while nobody has the tool's end open, or sent to a session that closed
// without reading it, is lost as on a real port: the next session hears nothing it did not ask.
// The first session closes once the simulator's log shows where the answer stands (taken in, or
// sent), and the next opens once the simulator has dealt with the close (dropped the answer due,
// or cleared what was left unread).
struct SessionCase {
    const char* name;
    std::vector<std::string> options;
    const char* beforeClosing;
    const char* afterClosing;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class SimSessions : public SimOverPty, public testing::WithParamInterface<SessionCase> {};

TEST_P(SimSessions, NextSessionHearsNothingMeantForTheLast) {
    Start(GetParam().options);
    {
        auto first = OpenTool();
        first->Write(kReadChannel1);
        AwaitLog(GetParam().beforeClosing);
    }  // closed unread
    AwaitLog(GetParam().afterClosing);

    // Anything left over would come ahead of the answer to the next request.
    auto next = OpenTool();
    const ByteArray reply = next->Ask(kProbe);
    EXPECT_EQ(Hex(Head(reply, 13)), Hex(kFactoryIdentification));
    EXPECT_EQ(reply.size(), 15u) << Hex(reply);
}

INSTANTIATE_TEST_SUITE_P(Line, SimSessions,
                         testing::Values(SessionCase{"AnswerDueAfterTheToolClosed",
                                                     {"--delay", "300"},
                                                     "RX 00 03 00 28 00 01 05 D3",
                                                     "not sent: nobody has the tool's end open"},
                                         SessionCase{"AnswerLeftUnreadWhenTheToolClosed",
                                                     {},
                                                     "TX 00 03 02 ",
                                                     "the tool's end closed: its unread bytes"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BusyCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

// While an answer waits, the line is still read: requests that come meanwhile are cut where the
// line fell silent and each is answered in turn. Each gap is real silence on the line, as the
// simulator times bytes when it reads them: the first request is in its log before the second is
// written; the second has been read (the answer to the first still waiting) and the line then
// stays silent for 20 ms, five times the 3.5 characters (4 ms) that end a frame at 9600 bit/s,
// before the third.
class SimBusy : public SimOverPty, public testing::WithParamInterface<BusyCase> {};

TEST_P(SimBusy, RequestsWhileAnAnswerWaits_EachCutAndAnswered) {
    Start(GetParam().options);
    auto tool = OpenTool();
    tool->Write(kReadChannel1);
    AwaitLog("RX " + Hex(kReadChannel1));
    WriteTaken(*tool, kProbe);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tool->Write(kWriteOffset1);
    const auto hears = [](const std::string& heard, const ByteArray& part) {
        return heard.find(Hex(part)) != std::string::npos;
    };
    const std::string heard = Hex(tool->ReceiveUntil(
        [&](const ByteArray& bytes) {
            return hears(Hex(bytes), kFactoryIdentification) && hears(Hex(bytes), kWriteOffset1);
        },
        5000));
    EXPECT_TRUE(hears(heard, kFactoryIdentification)) << heard;
    EXPECT_TRUE(hears(heard, kWriteOffset1)) << heard;
}

INSTANTIATE_TEST_SUITE_P(Line, SimBusy,
                         testing::Values(BusyCase{"Delay", {"--delay", "300"}},
                                         BusyCase{"Split", {"--split", "300"}},
                                         BusyCase{"Twice", {"--twice"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool's settings count as they were when its bytes arrived: a request sent at 600 bit/s to a
// module at 300 is noise, even if the tool is at 300 by the time the 128 ms of silence are over.
// The tool moves to 300 as soon as the simulator has read the request, well within the silence. A
// first exchange at 300 has the simulator take in the tool's arrival, so that what it reads next is
// the request.
TEST_F(SimOverPty, ToolChangesItsRateWithinTheSilence_RequestJudgedAtTheRateItCameAt) {
    Start({"--rate", "300"});
    auto tool = OpenTool({.rate = B300});
    ASSERT_EQ(tool->Ask(kProbe).size(), 15u);
    tool->Configure({.rate = B600});
    WriteTaken(*tool, kProbe);
    tool->Configure({.rate = B300});
    ExpectNoAnswer(*tool, "line mismatch: tool at 600");
    EXPECT_EQ(tool->Ask(kProbe).size(), 15u) << "a request at 300 is answered";
}

// A real port behind a USB adapter hands a request over in packets a few milliseconds apart; the
// simulator serving such a port must not cut it there. Played here on a pseudo-terminal the test
// holds, as the simulator's --device. The request goes in two packets 12 ms apart, three times the
// 4 ms of 3.5 characters; a pause can stretch on a busy machine, so one answer in five is enough.
TEST(SimDevice, RequestInPacketsMillisecondsApart_TakenAsOne) {
    PtyPair line(PtyPair::Line::Raw);
    SimProcess sim({"--device", line.slavePath()}, SimProcess::kDeviceOnly);
    ASSERT_TRUE(sim.started()) << sim.error();
    const ByteArray first = Head(kProbe, 4);
    const ByteArray second(kProbe.begin() + 4, kProbe.end());
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        ASSERT_TRUE(line.send(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        ASSERT_TRUE(line.send(second));
        const ByteArray reply = line.receive(15, std::chrono::milliseconds(kSilenceWatchMs));
        answered = reply.size() == 15 && CrcValid(reply);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// A tool ended without letting go of its exclusive claim on the port (TIOCEXCL) must not lock out
// the next opener. Root ignores the claim, so the claim itself is looked at; the first look comes
// once the simulator has noticed the claimant gone and before anything else opened or closed the
// port.
struct ClaimCase {
    const char* name;
    bool killed;  // by SIGKILL, else an exit that skips closing
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class SimExclusiveClaim : public SimOverPty, public testing::WithParamInterface<ClaimCase> {};

TEST_P(SimExclusiveClaim, ClaimantGone_NextOpenerGetsIn) {
    Start({});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ioctl(fd, TIOCEXCL) != 0)
            _exit(1);
        if (GetParam().killed)
            raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(GetParam().killed ? WIFSIGNALED(status)
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0);
    AwaitLog("the tool's end closed");

    const int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int claimed = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &claimed), 0);
    EXPECT_EQ(claimed, 0);
    close(fd);
    EXPECT_EQ(OpenTool()->Ask(kProbe).size(), 15u);
}

INSTANTIATE_TEST_SUITE_P(Line, SimExclusiveClaim,
                         testing::Values(ClaimCase{"Exited", false}, ClaimCase{"Killed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the claimant is still there its claim stands. The claimant's own request is answered only
// after the simulator has taken in the other opener's close, which was noticed first.
TEST_F(SimOverPty, ClaimantStillOpen_KeepsItsClaim) {
    Start({});
    auto tool = OpenTool();
    auto claimant = OpenTool();
    ASSERT_EQ(ioctl(claimant->Fd(), TIOCEXCL), 0);
    tool.reset();  // another opener comes and goes meanwhile
    EXPECT_EQ(claimant->Ask(kProbe).size(), 15u);
    int claimed = -1;
    EXPECT_EQ(ioctl(claimant->Fd(), TIOCGEXCL, &claimed), 0);
    EXPECT_EQ(claimed, 1);
}

// A bus of three modules at scattered stations, each with its own hardware number and
// temperature.
struct BusUnit {
    int station;
    std::uint16_t id;
    int tenths;  // channel 1
};
const BusUnit kBus[] = {{3, 0x1103, 300}, {17, 0x1117, 400}, {200, 0x11C8, 500}};

std::string BusUnitOptions(const BusUnit& unit) {
    return "--station " + std::to_string(unit.station) + " --id " + std::to_string(unit.id) +
           " --temp1 " + std::to_string(unit.tenths / 10);
}

// "SS 03 00 21 00 01" with its CRC: a read of count registers from first at station.
ByteArray ReadAt(int station, std::uint16_t first, int count = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X 03 %02X %02X 00 %02X", station, first >> 8, first & 0xFF,
                  count);
    return *CloseRequestFrame(text);
}

// A file named after the test, removed at the end.
class TestFile {
  public:
    explicit TestFile(const std::string& name)
        : path_(testing::TempDir() + "qx71sim-" + std::to_string(getpid()) + "-" + name) {}
    ~TestFile() { std::remove(path_.c_str()); }
    void Write(const std::string& text) { std::ofstream(path_) << text; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

TEST_F(SimOverPty, Bus_EachStationAnswersForItselfAndAnUnheldStationIsSilent) {
    std::vector<std::string> options;
    for (const BusUnit& unit : kBus)
        options.insert(options.end(), {"--unit", BusUnitOptions(unit)});
    Start(options);
    for (const BusUnit& unit : kBus) {
        // One startup line per module, as a single module has.
        // Written after the device's line on standard output: waited for.
        AwaitLog("qx71sim: QX71 station " + std::to_string(unit.station) + " at 9600 8N1 on " +
                 device_ + ", hardware number " + std::to_string(unit.id) + "\n");
    }
    auto tool = OpenTool();
    for (const BusUnit& unit : kBus) {
        SCOPED_TRACE(unit.station);
        char id[32];
        std::snprintf(id, sizeof id, "%02X 03 02 %02X %02X", unit.station, unit.id >> 8,
                      unit.id & 0xFF);
        EXPECT_EQ(GetHEXString(tool->Ask(ReadAt(unit.station, 0x0021))),
                  GetHEXString(*CloseRequestFrame(id)));
        const ByteArray reading = tool->Ask(ReadAt(unit.station, 0x0028));
        ASSERT_EQ(reading.size(), 7u) << GetHEXString(reading);
        EXPECT_TRUE(CrcValid(reading));
        EXPECT_EQ(reading[0], unit.station);
        EXPECT_NEAR(static_cast<std::int16_t>(reading[3] << 8 | reading[4]), unit.tenths, 3);
    }
    WriteTaken(*tool, ReadAt(5, 0x0021));
    ExpectNoAnswer(*tool, "station 200: ignored: not station 0 or 200");
}

TEST_F(SimOverPty, BusStationZero_RepliesCollideAndAWriteReachesEveryModule) {
    TestFile bus("bus");
    std::string text = "# three modules, one a line\n\n";
    for (const BusUnit& unit : kBus)
        text += BusUnitOptions(unit) + "   # station " + std::to_string(unit.station) + "\n";
    bus.Write(text);
    Start({"--bus", bus.Path()});
    auto tool = OpenTool();

    const ByteArray read = tool->Ask(ReadAt(0, 0x0021));
    EXPECT_EQ(read.size(), 7u) << GetHEXString(read);
    EXPECT_FALSE(CrcValid(read)) << GetHEXString(read);
    AwaitLog("3 answers collided");
    // Every module echoes the same write: the copies coincide, and the CRC is still spoilt.
    const ByteArray written = tool->Ask(kWriteOffset1);
    EXPECT_EQ(written.size(), kWriteOffset1.size()) << GetHEXString(written);
    EXPECT_FALSE(CrcValid(written)) << GetHEXString(written);
    for (const BusUnit& unit : kBus) {
        SCOPED_TRACE(unit.station);
        char offset[32];
        std::snprintf(offset, sizeof offset, "%02X 03 02 00 0A", unit.station);
        EXPECT_EQ(GetHEXString(tool->Ask(ReadAt(unit.station, 0x01F4))),
                  GetHEXString(*CloseRequestFrame(offset)));
    }
}

TEST_F(SimOverPty, SilentWhile_ModuleQuietWhileTheFileExistsThenAnswersAgain) {
    TestFile quiet("quiet");
    quiet.Write("");
    Start({"--unit", BusUnitOptions(kBus[0]), "--unit",
           BusUnitOptions(kBus[1]) + " --silent-while '" + quiet.Path() + "'"});
    auto tool = OpenTool();
    const ByteArray readOf17 = ReadAt(17, 0x0021);
    WriteTaken(*tool, readOf17);
    ExpectNoAnswer(*tool, "station 17: not answered (--silent-while");
    // With one module quiet, station 0 has a single answer: nothing collides.
    const ByteArray alone = tool->Ask(ReadAt(0, 0x0021));
    EXPECT_TRUE(CrcValid(alone)) << GetHEXString(alone);
    EXPECT_EQ(GetHEXString(Head(alone, 5)), "00 03 02 11 03");

    std::remove(quiet.Path().c_str());
    const ByteArray back = tool->Ask(readOf17);
    EXPECT_EQ(GetHEXString(Head(back, 5)), "11 03 02 11 17");
    EXPECT_TRUE(CrcValid(back));
}

// A module written a rate the others do not share no longer understands the line; the others,
// and the line, stay at theirs.
TEST_F(SimOverPty, BusModuleWrittenItsOwnRate_StopsHearingTheOthersDoNot) {
    Start({"--unit", BusUnitOptions(kBus[0]), "--unit", BusUnitOptions(kBus[1])});
    auto tool = OpenTool();
    const ByteArray rateOf3 = *CloseRequestFrame("03 06 00 03 00 06");  // 19200
    EXPECT_EQ(GetHEXString(tool->Ask(rateOf3)), GetHEXString(rateOf3));
    WriteTaken(*tool, ReadAt(3, 0x0021));
    ExpectNoAnswer(*tool, "station 3: not understood: set to 19200 8N1, the line runs at 9600 8N1");
    const ByteArray other = tool->Ask(ReadAt(17, 0x0021));
    EXPECT_EQ(GetHEXString(Head(other, 5)), "11 03 02 11 17");
    EXPECT_TRUE(CrcValid(other));
}

TEST(SimCommandLine, BadBusFile_RefusedNamingFileAndLineWithStatusTwo) {
    const struct {
        const char* name;
        const char* text;
        const char* where;
    } cases[] = {
        {"duplicate station", "--station 3\n--station 17\n--station 3\n", ":3: station 3"},
        {"unknown option", "--station 3\n--station 17 --colour red\n", ":2: unknown option"},
        {"no station", "# first\n--station 3\n\n--temp1 30\n", ":4: --station is needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFile bus("bad-bus");
        bus.Write(c.text);
        SimProcess sim({"--bus", bus.Path()}, SimProcess::kDeviceOnly, 2000);
        EXPECT_FALSE(sim.started());
        EXPECT_EQ(sim.waitForExit(), 2);
        EXPECT_NE(sim.log().find(bus.Path() + c.where), std::string::npos) << sim.log();
    }
}

TEST(SimCommandLine, HelpExitsZeroAndBadOptionExitsTwo) {
    SimProcess help({"--help"}, SimProcess::kDeviceOnly);
    EXPECT_EQ(help.firstLine().rfind("Usage: qx71sim", 0), 0u);
    EXPECT_EQ(help.waitForExit(), 0);
    SimProcess bad({"--rate", "1234"}, SimProcess::kDeviceOnly);
    EXPECT_EQ(bad.waitForExit(), 2);
}

}  // namespace

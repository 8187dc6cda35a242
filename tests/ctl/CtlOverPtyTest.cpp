// qx71ctl as a user runs it: the built program against the simulator over pseudo-terminals, with
// the simulator's fault switches, at every line rate, and with the ports it cannot open. Real
// time, so every limit is generous and nothing asserts how long a step took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CtlProcess.h"
#include "EventLoop.h"
#include "PtyPair.h"
#include "SimProcess.h"
#include "codec/Codec.h"

namespace {

using namespace std::chrono_literals;

// A settings directory of its own for every run, so the user's never leaks in.
class Config {
  public:
    // A constructor cannot hold an ASSERT, which returns from the function it stands in, so a
    // missing directory is recorded as a failure and the test goes on.
    Config() { EXPECT_TRUE(dir_.isValid()); }
    // The window's remembered port: a 1-based position in its list of ports that open.
    void remember(int position) {
        remembered_ = position;
        write();
    }
    // Lines are only ever added: a test that calls Start again adds another COM3 line below the
    // earlier one, with the new simulator's device. The file is rewritten at once, so the next run
    // of the tool sees it.
    void map(int port, const std::string& device) {
        ports_ += "COM" + std::to_string(port) + "=" + device + "\n";
        write();
    }
    QString dir() const { return dir_.path(); }
    std::string path() const { return dir_.path().toStdString(); }

  private:
    // Writes the whole file again from the members, so map and remember can be called in either
    // order and neither loses what the other stored. The stream closes at the end of the function,
    // before a test can start a process that reads the file.
    void write() {
        std::ofstream ini(path() + "/qx71tool.ini", std::ios::trunc);
        ini << "[Ports]\n" << ports_;
        // Without a remembered position the key is left out entirely rather than written as 0; a
        // test that never calls remember runs with no remembered port.
        if (remembered_ > 0)
            ini << "[Config]\nComPort=" << remembered_ << "\n";
    }
    // Removes the directory and the ini file in it when the test's fixture is destroyed.
    QTemporaryDir dir_;
    std::string ports_;
    int remembered_ = 0;
};

// One error line on standard error, nothing on standard output.
void ExpectErrorLine(const CtlRun& r, int code, const std::vector<std::string>& parts) {
    // Only the exit status and standard error are looked at here. Callers that care check r.out
    // themselves, because a run that ends in 1 or 5 can still have printed a value or a reply.
    EXPECT_EQ(r.code, code) << r.err;
    // The first newline must also be the last character, which rules out a second line. With empty
    // output both sides wrap to the same largest value and this check passes; the prefix check
    // below then fails.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("qx71ctl: ")) << r.err;
    for (const auto& part : parts)
        EXPECT_TRUE(Has(r.err, part)) << "'" << part << "' not in: " << r.err;
}

// The tests spell this port out as "COM3" and as "--ports 3", so a change here has to be made
// there too.
constexpr int kPort = 3;

// Googletest builds a new fixture for each test, so each one has its own settings directory and
// starts with no ports mapped. The usual order is Start, which maps the simulator, then Ctl, which
// runs the tool to its end against it. The test must keep the returned pointer for as long as it
// needs the line.
class CtlTest : public ::testing::Test {
  protected:
    // A simulator reached as COM3.
    std::unique_ptr<SimProcess> Start(std::vector<std::string> options) {
        // EXPECT is used because ASSERT does not compile in a function that returns a value; a
        // simulator that failed to start is reported here, and the checks that follow are likely
        // to fail as well.
        auto sim = std::make_unique<SimProcess>(std::move(options), SimProcess::kDeviceOnly);
        EXPECT_TRUE(sim->started()) << sim->error();
        config.map(kPort, sim->devicePath());
        return sim;
    }
    CtlRun Ctl(const std::vector<std::string>& args) { return RunCtl(args, config.dir()); }
    Config config;
};

TEST_F(CtlTest, ReadsEveryParameterAsJsonWithPortAndStation) {
    auto sim = Start({"--id", "4660", "--station", "9"});
    const CtlRun r = Ctl({"-p", "COM3", "--json", "read"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The 22 keys are the 21 parameters and "port". The station is one of the 21, so it adds no
    // key of its own.
    const QJsonObject o = Json(r.out);
    // "station" is the module's own address here, not the 0 asked.
    EXPECT_EQ(o.size(), 21 + 1);
    EXPECT_EQ(o["port"].toString(), "COM3");
    EXPECT_EQ(o["station"].toInt(), 9);
    // The margin is a little over 0.3 so that rounding in the floating-point difference does not
    // matter: in steps of 0.1, readings from 25.0 to 25.6 pass, while 24.9 and 25.7 fail.
    EXPECT_NEAR(o["ch1"].toDouble(), 25.3, 0.31);
    EXPECT_NEAR(o["ch2"].toDouble(), 26.1, 0.31);
    EXPECT_EQ(o["sensor"].toString(), "PT100");
    EXPECT_EQ(o["rate"].toString(), "9600");
    EXPECT_EQ(o["parity"].toString(), "NONE");
    EXPECT_EQ(o["stop_bits"].toString(), "1.0");
    EXPECT_EQ(o["out1_mode"].toString(), "0~20MA/0~10V");
    EXPECT_EQ(o["hw_id"].toInt(), 4660);
}

TEST_F(CtlTest, ReadsByNameInDegreesAndOpenSensorAsError) {
    auto sim = Start({"--open-channel", "2"});
    const CtlRun r = Ctl({"-p", sim->devicePath(), "read", "ch1", "ch2", "station"});
    // A channel with an open sensor is a result to print, not a failure of the command, so the
    // status stays 0 and the other values still appear.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "°C")) << r.out;
    // Names are padded to 16 characters, so the spaces in these strings are part of what is
    // tested.
    EXPECT_TRUE(Has(r.out, "ch2             error\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "station         1\n")) << r.out;
}

TEST_F(CtlTest, VerboseShowsEveryFrameWithATimeStamp) {
    auto sim = Start({});
    const CtlRun r = Ctl({"-p", "COM3", "-v", "read", "ch1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The request is station 00 (no -a was given), function 03, register 0028, a count of 0001,
    // then the two CRC bytes with the low one first. Of the reply only the head is compared, up to
    // the count of 02 data bytes, because the data and its CRC depend on the reading.
    EXPECT_TRUE(Has(r.err, " ms > 00 03 00 28 00 01 05 D3\n")) << r.err;
    EXPECT_TRUE(Has(r.err, " ms < 00 03 02 ")) << r.err;
}

// One row of the fault table: what the simulator does wrong, what the tool is told in return, and
// how the run must end.
struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> options;
    // 0 selects the checks for success in the test body, and the error parts are then not looked
    // at.
    int code;
    std::vector<std::string> error;  // parts of the error line
};

// CtlTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FaultTest : public CtlTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ExitStatusAndErrorLine) {
    const FaultCase& c = GetParam();
    auto sim = Start(c.sim);
    std::vector<std::string> args{"-p", "COM3"};
    // The row's options go before the command word, behind the port.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"read", "ch1"});
    const CtlRun r = Ctl(args);
    if (c.code == 0) {
        ASSERT_EQ(r.code, 0) << r.err;
        // Only the first digit is compared, since the reading is near 25.3 but not fixed: anything
        // from 20 to 29.9 passes.
        EXPECT_TRUE(r.out.starts_with("ch1             2")) << r.out;
        // A fault the tool copes with must leave no trace on standard error, not even a warning.
        EXPECT_TRUE(r.err.empty()) << r.err;
    } else {
        ExpectErrorLine(r, c.code, c.error);
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Several rows form pairs around a limit. A split of 80 fails with the default gap but passes with
// --gap 150, and a delay of 300 fails with the default wait but passes with --timeout 800. The
// attempts in the messages are the retries plus one: three by default, one with --retries 0. The
// lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Switches, FaultTest,
    ::testing::Values(
        FaultCase{"Silent",
                  {"--silent"},
                  {},
                  3,
                  {"no reply", "COM3", "9600 8N1", "after 3 attempts", "qx71ctl detect"}},
        FaultCase{"BadCrc", {"--bad-crc"}, {}, 3, {"wrong CRC", "after 3 attempts"}},
        FaultCase{"SplitWithinTheGap", {"--split", "8"}, {}, 0, {}},
        FaultCase{"SplitBeyondTheGap", {"--split", "80"}, {}, 3, {"cut short"}},
        FaultCase{"SplitBeyondTheDefaultGapWithALongerGap",
                  {"--split", "80"},
                  {"--gap", "150", "--timeout", "500"},
                  0,
                  {}},
        FaultCase{"DelayBelowTheTimeout", {"--delay", "50"}, {}, 0, {}},
        FaultCase{"DelayAboveTheTimeout",
                  {"--delay", "300"},
                  {"--retries", "0"},
                  3,
                  {"no reply", "after 1 attempt"}},
        FaultCase{"DelayWithinALongerTimeout", {"--delay", "300"}, {"--timeout", "800"}, 0, {}},
        FaultCase{"Twice", {"--twice"}, {}, 0, {}}, FaultCase{"Echo", {"--echo"}, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtlTest, RepeatedRepliesAreNeverTakenForAnotherParameter) {
    // Each reply comes twice, 200 ms apart; the simulator hears nothing meanwhile.
    auto sim = Start({"--twice"});
    const CtlRun r = Ctl({"-p", "COM3", "--json", "read", "ch1", "ch2", "ch1", "ch2"});
    // Both endings are accepted, because a request sent while the simulator is busy repeating
    // itself can be lost. What must not happen is success with a wrong value: ch1 lies within
    // 24.99 to 25.61 and ch2 within 25.79 to 26.41, so a ch1 reply taken for ch2 would fail the
    // check.
    if (r.code == 0) {
        const QJsonObject o = Json(r.out);
        EXPECT_NEAR(o["ch2"].toDouble(), 26.1, 0.31) << r.out;
    } else {
        ExpectErrorLine(r, 3, {"no reply"});
    }
}

TEST_F(CtlTest, SetsEveryWritableParameterAndReadsItBack) {
    auto sim = Start({});
    // The values include negative ones and the ends of ranges, such as -12.8 and -32768, so a sign
    // lost on the way to the module or back would show.
    const CtlRun r = Ctl({"-p", "COM3", "--json", "set", "offset1=1.5", "offset2=-12.8", "sensor=K",
                          "out1_upper=50", "out2_upper=-3276", "out1_lower=-20", "out2_lower=4",
                          "out1_value=4000", "out2_value=-1", "out1_mode=4~20MA/2~10V",
                          "out2_mode=0~20MA/0~10V", "out1_fullscale=100", "out2_fullscale=-32768"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = Json(r.out);
    // A missing key also gives an empty array, so this line alone does not prove that the tool
    // compared anything; the separate read below checks the values independently.
    EXPECT_EQ(o["differs"].toArray().size(), 0);
    EXPECT_DOUBLE_EQ(o["offset1"].toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(o["out2_upper"].toDouble(), -3276.0);

    // A new process asks the module again, so these values cannot come from anything the first run
    // kept in memory.
    const CtlRun back = Ctl({"-p", "COM3", "--json", "read"});
    ASSERT_EQ(back.code, 0) << back.err;
    const QJsonObject b = Json(back.out);
    EXPECT_DOUBLE_EQ(b["offset1"].toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(b["offset2"].toDouble(), -12.8);
    EXPECT_EQ(b["sensor"].toString(), "K");
    EXPECT_DOUBLE_EQ(b["out1_upper"].toDouble(), 50.0);
    EXPECT_DOUBLE_EQ(b["out1_lower"].toDouble(), -20.0);
    EXPECT_DOUBLE_EQ(b["out2_lower"].toDouble(), 4.0);
    EXPECT_EQ(b["out1_value"].toInt(), 4000);
    EXPECT_EQ(b["out2_value"].toInt(), -1);
    EXPECT_EQ(b["out1_mode"].toString(), "4~20MA/2~10V");
    EXPECT_EQ(b["out2_mode"].toString(), "0~20MA/0~10V");
    EXPECT_EQ(b["out1_fullscale"].toInt(), 100);
    EXPECT_EQ(b["out2_fullscale"].toInt(), -32768);
    // The offset moves the channel reading too.
    EXPECT_NEAR(b["ch1"].toDouble(), 25.3 + 1.5, 0.31);
}

TEST_F(CtlTest, WritesOverAnEchoingLineAreConfirmedByTheReplyNotTheEcho) {
    // A write's reply repeats the request, so the echo alone must not pass for it.
    auto sim = Start({"--echo"});
    const CtlRun r = Ctl({"-p", "COM3", "--json", "set", "offset1=1.5", "sensor=RES"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = Json(r.out);
    EXPECT_DOUBLE_EQ(o["offset1"].toDouble(), 1.5);
    EXPECT_EQ(o["sensor"].toString(), "RES");
    // Without retries the first attempt has to tell the echo from the reply; a second attempt
    // cannot hide a mistake.
    const CtlRun debug = Ctl({"-p", "COM3", "--retries", "0", "debug", "on"});
    EXPECT_EQ(debug.code, 0) << debug.err;
}

TEST_F(CtlTest, LineSettingsAreConfirmedAtTheNewSettingsAndTheOptionsPrinted) {
    auto sim = Start({});
    // Odd parity: a pseudo-terminal keeps the odd flag of the line settings but drops "parity on",
    // so even parity cannot be told from none on it.
    const CtlRun r =
        Ctl({"-p", "COM3", "set", "rate=19200", "parity=odd", "stop_bits=2", "station=7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "from now on use: qx71ctl -p COM3 -b 19200 --parity odd --stop 2\n"))
        << r.out;

    // The module has left 9600 8N1, the settings used when none are given, so the old command line
    // must now get no answer. Were it still to work, the change would not have taken effect.
    const CtlRun old = Ctl({"-p", "COM3", "--retries", "0", "read", "station"});
    EXPECT_EQ(old.code, 3) << old.err;
    // The printed options name no station because the run above gave none; here -a 7 also proves
    // that the module answers at its new address.
    const CtlRun now = Ctl({"-p", "COM3", "-b", "19200", "--parity", "odd", "--stop", "2", "-a",
                            "7", "--json", "read", "station", "rate", "parity", "stop_bits"});
    ASSERT_EQ(now.code, 0) << now.err;
    const QJsonObject o = Json(now.out);
    EXPECT_EQ(o["station"].toInt(), 7);
    EXPECT_EQ(o["rate"].toString(), "19200");
    EXPECT_EQ(o["parity"].toString(), "ODD");
    EXPECT_EQ(o["stop_bits"].toString(), "2.0");
}

// Every run asks the port for the settings the run before left on it.
TEST_F(CtlTest, OddParityAndTwoStopBitsWorkOnEveryRunNotOnlyTheFirst) {
    auto sim = Start({"--parity", "odd", "--stop", "2", "--rate", "19200"});
    // The simulator stays up throughout, so the second and third runs open a port that already
    // carries these settings, while the first run has to change them.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const CtlRun r =
            Ctl({"-p", "COM3", "-b", "19200", "--parity", "odd", "--stop", "2", "read", "ch1"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "ch1 ")) << r.out;
    }
}

TEST_F(CtlTest, ReadBackThatDiffersFromTheWrittenValueExitsOne) {
    // A module that takes the write but keeps its own value: the far end is played here. Reads
    // are answered with 1.4 degrees in every register asked.
    PtyPair line;
    // Filled by the thread and read by the test only after join, so it needs no lock.
    std::vector<std::vector<std::uint8_t>> heard;
    std::thread module([&] {
        bool written = false;
        // Bounds the number of requests answered, so the thread ends even if the tool keeps
        // asking.
        for (int n = 0; n < 8; ++n) {
            // Read and write requests are both 8 bytes: station, function, two bytes of register,
            // two of count or value, two of CRC. If the tool stops early, the wait ends after 10
            // seconds with fewer bytes and the thread returns, so join cannot hang.
            const auto request = line.receive(8, std::chrono::seconds(10));
            if (request.size() != 8)
                return;
            heard.push_back(request);
            // Function 06 writes one register, and its normal reply is the request repeated.
            // Sending it back unchanged accepts the write, although later reads still give 1.4.
            if (request[1] == 0x06) {
                (void)line.send(request);
                written = true;
                continue;
            }
            if (written)
                n = 8;  // the read-back is the last request
            // Byte 5 is the low byte of the register count, and each register takes two bytes. For
            // a count of 1 the reply is 00 03 02 00 0E before its CRC, where 000E is 14 tenths, or
            // 1.4 degrees.
            std::string reply =
                "00 03 " + GetHEXString(ByteArray{static_cast<std::uint8_t>(2 * request[5])});
            for (int i = 0; i < request[5]; ++i)
                reply += " 00 0E";
            (void)line.send(*CloseRequestFrame(reply));
        }
    });
    const CtlRun r = Ctl({"-p", line.slavePath(), "--retries", "0", "set", "offset1=1.5"});
    // Must come before the fatal assertion below: leaving the test with the thread still joinable
    // would end the whole program.
    module.join();
    // The reads that open the session and learn the unit and the value before, the write, the
    // read-back.
    ASSERT_GE(heard.size(), 3u);
    // Register 01F4 receives 000F, which is 15 tenths, or 1.5 degrees. The read-back must then ask
    // for that same register.
    EXPECT_EQ(heard[heard.size() - 2], *CloseRequestFrame("00 06 01 F4 00 0F"));
    EXPECT_EQ(heard.back(), *CloseRequestFrame("00 03 01 F4 00 01"));
    // The value printed is the one the module holds, not the one asked for, even though the run
    // fails.
    EXPECT_EQ(r.out, "offset1         1.4 °C\n");
    ExpectErrorLine(r, 1, {"offset1: wrote 1.5 °C but read back 1.4 °C"});
}

TEST_F(CtlTest, ValuesOutsideTheirRangeAreRefusedBeforeAnythingIsSent) {
    auto sim = Start({});
    // Each argument is paired with a text the error must contain. The numeric ones lie just
    // outside: 12.8 is one step above 12.7, and 3276.8 is 32768 tenths, one more than a signed
    // 16-bit register can hold.
    const struct {
        const char* arg;
        const char* names;
    } cases[] = {{"offset1=12.8", "-12.8..12.7"},
                 {"sensor=X", "PT100, PT1000, K"},
                 {"out1_upper=3276.8", "-3276.8..3276.7 in steps of 0.1"},
                 {"stop_bits=1.5", "1.5 stop bits"},
                 {"station=0", "1..247"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // The valid offset2 comes first, so a tool that checked and wrote one argument at a time
        // would already have sent it. With -v any request would show up as a " ms > " line.
        const CtlRun r = Ctl({"-p", "COM3", "-v", "set", "offset2=1.0", c.arg});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, c.names)) << r.err;
        EXPECT_FALSE(Has(r.err, " ms > ")) << "something was sent: " << r.err;
    }
    const CtlRun readOnly = Ctl({"-p", "COM3", "set", "ch1=20"});
    ExpectErrorLine(readOnly, 2, {"ch1 is read-only"});
}

TEST_F(CtlTest, ExceptionFromTheModuleExitsFiveWithItsMeaning) {
    auto sim = Start({});
    const CtlRun r = Ctl({"-p", "COM3", "raw", "00 03 00 06 00 01"});
    // The reply is printed even though it is a refusal: 83 is function 03 with its top bit set,
    // which marks an exception, and 02 is its code. The last two bytes are the CRC.
    EXPECT_EQ(r.out, "00 83 02 91 31\n");
    ExpectErrorLine(r, 5, {"exception 02", "register not in the map or read-only"});
}

TEST_F(CtlTest, RawRequestGetsItsCrcAndTheReplyInHex) {
    auto sim = Start({"--id", "0x1234"});
    const CtlRun r = Ctl({"-p", "COM3", "raw", "000300210001"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The request is given as one string without spaces or CRC. The two data bytes 12 34 are the
    // --id given to the simulator; the CRC after them is not compared.
    EXPECT_TRUE(r.out.starts_with("00 03 02 12 34 ")) << r.out;
}

TEST_F(CtlTest, DebugModeOnAndOff) {
    auto sim = Start({});
    EXPECT_EQ(Ctl({"-p", "COM3", "debug", "on"}).out, "debug mode on\n");
    EXPECT_EQ(Ctl({"-p", "COM3", "debug", "off"}).out, "debug mode off\n");
}

TEST_F(CtlTest, DetectFindsOneModuleAtEachRateSideBySide) {
    const std::vector<std::string> rates{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                         "19200", "38400", "43000", "56000", "57600", "115200"};
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string list;
    // The index ties everything together: rate i is on port i + 1, with station 10 + i and id 1000
    // + i. For 9600, at index 5, that is COM6, station 15 and id 1005. As no two modules share
    // these numbers, results mixed up between ports would be noticed.
    for (std::size_t i = 0; i < rates.size(); ++i) {
        sims.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--rate", rates[i], "--station", std::to_string(10 + i),
                                     "--id", std::to_string(1000 + i)},
            SimProcess::kDeviceOnly));
        ASSERT_TRUE(sims.back()->started()) << sims.back()->error();
        config.map(static_cast<int>(i + 1), sims.back()->devicePath());
    }
    const CtlRun r = Ctl({"--json", "detect", "--ports", "1-12"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonArray modules = Json(r.out)["modules"].toArray();
    // Fatal, because the loop below indexes the array by position. It also expects the modules in
    // port order, although the ports are searched at the same time.
    ASSERT_EQ(modules.size(), static_cast<int>(rates.size())) << r.out;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        SCOPED_TRACE(rates[i]);
        const QJsonObject m = modules[static_cast<int>(i)].toObject();
        EXPECT_EQ(m["port"].toString().toStdString(), "COM" + std::to_string(i + 1));
        EXPECT_EQ(m["device"].toString().toStdString(), sims[i]->devicePath());
        EXPECT_EQ(m["rate"].toInt(), std::stoi(rates[i]));
        EXPECT_EQ(m["parity"].toString(), "none");
        EXPECT_EQ(m["stop_bits"].toInt(), 1);
        EXPECT_EQ(m["station"].toInt(), static_cast<int>(10 + i));
        EXPECT_EQ(m["hw_id"].toInt(), static_cast<int>(1000 + i));
    }
}

TEST_F(CtlTest, DetectThoroughFindsOtherParityAndStopBits) {
    auto sim = Start({"--rate", "19200", "--parity", "odd", "--stop", "2"});
    const CtlRun plain = Ctl({"detect", "--ports", "3"});
    // The rate alone is not enough: the plain search does not find a module with odd parity and
    // two stop bits, and the error points to the option that will.
    ExpectErrorLine(plain, 3, {"no module answered", "--thorough"});
    const CtlRun r = Ctl({"detect", "--ports", "3", "--thorough"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "19200 8O2")) << r.out;
}

TEST_F(CtlTest, WithoutAPortTheOneTheWindowRemembersIsUsed) {
    auto sim = Start({});
    // Its position among the ports that open now, as the window lists them.
    const CtlRun ports = Ctl({"--json", "ports"});
    ASSERT_EQ(ports.code, 0) << ports.err;
    // The port list is an array at the top level, so it is parsed here instead of with Json, whose
    // result is used as an object.
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(ports.out)).array();
    int position = 0;
    bool found = false;
    for (const QJsonValue& entry : list) {
        // Ports that are not free do not count towards the position. With two free ports listed
        // ahead of COM3, its position is 3.
        if (entry.toObject()["state"].toString() != "free")
            continue;
        ++position;
        found = entry.toObject()["port"].toString() == "COM3";
        if (found)
            break;
    }
    ASSERT_TRUE(found) << ports.out;
    config.remember(position);
    const CtlRun r = Ctl({"--json", "read", "ch1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json(r.out)["port"].toString(), "COM3");

    // Held by another program (the window), the remembered port is an error naming it, never
    // the next port in the list.
    QSerialPort holder(QString::fromStdString(sim->devicePath()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    for (const char* command : {"read", "save"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command};
        // save needs a file to write to; it is placed in the temporary directory so that nothing
        // is left behind.
        if (std::string(command) == "save")
            args.push_back(config.path() + "/p.qx71");
        ExpectErrorLine(
            Ctl(args), 4,
            {"the port the window remembers", "COM3 (" + sim->devicePath() + ")", "in use"});
    }
    holder.close();
    // Gone from the list altogether: said so.
    config.remember(position + 40);
    // The position is now 40 beyond that of COM3, past the end of the list unless the machine has
    // that many more free ports.
    ExpectErrorLine(Ctl({"read", "ch1"}), 4, {"the port the window remembers", "not there now"});
}

// Replies repeated, late or echoed are never taken for the answer to another request: every value
// printed with success is the one asked for, and a write is confirmed only by the module.
TEST_F(CtlTest, RepeatedLateOrEchoedRepliesNeverGiveAnotherValue) {
    {
        SCOPED_TRACE("each reply twice, 200 ms apart");
        // The expected values, 80, about 23, -40 and 0, lie so far apart that a repeated reply
        // taken for the next parameter falls outside every margin below.
        auto sim = Start({"--twice", "--rate", "1200", "--temp1", "80", "--temp2", "-40"});
        // The second timing waits 600 ms, longer than the 200 ms between a reply and its repeat,
        // so a repeat can arrive while the tool is still listening.
        for (const std::vector<std::string>& timing :
             {std::vector<std::string>{"-b", "1200"},
              std::vector<std::string>{"-b", "1200", "--timeout", "600"}}) {
            std::vector<std::string> args = timing;
            for (const char* a :
                 {"-p", "COM3", "--json", "read", "ch1", "module_temp", "ch2", "offset1", "sensor"})
                args.push_back(a);
            const CtlRun r = Ctl(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const QJsonObject o = Json(r.out);
            EXPECT_NEAR(o["ch1"].toDouble(), 80.0, 0.31) << r.out;
            EXPECT_NEAR(o["module_temp"].toDouble(), 23.0, 1.0) << r.out;
            EXPECT_NEAR(o["ch2"].toDouble(), -40.0, 0.31) << r.out;
            EXPECT_EQ(o["offset1"].toDouble(), 0.0) << r.out;
            EXPECT_EQ(o["sensor"].toString(), "PT100") << r.out;
        }
        const CtlRun set = Ctl({"-p", "COM3", "-b", "1200", "set", "offset2=-1.5"});
        EXPECT_EQ(set.code, 0) << set.err;
        EXPECT_EQ(set.out, "offset2         -1.5 °C\n");
    }
    {
        // 300 ms late: well past the first run's default wait (the line time plus 100 ms), and
        // coming while the next run, started meanwhile, waits for its own answer.
        SCOPED_TRACE("a reply too late for one run, and the next run");
        auto sim = Start({"--delay", "300", "--temp1", "80"});
        // Exits while its reply is still on the way. That reply would say 80, so the next run
        // proves that it ignored it by printing a temperature that begins with 2.
        EXPECT_EQ(Ctl({"-p", "COM3", "--retries", "0", "read", "ch1"}).code, 3);
        const CtlRun next = Ctl({"-p", "COM3", "--timeout", "800", "read", "module_temp"});
        ASSERT_EQ(next.code, 0) << next.err;
        EXPECT_TRUE(Has(next.out, "module_temp     2")) << next.out;
    }
    {
        SCOPED_TRACE("an echoing line and a silent module");
        auto sim = Start({"--echo", "--silent"});
        const CtlRun r = Ctl({"-p", "COM3", "--retries", "0", "debug", "on"});
        // The only bytes to come back are the tool's own. They look exactly like the confirmation
        // of a write, so the run must fail and say that it saw an echo.
        ExpectErrorLine(r, 3, {"echo"});
        EXPECT_EQ(r.out, "");
    }
    {
        SCOPED_TRACE("an echoing line and a module that refuses after 40 ms");
        auto sim = Start({"--echo", "--delay", "40"});
        const CtlRun r = Ctl({"-p", "COM3", "raw", "00", "06", "01", "0A", "00", "01"});
        EXPECT_EQ(r.code, 5) << r.err;
        // The echo of the 06 request arrives first and looks like success; the real answer follows
        // 40 ms later, with 86 for a refused 06 and 03 as the exception code. The bytes of the
        // request may also be given as separate arguments.
        EXPECT_TRUE(r.out.starts_with("00 86 03")) << r.out;
    }
}

TEST_F(CtlTest, AValueTheModuleChangesWhenAnotherIsWrittenIsNotConfirmed) {
    auto sim = Start({"--sensor-resets-offset"});
    const CtlRun r = Ctl({"-p", "COM3", "set", "offset1=-1.5", "sensor=K"});
    ExpectErrorLine(r, 1, {"offset1: wrote -1.5 °C", "holds 0.0 °C"});
    // Both lines show what the module holds at the end. The offset was overwritten by the later
    // sensor write, so a check made straight after its own write would have missed it.
    EXPECT_EQ(r.out, "offset1         0.0 °C\nsensor          K\n");
    // Written last, it stays.
    EXPECT_EQ(Ctl({"-p", "COM3", "set", "sensor=K", "offset1=-1.5"}).code, 0);
}

TEST_F(CtlTest, PortThatDoesNotExistIsNamedWithThePortsThatDo) {
    auto sim = Start({});
    // An unknown port name is answered with the ports that can be used, each with its device.
    ExpectErrorLine(Ctl({"-p", "COM42", "read"}), 4,
                    {"no such port: COM42", "COM3 (" + sim->devicePath() + ")"});
    ExpectErrorLine(Ctl({"-p", "/dev/qx71-none", "read"}), 4, {"no such port: /dev/qx71-none"});
}

TEST_F(CtlTest, PortInUseByAnotherProgramIsSaidSo) {
    auto sim = Start({});
    QSerialPort holder(QString::fromStdString(sim->devicePath()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    ExpectErrorLine(Ctl({"-p", "COM3", "read", "ch1"}), 4, {"in use by another program"});
    const CtlRun ports = Ctl({"--json", "ports"});
    // Listing the ports succeeds although one of them is held; being in use is a state to report,
    // not an error.
    ASSERT_EQ(ports.code, 0) << ports.err;
    EXPECT_TRUE(Has(ports.out, "\"port\": \"COM3\", \"device\": \"" + sim->devicePath()))
        << ports.out;
    EXPECT_TRUE(Has(ports.out, "\"state\": \"in use\"")) << ports.out;
    holder.close();
    EXPECT_TRUE(Has(Ctl({"--json", "ports"}).out, "\"state\": \"free\""));
}

TEST_F(CtlTest, WhileTheToolHoldsAPortTheWindowsSerialPortFindsItInUse) {
    // The window opens ports through Qt SerialPort, which honours the same lock file.
    auto sim = Start({"--silent"});
    // Started without waiting for its end, since the port has to be tried while the tool still
    // holds it.
    QProcess ctl;
    ASSERT_TRUE(StartCtl(
        ctl, {"-p", sim->devicePath(), "-v", "--timeout", "1500", "--retries", "0", "read", "ch1"},
        config.dir()));
    // Its request on the line (the trace of what it sent) says the tool has opened and locked the
    // port; it then waits at least the 1.5 s given for a reply that never comes, while the window
    // tries the port within milliseconds.
    std::string trace;
    ASSERT_TRUE(runUntil(
        [&] {
            // Each call returns only what is new, so the pieces are joined before the search; the
            // marker could arrive in two parts.
            trace += ctl.readAllStandardError().toStdString();
            return Has(trace, " ms > ");
        },
        20s))
        << trace;
    // Had the tool already ended, its lock would be gone and the attempt below would prove
    // nothing.
    ASSERT_EQ(ctl.state(), QProcess::Running);
    QSerialPort window(QString::fromStdString(sim->devicePath()));
    const bool refused = !window.open(QIODevice::ReadWrite);
    EXPECT_TRUE(refused);
    // Waits for the tool to end before the port is opened again; until then it still holds the
    // lock.
    ASSERT_TRUE(ctl.waitForFinished(20000));
    EXPECT_EQ(ctl.exitCode(), 3);
    // And free again once the tool has ended.
    EXPECT_TRUE(window.open(QIODevice::ReadWrite)) << window.errorString().toStdString();
}

TEST_F(CtlTest, PortWithoutPermissionNamesTheDialoutGroup) {
    auto sim = Start({});
    // Root opens any device, so the run drops to an unprivileged user; as another user the
    // device is made unreadable instead.
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        // Skipped, not failed: root is never refused by file modes, so without this program the
        // case cannot be set up.
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without setpriv: no way to be refused";
        // Clearing the groups matters as much as changing the user: a kept group membership could
        // still grant access to the device. Mode 0600 then shuts out everyone but the owner.
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_EQ(::chmod(sim->devicePath().c_str(), 0600), 0);
    } else {
        // With no mode bits set, even the owner is refused.
        ASSERT_EQ(::chmod(sim->devicePath().c_str(), 0), 0);
    }
    const CtlRun r = RunCtl({"-p", sim->devicePath(), "read", "ch1"}, config.dir(), prefix);
    ExpectErrorLine(r, 4, {"no permission", "dialout"});
}

TEST_F(CtlTest, HelpForTheToolAndEachCommand) {
    // The empty string stands for the tool without a command, so --help is then the only argument.
    for (const char* command : {"", "ports", "detect", "read", "set", "debug", "raw"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (*command)
            args.push_back(command);
        args.push_back("--help");
        const CtlRun r = Ctl(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.starts_with("Usage: qx71ctl")) << r.out;
    }
    // Mistakes in the command line exit with 2, the same status as a value outside its range, and
    // the message lists what would be accepted.
    ExpectErrorLine(Ctl({"read", "--parity", "mark"}), 2, {"--parity 'mark'", "none, odd or even"});
    ExpectErrorLine(Ctl({"frobnicate"}), 2, {"unknown command"});
}

}  // namespace

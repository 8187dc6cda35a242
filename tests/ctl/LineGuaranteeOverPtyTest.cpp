// What qx71ctl promises whatever the line does: never a wrong value, never a write confirmed that
// the module did not confirm. The built program against the simulator over pseudo-terminals, with
// the line conditions that used to break the promise. Real time: every limit is generous, and a
// step that has to land at a moment (a signal while a request is on its way) waits for the tool's
// own trace of that request rather than for a guessed time.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class LineGuaranteeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }
    // With its traffic log, which tells that a condition was really played.
    std::unique_ptr<SimProcess> Sim(std::vector<std::string> options) {
        options.push_back("--verbose");
        auto sim = std::make_unique<SimProcess>(std::move(options), SimProcess::kDeviceOnly);
        EXPECT_TRUE(sim->started()) << sim->error();
        return sim;
    }
    CtlRun Ctl(const std::vector<std::string>& args) { return RunCtl(args, dir_.path()); }
    // The audit log's lines (header included) that name parameter and say it was confirmed.
    std::vector<std::string> Confirmed(const std::string& parameter) const {
        std::vector<std::string> out;
        std::istringstream in(ReadAll(path("qx71tool/audit.log")));
        for (std::string line; std::getline(in, line);) {
            if (line.find("\t" + parameter + "\t") != std::string::npos &&
                line.find("\tconfirmed\t") != std::string::npos)  // operator, certificate after
                out.push_back(line);
        }
        return out;
    }

    QTemporaryDir dir_;
};

// ---------------------------------------------------------------------------------------------
// A damaged echo of the session's first request. The tool used to conclude from it that the line
// does not echo, and then took the echo of its write for the module's reply: `debug on` printed
// {"debug": true} with exit 0 and the audit log said confirmed, while the module refused the
// write (exception 04) or never answered it.

struct EchoCase {
    const char* name;
    const char* damage;  // --echo-damage
    const char* writes;  // --refuse-writes or --ignore-writes
    std::vector<std::string> command;
    const char* parameter;  // as the audit log names it
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFirstEcho : public LineGuaranteeTest,
                         public ::testing::WithParamInterface<EchoCase> {};

TEST_P(DamagedFirstEcho, WriteTheModuleDidNotTakeIsNeverConfirmed) {
    const EchoCase& c = GetParam();
    auto sim = Sim({"--echo-damage", c.damage, c.writes, "--delay", "5"});
    std::vector<std::string> args = {"-p", sim->devicePath(), "--json"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const CtlRun r = Ctl(args);
    // The write was on the line; the module takes none. (On a pseudo-terminal the read-back sent
    // at once after the echo taken for the reply can run into the write: one frame, ignored.)
    ASSERT_TRUE(sim->waitForLog("RX 00 06 ", 5s)) << sim->log();
    EXPECT_NE(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "\"debug\": true")) << r.out;
    EXPECT_EQ(Confirmed(c.parameter).size(), 0u) << ReadAll(path("qx71tool/audit.log"));
}

const std::vector<std::string> kDebugOn = {"debug", "on"};
// The module holds offset 0.0 from the start: the read-back agrees with the value not written.
const std::vector<std::string> kSetHeldOffset = {"set", "offset1=0"};

INSTANTIATE_TEST_SUITE_P(
    Line, DamagedFirstEcho,
    ::testing::Values(
        EchoCase{"BitFlipped_DebugOnRefused", "flip", "--refuse-writes", kDebugOn, "debug"},
        EchoCase{"ByteLost_DebugOnRefused", "drop", "--refuse-writes", kDebugOn, "debug"},
        EchoCase{"InTwoPackets_DebugOnRefused", "split", "--refuse-writes", kDebugOn, "debug"},
        EchoCase{"ByteZeroed_DebugOnRefused", "zero", "--refuse-writes", kDebugOn, "debug"},
        EchoCase{"BitFlipped_DebugOnUnanswered", "flip", "--ignore-writes", kDebugOn, "debug"},
        EchoCase{"InTwoPackets_DebugOnUnanswered", "split", "--ignore-writes", kDebugOn, "debug"},
        EchoCase{"BitFlipped_HeldOffsetRefused", "flip", "--refuse-writes", kSetHeldOffset,
                 "offset1"},
        EchoCase{"ByteLost_HeldOffsetRefused", "drop", "--refuse-writes", kSetHeldOffset,
                 "offset1"},
        EchoCase{"InTwoPackets_HeldOffsetRefused", "split", "--refuse-writes", kSetHeldOffset,
                 "offset1"},
        EchoCase{"ByteZeroed_HeldOffsetRefused", "zero", "--refuse-writes", kSetHeldOffset,
                 "offset1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same module and line without the damage: what the tool must still do.
TEST_F(LineGuaranteeTest, CleanEcho_AcceptedWriteConfirmedAndRefusedOneNot) {
    {
        auto sim = Sim({"--echo", "--delay", "5"});
        const CtlRun r = Ctl({"-p", sim->devicePath(), "--json", "debug", "on"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "\"debug\": true")) << r.out;
        EXPECT_EQ(Confirmed("debug").size(), 1u);
    }
    auto sim = Sim({"--echo", "--delay", "5", "--refuse-writes"});
    const CtlRun r = Ctl({"-p", sim->devicePath(), "--json", "debug", "on"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_FALSE(Has(r.out, "\"debug\": true")) << r.out;
    EXPECT_EQ(Confirmed("debug").size(), 1u);  // the first module's only
}

// ---------------------------------------------------------------------------------------------
// Runs interrupted while their requests were on their way. A module answering 70 ms after it hears
// a request answers them all, in order; whatever arrives once the next run has the port used to be
// taken by it: the next run's opening read took the answer to the interrupted run's opening read,
// and its read of offset1 the answer to the interrupted run's read of ch1, printed as
// {"offset1": 25.7} with exit 0 while the module held -1.7.

// The first run is ended firstMs after its opening read is out: soon enough that the answer comes
// once the second run has the port. The second run is ended secondMs after its read of ch1 is out,
// before the answers to both its reads: the third run, opened meanwhile, hears them.
struct InterruptCase {
    const char* name;
    int signal;
    std::vector<std::string> sim;
    std::vector<std::string> options;  // for every run
    int firstMs;
    int secondMs;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedRuns : public LineGuaranteeTest,
                        public ::testing::WithParamInterface<InterruptCase> {
  protected:
    // Runs qx71ctl with args and -v, and sends sig afterMs after its trace shows that it sent
    // request (hex, without the CRC, or its start: the opening read asks for 3 or 4). Whether the
    // signal ended it; false when the run had ended by itself, or never sent the request.
    bool Interrupt(std::vector<std::string> args, const std::string& request, int sig,
                   int afterMs) {
        args.insert(args.begin(), "-v");
        QProcess p;
        if (!StartCtl(p, args, dir_.path()))
            return false;
        std::string trace;
        const bool sent = waitUntil(
            [&] {
                p.waitForReadyRead(1);
                trace += p.readAllStandardError().toStdString();
                return Has(trace, " ms > " + request) || p.state() == QProcess::NotRunning;
            },
            20s);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        const bool running = p.state() == QProcess::Running;
        if (sent && running)
            ::kill(static_cast<pid_t>(p.processId()), sig);
        const CtlRun r = FinishCtl(p, 20000);
        return sent && running && r.code != 0;
    }
};

TEST_P(InterruptedRuns, NextRunPrintsTheTrueValue) {
    const InterruptCase& c = GetParam();
    std::vector<std::string> simOptions = {"--temp1", "27.4"};
    simOptions.insert(simOptions.end(), c.sim.begin(), c.sim.end());
    auto sim = Sim(simOptions);
    std::vector<std::string> args = {"-p", sim->devicePath()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), args.begin(), args.end());
        return more;
    };
    ASSERT_EQ(Ctl(with({"set", "offset1=-1.7"})).code, 0);
    // Whether a signal ends a run or the run finishes its read first (a stopped run lets the
    // line fall quiet, or a killed one leaves its mark), the next run must read offset1.
    Interrupt(with({"read", "ch1"}), "00 03 00 00 00 0", c.signal, c.firstMs);
    Interrupt(with({"read", "ch1"}), "00 03 00 28 00 01", c.signal, c.secondMs);
    const CtlRun r = Ctl(with({"--json", "read", "offset1"}));
    EXPECT_FALSE(Has(r.out, "25.")) << r.out;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_DOUBLE_EQ(Json(r.out)["offset1"].toDouble(), -1.7) << r.out;
}

// The worst of it: after an interrupted read of out2_value, check took the leftover answer for
// the unit's hardware number and certified "unit 2345" with a PASS, for a unit numbered 23100.
TEST_F(InterruptedRuns, CheckAfterAKilledReadCertifiesTheUnitItself) {
    auto sim = Sim({"--id", "23100", "--temp1", "25.0", "--delay", "70"});
    const std::vector<std::string> port = {"-p", sim->devicePath()};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), port.begin(), port.end());
        return more;
    };
    ASSERT_EQ(Ctl(with({"set", "out2_value=2345"})).code, 0);
    Interrupt(with({"read", "out2_value"}), "00 03 00 00 00 0", SIGKILL, 30);
    Interrupt(with({"read", "out2_value"}), "00 03 01 A5 00 01", SIGKILL, 0);

    const std::string record = dir_.path().toStdString() + "/r.csv";
    const std::string report = dir_.path().toStdString() + "/r.html";
    QProcess p;
    ASSERT_TRUE(StartCtl(p,
                         with({"check", "ch1", "--at", "25", "--tolerance", "1", "--samples", "1",
                               "--settle", "0.5:1s", "--record", record, "--report", report}),
                         dir_.path()));
    p.write("25.0\n");
    p.closeWriteChannel();
    const CtlRun r = FinishCtl(p, 30000);
    EXPECT_FALSE(Has(r.out + r.err, "2345")) << r.out << r.err;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "23100")) << r.out;
    QFile csv(QString::fromStdString(record));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const std::string rows = csv.readAll().toStdString();
    EXPECT_TRUE(Has(rows, "23100")) << rows;
    EXPECT_FALSE(Has(rows, "2345")) << rows;
}

INSTANTIATE_TEST_SUITE_P(
    Line, InterruptedRuns,
    ::testing::Values(
        InterruptCase{"Sigint", SIGINT, {"--delay", "70"}, {}, 30, 0},
        InterruptCase{"Sigkill", SIGKILL, {"--delay", "70"}, {}, 30, 0},
        InterruptCase{
            "SigintWithALongTimeout", SIGINT, {"--delay", "800"}, {"--timeout", "1000"}, 300, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// With the default station 0 every device on the line is asked. Another device answering first
// with a frame of the same function and length used to be taken for the module: `read ch1 ch2
// offset1` printed its 99.9 three times with exit 0.

TEST_F(LineGuaranteeTest, SecondDeviceAnswersStationZero_ExitsThreeAdvisingTheStation) {
    auto sim = Sim({"--phantom", "5", "--temp1", "25.7", "--temp2", "38.9"});
    const std::string dev = sim->devicePath();
    // Station 1 is the module alone: the write and its read-back are the module's.
    ASSERT_EQ(Ctl({"-p", dev, "-a", "1", "set", "offset1=-1.7"}).code, 0);

    const CtlRun r = Ctl({"-p", dev, "--json", "read", "ch1", "ch2", "offset1"});
    ASSERT_TRUE(sim->waitForLog("; phantom station 5", 5s)) << sim->log();
    EXPECT_FALSE(Has(r.out, "99.9")) << r.out;
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "more than one device answers station 0")) << r.err;
    EXPECT_TRUE(Has(r.err, "-a ")) << r.err;

    const CtlRun own = Ctl({"-p", dev, "-a", "1", "--json", "read", "ch1", "ch2", "offset1"});
    ASSERT_EQ(own.code, 0) << own.err;
    const QJsonObject o = Json(own.out);
    EXPECT_NEAR(o["ch1"].toDouble(), 25.7 - 1.7, 0.31) << own.out;
    EXPECT_NEAR(o["ch2"].toDouble(), 38.9, 0.31) << own.out;
    EXPECT_DOUBLE_EQ(o["offset1"].toDouble(), -1.7) << own.out;
}

// ---------------------------------------------------------------------------------------------
// A module whose complete, valid replies come after the default timeout (about 117 ms for a read
// at 9600 bit/s) used to be reported as silent: "saw nothing in answer to the read that opens the
// session; check power and wiring", though the trace showed the replies arriving.

// The first number after "--timeout " in text; 0 when there is none.
int TimeoutAdvised(const std::string& text) {
    std::smatch m;
    static const std::regex advice("--timeout ([0-9]+)");
    return std::regex_search(text, m, advice) ? std::stoi(m[1]) : 0;
}

TEST_F(LineGuaranteeTest, RepliesAfterTheTimeout_SaidToBeLateWithALongerTimeout) {
    auto sim = Sim({"--delay", "155"});
    const CtlRun r = Ctl({"-p", sim->devicePath(), "read", "ch1"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "late")) << r.err;
    EXPECT_GT(TimeoutAdvised(r.err), 155) << r.err;
}

// Doing one unit after another, a unit whose replies come late used to leave the tool "waiting for
// a unit" for ever, with no row. Its row now says FAIL and why.
TEST_F(LineGuaranteeTest, LateUnitInABatch_GetsAFailRowSayingLate) {
    const std::string profile = path("p.qx71"), record = path("r.csv");
    std::ofstream(profile) << "offset1 = 0.5\n";
    auto sim = Sim({"--delay", "155", "--id", "1111"});
    QProcess p;
    ASSERT_TRUE(StartCtl(
        p, {"-p", sim->devicePath(), "apply", profile, "--partial", "--each", "--record", record},
        dir_.path()));
    // A row, or the unit looked at again and again (six looks at 300 ms apart) without one.
    const auto rows = [&] {
        std::istringstream in(ReadAll(record));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.empty() ? 0 : 1;
        return n > 0 ? n - 1 : 0;
    };
    waitUntil([&] { return rows() >= 1 || sim->countInLog("] RX ") >= 40; }, 30s);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CtlRun r = FinishCtl(p);
    ASSERT_EQ(rows(), 1u) << r.out << r.err;
    const std::string csv = ReadAll(record);
    EXPECT_TRUE(Has(csv, "FAIL")) << csv;
    EXPECT_TRUE(Has(csv, "late")) << csv;
}

}  // namespace

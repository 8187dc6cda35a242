// check as a calibrator driver runs it: the built qx71ctl against the simulator following an
// inputs file, with the reference values written to its standard input one point at a time. Real
// time, so every limit is generous and the test waits for lines, never for a fixed time.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"
#include "ctl/records/Csv.h"

namespace {

// One step of the driver: what the simulated sensor sees, then the reference line typed.
struct Step {
    std::string inputs;     // "100.0 26.1"
    std::string reference;  // without its line end
    bool unplug = false;    // the simulator goes away first
};

class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        inputs = dir.path().toStdString() + "/inputs";
        Put("25.0 26.1");
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--inputs", inputs},
                                           SimProcess::kDeviceOnly);
        ASSERT_TRUE(sim->started()) << sim->error();
    }

    // Whole, under another name first: the simulator never sees half a line.
    void Put(const std::string& text) {
        {
            std::ofstream f(inputs + ".new", std::ios::trunc);
            f << text << "\n";
        }
        std::rename((inputs + ".new").c_str(), inputs.c_str());
    }

    std::vector<std::string> Args(std::vector<std::string> more) {
        std::vector<std::string> args = {"-p",       sim->devicePath(), "check",     "ch1",
                                         "--settle", "0.2:1s",          "--samples", "3"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Runs check, playing each step once the results of the steps before it are out.
    CtlRun Check(std::vector<std::string> more, const std::vector<Step>& steps) {
        QProcess p;
        if (!StartCtl(p, Args(std::move(more)), dir.path()))
            return {};
        std::string out;
        const auto points = [&out] {
            int n = 0;
            std::istringstream lines(out);
            for (std::string l; std::getline(lines, l);)
                n += l.starts_with("as found  ") || l.starts_with("as left  ");
            return n;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            while (points() < static_cast<int>(i) && p.state() != QProcess::NotRunning &&
                   std::chrono::steady_clock::now() < deadline) {
                p.waitForReadyRead(200);
                out += p.readAllStandardOutput().toStdString();
            }
            if (p.state() == QProcess::NotRunning)
                break;
            Put(steps[i].inputs);
            if (steps[i].unplug)
                sim->stop(SIGTERM);
            p.write(QByteArray::fromStdString(steps[i].reference + "\n"));
        }
        p.closeWriteChannel();
        CtlRun r = FinishCtl(p, 120000);
        r.out = out + r.out;
        return r;
    }

    std::string ReadOffset() {
        const CtlRun r = RunCtl({"-p", sim->devicePath(), "read", "offset1"}, dir.path());
        return r.out;
    }

    QTemporaryDir dir;
    std::string inputs;
    std::unique_ptr<SimProcess> sim;
};

std::vector<std::vector<std::string>> Rows(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(f, line);) {
        if (line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        if (line.ends_with('\r'))
            line.pop_back();
        std::vector<std::string> fields;
        EXPECT_TRUE(qx71::SplitCsvLine(line, fields)) << line;
        rows.push_back(fields);
    }
    return rows;
}

TEST_F(CheckTest, ThreePointsWithinTolerancePassAndNothingIsWritten) {
    const CtlRun r = Check({"--at", "0,100,200", "--tolerance", "0.5", "--adjust"},
                           {{"0.0 26.1", ""}, {"100.0 26.1", "100.0"}, {"200.0 26.1", "200"}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "as found  0.0 °C: reference 0.00, reading ")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  200.0 °C: reference 200.00, reading ")) << r.out;
    EXPECT_TRUE(Has(r.out, "PASS: every point within ±0.50 °C as found; nothing was written"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "FAIL")) << r.out;
    EXPECT_TRUE(Has(ReadOffset(), "0.0 °C"));
}

TEST_F(CheckTest, OutOfToleranceIsAdjustedReadBackAndPassesAsLeftWithRecordRows) {
    const std::string record = dir.path().toStdString() + "/check.csv";
    // The sensor reads 1.2 degrees high at every point.
    const std::vector<Step> high = {
        {"1.2 26.1", "0"}, {"101.2 26.1", "100"}, {"201.2 26.1", "200"}};
    std::vector<Step> steps = high;
    steps.insert(steps.end(), high.begin(), high.end());
    const CtlRun r =
        Check({"--at", "0,100,200", "--tolerance", "0.5", "--adjust", "--record", record}, steps);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "written and read back")) << r.out;
    EXPECT_TRUE(Has(r.out, "PASS: every point within ±0.50 °C as left")) << r.out;

    // The offset the module holds now is the one the record and the output name.
    const std::string held = ReadOffset();
    EXPECT_TRUE(Has(held, "-0.9") || Has(held, "-1.0") || Has(held, "-1.1") || Has(held, "-1.2") ||
                Has(held, "-1.3") || Has(held, "-1.4") || Has(held, "-1.5"))
        << held;
    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][12], "phase");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 16u);
        EXPECT_EQ(rows[i][5], "ch1");
        EXPECT_EQ(rows[i][12], i <= 3 ? "as found" : "as left");
        EXPECT_EQ(rows[i][11], i <= 3 ? "FAIL" : "PASS");
        EXPECT_EQ(rows[i][13], "0.0");
        if (i > 3) {
            EXPECT_TRUE(Has(held, rows[i][14] + " °C")) << rows[i][14] << " vs " << held;
        }
    }
}

TEST_F(CheckTest, ACorrectionBeyondTheOffsetRangeFailsAndWritesNothing) {
    const CtlRun r = Check({"--at", "0,100", "--tolerance", "0.5", "--adjust"},
                           {{"15.0 26.1", "0"}, {"115.0 26.1", "100"}});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "beyond its range -12.8..12.7")) << r.out;
    EXPECT_TRUE(Has(r.out, "needs attention, nothing was written")) << r.out;
    EXPECT_FALSE(Has(r.out, "as left")) << r.out;
    EXPECT_TRUE(Has(ReadOffset(), "0.0 °C"));
}

TEST_F(CheckTest, AnOpenSensorOrAReferenceThatIsNoNumberFailsThatPointOnly) {
    const CtlRun r = Check({"--at", "0,100,200", "--tolerance", "0.5", "--adjust"},
                           {{"0.0 26.1", "0"}, {"open 26.1", "100"}, {"200.0 26.1", "2OO"}});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "as found  0.0 °C: reference 0.00, reading")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  100.0 °C: reference 100.00, FAIL (open sensor")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  200.0 °C: FAIL (the reference '2OO' is not a number)"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "no offset can be computed")) << r.out;
    EXPECT_TRUE(Has(ReadOffset(), "0.0 °C"));
}

TEST_F(CheckTest, AModuleGoneAtAPointFailsItWithTheReasonAndStopsTheCheck) {
    const std::string record = dir.path().toStdString() + "/check.csv";
    const CtlRun r = Check({"--at", "0,100", "--tolerance", "0.5", "--record", record},
                           {{"0.0 26.1", "0"}, {"100.0 26.1", "100", true}});
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "failed while in use")) << r.err;
    EXPECT_FALSE(Has(r.out, "as found  100.0")) << r.out;
    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][11], "FAIL");
    EXPECT_EQ(rows[2][8], "") << "no reading, never a number";
    EXPECT_EQ(rows[2][15], "no reply");
}

TEST_F(CheckTest, InputThatEndsStopsWithALineAndWritesNothing) {
    const CtlRun r =
        Check({"--at", "0,100", "--tolerance", "0.5", "--adjust"}, {{"0.0 26.1", "0"}});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "standard input ended before the reference for 100.0 °C")) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was written")) << r.err;
}

// Before any point: a module that never answers, and a record that cannot be one.
TEST(CheckFailures, NoReplyOrAnUnusableRecordStopsBeforeAnyPointWithOneLine) {
    QTemporaryDir dir;
    SimProcess silent({"--silent"}, SimProcess::kDeviceOnly);
    ASSERT_TRUE(silent.started()) << silent.error();
    const std::vector<std::string> check = {"-p",  silent.devicePath(), "check", "ch1", "--at",
                                            "100", "--tolerance",       "0.5"};
    CtlRun r = RunCtl(check, dir.path());
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(r.err.starts_with("qx71ctl: no reply to the read of hw_id")) << r.err;
    EXPECT_FALSE(Has(r.out, "as found")) << r.out;

    std::vector<std::string> recorded = check;
    recorded.insert(recorded.end(), {"--record", dir.path().toStdString()});
    r = RunCtl(recorded, dir.path());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
}

}  // namespace

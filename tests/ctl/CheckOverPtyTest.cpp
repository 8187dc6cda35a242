// check as a calibrator driver runs it: the built qx71ctl against the simulator following an
// inputs file, with the reference values written to its standard input one point at a time. Real
// time, so every limit is generous and the test waits for lines, never for a fixed time.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"
#include "ctl/calibrate/Uncertainty.h"
#include "ctl/records/Csv.h"
#include "store/Store.h"

namespace {

// One step of the driver: what the simulated sensor sees, then the reference line typed.
struct Step {
    std::string inputs;     // "100.0 26.1"
    std::string reference;  // without its line end
    bool unplug = false;    // the simulator goes away first
    bool stop = false;      // Ctrl+C instead of the reference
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
            if (steps[i].stop) {
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                break;
            }
            if (steps[i].unplug)
                sim->stop(SIGTERM);
            p.write(QByteArray::fromStdString(steps[i].reference + "\n"));
        }
        p.closeWriteChannel();
        CtlRun r = FinishCtl(p, 120000);
        r.out = out + r.out;
        return r;
    }

    // The store the runs of this test record in (XDG_DATA_HOME is the test's folder).
    qx71::store::Store Records() {
        auto store =
            qx71::store::Store::Open("sqlite:" + dir.path().toStdString() + "/qx71tool/records.db");
        EXPECT_TRUE(store) << store.error();
        return std::move(*store);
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

// The index of a column in a record's header.
std::size_t Col(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
    const auto at = std::find(rows.at(0).begin(), rows.at(0).end(), name);
    EXPECT_NE(at, rows.at(0).end()) << name;
    return static_cast<std::size_t>(at - rows.at(0).begin());
}

TEST_F(CheckTest, ThreePointsWithinTolerancePassAndNothingIsWritten) {
    const CtlRun r = Check({"--at", "0,100,200", "--tolerance", "0.5", "--adjust"},
                           {{"0.0 26.1", "0.00"}, {"100.0 26.1", "100.0"}, {"200.0 26.1", "200"}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The reference as typed.
    EXPECT_TRUE(Has(r.out, "as found  0.0 °C: reference 0.00, reading ")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  200.0 °C: reference 200, reading ")) << r.out;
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
    // Three points as found, the offset's write before it is sent and once read back, three
    // points as left.
    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), rows[0].size());
        const char* phase = i <= 3 ? "as found" : i <= 5 ? "offset write" : "as left";
        EXPECT_EQ(rows[i][Col(rows, "channel")], "ch1");
        EXPECT_EQ(rows[i][Col(rows, "phase")], phase);
        EXPECT_EQ(rows[i][Col(rows, "verdict")], i <= 3 ? "FAIL" : i <= 5 ? "" : "PASS");
        EXPECT_EQ(rows[i][Col(rows, "offset_before")], "0.0");
        const std::string after = rows[i][Col(rows, "offset_after")];
        if (i <= 3) {
            EXPECT_EQ(after, "") << "as found, the offset after the run is not known yet";
        } else {
            EXPECT_TRUE(Has(held, after + " °C")) << after << " vs " << held;
        }
        if (i == 4) {
            EXPECT_TRUE(Has(rows[i][Col(rows, "reason")], "it may hold"));
        }
        if (i == 5) {
            EXPECT_EQ(rows[i][Col(rows, "reason")], "written and read back");
        }
        // One certificate for the run: every row carries its number.
        EXPECT_EQ(rows[i][Col(rows, "certificate")], rows[1][Col(rows, "certificate")]);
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

// The open sensor last: a point is measured as soon as the one before is printed, and the channel
// the driver has not moved yet would read open at its first reading.
TEST_F(CheckTest, AnOpenSensorOrAReferenceThatIsNoNumberFailsThatPointOnly) {
    const CtlRun r = Check({"--at", "0,200,100", "--tolerance", "0.5", "--adjust"},
                           {{"0.0 26.1", "0"}, {"200.0 26.1", "2OO"}, {"open 26.1", "100"}});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "as found  0.0 °C: reference 0, reading")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  100.0 °C: reference 100, FAIL (open sensor")) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("as found  200\\.0 °C: reading 2[0-9.]+, FAIL \\(the reference '2OO' "
                          "is not a number\\)")))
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
    EXPECT_EQ(rows[2][Col(rows, "verdict")], "FAIL");
    EXPECT_EQ(rows[2][Col(rows, "reading")], "") << "no reading, never a number";
    EXPECT_EQ(rows[2][Col(rows, "reason")], "no reply");
}

TEST_F(CheckTest, InputThatEndsStopsWithALineAndWritesNothing) {
    const CtlRun r =
        Check({"--at", "0,100", "--tolerance", "0.5", "--adjust"}, {{"0.0 26.1", "0"}});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "standard input ended before the reference for 100.0 °C")) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was written")) << r.err;
}

// The text of a PDF as pdftotext gives it; empty when it cannot.
std::string PdfText(const std::string& pdf) {
    QProcess p;
    p.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().toStdString();
}

bool HavePdfToText() {
    QProcess p;
    p.start("pdftotext", {"-v"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The head of an HTML report's first certificate as label -> value, from its
// <th>label</th><td>value</td> rows.
std::map<std::string, std::string> HeadFields(const std::string& html) {
    std::map<std::string, std::string> fields;
    const std::regex row("<th[^>]*>([^<]*)</th><td>([^<]*)</td></tr>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row);
         it != std::sregex_iterator(); ++it)
        fields.emplace((*it)[1], (*it)[2]);  // the first page's
    return fields;
}

const std::regex kLocalTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// The adjusted check as a PDF an inspector signs: every field of the sign-off, the unit, the
// changed offset marked, as found and as left with units; a second run never replaces it.
TEST_F(CheckTest, ThePdfCertificateHoldsEveryFieldAndIsNeverReplaced) {
    if (!HavePdfToText())
        GTEST_SKIP() << "pdftotext (Debian poppler-utils) is not installed: the PDF is not read";
    const std::string pdf = dir.path().toStdString() + "/check.pdf";
    const std::string record = dir.path().toStdString() + "/check.csv";
    const std::vector<std::string> options = {
        "--at",          "0,100",           "--tolerance", "0.5",        "--adjust", "--record",
        record,          "--report",        pdf,           "--operator", "Ann Ek",   "--reference",
        "TC-7 no. 4711", "--reference-due", "2099-06-30",  "--ambient",  "22.5"};
    const std::vector<Step> high = {{"1.2 26.1", "0"}, {"101.2 26.1", "100"}};
    std::vector<Step> steps = high;
    steps.insert(steps.end(), high.begin(), high.end());
    const CtlRun r = Check(options, steps);
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 7u);  // two points as found, the offset's write twice, two as left
    const std::string number = rows[1][Col(rows, "certificate")];
    const std::string hw = rows[1][Col(rows, "hw_id")];
    EXPECT_EQ(number.substr(0, hw.size() + 1), hw + "-");
    EXPECT_EQ(rows[1][Col(rows, "operator")], "Ann Ek");
    EXPECT_EQ(rows[1][Col(rows, "reference_instrument")], "TC-7 no. 4711");
    EXPECT_EQ(rows[1][Col(rows, "ambient_c")], "22.5");
    EXPECT_EQ(rows[1][Col(rows, "sensor")], "PT100");
    const std::string version = RunCtl({"--version"}, dir.path()).out;  // "qx71ctl 1.2.3\n"
    EXPECT_EQ("qx71ctl " + rows[1][Col(rows, "version")] + "\n", version);

    const std::string text = PdfText(pdf);
    ASSERT_FALSE(text.empty()) << "pdftotext read nothing from " << pdf;
    for (const std::string& field :
         {number, std::string("Ann Ek"), std::string("TC-7 no. 4711"), std::string("2099-06-30"),
          std::string("22.5 °C"), version.substr(0, version.size() - 1), hw, std::string("PT100"),
          std::string("* offset1"), std::string("±0.50 °C"), std::string("Result: PASS"),
          std::string("Performed by"), std::string("Authorised signatory"),
          std::string("Signature"), std::string("Date")})
        EXPECT_TRUE(Has(text, field)) << field << " not in\n" << text;
    EXPECT_TRUE(std::regex_search(text, kLocalTime)) << text;
    EXPECT_FALSE(Has(text, "OVERDUE")) << text;
    EXPECT_FALSE(Has(text, "no reading")) << text;

    // Its pages are kept beside it, so that a later run adds its own; a PDF whose pages are not
    // there (an earlier version's) is never replaced: nothing is sent, the file stays as it was.
    EXPECT_TRUE(Has(ReadAll(pdf + ".html"), number)) << "the pages beside the PDF";
    std::remove((pdf + ".html").c_str());
    const std::string before = FileBytes(pdf);
    const CtlRun again =
        RunCtl(Args({"--at", "0", "--tolerance", "0.5", "--report", pdf}), dir.path());
    EXPECT_EQ(again.code, 2) << again.err;
    EXPECT_TRUE(Has(again.err, pdf + " already holds certificates")) << again.err;
    EXPECT_TRUE(Has(again.err, "nothing was sent")) << again.err;
    EXPECT_EQ(FileBytes(pdf), before);
}

// A check that fails as found, without --adjust, as an HTML certificate: FAIL, why at the point,
// what was not given said so; a second run adds its page and takes the next number.
TEST_F(CheckTest, TheHtmlCertificateOfAFailedCheckSaysWhyAndKeepsEarlierPages) {
    const std::string html = dir.path().toStdString() + "/check.html";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const CtlRun r =
            Check({"--at", "0", "--tolerance", "0.5", "--report", html}, {{"1.2 26.1", "0"}});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // The number to write on the unit, said where the user reads.
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex("\ncertificate [0-9]+-[0-9]{8}-00" +
                                                std::to_string(run) + ": FAIL, in " + html + "\n")))
            << r.out;
    }
    const std::string page = FileBytes(html);
    const auto head = HeadFields(page);
    EXPECT_TRUE(head.at("Certificate number").ends_with("-001")) << page;
    EXPECT_EQ(head.at("Date of calibration"), head.at("Date of issue").substr(0, 10));
    EXPECT_EQ(head.at("Reference instrument"), "not given");
    EXPECT_EQ(head.at("Ambient"), "not given");
    EXPECT_TRUE(std::regex_match(head.at("Date of issue"), kLocalTime)) << head.at("Date of issue");
    EXPECT_TRUE(Has(page, "Result: <span class=\"FAIL\">")) << page;
    EXPECT_TRUE(Has(page, "<li>0.0 °C: as found: error beyond ±0.50 °C</li>")) << page;
    EXPECT_TRUE(Has(page, "-002</td>")) << "the second run's number";
    EXPECT_LT(page.find("-001</td>"), page.find("-002</td>"));
    EXPECT_FALSE(Has(page, "* offset1")) << "nothing was changed";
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

    // A record of the layout before certificates is named as such and left as it was.
    const std::string earlier = dir.path().toStdString() + "/earlier.csv";
    const std::string earlierRow =
        "\xEF\xBB\xBFtime,port,device,station,hw_id,channel,nominal,reference,reading,error,"
        "tolerance,verdict,phase,offset_before,offset_after,reason\r\n"
        "2026-12-13T10:00:00.000+00:00,COM3,/dev/ttyUSB0,0,1,ch1,0.00,0.00,0.10,0.10,0.50,PASS,"
        "as found,0.0,0.0,\r\n";
    {
        std::ofstream f(earlier, std::ios::binary);
        f << earlierRow;
    }
    recorded = check;
    recorded.insert(recorded.end(), {"--record", earlier});
    r = RunCtl(recorded, dir.path());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Has(r.err, earlier + " holds rows of an earlier qx71ctl")) << r.err;
    EXPECT_TRUE(Has(r.err, "give a new --record file")) << r.err;
    EXPECT_EQ(FileBytes(earlier), earlierRow);

    // An overdue reference is refused before anything is sent (the module would not answer).
    std::vector<std::string> overdue = check;
    overdue.insert(overdue.end(), {"--reference", "TC-7", "--reference-due", "2020-01-31"});
    r = RunCtl(overdue, dir.path());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("qx71ctl: TC-7 was due for calibration on 2020-01-31")) << r.err;
    EXPECT_TRUE(Has(r.err, "--allow-overdue-reference")) << r.err;
    // Allowed, it is said, and the run goes on to the module.
    overdue.push_back("--allow-overdue-reference");
    r = RunCtl(overdue, dir.path());
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "qx71ctl: warning: TC-7 was due for calibration on 2020-01-31"))
        << r.err;
}

// The faults a record used to hide, each against the record file and the store.

// Stopped after the offset was written and before the first point as left: the record says the
// module may hold the new offset from the moment it was sent, and the store has the write.
TEST_F(CheckTest, AStopAfterTheOffsetWasWrittenPutsItBackAndLeavesEveryWriteInTheRecord) {
    const std::string record = dir.path().toStdString() + "/check.csv";
    const CtlRun r =
        Check({"--at", "0,100", "--tolerance", "0.5", "--adjust", "--record", record},
              {{"1.0 26.1", "0"}, {"101.0 26.1", "100"}, {"1.0 26.1", "", false, true}});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The adjustment was never checked as left: it is not left in the unit.
    const std::string held = ReadOffset();
    ASSERT_TRUE(Has(held, " 0.0 °C")) << held;
    const auto rows = Rows(record);
    std::vector<std::pair<std::string, std::string>> writes;  // offset after, reason
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][Col(rows, "phase")] != "offset write")
            continue;
        EXPECT_EQ(rows[i][Col(rows, "offset_before")], "0.0");
        writes.emplace_back(rows[i][Col(rows, "offset_after")], rows[i][Col(rows, "reason")]);
    }
    ASSERT_EQ(writes.size(), 4u) << ReadAll(record);
    EXPECT_EQ(writes[0].first, "-1.0");
    EXPECT_TRUE(Has(writes[0].second, "may hold -1.0")) << writes[0].second;
    EXPECT_EQ(writes[1], std::make_pair(std::string("-1.0"), std::string("written and read back")));
    EXPECT_EQ(writes[2].first, "0.0");
    EXPECT_TRUE(Has(writes[2].second, "may hold 0.0")) << writes[2].second;
    EXPECT_EQ(writes[3],
              std::make_pair(std::string("0.0"), std::string("put back as found and read back")));

    auto store = Records();
    auto runs = store.runs({});
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    auto w = store.writes(runs->front().run.id);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 2u);
    ASSERT_TRUE(runs->front().end);
    const std::pair<const char*, const char*> values[] = {{"0.0 °C", "-1.0 °C"},
                                                          {"-1.0 °C", "0.0 °C"}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*w)[i].write.parameter, "offset1");
        EXPECT_EQ((*w)[i].write.oldValue, values[i].first);
        EXPECT_EQ((*w)[i].write.newValue, values[i].second);
        EXPECT_EQ((*w)[i].result, qx71::store::WriteResult::kConfirmed);
        EXPECT_EQ((*w)[i].write.certificate, runs->front().end->certificate);
    }
    EXPECT_EQ(runs->front().end->verdict, qx71::store::Verdict::kFail);
}

// What was typed is kept and shown with the digits the verdict needs: 0.896 against a reading
// of 1.4 is an error of +0.504, beyond ±0.50, never "0.90, +0.50, FAIL". A blank line on a pipe is
// no reading of the reference.
TEST_F(CheckTest, EveryRecordedPointReproducesItsVerdict) {
    const std::string record = dir.path().toStdString() + "/check.csv";
    const CtlRun r = Check({"--at", "0,100", "--tolerance", "0.5", "--record", record},
                           {{"1.4 26.1", "0.896"}, {"100.0 26.1", ""}});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "reference 0.896, reading 1.40, error +0.504 °C, FAIL")) << r.out;
    EXPECT_TRUE(Has(r.out, "100.0 °C: reading 100.00, FAIL (no reference given)")) << r.out;
    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][Col(rows, "reference")], "0.896");
    EXPECT_EQ(rows[1][Col(rows, "error")], "+0.504");
    EXPECT_EQ(rows[1][Col(rows, "reference_exact")], "0.896");
    EXPECT_EQ(rows[1][Col(rows, "reading_exact")], "1.4");
    EXPECT_EQ(rows[2][Col(rows, "reference")], "");
    EXPECT_EQ(rows[2][Col(rows, "verdict")], "FAIL");

    auto store = Records();
    auto runs = store.runs({});
    ASSERT_TRUE(runs && runs->size() == 1u);
    auto points = store.points(runs->front().run.id);
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), 2u);
    for (const qx71::store::Point& p : *points) {
        SCOPED_TRACE(p.nominal);
        EXPECT_EQ(p.samples.size(), p.mean ? 3u : 0u);
        // The verdict follows from the numbers kept, unrounded.
        const bool pass = p.mean && p.reference && std::fabs(*p.mean - *p.reference) <= p.tolerance;
        EXPECT_EQ(p.verdict, pass ? qx71::store::Verdict::kPass : qx71::store::Verdict::kFail);
    }
    EXPECT_EQ((*points)[0].referenceText, "0.896");
    EXPECT_DOUBLE_EQ(*(*points)[0].mean, 1.4);
    EXPECT_EQ((*points)[1].referenceText, "");
    EXPECT_FALSE((*points)[1].reference) << "a blank line is no reference";
}

// A unit that does not answer still gets its run and its certificate, FAIL with the reason, and
// a row per point in the record.
TEST_F(CheckTest, ARunThatNeverReachedTheUnitEndsWithItsCertificate) {
    SimProcess silent({"--silent"}, SimProcess::kDeviceOnly);
    ASSERT_TRUE(silent.started()) << silent.error();
    const std::string record = dir.path().toStdString() + "/silent.csv";
    const CtlRun r = RunCtl({"-p", silent.devicePath(), "--retries", "0", "check", "ch1", "--at",
                             "0,100", "--tolerance", "0.5", "--record", record},
                            dir.path());
    EXPECT_EQ(r.code, 3) << r.err;
    const auto rows = Rows(record);
    ASSERT_EQ(rows.size(), 3u) << ReadAll(record);
    EXPECT_EQ(rows[1][Col(rows, "verdict")], "FAIL");
    EXPECT_TRUE(Has(rows[1][Col(rows, "reason")], "no reply before the unit was read"));
    const std::string number = rows[1][Col(rows, "certificate")];
    EXPECT_TRUE(number.starts_with("unknown-")) << number;

    auto store = Records();
    auto run = store.runByCertificate(number);
    ASSERT_TRUE(run && *run) << number;
    ASSERT_TRUE((*run)->end);
    EXPECT_EQ((*run)->end->verdict, qx71::store::Verdict::kFail);
    EXPECT_TRUE(Has(r.out, "certificate " + number + ": FAIL, in the records store")) << r.out;
}

// An adjustment never leaves the unit worse than found: a reference far from its point is a
// typing slip, not a measurement; errors that no one offset can bring within tolerance get no
// offset; an adjustment whose as-left check fails is put back unless it is to be kept.
TEST_F(CheckTest, AnAdjustmentNeverLeavesTheUnitWorseThanFound) {
    const std::vector<Step> high = {{"1.2 26.1", "0"}, {"101.2 26.1", "100"}};
    const std::vector<Step> leftFails = {{"1.2 26.1", "1.0"}, {"101.2 26.1", "100"}};
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<Step> steps;
        int code;
        const char* said;
        const char* held;  // offset1 after the run; null: the adjustment, not 0.0
    } cases[] = {
        {"a typing slip at 0 °C",
         {},
         {{"1.2 26.1", "10.0"}, {"101.2 26.1", "100.00"}},
         1,
         "the reference 10.0 is 10.00 °C from the point",
         "0.0 °C"},
        {"errors no offset can correct",
         {},
         {{"0.2 26.1", "0"}, {"101.7 26.1", "100"}},
         1,
         "not correctable by an offset",
         "0.0 °C"},
        {"an as-left check that fails",
         {},
         {high[0], high[1], leftFails[0], leftFails[1]},
         1,
         "offset1 put back to 0.0 °C as found",
         "0.0 °C"},
        {"kept when asked",
         {"--keep-adjustment"},
         {high[0], high[1], leftFails[0], leftFails[1]},
         1,
         "kept at the operator's request",
         nullptr},
        {"a large adjustment, said",
         {},
         {{"8.0 26.1", "0"}, {"108.0 26.1", "100"}, {"8.0 26.1", "0"}, {"108.0 26.1", "100"}},
         0,
         "more than half of the ±12.8 °C an offset can correct",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunCtl({"-p", sim->devicePath(), "set", "offset1=0.0"}, dir.path()).code, 0);
        std::vector<std::string> options = {"--at", "0,100", "--tolerance", "0.5", "--adjust"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CtlRun r = Check(options, c.steps);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.said)) << r.out << r.err;
        const std::string held = ReadOffset();
        EXPECT_TRUE(c.held ? Has(held, c.held) : !Has(held, " 0.0 °C")) << held;
    }
}

// A laboratory's certificate: refused before anything is sent when the laboratory asks for the
// reference's calibration and it is not given; otherwise the lab, the unit, the reference and its
// traceability, each point's uncertainty and verdict under a guard band, the budgets, on pages
// that each carry the number and "page x of y", with the same values in the JSON beside it.
TEST_F(CheckTest, TheLaboratorysCertificateStatesItsUncertaintyRuleAndTraceability) {
    const std::string lab = dir.path().toStdString() + "/lab.conf";
    {
        std::ofstream f(lab);
        f << "name = Calibration Laboratory North\naddress = 1 Harbour Road\n"
             "accreditation = D-K-12345-01-00\naccreditation_body = National Body\n"
             "require_reference = yes\n";
    }
    const std::vector<std::string> reference = {"--lab",
                                                lab,
                                                "--reference",
                                                "TC-7 no. 4711",
                                                "--reference-due",
                                                "2099-06-30",
                                                "--reference-uncertainty",
                                                "0.1@2"};
    CtlRun refused = RunCtl(Args([&] {
                                auto a = reference;
                                a.insert(a.end(), {"--at", "0", "--tolerance", "0.5"});
                                return a;
                            }()),
                            dir.path());
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, "--reference-certificate not given")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "nothing was sent")) << refused.err;
    EXPECT_FALSE(Has(refused.out, "as found")) << refused.out;

    const std::string pdf = dir.path().toStdString() + "/lab.pdf";
    const std::string json = dir.path().toStdString() + "/lab.json";
    const std::string record = dir.path().toStdString() + "/lab.csv";
    std::vector<std::string> options = reference;
    options.insert(options.end(), {"--reference-certificate",
                                   "C-2026-0815",
                                   "--decision",
                                   "guarded",
                                   "--at",
                                   "0,100",
                                   "--tolerance",
                                   "0.5",
                                   "--adjust",
                                   "--serial",
                                   "SN-1",
                                   "--asset",
                                   "A-7",
                                   "--customer",
                                   "ACME Ltd",
                                   "--approver",
                                   "Dr. Q",
                                   "--report",
                                   pdf,
                                   "--report",
                                   json,
                                   "--record",
                                   record});
    const std::vector<Step> high = {{"1.2 26.1", "0"}, {"101.2 26.1", "100"}};
    std::vector<Step> steps = high;
    steps.insert(steps.end(), high.begin(), high.end());
    const CtlRun r = Check(options, steps);

    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadAll(json)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray certificates = doc.object()["certificates"].toArray();
    ASSERT_EQ(certificates.size(), 1);
    const QJsonObject c = certificates[0].toObject();
    const std::string number = c["number"].toString().toStdString();
    const std::string result = c["result"].toString().toStdString();
    // The exit status follows the result, and the result its points.
    EXPECT_EQ(r.code, result == "PASS" ? 0 : 1) << r.out << r.err;
    const std::string text = PdfText(pdf);
    int points = 0;
    for (const QJsonValue row : c["rows"].toArray()) {
        const QJsonObject o = row.toObject();
        if (o["tolerance"].toString().isEmpty())
            continue;
        ++points;
        for (const char* phase : {"as_found", "as_left"}) {
            const QJsonObject p = o[phase].toObject();
            SCOPED_TRACE(o["item"].toString().toStdString() + " " + phase);
            const std::string value = p["value"].toString().toStdString();
            const std::string u = p["uncertainty"].toString().toStdString();
            ASSERT_FALSE(u.empty()) << "every point measured states its U";
            // The verdict follows from the numbers the certificate shows, under the rule stated.
            const double e = std::stod(p["error"].toString().toStdString());
            const qx71::Decision d =
                qx71::Decide(qx71::DecisionRule::kGuarded, e, 0.5, std::stod(u));
            EXPECT_EQ(p["verdict"].toString().toStdString(), qx71::DecisionText(d));
            for (const std::string& shown : {value, u, p["error"].toString().toStdString()})
                EXPECT_TRUE(Has(text, shown)) << shown << " not in the PDF";
        }
    }
    EXPECT_EQ(points, 2);
    // The record reproduces each verdict from its own columns: the error as shown, U and the rule.
    const auto rows = Rows(record);
    int judged = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][Col(rows, "phase")] == "offset write")
            continue;
        ++judged;
        EXPECT_EQ(rows[i][Col(rows, "decision")], "guarded");
        const qx71::Decision d =
            qx71::Decide(qx71::DecisionRule::kGuarded, std::stod(rows[i][Col(rows, "error")]),
                         std::stod(rows[i][Col(rows, "tolerance")]),
                         std::stod(rows[i][Col(rows, "uncertainty")]));
        EXPECT_EQ(rows[i][Col(rows, "verdict")], qx71::DecisionText(d)) << i;
    }
    EXPECT_EQ(judged, 4);
    EXPECT_EQ(c["unit"].toObject()["station"].toString(), "1");
    EXPECT_EQ(c["budgets"].toArray().size(), 4) << "a budget for each point in each phase";
    for (const QJsonValue b : c["budgets"].toArray()) {
        // The reference is read once the channel is steady and its samples are taken.
        const QString readings = b.toObject()["readings_at"].toString();
        const QString reference = b.toObject()["reference_at"].toString();
        EXPECT_FALSE(readings.isEmpty());
        EXPECT_LE(readings, reference);
    }
    for (const std::string& field :
         {number, std::string("Calibration Laboratory North"), std::string("D-K-12345-01-00"),
          std::string("1 (addressed as 0)"), std::string("SN-1"), std::string("A-7"),
          std::string("ACME Ltd"), std::string("Dr. Q"), std::string("C-2026-0815"),
          std::string("Guarded acceptance"), std::string("Annex: uncertainty budgets"),
          std::string("The results relate only to the item calibrated"),
          std::string("End of certificate " + number), std::string("Result: " + result)})
        EXPECT_TRUE(Has(text, field)) << field << " not in\n" << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("--[a-z]"))) << "no command-line advice";
    if (result == "PASS") {
        EXPECT_TRUE(Has(text, "As found out of tolerance, adjusted")) << text;
        EXPECT_FALSE(Has(text, "Points not passed")) << text;
    }
    // Every page names the certificate and counts its pages.
    std::vector<std::string> pages;
    for (std::size_t at = 0, end; (end = text.find('\f', at)) != std::string::npos; at = end + 1)
        pages.push_back(text.substr(at, end - at));
    ASSERT_GE(pages.size(), 2u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(Has(pages[i], "Certificate " + number)) << pages[i];
        EXPECT_TRUE(
            Has(pages[i], "page " + std::to_string(i + 1) + " of " + std::to_string(pages.size())))
            << pages[i];
    }
    auto store = Records();
    auto page = store.document(number);
    ASSERT_TRUE(page && *page) << number;
    EXPECT_TRUE(Has((*page)->body, "Annex: uncertainty budgets"));
}

}  // namespace

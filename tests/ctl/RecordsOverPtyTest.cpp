// The records of runs that overlap, and of a store that cannot be reached: the built qx71ctl
// against simulators, several at once, sharing one records store and one report file. Real time,
// generous limits.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"
#include "store/Store.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The certificate numbers a report's pages carry, in order.
std::vector<std::string> NumbersIn(const std::string& html) {
    std::vector<std::string> out;
    const std::regex number(">([0-9]+-[0-9]{8}-[0-9]{3,})<");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), number);
         it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

class RecordsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const std::string& name) const {
        return dir.path().toStdString() + "/" + name;
    }

    // n apply runs at once, each on a simulator of its own, every unit with one hardware number
    // (so that every number comes from the same sequence), all with the same report and record.
    std::vector<CtlRun> ApplyAtOnce(int n, const std::string& report) {
        std::vector<std::unique_ptr<SimProcess>> sims;
        for (int i = 0; i < n; ++i) {
            sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--id", "4711"},
                                                        SimProcess::kDeviceOnly));
            EXPECT_TRUE(sims.back()->started()) << sims.back()->error();
        }
        { std::ofstream(path("p.qx71")) << "offset1 = 0.5\n"; }
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < n; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            EXPECT_TRUE(StartCtl(*runs.back(),
                                 {"-p", sims[i]->devicePath(), "apply", path("p.qx71"), "--partial",
                                  "--report", report, "--record", path("shared.csv")},
                                 dir.path()));
        }
        std::vector<CtlRun> out;
        for (auto& r : runs)
            out.push_back(FinishCtl(*r, 120000));
        return out;
    }

    qx71::store::Store Records() {
        auto store = qx71::store::Store::Open("sqlite:" + path("qx71tool/records.db"));
        EXPECT_TRUE(store) << store.error();
        return std::move(*store);
    }

    QTemporaryDir dir;
};

// Every run's certificate is in the shared report and in the store, each number once.
TEST_F(RecordsTest, OverlappingRunsLoseNoCertificateAndNeverShareANumber) {
    for (const int n : {2, 8}) {
        SCOPED_TRACE(n);
        const std::string report = path("shared" + std::to_string(n) + ".html");
        const std::vector<CtlRun> runs = ApplyAtOnce(n, report);
        std::set<std::string> said;
        for (const CtlRun& r : runs) {
            EXPECT_EQ(r.code, 0) << r.err;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("certificate ([^:]+): PASS, in ")))
                << r.out;
            said.insert(m[1]);
        }
        EXPECT_EQ(said.size(), static_cast<std::size_t>(n)) << "a number was given twice";
        const std::vector<std::string> inReport = NumbersIn(ReadAll(report));
        EXPECT_EQ(std::set<std::string>(inReport.begin(), inReport.end()), said);
        EXPECT_EQ(inReport.size(), said.size()) << "a page is in the report twice";
        auto store = Records();
        for (const std::string& number : said) {
            auto run = store.runByCertificate(number);
            ASSERT_TRUE(run && *run) << number << " is not in the store";
        }
    }
    auto chain = Records().verify();
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->intact()) << chain->message;
}

TEST_F(RecordsTest, APdfSharedByTwoRunsHoldsBoth) {
    QProcess probe;
    probe.start("pdftotext", {"-v"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit)
        GTEST_SKIP() << "pdftotext (Debian poppler-utils) is not installed: the PDF is not read";
    const std::string pdf = path("same.pdf");
    const std::vector<CtlRun> runs = ApplyAtOnce(2, pdf);
    std::set<std::string> said;
    for (const CtlRun& r : runs) {
        EXPECT_EQ(r.code, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("certificate ([^:]+): PASS, in ")));
        said.insert(m[1]);
    }
    QProcess text;
    text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const std::string page = text.readAllStandardOutput().toStdString();
    for (const std::string& number : said)
        EXPECT_TRUE(Has(page, number)) << number << " not in\n" << page;
}

// A store that cannot be opened is said, with its own exit status, before anything is sent.
TEST_F(RecordsTest, AStoreThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
    SimProcess sim({"--id", "4711"}, SimProcess::kDeviceOnly);
    ASSERT_TRUE(sim.started()) << sim.error();
    { std::ofstream(path("not-a-database.db")) << "these are not the records of a bench\n"; }
    const struct {
        const char* store;
        const char* said;
    } cases[] = {
        {"sqlite:/proc/qx71/records.db", "cannot open the records store"},
        {"postgresql://nobody@/records?host=/nonexistent", "cannot open the records store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"set", "offset1=1.0"},
              std::vector<std::string>{"check", "ch1", "--at", "0", "--tolerance", "0.5"}}) {
            std::vector<std::string> args = {"-p", sim.devicePath(), "--store", c.store};
            args.insert(args.end(), command.begin(), command.end());
            const CtlRun r = RunCtl(args, dir.path());
            EXPECT_EQ(r.code, 6) << r.err;
            EXPECT_TRUE(Has(r.err, c.said)) << r.err;
            EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
        }
    }
    // Nothing was sent: the module still holds its own offset.
    EXPECT_TRUE(Has(RunCtl({"-p", sim.devicePath(), "read", "offset1"}, dir.path()).out, "0.0"));
}

}  // namespace

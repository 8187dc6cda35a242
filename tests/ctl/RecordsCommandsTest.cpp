// records list/export/import/verify/sync, certificate and history, in-process on a SQLite store in
// a temporary folder, seeded through the store's own interface. One test runs the built qx71ctl,
// which loads the store module itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Captured.h"
#include "ctl/commands/Tool.h"
#include "ctl/records/Html.h"
#include "ctl/store/RecordsCsv.h"
#include "store/Connection.h"
#include "store/RecordsService.h"

namespace qx71 {
namespace {

namespace fs = std::filesystem;

// What Run brings back from one command: its exit code and the text of its two output streams. The
// code stays at -1 until Run fills it in.
struct Outcome {
    int code = -1;
    std::string out, err;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Binary mode keeps the byte order mark and the CR LF line ends, which the export test looks for.
// A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is closed when the statement ends and a command run next
// sees all of it. An existing file is replaced, which the loop over bad files relies on.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The store with certificate pages served as the store will keep them (the store's documents
// are not in this build's store yet): number -> page.
class WithPages final : public store::IRecords {
  public:
    // Takes over the inner store and keeps its own copy of the pages. A page the fixture changes
    // later is seen only by a store opened after that, which is what the next Run does.
    WithPages(std::unique_ptr<store::IRecords> inner, std::map<std::string, std::string> pages)
        : inner_(std::move(inner)), pages_(std::move(pages)) {}
    std::string where() const override { return inner_->where(); }
    // Fixed at false and not forwarded, so a command working through this wrapper does not learn
    // whether inner_ is spooling.
    bool spooling() const override { return false; }
    std::string lastError() const override { return inner_->lastError(); }
    store::SyncReport forwardedAtOpen() const override { return inner_->forwardedAtOpen(); }
    store::Result<std::string> startRun(const store::Run& r) override {
        return inner_->startRun(r);
    }
    store::Result<std::string> endRun(const store::RunEnd& e) override { return inner_->endRun(e); }
    store::Result<std::string> addUnit(const store::Unit& u) override { return inner_->addUnit(u); }
    store::Result<std::string> addPoint(const store::Point& p) override {
        return inner_->addPoint(p);
    }
    store::Result<std::string> attemptWrite(const store::Write& w) override {
        return inner_->attemptWrite(w);
    }
    store::Result<std::string> completeWrite(const store::WriteOutcome& o) override {
        return inner_->completeWrite(o);
    }
    // The document goes to the inner store, while document() below looks only in pages_. A page
    // added through here is therefore not found again through this wrapper.
    store::Result<std::string> addDocument(const store::Document& d) override {
        return inner_->addDocument(d);
    }
    store::Result<std::string> allocateCertificate(const std::string& run, const std::string& bench,
                                                   const std::string& hw,
                                                   const std::string& day) override {
        return inner_->allocateCertificate(run, bench, hw, day);
    }
    store::Result<std::vector<store::RunRecord>> runs(const store::RunFilter& f) override {
        return inner_->runs(f);
    }
    store::Result<std::vector<store::Point>> points(const std::string& id) override {
        return inner_->points(id);
    }
    store::Result<std::vector<store::WriteRecord>> writes(const std::string& id) override {
        return inner_->writes(id);
    }
    store::Result<std::vector<store::Unit>> units(const std::string& hw) override {
        return inner_->units(hw);
    }
    store::Result<std::vector<store::RunPoints>> unitHistory(const std::string& hw) override {
        return inner_->unitHistory(hw);
    }
    store::Result<std::optional<store::RunRecord>> runByCertificate(const std::string& n) override {
        return inner_->runByCertificate(n);
    }
    // Answers from pages_ alone. An unknown number is a successful result with an empty optional
    // inside, not an error, so a caller has to test both levels.
    store::Result<std::optional<store::Document>> document(const std::string& n) override {
        const auto it = pages_.find(n);
        if (it == pages_.end())
            return std::optional<store::Document>();
        // Only the number, format and body are filled in. The other fields keep their defaults, so
        // a test cannot rely on them.
        store::Document d;
        d.number = n;
        d.format = "html-page";
        d.body = it->second;
        return std::optional<store::Document>(d);
    }
    store::Result<store::ChainReport> verify() override { return inner_->verify(); }
    store::Result<store::SyncReport> sync() override { return inner_->sync(); }

  private:
    // Sole owner of the inner store, which closes together with the wrapper.
    std::unique_ptr<store::IRecords> inner_;
    std::map<std::string, std::string> pages_;
};

// A point to seed: channel, phase, nominal, error, verdict.
struct Seed {
    int channel = 1;
    store::Phase phase = store::Phase::kAsFound;
    double nominal = 0;
    // Left empty for a point without a measured result. AddRun then leaves the mean empty too and
    // stores the nominal as the one sample.
    std::optional<double> error;
    // Taken as given and not worked out from the error: a seed with an error of 3.0 still counts
    // as passed at a tolerance of 0.5 unless the test sets another verdict.
    store::Verdict verdict = store::Verdict::kPass;
};

// Gives a test its own folder and database. The test seeds and inspects through seed_, while the
// commands open the same url_ for themselves, so what one side stores is visible to the other only
// through the database.
class RecordsCommands : public testing::Test {
  protected:
    void SetUp() override {
        // The random number keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() /
               ("qx71-records-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        url_ = "sqlite:" + (dir_ / "records.db").string();
        // Nothing of the user's settings (a store, a bench) reaches the commands.
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        std::string error;
        // This connection stays open beside those the commands make. If it cannot be opened, the
        // fatal assertion keeps the test body from running with a null seed_, and TearDown still
        // cleans up.
        seed_ = store::OpenRecordsService(url_, (dir_ / "spool").string(), error);
        ASSERT_TRUE(seed_) << error;
    }
    void TearDown() override {
        // The store is closed before its folder is deleted, so no database file is removed while
        // still open. The error_code form keeps a failed removal from throwing out of TearDown.
        seed_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs one command in this process the way the program would, from its words through the
    // parser to RunCommand. It is meant for lines that parse: a usage exit expected by a test has
    // to come from the command itself.
    Outcome Run(std::vector<std::string> words) {
        // The store is named on every command line built here, so no command falls back to a
        // default one.
        words.insert(words.end(), {"--store", url_});
        // The views point into words, which must not change from here on. Adding --store later
        // could move the strings and leave the views dangling.
        const std::vector<std::string_view> args(words.begin(), words.end());
        const ParseOutcome parsed = ParseCommandLine(args);
        EXPECT_EQ(parsed.error, "");
        Captured o, e;
        ToolContext ctx;
        ctx.out = o.file;
        ctx.err = e.file;
        // Called when the command opens its store, so pages_ has to be filled before Run. The
        // lambda holds this, which is fine because the context ends with the call.
        ctx.openRecords = [this](const std::string& url, const std::string& spool,
                                 std::string& error) -> std::unique_ptr<store::IRecords> {
            auto inner = store::OpenRecordsService(url, spool, error);
            // A failed open is passed on as null. With no pages set the command gets the plain
            // store, so most tests run without the wrapper in between.
            if (!inner || pages_.empty())
                return inner;
            return std::make_unique<WithPages>(std::move(inner), pages_);
        };
        Outcome r;
        r.code = RunCommand(parsed.invocation, ctx);
        r.out = o.str();
        r.err = e.str();
        return r;
    }

    // A run with its points, ended unless certificate is nullopt and finished false.
    std::string AddRun(store::RunKind kind, const std::string& hw, const std::string& start,
                       const std::vector<Seed>& points, std::optional<std::string> certificate,
                       bool finished = true, const std::string& bench = "bench-1") {
        store::Run run;
        run.bench = bench;
        run.kind = kind;
        run.hardware = hw;
        run.operatorName = "Ada";
        run.program = "qx71ctl";
        run.version = "1.0.0";
        // The same time serves for the start, the points and the end. A seeded run therefore has
        // no length, and its place in a list depends on this value alone.
        run.startTime = start;
        // One pair is enough to show that the reference reaches the JSON list as an object.
        run.reference = {{"instrument", "TC-7 no. 4711"}};
        auto id = seed_->startRun(run);
        EXPECT_TRUE(id) << id.error();
        // A run without points ends as passed. One point that did not pass fails the run, even if
        // a later as-left point passed; the import judges such a run differently, by how it was
        // left.
        bool pass = true;
        for (const Seed& s : points) {
            store::Point p;
            p.bench = bench;
            p.runId = *id;
            p.time = start;
            p.channel = s.channel;
            p.phase = s.phase;
            p.nominal = s.nominal;
            p.referenceText = std::to_string(s.nominal);
            p.reference = s.nominal;
            // The mean is rebuilt from the seed: nominal 100 with error 0.1 gives 100.1. Without
            // an error there is no mean either.
            p.mean = s.error ? std::optional<double>(s.nominal + *s.error) : std::nullopt;
            p.error = s.error;
            p.samples = {s.nominal + s.error.value_or(0)};
            // The same for all seeded points. The history test depends on it for its ±0.50 heading
            // and for the date at which the trend reaches the limit.
            p.tolerance = 0.5;
            p.verdict = s.verdict;
            pass = pass && s.verdict == store::Verdict::kPass;
            EXPECT_TRUE(seed_->addPoint(p));
        }
        // An unfinished run gets no end record, and a certificate passed along with it is not
        // used. A finished run may still lack a certificate, when nullopt is given.
        if (finished) {
            store::RunEnd end;
            end.bench = bench;
            end.runId = *id;
            end.endTime = start;
            end.verdict = pass ? store::Verdict::kPass : store::Verdict::kFail;
            end.certificate = certificate;
            EXPECT_TRUE(seed_->endRun(end));
        }
        // The id lets a test attach more to the run, such as the write in the export test.
        return *id;
    }

    // Holds the database, the spool, the settings folders and the files the commands write, so
    // removing it clears up after the whole test.
    fs::path dir_;
    std::string url_;
    std::unique_ptr<store::IRecords> seed_;
    // Certificate number to page. While it is empty, the commands work on the store without
    // WithPages.
    std::map<std::string, std::string> pages_;
};

// --- records list

TEST_F(RecordsCommands, List_EmptyStore_SaysSoAndSucceeds) {
    // An empty store is a normal answer, so the exit code is that of success and the message goes
    // to standard output.
    const Outcome r = Run({"records", "list"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "no runs in " + url_ + "\n");
    // The filters are repeated in the message, so a filter that matches nothing can be told from
    // an empty store.
    const Outcome filtered = Run({"records", "list", "--unit", "999", "--kind", "loop"});
    EXPECT_EQ(filtered.out, "no runs loop, of unit 999 in " + url_ + "\n");
}

TEST_F(RecordsCommands, List_RunsOldestFirst_UnfinishedSaidAsSuch_FiltersApply) {
    // Seeded out of order, the 2025 run before the 2024 one, so a list in order of insertion would
    // fail the comparisons below. The third run has no certificate and is found by the word
    // "unfinished".
    AddRun(store::RunKind::kLoop, "23100", "2025-06-01T08:00:00.000Z", {}, "23100-20250601-001");
    AddRun(store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z",
           {{1, store::Phase::kAsFound, 100, 0.1}}, "23100-20240601-001");
    AddRun(store::RunKind::kCheck, "4660", "2026-01-10T08:00:00.000Z", {}, std::nullopt, false,
           "bench-2");

    const Outcome all = Run({"records", "list"});
    ASSERT_EQ(all.code, kExitOk) << all.err;
    const auto first = all.out.find("23100-20240601-001");
    const auto second = all.out.find("23100-20250601-001");
    const auto third = all.out.find("unfinished");
    // Only the third position needs this check. A missing text gives npos, the largest value,
    // which would make the last comparison pass by mistake; for the first or second it makes a
    // comparison fail.
    ASSERT_NE(third, std::string::npos) << all.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_TRUE(Has(all.out, "3 runs in " + url_)) << all.out;

    // Both filters must hold at once: the 2025 run is of the same unit but is a loop run, so it
    // has to be left out.
    const Outcome checks = Run({"records", "list", "--unit", "23100", "--kind", "check"});
    EXPECT_TRUE(Has(checks.out, "23100-20240601-001")) << checks.out;
    EXPECT_FALSE(Has(checks.out, "23100-20250601-001")) << checks.out;
    // Matches by bench alone and also checks the singular, "1 run" and not "1 runs".
    const Outcome bench = Run({"records", "list", "--bench", "bench-2"});
    EXPECT_TRUE(Has(bench.out, "1 run in")) << bench.out;

    const Outcome json = Run({"records", "list", "--json"});
    // The quotes are part of the search, so a longer key that merely ends in id is not counted.
    EXPECT_EQ(Count(json.out, "\"id\": "), 3u) << json.out;
    EXPECT_TRUE(Has(json.out, "\"verdict\": \"unfinished\", \"certificate\": null")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"reference\": {\"instrument\": \"TC-7 no. 4711\"}")) << json.out;
}

TEST_F(RecordsCommands, List_SinceIsTheLocalDay_NotTheUtcOne) {
    // 23:30 UTC on 28 February is 00:30 on 1 March in Central Europe.
    const char* tz = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards tz serves
    // only to tell whether the variable was set at all, which an empty copy could not.
    const std::string before = tz ? tz : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    AddRun(store::RunKind::kCheck, "23100", "2026-02-28T23:30:00.000Z", {}, "23100-20260301-001");
    // One hour earlier it is 23:30 on 28 February in the same zone, so this run falls just before
    // the day asked for. A UTC comparison would leave out both runs.
    AddRun(store::RunKind::kCheck, "23100", "2026-02-28T22:30:00.000Z", {}, "23100-20260228-001");
    // The command has to run while the zone is set. Its output is kept and compared after TZ is
    // put back, so tests that follow in this process get their old zone.
    const Outcome r = Run({"records", "list", "--since", "2026-03-01"});
    if (tz)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_TRUE(Has(r.out, "23100-20260301-001")) << r.out;
    EXPECT_FALSE(Has(r.out, "23100-20260228-001")) << r.out;
}

// --- records export

TEST_F(RecordsCommands, Export_EveryPointAndWriteAtFullPrecision_NeverOverAFile) {
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so an export rounded to fewer digits would
    // show 0.3 and fail. The value -1e-300 would vanish in fixed notation.
    const std::string id = AddRun(
        store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z",
        {{1, store::Phase::kAsFound, 100, 0.1 + 0.2}, {1, store::Phase::kAsLeft, 100, -1e-300}},
        "23100-20240601-001");
    // A write is stored in two steps: the attempt returns an id, and the outcome is then filed
    // under that id. Together they have to come out as one row of the export.
    store::Write w;
    w.bench = "bench-1";
    w.parameter = "offset1";
    w.oldValue = "0.0";
    w.newValue = "-0.3";
    w.port = "COM3";
    w.runId = id;
    auto wid = seed_->attemptWrite(w);
    ASSERT_TRUE(wid);
    store::WriteOutcome o;
    o.bench = "bench-1";
    o.writeId = *wid;
    o.result = store::WriteResult::kConfirmed;
    ASSERT_TRUE(seed_->completeWrite(o));
    AddRun(store::RunKind::kApply, "4660", "2025-01-01T00:00:00.000Z", {}, std::nullopt, false);

    const fs::path csv = dir_ / "export.csv";
    const Outcome r = Run({"records", "export", csv.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "2 runs, 2 points, 1 write")) << r.out;
    const std::string text = ReadAll(csv);
    // The file opens with the UTF-8 byte order mark, directly followed by the header.
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBFrow,run_id,kind,")) << text;
    // Searching from the line break on counts row starts only, so the same word inside a field or
    // in the header is not taken for a row.
    EXPECT_EQ(Count(text, "\r\npoint,"), 2u) << text;
    EXPECT_EQ(Count(text, "\r\nwrite,"), 1u) << text;
    EXPECT_EQ(Count(text, "\r\nrun,"), 1u) << text;  // the apply run without points or writes
    EXPECT_TRUE(Has(text, ",0.30000000000000004,")) << text;
    EXPECT_TRUE(Has(text, ",-1e-300,")) << text;
    EXPECT_TRUE(Has(text, ",offset1,0.0,-0.3,confirmed,")) << text;
    EXPECT_TRUE(Has(text, ",unfinished,")) << text;

    // A second export to the same path must be refused before the file is touched, so its bytes
    // are compared as well as the exit code.
    const Outcome again = Run({"records", "export", csv.string()});
    EXPECT_EQ(again.code, kExitUsage);
    EXPECT_TRUE(Has(again.err, "exists already")) << again.err;
    EXPECT_EQ(ReadAll(csv), text);
}

// --- records import

// A record as check --record wrote it: two runs of one unit, each with a certificate; the second
// failed as found, was adjusted and passed as left.
constexpr const char* kCheckRecord =
    "\xEF\xBB\xBFtime,port,device,station,hw_id,certificate,operator,reference_instrument,"
    "reference_due,ambient_c,version,sensor,channel,unit,nominal,reference,reading,error,"
    "tolerance,verdict,phase,offset_before,offset_after,reason\r\n"
    "2024-03-01T10:00:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20240301-001,Ada,TC-7,"
    "2025-01-31,21.5,1.0.0,PT100,ch1,°C,0.00,0.00,0.10,0.10,0.50,PASS,as found,0.0,0.0,\r\n"
    "2024-03-01T10:05:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20240301-001,Ada,TC-7,"
    "2025-01-31,21.5,1.0.0,PT100,ch1,°C,100.00,100.02,100.20,0.18,0.50,PASS,as found,0.0,0.0,\r\n"
    "2025-03-03T10:00:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20250303-001,Ada,TC-7,"
    "2026-01-31,,1.0.0,PT100,ch1,°C,100.00,100.00,100.60,0.60,0.50,FAIL,as found,0.0,-0.6,"
    "error beyond ±0.50 °C\r\n"
    "2025-03-03T10:20:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20250303-001,Ada,TC-7,"
    "2026-01-31,,1.0.0,PT100,ch1,°C,100.00,100.01,100.03,0.02,0.50,PASS,as left,0.0,-0.6,\r\n";

// The earlier layout, without certificates: two runs told apart by the point coming again.
constexpr const char* kEarlierCheckRecord =
    "time,port,device,station,hw_id,channel,nominal,reference,reading,error,tolerance,verdict,"
    "phase,offset_before,offset_after,reason\n"
    "2023-05-01T09:00:00+02:00,COM3,/dev/ttyUSB0,1,23100,ch1,100.00,100.00,100.05,0.05,0.50,PASS,"
    "as found,0.0,0.0,\n"
    "2023-05-01T09:10:00+02:00,COM3,/dev/ttyUSB0,1,23100,ch1,200.00,200.00,200.07,0.07,0.50,PASS,"
    "as found,0.0,0.0,\n"
    "2023-11-02T09:00:00+01:00,COM3,/dev/ttyUSB0,1,23100,ch1,100.00,100.00,100.09,0.09,0.50,PASS,"
    "as found,0.0,0.0,\n";

// One output checked at two points, the second beyond tolerance, followed by the row that tells of
// the restored output. All three rows carry the same certificate and so belong to one run.
constexpr const char* kLoopRecord =
    "time,port,device,station,hw_id,certificate,operator,reference_instrument,reference_due,"
    "ambient_c,version,sensor,output,raw,expected,measured,unit,error,tolerance,verdict,reason\n"
    "2025-04-01T10:00:00.000Z,COM3,/dev/ttyUSB0,1,23100,23100-20250401-001,Ada,DMM,,,1.0.0,"
    "PT100,out1,0,4,4.01,mA,+0.01,0.05,PASS,\n"
    "2025-04-01T10:01:00.000Z,COM3,/dev/ttyUSB0,1,23100,23100-20250401-001,Ada,DMM,,,1.0.0,"
    "PT100,out1,4000,20,19.9,mA,-0.1,0.05,FAIL,error beyond ±0.05 mA\n"
    "2025-04-01T10:02:00.000Z,COM3,/dev/ttyUSB0,1,23100,23100-20250401-001,Ada,DMM,,,1.0.0,"
    "PT100,out1,1000,,,,,0.05,RESTORED,put back as found and read back\n";

TEST_F(RecordsCommands, Import_CheckRecord_RunsKeptAsImported_SecondImportAddsNothing) {
    const fs::path file = dir_ / "check-record.csv";
    WriteAll(file, kCheckRecord);
    const Outcome r = Run({"records", "import", file.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "2 runs imported, 0 already in the store")) << r.out;

    auto runs = seed_->runs({});
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 2u);
    // The later of the two runs, the one with the adjustment. Its first row says 10:00 at +01:00,
    // which has to be stored as 09:00 UTC.
    const store::RunRecord& adjusted = (*runs)[1];
    EXPECT_EQ(adjusted.run.program, "import");
    EXPECT_EQ(adjusted.run.hardware, "23100");
    EXPECT_EQ(adjusted.run.startTime, "2025-03-03T09:00:00.000Z");
    ASSERT_TRUE(adjusted.end);
    // Failed as found, passed as left: the certificate's result is PASS.
    EXPECT_EQ(adjusted.end->verdict, store::Verdict::kPass);
    EXPECT_EQ(adjusted.end->certificate, "23100-20250303-001");
    // The file is kept by name only, without its folder, and comes first among the reference
    // pairs.
    EXPECT_EQ(adjusted.run.reference.front(),
              (std::pair<std::string, std::string>("imported from", "check-record.csv")));
    auto points = seed_->points(adjusted.run.id);
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), 2u);
    // The reference stays as the text in the file, with its two decimals, while the mean and the
    // error are kept as numbers.
    EXPECT_EQ((*points)[0].referenceText, "100.00");
    EXPECT_EQ((*points)[0].mean, 100.60);
    EXPECT_EQ((*points)[0].error, 0.60);
    EXPECT_EQ((*points)[1].phase, store::Phase::kAsLeft);

    const Outcome list = Run({"records", "list"});
    EXPECT_EQ(Count(list.out, "check (imported)"), 2u) << list.out;

    // The same file again finds both certificates in the store. The count taken through seed_
    // confirms that the message is true.
    const Outcome again = Run({"records", "import", file.string()});
    ASSERT_EQ(again.code, kExitOk) << again.err;
    EXPECT_TRUE(Has(again.out, "0 runs imported, 2 already in the store")) << again.out;
    EXPECT_EQ(seed_->runs({})->size(), 2u);
}

TEST_F(RecordsCommands, Import_SkipsARunTheStoreHasFromTheRunItself) {
    // check recorded the run in the store as it went, and in its --record file.
    AddRun(store::RunKind::kCheck, "23100", "2024-03-01T09:00:00.000Z",
           {{1, store::Phase::kAsFound, 0, 0.1}}, "23100-20240301-001");
    const fs::path file = dir_ / "check-record.csv";
    WriteAll(file, kCheckRecord);
    // The seeded start of 09:00 UTC is the file's 10:00 at +01:00. The stored run has one point
    // where the file has two, yet it is ended and is left as it is; only the other certificate is
    // imported.
    const Outcome r = Run({"records", "import", file.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "certificate 23100-20240301-001: already in the store")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 run imported, 1 already in the store")) << r.out;
}

TEST_F(RecordsCommands, Import_EarlierLayoutAndLoop_GroupedIntoRuns) {
    const fs::path earlier = dir_ / "old.csv";
    WriteAll(earlier, kEarlierCheckRecord);
    const Outcome r = Run({"records", "import", earlier.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "(check (before certificates)): 2 runs imported")) << r.out;
    // The points are 100, 200 and then 100 again on the same channel. The repeat opens a second
    // run, so the rows split into two points and one.
    auto runs = seed_->runs({});
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(seed_->points((*runs)[0].run.id)->size(), 2u);
    EXPECT_EQ(seed_->points((*runs)[1].run.id)->size(), 1u);
    // Without a certificate the same start, unit and kind say it is there already.
    EXPECT_TRUE(Has(Run({"records", "import", earlier.string()}).out, "2 already in the store"));

    const fs::path loop = dir_ / "loop.csv";
    WriteAll(loop, kLoopRecord);
    const Outcome l = Run({"records", "import", loop.string()});
    ASSERT_EQ(l.code, kExitOk) << l.err;
    EXPECT_TRUE(Has(l.out, "1 run imported")) << l.out;
    // Asks for loop runs only, since the two check runs imported above are still in the store.
    store::RunFilter f;
    f.kind = store::RunKind::kLoop;
    runs = seed_->runs(f);
    ASSERT_EQ(runs->size(), 1u);
    // The second point is off by 19.9 - 20 = -0.1 against a tolerance of 0.05, which fails the run
    // even though the first point passed.
    EXPECT_EQ((*runs)[0].end->verdict, store::Verdict::kFail);
    EXPECT_EQ(seed_->points((*runs)[0].run.id)->size(), 2u);  // the put-back row is no point
}

// This version's record: the exact columns are read instead of the rounded ones, and the rows of
// the offset's write are no points.
TEST_F(RecordsCommands, Import_ThisVersionsCheckRecord_ExactValuesTheWriteRowsNoPoints) {
    const fs::path file = dir_ / "now.csv";
    WriteAll(file,
             "time,port,device,station,hw_id,certificate,operator,reference_instrument,"
             "reference_due,ambient_c,version,sensor,channel,unit,nominal,reference,reading,error,"
             "tolerance,verdict,phase,offset_before,offset_after,reason,reference_typed,"
             "reference_exact,reading_exact,error_exact,samples\n"
             "2026-12-14T10:00:00.000Z,COM3,/dev/ttyUSB0,0,500,500-20261214-001,Ada,,,,1.0.0,PT100,"
             "ch1,°C,0.00,0.896,1.40,+0.504,0.50,FAIL,as found,0.0,,error beyond ±0.50 °C,0.896,"
             "0.896,1.4,0.504,1.4 1.4\n"
             "2026-12-14T10:01:00.000Z,COM3,/dev/ttyUSB0,0,500,500-20261214-001,Ada,,,,1.0.0,PT100,"
             "ch1,°C,,,,,0.50,,offset write,0.0,-0.5,sent to the module: it may hold -0.5 °C from "
             "here on,,,,,\n");
    const Outcome r = Run({"records", "import", file.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    auto runs = seed_->runs({});
    // Both rows carry one certificate and make one run. The second row has no nominal or reading
    // and its phase is "offset write", so it must not appear among the points.
    ASSERT_EQ(runs->size(), 1u);
    auto points = seed_->points((*runs)[0].run.id);
    ASSERT_EQ(points->size(), 1u);
    EXPECT_EQ((*points)[0].referenceText, "0.896");
    // The error is the reading less the reference, 1.4 - 0.896 = 0.504, which is just beyond the
    // tolerance of 0.50.
    EXPECT_DOUBLE_EQ(*(*points)[0].error, 0.504);
}

TEST_F(RecordsCommands, Import_AnImportThatStoppedIsCompleted_NotDuplicated) {
    const fs::path file = dir_ / "check-record.csv";
    WriteAll(file, kCheckRecord);
    // What an import that stopped after the first point of the first run left.
    ImportedFile parsed = ReadRecordFile(kCheckRecord, "check-record.csv", "bench-1");
    ASSERT_EQ(parsed.error, "");
    // The run and its point come from the same reader the command uses, so they match what an
    // import would have stored. No end is written, which leaves the run open.
    ASSERT_TRUE(seed_->startRun(parsed.runs[0].run));
    ASSERT_TRUE(seed_->addPoint(parsed.runs[0].points[0]));

    // The bench has to be the one given to ReadRecordFile above, so that the command works with
    // the same run as the one started here.
    const Outcome r = Run({"records", "import", file.string(), "--bench", "bench-1"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "completed")) << r.out;
    auto runs = seed_->runs({});
    ASSERT_EQ(runs->size(), 2u);
    // Two points and not three: the first one is kept and only the missing one is added. The run
    // must also have its end now.
    EXPECT_EQ(seed_->points((*runs)[0].run.id)->size(), 2u);
    EXPECT_TRUE((*runs)[0].end);
}

TEST_F(RecordsCommands, Import_BadFiles_NamedByLine_NothingStored) {
    // The text is a std::string because some cases are edited copies of the records above, and
    // says is the part of the message that names the line.
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    std::string badNumber = kCheckRecord;
    badNumber.replace(badNumber.find("100.20"), 6, "100,20");
    std::string badTime = kEarlierCheckRecord;
    badTime.replace(badTime.find("2023-11-02T09:00:00+01:00"), 25, "2023-11-02 09:00");
    const Case cases[] = {
        {"a field too many", badNumber, "line 3: 25 fields where the header has 24"},
        {"a time without zone", badTime, "line 4: the time '2023-11-02 09:00' is not ISO 8601"},
        {"open quote", std::string(kLoopRecord) + "2025-04-01T10:03:00Z,\"COM3\n",
         "line 5: a quote is left open"},
        {"not a record", "time,ch1,ch2,module_temp\n2026-01-01T00:00:00Z,1,2,3\n",
         "line 1: the header is not that of a record"},
        {"header only",
         "time,port,device,station,hw_id,channel,nominal,reference,reading,error,"
         "tolerance,verdict,phase,offset_before,offset_after,reason\n",
         "the file has a header but no rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "bad.csv";
        WriteAll(file, c.text);
        const Outcome r = Run({"records", "import", file.string()});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was stored")) << r.err;
        // The whole complaint is one line, with the reason and the assurance that nothing was
        // stored.
        EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        // Checked after each case, since the cases share one store. A run kept from the good rows
        // ahead of a bad one would show here.
        EXPECT_TRUE(seed_->runs({})->empty());
    }
}

// --- records verify, sync

TEST_F(RecordsCommands, Verify_IntactStoreAndAChangedRow) {
    // Two points, so that one can be changed below while its neighbour stays as it was recorded.
    AddRun(store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z",
           {{1, store::Phase::kAsFound, 100, 0.1}, {1, store::Phase::kAsFound, 200, 0.2}},
           "23100-20240601-001");
    const Outcome intact = Run({"records", "verify"});
    EXPECT_EQ(intact.code, kExitOk) << intact.err;
    EXPECT_TRUE(Has(intact.out, "records intact: ")) << intact.out;
    EXPECT_TRUE(Has(intact.out, " rows, head ")) << intact.out;

    // Someone with the database's own tools changes an error.
    auto conn = store::OpenConnection(url_);
    // A connection of its own goes past the store's interface, straight to the table. The trigger
    // is dropped first so that the UPDATE can go through.
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE((*conn)->exec("DROP TRIGGER points_no_UPDATE"));
    ASSERT_TRUE((*conn)->exec("UPDATE points SET error = 0.01 WHERE nominal = 200"));
    const Outcome changed = Run({"records", "verify"});
    // Changed records give exit code 1, with the finding on standard output as the result of the
    // command.
    EXPECT_EQ(changed.code, 1);
    EXPECT_TRUE(Has(changed.out, "records NOT intact: ")) << changed.out;
    EXPECT_TRUE(Has(changed.out, "points")) << changed.out;
    const Outcome json = Run({"records", "verify", "--json"});
    EXPECT_TRUE(Has(json.out, "\"intact\": false")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"problem\": \"changed\", \"table\": \"points\"")) << json.out;
}

TEST_F(RecordsCommands, Sync_NothingSpooled_SaysSo) {
    // The runs of these tests are written straight to the database, so the spool is empty. That
    // counts as success, not as an error.
    const Outcome r = Run({"records", "sync"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "nothing to forward")) << r.out;
}

// --- certificate

TEST_F(RecordsCommands, Certificate_StoredPagePrintedAgainAsAMarkedCopy) {
    AddRun(store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z", {}, "23100-20240601-001");
    pages_["23100-20240601-001"] =
        "<section>\n<h1>QX71 certificate</h1>\n<p>error +0.18 &deg;C</p>\n</section>\n";
    // The stored page is a bare section, so the command has to build a whole document around it
    // while leaving the page's own markup as it is.
    const fs::path copy = dir_ / "copy.html";
    const Outcome r = Run({"certificate", "23100-20240601-001", "--report", copy.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "copy of certificate 23100-20240601-001 in " + copy.string() + "\n");
    const std::string html = ReadAll(copy);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html;
    EXPECT_TRUE(Has(html, "<p>error +0.18 &deg;C</p>")) << html;
    // The day of printing is today's, so the search stops after the first digit of the year and
    // does not depend on when the test runs.
    const auto mark = html.find("Copy of certificate 23100-20240601-001, printed 2");
    ASSERT_NE(mark, std::string::npos) << html;
    EXPECT_LT(mark, html.find("<h1>QX71 certificate</h1>"));

    // A page the store keeps as a report of its own gives the same copy.
    pages_["23100-20240601-001"] = CertificatesHtml(pages_["23100-20240601-001"], {});
    const fs::path fromReport = dir_ / "from-report.html";
    ASSERT_EQ(Run({"certificate", "23100-20240601-001", "--report", fromReport.string()}).code,
              kExitOk);
    // The stored report is a whole document this time. One section and one mark show that it was
    // not nested in another page or marked twice.
    EXPECT_EQ(Count(ReadAll(fromReport), "<section>"), 1u);
    EXPECT_EQ(Count(ReadAll(fromReport), "Copy of certificate"), 1u);

    // The copy from the first call is still there, so this one is refused and the file keeps its
    // content.
    const Outcome again = Run({"certificate", "23100-20240601-001", "--report", copy.string()});
    EXPECT_EQ(again.code, kExitUsage);
    EXPECT_TRUE(Has(again.err, "exists already")) << again.err;
    EXPECT_EQ(ReadAll(copy), html);
}

TEST_F(RecordsCommands, Certificate_UnknownNumberOrNoPage_ExitOneNoFile) {
    AddRun(store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z", {}, "23100-20240601-001");
    // A page under some other number keeps pages_ from being empty, so the commands go through
    // WithPages and its answer for a number without a page.
    pages_["4660-20240101-001"] = "<section>\n</section>\n";
    const fs::path copy = dir_ / "copy.html";
    // Two different failures: this number belongs to no run at all, while the next one belongs to
    // a run whose page is not kept. Both exit with 1 but say different things.
    const Outcome unknown = Run({"certificate", "23100-20990101-001", "--report", copy.string()});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(Has(unknown.err, "no certificate 23100-20990101-001 in " + url_)) << unknown.err;
    const Outcome noPage = Run({"certificate", "23100-20240601-001", "--report", copy.string()});
    EXPECT_EQ(noPage.code, 1);
    EXPECT_TRUE(Has(noPage.err, "keeps no page of it")) << noPage.err;
    // One check serves both calls, as they were given the same path.
    EXPECT_FALSE(fs::exists(copy));
}

// The PDF module's form: Qt's text layout knows no section element.
TEST(CertificateCopy, PrintFormMarksThePageWithoutSections) {
    const std::string page = "<section>\n<h1>QX71 certificate</h1>\n</section>\n";
    // The day is handed in here, so the full text of the mark can be compared, unlike in the
    // command's own copy.
    const std::string print = CertificateCopyHtmlForPrint(page, "4660-20260101-002", "2026-12-14");
    EXPECT_FALSE(Has(print, "section")) << print;
    const auto mark = print.find("Copy of certificate 4660-20260101-002, printed 2026-12-14");
    ASSERT_NE(mark, std::string::npos) << print;
    // The mark has to stand inside the div and above the heading, to be the first thing read on
    // the printed page.
    EXPECT_LT(print.find("<div>"), mark);
    EXPECT_LT(mark, print.find("<h1>"));
    EXPECT_TRUE(Has(print, "</div>\n</body></html>")) << print;
    // A number is escaped like every value of a page.
    EXPECT_TRUE(Has(CertificateCopyHtml(page, "<b>", "x"), "Copy of certificate &lt;b&gt;"));
}

// --- history

TEST_F(RecordsCommands, History_DriftAndTheDateTheTrendReachesTheTolerance) {
    using store::Phase;
    // As HistoryTest works out: 0.10, 0.16, 0.25 a year of 365.25 days apart drift 0.075 °C a
    // year and reach +0.5 in May 2029. The loop run in between is no check; the last check's
    // as-left point is shown (it changed nothing, so the trend goes on as it was).
    AddRun(store::RunKind::kCheck, "23100", "2024-01-01T00:00:00.000Z",
           {{1, Phase::kAsFound, 100, 0.10}}, "23100-20240101-001");
    // An error of 3.0 would bend the trend far off if this run were counted, and would show as
    // +3.00 in the output.
    AddRun(store::RunKind::kLoop, "23100", "2024-06-01T00:00:00.000Z",
           {{1, Phase::kAsFound, 100, 3.0}}, "23100-20240601-001");
    // 365.25 days after the first check, which in the leap year 2024 is 06:00 on 31 December.
    // Channel 2 has its only point here.
    AddRun(store::RunKind::kCheck, "23100", "2024-12-31T06:00:00.000Z",
           {{1, Phase::kAsFound, 100, 0.16}, {2, Phase::kAsFound, 50, -0.2}}, "23100-20241231-001");
    AddRun(store::RunKind::kCheck, "23100", "2025-12-31T12:00:00.000Z",
           {{1, Phase::kAsFound, 100, 0.25}, {1, Phase::kAsLeft, 100, 0.25}}, "23100-20251231-001");

    const Outcome r = Run({"history", "23100"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "23100 ch1 at 100.0 °C, tolerance ±0.50 °C")) << r.out;
    // A least squares line through the three errors starts at 0.095, so it reaches 0.5 after (0.5
    // - 0.095) / 0.075 = 5.4 years, late in May 2029. The last digit of the day is left open.
    EXPECT_TRUE(Has(r.out, "drift +0.075 °C/year; reaches +0.50 °C about 2029-05-2")) << r.out;
    // The last check's as-found and as-left values stand side by side, equal because nothing was
    // adjusted.
    EXPECT_TRUE(Has(r.out, "+0.25 °C  +0.25 °C")) << r.out;
    EXPECT_TRUE(Has(r.out, "23100 ch2 at 50.0 °C")) << r.out;
    EXPECT_TRUE(Has(r.out, "one check: no drift yet")) << r.out;
    EXPECT_FALSE(Has(r.out, "+3.00")) << r.out;

    // Naming the channel leaves channel 2 out. In the second check channel 1 has no as-left point,
    // which has to appear as null and not as 0.
    const Outcome ch1 = Run({"history", "23100", "ch1", "--json"});
    ASSERT_EQ(ch1.code, kExitOk) << ch1.err;
    EXPECT_EQ(Count(ch1.out, "\"channel\": "), 1u) << ch1.out;
    EXPECT_TRUE(Has(ch1.out, "\"trend\": \"reaches\"")) << ch1.out;
    EXPECT_TRUE(Has(ch1.out, "\"as_found\": 0.16, \"as_left\": null")) << ch1.out;
}

TEST_F(RecordsCommands, History_UnitNeverChecked_ExitOne) {
    // The unit is known to the store and has a finished run, but a loop run is not a check, so
    // there is no history to show.
    AddRun(store::RunKind::kLoop, "23100", "2024-06-01T00:00:00.000Z", {}, std::nullopt);
    const Outcome r = Run({"history", "23100"});
    EXPECT_EQ(r.code, 1);
    // The message is compared in full, including the advice on what to do next, and standard
    // output stays empty.
    EXPECT_EQ(r.err, "qx71ctl: no checks of 23100 in " + url_ +
                         "; check the hardware number, or list the runs with qx71ctl records "
                         "list\n");
    EXPECT_EQ(r.out, "");
}

#ifdef QX71CTL_PATH
// The program itself, which loads the store module: verify on a store it did not make.
TEST_F(RecordsCommands, Program_VerifiesAStoreAsAProcess) {
    AddRun(store::RunKind::kCheck, "23100", "2024-06-01T08:00:00.000Z",
           {{1, store::Phase::kAsFound, 100, 0.1}}, "23100-20240601-001");
    // The test gives up its own connection first, so the program opens a store that nothing else
    // in this test holds.
    seed_.reset();
    // The quotes keep a blank in a path from splitting the command. Standard error is merged in,
    // so a failure to start or to load the module shows in the test's message.
    const std::string command =
        std::string("'") + QX71CTL_PATH + "' records verify --store '" + url_ + "' 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    // Reads until the program closes its end. Draining the pipe before pclose matters, because
    // pclose waits for the program, which could itself be waiting on a full pipe.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // This is the wait status and not the bare exit code. It is 0 only when the program ended
    // normally with code 0.
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("records intact: ")) << out;
}
#endif

}  // namespace
}  // namespace qx71

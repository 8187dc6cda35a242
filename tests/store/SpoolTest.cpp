// The bench's spool: rows the store cannot take while a session goes on are kept in a local file
// and forwarded exactly once when it is back. Both backends fail under a session as they do on a
// bench: SQLite's disk refuses writes (FailingDisk.h), the PostgreSQL server stops.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "FailingDisk.h"
#include "PostgresServer.h"
#include "StoreSamples.h"
#include "store/RecordsService.h"
#include "store/Spool.h"
#include "store/SpoolFormat.h"
#include "store/Store.h"

namespace {

using namespace qx71::store;
using namespace qx71::store::test;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts) {
        if (t.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// --- The file's lines, without a store.

// One row of every kind, with what a line must survive: tabs, line ends and backslashes in
// texts, "\N" as a text, an empty text beside an absent one, doubles whose last bits matter.
std::vector<SpoolRow> EveryKindOfRow() {
    StoredRun run = SampleRun("R");
    run.operatorName = "tab\there, line\nthere, back\\slash, cr\r";
    run.reference.push_back({"\\N", ""});
    Point point = SamplePoint("P", "R");
    Point empty = SamplePoint("P0", "R");
    empty.samples.clear();
    empty.reference.reset();
    empty.mean.reset();
    empty.error.reset();
    empty.referenceText.clear();
    Write write = SampleWrite("W", "R");
    write.oldValue = "";
    write.certificate = "\\N";
    return {run,
            RunEnd{"E", "bench-3", "R", "2026-12-13T09:00:00.000Z", Verdict::kFail, std::nullopt},
            Unit{"U", "bench-3", "4660", std::nullopt, "", "2026-12-13T09:00:00.000Z"},
            point,
            empty,
            write,
            SampleWrite("W2", std::nullopt),
            WriteOutcome{"O", "bench-3", "W", "2026-12-13T09:00:00.000Z",
                         WriteResult::kNoValidReply, "exception 02\t(busy)"},
            SampleDocument("D", "R", "4660-20261213-001")};
}

TEST(SpoolFormat, EveryKindOfRowReadsBackAsWritten) {
    std::string file = EncodeHeader("postgresql://lab@db/records?sslmode=require");
    for (const SpoolRow& row : EveryKindOfRow())
        file += EncodeRow(row);
    const SpoolText text = ParseSpool(file);
    EXPECT_EQ(text.url, "postgresql://lab@db/records?sslmode=require") << text.headerProblem;
    const auto rows = EveryKindOfRow();
    ASSERT_EQ(text.lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(RowName(rows[i]));
        ASSERT_TRUE(text.lines[i].row) << text.lines[i].problem;
        EXPECT_EQ(*text.lines[i].row, rows[i]);
        EXPECT_EQ(text.lines[i].number, i + 2);
    }
}

// A line changed or cut short is named with its reason and kept as it is: the lines' texts give
// the file back byte for byte.
TEST(SpoolFormat, ALineThatDoesNotReadIsNamedAndKeptAsItIs) {
    const std::string header = EncodeHeader("sqlite:/data/records.db");
    const std::string good = EncodeRow(SamplePoint("P", "R"));
    std::string changed = good;
    changed[changed.find("100,05")] = '7';
    struct Case {
        const char* name;
        std::string line;
        const char* problem;
    };
    const Case cases[] = {
        {"OneByteChanged", changed, "check sum does not match"},
        {"CutShort", good.substr(0, good.size() / 2) + "\n", "check sum does not match"},
        {"NoCheckSum", "no tab at all\n", "no check sum"},
        {"Empty", "\n", "no check sum"},
        // Whole lines (their sums match) that still do not read.
        {"AKindOfALaterProgram", SignedLine("calibration\tX"), "kind this program does not know"},
        {"TooFewFields", SignedLine("unit\tU\tbench-3"), "too few fields"},
        {"MoreFields", SignedLine("unit\tU\tb\t4660\t\\N\t\\N\tt\textra"), "more fields"},
        {"ABadEscape", SignedLine("unit\tU\\x\tb\t4660\t\\N\t\\N\tt"), "escapes nothing"},
        {"AnUnknownVerdict", SignedLine("run-end\tE\tb\tR\tt\tMAYBE\t\\N"), "does not know"},
        {"ACountPastTheLine", SignedLine("run\tR\tb\tcheck\th\to\tu\tp\tv\tt\t99999999999"),
         "more than the line holds"},
        {"NotANumber",
         SignedLine("point\tP\tb\tR\tt\t1\tas found\tinf\t\t\\N\t0\t\\N\t\\N\t0\tPASS"),
         "where a number belongs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = header + good + c.line + good;
        const SpoolText text = ParseSpool(file);
        ASSERT_TRUE(text.url) << text.headerProblem;
        ASSERT_EQ(text.lines.size(), 3u);
        EXPECT_TRUE(text.lines[0].row);
        EXPECT_FALSE(text.lines[1].row);
        EXPECT_NE(text.lines[1].problem.find(c.problem), std::string::npos)
            << text.lines[1].problem;
        EXPECT_TRUE(text.lines[2].row) << "the next line is whole: " << text.lines[2].problem;
        std::string back = text.headerText + "\n";
        for (const SpoolLine& l : text.lines)
            back += l.text + "\n";
        EXPECT_EQ(back, file);
    }

    // The file ends inside a line: cut, and still no row unless its content is whole.
    const SpoolText cut = ParseSpool(header + good + good.substr(0, 20));
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_TRUE(cut.lines[1].cut);
    EXPECT_FALSE(cut.lines[1].row);

    const std::pair<std::string, const char*> headers[] = {
        {good + good, "not a spool file"},
        {"0000000000000000\tqx71-spool\t1\tsqlite:/x\n", "header is damaged"},
    };
    for (const auto& [file, problem] : headers) {
        const SpoolText text = ParseSpool(file);
        EXPECT_FALSE(text.url);
        EXPECT_NE(text.headerProblem.find(problem), std::string::npos) << text.headerProblem;
    }
}

// --- A session against a store that goes away.

class SpoolFixture : public ::testing::Test {
  protected:
    explicit SpoolFixture(Backend backend) : backend_(backend) {}

    void SetUp() override {
        FailingDisk::Install();
        if (backend_ == Backend::kPostgres) {
            ASSERT_TRUE(Server().running()) << Server().error();
        }
        url_ = FreshUrl(backend_, dir_);
        spoolDir_ = (dir_.path() / "spool").string();
    }
    void TearDown() override { StoreBack(); }

    std::unique_ptr<IRecords> Open() {
        std::string error;
        auto records = OpenRecordsService(url_, spoolDir_, error);
        EXPECT_TRUE(records) << error;
        return records;
    }

    // The store goes away under the session: its disk refuses writes, or its server stops.
    void StoreGone() {
        if (backend_ == Backend::kSqlite) {
            FailingDisk::Refuse(true);
        } else {
            ASSERT_EQ(Server().pause(), "");
        }
    }
    void StoreBack() {
        FailingDisk::Refuse(false);
        if (backend_ == Backend::kPostgres && !Server().running()) {
            ASSERT_EQ(Server().resume(), "");
        }
    }

    std::string SpoolFile() const { return Spool::FileFor(spoolDir_, url_); }

    // The rows of a run after its start, ids left to the session.
    static std::vector<SpoolRow> RowsOfARun(const std::string& runId) {
        Point asLeft = SamplePoint("", runId);
        asLeft.phase = Phase::kAsLeft;
        return {Unit{"", "bench-3", "4660", "SN-1", std::nullopt, "2026-12-13T08:00:30.000Z"},
                SamplePoint("", runId),
                asLeft,
                SampleWrite("", runId),
                SampleDocument("", runId, "4660-20261213-001"),
                RunEnd{"", "bench-3", runId, "2026-12-13T08:05:00.000Z", Verdict::kPass,
                       "4660-20261213-001"}};
    }

    static Result<std::string> Append(IRecords& records, const SpoolRow& row) {
        struct Call {
            IRecords& r;
            Result<std::string> operator()(const StoredRun& x) { return r.startRun(x); }
            Result<std::string> operator()(const RunEnd& x) { return r.endRun(x); }
            Result<std::string> operator()(const Unit& x) { return r.addUnit(x); }
            Result<std::string> operator()(const Point& x) { return r.addPoint(x); }
            Result<std::string> operator()(const Write& x) { return r.attemptWrite(x); }
            Result<std::string> operator()(const WriteOutcome& x) { return r.completeWrite(x); }
            Result<std::string> operator()(const Document& x) { return r.addDocument(x); }
        };
        return std::visit(Call{records}, row);
    }

    // Every row reads back from the store once, as it was appended (ids as the session gave).
    void ExpectStoredOnce(const std::string& runId, const std::vector<SpoolRow>& rows) {
        auto store = Store::Open(url_);
        ASSERT_TRUE(store) << store.error();
        auto points = store->points(runId);
        auto writes = store->writes(runId);
        auto units = store->units("4660");
        auto runs = store->runs({});
        ASSERT_TRUE(points && writes && units && runs);
        std::vector<Point> expectedPoints;
        for (const SpoolRow& row : rows) {
            if (const auto* p = std::get_if<Point>(&row))
                expectedPoints.push_back(*p);
            if (const auto* w = std::get_if<Write>(&row)) {
                ASSERT_EQ(writes->size(), 1u);
                EXPECT_EQ(writes->front().write, *w);
            }
            if (const auto* u = std::get_if<Unit>(&row)) {
                EXPECT_EQ(*units, std::vector<Unit>{*u});
            }
            if (const auto* d = std::get_if<Document>(&row)) {
                auto document = store->document(d->number);
                ASSERT_TRUE(document && document->has_value());
                EXPECT_EQ(**document, *d);
            }
            if (const auto* e = std::get_if<RunEnd>(&row)) {
                ASSERT_EQ(runs->size(), 1u);
                EXPECT_EQ(runs->front().end, *e);
            }
        }
        EXPECT_EQ(*points, expectedPoints);
        auto chain = store->verify();
        ASSERT_TRUE(chain) << chain.error();
        EXPECT_TRUE(chain->intact()) << chain->message;
    }

    Backend backend_;
    TempDir dir_;
    std::string url_;
    std::string spoolDir_;
};

class SpoolService : public SpoolFixture, public ::testing::WithParamInterface<Backend> {
  protected:
    SpoolService() : SpoolFixture(GetParam()) {}
};

class SqliteSpool : public SpoolFixture {
  protected:
    SqliteSpool() : SpoolFixture(Backend::kSqlite) {}
};

TEST_P(SpoolService, AStoreThatFailsMidSessionSpoolsTheRestAndSyncForwardsEachRowOnce) {
    auto records = Open();
    ASSERT_TRUE(records);
    auto runId = records->startRun(SampleRun(""));
    ASSERT_TRUE(runId) << runId.error();
    EXPECT_FALSE(records->spooling());

    StoreGone();
    std::vector<SpoolRow> rows = RowsOfARun(*runId);
    for (SpoolRow& row : rows) {
        SCOPED_TRACE(RowName(row));
        auto id = Append(*records, row);
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(records->spooling());
        EXPECT_EQ(id->size(), 36u) << "a new id: " << *id;
        std::visit([&](auto& r) { r.id = *id; }, row);
    }
    EXPECT_NE(records->lastError(), "");
    auto number = records->allocateCertificate(*runId, "bench-3", "4660", "20261213");
    ASSERT_FALSE(number) << "a number is given only by the store";
    EXPECT_NE(number.error().find(SpoolFile()), std::string::npos) << number.error();
    // A sync meanwhile forwards nothing and says why: the server cannot be reached, or the disk
    // refuses the first row.
    auto early = records->sync();
    if (early) {
        EXPECT_EQ(early->forwarded, 0);
        EXPECT_EQ(early->left, static_cast<long long>(rows.size()));
        EXPECT_TRUE(Contains(early->problems, "the store failed at " + SpoolFile() + " line 2"))
            << ::testing::PrintToString(early->problems);
    } else {
        EXPECT_NE(early.error().find(SpoolFile()), std::string::npos) << early.error();
    }
    EXPECT_TRUE(records->spooling());

    StoreBack();
    // The session keeps spooling until a sync: its rows stay in the order they came.
    Point late = SamplePoint("", *runId);
    late.channel = 2;
    auto lateId = records->addPoint(late);
    ASSERT_TRUE(lateId) << lateId.error();
    late.id = *lateId;
    rows.push_back(late);

    auto sync = records->sync();
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ(sync->forwarded, static_cast<long long>(rows.size()));
    EXPECT_EQ(sync->already, 0);
    EXPECT_EQ(sync->left, 0);
    EXPECT_TRUE(sync->problems.empty()) << sync->problems.front();
    EXPECT_EQ(sync->spoolPath, SpoolFile());
    EXPECT_FALSE(fs::exists(SpoolFile()));
    EXPECT_FALSE(records->spooling());

    auto again = records->sync();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->forwarded + again->already + again->left, 0);

    // Back to the store directly, and a number again.
    EXPECT_TRUE(records->allocateCertificate(*runId, "bench-3", "4660", "20261214"));
    ExpectStoredOnce(*runId, rows);
}

TEST_P(SpoolService, TheNextSessionForwardsTheSpoolWhenItOpensTheStore) {
    std::vector<SpoolRow> rows;
    std::string runId;
    {
        auto records = Open();
        ASSERT_TRUE(records);
        auto id = records->startRun(SampleRun(""));
        ASSERT_TRUE(id) << id.error();
        runId = *id;
        StoreGone();
        rows = RowsOfARun(runId);
        for (SpoolRow& row : rows) {
            auto rowId = Append(*records, row);
            ASSERT_TRUE(rowId) << rowId.error();
            std::visit([&](auto& r) { r.id = *rowId; }, row);
        }
    }
    StoreBack();
    auto records = Open();
    ASSERT_TRUE(records);
    const SyncReport opening = records->forwardedAtOpen();
    EXPECT_EQ(opening.forwarded, static_cast<long long>(rows.size()));
    EXPECT_EQ(opening.left, 0);
    EXPECT_FALSE(records->spooling());
    EXPECT_FALSE(fs::exists(SpoolFile()));
    ExpectStoredOnce(runId, rows);
}

// Two sessions sync the same spool at once: each row reaches the store once (a row forwarded
// by both would count as already stored in one of them).
TEST_P(SpoolService, TwoSyncsAtOnceForwardEachRowOnce) {
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    constexpr int kRows = 150;
    Spool spool(spoolDir_, url_);
    for (int i = 0; i < kRows; ++i) {
        Point p = SamplePoint("P" + std::to_string(i), "R");
        p.samples.resize(1);
        ASSERT_TRUE(spool.append(p));
    }
    std::latch start(2);
    Result<SyncReport> reports[2] = {Status::Fail("not run"), Status::Fail("not run")};
    std::thread a([&] {
        start.arrive_and_wait();
        reports[0] = first->sync();
    });
    std::thread b([&] {
        start.arrive_and_wait();
        reports[1] = second->sync();
    });
    a.join();
    b.join();
    ASSERT_TRUE(reports[0]) << reports[0].error();
    ASSERT_TRUE(reports[1]) << reports[1].error();
    EXPECT_EQ(reports[0]->forwarded + reports[1]->forwarded, kRows);
    EXPECT_EQ(reports[0]->already + reports[1]->already, 0);
    EXPECT_EQ(reports[0]->left + reports[1]->left, 0);
    auto points = first->points("R");
    ASSERT_TRUE(points) << points.error();
    EXPECT_EQ(points->size(), std::size_t{kRows});
    auto chain = first->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
}

INSTANTIATE_TEST_SUITE_P(Backends, SpoolService,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

// The store fails again while the spool is forwarded: what it took leaves the spool, the rest
// stays in order for the next time.
TEST_F(SqliteSpool, AStoreThatFailsAgainMidForwardKeepsTheRestInOrder) {
    auto records = Open();
    ASSERT_TRUE(records);
    StoreGone();
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        auto id = records->addPoint(SamplePoint("P" + std::to_string(i), "R"));
        ASSERT_TRUE(id) << id.error();
        ids.push_back(*id);
    }
    FailingDisk::RefuseAfter(2);
    auto sync = records->sync();
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ(sync->forwarded, 2);
    EXPECT_EQ(sync->left, 4);
    EXPECT_TRUE(Contains(sync->problems, "the store failed at " + SpoolFile() + " line 4"))
        << ::testing::PrintToString(sync->problems);
    EXPECT_TRUE(records->spooling());

    const SpoolText left = ParseSpool(ReadFile(SpoolFile()));
    std::vector<std::string> leftIds;
    for (const SpoolLine& line : left.lines) {
        ASSERT_TRUE(line.row) << line.problem;
        leftIds.push_back(RowId(*line.row));
    }
    EXPECT_EQ(leftIds, std::vector<std::string>(ids.begin() + 2, ids.end()));

    StoreBack();
    sync = records->sync();
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ(sync->forwarded, 4);
    EXPECT_EQ(sync->already, 0);
    auto points = records->points("R");
    ASSERT_TRUE(points) << points.error();
    EXPECT_EQ(points->size(), 6u);
}

// Lines that do not read are reported and kept; the rows around them are forwarded.
TEST_F(SqliteSpool, DamagedLinesAreReportedAndKeptAndTheRestForwarded) {
    Spool spool(spoolDir_, url_);
    for (const char* id : {"P1", "P2", "P3"})
        ASSERT_TRUE(spool.append(SamplePoint(id, "R")));
    std::string file = ReadFile(SpoolFile());
    // Line 3 (P2) gets one byte changed; the file ends in a line cut short.
    const std::size_t line3 = file.find("\tP2\t");
    ASSERT_NE(line3, std::string::npos);
    file[file.find("100,05", line3)] = '7';
    file += "0123456789abcdef\tpoint\tP4";
    std::ofstream(SpoolFile(), std::ios::binary | std::ios::trunc) << file;

    auto records = Open();
    ASSERT_TRUE(records);
    const SyncReport opening = records->forwardedAtOpen();
    EXPECT_EQ(opening.forwarded, 2);
    EXPECT_EQ(opening.damaged, 2);
    EXPECT_EQ(opening.left, 2);
    EXPECT_TRUE(Contains(opening.problems, SpoolFile() + " line 3: its check sum"))
        << ::testing::PrintToString(opening.problems);
    EXPECT_TRUE(Contains(opening.problems, SpoolFile() + " line 5: its check sum"))
        << ::testing::PrintToString(opening.problems);

    // Kept as they were, the cut one now ended, so that a row appended later is a line of its own.
    const SpoolText kept = ParseSpool(ReadFile(SpoolFile()));
    ASSERT_EQ(kept.lines.size(), 2u);
    EXPECT_NE(kept.lines[0].text.find("\tP2\t"), std::string::npos);
    EXPECT_EQ(kept.lines[1].text, "0123456789abcdef\tpoint\tP4");

    ASSERT_TRUE(spool.append(SamplePoint("P5", "R")));
    auto sync = records->sync();
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ(sync->forwarded, 1);
    EXPECT_EQ(sync->damaged, 2);
    EXPECT_EQ(sync->left, 2);
    auto points = records->points("R");
    ASSERT_TRUE(points) << points.error();
    EXPECT_EQ(points->size(), 3u) << "P1, P3, P5";
}

// A row the store already holds counts as already stored; another row under a stored id is
// refused by the store and stays in the spool.
TEST_F(SqliteSpool, RowsTheStoreHoldsAreAlreadyStoredAndConflictingOnesKept) {
    {
        auto store = Store::Open(url_);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->addPoint(SamplePoint("same", "R")));
        ASSERT_TRUE(store->addPoint(SamplePoint("other", "R")));
    }
    Spool spool(spoolDir_, url_);
    Point changed = SamplePoint("other", "R");
    changed.referenceText = "100.05";
    ASSERT_TRUE(spool.append(SamplePoint("same", "R")));
    ASSERT_TRUE(spool.append(changed));
    ASSERT_TRUE(spool.append(SamplePoint("new", "R")));

    auto records = Open();
    ASSERT_TRUE(records);
    const SyncReport opening = records->forwardedAtOpen();
    EXPECT_EQ(opening.forwarded, 1);
    EXPECT_EQ(opening.already, 1);
    EXPECT_EQ(opening.refused, 1);
    EXPECT_EQ(opening.left, 1);
    EXPECT_TRUE(Contains(opening.problems, "line 3 (point other): the store refuses it"))
        << ::testing::PrintToString(opening.problems);
    const SpoolText kept = ParseSpool(ReadFile(SpoolFile()));
    ASSERT_EQ(kept.lines.size(), 1u);
    ASSERT_TRUE(kept.lines[0].row);
    EXPECT_EQ(*kept.lines[0].row, SpoolRow(changed));
}

// What is never spooled: a row that is itself wrong, and any row where no spool can be kept.
TEST_F(SqliteSpool, AnInvalidRowOrOneNoSpoolCanKeepFails) {
    auto records = Open();
    ASSERT_TRUE(records);
    StoreGone();
    ASSERT_TRUE(records->addPoint(SamplePoint("P1", "R")));
    ASSERT_TRUE(records->spooling());
    Point bad = SamplePoint("P2", "R");
    bad.mean = std::nan("");
    auto refused = records->addPoint(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not a finite number"), std::string::npos) << refused.error();
    EXPECT_EQ(ParseSpool(ReadFile(SpoolFile())).lines.size(), 1u);

    const std::string aFile = (dir_.path() / "a-file").string();
    std::ofstream(aFile) << "not a folder";
    const std::pair<std::string, const char*> spools[] = {
        {"", "SQLite"},
        {aFile + "/spool", "the spool cannot keep the row either"},
    };
    StoreBack();
    for (const auto& [folder, reason] : spools) {
        SCOPED_TRACE(folder);
        std::string error;
        auto session = OpenRecordsService(url_, folder, error);
        ASSERT_TRUE(session) << error;
        StoreGone();
        auto id = session->addPoint(SamplePoint("P3", "R"));
        StoreBack();
        ASSERT_FALSE(id);
        EXPECT_NE(id.error().find(reason), std::string::npos) << id.error();
        EXPECT_TRUE(id.status().unavailable());
        EXPECT_FALSE(session->spooling());
    }
}

}  // namespace

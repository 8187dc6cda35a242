// The records store's contract, run against both backends: SQLite on a temporary file and a real
// PostgreSQL server (PostgresServer.h). What one promises, the other must keep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "PostgresServer.h"
#include "StoreSamples.h"
#include "store/Chain.h"
#include "store/Connection.h"
#include "store/Schema.h"
#include "store/Store.h"

namespace {

using namespace qx71::store;
using namespace qx71::store::test;
namespace fs = std::filesystem;

class StoreContract : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::kPostgres) {
            ASSERT_TRUE(Server().running()) << Server().error();
        }
        url_ = FreshUrl(GetParam(), dir_);
        auto store = Store::Open(url_);
        ASSERT_TRUE(store) << store.error();
        store_.emplace(std::move(*store));
    }

    // A second way in, past the store: what someone with the database's own tools could do.
    std::unique_ptr<Connection> Raw() {
        auto conn = OpenConnection(url_);
        EXPECT_TRUE(conn) << conn.error();
        return conn ? std::move(*conn) : nullptr;
    }

    std::int64_t Count(const std::string& table) {
        auto rows = Raw()->query("SELECT count(*) FROM " + table, {});
        return rows ? std::get<std::int64_t>((*rows)[0][0]) : -1;
    }

    // One row of every table: a run with its reference, a unit, a point with samples, a write and
    // its result, a certificate, its page and the run's end.
    void Populate() {
        ASSERT_TRUE(store_->startRun(SampleRun("R")));
        ASSERT_TRUE(store_->addUnit({"U", "bench-3", "4660", "SN-1", std::nullopt, ""}));
        ASSERT_TRUE(store_->addPoint(SamplePoint("P", "R")));
        ASSERT_TRUE(store_->attemptWrite(SampleWrite("W", "R")));
        ASSERT_TRUE(store_->completeWrite({"WR", "bench-3", "W", "", WriteResult::kConfirmed, ""}));
        auto number = store_->allocateCertificate("R", "bench-3", "4660", "20261213");
        ASSERT_TRUE(number) << number.error();
        ASSERT_TRUE(store_->addDocument(SampleDocument("D", "R", *number)));
        ASSERT_TRUE(store_->endRun({"E", "bench-3", "R", "", Verdict::kPass, *number}));
    }

    TempDir dir_;
    std::string url_;
    std::optional<Store> store_;
};

TEST_P(StoreContract, EveryRowKindReadsBackExactlyAsAppended) {
    const StoredRun run = SampleRun("R");
    ASSERT_TRUE(store_->startRun(run));
    const Unit unit{"U", "bench-3", "4660", "SN-1", std::nullopt, "2026-12-13T07:59:00.000Z"};
    ASSERT_TRUE(store_->addUnit(unit));
    Point found = SamplePoint("P1", "R");
    Point noReading = SamplePoint("P2", "R");
    noReading.phase = Phase::kAsLeft;
    noReading.channel = 2;
    noReading.referenceText = "hundred";
    noReading.reference.reset();
    noReading.samples.clear();
    noReading.mean.reset();
    noReading.error.reset();
    noReading.verdict = Verdict::kFail;
    ASSERT_TRUE(store_->addPoint(found));
    ASSERT_TRUE(store_->addPoint(noReading));
    // Confirmed, refused, and one the program never heard back about.
    const Write confirmed = SampleWrite("W1", "R");
    Write refused = SampleWrite("W2", "R");
    refused.oldValue.reset();
    refused.certificate = "4660-20261213-001";
    const Write unanswered = SampleWrite("W3", "R");
    const WriteOutcome ok{
        "O1", "bench-3", "W1", "2026-12-13T08:02:01.000Z", WriteResult::kConfirmed, ""};
    const WriteOutcome no{
        "O2", "bench-3", "W2", "2026-12-13T08:02:02.000Z", WriteResult::kRefused, "exception 02"};
    for (const Write* w : {&confirmed, const_cast<const Write*>(&refused), &unanswered})
        ASSERT_TRUE(store_->attemptWrite(*w));
    ASSERT_TRUE(store_->completeWrite(ok));
    ASSERT_TRUE(store_->completeWrite(no));
    const RunEnd end{
        "E", "bench-3", "R", "2026-12-13T08:03:00.000Z", Verdict::kFail, "4660-20261213-001"};
    ASSERT_TRUE(store_->endRun(end));

    auto runs = store_->runs({});
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().run, run);
    EXPECT_EQ(runs->front().end, end);

    auto units = store_->units("4660");
    ASSERT_TRUE(units) << units.error();
    EXPECT_EQ(*units, std::vector<Unit>{unit});

    auto points = store_->points("R");
    ASSERT_TRUE(points) << points.error();
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ((*points)[0], found);
    EXPECT_EQ((*points)[1], noReading);
    // The verdict follows from the stored numbers alone, bit for bit.
    const Point& p = (*points)[0];
    EXPECT_EQ(*p.error, *p.mean - *p.reference);
    EXPECT_EQ(std::fabs(*p.error) <= p.tolerance, p.verdict == Verdict::kPass);

    auto writes = store_->writes("R");
    ASSERT_TRUE(writes) << writes.error();
    ASSERT_EQ(writes->size(), 3u);
    EXPECT_EQ((*writes)[0].write, confirmed);
    EXPECT_EQ((*writes)[0].outcome, ok);
    EXPECT_EQ((*writes)[1].write, refused);
    EXPECT_EQ((*writes)[1].outcome, no);
    EXPECT_EQ((*writes)[2].write, unanswered);
    EXPECT_FALSE((*writes)[2].outcome);
    EXPECT_EQ((*writes)[0].result, WriteResult::kConfirmed);
    EXPECT_EQ((*writes)[1].result, WriteResult::kRefused);
    EXPECT_EQ((*writes)[2].result, WriteResult::kMayHaveHappened);

    // A certificate's page, and the same number issued again later: the latest page is the one.
    const Document first = SampleDocument("D1", "R", "4660-20261213-001");
    Document again = SampleDocument("D2", "R", "4660-20261213-001");
    again.body = "<p>issued again</p>";
    const Document other = SampleDocument("D3", "R", "4660-20261213-002");
    for (const Document* d : {&first, const_cast<const Document*>(&again), &other})
        ASSERT_TRUE(store_->addDocument(*d));
    const std::pair<const char*, const Document*> lookups[] = {{"4660-20261213-001", &again},
                                                               {"4660-20261213-002", &other},
                                                               {"4660-20261213-003", nullptr}};
    for (const auto& [number, expected] : lookups) {
        SCOPED_TRACE(number);
        auto document = store_->document(number);
        ASSERT_TRUE(document) << document.error();
        ASSERT_EQ(document->has_value(), expected != nullptr);
        if (expected) {
            EXPECT_EQ(**document, *expected);
        }
    }

    auto chain = store_->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
}

// Each kind of row appended twice under one id, as a spool forwarded twice would, then once more
// with other content under that id.
TEST_P(StoreContract, TheSameIdAgainIsStoredOnceAndOtherContentUnderItIsRefused) {
    ASSERT_TRUE(store_->startRun(SampleRun("R")));
    struct Case {
        const char* table;
        std::function<Result<std::string>(Store&, bool other)> append;
    };
    const Case cases[] = {
        {"runs",
         [](Store& s, bool other) { return s.startRun(SampleRun("R", other ? "17" : "4660")); }},
        {"run_references",
         [](Store& s, bool other) {
             StoredRun r = SampleRun("R");
             r.reference[1].second = other ? "2028-01-31" : "2027-01-31";
             return s.startRun(r);
         }},
        {"run_ends",
         [](Store& s, bool other) {
             return s.endRun({"E", "bench-3", "R", "2026-12-13T09:00:00.000Z",
                              other ? Verdict::kFail : Verdict::kPass, std::nullopt});
         }},
        {"units",
         [](Store& s, bool other) {
             return s.addUnit({"U", "bench-3", "4660", other ? "SN-2" : "SN-1", std::nullopt,
                               "2026-12-13T09:00:00.000Z"});
         }},
        {"points",
         [](Store& s, bool other) {
             Point p = SamplePoint("P", "R");
             if (other)
                 p.tolerance = std::nextafter(p.tolerance, 1.0);
             return s.addPoint(p);
         }},
        {"point_samples",
         [](Store& s, bool other) {
             Point p = SamplePoint("P", "R");
             if (other)
                 p.samples.back() = 1.0;
             return s.addPoint(p);
         }},
        {"writes",
         [](Store& s, bool other) {
             Write w = SampleWrite("W", "R");
             if (other)
                 w.newValue = "-1.6 °C";
             return s.attemptWrite(w);
         }},
        {"write_results",
         [](Store& s, bool other) {
             return s.completeWrite({"O", "bench-3", "W", "2026-12-13T09:00:00.000Z",
                                     other ? WriteResult::kNoValidReply : WriteResult::kConfirmed,
                                     ""});
         }},
        {"documents",
         [](Store& s, bool other) {
             Document d = SampleDocument("D", "R", "4660-20261213-001");
             if (other)
                 d.body += " ";
             return s.addDocument(d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::int64_t before = Count(c.table);
        for (int time = 0; time < 2; ++time) {
            auto id = c.append(*store_, false);
            ASSERT_TRUE(id) << id.error();
            EXPECT_EQ(store_->lastAppendWasNew(), time == 0 && before == 0) << "time " << time;
        }
        EXPECT_EQ(Count(c.table), before == 0 ? before + 1 : before) << "stored once";
        auto refused = c.append(*store_, true);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("already stored"), std::string::npos) << refused.error();
    }
    auto chain = store_->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
}

TEST_P(StoreContract, TheDatabaseItselfRefusesUpdateAndDelete) {
    Populate();
    auto conn = Raw();
    ASSERT_TRUE(conn);
    std::vector<std::string> tables = {"schema_version"};
    for (const Table& t : kChainTables)
        tables.emplace_back(t.name);
    for (const std::string& t : tables) {
        const std::int64_t rows = Count(t);
        ASSERT_GT(rows, 0) << t << " needs a row for its guard to be tried";
        std::vector<std::string> statements = {
            "UPDATE " + t + (t == "schema_version" ? " SET version = version" : " SET seq = seq"),
            "DELETE FROM " + t};
        if (conn->dialect() == Dialect::kPostgres)
            statements.push_back("TRUNCATE " + t);
        for (const std::string& sql : statements) {
            SCOPED_TRACE(sql);
            auto s = conn->exec(sql);
            ASSERT_FALSE(s);
            EXPECT_NE(s.error().find("append-only"), std::string::npos) << s.error();
        }
        EXPECT_EQ(Count(t), rows);
    }
}

// Writers on connections of their own at once, as benches or processes would be: every number
// handed out once, each unit's numbers of the day 001, 002, ... without a gap, and the chain whole.
TEST_P(StoreContract, ConcurrentWritersGetUniqueContiguousNumbersAndKeepTheChain) {
    constexpr int kWriters = 8, kEach = 50;
    const std::string units[] = {"4660", "17"};
    std::mutex mutex;
    std::vector<std::string> numbers;
    std::vector<std::string> errors;
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            auto store = Store::Open(url_);
            std::vector<std::string> mine;
            std::string error = store ? "" : store.error();
            for (int i = 0; store && error.empty() && i < kEach; ++i) {
                auto n = store->allocateCertificate("R" + std::to_string(t),
                                                    "bench-" + std::to_string(t),
                                                    units[(t + i) % 2], "20261213");
                if (!n) {
                    error = n.error();
                    break;
                }
                mine.push_back(*n);
                Write w = SampleWrite("", std::nullopt);
                w.certificate = *n;
                auto id = store->attemptWrite(w);
                if (!id ||
                    !store->completeWrite({"", "bench-3", *id, "", WriteResult::kConfirmed, ""})) {
                    error = id ? "the write's result was not stored" : id.error();
                }
            }
            std::lock_guard lock(mutex);
            numbers.insert(numbers.end(), mine.begin(), mine.end());
            if (!error.empty())
                errors.push_back(error);
        });
    }
    // Meanwhile a reader verifies over and over: each verify sees one moment of the store, never
    // a row whose predecessor it missed.
    std::atomic<bool> writing = true;
    std::string torn;
    std::thread verifier([&] {
        auto store = Store::Open(url_);
        while (store && writing && torn.empty()) {
            auto chain = store->verify();
            if (!chain || !chain->intact())
                torn = chain ? chain->message : chain.error();
        }
    });
    for (auto& w : writers)
        w.join();
    writing = false;
    verifier.join();
    EXPECT_EQ(torn, "");
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(numbers.size(), std::size_t{kWriters * kEach});

    const std::regex form(R"(([0-9]+)-20261213-([0-9]{3}))");
    std::map<std::string, std::set<int>> perUnit;
    for (const std::string& n : numbers) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(n, m, form)) << n;
        EXPECT_TRUE(perUnit[m[1]].insert(std::stoi(m[2])).second) << n << " handed out twice";
    }
    for (const auto& [unit, nnn] : perUnit) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(*nnn.begin(), 1);
        EXPECT_EQ(*nnn.rbegin(), static_cast<int>(nnn.size())) << "a gap in the numbers";
    }

    auto chain = store_->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
    EXPECT_EQ(chain->rows, kWriters * kEach * 3);
}

// Someone past the store's guard (the triggers dropped, as the database's owner can) changes,
// removes or adds a row: verify names that row, or for a removal the row after the gap.
struct Tampering {
    const char* name;
    std::vector<std::pair<std::string, Values>> statements;
    ChainReport::Problem problem;
    const char* table;
    const char* row;
};

class StoreTampering : public StoreContract {
  protected:
    void SetUp() override {
        StoreContract::SetUp();
        if (HasFatalFailure())
            return;
        // The chain: R, P1, P1/1, P1/2, P2, P3.
        ASSERT_TRUE(store_->startRun([] {
            StoredRun r = SampleRun("R");
            r.reference.clear();
            return r;
        }()));
        Point p = SamplePoint("P1", "R");
        p.samples = {100.04999999999998, 100.05000000000001};
        ASSERT_TRUE(store_->addPoint(p));
        for (const char* id : {"P2", "P3"}) {
            p = SamplePoint(id, "R");
            p.samples.clear();
            ASSERT_TRUE(store_->addPoint(p));
        }
    }
};

TEST_P(StoreTampering, VerifyNamesTheRowThatWasChangedRemovedOrInserted) {
    std::string copyP2 = "INSERT INTO points (" + ColumnList(kPoints, true) + ") SELECT ?";
    for (std::size_t i = 1; i < kPoints.columns.size(); ++i)
        copyP2 += ", " + std::string(kPoints.columns[i]);
    copyP2 += ", seq, hash FROM points WHERE id = ?";
    const Tampering cases[] = {
        {"OneByteOfATextChanged",
         {{"UPDATE points SET reference_text = ? WHERE id = ?", {"100,06", "P2"}}},
         ChainReport::Problem::kChanged,
         "points",
         "P2"},
        {"ASampleOneBitOff",
         {{"UPDATE point_samples SET value = ? WHERE id = ?",
           {std::nextafter(100.05000000000001, 200.0), "P1/2"}}},
         ChainReport::Problem::kChanged,
         "point_samples",
         "P1/2"},
        {"APointRemoved",
         {{"DELETE FROM points WHERE id = ?", {"P2"}}},
         ChainReport::Problem::kRemoved,
         "points",
         "P3"},
        {"ACopyInsertedInItsPlace",
         {{copyP2, {"X", "P2"}}},
         ChainReport::Problem::kInserted,
         "points",
         "X"},
    };
    for (const Tampering& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a store of its own.
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        auto conn = Raw();
        ASSERT_TRUE(conn);
        for (const char* table : {"points", "point_samples"}) {
            const std::string t = table;
            if (conn->dialect() == Dialect::kPostgres) {
                ASSERT_TRUE(conn->exec("DROP TRIGGER " + t + "_append_only ON " + t));
            } else {
                ASSERT_TRUE(conn->exec("DROP TRIGGER " + t + "_no_UPDATE"));
                ASSERT_TRUE(conn->exec("DROP TRIGGER " + t + "_no_DELETE"));
            }
        }
        for (const auto& [sql, params] : c.statements) {
            auto s = conn->exec(sql, params);
            ASSERT_TRUE(s) << s.error();
        }
        auto chain = store_->verify();
        ASSERT_TRUE(chain) << chain.error();
        EXPECT_EQ(chain->problem, c.problem) << chain->message;
        EXPECT_EQ(chain->table, c.table);
        EXPECT_EQ(chain->rowId, c.row) << chain->message;
        EXPECT_NE(chain->message.find(c.row), std::string::npos) << chain->message;
    }
}

// Migrations of a test's own after the program's: an older store is brought up in one
// transaction, a migration that fails leaves the store as it was, and a newer store is refused.
TEST_P(StoreContract, OlderStoresAreMigratedInOneTransactionAndNewerOnesRefused) {
    {
        auto conn = Raw();
        ASSERT_TRUE(conn);
        auto version = StoredVersion(*conn);
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(*version, SchemaVersion()) << "an empty store gets every migration";
    }
    url_ = FreshUrl(GetParam(), dir_);
    auto conn = Raw();
    ASSERT_TRUE(conn);
    const int current = SchemaVersion();
    std::vector<Migration> program(Migrations().begin(), Migrations().end());
    const Migration extra{current + 1, [](Dialect) {
                              return std::vector<std::string>{"CREATE TABLE extra (a TEXT)"};
                          }};
    const Migration broken{current + 2, [](Dialect) {
                               return std::vector<std::string>{
                                   "CREATE TABLE half (a TEXT)",
                                   "INSERT INTO no_such_table VALUES (1)"};
                           }};
    std::vector<Migration> withExtra = program;
    withExtra.push_back(extra);
    std::vector<Migration> withBroken = withExtra;
    withBroken.push_back(broken);

    ASSERT_TRUE(Migrate(*conn, program));
    ASSERT_TRUE(store_->startRun(SampleRun("kept")));  // in the fixture's store: untouched
    auto s = Migrate(*conn, withExtra);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*StoredVersion(*conn), current + 1);
    EXPECT_TRUE(conn->exec("SELECT a FROM extra"));

    s = Migrate(*conn, withBroken);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("version " + std::to_string(current + 2)), std::string::npos)
        << s.error();
    EXPECT_EQ(*StoredVersion(*conn), current + 1);
    EXPECT_FALSE(conn->exec("SELECT a FROM half")) << "the failed migration was rolled back";

    s = Migrate(*conn, program);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("newer than this program"), std::string::npos) << s.error();
    auto store = Store::Open(url_);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("newer than this program"), std::string::npos) << store.error();
}

// A store an earlier version of the program made and wrote (version 1: no documents yet) opened by
// this one: brought to this version, its rows as they were, new rows of every table linked onto
// its chain.
TEST_P(StoreContract, AVersion1StoreIsBroughtUpWithItsRowsAndItsChain) {
    url_ = FreshUrl(GetParam(), dir_);
    {
        auto conn = Raw();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(Migrate(*conn, Migrations().first(1)));
        // The row as version 1 appended it: the chain's first link.
        const StoredRun old = [] {
            StoredRun r = SampleRun("old");
            r.reference.clear();
            return r;
        }();
        const Values row = {old.id,       old.bench,        std::string("check"),
                            old.hardware, old.operatorName, old.user,
                            old.program,  old.version,      old.startTime};
        Values params = row;
        params.emplace_back(std::int64_t{1});
        params.emplace_back(ChainHash(kGenesisHash, Canonical(kRuns, row, 1)));
        auto s = conn->exec("INSERT INTO runs (" + ColumnList(kRuns, true) +
                                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            params);
        ASSERT_TRUE(s) << s.error();
        EXPECT_FALSE(conn->exec("SELECT id FROM documents")) << "version 1 has no documents";
    }

    auto store = Store::Open(url_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(*StoredVersion(*Raw()), SchemaVersion());
    auto runs = store->runs({});
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().run.id, "old");

    auto number = store->allocateCertificate("old", "bench-3", "4660", "20261213");
    ASSERT_TRUE(number) << number.error();
    ASSERT_TRUE(store->addDocument(SampleDocument("D", "old", *number)));
    ASSERT_TRUE(store->addPoint(SamplePoint("P", "old")));
    auto document = store->document(*number);
    ASSERT_TRUE(document) << document.error();
    ASSERT_TRUE(document->has_value());
    EXPECT_EQ((*document)->id, "D");

    auto chain = store->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
    EXPECT_EQ(chain->rows, 1 + 1 + 1 + 1 + 5) << "the old run, the number, its page, a point and "
                                                 "its five samples";

    // The documents are as append-only as every other table.
    auto conn = Raw();
    for (const char* sql : {"UPDATE documents SET body = 'x'", "DELETE FROM documents"}) {
        SCOPED_TRACE(sql);
        auto refused = conn->exec(sql);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("append-only"), std::string::npos) << refused.error();
    }
}

TEST_P(StoreContract, RunsAreFoundByEveryFilterAndByTheirCertificate) {
    struct Seed {
        const char* id;
        RunKind kind;
        const char* hardware;
        const char* bench;
        const char* start;
    };
    const Seed seeds[] = {
        {"D", RunKind::kApply, "4660", "b1", "2026-12-12T08:00:00.000Z"},
        {"A", RunKind::kCheck, "4660", "b1", "2026-12-01T08:00:00.000Z"},
        {"B", RunKind::kLoop, "4660", "b2", "2026-12-05T08:00:00.000Z"},
        {"C", RunKind::kCheck, "17", "b1", "2026-12-10T08:00:00.000Z"},
    };
    for (const Seed& s : seeds) {
        StoredRun r = SampleRun(s.id, s.hardware);
        r.kind = s.kind;
        r.bench = s.bench;
        r.startTime = s.start;
        ASSERT_TRUE(store_->startRun(r));
        for (int i = 1; i <= 2; ++i)
            ASSERT_TRUE(store_->addPoint(SamplePoint(s.id + std::to_string(i), s.id)));
    }
    struct Case {
        const char* name;
        RunFilter filter;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"None", {}, {"A", "B", "C", "D"}},
        {"Unit", {"4660", {}, {}, {}}, {"A", "B", "D"}},
        {"SinceADate", {{}, "2026-12-05", {}, {}}, {"B", "C", "D"}},
        {"Kind", {{}, {}, RunKind::kCheck, {}}, {"A", "C"}},
        {"Bench", {{}, {}, {}, "b2"}, {"B"}},
        {"All", {"4660", "2026-12-01", RunKind::kCheck, "b1"}, {"A"}},
        {"NoMatch", {"4660", {}, RunKind::kDiff, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = store_->runs(c.filter);
        ASSERT_TRUE(runs) << runs.error();
        std::vector<std::string> ids;
        for (const RunRecord& r : *runs)
            ids.push_back(r.run.id);
        EXPECT_EQ(ids, c.ids);
    }

    auto history = store_->unitHistory("4660");
    ASSERT_TRUE(history) << history.error();
    std::vector<std::string> points;
    for (const RunPoints& r : *history)
        for (const Point& p : r.points)
            points.push_back(p.id);
    EXPECT_EQ(points, (std::vector<std::string>{"A1", "A2", "B1", "B2", "D1", "D2"}));

    auto number = store_->allocateCertificate("C", "b1", "17", "20261210");
    ASSERT_TRUE(number) << number.error();
    EXPECT_EQ(*number, "17-20261210-001");
    ASSERT_TRUE(store_->endRun({"", "b2", "B", "", Verdict::kPass, "4660-20261205-001"}));
    const std::pair<std::string, const char*> lookups[] = {
        {*number, "C"}, {"4660-20261205-001", "B"}, {"4660-20261205-002", nullptr}};
    for (const auto& [n, id] : lookups) {
        SCOPED_TRACE(n);
        auto run = store_->runByCertificate(n);
        ASSERT_TRUE(run) << run.error();
        ASSERT_EQ(run->has_value(), id != nullptr);
        if (id) {
            EXPECT_EQ((*run)->run.id, id);
        }
    }
}

// The window's writes belong to no run: they are found among the latest writes of the store.
TEST_P(StoreContract, TheLatestWritesOfEveryRunAndOfNoneReadBackOldestFirst) {
    ASSERT_TRUE(store_->startRun(SampleRun("R")));
    ASSERT_TRUE(store_->attemptWrite(SampleWrite("W1", "R")));
    Write outside = SampleWrite("W2", std::nullopt);
    outside.program = "qx71tool";
    outside.oldValue.reset();
    outside.hardware.clear();
    ASSERT_TRUE(store_->attemptWrite(outside));
    ASSERT_TRUE(store_->attemptWrite(SampleWrite("W3", std::nullopt)));
    const WriteOutcome failed{"O3",
                              "bench-3",
                              "W3",
                              "2026-12-13T08:02:03.000Z",
                              WriteResult::kNoValidReply,
                              "not sent: the port failed"};
    ASSERT_TRUE(store_->completeWrite(failed));

    const struct {
        int count;
        std::vector<std::string> ids;
    } cases[] = {
        {0, {}}, {-1, {}}, {2, {"W2", "W3"}}, {3, {"W1", "W2", "W3"}}, {9, {"W1", "W2", "W3"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto writes = store_->recentWrites(c.count);
        ASSERT_TRUE(writes) << writes.error();
        std::vector<std::string> ids;
        for (const WriteRecord& w : *writes)
            ids.push_back(w.write.id);
        EXPECT_EQ(ids, c.ids);
    }
    auto writes = store_->recentWrites(2);
    ASSERT_TRUE(writes) << writes.error();
    ASSERT_EQ(writes->size(), 2u);
    EXPECT_EQ((*writes)[0].write, outside);
    EXPECT_EQ((*writes)[0].result, WriteResult::kMayHaveHappened);
    EXPECT_EQ((*writes)[1].outcome, failed);
    EXPECT_EQ((*writes)[1].result, WriteResult::kNoValidReply);
}

TEST_P(StoreContract, BadRowsAreRefusedAndLeaveNothingBehind) {
    ASSERT_TRUE(store_->startRun(SampleRun("R")));
    struct Case {
        const char* name;
        std::function<Result<std::string>(Store&)> append;
        const char* error;
    };
    const Case cases[] = {
        {"AMeanThatIsNotANumber",
         [](Store& s) {
             Point p = SamplePoint("", "R");
             p.mean = std::nan("");
             return s.addPoint(p);
         },
         "mean is not a finite number"},
        {"AnInfiniteSample",
         [](Store& s) {
             Point p = SamplePoint("", "R");
             p.samples.push_back(HUGE_VAL);
             return s.addPoint(p);
         },
         "sample is not a finite number"},
        {"APointOfNoRun", [](Store& s) { return s.addPoint(SamplePoint("", "")); },
         "run id is empty"},
        {"ARowOfNoBench",
         [](Store& s) {
             Write w = SampleWrite("", "R");
             w.bench.clear();
             return s.attemptWrite(w);
         },
         "bench is empty"},
        {"AHardwareNumberWithADash",
         [](Store& s) { return s.allocateCertificate("R", "b", "46-60", "20261213"); },
         "hardware number"},
        {"ADayThatDoesNotExist",
         [](Store& s) { return s.allocateCertificate("R", "b", "4660", "20260230"); }, "YYYYMMDD"},
        {"ADocumentOfNoCertificate",
         [](Store& s) { return s.addDocument(SampleDocument("", "R", "")); },
         "certificate number is empty"},
    };
    auto before = store_->verify();
    ASSERT_TRUE(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.append(*store_);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    auto after = store_->verify();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rows, before->rows);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, StoreTampering,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

// Addresses the store cannot be opened at: a clear reason, never a crash or a half-open store.
TEST(StoreOpen, AnAddressThatCannotBeOpenedGivesTheReason) {
    TempDir dir;
    const std::string file = (dir.path() / "a-file").string();
    std::ofstream(file) << "not a folder";
    const std::string garbage = (dir.path() / "garbage.db").string();
    std::ofstream(garbage) << std::string(4096, 'x');
    const std::string noServer = (dir.path() / "no-server").string();
    fs::create_directory(noServer);
    const std::pair<std::string, std::string> cases[] = {
        {"sqlite:", "needs a file"},
        {"sqlite:" + file + "/records.db", "the records store " + file},
        {"sqlite:" + garbage, "not a database"},
        {"postgresql:///postgres?host=" + noServer + "&user=postgres",
         "cannot reach the records server"},
        {"postgresql://[::1", "cannot reach the records server"},
        {"mysql://bench/records", "neither sqlite:PATH nor postgresql://"},
    };
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url);
        auto store = Store::Open(url);
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().find(reason), std::string::npos) << store.error();
    }
}

TEST(StoreOpen, TheDefaultFileFollowsXdgDataHome) {
    EXPECT_EQ(UrlFrom("/data", "/home/anna"), "sqlite:/data/qx71tool/records.db");
    EXPECT_EQ(UrlFrom(nullptr, "/home/anna"), "sqlite:/home/anna/.local/share/qx71tool/records.db");
    EXPECT_EQ(UrlFrom("relative", "/home/anna"),
              "sqlite:/home/anna/.local/share/qx71tool/records.db")
        << "a relative XDG_DATA_HOME is ignored";
    EXPECT_EQ(UrlFrom(nullptr, nullptr), "");
}

TEST(StoreOpen, APrintedAddressCarriesNoPassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://lab:s3cret@db.example:5432/records",
         "postgresql://lab@db.example:5432/records"},
        {"postgres://lab:s3cret@db/records?sslmode=require",
         "postgres://lab@db/records?sslmode=require"},
        {"postgresql://db/records?password=s3cret&user=lab", "postgresql://db/records?user=lab"},
        {"postgresql://db/records?user=lab&password=s3cret", "postgresql://db/records?user=lab"},
        {"postgresql://lab@db/records?mypassword=x", "postgresql://lab@db/records?mypassword=x"},
        {"postgresql:///postgres?host=/tmp/pg&user=postgres",
         "postgresql:///postgres?host=/tmp/pg&user=postgres"},
        {"sqlite:/home/anna/.local/share/qx71tool/records.db",
         "sqlite:/home/anna/.local/share/qx71tool/records.db"},
    };
    for (const auto& [url, printed] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(PrintableUrl(url), printed);
    }
}

}  // namespace

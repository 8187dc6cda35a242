/*
 * Appends bench records to a SQL store as one hash chain that runs across several tables, and
 * reads them back as typed records. An append goes through Validate, becomes one or more
 * PendingRow values and is handed to AppendAll, which takes the write lock, reads the chain's head
 * and lets AppendLocked link each row to the one before. allocateCertificate uses the same
 * transaction itself, because its number has to be chosen under that lock. Reads run in a read
 * transaction and pick columns by position, so the order of values in the append methods, in the
 * table definitions and in the readers must agree. verify recomputes the rows' canonical text and
 * passes the whole chain to WalkChain.
 */
#include "store/Store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "store/Chain.h"
#include "store/Connection.h"
#include "store/Schema.h"

namespace qx71::store {
namespace {

// The chain's last row, where the next append links on.
struct Head {
    // Zero stands for an empty store: the first row appended gets seq 1 and is hashed onto
    // kGenesisHash.
    std::int64_t seq = 0;
    std::string hash = kGenesisHash;
};

// A row ready to insert except for seq and hash, which AppendLocked adds once the head is known.
// The table is only pointed at, so it must outlive the append.
struct PendingRow {
    const Table* table;
    Values values;  // in table->columns' order; values[0] is the id
};

// The newest row of each table by its seq index, the highest of them taken here: one query over
// all tables with an outer ORDER BY builds a temporary B-tree on every append, which cost SQLite
// milliseconds per row.
Result<Head> ReadHead(Connection& conn) {
    Head head;
    for (const Table& t : kChainTables) {
        auto rows = conn.query(
            "SELECT seq, hash FROM " + std::string(t.name) + " ORDER BY seq DESC LIMIT 1", {});
        if (!rows)
            return rows.status();
        // An empty table says nothing about the head; if all of them are empty, the genesis
        // default is returned.
        if (rows->empty())
            continue;
        // A null or a value of another type gives a null pointer here, so a damaged last row stops
        // the append instead of being linked on to.
        const auto* seq = std::get_if<std::int64_t>(&(*rows)[0][0]);
        const auto* hash = std::get_if<std::string>(&(*rows)[0][1]);
        if (!seq || !hash)
            return Status::Fail("the chain's last row has no valid seq or hash: run verify");
        // seq counts across the tables, not within one: with a last run at 37 and a last point at
        // 41, the head is the point and the next row of any kind gets 42.
        if (*seq > head.seq)
            head = {*seq, *hash};
    }
    return head;
}

// Builds the parameter marks of an INSERT: 3 gives "?, ?, ?", 0 gives an empty string.
std::string Placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out;
}

// Appends one row at the chain's head, inside a write transaction; a row already stored under
// its id with the same content is left as it is (inserted stays as it was).
Status AppendLocked(Connection& conn, Head& head, const PendingRow& row, bool& inserted) {
    const Table& t = *row.table;
    const std::string name(t.name);
    const auto& id = std::get<std::string>(row.values[0]);
    // Looks the id up before anything is written, so that repeating an append whose answer was
    // lost does no harm.
    auto existing =
        conn.query("SELECT " + ColumnList(t, false) + " FROM " + name + " WHERE id = ?", {id});
    if (!existing)
        return existing.status();
    if (!existing->empty()) {
        // Both sides are rendered with seq 0, since the new row has no place in the chain yet and
        // the stored row's place must not count as a difference.
        if (Canonical(t, existing->front(), 0) == Canonical(t, row.values, 0))
            return {};
        return Status::Fail("a different " + name + " row is already stored with the id " + id);
    }
    // No gap can arise from a failed append: the number comes from the head inside the
    // transaction, and a rollback takes the row away with it.
    const std::int64_t seq = head.seq + 1;
    // The hash covers the previous row's hash and this row's content with its seq, so changing or
    // moving a stored row no longer matches the hashes from there on.
    std::string hash = ChainHash(head.hash, Canonical(t, row.values, seq));
    if (hash.empty())
        return Status::Fail("cannot compute SHA-256 (OpenSSL)");
    // seq and hash go last, in this order, to match the column list that ColumnList(t, true)
    // gives; verify reads them from the same two places.
    Values params = row.values;
    params.emplace_back(seq);
    params.emplace_back(hash);
    if (auto s = conn.exec("INSERT INTO " + name + " (" + ColumnList(t, true) + ") VALUES (" +
                               Placeholders(params.size()) + ")",
                           params);
        !s)
        return s;
    // The head moves on only after the insert succeeded. The caller's Head is changed, so the next
    // row of the same transaction links to this one: from 41, a point and two samples become 42,
    // 43 and 44.
    head = {seq, std::move(hash)};
    inserted = true;
    return {};
}

// One write transaction: the lock, the chain's head, body, commit; nothing of it on failure.
Status InWriteTransaction(Connection& conn, const std::function<Status(Head&)>& body) {
    // When the transaction cannot begin there is nothing to undo, so this returns without a
    // rollback.
    if (auto s = conn.beginWrite(); !s)
        return s;
    auto head = ReadHead(conn);
    // The head must be read after beginWrite. Read earlier, another writer could append in between
    // and two rows would claim the same seq.
    Status s = head ? body(*head) : head.status();
    if (s)
        s = conn.commit();
    // Reached after a failed head read, a failed body and a failed commit alike; s keeps the first
    // error, and the rollback's own outcome does not replace it.
    if (!s)
        conn.rollback();
    return s;
}

// Groups the queries of body in one transaction, for reads that put a record together from several
// tables. A begin that fails returns before body runs.
Status InReadTransaction(Connection& conn, const std::function<Status()>& body) {
    if (auto s = conn.beginRead(); !s)
        return s;
    Status s = body();
    if (s)
        s = conn.commit();
    if (!s)
        conn.rollback();
    return s;
}

// inserted: whether any of the rows was new.
Result<std::string> AppendAll(Connection& conn, const std::vector<PendingRow>& rows,
                              bool& inserted) {
    inserted = false;
    Status s = InWriteTransaction(conn, [&](Head& head) {
        // Rows are appended in the vector's order, which gives them ascending seq. One failure
        // ends the loop and undoes the rows already inserted.
        for (const PendingRow& row : rows) {
            if (auto a = AppendLocked(conn, head, row, inserted); !a)
                return a;
        }
        return Status();
    });
    if (!s) {
        // An earlier row may have set the flag before a later one failed; after the rollback none
        // of them is stored.
        inserted = false;
        return s.Within("cannot append to the records store: ");
    }
    // The first row is the main record and its id is the answer, also when it was stored already.
    // rows must not be empty.
    return std::get<std::string>(rows.front().values[0]);
}

// --- Checks of what a caller appends.

std::string OrNew(const std::string& id) {
    // A caller that may repeat an append must choose the id itself: with an empty one, each call
    // gets a new id and stores another row.
    return id.empty() ? NewId() : id;
}
// The time is part of the compared content. Repeating an append with the same id but an empty time
// can fill in a later time, and AppendLocked then refuses it as a different row.
std::string OrNow(const std::string& time) {
    return time.empty() ? NowUtc() : time;
}

// Reports the first empty field in the order given. The values are passed by pointer and only read
// during the call.
Status Needs(std::string_view row,
             std::initializer_list<std::pair<const char*, const std::string*>> fields) {
    for (const auto& [name, value] : fields) {
        if (value->empty())
            return Status::Fail(std::string(row) + ": " + name + " is empty");
    }
    return {};
}

// An absent value passes; NaN and the infinities are refused, so they never reach the canonical
// text or the database.
Status Finite(std::string_view row, const char* name, std::optional<double> v) {
    if (v && !std::isfinite(*v))
        return Status::Fail(std::string(row) + ": " + name + " is not a finite number");
    return {};
}

// Absent and empty stay apart: none becomes the default Value, while an empty string stays a
// string, and OS reads them back the same way.
Value Opt(const std::optional<std::string>& v) {
    return v ? Value(*v) : Value();
}
Value Opt(const std::optional<double>& v) {
    return v ? Value(*v) : Value();
}
// Widens int fields such as channel and station to the 64-bit integer that Value holds, so that
// the braced lists neither narrow nor pick another alternative.
Value Int(std::int64_t v) {
    return v;
}

// --- Reading rows back.

std::string S(const Value& v) {
    // Null or a value of another type reads as an empty string, without an error; use OS where
    // absence matters.
    const auto* s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}
std::optional<std::string> OS(const Value& v) {
    const auto* s = std::get_if<std::string>(&v);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}
// An integer is accepted too, so a measurement that comes back from the database as 5 rather than
// 5.0 is not taken for absent.
std::optional<double> OD(const Value& v) {
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    return std::nullopt;
}
double D(const Value& v) {
    return OD(v).value_or(0.0);
}
// Null reads as 0, which allocateCertificate relies on for the first number of a day. A double is
// not converted and gives 0 as well.
std::int64_t I(const Value& v) {
    const auto* i = std::get_if<std::int64_t>(&v);
    return i ? *i : 0;
}

// The reverse of Text: tries each listed enumerator until its text matches. An enumerator left out
// of its kEvery list could be stored but not read back. On failure out is unchanged.
template <class E, std::size_t N>
Status Parse(const Value& v, const E (&all)[N], E& out, std::string_view what) {
    const std::string text = S(v);
    for (E e : all) {
        if (Text(e) == text) {
            out = e;
            return {};
        }
    }
    return Status::Fail("a stored " + std::string(what) + " reads \"" + text +
                        "\", which this program does not know");
}

// Leaves seq and hash out, so r[0], r[1] and so on follow the table's columns. Callers add their
// own clauses, beginning with a space.
std::string Select(const Table& t) {
    return "SELECT " + ColumnList(t, false) + " FROM " + std::string(t.name);
}

// Fills one run from its row r, then fetches its references and its end with further queries. The
// indexes follow the order in which startRun writes the values.
Status ReadRun(Connection& conn, const Values& r, RunRecord& out) {
    Run& run = out.run;
    run.id = S(r[0]);
    run.bench = S(r[1]);
    if (auto s = Parse(r[2], kEveryRunKind, run.kind, "run kind"); !s)
        return s;
    run.hardware = S(r[3]);
    run.operatorName = S(r[4]);
    run.user = S(r[5]);
    run.program = S(r[6]);
    run.version = S(r[7]);
    run.startTime = S(r[8]);
    if (run.hardware.empty()) {
        // A run is registered before its unit is read: the unit is the one its certificate names.
        auto unit = conn.query(
            "SELECT hardware FROM certificates WHERE run_id = ? ORDER BY seq LIMIT 1", {run.id});
        if (!unit)
            return unit.status();
        // Only the returned record gets the number; the stored row stays as it was, since changing
        // it would break its hash. With no certificate the hardware stays empty.
        if (!unit->empty())
            run.hardware = S(unit->front()[0]);
    }
    // pos is the number startRun gave each reference, so they come back in the order the caller
    // passed them.
    auto refs =
        conn.query("SELECT key, value FROM run_references WHERE run_id = ? ORDER BY pos", {run.id});
    if (!refs)
        return refs.status();
    for (const Values& ref : *refs)
        run.reference.emplace_back(S(ref[0]), S(ref[1]));
    // Should a run have several ends, the one appended last counts. Without one, out.end stays
    // empty.
    auto ends =
        conn.query(Select(kRunEnds) + " WHERE run_id = ? ORDER BY seq DESC LIMIT 1", {run.id});
    if (!ends)
        return ends.status();
    if (!ends->empty()) {
        const Values& e = ends->front();
        RunEnd end;
        end.id = S(e[0]);
        end.bench = S(e[1]);
        end.runId = S(e[2]);
        end.endTime = S(e[3]);
        if (auto s = Parse(e[4], kEveryVerdict, end.verdict, "verdict"); !s)
            return s;
        end.certificate = OS(e[5]);
        out.end = std::move(end);
    }
    return {};
}

// where is pasted into the SQL text, so values belong in params, not in it. Runs with equal start
// times keep the order in which they were appended. After a failure out may hold the runs read so
// far, which the callers discard.
Status ReadRuns(Connection& conn, const std::string& where, const Values& params,
                std::vector<RunRecord>& out) {
    auto rows = conn.query(Select(kRuns) + where + " ORDER BY start_time, seq", params);
    if (!rows)
        return rows.status();
    for (const Values& r : *rows) {
        RunRecord record;
        if (auto s = ReadRun(conn, r, record); !s)
            return s;
        out.push_back(std::move(record));
    }
    return {};
}

Status ReadPoints(Connection& conn, const std::string& runId, std::vector<Point>& out) {
    auto rows = conn.query(Select(kPoints) + " WHERE run_id = ? ORDER BY seq", {runId});
    if (!rows)
        return rows.status();
    // Fetches the samples of the whole run at once rather than with one query per point; the order
    // by pos keeps each point's samples as they were added.
    auto samples = conn.query(
        "SELECT point_id, value FROM point_samples WHERE point_id IN "
        "(SELECT id FROM points WHERE run_id = ?) ORDER BY point_id, pos",
        {runId});
    if (!samples)
        return samples.status();
    std::map<std::string, std::vector<double>> byPoint;
    for (const Values& s : *samples)
        byPoint[S(s[0])].push_back(D(s[1]));
    for (const Values& r : *rows) {
        Point p;
        p.id = S(r[0]);
        p.bench = S(r[1]);
        p.runId = S(r[2]);
        p.time = S(r[3]);
        p.channel = static_cast<int>(I(r[4]));
        if (auto s = Parse(r[5], kEveryPhase, p.phase, "phase"); !s)
            return s;
        p.nominal = D(r[6]);
        p.referenceText = S(r[7]);
        p.reference = OD(r[8]);
        p.mean = OD(r[9]);
        p.error = OD(r[10]);
        p.tolerance = D(r[11]);
        if (auto s = Parse(r[12], kEveryVerdict, p.verdict, "verdict"); !s)
            return s;
        // A point without samples has no entry in the map, and the lookup then creates an empty
        // list. Moving the list out is fine because ids are not repeated among the points.
        p.samples = std::move(byPoint[p.id]);
        out.push_back(std::move(p));
    }
    return {};
}

// "4660", "A1b.2": what can stand before the date in a certificate number without making it
// ambiguous.
bool CertificateHardware(const std::string& hw) {
    // '-' is refused because it separates the three parts of a certificate number. The ranges are
    // spelled out so that the locale has no say in what a letter is.
    if (hw.empty() || hw.size() > 64)
        return false;
    for (char c : hw) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool CertificateDay(std::string_view day) {
    if (day.size() != 8)
        return false;
    int v[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        if (day[i] < '0' || day[i] > '9')
            return false;
        // The first four digits build the year, the next two the month, the last two the day:
        // "20240229" becomes 2024, 2 and 29.
        v[i < 4 ? 0 : i < 6 ? 1 : 2] = v[i < 4 ? 0 : i < 6 ? 1 : 2] * 10 + (day[i] - '0');
    }
    using namespace std::chrono;
    // Checks against the calendar, leap years included: 20240229 passes, 20230229 and 20241301 do
    // not. The type is written std::chrono::day because the parameter hides the short name.
    return year_month_day(year(v[0]), month(static_cast<unsigned>(v[1])),
                          std::chrono::day(static_cast<unsigned>(v[2])))
        .ok();
}

}  // namespace

Store::Store(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
// Defined here rather than in the header because moving onto or destroying a Store destroys its
// Connection, which needs the full type.
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store> Store::Open(std::string_view url) {
    auto conn = OpenConnection(url);
    if (!conn)
        return conn.status();
    // The schema is brought up to date before a Store exists, so the methods can count on the
    // tables. If that fails, the connection is released here and the caller gets the error.
    if (auto s = Migrate(**conn, Migrations()); !s)
        return s;
    return Store(std::move(*conn));
}

// The Validate overloads check only what a row cannot do without. Empty ids and times pass, as the
// append methods fill them in.
Status Validate(const Run& run) {
    return Needs("run", {{"bench", &run.bench}});
}

Status Validate(const RunEnd& end) {
    return Needs("run end", {{"bench", &end.bench}, {"run id", &end.runId}});
}

Status Validate(const Unit& unit) {
    return Needs("unit", {{"bench", &unit.bench}, {"hardware number", &unit.hardware}});
}

Status Validate(const Point& p) {
    if (auto s = Needs("point", {{"bench", &p.bench}, {"run id", &p.runId}}); !s)
        return s;
    // nominal and tolerance are plain doubles, turned into optionals here so that one loop covers
    // them together with the values that may be absent.
    const std::pair<const char*, std::optional<double>> numbers[] = {{"nominal", p.nominal},
                                                                     {"reference", p.reference},
                                                                     {"mean", p.mean},
                                                                     {"error", p.error},
                                                                     {"tolerance", p.tolerance}};
    for (const auto& [name, v] : numbers) {
        if (auto s = Finite("point", name, v); !s)
            return s;
    }
    for (double sample : p.samples) {
        if (auto s = Finite("point", "a sample", sample); !s)
            return s;
    }
    return {};
}

Status Validate(const Write& w) {
    return Needs("write", {{"bench", &w.bench}, {"parameter", &w.parameter}});
}

Status Validate(const WriteOutcome& o) {
    return Needs("write result", {{"bench", &o.bench}, {"write id", &o.writeId}});
}

Status Validate(const Document& d) {
    return Needs("document", {{"bench", &d.bench},
                              {"run id", &d.runId},
                              {"certificate number", &d.number},
                              {"format", &d.format}});
}

// Stores the run and its references in one transaction, so a run never appears with half of its
// references. A run refused by Validate leaves lastAppendWasNew_ as it was.
Result<std::string> Store::startRun(const Run& run) {
    if (auto s = Validate(run); !s)
        return s;
    // The id is settled first because the rows of the references are built from it.
    const std::string id = OrNew(run.id);
    std::vector<PendingRow> rows = {
        {&kRuns,
         {id, run.bench, std::string(Text(run.kind)), run.hardware, run.operatorName, run.user,
          run.program, run.version, OrNow(run.startTime)}}};
    std::int64_t pos = 0;
    // A reference's id is the run's id with its position, as in "r7/1" and "r7/2". Since it
    // follows from the input, a repeated startRun finds the same rows instead of adding new ones.
    for (const auto& [key, value] : run.reference) {
        ++pos;
        rows.push_back(
            {&kRunReferences, {id + "/" + std::to_string(pos), run.bench, id, pos, key, value}});
    }
    return AppendAll(*conn_, rows, lastAppendWasNew_);
}

// The end is a row of its own, not a change to the run's row, whose hash the chain already holds.
// ReadRun joins the two.
Result<std::string> Store::endRun(const RunEnd& end) {
    if (auto s = Validate(end); !s)
        return s;
    return AppendAll(*conn_,
                     {{&kRunEnds,
                       {OrNew(end.id), end.bench, end.runId, OrNow(end.endTime),
                        std::string(Text(end.verdict)), Opt(end.certificate)}}},
                     lastAppendWasNew_);
}

Result<std::string> Store::addUnit(const Unit& unit) {
    if (auto s = Validate(unit); !s)
        return s;
    return AppendAll(*conn_,
                     {{&kUnits,
                       {OrNew(unit.id), unit.bench, unit.hardware, Opt(unit.serial),
                        Opt(unit.assetTag), OrNow(unit.time)}}},
                     lastAppendWasNew_);
}

// The values must stay in the order of kPoints' columns, which ReadPoints reads back as r[0] to
// r[12]. The samples are rows of their own, stored in the same transaction.
Result<std::string> Store::addPoint(const Point& p) {
    if (auto s = Validate(p); !s)
        return s;
    const std::string id = OrNew(p.id);
    std::vector<PendingRow> rows = {
        {&kPoints,
         {id, p.bench, p.runId, OrNow(p.time), Int(p.channel), std::string(Text(p.phase)),
          p.nominal, p.referenceText, Opt(p.reference), Opt(p.mean), Opt(p.error), p.tolerance,
          std::string(Text(p.verdict))}}};
    std::int64_t pos = 0;
    for (double sample : p.samples) {
        // Positions start at 1 and go into the ids, as for a run's references, so a repeated point
        // matches sample by sample.
        ++pos;
        rows.push_back(
            {&kPointSamples, {id + "/" + std::to_string(pos), p.bench, id, pos, sample}});
    }
    return AppendAll(*conn_, rows, lastAppendWasNew_);
}

// Records the attempt alone; its outcome follows through completeWrite under the id returned here.
// An attempt that is never completed therefore stays visible, as a write without an outcome.
Result<std::string> Store::attemptWrite(const Write& w) {
    if (auto s = Validate(w); !s)
        return s;
    return AppendAll(*conn_,
                     {{&kWrites,
                       {OrNew(w.id), w.bench, OrNow(w.time), w.program, w.version, w.user,
                        w.operatorName, w.port, Int(w.station), w.hardware, w.parameter,
                        Opt(w.oldValue), w.newValue, Opt(w.runId), Opt(w.certificate)}}},
                     lastAppendWasNew_);
}

// Adds the outcome as a new row that names the write by its id, leaving the attempt's row
// untouched. If there are several, ReadWrites takes the latest.
Result<std::string> Store::completeWrite(const WriteOutcome& o) {
    if (auto s = Validate(o); !s)
        return s;
    return AppendAll(
        *conn_,
        {{&kWriteResults,
          {OrNew(o.id), o.bench, o.writeId, OrNow(o.time), std::string(Text(o.result)), o.detail}}},
        lastAppendWasNew_);
}

Result<std::string> Store::addDocument(const Document& d) {
    if (auto s = Validate(d); !s)
        return s;
    return AppendAll(
        *conn_,
        {{&kDocuments, {OrNew(d.id), d.bench, d.runId, d.number, d.format, d.body, OrNow(d.time)}}},
        lastAppendWasNew_);
}

// Gives out the next number for this hardware and day, such as "4660-20240229-007", and stores it
// in the same transaction. The number is returned only after the commit. lastAppendWasNew_ is not
// touched.
Result<std::string> Store::allocateCertificate(const std::string& runId, const std::string& bench,
                                               const std::string& hardware, std::string_view day) {
    if (auto s = Needs("certificate", {{"bench", &bench}, {"run id", &runId}}); !s)
        return s;
    if (!CertificateHardware(hardware))
        return Status::Fail(
            "a certificate number needs a hardware number of letters, digits, "
            "'.' or '_', not \"" +
            hardware + "\"");
    const std::string date = day.empty() ? TodayLocal() : std::string(day);
    if (!CertificateDay(date))
        return Status::Fail("a certificate number needs a date as YYYYMMDD, not \"" + date + "\"");
    std::string number;
    Status s = InWriteTransaction(*conn_, [&](Head& head) {
        // Under the write lock: no other writer can take the same number meanwhile.
        auto last = conn_->query("SELECT max(nnn) FROM certificates WHERE hardware = ? AND day = ?",
                                 {hardware, date});
        if (!last)
            return last.status();
        const std::int64_t nnn = I(last->front()[0]) + 1;
        char digits[24];
        // Three digits are the least, not the most: 7 gives "007", 1000 gives "1000". The maximum
        // is taken from the integer column, so the longer numbers still sort correctly, and the
        // buffer holds any 64-bit value.
        std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(nnn));
        number = hardware + "-" + date + "-" + digits;
        bool inserted = false;
        return AppendLocked(
            *conn_, head,
            {&kCertificates, {NewId(), bench, number, hardware, date, nnn, runId, NowUtc()}},
            inserted);
    });
    if (!s)
        return s.Within("cannot allocate a certificate number: ");
    return number;
}

Result<std::vector<RunRecord>> Store::runs(const RunFilter& filter) {
    // A condition that is always true, so that each filter can begin with AND whether or not
    // another came before it.
    std::string where = " WHERE 1 = 1";
    Values params;
    // Adds a clause together with its value, which keeps the values in the order of their question
    // marks.
    auto when = [&](const char* clause, Value v) {
        where += clause;
        params.push_back(std::move(v));
    };
    if (filter.hardware) {
        // These two calls form one bracketed condition, and neither works alone. Without the
        // brackets, the OR would let runs past the filters that follow. The second half finds runs
        // whose own hardware is empty but whose certificate names it.
        when(" AND (hardware = ?", *filter.hardware);
        when(" OR id IN (SELECT run_id FROM certificates WHERE hardware = ?))", *filter.hardware);
    }
    if (filter.since)
        when(" AND start_time >= ?", *filter.since);
    if (filter.kind)
        when(" AND kind = ?", std::string(Text(*filter.kind)));
    if (filter.bench)
        when(" AND bench = ?", *filter.bench);
    std::vector<RunRecord> out;
    if (auto s = InReadTransaction(*conn_, [&] { return ReadRuns(*conn_, where, params, out); });
        !s)
        return s.Within("cannot read runs: ");
    return out;
}

// A run id with no points gives an empty list, not an error.
Result<std::vector<Point>> Store::points(const std::string& runId) {
    std::vector<Point> out;
    if (auto s = InReadTransaction(*conn_, [&] { return ReadPoints(*conn_, runId, out); }); !s)
        return s.Within("cannot read the points of run " + runId + ": ");
    return out;
}

namespace {

// The writes a query of kWrites selects, each with its latest outcome, in the rows' order.
Status ReadWrites(Connection& conn, std::string_view sqlAfterSelect, const Values& params,
                  std::vector<WriteRecord>& out) {
    auto rows = conn.query(Select(kWrites) + std::string(sqlAfterSelect), params);
    if (!rows)
        return rows.status();
    for (const Values& r : *rows) {
        WriteRecord rec;
        Write& w = rec.write;
        w.id = S(r[0]);
        w.bench = S(r[1]);
        w.time = S(r[2]);
        w.program = S(r[3]);
        w.version = S(r[4]);
        w.user = S(r[5]);
        w.operatorName = S(r[6]);
        w.port = S(r[7]);
        w.station = static_cast<int>(I(r[8]));
        w.hardware = S(r[9]);
        w.parameter = S(r[10]);
        w.oldValue = OS(r[11]);
        w.newValue = S(r[12]);
        w.runId = OS(r[13]);
        w.certificate = OS(r[14]);
        // One more query per write, for its newest outcome; a write without one keeps rec.result
        // and rec.outcome as constructed.
        auto results = conn.query(
            Select(kWriteResults) + " WHERE write_id = ? ORDER BY seq DESC LIMIT 1", {w.id});
        if (!results)
            return results.status();
        if (!results->empty()) {
            const Values& o = results->front();
            WriteOutcome outcome;
            outcome.id = S(o[0]);
            outcome.bench = S(o[1]);
            outcome.writeId = S(o[2]);
            outcome.time = S(o[3]);
            if (auto p = Parse(o[4], kEveryWriteResult, outcome.result, "write result"); !p)
                return p;
            outcome.detail = S(o[5]);
            rec.result = outcome.result;
            rec.outcome = std::move(outcome);
        }
        out.push_back(std::move(rec));
    }
    return Status();
}

}  // namespace

Result<std::vector<WriteRecord>> Store::writes(const std::string& runId) {
    std::vector<WriteRecord> out;
    Status s = InReadTransaction(
        *conn_, [&] { return ReadWrites(*conn_, " WHERE run_id = ? ORDER BY seq", {runId}, out); });
    if (!s)
        return s.Within("cannot read the writes of run " + runId + ": ");
    return out;
}

Result<std::vector<WriteRecord>> Store::recentWrites(int count) {
    std::vector<WriteRecord> out;
    // Returning early also matters for negative counts, which SQLite's LIMIT would take as no
    // limit at all.
    if (count <= 0)
        return out;
    Status s = InReadTransaction(*conn_, [&] {
        return ReadWrites(*conn_, " ORDER BY seq DESC LIMIT ?", {std::int64_t{count}}, out);
    });
    if (!s)
        return s.Within("cannot read the latest writes: ");
    // The query has to run newest first for LIMIT to keep the latest; the caller gets them oldest
    // first. With writes at seq 5, 8 and 9 and a count of 2, it finds 9, 8 and returns 8, 9.
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<Unit>> Store::units(const std::string& hardware) {
    std::vector<Unit> out;
    Status s = InReadTransaction(*conn_, [&] {
        auto rows = conn_->query(Select(kUnits) + " WHERE hardware = ? ORDER BY seq", {hardware});
        if (!rows)
            return rows.status();
        // Filled by position, so the columns of kUnits and the fields of Unit must keep the same
        // order.
        for (const Values& r : *rows)
            out.push_back({S(r[0]), S(r[1]), S(r[2]), OS(r[3]), OS(r[4]), S(r[5])});
        return Status();
    });
    if (!s)
        return s.Within("cannot read the units " + hardware + ": ");
    return out;
}

Result<std::vector<RunPoints>> Store::unitHistory(const std::string& hardware) {
    std::vector<RunPoints> out;
    Status s = InReadTransaction(*conn_, [&] {
        std::vector<RunRecord> runs;
        // Matches the run's own hardware or a certificate's, as runs does with its hardware
        // filter; the value is passed twice, once per question mark.
        if (auto r = ReadRuns(*conn_,
                              " WHERE hardware = ? OR id IN "
                              "(SELECT run_id FROM certificates WHERE hardware = ?)",
                              {hardware, hardware}, runs);
            !r)
            return r;
        for (RunRecord& run : runs) {
            RunPoints entry{std::move(run), {}};
            // The run was moved into entry just above, so its id has to be taken from there.
            if (auto p = ReadPoints(*conn_, entry.run.run.id, entry.points); !p)
                return p;
            out.push_back(std::move(entry));
        }
        return Status();
    });
    if (!s)
        return s.Within("cannot read the history of unit " + hardware + ": ");
    return out;
}

Result<std::optional<RunRecord>> Store::runByCertificate(const std::string& number) {
    std::optional<RunRecord> out;
    Status s = InReadTransaction(*conn_, [&] {
        // A number the store gave out, or one a run's end names (forwarded from elsewhere).
        auto ids = conn_->query(
            "SELECT run_id FROM certificates WHERE number = ? "
            "UNION ALL SELECT run_id FROM run_ends WHERE certificate = ?",
            {number, number});
        if (!ids)
            return ids.status();
        // A number that is not found is no failure: out stays empty and the result is a success
        // holding none.
        if (ids->empty())
            return Status();
        std::vector<RunRecord> runs;
        // Only the first match is used, even when a certificate and a run's end both carry the
        // number.
        if (auto r = ReadRuns(*conn_, " WHERE id = ?", {ids->front()[0]}, runs); !r)
            return r;
        if (!runs.empty())
            out = std::move(runs.front());
        return Status();
    });
    if (!s)
        return s.Within("cannot look up certificate " + number + ": ");
    return out;
}

Result<std::optional<Document>> Store::document(const std::string& number) {
    std::optional<Document> out;
    Status s = InReadTransaction(*conn_, [&] {
        // Several documents can share a number. Only those stored with the format "html-page" are
        // considered, and the one appended last is returned.
        auto rows =
            conn_->query(Select(kDocuments) +
                             " WHERE number = ? AND format = 'html-page' ORDER BY seq DESC LIMIT 1",
                         {number});
        if (!rows)
            return rows.status();
        if (!rows->empty()) {
            const Values& r = rows->front();
            out = Document{S(r[0]), S(r[1]), S(r[2]), S(r[3]), S(r[4]), S(r[5]), S(r[6])};
        }
        return Status();
    });
    if (!s)
        return s.Within("cannot read the document of certificate " + number + ": ");
    return out;
}

// Loads every chained row into memory, so its cost grows with the whole store.
Result<ChainReport> Store::verify() {
    std::vector<ChainRow> chain;
    Status s = InReadTransaction(*conn_, [&] {
        for (const Table& t : kChainTables) {
            auto rows =
                conn_->query("SELECT " + ColumnList(t, true) + " FROM " + std::string(t.name), {});
            if (!rows)
                return rows.status();
            for (Values& r : *rows) {
                const std::size_t n = t.columns.size();
                // A row selected this way holds n columns, then seq at r[n] and hash at r[n + 1].
                // A seq or hash of the wrong type reads as 0 or empty, so the row still goes into
                // the check instead of ending the read.
                ChainRow c{std::string(t.name), S(r[0]), I(r[n]), S(r[n + 1]), {}};
                // Cuts seq and hash off after they were copied, leaving the same values
                // AppendLocked rendered when it computed the hash.
                r.resize(n);
                c.canonical = Canonical(t, r, c.seq);
                chain.push_back(std::move(c));
            }
        }
        return Status();
    });
    if (!s)
        return s.Within("cannot read the records store to verify it: ");
    // The rows were collected table by table, not in chain order; their seq tells where each
    // belongs. The walk needs no database, so it runs after the transaction has ended.
    return WalkChain(std::move(chain));
}

}  // namespace qx71::store

#include "store/Schema.h"

#include "store/Records.h"

namespace qx71::store {
namespace {

// Types both databases read alike: SQLite gives DOUBLE PRECISION columns REAL affinity and BIGINT
// ones INTEGER affinity. The CHECKs keep the closed sets of Records.h.
constexpr const char* kTablesOfVersion1[] = {
    R"(CREATE TABLE runs (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL,
        kind TEXT NOT NULL CHECK (kind IN ('check', 'loop', 'apply', 'diff')),
        hardware TEXT NOT NULL, operator_name TEXT NOT NULL, user_name TEXT NOT NULL,
        program TEXT NOT NULL, version TEXT NOT NULL, start_time TEXT NOT NULL,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE run_references (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, run_id TEXT NOT NULL, pos BIGINT NOT NULL,
        key TEXT NOT NULL, value TEXT NOT NULL,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE run_ends (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, run_id TEXT NOT NULL, end_time TEXT NOT NULL,
        verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL')), certificate TEXT,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE units (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, hardware TEXT NOT NULL, serial TEXT,
        asset_tag TEXT, time TEXT NOT NULL,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE points (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, run_id TEXT NOT NULL, time TEXT NOT NULL,
        channel BIGINT NOT NULL,
        phase TEXT NOT NULL CHECK (phase IN ('as found', 'as left')),
        nominal DOUBLE PRECISION NOT NULL, reference_text TEXT NOT NULL,
        reference DOUBLE PRECISION, mean DOUBLE PRECISION, error DOUBLE PRECISION,
        tolerance DOUBLE PRECISION NOT NULL,
        verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE point_samples (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, point_id TEXT NOT NULL, pos BIGINT NOT NULL,
        value DOUBLE PRECISION NOT NULL,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE writes (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, time TEXT NOT NULL, program TEXT NOT NULL,
        version TEXT NOT NULL, user_name TEXT NOT NULL, operator_name TEXT NOT NULL,
        port TEXT NOT NULL, station BIGINT NOT NULL, hardware TEXT NOT NULL,
        parameter TEXT NOT NULL, old_value TEXT, new_value TEXT NOT NULL, run_id TEXT,
        certificate TEXT,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    R"(CREATE TABLE write_results (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, write_id TEXT NOT NULL, time TEXT NOT NULL,
        result TEXT NOT NULL
            CHECK (result IN ('confirmed', 'refused', 'no valid reply', 'may have happened')),
        detail TEXT NOT NULL,
        seq BIGINT NOT NULL, hash TEXT NOT NULL))",
    // The unique keys only back up the write lock: a number is never handed out twice.
    R"(CREATE TABLE certificates (
        id TEXT PRIMARY KEY, bench TEXT NOT NULL, number TEXT NOT NULL UNIQUE,
        hardware TEXT NOT NULL, day TEXT NOT NULL, nnn BIGINT NOT NULL, run_id TEXT NOT NULL,
        time TEXT NOT NULL, seq BIGINT NOT NULL, hash TEXT NOT NULL,
        UNIQUE (hardware, day, nnn)))",
    "CREATE INDEX runs_by_hardware ON runs (hardware, start_time)",
    "CREATE INDEX runs_by_start ON runs (start_time)",
    "CREATE INDEX run_references_by_run ON run_references (run_id)",
    "CREATE INDEX run_ends_by_run ON run_ends (run_id)",
    "CREATE INDEX run_ends_by_certificate ON run_ends (certificate)",
    "CREATE INDEX points_by_run ON points (run_id)",
    "CREATE INDEX point_samples_by_point ON point_samples (point_id)",
    "CREATE INDEX writes_by_run ON writes (run_id)",
    "CREATE INDEX write_results_by_write ON write_results (write_id)",
    "CREATE INDEX certificates_by_run ON certificates (run_id)",
};

// The chain's tables as version 1 made them. A migration stays as it was written: the tables
// later versions add are made by their own migrations.
constexpr std::string_view kChainTablesOfVersion1[] = {"runs",   "run_references", "run_ends",
                                                       "units",  "points",         "point_samples",
                                                       "writes", "write_results",  "certificates"};

// Each chain table's index by seq (the newest row of each table is where the next append finds
// the chain's head) and the triggers that refuse UPDATE and DELETE (and TRUNCATE on the server).
void ChainTableGuards(Dialect dialect, std::span<const std::string_view> tables,
                      std::vector<std::string>& out) {
    for (std::string_view t : tables) {
        if (t == "schema_version")
            continue;
        const std::string name(t);
        out.push_back("CREATE INDEX " + name + "_by_seq ON " + name + " (seq)");
    }
    for (std::string_view t : tables) {
        const std::string name(t);
        if (dialect == Dialect::kPostgres) {
            out.push_back("CREATE TRIGGER " + name + "_append_only BEFORE UPDATE OR DELETE ON " +
                          name + " FOR EACH ROW EXECUTE FUNCTION qx71_append_only()");
            out.push_back("CREATE TRIGGER " + name + "_no_truncate BEFORE TRUNCATE ON " + name +
                          " FOR EACH STATEMENT EXECUTE FUNCTION qx71_append_only()");
        } else {
            for (const char* op : {"UPDATE", "DELETE"}) {
                out.push_back("CREATE TRIGGER " + name + "_no_" + op + " BEFORE " + op + " ON " +
                              name + " BEGIN SELECT RAISE(ABORT, 'records are append-only: " + op +
                              " on " + name + " refused'); END");
            }
        }
    }
}

std::vector<std::string> Version1(Dialect dialect) {
    std::vector<std::string> out(std::begin(kTablesOfVersion1), std::end(kTablesOfVersion1));
    if (dialect == Dialect::kPostgres) {
        out.push_back(
            "CREATE FUNCTION qx71_append_only() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'records are append-only: % on % refused', TG_OP, "
            "TG_TABLE_NAME; END $$");
    }
    std::vector<std::string_view> guarded(std::begin(kChainTablesOfVersion1),
                                          std::end(kChainTablesOfVersion1));
    guarded.push_back("schema_version");
    ChainTableGuards(dialect, guarded, out);
    return out;
}

// Certificates as issued, so that one can be printed again with the same content.
std::vector<std::string> Version2(Dialect dialect) {
    std::vector<std::string> out = {
        R"(CREATE TABLE documents (
            id TEXT PRIMARY KEY, bench TEXT NOT NULL, run_id TEXT NOT NULL,
            number TEXT NOT NULL, format TEXT NOT NULL, body TEXT NOT NULL, time TEXT NOT NULL,
            seq BIGINT NOT NULL, hash TEXT NOT NULL))",
        "CREATE INDEX documents_by_number ON documents (number, seq)",
    };
    constexpr std::string_view kAdded[] = {"documents"};
    ChainTableGuards(dialect, kAdded, out);
    return out;
}

constexpr Migration kMigrations[] = {{1, Version1}, {2, Version2}};

}  // namespace

std::string ColumnList(const Table& table, bool withChain) {
    std::string out;
    for (std::string_view c : table.columns) {
        if (!out.empty())
            out += ", ";
        out += c;
    }
    if (withChain)
        out += ", seq, hash";
    return out;
}

std::span<const Migration> Migrations() {
    return kMigrations;
}
int SchemaVersion() {
    return kMigrations[std::size(kMigrations) - 1].version;
}

Result<int> StoredVersion(Connection& conn) {
    auto rows = conn.query("SELECT max(version) FROM schema_version", {});
    if (!rows)
        return rows.status();
    const auto* v = std::get_if<std::int64_t>(&(*rows)[0][0]);
    return v ? static_cast<int>(*v) : 0;
}

Status Migrate(Connection& conn, std::span<const Migration> migrations) {
    const int latest = migrations.empty() ? 0 : migrations.back().version;
    // Most opens find the store current and need not wait for the write lock.
    if (auto v = StoredVersion(conn); v && *v == latest)
        return {};
    if (auto s = conn.beginWrite(); !s)
        return s;
    auto fail = [&](const std::string& why) {
        conn.rollback();
        return Status::Fail(why);
    };
    if (auto s = conn.exec("CREATE TABLE IF NOT EXISTS schema_version "
                           "(version BIGINT PRIMARY KEY, applied_at TEXT NOT NULL)");
        !s)
        return fail("cannot read the store's version: " + s.error());
    // Read again under the lock: another process may have migrated meanwhile.
    auto stored = StoredVersion(conn);
    if (!stored)
        return fail("cannot read the store's version: " + stored.error());
    if (*stored > latest) {
        return fail("the records store is of version " + std::to_string(*stored) +
                    ", newer than this program knows (" + std::to_string(latest) +
                    "): use a newer version of the program");
    }
    for (const Migration& m : migrations) {
        if (m.version <= *stored)
            continue;
        for (const std::string& sql : m.statements(conn.dialect())) {
            if (auto s = conn.exec(sql); !s)
                return fail("cannot bring the records store to version " +
                            std::to_string(m.version) + ": " + s.error());
        }
        if (auto s = conn.exec("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
                               {std::int64_t{m.version}, NowUtc()});
            !s)
            return fail("cannot record the store's version: " + s.error());
    }
    if (auto s = conn.commit(); !s)
        return fail("cannot bring the records store up to date: " + s.error());
    return {};
}

}  // namespace qx71::store

#pragma once
// The store's tables and how a store of any earlier version becomes one of this version.
//
// Every table of records is append-only: the database itself refuses UPDATE and DELETE (triggers),
// a change of state is a new row. Each row carries the bench that made it, a unique id, and its
// place in the store's hash chain (seq, hash: see Chain.h).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/Connection.h"

namespace qx71::store {

struct Table {
    std::string_view name;
    // Every column but seq and hash, in the order of the row's values; id and bench first.
    std::span<const std::string_view> columns;
};

namespace tables {
inline constexpr std::string_view kRunColumns[] = {"id",       "bench",         "kind",
                                                   "hardware", "operator_name", "user_name",
                                                   "program",  "version",       "start_time"};
inline constexpr std::string_view kReferenceColumns[] = {"id",  "bench", "run_id",
                                                         "pos", "key",   "value"};
inline constexpr std::string_view kRunEndColumns[] = {"id",       "bench",   "run_id",
                                                      "end_time", "verdict", "certificate"};
inline constexpr std::string_view kUnitColumns[] = {"id",     "bench",     "hardware",
                                                    "serial", "asset_tag", "time"};
inline constexpr std::string_view kPointColumns[] = {
    "id",        "bench", "run_id", "time",      "channel", "phase", "nominal", "reference_text",
    "reference", "mean",  "error",  "tolerance", "verdict"};
inline constexpr std::string_view kSampleColumns[] = {"id", "bench", "point_id", "pos", "value"};
inline constexpr std::string_view kWriteColumns[] = {
    "id",        "bench",         "time",      "program", "version",
    "user_name", "operator_name", "port",      "station", "hardware",
    "parameter", "old_value",     "new_value", "run_id",  "certificate"};
inline constexpr std::string_view kWriteResultColumns[] = {"id",   "bench",  "write_id",
                                                           "time", "result", "detail"};
inline constexpr std::string_view kCertificateColumns[] = {"id",  "bench", "number", "hardware",
                                                           "day", "nnn",   "run_id", "time"};
inline constexpr std::string_view kDocumentColumns[] = {"id",     "bench", "run_id", "number",
                                                        "format", "body",  "time"};
}  // namespace tables

inline constexpr Table kRuns{"runs", tables::kRunColumns};
inline constexpr Table kRunReferences{"run_references", tables::kReferenceColumns};
inline constexpr Table kRunEnds{"run_ends", tables::kRunEndColumns};
inline constexpr Table kUnits{"units", tables::kUnitColumns};
inline constexpr Table kPoints{"points", tables::kPointColumns};
inline constexpr Table kPointSamples{"point_samples", tables::kSampleColumns};
inline constexpr Table kWrites{"writes", tables::kWriteColumns};
inline constexpr Table kWriteResults{"write_results", tables::kWriteResultColumns};
inline constexpr Table kCertificates{"certificates", tables::kCertificateColumns};
inline constexpr Table kDocuments{"documents", tables::kDocumentColumns};

// The tables of the hash chain: every table of records.
inline constexpr Table kChainTables[] = {kRuns,         kRunReferences, kRunEnds, kUnits,
                                         kPoints,       kPointSamples,  kWrites,  kWriteResults,
                                         kCertificates, kDocuments};

// "a, b, c" of a table's columns, with seq and hash after them when asked.
std::string ColumnList(const Table& table, bool withChain);

// One step from the version before it to `version`: the statements, for the dialect at hand.
struct Migration {
    int version;
    std::vector<std::string> (*statements)(Dialect dialect);
};

// This program's migrations, oldest first; the last one's version is the store's.
std::span<const Migration> Migrations();
int SchemaVersion();

// Brings the store to the last of `migrations` in one transaction (all of them or none): a store
// without tables gets all of them; a store of a version after the last is refused, so that an
// older program never writes rows it does not understand. Opening with the current version only
// reads.
Status Migrate(Connection& conn, std::span<const Migration> migrations);
// The version the store is at; 0 when it has none.
Result<int> StoredVersion(Connection& conn);

}  // namespace qx71::store

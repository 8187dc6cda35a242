#pragma once
// The records store and CSV files, both ways. Export: every run's points and writes as rows of one
// file a spreadsheet filters by its `row` column, every number with the digits that give it back
// exactly. Import: the --record files earlier versions of check and loop wrote, read into runs as
// the store keeps them. Pure: no I/O, so that the reader can be fuzzed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Records.h"

namespace qx71 {

// The shortest text that reads back as exactly value ("0.1", "100.04", "-3.0000000000000004").
std::string ExactNumber(double value);

// UTC in the form the store keeps times: "2026-12-13T22:40:01.250Z".
std::string UtcTime(long long epochMs);

// The names the store's texts have ("check", "PASS", "as found", "confirmed"); kept here too so
// that qx71ctl does not link the store for them.
std::string_view KindText(store::RunKind kind);
std::string_view VerdictText(store::Verdict verdict);
std::string_view PhaseText(store::Phase phase);
std::string_view WriteResultText(store::WriteResult result);
std::optional<store::RunKind> KindOf(std::string_view text);

// --- Export.

// One row per point ("point") and per write ("write") of each run, each with its run's columns; a
// run with neither has one row of its own ("run"), so that every run is in the file.
std::vector<std::string> ExportHeader();
std::vector<std::vector<std::string>> ExportRows(const store::RunRecord& run,
                                                 const std::vector<store::Point>& points,
                                                 const std::vector<store::WriteRecord>& writes);

// --- Import.

// One run as a record file holds it, ready for the store: the run's start (program "import",
// its references naming the file), its points and its end. The ids are made from the bench and the
// rows, so that the same rows imported again give the same ids and the store keeps them once.
struct ImportedRun {
    store::Run run;
    std::vector<store::Point> points;
    store::RunEnd end;
    std::string certificate;  // empty when the rows carry none
    int firstLine = 0;        // the file's lines the run's rows are on, from 1
    int lastLine = 0;
};

struct ImportedFile {
    std::string layout;  // "check", "check (before certificates)", "loop", ...
    std::vector<ImportedRun> runs;
    std::string error;  // "line N: why"; empty when the whole file reads
};

// The whole file or nothing: at the first row that does not read, error names its line and no run
// is given. name is what the runs' references say they were imported from; bench is on every row.
ImportedFile ReadRecordFile(std::string_view text, const std::string& name,
                            const std::string& bench);

// A record file that qx71ctl would never write: larger than this is refused before reading.
inline constexpr std::size_t kMostImportBytes = std::size_t{64} << 20;

}  // namespace qx71

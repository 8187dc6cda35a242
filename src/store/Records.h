#pragma once
// The rows the records store keeps. Every row has a random 128-bit id (empty when appending: the
// store makes one) and the bench that made it, so that a row forwarded twice from a bench's spool
// is stored once. Times are UTC, ISO 8601 with milliseconds ("2026-12-13T22:40:01.250Z"), so that
// their text sorts as time does; empty when appending: now.
//
// Numbers are kept as measured, never rounded: a point's verdict can be worked out again from its
// stored reference, samples, mean, error and tolerance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx71::store {

enum class RunKind { kCheck, kLoop, kApply, kDiff };
enum class Verdict { kPass, kFail };
enum class Phase { kAsFound, kAsLeft };
// What became of a write to the module. A write that has no result row yet reads as
// kMayHaveHappened: the program stopped between sending it and hearing the answer.
enum class WriteResult { kConfirmed, kRefused, kNoValidReply, kMayHaveHappened };

inline constexpr RunKind kEveryRunKind[] = {RunKind::kCheck, RunKind::kLoop, RunKind::kApply,
                                            RunKind::kDiff};
inline constexpr Verdict kEveryVerdict[] = {Verdict::kPass, Verdict::kFail};
inline constexpr Phase kEveryPhase[] = {Phase::kAsFound, Phase::kAsLeft};
inline constexpr WriteResult kEveryWriteResult[] = {WriteResult::kConfirmed, WriteResult::kRefused,
                                                    WriteResult::kNoValidReply,
                                                    WriteResult::kMayHaveHappened};

// The texts the store keeps for them: "check", "PASS", "as found", "no valid reply".
std::string_view Text(RunKind kind);
std::string_view Text(Verdict verdict);
std::string_view Text(Phase phase);
std::string_view Text(WriteResult result);

// A new random 128-bit id as a UUID (version 4): "3f1c...-4...".
std::string NewId();
// UTC now, as the rows keep their times: "2026-12-13T22:40:01.250Z".
std::string NowUtc();
// Today's local date as certificate numbers carry it: "20261213".
std::string TodayLocal();

// The start of a run of check, loop, apply or diff.
struct Run {
    std::string id;
    std::string bench;
    RunKind kind = RunKind::kCheck;
    // The unit's hardware number; empty when not known. A run registered before its unit was
    // read reads back with the hardware number of its certificate.
    std::string hardware;
    std::string operatorName;
    std::string user;  // the login name
    std::string program;
    std::string version;
    // The reference instrument as given: ("instrument", "..."), ("due", "2027-01-31"), ...
    std::vector<std::pair<std::string, std::string>> reference;
    std::string startTime;

    bool operator==(const Run&) const = default;
};

// A run's end: a row of its own, so that the run's start stays as it was written.
struct RunEnd {
    std::string id;
    std::string bench;
    std::string runId;
    std::string endTime;
    Verdict verdict = Verdict::kFail;
    std::optional<std::string> certificate;

    bool operator==(const RunEnd&) const = default;
};

struct Unit {
    std::string id;
    std::string bench;
    std::string hardware;
    std::optional<std::string> serial;
    std::optional<std::string> assetTag;
    std::string time;

    bool operator==(const Unit&) const = default;
};

// One point of a run on one channel, as found or as left.
struct Point {
    std::string id;
    std::string bench;
    std::string runId;
    std::string time;
    int channel = 1;
    Phase phase = Phase::kAsFound;
    double nominal = 0;
    std::string referenceText;        // the reference's reading exactly as typed
    std::optional<double> reference;  // its value; none when it could not be read as a number
    std::vector<double> samples;      // every reading, in the order taken
    std::optional<double> mean;       // none without a reading
    std::optional<double> error;      // mean - reference
    double tolerance = 0;             // the largest error that passes
    Verdict verdict = Verdict::kFail;

    bool operator==(const Point&) const = default;
};

// A write to the module, appended as attempted before it is sent.
struct Write {
    std::string id;
    std::string bench;
    std::string time;
    std::string program;
    std::string version;
    std::string user;
    std::string operatorName;
    std::string port;
    int station = 0;
    std::string hardware;  // empty when not known
    std::string parameter;
    std::optional<std::string> oldValue;  // none when not known
    std::string newValue;
    std::optional<std::string> runId;
    std::optional<std::string> certificate;

    bool operator==(const Write&) const = default;
};

// What the module answered to a write, appended once the answer is known.
struct WriteOutcome {
    std::string id;
    std::string bench;
    std::string writeId;
    std::string time;
    WriteResult result = WriteResult::kMayHaveHappened;
    std::string detail;  // "exception 02"; empty when there is nothing to add

    bool operator==(const WriteOutcome&) const = default;
};

// A certificate as it was issued: its page as printed, kept so that it can be printed again with
// the same content.
struct Document {
    std::string id;
    std::string bench;
    std::string runId;
    std::string number;  // the certificate number
    std::string format;  // "html-page": one page of the HTML report, as the report holds it;
                         // "json": the certificate for programs
    std::string body;
    std::string time;

    bool operator==(const Document&) const = default;
};

// A run as read back: its start and, once it ended, its end.
struct RunRecord {
    Run run;
    std::optional<RunEnd> end;

    bool operator==(const RunRecord&) const = default;
};

// A write as read back: what it became (kMayHaveHappened without an outcome row).
struct WriteRecord {
    Write write;
    WriteResult result = WriteResult::kMayHaveHappened;
    std::optional<WriteOutcome> outcome;

    bool operator==(const WriteRecord&) const = default;
};

struct RunFilter {
    std::optional<std::string> hardware;
    std::optional<std::string>
        since;  // a date or time in the form of the rows': runs started then or later
    std::optional<RunKind> kind;
    std::optional<std::string> bench;
};

// A unit's checks: each run with its points, oldest run first.
struct RunPoints {
    RunRecord run;
    std::vector<Point> points;
};

// What verify() found: the whole chain intact, or the first row where it breaks.
struct ChainReport {
    enum class Problem { kNone, kChanged, kRemoved, kInserted };
    Problem problem = Problem::kNone;
    std::string table;  // the row named: the changed or inserted one, or the one after a removal
    std::string rowId;
    std::int64_t seq = 0;
    std::string message;    // a sentence that names the row and what happened to it
    std::int64_t rows = 0;  // rows checked
    std::string headHash;   // the last row's hash when intact: write it down to notice a cut tail
    bool intact() const { return problem == Problem::kNone; }
};

}  // namespace qx71::store

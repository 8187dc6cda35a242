/*
 * Turns stored runs into rows of one wide CSV table, and reads the record files of check and loop
 * back into runs that can be stored. On export, a row repeats its run's columns and fills either
 * the point columns or the write columns. On import, the text is split into records, the first is
 * matched against the known headers, the others are read one by one and gathered into groups, and
 * a group becomes a run with its points and its end. The first line that does not read discards
 * the whole result. Ids are derived from the rows' own text, so the same rows for the same bench
 * give the same ids, on which repeated imports depend.
 */
#include "ctl/store/RecordsCsv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "ctl/records/Certificate.h"
#include "ctl/records/Csv.h"
#include "ctl/watch/WatchLog.h"
#include "module/Parameters.h"

namespace qx71 {

std::string ExactNumber(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string UtcTime(long long epochMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{epochMs}};
    // floor, not a cast, which would round towards zero: for -1 ms the day is 1969-12-31 and the
    // clock 23:59:59.999, while a cast would give 1970-01-01 and a negative time of day.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{t - day};
    char out[40];
    // Fixed widths and the closing Z mean that, for years of four digits, these texts sort in the
    // same order as the instants.
    std::snprintf(
        out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return out;
}

// KindOf searches these words to find the kind again, so they must differ from one another. The
// return after the switch serves values outside the enum.
std::string_view KindText(store::RunKind kind) {
    switch (kind) {
        case store::RunKind::kCheck:
            return "check";
        case store::RunKind::kLoop:
            return "loop";
        case store::RunKind::kApply:
            return "apply";
        case store::RunKind::kDiff:
            return "diff";
    }
    return "check";
}

// Whatever is not kPass reads as FAIL, so an unexpected value cannot show up as a pass.
std::string_view VerdictText(store::Verdict verdict) {
    return verdict == store::Verdict::kPass ? "PASS" : "FAIL";
}

std::string_view PhaseText(store::Phase phase) {
    return phase == store::Phase::kAsFound ? "as found" : "as left";
}

std::string_view WriteResultText(store::WriteResult result) {
    switch (result) {
        case store::WriteResult::kConfirmed:
            return "confirmed";
        case store::WriteResult::kRefused:
            return "refused";
        case store::WriteResult::kNoValidReply:
            return "no valid reply";
        case store::WriteResult::kMayHaveHappened:
            return "may have happened";
    }
    // A value outside the enum gets the wording that claims least about the device.
    return "may have happened";
}

// Compares with KindText instead of holding words of its own, so the two directions cannot differ.
// A new kind must be added to this list as well, or its word would not be found. The match is
// exact, upper and lower case included.
std::optional<store::RunKind> KindOf(std::string_view text) {
    for (store::RunKind k : {store::RunKind::kCheck, store::RunKind::kLoop, store::RunKind::kApply,
                             store::RunKind::kDiff}) {
        if (KindText(k) == text)
            return k;
    }
    return std::nullopt;
}

// --- Export.

namespace {

// An empty cell for a missing value, so that it is not read as a measured 0.
std::string Optional(const std::optional<double>& v) {
    return v ? ExactNumber(*v) : std::string();
}

std::string References(const store::Run& run) {
    std::string out;
    for (const auto& [key, value] : run.reference)
        out += (out.empty() ? "" : "; ") + key + ": " + value;
    return out;
}

// The order of these names is tied to the order of the values in ExportRows: 14 here go with head,
// the 11 for points and the 8 for writes with the two loops. The array sizes follow from the
// lists, so a name added without its value shifts the cells behind it under wrong headings.
constexpr std::array kRunColumns = {"row",      "run_id",  "kind",        "bench",    "start_time",
                                    "end_time", "verdict", "certificate", "hw_id",    "operator",
                                    "user",     "program", "version",     "reference"};
constexpr std::array kPointColumns = {"time",           "channel",         "phase",  "nominal",
                                      "reference_text", "reference_value", "mean",   "error",
                                      "tolerance",      "point_verdict",   "samples"};
constexpr std::array kWriteColumns = {"port",      "station",      "parameter",    "old_value",
                                      "new_value", "write_result", "write_detail", "result_time"};

}  // namespace

std::vector<std::string> ExportHeader() {
    std::vector<std::string> h(kRunColumns.begin(), kRunColumns.end());
    h.insert(h.end(), kPointColumns.begin(), kPointColumns.end());
    h.insert(h.end(), kWriteColumns.begin(), kWriteColumns.end());
    return h;
}

// One row for a point, then one for a write, or a single "run" row when there are neither. All
// have the same 33 cells, and the first cell says which sort of row it is.
std::vector<std::vector<std::string>> ExportRows(const store::RunRecord& record,
                                                 const std::vector<store::Point>& points,
                                                 const std::vector<store::WriteRecord>& writes) {
    const store::Run& run = record.run;
    const std::size_t width = kRunColumns.size() + kPointColumns.size() + kWriteColumns.size();
    // Builds the cells that the rows of a run have in common. An unfinished run has an empty end
    // time and the verdict "unfinished", the same word the listing uses.
    const auto head = [&](const char* row) {
        std::vector<std::string> r = {
            row,
            run.id,
            std::string(KindText(run.kind)),
            run.bench,
            run.startTime,
            record.end ? record.end->endTime : std::string(),
            record.end ? std::string(VerdictText(record.end->verdict)) : std::string("unfinished"),
            record.end && record.end->certificate ? *record.end->certificate : std::string(),
            run.hardware,
            run.operatorName,
            run.user,
            run.program,
            run.version,
            References(run)};
        r.reserve(width);
        return r;
    };
    std::vector<std::vector<std::string>> rows;
    for (const store::Point& p : points) {
        std::vector<std::string> r = head("point");
        // The samples share one cell, separated by blanks, so their number can differ from point
        // to point without changing the columns.
        std::string samples;
        for (double s : p.samples)
            samples += (samples.empty() ? "" : " ") + ExactNumber(s);
        // The loop takes copies because the elements of a braced list are const and could not be
        // moved from directly.
        for (std::string f :
             {p.time, "ch" + std::to_string(p.channel), std::string(PhaseText(p.phase)),
              ExactNumber(p.nominal), p.referenceText, Optional(p.reference), Optional(p.mean),
              Optional(p.error), ExactNumber(p.tolerance), std::string(VerdictText(p.verdict)),
              samples})
            r.push_back(std::move(f));
        // The 14 run cells and 11 point cells make 25; the 8 write cells are filled up empty.
        r.resize(width);
        rows.push_back(std::move(r));
    }
    for (const store::WriteRecord& w : writes) {
        std::vector<std::string> r = head("write");
        // Skips the point columns: the row is widened to 25 empty-padded cells first, so the
        // write's own values start at index 25, under "port".
        r.resize(kRunColumns.size() + kPointColumns.size());
        r[kRunColumns.size()] = w.write.time;  // the time column: when it was sent
        for (std::string f :
             {w.write.port, std::to_string(w.write.station), w.write.parameter,
              w.write.oldValue.value_or(std::string()), w.write.newValue,
              std::string(WriteResultText(w.result)), w.outcome ? w.outcome->detail : std::string(),
              w.outcome ? w.outcome->time : std::string()})
            r.push_back(std::move(f));
        rows.push_back(std::move(r));
    }
    // Without this a run that stored neither points nor writes would vanish from the export.
    if (rows.empty()) {
        std::vector<std::string> r = head("run");
        r.resize(width);
        rows.push_back(std::move(r));
    }
    return rows;
}

// --- Import.

namespace {

// A record of the file: its fields and the line it starts on.
struct Line {
    int number = 0;
    std::string text;
};

// The file's records, a quoted field's line breaks kept inside it; blank lines left out.
std::vector<Line> RecordsOf(std::string_view text) {
    // A byte order mark left in place would become part of the first column's name, and no header
    // would match.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<Line> out;
    int line = 1;
    int start = 1;
    bool quoted = false;
    std::string current;
    const auto finish = [&] {
        // Files with CR LF line ends leave a CR at the end of the record. Those inside a quoted
        // field stay, as part of its text.
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        if (!current.empty())
            out.push_back({start, std::move(current)});
        // After the move above the string's content is unspecified, so it has to be emptied before
        // the next record is gathered.
        current.clear();
    };
    for (char c : text) {
        // A doubled quote inside a field flips this twice and so changes nothing, which is why
        // escaped quotes need no case of their own. A quote left open joins the rest of the file
        // into one record, reported under the line where it starts.
        if (c == '"')
            quoted = !quoted;
        if (c == '\n') {
            ++line;
            if (!quoted) {
                finish();
                start = line;
                continue;
            }
        }
        current += c;
    }
    // The last record may have no line break behind it.
    finish();
    return out;
}

// 128 bits from two FNV-1a hashes: an id that the same rows give again, nothing secret.
std::string StableId(std::string_view text) {
    // The second hash starts from the first one's value with its halves swapped and mixes in an
    // extra constant, so that the two differ. Changing a constant or the order here changes the
    // ids: a run whose import broke off would no longer be recognised as the same one and
    // completed.
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ULL;
        b = (b ^ c ^ 0x5a) * 0x100000001b3ULL;
    }
    char out[48];
    // "import-" and twice 16 digits make 39 characters, which fit in the buffer. The leading zeros
    // keep the length fixed.
    std::snprintf(out, sizeof out, "import-%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return out;
}

// A number as the record wrote it ("100.00", "-0.30", "+1.5"): read exactly, nothing else taken.
std::optional<double> Number(std::string_view text) {
    // from_chars takes a minus sign but not a plus, which the record writes in front of errors.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 40)
        return std::nullopt;
    // from_chars would also take "1e3", "inf" or "nan". This loop admits digits, one point and a
    // leading minus, so "1e3" fails at the e and "1.2.3" at the second point.
    bool digit = false, point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else if (!(c == '-' && i == 0))
            return std::nullopt;
    }
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A digit is required because "-" and "." pass the loop above. The end pointer must have
    // reached the end of the text, or a number with something behind it would be accepted in part.
    if (!digit || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

enum class Layout { kCheck, kLoop };

// name is for people: it ends up in ImportedFile::layout and in the closing line of the import.
// header is compared cell by cell, so the order of the columns matters as much as their names.
struct LayoutInfo {
    Layout layout;
    const char* name;
    std::vector<std::string> header;
};

// The headers that can be read, built up from one another. When the writer of the records gains a
// column, the new header is added here and the present ones stay, or files written earlier would
// be refused.
std::vector<LayoutInfo> Layouts() {
    const std::vector<std::string> checkRest = {
        "channel", "nominal", "reference",     "reading",      "error", "tolerance",
        "verdict", "phase",   "offset_before", "offset_after", "reason"};
    std::vector<std::string> check = RecordHeadColumns();
    check.emplace_back("sensor");
    check.emplace_back("channel");
    check.emplace_back("unit");
    // Starts at the second name: "channel" was already added between "sensor" and "unit", while
    // the earliest layout takes the list whole.
    check.insert(check.end(), checkRest.begin() + 1, checkRest.end());
    std::vector<std::string> checkEarlier = RecordHeadColumns(false);
    checkEarlier.insert(checkEarlier.end(), checkRest.begin(), checkRest.end());
    const std::vector<std::string> loopRest = {
        "output", "raw", "expected", "measured", "unit", "error", "tolerance", "verdict", "reason"};
    std::vector<std::string> loop = RecordHeadColumns();
    loop.emplace_back("sensor");
    loop.insert(loop.end(), loopRest.begin(), loopRest.end());
    std::vector<std::string> loopEarlier = RecordHeadColumns(false);
    loopEarlier.insert(loopEarlier.end(), loopRest.begin(), loopRest.end());
    // This version's: every digit as typed and measured after the reason.
    std::vector<std::string> checkExact = check;
    for (const char* c :
         {"reference_typed", "reference_exact", "reading_exact", "error_exact", "samples"})
        checkExact.emplace_back(c);
    // And after them the uncertainty and the decision rule.
    std::vector<std::string> checkStated = checkExact;
    std::vector<std::string> loopStated = loop;
    // Both kinds gain the same two columns at the end. For loop they follow directly on the
    // certificate layout, as it has no stage with exact values.
    for (std::vector<std::string>* header : {&checkStated, &loopStated}) {
        header->emplace_back("uncertainty");
        header->emplace_back("decision");
    }
    return {{Layout::kCheck, "check", checkStated},
            {Layout::kCheck, "check (before the uncertainty)", checkExact},
            {Layout::kCheck, "check (before the exact values)", check},
            {Layout::kCheck, "check (before certificates)", checkEarlier},
            {Layout::kLoop, "loop", loopStated},
            {Layout::kLoop, "loop (before the uncertainty)", loop},
            {Layout::kLoop, "loop (before certificates)", loopEarlier}};
}

// One row read: what groups it into a run, and its point.
struct Row {
    int line = 0;
    std::string raw;
    long long epochMs = 0;
    std::string certificate;
    std::string unitKey;   // the same port, device, station, unit and channel
    std::string pointKey;  // a point seen again in the same phase starts another run
    // "as found" or "as left" for check, empty for loop, whose points have no phase column.
    std::string phaseKey;
    store::Point point;
    bool skip = false;  // check's offset write: no point
    // loop's last row: the output put back as found (RESTORED) or not (LEFT FORCED); no point.
    bool closing = false;
    bool leftForced = false;
    // Filled for a closing row only; MakeRun puts it into the references.
    std::string reason;
    std::string hardware, operatorName, version;
    std::vector<std::pair<std::string, std::string>> reference;
};

// Looks a field up by its column's name, so ReadRow need not know where each layout has it. It
// keeps references to both lists and must not outlive them. There must be as many fields as header
// names, which ReadRecordFile checks before it reads a row.
class Reader {
  public:
    Reader(const LayoutInfo& layout, const std::vector<std::string>& fields)
        : layout_(layout), fields_(fields) {}

    const std::string& operator[](const char* column) const {
        for (std::size_t i = 0; i < layout_.header.size(); ++i) {
            if (layout_.header[i] == column)
                return fields_[i];
        }
        // Static, because a reference to it is returned. A column the layout lacks thus reads as
        // an empty field, which is what lets older layouts pass through the same code.
        static const std::string none;
        return none;
    }
    // Tells a layout without the column from a row where it is empty, which the operator above
    // does not.
    bool has(const char* column) const {
        for (const std::string& h : layout_.header) {
            if (h == column)
                return true;
        }
        return false;
    }

  private:
    const LayoutInfo& layout_;
    const std::vector<std::string>& fields_;
};

std::string Quoted(const std::string& text) {
    return "'" + Printable(text) + "'";
}

// A row of fields into a Row; the reason when it does not read.
std::string ReadRow(const LayoutInfo& layout, const std::vector<std::string>& fields, Row& row) {
    // An empty string means that the row was read, or recognised as a skipped or closing one.
    // After an error the Row is filled only in part and is not to be used.
    const Reader f(layout, fields);
    const auto time = ParseIsoTime(f["time"]);
    if (!time)
        return "the time " + Quoted(f["time"]) +
               " is not ISO 8601 with a zone, such as 2026-12-13T23:40:01.250+01:00";
    row.epochMs = *time;
    store::Point& p = row.point;
    // Stored in UTC whatever zone the file used: 2026-12-13T23:40:01.250+01:00 becomes
    // 2026-12-13T22:40:01.250Z.
    p.time = UtcTime(*time);
    const bool check = layout.layout == Layout::kCheck;
    const std::string& channel = check ? f["channel"] : f["output"];
    const std::string prefix = check ? "ch" : "out";
    if (channel != prefix + "1" && channel != prefix + "2")
        return std::string(check ? "channel " : "output ") + Quoted(channel) + " is not " + prefix +
               "1 or " + prefix + "2";
    // The check above leaves only names ending in 1 or 2, so the last character gives the number.
    p.channel = channel.back() - '0';
    row.certificate = f["certificate"];
    row.hardware = f["hw_id"];
    row.operatorName = f["operator"];
    row.version = f["version"];
    // A control character that does not occur in ordinary fields. Without a separator, station 1
    // with unit 23 and station 12 with unit 3 would make the same key.
    constexpr char kSep = '\x1f';
    row.unitKey =
        f["port"] + kSep + f["device"] + kSep + f["station"] + kSep + f["hw_id"] + kSep + channel;
    // Both early returns come before the numbers are read, as these rows carry no point and would
    // otherwise be refused for cells that do not apply to them. The unit key is set by then,
    // because a closing row is matched to its run by it.
    if (check && f["phase"] == "offset write") {
        row.skip = true;  // a write, not a point: the store keeps the writes of its own runs
        return {};
    }
    if (!check && (f["verdict"] == "RESTORED" || f["verdict"] == "LEFT FORCED")) {
        row.closing = true;
        row.leftForced = f["verdict"] == "LEFT FORCED";
        row.reason = f["reason"];
        return {};
    }
    // An empty cell is accepted only where the value is optional and leaves it unset. A text that
    // is there but does not read is an error in either case.
    const auto number = [&](const char* column, std::optional<double>& out,
                            bool required) -> std::string {
        const std::string& text = f[column];
        out.reset();
        if (text.empty() && !required)
            return {};
        out = Number(text);
        if (!out)
            return std::string(column) + " " + Quoted(text) + " is not a number";
        return {};
    };
    // check: the nominal point, the reference's reading and the channel's reading (the mean of
    // its samples, which the record does not hold). loop: the value the output should give is
    // both the point and what the meter is compared with, the meter's reading the mean; the error
    // stays as the record has it (measured - expected), so mean - reference as for check.
    std::optional<double> nominal, tolerance;
    const char* nominalColumn = check ? "nominal" : "expected";
    const char* readingColumn = check ? "reading" : "measured";
    // Where the record has every digit, those; the shown columns are rounded for people.
    const bool exact = f.has("reference_exact");
    // The elements of a braced list are evaluated from left to right, and all five before the loop
    // starts; the message returned is that of the first one that failed. For loop "expected" is
    // read twice, as the nominal and as the reference, and is required both times.
    for (std::string e : {number(nominalColumn, nominal, true),
                          number(!check  ? "expected"
                                 : exact ? "reference_exact"
                                         : "reference",
                                 p.reference, !check),
                          number(exact ? "reading_exact" : readingColumn, p.mean, false),
                          number(exact ? "error_exact" : "error", p.error, false),
                          number("tolerance", tolerance, true)}) {
        if (!e.empty())
            return e;
    }
    // Both can be read without a test: they were asked for as required, so an empty one has
    // already returned an error.
    p.nominal = *nominal;
    p.tolerance = *tolerance;
    // The text is what was written in the record, digits and all; the number next to it comes from
    // the exact column where there is one.
    p.referenceText = !check ? f["expected"] : exact ? f["reference_typed"] : f["reference"];
    // A conditional verdict under a guard band is no PASS: kept as a FAIL.
    if (!IsVerdict(f["verdict"]))
        return "verdict " + Quoted(f["verdict"]) +
               " is not PASS, FAIL, conditional pass or conditional fail" +
               (check ? "" : " (nor RESTORED or LEFT FORCED)");
    p.verdict = f["verdict"] == "PASS" ? store::Verdict::kPass : store::Verdict::kFail;
    p.phase = store::Phase::kAsFound;
    if (check) {
        if (f["phase"] != "as found" && f["phase"] != "as left")
            return "phase " + Quoted(f["phase"]) + " is not 'as found' or 'as left'";
        p.phase = f["phase"] == "as found" ? store::Phase::kAsFound : store::Phase::kAsLeft;
    } else if (!Number(f["raw"])) {
        return "raw " + Quoted(f["raw"]) + " is not a number";
    }
    row.phaseKey = check ? f["phase"] : std::string();
    // The phase is part of the key, so 100.00 as left does not count as a repeat of 100.00 as
    // found. Values are compared as the text in the file, not as numbers.
    row.pointKey = row.phaseKey + kSep + (check ? f["nominal"] : f["raw"]);
    // Details the store has no columns of its own for become references under these names. An
    // empty cell, or a column the layout lacks, adds none.
    for (const auto& [column, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"reference_instrument", "instrument"},
             {"reference_due", "due"},
             {"ambient_c", "ambient (°C)"},
             {"port", "port"},
             {"device", "device"},
             {"station", "station"},
             {"sensor", "sensor"}}) {
        if (!f[column].empty())
            row.reference.emplace_back(key, f[column]);
    }
    if (!check && !f["unit"].empty())
        row.reference.emplace_back("unit", f["unit"]);
    return {};
}

// The verdict a run's rows give: each point's last phase decides it (a check's as-left point
// replaces its as-found one, as the certificate counts them); one FAIL fails the run.
store::Verdict RunVerdict(const std::vector<store::Point>& points) {
    // Keyed by channel and nominal, so two channels with the same nominal are judged separately.
    std::map<std::pair<int, double>, store::Point> last;
    for (const store::Point& p : points) {
        auto [it, added] = last.try_emplace({p.channel, p.nominal}, p);
        // A later row replaces the earlier one, except an as-found row after an as-left one. A
        // point that is FAIL as found and PASS as left therefore counts as PASS.
        if (!added &&
            (p.phase == store::Phase::kAsLeft || it->second.phase != store::Phase::kAsLeft))
            it->second = p;
    }
    for (const auto& [key, p] : last) {
        if (p.verdict != store::Verdict::kPass)
            return store::Verdict::kFail;
    }
    // A run without points, such as a closing row that stands alone, has proved nothing and is a
    // FAIL.
    return points.empty() ? store::Verdict::kFail : store::Verdict::kPass;
}

// Needs at least one row, since the first and the last are taken without a test. It leaves user
// and version unset; Import fills them in before it stores the run.
ImportedRun MakeRun(const std::vector<Row>& rows, Layout layout, const std::string& name,
                    const std::string& bench) {
    ImportedRun out;
    const Row& first = rows.front();
    // The id covers the bench and the rows as written, but not the file's name or the line
    // numbers: the same rows in a renamed file, or in several files joined into one, give the same
    // run. Two benches importing one file get different ids.
    std::string all = bench + "\n";
    for (const Row& r : rows)
        all += r.raw + "\n";
    const std::string id = StableId(all);
    store::Run& run = out.run;
    run.id = id;
    run.bench = bench;
    run.kind = layout == Layout::kCheck ? store::RunKind::kCheck : store::RunKind::kLoop;
    run.hardware = first.hardware;
    run.operatorName = first.operatorName;
    run.program = "import";
    run.startTime = UtcTime(first.epochMs);
    run.reference.emplace_back("imported from", name);
    // First to last line. Rows of other runs can lie in between, because the rows of one
    // certificate need not follow one another.
    run.reference.emplace_back("lines",
                               std::to_string(first.line) + "-" + std::to_string(rows.back().line));
    run.reference.emplace_back(
        "written by",
        "qx71ctl " + (first.version.empty() ? std::string("before 1.0") : first.version));
    for (const auto& pair : first.reference)
        run.reference.push_back(pair);
    run.reference.emplace_back("verdict", "worked out from the file's rows");
    int n = 0;
    bool leftForced = false;
    for (const Row& r : rows) {
        if (r.closing) {
            leftForced = leftForced || r.leftForced;
            run.reference.emplace_back(r.leftForced ? "output left forced" : "output put back",
                                       r.reason);
            continue;
        }
        store::Point p = r.point;
        // Numbered from 1 in file order, with closing rows not counted. The same rows thus give
        // the same point ids again, which is what lets Import complete a run without storing a
        // point twice.
        p.id = id + "-p" + std::to_string(++n);
        p.bench = bench;
        p.runId = id;
        out.points.push_back(std::move(p));
    }
    out.certificate = first.certificate;
    out.end.id = id + "-end";
    out.end.bench = bench;
    out.end.runId = id;
    // The last row's time, which for a loop with a closing row is when the output was dealt with,
    // not its last point.
    out.end.endTime = UtcTime(rows.back().epochMs);
    // An output left forced fails the run even when its points all passed.
    out.end.verdict = leftForced ? store::Verdict::kFail : RunVerdict(out.points);
    // Without a certificate the field stays unset instead of holding an empty text, which
    // CertificateOf and the export would take for a number.
    if (!out.certificate.empty())
        out.end.certificate = out.certificate;
    out.firstLine = first.line;
    out.lastLine = rows.back().line;
    return out;
}

}  // namespace

ImportedFile ReadRecordFile(std::string_view text, const std::string& name,
                            const std::string& bench) {
    ImportedFile out;
    // Drops the runs gathered so far, so that a caller does not find some of them next to an
    // error.
    const auto fail = [&](int line, const std::string& why) {
        out.runs.clear();
        out.error = "line " + std::to_string(line) + ": " + why;
        return out;
    };
    const std::vector<Line> lines = RecordsOf(text);
    if (lines.empty())
        return fail(1, "the file is empty");
    std::vector<std::string> fields;
    if (!SplitCsvLine(lines[0].text, fields))
        return fail(lines[0].number, "a quote is left open or text follows a closing quote");
    // Kept in a variable because layout points into it for the rest of the function.
    const std::vector<LayoutInfo> layouts = Layouts();
    const LayoutInfo* layout = nullptr;
    for (const LayoutInfo& l : layouts) {
        if (l.header == fields)
            layout = &l;
    }
    if (!layout) {
        // A hint for a likely mix-up: apply and diff also write records, and their header is
        // recognised by its first column and a "profile" column. The general message would leave
        // the user wondering what is wrong with a sound file.
        if (fields.size() > 6 && fields[0] == "time" &&
            std::find(fields.begin(), fields.end(), "profile") != fields.end())
            return fail(lines[0].number,
                        "a record of apply or diff holds settings, not points: it is not "
                        "imported");
        return fail(lines[0].number,
                    "the header is not that of a record of qx71ctl check or loop (--record)");
    }
    out.layout = layout->name;

    // Rows in order; a run is the rows of one certificate, or, without one, the rows of one
    // unit and channel until a point comes again in the same phase (or as found after as left).
    std::vector<std::vector<Row>> groups;
    // Holds positions, not pointers, since groups moves its elements when it grows. It also lets
    // the rows of one certificate find their run when other rows lie between them.
    std::map<std::string, std::size_t> byCertificate;
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t open = kNone;    // the run without a certificate that rows go on adding to
    std::set<std::string> seen;  // its points
    bool left = false;           // it has reached its as-left points
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!SplitCsvLine(line.text, fields))
            return fail(line.number, "a quote is left open or text follows a closing quote");
        if (fields == layout->header)
            continue;  // the header again: files put one after the other
        // A short or long row must stop here: the fields are looked up by the header's positions,
        // and a short row would be read past its end.
        if (fields.size() != layout->header.size())
            return fail(line.number, std::to_string(fields.size()) +
                                         " fields where the header has " +
                                         std::to_string(layout->header.size()));
        Row row;
        row.line = line.number;
        row.raw = line.text;
        if (std::string why = ReadRow(*layout, fields, row); !why.empty())
            return fail(line.number, why);
        if (row.skip)
            continue;
        if (!row.certificate.empty()) {
            // The position offered is that of the group about to be added, and it is kept only
            // when the number is new. A number met before must come with the same port, device,
            // station, unit and channel.
            auto [it, added] = byCertificate.try_emplace(row.certificate, groups.size());
            if (added)
                groups.emplace_back();
            else if (groups[it->second].front().unitKey != row.unitKey)
                return fail(line.number, "certificate " + Printable(row.certificate) +
                                             " is on rows of another unit or channel (line " +
                                             std::to_string(groups[it->second].front().line) + ")");
            groups[it->second].push_back(std::move(row));
            // A row with a certificate ends the open run, so rows without one that come after it
            // start another instead of joining across the gap.
            open = kNone;
            continue;
        }
        if (row.closing) {
            // Put back after the points of the run open for this output; alone, a run of its own.
            if (open == kNone || groups[open].back().unitKey != row.unitKey) {
                open = groups.size();
                groups.emplace_back();
            }
            groups[open].push_back(std::move(row));
            // Once the output has been dealt with the run is over, and the next point begins a new
            // one even for the same output.
            open = kNone;
            continue;
        }
        const bool asLeft = row.phaseKey == "as left";
        // For example 0 and 100 as found, then both as left, are one run: the keys differ by
        // phase. A 0 as found after that starts the next, because left is set; in a file with
        // as-found rows only, the second 0 would do so as a repeated key.
        const bool another = open == kNone || groups[open].back().unitKey != row.unitKey ||
                             seen.contains(row.pointKey) || (left && !asLeft);
        if (another) {
            open = groups.size();
            groups.emplace_back();
            // These two describe the open run alone; kept from the run before, they would split
            // the new one at once.
            seen.clear();
            left = false;
        }
        seen.insert(row.pointKey);
        left = left || asLeft;
        groups[open].push_back(std::move(row));
    }
    // Also reached when the rows were all offset writes, which are skipped, or repeated headers.
    if (groups.empty())
        return fail(lines.back().number, "the file has a header but no rows");
    // The runs come out in the order of their first rows in the file, and Import stores and
    // reports them in that order.
    for (const std::vector<Row>& g : groups)
        out.runs.push_back(MakeRun(g, layout->layout, name, bench));
    return out;
}

}  // namespace qx71

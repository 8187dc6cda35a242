// The commands that read the records store: records list, export, import, verify and sync;
// certificate NUMBER (a stored certificate printed again); history HWID (a unit's checks and
// drift).
#include "ctl/store/RecordsCommands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "audit/AuditLog.h"
#include "ctl/Text.h"
#include "ctl/commands/Tool.h"
#include "ctl/os/Files.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/records/Certificate.h"
#include "ctl/records/Csv.h"
#include "ctl/records/Html.h"
#include "ctl/store/History.h"
#include "ctl/store/RecordsCsv.h"
#include "ctl/store/StoreAccess.h"
#include "ctl/watch/WatchLog.h"
#include "module/Parameters.h"
#include "qx71/Version.h"

namespace qx71 {

namespace {

// What these commands answer with besides 0, 2 (usage) and 6 (the store cannot be read): what was
// asked for is not in the store, or the store is not intact.
constexpr int kExitNotFound = 1;

// Callers return code whenever the pointer is null, so a null with code still kExitOk must not get
// out: that would end a command that did nothing with exit 0. This is the case of a build without
// a store, turned here into kExitStore. Where OpenRecords has set a code of its own, it is passed
// on unchanged.
std::unique_ptr<store::IRecords> Open(const Invocation& inv, ToolContext& ctx, std::string& bench,
                                      int& code) {
    auto records = OpenRecords(inv, ctx, bench, code);
    if (!records && code == kExitOk) {
        PrintError(ctx, "this build of qx71ctl has no records store",
                   "read the --record and --report files instead");
        code = kExitStore;
    }
    return records;
}

// Returns the exit code as well as printing, so that a command can end with "return
// StoreFailed(...)". The store's address goes through PrintableStoreUrl here as in the other
// messages; print it in no other form.
int StoreFailed(ToolContext& ctx, const store::IRecords& records, const std::string& error) {
    PrintError(ctx,
               "cannot read the records store " + PrintableStoreUrl(records.where()) + ": " + error,
               "check the store (--store) and try again");
    return kExitStore;
}

// An instant the store keeps, in local time as the user reads it: "2026-12-13 23:40:01".
std::string LocalTime(const std::string& utc) {
    // A text that does not parse is handed back as it stands, so a listing still shows what the
    // store holds instead of failing on one odd row.
    const auto ms = ParseIsoTime(utc);
    if (!ms)
        return utc;
    std::string t = IsoTime(*ms);
    // Index 10 is the separator between date and time, and 19 characters end after the seconds:
    // "2026-12-13T23:40:01.250+01:00" becomes "2026-12-13 23:40:01". RunCertificate cuts the same
    // text again at 16 to drop the seconds.
    t[10] = ' ';
    return t.substr(0, 19);
}

// The first ten characters of the local ISO time are the date. An instant near midnight can
// therefore fall on another day than its UTC text says.
std::string LocalDate(long long epochMs) {
    return IsoTime(epochMs).substr(0, 10);
}

// --since YYYY-MM-DD: the runs started from the local midnight of that day, as the store's UTC
// times say it.
std::string SinceUtc(const std::string& date) {
    // The hour, minute and second stay zero from the initialisation, which makes this midnight.
    // The fields are cut by position and std::stoi throws on text without digits, so the date must
    // have the form YYYY-MM-DD before it comes here.
    std::tm day{};
    // std::tm counts years from 1900 and months from 0: "2026-03-05" gives 126, 2 and 5.
    day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(date.substr(8, 2));
    // A negative value lets mktime find out whether summer time held on that day. With 0, midnight
    // of a summer day would come out an hour off.
    day.tm_isdst = -1;
    const std::time_t t = std::mktime(&day);
    // mktime answers -1 when it cannot represent the time; the date is then passed on as typed.
    // Otherwise its seconds become the milliseconds UtcTime takes.
    return t == static_cast<std::time_t>(-1) ? date : UtcTime(static_cast<long long>(t) * 1000);
}

// An option that was not given leaves its field of the filter unset. KindOf gives no value for a
// word it does not know, which would look the same as no --kind, so the word has to be checked
// before this point.
store::RunFilter FilterOf(const Invocation& inv) {
    store::RunFilter f;
    if (!inv.hardwareFilter.empty())
        f.hardware = inv.hardwareFilter;
    if (!inv.since.empty())
        f.since = SinceUtc(inv.since);
    if (!inv.kind.empty())
        f.kind = KindOf(inv.kind);
    if (!inv.bench.empty())
        f.bench = inv.bench;
    return f;
}

// "of unit 23100, check, since 2026-01-01" for what an empty answer was asked.
std::string FilterText(const Invocation& inv) {
    std::string out;
    // The first part brings its own leading space and later ones a comma, so the result can stand
    // directly behind "no runs": kind check and unit 23100 give "no runs check, of unit 23100 in
    // ...", and no filter gives "no runs in ...".
    const auto add = [&out](const std::string& part) { out += (out.empty() ? " " : ", ") + part; };
    if (!inv.kind.empty())
        add(inv.kind);
    if (!inv.hardwareFilter.empty())
        add("of unit " + inv.hardwareFilter);
    if (!inv.bench.empty())
        add("on bench " + inv.bench);
    if (!inv.since.empty())
        add("since " + inv.since);
    return out;
}

// A run gets its end only after its points, so one without an end has no verdict yet: it counts as
// neither PASS nor FAIL.
std::string VerdictOf(const store::RunRecord& r) {
    return r.end ? std::string(VerdictText(r.end->verdict)) : std::string("unfinished");
}

// Empty both for an unfinished run and for one that ended without a certificate. RunJson writes
// that as null, and PrintTable shows it as "-".
std::string CertificateOf(const store::RunRecord& r) {
    return r.end && r.end->certificate ? *r.end->certificate : std::string();
}

// The mark is the program name "import", which MakeRun in RecordsCsv.cpp gives to the runs it
// builds; the two spellings must stay the same.
std::string KindShown(const store::Run& run) {
    return std::string(KindText(run.kind)) + (run.program == "import" ? " (imported)" : "");
}

// A new file with text, never written over one that exists: written beside it in full first, then
// linked into place, which fails when a file of that name came meanwhile. Empty on success.
std::string WriteNewFile(const std::string& path, const std::string& text) {
    namespace fs = std::filesystem;
    // Passed to the file system calls so that they report through it instead of throwing. Each
    // call sets it anew, so it has to be looked at before the next one.
    std::error_code ec;
    const std::string exists = path + " exists already, and qx71ctl writes over no file here";
    // What NotRegularFile objects to is refused with the same words as an existing file, before
    // anything is written.
    if (fs::exists(path, ec) || !NotRegularFile(path).empty())
        return exists;
    // The name is fixed, in the same folder as the target: a hard link or a plain rename works
    // only within one file system. Because it is fixed, a file left there by an earlier write
    // would be replaced, hence the check first.
    const std::string part = path + ".part";
    if (fs::exists(part, ec))
        return part + " is in the way (left by a write that stopped?); remove it first";
    // The full text is written under the other name, so a full disk or a broken write leaves
    // nothing under path that could be taken for a finished file. The partial one is removed.
    if (ReplaceTextFile(part, text) != WriteResult::Written) {
        fs::remove(part, ec);
        return "cannot write " + path + ": " + os::LastFileError();
    }
    // Creating a hard link fails when the name is taken, so the check and the creation are one
    // step. A rename would replace a file made since the check above.
    fs::create_hard_link(part, path, ec);
    // The link failed and the name is there now: someone else made the file in the meantime. It
    // stays as it is, and only our own part file goes.
    if (ec && fs::exists(path)) {
        fs::remove(part, ec);
        return exists;
    }
    if (ec) {
        // A file system without hard links (FAT, some shares): a rename, which would replace a
        // file, after one more look; only a file made in between could be lost.
        if (fs::exists(path)) {
            fs::remove(part, ec);
            return exists;
        }
        // On success the part file has become path, so nothing is left to remove; on failure it is
        // still there and must go, or the next attempt would find it in the way.
        fs::rename(part, path, ec);
        if (ec) {
            fs::remove(part, ec);
            return "cannot write " + path + ": " + ec.message();
        }
    } else {
        // After the link both names lead to the same file. Removing this one leaves the content
        // under path.
        fs::remove(part, ec);
    }
    // This comes last because the folder's entries are final only now. Its outcome is not looked
    // at, so it cannot turn a written file into an error.
    os::SyncFolderOf(path);
    return {};
}

// --- records list

// Characters as a terminal shows them: "°" and "±" are two bytes of UTF-8 but one column.
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "°C" is the three
    // bytes C2 B0 43 and counts as 2. With size() instead, cells with "°" would be padded one
    // blank short.
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Two passes over the rows: the first finds the widest cell of each column, the second prints.
// Rows may differ in length, as the list of widths grows to the longest row. The headings are
// passed as the first row, so they count for the widths too.
void PrintTable(ToolContext& ctx, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width;
    for (const auto& row : rows) {
        width.resize(std::max(width.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], Columns(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The widths were measured before an empty cell became "-", so a column of empty cells
            // has width 0. The two blanks between columns keep the unsigned sum below from
            // wrapping: 0 + 2 - 1 leaves one blank.
            const std::string cell = row[i].empty() ? "-" : row[i];
            line += cell;
            // The last cell of a row gets no padding, so lines do not end in blanks.
            if (i + 1 < row.size())
                line.append(width[i] + 2 - Columns(cell), ' ');
        }
        std::fprintf(ctx.out, "%s\n", line.c_str());
    }
}

// One run as a JSON object. An unfinished run keeps its keys, with "end" null and "verdict" set to
// "unfinished", so a reader finds the same fields in each object.
std::string RunJson(const store::RunRecord& r) {
    const store::Run& run = r.run;
    std::string refs;
    // The run's references become one nested object. Keys and values both go through JsonString,
    // since they can come from an imported file.
    for (const auto& [key, value] : run.reference)
        refs += (refs.empty() ? "" : ", ") + JsonString(key) + ": " + JsonString(value);
    return "{\"id\": " + JsonString(run.id) + ", \"start\": " + JsonString(run.startTime) +
           ", \"end\": " + (r.end ? JsonString(r.end->endTime) : "null") +
           ", \"bench\": " + JsonString(run.bench) +
           ", \"kind\": " + JsonString(KindText(run.kind)) +
           ", \"unit\": " + JsonString(run.hardware) +
           ", \"operator\": " + JsonString(run.operatorName) +
           ", \"user\": " + JsonString(run.user) + ", \"program\": " + JsonString(run.program) +
           ", \"version\": " + JsonString(run.version) +
           ", \"verdict\": " + JsonString(VerdictOf(r)) + ", \"certificate\": " +
           (CertificateOf(r).empty() ? "null" : JsonString(CertificateOf(r))) +
           ", \"reference\": {" + refs + "}}";
}

int List(const Invocation& inv, ToolContext& ctx, store::IRecords& records) {
    auto runs = records.runs(FilterOf(inv));
    if (!runs)
        return StoreFailed(ctx, records, runs.error());
    const std::string where = PrintableStoreUrl(records.where());
    // JSON is settled before the check for an empty answer: a program reading it gets a document
    // with an empty list, not the sentence meant for people.
    if (inv.json) {
        std::string doc = "{\"store\": " + JsonString(where) + ", \"runs\": [";
        // The separator is written before an object, not after it, so no comma trails the last
        // one. With no runs the list closes at once as "[]}".
        for (std::size_t i = 0; i < runs->size(); ++i)
            doc += (i ? ",\n  " : "\n  ") + RunJson((*runs)[i]);
        doc += runs->empty() ? "]}\n" : "\n]}\n";
        std::fputs(doc.c_str(), ctx.out);
        return kExitOk;
    }
    // No matching run is a valid answer here and ends with 0. RunCertificate and RunHistory, which
    // are asked for one particular thing, end with kExitNotFound instead.
    if (runs->empty()) {
        std::fprintf(ctx.out, "no runs%s in %s\n", FilterText(inv).c_str(), where.c_str());
        return kExitOk;
    }
    std::vector<std::vector<std::string>> table = {
        {"START", "BENCH", "KIND", "UNIT", "OPERATOR", "VERDICT", "CERTIFICATE"}};
    for (const store::RunRecord& r : *runs)
        table.push_back({LocalTime(r.run.startTime), r.run.bench, KindShown(r.run), r.run.hardware,
                         r.run.operatorName, VerdictOf(r), CertificateOf(r)});
    PrintTable(ctx, table);
    std::fprintf(ctx.out, "%zu run%s in %s\n", runs->size(), runs->size() == 1 ? "" : "s",
                 where.c_str());
    return kExitOk;
}

// --- records export

int Export(const Invocation& inv, ToolContext& ctx, store::IRecords& records) {
    const std::string& path = inv.args[1];
    auto runs = records.runs(FilterOf(inv));
    if (!runs)
        return StoreFailed(ctx, records, runs.error());
    // The byte order mark tells spreadsheet programs such as Excel that the text is UTF-8; without
    // it "°" may show as two wrong characters.
    std::string text = "\xEF\xBB\xBF" + CsvRow(ExportHeader());
    std::size_t points = 0, writes = 0;
    // The whole table is built in memory before a file is made. When the store fails at the third
    // run, the command ends with an error and leaves no half export behind.
    for (const store::RunRecord& r : *runs) {
        auto p = records.points(r.run.id);
        if (!p)
            return StoreFailed(ctx, records, p.error());
        auto w = records.writes(r.run.id);
        if (!w)
            return StoreFailed(ctx, records, w.error());
        points += p->size();
        writes += w->size();
        // ExportRows gives at least one row for a run, so a run without points or writes still
        // appears in the file.
        for (const auto& row : ExportRows(r, *p, *w))
            text += CsvRow(row);
    }
    // RunRecords looked for the file before the store was opened, but it may have appeared while
    // the runs were being read, so WriteNewFile has the last word.
    if (std::string e = WriteNewFile(path, text); !e.empty()) {
        PrintError(ctx, e, "give a new file name");
        return kExitUsage;
    }
    // An export that matches nothing still writes its file. The message says so, so that a file
    // with a header alone is not taken for a failed export.
    if (runs->empty())
        std::fprintf(ctx.out, "%s: no runs%s in %s; the file holds the header only\n", path.c_str(),
                     FilterText(inv).c_str(), PrintableStoreUrl(records.where()).c_str());
    else
        std::fprintf(ctx.out, "%s: %zu run%s, %zu point%s, %zu write%s\n", path.c_str(),
                     runs->size(), runs->size() == 1 ? "" : "s", points, points == 1 ? "" : "s",
                     writes, writes == 1 ? "" : "s");
    return kExitOk;
}

// --- records import

// The run the store already holds for an imported one: the same certificate, else the same start,
// unit and kind (or its own id, from an import that stopped part way).
store::Result<std::optional<store::RunRecord>> AlreadyStored(store::IRecords& records,
                                                             const ImportedRun& run) {
    // A failure and a hit are both returned as they are. Only a number that is not in the store
    // goes on to the search below, which can still find this run's own earlier import by its id.
    if (!run.certificate.empty()) {
        auto byNumber = records.runByCertificate(run.certificate);
        if (!byNumber || *byNumber)
            return byNumber;
    }
    // The filter just narrows what the store sends back; the loop below makes the decision. A run
    // imported before has the same start, unit and kind, because MakeRun takes them from the same
    // rows.
    store::RunFilter f;
    f.hardware = run.run.hardware;
    f.kind = run.run.kind;
    f.since = run.run.startTime;
    auto same = records.runs(f);
    if (!same)
        return same.status();
    for (store::RunRecord& r : *same) {
        // For a run with a certificate an equal start is not enough, since its number was already
        // looked up without success: only its own id counts. Without a certificate the equal
        // start, with the unit and kind from the filter, is all there is to go by.
        if (r.run.id == run.run.id ||
            (run.certificate.empty() && r.run.startTime == run.run.startTime))
            return std::optional<store::RunRecord>(std::move(r));
    }
    return std::optional<store::RunRecord>();
}

// The file is read and checked as a whole before the first row is stored, so a bad line stores
// nothing. After that the runs go in one by one, and a store failure keeps the runs before it.
// Importing the same file again then skips those and completes the run that was cut off.
int Import(const Invocation& inv, ToolContext& ctx, store::IRecords& records,
           const std::string& bench) {
    const std::string& path = inv.args[1];
    std::string text;
    std::string error = ReadTextFile(path, kMostImportBytes, text);
    // A file over the limit is refused, not imported as far as it was read: a record cut off in
    // the middle would give runs with points missing.
    if (error.empty() && text.size() > kMostImportBytes)
        error = path + " is larger than a record of qx71ctl can be (64 MB)";
    if (!error.empty()) {
        PrintError(ctx, error, "give a --record file of qx71ctl check or loop; nothing was stored");
        return kExitUsage;
    }
    // Only the file's name, without its folder, goes into the run's references. It plays no part
    // in the ids, so a renamed file is still recognised.
    const std::string name = std::filesystem::path(path).filename().string();
    ImportedFile file = ReadRecordFile(text, name, bench);
    if (!file.error.empty()) {
        PrintError(ctx, path + ", " + file.error,
                   "give a --record file of qx71ctl check or loop; nothing was stored");
        return kExitUsage;
    }
    std::size_t added = 0, skipped = 0;
    // The user and version stored are those of this import. Who wrote the record originally is
    // kept in the operator field and in the "written by" reference that MakeRun adds.
    const std::string user = audit::LoginName();
    for (ImportedRun& run : file.runs) {
        run.run.user = user;
        run.run.version = std::string(kVersion);
        const std::string what =
            "lines " + std::to_string(run.firstLine) + "-" + std::to_string(run.lastLine) + ": " +
            std::string(KindText(run.run.kind)) + " of " +
            (run.run.hardware.empty() ? "an unknown unit" : run.run.hardware) + " on " +
            LocalTime(run.run.startTime) +
            (run.certificate.empty() ? "" : ", certificate " + run.certificate);
        auto existing = AlreadyStored(records, run);
        if (!existing)
            return StoreFailed(ctx, records, existing.error());
        bool complete = false;
        // Another id under the same certificate or start means that the run came into the store in
        // some other way, for example recorded directly by a check. It is left alone, and its
        // points are not compared with those of the file.
        if (*existing && (*existing)->run.id != run.run.id) {
            std::fprintf(ctx.out, "%s: already in the store (run %s), skipped\n", what.c_str(),
                         (*existing)->run.id.c_str());
            ++skipped;
            continue;
        }
        if (*existing) {
            // This file's own run, imported before: what an import that stopped left out is
            // added; the rows stored already are stored once (the same ids).
            auto stored = records.points(run.run.id);
            if (!stored)
                return StoreFailed(ctx, records, stored.error());
            // Both tests are needed to call the run complete: it has its end, and as many points
            // as the file gives. Counting is enough here because the point ids are derived from
            // the run's id and their order, and the run's id matches.
            if ((*existing)->end && stored->size() == run.points.size()) {
                std::fprintf(ctx.out, "%s: already in the store (run %s), skipped\n", what.c_str(),
                             run.run.id.c_str());
                ++skipped;
                continue;
            }
            complete = true;
        }
        // A run being completed has its own row in the store already, so startRun is left out and
        // r starts as a success holding the id.
        store::Result<std::string> r =
            complete ? store::Result<std::string>(run.run.id) : records.startRun(run.run);
        // r carries the first failure through to the check below: the loop stops at it, and the
        // points after it are not tried.
        for (std::size_t i = 0; r && i < run.points.size(); ++i)
            r = records.addPoint(run.points[i]);
        // The end goes in last, and only when the points before it were stored. A run whose import
        // broke off thus stays without an end, which is how the next import knows that it has to
        // complete it.
        if (r)
            r = records.endRun(run.end);
        // added counts the runs finished in this call, so the advice speaks of stored runs only
        // when there are some.
        if (!r) {
            PrintError(ctx, "cannot store " + what + " of " + path + ": " + r.error(),
                       added ? "the runs before it are stored; import the file again once the "
                               "store takes rows (what is stored is not stored twice)"
                             : "import the file again once the store takes rows");
            return kExitStore;
        }
        std::fprintf(ctx.out, "%s: %s, %s\n", what.c_str(), complete ? "completed" : "imported",
                     std::string(VerdictText(run.end.verdict)).c_str());
        ++added;
    }
    std::fprintf(ctx.out, "%s (%s): %zu run%s imported, %zu already in the store\n", path.c_str(),
                 file.layout.c_str(), added, added == 1 ? "" : "s", skipped);
    return kExitOk;
}

// --- records verify, sync

int Verify(const Invocation& inv, ToolContext& ctx, store::IRecords& records) {
    // A store that cannot be read and a store whose rows do not hold together are two answers: the
    // first ends with kExitStore here, the second with kExitNotFound at the end.
    auto report = records.verify();
    if (!report)
        return StoreFailed(ctx, records, report.error());
    const std::string where = PrintableStoreUrl(records.where());
    if (inv.json) {
        // Indexed by the numeric value of report->problem, so the order must follow that enum, and
        // a value added there needs its word here; otherwise the lookup runs past the end.
        static const char* const kProblems[] = {"none", "changed", "removed", "inserted"};
        std::string doc = "{\"store\": " + JsonString(where) +
                          ", \"intact\": " + (report->intact() ? "true" : "false") +
                          ", \"rows\": " + std::to_string(report->rows);
        // An intact store reports the head hash; one that is not reports where the trouble lies
        // instead. The two sets of keys do not appear together, so a reader should go by "intact"
        // first.
        if (report->intact())
            doc += ", \"head\": " + JsonString(report->headHash);
        else
            doc += ", \"problem\": " + JsonString(kProblems[static_cast<int>(report->problem)]) +
                   ", \"table\": " + JsonString(report->table) +
                   ", \"row\": " + JsonString(report->rowId) +
                   ", \"seq\": " + std::to_string(report->seq) +
                   ", \"message\": " + JsonString(report->message);
        std::fputs((doc + "}\n").c_str(), ctx.out);
    } else if (report->intact()) {
        std::fprintf(ctx.out, "records intact: %lld rows, head %s\n",
                     static_cast<long long>(report->rows), report->headHash.c_str());
    } else {
        std::fprintf(ctx.out, "records NOT intact: %s\n", report->message.c_str());
    }
    // The result is in the exit code for both kinds of output, so a script need not read the text.
    return report->intact() ? kExitOk : kExitNotFound;
}

int Sync(ToolContext& ctx, store::IRecords& records) {
    auto report = records.sync();
    if (!report)
        return StoreFailed(ctx, records, report.error());
    const std::string where = PrintableStoreUrl(records.where());
    // All three counts have to be zero for an empty spool. Rows the store already held are work
    // done as well, and get the line below even when none was newly forwarded.
    if (report->forwarded == 0 && report->already == 0 && report->left == 0) {
        std::fprintf(ctx.out, "nothing to forward: this bench's spool for %s is empty\n",
                     where.c_str());
        return kExitOk;
    }
    std::fprintf(ctx.out, "forwarded %lld row%s to %s (%lld held there already)\n",
                 report->forwarded, report->forwarded == 1 ? "" : "s", where.c_str(),
                 report->already);
    // What did go through has been printed by now; the rest ends with kExitStore, so a partly
    // emptied spool does not pass for success.
    if (report->left > 0) {
        PrintError(ctx,
                   std::to_string(report->left) + " rows are still in the spool " +
                       report->spoolPath + ": " + records.lastError(),
                   "run qx71ctl records sync again once the store takes rows");
        return kExitStore;
    }
    return kExitOk;
}

}  // namespace

// What can be refused from the command line alone is refused before the store is opened. The
// arguments are used without a check of their number or of the word itself: args[0] must be there,
// and args[1] too for export and import.
int RunRecords(const Invocation& inv, ToolContext& ctx) {
    const std::string& sub = inv.args[0];
    if (inv.json && sub != "list" && sub != "verify") {
        PrintError(ctx, "records " + sub + " does not write JSON",
                   "leave out --json (list and verify write it); nothing was done");
        return kExitUsage;
    }
    // An early look, so that a long export does not run only to find its name taken. It does not
    // replace the check in WriteNewFile, which also covers a file that turns up later.
    if (sub == "export" &&
        (std::filesystem::exists(inv.args[1]) || !NotRegularFile(inv.args[1]).empty())) {
        PrintError(ctx, inv.args[1] + " exists already; an export never writes over a file",
                   "give a new file name");
        return kExitUsage;
    }
    // Open passes both on to be filled: bench is what Import stores its runs under, and code is
    // what to return when there are no records.
    std::string bench;
    int code = kExitOk;
    auto records = Open(inv, ctx, bench, code);
    if (!records)
        return code;
    if (sub == "list")
        return List(inv, ctx, *records);
    if (sub == "export")
        return Export(inv, ctx, *records);
    if (sub == "import")
        return Import(inv, ctx, *records, bench);
    if (sub == "verify")
        return Verify(inv, ctx, *records);
    // The last word left, sync, needs no test. A new subcommand has to be tested for above this
    // line, or it would run a sync.
    return Sync(ctx, *records);
}

// --- certificate NUMBER --report FILE

int RunCertificate(const Invocation& inv, ToolContext& ctx) {
    // The refusals that need no store come first: the file type, a name that is taken, a missing
    // PDF module. Then the page is looked up, turned into a copy and written.
    const std::string& number = inv.args[0];
    const std::string& path = inv.report;
    const bool pdf = IsPdfName(path);
    if (IsJsonName(path)) {
        // A copy is marked as one on its page; a JSON certificate has no page to mark.
        PrintError(ctx, "a stored certificate is printed again as HTML or PDF, marked as a copy",
                   "give --report FILE.html or FILE.pdf");
        return kExitUsage;
    }
    if (std::filesystem::exists(path) || !NotRegularFile(path).empty()) {
        PrintError(ctx, path + " exists already; a report is never written over",
                   "give a new --report file");
        return kExitUsage;
    }
    // Loaded before the store is opened, so a missing PDF module is reported at once. It stays
    // null for HTML, and the call further down is made under the same pdf condition. The cast is
    // unchecked: the module's function must have exactly the type RenderPdfFn.
    RenderPdfFn* render = nullptr;
    if (pdf) {
        std::string why;
        render = reinterpret_cast<RenderPdfFn*>(LoadEntry(kPdfModule, kPdfEntry, why));
        if (!render) {
            PrintError(ctx, "PDF certificates are not available: " + why,
                       "give --report FILE.html");
            return kExitUsage;
        }
    }
    std::string bench;
    int code = kExitOk;
    auto records = Open(inv, ctx, bench, code);
    if (!records)
        return code;
    const std::string where = PrintableStoreUrl(records->where());
    // Three answers are possible: the read failed, no page is kept under this number, or the page
    // itself. The first two must be kept apart, as they end with different codes.
    auto document = records->document(number);
    if (!document)
        return StoreFailed(ctx, *records, document.error());
    if (!*document) {
        // A number can be known without a page: Import stores a run's certificate number but no
        // document. The second lookup tells that case from a number the store does not know, and
        // names the run whose points can still be exported.
        auto run = records->runByCertificate(number);
        if (!run)
            return StoreFailed(ctx, *records, run.error());
        if (*run)
            PrintError(ctx,
                       "certificate " + number + " was issued to run " + (*run)->run.id + " (" +
                           std::string(KindText((*run)->run.kind)) + " of " + (*run)->run.hardware +
                           " on " + LocalTime((*run)->run.startTime) + "), but " + where +
                           " keeps no page of it",
                       "print its points with qx71ctl records export, or find the report first "
                       "issued");
        else
            PrintError(ctx, "no certificate " + number + " in " + where,
                       "check the number (HWID-YYYYMMDD-NNN), or list the runs with qx71ctl "
                       "records list --unit HWID");
        return kExitNotFound;
    }
    // The body can be handled here only as an HTML page. Another format is refused rather than put
    // into a copy as if it were HTML; its name comes from the store and goes through Printable.
    if ((*document)->format != "html-page") {
        PrintError(ctx,
                   "certificate " + number + " is kept as \"" + Printable((*document)->format) +
                       "\", which this qx71ctl cannot print",
                   "print it with a newer qx71ctl");
        return kExitNotFound;
    }
    // A page kept as a whole report of its own is taken as the pages inside it.
    std::string page = (*document)->body;
    // When no pages are found inside, the body is used as it is.
    if (const auto inner = CertificatesIn(page); inner && !inner->empty())
        page = *inner;
    // Local time, as the certificate's own time is given.
    const std::string printed = LocalTime(UtcTime(WallMs())).substr(0, 16);
    std::string bytes;
    // Both branches leave the finished file in bytes, so HTML and PDF share the one way of writing
    // below, and a PDF that fails to render leaves no file.
    if (pdf) {
        std::string error;
        if (!render(CertificateCopyHtmlForPrint(page, number, printed), bytes, error)) {
            PrintError(ctx, "cannot make the PDF " + path + ": " + error,
                       "give --report FILE.html");
            return kExitUsage;
        }
    } else {
        bytes = CertificateCopyHtml(page, number, printed);
    }
    if (std::string e = WriteNewFile(path, bytes); !e.empty()) {
        PrintError(ctx, e, "give a new --report file");
        return kExitUsage;
    }
    std::fprintf(ctx.out, "copy of certificate %s in %s\n", number.c_str(), path.c_str());
    return kExitOk;
}

// --- history HWID [ch1|ch2]

namespace {

// The sign is decided on the rounded text, not on the number: 0.3 at two decimals gives "+0.30",
// while 0.004 gives "0.00", where a plus would claim a direction the digits do not show.
std::string SignedText(double v, int decimals) {
    const std::string t = Fixed(v, decimals);
    return t.starts_with('-') || t.find_first_not_of("0.") == std::string::npos ? t : "+" + t;
}

// A missing reading shows as "-", so it cannot be mistaken for an error of 0.00.
std::string ErrorText(const std::optional<double>& e) {
    return e ? SignedText(*e, 2) + " °C" : std::string("-");
}

// What the trend says, as a sentence: "reaches +0.50 °C about 2029-05-26".
std::string TrendText(const PointTrend& t) {
    // Without a tolerance there is no limit to name, so both texts stay empty. Only the sentences
    // about reaching, passing or coming back within a limit use them.
    const std::string limit = t.tolerance ? SignedText(t.limit, 2) + " °C" : std::string();
    const std::string band = t.tolerance ? "±" + Fixed(*t.tolerance, 2) + " °C" : std::string();
    const std::string horizon = Fixed(kTrendHorizonYears, 0);
    switch (t.kind) {
        case TrendKind::kNoReading:
            return "no check has an as-found reading: no drift";
        case TrendKind::kOneCheck:
            return "one check: no drift yet";
        case TrendKind::kNoDrift:
            // Two cases share this kind: a drift was worked out and does not count as one, or none
            // could be worked out because the checks lie at one instant. The presence of
            // driftPerYear tells them apart.
            return t.driftPerYear ? "no drift" : "every check at one time: no drift";
        case TrendKind::kReaches:
            return "reaches " + limit + " about " + LocalDate(t.reachesMs);
        case TrendKind::kBeyond:
            return "the trend passed " + limit + " about " + LocalDate(t.reachesMs);
        case TrendKind::kNotWithin:
            return "not within " + horizon + " years of the last check";
        case TrendKind::kMovingAway:
            return "moving away from the limits (not within " + horizon + " years)";
        case TrendKind::kComingBack:
            return "outside " + band + ", coming back: within it about " + LocalDate(t.reachesMs);
    }
    // The switch has no default, so a compiler can warn when a kind is added without its sentence.
    // TrendName is built the same way and needs the new kind too.
    return {};
}

// Fixed words for the JSON, without numbers or dates, which HistoryJson gives in fields of their
// own. TrendText may be reworded freely; a change here changes what programs read.
std::string_view TrendName(TrendKind k) {
    switch (k) {
        case TrendKind::kNoReading:
            return "no reading";
        case TrendKind::kOneCheck:
            return "one check";
        case TrendKind::kNoDrift:
            return "no drift";
        case TrendKind::kReaches:
            return "reaches";
        case TrendKind::kBeyond:
            return "beyond";
        case TrendKind::kNotWithin:
            return "not within horizon";
        case TrendKind::kMovingAway:
            return "moving away";
        case TrendKind::kComingBack:
            return "coming back";
    }
    return {};
}

// null keeps a missing value apart from a true 0.
std::string JsonNumber(const std::optional<double>& v) {
    return v ? ExactNumber(*v) : std::string("null");
}

std::string HistoryJson(const std::string& hw, const std::string& where,
                        const std::vector<PointHistory>& history) {
    std::string doc =
        "{\"unit\": " + JsonString(hw) + ", \"store\": " + JsonString(where) + ", \"points\": [";
    for (std::size_t i = 0; i < history.size(); ++i) {
        const PointHistory& h = history[i];
        doc += std::string(i ? "," : "") +
               "\n  {\"channel\": " + JsonString("ch" + std::to_string(h.channel)) +
               ", \"nominal\": " + ExactNumber(h.nominal) +
               ", \"tolerance\": " + JsonNumber(h.trend.tolerance) +
               ", \"drift_per_year\": " + JsonNumber(h.trend.driftPerYear) +
               ", \"trend\": " + JsonString(TrendName(h.trend.kind)) + ", \"reaches\": ";
        // reachesMs and limit are used for these three kinds, the same three for which TrendText
        // names a date. For the others "reaches" is null and the "limit" key is left out. Keep the
        // two functions in step.
        const bool dated = h.trend.kind == TrendKind::kReaches ||
                           h.trend.kind == TrendKind::kBeyond ||
                           h.trend.kind == TrendKind::kComingBack;
        doc += dated ? JsonString(LocalDate(h.trend.reachesMs)) : std::string("null");
        doc += dated ? ", \"limit\": " + ExactNumber(h.trend.limit) : std::string();
        doc += ", \"checks\": [";
        for (std::size_t j = 0; j < h.checks.size(); ++j) {
            const PointCheck& c = h.checks[j];
            // A check's time is its full UTC instant, whereas "reaches" above is a local date: a
            // trend is not known to the second.
            doc += std::string(j ? ", " : "") + "{\"time\": " + JsonString(UtcTime(c.epochMs)) +
                   ", \"run\": " + JsonString(c.runId) + ", \"certificate\": " +
                   (c.certificate.empty() ? "null" : JsonString(c.certificate)) +
                   ", \"as_found\": " + JsonNumber(c.asFound) +
                   ", \"as_left\": " + JsonNumber(c.asLeft) + "}";
        }
        doc += "]}";
    }
    return doc + (history.empty() ? "]}\n" : "\n]}\n");
}

void PrintHistory(ToolContext& ctx, const std::string& hw,
                  const std::vector<PointHistory>& history) {
    for (const PointHistory& h : history) {
        // The tolerance text is a temporary whose characters are passed on by pointer. That holds
        // because it lives until the whole fprintf call is over; moved to a pointer variable
        // before the call, it would dangle.
        std::fprintf(
            ctx.out, "%s ch%d at %s °C%s\n", hw.c_str(), h.channel, Fixed(h.nominal, 1).c_str(),
            h.trend.tolerance ? (", tolerance ±" + Fixed(*h.trend.tolerance, 2) + " °C").c_str()
                              : "");
        // PrintTable knows no indent, so the two blanks are part of the first cell, in the heading
        // and in the rows alike; otherwise the column would not line up.
        std::vector<std::vector<std::string>> table = {
            {"  DATE", "AS FOUND", "AS LEFT", "CERTIFICATE"}};
        for (const PointCheck& c : h.checks)
            table.push_back({"  " + LocalDate(c.epochMs), ErrorText(c.asFound), ErrorText(c.asLeft),
                             c.certificate});
        PrintTable(ctx, table);
        // The figure is left out for kNoDrift, where the sentence already says that there is none.
        // It has three decimals where the errors have two, since a drift of 0.004 °C a year would
        // otherwise show as 0.00.
        std::string drift = h.trend.driftPerYear && h.trend.kind != TrendKind::kNoDrift
                                ? "drift " + SignedText(*h.trend.driftPerYear, 3) + " °C/year; "
                                : std::string();
        std::fprintf(ctx.out, "  %s%s\n\n", drift.c_str(), TrendText(h.trend).c_str());
    }
}

// The drawing code is a module loaded on demand, so a history without --plot works where it is not
// installed. The returned code becomes that of the whole command.
int DrawHistory(ToolContext& ctx, const std::string& path, const HistoryChart& chart) {
    std::string why;
    const auto render =
        reinterpret_cast<RenderHistoryFn>(LoadEntry(kChartModule, kHistoryChartEntry, why));
    if (!render) {
        PrintError(ctx, "charts are not available: " + why,
                   "install Qt Charts (qt6-charts-dev) and rebuild, or reinstall qx71ctl");
        return kExitUsage;
    }
    std::string error;
    if (!render(chart, path.c_str(), kChartWidth, kChartHeight, error)) {
        PrintError(ctx, "cannot draw the chart: " + error, "check the --plot file name");
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int RunHistory(const Invocation& inv, ToolContext& ctx) {
    const std::string& hw = inv.args[0];
    // The digit at the end of the argument is the channel: "ch2" gives 2. Without the argument it
    // is 0, which the message below treats as no channel named. The argument's form has to be
    // checked before it comes here.
    const int channel = inv.args.size() == 2 ? inv.args[1].back() - '0' : 0;
    std::string bench;
    int code = kExitOk;
    auto records = Open(inv, ctx, bench, code);
    if (!records)
        return code;
    const std::string where = PrintableStoreUrl(records->where());
    auto runs = records->unitHistory(hw);
    if (!runs)
        return StoreFailed(ctx, *records, runs.error());
    const std::vector<PointHistory> history = HistoryOf(*runs, channel);
    // A unit the store does not know and one that has runs but no checks both arrive here, so the
    // message speaks of checks, not of the unit.
    if (history.empty()) {
        PrintError(ctx,
                   "no checks of " + hw + (channel ? " ch" + std::to_string(channel) : "") +
                       " in " + where,
                   "check the hardware number, or list the runs with qx71ctl records list");
        return kExitNotFound;
    }
    // The history is printed before the chart is drawn, so a chart that fails costs the exit code
    // but not the answer.
    if (inv.json)
        std::fputs(HistoryJson(hw, where, history).c_str(), ctx.out);
    else
        PrintHistory(ctx, hw, history);
    if (!inv.plot.empty()) {
        if (int c = DrawHistory(ctx, inv.plot, ChartOf(hw, history)); c != kExitOk)
            return c;
        // With --json the output must stay one JSON document, so the line about the chart is left
        // out.
        if (!inv.json)
            std::fprintf(ctx.out, "%s: %zu point%s, %d x %d\n", inv.plot.c_str(), history.size(),
                         history.size() == 1 ? "" : "s", kChartWidth, kChartHeight);
    }
    return kExitOk;
}

}  // namespace qx71

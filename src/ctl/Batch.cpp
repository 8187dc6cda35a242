// save, diff and apply: a module against a profile, with the commissioning record and certificate,
// one unit or a batch of them (--each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Csv.h"
#include "Html.h"
#include "Profile.h"
#include "Session.h"
#include "WatchLoop.h"
#include "codec/Modbus.h"

namespace qx71 {

namespace {

// Why a transaction failed, for the record.
std::string ReasonOf(const Transaction& t) {
    switch (t.status) {
        case LinkStatus::Ok:
            return "ok";
        case LinkStatus::Exception: {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", t.exceptionCode);
            return "exception " + std::string(code) + " (" +
                   std::string(modbus::ExceptionMeaning(t.exceptionCode)) + ")";
        }
        case LinkStatus::NoReply:
            return "no reply";
        case LinkStatus::BadCrc:
        case LinkStatus::BadReply:
            return "no valid reply: " + t.detail;
        case LinkStatus::PortFailed:
            return "the port failed (unplugged?)";
    }
    return "no reply";
}

// Every parameter, in table order; nullopt where it could not be read.
using Values = std::vector<std::optional<std::uint16_t>>;

// Pointer arithmetic on the table's storage, so p must point into Parameters() itself; the address
// of a copied Parameter would give a meaningless index. FindParameter's results and the profile
// entries' pointers are used under the same rule.
std::size_t IndexOf(const Parameter* p) {
    return static_cast<std::size_t>(p - Parameters().data());
}

// Reads every parameter quietly; the first failure, if any.
std::optional<Transaction> ReadAll(Session& s, Values& values) {
    // Sized before the first read, so that after a failure the vector still has one slot per
    // parameter. The slots from the failing parameter onward stay nullopt and can be indexed
    // without a check.
    values.assign(Parameters().size(), std::nullopt);
    for (const Parameter& p : Parameters()) {
        const Transaction t = ReadOne(s, p);
        if (t.status != LinkStatus::Ok)
            return t;
        values[IndexOf(&p)] = t.value;
    }
    return std::nullopt;
}

// A value that was not read becomes an empty text, which leaves its record or certificate cell
// blank instead of showing a number the module did not report.
std::string Text(const Parameter& p, const std::optional<std::uint16_t>& v) {
    return v ? FormatValue(p, *v) : std::string();
}

// The column order is a contract with Batch::keep, which builds its row separately: six leading
// columns, a found/left pair per writable parameter, the channels, then result and reason. A
// change here needs the same change there, or values land under the wrong heading.
std::vector<std::string> RecordHeader() {
    std::vector<std::string> h = {"time", "port", "device", "station", "hw_id", "profile"};
    for (const Parameter& p : Parameters()) {
        if (!p.writable)
            continue;
        h.push_back(std::string(p.name) + " found");
        h.push_back(std::string(p.name) + " left");
    }
    for (const std::string& n : WatchLoop::Channels())
        h.push_back(n);
    h.emplace_back("result");
    h.emplace_back("reason");
    return h;
}

// After the module took a station or line setting it answers only at the new one; the session
// follows. Station 0 reaches the module at any address, so it is kept.
void FollowModule(Session& s, const Parameter& p, std::uint16_t value) {
    if (p.name == "station" && s.station != 0)
        s.station = value;
    // The link takes the new line only after the port accepted it, so both keep describing the
    // same settings. If configure fails, the old line stays in force and the read-back in run goes
    // out on it.
    const LineSettings line = LineAfter(s.link->line(), p, value);
    if (line != s.link->line() && s.port->configure(line))
        s.link->setLine(line);
}

// Outcome of one unit, filled by Batch::run and consumed by Batch::keep. left stays empty when the
// as-found read failed; a vector that is filled may still hold nullopt entries after a read that
// broke off. wallMs is taken at the end of the run.
struct Unit {
    long long wallMs = 0;
    Values found, left;
    bool pass = false;
    std::string reason;
    int exitCode = kExitOk;
};

// State shared by the units of one invocation. inv and ctx are references and must outlive it.
// record stays closed unless a record is wanted, and certificates grows from unit to unit because
// the report is written as one document. RunDiffOrApply initialises the members by position, so
// their order matters.
struct Batch {
    const Invocation& inv;
    ToolContext& ctx;
    std::vector<ProfileEntry> profile;
    CsvFile record;
    std::vector<Certificate> certificates;
    bool apply = false;

    // Per-unit entries count only with inv.lineSettings. Without it they are neither compared,
    // listed nor written, and the certificate leaves their file value blank.
    bool inProfile(const ProfileEntry& e) const { return !e.perUnit || inv.lineSettings; }

    // One unit on an open session.
    Unit run(Session& s);
    // Record row and certificate; false (with the error line) when they cannot be written.
    bool keep(const Session& s, const Unit& u);
};

Unit Batch::run(Session& s) {
    Unit u;
    // Each call overwrites the earlier reason and exit code, so a caller that must preserve the
    // first failure has to test u.pass beforehand.
    const auto fail = [&](std::string reason, int code) {
        u.pass = false;
        u.reason = std::move(reason);
        u.exitCode = code;
    };
    // Without a complete as-found state nothing is compared or written. found keeps what was read
    // before the failure, so the record can still show it.
    if (const auto t = ReadAll(s, u.found)) {
        fail("as found: " + ReasonOf(*t), ReportTransaction(ctx, s, *t, "the read of the module"));
        u.wallMs = WallMs();
        return u;
    }
    u.pass = true;
    std::vector<const ProfileEntry*> differing;
    for (const ProfileEntry& e : profile) {
        // Raw register values are compared, not their formatted texts. The read above succeeded in
        // full, so no entry of found is empty here.
        if (inProfile(e) && u.found[IndexOf(e.parameter)] != e.value)
            differing.push_back(&e);
    }
    if (!apply) {
        std::fprintf(ctx.out, "%-16s%-16s%s\n", "parameter", "in file", "on module");
        for (const ProfileEntry& e : profile) {
            if (!inProfile(e))
                continue;
            const auto& held = u.found[IndexOf(e.parameter)];
            std::fprintf(ctx.out, "%-16s%-16s%-16s%s\n", std::string(e.parameter->name).c_str(),
                         FormatValue(*e.parameter, e.value).c_str(),
                         Text(*e.parameter, held).c_str(), held == e.value ? "equal" : "different");
        }
        if (!differing.empty()) {
            std::string names;
            for (const ProfileEntry* e : differing)
                names += (names.empty() ? "" : ", ") + std::string(e->parameter->name);
            fail("differs: " + names, kExitReadBackDiffers);
        }
        // Nothing was written, so the as-found values also serve as the as-left ones and a second
        // read is spared.
        u.left = u.found;
        u.wallMs = WallMs();
        return u;
    }
    // Per-unit settings go last: after them the module may answer only at its new settings.
    std::stable_partition(differing.begin(), differing.end(),
                          [](const ProfileEntry* e) { return !e->perUnit; });
    // Kept to tell after the loop whether the module moved to another station or line, in which
    // case the options the user gave no longer reach it.
    const LineSettings lineBefore = s.link->line();
    const int stationBefore = s.station;
    for (const ProfileEntry* e : differing) {
        const Parameter& p = *e->parameter;
        const std::string from = Text(p, u.found[IndexOf(&p)]);
        // Skips the write as well as FollowModule: the module keeps its settings, so the session
        // must stay where it is.
        if (inv.dryRun) {
            std::fprintf(ctx.out, "would write %s = %s (now %s)\n", std::string(p.name).c_str(),
                         FormatValue(p, e->value).c_str(), from.c_str());
            continue;
        }
        // s.station is read anew for each entry because an earlier one may have moved it. With a
        // profile that changes station 1 to 5, that write goes to 1, while its read-back and later
        // writes go to 5.
        const Transaction w =
            s.link->writeRegister(static_cast<std::uint8_t>(s.station), p.address, e->value);
        // Must come before the read-back: a module that took a new station or line setting would
        // not answer at the old one. After a failed write the session stays put.
        if (w.status == LinkStatus::Ok && e->perUnit)
            FollowModule(s, p, e->value);
        // What the module holds now, whatever became of the write.
        const Transaction r = ReadOne(s, p);
        const std::string holds =
            r.status == LinkStatus::Ok ? Shown(p, r.value) : "unknown (" + ReasonOf(r) + ")";
        // The first refused setting ends the loop. Settings written before it remain on the
        // module, as nothing is rolled back; the as-left read below shows the resulting mix.
        if (w.status != LinkStatus::Ok) {
            const std::string why = std::string(p.name) + " = " + FormatValue(p, e->value) +
                                    " was refused: " + ReasonOf(w) + "; the module holds " + holds;
            PrintError(ctx, why, "check the profile's value; the run stopped here");
            fail(why, kExitReadBackDiffers);
            break;
        }
        // An acknowledged write is not taken as proof. If 120 was written and 100 is read back,
        // the unit fails although the write itself returned Ok.
        if (r.status != LinkStatus::Ok || r.value != e->value) {
            const std::string why = std::string(p.name) + ": wrote " + Shown(p, e->value) +
                                    " but the module holds " + holds;
            PrintError(ctx, why, "the module keeps its own value; the run stopped here");
            fail(why, kExitReadBackDiffers);
            break;
        }
        std::fprintf(ctx.out, "%-16s%s -> %s\n", std::string(p.name).c_str(), from.c_str(),
                     FormatValue(p, e->value).c_str());
    }
    // pass is still true and exitCode still kExitOk here, so a dry run counts as passed even when
    // it listed settings to write.
    if (inv.dryRun) {
        if (differing.empty())
            std::fprintf(ctx.out, "nothing to write: the module matches the profile\n");
        u.left = u.found;
        u.wallMs = WallMs();
        return u;
    }
    if (differing.empty())
        std::fprintf(ctx.out, "nothing to write: the module matches the profile\n");
    if (s.link->line() != lineBefore || s.station != stationBefore) {
        std::string options = "-p " + s.name + " " + OptionsFor(s.link->line());
        // The station option is left out for 0; any other station is spelled out, including one
        // the module has just taken.
        if (s.station != 0)
            options += " -a " + std::to_string(s.station);
        std::fprintf(ctx.out, "from now on use: qx71ctl %s\n", options.c_str());
    }
    // Runs after a stopped loop too, so that the record shows what the module was left with.
    if (const auto t = ReadAll(s, u.left)) {
        // A failure from the write loop keeps its reason and exit code; a failed final read is
        // reported only when nothing went wrong before it.
        if (u.pass) {
            fail("as left: " + ReasonOf(*t),
                 ReportTransaction(ctx, s, *t, "the read of the module"));
        }
    }
    u.wallMs = WallMs();
    return u;
}

bool Batch::keep(const Session& s, const Unit& u) {
    // An unread hw_id gives an empty text, not 0, in both the record and the certificate.
    const auto hw = u.found.empty() ? std::nullopt : u.found[IndexOf(FindParameter("hw_id"))];
    const std::string hwText = hw ? std::to_string(*hw) : "";
    if (record.isOpen()) {
        // Cells follow the order of RecordHeader. Parameters that are not writable are skipped in
        // both places, which keeps the found/left pairs aligned with their headings.
        std::vector<std::string> row = {IsoTime(u.wallMs),         s.name, s.device,
                                        std::to_string(s.station), hwText, inv.args[0]};
        for (const Parameter& p : Parameters()) {
            if (!p.writable)
                continue;
            row.push_back(u.found.empty() ? "" : Text(p, u.found[IndexOf(&p)]));
            row.push_back(u.left.empty() ? "" : Text(p, u.left[IndexOf(&p)]));
        }
        for (const std::string& n : WatchLoop::Channels()) {
            const Parameter* p = FindParameter(n);
            row.push_back(u.left.empty() ? "" : Text(*p, u.left[IndexOf(p)]));
        }
        row.emplace_back(u.pass ? "PASS" : "FAIL");
        row.push_back(u.reason);
        // A row that cannot be stored ends the method before the certificate is made, and the
        // caller then stops with kExitUsage.
        if (std::string e = record.append(row); !e.empty()) {
            PrintError(ctx, e, "free the disk or choose another --record file");
            return false;
        }
    }
    // A dry run applied nothing, so it has nothing to certify (and, likewise, no record row).
    if (!inv.report.empty() && !inv.dryRun) {
        Certificate c;
        c.time = IsoTime(u.wallMs);
        c.port = s.name;
        c.device = s.device;
        c.station = std::to_string(s.station);
        c.hwId = hwText;
        c.profile = inv.args[0];
        c.result = u.pass ? "PASS" : "FAIL";
        c.reason = u.reason;
        for (const Parameter& p : Parameters()) {
            if (!p.writable)
                continue;
            CertificateRow r{std::string(p.name), {}, {}, {}};
            if (!u.found.empty())
                r.found = Text(p, u.found[IndexOf(&p)]);
            if (!u.left.empty())
                r.left = Text(p, u.left[IndexOf(&p)]);
            // inFile stays empty for a parameter the profile does not name or whose per-unit entry
            // is excluded, so the certificate does not suggest that it was checked.
            for (const ProfileEntry& e : profile) {
                if (e.parameter == &p && inProfile(e))
                    r.inFile = FormatValue(p, e.value);
            }
            c.rows.push_back(r);
        }
        const auto reading = [&](const char* n) {
            const Parameter* p = FindParameter(n);
            return u.left.empty() ? std::string() : Text(*p, u.left[IndexOf(p)]);
        };
        c.ch1 = reading("ch1");
        c.ch2 = reading("ch2");
        c.moduleTemp = reading("module_temp");
        certificates.push_back(std::move(c));
        // The whole document anew, so that it is complete after every unit.
        if (ReplaceTextFile(inv.report, CertificatesHtml(certificates)) != WriteResult::Written) {
            PrintError(ctx, "cannot write " + inv.report, "choose another --report file");
            return false;
        }
    }
    return true;
}

// The hardware number of the unit that answers now; nullopt when none does. A port that failed
// (an adapter pulled out) is opened again, at line.
std::optional<std::uint16_t> Probe(Session& s, const Invocation& inv, const LineSettings& line) {
    if (!s.port && !ReopenPort(s, inv, line))
        return std::nullopt;
    const Transaction t = ReadOne(s, *FindParameter("hw_id"));
    // Dropping the port makes the next Probe take the reopening branch above; other failures, such
    // as no reply, leave it open for another try.
    if (t.status == LinkStatus::PortFailed)
        s.port.reset();
    if (t.status != LinkStatus::Ok)
        return std::nullopt;
    return t.value;
}

// The next unit comes with the station and line settings given, whatever the last one took. A
// closed port is opened at them by Probe.
void ReturnToGivenSettings(Session& s, const Invocation& inv) {
    s.station = inv.station;
    const LineSettings line = inv.line();
    if (!s.port || line == s.link->line())
        return;
    // A port that refuses the given line is closed rather than left at the last unit's settings,
    // so the next Probe opens it afresh.
    if (s.port->configure(line))
        s.link->setLine(line);
    else
        s.port.reset();
}

// Sleeps in slices of 50 ms so that a signal is noticed soon: 300 ms makes six slices. The
// division drops a remainder, and less than 50 ms does not wait at all.
void Pause(int ms) {
    for (int i = 0; i < ms / 50 && !StopOnSignal::Raised(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int RunSave(const Invocation& inv, ToolContext& ctx) {
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    std::vector<std::pair<const Parameter*, std::uint16_t>> values;
    std::uint16_t hwId = 0;
    // All values are collected before the file is touched, so a failed read returns early and
    // leaves an existing profile as it was. hw_id is not a setting: it goes into the profile's
    // heading data, not among the values.
    for (const Parameter& p : Parameters()) {
        if (!p.writable && p.name != "hw_id")
            continue;
        const auto v = ReadParameter(ctx, *s, p, code);
        if (!v)
            return code;
        if (p.name == "hw_id")
            hwId = *v;
        else
            values.emplace_back(&p, *v);
    }
    const std::string text = WriteProfile({IsoTime(WallMs()), Where(*s), s->station, hwId}, values);
    const std::string& path = inv.args[0];
    const WriteResult written = ReplaceTextFile(path, text);
    if (written == WriteResult::FailedAtClose) {
        PrintError(ctx, "cannot write " + path, "check the folder and the free space");
        return kExitUsage;
    }
    if (written == WriteResult::Failed) {
        PrintError(ctx, "cannot write " + path, "check the folder and that you may write there");
        return kExitUsage;
    }
    std::fprintf(ctx.out, "saved %zu settings of hardware number %u to %s\n", values.size(),
                 static_cast<unsigned>(hwId), path.c_str());
    return kExitOk;
}

int RunDiffOrApply(const Invocation& inv, ToolContext& ctx) {
    const std::string& path = inv.args[0];
    std::string text;
    // One byte over the profile limit, so that the parser names a file too large.
    if (std::string error = ReadTextFile(path, kMaxProfileBytes + 1, text); !error.empty()) {
        PrintError(ctx, error, "check the file name; nothing was sent");
        return kExitUsage;
    }
    // The whole profile is checked before the port is even opened.
    ProfileOutcome parsed = ParseProfile(text, path);
    if (!parsed.error.empty()) {
        PrintError(ctx, parsed.error, "mend the profile; nothing was sent");
        return kExitUsage;
    }
    // The positional initialisers follow the member order of Batch; the two empty braces are the
    // closed record and the empty certificate list.
    Batch batch{inv, ctx, std::move(parsed.entries), {}, {}, inv.command == Command::Apply};
    for (const ProfileEntry& e : batch.profile) {
        // Register value 1 means 1.5 stop bits. The test applies only when line settings are to be
        // used, and it precedes the port so that a batch does not fail on its first unit.
        if (inv.lineSettings && e.parameter->name == "stop_bits" && e.value == 1) {
            PrintError(ctx,
                       path + ":" + std::to_string(e.line) +
                           ": 1.5 stop bits cannot be used by this computer's ports",
                       "use 1.0 or 2.0; nothing was sent");
            return kExitUsage;
        }
    }
    const bool recording = !inv.record.empty() && !inv.dryRun;
    // Opened before the session, so an unusable record file is found before a module has been
    // changed.
    if (recording) {
        if (std::string e = batch.record.open(inv.record, RecordHeader()); !e.empty()) {
            PrintError(ctx, e, "nothing was sent");
            return kExitUsage;
        }
    }
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;

    if (!inv.each) {
        const Unit u = batch.run(*s);
        // A result that could not be stored outranks the unit's own outcome: the exit code is
        // kExitUsage even if the unit passed.
        if (!batch.keep(*s, u))
            return kExitUsage;
        if (inv.dryRun)
            std::fprintf(ctx.out, "dry run: nothing was written\n");
        else
            std::fprintf(ctx.out, "%s\n", u.pass ? "PASS" : ("FAIL: " + u.reason).c_str());
        return u.exitCode;
    }

    int done = 0, passed = 0;
    bool keepFailed = false;
    {
        const StopOnSignal stop;
        const std::atomic<bool>& interrupted = StopOnSignal::Raised();
        std::optional<std::uint16_t> lastHw;
        while (!interrupted) {
            std::fprintf(ctx.out, lastHw ? "connect the next unit\n" : "waiting for a unit\n");
            std::fflush(ctx.out);
            std::optional<std::uint16_t> hw;
            // Waits for a hardware number other than the last unit's. lastHw is empty before the
            // first unit, so any number is accepted then; afterwards 7 followed by 7 runs once,
            // while 7, 9, 7 runs three times.
            while (!interrupted && (!(hw = Probe(*s, inv, inv.line())) || hw == lastHw))
                Pause(300);
            if (interrupted)
                break;
            // run does not look at interrupted, so a signal during a unit takes effect after its
            // settings are written, read back and recorded.
            const Unit u = batch.run(*s);
            ++done;
            passed += u.pass ? 1 : 0;
            if (!batch.keep(*s, u)) {
                keepFailed = true;
                break;
            }
            std::fprintf(ctx.out, "unit %d, hardware number %u: %s; disconnect it\n", done,
                         static_cast<unsigned>(*hw),
                         u.pass ? "PASS" : ("FAIL: " + u.reason).c_str());
            std::fflush(ctx.out);
            lastHw = hw;
            // Until it is disconnected, the unit answers at the settings it took.
            while (!interrupted && Probe(*s, inv, s->link->line()))
                Pause(300);
            // Comes after the wait on purpose: going back sooner would make a unit with new
            // settings look disconnected.
            ReturnToGivenSettings(*s, inv);
        }
    }
    std::fprintf(ctx.out, "%d %s done: %d passed, %d failed\n", done, done == 1 ? "unit" : "units",
                 passed, done - passed);
    if (keepFailed)
        return kExitUsage;
    // Any failed unit gives kExitReadBackDiffers, whatever its own exit code was. A batch stopped
    // before the first unit ends with kExitOk, since 0 equals 0.
    return passed == done ? kExitOk : kExitReadBackDiffers;
}

}  // namespace qx71

// save, diff and apply: a module against a profile, with the commissioning record and certificate,
// one unit or a batch of them (--each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audit/AuditEntry.h"
#include "codec/Modbus.h"
#include "ctl/commands/Session.h"
#include "ctl/commission/Profile.h"
#include "ctl/records/Csv.h"
#include "ctl/records/Report.h"
#include "ctl/store/RecordKeeper.h"
#include "ctl/watch/WatchLoop.h"

namespace qx71 {

namespace {

// Why a transaction failed, for the record.
std::string ReasonOf(const Transaction& t) {
    if (t.lateMs > 0 && t.status != LinkStatus::Ok && t.status != LinkStatus::Exception)
        return "replies came late (" + std::to_string(t.lateMs) + " ms; the timeout is " +
               std::to_string(t.timeoutMs) + " ms): --timeout " +
               std::to_string(TimeoutForLate(t.lateMs));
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
        case LinkStatus::SeveralDevices:
            return "more than one device answers station 0 (" + t.detail + ")";
        case LinkStatus::Stopped:
            return "stopped";
    }
    return "no reply";
}

// Every parameter, in table order; nullopt where it could not be read.
using Values = std::vector<std::optional<std::uint16_t>>;

std::size_t IndexOf(const Parameter* p) {
    return static_cast<std::size_t>(p - Parameters().data());
}

const Parameter& HwId() {
    return *FindParameter("hw_id");
}

// Reads every parameter quietly, the hardware number first so that even a unit that fails at
// once is known by it; the first failure, if any.
std::optional<Transaction> ReadAll(Session& s, Values& values) {
    values.assign(Parameters().size(), std::nullopt);
    std::vector<const Parameter*> order{&HwId()};
    for (const Parameter& p : Parameters()) {
        if (&p != &HwId())
            order.push_back(&p);
    }
    for (const Parameter* p : order) {
        const Transaction t = ReadOne(s, *p);
        if (t.status != LinkStatus::Ok)
            return t;
        values[IndexOf(p)] = t.value;
    }
    return std::nullopt;
}

std::string Text(const Parameter& p, const std::optional<std::uint16_t>& v) {
    return v ? FormatValue(p, *v) : std::string();
}

bool LineFailure(const Transaction& t) {
    return t.status != LinkStatus::Ok && t.status != LinkStatus::Exception;
}

// The record's columns; withCertificate false gives those of the records written before
// certificates carried their sign-off.
std::vector<std::string> RecordHeader(bool withCertificate = true) {
    std::vector<std::string> h = RecordHeadColumns(withCertificate);
    h.emplace_back("profile");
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
    const LineSettings line = LineAfter(s.link->line(), p, value);
    if (line != s.link->line() && s.port->configure(line))
        s.link->setLine(line);
}

struct Unit {
    long long wallMs = 0;
    std::optional<std::uint16_t> hw;  // read first, so known even when the unit failed after
    Values found, left;
    bool pass = false;
    std::string reason;
    int exitCode = kExitOk;
    std::vector<const Parameter*> written;  // what this run wrote, confirmed or not
    std::string certificate;                // its number, given once the unit is known
};

struct Batch {
    Batch(const Invocation& i, ToolContext& c) : inv(i), ctx(c) {}

    const Invocation& inv;
    ToolContext& ctx;
    std::vector<ProfileEntry> profile;
    CsvFile record;
    CertificateReport report;
    RecordKeeper records;
    bool runOpen = false;  // a run is registered in the store for the unit at hand
    bool apply = false;
    std::vector<const Parameter*> notInProfile;    // with --partial
    ChannelsInUse channels = ChannelsInUse::Both;  // --channels, else the profile's line

    bool inProfile(const ProfileEntry& e) const { return !e.perUnit || inv.lineSettings; }
    // ch1 or ch2 as named by channels; module_temp is always read and judged.
    bool inUse(std::string_view channel) const {
        return !(channel == "ch1" && channels == ChannelsInUse::Ch2) &&
               !(channel == "ch2" && channels == ChannelsInUse::Ch1);
    }
    // The channels not in use, "ch2", for the record's reason; empty when both are.
    std::string notInUse() const {
        return channels == ChannelsInUse::Ch1 ? "ch2" : channels == ChannelsInUse::Ch2 ? "ch1" : "";
    }

    // A run registered in the store for the next unit, before anything is sent to it; false
    // with the error line printed when the store does not take it.
    bool startRun();
    // One unit on an open session: as found, then (apply) the writes and as left.
    Unit run(Session& s);
    // Every parameter, the hardware number first; false when the unit failed (u says why).
    bool readAsFound(Session& s, Unit& u);
    // diff's table: each setting of the profile, in the file and on the module.
    void printComparison(const Unit& u);
    // Writes what differs from the profile (a dry run says what it would write).
    void writeDiffering(Session& s, Unit& u);
    // One write, read back; false when the run stops here (u says why).
    bool writeSetting(Session& s, Unit& u, const ProfileEntry& e);
    // Every parameter again, judged against the profile.
    void readAsLeft(Session& s, Unit& u);
    // What makes a unit that took every write a FAIL all the same: as left, a value other than
    // the profile's (one write undoing another), another unit, an open sensor on a channel in
    // use.
    void judgeAsLeft(Unit& u);
    // Record row and certificate; false (with the error line) when they cannot be written.
    bool keep(const Session& s, const Unit& u);
    Certificate certificate(const Session& s, const Unit& u);
};

void Fail(Unit& u, std::string reason, int code) {
    u.pass = false;
    u.reason = std::move(reason);
    u.exitCode = code;
}

bool Batch::startRun() {
    if (runOpen || inv.dryRun)
        return true;
    runOpen =
        records.startRun(apply ? store::RunKind::kApply : store::RunKind::kDiff, report.signoff());
    return runOpen;
}

Unit Batch::run(Session& s) {
    Unit u;
    s.records = inv.dryRun ? nullptr : &records;
    if (!startRun()) {
        Fail(u, "the records store does not take the run; nothing was sent", kExitStore);
        u.wallMs = WallMs();
        return u;
    }
    if (!readAsFound(s, u)) {
        // The unit failed at once; its hardware number, read first, is kept.
    } else if (!apply) {
        printComparison(u);
        u.left = u.found;
        judgeAsLeft(u);
    } else if (inv.dryRun) {
        writeDiffering(s, u);
        u.left = u.found;
    } else {
        writeDiffering(s, u);
        // After a line failure the port is of no use; what the module holds is not known.
        if (u.exitCode != kExitPortUnusable)
            readAsLeft(s, u);
        // A value the run did not write but the module changed meanwhile (an offset a new sensor
        // type clears) is a change of its own in the records.
        for (const Parameter& p : Parameters()) {
            const std::size_t i = IndexOf(&p);
            if (!p.writable || u.left.empty() || !u.found[i] || !u.left[i] ||
                u.found[i] == u.left[i] ||
                std::find(u.written.begin(), u.written.end(), &p) != u.written.end())
                continue;
            RecordChange(ctx, s, p, *u.found[i], *u.left[i],
                         "changed by the module while the profile was applied");
        }
    }
    if (u.exitCode != kExitPortUnusable) {
        const Transaction t = s.link->conclude();
        if (t.status != LinkStatus::Ok)
            Fail(u, ReasonOf(t), ReportTransaction(ctx, s, t, "the unit's last request"));
    }
    if (s.link->otherDeviceHeard()) {
        // Another device answered station 0 too: nothing read can be told to be this unit's.
        u.found.assign(u.found.size(), std::nullopt);
        u.left.assign(u.left.size(), std::nullopt);
        u.hw.reset();
        s.hardware.clear();
    }
    u.wallMs = WallMs();
    return u;
}

bool Batch::readAsFound(Session& s, Unit& u) {
    const auto found = ReadAll(s, u.found);
    u.hw = u.found[IndexOf(&HwId())];
    s.hardware = u.hw ? std::to_string(*u.hw) : std::string();
    // The number before the first write, so that every write's row names its certificate.
    if (!inv.dryRun) {
        u.certificate = report.number(Text(HwId(), u.hw));
        s.certificate = u.certificate;
    }
    if (found) {
        Fail(u, "as found: " + ReasonOf(*found),
             ReportTransaction(ctx, s, *found, "the read of the module"));
        return false;
    }
    u.pass = true;
    return true;
}

void Batch::printComparison(const Unit& u) {
    std::fprintf(ctx.out, "%-16s%-16s%s\n", "parameter", "in file", "on module");
    for (const ProfileEntry& e : profile) {
        if (!inProfile(e))
            continue;
        const auto& held = u.found[IndexOf(e.parameter)];
        std::fprintf(ctx.out, "%-16s%-16s%-16s%s\n", std::string(e.parameter->name).c_str(),
                     FormatValue(*e.parameter, e.value).c_str(), Text(*e.parameter, held).c_str(),
                     held == e.value ? "equal" : "different");
    }
}

void Batch::writeDiffering(Session& s, Unit& u) {
    std::vector<const ProfileEntry*> differing;
    for (const ProfileEntry& e : profile) {
        if (inProfile(e) && u.found[IndexOf(e.parameter)] != e.value)
            differing.push_back(&e);
    }
    // The sensor type first: a module may clear an offset when its sensor changes, and the offset
    // of the profile belongs to the new sensor. Per-unit settings go last: after them the module
    // may answer only at its new settings.
    std::stable_partition(differing.begin(), differing.end(),
                          [](const ProfileEntry* e) { return e->parameter->name == "sensor"; });
    std::stable_partition(differing.begin(), differing.end(),
                          [](const ProfileEntry* e) { return !e->perUnit; });
    const LineSettings lineBefore = s.link->line();
    const int stationBefore = s.station;
    for (const ProfileEntry* e : differing) {
        if (inv.dryRun) {
            const Parameter& p = *e->parameter;
            std::fprintf(ctx.out, "would write %s = %s (now %s)\n", std::string(p.name).c_str(),
                         FormatValue(p, e->value).c_str(), Text(p, u.found[IndexOf(&p)]).c_str());
        } else if (!writeSetting(s, u, *e)) {
            break;
        }
    }
    if (differing.empty())
        std::fprintf(ctx.out, "nothing to write: the module matches the profile\n");
    if (!inv.dryRun && (s.link->line() != lineBefore || s.station != stationBefore)) {
        std::string options = "-p " + s.name + " " + OptionsFor(s.link->line());
        if (s.station != 0)
            options += " -a " + std::to_string(s.station);
        std::fprintf(ctx.out, "from now on use: qx71ctl %s\n", options.c_str());
    }
}

bool Batch::writeSetting(Session& s, Unit& u, const ProfileEntry& e) {
    const Parameter& p = *e.parameter;
    const std::string name(p.name);
    const std::string from = Text(p, u.found[IndexOf(&p)]);
    const auto& before = u.found[IndexOf(&p)];
    int code = kExitOk;
    const auto sent =
        RecordedWrite(ctx, s, p.address, e.value,
                      before ? audit::ValueText(p.address, *before) : std::string(), code);
    if (!sent) {
        Fail(u, s.records->failure() + "; " + name + " was not written", code);
        return false;
    }
    const Transaction& w = *sent;
    u.written.push_back(&p);
    if (LineFailure(w)) {
        // Whether the module took it is unknown: the line, not the module, failed.
        Fail(u,
             name + " = " + FormatValue(p, e.value) + ": " + ReasonOf(w) +
                 "; whether the module took it is unknown",
             ReportTransaction(ctx, s, w, "the write of " + name));
        return false;
    }
    if (w.status == LinkStatus::Ok && e.perUnit)
        FollowModule(s, p, e.value);
    // What the module holds now, whatever became of the write.
    const Transaction r = ReadOne(s, p);
    if (LineFailure(r)) {
        Fail(u,
             name + " = " + FormatValue(p, e.value) +
                 (w.status == LinkStatus::Ok ? " was written" : " was refused") +
                 " but could not be read back: " + ReasonOf(r),
             ReportTransaction(ctx, s, r, "the read-back of " + name));
        return false;
    }
    const std::string holds =
        r.status == LinkStatus::Ok ? Shown(p, r.value) : "unknown (" + ReasonOf(r) + ")";
    if (w.status != LinkStatus::Ok) {
        const std::string why = name + " = " + FormatValue(p, e.value) +
                                " was refused: " + ReasonOf(w) + "; the module holds " + holds;
        PrintError(ctx, why, "check the profile's value; the run stopped here");
        Fail(u, why, kExitReadBackDiffers);
        return false;
    }
    if (r.status != LinkStatus::Ok || r.value != e.value) {
        const std::string why =
            name + ": wrote " + Shown(p, e.value) + " but the module holds " + holds;
        PrintError(ctx, why,
                   std::string(r.status == LinkStatus::Ok ? "the module keeps its own value"
                                                          : "the module refused the read") +
                       "; the run stopped here");
        Fail(u, why, kExitReadBackDiffers);
        return false;
    }
    std::fprintf(ctx.out, "%-16s%s -> %s\n", name.c_str(), from.c_str(),
                 FormatValue(p, e.value).c_str());
    return true;
}

void Batch::readAsLeft(Session& s, Unit& u) {
    if (const auto t = ReadAll(s, u.left)) {
        if (u.pass)
            Fail(u, "as left: " + ReasonOf(*t),
                 ReportTransaction(ctx, s, *t, "the read of the module"));
    } else if (u.pass) {
        judgeAsLeft(u);
    }
}

void Batch::judgeAsLeft(Unit& u) {
    std::string differs;
    for (const ProfileEntry& e : profile) {
        const auto& held = u.left[IndexOf(e.parameter)];
        if (!inProfile(e) || held == e.value)
            continue;
        differs += (differs.empty() ? "" : ", ") + std::string(e.parameter->name) + " " +
                   Text(*e.parameter, held) + " (profile " + FormatValue(*e.parameter, e.value) +
                   ")";
    }
    std::string why, fix;
    if (u.left[IndexOf(&HwId())] != u.hw) {
        why = "another unit answered at the end (hardware number " + Text(HwId(), u.hw) +
              ", then " + Text(HwId(), u.left[IndexOf(&HwId())]) + ")";
        fix = "keep one unit connected for the whole run";
    } else if (!differs.empty()) {
        why = (apply ? "as left, differs from the profile: " : "differs: ") + differs;
        fix = apply ? "a later write changed it (a sensor change may reset an offset); run apply "
                      "again and check the unit"
                    : "apply the profile, or check that it is the right one";
    } else {
        std::string open;
        for (const std::string& n : WatchLoop::Channels()) {
            const Parameter& p = *FindParameter(n);
            const auto& v = u.left[IndexOf(&p)];
            if (inUse(n) && v && static_cast<std::int16_t>(*v) == kSensorOpenMark)
                open += (open.empty() ? "" : ", ") + n;
        }
        if (open.empty())
            return;
        why = "open sensor: " + open + " reads " + std::string(kSensorOpenText);
        fix =
            "connect the sensor and run again; for a unit with one channel wired, name it with "
            "--channels";
    }
    // diff lists the differences in its table already.
    if (apply || differs.empty())
        PrintError(ctx, why, fix);
    u.pass = false;
    u.reason = why;
    u.exitCode = kExitReadBackDiffers;
}

// A reading at the end as the certificate shows it: an open sensor and a reading never taken say
// so instead of a number. A channel not in use says so first, and then only what it read.
std::string EndReading(const Parameter& p, const Values& left, bool inUse = true) {
    const auto& v = left.empty() ? std::nullopt : left[IndexOf(&p)];
    if (!v)
        return inUse ? std::string(kNoReading) : "not in use (" + std::string(kNoReading) + ")";
    const bool open = static_cast<std::int16_t>(*v) == kSensorOpenMark;
    if (!inUse)
        return "not in use (reads " +
               (open ? std::string(kSensorOpenText) + ": open sensor" : Shown(p, *v)) + ")";
    if (open)
        return std::string(kSensorOpenText) + " (open sensor)";
    return Shown(p, *v);
}

std::string InUseText(ChannelsInUse channels) {
    switch (channels) {
        case ChannelsInUse::Ch1:
            return "ch1";
        case ChannelsInUse::Ch2:
            return "ch2";
        case ChannelsInUse::Both:
            break;
    }
    return "ch1 and ch2";
}

Certificate Batch::certificate(const Session& s, const Unit& u) {
    Certificate c = report.start(
        std::string(apply ? "commissioning to profile " : "comparison with profile ") + inv.args[0],
        Text(HwId(), u.hw), u.certificate);
    c.time = IsoTime(u.wallMs);
    c.port = s.name;
    c.device = s.device;
    c.station = std::to_string(s.station);
    const Parameter& sensor = *FindParameter("sensor");
    const Values& known = u.left.empty() ? u.found : u.left;
    c.sensor = known.empty() ? std::string() : Text(sensor, known[IndexOf(&sensor)]);
    // The unit's own address as read, which station 0 does not tell.
    const Parameter& station = *FindParameter("station");
    if (!known.empty() && known[IndexOf(&station)])
        c.unitStation = std::to_string(*known[IndexOf(&station)]);
    c.serial = inv.serial;
    c.assetTag = inv.assetTag;
    c.calibrationDate = c.time.substr(0, 10);
    c.method = {{"Method", apply ? "every setting read, those that differ from the profile "
                                   "written, and every setting read back"
                                 : "every setting read and compared with the profile"}};
    c.result = u.pass ? "PASS" : "FAIL";
    c.reason = u.reason;
    c.details.emplace_back("Profile", inv.args[0]);
    if (!notInProfile.empty())
        c.details.emplace_back("Not in the profile", NameList(notInProfile) + " (not compared)");
    c.details.emplace_back("Channels in use", InUseText(channels));
    c.details.emplace_back("Channel 1", EndReading(*FindParameter("ch1"), u.left, inUse("ch1")));
    c.details.emplace_back("Channel 2", EndReading(*FindParameter("ch2"), u.left, inUse("ch2")));
    c.details.emplace_back("Module", EndReading(*FindParameter("module_temp"), u.left));
    c.targetHeading = "Profile";
    const auto shown = [](const Parameter& p, const Values& values) {
        if (values.empty() || !values[IndexOf(&p)])
            return std::string(kNoReading);
        return Shown(p, *values[IndexOf(&p)]);
    };
    for (const Parameter& p : Parameters()) {
        if (!p.writable)
            continue;
        CertificateRow r;
        r.item = std::string(p.name);
        r.found = shown(p, u.found);
        r.left = shown(p, u.left);
        r.changed = !u.found.empty() && !u.left.empty() && u.found[IndexOf(&p)] &&
                    u.left[IndexOf(&p)] && u.found[IndexOf(&p)] != u.left[IndexOf(&p)];
        if (std::find(notInProfile.begin(), notInProfile.end(), &p) != notInProfile.end())
            r.target = "(not in profile)";
        else if (IsPerUnit(p) && !inv.lineSettings)
            r.target = "(per unit, not applied)";
        for (const ProfileEntry& e : profile) {
            if (e.parameter != &p || !inProfile(e))
                continue;
            r.target = Shown(p, e.value);
            r.tolerance = "equal";
            const bool equal = !u.left.empty() && u.left[IndexOf(&p)] == e.value;
            r.leftVerdict = equal ? "PASS" : "FAIL";
            if (!equal && r.left != kNoReading)
                r.reason = "as left " + r.left + ", the profile " + r.target;
        }
        c.rows.push_back(std::move(r));
    }
    return c;
}

bool Batch::keep(const Session& s, const Unit& u) {
    // A dry run applied nothing, so it has nothing to certify (and, likewise, no record row).
    if (inv.dryRun || (!record.isOpen() && !report.wanted() && !records.active()))
        return true;
    runOpen = false;  // the next unit is a run of its own
    Certificate c = certificate(s, u);
    Seal(c);
    std::string reason = c.reason;
    if (!notInProfile.empty())
        reason += std::string(reason.empty() ? "" : "; ") +
                  "not in the profile, not compared: " + NameList(notInProfile);
    // The column holds what the channel read; the reason says why it did not count.
    if (!notInUse().empty())
        reason += std::string(reason.empty() ? "" : "; ") + "not in use: " + notInUse();
    if (record.isOpen()) {
        std::vector<std::string> row = {IsoTime(u.wallMs), s.name, s.device,
                                        std::to_string(s.station), c.hwId};
        for (std::string& f : CertificateFields(c))
            row.push_back(std::move(f));
        row.push_back(inv.args[0]);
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
        row.push_back(c.result);
        row.push_back(reason);
        if (std::string e = record.append(row); !e.empty()) {
            PrintError(ctx, e, "free the disk or choose another --record file");
            return false;
        }
    }
    return report.add(c);
}

// The hardware number of the unit that answers now; nullopt when none does (t says why). A port
// that failed (an adapter pulled out) is opened again, at line.
struct Probed {
    std::optional<std::uint16_t> hw;
    Transaction t;
    // A unit answers, but later than the timeout: it is there, and cannot be commissioned so.
    bool late() const { return !hw && t.lateMs > 0; }
};

Probed Probe(Session& s, const Invocation& inv, const LineSettings& line) {
    Probed p;
    if (!s.port && !ReopenPort(s, inv, line))
        return p;
    p.t = ReadOne(s, *FindParameter("hw_id"));
    if (p.t.status == LinkStatus::PortFailed)
        s.port.reset();
    if (p.t.status == LinkStatus::Ok)
        p.hw = p.t.value;
    return p;
}

// The next unit comes with the station and line settings given, whatever the last one took. A
// closed port is opened at them by Probe.
void ReturnToGivenSettings(Session& s, const Invocation& inv) {
    s.station = inv.station;
    const LineSettings line = inv.line();
    if (!s.port || line == s.link->line())
        return;
    if (s.port->configure(line))
        s.link->setLine(line);
    else
        s.port.reset();
}

void Pause(int ms) {
    for (int i = 0; i < ms / 50 && !StopOnSignal::Raised(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int RunSave(const Invocation& inv, ToolContext& ctx) {
    const std::string& path = inv.args[0];
    if (std::string e = NotRegularFile(path); !e.empty()) {
        PrintError(ctx, e, "name a file to save to; nothing was sent");
        return kExitUsage;
    }
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    std::vector<std::pair<const Parameter*, std::uint16_t>> values;
    std::uint16_t hwId = 0;
    // The hardware number first, as every record has it.
    const auto hw = ReadParameter(ctx, *s, HwId(), code);
    if (!hw)
        return code;
    hwId = *hw;
    for (const Parameter& p : Parameters()) {
        if (!p.writable)
            continue;
        const auto v = ReadParameter(ctx, *s, p, code);
        if (!v)
            return code;
        values.emplace_back(&p, *v);
    }
    // A profile that leaves a value out would let apply pass units that keep their own.
    if (const auto lost = ValuesAProfileCannotCarry(values); !lost.empty()) {
        std::string list;
        for (const std::string& l : lost)
            list += (list.empty() ? "" : ", ") + l;
        PrintError(
            ctx,
            "hardware number " + std::to_string(hwId) + " holds what a profile cannot " +
                "write back: " + list,
            "set it to a value qx71ctl set accepts, then save again; " + path + " was not changed");
        return kExitReadBackDiffers;
    }
    const std::string text = WriteProfile({IsoTime(WallMs()), Where(*s), s->station, hwId}, values);
    const WriteResult written = ReplaceTextFile(path, text);
    if (written == WriteResult::FailedAtClose) {
        PrintError(ctx, "cannot write " + path, "check the folder and the free space");
        return kExitUsage;
    }
    if (written == WriteResult::Failed) {
        PrintError(ctx, "cannot write " + path, "check the folder and that you may write there");
        return kExitUsage;
    }
    const auto perUnit = static_cast<std::size_t>(std::count_if(
        values.begin(), values.end(), [](const auto& v) { return IsPerUnit(*v.first); }));
    std::fprintf(ctx.out,
                 "saved %zu settings of hardware number %u to %s, and station, rate, parity and "
                 "stop_bits as comments (applied only with --line-settings)\n",
                 values.size() - perUnit, static_cast<unsigned>(hwId), path.c_str());
    return kExitOk;
}

namespace {

// The profile read and checked whole before the port is even opened; kExitOk, or the error line
// printed and the exit status.
int ReadBatchProfile(Batch& batch) {
    const Invocation& inv = batch.inv;
    ToolContext& ctx = batch.ctx;
    const std::string& path = inv.args[0];
    std::string text;
    // One byte over the profile limit, so that the parser names a file too large.
    if (std::string error = ReadTextFile(path, kMaxProfileBytes + 1, text); !error.empty()) {
        PrintError(ctx, error, "check the file name; nothing was sent");
        return kExitUsage;
    }
    ProfileOutcome parsed = ParseProfile(text, path);
    if (!parsed.error.empty()) {
        PrintError(ctx, parsed.error, "mend the profile; nothing was sent");
        return kExitUsage;
    }
    batch.profile = std::move(parsed.entries);
    // The option is what the technician asked for at this bench, so it wins over the file's line.
    if (!inv.channels.empty()) {
        batch.channels = ChannelsNamed(inv.channels).value_or(ChannelsInUse::Both);
        if (parsed.channels && parsed.channels->inUse != batch.channels)
            std::fprintf(ctx.err,
                         "qx71ctl: --channels %s is followed, not the channels line of %s:%d\n",
                         inv.channels.c_str(), path.c_str(), parsed.channels->line);
    } else if (parsed.channels) {
        batch.channels = parsed.channels->inUse;
    }
    for (const ProfileEntry& e : batch.profile) {
        if (inv.lineSettings && e.parameter->name == "stop_bits" && e.value == 1) {
            PrintError(ctx,
                       path + ":" + std::to_string(e.line) +
                           ": 1.5 stop bits cannot be used by this computer's ports",
                       "use 1.0 or 2.0; nothing was sent");
            return kExitUsage;
        }
    }
    // A setting left out is one no unit is checked for: only when asked for.
    const auto missing = MissingFromProfile(batch.profile, inv.lineSettings);
    if (!missing.empty() && !inv.partial) {
        PrintError(ctx, path + " leaves out " + NameList(missing),
                   std::string("add them (qx71ctl save writes every one)") +
                       (inv.lineSettings ? ", leave out --line-settings" : "") +
                       " or give --partial to check only what it names; nothing was sent");
        return kExitUsage;
    }
    batch.notInProfile = missing;
    return kExitOk;
}

// The record and the report checked and opened before anything is sent; a dry run has neither.
int OpenBatchRecords(Batch& batch) {
    const Invocation& inv = batch.inv;
    if (inv.dryRun)
        return kExitOk;
    if (!inv.record.empty()) {
        if (std::string e =
                OpenRecord(batch.record, inv.record, RecordHeader(), RecordHeader(false));
            !e.empty()) {
            PrintError(batch.ctx, e, "nothing was sent");
            return kExitUsage;
        }
    }
    if (const int code = batch.records.open(inv, batch.ctx); code != kExitOk)
        return code;
    if (const int code = batch.report.prepare(inv, batch.ctx, &batch.records); code != kExitOk)
        return code;
    // The first unit's run, registered before anything is sent.
    return batch.startRun() ? kExitOk : kExitStore;
}

// One unit on the session.
int ApplyOne(Batch& batch, Session& s) {
    // A signal (Ctrl+C, the terminal closed) waits for the unit and its record.
    const StopOnSignal stop;
    const Unit u = batch.run(s);
    if (!batch.keep(s, u))
        return kExitUsage;
    if (batch.inv.dryRun)
        std::fprintf(batch.ctx.out, "dry run: nothing was written\n");
    else
        std::fprintf(batch.ctx.out, "%s\n", u.pass ? "PASS" : ("FAIL: " + u.reason).c_str());
    return u.exitCode;
}

// One unit after another until Ctrl+C, each once, with the summary at the end.
int ApplyEach(Batch& batch, Session& s) {
    const Invocation& inv = batch.inv;
    ToolContext& ctx = batch.ctx;
    int done = 0, passed = 0;
    bool keepFailed = false;
    {
        const StopOnSignal stop;
        const std::atomic<bool>& interrupted = StopOnSignal::Raised();
        std::optional<std::uint16_t> lastHw;
        while (!interrupted) {
            std::fprintf(ctx.out, lastHw ? "connect the next unit\n" : "waiting for a unit\n");
            std::fflush(ctx.out);
            Probed probe;
            while (!interrupted && !(probe = Probe(s, inv, inv.line())).late() &&
                   (!probe.hw || probe.hw == lastHw))
                Pause(300);
            if (interrupted)
                break;
            if (probe.late()) {
                // Its replies come after the timeout: a FAIL row that says so, and the advice.
                Unit u;
                Fail(u, "as found: " + ReasonOf(probe.t),
                     ReportTransaction(ctx, s, probe.t, "the read of the hardware number"));
                u.wallMs = WallMs();
                ++done;
                if (!batch.keep(s, u)) {
                    keepFailed = true;
                    break;
                }
                std::fprintf(ctx.out, "unit %d: FAIL: %s; disconnect it\n", done, u.reason.c_str());
                std::fflush(ctx.out);
                while (!interrupted && Probe(s, inv, inv.line()).late())
                    Pause(300);
                continue;
            }
            const std::optional<std::uint16_t> hw = probe.hw;
            const Unit u = batch.run(s);
            ++done;
            passed += u.pass ? 1 : 0;
            if (!batch.keep(s, u)) {
                keepFailed = true;
                break;
            }
            std::fprintf(ctx.out, "unit %d, hardware number %u: %s; disconnect it\n", done,
                         static_cast<unsigned>(*hw),
                         u.pass ? "PASS" : ("FAIL: " + u.reason).c_str());
            std::fflush(ctx.out);
            lastHw = hw;
            // Until it is disconnected, the unit answers at the settings it took. Another unit
            // answering instead is the next one, swapped in between two probes.
            std::optional<std::uint16_t> now;
            while (!interrupted && (now = Probe(s, inv, s.link->line()).hw) && now == hw)
                Pause(300);
            ReturnToGivenSettings(s, inv);
        }
    }
    std::fprintf(ctx.out, "%d %s done: %d passed, %d failed\n", done, done == 1 ? "unit" : "units",
                 passed, done - passed);
    if (keepFailed)
        return kExitUsage;
    return passed == done ? kExitOk : kExitReadBackDiffers;
}

}  // namespace

int RunDiffOrApply(const Invocation& inv, ToolContext& ctx) {
    Batch batch(inv, ctx);
    batch.apply = inv.command == Command::Apply;
    int code = ReadBatchProfile(batch);
    if (code == kExitOk)
        code = OpenBatchRecords(batch);
    if (code != kExitOk)
        return code;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    // This command ends its unit or run itself on a stop: the transactions go on meanwhile.
    s->link->stopped = nullptr;
    return inv.each ? ApplyEach(batch, *s) : ApplyOne(batch, *s);
}

}  // namespace qx71

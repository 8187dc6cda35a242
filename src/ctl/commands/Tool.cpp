/*
 * Sends a parsed invocation to its command and carries out reading, setting, debug mode, raw
 * requests and the port list. A command that talks to the module opens a Session, sends its
 * requests through the shared read and write functions and returns an exit status. A command that
 * writes opens its RecordKeeper before the port and attaches it to the session before the first
 * write. Results go to ctx.out and error lines to ctx.err, so JSON output is not mixed with
 * messages. ToolContext loads the port catalog and the audit log on first use and keeps them for
 * later callers.
 */
#include "ctl/commands/Tool.h"

#include "ctl/store/RecordsCommands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "audit/AuditEntry.h"
#include "ctl/commands/Session.h"
#include "ctl/commission/Profile.h"
#include "ctl/store/RecordKeeper.h"
#include "link/LinkStats.h"
#include "module/Parameters.h"
#include "qx71/Version.h"

namespace qx71 {

namespace {

// extraJson is appended straight after the last value, so it must be empty or begin with a comma
// and a key. The text form ignores it.
void PrintValues(ToolContext& ctx, const Session& s,
                 const std::vector<std::pair<const Parameter*, std::uint16_t>>& values, bool json,
                 const std::string& extraJson = {}) {
    if (json) {
        // "station" is the address asked, unless the module's own address was read: one key,
        // and the value read says more.
        bool stationRead = false;
        for (const auto& [p, v] : values)
            stationRead = stationRead || p->name == "station";
        std::string doc = "{\"port\": " + JsonString(s.name);
        if (!stationRead)
            doc += ", \"station\": " + std::to_string(s.station);
        for (const auto& [p, v] : values)
            doc += ", " + JsonString(p->name) + ": " + FormatJsonValue(*p, v);
        doc += extraJson + "}\n";
        std::fputs(doc.c_str(), ctx.out);
        return;
    }
    for (const auto& [p, v] : values) {
        std::string line(p->name);
        // Pads the name to a column of 16, so "sensor" gets ten spaces. resize also cuts, so a
        // name of 16 characters or more would touch its value or lose its end.
        line.resize(16, ' ');
        std::fprintf(ctx.out, "%s%s\n", line.c_str(), Shown(*p, v).c_str());
    }
}

// read --stations: each unit of a bus at its own address in turn. A unit that does not answer
// is said and the others are read all the same; the link's statistics close the run.
int ReadStations(const Invocation& inv, ToolContext& ctx,
                 const std::vector<const Parameter*>& wanted) {
    int code = kExitOk;
    Invocation first = inv;
    // The session is opened for the first address of the list, which must not be empty; RunRead
    // calls here only when it has entries.
    first.station = inv.stations.front();
    auto s = OpenSession(first, ctx, code);
    if (!s)
        return code;
    LinkStats stats;
    CountInto(*s, stats);
    int worst = kExitOk;
    std::string units;
    for (const int station : inv.stations) {
        // Looked at between stations only, so a station already being read is finished and
        // printed. The stop status replaces an earlier failure, and the statistics are still
        // printed.
        if (StopOnSignal::Raised()) {
            worst = kExitStopped;
            break;
        }
        // One open port serves the whole list; only the address the next reads go to changes.
        s->station = station;
        std::vector<std::pair<const Parameter*, std::uint16_t>> values;
        int failed = kExitOk;
        for (const Parameter* p : wanted) {
            const auto v = ReadParameter(ctx, *s, *p, failed);
            if (!v)
                break;
            values.emplace_back(p, *v);
        }
        // Without a port none of the remaining stations can be reached, so the run ends here,
        // before the JSON document or the statistics are printed.
        if (failed == kExitPortUnusable)
            return failed;
        // Keeps the first failure, not the gravest: if stations 2 and 3 both fail, the exit status
        // is that of station 2, and a later good station does not clear it.
        if (failed != kExitOk && worst == kExitOk)
            worst = failed;
        if (inv.json) {
            std::string unit = "{\"station\": " + std::to_string(station);
            // After a failure the JSON unit carries the error alone and drops values read before
            // it, while the text form below still lists those values. The key "station" is already
            // taken by the address asked, hence "station_held" for the value read.
            if (failed != kExitOk)
                unit += ", \"error\": \"no valid reply\"";
            else
                for (const auto& [p, v] : values)
                    unit +=
                        ", " +
                        JsonString(std::string(p->name) == "station" ? "station_held" : p->name) +
                        ": " + FormatJsonValue(*p, v);
            units += (units.empty() ? "" : ", ") + unit + "}";
            continue;
        }
        std::fprintf(ctx.out, "station %d:%s\n", station,
                     failed != kExitOk ? " no valid reply (see the error line)" : "");
        for (const auto& [p, v] : values) {
            std::string line = "  " + std::string(p->name);
            line.resize(18, ' ');
            std::fprintf(ctx.out, "%s%s\n", line.c_str(), Shown(*p, v).c_str());
        }
    }
    if (inv.json) {
        std::fprintf(ctx.out, "{\"port\": %s, \"units\": [%s], \"stats\": %s}\n",
                     JsonString(s->name).c_str(), units.c_str(), stats.json().c_str());
    } else {
        std::fprintf(ctx.out, "link statistics:\n");
        for (const std::string& line : stats.lines())
            std::fprintf(ctx.out, "  %s\n", line.c_str());
    }
    return worst;
}

// Without names the whole parameter table is read, in table order. Names must already be known,
// since the pointers found are used without a null check.
int RunRead(const Invocation& inv, ToolContext& ctx) {
    std::vector<const Parameter*> wanted;
    if (inv.args.empty()) {
        for (const Parameter& p : Parameters())
            wanted.push_back(&p);
    } else {
        for (const std::string& name : inv.args)
            wanted.push_back(FindParameter(name));
    }
    if (!inv.stations.empty())
        return ReadStations(inv, ctx, wanted);
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    std::vector<std::pair<const Parameter*, std::uint16_t>> values;
    // Values are gathered first and printed at the end, so a failed read leaves nothing on ctx.out
    // and a script does not mistake half a list for the whole.
    for (const Parameter* p : wanted) {
        const auto v = ReadParameter(ctx, *s, *p, code);
        if (!v)
            return code;
        values.emplace_back(p, *v);
    }
    if (!Concluded(ctx, *s, code))
        return code;
    PrintValues(ctx, *s, values, inv.json);
    return kExitOk;
}

}  // namespace

// Works in phases whose order matters: check all values, open the store, open the port, try the
// new line settings, read the old values, then write and read back one setting at a time. Up to
// the write loop a failure returns with no setting changed. From there on nothing is rolled back:
// settings already written stay in the module when a later one fails.
int RunSet(const Invocation& inv, ToolContext& ctx) {
    // Every value is checked before anything is sent.
    struct Write {
        const Parameter* p;
        std::uint16_t value;
    };
    std::vector<Write> writes;
    // Settings that change how the module is reached are held apart and sent last, so that the
    // ordinary ones are written and read back on the line the session was opened with.
    std::vector<Write> lineWrites;
    for (const std::string& a : inv.args) {
        // Splits at the first '='; each argument must contain one and name a known parameter,
        // because p is dereferenced unchecked.
        const auto eq = a.find('=');
        const Parameter* p = FindParameter(a.substr(0, eq));
        const ParsedValue parsed = ParseValue(*p, a.substr(eq + 1));
        if (!parsed.value) {
            PrintError(ctx, parsed.error, "nothing was sent");
            return kExitUsage;
        }
        // The register value 1 stands for 1.5 stop bits. It is turned away here because the module
        // would take it and then be unreachable from this computer.
        if (p->name == "stop_bits" && *parsed.value == 1) {
            PrintError(ctx, "stop_bits: 1.5 stop bits cannot be used by this computer's ports",
                       "use 1.0 or 2.0; nothing was sent");
            return kExitUsage;
        }
        (IsPerUnit(*p) ? lineWrites : writes).push_back({p, *parsed.value});
    }
    // The station first of the line settings: it is confirmed at the line it was written on.
    std::stable_sort(lineWrites.begin(), lineWrites.end(), [](const Write& a, const Write& b) {
        // True only when a is the station and b is not, so the other settings keep the order they
        // were given in. With parity, station and sensor on the command line, the writes go out as
        // sensor, station, parity.
        return a.p->name == "station" && b.p->name != "station";
    });
    writes.insert(writes.end(), lineWrites.begin(), lineWrites.end());

    // Opened before the port, so that a store that cannot be used ends the command before any
    // request. Declared before the session, which keeps a pointer to it, so it is also destroyed
    // after the session.
    RecordKeeper records;
    if (const int c = records.open(inv, ctx); c != kExitOk)
        return c;
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    s->records = &records;

    // A line setting this computer cannot use would leave the module out of reach.
    LineSettings target = s->link->line();
    for (const Write& w : writes) {
        if (!IsPerUnit(*w.p) || w.p->name == "station")
            continue;
        // Folds the writes into one result, each starting from the settings the one before left: a
        // new rate and a new parity give a target with both changed. The station is skipped
        // because it is an address, not a setting of the port.
        target = LineAfter(target, *w.p, w.value);
    }
    if (target != s->link->line()) {
        // Tries the target on the port and at once puts the current settings back, whatever the
        // outcome, because the module still talks at those and the reads below need them.
        const bool usable = s->port->configure(target);
        s->port->configure(s->link->line());
        if (!usable) {
            PrintError(ctx,
                       Where(*s) + " cannot run at " + Describe(target) +
                           ", so the module would be out of reach after the change",
                       "choose settings this port accepts; nothing was sent");
            return kExitUsage;
        }
    }

    // What each write replaces, and the offsets a new sensor type may clear, so that the records
    // say which unit changed and from what.
    LearnHardware(*s);
    // Filled in the order of writes, one entry each, so that oldValues[i] is what writes[i]
    // replaces.
    std::vector<std::string> oldValues;
    for (const Write& w : writes) {
        const auto v = ReadParameter(ctx, *s, *w.p, code);
        if (!v)
            return code;
        oldValues.push_back(Shown(*w.p, *v));
    }
    // Holds only the offsets this command does not write itself, and only when sensor is written.
    // Setting sensor and offset1 together leaves just offset2 here; offset1 is covered by the
    // second read of earlier writes.
    std::vector<std::pair<const Parameter*, std::uint16_t>> cleared;
    const bool sensorWritten = std::any_of(writes.begin(), writes.end(),
                                           [](const Write& w) { return w.p->name == "sensor"; });
    for (const char* name : {"offset1", "offset2"}) {
        const Parameter* p = FindParameter(name);
        // Compares addresses, not names: this works as long as FindParameter returns the same
        // table entry each time it is given the same name.
        const bool written =
            std::any_of(writes.begin(), writes.end(), [&](const Write& w) { return w.p == p; });
        if (!sensorWritten || written)
            continue;
        const auto v = ReadParameter(ctx, *s, *p, code);
        if (!v)
            return code;
        cleared.emplace_back(p, *v);
    }

    // Kept for the end, where the comparison decides whether the user needs new options to reach
    // the module.
    const LineSettings before = s->link->line();
    const int stationBefore = s->station;
    std::vector<std::pair<const Parameter*, std::uint16_t>> readBack;
    std::vector<std::string> differs;
    bool stationWritten = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        // The write goes out at the old address and line settings; only after the module has
        // confirmed it does this side follow, and the read-back then uses the new ones.
        const auto sent = RecordedWrite(ctx, *s, w.p->address, w.value, oldValues[i], code);
        if (!sent)
            return code;
        const Transaction& t = *sent;
        if (t.status != LinkStatus::Ok)
            return ReportTransaction(ctx, *s, t, "the write of " + std::string(w.p->name));
        if (w.p->name == "station") {
            s->station = w.value;  // confirmed at the new address
        } else if (IsPerUnit(*w.p)) {
            // Builds on the link's present settings, so several line writes add up one by one. The
            // link is told of the new settings only after the port has taken them, so the two stay
            // in step.
            const LineSettings next = LineAfter(s->link->line(), *w.p, w.value);
            if (!s->port->configure(next)) {
                PrintError(ctx,
                           Where(*s) + " refused " + Describe(next) + " after the module took it",
                           "run qx71ctl detect to reach the module again");
                return kExitPortUnusable;
            }
            s->link->setLine(next);
        }
        const auto v = ReadParameter(ctx, *s, *w.p, code);
        if (!v) {
            // After a station or line setting, silence may mean that the module is now somewhere
            // else, so the user is told where it was expected. For other settings the error line
            // of the read is enough.
            if (IsPerUnit(*w.p))
                std::fprintf(ctx.err,
                             "qx71ctl: the module took %s=%s but does not answer at %s, station "
                             "%d; run qx71ctl detect to find it\n",
                             std::string(w.p->name).c_str(), FormatValue(*w.p, w.value).c_str(),
                             Describe(s->link->line()).c_str(), s->station);
            return code;
        }
        // Each pass that gets this far adds exactly one entry, so readBack[i] belongs to
        // writes[i]; the second read below relies on that.
        readBack.emplace_back(w.p, *v);
        if (w.p->name == "station") {
            stationWritten = true;
            // Started at station 0 with station=5, the write goes to 0, the read-back to 5 and the
            // rest to 0 again. Started at station 3, the rest goes to 5.
            if (stationBefore == 0)
                s->station = 0;  // station 0 still reaches the module, as before
        }
        if (*v != w.value) {
            // A differing value does not stop the remaining writes; it is reported, listed under
            // "differs" and turned into the exit status at the end.
            differs.emplace_back(w.p->name);
            PrintError(ctx,
                       std::string(w.p->name) + ": wrote " + Shown(*w.p, w.value) +
                           " but read back " + Shown(*w.p, *v),
                       "the module keeps its own value; check the range it accepts");
        }
    }
    // A module may change one value when another is written (a new sensor type clearing an
    // offset): what was written earlier is read once more after the last write.
    if (writes.size() > 1) {
        // The last write has nothing after it, so three writes mean that the first two are looked
        // at again. Line settings are skipped, and so are values that already differed, which
        // would otherwise be reported twice.
        for (std::size_t i = 0; i + 1 < readBack.size(); ++i) {
            auto& [p, held] = readBack[i];
            if (IsPerUnit(*p) || held != writes[i].value)
                continue;
            const auto v = ReadParameter(ctx, *s, *p, code);
            if (!v)
                return code;
            // held refers into readBack, so the values printed at the end are the latest ones and
            // not those of the first read-back.
            held = *v;
            if (*v != writes[i].value) {
                differs.emplace_back(p->name);
                PrintError(ctx,
                           std::string(p->name) + ": wrote " + Shown(*p, writes[i].value) +
                               " and read it back, but after the writes that followed the module "
                               "holds " +
                               Shown(*p, *v),
                           "the module changes it when another setting is written; write it last");
            }
        }
    }
    for (const auto& [p, held] : cleared) {
        const auto v = ReadParameter(ctx, *s, *p, code);
        if (!v)
            return code;
        // An offset that kept its value gets no record and no message.
        if (*v == held)
            continue;
        RecordChange(ctx, *s, *p, held, *v, "changed by the module when sensor was written");
        std::fprintf(ctx.err,
                     "qx71ctl: %s was %s and is %s now: the module changed it when sensor was "
                     "written\n",
                     std::string(p->name).c_str(), Shown(*p, held).c_str(), Shown(*p, *v).c_str());
    }
    if (!Concluded(ctx, *s, code))
        return code;
    // The station needs its own flag: when the command began at station 0, s->station is back at 0
    // and would not show that the address was written.
    const bool lineChanged = s->link->line() != before || stationWritten;
    std::string options;
    if (lineChanged) {
        // Yields for example "-p COM3", the line options and "-a 5". Station 0 leaves "-a" out.
        options = "-p " + s->name + " " + OptionsFor(s->link->line());
        if (s->station != 0)
            options += " -a " + std::to_string(s->station);
    }
    if (inv.json) {
        std::string extra;
        if (!options.empty())
            extra += ", \"options\": " + JsonString(options);
        // "differs" is present even when empty, so a script can rely on the key; "options" appears
        // only when the way to reach the module was written.
        extra += ", \"differs\": [";
        for (std::size_t i = 0; i < differs.size(); ++i)
            extra += (i ? ", " : "") + JsonString(differs[i]);
        extra += "]";
        PrintValues(ctx, *s, readBack, true, extra);
    } else {
        PrintValues(ctx, *s, readBack, false);
        if (!options.empty())
            std::fprintf(ctx.out, "from now on use: qx71ctl %s\n", options.c_str());
    }
    return differs.empty() ? kExitOk : kExitReadBackDiffers;
}

namespace {

// Any first argument other than "on" leaves debug mode, so the argument must have been checked
// before. With no read-back possible, the state printed is the one the module acknowledged.
int RunDebug(const Invocation& inv, ToolContext& ctx) {
    const bool on = inv.args[0] == "on";
    RecordKeeper records;
    if (const int c = records.open(inv, ctx); c != kExitOk)
        return c;
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    s->records = &records;
    LearnHardware(*s);
    // Debug mode cannot be read: the records say that the value before is not known.
    const auto sent =
        RecordedWrite(ctx, *s, kDebugRegister, on ? kDebugEnter : kDebugLeave, {}, code);
    if (!sent)
        return code;
    const Transaction& t = *sent;
    if (t.status != LinkStatus::Ok)
        return ReportTransaction(ctx, *s, t, on ? "entering debug mode" : "leaving debug mode");
    if (!Concluded(ctx, *s, code))
        return code;
    if (inv.json)
        std::fprintf(ctx.out, "{\"port\": %s, \"station\": %d, \"debug\": %s}\n",
                     JsonString(s->name).c_str(), s->station, on ? "true" : "false");
    else
        std::fprintf(ctx.out, "debug mode %s\n", on ? "on" : "off");
    return kExitOk;
}

int RunRaw(const Invocation& inv, ToolContext& ctx) {
    std::string text;
    // Joins the arguments with spaces, so that the bytes may be given as one quoted text or as
    // separate words.
    for (const std::string& a : inv.args)
        text += (text.empty() ? "" : " ") + a;
    std::string error;
    const auto request = ParseHexRequest(text, error);
    if (request.empty()) {
        PrintError(ctx, error, "nothing was sent");
        return kExitUsage;
    }
    // A request that writes is kept like any other write; one that only reads needs no store.
    const bool writes = !audit::WritesInRequest(request).empty();
    RecordKeeper records;
    if (writes) {
        if (const int c = records.open(inv, ctx); c != kExitOk)
            return c;
    }
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    // Attached even when the store was not opened: a request that writes no register gets no row
    // and is only sent.
    s->records = &records;
    // The first byte of the request is the address it goes to. Taking it over makes the reads of
    // old values and the station 0 check concern the same unit, whatever station the options
    // named.
    s->station = request[0];
    std::vector<std::string> oldValues;
    if (writes) {
        LearnHardware(*s);
        // What each register held, where it is a parameter that reads; the request goes out as
        // given even when they cannot be read.
        for (const audit::RegisterWrite& w : audit::WritesInRequest(request)) {
            // An address that is not a known parameter gives null here and an empty old value
            // below. Each register still gets its entry, so the list stays in step with the
            // registers written.
            const Parameter* p = FindParameter(audit::ParameterText(w.address));
            const Transaction before = p ? ReadOne(*s, *p) : Transaction{};
            oldValues.push_back(p && before.status == LinkStatus::Ok ? Shown(*p, before.value)
                                                                     : std::string());
        }
    }
    const auto sent = RecordedRequest(ctx, *s, request, oldValues, code);
    if (!sent)
        return code;
    const Transaction& t = *sent;
    // An exception is an answer from the module too, so its bytes are printed like a normal reply.
    // Without either there is nothing to print and the failure goes straight to ReportTransaction.
    if ((t.status == LinkStatus::Ok || t.status == LinkStatus::Exception) &&
        !Concluded(ctx, *s, code))
        return code;
    if (t.status == LinkStatus::Ok || t.status == LinkStatus::Exception) {
        if (inv.json)
            std::fprintf(ctx.out, "{\"port\": %s, \"reply\": %s}\n", JsonString(s->name).c_str(),
                         JsonString(GetHEXString(t.reply)).c_str());
        else
            std::fprintf(ctx.out, "%s\n", GetHEXString(t.reply).c_str());
    }
    return ReportTransaction(ctx, *s, t, "the request");
}

int RunPorts(const Invocation& inv, ToolContext& ctx) {
    IPortCatalog* ports = ctx.ports();
    // The catalog's own error line was printed by ctx.ports() when loading failed, so only the
    // status is left to return.
    if (!ports)
        return kExitPortUnusable;
    std::string json = "[";
    for (const PortEntry& e : ports->entries()) {
        const std::string_view state = AvailabilityText(ProbeSystemPort(e.device));
        if (inv.json) {
            // The text starts as "[", so a size above 1 means that an entry is already there and a
            // comma is needed.
            json += std::string(json.size() > 1 ? ", " : "") +
                    "{\"port\": " + JsonString("COM" + std::to_string(e.number)) +
                    ", \"device\": " + JsonString(e.device) +
                    ", \"description\": " + JsonString(e.description) +
                    ", \"state\": " + JsonString(state) + "}";
        } else {
            std::string name = "COM" + std::to_string(e.number);
            name.resize(7, ' ');
            std::string device = e.device;
            // At least 22 columns and at least two spaces: "/dev/ttyUSB0" is filled up to 22,
            // while a path of 30 characters becomes 32 and is not cut.
            device.resize(std::max<std::size_t>(device.size() + 2, 22), ' ');
            std::string desc = e.description.empty() ? "-" : e.description;
            desc.resize(std::max<std::size_t>(desc.size() + 2, 26), ' ');
            std::fprintf(ctx.out, "%s%s%s%s\n", name.c_str(), device.c_str(), desc.c_str(),
                         std::string(state).c_str());
        }
    }
    if (inv.json)
        std::fprintf(ctx.out, "%s]\n", json.c_str());
    return kExitOk;
}

}  // namespace

std::string_view AvailabilityText(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::None:
            return "free";
        case OpenFailure::InUse:
            return "in use";
        case OpenFailure::NoPermission:
            return "no permission";
        case OpenFailure::Absent:
            return "absent";
        case OpenFailure::Refused:
            return "cannot be opened";
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets
    // compilers warn when a new failure is not handled.
    return "cannot be opened";
}

void PrintError(ToolContext& ctx, const std::string& cause, const std::string& fix) {
    std::fprintf(ctx.err, "qx71ctl: %s; %s\n", cause.c_str(), fix.c_str());
}

std::string ExistingPorts(ToolContext& ctx) {
    IPortCatalog* ports = ctx.ports();
    // "unknown" means that the catalog could not be loaded, "none" that it was loaded and holds no
    // port.
    if (!ports)
        return "unknown";
    std::string list;
    for (const PortEntry& e : ports->entries())
        list += (list.empty() ? "" : ", ") + PortLabel(e);
    return list.empty() ? "none" : list;
}

std::string PortLabel(const PortEntry& e) {
    const std::string name = "COM" + std::to_string(e.number);
    return e.device == name ? name : name + " (" + e.device + ")";
}

// The status is the same for every failure; only the advice differs. None is handled like Refused,
// so a caller that gets here without a specific reason still prints a line.
int ReportOpenFailure(ToolContext& ctx, const std::string& name, const std::string& device,
                      const OpenResult& open) {
    const std::string where = name == device ? name : name + " (" + device + ")";
    switch (open.failure) {
        case OpenFailure::Absent:
            PrintError(ctx, "no such port: " + where,
                       "ports that exist: " + ExistingPorts(ctx) + " (see qx71ctl ports)");
            break;
        case OpenFailure::NoPermission:
            PrintError(ctx, "no permission to open " + where, PermissionAdvice());
            break;
        case OpenFailure::InUse:
            PrintError(ctx, where + " is in use by another program",
                       "close the other program (the window, a terminal program) or choose "
                       "another port");
            break;
        case OpenFailure::Refused:
        case OpenFailure::None:
            PrintError(ctx, "cannot open " + where + ": " + open.detail,
                       "check the device, or choose another port (see qx71ctl ports)");
            break;
    }
    return kExitPortUnusable;
}

IPortCatalog* ToolContext::ports() {
    if (!triedPorts_) {
        // Set before loading, so a failed attempt is not repeated and its error line appears once
        // per context. Later calls then return null quietly. The context owns the catalog; callers
        // only borrow the pointer.
        triedPorts_ = true;
        std::string error;
        ports_ = LoadPortCatalog(error);
        if (!ports_)
            PrintError(*this, "port numbers are not available: " + error,
                       "name the device path with -p instead, or reinstall qx71ctl");
    }
    return ports_.get();
}

audit::Log& ToolContext::auditLog() {
    // auditPath counts only at the first call; changing it later has no effect on the log already
    // made. The callback holds this, so the context must not move or go away while the log is in
    // use.
    if (!audit_)
        audit_ = std::make_unique<audit::Log>(
            auditPath.empty() ? audit::DefaultLogPath() : auditPath, "qx71ctl",
            std::string(kVersion),
            [this](const std::string& line) { std::fprintf(err, "%s\n", line.c_str()); });
    return *audit_;
}

// Diff and Apply share one function, which gets the whole invocation and can tell them apart by
// its command. None, or a value without a case, ends as a usage error.
int RunCommand(const Invocation& inv, ToolContext& ctx) {
    switch (inv.command) {
        case Command::Ports:
            return RunPorts(inv, ctx);
        case Command::Detect:
            return RunDetect(inv, ctx);
        case Command::Scan:
            return RunScan(inv, ctx);
        case Command::Read:
            return RunRead(inv, ctx);
        case Command::Set:
            return RunSet(inv, ctx);
        case Command::Debug:
            return RunDebug(inv, ctx);
        case Command::Raw:
            return RunRaw(inv, ctx);
        case Command::Save:
            return RunSave(inv, ctx);
        case Command::Diff:
        case Command::Apply:
            return RunDiffOrApply(inv, ctx);
        case Command::Watch:
            return RunWatch(inv, ctx);
        case Command::Plot:
            return RunPlot(inv, ctx);
        case Command::Check:
            return RunCheck(inv, ctx);
        case Command::Loop:
            return RunLoop(inv, ctx);
        case Command::Records:
            return RunRecords(inv, ctx);
        case Command::Certificate:
            return RunCertificate(inv, ctx);
        case Command::History:
            return RunHistory(inv, ctx);
        case Command::None:
            break;
    }
    return kExitUsage;
}

}  // namespace qx71

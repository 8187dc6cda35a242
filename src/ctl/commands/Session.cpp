/*
 * Opens a serial port for a command, keeps a Link on it for as long as the Session lives, and
 * turns the outcome of each transaction into a message and an exit code. OpenSession settles which
 * device is meant, opens it and builds the Link; the reading and writing helpers then work through
 * that Link. A mark stored for the device before the first request, and removed once the line has
 * fallen quiet, tells the next session whether it must listen first. Writes pass through the
 * record store and the audit log: the store is asked before anything is sent, and both get the
 * result afterwards.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "audit/AuditEntry.h"
#include "codec/Modbus.h"
#include "ctl/commands/Session.h"
#include "ctl/os/Console.h"
#include "ctl/ports/SystemPorts.h"
#include "ctl/store/RecordKeeper.h"
#include "link/LinkStats.h"

namespace qx71 {

Session::Session() = default;
// Moving leaves the source without link and port, so its destructor does nothing and the mark
// stays with the new owner. The Link refers to the port object itself, which does not change its
// address when the pointer to it moves. Callbacks stored in the Link must not capture the Session,
// which does.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

// The body runs before the members are destroyed, so the Link, the port and the stop signals are
// all still there while finish() waits for the line. If the line does not fall quiet, the mark
// stays too.
Session::~Session() {
    if (!link || !port)
        return;  // a port that failed: the mark stays, and the next session listens first
    if (link->finish() && marks)
        marks->remove(device);
}

// Completes a Link's options from the device's mark and stores a new mark. Call it before the
// first byte goes out, so that a session that ends abruptly still leaves its mark behind. Without
// a mark store the options come back unchanged.
LinkOptions MarkedOptions(ILineMarks* marks, const std::string& device, LinkOptions options,
                          const Link& timing) {
    if (!marks)
        return options;
    // The longest this session waits for an answer: any of its replies comes within it.
    const int quietMs = timing.timeoutFor(modbus::kWriteReplyLength, modbus::ReadReplyLength(5));
    const std::optional<LineMark> mark = marks->find(device);
    options.openingCount = OpeningCountAfter(mark);
    // An earlier session left the line in doubt, so a late answer to it may still arrive. The
    // longer of the two waits counts: with 250 ms here and 400 ms in the mark, the Link first
    // listens for 400 ms.
    if (mark)
        options.quietFirstMs = std::max(quietMs, mark->quietMs);
    marks->put(device, LineMark{quietMs, options.openingCount});
    return options;
}

// handlers_ keeps what CatchStopSignals returns until this object goes. The flag itself is static
// and can be read without an object.
StopOnSignal::StopOnSignal() : handlers_(os::CatchStopSignals()) {}

StopOnSignal::~StopOnSignal() = default;

const std::atomic<bool>& StopOnSignal::Raised() {
    return os::StopRaised();
}

// Gives "COM3 (/dev/ttyUSB0)" for a numbered port, and the plain name where name and device are
// the same.
std::string Where(const Session& s) {
    return s.name == s.device ? s.name : s.name + " (" + s.device + ")";
}

// A new Link on the session's port at line, with the command line's timing and the device's
// mark; the trace and the stop of the Link it replaces go on.
static void MakeLink(Session& s, const Invocation& inv, const LineSettings& line) {
    decltype(Link::trace) trace;
    decltype(Link::stopped) stopped;
    // Taken out before the old Link is destroyed by the assignment below. In a new session there
    // is none yet, and OpenSession sets both callbacks after this call.
    if (s.link) {
        trace = std::move(s.link->trace);
        stopped = std::move(s.link->stopped);
    }
    LinkOptions options{inv.timeoutMs, inv.gapMs, inv.retries};
    // A scan asks each address once, and most are silent.
    options.quietOnlyForTheSameStation = inv.command == Command::Scan;
    // Serves only to work out the longest wait for MarkedOptions; nothing is sent through it.
    const Link timing(*s.port, *s.ticks, line, options);
    s.link = std::make_unique<Link>(*s.port, *s.ticks, line,
                                    MarkedOptions(s.marks.get(), s.device, options, timing));
    s.link->trace = std::move(trace);
    s.link->stopped = std::move(stopped);
}

// Gives the session a freshly opened port and a new Link at other settings. If the port does not
// open, it returns false and leaves the session's port and Link as they were.
bool ReopenPort(Session& s, const Invocation& inv, const LineSettings& line) {
    OpenResult open = s.openPort(s.device, line);
    if (!open.port)
        return false;
    // The new port must be in place first, because MakeLink binds the Link to whatever s.port
    // holds.
    s.port = std::move(open.port);
    MakeLink(s, inv, line);
    return true;
}

static void Trace(ToolContext& ctx, std::chrono::steady_clock::time_point start, bool sent,
                  std::span<const std::uint8_t> bytes) {
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(ctx.err, "%9.1f ms %s %s\n", ms, sent ? ">" : "<", GetHEXString(bytes).c_str());
}

// Each path that returns nothing has printed its reason, or got it from ctx.ports(), and set
// exitCode. On success exitCode is not touched, so the caller gives it a starting value.
std::optional<Session> OpenSession(const Invocation& inv, ToolContext& ctx, int& exitCode) {
    Session s;
    s.station = inv.station;
    s.ticks = ctx.ticks;
    s.openPort = ctx.openPort;
    s.marks = ctx.lineMarks;
    const LineSettings line = inv.line();
    OpenResult open;
    if (!inv.port.empty()) {
        // A number other than 0 names a port of the catalog; any other text is a device name or
        // path, and whether it exists shows only when it is opened.
        if (const int n = PortNumberOf(inv.port)) {
            s.name = "COM" + std::to_string(n);
            IPortCatalog* ports = ctx.ports();
            if (!ports) {
                exitCode = kExitPortUnusable;
                return std::nullopt;
            }
            s.device = ports->deviceFor(n);
            if (s.device.empty()) {
                PrintError(ctx, "no such port: " + s.name,
                           "ports that exist: " + ExistingPorts(ctx) + " (see qx71ctl ports)");
                exitCode = kExitPortUnusable;
                return std::nullopt;
            }
        } else {
            s.name = inv.port;
            s.device = DeviceForName(inv.port);
        }
        open = ctx.openPort(s.device, line);
    } else {
        // The window remembers a position in its list of the ports that opened when it started.
        // A port in use now (the window holding it, say) was in that list, so the ports after it
        // cannot be counted for sure: rather an error than another unit.
        IPortCatalog* ports = ctx.ports();
        if (!ports) {
            exitCode = kExitPortUnusable;
            return std::nullopt;
        }
        std::vector<PortEntry> usable;
        const PortEntry* busy = nullptr;
        const int remembered = ports->rememberedPosition();
        // Kept in a local because busy points into it and is read after the loop.
        const std::vector<PortEntry> all = ports->entries();
        for (const PortEntry& e : all) {
            // The remembered position counts only ports that open, so each port has to be tried to
            // rebuild that list.
            const OpenFailure state = ProbeSystemPort(e.device);
            if (state == OpenFailure::None)
                usable.push_back(e);
            else if (state == OpenFailure::InUse && !busy &&
                     static_cast<int>(usable.size()) < remembered)
                busy = &e;
        }
        if (remembered >= 1 && busy) {
            PrintError(
                ctx,
                "the port the window remembers cannot be told for sure: " + PortLabel(*busy) +
                    " is in use by another program, and the window's list counts it",
                "close the other program, or name the port with -p COMn or -p PATH");
            exitCode = kExitPortUnusable;
            return std::nullopt;
        }
        // Fewer ports open now than the position needs; taking another one could reach the wrong
        // unit.
        if (remembered > static_cast<int>(usable.size())) {
            PrintError(ctx,
                       "the port the window remembers (number " + std::to_string(remembered) +
                           " in its list of ports that open) is not there now",
                       "plug it in, or name the port with -p COMn or -p PATH (see qx71ctl ports)");
            exitCode = kExitPortUnusable;
            return std::nullopt;
        }
        // Positions count from 1, so position 2 is usable[1]. With nothing remembered, a port is
        // taken only if it is the single usable one; otherwise the user has to choose, and the
        // result is a usage error.
        const PortEntry* chosen = nullptr;
        if (remembered >= 1)
            chosen = &usable[static_cast<std::size_t>(remembered - 1)];
        else if (usable.size() == 1)
            chosen = &usable[0];
        if (!chosen) {
            std::string list;
            for (const PortEntry& e : usable)
                list += (list.empty() ? "" : ", ") + PortLabel(e);
            PrintError(ctx,
                       usable.empty() ? "no port given, and no port can be used now"
                                      : "no port given, and more than one can be used: " + list,
                       "name one with -p COMn or -p PATH (see qx71ctl ports)");
            exitCode = kExitUsage;
            return std::nullopt;
        }
        s.name = "COM" + std::to_string(chosen->number);
        s.device = chosen->device;
        open = ctx.openPort(s.device, line);
    }
    if (!open.port) {
        exitCode = ReportOpenFailure(ctx, s.name, s.device, open);
        return std::nullopt;
    }
    s.port = std::move(open.port);
    // From the first byte sent to the line falling quiet, a signal is seen by the transactions.
    s.signals = std::make_unique<StopOnSignal>();
    MakeLink(s, inv, line);
    // A stop function given in the context takes the place of the signal flag. It is set after
    // MakeLink, which would otherwise carry over only an empty one.
    s.link->stopped = ctx.stopped ? ctx.stopped : [] { return StopOnSignal::Raised().load(); };
    if (inv.verbose) {
        const auto start = std::chrono::steady_clock::now();
        // Captures the context and not the Session, because s is moved on return. The context must
        // therefore outlive the session.
        s.link->trace = [&ctx, start](bool sent, std::span<const std::uint8_t> bytes) {
            Trace(ctx, start, sent, bytes);
        };
    }
    return s;
}

// The Link keeps a reference to stats, so stats must live as long as requests are made. MakeLink
// carries over only trace and stopped: after ReopenPort this has to be called again.
void CountInto(Session& s, LinkStats& stats) {
    s.link->observe = [&stats](std::uint8_t station, const Transaction& t, int ms) {
        stats.add(station, t, ms);
    };
}

int TimeoutForLate(int lateMs) {
    // Half as long again, rounded up to 50 ms: 155 ms late gives 250.
    const int wanted = lateMs + lateMs / 2;
    // Integer division after adding 49 rounds up: 155 gives 155 + 77 = 232, then 281 / 50 = 5, so
    // 250. An exact multiple stays: 100 gives 150.
    return (wanted + 49) / 50 * 50;
}

// Prints what went wrong with a transaction and returns the exit code for it; for Ok it prints
// nothing. what names the request in the message. The session must have a Link, as its settings
// are quoted.
int ReportTransaction(ToolContext& ctx, const Session& s, const Transaction& t,
                      const std::string& what) {
    const std::string settings = Describe(s.link->line());
    const std::string attempts =
        std::to_string(t.attempts) + (t.attempts == 1 ? " attempt" : " attempts");
    // Comes before the switch because a late reply proves that wiring and settings work: the
    // advice is then a longer timeout, not a check of the cable.
    if ((t.status == LinkStatus::NoReply || t.status == LinkStatus::BadCrc ||
         t.status == LinkStatus::BadReply) &&
        t.lateMs > 0) {
        PrintError(
            ctx,
            "the replies to " + what + " from station " + std::to_string(s.station) + " on " +
                Where(s) + " at " + settings + " came late: " + std::to_string(t.lateMs) +
                " ms after the request, and the timeout is " + std::to_string(t.timeoutMs) + " ms",
            "give them time with --timeout " + std::to_string(TimeoutForLate(t.lateMs)));
        return kExitNoReply;
    }
    switch (t.status) {
        case LinkStatus::Ok:
            return kExitOk;
        case LinkStatus::Exception: {
            char code[8];
            // Two hex digits, so exception code 2 reads as 02.
            std::snprintf(code, sizeof code, "%02X", t.exceptionCode);
            PrintError(ctx,
                       "the module refused " + what + ": exception " + code + ", " +
                           std::string(modbus::ExceptionMeaning(t.exceptionCode)),
                       "check the name and the value (qx71ctl set --help lists what is accepted)");
            return kExitRefused;
        }
        case LinkStatus::NoReply:
            PrintError(ctx,
                       "no reply to " + what + " from station " + std::to_string(s.station) +
                           " on " + Where(s) + " at " + settings + " after " + attempts +
                           (t.detail.empty() ? "" : " (saw " + t.detail + ")"),
                       "check power and wiring, or run qx71ctl detect to find the module's port "
                       "and line settings");
            return kExitNoReply;
        case LinkStatus::BadCrc:
        case LinkStatus::BadReply:
            PrintError(ctx,
                       "no valid reply to " + what + " on " + Where(s) + " at " + settings +
                           " after " + attempts + ": " + t.detail,
                       // Every module answers station 0: on a bus their replies garble each other.
                       s.station == 0 && t.status == LinkStatus::BadCrc
                           ? "check the line settings (qx71ctl detect), the cable and its "
                             "termination; on a bus of several modules their answers to station 0 "
                             "collide: find them with qx71ctl scan and address one with -a N"
                           : "check the line settings (qx71ctl detect), the cable and its "
                             "termination");
            return kExitNoReply;
        case LinkStatus::PortFailed:
            PrintError(ctx, Where(s) + " failed while in use (unplugged?)",
                       "plug the adapter back in and run the command again");
            return kExitPortUnusable;
        case LinkStatus::SeveralDevices: {
            // The module's own address is suggested only if the Link knows it and it is not 0,
            // since station 0 is the very address that several devices answer.
            const auto own = s.link->moduleStation();
            PrintError(ctx,
                       "more than one device answers station 0 on " + Where(s) + " (" + t.detail +
                           "), so no reply can be told to be the module's",
                       own && *own != 0 ? "address the module with -a " + std::to_string(*own)
                                        : std::string("address the module with -a N, its own "
                                                      "station"));
            return kExitNoReply;
        }
        case LinkStatus::Stopped:
            PrintError(ctx, "stopped before " + what,
                       "nothing more was sent; the line was let fall quiet");
            return kExitStopped;
    }
    return kExitNoReply;
}

// Settles the last request through the Link's conclude() before the command reports success. On
// false the message is printed and exitCode set.
bool Concluded(ToolContext& ctx, Session& s, int& exitCode) {
    const Transaction t = s.link->conclude();
    if (t.status == LinkStatus::Ok)
        return true;
    exitCode = ReportTransaction(ctx, s, t, "the session's last request");
    return false;
}

// Returns the raw transaction and prints nothing, so that callers for whom silence is normal, such
// as a scan, can decide for themselves.
Transaction ReadOne(Session& s, const Parameter& p) {
    return s.link->readRegister(static_cast<std::uint8_t>(s.station), p.address, PairedRegister(p));
}

// For callers that cannot go on without the value: a failure is reported here and leaves its exit
// code.
std::optional<std::uint16_t> ReadParameter(ToolContext& ctx, Session& s, const Parameter& p,
                                           int& exitCode) {
    const Transaction t = ReadOne(s, p);
    if (t.status != LinkStatus::Ok) {
        exitCode = ReportTransaction(ctx, s, t, "the read of " + std::string(p.name));
        return std::nullopt;
    }
    return t.value;
}

// Works out the line settings that hold once value is written to p; parameters other than these
// three leave them unchanged.
LineSettings LineAfter(LineSettings line, const Parameter& p, std::uint16_t value) {
    if (p.name == "rate")
        line.rate = std::stoi(FormatValue(p, value));
    else if (p.name == "parity")
        line.parity = value == 0 ? Parity::None : value == 1 ? Parity::Odd : Parity::Even;
    else if (p.name == "stop_bits")
        line.stopBits = value == 2 ? 2 : 1;
    return line;
}

// The value as a user reads it, with its unit. The text for an open sensor is not a measurement
// and gets none.
std::string Shown(const Parameter& p, std::uint16_t value) {
    std::string text = FormatValue(p, value);
    if (!p.unit.empty() && text != kSensorOpenText) {
        text.push_back(' ');
        text.append(p.unit);
    }
    return text;
}

namespace {

// Whatever is neither confirmed nor refused counts as no valid reply, including a stop or a failed
// port.
std::string ResultText(const Transaction& t) {
    return t.status == LinkStatus::Ok          ? std::string(audit::kConfirmed)
           : t.status == LinkStatus::Exception ? audit::Refused(t.exceptionCode)
                                               : std::string(audit::kNoValidReply);
}

// The part of an audit entry that is the same for each write of the session. Operator and
// certificate are filled in only when a record store is in use.
audit::Entry EntryFor(const Session& s) {
    audit::Entry e;
    e.port = s.name;
    e.device = s.device;
    e.station = s.station;
    e.hardware = s.hardware;
    if (s.records) {
        e.operatorName = s.records->operatorName();
        e.certificate = s.certificate;
    }
    return e;
}

store::Write WriteRow(const Session& s, std::uint16_t address, std::uint16_t value,
                      const std::string& oldValue) {
    store::Write w;
    w.port = s.name;
    w.station = s.station;
    w.hardware = s.hardware;
    w.parameter = audit::ParameterText(address);
    // An old value that is not known is left unset, so that it differs from a known one; the
    // certificate is treated the same way.
    if (!oldValue.empty())
        w.oldValue = oldValue;
    w.newValue = audit::ValueText(address, value);
    if (!s.certificate.empty())
        w.certificate = s.certificate;
    return w;
}

// Closes the row that attemptWrite opened. An empty id means that no row was made. Only a refusal
// passes on a text, because its exception code is not in the result itself.
void Complete(Session& s, const std::string& id, const Transaction& t) {
    if (!s.records || id.empty())
        return;
    const store::WriteResult result = t.status == LinkStatus::Ok ? store::WriteResult::kConfirmed
                                      : t.status == LinkStatus::Exception
                                          ? store::WriteResult::kRefused
                                          : store::WriteResult::kNoValidReply;
    s.records->completeWrite(id, result,
                             t.status == LinkStatus::Exception ? ResultText(t) : std::string());
}

}  // namespace

// Sends a ready-made request and records each register it writes. oldValues follows the order of
// those writes and may be shorter; what is missing counts as unknown. A request that writes
// nothing is still sent, without records.
std::optional<Transaction> RecordedRequest(ToolContext& ctx, Session& s,
                                           const std::vector<std::uint8_t>& request,
                                           const std::vector<std::string>& oldValues,
                                           int& exitCode) {
    const std::vector<audit::RegisterWrite> writes = audit::WritesInRequest(request);
    std::vector<std::string> ids;
    for (const audit::RegisterWrite& w : writes) {
        // Starts as an empty string, not as nothing: empty means that there is no store and the
        // write goes ahead, while nothing means that the store could not take the row and the
        // request must not be sent.
        std::optional<std::string> id = std::string();
        if (s.records)
            id = s.records->attemptWrite(WriteRow(
                s, w.address, w.value, ids.size() < oldValues.size() ? oldValues[ids.size()] : ""));
        if (!id) {
            exitCode = kExitStore;
            return std::nullopt;
        }
        ids.push_back(*id);
    }
    // One transaction covers all the writes, so they share its result.
    const Transaction t = s.link->request(request);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        Complete(s, ids[i], t);
        audit::Entry e = EntryFor(s);
        e.parameter = audit::ParameterText(writes[i].address);
        e.oldValue = i < oldValues.size() ? oldValues[i] : std::string();
        e.newValue = audit::ValueText(writes[i].address, writes[i].value);
        e.result = ResultText(t);
        // The audit log gets its entry after the reply, with or without a record store.
        ctx.auditLog().append(std::move(e));
    }
    return t;
}

// The same order for a single register: row, write, result, audit entry. If nothing is returned,
// nothing was sent; if a transaction is returned, the caller still has to check its status.
std::optional<Transaction> RecordedWrite(ToolContext& ctx, Session& s, std::uint16_t address,
                                         std::uint16_t value, const std::string& oldValue,
                                         int& exitCode) {
    std::optional<std::string> id = std::string();
    if (s.records)
        id = s.records->attemptWrite(WriteRow(s, address, value, oldValue));
    if (!id) {
        exitCode = kExitStore;
        return std::nullopt;
    }
    const Transaction t =
        s.link->writeRegister(static_cast<std::uint8_t>(s.station), address, value);
    Complete(s, *id, t);
    audit::Entry e = EntryFor(s);
    e.parameter = audit::ParameterText(address);
    e.oldValue = oldValue;
    e.newValue = audit::ValueText(address, value);
    e.result = ResultText(t);
    ctx.auditLog().append(std::move(e));
    return t;
}

// Records a change that came about without a write of its own, so nothing is sent. The row is
// opened and confirmed at once, with cause as its text.
void RecordChange(ToolContext& ctx, Session& s, const Parameter& p, std::uint16_t before,
                  std::uint16_t after, const std::string& cause) {
    const std::string old = Shown(p, before);
    if (s.records) {
        // A row that cannot be made does not stop anything here, since the change has already
        // happened; the audit entry follows all the same.
        if (auto id = s.records->attemptWrite(WriteRow(s, p.address, after, old)); id)
            s.records->completeWrite(*id, store::WriteResult::kConfirmed, cause);
    }
    audit::Entry e = EntryFor(s);
    e.parameter = std::string(p.name);
    e.oldValue = old;
    e.newValue = audit::ValueText(p.address, after);
    e.result = cause;
    ctx.auditLog().append(std::move(e));
}

// Asks for the hardware number until it is known once. A failed read is not reported and leaves it
// empty, so the next call asks again. Rows and audit entries copy the number as they are made, so
// call this before the first write.
void LearnHardware(Session& s) {
    if (!s.hardware.empty())
        return;
    const Transaction t = ReadOne(s, *FindParameter("hw_id"));
    if (t.status == LinkStatus::Ok)
        s.hardware = std::to_string(t.value);
}

}  // namespace qx71

// detect: every port on its own thread, each port opened once and kept open while its line
// settings change (opening and closing a UART can cost 100 ms or more), so sixteen ports take as
// long as the slowest one. The probe reads the station address; a module that answers is asked
// for its hardware number too.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ctl/commands/Session.h"
#include "ctl/commands/Tool.h"
#include "ctl/ports/SystemPorts.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

// One answer from a port and the settings it came at; -1 marks a number that was not learned.
// RunDetect shows -1 as ? in the table and as null in JSON.
struct Found {
    LineSettings line;
    int station = -1;  // -1: answered with an exception, so not known
    int hwId = -1;
};

// What one thread learns about one port. Probe writes only to the element it was given, and
// RunDetect reads the elements after the join, so no lock guards these fields.
struct PortOutcome {
    std::string name;
    std::string device;
    // None after a probe means that the port opened and did not fail in use, even if no module
    // answered; the final message counts such a port as one that could be opened.
    OpenFailure failure = OpenFailure::None;
    std::string detail;
    std::vector<Found> found;
    // Filled only for settings with no parity and one stop bit, so a rate appears at most once,
    // even in a thorough run.
    std::vector<std::int32_t> ratesRefused;
};

// The likely rates first; the slow ones, which cost the most time, last.
constexpr std::int32_t kDetectRates[] = {9600, 19200, 38400, 57600, 115200, 4800,
                                         2400, 1200,  43000, 56000, 600,    300};

// Gives 12 settings, one for each rate, or 12 x 6 = 72 with thorough. The rate must stay the outer
// loop: it keeps settings of equal rate next to each other, and Probe compares each setting with
// the one before it to know when to wait.
std::vector<LineSettings> SettingsToTry(bool thorough) {
    std::vector<LineSettings> out;
    for (std::int32_t rate : kDetectRates) {
        out.push_back({rate, Parity::None, 1});
        if (!thorough)
            continue;
        for (Parity parity : {Parity::None, Parity::Even, Parity::Odd}) {
            for (int stop : {1, 2}) {
                // No parity with one stop bit went in ahead of this loop; leaving it out here adds
                // five more for the rate: none/2, even/1, even/2, odd/1 and odd/2.
                if (parity != Parity::None || stop != 1)
                    out.push_back({rate, parity, stop});
            }
        }
    }
    return out;
}

// Runs on the port's own thread and ends at the first setting that brings an answer, so found gets
// one entry at most. settings must not be empty, since its front is what the port is opened with.
void Probe(const Invocation& inv, ToolContext& ctx, PortOutcome& outcome,
           const std::vector<LineSettings>& settings) {
    // The port opens with the first settings already in force, which is why the loop below
    // configures it only from i = 1.
    OpenResult open = ctx.openPort(outcome.device, settings.front());
    if (!open.port) {
        outcome.failure = open.failure;
        outcome.detail = open.detail;
        return;
    }
    // Wrong settings mostly bring silence, and each further try costs another full timeout, so
    // there are no retries unless the user gave a number.
    const LinkOptions options{inv.timeoutMs, inv.gapMs, inv.retriesGiven ? inv.retries : 0};
    // This Link sends nothing. MarkedOptions needs one to work out the longest wait, and the Link
    // that does the talking cannot be built before its options are complete.
    const Link timing(*open.port, *ctx.ticks, settings.front(), options);
    Link link(*open.port, *ctx.ticks, settings.front(),
              MarkedOptions(ctx.lineMarks.get(), outcome.device, options, timing));
    // The line quiet, the device's mark goes; a port that failed keeps it for the next run.
    const auto release = [&](bool portWorks) {
        // The order of the conditions matters: finish() lets the line fall quiet even when no
        // marks are kept, and the mark goes only if finish() succeeded.
        if (portWorks && link.finish() && ctx.lineMarks)
            ctx.lineMarks->remove(outcome.device);
    };
    if (inv.verbose) {
        const auto start = std::chrono::steady_clock::now();
        const std::string name = outcome.name;
        // start and name are copied, but link is taken by reference so that each traced line shows
        // the settings in force at that moment. The function is stored in link itself, so the
        // reference stays valid as long as it is needed.
        link.trace = [&ctx, start, name, &link](bool sent, std::span<const std::uint8_t> bytes) {
            const auto ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            std::fprintf(ctx.err, "%9.1f ms %s %s %s %s\n", ms, name.c_str(),
                         Describe(link.line()).c_str(), sent ? ">" : "<",
                         GetHEXString(bytes).c_str());
        };
    }
    const auto station = static_cast<std::uint8_t>(inv.station);
    const Parameter& stationParameter = *FindParameter("station");
    const Parameter& hwIdParameter = *FindParameter("hw_id");
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const LineSettings& line = settings[i];
        // At the same rate a late answer to the last probe reads as well at the next settings
        // (8N1 and 8N2 differ only in the stop bit): it must have passed before they change.
        if (i > 0 && line.rate == settings[i - 1].rate)
            link.finish();
        // A port that cannot take one setting may still take the next, so a refusal skips only
        // this one. It is noted just for the plain setting of a rate, not again for its parity and
        // stop bit variants.
        if (i > 0 && !open.port->configure(line)) {
            if (line.parity == Parity::None && line.stopBits == 1)
                outcome.ratesRefused.push_back(line.rate);
            continue;
        }
        // The Link learns the settings only after the port has taken them, so after a refusal its
        // line still names what the port last accepted.
        link.setLine(line);
        const Transaction t =
            link.readRegister(station, stationParameter.address, PairedRegister(stationParameter));
        // An exception is a readable reply, so the line settings are right although the station
        // address stays unknown. The search ends here without asking for hw_id.
        if (t.status == LinkStatus::Exception) {
            outcome.found.push_back({line, -1, -1});
            release(true);
            return;
        }
        // Further settings are pointless on a port that failed. Returning without release leaves
        // the device's mark in place.
        if (t.status == LinkStatus::PortFailed) {
            outcome.failure = OpenFailure::Refused;
            outcome.detail = "failed while in use";
            return;
        }
        if (t.status != LinkStatus::Ok)
            continue;
        // The value read is the module's own address, which can differ from the station the
        // request went to. The hardware number is a bonus: if its read fails, the module is still
        // reported with hwId at -1.
        Found f{line, t.value, -1};
        const Transaction id =
            link.readRegister(station, hwIdParameter.address, PairedRegister(hwIdParameter));
        if (id.status == LinkStatus::Ok)
            f.hwId = id.value;
        release(true);
        outcome.found.push_back(f);
        return;
    }
    // No module at any setting. Where nothing at all was heard the port is given up at once:
    // only opening reads were asked, and a late answer to one is of a length no read of a later
    // session's takes; where something was heard, the line falls quiet first.
    if (link.heardAnything())
        release(true);
    else if (ctx.lineMarks)
        ctx.lineMarks->remove(outcome.device);
}

std::string_view ParityName(Parity p) {
    return p == Parity::None ? "none" : p == Parity::Odd ? "odd" : "even";
}

}  // namespace

int RunDetect(const Invocation& inv, ToolContext& ctx) {
    std::vector<std::string> names;
    if (!inv.portList.empty()) {
        std::string error;
        names = ParsePortList(inv.portList, error);
        // An empty list is how a failed parse shows; error then holds the reason.
        if (names.empty()) {
            PrintError(ctx, error, "see qx71ctl detect --help");
            return kExitUsage;
        }
    } else {
        for (int n = 1; n <= 16; ++n)
            names.push_back("COM" + std::to_string(n));
    }

    std::vector<PortOutcome> outcomes;
    for (const std::string& name : names) {
        PortOutcome o;
        o.name = name;
        // A numbered port is looked up in the catalog and renamed to one form, so the output shows
        // the same name however it was typed. An empty device means that the port does not exist.
        if (const int n = PortNumberOf(name)) {
            o.name = "COM" + std::to_string(n);
            IPortCatalog* ports = ctx.ports();
            if (!ports)
                return kExitPortUnusable;
            o.device = ports->deviceFor(n);
            if (o.device.empty())
                o.failure = OpenFailure::Absent;
        } else {
            o.device = name;
        }
        bool twice = false;
        // Two names can lead to one device, and two threads would then compete for it; the first
        // name is kept. Absent ports have no device to compare, so each keeps its own entry.
        for (const PortOutcome& other : outcomes)
            twice = twice || (!o.device.empty() && other.device == o.device);
        if (!twice)
            outcomes.push_back(std::move(o));
    }

    const std::vector<LineSettings> settings = SettingsToTry(inv.thorough);
    std::vector<std::thread> threads;
    // From here to the join outcomes must not grow: each thread holds a reference to its element,
    // and a reallocation would leave it dangling. Absent ports get no thread.
    for (PortOutcome& o : outcomes) {
        if (!o.device.empty())
            threads.emplace_back([&inv, &ctx, &o, &settings] { Probe(inv, ctx, o, settings); });
    }
    for (auto& t : threads)
        t.join();

    int modules = 0;
    std::string json = "{\"modules\": [";
    for (const PortOutcome& o : outcomes) {
        for (const Found& f : o.found) {
            const std::string station = f.station < 0 ? "?" : std::to_string(f.station);
            const std::string hw = f.hwId < 0 ? "?" : std::to_string(f.hwId);
            if (inv.json) {
                // modules counts the entries written so far, so a comma goes before each one but
                // the first. The order is that of the port list, whichever thread finished first.
                json += std::string(modules ? ", " : "") + "{\"port\": " + JsonString(o.name) +
                        ", \"device\": " + JsonString(o.device) +
                        ", \"rate\": " + std::to_string(f.line.rate) +
                        ", \"parity\": " + JsonString(ParityName(f.line.parity)) +
                        ", \"stop_bits\": " + std::to_string(f.line.stopBits) +
                        ", \"station\": " + (f.station < 0 ? "null" : station) +
                        ", \"hw_id\": " + (f.hwId < 0 ? "null" : hw) + "}";
            } else {
                std::fprintf(ctx.out, "%-7s %-20s %-12s station %-4s hw_id %s\n", o.name.c_str(),
                             o.device.c_str(), Describe(f.line).c_str(), station.c_str(),
                             hw.c_str());
            }
            ++modules;
        }
    }
    if (inv.json) {
        json += "], \"ports\": [";
        bool first = true;
        for (const PortOutcome& o : outcomes) {
            json += std::string(first ? "" : ", ") + "{\"port\": " + JsonString(o.name) +
                    ", \"device\": " + JsonString(o.device) +
                    ", \"state\": " + JsonString(AvailabilityText(o.failure)) +
                    ", \"rates_refused\": [";
            for (std::size_t i = 0; i < o.ratesRefused.size(); ++i)
                json += (i ? ", " : "") + std::to_string(o.ratesRefused[i]);
            json += "]}";
            first = false;
        }
        json += "]}\n";
        std::fputs(json.c_str(), ctx.out);
    }
    if (inv.verbose) {
        for (const PortOutcome& o : outcomes) {
            std::string extra;
            if (!o.detail.empty()) {
                extra.append(" (");
                extra.append(o.detail);
                extra.push_back(')');
            }
            if (!o.ratesRefused.empty())
                extra.append("; rates not available:");
            for (std::int32_t r : o.ratesRefused) {
                extra.push_back(' ');
                extra.append(std::to_string(r));
            }
            std::fprintf(ctx.err, "%s %s: %s%s\n", o.name.c_str(),
                         o.device.empty() ? "-" : o.device.c_str(),
                         std::string(AvailabilityText(o.failure)).c_str(), extra.c_str());
        }
    }
    // One module on any port is a success, even if other ports could not be opened.
    if (modules > 0)
        return kExitOk;

    // Absent ports and ports that failed in other ways enter none of these counts, so the numbers
    // need not add up: 16 ports, 3 free and 1 in use, give "on 16 ports (3 could be opened, 1 in
    // use by another program)".
    int free = 0, inUse = 0, denied = 0;
    for (const PortOutcome& o : outcomes) {
        free += o.failure == OpenFailure::None;
        inUse += o.failure == OpenFailure::InUse;
        denied += o.failure == OpenFailure::NoPermission;
    }
    std::string cause = "no module answered on " + std::to_string(outcomes.size()) + " port" +
                        (outcomes.size() == 1 ? "" : "s") + " (" + std::to_string(free) +
                        " could be opened";
    if (inUse)
        cause += ", " + std::to_string(inUse) + " in use by another program";
    if (denied)
        cause += ", " + std::to_string(denied) + " without permission";
    cause += ") at " + std::to_string(settings.size()) + " line settings";
    std::string fix = "check power and wiring";
    if (denied)
        fix += "; for the ports without permission: " + PermissionAdvice();
    if (inUse)
        fix += "; close the programs that hold the ports in use";
    // Without thorough only no parity with one stop bit was tried, so a module set otherwise would
    // have stayed silent.
    if (!inv.thorough)
        fix += "; try --thorough for other parity and stop bits";
    PrintError(ctx, cause, fix);
    return kExitNoReply;
}

}  // namespace qx71

// scan: every module on one line (an RS-485 bus), asked at each station address in turn. Station
// 0 reaches every module at once, so on a bus it cannot tell them apart: each is found at its own
// address, and station 0 is asked once at the end to say whether it would collide.
#include <algorithm>
#include <cmath>

#include "ctl/commands/Session.h"
#include "ctl/commands/Tool.h"
#include "ctl/os/Console.h"
#include "link/LinkStats.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

struct FoundUnit {
    int station = 0;
    std::string hwId;    // empty: the station answered with an exception
    std::string sensor;  // empty: not read
    LineSettings line;
};

// Further tries at a station that answered something but could not be read.
constexpr int kAgainAtAUnit = 2;

// What a request to station 0 said once units were found at their own addresses.
enum class StationZero { NotAsked, Silent, OneAnswer, Collides };

// "[#######.............]  37/247"
std::string Bar(std::size_t done, std::size_t total) {
    constexpr int kWidth = 20;
    const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

}  // namespace

int RunScan(const Invocation& inv, ToolContext& ctx) {
    std::vector<int> stations = inv.stations;
    if (stations.empty()) {
        for (int n = 1; n <= 247; ++n)
            stations.push_back(n);
    }
    std::vector<LineSettings> lines;
    for (const std::int32_t rate :
         inv.rates.empty() ? std::vector<std::int32_t>{inv.line().rate} : inv.rates)
        lines.push_back({rate, inv.line().parity, inv.line().stopBits});
    // Silence is the rule at most addresses: one try each unless told otherwise.
    Invocation first = inv;
    first.rate = lines.front().rate;
    const int retries = inv.retriesGiven ? inv.retries : 0;
    first.retries = retries;
    int code = kExitOk;
    auto s = OpenSession(first, ctx, code);
    if (!s)
        return code;
    LinkStats stats;
    CountInto(*s, stats);
    const bool progress = !inv.json && os::IsTerminal(ctx.err);
    const std::size_t total = stations.size() * lines.size();
    std::size_t done = 0;
    std::vector<FoundUnit> found;
    std::vector<std::string> damaged;  // stations that answered but could not be read
    const Parameter& hw = *FindParameter("hw_id");
    const Parameter& sensor = *FindParameter("sensor");
    // Whether anything came from the station in this run: a reply, even a damaged one.
    const auto heard = [&stats](int station) {
        const auto it = stats.byStation().find(station);
        return it != stats.byStation().end() &&
               it->second.good + it->second.badCrc + it->second.otherReply + it->second.late > 0;
    };
    // Silence is the rule at most addresses and is taken at once; a station that answered
    // anything is asked again before it is passed over, so that one lost reply loses no unit.
    const auto readAt = [&](const Parameter& p) {
        Transaction t = ReadOne(*s, p);
        if (t.status == LinkStatus::Ok || t.status == LinkStatus::Exception ||
            t.status == LinkStatus::PortFailed || !heard(s->station))
            return t;
        // The link's own tries: the same request again once the line fell quiet, so that an
        // answer on its way is heard rather than met by another request.
        s->link->setRetries(std::max(retries, kAgainAtAUnit));
        t = ReadOne(*s, p);
        s->link->setRetries(retries);
        return t;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            if (!s->port->configure(lines[i])) {
                PrintError(ctx, "cannot set " + Where(*s) + " to " + Describe(lines[i]),
                           "scan the other rates on their own with --rates");
                return kExitPortUnusable;
            }
            s->link->setLine(lines[i]);
        }
        for (const int station : stations) {
            ++done;
            if (progress) {
                std::fprintf(ctx.err, "\rscanning %s %s, %zu found", Describe(lines[i]).c_str(),
                             Bar(done, total).c_str(), found.size());
                std::fflush(ctx.err);
            }
            // A unit found at one rate does not answer at another: no address twice.
            if (std::any_of(found.begin(), found.end(),
                            [station](const FoundUnit& u) { return u.station == station; }))
                continue;
            if (StopOnSignal::Raised())
                break;
            s->station = station;
            const Transaction t = readAt(hw);
            if (t.status == LinkStatus::PortFailed) {
                if (progress)
                    std::fputs("\n", ctx.err);
                return ReportTransaction(ctx, *s, t,
                                         "the read of hw_id at station " + std::to_string(station));
            }
            if (t.status != LinkStatus::Ok && t.status != LinkStatus::Exception && heard(station))
                damaged.push_back(std::to_string(station));
            if (t.status != LinkStatus::Ok && t.status != LinkStatus::Exception)
                continue;
            FoundUnit u;
            u.station = station;
            u.line = lines[i];
            if (t.status == LinkStatus::Ok) {
                u.hwId = std::to_string(t.value);
                if (const Transaction k = readAt(sensor); k.status == LinkStatus::Ok)
                    u.sensor = FormatValue(sensor, k.value);
            }
            found.push_back(u);
        }
    }
    if (progress) {
        std::fputs("\n", ctx.err);
        std::fflush(ctx.err);
    }
    const bool stopped = StopOnSignal::Raised();
    // Station 0 once at the end, at the rate the units were found at: on a bus every module
    // answers it at once, and their replies collide.
    StationZero zero = StationZero::NotAsked;
    if (!found.empty() && !stopped) {
        if (found.back().line.rate != s->link->line().rate) {
            if (s->port->configure(found.back().line))
                s->link->setLine(found.back().line);
        }
        s->station = 0;
        const Transaction t = ReadOne(*s, hw);
        zero = t.status == LinkStatus::Ok || t.status == LinkStatus::Exception
                   ? StationZero::OneAnswer
               : t.status == LinkStatus::NoReply ? StationZero::Silent
                                                 : StationZero::Collides;
        if (t.status == LinkStatus::Ok && found.size() > 1)
            zero = StationZero::Collides;
    }
    std::sort(found.begin(), found.end(),
              [](const FoundUnit& a, const FoundUnit& b) { return a.station < b.station; });
    const std::string zeroText =
        zero == StationZero::Collides
            ? "several devices answer station 0 at once (their replies collide): address each "
              "unit with -a N"
        : zero == StationZero::OneAnswer ? "station 0 reaches the one module found"
        : zero == StationZero::Silent    ? "nothing answers station 0"
                                         : "";
    if (inv.json) {
        std::string units;
        for (const FoundUnit& u : found)
            units +=
                std::string(units.empty() ? "" : ", ") +
                "{\"station\": " + std::to_string(u.station) +
                ", \"hw_id\": " + (u.hwId.empty() ? std::string("null") : u.hwId) +
                ", \"sensor\": " + (u.sensor.empty() ? std::string("null") : JsonString(u.sensor)) +
                ", \"line\": " + JsonString(Describe(u.line)) + "}";
        std::fprintf(ctx.out,
                     "{\"port\": %s, \"device\": %s, \"units\": [%s], \"station0\": %s, "
                     "\"complete\": %s, \"stats\": %s}\n",
                     JsonString(s->name).c_str(), JsonString(s->device).c_str(), units.c_str(),
                     JsonString(zero == StationZero::Collides    ? "collides"
                                : zero == StationZero::OneAnswer ? "one module"
                                : zero == StationZero::Silent    ? "silent"
                                                                 : "not asked")
                         .c_str(),
                     stopped ? "false" : "true", stats.json().c_str());
    } else {
        std::fprintf(ctx.out, "%zu module%s on %s:\n", found.size(), found.size() == 1 ? "" : "s",
                     Where(*s).c_str());
        if (!found.empty())
            std::fprintf(ctx.out, "  station  hardware number  sensor   line\n");
        for (const FoundUnit& u : found)
            std::fprintf(ctx.out, "  %-7d  %-15s  %-7s  %s\n", u.station,
                         u.hwId.empty() ? "(refused)" : u.hwId.c_str(),
                         u.sensor.empty() ? "-" : u.sensor.c_str(), Describe(u.line).c_str());
        if (!zeroText.empty())
            std::fprintf(ctx.out, "%s\n", zeroText.c_str());
        if (!damaged.empty()) {
            std::string list;
            for (const std::string& d : damaged)
                list += (list.empty() ? "" : ", ") + d;
            std::fprintf(ctx.out,
                         "station%s %s answered but could not be read: a unit may be there; scan "
                         "%s again with --stations and --retries\n",
                         damaged.size() == 1 ? "" : "s", list.c_str(),
                         damaged.size() == 1 ? "it" : "them");
        }
        // The statistics of the stations that answered; the silent ones in one line.
        int silent = 0;
        for (const auto& [station, st] : stats.byStation()) {
            if (st.good == 0 && st.badCrc == 0 && st.otherReply == 0 && station != 0)
                ++silent;
        }
        std::fprintf(ctx.out, "link statistics:\n");
        for (const std::string& line : stats.lines()) {
            const int station = std::stoi(line.substr(8));
            const StationStats& st = stats.byStation().at(station);
            if (station == 0 || st.good > 0 || st.badCrc > 0 || st.otherReply > 0)
                std::fprintf(ctx.out, "  %s\n", line.c_str());
        }
        if (silent > 0)
            std::fprintf(ctx.out, "  %d silent station%s: no reply within %d ms\n", silent,
                         silent == 1 ? "" : "s", s->link->timeoutFor(8, 7));
        if (stopped)
            std::fprintf(ctx.out, "stopped before every address was asked\n");
    }
    std::fflush(ctx.out);
    if (stopped)
        return kExitStopped;
    if (found.empty()) {
        PrintError(ctx,
                   damaged.empty() ? "no module answered at the stations asked"
                                   : "no module could be read, though a device answered",
                   damaged.empty()
                       ? "check the wiring and the line settings (qx71ctl detect finds a module's)"
                       : "scan the stations named above again with --retries");
        return kExitNoReply;
    }
    return kExitOk;
}

}  // namespace qx71

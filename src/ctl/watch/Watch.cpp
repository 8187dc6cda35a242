// watch on a real port, and plot through the chart module loaded on demand.
#include <chrono>

#include "ctl/commands/Session.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/records/Csv.h"
#include "ctl/watch/SystemClock.h"
#include "ctl/watch/WatchCsv.h"
#include "ctl/watch/WatchLog.h"
#include "ctl/watch/WatchLoop.h"

namespace qx71 {

namespace {

// The module on the session's port; the port is opened again after it failed.
class PortDevice : public IWatchDevice {
  public:
    PortDevice(Session& s, const Invocation& inv) : s_(s), inv_(inv) {}
    std::optional<WatchSample> sample() override {
        // A port dropped by an earlier failure is opened again here, so the loop's retries need to
        // know nothing of ports; when that fails, the sample counts as no reply.
        if (!s_.port && !ReopenPort(s_, inv_, s_.link->line()))
            return std::nullopt;
        WatchSample out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Transaction t = ReadOne(s_, *FindParameter(WatchLoop::Channels()[i]));
            // Only a failed port is dropped; after another failed status the next sample uses the
            // same port. Either way one failed read discards the whole sample, including the
            // channels already read.
            if (t.status == LinkStatus::PortFailed)
                s_.port.reset();
            if (t.status != LinkStatus::Ok)
                return std::nullopt;
            out[i] = t.value;
        }
        // On station 0 a sample stands once no other device can have given it.
        if (s_.link->conclude().status != LinkStatus::Ok)
            return std::nullopt;
        return out;
    }

  private:
    Session& s_;
    const Invocation& inv_;
};

}  // namespace

int RunWatch(const Invocation& inv, ToolContext& ctx) {
    WatchCsv csv;
    if (!inv.csv.empty()) {
        std::vector<std::string> header = {"time"};
        for (const std::string& c : WatchLoop::Channels())
            header.push_back(c);
        // Opened before the session, so that a file that cannot be opened ends the command before
        // the device is addressed.
        if (std::string e = csv.open(inv.csv, header); !e.empty()) {
            PrintError(ctx, e, "nothing was sent");
            return kExitUsage;
        }
    }
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return code;
    // This command ends its unit or run itself on a stop: the transactions go on meanwhile.
    s->link->stopped = nullptr;

    SystemClock clock;
    PortDevice device(*s, inv);
    std::string writeError;
    WatchOutput output;
    output.line = [&](const std::string& line) {
        std::fprintf(ctx.out, "%s\n", line.c_str());
        std::fflush(ctx.out);
    };
    output.notice = [&](const std::string& text) {
        std::fprintf(ctx.err, "qx71ctl: %s\n", text.c_str());
    };
    // The first failed append leaves writeError set, and later rows return early: the error is
    // printed once, while the terminal lines go on.
    output.row = [&](const std::vector<std::string>& row) {
        if (!csv.isOpen() || !writeError.empty())
            return;
        writeError = csv.append(row);
        if (!writeError.empty()) {
            PrintError(ctx, writeError, "free the disk; the log goes on without the file");
        }
    };
    // The last value is retryMs. The loop keeps references to clock and device, so both must
    // outlive it.
    WatchLoop loop(clock, device, {inv.intervalMs, inv.count, inv.settleDelta, inv.settleMs, 1000},
                   output);
    std::vector<ChannelSummary> summary;
    {
        const StopOnSignal stop;
        summary = loop.run(StopOnSignal::Raised());
    }
    for (const ChannelSummary& c : summary)
        std::fprintf(ctx.out, "%s\n", SummaryLine(c).c_str());
    // samples counts readings, not sample times, so one reading on one channel is enough for
    // success, and a run of nothing but gaps ends with kExitNoReply.
    bool anything = false;
    for (const ChannelSummary& c : summary)
        anything = anything || c.samples > 0;
    return anything ? kExitOk : kExitNoReply;
}

// Ends at the first step that fails. The log is read and parsed before the chart module is loaded,
// so a bad log is reported as such even where the module cannot be loaded.
int RunPlot(const Invocation& inv, ToolContext& ctx) {
    if (!QtModulesBuilt()) {
        PrintError(ctx, "plot draws with Qt, which the Windows build of qx71ctl is made without",
                   "open the log in a spreadsheet, or plot it with qx71ctl on Linux");
        return kExitUsage;
    }
    const std::string& path = inv.args[0];
    std::string text;
    if (std::string error = ReadTextFile(path, kMaxWatchLogBytes, text); !error.empty()) {
        PrintError(ctx, error, "check the file name (a log of qx71ctl watch --csv)");
        return kExitUsage;
    }
    // The limit is 256 x 1048576 = 268435456 bytes; a text of exactly that size still passes.
    if (text.size() > kMaxWatchLogBytes) {
        PrintError(ctx, path + " is larger than a chart can show (256 MB)",
                   "plot a part of it: the header line and the rows wanted");
        return kExitUsage;
    }
    const WatchLog log = ParseWatchLog(text);
    if (!log.error.empty()) {
        PrintError(ctx, path + ": " + log.error, "give a log written by qx71ctl watch --csv");
        return kExitUsage;
    }
    // Qt Charts and Qt Gui are loaded here only, so that no other command pays for them.
    std::string why;
    // The compiler cannot check this cast: RenderChartFn and the definition of qx71_render_chart
    // must be changed together, and the program and module built from the same WatchLog.
    const auto render = reinterpret_cast<RenderChartFn>(LoadEntry(kChartModule, kChartEntry, why));
    if (!render) {
        PrintError(ctx, "charts are not available: " + why,
                   "install Qt Charts (qt6-charts-dev) and rebuild, or reinstall qx71ctl");
        return kExitUsage;
    }
    std::string error;
    if (!render(log, inv.output.c_str(), kChartWidth, kChartHeight, error)) {
        PrintError(ctx, "cannot draw the chart: " + error, "check the output file name");
        return kExitUsage;
    }
    // The count is of log rows, so sample times without a reading are included.
    std::fprintf(ctx.out, "%s: %zu samples, %d x %d\n", inv.output.c_str(), log.rows.size(),
                 kChartWidth, kChartHeight);
    return kExitOk;
}

}  // namespace qx71

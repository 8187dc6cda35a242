#pragma once
// The log `watch` writes and `plot` reads: a header row naming `time` and the channels, then one
// row per sample time; a sample that did not come has empty fields. A run that adds to a log
// begins with the header row again. Pure: no I/O.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

struct WatchLogRow {
    long long epochMs = 0;
    std::vector<std::optional<double>> values;  // one per channel; empty: no reading
    // Nothing joins this row to the one before: another run of watch begins here, or the log
    // holds no rows for a while (see ParseWatchLog).
    bool breakBefore = false;
};

struct WatchLog {
    std::vector<std::string> channels;  // "ch1", "ch2", "module_temp"
    std::vector<WatchLogRow> rows;
    std::string error;  // "LINE: reason", or empty
};

// Reads the log text; at most kMaxWatchLogRows rows. A row begins a new stretch (breakBefore)
// after a repeated header row, when its time is not after the row before (another run, or the
// clock set back), or when it comes more than kRunBreakFactor times the run's usual step (its
// median) after the row before (a log from before runs were marked, a machine suspended).
WatchLog ParseWatchLog(std::string_view text);
// Within one run every sample time gets a row, so rows are less than two intervals apart.
inline constexpr long long kRunBreakFactor = 3;
inline constexpr std::size_t kMaxWatchLogRows = 1000000;
inline constexpr std::size_t kMaxWatchLogBytes = 256u << 20;

// "2026-12-13T23:40:01.250+01:00" (or Z, or without milliseconds) -> milliseconds since the epoch.
std::optional<long long> ParseIsoTime(std::string_view text);

// Interface of the chart module (Qt Charts), loaded only by `plot`.
extern "C" using RenderChartFn =
    bool(*)(const WatchLog& log, const char* pngPath, int width, int height, std::string& error);
inline constexpr const char* kChartModule = "libqx71ctl_chart.so";
inline constexpr const char* kChartEntry = "qx71_render_chart";
inline constexpr int kChartWidth = 1200;
inline constexpr int kChartHeight = 600;

}  // namespace qx71

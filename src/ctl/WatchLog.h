#pragma once
// The log `watch` writes and `plot` reads: a header row naming `time` and the channels, then one
// row per sample time; a sample that did not come has empty fields. Pure: no I/O.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

struct WatchLogRow {
    long long epochMs = 0;
    std::vector<std::optional<double>> values;  // one per channel; empty: no reading
};

struct WatchLog {
    std::vector<std::string> channels;  // "ch1", "ch2", "module_temp"
    std::vector<WatchLogRow> rows;
    std::string error;  // "LINE: reason", or empty
};

// Reads the log text; at most kMaxWatchLogRows rows.
WatchLog ParseWatchLog(std::string_view text);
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

#pragma once
// A unit's history from its checks in the records store: per channel and nominal point, each
// check's as-found and as-left error, the drift of the as-found error per year and when its trend
// reaches the tolerance. Pure: the command prints it, the chart module draws it.
#include <optional>
#include <string>
#include <vector>

#include "store/Records.h"

namespace qx71 {

// One check at one point.
struct PointCheck {
    long long epochMs = 0;  // when the check started
    std::string runId;
    std::string certificate;          // empty when the run has none
    std::optional<double> asFound;    // the error; none without a reading
    std::optional<double> asLeft;     // none when the check took no as-left point
    std::optional<double> tolerance;  // of the as-found (else the as-left) point
};

// What the as-found errors' trend says.
enum class TrendKind {
    kNoReading,   // no check has an as-found error
    kOneCheck,    // a single check with an as-found error: no drift yet
    kNoDrift,     // the errors do not change over time (or every check is at one instant)
    kReaches,     // reaches the limit on `reachesMs`, within kTrendHorizonYears of the last check
    kBeyond,      // the trend passed the limit on `reachesMs`, on or before the last check
    kNotWithin,   // heads for the limit but reaches it only after kTrendHorizonYears
    kMovingAway,  // the error shrinks: it heads away from the limit it is on the side of, and
                  // reaches the other one only after kTrendHorizonYears
    kComingBack,  // outside the band and heading back into it: inside on `reachesMs`
};
inline constexpr double kTrendHorizonYears = 10;
inline constexpr double kMsPerYear = 365.25 * 86400000.0;

struct PointTrend {
    TrendKind kind = TrendKind::kNoReading;
    std::optional<double> driftPerYear;  // slope of the as-found error, unit per year
    std::optional<double> tolerance;     // of the latest check; none when it has none
    double limit = 0;                    // +tolerance or -tolerance: the one the trend heads for
    long long reachesMs = 0;  // kReaches, kBeyond, kComingBack: when the trend line is at `limit`
};

struct PointHistory {
    int channel = 1;
    double nominal = 0;
    std::vector<PointCheck> checks;  // oldest first
    PointTrend trend;
};

// The check runs among runs (the others are left out), grouped per channel and nominal point,
// ordered by channel then nominal; channel 0: every channel. A run that holds two points of one
// phase at one nominal is taken at its last.
std::vector<PointHistory> HistoryOf(const std::vector<store::RunPoints>& runs, int channel = 0);

// The least-squares line through (time, as-found error) of the checks that have one, and what it
// says against the latest check's tolerance.
PointTrend TrendOf(const std::vector<PointCheck>& checks);

// The chart `history --plot` draws: the as-found error of each point over time with the tolerance
// band. Drawn by the chart module (qx71_render_history).
struct HistoryChartPoint {
    long long epochMs = 0;
    double error = 0;
};
struct HistoryChartSeries {
    std::string name;  // "ch1 at 100 °C"
    std::vector<HistoryChartPoint> points;
    // Where the checks that adjusted left it: the errors as found after them start from there.
    std::vector<HistoryChartPoint> asLeft;
};
struct HistoryChart {
    std::string title;
    std::string unit;                 // "°C"
    std::optional<double> tolerance;  // the band ±tolerance; none when no check had one
    std::vector<HistoryChartSeries> series;
};
HistoryChart ChartOf(const std::string& hardware, const std::vector<PointHistory>& history);

extern "C" using RenderHistoryFn = bool(*)(const HistoryChart& chart, const char* pngPath,
                                           int width, int height, std::string& error);
inline constexpr const char* kHistoryChartEntry = "qx71_render_history";

}  // namespace qx71

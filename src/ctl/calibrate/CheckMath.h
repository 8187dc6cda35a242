#pragma once
// The arithmetic and the timing of `check`, apart from the port and the clock so that they run in
// virtual time in the tests: the points asked for, a point's error and verdict, the offset that
// corrects the mean error, and the wait for a steady channel before its readings are averaged.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/watch/WatchLoop.h"

namespace qx71 {

// The offset register's range, in tenths of a degree.
inline constexpr int kOffsetMinTenths = -128;
inline constexpr int kOffsetMaxTenths = 127;

// "0,100,200" -> the points in degrees; empty with error set when a piece is not a number.
std::vector<double> ParsePoints(std::string_view list, std::string& error);

// Within ±tolerance, edges included. The error is a difference of decimals and may carry a
// binary rounding residue, which must not turn 0.5 into a FAIL against 0.5.
bool WithinTolerance(double error, double tolerance);

// The mean of the errors.
double MeanError(const std::vector<double>& errors);

struct OffsetCorrection {
    int oldTenths = 0;
    int newTenths = 0;  // old offset minus the mean error, rounded to tenths (half away from zero)
    bool inRange = false;
};
OffsetCorrection CorrectOffset(int oldTenths, double meanError);

// One reading of a channel as the module gave it.
struct ChannelRead {
    enum class Kind { Value, Open, NoReply } kind = Kind::NoReply;
    double degrees = 0;
};

struct SettleSettings {
    double delta = 0.1;    // steady: every reading of the run within ±delta of their middle
    int settleMs = 5000;   // ... for this long
    int boundMs = 60000;   // a point not steady by then FAILs
    int samples = 5;       // readings averaged once steady
    int intervalMs = 500;  // between readings
    // An open sensor ends the point at once (a driver's run); false: it is waited out like a
    // channel not yet steady (a technician moving a probe, watching the reading).
    bool openEndsPoint = true;
};

struct Measured {
    std::optional<double> reading;  // the mean, only when every step went right
    std::vector<double> samples;    // the readings averaged into it, in the order taken
    std::string reason;             // why there is none: "open sensor", "did not settle", ...
    bool noReply = false;           // the module did not answer: the run cannot go on
    bool stopped = false;           // interrupted (Ctrl+C)
    double steadySpread = 0;        // the range of the readings while steady, samples included
};

// Each reading as it comes, for a live display: whether the channel counts as steady yet, and
// how many samples have been taken since; degrees is NaN for an open sensor waited out.
using OnReading = std::function<void(double degrees, bool steady, int samples)>;

// Waits until the channel is steady, then averages the samples. Readings are taken on a fixed
// schedule from the clock's now; an open sensor at any reading ends the point at once.
Measured MeasurePoint(IWatchClock& clock, const std::function<ChannelRead()>& read,
                      const SettleSettings& settings, const std::atomic<bool>& stop,
                      const OnReading& onReading = {});

// A point as given: "100.0", and "0.05" not rounded to a point the user did not name.
std::string PointText(double degrees);

// An error as records and certificates show it: two decimals, more where two would round it
// across the tolerance (+0.504 against ±0.50 shows as +0.504, never as +0.50 with a FAIL), so that
// what is shown always gives the verdict given.
std::string ErrorText(double error, double tolerance);

// A number as stored, with every digit it has: "0.896", "1.4", "-0.1".
std::string ExactText(double value);

}  // namespace qx71

#include "ctl/calibrate/CheckMath.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "ctl/Text.h"
#include "module/Parameters.h"

namespace qx71 {

std::vector<double> ParsePoints(std::string_view list, std::string& error) {
    std::vector<double> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view piece = list.substr(start, comma - start);
        start = comma + 1;
        const auto value = ParseDecimal(piece);
        // The channel reads -3276.8..3276.7; a point beyond it could never be reached.
        if (!value || *value < -3276.8 || *value > 3276.7) {
            error = "--at: '" + Printable(piece) +
                    "' is not a temperature in degrees C; use e.g. --at 0,100,200";
            return {};
        }
        out.push_back(*value);
    }
    if (out.size() > 20) {
        error = "--at: at most 20 points";
        return {};
    }
    return out;
}

bool WithinTolerance(double error, double tolerance) {
    return std::fabs(error) <= tolerance + 1e-9;
}

double MeanError(const std::vector<double>& errors) {
    if (errors.empty())
        return 0;
    return std::accumulate(errors.begin(), errors.end(), 0.0) / static_cast<double>(errors.size());
}

OffsetCorrection CorrectOffset(int oldTenths, double meanError) {
    OffsetCorrection c;
    c.oldTenths = oldTenths;
    // Rounded as a decimal: a mean of 0.25 that is held as 0.2499999 still moves by 0.3.
    const double tenths = static_cast<double>(oldTenths) - meanError * 10.0;
    const double nudged = tenths + (tenths >= 0 ? 1e-6 : -1e-6);
    const double rounded = std::round(nudged);
    c.inRange = rounded >= kOffsetMinTenths && rounded <= kOffsetMaxTenths;
    c.newTenths = static_cast<int>(std::clamp(rounded, -1e6, 1e6));
    return c;
}

std::string PointText(double degrees) {
    for (int decimals = 1; decimals < 3; ++decimals) {
        const double scaled = degrees * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6)
            return Fixed(degrees, decimals);
    }
    return Fixed(degrees, 3);
}

std::string ErrorText(double error, double tolerance) {
    const auto signed_ = [](const std::string& text) {
        return text.starts_with('-') || std::strtod(text.c_str(), nullptr) == 0 ? text : "+" + text;
    };
    const bool pass = WithinTolerance(error, tolerance);
    for (int decimals = 2; decimals < 6; ++decimals) {
        const std::string text = Fixed(error, decimals);
        if (WithinTolerance(std::strtod(text.c_str(), nullptr), tolerance) == pass)
            return signed_(text);
    }
    return signed_(ExactText(error));
}

std::string ExactText(double value) {
    char buf[32];
    // The shortest text that reads back as the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// The mean as a decimal: readings of tenths are summed as whole tenths, so that three readings
// of 1.4 average to 1.4 and not to 1.3999999999999997.
static double Mean(const std::vector<double>& values) {
    double tenths = 0;
    bool whole = true;
    for (const double v : values) {
        whole = whole && std::fabs(v * 10 - std::round(v * 10)) < 1e-6;
        tenths += std::round(v * 10);
    }
    const auto n = static_cast<double>(values.size());
    if (whole)
        return tenths / (10 * n);
    return std::accumulate(values.begin(), values.end(), 0.0) / n;
}

Measured MeasurePoint(IWatchClock& clock, const std::function<ChannelRead()>& read,
                      const SettleSettings& settings, const std::atomic<bool>& stop,
                      const OnReading& onReading) {
    Measured m;
    const long long start = clock.nowMs();
    long long due = start;
    std::vector<std::pair<long long, double>> run;  // readings within the band, oldest first
    bool settled = false;
    std::vector<double> samples;
    for (;;) {
        clock.sleepUntil(due);
        if (stop) {
            m.stopped = true;
            m.reason = "stopped";
            return m;
        }
        const long long now = clock.nowMs();
        const ChannelRead r = read();
        if (r.kind == ChannelRead::Kind::NoReply) {
            m.noReply = true;
            m.reason = "no reply";
            return m;
        }
        if (r.kind == ChannelRead::Kind::Open) {
            m.reason = "open sensor (the channel reads error)";
            if (settings.openEndsPoint || now - start >= settings.boundMs)
                return m;
            // Not steady: the wait starts again from the next reading.
            run.clear();
            samples.clear();
            settled = false;
            if (onReading)
                onReading(std::nan(""), false, 0);
            due += settings.intervalMs;
            if (due < clock.nowMs())
                due = clock.nowMs();
            continue;
        }
        m.reason.clear();
        // Every reading, the averaged ones too, must stay in the band: a channel that moves while
        // its samples are taken (the reference stepped on too early) is waited for again rather
        // than averaged into a value it never had.
        run.emplace_back(now, r.degrees);
        const auto spread = [&] {
            const auto [lo, hi] = std::minmax_element(
                run.begin(), run.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
            return hi->second - lo->second;
        };
        bool dropped = false;
        while (spread() > 2 * settings.delta + 1e-9) {
            run.erase(run.begin());
            dropped = true;
        }
        if (settled && dropped) {
            settled = false;
            samples.clear();
        }
        if (settled) {
            samples.push_back(r.degrees);
            if (onReading)
                onReading(r.degrees, true, static_cast<int>(samples.size()));
            if (static_cast<int>(samples.size()) >= settings.samples) {
                m.reading = Mean(samples);
                m.samples = samples;
                m.steadySpread = spread();
                return m;
            }
        } else if (now - run.front().first >= settings.settleMs) {
            settled = true;
            if (onReading)
                onReading(r.degrees, true, 0);
        } else if (onReading) {
            onReading(r.degrees, false, 0);
        }
        if (!settled && now - start >= settings.boundMs) {
            m.reason = "did not settle within " + std::to_string(settings.boundMs / 1000) +
                       " s (±" + Fixed(settings.delta, 2) + " °C for " +
                       Fixed(settings.settleMs / 1000.0, 1) + " s)";
            return m;
        }
        // Fixed times from the start, so that a slow reply does not stretch the schedule.
        due += settings.intervalMs;
        if (due < clock.nowMs())
            due = clock.nowMs();
    }
}

}  // namespace qx71

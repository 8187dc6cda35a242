#include "ctl/store/History.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ctl/Text.h"
#include "ctl/watch/WatchLog.h"

namespace qx71 {

std::vector<PointHistory> HistoryOf(const std::vector<store::RunPoints>& runs, int channel) {
    std::map<std::pair<int, double>, PointHistory> byPoint;
    for (const store::RunPoints& entry : runs) {
        const store::Run& run = entry.run.run;
        if (run.kind != store::RunKind::kCheck)
            continue;
        // A start time the store keeps always reads; a row put in by hand that does not is left
        // out rather than placed at a made-up time.
        const auto started = ParseIsoTime(run.startTime);
        if (!started)
            continue;
        std::map<std::pair<int, double>, PointCheck> checks;
        for (const store::Point& p : entry.points) {
            if (channel && p.channel != channel)
                continue;
            PointCheck& c = checks[{p.channel, p.nominal}];
            c.epochMs = *started;
            c.runId = run.id;
            if (entry.run.end && entry.run.end->certificate)
                c.certificate = *entry.run.end->certificate;
            const std::optional<double> tolerance =
                p.tolerance > 0 ? std::optional<double>(p.tolerance) : std::nullopt;
            if (p.phase == store::Phase::kAsFound) {
                c.asFound = p.error;
                if (tolerance)
                    c.tolerance = tolerance;
            } else {
                c.asLeft = p.error;
                if (!c.tolerance)
                    c.tolerance = tolerance;
            }
        }
        for (auto& [key, check] : checks) {
            PointHistory& h = byPoint[key];
            h.channel = key.first;
            h.nominal = key.second;
            h.checks.push_back(std::move(check));
        }
    }
    std::vector<PointHistory> out;
    for (auto& [key, h] : byPoint) {
        // The store gives runs oldest first; two runs started in the same millisecond keep theirs.
        std::stable_sort(
            h.checks.begin(), h.checks.end(),
            [](const PointCheck& a, const PointCheck& b) { return a.epochMs < b.epochMs; });
        h.trend = TrendOf(h.checks);
        out.push_back(std::move(h));
    }
    return out;
}

PointTrend TrendOf(const std::vector<PointCheck>& checks) {
    PointTrend trend;
    // An adjustment is no drift: each as-found error gets back what the checks before it took
    // away (as found - as left), so that the errors are those of a unit never adjusted. The trend
    // goes on from where the last check left the unit: `adjusted` below.
    std::vector<std::pair<long long, double>> found;
    double adjusted = 0;
    for (const PointCheck& c : checks) {
        if (c.asFound)
            found.emplace_back(c.epochMs, *c.asFound + adjusted);
        if (c.asFound && c.asLeft)
            adjusted += *c.asFound - *c.asLeft;
        if (c.tolerance)
            trend.tolerance = c.tolerance;  // the latest check's
    }
    if (found.empty())
        return trend;
    if (found.size() == 1) {
        trend.kind = TrendKind::kOneCheck;
        return trend;
    }
    // Times in years from the first check, so that the sums stay well within double's precision.
    const long long origin = found.front().first;
    const auto years = [origin](long long ms) { return (ms - origin) / kMsPerYear; };
    double meanT = 0, meanE = 0;
    for (const auto& [ms, e] : found) {
        meanT += years(ms);
        meanE += e;
    }
    meanT /= static_cast<double>(found.size());
    meanE /= static_cast<double>(found.size());
    double sxx = 0, sxy = 0;
    for (const auto& [ms, e] : found) {
        sxx += (years(ms) - meanT) * (years(ms) - meanT);
        sxy += (years(ms) - meanT) * (e - meanE);
    }
    trend.kind = TrendKind::kNoDrift;
    if (sxx <= 0)
        return trend;  // every check at one instant: no time to drift over
    const double slope = sxy / sxx;
    trend.driftPerYear = slope;
    // Equal errors give a slope of rounding noise (0.1 three times does not average to 0.1).
    if (std::fabs(slope) * kTrendHorizonYears < 1e-9)
        return trend;
    if (!trend.tolerance)
        return trend;
    const double tolerance = *trend.tolerance;
    // The line as the unit is now: the never-adjusted one less every adjustment.
    const double intercept = meanE - slope * meanT - adjusted;
    const double last = years(found.back().first);
    const double atLast = intercept + slope * last;
    // When the line is at limit: years from the first check, and the instant (none past what a
    // date can say: a slope of rounding size puts it millions of years away).
    const auto when = [&](double limit) {
        const double t = (limit - intercept) / slope;
        const bool dated = std::fabs(t) < 5000;
        return std::pair<double, long long>(t, dated ? origin + std::llround(t * kMsPerYear) : 0);
    };
    const bool shrinking = atLast * slope < 0;
    if (std::fabs(atLast) > tolerance && shrinking) {
        trend.kind = TrendKind::kComingBack;
        trend.limit = atLast > 0 ? tolerance : -tolerance;
        trend.reachesMs = when(trend.limit).second;
        return trend;
    }
    trend.limit = slope > 0 ? tolerance : -tolerance;
    const auto [t, ms] = when(trend.limit);
    trend.reachesMs = ms;
    if (t <= last)
        trend.kind = TrendKind::kBeyond;
    else if (t - last > kTrendHorizonYears)
        trend.kind = shrinking ? TrendKind::kMovingAway : TrendKind::kNotWithin;
    else
        trend.kind = TrendKind::kReaches;
    return trend;
}

HistoryChart ChartOf(const std::string& hardware, const std::vector<PointHistory>& history) {
    HistoryChart chart;
    chart.title = "QX71 " + hardware + ": error at each check";
    chart.unit = "°C";
    for (const PointHistory& h : history) {
        HistoryChartSeries s;
        s.name = "ch" + std::to_string(h.channel) + " at " + Fixed(h.nominal, 1) + " °C";
        for (const PointCheck& c : h.checks) {
            if (c.asFound)
                s.points.push_back({c.epochMs, *c.asFound});
            if (c.asLeft)
                s.asLeft.push_back({c.epochMs, *c.asLeft});
        }
        // One band for the chart: the narrowest, should the points' latest tolerances differ.
        if (h.trend.tolerance && (!chart.tolerance || *h.trend.tolerance < *chart.tolerance))
            chart.tolerance = h.trend.tolerance;
        if (!s.points.empty())
            chart.series.push_back(std::move(s));
    }
    return chart;
}

}  // namespace qx71

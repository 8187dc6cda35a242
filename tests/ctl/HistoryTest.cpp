// A unit's history: the checks grouped per point, the least-squares drift of the as-found error and
// the date its trend reaches the tolerance, worked out by hand below.
#include <gtest/gtest.h>

#include "ctl/store/History.h"
#include "ctl/watch/WatchLog.h"

namespace qx71 {
namespace {

// Three checks exactly a year of 365.25 days apart, so that t = 0, 1, 2 years.
constexpr const char* kFirst = "2024-01-01T00:00:00.000Z";
constexpr const char* kSecond = "2024-12-31T06:00:00.000Z";  // + 365.25 days
constexpr const char* kThird = "2025-12-31T12:00:00.000Z";   // + 730.5 days

long long Ms(const char* iso) {
    return *ParseIsoTime(iso);
}

std::vector<PointCheck> Checks(std::vector<std::optional<double>> errors, double tolerance = 0.5) {
    const char* times[] = {kFirst, kSecond, kThird};
    std::vector<PointCheck> out;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        PointCheck c;
        c.epochMs = Ms(times[i]);
        c.asFound = errors[i];
        c.tolerance = tolerance;
        out.push_back(c);
    }
    return out;
}

struct TrendCase {
    const char* name;
    std::vector<std::optional<double>> errors;
    TrendKind kind;
    std::optional<double> drift;
    double limit = 0;
    const char* reaches = nullptr;  // UTC
};

class Trend : public testing::TestWithParam<TrendCase> {};

TEST_P(Trend, SaysWhereTheAsFoundErrorIsHeading) {
    const TrendCase& c = GetParam();
    const PointTrend t = TrendOf(Checks(c.errors));
    EXPECT_EQ(t.kind, c.kind);
    ASSERT_EQ(t.driftPerYear.has_value(), c.drift.has_value());
    if (c.drift) {
        EXPECT_NEAR(*t.driftPerYear, *c.drift, 1e-12);
    }
    if (c.reaches) {
        EXPECT_DOUBLE_EQ(t.limit, c.limit);
        EXPECT_NEAR(static_cast<double>(t.reachesMs), static_cast<double>(Ms(c.reaches)), 1000);
    }
}

// Errors e at t = 0, 1, 2 years: mean t 1, Sxx = 1 + 0 + 1 = 2, slope = Sxy / 2 with
// Sxy = (e2 - e0) (the middle point has t - mean 0), intercept = mean e - slope.
INSTANTIATE_TEST_SUITE_P(
    History, Trend,
    testing::Values(
        // 0.10, 0.16, 0.25: mean 0.17, Sxy = 0.15, slope 0.075 °C/year, intercept 0.095; +0.5 at
        // (0.5 - 0.095) / 0.075 = 5.4 years = 1972.35 days after 2024-01-01: 2029-05-26 08:24.
        TrendCase{"DriftingUp_ReachesTheLimitIn2029",
                  {0.10, 0.16, 0.25},
                  TrendKind::kReaches,
                  0.075,
                  0.5,
                  "2029-05-26T08:24:00Z"},
        // -0.10, -0.20, -0.30: slope -0.1, intercept -0.1; -0.5 at 4 years = 1461 days:
        // 2028-01-01 00:00.
        TrendCase{"DriftingDown_ReachesTheLowerLimit",
                  {-0.10, -0.20, -0.30},
                  TrendKind::kReaches,
                  -0.1,
                  -0.5,
                  "2028-01-01T00:00:00Z"},
        // 0.10, 0.11, 0.12: slope 0.01, intercept 0.10; +0.5 only after 40 years.
        TrendCase{"SlowDrift_NotWithinTenYears", {0.10, 0.11, 0.12}, TrendKind::kNotWithin, 0.01},
        // 0.30, 0.25, 0.20: slope -0.05, at the last check +0.20 and shrinking; -0.5 at
        // (-0.5 - 0.30) / -0.05 = 16 years, 14 after the last check.
        TrendCase{"ShrinkingError_MovingAway", {0.30, 0.25, 0.20}, TrendKind::kMovingAway, -0.05},
        // 0.3, 0.5, 0.7: slope 0.2, intercept 0.3; +0.5 at 1 year = 2024-12-31 06:00, before the
        // last check.
        TrendCase{
            "AlreadyBeyond_SaysSinceWhen", {0.3, 0.5, 0.7}, TrendKind::kBeyond, 0.2, 0.5, kSecond},
        // 0.9, 0.8, 0.7: slope -0.1, outside +0.5 and heading in; +0.5 at 4 years.
        TrendCase{"OutsideHeadingBack_ComingBack",
                  {0.9, 0.8, 0.7},
                  TrendKind::kComingBack,
                  -0.1,
                  0.5,
                  "2028-01-01T00:00:00Z"},
        TrendCase{"EqualErrors_NoDrift", {0.1, 0.1, 0.1}, TrendKind::kNoDrift, 0.0},
        TrendCase{"OneCheck_NoDriftYet", {0.2}, TrendKind::kOneCheck, std::nullopt},
        // A check without a reading is no point on the line: two remain, 0.1 at 0 and 0.3 at 2.
        TrendCase{"CheckWithoutReading_LeftOutOfTheFit",
                  {0.1, std::nullopt, 0.3},
                  TrendKind::kReaches,
                  0.1,
                  0.5,
                  "2028-01-01T00:00:00Z"},
        TrendCase{
            "NoReadingAtAll", {std::nullopt, std::nullopt}, TrendKind::kNoReading, std::nullopt}),
    [](const testing::TestParamInfo<TrendCase>& info) { return info.param.name; });

TEST(History, AnAdjustmentIsNoDrift_TheTrendGoesOnFromWhereTheUnitWasLeft) {
    // As found 0.10, 0.16, 0.25; the second check adjusted 0.16 to 0.00 as left. Never adjusted,
    // the unit would have read 0.10, 0.16, 0.25 + 0.16 = 0.41: Sxy = 0.31, slope 0.155 a year,
    // intercept 0.2233 - 0.155 = 0.0683, less the 0.16 taken away: -0.0917 + 0.155 t. +0.5 at
    // t = 0.5917 / 0.155 = 3.8172 years = 1394.23 days after 2024-01-01: 2027-10-26 05:36:46.
    std::vector<PointCheck> checks = Checks({0.10, 0.16, 0.25});
    checks[1].asLeft = 0.0;
    const PointTrend t = TrendOf(checks);
    EXPECT_EQ(t.kind, TrendKind::kReaches);
    EXPECT_NEAR(*t.driftPerYear, 0.155, 1e-12);
    EXPECT_NEAR(static_cast<double>(t.reachesMs),
                static_cast<double>(Ms("2027-10-26T05:36:46.452Z")), 1000);
}

TEST(History, TheLatestChecksToleranceJudgesTheTrend) {
    // The same drift as DriftingUp (+0.5 in 2029), but the last check was against ±1.0: 0.075 a
    // year reaches +1.0 only at (1.0 - 0.095) / 0.075 = 12.07 years, 10.07 after the last check.
    std::vector<PointCheck> checks = Checks({0.10, 0.16, 0.25});
    checks.back().tolerance = 1.0;
    const PointTrend t = TrendOf(checks);
    EXPECT_EQ(t.kind, TrendKind::kNotWithin);
    EXPECT_EQ(t.tolerance, 1.0);
}

store::Point MakePoint(int channel, store::Phase phase, double nominal, std::optional<double> error,
                       double tolerance = 0.5) {
    store::Point p;
    p.channel = channel;
    p.phase = phase;
    p.nominal = nominal;
    p.error = error;
    p.tolerance = tolerance;
    return p;
}

store::RunPoints MakeRun(const std::string& id, const char* start, store::RunKind kind,
                         std::vector<store::Point> points) {
    store::RunPoints r;
    r.run.run.id = id;
    r.run.run.kind = kind;
    r.run.run.startTime = start;
    r.points = std::move(points);
    return r;
}

TEST(History, GroupsCheckRunsPerChannelAndPoint_LeavesOtherKindsOut) {
    using store::Phase;
    const std::vector<store::RunPoints> runs = {
        MakeRun("a", kFirst, store::RunKind::kCheck,
                {MakePoint(1, Phase::kAsFound, 100, 0.3), MakePoint(1, Phase::kAsFound, 0, 0.1),
                 MakePoint(1, Phase::kAsLeft, 100, 0.02), MakePoint(1, Phase::kAsLeft, 0, 0.01)}),
        // A loop run's points are mA at raw values: no part of a channel's history.
        MakeRun("loop", kSecond, store::RunKind::kLoop, {MakePoint(1, Phase::kAsFound, 100, 9)}),
        MakeRun(
            "b", kThird, store::RunKind::kCheck,
            {MakePoint(1, Phase::kAsFound, 100, 0.2), MakePoint(2, Phase::kAsFound, 100, -0.4)}),
    };
    const std::vector<PointHistory> all = HistoryOf(runs);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].channel, 1);
    EXPECT_EQ(all[0].nominal, 0);
    ASSERT_EQ(all[0].checks.size(), 1u);
    EXPECT_EQ(all[0].trend.kind, TrendKind::kOneCheck);
    EXPECT_EQ(all[1].nominal, 100);
    ASSERT_EQ(all[1].checks.size(), 2u);
    EXPECT_EQ(all[1].checks[0].runId, "a");
    EXPECT_EQ(all[1].checks[0].asFound, 0.3);
    EXPECT_EQ(all[1].checks[0].asLeft, 0.02);
    EXPECT_EQ(all[1].checks[1].runId, "b");
    EXPECT_FALSE(all[1].checks[1].asLeft);
    EXPECT_EQ(all[2].channel, 2);

    const std::vector<PointHistory> ch2 = HistoryOf(runs, 2);
    ASSERT_EQ(ch2.size(), 1u);
    EXPECT_EQ(ch2[0].checks[0].asFound, -0.4);
    EXPECT_TRUE(HistoryOf({runs[1]}).empty());
}

TEST(History, ChartHasOneSeriesPerPointWithItsAsFoundErrors) {
    std::vector<PointHistory> history(1);
    history[0].channel = 1;
    history[0].nominal = 100;
    history[0].checks = Checks({0.10, std::nullopt, 0.25});
    history[0].trend = TrendOf(history[0].checks);
    const HistoryChart chart = ChartOf("23100", history);
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_EQ(chart.series[0].name, "ch1 at 100.0 °C");
    ASSERT_EQ(chart.series[0].points.size(), 2u);
    EXPECT_EQ(chart.series[0].points[1].error, 0.25);
    EXPECT_EQ(chart.tolerance, 0.5);
}

}  // namespace
}  // namespace qx71

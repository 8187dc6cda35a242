// check's arithmetic and its wait for a steady channel, in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "WatchFakes.h"
#include "ctl/Text.h"
#include "ctl/calibrate/CheckMath.h"
#include "ctl/calibrate/Uncertainty.h"
#include "ctl/records/Html.h"

namespace qx71 {
namespace {

TEST(CheckPartsTest, PointsAreDegreesSeparatedByCommas) {
    std::string error;
    EXPECT_EQ(ParsePoints("0,100,200", error), (std::vector<double>{0, 100, 200}));
    EXPECT_EQ(ParsePoints("-40.5", error), (std::vector<double>{-40.5}));
    for (const char* bad : {"", "0,,200", "0,abc", "100,", "5000"}) {
        error.clear();
        EXPECT_TRUE(ParsePoints(bad, error).empty()) << bad;
        EXPECT_TRUE(error.starts_with("--at:")) << error;
    }
}

TEST(CheckPartsTest, ToleranceIncludesItsEdgesDespiteBinaryResidues) {
    const struct {
        double reading, reference, tolerance;
        bool within;
    } cases[] = {
        {100.5, 100.0, 0.5, true},    // exactly at the edge
        {99.5, 100.0, 0.5, true},     // the other edge
        {100.3, 99.8, 0.5, true},     // 0.5000000000000142 as doubles
        {100.51, 100.0, 0.5, false},  // just beyond
        {99.49, 100.0, 0.5, false},  {0.1, 0.0, 0.05, false},
        {-0.25, -0.2, 0.05, true},  // below zero, 0.05 as doubles is a residue either way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reading << " vs " << c.reference);
        EXPECT_EQ(WithinTolerance(c.reading - c.reference, c.tolerance), c.within);
    }
}

TEST(CheckPartsTest, OffsetTakesAwayTheMeanErrorRoundedToTenthsWithinItsRange) {
    const struct {
        int oldTenths;
        std::vector<double> errors;
        int newTenths;
        bool inRange;
    } cases[] = {
        {0, {1.2, 1.2, 1.2}, -12, true},
        {0, {1.0, 1.2, 1.4}, -12, true},  // the mean, not the worst point
        {-5, {-0.3, -0.3}, -2, true},     // added to the offset already held
        {0, {0.25, 0.25}, -3, true},      // half a tenth rounds away from zero
        {0, {-0.25}, 3, true},
        {0, {0.04}, 0, true},
        {0, {12.8}, -128, true},   // the lowest offset the register holds
        {0, {-12.7}, 127, true},   // the highest
        {0, {12.9}, -129, false},  // one tenth beyond
        {100, {-2.8}, 128, false},
        {0, {-500.0}, 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "old " << c.oldTenths << " mean " << MeanError(c.errors));
        const OffsetCorrection o = CorrectOffset(c.oldTenths, MeanError(c.errors));
        EXPECT_EQ(o.newTenths, c.newTenths);
        EXPECT_EQ(o.inRange, c.inRange);
    }
}

TEST(CheckPartsTest, NumbersShowNoNegativeZeroAndPointsAsGiven) {
    EXPECT_EQ(Fixed(-0.001, 2), "0.00");
    EXPECT_EQ(Fixed(-0.3, 1), "-0.3");
    EXPECT_EQ(Fixed(100.046, 2), "100.05");
    EXPECT_EQ(PointText(100), "100.0");
    EXPECT_EQ(PointText(0.05), "0.05");
    EXPECT_EQ(PointText(-40.125), "-40.125");
}

// A channel read from a script of readings; each read costs 50 ms.
struct ScriptedChannel {
    explicit ScriptedChannel(VirtualClock& c) : clock(c) {}
    ChannelRead operator()() {
        times.push_back(clock.now);
        clock.now += 50;
        ChannelRead r;
        if (values.empty())
            return r;
        const double v = values.front();
        if (values.size() > 1)
            values.pop_front();
        if (std::isnan(v))
            return r;
        r.kind = v < -1000 ? ChannelRead::Kind::Open : ChannelRead::Kind::Value;
        r.degrees = v;
        return r;
    }
    VirtualClock& clock;
    std::deque<double> values;  // the last repeats; NaN: no reply, below -1000: open
    std::vector<long long> times;
};

SettleSettings Settings() {
    SettleSettings s;
    s.delta = 0.1;
    s.settleMs = 2000;
    s.boundMs = 10000;
    s.samples = 3;
    s.intervalMs = 500;
    return s;
}

TEST(CheckPartsTest, WaitsUntilSteadyForTheSettleTimeThenAveragesTheNextSamples) {
    VirtualClock clock;
    ScriptedChannel channel(clock);
    // Still climbing for three readings, then steady within ±0.1 at 99.9..100.1.
    channel.values = {95, 98, 99.5, 100.0, 100.1, 99.9, 100.0, 100.1, 100.1, 100.0, 100.1};
    std::atomic<bool> stop{false};
    const Measured m = MeasurePoint(clock, std::ref(channel), Settings(), stop);
    ASSERT_TRUE(m.reading) << m.reason;
    // Steady from the 4th reading (t = 1500) for 2 s: settled at the 8th (t = 3500); then the
    // 9th to 11th are averaged.
    EXPECT_NEAR(*m.reading, (100.1 + 100.0 + 100.1) / 3, 1e-9);
    // From 100.0 at the 4th to 99.9..100.1 after: the stability term's range.
    EXPECT_NEAR(m.steadySpread, 0.2, 1e-9);
    ASSERT_EQ(channel.times.size(), 11u);
    EXPECT_EQ(channel.times[0], 5000);
    EXPECT_EQ(channel.times[10], 10000) << "readings on a fixed schedule, not after each other";
}

TEST(CheckPartsTest, AJumpWhileAveragingStartsTheWaitAgainAndIsNeverAveragedIn) {
    VirtualClock clock;
    ScriptedChannel channel(clock);
    // Steady at 100 and one sample taken, then the reference steps on to 200 (a driver that
    // moved too early): the mean must be 200, not a mix of the two.
    channel.values = {100, 100, 100, 100, 100, 100, 200};
    std::atomic<bool> stop{false};
    const Measured m = MeasurePoint(clock, std::ref(channel), Settings(), stop);
    ASSERT_TRUE(m.reading) << m.reason;
    EXPECT_EQ(*m.reading, 200.0);
    EXPECT_EQ(channel.times.back(), 11500) << "settled again 2 s after the jump, then 3 samples";
}

TEST(CheckPartsTest, APointFailsWithItsReasonAndNeverANumber) {
    const struct {
        const char* what;
        std::deque<double> values;
        const char* reason;
        bool noReply;
    } cases[] = {
        {"drifting", {100, 100.3, 100.6, 100.9, 101.2, 101.5, 101.8}, "did not settle", false},
        {"open at once", {-2048}, "open sensor", false},
        {"open while averaging", {100, 100, 100, 100, 100, 100, -2048}, "open sensor", false},
        {"no reply", {100, 100, std::nan("")}, "no reply", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        ScriptedChannel channel(clock);
        channel.values = c.values;
        if (std::string(c.what) == "drifting") {
            // Keeps climbing by 0.3 a reading, never within ±0.1 for long.
            for (int i = 0; i < 40; ++i)
                channel.values.push_back(102.1 + 0.3 * i);
        }
        std::atomic<bool> stop{false};
        const Measured m = MeasurePoint(clock, std::ref(channel), Settings(), stop);
        EXPECT_FALSE(m.reading);
        EXPECT_NE(m.reason.find(c.reason), std::string::npos) << m.reason;
        EXPECT_EQ(m.noReply, c.noReply);
        if (std::string(c.what) == "drifting") {
            EXPECT_LE(clock.now, 5000 + 10000 + 500 + 50) << "gives up at its bound";
        }
    }
}

// On a terminal a technician moves the probe while watching: an open sensor is waited out like a
// channel not yet steady, shown live, and fails the point only when it lasts to the bound.
TEST(CheckPartsTest, WatchedOnATerminalAnOpenSensorIsWaitedOut) {
    const struct {
        const char* what;
        std::deque<double> values;
        bool reading;
        const char* reason;
    } cases[] = {
        {"open while the probe moves",
         {-2048, -2048, 100, 100, 100, 100, 100, 100, 100, 100},
         true,
         ""},
        {"open to the end", {-2048}, false, "open sensor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        ScriptedChannel channel(clock);
        channel.values = c.values;
        SettleSettings s = Settings();
        s.openEndsPoint = false;
        std::vector<std::string> shown;
        const Measured m =
            MeasurePoint(clock, std::ref(channel), s, std::atomic<bool>{false},
                         [&](double degrees, bool steady, int samples) {
                             shown.push_back(std::isnan(degrees) ? "open"
                                             : steady ? "steady " + std::to_string(samples)
                                                      : "settling");
                         });
        EXPECT_EQ(m.reading.has_value(), c.reading) << m.reason;
        EXPECT_NE(m.reason.find(c.reason), std::string::npos) << m.reason;
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), "open");
        EXPECT_EQ(shown.back(), c.reading ? "steady 3" : "open");
    }
}

TEST(CheckPartsTest, StopEndsTheWaitAtOnce) {
    VirtualClock clock;
    ScriptedChannel channel(clock);
    channel.values = {100};
    std::atomic<bool> stop{true};
    const Measured m = MeasurePoint(clock, std::ref(channel), Settings(), stop);
    EXPECT_TRUE(m.stopped);
    EXPECT_FALSE(m.reading);
    EXPECT_TRUE(channel.times.empty());
}

// A budget worked by hand: a reference of 0.05 °C at k = 2, readings of tenths, five samples
// 100.1 100.2 100.1 100.0 100.1 (s = 0.0707, of the mean 0.0316) and a range of 0.2 while steady:
//   reference      0.05 / 2        = 0.0250
//   resolution     0.05 / sqrt(3)  = 0.0289
//   repeatability  0.0707 / sqrt(5) = 0.0316
//   stability      0.1 / sqrt(3)   = 0.0577
//   combined sqrt(0.000625 + 0.000833 + 0.001 + 0.003333) = 0.0761, U = 0.152, stated 0.16.
TEST(Uncertainty, ABudgetWorkedByHandIsTheCertificatesToTheDigit) {
    BudgetInputs in;
    in.referenceValue = 0.05;
    in.referenceSource = "certificate C-1";
    in.resolution = 0.1;
    const Budget b = PointBudget(in, {100.1, 100.2, 100.1, 100.0, 100.1}, 0.2);
    ASSERT_TRUE(b.complete);
    ASSERT_EQ(b.terms.size(), 4u);
    const double standard[] = {0.025, 0.05 / std::sqrt(3.0), std::sqrt(0.005 / 5),
                               0.1 / std::sqrt(3.0)};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(b.terms[i].standard(), standard[i], 1e-12) << b.terms[i].name;
    EXPECT_NEAR(b.combined, std::sqrt(0.000625 + 0.0025 / 3 + 0.001 + 0.01 / 3), 1e-12);
    EXPECT_NEAR(b.expanded, 0.152206, 1e-6);
    EXPECT_DOUBLE_EQ(b.stated, 0.16);

    Certificate c;
    c.number = "23100-20261215-001";
    c.result = "PASS";
    CertificateRow r;
    r.item = "100.0 °C";
    r.found = "100.10 °C";
    r.foundError = "+0.10 °C";
    r.foundVerdict = "PASS";
    r.tolerance = "±0.50 °C";
    r.foundU = TwoDigitText(b.stated) + " °C";
    r.foundTur = "3.1 (low)";
    c.rows.push_back(r);
    c.budgets.push_back({"100.0 °C, as found", "°C", b, {}, {}});
    const std::string html = CertificatesHtml({c});
    for (const char* shown :
         {">0.16 °C</td>", "0.0250 °C", "0.0289 °C", "0.0316 °C", "0.0577 °C", "0.0761 °C",
          "0.152 °C, stated 0.16 °C", "normal, k = 2", "rectangular", "3.1 (low)"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    // Without the reference's uncertainty no U is stated: the budget would leave out its largest
    // term.
    EXPECT_FALSE(PointBudget(BudgetInputs{}, {100.0, 100.0}, 0).complete);
}

TEST(Uncertainty, StatedRoundedUpToTwoSignificantDigits) {
    const struct {
        double value, stated;
        const char* text;
    } cases[] = {{0.0577, 0.058, "0.058"}, {0.152206, 0.16, "0.16"}, {0.058, 0.058, "0.058"},
                 {0.1, 0.1, "0.10"},       {1.234, 1.3, "1.3"},      {12.01, 13, "13"}};
    for (const auto& c : cases) {
        EXPECT_NEAR(RoundUpTwoDigits(c.value), c.stated, 1e-12) << c.value;
        EXPECT_EQ(TwoDigitText(RoundUpTwoDigits(c.value)), c.text) << c.value;
    }
}

// The four outcomes of a guard band of U at the edges of ±tolerance, either sign, and the simple
// rule's two at the same errors. T = 0.5, U = 0.12.
TEST(Uncertainty, TheDecisionAtTheEdgesOfToleranceAndU) {
    const struct {
        double error;
        Decision guarded, simple;
    } cases[] = {
        {0.0, Decision::kPass, Decision::kPass},
        {0.38, Decision::kPass, Decision::kPass},  // T - U, the edge included
        {0.39, Decision::kConditionalPass, Decision::kPass},
        {0.5, Decision::kConditionalPass, Decision::kPass},  // T
        {0.51, Decision::kConditionalFail, Decision::kFail},
        {0.62, Decision::kConditionalFail, Decision::kFail},  // T + U
        {0.63, Decision::kFail, Decision::kFail},
    };
    for (const auto& c : cases) {
        for (const double sign : {1.0, -1.0}) {
            // The error as a difference of decimals, with its binary residue.
            const double error = (100.0 + sign * c.error) - 100.0;
            SCOPED_TRACE(error);
            EXPECT_EQ(Decide(DecisionRule::kGuarded, error, 0.5, 0.12), c.guarded);
            EXPECT_EQ(Decide(DecisionRule::kSimple, error, 0.5, 0.12), c.simple);
        }
    }
    // U larger than the tolerance: nothing can pass under a guard band.
    EXPECT_EQ(Decide(DecisionRule::kGuarded, 0.0, 0.1, 0.2), Decision::kConditionalPass);
    EXPECT_EQ(DecisionText(Worst(Decision::kConditionalPass, Decision::kPass)), "conditional pass");
}

}  // namespace
}  // namespace qx71

/*
 * Builds the uncertainty budget of a measured point and turns an error into a verdict. GivenTerms
 * copies what the laboratory states into BudgetInputs, PointBudget adds the terms that come from
 * the readings and combines them, and its stated value is what Decide expects as U. Rounding,
 * wording and the choice of the worse verdict are separate functions. They hold no state, so the
 * order of calls follows from the data alone.
 */
#include "ctl/calibrate/Uncertainty.h"

#include <cmath>
#include <numeric>

#include "ctl/Text.h"
#include "ctl/calibrate/CheckMath.h"

namespace qx71 {

namespace {

// The experimental standard deviation of the mean of the samples; 0 for fewer than two.
double DeviationOfMean(const std::vector<double>& samples) {
    const auto n = static_cast<double>(samples.size());
    // With one sample n - 1 would be 0, and with none the mean itself would divide by zero.
    // Samples 10.0, 10.2 and 10.4 give a deviation of 0.2 and a result of about 0.115.
    if (samples.size() < 2)
        return 0;
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / n;
    double squares = 0;
    for (const double v : samples)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / (n - 1)) / std::sqrt(n);
}

BudgetTerm Term(std::string name, std::string source, double value, bool rectangular, double k) {
    BudgetTerm t;
    t.name = std::move(name);
    t.source = std::move(source);
    t.value = value;
    // The text and the divisor follow the same flag, so the printed distribution matches the
    // arithmetic. k plays no part in a rectangular term; callers pass 1 there.
    t.distribution = rectangular ? "rectangular" : "normal, k = " + TwoDigitText(k);
    t.divisor = rectangular ? std::sqrt(3.0) : k;
    return t;
}

}  // namespace

double UncertaintyTerm::standard() const {
    // k must not be 0. A value of 0.05 with k = 2 stands for 0.025, a half-width of 0.02 for about
    // 0.0115.
    return rectangular ? value / std::sqrt(3.0) : value / k;
}

BudgetInputs GivenTerms(const std::optional<UncertaintyTerm>& reference,
                        const std::string& instrument, const std::string& certificate,
                        const std::optional<UncertaintyTerm>& extra) {
    // The resolution, its source and the settled flag keep their defaults here; they are not part
    // of the given terms.
    BudgetInputs in;
    if (reference) {
        in.referenceValue = reference->value;
        in.referenceK = reference->k;
        in.referenceRectangular = reference->rectangular;
        in.referenceSource = "the " + instrument + "'s certificate" +
                             (certificate.empty() ? std::string() : " " + certificate);
    }
    if (extra) {
        in.extraValue = extra->value;
        in.extraK = extra->k;
        in.extraRectangular = extra->rectangular;
        in.extraSource = "given by the laboratory";
    }
    return in;
}

Budget PointBudget(const BudgetInputs& in, const std::vector<double>& samples,
                   double steadySpread) {
    Budget b;
    // The sums below are worked out even without a reference, so a caller has to look at complete
    // before stating the result.
    b.complete = in.referenceValue.has_value();
    if (in.referenceValue)
        b.terms.push_back(Term("reference", in.referenceSource, *in.referenceValue,
                               in.referenceRectangular, in.referenceK));
    BudgetTerm resolution =
        Term("resolution of the reading", in.resolutionSource, in.resolution / 2, true, 1);
    b.terms.push_back(resolution);
    // One reading has no spread to take a repeatability from.
    if (samples.size() >= 2) {
        BudgetTerm repeatability;
        repeatability.name = "repeatability";
        repeatability.source =
            "standard deviation of the mean of " + std::to_string(samples.size()) + " samples";
        // This is already a standard uncertainty, so the divisor stays at its default of 1.
        repeatability.value = DeviationOfMean(samples);
        repeatability.distribution = "normal (type A)";
        b.terms.push_back(repeatability);
    }
    if (in.settled)
        b.terms.push_back(Term("stability while settling",
                               "half the range of the readings while steady", steadySpread / 2,
                               true, 1));
    if (in.extraValue)
        b.terms.push_back(Term("laboratory's term", in.extraSource, *in.extraValue,
                               in.extraRectangular, in.extraK));
    // A reference of 0.05 at k = 2, a resolution of 0.1 and a steady spread of 0.1 give 0.025,
    // 0.0289 and 0.0289; combined 0.0479, expanded 0.0957, stated 0.096.
    double squares = 0;
    for (const BudgetTerm& t : b.terms)
        squares += t.standard() * t.standard();
    b.combined = std::sqrt(squares);
    b.expanded = b.k * b.combined;
    b.stated = RoundUpTwoDigits(b.expanded);
    return b;
}

double RoundUpTwoDigits(double value) {
    // The negated test also catches NaN, which the logarithm below could not handle.
    if (!(value > 0))
        return 0;
    // The step is one unit of the second significant digit: 0.1 for 9.96, which is 99.6 steps,
    // rounds up to 100 and gives 10.
    const double step = std::pow(10.0, std::floor(std::log10(value)) - 1);
    // A value already of two digits (0.058) stays as it is, whatever its binary residue.
    return std::ceil(value / step - 1e-6) * step;
}

std::string TwoDigitText(double value) {
    // The logarithm of 0 is minus infinity and has no int to be cast to.
    if (value == 0)
        return "0";
    const int decimals =
        std::max(0, 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))));
    std::string text = Fixed(value, decimals);
    // "2.0" for k reads as "2".
    if (text.find('.') != std::string::npos && value == std::round(value) && std::fabs(value) >= 1)
        text = Fixed(value, 0);
    return text;
}

Decision Decide(DecisionRule rule, double error, double tolerance, double stated) {
    if (rule == DecisionRule::kSimple)
        return WithinTolerance(error, tolerance) ? Decision::kPass : Decision::kFail;
    // When U exceeds the tolerance the guarded zone is empty and a conditional pass is the best
    // result. With tolerance 0.5 and U 0.1, errors of 0.35, 0.45, 0.55 and 0.65 give pass,
    // conditional pass, conditional fail and fail.
    if (tolerance - stated >= 0 && WithinTolerance(error, tolerance - stated))
        return Decision::kPass;
    if (!WithinTolerance(error, tolerance + stated))
        return Decision::kFail;
    return WithinTolerance(error, tolerance) ? Decision::kConditionalPass
                                             : Decision::kConditionalFail;
}

std::string DecisionText(Decision d) {
    switch (d) {
        case Decision::kPass:
            return "PASS";
        case Decision::kConditionalPass:
            return "conditional pass";
        case Decision::kConditionalFail:
            return "conditional fail";
        case Decision::kFail:
            break;
    }
    return "FAIL";
}

Decision Worst(Decision a, Decision b) {
    // Relies on the enumerators of Decision being declared from best to worst.
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// The wording has to change together with Decide, since it describes the same limits.
std::string RuleStatement(DecisionRule rule) {
    if (rule == DecisionRule::kSimple)
        return "Simple acceptance: a point passes when its error is within the tolerance; the "
               "uncertainty is not taken into account, and the ratio of the tolerance to the "
               "expanded uncertainty (TUR) is stated for each point.";
    return "Guarded acceptance with a guard band of the expanded uncertainty U: PASS when the "
           "error is within the tolerance less U, FAIL when it is beyond the tolerance plus U; "
           "between, the error is within the tolerance (conditional pass) or beyond it "
           "(conditional fail) but neither can be stated with a coverage probability of about "
           "95 %.";
}

}  // namespace qx71

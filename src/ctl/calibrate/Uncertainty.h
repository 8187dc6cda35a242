#pragma once
// The uncertainty of a point and the verdict it allows. The budget follows the calibration of
// temperature indicators by electrical simulation or comparison: the reference's certificate, the
// unit's resolution, the repeatability of the samples, the channel's stability while it settled
// and a term the laboratory adds; combined as the root sum of squares, expanded with k = 2. The
// decision rules are those of a stated pass/fail: simple acceptance (the error against the
// tolerance, with the ratio of tolerance to uncertainty stated) or a guard band of U, whose edges
// give conditional verdicts. Pure, so that a budget can be worked by hand against it.
#include <optional>
#include <string>
#include <vector>

namespace qx71 {

// A term of an uncertainty budget as a certificate or a lab states it: an expanded uncertainty with
// its coverage factor (U@k, k = 2 when not given), or the half-width of a rectangular
// distribution (A@rect).
struct UncertaintyTerm {
    double value = 0;
    double k = 2;
    bool rectangular = false;
    // The standard uncertainty it stands for.
    double standard() const;
};

// One line of a budget, every value in the unit of the point (°C, mA, V).
struct BudgetTerm {
    std::string name;          // "reference", "resolution", ...
    std::string source;        // where its value comes from, as the certificate says it
    double value = 0;          // as given: an expanded uncertainty, a half-width, a deviation
    std::string distribution;  // "normal, k = 2", "rectangular", "normal (type A)"
    double divisor = 1;        // value / divisor is the standard uncertainty
    double standard() const { return value / divisor; }
};

struct Budget {
    std::vector<BudgetTerm> terms;
    double combined = 0;  // the root sum of the squares of the standard uncertainties
    double k = 2;
    double expanded = 0;  // k * combined, unrounded
    double stated = 0;    // expanded rounded up to two significant digits: what is shown and judged
    bool complete = false;  // the reference's uncertainty was given: without it none is stated
};

// What a laboratory gives for every point of a run.
struct BudgetInputs {
    std::optional<double> referenceValue;  // an expanded uncertainty, or a half-width
    double referenceK = 2;
    bool referenceRectangular = false;
    std::string referenceSource;  // "reference certificate C-123", "--reference-uncertainty"
    double resolution = 0.1;      // the smallest step of the unit's reading
    std::string resolutionSource;
    std::optional<double> extraValue;
    double extraK = 2;
    bool extraRectangular = false;
    std::string extraSource;
    // The point was waited for until steady (check): its stability is a term. A loop point is
    // one reading of a forced output, without one.
    bool settled = true;
};

// The terms a run is given: the reference's (instrument names it, "reference" or "reference
// meter", with the number of its certificate when given) and the laboratory's own.
BudgetInputs GivenTerms(const std::optional<UncertaintyTerm>& reference,
                        const std::string& instrument, const std::string& certificate,
                        const std::optional<UncertaintyTerm>& extra);

// The budget of one point: samples are the readings averaged into it (their standard deviation
// of the mean is the repeatability), steadySpread the range of the readings while the point was
// steady (half of it, as a rectangular distribution, is the stability).
Budget PointBudget(const BudgetInputs& in, const std::vector<double>& samples, double steadySpread);

// The value rounded up (away from zero) to two significant digits: 0.0577 -> 0.058.
double RoundUpTwoDigits(double value);
// That value as text with its digits: 0.058 -> "0.058", 0.12 -> "0.12", 1.2 -> "1.2".
std::string TwoDigitText(double value);

enum class DecisionRule { kSimple, kGuarded };

enum class Decision { kPass, kConditionalPass, kConditionalFail, kFail };

// The verdict of an error against ±tolerance with the stated uncertainty U. Simple acceptance
// gives only kPass and kFail (|error| <= tolerance); a guard band passes within tolerance - U,
// fails beyond tolerance + U and says conditional between.
Decision Decide(DecisionRule rule, double error, double tolerance, double stated);

// "PASS", "conditional pass", "conditional fail", "FAIL".
std::string DecisionText(Decision d);

// The worst of two verdicts, for the result of a certificate.
Decision Worst(Decision a, Decision b);

// The rule as a certificate states it.
std::string RuleStatement(DecisionRule rule);

// The ratio of tolerance to stated uncertainty below which the uncertainty takes too much of the
// tolerance for a simple verdict to mean much.
inline constexpr double kLowTestUncertaintyRatio = 4.0;

}  // namespace qx71

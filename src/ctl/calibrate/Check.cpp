// check on a real port: a channel against a reference at points, and the offset that corrects it.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ctl/Text.h"
#include "ctl/calibrate/CheckMath.h"
#include "ctl/calibrate/Uncertainty.h"
#include "ctl/commands/Session.h"
#include "ctl/os/Console.h"
#include "ctl/records/Csv.h"
#include "ctl/records/Report.h"
#include "ctl/store/RecordKeeper.h"
#include "ctl/watch/SystemClock.h"

namespace qx71 {

namespace {

// One line of input without its line end; false at the end of the input. Long lines are cut: a
// reference value is short, and a stray file must not fill the memory.
bool ReadInputLine(std::FILE* in, std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < 200)
            line.push_back(static_cast<char>(c));
    }
    return any;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Signed(double value) {
    const std::string text = Fixed(value, 2);
    return text.starts_with('-') || text == "0.00" ? text : "+" + text;
}

std::string OffsetText(int tenths) {
    return Fixed(tenths / 10.0, 1);
}

// A reference further than this from its point is taken for a typing slip (°C): a bath or a
// calibrator is set within a degree or two of the point it is asked for.
constexpr double kDefaultMaxDeviation = 5.0;
// How long a point may take to settle while a technician watches its reading on a terminal.
constexpr int kTerminalSettleBoundMs = 30 * 60 * 1000;
// An adjustment of more than this share of what the offset can correct either way (12.8 °C) is
// said on the certificate: a sensor that far off, or wired wrong, is not made good by an offset.
constexpr double kLargeAdjustmentShare = 0.5;

// What the certificate and the verdict say of an adjustment from before to after (tenths); empty
// when it is not large.
std::string LargeAdjustment(int beforeTenths, int afterTenths) {
    const double moved = std::abs(afterTenths - beforeTenths) / 10.0;
    const double reach = -kOffsetMinTenths / 10.0;
    if (moved <= kLargeAdjustmentShare * reach + 1e-9)
        return {};
    return "the adjustment of " + Fixed(moved, 1) + " °C is more than half of the ±" +
           Fixed(reach, 1) +
           " °C an offset can correct: the sensor or its wiring may need "
           "attention";
}

struct PointResult {
    double nominal = 0;
    std::string typed;  // the reference's reading exactly as typed
    std::optional<double> reference;
    std::optional<double> reading;
    std::vector<double> samples;
    double steadySpread = 0;
    bool pass = false;
    std::string reason;
    Budget budget;  // complete only with the reference's uncertainty given
    Decision decision = Decision::kFail;
    std::string readingsAt;   // when the last sample was taken
    std::string referenceAt;  // when the reference's reading was typed
    double error() const { return *reading - *reference; }
};

// The reference as the record and the certificate show it: as typed, so that 0.896 is never
// shown as 0.90; Enter on a terminal took the nominal, and says so.
std::string ReferenceShown(const PointResult& p) {
    if (!p.reference)
        return {};
    return p.typed.empty() ? PointText(*p.reference) + " (Enter: the nominal)" : p.typed;
}

// A point's verdict as the certificate and the record give it: a conditional one under a guard
// band is said as such, never as a PASS.
std::string VerdictOf(const PointResult& p) {
    return p.pass                                                      ? std::string("PASS")
           : p.reading && p.reference && p.decision != Decision::kFail ? DecisionText(p.decision)
                                                                       : std::string("FAIL");
}

class CheckRun {
  public:
    CheckRun(const Invocation& inv, ToolContext& ctx, Session* s, CertificateReport& report,
             RecordKeeper& records)
        : inv_(inv), ctx_(ctx), s_(*s), report_(report), records_(records) {}

    int run(const std::vector<double>& points, CsvFile* record);
    void portFailed(int code) {
        openCode_ = code;
        reached_ = false;
    }
    // The certificate of the run as far as it went; false when no unit was known to certify.
    bool certify(const std::vector<double>& points, int code);

  private:
    enum class Input { Value, NotNumber, Blank, TooFar, Ended, Skipped };
    // The reference's reading once the channel is steady at reading.
    Input reference(double nominal, double reading, double& value, std::string& typed);
    // Every point once; nullopt when the run ended early (code set).
    std::optional<std::vector<PointResult>> phase(const std::string& name,
                                                  const std::vector<double>& points, int& code);
    void row(const PointResult& p, const std::string& phase);
    // A row of the offset's write: before it is sent (it may have taken effect from then on), and
    // with its outcome.
    void writeRow(int newTenths, const std::string& reason);
    void append(std::vector<std::string> fields);

    // The verdict line, and the reason the certificate gives.
    // hint is said on the output only: a certificate carries no advice about the command line.
    int verdict(bool pass, const std::string& why, const std::string& hint = {});
    // The point kept in the store before it is claimed; false when the store failed (code set).
    bool store(const PointResult& p, const std::string& phase, int& code);
    // How far a reference may be from its point before it is taken for a typing slip.
    double MaxDeviation() const { return inv_.maxDeviation.value_or(kDefaultMaxDeviation); }
    // Writes the offset as found back after a failed as-left check; what became of it, for the
    // verdict. code is set when it could not be done.
    std::string putBack(int& code);

    const Invocation& inv_;
    ToolContext& ctx_;
    Session& s_;
    CertificateReport& report_;
    RecordKeeper& records_;
    bool reached_ = true;                     // false: the port could not be opened
    std::optional<Certificate> certificate_;  // begun once the unit is known, or known silent
    std::vector<PointResult> found_, left_;   // as far as each phase went
    std::string why_;                         // the result's reason
    CsvFile* record_ = nullptr;
    bool recordFailed_ = false;
    bool interactive_ = false;
    const Parameter* channel_ = nullptr;
    const Parameter* offset_ = nullptr;
    std::string channelNumber_;
    std::string hwId_;
    int offsetBefore_ = 0;
    int offsetAfter_ = 0;
    bool offsetKnown_ = false;
    std::string unitStation_;         // the station address the unit holds
    std::optional<int> triedTenths_;  // an adjustment put back: the offset the as-left points had
    int openCode_ = kExitOk;          // why the port could not be opened, when it could not
    SettleSettings settle_;
    SystemClock clock_;
    DecisionRule rule_ = DecisionRule::kSimple;
    BudgetInputs budgetInputs_;
};

CheckRun::Input CheckRun::reference(double nominal, double reading, double& value,
                                    std::string& typed) {
    const std::string point = PointText(nominal);
    for (;;) {
        if (interactive_) {
            std::fprintf(ctx_.out,
                         "channel %s is steady at %s °C; type the reference's reading now "
                         "(Enter: %s): ",
                         channelNumber_.c_str(), Fixed(reading, 2).c_str(), point.c_str());
            std::fflush(ctx_.out);
        }
        std::string line;
        if (!ReadInputLine(ctx_.in, line))
            return Input::Ended;
        typed = Trimmed(line);
        if (typed.empty() && interactive_) {
            // Enter on a terminal takes the nominal, as the question offers; the record says so.
            value = nominal;
            return Input::Value;
        }
        if (typed.empty())
            return Input::Blank;
        if (const auto v = ParseDecimal(typed); v && std::fabs(*v) <= 3276.7) {
            value = *v;
            if (std::fabs(*v - nominal) <= MaxDeviation() + 1e-9)
                return Input::Value;
            // Far from the point the bath or calibrator was set to: a typing slip, most likely,
            // which an offset computed from it would write into the unit.
            if (!interactive_)
                return Input::TooFar;
            std::fprintf(ctx_.out,
                         "%s is %s °C from %s °C, more than --max-deviation %s °C; type the "
                         "reading again\n",
                         Printable(typed).c_str(), Fixed(std::fabs(*v - nominal), 2).c_str(),
                         point.c_str(), Fixed(MaxDeviation(), 2).c_str());
            continue;
        }
        if (!interactive_)
            return Input::NotNumber;
        std::fprintf(ctx_.out, "'%s' is not a temperature in degrees C, such as %s\n",
                     Printable(typed).c_str(), point.c_str());
    }
}

void CheckRun::row(const PointResult& p, const std::string& phase) {
    if (!record_ || recordFailed_)
        return;
    const auto number = [](const std::optional<double>& v) { return v ? Fixed(*v, 2) : ""; };
    const auto exact = [](const std::optional<double>& v) { return v ? ExactText(*v) : ""; };
    const std::string error = p.reading && p.reference ? ErrorText(p.error(), *inv_.tolerance) : "";
    // As found, the offset after the run is not known yet: only what held while it was measured.
    const bool asFound = phase == "as found";
    const bool measured = p.reading && p.reference;
    std::string samples;
    for (const double v : p.samples)
        samples += (samples.empty() ? "" : " ") + ExactText(v);
    // Another device answered station 0 too: what was read of the unit may be that device's.
    const bool unsure = s_.link->otherDeviceHeard();
    const auto known = [unsure](std::string text) { return unsure ? std::string() : text; };
    std::vector<std::string> fields = {IsoTime(WallMs()), s_.name, s_.device,
                                       std::to_string(s_.station), known(hwId_)};
    for (std::string& f : CertificateFields(*certificate_))
        fields.push_back(std::move(f));
    for (std::string f :
         {known(certificate_->sensor),
          std::string(channel_->name),
          std::string("°C"),
          Fixed(p.nominal, 2),
          ReferenceShown(p),
          known(number(p.reading)),
          known(error),
          Fixed(*inv_.tolerance, 2),
          unsure ? std::string("FAIL") : VerdictOf(p),
          phase,
          known(offsetKnown_ ? OffsetText(offsetBefore_) : std::string()),
          known(asFound || !offsetKnown_ ? std::string() : OffsetText(offsetAfter_)),
          unsure ? "more than one device answers station 0" : p.reason,
          p.typed,
          exact(p.reference),
          known(exact(p.reading)),
          known(p.reading && p.reference ? ExactText(p.error()) : ""),
          known(samples),
          known(measured && p.budget.complete ? TwoDigitText(p.budget.stated) : ""),
          std::string(rule_ == DecisionRule::kGuarded ? "guarded" : "simple")})
        fields.push_back(std::move(f));
    append(std::move(fields));
}

void CheckRun::writeRow(int newTenths, const std::string& reason) {
    if (!record_ || recordFailed_)
        return;
    std::vector<std::string> fields = {IsoTime(WallMs()), s_.name, s_.device,
                                       std::to_string(s_.station), hwId_};
    for (std::string& f : CertificateFields(*certificate_))
        fields.push_back(std::move(f));
    for (std::string f :
         {certificate_->sensor, std::string(channel_->name), std::string("°C"), std::string(),
          std::string(), std::string(), std::string(), Fixed(*inv_.tolerance, 2), std::string(),
          std::string("offset write"), OffsetText(offsetBefore_), OffsetText(newTenths), reason})
        fields.push_back(std::move(f));
    fields.resize(fields.size() + 6);  // no point: the exact values and U stay empty
    fields.emplace_back(rule_ == DecisionRule::kGuarded ? "guarded" : "simple");
    append(std::move(fields));
}

void CheckRun::append(std::vector<std::string> fields) {
    const std::string e = record_->append(fields);
    if (!e.empty()) {
        recordFailed_ = true;
        PrintError(ctx_, e, "the check goes on; its rows after this one are not in the record");
    }
}

std::optional<std::vector<PointResult>> CheckRun::phase(const std::string& name,
                                                        const std::vector<double>& points,
                                                        int& code) {
    std::vector<PointResult>& results = name == "as found" ? found_ : left_;
    for (const double nominal : points) {
        PointResult p;
        p.nominal = nominal;
        // The channel settles first and its samples are taken; the reference is read after, so
        // that both are of the same moment of the bath or calibrator.
        if (interactive_) {
            std::fprintf(ctx_.out,
                         "bring channel %s to %s °C; the reading follows until it is steady\n",
                         channelNumber_.c_str(), PointText(nominal).c_str());
            std::fflush(ctx_.out);
        }
        Transaction last;
        const auto read = [&]() {
            ChannelRead r;
            last = ReadOne(s_, *channel_);
            if (last.status != LinkStatus::Ok)
                return r;
            const auto raw = static_cast<std::int16_t>(last.value);
            r.kind = raw == kSensorOpenMark ? ChannelRead::Kind::Open : ChannelRead::Kind::Value;
            r.degrees = raw / 10.0;
            return r;
        };
        // On a terminal the technician watches the reading and stops with Ctrl+C: a bath may take
        // half an hour to come to its point.
        SettleSettings settle = settle_;
        if (interactive_) {
            settle.boundMs = std::max(settle.boundMs, kTerminalSettleBoundMs);
            settle.openEndsPoint = false;
        }
        const OnReading live = [&](double degrees, bool steady, int samples) {
            if (!interactive_)
                return;
            std::fprintf(ctx_.out, "\r  %s %s, %s   ", std::string(channel_->name).c_str(),
                         std::isnan(degrees) ? "open sensor" : (Fixed(degrees, 1) + " °C").c_str(),
                         !steady ? "settling"
                                 : ("steady, sample " + std::to_string(samples) + " of " +
                                    std::to_string(settle.samples))
                                       .c_str());
            std::fflush(ctx_.out);
        };
        IWatchClock& clock = ctx_.sampleClock ? *ctx_.sampleClock : clock_;
        const Measured m = MeasurePoint(clock, read, settle, StopOnSignal::Raised(), live);
        if (interactive_) {
            std::fprintf(ctx_.out, "\n");
            std::fflush(ctx_.out);
        }
        p.readingsAt = IsoTime(WallMs());
        if (m.noReply || m.stopped) {
            p.reason = m.reason;
            if (int c = kExitOk; !store(p, name, c)) {
                code = c;
                return std::nullopt;
            }
            row(p, name);
            results.push_back(p);
            why_ = (m.stopped ? "stopped at " : "no reply at ") + PointText(nominal) + " °C (" +
                   name + ")";
            if (m.stopped) {
                PrintError(ctx_, "stopped at " + PointText(nominal) + " °C (" + name + ")",
                           "the points after it were not checked");
                code = kExitReadBackDiffers;
            } else {
                code =
                    ReportTransaction(ctx_, s_, last, "the read of " + std::string(channel_->name));
            }
            return std::nullopt;
        }
        p.reading = m.reading;
        p.samples = m.samples;
        p.steadySpread = m.steadySpread;
        p.reason = m.reason;
        // Every point takes its line of input, read or not, so that the references that follow
        // stay with their points.
        double ref = 0;
        std::string typed;
        const Input input = !p.reading && interactive_
                                ? Input::Skipped
                                : reference(nominal, p.reading.value_or(nominal), ref, typed);
        p.typed = typed;
        p.referenceAt = IsoTime(WallMs());
        switch (input) {
            case Input::Ended:
                if (os::StopEndedInput()) {
                    why_ = "stopped at " + PointText(nominal) + " °C (" + name + ")";
                    PrintError(ctx_, why_, "the points after it were not checked");
                    code = kExitReadBackDiffers;
                    return std::nullopt;
                }
                why_ = "standard input ended before the reference for " + PointText(nominal) +
                       " °C (" + name + ")";
                PrintError(ctx_, why_,
                           offsetAfter_ == offsetBefore_
                               ? "give one reference value per point; nothing was written"
                               : "give one reference value per point, as found and as left; " +
                                     std::string(offset_->name) + " was written as " +
                                     OffsetText(offsetAfter_) + " °C");
                code = offsetAfter_ == offsetBefore_ ? kExitUsage : kExitReadBackDiffers;
                return std::nullopt;
            case Input::NotNumber:
                p.reason = "the reference '" + Printable(typed) + "' is not a number";
                break;
            case Input::TooFar:
                p.reason = "the reference " + Printable(typed) + " is " +
                           Fixed(std::fabs(ref - nominal), 2) + " °C from the point, more than " +
                           "the " + Fixed(MaxDeviation(), 2) +
                           " °C a reference may be from it: a likely typing slip";
                break;
            case Input::Blank:
                // Only a terminal's Enter takes the nominal: a blank line from a program or a
                // file is no reading of the reference.
                p.reason = "no reference given";
                break;
            case Input::Skipped:
                p.referenceAt.clear();
                break;
            case Input::Value:
                p.reference = ref;
                break;
        }
        if (p.reading && p.reference) {
            p.budget = PointBudget(budgetInputs_, p.samples, p.steadySpread);
            if (p.budget.complete || rule_ == DecisionRule::kSimple) {
                p.decision = Decide(rule_, p.error(), *inv_.tolerance,
                                    p.budget.complete ? p.budget.stated : 0);
                p.pass = p.decision == Decision::kPass;
                if (p.decision == Decision::kFail)
                    p.reason = "error beyond ±" + Fixed(*inv_.tolerance, 2) + " °C" +
                               (rule_ == DecisionRule::kGuarded
                                    ? " plus U " + TwoDigitText(p.budget.stated) + " °C"
                                    : "");
                else if (!p.pass)
                    p.reason = DecisionText(p.decision) + ": the error is " +
                               (p.decision == Decision::kConditionalPass ? "within" : "beyond") +
                               " ±" + Fixed(*inv_.tolerance, 2) + " °C, by less than U " +
                               TwoDigitText(p.budget.stated) + " °C";
            }
        } else if (p.reason.empty()) {
            p.reason = "no reading";
        }
        // A reading is printed and recorded only once no other device can have given it.
        if (int c = kExitOk; !Concluded(ctx_, s_, c)) {
            why_ = "more than one device answers station 0";
            code = c;
            return std::nullopt;
        }
        if (!store(p, name, code))
            return std::nullopt;
        std::string line = name + "  " + PointText(nominal) + " °C: ";
        if (p.reference)
            line += "reference " + ReferenceShown(p) + ", ";
        if (p.reading)
            line +=
                "reading " + Fixed(*p.reading, 2) +
                (p.reference ? ", error " + ErrorText(p.error(), *inv_.tolerance) + " °C" : "") +
                (p.reference && p.budget.complete ? ", U " + TwoDigitText(p.budget.stated) + " °C"
                                                  : "") +
                ", ";
        line +=
            p.pass ? "PASS"
            : p.decision == Decision::kConditionalPass || p.decision == Decision::kConditionalFail
                ? DecisionText(p.decision)
                : "FAIL";
        if (!p.pass)
            line += " (" + p.reason + ")";
        std::fprintf(ctx_.out, "%s\n", line.c_str());
        std::fflush(ctx_.out);
        row(p, name);
        results.push_back(p);
    }
    return results;
}

bool CheckRun::store(const PointResult& p, const std::string& phase, int& code) {
    store::Point point;
    point.channel = channelNumber_ == "2" ? 2 : 1;
    point.phase = phase == "as found" ? store::Phase::kAsFound : store::Phase::kAsLeft;
    point.nominal = p.nominal;
    point.referenceText = p.typed;
    point.reference = p.reference;
    point.samples = p.samples;
    point.mean = p.reading;
    if (p.reading && p.reference)
        point.error = p.error();
    point.tolerance = *inv_.tolerance;
    point.verdict = p.pass ? store::Verdict::kPass : store::Verdict::kFail;
    if (records_.addPoint(point))
        return true;
    // As a stop would: the points after it are not taken, what was written stays as it is.
    why_ = records_.failure();
    PrintError(ctx_, why_, "the points after it were not checked");
    code = kExitStore;
    return false;
}

int CheckRun::verdict(bool pass, const std::string& why, const std::string& hint) {
    if (int code = kExitOk; !Concluded(ctx_, s_, code)) {
        why_ = "more than one device answers station 0";
        return code;
    }
    // Under a guard band the worst point may be conditional: said as such, never as a PASS.
    Decision worst = Decision::kPass;
    for (const PointResult& p : left_.empty() ? found_ : left_)
        worst = Worst(worst, p.reading && p.reference ? p.decision : Decision::kFail);
    const std::string label =
        pass ? "PASS"
        : worst == Decision::kConditionalPass || worst == Decision::kConditionalFail
            ? DecisionText(worst)
            : "FAIL";
    std::fprintf(ctx_.out, "%s: %s%s\n", label.c_str(), why.c_str(), hint.c_str());
    why_ = why;
    return pass && !recordFailed_ ? kExitOk : kExitReadBackDiffers;
}

bool AllPass(const std::vector<PointResult>& results) {
    for (const PointResult& p : results) {
        if (!p.pass)
            return false;
    }
    return true;
}

int CheckRun::run(const std::vector<double>& points, CsvFile* record) {
    record_ = record;
    interactive_ = os::IsTerminal(ctx_.in);
    channel_ = FindParameter(inv_.args[0]);
    channelNumber_ = inv_.args[0].substr(2);
    offset_ = FindParameter("offset" + channelNumber_);
    if (inv_.settleDelta) {
        settle_.delta = *inv_.settleDelta;
        settle_.settleMs = inv_.settleMs;
    }
    settle_.boundMs = std::max(60000, 3 * settle_.settleMs);
    if (inv_.samples)
        settle_.samples = inv_.samples;
    rule_ = inv_.decision == "guarded" ? DecisionRule::kGuarded : DecisionRule::kSimple;
    const Laboratory* lab = report_.signoff().lab ? &*report_.signoff().lab : nullptr;
    budgetInputs_ = GivenTerms(inv_.referenceUncertainty, "reference", inv_.referenceCertificate,
                               inv_.uncertaintyExtra);
    budgetInputs_.resolution = lab ? lab->resolution : 0.1;
    budgetInputs_.resolutionSource = "reading step " + ExactText(budgetInputs_.resolution) + " °C" +
                                     (lab && lab->resolutionGiven ? " (the laboratory's settings)"
                                                                  : " (the module shows tenths)");

    const std::string title = "accuracy check of " + std::string(channel_->name);
    // A run that never reached the unit still ends with its certificate: FAIL, and why.
    const auto unreached = [&](int code) {
        certificate_ = report_.start(title, hwId_);
        why_ = std::string(code == kExitPortUnusable ? "the port failed" : "no reply") +
               " before the unit was read: nothing was measured or written";
        for (const double nominal : points) {
            PointResult p;
            p.nominal = nominal;
            p.reason = why_;
            row(p, "as found");
        }
        return code;
    };
    int code = kExitOk;
    if (!reached_)
        return unreached(openCode_);
    const auto hw = ReadParameter(ctx_, s_, *FindParameter("hw_id"), code);
    if (!hw)
        return unreached(code);
    hwId_ = std::to_string(*hw);
    s_.hardware = hwId_;  // for the audit log
    const Parameter& sensorParameter = *FindParameter("sensor");
    const auto sensor = ReadParameter(ctx_, s_, sensorParameter, code);
    if (!sensor)
        return unreached(code);
    // The unit's own address, which station 0 does not tell: it names the unit on its bus.
    const auto station = ReadParameter(ctx_, s_, *FindParameter("station"), code);
    if (!station)
        return unreached(code);
    unitStation_ = std::to_string(*station);
    certificate_ = report_.start(title, hwId_);
    certificate_->sensor = FormatValue(sensorParameter, *sensor);
    s_.certificate = certificate_->number;
    if (records_.failed() || (records_.active() && certificate_->number.empty())) {
        why_ = records_.failure();
        PrintError(ctx_, why_, "nothing was measured or written");
        return kExitStore;
    }
    const auto offset = ReadParameter(ctx_, s_, *offset_, code);
    if (!offset)
        return code;
    offsetBefore_ = offsetAfter_ = static_cast<std::int16_t>(*offset);
    offsetKnown_ = true;
    if (!Concluded(ctx_, s_, code)) {
        why_ = "more than one device answers station 0";
        return code;
    }
    std::fprintf(ctx_.out,
                 "check %s on %s, station %d, hardware number %s, %s %s °C, tolerance ±%s °C\n",
                 std::string(channel_->name).c_str(), Where(s_).c_str(), s_.station, hwId_.c_str(),
                 std::string(offset_->name).c_str(), OffsetText(offsetBefore_).c_str(),
                 Fixed(*inv_.tolerance, 2).c_str());
    std::fflush(ctx_.out);

    const auto found = phase("as found", points, code);
    if (!found)
        return code;
    if (AllPass(*found))
        return verdict(true, "every point within ±" + Fixed(*inv_.tolerance, 2) +
                                 " °C as found; nothing was written");
    if (!inv_.adjust)
        return verdict(false,
                       "as found, a point is out of tolerance or has no reading; nothing "
                       "was written",
                       " (--adjust corrects the offset)");
    std::vector<double> errors;
    for (const PointResult& p : *found) {
        if (!p.reading || !p.reference)
            return verdict(false, "no offset can be computed: at " + PointText(p.nominal) + " °C " +
                                      p.reason + "; nothing was written");
        errors.push_back(p.error());
    }
    // One offset moves every point alike: errors that spread over more than twice the tolerance
    // cannot all be brought within it, and an offset written for them would only move the FAIL.
    const auto [low, high] = std::minmax_element(errors.begin(), errors.end());
    if (*high - *low > 2 * *inv_.tolerance + 1e-9)
        return verdict(false, "not correctable by an offset: as found the errors spread over " +
                                  Fixed(*high - *low, 2) + " °C, more than twice the tolerance; " +
                                  "check the sensor and its wiring; nothing was written");
    const OffsetCorrection c = CorrectOffset(offsetBefore_, MeanError(errors));
    if (!c.inRange)
        return verdict(false, "the mean error " + Signed(MeanError(errors)) + " °C needs " +
                                  std::string(offset_->name) + " " + OffsetText(c.newTenths) +
                                  " °C, beyond its range -12.8..12.7; the sensor or the module "
                                  "needs attention, nothing was written");
    // From the moment it is sent the offset may have changed: the record says so first.
    writeRow(c.newTenths,
             "sent to the module: it may hold " + OffsetText(c.newTenths) + " °C from here on");
    const auto sent =
        RecordedWrite(ctx_, s_, offset_->address,
                      static_cast<std::uint16_t>(static_cast<std::int16_t>(c.newTenths)),
                      Shown(*offset_, static_cast<std::uint16_t>(offsetBefore_)), code);
    if (!sent) {
        why_ = records_.failure();
        return code;
    }
    const Transaction& t = *sent;
    if (t.status != LinkStatus::Ok) {
        writeRow(c.newTenths,
                 t.status == LinkStatus::Exception
                     ? "refused by the module: it keeps " + OffsetText(offsetBefore_) + " °C"
                     : "no valid reply: whether the module took it is unknown");
        return ReportTransaction(ctx_, s_, t, "the write of " + std::string(offset_->name));
    }
    const auto back = ReadParameter(ctx_, s_, *offset_, code);
    if (!back)
        return code;
    offsetAfter_ = static_cast<std::int16_t>(*back);
    writeRow(offsetAfter_, offsetAfter_ == c.newTenths
                               ? "written and read back"
                               : "read back " + OffsetText(offsetAfter_) + " °C after " +
                                     OffsetText(c.newTenths) + " °C was written");
    if (offsetAfter_ != c.newTenths) {
        why_ = std::string(offset_->name) + ": wrote " + OffsetText(c.newTenths) +
               " °C but read back " + OffsetText(offsetAfter_) + " °C";
        PrintError(ctx_,
                   std::string(offset_->name) + ": wrote " + OffsetText(c.newTenths) +
                       " °C but read back " + OffsetText(offsetAfter_) + " °C",
                   "the module keeps its own value; check it with qx71ctl read " +
                       std::string(offset_->name));
        return kExitReadBackDiffers;
    }
    std::fprintf(ctx_.out, "%s: %s -> %s °C, written and read back (mean error %s °C)\n",
                 std::string(offset_->name).c_str(), OffsetText(offsetBefore_).c_str(),
                 OffsetText(offsetAfter_).c_str(), Signed(MeanError(errors)).c_str());
    std::fflush(ctx_.out);
    std::string large = LargeAdjustment(offsetBefore_, offsetAfter_);
    if (!large.empty())
        large.insert(0, "; ");
    const auto left = phase("as left", points, code);
    if (!left) {
        // An adjustment whose as-left check did not finish was never shown to be better than
        // what was found: it is put back as a failed one is, unless it is to be kept. Not when
        // the store failed: no write is sent that is not kept first.
        if (!inv_.keepAdjustment && code != kExitStore && !records_.failed()) {
            int c = kExitOk;
            why_ += (why_.empty() ? "" : "; ") + putBack(c);
        }
        return code;
    }
    if (AllPass(*left))
        return verdict(true, "every point within ±" + Fixed(*inv_.tolerance, 2) + " °C as left, " +
                                 std::string(offset_->name) + " " + OffsetText(offsetAfter_) +
                                 " °C" + large);
    if (!inv_.keepAdjustment) {
        int c = kExitOk;
        const std::string back = putBack(c);
        const int v =
            verdict(false, "as left, a point is out of tolerance or has no reading; " + back,
                    triedTenths_ ? " (--keep-adjustment keeps an adjustment)" : "");
        return c == kExitOk ? v : c;
    }
    return verdict(false, "as left, a point is out of tolerance or has no reading; " +
                              std::string(offset_->name) + " was written as " +
                              OffsetText(offsetAfter_) + " °C and kept at the operator's request" +
                              large);
}

std::string CheckRun::putBack(int& code) {
    // An adjustment that did not pass is not left in the unit: it may be worse than before.
    const std::string name(offset_->name);
    const int adjusted = offsetAfter_;
    writeRow(offsetBefore_, "sent to put the offset back as found: it may hold " +
                                OffsetText(offsetBefore_) + " °C from here on");
    const auto sent = RecordedWrite(
        ctx_, s_, offset_->address,
        static_cast<std::uint16_t>(static_cast<std::int16_t>(offsetBefore_)),
        Shown(*offset_, static_cast<std::uint16_t>(static_cast<std::int16_t>(adjusted))), code);
    std::optional<std::uint16_t> back;
    if (sent && sent->status == LinkStatus::Ok)
        back = ReadParameter(ctx_, s_, *offset_, code);
    else if (sent)
        code = ReportTransaction(ctx_, s_, *sent, "putting " + name + " back");
    if (back)
        offsetAfter_ = static_cast<std::int16_t>(*back);
    if (back && offsetAfter_ == offsetBefore_) {
        triedTenths_ = adjusted;
        writeRow(offsetAfter_, "put back as found and read back");
        std::fprintf(ctx_.out, "%s put back to %s °C as found\n", name.c_str(),
                     OffsetText(offsetBefore_).c_str());
        std::fflush(ctx_.out);
        return name + " was put back to " + OffsetText(offsetBefore_) + " °C as found";
    }
    writeRow(offsetAfter_, "not put back: whether the module holds " + OffsetText(offsetBefore_) +
                               " °C is not known");
    PrintError(ctx_, name + " could not be put back to " + OffsetText(offsetBefore_) + " °C",
               "put it back with qx71ctl set " + name + "=" + OffsetText(offsetBefore_));
    if (code == kExitOk)
        code = kExitReadBackDiffers;
    return name + " could not be put back to " + OffsetText(offsetBefore_) +
           " °C as found: what it holds is not known";
}

bool CheckRun::certify(const std::vector<double>& points, int code) {
    if (!certificate_)
        return true;
    Certificate& c = *certificate_;
    c.port = s_.name;
    c.device = s_.device;
    c.station = std::to_string(s_.station);
    c.unitStation = unitStation_;
    c.serial = inv_.serial;
    c.assetTag = inv_.assetTag;
    c.calibrationDate = c.time.substr(0, 10);
    c.targetHeading = "Reference";
    c.details.emplace_back("Channel", std::string(channel_->name));
    if (!inv_.channels.empty())
        c.details.emplace_back("Channels in use", inv_.channels == "both"
                                                      ? std::string("ch1 and ch2")
                                                      : inv_.channels + " (the other not in use)");
    c.details.emplace_back("Tolerance", "±" + Fixed(*inv_.tolerance, 2) + " °C");
    std::string at;
    for (const double p : points)
        at += (at.empty() ? "" : ", ") + PointText(p);
    c.method = {
        {"Method",
         "comparison of the channel's reading with a reference at each point "
         "(electrical simulation or a bath), the reference read once the channel was "
         "steady"},
        {"Points", at + " °C"},
        {"Settle criterion", "every reading within ±" + Fixed(settle_.delta, 2) + " °C for " +
                                 Fixed(settle_.settleMs / 1000.0, 1) + " s"},
        {"Samples", std::to_string(settle_.samples) + " readings " +
                        std::to_string(settle_.intervalMs) + " ms apart, averaged"},
    };
    c.decisionRule = RuleStatement(rule_);
    c.result = code == kExitOk ? "PASS" : "FAIL";
    c.reason = why_.empty() && code != kExitOk ? "the check ended early" : why_;
    const std::string tolerance = "±" + Fixed(*inv_.tolerance, 2) + " °C";
    CertificateRow offset;
    offset.item = std::string(offset_->name);
    offset.found = offsetKnown_ ? OffsetText(offsetBefore_) + " °C" : std::string(kNoReading);
    offset.left = offsetKnown_ ? OffsetText(offsetAfter_) + " °C" : std::string(kNoReading);
    if (triedTenths_)
        offset.left += " (put back as found; the points as left were taken at " +
                       OffsetText(*triedTenths_) + " °C)";
    offset.changed = offsetAfter_ != offsetBefore_;
    c.rows.push_back(offset);
    const bool adjusted = !left_.empty() || offset.changed;
    std::vector<std::string> lowTur;
    const auto fill = [&](const PointResult* p, std::string& target, std::string& value,
                          std::string& error, std::string& u, std::string& tur,
                          std::string& verdict, std::string& reason, const char* phase) {
        if (!p) {
            value = std::string(kNoReading);
            verdict = "FAIL";
            reason += std::string(reason.empty() ? "" : "; ") + phase + ": not reached";
            return;
        }
        target = p->reference       ? ReferenceShown(*p) + " °C"
                 : p->typed.empty() ? std::string("none")
                                    : "not a number";
        // The reading keeps its resolution: tenths averaged give hundredths.
        value = WithUnit(p->reading, 2, "°C");
        if (p->reading && p->reference) {
            error = ErrorText(p->error(), *inv_.tolerance) + " °C";
            if (p->budget.complete) {
                u = TwoDigitText(p->budget.stated) + " °C";
                const double ratio = *inv_.tolerance / p->budget.stated;
                tur = Fixed(ratio, 1) + (ratio < kLowTestUncertaintyRatio ? " (low)" : "");
                if (ratio < kLowTestUncertaintyRatio)
                    lowTur.push_back(PointText(p->nominal) + " °C " + phase);
                c.budgets.push_back({PointText(p->nominal) + " °C, " + phase, "°C", p->budget,
                                     p->readingsAt, p->referenceAt});
            }
        }
        verdict = VerdictOf(*p);
        if (!p->pass)
            reason += std::string(reason.empty() ? "" : "; ") + phase + ": " + p->reason;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        CertificateRow r;
        r.item = PointText(points[i]) + " °C";
        r.tolerance = tolerance;
        fill(i < found_.size() ? &found_[i] : nullptr, r.target, r.found, r.foundError, r.foundU,
             r.foundTur, r.foundVerdict, r.reason, "as found");
        if (adjusted)
            fill(i < left_.size() ? &left_[i] : nullptr, r.leftTarget, r.left, r.leftError, r.leftU,
                 r.leftTur, r.leftVerdict, r.reason, "as left");
        c.rows.push_back(std::move(r));
    }
    if (!inv_.referenceUncertainty)
        c.notes.push_back("No uncertainty is stated: the reference's uncertainty was not given.");
    if (!lowTur.empty()) {
        std::string list;
        for (const std::string& t : lowTur)
            list += (list.empty() ? "" : ", ") + t;
        c.notes.push_back("The ratio of the tolerance to the uncertainty (TUR) is below " +
                          Fixed(kLowTestUncertaintyRatio, 0) + " at " + list +
                          ": the uncertainty takes a large share of the tolerance.");
    }
    if (std::string large = LargeAdjustment(offsetBefore_, offsetAfter_); !large.empty()) {
        large[0] = 'T';
        c.notes.push_back(large + ".");
    }
    // An adjusted unit that passes as left: what was out of tolerance as found is summed up, and
    // not listed among failures.
    if (c.result == "PASS" && adjusted && !left_.empty()) {
        std::string out;
        for (const PointResult& p : found_) {
            if (!p.pass)
                out += (out.empty() ? "" : ", ") + PointText(p.nominal) + " °C" +
                       (p.reading && p.reference
                            ? " (error " + ErrorText(p.error(), *inv_.tolerance) + " °C)"
                            : "");
        }
        c.adjusted = true;
        c.foundSummary = out + "; " + std::string(offset_->name) + " " + OffsetText(offsetBefore_) +
                         " -> " + OffsetText(offsetAfter_) + " °C";
    }
    return report_.add(c);
}

}  // namespace

int RunCheck(const Invocation& inv, ToolContext& ctx) {
    std::string error;
    const std::vector<double> points = ParsePoints(inv.points, error);
    if (points.empty()) {
        PrintError(ctx, error, "nothing was sent");
        return kExitUsage;
    }
    if (!inv.channels.empty() && inv.channels != "both" && inv.channels != inv.args[0]) {
        PrintError(ctx, "--channels " + inv.channels + " leaves " + inv.args[0] + " out of use",
                   "check a channel in use; nothing was sent");
        return kExitUsage;
    }
    CsvFile record;
    if (!inv.record.empty()) {
        const std::vector<std::string> rest = {
            "channel", "nominal", "reference",     "reading",      "error", "tolerance",
            "verdict", "phase",   "offset_before", "offset_after", "reason"};
        std::vector<std::string> earlier = RecordHeadColumns(false);
        earlier.insert(earlier.end(), rest.begin(), rest.end());
        std::vector<std::string> header = RecordHeadColumns();
        header.emplace_back("sensor");
        header.insert(header.end(), rest.begin(), rest.begin() + 1);
        header.emplace_back("unit");
        header.insert(header.end(), rest.begin() + 1, rest.end());
        // Every digit as measured and typed, so that a row reproduces its verdict.
        for (const char* c : {"reference_typed", "reference_exact", "reading_exact", "error_exact",
                              "samples", "uncertainty", "decision"})
            header.emplace_back(c);
        if (std::string e = OpenRecord(record, inv.record, header, earlier); !e.empty()) {
            PrintError(ctx, e, "nothing was sent");
            return kExitUsage;
        }
    }
    // The store first: a run is registered before anything is sent to its unit.
    RecordKeeper records;
    if (const int code = records.open(inv, ctx); code != kExitOk)
        return code;
    CertificateReport report;
    if (const int code = report.prepare(inv, ctx, &records); code != kExitOk)
        return code;
    if (!records.startRun(store::RunKind::kCheck, report.signoff()))
        return kExitStore;
    int code = kExitOk;
    auto s = OpenSession(inv, ctx, code);
    if (!s) {
        // The port cannot be opened: the run still ends with its certificate.
        Session none;
        none.name = none.device = inv.port;
        none.station = inv.station;
        CheckRun run(inv, ctx, &none, report, records);
        run.portFailed(code);
        code = run.run(points, inv.record.empty() ? nullptr : &record);
        run.certify(points, code);
        return code;
    }
    s->records = &records;
    // This command ends its unit or run itself on a stop: the transactions go on meanwhile.
    s->link->stopped = nullptr;
    StopOnSignal guard;
    CheckRun run(inv, ctx, &*s, report, records);
    code = run.run(points, inv.record.empty() ? nullptr : &record);
    if (!run.certify(points, code) && code == kExitOk)
        return kExitUsage;
    return code;
}

}  // namespace qx71

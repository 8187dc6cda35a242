// qx71ctl loop: an analogue output stepped through raw values and compared with a meter's
// readings, with the output value put back as found however the run ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctl/calibrate/LoopMath.h"
#include "ctl/calibrate/Uncertainty.h"
#include "ctl/commands/Session.h"
#include "ctl/os/Console.h"
#include "ctl/records/Csv.h"
#include "ctl/records/Report.h"
#include "ctl/store/RecordKeeper.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

// How long a line that failed is tried again to put the output value back.
constexpr std::uint32_t kRestoreWindowMs = 30000;
constexpr int kRestorePauseMs = 500;
// A typed reading longer than this is no reading.
constexpr std::size_t kLongestLine = 256;

// Lines of standard input read with a bounded wait, so that Ctrl+C or SIGTERM ends the wait for a
// reading at once instead of after the next Enter.
class ReadingInput {
  public:
    explicit ReadingInput(int fd) : fd_(fd), terminal_(os::IsTerminalFd(fd)) {}
    bool terminal() const { return terminal_; }

    enum class Got { Line, End, Stopped };
    Got next(std::string& line) {
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return Got::Line;
            }
            if (buffer_.size() > kLongestLine) {
                line = std::move(buffer_);
                buffer_.clear();
                return Got::Line;
            }
            if (ended_) {
                if (buffer_.empty())
                    return Got::End;
                line = std::move(buffer_);
                buffer_.clear();
                return Got::Line;
            }
            if (StopOnSignal::Raised())
                return Got::Stopped;
            if (os::ReadInput(fd_, buffer_, 200) == os::Input::End)
                ended_ = true;
        }
    }

  private:
    int fd_;
    bool terminal_;
    bool ended_ = false;
    std::string buffer_;
};

// The record's columns; withCertificate false gives those of the records written before
// certificates carried their sign-off.
std::vector<std::string> LoopRecordHeader(bool withCertificate = true) {
    std::vector<std::string> header = RecordHeadColumns(withCertificate);
    if (withCertificate)
        header.emplace_back("sensor");
    for (const char* c : {"output", "raw", "expected", "measured", "unit", "error", "tolerance",
                          "verdict", "reason"})
        header.emplace_back(c);
    // The uncertainty and the rule, so that a row reproduces a verdict under a guard band.
    if (withCertificate) {
        header.emplace_back("uncertainty");
        header.emplace_back("decision");
    }
    return header;
}

struct LoopRun {
    LoopRun(ToolContext& c, const Invocation& i, Session& session, const Parameter& v,
            std::string out, std::string u, double t)
        : ctx(c),
          inv(i),
          s(session),
          value(v),
          output(std::move(out)),
          unit(std::move(u)),
          tolerance(t) {}

    ToolContext& ctx;
    const Invocation& inv;
    Session& s;
    const Parameter& value;  // out1_value or out2_value
    std::string output;      // out1 or out2
    std::string unit;
    double tolerance = 0;
    std::uint16_t hwId = 0;
    std::uint16_t found = 0;              // the output value as found
    std::optional<std::uint16_t> forced;  // the last value written, while it may be held
    bool lineLost = false;     // a transaction failed: the unit may have been changed meanwhile
    bool storeFailed = false;  // the records store could keep a write neither in it nor spooled
    CsvFile record;
    bool recordFailed = false;
    Certificate certificate;  // its rows gathered as the points go

    // The point's row in the record and on the certificate.
    void row(const std::string& raw, const std::string& expected, const std::string& measured,
             const std::string& error, const std::string& verdict, const std::string& reason,
             const Budget* budget = nullptr) {
        CertificateRow r;
        r.item = "raw " + raw;
        // On the certificate a value keeps the resolution it was read with: 8.0 stays 8.0.
        r.target = WithPlaces(expected, places) + " " + unit;
        r.found =
            measured.empty() ? std::string(kNoReading) : WithPlaces(measured, places) + " " + unit;
        r.foundError = error.empty() ? std::string() : WithPlaces(error, places) + " " + unit;
        r.foundVerdict = verdict;
        r.tolerance = "±" + LoopNumber(tolerance) + " " + unit;
        r.reason = reason;
        if (budget && budget->complete) {
            r.foundU = TwoDigitText(budget->stated) + " " + unit;
            const double ratio = tolerance / budget->stated;
            r.foundTur = Fixed(ratio, 1) + (ratio < kLowTestUncertaintyRatio ? " (low)" : "");
            certificate.budgets.push_back(
                {r.item + " (" + r.target + ")", unit, *budget, {}, IsoTime(WallMs())});
        }
        certificate.rows.push_back(std::move(r));
        recordRow(raw, expected, measured, error, verdict, reason,
                  budget && budget->complete ? TwoDigitText(budget->stated) : std::string());
    }
    int typedPlaces = 1;  // the decimals of the meter's reading as typed
    int places = 1;       // the same, at least one: how values are shown

    void recordRow(const std::string& raw, const std::string& expected, const std::string& measured,
                   const std::string& error, const std::string& verdict, const std::string& reason,
                   const std::string& u = {}) {
        if (!record.isOpen() || recordFailed)
            return;
        std::vector<std::string> fields = {IsoTime(WallMs()), s.name, s.device,
                                           std::to_string(s.station), std::to_string(hwId)};
        for (std::string& f : CertificateFields(certificate))
            fields.push_back(std::move(f));
        for (std::string f : {certificate.sensor, output, raw, expected, measured,
                              measured.empty() && expected.empty() ? std::string() : unit, error,
                              LoopNumber(tolerance), verdict, reason, u,
                              std::string(inv.decision == "guarded" ? "guarded" : "simple")})
            fields.push_back(std::move(f));
        if (std::string e = record.append(fields); !e.empty()) {
            recordFailed = true;
            PrintError(ctx, e, "the run goes on; the rows after this one are not recorded");
        }
    }

    // A value of the output value register as read and set show it: signed.
    std::string shown(std::uint16_t v) const { return FormatValue(value, v); }

    // Writes v to the output value and reads it back; on Ok, t.value is what the module holds.
    // A write the records cannot keep is not sent (Stopped, storeFailed set), except the one that
    // puts the output back: the unit comes first, and the audit log still has it.
    Transaction writeAndRead(std::uint16_t v, bool putBack = false) {
        const std::string old = shown(forced.value_or(found));
        int code = kExitOk;
        std::optional<Transaction> sent = RecordedWrite(ctx, s, value.address, v, old, code);
        if (!sent && putBack) {
            RecordKeeper* keeper = std::exchange(s.records, nullptr);
            sent = RecordedWrite(ctx, s, value.address, v, old, code);
            s.records = keeper;
        }
        if (!sent) {
            storeFailed = true;
            Transaction stopped;
            stopped.status = LinkStatus::Stopped;
            return stopped;
        }
        Transaction t = *sent;
        if (t.status == LinkStatus::Ok)
            t = ReadOne(s, value);
        if (t.status == LinkStatus::PortFailed)
            s.port.reset();
        if (t.status != LinkStatus::Ok && t.status != LinkStatus::Exception)
            lineLost = true;
        return t;
    }

    // Forces the output value to v: from the write on, it may be held and must be put back.
    Transaction force(std::uint16_t v) {
        forced = v;
        return writeAndRead(v);
    }

    // After the line failed, the unit that answers must be the one forced: a unit connected in
    // its place keeps its own value. false while none answers; why is set when another does.
    bool sameUnit(std::string& why, bool& other) {
        const Transaction t = ReadOne(s, *FindParameter("hw_id"));
        if (t.status == LinkStatus::PortFailed)
            s.port.reset();
        if (t.status != LinkStatus::Ok)
            return false;
        if (t.value != hwId) {
            why = "a unit with another hardware number (" + std::to_string(t.value) +
                  ") answers on " + Where(s) + " now";
            other = true;
            return false;
        }
        lineLost = false;
        return true;
    }

    // Puts the output value back as found; true when it reads back so. A line that failed is
    // opened and tried again for a bounded time.
    bool restore(std::string& why) {
        if (!forced)
            return true;
        const std::uint32_t start = s.ticks->GetTickCount();
        bool said = false;
        for (;;) {
            bool other = false;
            if (!s.port && !ReopenPort(s, inv, s.link->line())) {
                why = Where(s) + " cannot be opened";
            } else if (lineLost && !sameUnit(why, other)) {
                if (other)
                    return false;
                why = "no valid reply on " + Where(s);
            } else {
                const Transaction t = writeAndRead(found, true);
                if (t.status == LinkStatus::Ok) {
                    if (t.value == found) {
                        forced.reset();
                        if (said)
                            std::fprintf(ctx.err, "qx71ctl: the module answers again\n");
                        return true;
                    }
                    why = "the module holds " + shown(t.value) + " after " + shown(found) +
                          " was written";
                    forced = t.value;
                    return false;
                }
                why = t.status == LinkStatus::Exception    ? "the module refused the write"
                      : t.status == LinkStatus::PortFailed ? Where(s) + " failed"
                                                           : "no valid reply on " + Where(s);
            }
            if (s.ticks->GetTickCount() - start >= kRestoreWindowMs)
                return false;
            if (!said) {
                said = true;
                std::fprintf(ctx.err,
                             "qx71ctl: %s; trying for up to %u s to put %s back to %s as found\n",
                             why.c_str(), kRestoreWindowMs / 1000, std::string(value.name).c_str(),
                             shown(found).c_str());
                std::fflush(ctx.err);
            }
            ctx.pause(kRestorePauseMs);
        }
    }
};

}  // namespace

int RunLoop(const Invocation& inv, ToolContext& ctx) {
    const std::string output = inv.args[0];
    const Parameter& valueParameter = *FindParameter(output + "_value");
    const Parameter& modeParameter = *FindParameter(output + "_mode");
    const std::string unit = inv.unit.empty() ? "mA" : inv.unit;

    // The store first: a run is registered before anything is sent to its unit.
    RecordKeeper records;
    if (const int c = records.open(inv, ctx); c != kExitOk)
        return c;
    CertificateReport report;
    int code = report.prepare(inv, ctx, &records);
    if (code != kExitOk)
        return code;
    if (!records.startRun(store::RunKind::kLoop, report.signoff()))
        return kExitStore;
    const std::string title = "output loop check of " + output;
    // A run that never reached the unit still ends with its certificate: FAIL, and why.
    const auto unreached = [&](const std::string& port, const std::string& device, int station,
                               int why) {
        Certificate c = report.start(title, "");
        c.port = port;
        c.device = device;
        c.station = std::to_string(station);
        c.targetHeading = "Expected";
        c.result = "FAIL";
        c.reason = std::string(why == kExitPortUnusable ? "the port failed" : "no reply") +
                   " before the unit was read: nothing was measured or written";
        report.add(c);
        return why;
    };
    auto s = OpenSession(inv, ctx, code);
    if (!s)
        return unreached(inv.port, inv.port, inv.station, code);
    s->records = &records;
    // This command ends its unit or run itself on a stop: the transactions go on meanwhile.
    s->link->stopped = nullptr;
    // Before anything is forced, so that a signal at any later moment still puts it back.
    StopOnSignal stop;
    // A reader of standard output that went away (| head) must not end the program before the
    // output value is put back.
    const auto brokenPipe = os::IgnoreBrokenPipe();
    LoopRun run(ctx, inv, *s, valueParameter, output, unit, *inv.tolerance);
    const auto hwId = ReadParameter(ctx, *s, *FindParameter("hw_id"), code);
    if (!hwId)
        return unreached(s->name, s->device, s->station, code);
    run.hwId = *hwId;
    s->hardware = std::to_string(*hwId);  // for the audit log
    const Parameter& sensorParameter = *FindParameter("sensor");
    const auto sensor = ReadParameter(ctx, *s, sensorParameter, code);
    if (!sensor)
        return unreached(s->name, s->device, s->station, code);
    // The unit's own address, which station 0 does not tell.
    const auto station = ReadParameter(ctx, *s, *FindParameter("station"), code);
    if (!station)
        return unreached(s->name, s->device, s->station, code);
    const std::string unitStation = std::to_string(*station);
    const DecisionRule rule =
        inv.decision == "guarded" ? DecisionRule::kGuarded : DecisionRule::kSimple;
    BudgetInputs budgetInputs = GivenTerms(inv.referenceUncertainty, "reference meter",
                                           inv.referenceCertificate, inv.uncertaintyExtra);
    budgetInputs.resolutionSource = "the meter's last digit as typed";
    budgetInputs.settled = false;
    run.certificate = report.start(title, s->hardware);
    run.certificate.sensor = FormatValue(sensorParameter, *sensor);
    s->certificate = run.certificate.number;
    if (records.failed() || (records.active() && run.certificate.number.empty())) {
        PrintError(ctx, records.failure(), "nothing was measured or written");
        run.certificate.result = "FAIL";
        run.certificate.reason = records.failure();
        report.add(run.certificate);
        return kExitStore;
    }
    const auto mode = ReadParameter(ctx, *s, modeParameter, code);
    if (!mode)
        return code;
    const LoopPoints points = PlanLoop(inv.loopRaw, inv.loopExpect, *mode, unit);
    if (!points.error.empty()) {
        PrintError(ctx, points.error, "give --raw and --expect; nothing was written");
        return kExitUsage;
    }
    const auto found = ReadParameter(ctx, *s, valueParameter, code);
    if (!found)
        return code;
    run.found = *found;
    if (!inv.record.empty()) {
        if (std::string e =
                OpenRecord(run.record, inv.record, LoopRecordHeader(), LoopRecordHeader(false));
            !e.empty()) {
            PrintError(ctx, e, "nothing was written");
            return kExitUsage;
        }
    }

    std::fprintf(ctx.out, "%s on %s, station %d, hardware number %u: mode %s, %s as found %s\n",
                 output.c_str(), Where(*s).c_str(), s->station, run.hwId,
                 FormatValue(modeParameter, *mode).c_str(),
                 std::string(valueParameter.name).c_str(), run.shown(run.found).c_str());
    if (points.assumed)
        std::fprintf(ctx.out,
                     "expected values assume raw %d..%d spans the mode's range in %s; give --raw "
                     "and --expect to override\n",
                     kLoopRawLow, kLoopRawHigh, unit.c_str());
    std::fflush(ctx.out);

    ReadingInput input(ctx.inFd);
    // The questions go where the person typing sees them: standard output may be a file of
    // results while the readings are typed.
    std::FILE* ask = os::IsTerminal(ctx.out) ? ctx.out : ctx.err;
    const std::size_t total = points.raw.size();
    std::size_t passed = 0, failed = 0;
    int outcome = kExitOk;
    std::string stopped;  // why the points ended early
    for (std::size_t i = 0; i < total && stopped.empty(); ++i) {
        const int raw = points.raw[i];
        const double expected = points.expected[i];
        const std::string rawText = std::to_string(raw);
        const std::string expectedText = LoopNumber(expected);
        if (StopOnSignal::Raised()) {
            stopped = "stopped by a signal before point " + std::to_string(i + 1);
            break;
        }
        const Transaction t = run.force(static_cast<std::uint16_t>(raw));
        if (run.storeFailed || records.failed()) {
            // As a stop would: the output is put back below.
            PrintError(ctx, records.failure(), "the points after it were not checked");
            outcome = kExitStore;
            stopped = "the records store failed";
            break;
        }
        if (t.status != LinkStatus::Ok) {
            outcome = ReportTransaction(
                ctx, *s, t, "forcing " + std::string(valueParameter.name) + " to " + rawText);
            run.row(rawText, expectedText, "", "", "FAIL", "no confirmed write of the raw value");
            ++failed;
            stopped = "the line failed";
            break;
        }
        if (t.value != raw) {
            PrintError(ctx,
                       std::string(valueParameter.name) + ": wrote " + rawText + " but read back " +
                           run.shown(t.value),
                       "the module keeps its own value; check the range it accepts");
            run.row(rawText, expectedText, "", "", "FAIL",
                    "read back " + run.shown(t.value) + " after writing " + rawText);
            ++failed;
            outcome = kExitReadBackDiffers;
            stopped = "a read-back differed";
            break;
        }
        std::optional<double> measured;
        while (!measured) {
            if (input.terminal()) {
                std::fprintf(ask,
                             "point %zu of %zu, raw %d: the meter's reading in %s "
                             "(expected %s %s): ",
                             i + 1, total, raw, unit.c_str(), expectedText.c_str(), unit.c_str());
                std::fflush(ask);
            }
            std::string line;
            const ReadingInput::Got got = input.next(line);
            if (got == ReadingInput::Got::Stopped) {
                if (input.terminal())
                    std::fputs("\n", ask);
                stopped = "stopped by a signal at point " + std::to_string(i + 1);
                break;
            }
            if (got == ReadingInput::Got::End) {
                PrintError(ctx,
                           "standard input ended before the reading of point " +
                               std::to_string(i + 1) + " of " + std::to_string(total),
                           "give one reading a line, one per point");
                outcome = kExitUsage;
                stopped = "no reading for point " + std::to_string(i + 1);
                break;
            }
            measured = ParseMeterReading(line, unit);
            run.typedPlaces = DecimalPlaces(line);
            run.places = std::max(1, run.typedPlaces);
            if (!measured && input.terminal()) {
                std::fprintf(ask,
                             "'%s' is not a reading; type the number the meter shows, "
                             "e.g. %s\n",
                             Printable(line).c_str(), expectedText.c_str());
            } else if (!measured) {
                PrintError(ctx,
                           "the reading of point " + std::to_string(i + 1) + ", '" +
                               Printable(line) + "', is not a number",
                           "give one number a line, e.g. " + expectedText);
                outcome = kExitUsage;
                stopped = "no reading for point " + std::to_string(i + 1);
                break;
            }
        }
        if (!measured) {
            run.row(rawText, expectedText, "", "", "FAIL", "no reading: " + stopped);
            ++failed;
            break;
        }
        // The reading counts only if the output was still forced while the meter was read: a
        // module that restarted or was swapped meanwhile shows something else.
        const Transaction held = ReadOne(*s, valueParameter);
        if (held.status != LinkStatus::Ok || held.value != raw) {
            if (held.status == LinkStatus::PortFailed)
                s->port.reset();
            if (held.status != LinkStatus::Ok) {
                run.lineLost = held.status != LinkStatus::Exception;
                outcome = ReportTransaction(
                    ctx, *s, held,
                    "the read of " + std::string(valueParameter.name) + " after the reading");
            } else {
                PrintError(ctx,
                           std::string(valueParameter.name) + " holds " + run.shown(held.value) +
                               " after the reading, not " + rawText,
                           "the module changed it meanwhile (a restart?); run the check again");
                outcome = kExitReadBackDiffers;
            }
            run.row(rawText, expectedText, LoopNumber(*measured), "", "FAIL",
                    "the output value was not confirmed at " + rawText + " after the reading");
            ++failed;
            stopped = "the output value was not confirmed after a reading";
            break;
        }
        LoopVerdict v = JudgeLoopPoint(expected, *measured, run.tolerance);
        // The meter's last digit as typed is its resolution; its uncertainty is the reference's.
        BudgetInputs in = budgetInputs;
        in.resolution = std::pow(10.0, -run.typedPlaces);
        const Budget budget = PointBudget(in, {*measured}, 0);
        Decision decision = Decision::kFail;
        if (budget.complete || rule == DecisionRule::kSimple) {
            decision = Decide(rule, v.error, run.tolerance, budget.complete ? budget.stated : 0);
            v.pass = decision == Decision::kPass;
        }
        // Kept before it is claimed; a store that fails ends the run as a stop would.
        store::Point point;
        point.channel = output == "out2" ? 2 : 1;
        point.nominal = raw;
        point.referenceText = expectedText;
        point.reference = expected;
        point.samples = {*measured};
        point.mean = *measured;
        point.error = v.error;
        point.tolerance = run.tolerance;
        point.verdict = v.pass ? store::Verdict::kPass : store::Verdict::kFail;
        if (!records.addPoint(point)) {
            PrintError(ctx, records.failure(), "the points after it were not checked");
            outcome = kExitStore;
            stopped = "the records store failed";
            run.row(rawText, expectedText, LoopNumber(*measured), "", "FAIL", records.failure());
            ++failed;
            break;
        }
        (v.pass ? passed : failed) += 1;
        const std::string verdict = v.pass ? "PASS" : DecisionText(decision);
        std::fprintf(
            ctx.out, "%s raw %-5d expected %s %s  measured %s %s  error %s %s%s  %s\n",
            output.c_str(), raw, expectedText.c_str(), unit.c_str(), LoopNumber(*measured).c_str(),
            unit.c_str(), LoopSigned(v.error).c_str(), unit.c_str(),
            budget.complete ? ("  U " + TwoDigitText(budget.stated) + " " + unit).c_str() : "",
            verdict.c_str());
        std::fflush(ctx.out);
        run.row(rawText, expectedText, LoopNumber(*measured), LoopSigned(v.error), verdict,
                v.pass ? ""
                : decision == Decision::kFail
                    ? "error beyond ±" + LoopNumber(run.tolerance) + " " + unit
                    : verdict + ": within U " + TwoDigitText(budget.stated) + " " + unit +
                          " of the tolerance's edge",
                &budget);
    }

    for (std::size_t i = run.certificate.rows.size(); i < total; ++i) {
        CertificateRow r;
        r.item = "raw " + std::to_string(points.raw[i]);
        r.target = LoopNumber(points.expected[i]) + " " + unit;
        r.found = std::string(kNoReading);
        r.foundVerdict = "FAIL";
        r.tolerance = "±" + LoopNumber(run.tolerance) + " " + unit;
        r.reason = "not reached (" + stopped + ")";
        run.certificate.rows.push_back(std::move(r));
    }
    std::string why;
    const bool wasForced = run.forced.has_value();
    CertificateRow setting;
    setting.item = std::string(valueParameter.name);
    setting.found = run.shown(run.found);
    if (run.restore(why)) {
        if (wasForced)
            std::fprintf(ctx.out, "%s put back to %s as found\n",
                         std::string(valueParameter.name).c_str(), run.shown(run.found).c_str());
        run.recordRow(run.shown(run.found), "", "", "", "RESTORED",
                      wasForced ? "put back as found and read back" : "nothing was forced");
        setting.left = run.shown(run.found) + (wasForced ? " (put back as found)" : "");
    } else {
        const std::string fix = "qx71ctl -p " + s->name + " set " +
                                std::string(valueParameter.name) + "=" + run.shown(run.found);
        PrintError(ctx,
                   std::string(valueParameter.name) + " is left forced at " +
                       run.shown(run.forced.value_or(run.found)) + " (" + why + ")",
                   "put it back as found with: " + fix);
        run.recordRow(run.shown(run.forced.value_or(run.found)), "", "", "", "LEFT FORCED",
                      why + "; put it back with: " + fix);
        setting.left = run.shown(run.forced.value_or(run.found)) + " (LEFT FORCED)";
        setting.changed = true;
        setting.reason = "left forced: " + why + "; put it back with: " + fix;
        if (outcome == kExitOk || outcome == kExitReadBackDiffers || outcome == kExitUsage)
            outcome = s->port ? kExitNoReply : kExitPortUnusable;
    }
    if (int code = kExitOk; s->port && stopped.empty() && !Concluded(ctx, *s, code)) {
        stopped = "more than one device answers station 0";
        outcome = code;
    }
    const bool complete = stopped.empty();
    std::fprintf(ctx.out, "%s: %zu passed, %zu failed, %zu not reached of %zu point%s: %s%s\n",
                 output.c_str(), passed, failed, total - passed - failed, total,
                 total == 1 ? "" : "s", complete && failed == 0 ? "PASS" : "FAIL",
                 complete ? "" : (" (" + stopped + ")").c_str());
    // While a reader that is gone still cannot end the program.
    std::fflush(ctx.out);
    if (!complete && outcome == kExitOk)
        outcome = kExitReadBackDiffers;
    if (complete && failed > 0 && outcome == kExitOk)
        outcome = kExitReadBackDiffers;
    // The setting first, as on every certificate.
    run.certificate.rows.insert(run.certificate.rows.begin(), setting);
    Certificate& c = run.certificate;
    c.port = s->name;
    c.device = s->device;
    c.station = std::to_string(s->station);
    c.targetHeading = "Expected";
    c.details.emplace_back("Output mode", FormatValue(modeParameter, *mode));
    if (points.assumed)
        c.details.emplace_back("Expected values", "assumed: raw " + std::to_string(kLoopRawLow) +
                                                      ".." + std::to_string(kLoopRawHigh) +
                                                      " spans the mode's range in " + unit);
    // An output's certificate: the sensor belongs to the inputs (the record keeps it).
    c.sensor.clear();
    c.unitStation = unitStation;
    c.serial = inv.serial;
    c.assetTag = inv.assetTag;
    c.calibrationDate = c.time.substr(0, 10);
    c.method = {{"Method",
                 "the output forced to each raw value and measured with the reference "
                 "meter, one reading a point"},
                {"Points", std::to_string(total) + " raw values of " + output}};
    c.decisionRule = RuleStatement(rule);
    if (!inv.referenceUncertainty)
        c.notes.push_back("No uncertainty is stated: the reference's uncertainty was not given.");
    c.result = outcome == kExitOk ? "PASS" : "FAIL";
    c.reason = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
               std::to_string(total - passed - failed) + " not reached of " +
               std::to_string(total) + (complete ? "" : " (" + stopped + ")");
    if (!report.add(c) && outcome == kExitOk)
        outcome = kExitUsage;
    return outcome;
}

}  // namespace qx71

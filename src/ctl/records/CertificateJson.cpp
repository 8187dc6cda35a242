/*
 * Builds the JSON by joining strings, without a document tree. Text values pass through Str and
 * numbers through Number, while flags and null are written bare. CertificateJson assembles the
 * rows, budgets and notes first and then sets them into one object. JsonReportWith adds that
 * object to a report by matching the fixed head and tail as text rather than parsing, so it
 * accepts only reports laid out exactly this way.
 */
#include "ctl/records/CertificateJson.h"

#include "ctl/Text.h"
#include "ctl/calibrate/CheckMath.h"

namespace qx71 {

namespace {

// JsonReportWith compares these bytes with existing reports; changing a space or newline here
// would make it refuse those already written.
constexpr std::string_view kOpen = "{\"certificates\": [\n";
constexpr std::string_view kClose = "\n]}\n";

// The callers put no quotes around the result, so the quotes have to come with it.
std::string Str(std::string_view text) {
    return JsonString(text);
}

// Goes out unquoted, so budget figures are JSON numbers, while the values in rows stay text with
// their unit.
std::string Number(double value) {
    return ExactText(value);
}

// Keeps the order of the list; an empty list gives {}.
std::string Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "{";
    for (std::size_t i = 0; i < pairs.size(); ++i)
        out += (i ? ", " : "") + Str(pairs[i].first) + ": " + Str(pairs[i].second);
    return out + "}";
}

// Six strings in a row that the compiler cannot tell apart: a swapped pair would compile and put
// values under the wrong keys. A phase that was not measured gives empty strings, not null.
std::string Phase(const std::string& target, const std::string& value, const std::string& error,
                  const std::string& u, const std::string& tur, const std::string& verdict) {
    return "{\"target\": " + Str(target) + ", \"value\": " + Str(value) +
           ", \"error\": " + Str(error) + ", \"uncertainty\": " + Str(u) +
           ", \"tur\": " + Str(tur) + ", \"verdict\": " + Str(verdict) + "}";
}

// Each term's standard uncertainty is computed here through standard(), while combined and
// expanded are taken from the budget as stored.
std::string BudgetJson(const CertificateBudget& b) {
    std::string terms;
    for (const BudgetTerm& t : b.budget.terms)
        terms += std::string(terms.empty() ? "" : ", ") + "{\"name\": " + Str(t.name) +
                 ", \"source\": " + Str(t.source) + ", \"value\": " + Number(t.value) +
                 ", \"distribution\": " + Str(t.distribution) +
                 ", \"divisor\": " + Number(t.divisor) + ", \"standard\": " + Number(t.standard()) +
                 "}";
    return "{\"item\": " + Str(b.item) + ", \"unit\": " + Str(b.unit) +
           ", \"readings_at\": " + Str(b.readingsAt) + ", \"reference_at\": " + Str(b.referenceAt) +
           ", \"terms\": [" + terms + "], \"combined\": " + Number(b.budget.combined) +
           ", \"k\": " + Number(b.budget.k) + ", \"expanded\": " + Number(b.budget.expanded) +
           ", \"stated\": " + Number(b.budget.stated) + "}";
}

}  // namespace

// Writes verdicts and result as they stand and does not call Seal, so the certificate needs to be
// sealed before it comes here.
std::string CertificateJson(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    // Stays null when no laboratory was given, so a reader can tell that from one with empty
    // fields.
    std::string lab = "null";
    if (s.lab) {
        std::string address;
        for (const std::string& line : s.lab->address)
            address += (address.empty() ? "" : ", ") + Str(line);
        lab = "{\"name\": " + Str(s.lab->name) + ", \"address\": [" + address +
              "], \"accreditation\": " + Str(s.lab->accreditation) +
              ", \"accreditation_body\": " + Str(s.lab->accreditationBody) + "}";
    }
    std::string rows;
    // The as-left phase falls back to the as-found target when none was taken again. The row's own
    // verdict is the final one: found FAIL and left PASS gives PASS.
    for (const CertificateRow& r : c.rows)
        rows += std::string(rows.empty() ? "" : ", ") + "{\"item\": " + Str(r.item) +
                ", \"tolerance\": " + Str(r.tolerance) + ", \"as_found\": " +
                Phase(r.target, r.found, r.foundError, r.foundU, r.foundTur, r.foundVerdict) +
                ", \"as_left\": " +
                Phase(r.leftTarget.empty() ? r.target : r.leftTarget, r.left, r.leftError, r.leftU,
                      r.leftTur, r.leftVerdict) +
                ", \"verdict\": " + Str(FinalVerdict(r)) +
                ", \"changed\": " + (r.changed ? "true" : "false") +
                ", \"reason\": " + Str(r.reason) + "}";
    std::string budgets;
    for (const CertificateBudget& b : c.budgets)
        budgets += std::string(budgets.empty() ? "" : ", ") + BudgetJson(b);
    std::string notes;
    for (const std::string& n : c.notes)
        notes += std::string(notes.empty() ? "" : ", ") + Str(n);
    // Two stations go out: "station" is the address read from the unit, "addressed_as" the one in
    // the certificate's station field.
    return "{\"number\": " + Str(c.number) + ", \"title\": " + Str(c.title) +
           ", \"date_of_calibration\": " + Str(c.calibrationDate) + ", \"time\": " + Str(c.time) +
           ", \"issued\": " + Str(c.issued) + ", \"laboratory\": " + lab +
           ", \"unit\": {\"model\": " + Str(c.model) + ", \"hardware_number\": " + Str(c.hwId) +
           ", \"serial\": " + Str(c.serial) + ", \"asset_tag\": " + Str(c.assetTag) +
           ", \"customer\": " + Str(s.customer) + ", \"station\": " + Str(c.unitStation) +
           ", \"addressed_as\": " + Str(c.station) + ", \"sensor\": " + Str(c.sensor) +
           ", \"port\": " + Str(c.port) + ", \"device\": " + Str(c.device) +
           "}, \"details\": " + Pairs(c.details) +
           ", \"reference\": {\"instrument\": " + Str(s.reference) +
           ", \"certificate\": " + Str(s.referenceCertificate) +
           ", \"due\": " + Str(s.referenceDue) +
           ", \"overdue\": " + (c.referenceOverdue ? "true" : "false") +
           ", \"uncertainty\": " + Str(s.referenceUncertainty) +
           "}, \"method\": " + Pairs(c.method) +
           ", \"ambient_c\": " + (s.ambient ? Number(*s.ambient) : std::string("null")) +
           ", \"decision_rule\": " + Str(c.decisionRule) + ", \"rows\": [" + rows +
           "], \"budgets\": [" + budgets + "], \"result\": " + Str(c.result) +
           ", \"adjusted\": " + (c.adjusted ? "true" : "false") +
           ", \"as_found_summary\": " + Str(c.foundSummary) + ", \"reason\": " + Str(c.reason) +
           ", \"notes\": [" + notes + "], \"operator\": " + Str(s.operatorName) +
           ", \"approver\": " + Str(s.approver) + ", \"tool\": " + Str("qx71ctl " + c.version) +
           "}";
}

// Returns the whole new text and writes nothing itself. For a report holding A, the tail is cut
// off, then a comma, a newline, B and the tail are added, so A's bytes stay untouched.
std::optional<std::string> JsonReportWith(std::string_view text, const Certificate& c) {
    const std::string one = CertificateJson(c);
    if (text.empty())
        return std::string(kOpen) + one + std::string(kClose);
    // Text that was edited or comes from elsewhere is refused rather than guessed at, which leaves
    // the caller's file as it was.
    if (!text.starts_with(kOpen) || !text.ends_with(kClose))
        return std::nullopt;
    text.remove_suffix(kClose.size());
    // An empty list is kOpen followed at once by kClose: nothing to separate.
    const bool none = text.size() == kOpen.size();
    return std::string(text) + (none ? "" : ",\n") + one + std::string(kClose);
}

}  // namespace qx71

/*
 * Brings a certificate into agreement with its own rows, numbers it and turns it into record
 * fields. Seal edits the certificate in place, lowering verdicts and the result but never raising
 * them. CertificateNumber picks a number by searching the text it is given, so it keeps no
 * counter. CertificateFields and CertificateColumns are two lists joined only by their order, and
 * a change to one needs the same change in the other.
 */
#include "ctl/records/Certificate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "ctl/Text.h"
#include "ctl/records/Csv.h"

namespace qx71 {

// The reference points into the row, so the row must outlive it.
const std::string& FinalVerdict(const CertificateRow& row) {
    return row.leftVerdict.empty() ? row.foundVerdict : row.leftVerdict;
}

bool IsVerdict(std::string_view verdict) {
    return verdict == "PASS" || verdict == "FAIL" || verdict == "conditional pass" ||
           verdict == "conditional fail";
}

namespace {

// PASS < conditional pass < conditional fail < FAIL.
int Rank(std::string_view verdict) {
    // Text that is no known verdict ranks as FAIL, so an unknown word cannot make a row look
    // better.
    return verdict == "PASS"               ? 0
           : verdict == "conditional pass" ? 1
           : verdict == "conditional fail" ? 2
                                           : 3;
}

}  // namespace

// With rows PASS and "50.0 °C" at conditional pass, and a result of PASS, worst is 1, the reason
// becomes "not a PASS at 50.0 °C (conditional pass)" and the result drops to conditional pass.
void Seal(Certificate& c) {
    std::string failed;
    int worst = 0;
    for (CertificateRow& r : c.rows) {
        if (r.tolerance.empty())
            continue;
        // A reference, so the corrections below land in the row itself. The value is chosen by the
        // same test as the verdict, which keeps both from the same phase.
        std::string& verdict = r.leftVerdict.empty() ? r.foundVerdict : r.leftVerdict;
        const std::string& value = r.leftVerdict.empty() ? r.found : r.left;
        if (value.empty() || value == kNoReading) {
            verdict = "FAIL";
            if (r.reason.empty())
                r.reason = std::string(kNoReading);
        }
        if (!IsVerdict(verdict))
            verdict = "FAIL";
        worst = std::max(worst, Rank(verdict));
        if (verdict != "PASS")
            failed += (failed.empty() ? "" : ", ") + r.item +
                      (verdict == "FAIL" ? "" : " (" + verdict + ")");
    }
    if (c.rows.empty() && c.reason.empty())
        c.reason = "no point was checked";
    if (!IsVerdict(c.result))
        c.result = "FAIL";
    // Has to run before the result is lowered below, since it tests the result as the caller gave
    // it. A result that was already worse than PASS keeps its own reason.
    if (c.result == "PASS" && !failed.empty())
        c.reason = (worst == 3 ? "FAIL at " : "not a PASS at ") + failed +
                   (c.reason.empty() ? "" : "; " + c.reason);
    // The result is never better than its worst row, and a certificate with no row passes nothing.
    if (c.rows.empty())
        worst = 3;
    // Only ever lowers: a FAIL given by the caller stands even when each row passed.
    if (Rank(c.result) < worst)
        c.result = worst == 1 ? "conditional pass" : worst == 2 ? "conditional fail" : "FAIL";
}

std::string WithUnit(const std::optional<double>& value, int decimals, std::string_view unit) {
    if (!value)
        return std::string(kNoReading);
    return Fixed(*value, decimals) + " " + std::string(unit);
}

// If held contains A1-20240305-001 but not 002, the unit A1 gets A1-20240305-002 on that day.
std::string CertificateNumber(std::string_view hwId, long long epochMs, std::string_view held) {
    const std::string iso = IsoTime(epochMs);  // local date, as the certificate's time says
    std::string date = iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
    const std::string prefix =
        (hwId.empty() ? std::string("unknown") : std::string(hwId)) + "-" + date + "-";
    const auto taken = [&](const std::string& number) {
        // A hit inside a longer word does not count: 001 followed by another digit, or a hardware
        // number with a letter or digit before it, belongs to another number. The search then goes
        // on one character later.
        for (auto at = held.find(number); at != std::string_view::npos;
             at = held.find(number, at + 1)) {
            const std::size_t end = at + number.size();
            const bool alone =
                (at == 0 || !std::isalnum(static_cast<unsigned char>(held[at - 1]))) &&
                (end == held.size() || !std::isdigit(static_cast<unsigned char>(held[end])));
            if (alone)
                return true;
        }
        return false;
    };
    for (int sequence = 1;; ++sequence) {
        char digits[16];
        // Padded to three digits; from 1000 on the number simply grows longer.
        std::snprintf(digits, sizeof digits, "%03d", sequence);
        if (!taken(prefix + digits))
            return prefix + digits;
    }
}

bool IsCalendarDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // Checked before std::stoi, which would throw on text without digits.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    const int year = std::stoi(std::string(text.substr(0, 4)));
    const int month = std::stoi(std::string(text.substr(5, 2)));
    const int day = std::stoi(std::string(text.substr(8, 2)));
    if (year < 1970 || month < 1 || month > 12 || day < 1)
        return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2024-02-29 passes with 28 + 1 days; 2100-02-29 does not, as 2100 divides by 100 but not by
    // 400.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Cutting today to ten characters lets a full IsoTime be passed. An empty due date is never
// overdue.
bool ReferenceOverdue(std::string_view due, std::string_view today) {
    // YYYY-MM-DD orders as text does.
    return !due.empty() && due < today.substr(0, 10);
}

std::vector<std::string> CertificateColumns() {
    return {"certificate",   "operator",  "reference_instrument",
            "reference_due", "ambient_c", "version"};
}

std::vector<std::string> RecordHeadColumns(bool withCertificate) {
    std::vector<std::string> head = {"time", "port", "device", "station", "hw_id"};
    if (withCertificate) {
        for (std::string& c : CertificateColumns())
            head.push_back(std::move(c));
    }
    return head;
}

// An ambient temperature not given stays as an empty field, so the later columns do not shift.
std::vector<std::string> CertificateFields(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    return {c.number,
            s.operatorName,
            s.reference,
            s.referenceDue + (c.referenceOverdue ? " (overdue)" : ""),
            s.ambient ? Fixed(*s.ambient, 1) : std::string(),
            c.version};
}

// The header must match field for field, after the byte order mark and line end are taken off. A
// line that does not split as CSV gives no error here.
std::string EarlierLayout(const std::string& path, std::string_view firstLine,
                          const std::vector<std::string>& earlierHeader) {
    if (firstLine.starts_with("\xEF\xBB\xBF"))
        firstLine.remove_prefix(3);
    while (firstLine.ends_with('\r') || firstLine.ends_with('\n'))
        firstLine.remove_suffix(1);
    std::vector<std::string> fields;
    if (!SplitCsvLine(firstLine, fields) || fields != earlierHeader)
        return {};
    return path +
           " holds rows of an earlier qx71ctl, without the certificate's columns "
           "(certificate, operator, reference, ...); give a new --record file, the old one "
           "stays as it is";
}

namespace {

// Only the path is lowered, so the ending must be passed in lower case.
bool EndsWithLower(std::string_view path, std::string_view ending) {
    if (path.size() < ending.size())
        return false;
    std::string end(path.substr(path.size() - ending.size()));
    for (char& ch : end)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return end == ending;
}

}  // namespace

bool IsPdfName(std::string_view path) {
    return EndsWithLower(path, ".pdf");
}

bool IsJsonName(std::string_view path) {
    return EndsWithLower(path, ".json");
}

}  // namespace qx71

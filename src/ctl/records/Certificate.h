#pragma once
// The certificate a quality inspector signs, one model for check, loop and apply: who did the work
// and with which reference, the unit, every point as found and as left with its error, tolerance
// and verdict, and the result. HTML and PDF both render it; the record CSV carries the same fields.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctl/calibrate/Uncertainty.h"
#include "ctl/records/Lab.h"

namespace qx71 {

// What a value without a reading says, in every certificate and record: never a number.
inline constexpr std::string_view kNoReading = "no reading";

// Who did the work and with what, as given on the command line; the same for every certificate
// of one run.
struct CertificateSignoff {
    std::string operatorName;       // --operator, else the login name
    std::string reference;          // --reference: the reference instrument; empty when not given
    std::string referenceDue;       // --reference-due, YYYY-MM-DD; empty when not given
    std::optional<double> ambient;  // --ambient, °C
    std::string referenceCertificate;  // --reference-certificate
    std::string referenceUncertainty;  // as stated: "0.05 °C (k = 2)"; empty when not given
    std::string approver;              // --approver: the authorised signatory
    std::string customer;              // --customer
    std::optional<Laboratory> lab;     // --lab, else the settings' lab file
};

// One line of a certificate: a point (or a setting) with what it should be, as found and as left.
// Every value carries its unit; a value that could not be read says kNoReading.
struct CertificateRow {
    std::string item;    // "100.0 °C", "raw 1000", "offset1"
    std::string target;  // what it should be: the reference's reading, the expected value, the
                         // profile's value; empty when there is none
    std::string found, foundError, foundVerdict;
    std::string leftTarget;  // as left, when the target was taken again (check's reference)
    std::string left, leftError, leftVerdict;
    std::string tolerance;  // "±0.50 °C", "equal" (to the profile); empty for a row not judged
    std::string reason;     // why it failed
    bool changed = false;   // the run changed it: as left differs from as found
    // The expanded uncertainty of each phase's value and the ratio of the tolerance to it;
    // empty where none is stated.
    std::string foundU, leftU, foundTur, leftTur;
};

// The uncertainty budget of one point in one phase, for the certificate's annex.
struct CertificateBudget {
    std::string item;  // "100.0 °C, as found"
    std::string unit;  // "°C", "mA", "V"
    Budget budget;
    std::string readingsAt;   // when its last sample was taken; empty when not kept
    std::string referenceAt;  // when the reference's reading was typed
};

struct Certificate {
    std::string title;  // "Accuracy check of ch1", "Output loop check of out1", ...
    std::string number;
    std::string time;  // local, with its zone (IsoTime)
    CertificateSignoff signoff;
    bool referenceOverdue = false;  // set by the run; said as a warning on the certificate
    std::string version;
    std::string port, device, station, hwId, sensor;
    std::vector<std::pair<std::string, std::string>> details;  // lines of the head after the unit
    std::string targetHeading = "Target";                      // the heading of row.target
    std::vector<CertificateRow> rows;
    std::string result;  // PASS, FAIL, conditional pass or conditional fail
    std::string reason;

    // What makes it a calibration certificate: the unit identified, how it was calibrated, the
    // rule its verdicts follow, each point's uncertainty and its budget.
    std::string model = "QX71";
    std::string serial, assetTag;
    std::string unitStation;      // the unit's own station address, read from it
    std::string calibrationDate;  // the local date the measurements began
    std::string issued;           // the time of issue
    std::vector<std::pair<std::string, std::string>> method;
    std::string decisionRule;  // the statement; empty for a certificate of settings
    std::vector<CertificateBudget> budgets;
    std::vector<std::string> notes;  // what a reader must know: a low TUR, a large adjustment
    bool adjusted = false;           // as found out of tolerance, adjusted, and as left within it
    std::string foundSummary;        // for an adjusted unit: what was out of tolerance as found
};

// Makes the certificate say no more than it holds: a row judged (it has a tolerance) whose final
// value is kNoReading FAILs with that reason, and any FAIL among the rows makes the result FAIL.
void Seal(Certificate& c);

// A verdict a certificate may give: PASS, FAIL, conditional pass, conditional fail.
bool IsVerdict(std::string_view verdict);

// The verdict a row ends with: as left when it was checked as left, else as found.
const std::string& FinalVerdict(const CertificateRow& row);

// A value with its unit, "100.04 °C", or kNoReading.
std::string WithUnit(const std::optional<double>& value, int decimals, std::string_view unit);

// "HWID-YYYYMMDD-NNN": the hardware number ("unknown" before it is read), the local date of
// epochMs, and the lowest sequence from 001 that held, the text of the record and the report the
// certificate goes to and the numbers issued so far, does not already hold.
std::string CertificateNumber(std::string_view hwId, long long epochMs, std::string_view held);

// YYYY-MM-DD as a real date; false otherwise.
bool IsCalendarDate(std::string_view text);
// A reference due before today (YYYY-MM-DD) is overdue; due today is still valid.
bool ReferenceOverdue(std::string_view due, std::string_view today);

// The fields every record gains, after hw_id: the certificate number, the sign-off, the version.
std::vector<std::string> CertificateColumns();
// The columns every record starts with: the time and the unit (port, device, station, hw_id),
// then CertificateColumns; withCertificate false gives those of the records written before
// certificates carried their sign-off.
std::vector<std::string> RecordHeadColumns(bool withCertificate = true);
std::vector<std::string> CertificateFields(const Certificate& c);

// The error when path already holds rows in an earlier layout (the one given, without the
// certificate's columns), naming it and what to do; empty otherwise. firstLine is the file's
// first line as read.
std::string EarlierLayout(const std::string& path, std::string_view firstLine,
                          const std::vector<std::string>& earlierHeader);

// The PDF module: renders the HTML of CertificatesHtmlForPrint to the bytes of a PDF.
extern "C" using RenderPdfFn = bool(const std::string& html, std::string& pdf, std::string& error);
inline constexpr const char* kPdfModule = "libqx71ctl_pdf.so";
inline constexpr const char* kPdfEntry = "qx71_render_pdf";

// true when the report's name asks for a PDF (.pdf in any case).
bool IsPdfName(std::string_view path);
// true when it asks for the certificates as JSON (.json in any case).
bool IsJsonName(std::string_view path);

}  // namespace qx71

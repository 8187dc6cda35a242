/*
 * Builds the printable certificates as strings: Page writes one section per certificate, Sections
 * joins them, and CertificatesHtml puts them between a fixed head and tail. CertificatesIn cuts
 * that head and tail off again, so that a later run can add sections to an existing report. The
 * print functions and the copy functions find their way through finished pages by searching for
 * the tags Page wrote, so the exact text of those tags, line ends included, is an agreement
 * between writer and readers. The functions share nothing but the constants below and pass their
 * results on by value.
 */
#include "ctl/records/Html.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ctl/Text.h"

namespace qx71 {

// Goes byte by byte, which leaves UTF-8 intact because the five replaced characters are ASCII.
// With both kinds of quote replaced, the result fits inside an attribute as well as between tags.
// Apply it once: "<" becomes "&lt;", and a second pass would make that "&amp;lt;", which shows on
// the page as "&lt;".
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// CertificatesIn recognises a report by comparing its start with this text byte for byte. When the
// text changes, reports already written with it are refused unless the old wording stays known
// there, as kEarlierHead does below.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>QX71 certificates</title>\n<style>\n"
    "@page { size: A4; margin: 15mm; }\n"
    "body { font-family: sans-serif; font-size: 9pt; }\n"
    "section { page-break-after: always; break-after: page; }\n"
    "section:last-child { page-break-after: auto; break-after: auto; }\n"
    "table { border-collapse: collapse; width: 100%; margin-bottom: 8px; }\n"
    "td, th { border: 1px solid #888; padding: 2px 4px; text-align: left; }\n"
    ".PASS { color: #060; } .FAIL { color: #a00; } .warning { color: #a00; font-weight: bold; }\n"
    "</style>\n</head>\n<body>\n";
// The head of the reports written before certificates carried their sign-off; their pages are
// kept as they are when a run adds to such a report.
constexpr std::string_view kEarlierHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>QX71 commissioning certificates</title>\n<style>\n"
    "@page { size: A4; margin: 15mm; }\n"
    "body { font-family: sans-serif; font-size: 10pt; }\n"
    "section { page-break-after: always; break-after: page; }\n"
    "section:last-child { page-break-after: auto; break-after: auto; }\n"
    "table { border-collapse: collapse; width: 100%; }\n"
    "td, th { border: 1px solid #888; padding: 2px 6px; text-align: left; }\n"
    ".PASS { color: #060; } .FAIL { color: #a00; }\n"
    "</style>\n</head>\n<body>\n";
// Also compared byte for byte by CertificatesIn, at the end of a report.
constexpr std::string_view kTail = "</body>\n</html>\n";
// The border, width and padding are repeated as attributes because the HTML for print is built
// without the style sheet in kHead.
constexpr std::string_view kTable =
    "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
constexpr std::string_view kNone = "\u2014";  // an em dash: nothing to show here

// Takes plain text, not markup: a tag passed in would show up literally. Empty text becomes the em
// dash, so a table keeps its columns and a gap is visible.
std::string Cell(const std::string& text) {
    return "<td>" + (text.empty() ? std::string(kNone) : HtmlEscaped(text)) + "</td>";
}

std::string HeadCell(const std::string& text) {
    return "<th align=\"left\">" + HtmlEscaped(text) + "</th>";
}

// A cell kept on one line: a point's name, a signature's role.
std::string Unbroken(const std::string& text, const char* tag = "td") {
    // A heading cell names its left alignment itself, since th is centred by default and the print
    // form has no style sheet to change that. The tag is put in unescaped, so it has to be a plain
    // element name.
    const std::string attributes = std::string(tag) == "th"
                                       ? " align=\"left\" style=\"white-space: nowrap\""
                                       : " style=\"white-space: nowrap\"";
    const std::string shown = text.empty() ? std::string(kNone) : HtmlEscaped(text);
    return "<" + std::string(tag) + attributes + ">" + shown + "</" + tag + ">";
}

// Anything but the exact text "PASS" is coloured as a failure, while an empty verdict gets the
// neutral dash. The colour is given twice: the class works with the style sheet of the report, the
// font element works in print, where there is none.
std::string VerdictCell(const std::string& verdict) {
    if (verdict.empty())
        return Cell({});
    const std::string cls = verdict == "PASS" ? "PASS" : "FAIL";
    const std::string colour = cls == "PASS" ? "#060" : "#a00";
    return "<td class=\"" + cls + "\" style=\"white-space: nowrap\"><font color=\"" + colour +
           "\">" + HtmlEscaped(verdict) + "</font></td>";
}

// What every printed page of the certificate carries at its top, so that no page can be taken
// for another unit's: the number and the unit.
std::string RunningHead(const Certificate& c) {
    // Returned as plain text; Page escapes it before placing it in the data-head attribute, from
    // which the print functions read it back.
    return "Certificate " + c.number + " \u00b7 QX71 hardware number " +
           (c.hwId.empty() ? std::string("not read") : c.hwId);
}

// A value of a budget with three significant digits: 0.0289, 0.0250, 0.115.
std::string BudgetNumber(double value) {
    // Zero has no logarithm: log10 would give minus infinity, which cannot be converted to int.
    if (value == 0)
        return "0";
    // The floor of log10 is the place of the leading digit. For 0.0289 it is -2, giving 2 + 2 = 4
    // decimals; for 0.115 it is -1, giving 3. From 1000 up the count would turn negative and is
    // held at 0, so the whole integer part is shown. Below 0.000001 the limit of 8 decimals leaves
    // fewer than three significant digits.
    const int decimals =
        std::clamp(2 - static_cast<int>(std::floor(std::log10(std::fabs(value)))), 0, 8);
    return Fixed(value, decimals);
}

// The root of three has no finite decimal form, so it is shown as a symbol; t.divisor is not
// consulted in that case.
std::string Divisor(const BudgetTerm& t) {
    return t.distribution == "rectangular" ? std::string("\u221a3") : TwoDigitText(t.divisor);
}

// A table of label and value lines; a value left empty is not shown.
std::string LabelTable(const std::vector<std::pair<std::string, std::string>>& lines) {
    // Empty values are dropped before Cell sees them, so its dash does not appear in these tables.
    // A caller that wants a missing value to be noticed passes words such as "not given" instead
    // of an empty string.
    std::string html(kTable);
    for (const auto& [label, value] : lines) {
        if (!value.empty())
            html += "<tr><th align=\"left\" width=\"30%\">" + HtmlEscaped(label) + "</th>" +
                    Cell(value) + "</tr>\n";
    }
    return html + "</table>\n";
}

// Gives an empty string when the sign-off names no laboratory, and the page then starts with its
// heading.
std::string LabBlock(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    if (!s.lab)
        return {};
    const Laboratory& lab = *s.lab;
    std::string html = "<p>";
    if (!lab.logoData.empty())
        html += "<img src=\"" + HtmlEscaped(lab.logoData) + "\" height=\"40\" alt=\"\"><br>";
    html += "<b>" + HtmlEscaped(lab.name) + "</b>";
    for (const std::string& line : lab.address)
        html += "<br>" + HtmlEscaped(line);
    // The accreditation number decides whether this line appears; a body named without a number
    // prints nothing. With a number but no body it reads "Accredited, accreditation number ...".
    if (!lab.accreditation.empty())
        html += "<br>Accredited" +
                (lab.accreditationBody.empty() ? std::string()
                                               : " by " + HtmlEscaped(lab.accreditationBody)) +
                ", accreditation number " + HtmlEscaped(lab.accreditation);
    return html + "</p>\n";
}

// Model, serial number, asset tag, customer and sensor vanish from the table when empty, whereas
// the hardware number and the station address stay and say that they are missing.
std::string UnitTable(const Certificate& c) {
    const auto text = [](const std::string& v) { return v.empty() ? "not given" : v; };
    std::string station = c.unitStation.empty() ? std::string("not read") : c.unitStation;
    // The address used to reach the unit is added when it differs from the one read from it: read
    // 5 and addressed as 1 gives "5 (addressed as 1)". When none was read, it gives "not read
    // (addressed as 1)".
    if (!c.station.empty() && c.station != c.unitStation)
        station += " (addressed as " + c.station + ")";
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Model", c.model},        {"Hardware number", text(c.hwId)}, {"Serial number", c.serial},
        {"Asset tag", c.assetTag}, {"Customer", c.signoff.customer},  {"Station address", station},
        {"Sensor type", c.sensor},
    };
    lines.insert(lines.end(), c.details.begin(), c.details.end());
    return LabelTable(lines);
}

// Each empty value is replaced by words, because LabelTable would otherwise drop its line and hide
// that the reference is incompletely described.
std::string ReferenceTable(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    const auto text = [](const std::string& v) { return v.empty() ? "not given" : v; };
    // The laboratory's own wording wins over the default one, but either is shown only if a
    // reference instrument was named: without one there is nothing to trace to.
    const std::string traceability =
        s.lab && !s.lab->traceability.empty() ? s.lab->traceability : DefaultTraceability();
    return LabelTable({
        {"Reference instrument", text(s.reference)},
        {"Its calibration certificate", text(s.referenceCertificate)},
        {"Calibration due", s.referenceDue.empty()
                                ? std::string("not given")
                                : s.referenceDue + (c.referenceOverdue ? " (OVERDUE)" : "")},
        {"Its expanded uncertainty",
         s.referenceUncertainty.empty() ? std::string("not given") : s.referenceUncertainty},
        {"Traceability",
         s.reference.empty() ? std::string("not stated: no reference was named") : traceability},
    });
}

std::string MethodTable(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    // A copy, so that the two closing lines can be added without touching the certificate.
    std::vector<std::pair<std::string, std::string>> lines = c.method;
    lines.emplace_back("Ambient", s.ambient ? WithUnit(s.ambient, 1, "°C") : "not given");
    // The device is put in brackets only when it tells more than the port: an empty or identical
    // name is left out.
    lines.emplace_back(
        "Performed with",
        "qx71ctl " + c.version + ", port " + c.port +
            (c.device.empty() || c.device == c.port ? std::string() : " (" + c.device + ")"));
    return LabelTable(lines);
}

// check and loop: a value per point in each phase, with its error, uncertainty and verdict. The
// phases are tables of their own, each as wide as the page.
bool IsMeasurement(const CertificateRow& r) {
    // Splits the rows between PhaseTable and SettingsTable, which both ask here, so a row belongs
    // to one kind of table and not to both. A point with a tolerance but no error, such as one
    // without a reading, still counts as a measurement; a row with the tolerance "equal" and no
    // errors is a setting.
    return !r.foundError.empty() || !r.leftError.empty() ||
           (!r.tolerance.empty() && r.tolerance != "equal");
}

// Runs over the rows twice: first to learn whether this phase has readings and whether the
// uncertainty columns are needed, then to write them. An empty result means the phase has no
// reading, and ResultsHtml chooses its headings by that.
std::string PhaseTable(const Certificate& c, bool left) {
    bool uncertainty = false;
    bool any = false;
    for (const CertificateRow& r : c.rows) {
        if (!IsMeasurement(r))
            continue;
        any = any || !(left ? r.left : r.found).empty();
        // One point with an uncertainty is enough to bring in both the U and the TUR column;
        // points without one show a dash there.
        uncertainty = uncertainty || !(left ? r.leftU : r.foundU).empty();
    }
    if (!any)
        return {};
    // Six columns, or eight with uncertainty. The heading and the rows below must test the same
    // flag at the same positions, or the values slide under the wrong headings.
    std::string html(kTable);
    html += "<tr>" + HeadCell("Point") + HeadCell(c.targetHeading) + HeadCell("Reading") +
            HeadCell("Error") + (uncertainty ? HeadCell("U (k = 2)") : std::string()) +
            HeadCell("Tolerance") + (uncertainty ? HeadCell("TUR") : std::string()) +
            HeadCell("Verdict") + "</tr>\n";
    for (const CertificateRow& r : c.rows) {
        if (!IsMeasurement(r))
            continue;
        // A point may have had a target of its own after the adjustment; when none was recorded,
        // the one from the first phase holds for both.
        const std::string& target = left && !r.leftTarget.empty() ? r.leftTarget : r.target;
        html += "<tr>" + Unbroken(r.item) + Cell(target) + Unbroken(left ? r.left : r.found) +
                Unbroken(left ? r.leftError : r.foundError) +
                (uncertainty ? Unbroken(left ? r.leftU : r.foundU) : std::string()) +
                Unbroken(r.tolerance) +
                (uncertainty ? Unbroken(left ? r.leftTur : r.foundTur) : std::string()) +
                VerdictCell(left ? r.leftVerdict : r.foundVerdict) + "</tr>\n";
    }
    return html + "</table>\n";
}

// apply and diff, and check's offset: settings as found and as left against what they should be.
std::string SettingsTable(const Certificate& c) {
    // The flags are gathered over the settings rows before the heading is written, since they
    // decide which columns exist. The verdict column shows the verdict as left; one given only as
    // found does not bring it in.
    bool any = false;
    bool changed = false;
    bool targets = false;  // check's offset has none: no column for it
    bool verdicts = false;
    for (const CertificateRow& r : c.rows) {
        if (IsMeasurement(r))
            continue;
        any = true;
        changed = changed || r.changed;
        targets = targets || !r.target.empty();
        verdicts = verdicts || !r.leftVerdict.empty();
    }
    if (!any)
        return {};
    std::string html(kTable);
    html += "<tr>" + HeadCell("Setting") + (targets ? HeadCell(c.targetHeading) : std::string()) +
            HeadCell("As found") + HeadCell("As left") +
            (verdicts ? HeadCell("Verdict") : std::string()) + "</tr>\n";
    for (const CertificateRow& r : c.rows) {
        if (IsMeasurement(r))
            continue;
        // The star is joined to the name before escaping and refers to the note under the table,
        // which appears when at least one row is marked.
        html += "<tr>" + Unbroken((r.changed ? "* " : "") + r.item) +
                (targets ? Cell(r.target) : std::string()) + Cell(r.found) + Cell(r.left) +
                (verdicts ? VerdictCell(r.leftVerdict) : std::string()) + "</tr>\n";
    }
    html += "</table>\n";
    if (changed)
        html += "<p>* changed by this run: its value as left differs from the one as found.</p>\n";
    return html;
}

// The headings depend on which tables came back non-empty. Readings as found alone are plain
// "Results"; with a second phase they become "Results as found". Settings beside readings as found
// are headed "Adjustment", and otherwise "Settings".
std::string ResultsHtml(const Certificate& c) {
    std::string html;
    const std::string found = PhaseTable(c, false);
    const std::string left = PhaseTable(c, true);
    if (!found.empty())
        html += (left.empty() ? "<h2>Results</h2>\n" : "<h2>Results as found</h2>\n") + found;
    if (!left.empty())
        html += "<h2>Results as left</h2>\n" + left;
    const std::string settings = SettingsTable(c);
    if (!settings.empty())
        html += (found.empty() ? "<h2>Settings</h2>\n" : "<h2>Adjustment</h2>\n") + settings;
    if (!c.decisionRule.empty())
        html += "<p><b>Decision rule.</b> " + HtmlEscaped(c.decisionRule) + "</p>\n";
    return html;
}

std::string BudgetsHtml(const Certificate& c) {
    if (c.budgets.empty())
        return {};
    std::string html =
        "<h2>Annex: uncertainty budgets</h2>\n"
        "<p>Each component's standard uncertainty is its value divided by the "
        "divisor of its distribution; they are combined as the root sum of "
        "squares (sensitivity coefficients of 1) and expanded with k = 2, "
        "for a coverage probability of about 95 %. U is stated rounded up to two "
        "significant digits.</p>\n";
    for (const CertificateBudget& b : c.budgets) {
        // Two kinds of timing: with readingsAt set, both the end of the readings and the time of
        // the reference are given; with referenceAt alone, that time belongs to the typed meter
        // reading. With neither, the heading is just the item.
        const std::string when =
            !b.readingsAt.empty()
                ? " (read until " + b.readingsAt + ", reference typed at " + b.referenceAt + ")"
            : !b.referenceAt.empty() ? " (the meter's reading typed at " + b.referenceAt + ")"
                                     : std::string();
        html += "<h3>" + HtmlEscaped(b.item + when) + "</h3>\n" + std::string(kTable) + "<tr>" +
                HeadCell("Component") + HeadCell("Source") + HeadCell("Value") +
                HeadCell("Distribution") + HeadCell("Divisor") + HeadCell("Standard uncertainty") +
                "</tr>\n";
        for (const BudgetTerm& t : b.budget.terms)
            html += "<tr>" + Cell(t.name) + Cell(t.source) +
                    Unbroken(BudgetNumber(t.value) + " " + b.unit) + Cell(t.distribution) +
                    Unbroken(Divisor(t)) + Unbroken(BudgetNumber(t.standard()) + " " + b.unit) +
                    "</tr>\n";
        // The label spans five of the six columns, so the sum stands under "Standard uncertainty".
        // The expanded value is given with three digits next to the stated one, which lets a
        // reader follow the rounding.
        html += "<tr><th align=\"left\" colspan=\"5\">Combined standard uncertainty</th>" +
                Unbroken(BudgetNumber(b.budget.combined) + " " + b.unit) + "</tr>\n" +
                "<tr><th align=\"left\" colspan=\"5\">Expanded uncertainty U (k = 2)</th>" +
                Unbroken(BudgetNumber(b.budget.expanded) + " " + b.unit + ", stated " +
                         TwoDigitText(b.budget.stated) + " " + b.unit) +
                "</tr>\n</table>\n";
    }
    return html;
}

// PagesHtmlForPrint expects data-head right after "<section", its closing quote at the end of the
// tag, and a line break after the ">". Another attribute in the tag would make it lose the running
// head. Escaping keeps quotes and ">" in the certificate number from ending the attribute or the
// tag early.
std::string Page(const Certificate& c) {
    // Qt's text layout knows no section element; it breaks pages at a heading that asks.
    std::string html = "<section data-head=\"" + HtmlEscaped(RunningHead(c)) + "\">\n";
    // The laboratory heads its certificate, as its letterhead would.
    html += LabBlock(c);
    html += "<h1>";
    html += "QX71 certificate " + HtmlEscaped(c.number) + "</h1>\n";
    std::string title = c.title;
    // The check keeps the first character of an empty title from being written to. The cast to
    // unsigned char is needed because toupper is undefined for negative values, which bytes above
    // 127 can be where char is signed.
    if (!title.empty())
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    html += "<h2>" + HtmlEscaped(title) + "</h2>\n";
    html += LabelTable({{"Certificate number", c.number},
                        {"Date of calibration", c.calibrationDate},
                        {"Date of issue", c.issued.empty() ? c.time : c.issued}});
    html += "<h2>Item</h2>\n" + UnitTable(c);
    // A decision rule without a named reference still brings in this table, which then says that
    // the reference was not given.
    if (!c.decisionRule.empty() || !c.signoff.reference.empty())
        html += "<h2>Reference and traceability</h2>\n" + ReferenceTable(c);
    html += "<h2>Method and conditions</h2>\n" + MethodTable(c);
    if (c.referenceOverdue)
        html += "<p class=\"warning\"><font color=\"#a00\"><b>Warning: the reference was due on " +
                HtmlEscaped(c.signoff.referenceDue) +
                " and is overdue; this certificate is not valid as a calibration.</b></font></p>\n";
    html += ResultsHtml(c);
    const std::string cls = c.result == "PASS" ? "PASS" : "FAIL";
    html += "<h2>Result: <span class=\"" + cls + "\"><font color=\"" +
            (cls == "PASS" ? "#060" : "#a00") + "\">" + HtmlEscaped(c.result) +
            "</font></span></h2>\n";
    if (c.adjusted && !c.foundSummary.empty())
        html += "<p>As found out of tolerance, adjusted: " + HtmlEscaped(c.foundSummary) + "</p>\n";
    if (!c.reason.empty())
        html += "<p>" + HtmlEscaped(c.reason) + "</p>\n";
    // Why each point that did not pass in the end did not; points passed as left after an
    // adjustment are summed up above, not listed as failures.
    std::string reasons;
    for (const CertificateRow& r : c.rows) {
        // A row without a tolerance is not listed here even if it carries a reason.
        if (!r.reason.empty() && !r.tolerance.empty() && FinalVerdict(r) != "PASS")
            reasons += "<li>" + HtmlEscaped(r.item) + ": " + HtmlEscaped(r.reason) + "</li>\n";
    }
    if (!reasons.empty())
        html += "<h3>Points not passed, and why</h3>\n<ul>\n" + reasons + "</ul>\n";
    if (!c.notes.empty()) {
        html += "<h3>Notes</h3>\n<ul>\n";
        for (const std::string& n : c.notes)
            html += "<li>" + HtmlEscaped(n) + "</li>\n";
        html += "</ul>\n";
    }
    html +=
        "<p>The results relate only to the item calibrated. This certificate shall not be "
        "reproduced except in full.</p>\n";
    // The non-breaking spaces and the line break keep the empty signature cells two lines high,
    // leaving room to sign. A name not given shows as a dash.
    html += std::string(kTable) +
            "<tr><th width=\"22%\"></th><th align=\"left\" width=\"30%\">Name</th>"
            "<th align=\"left\" width=\"30%\">Signature</th>"
            "<th align=\"left\" width=\"18%\">Date</th></tr>\n"
            "<tr>" +
            Unbroken("Performed by", "th") + Cell(c.signoff.operatorName) +
            "<td>&nbsp;<br>&nbsp;</td><td>&nbsp;</td></tr>\n"
            "<tr>" +
            Unbroken("Authorised signatory", "th") + Cell(c.signoff.approver) +
            "<td>&nbsp;<br>&nbsp;</td><td>&nbsp;</td></tr>\n"
            "</table>\n";
    // The annex is built first and tested, because an empty block with a page break would add a
    // blank page.
    const std::string budgets = BudgetsHtml(c);
    if (!budgets.empty())
        html += "<div style=\"page-break-before: always; break-before: page\">\n" + budgets +
                "</div>\n";
    html += "<p align=\"center\"><b>End of certificate " + HtmlEscaped(c.number) + "</b></p>\n";
    // The line break belongs to the closing tag that the print and copy functions search for.
    html += "</section>\n";
    return html;
}

std::string Sections(const std::vector<Certificate>& units) {
    std::string html;
    for (const Certificate& c : units)
        html += Page(c);
    return html;
}

}  // namespace

// For an empty list this is just head and tail, which CertificatesIn reads back as an empty
// string, not as a foreign file.
std::string CertificatesHtml(const std::vector<Certificate>& units) {
    return CertificatesHtml({}, units);
}

// The earlier pages go in unescaped, as they are finished markup. Since the current head is
// written, a report of the earlier layout takes on the current style sheet when pages are added,
// while its sections stay as they were.
std::string CertificatesHtml(std::string_view earlier, const std::vector<Certificate>& units) {
    return std::string(kHead) + std::string(earlier) + Sections(units) + std::string(kTail);
}

// An empty string and nullopt mean different things to the caller: the first is a report without
// pages that can be written, the second a text to leave alone.
std::optional<std::string> CertificatesIn(std::string_view text) {
    if (text.empty())
        return std::string();
    // The comparison is exact, so a report saved again with other line ends or with text after the
    // closing tag is not recognised.
    if (!text.ends_with(kTail))
        return std::nullopt;
    if (text.starts_with(kHead))
        text.remove_prefix(kHead.size());
    else if (text.starts_with(kEarlierHead))
        text.remove_prefix(kEarlierHead.size());
    else
        return std::nullopt;
    text.remove_suffix(kTail.size());
    return std::string(text);
}

std::string CertificatesHtmlForPrint(const std::vector<Certificate>& units) {
    return PagesHtmlForPrint(Sections(units));
}

std::string PagesHtmlForPrint(std::string_view pages) {
    // Each certificate goes to the PDF writer after a mark with the head its pages carry (pages
    // kept from before the head was printed have none), and is paged on its own.
    constexpr std::string_view kOpen = "<section", kClose = "</section>\n";
    constexpr std::string_view kHeadAttribute = " data-head=\"";
    std::string body;
    std::size_t at = 0;
    while (at < pages.size()) {
        // Searching for the bare opening works because "<" in a certificate's values is escaped
        // and cannot look like a tag. Text between sections is skipped.
        std::size_t next = pages.find(kOpen, at);
        if (next == std::string_view::npos)
            break;
        // The section's tag ends its first line: the head is escaped, it holds no '>'.
        const std::size_t tagEnd = pages.find(">\n", next);
        if (tagEnd == std::string_view::npos)
            break;
        // What lies between "<section" and ">", for example a space followed by
        // data-head="Certificate 12 ...". A bare "<section>" leaves it empty, and the head then
        // stays empty too.
        std::string_view tag = pages.substr(next + kOpen.size(), tagEnd - next - kOpen.size());
        std::string head;
        if (tag.starts_with(kHeadAttribute) && tag.ends_with('"'))
            head = tag.substr(kHeadAttribute.size(), tag.size() - kHeadAttribute.size() - 1);
        // A last section without its closing tag runs to the end of the text instead of being
        // lost. In both cases the end lies beyond the tag, so the loop moves forward.
        std::size_t end = pages.find(kClose, tagEnd);
        end = end == std::string_view::npos ? pages.size() : end + kClose.size();
        std::string_view page = pages.substr(tagEnd + 2, end - tagEnd - 2);
        if (page.ends_with(kClose))
            page.remove_suffix(kClose.size());
        // The head is escaped HTML: no "--" that could end the mark early.
        std::string mark;
        // A hyphen that follows a hyphen is written as a character reference: "A--B" becomes
        // "A-&#45;B", which reads the same on the page.
        for (const char ch : head)
            mark += ch == '-' && !mark.empty() && mark.back() == '-' ? std::string("&#45;")
                                                                     : std::string(1, ch);
        // The section becomes a plain div, since its tag and closing tag were cut off above; the
        // mark has to stay on one line of its own.
        body += std::string(kPrintMark) + mark + "-->\n<div>\n";
        body += std::string(page) + "</div>\n";
        at = end;
    }
    return "<html><head><meta charset=\"utf-8\"><title>QX71 certificates</title></head>\n"
           "<body style=\"font-family: sans-serif; font-size: 7.5pt\">\n" +
           body + "</body></html>\n";
}

namespace {

// The page with the copy's mark after its opening tag; forPrint: in the form Page gives the PDF.
std::string MarkedCopy(std::string_view page, std::string_view number, std::string_view printed,
                       bool forPrint) {
    // Handles a single page: one opening tag at the start and one closing tag at the end are
    // looked at. A page without the opening tag gets the mark at its very beginning.
    std::string body(page);
    const std::string_view close = "</section>\n";
    std::size_t at = 0;
    std::string head;
    if (body.starts_with("<section")) {
        at = body.find(">\n") + 2;
        const std::string tag = body.substr(0, at);
        // The value starts 11 characters on, the length of data-head=", and runs to the last quote
        // in the tag. It is already escaped and goes into the print mark without a second
        // escaping.
        if (const auto h = tag.find("data-head=\""); h != std::string::npos)
            head = tag.substr(h + 11, tag.rfind('"') - h - 11);
        // The head has to be read before this replaces the tag that holds it. The new position 6
        // is the length of "<div>" with its line break, so the copy's mark still lands just inside
        // the block.
        if (forPrint) {
            body.replace(0, at, "<div>\n");
            at = 6;
        }
    }
    if (forPrint && body.ends_with(close))
        body.replace(body.size() - close.size(), close.size(), "</div>\n");
    const std::string mark =
        "<p class=\"warning\" style=\"border: 2px solid #a00; padding: 4px; font-size: 12pt\">"
        "<font color=\"#a00\"><b>Copy of certificate " +
        HtmlEscaped(number) + ", printed " + HtmlEscaped(printed) + "</b></font></p>\n";
    // Must come before the print mark is put at the front, because the position counts from the
    // start of the page and would otherwise be off by the length of that mark.
    body.insert(at, mark);
    if (forPrint)
        body.insert(0, std::string(kPrintMark) + "Copy of " + head + "-->\n");
    return body;
}

}  // namespace

// Expects finished markup for the page, but plain text for the number and the print time, which
// are escaped on the way in. The result has the usual head and tail, so CertificatesIn accepts it
// as a report.
std::string CertificateCopyHtml(std::string_view page, std::string_view number,
                                std::string_view printed) {
    return std::string(kHead) + MarkedCopy(page, number, printed, false) + std::string(kTail);
}

// Uses the same frame as PagesHtmlForPrint, without a style sheet, which is why the copy's mark
// carries its border, size and colour itself. The running head becomes "Copy of Certificate ...",
// so the printed pages say so beyond the first one.
std::string CertificateCopyHtmlForPrint(std::string_view page, std::string_view number,
                                        std::string_view printed) {
    return "<html><head><meta charset=\"utf-8\"><title>QX71 certificates</title></head>\n"
           "<body style=\"font-family: sans-serif; font-size: 7.5pt\">\n" +
           MarkedCopy(page, number, printed, true) + "</body></html>\n";
}

}  // namespace qx71

#include "ctl/records/Html.h"

namespace qx71 {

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
constexpr std::string_view kTail = "</body>\n</html>\n";
constexpr std::string_view kTable =
    "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
constexpr std::string_view kNone = "\u2014";  // an em dash: nothing to show here

std::string Cell(const std::string& text) {
    return "<td>" + (text.empty() ? std::string(kNone) : HtmlEscaped(text)) + "</td>";
}

std::string HeadCell(const std::string& text) {
    return "<th align=\"left\">" + HtmlEscaped(text) + "</th>";
}

// A cell kept on one line: a point's name, a signature's role.
std::string Unbroken(const std::string& text, const char* tag = "td") {
    const std::string attributes = std::string(tag) == "th"
                                       ? " align=\"left\" style=\"white-space: nowrap\""
                                       : " style=\"white-space: nowrap\"";
    const std::string shown = text.empty() ? std::string(kNone) : HtmlEscaped(text);
    return "<" + std::string(tag) + attributes + ">" + shown + "</" + tag + ">";
}

std::string VerdictCell(const std::string& verdict) {
    if (verdict.empty())
        return Cell({});
    const std::string cls = verdict == "PASS" ? "PASS" : "FAIL";
    const std::string colour = cls == "PASS" ? "#060" : "#a00";
    return "<td class=\"" + cls + "\" style=\"white-space: nowrap\"><font color=\"" + colour +
           "\">" + HtmlEscaped(verdict) + "</font></td>";
}

std::string HeadTable(const Certificate& c) {
    const CertificateSignoff& s = c.signoff;
    const auto text = [](const std::string& v) { return v.empty() ? "not given" : v; };
    std::vector<std::pair<std::string, std::string>> head = {
        {"Certificate number", c.number},
        {"Time", c.time},
        {"Operator", text(s.operatorName)},
        {"Reference instrument", text(s.reference)},
        {"Reference due", s.referenceDue.empty()
                              ? std::string("not given")
                              : s.referenceDue + (c.referenceOverdue ? " (OVERDUE)" : "")},
        {"Ambient", s.ambient ? WithUnit(s.ambient, 1, "°C") : std::string("not given")},
        {"Tool", "qx71ctl " + c.version},
        {"Port", c.port},
        {"Device", c.device},
        {"Station", c.station},
        {"Hardware number", text(c.hwId)},
        {"Sensor type", text(c.sensor)},
    };
    head.insert(head.end(), c.details.begin(), c.details.end());
    std::string html(kTable);
    for (const auto& [label, value] : head)
        html += "<tr>" + HeadCell(label) + Cell(value) + "</tr>\n";
    return html + "</table>\n";
}

std::string PointsTable(const Certificate& c) {
    bool leftTargets = false;
    bool errors = false;  // a certificate of settings has none: its columns are left out
    bool changed = false;
    for (const CertificateRow& r : c.rows) {
        leftTargets = leftTargets || !r.leftTarget.empty();
        errors = errors || !r.foundError.empty() || !r.leftError.empty();
        changed = changed || r.changed;
    }
    const std::vector<const char*> phase =
        errors ? std::vector<const char*>{"Value", "Error", "Verdict"}
               : std::vector<const char*>{"Value", "Verdict"};
    const auto cells = [&](const std::string& value, const std::string& error,
                           const std::string& verdict) {
        return Unbroken(value) + (errors ? Unbroken(error) : std::string()) + VerdictCell(verdict);
    };
    // Two heading rows: the point and what it should be, then each phase's values under its name.
    const std::string unbroken = " rowspan=\"2\" style=\"white-space: nowrap\"";
    std::string html(kTable);
    html += "<tr><th align=\"left\"" + unbroken + ">Point</th><th align=\"left\"" + unbroken + ">" +
            HtmlEscaped(c.targetHeading) + "</th><th align=\"left\" colspan=\"" +
            std::to_string(phase.size()) + "\">As found</th><th align=\"left\" colspan=\"" +
            std::to_string(phase.size() + (leftTargets ? 1 : 0)) +
            "\">As left</th><th align=\"left\"" + unbroken + ">Tolerance</th></tr>\n<tr>";
    for (const char* h : phase)
        html += Unbroken(h, "th");
    if (leftTargets)
        html += Unbroken(c.targetHeading, "th");
    for (const char* h : phase)
        html += Unbroken(h, "th");
    html += "</tr>\n";
    for (const CertificateRow& r : c.rows) {
        html += "<tr>" + Unbroken((r.changed ? "* " : "") + r.item) + Unbroken(r.target) +
                cells(r.found, r.foundError, r.foundVerdict);
        if (leftTargets)
            html += Unbroken(r.leftTarget);
        html += cells(r.left, r.leftError, r.leftVerdict) + Unbroken(r.tolerance) + "</tr>\n";
    }
    html += "</table>\n";
    if (changed)
        html += "<p>* changed by this run: its value as left differs from the one as found.</p>\n";
    std::string reasons;
    for (const CertificateRow& r : c.rows) {
        if (!r.reason.empty())
            reasons += "<li>" + HtmlEscaped(r.item) + ": " + HtmlEscaped(r.reason) + "</li>\n";
    }
    if (!reasons.empty())
        html += "<h2>Points that failed, and why</h2>\n<ul>\n" + reasons + "</ul>\n";
    return html;
}

// What every printed page of the certificate carries at its top, so that no page can be taken
// for another unit's: the number and the unit.
std::string RunningHead(const Certificate& c) {
    return "Certificate " + c.number + " \u00b7 QX71 hardware number " +
           (c.hwId.empty() ? std::string("not read") : c.hwId);
}

std::string Page(const Certificate& c, bool first, bool forPrint) {
    // Qt's text layout knows no section element; it breaks pages at a heading that asks.
    std::string html = forPrint ? std::string("<div>\n")
                                : "<section data-head=\"" + HtmlEscaped(RunningHead(c)) + "\">\n";
    html += forPrint && !first ? "<h1 style=\"page-break-before: always\">" : "<h1>";
    html += "QX71 certificate</h1>\n<h2>" + HtmlEscaped(c.title) + "</h2>\n";
    html += HeadTable(c);
    if (c.referenceOverdue)
        html += "<p class=\"warning\"><font color=\"#a00\"><b>Warning: the reference was due on " +
                HtmlEscaped(c.signoff.referenceDue) +
                " and is overdue; this certificate is not valid as a calibration.</b></font></p>\n";
    html += "<h2>Points</h2>\n" + PointsTable(c);
    const std::string cls = c.result == "PASS" ? "PASS" : "FAIL";
    html += "<h2>Result: <span class=\"" + cls + "\"><font color=\"" +
            (cls == "PASS" ? "#060" : "#a00") + "\">" + HtmlEscaped(c.result) +
            "</font></span></h2>\n";
    if (!c.reason.empty())
        html += "<p>" + HtmlEscaped(c.reason) + "</p>\n";
    html += std::string(kTable) +
            "<tr><th width=\"16%\"></th><th align=\"left\" width=\"30%\">Name</th>"
            "<th align=\"left\" width=\"34%\">Signature</th>"
            "<th align=\"left\" width=\"20%\">Date</th></tr>\n"
            "<tr>" +
            Unbroken("Performed by", "th") + Cell(c.signoff.operatorName) +
            "<td>&nbsp;<br>&nbsp;</td><td>&nbsp;</td></tr>\n"
            "<tr>" +
            Unbroken("Checked by", "th") +
            "<td>&nbsp;</td><td>&nbsp;<br>&nbsp;</td><td>&nbsp;</td></tr>\n"
            "</table>\n";
    html += forPrint ? "</div>\n" : "</section>\n";
    return html;
}

std::string Sections(const std::vector<Certificate>& units, bool forPrint) {
    std::string html;
    for (std::size_t i = 0; i < units.size(); ++i)
        html += Page(units[i], i == 0, forPrint);
    return html;
}

}  // namespace

std::string CertificatesHtml(const std::vector<Certificate>& units) {
    return CertificatesHtml({}, units);
}

std::string CertificatesHtml(std::string_view earlier, const std::vector<Certificate>& units) {
    return std::string(kHead) + std::string(earlier) + Sections(units, false) + std::string(kTail);
}

std::optional<std::string> CertificatesIn(std::string_view text) {
    if (text.empty())
        return std::string();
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
    return PagesHtmlForPrint(Sections(units, false));
}

std::string PagesHtmlForPrint(std::string_view pages) {
    // Each certificate goes to the PDF writer after a mark with the head its pages carry (pages
    // kept from before the head was printed have none), and is paged on its own.
    constexpr std::string_view kOpen = "<section", kClose = "</section>\n";
    constexpr std::string_view kHeadAttribute = " data-head=\"";
    std::string body;
    std::size_t at = 0;
    while (at < pages.size()) {
        std::size_t next = pages.find(kOpen, at);
        if (next == std::string_view::npos)
            break;
        const std::size_t tagEnd = pages.find(">\n<h1>", next);
        if (tagEnd == std::string_view::npos)
            break;
        std::string_view tag = pages.substr(next + kOpen.size(), tagEnd - next - kOpen.size());
        std::string head;
        if (tag.starts_with(kHeadAttribute) && tag.ends_with('"'))
            head = tag.substr(kHeadAttribute.size(), tag.size() - kHeadAttribute.size() - 1);
        std::size_t end = pages.find(kClose, tagEnd);
        end = end == std::string_view::npos ? pages.size() : end + kClose.size();
        std::string_view page = pages.substr(tagEnd + 6, end - tagEnd - 6);
        if (page.ends_with(kClose))
            page.remove_suffix(kClose.size());
        // The head is escaped HTML: no "--" that could end the mark early.
        std::string mark;
        for (const char ch : head)
            mark += ch == '-' && !mark.empty() && mark.back() == '-' ? std::string("&#45;")
                                                                     : std::string(1, ch);
        body += std::string(kPrintMark) + mark + "-->\n<div>\n<h1>";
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
    std::string body(page);
    const std::string_view close = "</section>\n";
    std::size_t at = 0;
    std::string head;
    if (body.starts_with("<section")) {
        at = body.find(">\n") + 2;
        const std::string tag = body.substr(0, at);
        if (const auto h = tag.find("data-head=\""); h != std::string::npos)
            head = tag.substr(h + 11, tag.rfind('"') - h - 11);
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
    body.insert(at, mark);
    if (forPrint)
        body.insert(0, std::string(kPrintMark) + "Copy of " + head + "-->\n");
    return body;
}

}  // namespace

std::string CertificateCopyHtml(std::string_view page, std::string_view number,
                                std::string_view printed) {
    return std::string(kHead) + MarkedCopy(page, number, printed, false) + std::string(kTail);
}

std::string CertificateCopyHtmlForPrint(std::string_view page, std::string_view number,
                                        std::string_view printed) {
    return "<html><head><meta charset=\"utf-8\"><title>QX71 certificates</title></head>\n"
           "<body style=\"font-family: sans-serif; font-size: 7.5pt\">\n" +
           MarkedCopy(page, number, printed, true) + "</body></html>\n";
}

}  // namespace qx71

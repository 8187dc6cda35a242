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

// A reading with its unit; an open sensor and a reading never taken say so instead.
std::string Reading(const std::string& text) {
    if (text.empty())
        return "not read";
    if (text == "error")
        return "error (open sensor)";
    return text + " °C";
}

std::string Sections(const std::vector<Certificate>& units) {
    std::string html;
    for (const Certificate& u : units) {
        const auto e = [](const std::string& s) { return HtmlEscaped(s); };
        html += "<section>\n<h1>QX71 commissioning certificate</h1>\n<table>\n";
        const std::pair<const char*, const std::string*> head[] = {
            {"Time", &u.time},
            {"Port", &u.port},
            {"Device", &u.device},
            {"Station", &u.station},
            {"Hardware number", &u.hwId},
            {"Profile", &u.profile},
        };
        for (const auto& [label, value] : head)
            html += "<tr><th>" + std::string(label) + "</th><td>" + e(*value) + "</td></tr>\n";
        if (!u.notInProfile.empty())
            html += "<tr><th>Not in the profile</th><td>" + e(u.notInProfile) +
                    " (not compared)</td></tr>\n";
        html +=
            "</table>\n<h2>Settings</h2>\n<table>\n"
            "<tr><th>Parameter</th><th>In profile</th><th>As found</th><th>As left</th></tr>\n";
        for (const CertificateRow& r : u.rows)
            html += "<tr><td>" + e(r.parameter) + "</td><td>" + e(r.inFile) + "</td><td>" +
                    e(r.found) + "</td><td>" + e(r.left) + "</td></tr>\n";
        html +=
            "</table>\n<h2>Readings at the end</h2>\n<table>\n"
            "<tr><th>Channel 1</th><td>" +
            e(Reading(u.ch1)) +
            "</td></tr>\n"
            "<tr><th>Channel 2</th><td>" +
            e(Reading(u.ch2)) +
            "</td></tr>\n"
            "<tr><th>Module</th><td>" +
            e(Reading(u.moduleTemp)) + "</td></tr>\n</table>\n";
        const std::string cls = u.result == "PASS" ? "PASS" : "FAIL";
        html += "<h2>Result: <span class=\"" + cls + "\">" + e(u.result) + "</span></h2>\n";
        if (!u.reason.empty())
            html += "<p>" + e(u.reason) + "</p>\n";
        html += "<p>Signature: ______________________</p>\n</section>\n";
    }
    return html;
}

}  // namespace

std::string CertificatesHtml(const std::vector<Certificate>& units) {
    return CertificatesHtml({}, units);
}

std::string CertificatesHtml(std::string_view earlier, const std::vector<Certificate>& units) {
    return std::string(kHead) + std::string(earlier) + Sections(units) + std::string(kTail);
}

std::optional<std::string> CertificatesIn(std::string_view text) {
    if (text.empty())
        return std::string();
    if (!text.starts_with(kHead) || !text.ends_with(kTail))
        return std::nullopt;
    text.remove_prefix(kHead.size());
    text.remove_suffix(kTail.size());
    return std::string(text);
}

}  // namespace qx71

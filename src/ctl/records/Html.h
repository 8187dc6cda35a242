#pragma once
// The printable certificate of `apply --report`: one page per unit, every value escaped. A report
// file gathers the certificates of every run written to it: a later run adds its pages after the
// earlier ones, which are never dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

std::string HtmlEscaped(std::string_view text);

struct CertificateRow {
    std::string parameter, found, left, inFile;
};

struct Certificate {
    std::string time, port, device, station, hwId, profile, result, reason;
    std::string notInProfile;  // writable parameters the profile did not name (--partial)
    std::vector<CertificateRow> rows;
    std::string ch1, ch2, moduleTemp;
};

// A whole HTML document, one page per certificate.
std::string CertificatesHtml(const std::vector<Certificate>& units);

// The document with earlier (from CertificatesIn) first, then units.
std::string CertificatesHtml(std::string_view earlier, const std::vector<Certificate>& units);

// The pages of a report this tool wrote, to be kept when more are added; empty for an empty
// text; nullopt when text is not such a report (then it is not to be replaced).
std::optional<std::string> CertificatesIn(std::string_view text);

}  // namespace qx71

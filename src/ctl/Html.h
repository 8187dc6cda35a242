#pragma once
// The printable certificate of `apply --report`: one page per unit, every value escaped.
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
    std::vector<CertificateRow> rows;
    std::string ch1, ch2, moduleTemp;
};

// A whole HTML document, one page per certificate.
std::string CertificatesHtml(const std::vector<Certificate>& units);

}  // namespace qx71

#pragma once
// The certificate for programs: every field the printed one carries, as JSON. A --report FILE.json
// holds {"certificates": [...]} with one object per certificate, later runs added at the end.
#include <optional>
#include <string>
#include <string_view>

#include "ctl/records/Certificate.h"

namespace qx71 {

// One certificate as a JSON object (one line).
std::string CertificateJson(const Certificate& c);

// A JSON report with the certificate added after those it holds: text empty (a new report) or
// a report this tool wrote; nullopt when text is neither (then it is not to be replaced).
std::optional<std::string> JsonReportWith(std::string_view text, const Certificate& c);

}  // namespace qx71

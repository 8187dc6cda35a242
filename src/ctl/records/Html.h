#pragma once
// The printable certificates of check, loop, diff and apply: one page per certificate, every value
// escaped. A report file gathers the certificates of every run written to it: a later run adds its
// pages after the earlier ones, which are never dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/records/Certificate.h"

namespace qx71 {

std::string HtmlEscaped(std::string_view text);

// A whole HTML document, one page per certificate.
std::string CertificatesHtml(const std::vector<Certificate>& units);

// The document with earlier (from CertificatesIn) first, then units.
std::string CertificatesHtml(std::string_view earlier, const std::vector<Certificate>& units);

// The pages of a report this tool wrote, to be kept when more are added; empty for an empty
// text; nullopt when text is not such a report (then it is not to be replaced). Reports of the
// earlier layout are read too.
std::optional<std::string> CertificatesIn(std::string_view text);

// In the HTML for the PDF each certificate starts with this mark, the text of the head every one
// of its pages carries (escaped HTML) and "-->" on one line: the PDF writer pages each certificate
// on its own, with that head and "page x of y" on every page.
inline constexpr std::string_view kPrintMark = "<!--qx71-certificate ";

// The same pages in the HTML that Qt's text layout reads (no section elements, page breaks on
// the headings), for the PDF.
std::string CertificatesHtmlForPrint(const std::vector<Certificate>& units);
// The same from pages as CertificatesIn gives them.
std::string PagesHtmlForPrint(std::string_view pages);

// A certificate's page as the records store keeps it (one page as CertificatesHtml writes it) in a
// report of its own, marked above its heading as "Copy of certificate NUMBER, printed PRINTED", so
// that nobody takes it for the one first issued.
std::string CertificateCopyHtml(std::string_view page, std::string_view number,
                                std::string_view printed);
// The same in the HTML that Qt's text layout reads, for the PDF.
std::string CertificateCopyHtmlForPrint(std::string_view page, std::string_view number,
                                        std::string_view printed);

}  // namespace qx71

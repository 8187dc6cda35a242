// The PDF module on the print HTML of several certificates, read back as text with pdftotext: each
// certificate on pages of its own, every page under its certificate's head with "page x of y" of
// that certificate, no heading left at a page's end, and no line lost or printed twice.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ctl/records/Certificate.h"
#include "ctl/records/Html.h"

using namespace qx71;

namespace {

// A unit's certificate with `rows` points, each named after the unit so that a line found in the
// PDF tells whose it is; every failEvery-th point fails (none for 0), with its reason in the list
// of failures.
Certificate Unit(const std::string& hwId, int rows, int failEvery = 3) {
    Certificate c;
    c.title = "Accuracy check of ch1";
    c.number = hwId + "-20261215-001";
    c.time = "2026-12-15T09:30:00+00:00";
    c.signoff.operatorName = "Bo Lind";
    c.version = "1.0";
    c.port = "COM3";
    c.device = "/dev/ttyUSB0";
    c.station = "1";
    c.hwId = hwId;
    c.sensor = "Pt100";
    for (int i = 1; i <= rows; ++i) {
        CertificateRow r;
        r.item = "pt" + std::to_string(i) + " of " + hwId;
        r.target = "100.0 °C";
        r.found = "100.1 °C";
        r.foundError = "0.1 °C";
        r.tolerance = "±0.50 °C";
        const bool fails = failEvery > 0 && i % failEvery == 0;
        r.foundVerdict = fails ? "FAIL" : "PASS";
        if (fails)
            r.reason = "out of tolerance at pt" + std::to_string(i);
        c.rows.push_back(r);
    }
    // An annex of budgets: headings between tables, which a page break set on a table must not
    // leave undrawn.
    for (int i = 1; i <= 6; ++i) {
        Budget b;
        b.terms.push_back({"reference", "certificate C-1", 0.05, "normal, k = 2", 2});
        b.combined = b.expanded = b.stated = 0.05;
        c.budgets.push_back({"budget " + std::to_string(i) + " of " + hwId, "°C", b, {}, {}});
    }
    Seal(c);
    return c;
}

std::vector<std::string> Lines(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < page.size()) {
        std::size_t end = page.find('\n', at);
        if (end == std::string::npos)
            end = page.size();
        std::string line = page.substr(at, end - at);
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
        at = end + 1;
    }
    return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class CertificatePdf : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("pdftotext -v >/dev/null 2>&1") != 0)
            GTEST_SKIP()
                << "pdftotext (Debian poppler-utils) is not installed: the PDF is not read";
        void* module = ::dlopen(QX71_PDF_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        render_ = reinterpret_cast<RenderPdfFn*>(::dlsym(module, kPdfEntry));
        ASSERT_NE(render_, nullptr);
        std::string dir = (std::filesystem::temp_directory_path() / "qx71-pdf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // The PDF's text, one string a page.
    std::vector<std::string> Pages(const std::string& html) {
        std::string pdf, error;
        EXPECT_TRUE(render_(html, pdf, error)) << error;
        const std::string file = dir_ + "/certificates.pdf";
        std::ofstream(file, std::ios::binary) << pdf;
        std::string text;
        if (FILE* out = ::popen(("pdftotext -layout '" + file + "' -").c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
                text.append(chunk, n);
            EXPECT_EQ(::pclose(out), 0);
        }
        std::vector<std::string> pages;
        std::size_t at = 0;
        // pdftotext ends every page with a form feed.
        for (std::size_t end = text.find('\f'); end != std::string::npos;
             at = end + 1, end = text.find('\f', at))
            pages.push_back(text.substr(at, end - at));
        return pages;
    }

    RenderPdfFn* render_ = nullptr;
    std::string dir_;
};

// The certificates whose numbers (as the test gave them) a page shows, and its "page x of y".
struct Seen {
    std::vector<std::size_t> units;
    std::vector<std::pair<int, int>> numbers;
};

Seen Read(const std::string& page, const std::vector<Certificate>& units) {
    Seen seen;
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (page.find(units[u].number) != std::string::npos)
            seen.units.push_back(u);
    }
    static const std::regex kPageNumber("page ([0-9]+) of ([0-9]+)");
    for (auto m = std::sregex_iterator(page.begin(), page.end(), kPageNumber);
         m != std::sregex_iterator(); ++m)
        seen.numbers.emplace_back(std::stoi((*m)[1]), std::stoi((*m)[2]));
    return seen;
}

// What the pages must show for the certificates given in order: each on consecutive pages of its
// own, every page headed by its certificate alone with "page x of y" counted in that certificate,
// no heading as a page's last line, and every point and every reason once.
void ExpectPagedApart(const std::vector<std::string>& pages, const std::vector<Certificate>& units,
                      const std::vector<int>& minPages) {
    std::vector<int> pagesOf(units.size(), 0);
    std::vector<std::pair<std::size_t, int>> ofY;  // each page's certificate and its "of y"
    std::size_t current = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("PDF page " + std::to_string(p + 1) + ":\n" + pages[p]);
        const Seen seen = Read(pages[p], units);
        ASSERT_EQ(seen.units.size(), 1u) << "a page shows exactly one certificate's number";
        const std::size_t u = seen.units[0];
        // In the order given and never back: a certificate's pages are consecutive.
        ASSERT_GE(u, current);
        current = u;
        ++pagesOf[u];
        ASSERT_EQ(seen.numbers.size(), 1u);
        EXPECT_EQ(seen.numbers[0].first, pagesOf[u]);
        ofY.emplace_back(u, seen.numbers[0].second);
        const std::vector<std::string> lines = Lines(pages[p]);
        ASSERT_GE(lines.size(), 2u) << "a page holds more than its head";
        const std::string head =
            "Certificate " + units[u].number + " \u00b7 QX71 hardware number " + units[u].hwId;
        EXPECT_TRUE(lines.front().starts_with(head)) << "the head is the first line";
        for (const std::string& heading :
             {"QX71 certificate " + units[u].number, std::string("Accuracy check of ch1"),
              std::string("Item"), std::string("Method and conditions"), std::string("Results"),
              std::string("Points not passed, and why"), std::string("Result: PASS"),
              std::string("Result: FAIL")})
            EXPECT_NE(lines.back(), heading) << "a heading ends the page";
    }
    for (std::size_t p = 0; p < ofY.size(); ++p)
        EXPECT_EQ(ofY[p].second, pagesOf[ofY[p].first]) << "PDF page " << p + 1;
    std::string all;
    for (const std::string& page : pages)
        all += page;
    EXPECT_EQ(Count(all, "Authorised signatory"), units.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
        SCOPED_TRACE(units[u].number);
        EXPECT_GE(pagesOf[u], minPages[u]);
        for (const CertificateBudget& b : units[u].budgets)
            EXPECT_EQ(Count(all, b.item), 1u) << b.item;
        for (const CertificateRow& r : units[u].rows) {
            // The point's name ends its cell; a reason follows it after a colon.
            EXPECT_EQ(Count(all, r.item + " "), 1u) << r.item;
            if (!r.reason.empty()) {
                EXPECT_EQ(Count(all, r.item + ": " + r.reason), 1u) << r.item;
            }
        }
    }
}

TEST_F(CertificatePdf, EachCertificateIsPagedApartUnderItsOwnHead) {
    // The middle one runs to a second page; the last one's unit has characters the head escapes
    // ("&", and "--" which would end the mark).
    const struct {
        const char* hwId;
        int rows;
        int minPages;
    } cases[] = {{"23100", 4, 1}, {"23101", 40, 2}, {"R&D--7", 6, 1}};
    std::vector<Certificate> units;
    std::vector<int> minPages;
    for (const auto& c : cases) {
        units.push_back(Unit(c.hwId, c.rows));
        minPages.push_back(c.minPages);
    }
    const std::vector<std::string> pages = Pages(CertificatesHtmlForPrint(units));
    ExpectPagedApart(pages, units, minPages);
}

// Certificates one point longer each move their last headings and the signatures down the page
// and past its end: some end a page at a heading unless it is kept with what it heads, or cut the
// signatures' last row and leave a page of empty cells unless the table moves whole.
TEST_F(CertificatePdf, AHeadingNeverEndsAPage) {
    const struct {
        const char* heading;
        int failEvery, fewest, most;
    } runs[] = {
        {"Points not passed, and why", 3, 20, 36},
        {"Result: PASS", 0, 20, 32},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.heading);
        std::vector<Certificate> units;
        for (int rows = run.fewest; rows <= run.most; ++rows)
            units.push_back(Unit(std::to_string(30000 + rows), rows, run.failEvery));
        const std::vector<std::string> pages = Pages(CertificatesHtmlForPrint(units));
        ExpectPagedApart(pages, units, std::vector<int>(units.size(), 1));
    }
}

// One document on pages of its own: without a mark (as the PDF was drawn before certificates were
// paged apart), an old report's page whose mark has no head, a certificate with an annex page, a
// copy. The head stands first on every page, or the page number alone where there is none.
TEST_F(CertificatePdf, OneDocumentIsNumberedThroughItsPagesUnderItsHead) {
    const std::string open = "<html><head></head><body>\n", close = "</body></html>\n";
    Certificate unit = Unit("23100", 4);
    unit.budgets.clear();
    std::string annexed = CertificatesHtmlForPrint({unit});
    annexed.insert(annexed.rfind("</div>"),
                   "<h1 style=\"page-break-before: always\">Annex</h1><p>offset1 as found</p>\n");
    const std::string page = *CertificatesIn(CertificatesHtml({unit}));
    const std::string head = "Certificate 23100-20261215-001 \u00b7 QX71 hardware number 23100";
    const struct {
        const char* name;
        std::string html;
        std::string head;                // empty: none
        std::vector<std::string> pages;  // a text each page holds
    } cases[] = {
        {"no mark",
         open + "<h1>QX71 certificate</h1><p>offset1 = 0.5</p>" + close,
         "",
         {"offset1 = 0.5"}},
        {"no mark, a break",
         open + "<h1>First</h1><h1 style=\"page-break-before: always\">Second</h1>" + close,
         "",
         {"First", "Second"}},
        {"a mark without a head",
         open + std::string(kPrintMark) + "-->\n<div>\n<h1>Earlier</h1></div>\n" + close,
         "",
         {"Earlier"}},
        {"an annex", annexed, head, {"pt4 of 23100", "offset1 as found"}},
        {"a copy",
         CertificateCopyHtmlForPrint(page, unit.number, "2026-12-16 10:00"),
         "Copy of " + head,
         {"Copy of certificate 23100-20261215-001, printed 2026-12-16 10:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> pages = Pages(c.html);
        ASSERT_EQ(pages.size(), c.pages.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            EXPECT_NE(pages[p].find(c.pages[p]), std::string::npos) << pages[p];
            const std::string number =
                "page " + std::to_string(p + 1) + " of " + std::to_string(pages.size());
            const std::vector<std::string> lines = Lines(pages[p]);
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines.front().starts_with(c.head.empty() ? number : c.head)) << pages[p];
            EXPECT_TRUE(lines.front().ends_with(number)) << pages[p];
        }
    }
}

TEST_F(CertificatePdf, AMarkWithoutItsEndGivesNoPdf) {
    std::string pdf, error;
    EXPECT_FALSE(render_("<html><body>" + std::string(kPrintMark) + "Certificate 1<div>x</div>",
                         pdf, error));
    EXPECT_NE(error.find("mark"), std::string::npos) << error;
    EXPECT_TRUE(pdf.empty());
}

}  // namespace

// The certificate's model apart from any port: what it may claim (Seal), its number, the
// reference's due date, units and markers as rendered, and the record's earlier layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ctl/records/Certificate.h"
#include "ctl/records/CertificateJson.h"
#include "ctl/records/Html.h"
#include "ctl/records/Lab.h"

using namespace qx71;

namespace {

// 2026-12-14 09:30 in UTC, which the tests set as the local zone.
constexpr long long kDecember14 = 1797240600000LL;

// Sets TZ to UTC for each test and puts the old zone back after it. Certificate numbers carry the
// local day of a moment given in milliseconds: kDecember14 is 09:30 in UTC but 23:30 on 13
// December at UTC-10, so without a fixed zone the expected 20261214 would depend on the machine.
class UtcZone : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string because the pointer getenv returns may no longer hold the old value
        // once setenv has run. An unset TZ is kept apart from an empty one.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // An unset TZ is unset again, not set to empty: the two can mean different zones. tzset makes
    // the C library take up the change.
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // The TZ from before the test; nullopt when there was none.
    std::optional<std::string> saved_;
};

// Builds a judged row. Leaving out the last two arguments means the point was not measured again,
// so its verdict as found is the final one.
CertificateRow Point(std::string item, std::string found, std::string foundVerdict,
                     std::string left = {}, std::string leftVerdict = {}) {
    CertificateRow r;
    r.item = std::move(item);
    r.found = std::move(found);
    r.foundVerdict = std::move(foundVerdict);
    r.left = std::move(left);
    r.leftVerdict = std::move(leftVerdict);
    // The tolerance is what makes a row count as a judged point; a row without one is a setting,
    // which Seal passes over.
    r.tolerance = "±0.50 °C";
    return r;
}

// Seal may turn a claimed PASS into FAIL but never a FAIL into PASS. The final verdict is the one
// as left where there is one, otherwise the one as found, and a PASS counts only with a reading
// behind it.
TEST(CertificateSeal, ACertificateNeverSaysPassWhenAPointFailedOrHadNoReading) {
    CertificateRow setting;
    setting.item = "offset1";
    setting.found = std::string(kNoReading);  // not judged: no tolerance
    const struct {
        const char* name;
        // The result claimed by the run itself, before Seal weighs it against the rows.
        std::string given;
        std::vector<CertificateRow> rows;
        const char* result;
        const char* reason;  // the start of the reason the certificate gives
    } cases[] = {
        {"every point passes", "PASS", {Point("0.0 °C", "0.10 °C", "PASS")}, "PASS", ""},
        {"failed as found, passes as left",
         "PASS",
         {Point("0.0 °C", "1.20 °C", "FAIL", "-0.10 °C", "PASS")},
         "PASS",
         ""},
        {"passes as found, fails as left",
         "PASS",
         {Point("0.0 °C", "0.10 °C", "PASS", "0.90 °C", "FAIL")},
         "FAIL",
         "FAIL at 0.0 °C"},
        {"a PASS without a reading",
         "PASS",
         {Point("100.0 °C", std::string(kNoReading), "PASS")},
         "FAIL",
         "FAIL at 100.0 °C"},
        {"an empty value", "PASS", {Point("100.0 °C", "", "PASS")}, "FAIL", "FAIL at 100.0 °C"},
        {"a verdict that is neither",
         "PASS",
         {Point("raw 0", "4 mA", "")},
         "FAIL",
         "FAIL at raw 0"},
        {"the run failed though each point passed",
         "FAIL",
         {Point("0.0 °C", "0.10 °C", "PASS")},
         "FAIL",
         ""},
        {"no point at all", "PASS", {}, "FAIL", "no point was checked"},
        {"a setting without a reading is not judged",
         "PASS",
         {setting, Point("0.0 °C", "0.10 °C", "PASS")},
         "PASS",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Certificate cert;
        cert.result = c.given;
        cert.rows = c.rows;
        Seal(cert);
        EXPECT_EQ(cert.result, c.result);
        // A prefix match: an empty expected reason matches whatever the certificate says, so those
        // cases pin the result only.
        EXPECT_TRUE(cert.reason.starts_with(c.reason)) << cert.reason;
        for (const CertificateRow& r : cert.rows) {
            if (r.tolerance.empty())
                continue;
            // The reading that the final verdict rests on. For the row that failed at 1.20 °C and
            // passed at -0.10 °C this is the second; without a verdict as left it is the value as
            // found.
            const std::string& value = r.leftVerdict.empty() ? r.found : r.left;
            if (value == kNoReading || value.empty()) {
                // The row came in with PASS, so Seal has to correct the row as well as the
                // certificate's result. An empty value gets the same reason as an explicit "no
                // reading".
                EXPECT_EQ(FinalVerdict(r), "FAIL");
                EXPECT_EQ(r.reason, kNoReading);
            }
        }
        // Sealed twice, it says the same.
        Certificate again = cert;
        // The second call starts from the first one's result and reasons, so Seal must neither
        // lose a reason nor add one when fed its own output.
        Seal(again);
        EXPECT_EQ(again.result, cert.result);
        EXPECT_EQ(again.reason, cert.reason);
    }
}

// A number is the hardware number, the local day and a count of at least three digits. The count
// is the lowest one not yet held: with 001, 002 and 004 present, the next is 003.
TEST_F(UtcZone, NumbersAreUniqueWithinWhatTheRecordAndTheReportHold) {
    const struct {
        const char* name;
        const char* hw;
        // Free text that is searched for numbers, be it CSV or HTML. Only whole numbers may match:
        // 1641643-20261214-001 contains this unit's 001 and 41643-20261214-0012 begins with it,
        // yet neither uses it up.
        const char* held;
        const char* number;
    } cases[] = {
        {"a new record", "41643", "", "41643-20261214-001"},
        {"the first taken", "41643", "...,41643-20261214-001,Ann,...", "41643-20261214-002"},
        {"a gap is not filled before the next free one", "41643",
         "41643-20261214-001\n41643-20261214-002\n41643-20261214-004", "41643-20261214-003"},
        {"another unit's numbers", "41643", "1641643-20261214-001 41643-20261213-001",
         "41643-20261214-001"},
        {"a longer number is another one", "41643", "<td>41643-20261214-0012</td>",
         "41643-20261214-001"},
        {"in an HTML cell", "41643", "<td>41643-20261214-001</td>", "41643-20261214-002"},
        {"no hardware number", "", "", "unknown-20261214-001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CertificateNumber(c.hw, kDecember14, c.held), c.number);
    }
    // More than a thousand certificates of one unit on one day stay apart.
    std::string held;
    // Holds 001 to 998, padded to three digits as the numbers themselves are, which leaves 999 as
    // the last free count of that width.
    for (int i = 1; i <= 998; ++i)
        held += "7-20261214-" +
                std::string(i < 10    ? "00"
                            : i < 100 ? "0"
                                      : "") +
                std::to_string(i) + ",";
    EXPECT_EQ(CertificateNumber("7", kDecember14, held), "7-20261214-999");
    held += "7-20261214-999,";
    // Past 999 the count grows to four digits instead of starting over or giving a duplicate.
    EXPECT_EQ(CertificateNumber("7", kDecember14, held), "7-20261214-1000");
}

// A date must have the form YYYY-MM-DD with both zeros and exist in the calendar: 29 February is
// accepted for 2028, a leap year, and refused for 2027.
TEST(CertificateReference, DueDatesAreRealDatesAndOverdueOnlyAfterTheirDay) {
    const struct {
        const char* due;
        bool date;
        bool overdue;  // on 2026-12-14
    } cases[] = {
        {"2026-12-13", true, true},    {"2026-12-14", true, false},  {"2027-01-01", true, false},
        {"2025-12-31", true, true},    {"2028-02-29", true, false},  {"2027-02-29", false, false},
        {"2026-13-01", false, false},  {"2026-00-10", false, false}, {"2026-1-01", false, false},
        {"2026-12-14x", false, false}, {"14.12.2026", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.due);
        EXPECT_EQ(IsCalendarDate(c.due), c.date);
        if (c.date) {
            // The second argument is a full timestamp of which only the day counts: a reference
            // due on 2026-12-14 is still good at 09:30 that day, and one due on the 13th is
            // overdue.
            EXPECT_EQ(ReferenceOverdue(c.due, "2026-12-14T09:30:00.000+00:00"), c.overdue);
        }
    }
    // Without a due date nothing can be overdue.
    EXPECT_FALSE(ReferenceOverdue("", "2026-12-14"));
}

TEST(CertificateRendering, UnitsMarkersAndWarningsAreOnThePage) {
    EXPECT_EQ(WithUnit(std::nullopt, 2, "°C"), "no reading");
    // Rounded to two decimals this would be -0.00; the sign of a zero is dropped.
    EXPECT_EQ(WithUnit(-0.001, 2, "°C"), "0.00 °C");
    EXPECT_EQ(WithUnit(8.03, 2, "mA"), "8.03 mA");

    Certificate c;
    c.number = "41643-20261214-001";
    // The values go by the order of the members, so a member added in front of or among them
    // shifts what the later ones mean.
    c.signoff = {"Ann Ek", "Calibrator TC-7", "2026-12-01", 22.5, {}, {}, {}, {}, {}};
    // Set by hand, as the page is rendered from this flag; ReferenceOverdue is not called here.
    c.referenceOverdue = true;
    c.decisionRule = "Simple acceptance.";
    c.result = "PASS";
    CertificateRow offset;
    offset.item = "offset1";
    offset.found = "0.0 °C";
    offset.left = "-1.2 °C";
    // The marker follows this flag and not a difference between the readings: the point below goes
    // from 101.10 to 99.80 °C and stays unmarked.
    offset.changed = true;
    c.rows = {offset, Point("100.0 °C", "101.10 °C", "FAIL", "99.80 °C", "PASS")};
    c.rows.back().reason = "as found: error beyond ±0.50 °C";
    Seal(c);
    for (const std::string& html : {CertificatesHtml({c}), CertificatesHtmlForPrint({c})}) {
        EXPECT_NE(html.find("<td style=\"white-space: nowrap\">* offset1</td>"), std::string::npos);
        EXPECT_NE(html.find("<td style=\"white-space: nowrap\">100.0 °C</td>"), std::string::npos)
            << "not marked";
        EXPECT_NE(html.find("* changed by this run"), std::string::npos);
        EXPECT_NE(html.find("22.5 °C"), std::string::npos);
        EXPECT_NE(html.find("2026-12-01 (OVERDUE)"), std::string::npos);
        EXPECT_NE(html.find("is overdue; this certificate is not valid as a calibration"),
                  std::string::npos);
        // Passed as left: the failure as found is no reason the certificate gives.
        EXPECT_EQ(html.find("as found: error beyond ±0.50 °C"), std::string::npos);
        EXPECT_NE(html.find("Performed by"), std::string::npos);
        EXPECT_NE(html.find("Authorised signatory"), std::string::npos);
    }
    // Without a change or an overdue reference, neither is said; what was not given says so.
    Certificate plain;
    plain.decisionRule = "Simple acceptance.";
    plain.result = "PASS";
    plain.rows = {Point("0.0 °C", "0.10 °C", "PASS")};
    const std::string html = CertificatesHtml({plain});
    EXPECT_EQ(html.find("changed by this run"), std::string::npos);
    EXPECT_EQ(html.find("overdue"), std::string::npos);
    EXPECT_NE(html.find("Reference instrument</th><td>not given</td>"), std::string::npos);
    EXPECT_NE(html.find("Ambient</th><td>not given</td>"), std::string::npos);
}

TEST(CertificateRecord, TheFieldsAndAnEarlierLayout) {
    Certificate c;
    c.number = "7-20261214-001";
    c.signoff = {"Ann", "TC-7", "2026-12-01", -3.5, {}, {}, {}, {}, {}};
    c.referenceOverdue = true;
    c.version = "1.0.0";
    EXPECT_EQ(CertificateFields(c),
              (std::vector<std::string>{"7-20261214-001", "Ann", "TC-7", "2026-12-01 (overdue)",
                                        "-3.5", "1.0.0"}));
    // Names and values are two separate lists, so a field added to one needs its column in the
    // other or the record's cells shift.
    EXPECT_EQ(CertificateColumns().size(), CertificateFields(c).size());

    const std::vector<std::string> earlier = {"time", "hw_id", "verdict"};
    // A byte order mark in front and a carriage return at the end do not hide an earlier header.
    // The answer is a message, or empty when the header is not that layout.
    EXPECT_NE(EarlierLayout("r.csv", "\xEF\xBB\xBFtime,hw_id,verdict\r", earlier), "");
    EXPECT_TRUE(EarlierLayout("r.csv", "time,hw_id,verdict", earlier).starts_with("r.csv holds "));
    EXPECT_EQ(EarlierLayout("r.csv", "time,hw_id,certificate,verdict", earlier), "");
    // A line with an unclosed quote is not taken for the earlier header.
    EXPECT_EQ(EarlierLayout("r.csv", "\"open", earlier), "");
}

TEST(CertificateReport, APdfIsAskedForByItsName) {
    // Only the last extension counts, in either case, so a folder named dir.html does not matter.
    for (const char* pdf : {"c.pdf", "C.PDF", "dir.html/c.Pdf"})
        EXPECT_TRUE(IsPdfName(pdf)) << pdf;
    for (const char* html : {"c.html", "pdf", "c.pdf.html", ""})
        EXPECT_FALSE(IsPdfName(html)) << html;
}

TEST(Lab, ReadsTheSettingsAndNamesTheLineOfAMistake) {
    // The input mixes a byte order mark, a comment line and both kinds of line ending; none of
    // them may end up in a value.
    const LabOutcome ok = ParseLab(
        "\xEF\xBB\xBF# our laboratory\nname = Lab North\naddress = 1 Harbour Road\r\n"
        "address = 20457 Port Town\naccreditation = D-K-1\naccreditation_body = Body\n"
        "require_reference = yes\nresolution = 0.01\n",
        "lab.conf");
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.lab.name, "Lab North");
    // Unlike name, address may be repeated; its lines keep their order.
    EXPECT_EQ(ok.lab.address, (std::vector<std::string>{"1 Harbour Road", "20457 Port Town"}));
    EXPECT_EQ(ok.lab.accreditation, "D-K-1");
    EXPECT_TRUE(ok.lab.requireReference);
    EXPECT_DOUBLE_EQ(ok.lab.resolution, 0.01);
    EXPECT_TRUE(ok.lab.resolutionGiven);
    const struct {
        const char* text;
        const char* error;
    } mistakes[] = {
        {"address = x\n", "lab.conf:1: the laboratory's name is missing"},
        {"name = A\nname = B\n", "lab.conf:2: name is given twice"},
        {"name = A\ncolour = red\n", "lab.conf:2: unknown setting colour"},
        {"name = A\nrequire_reference = maybe\n", "lab.conf:2: require_reference: use yes or no"},
        {"name = A\nresolution = 0\n", "lab.conf:2: resolution:"},
        {"name = A\njust words\n", "lab.conf:2: not `key = value`"},
        {"name =\n", "lab.conf:1: name has no value"},
        {"name = A\x01\n", "lab.conf:1: name: one line of printable text"},
    };
    for (const auto& m : mistakes) {
        const LabOutcome o = ParseLab(m.text, "lab.conf");
        // Compared as a prefix, so file, line and setting are pinned while the wording after them
        // may change. For a setting given twice the second line is the one named.
        EXPECT_TRUE(o.error.starts_with(m.error)) << m.text << " -> " << o.error;
    }
}

// The image type is told by the leading bytes, and anything else gives an empty URL. The lengths
// cover base64 padding: three bytes FF D8 FF become /9j/ and a fourth, E0, adds 4A==.
TEST(Lab, ALogoIsAPngOrAJpegAsADataUrl) {
    const struct {
        std::string bytes;
        const char* url;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", "data:image/png;base64,iVBORw0KGgo="},
        {std::string("\xFF\xD8\xFF\xE0", 4), "data:image/jpeg;base64,/9j/4A=="},
        {std::string("\xFF\xD8\xFF", 3), "data:image/jpeg;base64,/9j/"},
        {"GIF89a", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogoDataUrl(c.bytes), c.url);
}

// A JSON report is begun, added to, and never taken for one when it is something else.
TEST(CertificateJson, AReportGrowsByOneCertificateARun) {
    Certificate c;
    c.number = "23100-20261215-001";
    c.result = "PASS";
    c.signoff.operatorName = "Ann \"Q\" Ek";
    // An empty text stands for a report that does not exist yet.
    const auto first = JsonReportWith("", c);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("{\"certificates\": [\n{\"number\": \"23100-20261215-001\""));
    EXPECT_NE(first->find("\"operator\": \"Ann \\\"Q\\\" Ek\""), std::string::npos);
    c.number = "23100-20261215-002";
    const auto second = JsonReportWith(*first, c);
    ASSERT_TRUE(second);
    // The last four characters, a newline, "]}" and a newline, close the report. The next
    // certificate goes in before them, so all that stood earlier must stay byte for byte the same.
    EXPECT_EQ(second->substr(0, first->size() - 4), first->substr(0, first->size() - 4));
    EXPECT_NE(second->find("},\n{\"number\": \"23100-20261215-002\""), std::string::npos);
    EXPECT_TRUE(second->ends_with("}\n]}\n"));
    // Even valid JSON with an empty list is refused, since it does not have the layout written
    // here; the result then holds no text.
    for (const char* other : {"[]", "{\"certificates\": []}", "<html></html>\n"})
        EXPECT_FALSE(JsonReportWith(other, c)) << other;
}

}  // namespace

// A profile as anyone may have edited it. It either reads into settings or gives one error line
// that names the file and a line of it; settings read are writable, given once, never named as
// missing, and come back the same after being written out and read again (without a channels
// line, which is no setting). The same bytes as an
// existing --report file: either not taken for a report, or its pages kept exactly when pages are
// added. The same bytes as a record or report a certificate is numbered against: a number the text
// holds is not issued again, and an earlier layout is named in one line. The same bytes as a
// laboratory's settings: read, or one line naming the file and a line; as an existing JSON report:
// not taken for one, or grown by exactly the certificate added.
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ctl/commission/Profile.h"
#include "ctl/records/CertificateJson.h"
#include "ctl/records/Html.h"
#include "ctl/records/Lab.h"

using namespace qx71;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto earlier = CertificatesIn(text)) {
        const auto again = CertificatesIn(CertificatesHtml(*earlier, {}));
        FUZZ_CHECK(again && *again == *earlier);
        FUZZ_CHECK(text.ends_with(*earlier + "</body>\n</html>\n") || text.empty());
    }
    const std::string number = CertificateNumber("4660", 1797240600000LL, text);
    FUZZ_CHECK(number.starts_with("4660-"));
    // Once the record holds it, the next certificate gets another.
    const std::string held = std::string(text) + "\n" + number + "\n";
    FUZZ_CHECK(CertificateNumber("4660", 1797240600000LL, held) != number);
    const std::string layout =
        EarlierLayout("r.csv", text.substr(0, text.find('\n')), {"time", "hw_id", "verdict"});
    FUZZ_CHECK(layout.empty() ||
               (layout.starts_with("r.csv holds ") && layout.find('\n') == std::string::npos));
    const LabOutcome lab = ParseLab(text, "lab.conf");
    FUZZ_CHECK(lab.error.find('\n') == std::string::npos);
    FUZZ_CHECK(lab.error.empty() ? !lab.lab.name.empty() : lab.error.starts_with("lab.conf:"));
    Certificate added;
    added.number = "4660-20261215-001";
    if (const auto report = JsonReportWith(text, added)) {
        FUZZ_CHECK(report->ends_with(CertificateJson(added) + "\n]}\n"));
        FUZZ_CHECK(report->size() > text.size());
    }
    const ProfileOutcome p = ParseProfile(text, "f.qx71");
    FUZZ_CHECK(p.error.find('\n') == std::string::npos);
    if (!p.error.empty()) {
        FUZZ_CHECK(p.error.starts_with("f.qx71:"));
        return 0;
    }
    FUZZ_CHECK(!p.entries.empty());
    FUZZ_CHECK(!p.channels || p.channels->line >= 1);
    std::vector<std::pair<const Parameter*, std::uint16_t>> values;
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const ProfileEntry& e = p.entries[i];
        FUZZ_CHECK(e.parameter && e.parameter->writable);
        FUZZ_CHECK(e.perUnit == IsPerUnit(*e.parameter));
        FUZZ_CHECK(e.line >= 1);
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(p.entries[j].parameter != e.parameter);
        values.emplace_back(e.parameter, e.value);
    }
    for (const bool lineSettings : {false, true}) {
        for (const Parameter* m : MissingFromProfile(p.entries, lineSettings)) {
            FUZZ_CHECK(m->writable);
            for (const ProfileEntry& e : p.entries)
                FUZZ_CHECK(e.parameter != m);
        }
    }
    // Whatever a profile can say, save can write again.
    FUZZ_CHECK(ValuesAProfileCannotCarry(values).empty());
    const ProfileOutcome again = ParseProfile(WriteProfile({}, values), "again");
    FUZZ_CHECK(again.error.empty());
    // The channels line is the profile's own: save never writes one.
    FUZZ_CHECK(!again.channels);
    FUZZ_CHECK(again.entries.size() == p.entries.size());
    for (const ProfileEntry& e : again.entries) {
        bool found = false;
        for (const ProfileEntry& o : p.entries)
            found = found || (o.parameter == e.parameter && o.value == e.value);
        FUZZ_CHECK(found);
    }
    return 0;
}

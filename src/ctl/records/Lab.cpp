/*
 * Turns the text of a laboratory's settings into a Laboratory, and the bytes of a logo into a
 * data: URL, without touching the disk. ParseLab goes through the text line by line and stops at
 * the first problem, so its outcome holds either an empty error and a lab with at least a name, or
 * a reason and a lab filled only up to that point. The caller reads the files, must test error
 * before it uses lab, and fills logoData itself through LogoDataUrl.
 */
#include "ctl/records/Lab.h"

#include <algorithm>

#include "ctl/Text.h"
#include "module/Parameters.h"

namespace qx71 {

LabOutcome ParseLab(std::string_view text, std::string_view fileName) {
    LabOutcome out;
    Laboratory& lab = out.lab;
    lab.file = std::string(fileName);
    // A UTF-8 byte order mark left in place would become part of the first line and hide its `#`
    // or its key.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string> seen;
    int lineNumber = 0;
    // lineNumber is read when fail is called: 0 for the size check, and the last line's number
    // when the name turns out to be missing.
    const auto fail = [&](const std::string& why) {
        out.error = Printable(fileName, 200) + ":" + std::to_string(lineNumber) + ": " + why;
        return out;
    };
    if (text.size() > kMaxLabBytes)
        return fail("larger than 64 KB: not a laboratory's settings file");
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a newline takes all that is left, which ends the loop. With
        // "a=1\nb=2", end is 3 and 4 bytes go, the newline included.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Only the first `=` divides the line, so a value may hold more of them, and a `#` after
        // it is part of the value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("not `key = value`: " + Printable(line, 60));
        const std::string key(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (value.empty())
            return fail(Printable(key, 40) + " has no value");
        if (value.size() > 200 || Printable(value, 200) != value)
            return fail(Printable(key, 40) +
                        ": one line of printable text, at most 200 characters");
        if (key != "address" && std::find(seen.begin(), seen.end(), key) != seen.end())
            return fail(Printable(key, 40) + " is given twice");
        seen.push_back(key);
        if (key == "name")
            lab.name = std::string(value);
        else if (key == "address")
            lab.address.emplace_back(value);
        else if (key == "accreditation")
            lab.accreditation = std::string(value);
        else if (key == "accreditation_body")
            lab.accreditationBody = std::string(value);
        else if (key == "logo")
            lab.logo = std::string(value);
        else if (key == "traceability")
            lab.traceability = std::string(value);
        else if (key == "require_reference") {
            if (value != "yes" && value != "no")
                return fail("require_reference: use yes or no");
            lab.requireReference = value == "yes";
        } else if (key == "resolution") {
            const auto r = ParseDecimal(value);
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // refused too.
            if (!r || !(*r > 0 && *r <= 10))
                return fail("resolution: a step in degrees C above 0, at most 10, e.g. 0.1");
            lab.resolution = *r;
            lab.resolutionGiven = true;
        } else {
            return fail("unknown setting " + Printable(key, 40) +
                        " (name, address, accreditation, accreditation_body, logo, "
                        "require_reference, resolution, traceability)");
        }
    }
    if (lab.name.empty())
        return fail("the laboratory's name is missing: add `name = ...`");
    return out;
}

std::string LogoDataUrl(std::string_view bytes) {
    const bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
    const bool jpeg = bytes.starts_with("\xFF\xD8\xFF");
    if (!png && !jpeg)
        return {};
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = png ? "data:image/png;base64," : "data:image/jpeg;base64,";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Past the end a byte counts as 0, to fill up the last group. The cast keeps bytes from
        // 0x80 up from turning negative where char is signed, which would spoil the higher bits of
        // triple.
        const auto byte = [&](std::size_t at) {
            return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
        };
        // Three bytes make 24 bits, read as four digits of 6. A single last byte 0xFF gives
        // 0xFF0000, so digits 63 and 48, and `/w==` with the padding.
        const unsigned triple = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kDigits[triple >> 18 & 63];
        out += kDigits[triple >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[triple >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[triple & 63] : '=';
    }
    return out;
}

std::string DefaultTraceability() {
    return "The measurements are traceable to national standards through the calibration of the "
           "reference instrument named above, under its calibration certificate.";
}

}  // namespace qx71

#pragma once
// The laboratory that issues the certificates, from a settings file it keeps: its name and
// address, its accreditation when it has one, a logo, whether a certificate may be issued without
// the reference's calibration stated, and the values it assumes of the unit. One `key = value` a
// line, `#` begins a comment; address may be given on several lines. Pure: no I/O.
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

struct Laboratory {
    std::string name;
    std::vector<std::string> address;  // lines in order
    std::string accreditation;         // the accreditation number
    std::string accreditationBody;
    std::string
        logo;  // a PNG or JPEG file, relative to the settings file's folder when not absolute
    std::string logoData;  // the logo as a data: URL, once it was read
    // A check or loop without the reference's certificate, due date and uncertainty is refused.
    bool requireReference = false;
    // The smallest step of the unit's temperature reading, °C: the module shows tenths.
    double resolution = 0.1;
    bool resolutionGiven = false;
    std::string traceability;  // the statement on every certificate; empty: the default one
    std::string file;          // where these settings were read, for the certificate's notes
};

struct LabOutcome {
    Laboratory lab;
    std::string error;  // "FILE:LINE: reason", or empty
};

inline constexpr std::size_t kMaxLabBytes = 64 * 1024;

LabOutcome ParseLab(std::string_view text, std::string_view fileName);

// The bytes of a logo as a data: URL for an <img>: a PNG or a JPEG (told by its first bytes);
// empty for anything else.
std::string LogoDataUrl(std::string_view bytes);

// What a certificate says of traceability when the laboratory gives no statement of its own.
std::string DefaultTraceability();

}  // namespace qx71

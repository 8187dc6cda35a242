/*
 * Converts between 16-bit register values and text, driven by one constant table that says for
 * each parameter how it is encoded and limited. A caller looks a parameter up by name and passes
 * it to the formatting or parsing functions, which branch on its format. Both directions share the
 * same name lists and tenths rules, so a displayed name or number can be typed back. Refusals come
 * back as text built from the same table row. Nothing here changes after start-up, so calls need
 * no order.
 */
#include "Parameters.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace qx71 {

namespace {

// Sensor codes have gaps (0x01 is followed by 0x10), so a name is found by comparing codes, never
// by indexing. The lists below happen to have code equal to position, but are searched the same
// way.
constexpr NamedValue kSensorNames[] = {
    {0x00, "PT100"}, {0x01, "PT1000"}, {0x10, "K"}, {0x11, "J"}, {0x12, "R"},   {0x13, "S"},
    {0x14, "T"},     {0x15, "E"},      {0x16, "B"}, {0x17, "N"}, {0x1E, "RES"},
};
constexpr NamedValue kOutputModeNames[] = {{0, "0~20MA/0~10V"}, {1, "4~20MA/2~10V"}};
constexpr NamedValue kRateNames[] = {
    {0, "300"},   {1, "600"},   {2, "1200"},  {3, "2400"},  {4, "4800"},   {5, "9600"},
    {6, "19200"}, {7, "38400"}, {8, "43000"}, {9, "56000"}, {10, "57600"}, {11, "115200"},
};
constexpr NamedValue kParityNames[] = {{0, "NONE"}, {1, "ODD"}, {2, "EVEN"}};
constexpr NamedValue kStopBitNames[] = {{0, "1.0"}, {1, "1.5"}, {2, "2.0"}};

using enum ValueFormat;
constexpr std::string_view kDegrees = "°C";
constexpr bool kRead = false;
constexpr bool kWrite = true;
// For formats other than Named, which never look at the list.
constexpr std::span<const NamedValue> kNoNames{};

// Limits are register values. Offsets: the module takes -12.8..12.7 degrees. Output limits take
// any tenth the register holds, -3276.8..3276.7. Stations are Modbus's 1..247: 0 would leave
// a module that answers no address of its own.
// clang-format off
constexpr Parameter kParameters[] = {
    // name             address format       unit      min     max    writable error names              description
    {"ch1",             0x0028, Tenths,      kDegrees, -32768, 32767, kRead,  true,  kNoNames,         "channel 1 temperature"},
    {"ch2",             0x0029, Tenths,      kDegrees, -32768, 32767, kRead,  true,  kNoNames,         "channel 2 temperature"},
    {"module_temp",     0x0005, Tenths,      kDegrees, -32768, 32767, kRead,  true,  kNoNames,         "temperature of the module itself"},
    {"offset1",         0x01F4, Tenths,      kDegrees, -128,   127,   kWrite, false, kNoNames,         "channel 1 offset"},
    {"offset2",         0x01F5, Tenths,      kDegrees, -128,   127,   kWrite, false, kNoNames,         "channel 2 offset"},
    {"sensor",          0x0007, Named,       "",       0,      0x1E,  kWrite, false, kSensorNames,     "sensor type"},
    {"out1_upper",      0x021C, WholeTenths, "",       -32768, 32767, kWrite, false, kNoNames,         "output 1 upper limit"},
    {"out2_upper",      0x021D, WholeTenths, "",       -32768, 32767, kWrite, false, kNoNames,         "output 2 upper limit"},
    {"out1_lower",      0x0230, WholeTenths, "",       -32768, 32767, kWrite, false, kNoNames,         "output 1 lower limit"},
    {"out2_lower",      0x0231, WholeTenths, "",       -32768, 32767, kWrite, false, kNoNames,         "output 2 lower limit"},
    {"out1_value",      0x01A4, Raw,         "",       -32768, 32767, kWrite, false, kNoNames,         "output 1 value (raw)"},
    {"out2_value",      0x01A5, Raw,         "",       -32768, 32767, kWrite, false, kNoNames,         "output 2 value (raw)"},
    {"out1_mode",       0x0244, Named,       "",       0,      1,     kWrite, false, kOutputModeNames, "output 1 mode"},
    {"out2_mode",       0x0245, Named,       "",       0,      1,     kWrite, false, kOutputModeNames, "output 2 mode"},
    {"out1_fullscale",  0x01B8, Raw,         "",       -32768, 32767, kWrite, false, kNoNames,         "output 1 full-scale correction (raw)"},
    {"out2_fullscale",  0x01B9, Raw,         "",       -32768, 32767, kWrite, false, kNoNames,         "output 2 full-scale correction (raw)"},
    {"station",         0x0001, Unsigned,    "",       1,      247,   kWrite, false, kNoNames,         "station address"},
    {"rate",            0x0003, Named,       "",       0,      11,    kWrite, false, kRateNames,       "line rate, bit/s"},
    {"parity",          0x0009, Named,       "",       0,      2,     kWrite, false, kParityNames,     "parity"},
    {"stop_bits",       0x0008, Named,       "",       0,      2,     kWrite, false, kStopBitNames,    "stop bits"},
    {"hw_id",           0x0021, Unsigned,    "",       0,      65535, kRead,  false, kNoNames,         "hardware random number"},
};
// clang-format on

std::string TenthsText(std::int32_t value) {
    // The sign is written separately because integer division drops it: -5 / 10 is 0, yet the text
    // must be "-0.5". Working in 32 bits lets -32768 be negated, giving "-3276.8".
    char buf[16];
    const char* sign = value < 0 ? "-" : "";
    const std::int32_t magnitude = value < 0 ? -value : value;
    std::snprintf(buf, sizeof buf, "%s%d.%d", sign, static_cast<int>(magnitude / 10),
                  static_cast<int>(magnitude % 10));
    return buf;
}

// Null when the code is not listed, which a register read from the module can well hold. The
// result points into the constant lists and stays valid.
const NamedValue* NameOf(const Parameter& p, std::uint16_t value) {
    for (const NamedValue& n : p.names) {
        if (n.code == value)
            return &n;
    }
    return nullptr;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may
        // be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Strips spaces and tabs only, at both ends; blank input gives an empty string. ParseDecimal
// accepts no surrounding blanks, so ParseValue calls this first.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// The span covers static storage, so pointers to its entries may be kept.
std::span<const Parameter> Parameters() {
    return kParameters;
}

const Parameter* FindParameter(std::string_view name) {
    // As the value texts: CH2 and ch2 are the same parameter.
    for (const Parameter& p : kParameters) {
        if (SameText(p.name, name))
            return &p;
    }
    return nullptr;
}

// Tries the register above first, then the one below. ch1 at 0x0028 gives 0x0029; ch2 at 0x0029
// finds no 0x002A and gives 0x0028; hw_id at 0x0021 has neither neighbour and gives nullopt. The
// result may be the lower address, so a caller must work out which of the two comes first.
std::optional<std::uint16_t> PairedRegister(const Parameter& p) {
    const auto answered = [](std::uint32_t address) {
        if (address <= 0x0004)
            return true;
        for (const Parameter& q : kParameters) {
            if (q.address == address)
                return true;
        }
        return false;
    };
    // Added in 32 bits so that 0xFFFF + 1 stays 0x10000 and matches nothing, instead of wrapping
    // to 0x0000, which counts as answered.
    if (answered(std::uint32_t{p.address} + 1))
        return static_cast<std::uint16_t>(p.address + 1);
    if (p.address > 0 && answered(p.address - 1u))
        return static_cast<std::uint16_t>(p.address - 1);
    return std::nullopt;
}

std::span<const NamedValue> RateNames() {
    return kRateNames;
}

std::optional<double> ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    double value = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "", "+" and "." are
    // refused.
    int digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i++] - '0');
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            value += (text[i++] - '0') * scale;
            scale /= 10;
            ++digits;
        }
    }
    // Twenty digits are far beyond any register; the limit keeps the arithmetic exact enough.
    if (digits == 0 || digits > 20 || i != text.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::string FormatValue(const Parameter& p, std::uint16_t value) {
    // The same 16 bits read as signed: 0xFF80 is -128, shown as "-12.8" for an offset. Named and
    // Unsigned use the unsigned value instead.
    const auto s = static_cast<std::int16_t>(value);
    switch (p.format) {
        case Tenths:
        case WholeTenths:
            // Only parameters carrying the mark treat 0xF800 as an open sensor; for an output
            // limit the same bits are the ordinary value "-204.8".
            if (p.sensorErrorMark && s == kSensorOpenMark)
                return std::string(kSensorOpenText);
            return TenthsText(s);
        case Raw:
            return std::to_string(s);
        case Named:
            if (const NamedValue* n = NameOf(p, value))
                return std::string(n->text);
            {
                char buf[32];
                std::snprintf(buf, sizeof buf, "unknown (0x%02X)", value);
                return buf;
            }
        case Unsigned:
            return std::to_string(value);
    }
    return std::to_string(value);
}

std::string FormatJsonValue(const Parameter& p, std::uint16_t value) {
    const std::string text = FormatValue(p, value);
    // Named values are quoted even when they look numeric, such as "9600", so the JSON type does
    // not vary with the value. The text is not escaped, so a name added to the lists must not
    // contain a quote or backslash.
    const bool number = (p.format != Named) && text != kSensorOpenText;
    return number ? text : "\"" + text + "\"";
}

// Limits are stored as register values, so the tenths formats scale them back: -128 and 127 become
// "-12.8..12.7 in steps of 0.1 (°C)".
std::string AcceptedValues(const Parameter& p) {
    if (p.format == Named) {
        std::string out;
        for (const NamedValue& n : p.names) {
            if (!out.empty())
                out += ", ";
            out += n.text;
        }
        return out;
    }
    std::string range;
    switch (p.format) {
        case Tenths:
        case WholeTenths:
            range = TenthsText(p.min) + ".." + TenthsText(p.max) + " in steps of 0.1";
            break;
        default:
            range = std::to_string(p.min) + ".." + std::to_string(p.max) + " in whole units";
            break;
    }
    return p.unit.empty() ? range : range + " (" + std::string(p.unit) + ")";
}

// Exactly one half of the result is filled: a value with no error, or an error with no value.
// Whether the parameter is writable is not checked here.
ParsedValue ParseValue(const Parameter& p, std::string_view typed) {
    const std::string text = Trimmed(typed);
    const std::string refused = std::string(p.name) + ": '" + Printable(text) +
                                "' is not accepted; use " + AcceptedValues(p);
    if (p.format == Named) {
        for (const NamedValue& n : p.names) {
            if (SameText(text, n.text))
                return {n.code, {}};
        }
        // The number is compared with the names, not the codes: "1" for stop_bits equals "1.0" and
        // yields code 0, not code 1. Names that are not plain numbers, such as "PT100", fail to
        // parse and are skipped.
        if (const auto number = ParseDecimal(text)) {
            for (const NamedValue& n : p.names) {
                const auto listed = ParseDecimal(n.text);
                if (listed && *listed == *number)
                    return {n.code, {}};
            }
        }
        return {std::nullopt, refused};
    }
    const auto number = ParseDecimal(text);
    if (!number)
        return {std::nullopt, refused};
    double scaled = *number;
    if (p.format == Tenths || p.format == WholeTenths)
        scaled *= 10;
    // A typed value must land on a register step exactly: 12.75 cannot be written as tenths.
    const double rounded = std::nearbyint(scaled);
    // The tolerance absorbs binary rounding in values like 25.3 * 10, while 12.75 scales to 127.5,
    // lies half a step off and is refused.
    if (std::fabs(scaled - rounded) > 1e-6)
        return {std::nullopt, refused};
    const double registerValue = rounded;
    // Checked while still a double, because converting a number too large for int32_t would be
    // undefined; twenty digits can reach that.
    if (registerValue < p.min || registerValue > p.max)
        return {std::nullopt, refused};
    const auto whole = static_cast<std::int32_t>(registerValue);
    // Keeps the low 16 bits, the two's complement form the register holds: "-12.8" becomes -128,
    // then 0xFF80.
    return {static_cast<std::uint16_t>(whole & 0xFFFF), {}};
}

std::string Printable(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text.substr(0, most)) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so "°C" stays readable; the limit counts bytes, not
        // characters.
        out += (u >= 0x20 && u != 0x7F) ? c : '?';
    }
    return out;
}

}  // namespace qx71

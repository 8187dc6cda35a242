#pragma once
// The QX71 as data: every register the tool knows, by the name scripts use, with how its value
// is encoded, scaled, shown and limited. Reading and writing a parameter is this table plus the
// function codes of codec/Modbus.h; nothing here does I/O.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx71 {

// How a register value is shown and how a value typed by the user becomes a register value.
enum class ValueFormat {
    Tenths,       // signed tenths with one decimal: 253 <-> "25.3"; typed values in steps of 0.1
    WholeTenths,  // signed tenths, shown "150.5"; the window types whole units, this library any
                  // tenth, so that whatever the register holds can be written back
    Raw,          // signed whole number, unscaled
    Named,        // one of the names below (a list position or a sensor type code)
    Unsigned,     // 0..65535 as a decimal number
};

struct NamedValue {
    std::uint16_t code;     // register value
    std::string_view text;  // as the window's list shows it
};

struct Parameter {
    std::string_view name;
    std::uint16_t address;
    ValueFormat format;
    std::string_view unit;  // "°C" or empty
    // Accepted register values for a write (for Named: also the listed codes only).
    std::int32_t min;
    std::int32_t max;
    bool writable;
    bool sensorErrorMark;  // -2048 (0xF800) reads "error": the sensor is open
    std::span<const NamedValue> names;
    std::string_view description;
};

// The whole map, in the order `read` lists it.
std::span<const Parameter> Parameters();
const Parameter* FindParameter(std::string_view name);

inline constexpr std::int16_t kSensorOpenMark = -2048;
inline constexpr std::string_view kSensorOpenText = "error";

// Debug mode is a command, not a value: fixed codes written to one register.
inline constexpr std::uint16_t kDebugRegister = 0x010A;
inline constexpr std::uint16_t kDebugEnter = 0x7B2C;
inline constexpr std::uint16_t kDebugLeave = 0x9D58;

// A register next to p's that the module also answers (one of the table's, or 0x0000 to 0x0004,
// which the detection probe reads), for reading the two in one request; nullopt when there is
// none.
std::optional<std::uint16_t> PairedRegister(const Parameter& p);

// Named values of the line settings, by register value (the window's list position).
std::span<const NamedValue> RateNames();

// The register value as a user reads it: "25.3", "error", "K", "4~20MA/2~10V", "9600", "23100".
// A code without a name shows as "unknown (0x18)".
std::string FormatValue(const Parameter& p, std::uint16_t value);

// The same as a JSON value: a number, or a quoted text for names and "error".
std::string FormatJsonValue(const Parameter& p, std::uint16_t value);

// The register value for a typed value, or a one-line reason naming what is accepted. Names match
// without regard to case, and numbers match a name that reads as the same number ("1" is "1.0").
struct ParsedValue {
    std::optional<std::uint16_t> value;
    std::string error;
};
ParsedValue ParseValue(const Parameter& p, std::string_view text);

// What may be typed for p: "-12.8..12.7 °C", "PT100, PT1000, K, ...".
std::string AcceptedValues(const Parameter& p);

// A decimal number: optional sign, digits, optional point and digits; nothing else.
std::optional<double> ParseDecimal(std::string_view text);

// Outside text made safe to quote in an error line: at most `most` bytes, control bytes as '?'.
std::string Printable(std::string_view text, std::size_t most = 40);

}  // namespace qx71

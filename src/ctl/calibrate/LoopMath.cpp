/*
 * Works out the points of an output loop check and judges the readings taken at them. Two list
 * parsers share one splitter and give the raw and the expected values; PlanLoop pairs them, or
 * fills in expected values from the span of the output mode. A typed reading goes through
 * ParseMeterReading to JudgeLoopPoint, and the remaining functions turn numbers into text. Nothing
 * is kept between calls.
 */
#include "ctl/calibrate/LoopMath.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "ctl/Text.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

// Calls take(piece) for each comma-separated piece; false, with error set, at the first it refuses.
template <typename Take>
bool ForEachPiece(std::string_view list, std::string_view option, std::string_view what,
                  std::string& error, Take take) {
    if (list.empty()) {
        error = std::string(option) + " needs a list such as " + std::string(what);
        return false;
    }
    std::size_t start = 0;
    // The bound is <= so that a trailing comma yields a last, empty piece for take to judge. At
    // the final piece comma equals the list's size, and start moves one past it, which ends the
    // loop.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view piece = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (!take(piece)) {
            // The sentence stops at "is not" because the caller knows what a piece must be and
            // appends it.
            error = std::string(option) + ": '" + Printable(piece) + "' in '" +
                    Printable(list, 60) + "' is not ";
            return false;
        }
    }
    return true;
}

constexpr std::size_t kMostPoints = 100;

// Binary residue goes away here: 8.05 - 8 comes out slightly above 0.05 and becomes the same
// double as a typed 0.05.
double Micro(double value) {
    return std::round(value * 1e6) / 1e6;
}

}  // namespace

std::vector<int> ParseLoopRaw(std::string_view list, std::string_view option, std::string& error) {
    std::vector<int> out;
    const bool ok = ForEachPiece(list, option, "0,1000,2000,3000,4000", error, [&](auto piece) {
        const auto v = ParseDecimal(piece);
        // The range is tested before the cast below, so the conversion to int cannot overflow.
        // Order and duplicates are kept as typed.
        if (!v || *v != std::floor(*v) || *v < kLoopRawLow || *v > kLoopRawHigh)
            return false;
        out.push_back(static_cast<int>(*v));
        return true;
    });
    if (!ok) {
        error += "a whole number " + std::to_string(kLoopRawLow) + ".." +
                 std::to_string(kLoopRawHigh) + " (the output value's range)";
        return {};
    }
    if (out.size() > kMostPoints) {
        error = std::string(option) + ": at most " + std::to_string(kMostPoints) + " points";
        return {};
    }
    return out;
}

std::vector<double> ParseLoopExpect(std::string_view list, std::string_view option,
                                    std::string& error) {
    std::vector<double> out;
    const bool ok = ForEachPiece(list, option, "4,8,12,16,20", error, [&](auto piece) {
        const auto v = ParseDecimal(piece);
        if (!v || std::fabs(*v) > 1000)
            return false;
        out.push_back(*v);
        return true;
    });
    if (!ok) {
        error += "a number -1000..1000";
        return {};
    }
    if (out.size() > kMostPoints) {
        error = std::string(option) + ": at most " + std::to_string(kMostPoints) + " points";
        return {};
    }
    return out;
}

// Callers compare the result exactly, as LoopExpected does with "V", so the spelling returned here
// matters.
std::string LoopUnit(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "ma")
        return "mA";
    if (lower == "v")
        return "V";
    return {};
}

std::optional<double> LoopExpected(std::uint16_t mode, std::string_view unit, int raw) {
    const bool volts = unit == "V";
    double low = 0, high = 0;
    if (mode == 0) {
        low = 0;
        high = volts ? 10 : 20;
    } else if (mode == 1) {
        low = volts ? 2 : 4;
        high = volts ? 10 : 20;
    } else {
        return std::nullopt;
    }
    // The double factor comes first, so no integer division cuts the fraction. Mode 1 in mA at raw
    // 1000 gives 4 + 16 * 1000 / 4000 = 8.
    return Micro(low + (high - low) * (raw - kLoopRawLow) / (kLoopRawHigh - kLoopRawLow));
}

LoopPoints PlanLoop(const std::vector<int>& raw, const std::vector<double>& expected,
                    std::uint16_t mode, std::string_view unit) {
    LoopPoints out;
    if (!expected.empty() && raw.empty()) {
        out.error = "--expect needs --raw with as many points";
        return out;
    }
    out.raw = raw.empty() ? std::vector<int>{0, 1000, 2000, 3000, 4000} : raw;
    // Given values are taken without looking at mode, so a run in a mode of unknown span still
    // works when the user supplies them.
    if (!expected.empty()) {
        if (expected.size() != out.raw.size()) {
            out.error = "--raw has " + std::to_string(out.raw.size()) + " points but --expect " +
                        std::to_string(expected.size());
            return out;
        }
        out.expected = expected;
        return out;
    }
    out.assumed = true;
    for (const int r : out.raw) {
        const auto e = LoopExpected(mode, unit, r);
        if (!e) {
            out.error = "the module reports output mode " + std::to_string(mode) +
                        ", whose span is not known";
            out.expected.clear();
            return out;
        }
        out.expected.push_back(*e);
    }
    return out;
}

std::optional<double> ParseMeterReading(std::string_view line, std::string_view unit) {
    std::string_view text = Trim(line);
    // The strict > keeps a line holding just the unit from being cut to nothing. For "8.02 mA" the
    // last two characters go and the inner Trim removes the space left behind.
    if (text.size() > unit.size() && Lower(text.substr(text.size() - unit.size())) == Lower(unit))
        text = Trim(text.substr(0, text.size() - unit.size()));
    const auto v = ParseDecimal(text);
    if (!v || std::fabs(*v) > 1000)
        return std::nullopt;
    return *v;
}

LoopVerdict JudgeLoopPoint(double expected, double measured, double tolerance) {
    LoopVerdict v;
    v.error = Micro(measured - expected);
    v.pass = std::fabs(v.error) <= Micro(tolerance);
    return v;
}

std::string LoopNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", Micro(value));
    std::string out = text;
    // "%.6f" always writes a point for a finite value, so the zeros stop there and 100 keeps its
    // own: "100.000000", "100.", "100".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    // A tiny negative value rounds to minus zero; LoopSigned relies on it reading "0".
    return out == "-0" ? "0" : out;
}

std::string LoopSigned(double value) {
    const std::string text = LoopNumber(value);
    return text == "0" || text.front() == '-' ? text : "+" + text;
}

int DecimalPlaces(std::string_view line) {
    std::size_t at = line.find_first_of("0123456789.");
    if (at == std::string_view::npos)
        return 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    // A comma counts as a decimal mark too, so "8,00" has two places.
    if (at >= line.size() || (line[at] != '.' && line[at] != ','))
        return 0;
    int places = 0;
    for (++at; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at)
        ++places;
    return places;
}

std::string WithPlaces(const std::string& number, int places) {
    if (number.empty())
        return number;
    const auto dot = number.find('.');
    const int have = dot == std::string::npos ? 0 : static_cast<int>(number.size() - dot - 1);
    // Digits are added but never removed, and asking for 0 places adds no bare point. "12.5" with
    // 3 places has 1 and becomes "12.500".
    if (have >= places)
        return number;
    return number + (dot == std::string::npos ? "." : "") + std::string(places - have, '0');
}

}  // namespace qx71

#pragma once
// The arithmetic of the output loop check, apart from any port so that it is tested as a table:
// the points a run steps through, the meter's typed readings, and the verdict of each point.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

// The output value register's range as the window's tooltip gives it.
constexpr int kLoopRawLow = 0;
constexpr int kLoopRawHigh = 4000;

// "0,1000,2000" -> raw output values within kLoopRawLow..kLoopRawHigh; empty with error set when
// a piece does not read. option names the option in the error ("--raw").
std::vector<int> ParseLoopRaw(std::string_view list, std::string_view option, std::string& error);
// "4,8,12.5" -> the values the meter should show; empty with error set when a piece does not read.
std::vector<double> ParseLoopExpect(std::string_view list, std::string_view option,
                                    std::string& error);

// "mA" or "V" in any case; empty when neither.
std::string LoopUnit(std::string_view text);

// What the meter should show at raw in an output mode (0: 0~20MA/0~10V, 1: 4~20MA/2~10V), taking
// raw 0..4000 as the whole span of the mode in unit. nullopt for a mode without a known span.
std::optional<double> LoopExpected(std::uint16_t mode, std::string_view unit, int raw);

struct LoopPoints {
    std::vector<int> raw;
    std::vector<double> expected;
    std::string error;     // set when the points cannot be had
    bool assumed = false;  // some values come from the mode's span, not from the user
};
// The points of a run: the raw values given (else 0, 1000, ..., 4000) and the expected values
// given (else those of the mode's span).
LoopPoints PlanLoop(const std::vector<int>& raw, const std::vector<double>& expected,
                    std::uint16_t mode, std::string_view unit);

// A reading as typed: "8.02", " 8.02 mA" (the unit of the run, in any case); nullopt otherwise.
std::optional<double> ParseMeterReading(std::string_view line, std::string_view unit);

struct LoopVerdict {
    double error = 0;  // measured - expected, to the micro-unit
    bool pass = false;
};
// Passes when |measured - expected| <= tolerance, both taken to the micro-unit so that a reading
// exactly at the edge passes whatever the binary fractions make of it.
LoopVerdict JudgeLoopPoint(double expected, double measured, double tolerance);

// A value for people and records: at most six decimals, trailing zeros dropped ("8", "-0.05").
std::string LoopNumber(double value);
// The same with a sign: "+0.01", "-0.05", "0".
std::string LoopSigned(double value);

// The decimals of the first number in a line as typed: "8.00 mA" -> 2, "8" -> 0.
int DecimalPlaces(std::string_view line);

// A number's text with at least places decimals: ("8", 1) -> "8.0", ("+0.05", 1) -> "+0.05".
std::string WithPlaces(const std::string& number, int places);

}  // namespace qx71

#pragma once
// Numbers as the user types them and as the window shows them, the same on every system locale:
// decimal text in, shortest single-precision text out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads an optional sign, digits with an optional decimal point, and an optional exponent
// ("-1.5", "+.25", "5.", "1e3"), with blanks allowed around it. Anything else is not a number:
// thousands separators or a decimal comma ("1,5"), "inf", "nan", hexadecimal ("0x10"), an empty
// text, or a value too large for a double ("1e999").
std::optional<double> ReadDecimal(std::string_view text);

// Round to nearest, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), whatever rounding mode the
// process happens to be in.
double RoundHalfEven(double x);

// Shortest decimal text that reads back as exactly v, never in exponent form: 25.3f -> "25.3",
// 25.0f -> "25", -0.5f -> "-0.5".
std::string ShortestText(float v);

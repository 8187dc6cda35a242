/*
 * Reads decimal numbers from text, rounds them and writes floats as text, without using the
 * locale. ReadDecimal first walks over the text to check its shape and only then lets from_chars
 * convert it. RoundHalfEven works by floor and remainder, so the current rounding mode does not
 * decide a tie.
 */
#include "NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}
bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Length of the run of digits at the start of s.
std::size_t DigitRun(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n]))
        ++n;
    return n;
}

}  // namespace

std::optional<double> ReadDecimal(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);

    // from_chars takes no '+' but does take "inf" and "nan", so the shape is checked here first.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string_view rest = text;
    // The walk uses rest, while text stays whole from the first digit for the conversion below.
    const std::size_t whole = DigitRun(rest);
    rest.remove_prefix(whole);
    std::size_t fraction = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        fraction = DigitRun(rest);
        rest.remove_prefix(fraction);
    }
    // One digit on either side of the point is enough: "5." and ".25" pass, while "." and an empty
    // text do not.
    if (whole == 0 && fraction == 0)
        return std::nullopt;
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
            rest.remove_prefix(1);
        const std::size_t exponent = DigitRun(rest);
        // An exponent sign needs digits after it, so "1e" and "1e+" are refused.
        if (exponent == 0)
            return std::nullopt;
        rest.remove_prefix(exponent);
    }
    if (!rest.empty())
        return std::nullopt;

    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // A value out of range, such as "1e999", sets ec. The end test makes sure the whole text was
    // used.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

double RoundHalfEven(double x) {
    const double below = std::floor(x);
    const double diff = x - below;
    if (diff < 0.5)
        return below;
    if (diff > 0.5)
        return below + 1.0;
    // Reached on a tie only. For -2.5 below is -3, which is odd, so the result is -2; for 2.5
    // below is 2, which is even and stays.
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::string ShortestText(float v) {
    // 3276.8 needs 6 characters, the widest float in fixed form about 50; 64 is ample.
    std::array<char, 64> buf{};
    // Without a precision argument to_chars picks the fewest digits that still read back as v.
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc{})
        return {};
    return std::string(buf.data(), end);
}

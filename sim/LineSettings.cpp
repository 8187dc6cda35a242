/*
 * Converts the stored line positions into a bit rate, a short text and the silence that ends a
 * frame.
 */
#include "LineSettings.h"

#include <algorithm>

// at() throws for a position outside the table; Describe indexes its own arrays unchecked, so
// parity and stop positions must be 0..2.
std::int32_t LineSettings::Rate() const {
    return kModuleRates.at(static_cast<std::size_t>(ratePosition));
}

std::string LineSettings::Describe() const {
    static constexpr char kParityLetters[] = {'N', 'O', 'E'};
    static constexpr const char* kStopTexts[] = {"1", "1.5", "2"};
    return std::to_string(Rate()) + " 8" + kParityLetters[parityPosition] +
           kStopTexts[stopPosition];
}

std::int64_t LineSettings::FrameGapUs(std::int64_t floorUs) const {
    constexpr std::int64_t kBitsPerCharacter = 11;
    // 3.5 characters = 7 half characters; round up so the gap is never shorter than the rule.
    const std::int64_t rate = Rate();
    // Adding the divisor less one rounds up: at 9600, 77000000 / 19200 is 4010.4 and gives 4011;
    // at 38400 it gives 1003, so the default floor of 1750 wins.
    const std::int64_t gapUs = (7 * kBitsPerCharacter * 1'000'000 + 2 * rate - 1) / (2 * rate);
    return std::max(gapUs, floorUs);
}

std::optional<int> RatePositionOf(std::int32_t rate) {
    const auto it = std::find(kModuleRates.begin(), kModuleRates.end(), rate);
    if (it == kModuleRates.end())
        return std::nullopt;
    return static_cast<int>(it - kModuleRates.begin());
}

// The loop check's outside input: the first byte picks the output mode and the unit, the rest up
// to a NUL is what --raw and --expect are given, and what follows is a reading as typed. Lists
// either give points within range or one error line; a plan has one expected value per raw value;
// a reading is a number within range that shows and reads back the same, and its verdict agrees
// with the error shown.
#include <cmath>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ctl/calibrate/LoopMath.h"

using namespace qx71;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::uint16_t mode = choice & 3;
    const std::string unit = choice & 4 ? "V" : "mA";
    const std::string_view rest(reinterpret_cast<const char*>(data) + (size ? 1 : 0),
                                size ? size - 1 : 0);
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const std::string_view list = rest.substr(0, nul);
    const std::string_view line = nul < rest.size() ? rest.substr(nul + 1) : std::string_view{};

    std::string rawError, expectError;
    const auto raw = ParseLoopRaw(list, "--raw", rawError);
    const auto expect = ParseLoopExpect(list, "--expect", expectError);
    FUZZ_CHECK(raw.empty() != rawError.empty());
    FUZZ_CHECK(expect.empty() != expectError.empty());
    FUZZ_CHECK(rawError.find('\n') == std::string::npos);
    FUZZ_CHECK(raw.size() <= 100 && expect.size() <= 100);
    for (const int r : raw)
        FUZZ_CHECK(r >= kLoopRawLow && r <= kLoopRawHigh);
    for (const double e : expect)
        FUZZ_CHECK(std::isfinite(e) && std::fabs(e) <= 1000);

    const LoopPoints plan =
        PlanLoop(raw, (choice & 8) ? expect : std::vector<double>{}, mode, unit);
    if (plan.error.empty()) {
        FUZZ_CHECK(!plan.raw.empty() && plan.raw.size() == plan.expected.size());
        for (const double e : plan.expected)
            FUZZ_CHECK(std::isfinite(e));
    }

    const auto reading = ParseMeterReading(line, unit);
    if (!reading)
        return 0;
    FUZZ_CHECK(std::isfinite(*reading) && std::fabs(*reading) <= 1000);
    const auto again = ParseMeterReading(LoopNumber(*reading) + " " + unit, unit);
    FUZZ_CHECK(again && std::fabs(*again - *reading) <= 0.5e-6 + 1e-9);
    for (const double expected : plan.expected) {
        const LoopVerdict v = JudgeLoopPoint(expected, *reading, 0.05);
        FUZZ_CHECK(v.pass == (std::fabs(v.error) <= 0.05));
    }
    return 0;
}

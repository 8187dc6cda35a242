// Text from outside for a calibration: the simulator's inputs file and bus file, and check's list
// of points. Either reads into values within their range or gives one error line; never both,
// never a crash.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "Inputs.h"
#include "Options.h"
#include "ctl/calibrate/CheckMath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto in = ParseInputs(text, error)) {
        FUZZ_CHECK(error.empty());
        for (int c = 0; c < 2; ++c)
            FUZZ_CHECK(in->open[c] ? in->tenths[c] == 0
                                   : in->tenths[c] >= -2000 && in->tenths[c] <= 18000);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
    std::vector<SimOptions> units;
    error = ParseBusText(text, "bus", units);
    if (error.empty()) {
        for (const SimOptions& unit : units)
            FUZZ_CHECK(unit.module.station >= 1 && unit.module.station <= 247);
    } else {
        // Names the line it stopped at.
        FUZZ_CHECK(error.starts_with("bus:"));
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
    error.clear();
    const auto points = qx71::ParsePoints(text, error);
    FUZZ_CHECK(points.empty() != error.empty());
    FUZZ_CHECK(points.size() <= 20);
    for (const double p : points)
        FUZZ_CHECK(p >= -3276.8 && p <= 3276.7);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
}

// qx71ctl's command line and the value texts it reads: arguments separated by NUL bytes. Every
// input either parses into a command or gives one error line; values that parse come back as the
// same register value from the text they are shown as.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "ctl/cli/CommandLine.h"
#include "module/Parameters.h"

using namespace qx71;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size() && pieces.size() < 32) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::string_view> args(pieces.begin(), pieces.end());

    const ParseOutcome parsed = ParseCommandLine(args);
    if (!parsed.invocation.help && parsed.error.empty()) {
        FUZZ_CHECK(parsed.invocation.command != Command::None);
        FUZZ_CHECK(parsed.invocation.station >= 0 && parsed.invocation.station <= 247);
        FUZZ_CHECK(IsModuleRate(parsed.invocation.line().rate));
        // Durations within their ranges, whatever the unit they were given in.
        const Invocation& i = parsed.invocation;
        FUZZ_CHECK(i.intervalMs >= 100 && i.intervalMs <= 3600 * 1000);
        FUZZ_CHECK(i.timeoutMs >= 0 && i.timeoutMs <= 60000 && i.gapMs >= 0 && i.gapMs <= 60000);
        FUZZ_CHECK(!i.settleDelta || (i.settleMs >= 1000 && i.settleMs <= 86400 * 1000));
        // loop's points: raw values in the output value's range, one expected value for each.
        for (const int raw : i.loopRaw)
            FUZZ_CHECK(raw >= 0 && raw <= 4000);
        FUZZ_CHECK(i.loopExpect.empty() || i.loopExpect.size() == i.loopRaw.size());
        FUZZ_CHECK(i.command != Command::Loop || (i.tolerance && *i.tolerance > 0));
    }
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);

    for (const std::string_view arg : args) {
        std::string error;
        const auto request = ParseHexRequest(arg, error);
        FUZZ_CHECK(request.empty() != error.empty());
        FUZZ_CHECK(request.empty() || (request.size() >= 2 && request.size() <= 254));
        error.clear();
        const auto ports = ParsePortList(arg, error);
        FUZZ_CHECK(ports.empty() != error.empty() || (arg.empty() && ports.empty()));
        for (const Parameter& p : Parameters()) {
            const ParsedValue v = ParseValue(p, arg);
            if (!v.value) {
                FUZZ_CHECK(!v.error.empty());
                continue;
            }
            const auto s = static_cast<std::int16_t>(*v.value);
            if (p.format != ValueFormat::Named && p.format != ValueFormat::Unsigned)
                FUZZ_CHECK(s >= p.min && s <= p.max);
            const ParsedValue again = ParseValue(p, FormatValue(p, *v.value));
            FUZZ_CHECK(again.value == v.value);
        }
    }
    return 0;
}

// A log for plot, as anyone may have edited it: it either reads into rows with one value (or gap)
// per channel and a time, or gives one error naming a line; a time stamp that reads comes back the
// same when written in UTC.
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ctl/records/Csv.h"
#include "ctl/watch/WatchLog.h"

using namespace qx71;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const WatchLog log = ParseWatchLog(text);
    FUZZ_CHECK(log.error.find('\n') == std::string::npos);
    if (log.error.empty()) {
        FUZZ_CHECK(!log.channels.empty());
        for (std::size_t i = 0; i < log.rows.size(); ++i) {
            FUZZ_CHECK(log.rows[i].values.size() == log.channels.size());
            // A line is drawn only forward in time.
            FUZZ_CHECK(i == 0 || log.rows[i].breakBefore ||
                       log.rows[i].epochMs > log.rows[i - 1].epochMs);
        }
        FUZZ_CHECK(log.rows.empty() || !log.rows[0].breakBefore);
    } else {
        FUZZ_CHECK(log.rows.size() <= kMaxWatchLogRows);
    }
    const std::string_view first = text.substr(0, text.find('\n'));
    if (const auto ms = ParseIsoTime(first)) {
        // Within the years four digits can write, the same instant reads back.
        if (*ms >= 0 && *ms < 253402300799000LL) {
            static const bool utc = [] {
                ::setenv("TZ", "UTC0", 1);
                ::tzset();
                return true;
            }();
            (void)utc;
            FUZZ_CHECK(ParseIsoTime(IsoTime(*ms)) == *ms);
        }
    }
    return 0;
}

// A --record file given to records import, as anyone may have edited it: it either reads whole into
// runs that the store would take (each with points, its end on its own id, numbers finite, times in
// the store's form) or gives one error naming a line and no run at all.
#include <cmath>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ctl/store/RecordsCsv.h"
#include "ctl/watch/WatchLog.h"

using namespace qx71;

namespace {

bool StoreTime(const std::string& t) {
    // "2026-12-13T22:40:01.250Z", which reads back as the same instant.
    const auto ms = ParseIsoTime(t);
    return t.size() == 24 && t.back() == 'Z' && ms && UtcTime(*ms) == t;
}

bool Finite(const std::optional<double>& v) {
    return !v || std::isfinite(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ImportedFile file = ReadRecordFile(text, "fuzz.csv", "bench");
    if (!file.error.empty()) {
        FUZZ_CHECK(file.runs.empty());
        FUZZ_CHECK(file.error.starts_with("line "));
        FUZZ_CHECK(file.error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(!file.runs.empty());
    FUZZ_CHECK(!file.layout.empty());
    int lastLine = 0;
    for (const ImportedRun& run : file.runs) {
        FUZZ_CHECK(!run.run.id.empty() && run.run.bench == "bench");
        FUZZ_CHECK(run.run.program == "import");
        FUZZ_CHECK(StoreTime(run.run.startTime) && StoreTime(run.end.endTime));
        FUZZ_CHECK(run.end.runId == run.run.id && run.end.id != run.run.id);
        FUZZ_CHECK(run.firstLine >= 2 && run.firstLine <= run.lastLine);
        FUZZ_CHECK(run.end.certificate.value_or(std::string()) == run.certificate);
        // An empty run (only loop's put-back row) is a FAIL: no point was checked.
        FUZZ_CHECK(!run.points.empty() || run.end.verdict == store::Verdict::kFail);
        for (const store::Point& p : run.points) {
            FUZZ_CHECK(p.runId == run.run.id && !p.id.empty() && p.id != run.run.id);
            FUZZ_CHECK(p.channel == 1 || p.channel == 2);
            FUZZ_CHECK(std::isfinite(p.nominal) && std::isfinite(p.tolerance));
            FUZZ_CHECK(Finite(p.reference) && Finite(p.mean) && Finite(p.error));
            FUZZ_CHECK(StoreTime(p.time));
        }
        lastLine = std::max(lastLine, run.lastLine);
    }
    // The same bytes read again give the same runs (the ids a second import is matched by).
    const ImportedFile again = ReadRecordFile(text, "fuzz.csv", "bench");
    FUZZ_CHECK(again.runs.size() == file.runs.size());
    for (std::size_t i = 0; i < file.runs.size(); ++i)
        FUZZ_CHECK(again.runs[i].run == file.runs[i].run &&
                   again.runs[i].points == file.runs[i].points);
    return 0;
}

// The audit log's reading of a request and its line. Whatever the frame, the writes it is said to
// make lie inside it (one for function 06, as many as it counts for 16, none for anything else),
// and a line made of any texts is one line of exactly one field per column.
//
// Input: the frame, which also gives the texts of an entry, cut at each 0xFF byte.
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "audit/AuditEntry.h"
#include "audit/AuditLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const auto frame = in.Rest();
    const auto writes = qx71::audit::WritesInRequest(frame);
    if (!writes.empty()) {
        FUZZ_CHECK(frame[1] == 0x06 || frame[1] == 0x10);
        if (frame[1] == 0x06)
            FUZZ_CHECK(writes.size() == 1);
        else
            FUZZ_CHECK(frame.size() >= 7 + writes.size() * 2 && frame[6] == writes.size() * 2);
        for (const auto& w : writes) {
            FUZZ_CHECK(!qx71::audit::ParameterText(w.address).empty());
            FUZZ_CHECK(!qx71::audit::ValueText(w.address, w.value).empty());
        }
    }

    std::string texts[14];
    std::size_t field = 0;
    for (std::uint8_t b : frame) {
        if (b == 0xFF)
            field = (field + 1) % 14;
        else
            texts[field].push_back(static_cast<char>(b));
    }
    qx71::audit::Entry e{texts[0], texts[1], texts[2], texts[3],  texts[4],  texts[5],  texts[6], 0,
                         texts[7], texts[8], texts[9], texts[10], texts[11], texts[12], texts[13]};
    const std::string line = qx71::audit::FormatLine(e);
    FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    const auto fields = qx71::audit::SplitLine(std::string_view(line).substr(0, line.size() - 1));
    FUZZ_CHECK(fields.size() == qx71::audit::Columns().size());
    for (const std::string& f : fields)
        FUZZ_CHECK(!f.empty());
    return 0;
}

// A bench's spool file, as a crash, a full disk or a hand may have left it. Whatever the bytes:
// every line is either a row or a line with its problem (never both, never neither), the lines
// give the file back byte for byte (so a rewrite keeps what it does not forward), and a row read
// writes a line that reads back as the same row.
//
// Input: a mode byte. Even: the rest is a spool file. Odd: the rest makes rows of every kind, their
// texts cut from it at each 0xFF byte and their numbers from its bytes, which must read back from
// their lines exactly.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "store/SpoolFormat.h"

using namespace qx71::store;

namespace {

void CheckFile(std::string_view bytes) {
    const SpoolText text = ParseSpool(bytes);
    if (bytes.empty()) {
        FUZZ_CHECK(text.headerText.empty() && text.lines.empty() && !text.url);
        return;
    }
    FUZZ_CHECK(text.url.has_value() == text.headerProblem.empty());
    std::string back = text.headerText;
    for (const SpoolLine& line : text.lines) {
        FUZZ_CHECK(line.row.has_value() == line.problem.empty());
        FUZZ_CHECK(line.text.find('\n') == std::string::npos);
        FUZZ_CHECK(line.problem.find('\n') == std::string::npos);
        back += '\n';
        back += line.text;
        if (line.row) {
            const std::string again = EncodeRow(*line.row);
            const SpoolLine reread =
                ParseRowLine(std::string_view(again).substr(0, again.size() - 1), 1);
            FUZZ_CHECK(reread.row && *reread.row == *line.row);
        }
    }
    if (bytes.back() == '\n')
        back += '\n';
    FUZZ_CHECK(back == bytes);
}

class RowMaker {
  public:
    explicit RowMaker(FuzzInput& in) : in_(in) {}

    std::string Text() {
        std::string s;
        while (!in_.empty()) {
            const std::uint8_t b = in_.Byte();
            if (b == 0xFF)
                break;
            s += static_cast<char>(b);
        }
        return s;
    }
    std::optional<std::string> OptText() {
        if (in_.Byte() & 1)
            return std::nullopt;
        return Text();
    }
    double Number() {
        const std::uint32_t high = in_.Dword();
        const std::uint64_t bits = std::uint64_t{high} << 32 | in_.Dword();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        // The spool holds only what the store would take: finite numbers.
        return std::isfinite(d) ? d : 0.0;
    }
    std::optional<double> OptNumber() {
        if (in_.Byte() & 1)
            return std::nullopt;
        return Number();
    }
    int Integer() { return static_cast<int>(in_.Dword()); }
    template <class E, std::size_t N>
    E Choice(const E (&all)[N]) {
        return all[in_.Byte() % N];
    }

  private:
    FuzzInput& in_;
};

void CheckRows(FuzzInput& in) {
    RowMaker m(in);
    Run run{m.Text(), m.Text(), m.Choice(kEveryRunKind),
            m.Text(), m.Text(), m.Text(),
            m.Text(), m.Text(), {},
            m.Text()};
    for (int n = in.Byte() % 4; n > 0; --n)
        run.reference.emplace_back(m.Text(), m.Text());
    Point point;
    point.id = m.Text();
    point.runId = m.Text();
    point.channel = m.Integer();
    point.phase = m.Choice(kEveryPhase);
    point.nominal = m.Number();
    point.referenceText = m.Text();
    point.reference = m.OptNumber();
    for (int n = in.Byte() % 6; n > 0; --n)
        point.samples.push_back(m.Number());
    point.mean = m.OptNumber();
    point.error = m.OptNumber();
    point.tolerance = m.Number();
    point.verdict = m.Choice(kEveryVerdict);
    Write write;
    write.id = m.Text();
    write.station = m.Integer();
    write.oldValue = m.OptText();
    write.newValue = m.Text();
    write.runId = m.OptText();
    write.certificate = m.OptText();
    const SpoolRow rows[] = {
        run,
        RunEnd{m.Text(), m.Text(), m.Text(), m.Text(), m.Choice(kEveryVerdict), m.OptText()},
        Unit{m.Text(), m.Text(), m.Text(), m.OptText(), m.OptText(), m.Text()},
        point,
        write,
        WriteOutcome{m.Text(), m.Text(), m.Text(), m.Text(), m.Choice(kEveryWriteResult), m.Text()},
        Document{m.Text(), m.Text(), m.Text(), m.Text(), m.Text(), m.Text(), m.Text()},
    };
    std::string file = EncodeHeader(m.Text());
    for (const SpoolRow& row : rows)
        file += EncodeRow(row);
    const SpoolText text = ParseSpool(file);
    FUZZ_CHECK(text.url.has_value());
    FUZZ_CHECK(text.lines.size() == std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        FUZZ_CHECK(text.lines[i].row && *text.lines[i].row == rows[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    if (in.Byte() & 1) {
        CheckRows(in);
    } else {
        const auto rest = in.Rest();
        CheckFile(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    }
    return 0;
}

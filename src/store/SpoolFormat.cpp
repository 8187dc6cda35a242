/*
 * Turns rows into lines of text and back. A line is a check sum, a tab and the content: the row's
 * kind, then its fields, separated by tabs; the first line of a spool has the same shape and names
 * the store. One Describe per kind lists the fields, and either an Encoder or a Decoder is run
 * through it, so writing and reading share one order. Tabs and line breaks inside a text are
 * escaped, so splitting on them is exact. A line that does not read carries its own problem and
 * does not stop the lines after it.
 */
#include "store/SpoolFormat.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "store/Chain.h"
#include "store/Connection.h"

namespace qx71::store {
namespace {

constexpr std::string_view kHeaderKind = "qx71-spool";
constexpr std::string_view kFormatVersion = "1";
// Stands for a value that is absent, as opposed to an empty text. No text can be mistaken for it:
// escaping doubles a backslash, so a text of these same two characters is written with two
// backslashes before the N.
constexpr std::string_view kAbsent = "\\N";
// The kinds of the rows, in SpoolRow's order.
constexpr std::string_view kKinds[] = {"run",   "run-end",      "unit",    "point",
                                       "write", "write-result", "document"};
// Only the count is checked. The order has to be kept by hand, as the variant's index picks the
// name when writing and the name's position picks the type when reading.
static_assert(std::size(kKinds) == std::variant_size_v<SpoolRow>);

// 64 bits of SHA-256: a damaged line matches its sum by chance once in 1.8e19.
std::string Sum(std::string_view content) {
    return ChainHash({}, std::string(content)).substr(0, 16);
}

// The backslash is escaped along with the separators, or a text holding a backslash and a t would
// come back as a tab.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

// The reverse of AppendEscaped, and strict: an escape it does not write is an error, not passed
// through. On false, out may hold the part read so far.
bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // Steps to the character after the backslash; a field that ends in a lone backslash has
        // none.
        if (++i == field.size())
            return false;
        switch (field[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

// Bytes of a damaged line as a message may show them: printable ASCII, the rest as \xNN, cut
// after 40.
std::string Shown(std::string_view bytes) {
    std::string out;
    // The limit counts bytes read, not characters shown: 40 unprintable bytes become 160
    // characters.
    for (std::size_t i = 0; i < bytes.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A backslash is shown as \x5c, so that a \x in the message always marks an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (bytes.size() > 40)
        out += "...";
    return out;
}

// "text" as a message may show it. Appended piece by piece: GCC 12 at -O2 reports a false
// -Wrestrict overlap in operator+ of a literal and a temporary string.
std::string Quoted(std::string_view bytes) {
    std::string out(1, '"');
    out += Shown(bytes);
    out += '"';
    return out;
}

// Gives one piece more than there are separators, so at least one, even for an empty text; callers
// rely on that when they take the first piece unchecked. Empty pieces stay: a, tab, tab, b gives
// three, which keeps an empty field in its place. The pieces are views into the text and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Writes a row's fields; the same description (Describe) reads them back.
class Encoder {
  public:
    explicit Encoder(std::string& out) : out_(out) {}

    void text(const std::string& s) { AppendEscaped(next(), s); }
    void optText(const std::optional<std::string>& s) {
        if (s)
            AppendEscaped(next(), *s);
        else
            next() += kAbsent;
    }
    void number(const double& d) { next() += DoubleText(d); }
    void optNumber(const std::optional<double>& d) { next() += d ? DoubleText(*d) : kAbsent; }
    void integer(const int& i) { next() += std::to_string(i); }
    template <class E, std::size_t N>
    void choice(const E& e, const E (&)[N]) {
        // Written as its word, not its number, so reordering the enumerators does not change what
        // a stored line means.
        next() += Text(e);
    }
    template <class T, class Each>
    void list(std::vector<T>& items, Each each) {
        // The count goes before the items, since nothing else marks where the list ends: two
        // samples become the field 2 and then two numbers.
        next() += std::to_string(items.size());
        for (T& item : items)
            each(item);
    }

  private:
    // The tab goes before each field, because the content already starts with the row's kind.
    std::string& next() {
        out_ += '\t';
        return out_;
    }
    std::string& out_;
};

// Reads the fields in the order Describe asks for them. The first problem is kept and every later
// read then does nothing, so Describe needs no checks of its own; the row counts only if ok()
// still holds after finish(). Until then it may be half filled.
class Decoder {
  public:
    explicit Decoder(std::span<const std::string_view> fields) : fields_(fields) {}

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    void text(std::string& s) {
        if (auto f = next("a text"); f && !Unescape(*f, s))
            fail("a text with a backslash that escapes nothing");
    }
    void optText(std::optional<std::string>& s) {
        auto f = next("a text");
        if (!f)
            return;
        // Compared before unescaping, which would refuse the marker as an unknown escape.
        if (*f == kAbsent) {
            s.reset();
            return;
        }
        s.emplace();
        if (!Unescape(*f, *s))
            fail("a text with a backslash that escapes nothing");
    }
    void number(double& d) {
        if (auto f = next("a number"))
            ReadNumber(*f, d);
    }
    void optNumber(std::optional<double>& d) {
        auto f = next("a number");
        if (!f)
            return;
        if (*f == kAbsent) {
            d.reset();
            return;
        }
        d.emplace();
        ReadNumber(*f, *d);
    }
    void integer(int& i) {
        auto f = next("a whole number");
        if (f && !Whole(*f, i))
            fail(Quoted(*f) + " where a whole number belongs");
    }
    template <class E, std::size_t N>
    void choice(E& e, const E (&all)[N]) {
        auto f = next("a word");
        if (!f)
            return;
        // Only the values listed in the array are recognised, so a new enumerator must be added
        // there or its rows will not read back.
        for (E candidate : all) {
            if (Text(candidate) == *f) {
                e = candidate;
                return;
            }
        }
        fail(Quoted(*f) + ", which this program does not know");
    }
    template <class T, class Each>
    void list(std::vector<T>& items, Each each) {
        // next() has already stepped past the count, so fields_.size() - at_ is what follows it.
        // In a point of 20 fields the count of samples is the tenth: at_ is then 10, and a count
        // of 11 is refused before memory is taken for it.
        auto f = next("a count");
        std::size_t count = 0;
        if (!f)
            return;
        // Each item takes a field at least: a count past the line's end is damage, not a size to
        // allocate.
        if (!Whole(*f, count) || count > fields_.size() - at_) {
            fail("a count of " + Quoted(*f) + " items, more than the line holds");
            return;
        }
        items.assign(count, T{});
        for (T& item : items) {
            // Stops at the first bad item instead of walking through the rest of a long list.
            if (!ok())
                return;
            each(item);
        }
    }
    void finish() {
        // Fields left over mean the line does not match this description, even though each field
        // read was fine.
        if (ok() && at_ != fields_.size())
            problem_ = "more fields than its kind has";
    }

  private:
    std::optional<std::string_view> next(const char* what) {
        if (!ok())
            return std::nullopt;
        if (at_ == fields_.size()) {
            problem_ = std::string("too few fields: ") + what + " is missing";
            return std::nullopt;
        }
        // Moved on before returning, so that fail() can use at_ as the number of the field just
        // read, counted from 1 after the kind.
        ++at_;
        return fields_[at_ - 1];
    }
    void fail(std::string why) {
        // A later problem is often a result of the first, so the first is the one kept.
        if (ok())
            problem_ = "field " + std::to_string(at_) + ": " + std::move(why);
    }
    template <class I>
    static bool Whole(std::string_view f, I& out) {
        // The number must fill the whole field: "12x" stops early and is refused, as are a leading
        // space or plus sign and a value too large for the type. For a count, which is unsigned,
        // "-1" is refused as well.
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), out);
        return ec == std::errc() && end == f.data() + f.size() && !f.empty();
    }
    void ReadNumber(std::string_view f, double& d) {
        // from_chars does not depend on the locale, so the decimal point is a point everywhere. It
        // also accepts "inf" and "nan", which the check for a finite value then turns away.
        const auto [end, ec] =
            std::from_chars(f.data(), f.data() + f.size(), d, std::chars_format::general);
        if (ec != std::errc() || end != f.data() + f.size() || f.empty() || !std::isfinite(d))
            fail(Quoted(f) + " where a number belongs");
    }

    std::span<const std::string_view> fields_;
    // Index of the next field to read, which is also the number of fields read so far; it does not
    // pass fields_.size().
    std::size_t at_ = 0;
    std::string problem_;
};

// Each row's fields in their order, for writing and reading alike.
template <class IO>
void Describe(IO& io, Run& r) {
    // The order of these calls is the file format. Swapping two texts would go unnoticed with
    // spools already on disk: the check sum covers the bytes, not their meaning, and the field
    // count stays the same.
    io.text(r.id);
    io.text(r.bench);
    io.choice(r.kind, kEveryRunKind);
    io.text(r.hardware);
    io.text(r.operatorName);
    io.text(r.user);
    io.text(r.program);
    io.text(r.version);
    io.text(r.startTime);
    // Each pair takes two fields, so two references are written as 2, key, value, key, value.
    io.list(r.reference, [&](std::pair<std::string, std::string>& ref) {
        io.text(ref.first);
        io.text(ref.second);
    });
}
template <class IO>
void Describe(IO& io, RunEnd& e) {
    io.text(e.id);
    io.text(e.bench);
    io.text(e.runId);
    io.text(e.endTime);
    io.choice(e.verdict, kEveryVerdict);
    io.optText(e.certificate);
}
template <class IO>
void Describe(IO& io, Unit& u) {
    io.text(u.id);
    io.text(u.bench);
    io.text(u.hardware);
    io.optText(u.serial);
    io.optText(u.assetTag);
    io.text(u.time);
}
template <class IO>
void Describe(IO& io, Point& p) {
    io.text(p.id);
    io.text(p.bench);
    io.text(p.runId);
    io.text(p.time);
    io.integer(p.channel);
    io.choice(p.phase, kEveryPhase);
    io.number(p.nominal);
    io.text(p.referenceText);
    io.optNumber(p.reference);
    // The samples sit in the middle of the row, so the place of the fields after them depends on
    // the count.
    io.list(p.samples, [&](double& sample) { io.number(sample); });
    io.optNumber(p.mean);
    io.optNumber(p.error);
    io.number(p.tolerance);
    io.choice(p.verdict, kEveryVerdict);
}
template <class IO>
void Describe(IO& io, Write& w) {
    io.text(w.id);
    io.text(w.bench);
    io.text(w.time);
    io.text(w.program);
    io.text(w.version);
    io.text(w.user);
    io.text(w.operatorName);
    io.text(w.port);
    io.integer(w.station);
    io.text(w.hardware);
    io.text(w.parameter);
    io.optText(w.oldValue);
    io.text(w.newValue);
    io.optText(w.runId);
    io.optText(w.certificate);
}
template <class IO>
void Describe(IO& io, WriteOutcome& o) {
    io.text(o.id);
    io.text(o.bench);
    io.text(o.writeId);
    io.text(o.time);
    io.choice(o.result, kEveryWriteResult);
    io.text(o.detail);
}
template <class IO>
void Describe(IO& io, Document& d) {
    io.text(d.id);
    io.text(d.bench);
    io.text(d.runId);
    io.text(d.number);
    io.text(d.format);
    // A body of many lines still takes one line of the spool, since its line breaks are escaped.
    io.text(d.body);
    io.text(d.time);
}

// Reads the row of kind `index` (SpoolRow's order).
template <std::size_t I = 0>
void DecodeAs(std::size_t index, Decoder& decoder, std::optional<SpoolRow>& out) {
    if constexpr (I < std::variant_size_v<SpoolRow>) {
        if (I != index)
            return DecodeAs<I + 1>(index, decoder, out);
        std::variant_alternative_t<I, SpoolRow> row{};
        Describe(decoder, row);
        decoder.finish();
        // Set only when every field was read and none was left over, so an empty out is how the
        // caller learns of a failure.
        if (decoder.ok())
            out = std::move(row);
    }
}

// Why the first line is not a header this program reads; empty, with url set, when it is.
std::string ReadHeader(std::string_view text, std::string& url) {
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos)
        return "not a spool file (its first line is not the spool's header)";
    const std::string_view content = text.substr(tab + 1);
    const auto fields = Split(content, '\t');
    // The kind is compared before the check sum, so that some other file is called foreign and not
    // damaged.
    if (fields[0] != kHeaderKind)
        return "not a spool file (its first line is not the spool's header)";
    // Checked before the version, so a damaged version number is not reported as a newer format.
    if (text.substr(0, tab) != Sum(content))
        return "the spool's header is damaged (its check sum does not match)";
    if (fields.size() != 3 || fields[1] != kFormatVersion)
        return "a spool of a format this program does not know (version " +
               Quoted(fields.size() > 1 ? fields[1] : "") + ")";
    if (!Unescape(fields[2], url))
        return "the spool's header names no readable store";
    return {};
}

}  // namespace

const std::string& RowId(const SpoolRow& row) {
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // reference would point at a string already gone. The result lives as long as the row.
    return std::visit([](const auto& r) -> const std::string& { return r.id; }, row);
}

std::string RowName(const SpoolRow& row) {
    return std::string(kKinds[row.index()]) + " " + RowId(row);
}

// Fills in only what is empty, so a row that already has its id and time keeps them. The id has to
// be set before the row is first sent or spooled: a second sending under the same id is what lets
// the store recognise it.
void Complete(SpoolRow& row) {
    std::visit(
        [](auto& r) {
            if (r.id.empty())
                r.id = NewId();
        },
        row);
    // A pointer into the row itself, so one check below serves all kinds, though two of them name
    // their time differently.
    std::string* time = std::visit(
        [](auto& r) -> std::string* {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Run>)
                return &r.startTime;
            else if constexpr (std::is_same_v<T, RunEnd>)
                return &r.endTime;
            else
                return &r.time;
        },
        row);
    if (time->empty())
        *time = NowUtc();
}

// The sum covers the content alone, without the tab and the line end around it. The content must
// hold no raw line break, or the line would read back as two; both callers escape their texts
// first.
std::string SignedLine(std::string_view content) {
    std::string line = Sum(content);
    line += '\t';
    line += content;
    line += '\n';
    return line;
}

// Gives the three fields ReadHeader expects. The URL is escaped like a text of a row, and is read
// back with Unescape.
std::string EncodeHeader(std::string_view url) {
    std::string content(kHeaderKind);
    content += '\t';
    content += kFormatVersion;
    content += '\t';
    AppendEscaped(content, url);
    return SignedLine(content);
}

std::string EncodeRow(const SpoolRow& row) {
    std::string content(kKinds[row.index()]);
    // Describe takes the row as changeable because the Decoder fills it through the same code; the
    // copy lets a constant row be written.
    SpoolRow copy = row;
    Encoder encoder(content);
    std::visit([&](auto& r) { Describe(encoder, r); }, copy);
    return SignedLine(content);
}

SpoolLine ParseRowLine(std::string_view text, std::size_t number) {
    SpoolLine line;
    // Number and text are set before any check, so a line that fails can still be named in a
    // report and written back unchanged.
    line.number = number;
    line.text = std::string(text);
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) {
        line.problem = "not a line of a spool (no check sum)";
        return line;
    }
    const std::string_view content = text.substr(tab + 1);
    // Checked before the content is split, so the messages further down concern intact lines that
    // this program cannot read.
    if (text.substr(0, tab) != Sum(content)) {
        line.problem = "its check sum does not match its content: the line was damaged or changed";
        return line;
    }
    const std::vector<std::string_view> fields = Split(content, '\t');
    std::size_t kind = 0;
    while (kind < std::size(kKinds) && kKinds[kind] != fields[0])
        ++kind;
    if (kind == std::size(kKinds)) {
        line.problem = "a row of a kind this program does not know (" + Quoted(fields[0]) + ")";
        return line;
    }
    // The kind is left out, so a problem's field numbers start at the field after it. The views
    // point into the caller's text, and the decoder is gone before that is.
    Decoder decoder(std::span<const std::string_view>(fields).subspan(1));
    DecodeAs(kind, decoder, line.row);
    if (!line.row)
        line.problem =
            "a " + std::string(kKinds[kind]) + " row that does not read: " + decoder.problem();
    return line;
}

SpoolText ParseSpool(std::string_view bytes) {
    SpoolText out;
    if (bytes.empty())
        return out;
    std::vector<std::string_view> texts = Split(bytes, '\n');
    // A file that ends in LF splits into an empty piece after it, which is no line; otherwise the
    // last line was cut short.
    const bool cut = !bytes.ends_with('\n');
    // "h\nr\n" splits into h, r and an empty piece, which is dropped; "h\nr" gives h and r, and r
    // counts as cut.
    if (!cut)
        texts.pop_back();

    out.headerText = std::string(texts[0]);
    std::string url;
    out.headerProblem = ReadHeader(texts[0], url);
    if (out.headerProblem.empty())
        out.url = std::move(url);

    for (std::size_t i = 1; i < texts.size(); ++i) {
        SpoolLine line = ParseRowLine(texts[i], i + 1);
        // A cut line is parsed like the others: if only its line end is missing, the sum still
        // matches and the row is good.
        line.cut = cut && i + 1 == texts.size();
        out.lines.push_back(std::move(line));
    }
    return out;
}

}  // namespace qx71::store

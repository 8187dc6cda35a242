/*
 * Turns the words of a command line into an Invocation, or into one message saying what is wrong.
 * ReadWords goes through the words once, storing flags through ReadFlag and valued options through
 * ReadValueOption and Apply. After that, CheckArguments looks at what the command needs and
 * CheckOptionOwners at options given to the wrong command; both wait until the end because options
 * may come before the command. An empty string means success throughout, and the first error ends
 * the work. The public parsers for stations, ports, hex requests and uncertainty terms stand alone
 * and can be called separately.
 */
#include "ctl/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "ctl/Text.h"
#include "ctl/calibrate/LoopMath.h"
#include "ctl/records/Certificate.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

struct CommandWord {
    std::string_view word;
    Command command;
};
// Read in both directions: ReadWords looks up the command of a word, and CommandName the word of a
// command. A new command needs an entry here, its name in kCommandList and a case in
// CheckArguments.
constexpr CommandWord kCommands[] = {
    {"ports", Command::Ports},
    {"detect", Command::Detect},
    {"read", Command::Read},
    {"set", Command::Set},
    {"debug", Command::Debug},
    {"raw", Command::Raw},
    {"save", Command::Save},
    {"diff", Command::Diff},
    {"apply", Command::Apply},
    {"watch", Command::Watch},
    {"plot", Command::Plot},
    {"check", Command::Check},
    {"loop", Command::Loop},
    {"records", Command::Records},
    {"certificate", Command::Certificate},
    {"history", Command::History},
    {"scan", Command::Scan},
};
// Written out by hand in the order a user should see, so it has to be kept in step with kCommands.
constexpr std::string_view kCommandList =
    "commands: ports, detect, scan, read, set, debug, raw, save, diff, apply, watch, plot, check, "
    "loop, records, certificate, history";

// Text the user typed is quoted in messages through this function, so that a long word is held to
// one limit.
std::string Shown(std::string_view text) {
    return Printable(text, 60);
}

// "300 600 ... 115200", as the module's rate list names them.
std::string RateList() {
    std::string list;
    for (const NamedValue& n : RateNames())
        list.append(list.empty() ? "" : " ").append(n.text);
    return list;
}

// The whole text has to be the number. from_chars stops at the first character it cannot use, so
// "12x" leaves ptr short of end and is refused; it also skips no leading spaces and takes no plus
// sign. Both bounds are inclusive, and a number too large for long is reported through ec.
std::optional<long> Whole(std::string_view text, long low, long high) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// Options that take a value, by every name they go by.
enum class Opt {
    Port,
    Rate,
    Parity,
    Stop,
    Station,
    Timeout,
    Gap,
    Retries,
    Ports,
    Record,
    Report,
    Interval,
    Csv,
    Settle,
    Count,
    Output,
    At,
    Tolerance,
    Samples,
    LoopRaw,
    LoopExpect,
    Unit,
    Operator,
    Reference,
    ReferenceDue,
    Ambient,
    Store,
    Bench,
    Serial,
    AssetTag,
    Since,
    Kind,
    Plot,
    MaxDeviation,
    ReferenceCertificate,
    Approver,
    Customer,
    Lab,
    ReferenceUncertainty,
    UncertaintyExtra,
    Decision,
    Channels,
    Stations,
    Rates
};
struct ValueOption {
    std::string_view shortName;  // "-p", or empty
    std::string_view longName;
    Opt opt;
};
// Several names may lead to one Opt, as --asset and --asset-tag do. An empty shortName means there
// is none, and ReadValueOption has to test for that, because any text starts with an empty string.
constexpr ValueOption kValueOptions[] = {
    {"-p", "--port", Opt::Port},
    {"-b", "--rate", Opt::Rate},
    {"", "--parity", Opt::Parity},
    {"", "--stop", Opt::Stop},
    {"-a", "--station", Opt::Station},
    {"", "--timeout", Opt::Timeout},
    {"", "--gap", Opt::Gap},
    {"", "--retries", Opt::Retries},
    {"", "--ports", Opt::Ports},
    {"", "--record", Opt::Record},
    {"", "--report", Opt::Report},
    {"", "--interval", Opt::Interval},
    {"", "--csv", Opt::Csv},
    {"", "--settle", Opt::Settle},
    {"", "--count", Opt::Count},
    {"-o", "--output", Opt::Output},
    {"", "--at", Opt::At},
    {"", "--tolerance", Opt::Tolerance},
    {"", "--samples", Opt::Samples},
    {"", "--max-deviation", Opt::MaxDeviation},
    {"", "--raw", Opt::LoopRaw},
    {"", "--expect", Opt::LoopExpect},
    {"", "--unit", Opt::Unit},
    {"", "--operator", Opt::Operator},
    {"", "--reference", Opt::Reference},
    {"", "--reference-due", Opt::ReferenceDue},
    {"", "--ambient", Opt::Ambient},
    {"", "--store", Opt::Store},
    {"", "--bench", Opt::Bench},
    {"", "--serial", Opt::Serial},
    {"", "--asset-tag", Opt::AssetTag},
    {"", "--asset", Opt::AssetTag},
    {"", "--reference-certificate", Opt::ReferenceCertificate},
    {"", "--approver", Opt::Approver},
    {"", "--customer", Opt::Customer},
    {"", "--lab", Opt::Lab},
    {"", "--reference-uncertainty", Opt::ReferenceUncertainty},
    {"", "--uncertainty-extra", Opt::UncertaintyExtra},
    {"", "--decision", Opt::Decision},
    {"", "--channels", Opt::Channels},
    {"", "--stations", Opt::Stations},
    {"", "--rates", Opt::Rates},
    {"", "--since", Opt::Since},
    {"", "--kind", Opt::Kind},
    {"", "--plot", Opt::Plot},
};

// The faults are kept apart so that a caller can answer a bare number with advice about its unit,
// and anything else with the general usage.
enum class DurationFault { None, Unreadable, NoUnit, OutOfRange };

// A duration with its unit (250ms, 2s, 1.5min, 1h) in whole milliseconds within [lowMs, highMs].
// A bare number is milliseconds where bareIsMs, and otherwise refused: the options that once took
// seconds must never take 200 as 200 ms or 200 s by guesswork.
DurationFault ReadDuration(std::string_view text, bool bareIsMs, long long lowMs, long long highMs,
                           int& ms) {
    struct Unit {
        std::string_view suffix;
        double ms;
    };
    // "ms" before "s", which it ends with.
    constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000}};
    // Units are matched in lower case, so 500MS and 2S read as well.
    const std::string lower = Lower(text);
    std::optional<double> value;
    bool bare = true;
    for (const Unit& u : kUnits) {
        // The size test leaves at least one character for the number. A text that is nothing but
        // "s" matches no unit, stays bare and fails as a number below.
        if (lower.size() > u.suffix.size() && lower.ends_with(u.suffix)) {
            value = ParseDecimal(std::string_view(lower).substr(0, lower.size() - u.suffix.size()));
            if (value)
                *value *= u.ms;
            // Cleared even when the number before the suffix did not read, so that "xs" is
            // reported as unreadable and not as lacking a unit.
            bare = false;
            break;
        }
    }
    if (bare)
        value = ParseDecimal(lower);
    // Comes before the unit test: "abc" is unreadable, while "200" is a good number that merely
    // lacks its unit.
    if (!value || *value < 0)
        return DurationFault::Unreadable;
    if (bare && !bareIsMs)
        return DurationFault::NoUnit;
    // Tests the value as it will be after rounding to the nearest millisecond. With bounds
    // 1..60000, 0.5 is accepted and becomes 1, 60000.4 becomes 60000, and 60000.5 is refused. The
    // test is written as a negation so that NaN fails it, and it comes before the cast so that the
    // result fits an int.
    if (!(*value + 0.5 >= static_cast<double>(lowMs) && *value < static_cast<double>(highMs) + 0.5))
        return DurationFault::OutOfRange;
    ms = static_cast<int>(*value + 0.5);
    return DurationFault::None;
}

// 100 -> "100ms", 60000 -> "60s", 3600000 -> "1h": the bounds in the words the user types.
std::string DurationText(long long ms) {
    // A unit is used when it divides the value evenly: 86400000 gives "24h", 90000 gives "90s",
    // and 1500 stays "1500ms".
    if (ms >= 3600000 && ms % 3600000 == 0)
        return std::to_string(ms / 3600000) + "h";
    if (ms >= 1000 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

// Sets the option's value, or says what it takes.
std::string Apply(Opt opt, std::string_view name, std::string_view value, Invocation& inv) {
    // Quoted once here, because most refusals below name the option and then the value.
    std::string shown = "'";
    shown.append(Shown(value));
    shown.push_back('\'');
    // A case returns an empty string once the value is stored, and otherwise a complete message.
    // Whether the option suits the command is left to CheckOptionOwners, since the command may not
    // have been read yet.
    switch (opt) {
        case Opt::Port:
            if (value.empty())
                return std::string(name) + " needs a port: COM3, 3 or a device path";
            inv.port = std::string(value);
            return {};
        case Opt::Rate: {
            // The outer bound keeps the number within int32 for the cast; the module's own list
            // then decides.
            const auto rate = Whole(value, 1, 4000000);
            if (!rate || !IsModuleRate(static_cast<std::int32_t>(*rate)))
                return std::string(name) + " " + shown +
                       ": use one of the module's rates: " + RateList();
            inv.rate = static_cast<std::int32_t>(*rate);
            return {};
        }
        case Opt::Parity: {
            const std::string v = Lower(value);
            if (v == "none" || v == "n")
                inv.parity = Parity::None;
            else if (v == "odd" || v == "o")
                inv.parity = Parity::Odd;
            else if (v == "even" || v == "e")
                inv.parity = Parity::Even;
            else
                return std::string(name) + " " + shown + ": use none, odd or even";
            return {};
        }
        case Opt::Stop:
            if (value == "1" || value == "2") {
                // Just "1" or "2" reaches this line, so the character's distance from '0' is the
                // number.
                inv.stopBits = value[0] - '0';
                return {};
            }
            return std::string(name) + " " + shown + ": use 1 or 2";
        case Opt::Station:
            // Address 0 is accepted here, whereas ParseStationList starts at 1. CheckOptionOwners
            // takes a station other than 0 as given when it looks for a clash with --stations.
            if (const auto n = Whole(value, 0, 247)) {
                inv.station = static_cast<int>(*n);
                return {};
            }
            return std::string(name) + " " + shown + ": use a station address 0..247";
        case Opt::Timeout:
        case Opt::Gap: {
            int ms = 0;
            // These two options take a bare number as milliseconds, so 250 and 250ms mean the
            // same.
            if (ReadDuration(value, true, 1, 60000, ms) == DurationFault::None) {
                (opt == Opt::Timeout ? inv.timeoutMs : inv.gapMs) = ms;
                return {};
            }
            return std::string(name) + " " + shown +
                   ": use milliseconds, 1..60000, or a duration with its unit such as 250ms or 2s";
        }
        case Opt::Retries:
            if (const auto n = Whole(value, 0, 10)) {
                inv.retries = static_cast<int>(*n);
                // Records that the option was typed, which the number alone cannot tell when it
                // equals the default.
                inv.retriesGiven = true;
                return {};
            }
            return std::string(name) + " " + shown + ": use 0..10";
        case Opt::Ports:
            // The list is stored as typed. Its entries are checked by ParsePortList, so a bad
            // entry raises no error here.
            if (value.empty())
                return std::string(name) + " needs a list such as 1-4,7 or /dev/ttyUSB0";
            inv.portList = std::string(value);
            return {};
        case Opt::Report:
            if (value.empty())
                return std::string(name) + " needs a file name";
            // One of each kind: an HTML or a PDF to print and a JSON for programs, side by side.
            for (const std::string& r : inv.reports()) {
                // A name that is neither PDF nor JSON counts as HTML, so copy.txt and copy.html
                // clash as the same kind. The first report goes to inv.report and later ones to
                // moreReports; the checks that follow can therefore test inv.report alone to see
                // whether a report was asked for.
                const auto kind = [](std::string_view f) {
                    return IsPdfName(f) ? 1 : IsJsonName(f) ? 2 : 0;
                };
                if (kind(r) == kind(value))
                    return std::string(name) + " " + shown + ": " + Shown(r) +
                           " is a report of that kind already; give at most one .html, one .pdf "
                           "and one .json";
            }
            (inv.report.empty() ? inv.report : inv.moreReports.emplace_back()) = std::string(value);
            return {};
        case Opt::Record:
        case Opt::Csv:
        case Opt::Output:
            // The ending of the -o name is not looked at here. CheckArguments does that for plot,
            // once the command is known.
            if (value.empty())
                return std::string(name) + " needs a file name";
            (opt == Opt::Record ? inv.record
             : opt == Opt::Csv  ? inv.csv
                                : inv.output) = std::string(value);
            return {};
        case Opt::Interval: {
            constexpr long long kLow = 100, kHigh = 3600 * 1000;
            int ms = 0;
            // A bare number is refused here, unlike for --timeout: 200 is answered with the choice
            // between 200ms and 200s.
            switch (ReadDuration(value, false, kLow, kHigh, ms)) {
                case DurationFault::None:
                    inv.intervalMs = ms;
                    // CheckOptionOwners needs to know that the option was typed, because an
                    // interval equal to the default looks like none.
                    inv.intervalGiven = true;
                    return {};
                case DurationFault::NoUnit:
                    return std::string(name) + " " + shown + ": give the unit, " + Shown(value) +
                           "ms or " + Shown(value) + "s";
                case DurationFault::Unreadable:
                case DurationFault::OutOfRange:
                    break;
            }
            return std::string(name) + " " + shown + ": use a duration with its unit, " +
                   DurationText(kLow) + ".." + DurationText(kHigh) + ", such as 500ms or 2s";
        }
        case Opt::Settle: {
            constexpr long long kLow = 1000, kHigh = 86400 * 1000;
            // Without a colon this is npos and the next line reads the whole text as the delta;
            // the test below then refuses it.
            const auto colon = value.find(':');
            const auto delta = ParseDecimal(value.substr(0, colon));
            // Built ahead of the checks because two exits use it: a bad delta or missing colon,
            // and a bad time.
            const std::string usage =
                std::string(name) + " " + shown +
                ": use DELTA:TIME, e.g. 0.2:30s (within 0.2 degrees C for 30 s), TIME " +
                DurationText(kLow) + ".." + DurationText(kHigh);
            // Has to come before the time is cut out: npos + 1 wraps to 0, and the whole value
            // would then be taken as the time. The delta must be above 0 and at most 100.
            if (colon == std::string_view::npos || !delta || !(*delta > 0 && *delta <= 100))
                return usage;
            const std::string_view time = value.substr(colon + 1);
            int ms = 0;
            switch (ReadDuration(time, false, kLow, kHigh, ms)) {
                case DurationFault::None:
                    // Both halves are stored together, after both have read, so a bad time leaves
                    // no delta behind.
                    inv.settleDelta = *delta;
                    inv.settleMs = ms;
                    return {};
                case DurationFault::NoUnit:
                    // The value ends with the time, so adding a unit to the whole of it gives a
                    // line that can be typed: 0.2:30 becomes 0.2:30s or 0.2:30min.
                    return std::string(name) + " " + shown + ": give the unit of the time, " +
                           Shown(value) + "s or " + Shown(value) + "min";
                case DurationFault::Unreadable:
                case DurationFault::OutOfRange:
                    break;
            }
            return usage;
        }
        case Opt::Count:
            if (const auto n = Whole(value, 1, 1000000000)) {
                inv.count = *n;
                return {};
            }
            return std::string(name) + " " + shown + ": use a number of samples, 1 or more";
        case Opt::At:
            // The points stay text at this stage; nothing but their presence is checked.
            if (value.empty())
                return std::string(name) + " needs points in degrees C, e.g. 0,100,200";
            inv.points = std::string(value);
            return {};
        case Opt::LoopRaw:
        case Opt::LoopExpect: {
            // The parsers word their own messages with the option's name in them, so the error is
            // returned as it is. It is empty when the list was read.
            std::string error;
            if (opt == Opt::LoopRaw)
                inv.loopRaw = ParseLoopRaw(value, name, error);
            else
                inv.loopExpect = ParseLoopExpect(value, name, error);
            return error;
        }
        case Opt::Unit:
            // loop's mA or V, or the hardware number records are filtered by: told apart once the
            // command is known.
            if (value.empty() || value.size() > 40 || Printable(value, 40) != value)
                return std::string(name) + " " + shown +
                       ": use mA or V (loop), or a hardware "
                       "number (records)";
            inv.unit = std::string(value);
            return {};
        case Opt::Store:
            // Only the scheme is tested, and in lower case; the path or the address behind it is
            // stored unread.
            if (!value.starts_with("sqlite:") && !value.starts_with("postgresql://") &&
                !value.starts_with("postgres://"))
                return std::string(name) + " " + shown +
                       ": use sqlite:PATH or postgresql://[user@]host[:port]/database";
            inv.store = std::string(value);
            return {};
        case Opt::Bench:
        case Opt::Serial:
        case Opt::AssetTag:
            // Names kept on every row and printed on certificates: one line of printable text.
            if (value.empty() || value.size() > 100 || Printable(value, 100) != value)
                return std::string(name) + " " + shown +
                       ": give one line of printable text, at most 100 characters";
            (opt == Opt::Bench    ? inv.bench
             : opt == Opt::Serial ? inv.serial
                                  : inv.assetTag) = std::string(value);
            return {};
        case Opt::ReferenceCertificate:
        case Opt::Approver:
        case Opt::Customer:
            if (value.empty() || value.size() > 200 || Printable(value, 200) != value)
                return std::string(name) + " " + shown +
                       ": give one line of printable text, at most 200 characters";
            (opt == Opt::ReferenceCertificate ? inv.referenceCertificate
             : opt == Opt::Approver           ? inv.approver
                                              : inv.customer) = std::string(value);
            return {};
        case Opt::Lab:
            if (value.empty())
                return std::string(name) + " needs the laboratory's settings file";
            inv.lab = std::string(value);
            return {};
        case Opt::ReferenceUncertainty:
        case Opt::UncertaintyExtra:
            // One reader serves both options, so the reference and the laboratory's own term
            // follow the same syntax.
            if (const auto term = ParseUncertaintyTerm(value)) {
                (opt == Opt::ReferenceUncertainty ? inv.referenceUncertainty
                                                  : inv.uncertaintyExtra) = *term;
                return {};
            }
            return std::string(name) + " " + shown +
                   ": give an expanded uncertainty and its coverage factor, e.g. 0.05@2 (k = 2 "
                   "when not given), or a half-width as 0.02@rect";
        case Opt::Decision:
            if (value != "simple" && value != "guarded")
                return std::string(name) + " " + shown + ": use simple or guarded";
            inv.decision = std::string(value);
            return {};
        case Opt::Channels:
            if (value != "ch1" && value != "ch2" && value != "both")
                return std::string(name) + " " + shown + ": use ch1, ch2 or both";
            inv.channels = std::string(value);
            return {};
        case Opt::Stations: {
            // ParseStationList gives an empty list just when it has set an error, because a piece
            // that reads adds at least one address. Emptiness can therefore stand for failure
            // here.
            std::string error;
            inv.stations = ParseStationList(value, error);
            return inv.stations.empty() ? std::string(name) + " " + shown + ": " + error
                                        : std::string();
        }
        case Opt::Rates: {
            // A second --rates replaces the first one instead of adding to it.
            inv.rates.clear();
            std::size_t at = 0;
            // With <= a trailing comma gives one more, empty piece, which Whole refuses: "9600,"
            // is an error rather than a list of one.
            while (at <= value.size()) {
                const std::size_t comma = std::min(value.find(',', at), value.size());
                const auto rate = Whole(value.substr(at, comma - at), 1, 4000000);
                if (!rate || !IsModuleRate(static_cast<std::int32_t>(*rate)))
                    return std::string(name) + " " + shown +
                           ": give rates of the module's, separated by commas: " + RateList();
                // A repeated rate is dropped and the order typed is kept.
                if (std::find(inv.rates.begin(), inv.rates.end(), *rate) == inv.rates.end())
                    inv.rates.push_back(static_cast<std::int32_t>(*rate));
                at = comma + 1;
            }
            return {};
        }
        case Opt::Since:
            if (!IsCalendarDate(value))
                return std::string(name) + " " + shown + ": give a date as YYYY-MM-DD";
            inv.since = std::string(value);
            return {};
        case Opt::Kind:
            if (value != "check" && value != "loop" && value != "apply" && value != "diff")
                return std::string(name) + " " + shown + ": use check, loop, apply or diff";
            inv.kind = std::string(value);
            return {};
        case Opt::Plot:
            // Compared in lower case, so a name ending in .PNG is accepted too.
            if (!Lower(value).ends_with(".png"))
                return std::string(name) + " " + shown +
                       ": the chart is drawn as PNG; name it e.g. history.png";
            inv.plot = std::string(value);
            return {};
        case Opt::Tolerance:
            // The upper limit is the same for check and loop, though their units differ. Zero is
            // refused, and so is NaN, since it fails both comparisons.
            if (const auto t = ParseDecimal(value); t && *t > 0 && *t <= 100) {
                inv.tolerance = *t;
                return {};
            }
            return std::string(name) + " " + shown +
                   ": use a number above 0, at most 100 (degrees C for check, the meter's unit "
                   "for loop), e.g. 0.5";
        case Opt::Operator:
        case Opt::Reference:
            // A name printed on a certificate: one line of printable text.
            if (value.empty() || value.size() > 200 || Printable(value, 200) != value)
                return std::string(name) + " " + shown +
                       (opt == Opt::Operator ? ": give the operator's name"
                                             : ": give the reference instrument, e.g. "
                                               "\"calibrator 4711\"") +
                       ", one line of at most 200 characters";
            (opt == Opt::Operator ? inv.operatorName : inv.reference) = std::string(value);
            return {};
        case Opt::ReferenceDue:
            if (!IsCalendarDate(value))
                return std::string(name) + " " + shown +
                       ": give the reference's calibration due date as YYYY-MM-DD, e.g. 2027-06-30";
            inv.referenceDue = std::string(value);
            return {};
        case Opt::Ambient:
            if (const auto t = ParseDecimal(value); t && *t >= -50 && *t <= 100) {
                inv.ambient = *t;
                return {};
            }
            return std::string(name) + " " + shown +
                   ": give the ambient temperature in degrees C, -50..100, e.g. 22.5";
        case Opt::MaxDeviation:
            // Unlike the tolerance this may go up to 10000, but it too has to be above 0.
            if (const auto d = ParseDecimal(value); d && *d > 0 && *d <= 10000) {
                inv.maxDeviation = *d;
                return {};
            }
            return std::string(name) + " " + shown +
                   ": use the largest distance in degrees C a reference may be from its point, "
                   "above 0, e.g. 5";
        case Opt::Samples:
            if (const auto n = Whole(value, 1, 100)) {
                inv.samples = static_cast<int>(*n);
                return {};
            }
            return std::string(name) + " " + shown + ": use a number of readings, 1..100";
    }
    // The switch has no default label, so an Opt added without a case would end here and be
    // accepted without being stored.
    return {};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold. 'B' becomes 'b' and then 11.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Digits are 0..15, so -1 can serve as the sign of a character that is not one.
    return -1;
}

}  // namespace

// Expands addresses and ranges in the order typed and drops repeats: "1-3,2,7" gives 1, 2, 3, 7.
// Spaces are not trimmed, so "1, 2" is refused. On an error the list comes back empty, without the
// pieces already read.
std::vector<int> ParseStationList(std::string_view list, std::string& error) {
    std::vector<int> out;
    // One more than the highest address, so that 247 is a valid index.
    std::vector<bool> seen(248, false);
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view piece = list.substr(at, comma - at);
        const std::size_t dash = piece.find('-');
        // Without a dash substr gets npos as its length and takes the whole piece. A single
        // address is then handled as a range from itself to itself.
        const auto first = Whole(piece.substr(0, dash), 1, 247);
        const auto last =
            dash == std::string_view::npos ? first : Whole(piece.substr(dash + 1), 1, 247);
        // A range has to rise, so 8-1 is refused. In "1-2-3" the part after the first dash is
        // "2-3", which is no number, and that fails as well.
        if (!first || !last || *last < *first) {
            error = "use station addresses 1..247 and ranges, e.g. 1-8,12";
            return {};
        }
        // Both ends have been held to 1..247, so the index into seen stays in range.
        for (long long n = *first; n <= *last; ++n) {
            if (!seen[static_cast<std::size_t>(n)])
                out.push_back(static_cast<int>(n));
            seen[static_cast<std::size_t>(n)] = true;
        }
        at = comma + 1;
    }
    return out;
}

// Reads VALUE, VALUE@K or VALUE@rect. A value of 0 is allowed, a negative one or one above 100 is
// not.
std::optional<UncertaintyTerm> ParseUncertaintyTerm(std::string_view text) {
    const auto at = text.find('@');
    const auto value = ParseDecimal(text.substr(0, at));
    if (!value || *value < 0 || *value > 100)
        return std::nullopt;
    UncertaintyTerm term;
    term.value = *value;
    // With no @ the term keeps the default k of its type, so 0.05 means the same as 0.05@2.
    if (at == std::string_view::npos)
        return term;
    const std::string_view rest = text.substr(at + 1);
    // A rectangular term is a half-width, and UncertaintyTerm::standard divides it by the root of
    // 3 without using k, so k is left alone.
    if (Lower(rest) == "rect") {
        term.rectangular = true;
        return term;
    }
    const auto k = ParseDecimal(rest);
    // The lower bound of 1 also keeps UncertaintyTerm::standard from dividing by zero.
    if (!k || *k < 1 || *k > 10)
        return std::nullopt;
    term.k = *k;
    return term;
}

// Compares the number's text with the names in the module's rate list. RateList prints the same
// names, so what is accepted and what a message offers cannot drift apart.
bool IsModuleRate(std::int32_t rate) {
    const std::string text = std::to_string(rate);
    return std::any_of(RateNames().begin(), RateNames().end(),
                       [&](const NamedValue& n) { return n.text == text; });
}

// Gives 0 for anything that is not a port number in 1..100, such as a device path or COM101. COM3,
// com3 and 3 all give 3.
int PortNumberOf(std::string_view name) {
    if (name.size() > 3 && Lower(name.substr(0, 3)) == "com")
        name.remove_prefix(3);
    const auto n = Whole(name, 1, 100);
    // name[0] is read after n is known to hold a value, and Whole gives none for an empty name.
    return n && std::isdigit(static_cast<unsigned char>(name[0])) ? static_cast<int>(*n) : 0;
}

std::string_view CommandName(Command command) {
    for (const CommandWord& c : kCommands) {
        if (c.command == command)
            return c.word;
    }
    // Command::None has no entry in the table and ends here with an empty name.
    return {};
}

namespace {

// The options that take no value; false when arg is none of them.
bool ReadFlag(std::string_view arg, Invocation& inv) {
    struct Flag {
        std::string_view shortName, longName;
        // A pointer to the member of Invocation that the flag sets, so a new flag needs one table
        // row and no code of its own.
        bool Invocation::*field;
    };
    static constexpr Flag kFlags[] = {
        {"-h", "--help", &Invocation::help},
        {"", "--version", &Invocation::version},
        {"", "--json", &Invocation::json},
        {"-v", "--verbose", &Invocation::verbose},
        {"", "--thorough", &Invocation::thorough},
        {"", "--adjust", &Invocation::adjust},
        {"", "--keep-adjustment", &Invocation::keepAdjustment},
        {"", "--partial", &Invocation::partial},
        {"", "--each", &Invocation::each},
        {"", "--dry-run", &Invocation::dryRun},
        {"", "--line-settings", &Invocation::lineSettings},
        {"", "--allow-overdue-reference", &Invocation::allowOverdueReference},
    };
    for (const Flag& f : kFlags) {
        // Flags match as whole words. "--json=1" and a joined "-hv" are not found here and end up
        // as unknown options.
        if (arg == f.longName || (!f.shortName.empty() && arg == f.shortName)) {
            inv.*f.field = true;
            return true;
        }
    }
    return false;
}

// An option with its value, --name=value, --name value, -x value or -xvalue; i moves past the
// value. matched is false when arg names no such option.
std::string ReadValueOption(std::span<const std::string_view> args, std::size_t& i, Invocation& inv,
                            bool& matched) {
    const std::string_view arg = args[i];
    matched = false;
    for (const ValueOption& o : kValueOptions) {
        std::optional<std::string_view> value;
        std::string_view name;
        if (arg == o.longName || (!o.shortName.empty() && arg == o.shortName)) {
            // The name is kept as typed, so a message about -p speaks of -p and not of --port.
            name = arg;
            if (i + 1 >= args.size()) {
                matched = true;
                return std::string(arg) + " needs a value (see --help)";
            }
            // The next word is the value even when it begins with a dash, which lets --ambient -5
            // work. Moving i also moves the loop in ReadWords, so that the value is not read again
            // as an argument.
            value = args[++i];
        } else if (arg.starts_with(o.longName) && arg.size() > o.longName.size() &&
                   arg[o.longName.size()] == '=') {
            // The '=' has to follow the long name directly. Without that test --rate would claim
            // --rates=9600, and --reference would claim --reference-due=2027-06-30. An empty value
            // after the '=' is passed on for Apply to judge.
            name = o.longName;
            value = arg.substr(o.longName.size() + 1);
        } else if (!o.shortName.empty() && arg.starts_with(o.shortName) &&
                   arg.size() > o.shortName.size()) {
            // Reads joined forms such as -b9600. Long names cannot match here, because their
            // second character is a dash.
            name = o.shortName;
            value = arg.substr(o.shortName.size());
        }
        if (!value)
            continue;
        matched = true;
        return Apply(o.opt, name, *value, inv);
    }
    return {};
}

// The words in order: the command, its arguments and the options; the first error, if any.
std::string ReadWords(std::span<const std::string_view> args, Invocation& inv) {
    // Set by "--"; words after it are arguments even when they begin with a dash.
    bool onlyArguments = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A single dash is too short to be an option and counts as an ordinary word.
        const bool isOption = !onlyArguments && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            // The first word that is not an option names the command, and those after it are its
            // arguments, even if they spell a command: in "read save" the word save is a parameter
            // name to be checked.
            if (inv.command != Command::None) {
                inv.args.emplace_back(arg);
                continue;
            }
            for (const CommandWord& c : kCommands) {
                if (c.word == arg)
                    inv.command = c.command;
            }
            if (inv.command == Command::None)
                return "unknown command '" + Shown(arg) + "'; " + std::string(kCommandList);
            continue;
        }
        // Has to be tested before the option tables, since "--" is two characters long and would
        // otherwise be reported as an unknown option.
        if (arg == "--") {
            onlyArguments = true;
            continue;
        }
        if (ReadFlag(arg, inv))
            continue;
        bool matched = false;
        // The error is looked at before matched, so that a known option with a bad value gets its
        // own message rather than "unknown option".
        if (std::string e = ReadValueOption(args, i, inv, matched); !e.empty())
            return e;
        if (!matched)
            return "unknown option '" + Shown(arg) + "' (see qx71ctl --help)";
    }
    return {};
}

// What each command takes as arguments, and the options it cannot do without.
std::string CheckArguments(const Invocation& inv) {
    switch (inv.command) {
        case Command::Ports:
        case Command::Detect:
        case Command::Scan:
            if (!inv.args.empty())
                return std::string(CommandName(inv.command)) + " takes no arguments, not '" +
                       Shown(inv.args[0]) + "'";
            break;
        case Command::Read:
            // Read without names is allowed, as the loop then has nothing to refuse.
            for (const std::string& name : inv.args) {
                if (!FindParameter(name))
                    return "read: no parameter '" + Shown(name) +
                           "'; names: see qx71ctl read --help";
            }
            break;
        case Command::Set:
            if (inv.args.empty())
                return "set needs NAME=VALUE, e.g. set offset1=-1.5";
            for (const std::string& a : inv.args) {
                // The split is at the first '='. In offset1=-1.5 the name is checked here and the
                // value is not.
                const auto eq = a.find('=');
                const Parameter* p =
                    eq == std::string::npos ? nullptr : FindParameter(a.substr(0, eq));
                // p is null both when there is no '=' and when the name is unknown, so one message
                // covers the two cases.
                if (!p)
                    return "set: '" + Shown(a) + "' is not NAME=VALUE with a known name; " +
                           "see qx71ctl set --help";
                if (!p->writable)
                    return "set: " + std::string(p->name) + " is read-only";
            }
            break;
        case Command::Debug:
            if (inv.args.size() != 1 || (inv.args[0] != "on" && inv.args[0] != "off"))
                return "debug takes on or off";
            break;
        case Command::Raw:
            // Only the presence of a request is checked; its digits and length are the concern of
            // ParseHexRequest.
            if (inv.args.empty())
                return "raw needs a request in hex, e.g. raw 00 03 00 28 00 01";
            break;
        case Command::Save:
        case Command::Diff:
        case Command::Apply:
            if (inv.args.size() != 1)
                return std::string(CommandName(inv.command)) + " takes one profile file, e.g. " +
                       std::string(CommandName(inv.command)) + " batch.qx71";
            break;
        case Command::Watch:
            if (!inv.args.empty())
                return "watch takes no arguments, not '" + Shown(inv.args[0]) + "'";
            break;
        case Command::Plot:
            if (inv.args.size() != 1 || inv.output.empty())
                return "plot takes one log and -o, e.g. plot log.csv -o chart.png";
            // The chart is drawn as PNG only; a name that says otherwise would hold other bytes.
            if (!Lower(inv.output).ends_with(".png"))
                return "plot draws PNG images only, and -o '" + Shown(inv.output) +
                       "' does not end in .png; name the chart e.g. chart.png";
            break;
        case Command::Check:
            if (inv.args.size() != 1 || (inv.args[0] != "ch1" && inv.args[0] != "ch2"))
                return "check takes ch1 or ch2, e.g. check ch1 --at 0,100,200 --tolerance 0.5";
            // Tested after the channel, so that the example in the message can repeat the channel
            // the user typed.
            if (inv.points.empty() || !inv.tolerance)
                return "check needs --at and --tolerance, e.g. check " + inv.args[0] +
                       " --at 0,100,200 --tolerance 0.5";
            break;
        case Command::Loop:
            if (inv.args.size() != 1 || (inv.args[0] != "out1" && inv.args[0] != "out2"))
                return "loop takes out1 or out2, e.g. loop out1 --tolerance 0.05";
            if (!inv.tolerance)
                return "loop needs --tolerance, the error each point may have in its unit, "
                       "e.g. --tolerance 0.05";
            // PlanLoop has the same two rules on --raw and --expect. Checking them here as well
            // refuses a bad pair as part of parsing the command line.
            if (!inv.loopExpect.empty() && inv.loopRaw.empty())
                return "--expect needs --raw with as many points";
            if (!inv.loopExpect.empty() && inv.loopExpect.size() != inv.loopRaw.size())
                return "--raw has " + std::to_string(inv.loopRaw.size()) + " points but --expect " +
                       std::to_string(inv.loopExpect.size()) +
                       "; give one expected value per raw value";
            break;
        case Command::Records: {
            const std::string sub = inv.args.empty() ? std::string() : inv.args[0];
            const std::size_t n = inv.args.size();
            // A break here leaves the switch as accepted. A known word with the wrong number of
            // arguments falls through both tests to the usage message.
            if ((sub == "list" || sub == "verify" || sub == "sync") && n == 1)
                break;
            if ((sub == "export" || sub == "import") && n == 2)
                break;
            return "records takes list, export FILE.csv, import FILE.csv, verify or sync";
        }
        case Command::Certificate:
            if (inv.args.size() != 1 || inv.report.empty())
                return "certificate takes a certificate number and --report, e.g. certificate "
                       "23100-20261214-001 --report copy.pdf";
            break;
        case Command::History:
            // The size is tested before args[1] is read, so the channel is looked at only when
            // there is one.
            if (inv.args.empty() || inv.args.size() > 2 ||
                (inv.args.size() == 2 && inv.args[1] != "ch1" && inv.args[1] != "ch2"))
                return "history takes a hardware number and optionally ch1 or ch2, e.g. history "
                       "23100 ch1";
            break;
        // ParseCommandLine refuses a missing command before it calls this function.
        case Command::None:
            break;
    }
    return {};
}

// An option given to a command it does not belong to.
std::string CheckOptionOwners(const Invocation& inv) {
    const Command c = inv.command;
    // The names below group the commands that share options; a command added to a group gains the
    // options of that group. The rules are then tried from top to bottom, and the first one broken
    // gives the message. General options such as --port, --rate and --timeout have no rule here
    // and pass with any command.
    const bool recorded = c == Command::Diff || c == Command::Apply;
    const bool check = c == Command::Check;
    const bool loop = c == Command::Loop;
    const bool certified = recorded || check || loop;
    const bool records = c == Command::Records;
    // --unit is a loop option except with records, where the same option carries a hardware
    // number.
    const bool loopOptions =
        !inv.loopRaw.empty() || !inv.loopExpect.empty() || (!inv.unit.empty() && !records);
    // The commands that write to a module, and those that read the records: the store's options.
    const bool stored = certified || records || c == Command::Set || c == Command::Debug ||
                        c == Command::Raw || c == Command::Certificate || c == Command::History;
    // The options that say who did the work, with which reference and for whom. A new one has to
    // be added both here and to the message that lists them.
    const bool signoff = !inv.operatorName.empty() || !inv.reference.empty() ||
                         !inv.referenceDue.empty() || inv.ambient || inv.allowOverdueReference ||
                         !inv.referenceCertificate.empty() || !inv.approver.empty() ||
                         !inv.customer.empty() || !inv.lab.empty();
    if (c != Command::Detect && (!inv.portList.empty() || inv.thorough))
        return "--ports and --thorough belong to detect";
    if (!recorded && inv.lineSettings)
        return "--line-settings belongs to diff and apply";
    if (!certified && !inv.record.empty())
        return "--record belongs to diff, apply, check and loop";
    if (!certified && c != Command::Certificate && !inv.report.empty())
        return "--report belongs to diff, apply, check, loop and certificate";
    if (!stored && (!inv.store.empty() || !inv.bench.empty()))
        return "--store and --bench belong to the commands that write to a module (set, debug, "
               "raw, diff, apply, check, loop) and to records, certificate and history";
    if (!certified && (!inv.serial.empty() || !inv.assetTag.empty()))
        return "--serial and --asset-tag belong to diff, apply, check and loop";
    if (!records && (!inv.since.empty() || !inv.kind.empty()))
        return "--since and --kind belong to records";
    if (c != Command::History && !inv.plot.empty())
        return "--plot belongs to history";
    if (!certified && signoff)
        return "--operator, --reference, --reference-due, --reference-certificate, --ambient, "
               "--approver, --customer, --lab and --allow-overdue-reference belong to diff, apply, "
               "check and loop";
    if (!check && !loop &&
        (inv.referenceUncertainty || inv.uncertaintyExtra || !inv.decision.empty()))
        return "--reference-uncertainty, --uncertainty-extra and --decision belong to check and "
               "loop";
    // PointBudget calls a budget complete only with the reference's term, and the guard band is
    // made of that uncertainty. An extra term from the laboratory does not replace it.
    if (inv.decision == "guarded" && !inv.referenceUncertainty)
        return "--decision guarded needs the uncertainty, and that the reference's: give "
               "--reference-uncertainty U[@k] from its certificate";
    if (!check && !recorded && !inv.channels.empty())
        return "--channels belongs to diff, apply and check";
    if (c != Command::Scan && !inv.rates.empty())
        return "--rates belongs to scan";
    if (c != Command::Scan && c != Command::Read && !inv.stations.empty())
        return "--stations belongs to scan and read";
    // A station of 0 does not count as a clash, so -a 0 may stand beside --stations.
    if (!inv.stations.empty() && inv.station != 0)
        return "--stations and -a name the stations twice: give one of them";
    if (!check && (!inv.points.empty() || inv.adjust || inv.samples || inv.maxDeviation ||
                   inv.keepAdjustment))
        return "--at, --adjust, --samples, --max-deviation and --keep-adjustment belong to check";
    // Reached with check alone, because the rule above has already refused --keep-adjustment for
    // other commands.
    if (check && inv.keepAdjustment && !inv.adjust)
        return "--keep-adjustment goes with --adjust";
    if (!check && !loop && inv.tolerance)
        return "--tolerance belongs to check and loop";
    if (!loop && loopOptions)
        return "--raw, --expect and --unit belong to loop (and --unit HWID to records)";
    // Apply had to accept any short printable text, as it could not know the command. The unit
    // itself is checked here, before ParseCommandLine rewrites it.
    if (loop && !inv.unit.empty() && LoopUnit(inv.unit).empty())
        return "--unit " + Shown(inv.unit) + ": use mA or V";
    if (!recorded && inv.partial)
        return "--partial belongs to diff and apply";
    if (c != Command::Apply && (inv.each || inv.dryRun))
        return "--each and --dry-run belong to apply";
    // The interval is tested by its flag and not by its value, since a default interval is no sign
    // that the option was given.
    if (c != Command::Watch && (!inv.csv.empty() || inv.count || inv.intervalGiven))
        return "--interval, --csv and --count belong to watch";
    if (c != Command::Watch && !check && inv.settleDelta)
        return "--settle belongs to watch and check";
    if (c != Command::Plot && !inv.output.empty())
        return "-o belongs to plot";
    if (inv.json && (c == Command::Save || recorded || c == Command::Watch || c == Command::Plot ||
                     check || loop))
        return std::string(CommandName(c)) +
               " does not write JSON; for programs, read the CSV of --record or --csv";
    return {};
}

}  // namespace

ParseOutcome ParseCommandLine(std::span<const std::string_view> args) {
    ParseOutcome out;
    Invocation& inv = out.invocation;
    out.error = ReadWords(args, inv);
    // Help returns before the checks, so "check --help" works without --at and --tolerance; an
    // unknown option still comes first as an error. --version ends the work in this way only when
    // no command was named.
    if (!out.error.empty() || inv.help || (inv.version && inv.command == Command::None))
        return out;
    if (inv.command == Command::None) {
        out.error = "no command given; " + std::string(kCommandList);
        return out;
    }
    out.error = CheckArguments(inv);
    // Missing or wrong arguments are reported ahead of misplaced options, one message at a time.
    if (out.error.empty())
        out.error = CheckOptionOwners(inv);
    // Brings "ma" or "MA" to the exact spelling "mA" that later comparisons with the unit rely on.
    if (inv.command == Command::Loop && !inv.unit.empty())
        inv.unit = LoopUnit(inv.unit);
    // Moves the text to the field it was meant for and leaves unit empty, so that it cannot be
    // taken for a unit of measurement.
    if (inv.command == Command::Records)
        inv.hardwareFilter = std::exchange(inv.unit, std::string());
    return out;
}

// Expands numbers and ranges to COM names and keeps device paths as they are:
// "1-3,COM2,/dev/ttyUSB0" gives COM1, COM2, COM3 and /dev/ttyUSB0. An error returns an empty list.
std::vector<std::string> ParsePortList(std::string_view list, std::string& error) {
    std::vector<std::string> out;
    // A name already in the list is skipped, so overlapping entries give each port once, at its
    // first place.
    const auto add = [&](std::string name) {
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(std::move(name));
    };
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view piece = list.substr(start, comma - start);
        start = comma + 1;
        // Covers an empty list, two commas in a row and a trailing comma, since the loop also
        // visits the piece after the last comma.
        if (piece.empty()) {
            error = "--ports: empty entry in '" + Shown(list) + "'";
            return {};
        }
        // Paths are taken out before the dash is looked for, so a dash inside a path is not read
        // as a range.
        if (piece.find('/') != std::string_view::npos) {
            add(std::string(piece));
            continue;
        }
        std::string_view numbers = piece;
        // The prefix is cut once, from the front of the piece: COM1-4 is a range, while COM1-COM4
        // is refused because its second half is not a number.
        if (numbers.size() > 3 && Lower(numbers.substr(0, 3)) == "com")
            numbers.remove_prefix(3);
        const auto dash = numbers.find('-');
        const auto first = Whole(numbers.substr(0, dash), 1, 100);
        const auto last =
            dash == std::string_view::npos ? first : Whole(numbers.substr(dash + 1), 1, 100);
        if (!first || !last || *last < *first) {
            error = "--ports: '" + Shown(piece) +
                    "' is not a port number 1..100, a range such as "
                    "1-4, or a device path";
            return {};
        }
        // Both ends were held to 1..100 above, so a range adds at most a hundred names.
        for (long n = *first; n <= *last; ++n)
            add("COM" + std::to_string(n));
    }
    return out;
}

// Reads pairs of hex digits with or without separators, so "0003" and "00 03" give the same two
// bytes.
std::vector<std::uint8_t> ParseHexRequest(std::string_view text, std::string& error) {
    std::vector<std::uint8_t> out;
    // The first digit of a byte still waiting for its second, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == ',') {
            // A separator may not split a byte: "0 3" is refused instead of being read as 03.
            if (high >= 0) {
                error = "raw: each byte needs two hex digits";
                return {};
            }
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) {
            error = "raw: '" + Shown(text) + "' is not hex bytes such as 00 03 00 28 00 01";
            return {};
        }
        if (high < 0) {
            high = d;
        } else {
            // The shift binds tighter than the |, so the digits 2 and 8 give 2 * 16 + 8 = 40,
            // which is 0x28.
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // Catches an odd digit at the very end, where no separator follows to reveal it.
    if (high >= 0) {
        error = "raw: each byte needs two hex digits";
        return {};
    }
    // Checked last, on whole bytes. The lower limit leaves room for the station and the function,
    // so a request with no data is still accepted.
    if (out.size() < 2 || out.size() > 254) {
        error = "raw: a request is station, function and data: 2..254 bytes without the CRC";
        return {};
    }
    return out;
}

}  // namespace qx71

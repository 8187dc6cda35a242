/*
 * Turns command-line words into settings for one simulated module or for a bus of several, and
 * builds the help text. ParseOptions looks each word up in tables that pair an option name with a
 * member pointer or a setter; it runs once over the main command line and once over the text of
 * each bus module. ParseCommandLine drives this: main words first, then the collected --unit and
 * --bus entries through ParseUnit, then the station check, and last the copying of the line
 * settings into the units. Errors travel up as strings, empty meaning success, and become a Fail
 * result at the top.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

// Bounds both --delay and --split. The figure is also written out in their error texts and in
// HelpText, so the three have to change together.
constexpr int kMaxWaitMs = 60'000;
// Channel temperatures the module can measure with any of its sensors, in degrees.
constexpr double kLowestTemperature = -200.0;
// In tenths the two bounds are -2000 and 18000, well inside 16 bits, so the cast in
// ParseTemperatureTenths cannot overflow.
constexpr double kHighestTemperature = 1800.0;
// The range is that of a signed 16-bit register holding tenths: -32768 is -3276.8 and 32767 is
// 3276.7.
constexpr const char* kLimitAccepts = "a number from -3276.8 to 3276.7 with at most one decimal";
// A bus file of 247 modules with every option is a few tens of kilobytes.
constexpr std::uintmax_t kMaxBusFileBytes = 1 << 20;

// Takes the whole text as a decimal or 0x-prefixed number within low and high, both included, or
// gives nothing. "0x1F" yields 31; leading blanks or a plus sign are refused, since from_chars
// takes neither.
template <typename T>
std::optional<T> ParseInteger(std::string_view text, T low, T high) {
    // from_chars does not recognise a 0x prefix even in base 16, so the prefix is cut off here and
    // only selects the base.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    // Parsed wider than T so that the range check sees the real number: 300 for an 8-bit station
    // is refused here, where a direct cast would have turned it into 44.
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Parsing must use up the text: "12x" stops at the x and is refused. A bare "0x" is empty by
    // now and is refused too.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<T>(value);
}

// Extra decimals are rounded to the nearest tenth, not refused as ParseLimitTenths does: "25.34"
// becomes 253.
std::optional<std::int16_t> ParseTemperatureTenths(std::string_view text) {
    double degrees = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), degrees);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    // The condition is a negated "inside the range" because from_chars also accepts "nan": every
    // comparison with it is false, so this form refuses it, while "below or above" would let it
    // through to the cast.
    if (!(degrees >= kLowestTemperature && degrees <= kHighestTemperature))
        return std::nullopt;
    return static_cast<std::int16_t>(std::nearbyint(degrees * 10));
}

// An output limit in degrees with at most one decimal, as the register holds it in tenths.
std::optional<std::int16_t> ParseLimitTenths(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    // 150.5 becomes 1505 here, the number the register holds.
    const double tenths = value * 10;
    // Many decimal fractions have no exact binary form, so the product may miss a whole number by
    // a hair; the tolerance absorbs that. A real second decimal is far outside it: 150.55 gives
    // 1505.5, half a tenth off, and is refused. The negated range also refuses "nan".
    if (!(tenths >= -32768 && tenths <= 32767) || std::fabs(tenths - std::nearbyint(tenths)) > 1e-6)
        return std::nullopt;
    // Rounded before the cast, which truncates: a product a hair below 1505 would otherwise be
    // stored as 1504.
    return static_cast<std::int16_t>(std::nearbyint(tenths));
}

// Builds the setter for one channel of one limit array, so the four --out options share the same
// code. The member pointer and channel are captured by value because the setter lives on in the
// ValueOptions table after this call has returned.
std::function<bool(SimOptions&, std::string_view)> SetLimit(std::int16_t (ModuleSetup::*limits)[2],
                                                            int channel) {
    return [limits, channel](SimOptions& o, std::string_view v) {
        const auto tenths = ParseLimitTenths(v);
        if (tenths)
            (o.module.*limits)[channel] = *tenths;
        return tenths.has_value();
    };
}

// Each option that takes a value: what it accepts (for the error message) and how it is stored.
// The setter returns false when the value is not accepted.
struct ValueOption {
    // Completes the message "--stop: '3' is not 1 or 2" in ParseOptions, so it has to read as a
    // phrase after "is not".
    const char* accepts;
    std::function<bool(SimOptions&, std::string_view)> set;
};

// Built on the first call and only read afterwards; the keys are views of string literals, which
// live as long as the program. Some setters store the value before they judge it. That has no
// effect on the outcome, because a refusal ends the parse and Fail returns a result without the
// options filled so far.
const std::map<std::string_view, ValueOption>& ValueOptions() {
    static const std::map<std::string_view, ValueOption> options = {
        {"--device",
         {"a device path",
          [](SimOptions& o, std::string_view v) {
              o.device = v;
              return !v.empty();
          }}},
        {"--rate",
         {"one of 300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200",
          [](SimOptions& o, std::string_view v) {
              // The range here only limits the size of the number; RatePositionOf decides whether
              // the rate is one of the supported ones. What is stored is its position in the list
              // of rates, not the rate itself.
              const auto rate = ParseInteger<std::int32_t>(v, 0, 1'000'000);
              const auto position = rate ? RatePositionOf(*rate) : std::nullopt;
              if (position)
                  o.module.line.ratePosition = *position;
              return position.has_value();
          }}},
        {"--parity",
         {"none, odd or even",
          [](SimOptions& o, std::string_view v) {
              static const std::map<std::string_view, int> names = {
                  {"none", kParityNone}, {"odd", kParityOdd}, {"even", kParityEven}};
              const auto it = names.find(v);
              if (it != names.end())
                  o.module.line.parityPosition = it->second;
              return it != names.end();
          }}},
        {"--stop",
         {"1 or 2",
          [](SimOptions& o, std::string_view v) {
              // Compared as text, so "01" is refused here although --station, which parses a
              // number, takes it as 1.
              if (v != "1" && v != "2")
                  return false;
              o.module.line.stopPosition = v == "1" ? kStopOne : kStopTwo;
              return true;
          }}},
        {"--station",
         {"a whole number from 1 to 247",
          [](SimOptions& o, std::string_view v) {
              // Station 0 is left out because every module answers it besides its own address.
              const auto station = ParseInteger<std::uint8_t>(v, 1, 247);
              if (station)
                  o.module.station = *station;
              return station.has_value();
          }}},
        {"--id",
         {"a whole number from 0 to 65535 (0x.. for hexadecimal)",
          [](SimOptions& o, std::string_view v) {
              // The optional is stored as a whole, so --id 0 remains a given value, distinct from
              // an empty one.
              o.hardwareId = ParseInteger<std::uint16_t>(v, 0, 65535);
              return o.hardwareId.has_value();
          }}},
        {"--temp1",
         {"degrees C from -200 to 1800",
          [](SimOptions& o, std::string_view v) {
              const auto tenths = ParseTemperatureTenths(v);
              if (tenths)
                  o.module.channelTenths[0] = *tenths;
              return tenths.has_value();
          }}},
        {"--temp2",
         {"degrees C from -200 to 1800",
          [](SimOptions& o, std::string_view v) {
              const auto tenths = ParseTemperatureTenths(v);
              if (tenths)
                  o.module.channelTenths[1] = *tenths;
              return tenths.has_value();
          }}},
        {"--inputs",
         {"a file name",
          [](SimOptions& o, std::string_view v) {
              o.inputs = std::string(v);
              return !v.empty();
          }}},
        {"--open-channel",
         {"1 or 2",
          [](SimOptions& o, std::string_view v) {
              if (v != "1" && v != "2")
                  return false;
              // Only the named channel is touched, so giving the option twice with 1 and 2 opens
              // both.
              o.module.channelOpen[v == "1" ? 0 : 1] = true;
              return true;
          }}},
        {"--out1-upper", {kLimitAccepts, SetLimit(&ModuleSetup::upperTenths, 0)}},
        {"--out2-upper", {kLimitAccepts, SetLimit(&ModuleSetup::upperTenths, 1)}},
        {"--out1-lower", {kLimitAccepts, SetLimit(&ModuleSetup::lowerTenths, 0)}},
        {"--out2-lower", {kLimitAccepts, SetLimit(&ModuleSetup::lowerTenths, 1)}},
        {"--delay",
         {"milliseconds from 0 to 60000",
          [](SimOptions& o, std::string_view v) {
              const auto ms = ParseInteger<int>(v, 0, kMaxWaitMs);
              if (ms)
                  o.faults.delayMs = *ms;
              return ms.has_value();
          }}},
        {"--echo-damage",
         {"flip, drop, split or zero",
          [](SimOptions& o, std::string_view v) {
              static const std::map<std::string_view, EchoDamage> names = {
                  {"flip", EchoDamage::Flip},
                  {"drop", EchoDamage::Drop},
                  {"split", EchoDamage::Split},
                  {"zero", EchoDamage::Zero}};
              const auto it = names.find(v);
              if (it == names.end())
                  return false;
              // A damaged echo needs an echo.
              o.faults.echo = true;
              // Since --echo also only ever switches the echo on, the two options can come in
              // either order.
              o.faults.echoDamage = it->second;
              return true;
          }}},
        {"--phantom",
         {"a whole number from 1 to 247",
          [](SimOptions& o, std::string_view v) {
              // Only the range is checked here. Whether the number clashes with a module's station
              // is known once all words are read, because --station may come later, so
              // ParseCommandLine and CheckStations see to that.
              const auto station = ParseInteger<std::uint8_t>(v, 1, 247);
              if (station)
                  o.faults.phantomStation = *station;
              return station.has_value();
          }}},
        {"--silent-while",
         {"a file name",
          [](SimOptions& o, std::string_view v) {
              o.faults.silentWhile = std::string(v);
              return !v.empty();
          }}},
        {"--split",
         {"milliseconds from 0 to 60000",
          [](SimOptions& o, std::string_view v) {
              const auto ms = ParseInteger<int>(v, 0, kMaxWaitMs);
              if (ms)
                  o.faults.splitMs = *ms;
              return ms.has_value();
          }}},
    };
    return options;
}

// This table and the next two differ in the struct that owns the flag, which is why they are
// separate: a member pointer is tied to its class. A new flag needs a row in the matching table, a
// line in HelpText and, if it concerns the whole line, a place in LineWide.
const std::map<std::string_view, bool SimOptions::*>& Switches() {
    static const std::map<std::string_view, bool SimOptions::*> switches = {
        {"--verbose", &SimOptions::verbose}};
    return switches;
}

// Flags of the module itself, reached through SimOptions::module.
const std::map<std::string_view, bool ModuleSetup::*>& ModuleSwitches() {
    static const std::map<std::string_view, bool ModuleSetup::*> switches = {
        {"--sensor-resets-offset", &ModuleSetup::sensorResetsOffset}};
    return switches;
}

// Flags reached through SimOptions::faults. Some concern one module's answers and some the whole
// line; LineWide draws that distinction, not this table.
const std::map<std::string_view, bool FaultSwitches::*>& FaultFlags() {
    static const std::map<std::string_view, bool FaultSwitches::*> flags = {
        {"--silent", &FaultSwitches::silent},
        {"--bad-crc", &FaultSwitches::badCrc},
        {"--twice", &FaultSwitches::twice},
        {"--noise-at-wrong-rate", &FaultSwitches::noiseAtWrongRate},
        {"--echo", &FaultSwitches::echo}};
    return flags;
}

// Switches that set one setting to one of several values.
const std::map<std::string_view, WriteFault>& WriteFaultSwitches() {
    // Both names write the same setting, so ParseOptions can notice when they contradict each
    // other; two independent flags would need a separate check.
    static const std::map<std::string_view, WriteFault> switches = {
        {"--refuse-writes", WriteFault::Refuse}, {"--ignore-writes", WriteFault::Ignore}};
    return switches;
}

// Starts from a fresh result, so none of the options read before the error reach the caller.
ParsedCommandLine Fail(std::string error) {
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::Fail;
    result.error = std::move(error);
    return result;
}

}  // namespace

namespace {

// Settings of the line itself: one line, one setting, whatever the modules on it.
bool LineWide(std::string_view name) {
    // An option missing from this set counts as belonging to one module: it is accepted inside a
    // unit and refused outside once there is a bus. A new line option must therefore be added here
    // as well as to its table.
    static const std::set<std::string_view> names = {
        "--device",  "--rate",  "--parity",      "--stop",
        "--verbose", "--echo",  "--echo-damage", "--noise-at-wrong-rate",
        "--split",   "--twice", "--phantom"};
    return names.contains(name);
}

// Line is the program's own command line, Unit the text of one module on a bus. The same parser
// serves both, but --help, --version, --unit and --bus are recognised in Line only; inside a unit
// they end up as unknown options.
enum class Scope { Line, Unit };

// What ParseOptions learns beyond the settings themselves. The option names are kept because a
// setting that equals its default does not show whether it was given.
struct ParseState {
    ParsedCommandLine::Action action = ParsedCommandLine::Action::Run;
    std::vector<std::string> given;  // every option name taken, in order
    // --unit and --bus in the order given: whether a file, and the text or path.
    std::vector<std::pair<bool, std::string>> units;
};

// Takes args into options; an error naming the option, or empty.
std::string ParseOptions(std::span<const std::string_view> args, Scope scope, SimOptions& options,
                         ParseState& state) {
    // Counted by index because an option may take the following word as its value and move i past
    // it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        // Empty means no '=' was found, which differs from an empty value: "--device=" hands the
        // setter an empty text and is refused, while "--device" takes the next word.
        std::optional<std::string_view> value;
        // Splits at the first '=', so a value may itself contain one: "--inputs=a=b" names the
        // file "a=b".
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            // The value has to be taken before the name is shortened, since both are cut from the
            // same view.
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (scope == Scope::Unit && LineWide(name))
            return std::string(name) + " is a setting of the whole line: give it outside the unit";
        // Returns at once, so later words are not looked at, but an error in an earlier word has
        // already won: "--stop 3 --help" reports the 3.
        if (scope == Scope::Line && (name == "--help" || name == "-h")) {
            state.action = ParsedCommandLine::Action::ShowHelp;
            return {};
        }
        if (scope == Scope::Line && name == "--version") {
            state.action = ParsedCommandLine::Action::ShowVersion;
            return {};
        }
        // These are only collected here and parsed by ParseCommandLine after the rest has been
        // read. They skip state.given on purpose: they are not in LineWide, so the check there
        // would refuse them as module options.
        if (scope == Scope::Line && (name == "--unit" || name == "--bus")) {
            if (!value) {
                if (i + 1 == args.size())
                    return std::string(name) + " needs a value";
                // Takes the next word whatever it looks like, which it must, as a unit's text
                // normally starts with "--" itself.
                value = args[++i];
            }
            state.units.emplace_back(name == "--bus", std::string(*value));
            continue;
        }
        // Noted before the name is known to exist; an unknown one ends the parse further down, so
        // the list is used only when each name in it was valid.
        state.given.emplace_back(name);
        // Flags match only without a value. "--silent=1" passes all the flag tables, is not found
        // among the value options either and is reported as unknown.
        if (const auto it = FaultFlags().find(name); it != FaultFlags().end() && !value) {
            options.faults.*(it->second) = true;
            continue;
        }
        if (const auto it = WriteFaultSwitches().find(name);
            it != WriteFaultSwitches().end() && !value) {
            // Repeating the same switch is harmless; only two different ones are refused, in
            // whichever order they come.
            if (options.faults.writes != WriteFault::None && options.faults.writes != it->second)
                return "--refuse-writes and --ignore-writes cannot be combined";
            options.faults.writes = it->second;
            continue;
        }
        if (const auto it = ModuleSwitches().find(name); it != ModuleSwitches().end() && !value) {
            options.module.*(it->second) = true;
            continue;
        }
        if (const auto it = Switches().find(name); it != Switches().end() && !value) {
            options.*(it->second) = true;
            continue;
        }
        const auto option = ValueOptions().find(name);
        // The message quotes args[i], the word as typed, including any "=value" that was cut off
        // the name.
        if (option == ValueOptions().end())
            return "unknown option '" + std::string(args[i]) + "'";
        if (!value) {
            if (i + 1 == args.size())
                return std::string(name) + " needs a value";
            // No check for leading dashes, so negative values work: "--temp1 -5" takes "-5".
            value = args[++i];
        }
        if (!option->second.set(options, *value))
            return std::string(name) + ": '" + std::string(*value) + "' is not " +
                   option->second.accepts;
    }
    return {};
}

// A unit's options split into words at blanks, as a shell would without its expansions: quotes
// keep blanks in a word ('/tmp/my inputs'), and '#' outside them starts a comment.
std::optional<std::vector<std::string>> SplitWords(std::string_view text, std::string& error) {
    std::vector<std::string> words;
    // Holds a value while a word is being built. This tells "between words" from "a word that is
    // empty so far", so a pair of quotes with nothing inside still yields an empty word.
    std::optional<std::string> word;
    // The quote character that is open, or 0. Only the same character closes it, so a double quote
    // inside single quotes is ordinary text.
    char quote = 0;
    for (const char c : text) {
        // Inside quotes blanks and '#' are kept as they are. The word exists already at this
        // point, because it is created below before the opening quote is noted.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word->push_back(c);
            continue;
        }
        // Ends the text even in the middle of a word; what the word held up to there is still
        // added after the loop.
        if (c == '#')
            break;
        // The carriage return counts as a blank so that lines from a file with CR LF endings do
        // not carry it into their last word.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (word)
                words.push_back(std::move(*word));
            // The reset is needed: moving the string out leaves the optional holding a value, and
            // the next blank would then add another word. With it, a run of blanks adds nothing.
            word.reset();
            continue;
        }
        if (!word)
            word.emplace();
        // A quote does not start a new word, so --inputs='/tmp/my inputs' stays one word with the
        // quotes removed.
        if (c == '"' || c == '\'')
            quote = c;
        else
            word->push_back(c);
    }
    if (quote != 0) {
        error = std::string("a ") + quote + " is not closed";
        return std::nullopt;
    }
    // The last word usually has no blank after it to end it in the loop.
    if (word)
        words.push_back(std::move(*word));
    return words;
}

// One module of the bus from its options text; an error starting with origin, or empty. A text
// with no words at all (a blank line) adds nothing.
std::string ParseUnit(std::string_view text, const std::string& origin,
                      std::vector<SimOptions>& units) {
    std::string error;
    const auto words = SplitWords(text, error);
    if (!words)
        return origin + ": " + error;
    // Success without a new entry. ParseCommandLine recognises this for --unit by the unchanged
    // size of the list and refuses it there.
    if (words->empty())
        return {};
    // Views into words, which has to outlive the ParseOptions call.
    const std::vector<std::string_view> args(words->begin(), words->end());
    // Each unit starts from the defaults and not from the options outside it; the shared line
    // settings are filled in at the end of ParseCommandLine.
    SimOptions unit;
    unit.origin = origin;
    ParseState state;
    error = ParseOptions(args, Scope::Unit, unit, state);
    if (!error.empty())
        return origin + ": " + error;
    // The station has a default of 1, so its value cannot show whether it was given; the list of
    // names can. Without this check two modules lacking the option would both sit at station 1.
    if (std::find(state.given.begin(), state.given.end(), "--station") == state.given.end())
        return origin + ": --station is needed for each module on a bus (1 to 247, one each)";
    units.push_back(std::move(unit));
    return {};
}

// Appends the modules of one file to units. The length is checked after each chunk, so a source
// that never ends is given up soon after the limit instead of filling memory.
std::string ReadBusFile(const std::string& path, std::vector<SimOptions>& units) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "--bus: cannot read '" + path + "'";
    std::string text;
    char buffer[4096];
    // The last chunk is usually shorter than the buffer, which makes read fail although bytes have
    // arrived; gcount keeps them from being lost. The round after that reads 0 bytes and ends the
    // loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxBusFileBytes)
            return "--bus: '" + path + "' is too long for a bus file";
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells the
    // error apart.
    if (file.bad())
        return "--bus: cannot read '" + path + "'";
    return ParseBusText(text, path, units);
}

// Each station once, and the phantom at none of them.
std::string CheckStations(const std::vector<SimOptions>& units, std::uint8_t phantomStation) {
    // Points into units, which must not grow while this map is in use.
    std::map<std::uint8_t, const SimOptions*> byStation;
    for (const SimOptions& unit : units) {
        const std::uint8_t station = unit.module.station;
        // emplace leaves an existing entry alone, so on a clash it points to the earlier module
        // and the message can name both places.
        const auto [it, added] = byStation.emplace(station, &unit);
        if (!added)
            return unit.origin + ": station " + std::to_string(station) + " is taken already by " +
                   it->second->origin + "; each module on a bus needs a station of its own";
        if (station == phantomStation)
            return unit.origin + ": station " + std::to_string(station) +
                   " is the --phantom's; give another";
    }
    return {};
}

}  // namespace

// Feeds the text to ParseUnit line by line and stops at the first error. Blank and comment lines
// are counted too, so an origin such as "bus.txt:3" matches the line an editor shows. Modules
// added before an error stay in units; it is for the caller to discard them.
std::string ParseBusText(std::string_view text, const std::string& fileName,
                         std::vector<SimOptions>& units) {
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a newline. Without the separate case npos + 1 would wrap to 0,
        // substr would return the same text again and the loop would never end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string error = ParseUnit(line, fileName + ":" + std::to_string(number), units);
        if (!error.empty())
            return error;
    }
    return {};
}

// With no --unit or --bus the single module is result.options itself and its units list stays
// empty; otherwise the modules are in units and the outer options supply only what concerns the
// line.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
    ParsedCommandLine result;
    ParseState state;
    if (std::string error = ParseOptions(args, Scope::Line, result.options, state); !error.empty())
        return Fail(std::move(error));
    result.action = state.action;
    // Help and version skip all later checks, so no bus file is opened for them.
    if (result.action != ParsedCommandLine::Action::Run)
        return result;
    SimOptions& options = result.options;
    if (state.units.empty()) {
        // Another device at the module's own station would answer for it whatever station is
        // asked.
        if (options.faults.phantomStation == options.module.station)
            return Fail("--phantom " + std::to_string(options.faults.phantomStation) +
                        " is the module's own station; give another");
        return result;
    }

    // On a bus the units do not inherit the outer options, so a module option out here would
    // silently have no effect: --temp1 20 --unit "--station 3" is refused instead. This comes
    // before any file is read.
    for (const std::string& name : state.given) {
        if (!LineWide(name))
            return Fail(name +
                        " belongs to one module on a bus: give it inside --unit or on "
                        "the module's line of the --bus file");
    }
    for (const auto& [isFile, text] : state.units) {
        // Lets the check below see whether a --unit text added a module. For a file the same is no
        // error by itself, as other entries may supply modules.
        const std::size_t before = options.units.size();
        const std::string error = isFile ? ReadBusFile(text, options.units)
                                         : ParseUnit(text, "--unit '" + text + "'", options.units);
        if (!error.empty())
            return Fail(error);
        if (!isFile && options.units.size() == before)
            return Fail("--unit '" + text + "': no options; give at least --station N");
    }
    // An empty --unit has failed already, so getting here with no units means that the bus files
    // held only blank lines and comments.
    if (options.units.empty())
        return Fail("--bus: no module in the file; one line per module, e.g. --station 3");
    // Run once over the complete list, because a clash may lie between a --unit and a file line or
    // between two files.
    if (std::string error = CheckStations(options.units, options.faults.phantomStation);
        !error.empty())
        return Fail(std::move(error));
    // Has to come after all units are parsed. LineWide kept them from setting rate, parity or stop
    // bits themselves, so they still hold the defaults; this copy makes every module start out
    // hearing the same line.
    for (SimOptions& unit : options.units)
        unit.module.line = options.module.line;
    return result;
}

// Option names, ranges and defaults are written out by hand here and have to follow the tables,
// the constants and ModuleSetup when those change. Only the register list is generated, from
// RegisterMap.
std::string HelpText() {
    std::string text = R"(Usage: qx71sim [OPTION]...
Plays a QX71 two-channel temperature transmitter on a serial line: a Modbus RTU slave answering
functions 03, 06 and 10 hex for station 0 and for its own station address.

By default it creates a pseudo-terminal pair, prints the device the tool should open (/dev/pts/N)
as the first line of standard output, and serves until SIGINT or SIGTERM (exit status 0).

Where it listens:
  --device PATH          serve an existing serial device instead (a real port, null-modem cable
                         to the tool's port), configured at the module's line settings

The module's line settings and contents:
  --rate N               line rate in bit/s: 300 600 1200 2400 4800 9600 19200 38400 43000 56000
                         57600 115200 (default 9600)
  --parity P             none, odd or even (default none); always 8 data bits
  --stop N               stop bits, 1 or 2 (default 1)
  --station N            station address, 1 to 247 (default 1)
  --id N                 hardware random number, 0 to 65535 or 0x0000 to 0xFFFF (default: a
                         random number, fixed for the run)
  --temp1 C, --temp2 C   channel 1 and 2 temperatures in degrees C, -200 to 1800 (default 25.3
                         and 26.1); the readings drift by up to 0.3 and add the channel's offset
  --open-channel N       channel N (1 or 2) has an open sensor and reads 0xF800 (-2048); give it
                         twice for both channels
  --inputs FILE          the channel temperatures follow FILE as it changes, for playing a
                         calibrator: one line, two values in degrees C, each a number or open
                         ("100.0 200.0", "100.0 open"); looked at every 100 ms, a file that
                         cannot be read or does not parse is said once on standard error and
                         the last good values stay; drift and offsets apply as above
  --out1-upper V, --out2-upper V, --out1-lower V, --out2-lower V
                         output limits, -3276.8 to 3276.7 with at most one decimal, held in
                         tenths: --out2-upper 150.5 holds 1505 in 0x021D (default 100.0 and 0.0)
  --sensor-resets-offset writing the sensor type (0x0007) also sets both offsets (0x01F4,
                         0x01F5) back to 0, as some modules do

Faults, any combination:
  --silent               never answer
  --silent-while FILE    do not answer while FILE exists (a test removes it to bring the module
                         back)
  --bad-crc              answer with a corrupted CRC
  --delay MS             answer MS milliseconds after hearing the request (0 to 60000), in the
                         order heard: a request heard while earlier answers wait is answered MS
                         after it was heard, or right after them if that is later
  --split MS             send each reply in two parts, MS milliseconds apart (0 to 60000)
  --twice                send each reply twice, 200 ms apart
  --noise-at-wrong-rate  answer a request sent at other line settings with a few garbage bytes
                         instead of silence (pseudo-terminal only: on a real port the UART
                         garbles such requests and the module stays silent)
  --echo                 the line echoes every byte the tool sends, as many RS-485 adapters do:
                         the tool receives its request, then the reply
  --echo-damage KIND     as --echo, but the echo of the first request heard in the run comes back
                         damaged (later echoes are whole), after that request has ended: flip
                         (one bit of its middle byte flipped), drop (its middle byte lost), zero
                         (its function byte as 0) or split (whole, in two packets 40 ms apart;
                         the answer follows the second)
  --refuse-writes        every write (function 06 or 10 hex) for this module is answered with
                         exception 04 and nothing is stored; reads are answered as ever
  --ignore-writes        every write for this module goes unanswered and nothing is stored
  --phantom N            another device, at station N (1 to 247, not the module's own), sends a
                         frame with a good CRC ahead of each answer: the answer's function and
                         length, other contents (999 in every register read, 999 as the value
                         written, another exception code)

Several modules on one RS-485 line (a bus):
  --unit "OPTIONS"       one module on the line, with its own options as one word: --station
                         (needed, one station each), --id, --temp1, --temp2, --open-channel,
                         --inputs, --out*-upper/lower, --sensor-resets-offset, and the faults of
                         its own answers: --silent, --silent-while, --bad-crc, --delay,
                         --refuse-writes, --ignore-writes. Give it once per module.
  --bus FILE             the modules from FILE, one line each holding what --unit takes; '#'
                         starts a comment, blank lines are skipped, quotes keep blanks in a word.
                         --unit and --bus can be combined. The line's own settings (--device,
                         --rate, --parity, --stop) and faults (--echo, --echo-damage, --split,
                         --twice, --noise-at-wrong-rate, --phantom) and --verbose stay outside
                         them; a module's own options outside them are refused.
                         Every module hears every request and answers station 0 and its own
                         station. When two or more answer one request (station 0 unless all but
                         one keep quiet: every module takes a request to it, writes included)
                         their replies collide as on a real line, whatever their --delay: the
                         tool receives one frame, when the first would have started, the bytes of
                         all the replies ANDed (the dominant level is low) to the length of the
                         longest, with a bad CRC. A station no module holds gets no answer. A
                         module written line settings the others do not share stops hearing the
                         line until they agree again.

Other:
  --verbose              log every request and reply in hex, with a timestamp, on standard error
  --help                 show this text and exit
  --version              show the version and exit

Options taking a value accept both "--rate 19200" and "--rate=19200".

On a pseudo-terminal the module answers only while the settings the tool applied match its own:
the rate and the stop bits always, parity as far as the pseudo-terminal keeps it (Linux keeps only
the odd flag, so none and even cannot be told apart). At other settings it stays silent, like a
module hearing noise; the tool's settings count as they were when its bytes arrived. A frame ends
after 3.5 characters of silence at the module's rate (at least 1.75 ms; with --device at least
20 ms, since USB adapters hand a request over in packets), timed from when the bytes arrived: the
line is read while an answer waits. What is sent while the tool has its end closed, or at settings
it no longer has, is lost as on a real line, and when the last opener closes its end (however it
ended) its unread bytes and its exclusive claim on the device are cleared. Written station, rate,
parity and stop bits take effect after the reply has been sent.
Entering debug mode within 2 s of the start ("power-on") resets them to 9600 8N1, station 1.

Requests with a bad CRC, cut short, or for another station are ignored. Exceptions: 01 for an
unsupported function, 02 for a register outside the map (or a write to a read-only one), 03 for a
value the module does not accept or a bad register count.

Registers (values in tenths unless raw):
)";
    for (const RegisterRow& row : RegisterMap()) {
        // The prefix, for example "  0x021D rw ", is 12 characters, 13 with the terminator, so it
        // fits. The contents text is appended separately and its length is therefore not bound by
        // this buffer.
        char line[16];
        std::snprintf(line, sizeof line, "  0x%04X %s ", row.address,
                      row.access == RegisterAccess::ReadOnly ? "r " : "rw");
        text += line;
        text += row.contents;
        text += '\n';
    }
    text += R"(
Exit status: 0 after SIGINT, SIGTERM, --help or --version; 1 when the line cannot be opened;
2 for a bad option.
)";
    return text;
}

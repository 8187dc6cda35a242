/*
 * Turns a settings profile from text into checked entries and back, and tells what a profile
 * leaves out or cannot hold. ParseProfile walks the text line by line, looks names up in the
 * parameter table and stops at the first error, leaving its message in the outcome. WriteProfile
 * puts per-unit settings into comments, which ParseProfile knows to look into. Both directions
 * share IsPerUnit for that convention and rely on ParseValue for the value texts, so a change to
 * one side has to be matched on the other.
 */
#include "ctl/commission/Profile.h"

#include <algorithm>

#include "ctl/Text.h"

namespace qx71 {

namespace {

// Builds the list shown after an unknown name. channels is added by hand because ParseProfile
// handles it outside the parameter table.
std::string WritableNames() {
    std::string out;
    for (const Parameter& p : Parameters()) {
        if (p.writable)
            out += (out.empty() ? "" : ", ") + std::string(p.name);
    }
    return out + ", channels";
}

constexpr std::string_view kChannelsName = "channels";

}  // namespace

// Compares the whole lowered text without trimming, so ParseProfile trims first. Empty or other
// text gives nullopt, which that caller turns into its own message.
std::optional<ChannelsInUse> ChannelsNamed(std::string_view text) {
    const std::string name = Lower(text);
    if (name == "ch1")
        return ChannelsInUse::Ch1;
    if (name == "ch2")
        return ChannelsInUse::Ch2;
    if (name == "both")
        return ChannelsInUse::Both;
    return std::nullopt;
}

// Parsing, the completeness check and writing all split settings by this one test: a name added
// here is written as a comment and also read back from one.
bool IsPerUnit(const Parameter& p) {
    return p.name == "station" || p.name == "rate" || p.name == "parity" || p.name == "stop_bits";
}

// Entries found before an error stay in the outcome, so callers must look at error before using
// them.
ProfileOutcome ParseProfile(std::string_view text, std::string_view fileName) {
    ProfileOutcome out;
    const std::string file(fileName);
    if (text.size() > kMaxProfileBytes) {
        out.error = file + ": too large for a profile (more than 1 MB)";
        return out;
    }
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline: find then gives npos, min cuts it to the size, and
        // start lands one past the end. For "a=1", end is 3 and start 4, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        const std::string at = file + ":" + std::to_string(number) + ": ";
        bool commented = false;
        if (line.starts_with('#')) {
            // Only a per-unit setting is read from a comment; any other comment is the reader's.
            line = Trim(line.substr(1));
            commented = true;
        } else if (const auto hash = line.find(" #"); hash != std::string_view::npos) {
            // A trailing comment needs a space before its #, so a # directly after other text
            // stays part of the value.
            line = Trim(line.substr(0, hash));
        }
        if (line.empty())
            continue;
        if (line.find('\0') != std::string_view::npos) {
            out.error = at + "not a text line";
            return out;
        }
        const auto eq = line.find('=');
        const std::string_view name = Trim(line.substr(0, eq));
        const Parameter* p = eq == std::string_view::npos ? nullptr : FindParameter(name);
        // Comes before the checks below so that free comments raise no error, even those holding
        // an equals sign, while a commented station with a bad value still does.
        if (commented && (!p || !IsPerUnit(*p)))
            continue;
        if (eq == std::string_view::npos) {
            out.error = at + "'" + Printable(line) + "' is not name = value";
            return out;
        }
        if (!p && Lower(name) == kChannelsName) {
            const std::string_view valueText = Trim(line.substr(eq + 1));
            const auto inUse = ChannelsNamed(valueText);
            if (!inUse) {
                out.error = at + std::string(kChannelsName) + ": '" + Printable(valueText) +
                            "' is not accepted; use ch1, ch2 or both";
                return out;
            }
            if (out.channels) {
                out.error = at + std::string(kChannelsName) + " is given twice (first on line " +
                            std::to_string(out.channels->line) + ")";
                return out;
            }
            out.channels = ProfileChannels{*inUse, number};
            continue;
        }
        if (!p) {
            out.error = at + "no parameter '" + Printable(name) + "'; names: " + WritableNames();
            return out;
        }
        if (!p->writable) {
            out.error = at + std::string(p->name) + " is read-only and cannot be in a profile";
            return out;
        }
        std::string_view valueText = Trim(line.substr(eq + 1));
        // The unit is optional and dropped before parsing: for a unit of mA, "4 mA" and "4mA"
        // would both become "4".
        if (!p->unit.empty() && valueText.ends_with(p->unit))
            valueText = Trim(valueText.substr(0, valueText.size() - p->unit.size()));
        const ParsedValue parsed = ParseValue(*p, valueText);
        if (!parsed.value) {
            out.error = at + parsed.error;
            return out;
        }
        // Commented per-unit lines count too: "# station = 1" followed by "station = 2" is a
        // duplicate.
        for (const ProfileEntry& e : out.entries) {
            if (e.parameter == p) {
                out.error = at + std::string(p->name) + " is given twice (first on line " +
                            std::to_string(e.line) + ")";
                return out;
            }
        }
        out.entries.push_back({p, *parsed.value, number, IsPerUnit(*p)});
    }
    // A channels line makes no entry, so a profile with nothing else ends here as well.
    if (out.entries.empty())
        out.error = file + ": no settings in it (lines such as offset1 = -1.5)";
    return out;
}

std::vector<const Parameter*> MissingFromProfile(std::span<const ProfileEntry> entries,
                                                 bool withLineSettings) {
    std::vector<const Parameter*> missing;
    for (const Parameter& p : Parameters()) {
        if (!p.writable || (IsPerUnit(p) && !withLineSettings))
            continue;
        // Compares addresses, not names, so the entries must point into the Parameters() table.
        const bool named = std::any_of(entries.begin(), entries.end(),
                                       [&](const ProfileEntry& e) { return e.parameter == &p; });
        if (!named)
            missing.push_back(&p);
    }
    return missing;
}

std::string NameList(std::span<const Parameter* const> parameters) {
    std::string out;
    for (const Parameter* p : parameters)
        out += (out.empty() ? "" : ", ") + std::string(p->name);
    return out;
}

std::vector<std::string> ValuesAProfileCannotCarry(
    std::span<const std::pair<const Parameter*, std::uint16_t>> values) {
    std::vector<std::string> out;
    for (const auto& [p, value] : values) {
        // A round trip through text: when ParseValue gives no value, the empty optional also
        // differs from value, so a refusal and a changed number are both caught.
        if (p->writable && ParseValue(*p, FormatValue(*p, value)).value != value)
            out.push_back(std::string(p->name) + " holds " + FormatValue(*p, value));
    }
    return out;
}

std::string WriteProfile(const ProfileHeader& header,
                         std::span<const std::pair<const Parameter*, std::uint16_t>> values) {
    std::string text =
        "# QX71 profile: name = value, in the names and texts of qx71ctl read.\n"
        "# Saved " +
        header.time + " from " + header.where + ", station " + std::to_string(header.station) +
        ", hardware number " + std::to_string(header.hwId) +
        "\n"
        "# Apply to other units with qx71ctl apply FILE; compare with qx71ctl diff FILE.\n\n";
    std::string perUnit;
    for (const auto& [p, value] : values) {
        if (!p->writable)
            continue;
        const std::string shown = FormatValue(*p, value);
        // A value the tool cannot write back is kept for the reader only.
        const bool writable = ParseValue(*p, shown).value == value;
        const std::string line = std::string(p->name) + " = " + shown + "\n";
        // The note has a parenthesis right after the "# ", so ParseProfile finds no parameter name
        // there and skips it like other comments.
        if (!writable)
            (IsPerUnit(*p) ? perUnit : text) += "# (" + std::string(p->name) + " holds " + shown +
                                                ", which cannot be written back)\n";
        else if (IsPerUnit(*p))
            perUnit += "# " + line;
        else
            text += line;
    }
    if (!perUnit.empty())
        text += "\n# Per unit, applied only with --line-settings:\n" + perUnit;
    return text;
}

}  // namespace qx71

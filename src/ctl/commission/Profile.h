#pragma once
// Profiles: a module's writable settings as plain text, one `name = value` a line in the names and
// value texts of `read`, so that a person can read and edit them. Per-unit settings (station and
// line settings) are kept as comments and applied only when asked. A `channels` line says which
// inputs the units are commissioned with; it is no setting of the module. Pure: no I/O.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module/Parameters.h"

namespace qx71 {

struct ProfileEntry {
    const Parameter* parameter = nullptr;
    std::uint16_t value = 0;
    int line = 0;          // 1-based, for messages
    bool perUnit = false;  // applied only with --line-settings
};

// The input channels a unit is commissioned with: one not in use may read an open sensor.
enum class ChannelsInUse { Ch1, Ch2, Both };

// "ch1", "ch2" or "both" in any case, as --channels and a profile's channels line give them.
std::optional<ChannelsInUse> ChannelsNamed(std::string_view text);

struct ProfileChannels {
    ChannelsInUse inUse = ChannelsInUse::Both;
    int line = 0;  // 1-based, for messages
};

struct ProfileOutcome {
    std::vector<ProfileEntry> entries;        // in file order
    std::optional<ProfileChannels> channels;  // its channels line, when it has one
    std::string error;                        // "FILE:LINE: reason", or empty
};

// station, rate, parity and stop_bits: the line settings, which differ from unit to unit on one
// bus.
bool IsPerUnit(const Parameter& p);

inline constexpr std::size_t kMaxProfileBytes = 1 << 20;

// Reads a profile; a wrong name, a value the parameter does not take, a read-only parameter, a
// name given twice (channels too) or a line that is not `name = value` is an error naming the file
// and the line.
ProfileOutcome ParseProfile(std::string_view text, std::string_view fileName);

// The writable parameters a profile does not name, in table order. Per-unit settings count only
// when they are applied (withLineSettings): otherwise they are never compared, so a profile is
// complete without them.
std::vector<const Parameter*> MissingFromProfile(std::span<const ProfileEntry> entries,
                                                 bool withLineSettings);

// "out1_value, out2_value": names for one error line or record field.
std::string NameList(std::span<const Parameter* const> parameters);

// The values a profile cannot carry back to a module (a code without a name, a value the tool
// would refuse to write), as "sensor holds unknown (0x18)"; empty when every value can be.
std::vector<std::string> ValuesAProfileCannotCarry(
    std::span<const std::pair<const Parameter*, std::uint16_t>> values);

struct ProfileHeader {
    std::string time;   // ISO 8601 with zone
    std::string where;  // "COM3 (/dev/ttyUSB0)"
    int station = 0;    // the address asked
    std::uint16_t hwId = 0;
};

// The text of a profile holding these values (writable parameters; others are left out). It has
// no channels line: a module does not know which of its inputs are wired, and tools before the
// line would refuse the profile.
std::string WriteProfile(const ProfileHeader& header,
                         std::span<const std::pair<const Parameter*, std::uint16_t>> values);

}  // namespace qx71

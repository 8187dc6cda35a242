#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ModuleModel.h"
#include "SlaveServer.h"

struct SimOptions {
    ModuleSetup module;                       // hardwareId is set from `hardwareId` or at random
    std::optional<std::uint16_t> hardwareId;  // --id
    std::string device;                       // --device; empty: create a pseudo-terminal
    FaultSwitches faults;
    bool verbose = false;
    std::string inputs;  // --inputs: the channel temperatures follow this file
    // --unit, --bus: the modules sharing the line, each with its own module options and faults;
    // their line settings are the ones above. Empty: the single module above.
    std::vector<SimOptions> units;
    std::string origin;  // a unit's: where it was given ("--unit '...'", "FILE:LINE"), for messages
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail } action = Action::Run;
    SimOptions options;
    std::string error;  // for Fail: what was wrong, naming the option
};

// args without the program name. A --bus file is read here.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

// The text of a --bus file, named fileName in messages: one module a line, its options as --unit
// takes them, '#' to the end of the line a comment, blank lines skipped. Appends the modules to
// units; on a line it cannot take, returns "fileName:LINE: what was wrong" and appends nothing
// more. Stations are checked against each other by the caller.
std::string ParseBusText(std::string_view text, const std::string& fileName,
                         std::vector<SimOptions>& units);

std::string HelpText();

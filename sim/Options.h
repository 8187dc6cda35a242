#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ModuleModel.h"
#include "SlaveServer.h"

struct SimOptions {
    ModuleSetup module;                       // hardwareId is set from `hardwareId` or at random
    std::optional<std::uint16_t> hardwareId;  // --id
    std::string device;                       // --device; empty: create a pseudo-terminal
    FaultSwitches faults;
    bool verbose = false;
    std::string inputs;  // --inputs: the channel temperatures follow this file
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail } action = Action::Run;
    SimOptions options;
    std::string error;  // for Fail: what was wrong, naming the option
};

// args without the program name.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

std::string HelpText();

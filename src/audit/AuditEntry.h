#pragma once
// Writes as the audit log names them: the parameter and value texts of `qx71ctl read` where the
// register is one of the module's parameters, the register and raw value in hex otherwise.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx71::audit {

struct RegisterWrite {
    std::uint16_t address = 0;
    std::uint16_t value = 0;
};

// "offset1" and "-1.5 °C"; "debug" and "on"; "register 0x0123" and "0x00FF".
std::string ParameterText(std::uint16_t address);
std::string ValueText(std::uint16_t address, std::uint16_t value);

// The registers a request frame (station, function, data; a CRC after it is ignored) writes:
// function 06 one, function 16 each of its registers; none for anything else or a frame cut short.
std::vector<RegisterWrite> WritesInRequest(std::span<const std::uint8_t> frame);

}  // namespace qx71::audit

/*
 * Forwards opening, probing and the clock to the Win32 port code; the advice text is its own.
 */
#include "ctl/ports/SystemPorts.h"

#include "link/win/Win32LinkPort.h"

namespace qx71 {

OpenResult OpenSystemPort(const std::string& device, const LineSettings& line) {
    return OpenWin32Port(device, line);
}

OpenFailure ProbeSystemPort(const std::string& device) {
    return ProbeWin32Port(device);
}

std::shared_ptr<ITickCounter> MakeSystemTicks() {
    return std::make_shared<Win32Ticks>();
}

// Returns the name as given, with no prefix added, even when it is empty.
std::string DeviceForName(const std::string& name) {
    return name;
}

std::string PermissionAdvice() {
    return "ask an administrator for access to the port";
}

}  // namespace qx71

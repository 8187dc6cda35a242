/*
 * Forwards opening, probing and the clock to the POSIX port code, and adds only the naming of
 * Linux devices and the advice text.
 */
#include "ctl/ports/SystemPorts.h"

#include "link/posix/PosixLinkPort.h"

namespace qx71 {

OpenResult OpenSystemPort(const std::string& device, const LineSettings& line) {
    return OpenPosixPort(device, line);
}

OpenFailure ProbeSystemPort(const std::string& device) {
    return ProbePosixPort(device);
}

std::shared_ptr<ITickCounter> MakeSystemTicks() {
    return std::make_shared<SteadyTicks>();
}

// Any slash counts as a folder, so "./tty1" stays as given.
std::string DeviceForName(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

std::string PermissionAdvice() {
    return "add your user to the dialout group (sudo usermod -aG dialout $USER, then log in "
           "again) or ask for access to the device";
}

}  // namespace qx71

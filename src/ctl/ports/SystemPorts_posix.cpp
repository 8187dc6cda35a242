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

std::string DeviceForName(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

}  // namespace qx71

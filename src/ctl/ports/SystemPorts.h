#pragma once
// The serial ports of the system the program runs on: termios on Linux, the Win32 API on Windows.
#include <memory>
#include <string>

#include "link/LinkPort.h"
#include "platform/Clock.h"

namespace qx71 {

OpenResult OpenSystemPort(const std::string& device, const LineSettings& line);

// Whether the device could be opened now, without touching its line settings.
OpenFailure ProbeSystemPort(const std::string& device);

// Milliseconds for the transactions, from the system's monotonic clock.
std::shared_ptr<ITickCounter> MakeSystemTicks();

// What `-p NAME` opens when NAME is no port number: a name without a folder is a device in /dev on
// Linux ("ttyUSB0"); on Windows the name is the device itself ("COM150", "\\.\CNCA0").
std::string DeviceForName(const std::string& name);

// What to do when the system refuses a port to this user.
std::string PermissionAdvice();

}  // namespace qx71

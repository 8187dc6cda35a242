#pragma once
// Serial devices for the transaction layer on Windows, straight on the Win32 API: "COM3" is the
// device itself, opened as \\.\COM3 so that COM10 and above open too. Windows gives a port to one
// program at a time, so no lock files: another program's open port reads as in use.
#include <cstdint>
#include <string>
#include <vector>

#include "link/LinkPort.h"
#include "platform/Clock.h"

namespace qx71 {

OpenResult OpenWin32Port(const std::string& device, const LineSettings& line);

// Whether the device could be opened now, without touching its line settings; OpenFailure::None
// when it could.
OpenFailure ProbeWin32Port(const std::string& device);

// The COM ports present now ("COM2", "COM10"), by number.
std::vector<std::string> ListWin32Ports();

// Milliseconds from the system's tick count.
class Win32Ticks : public ITickCounter {
  public:
    std::uint32_t GetTickCount() override;
};

}  // namespace qx71

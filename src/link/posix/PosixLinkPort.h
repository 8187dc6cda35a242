#pragma once
// Serial devices for the transaction layer straight on the operating system: open, line
// settings, reads that wait with poll(). No Qt, so a one-shot command starts in a few
// milliseconds. A device is held exclusively (TIOCEXCL) and under the same lock file that Qt
// SerialPort takes, so the window and this tool each see the other as "in use".
#include <cstdint>
#include <string>

#include "link/LinkPort.h"
#include "platform/Clock.h"

namespace qx71 {

OpenResult OpenPosixPort(const std::string& device, const LineSettings& line);

// Whether the device could be opened now, without touching its line settings; OpenFailure::None
// when it could.
OpenFailure ProbePosixPort(const std::string& device);

// Milliseconds from the monotonic clock.
class SteadyTicks : public ITickCounter {
  public:
    std::uint32_t GetTickCount() override;
};

}  // namespace qx71

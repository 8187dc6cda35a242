#pragma once
// Real devices for the transaction layer, on Qt SerialPort (Qt Core and SerialPort only), and the
// port numbers the window uses: COM3 here is the device the window lists as COM3.
//
// A QtLinkPort lives in the thread that opened it; it waits in read() itself and needs no event
// loop, only a thread with an event dispatcher (the main thread once a QCoreApplication exists,
// or a QThread).
#include <memory>
#include <string>
#include <vector>

#include "link/LinkPort.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

namespace qx71 {

// Opens the device at these settings: 8 data bits, no flow control, DTR and RTS on. On failure
// says why: absent, no permission, in use by another program (its lock or the kernel's exclusive
// mode), or refused (the settings or some other error).
OpenResult OpenQtPort(const std::string& device, const LineSettings& line);

// Milliseconds from the monotonic clock.
class SteadyTicks : public ITickCounter {
  public:
    std::uint32_t GetTickCount() override;
};

// The settings file the window uses, under the name the window is installed as.
inline constexpr const char* kToolApp = "qx71tool";

struct PortEntry {
    int number = 0;      // COM<number>
    std::string device;  // /dev/ttyUSB0, or a configured link as written
    std::string description;
};

class PortDirectory {
  public:
    explicit PortDirectory(ISettingsStore& settings, std::string app = kToolApp);

    // The device behind COM<number>: a configured one without looking at the machine, else from
    // the full table (which lists the machine's serial devices once). Empty when there is none.
    std::string deviceFor(int number);
    // Every number with a device behind it, with the system's description where it has one.
    std::vector<PortEntry> entries();
    // The window's remembered list position (1-based; 0 when none).
    int rememberedPosition();

  private:
    ISettingsStore& settings_;
    std::string app_;
    bool loaded_ = false;
    std::vector<std::string> table_;
};

// "COM3", "com3" or "3" -> 3; 0 for anything else.
int PortNumberOf(const std::string& name);

}  // namespace qx71

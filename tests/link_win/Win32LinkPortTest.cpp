// The Windows port on what every system has: no port of that number, a name that is no port, and
// a device that is not a serial port.
#include "link/win/Win32LinkPort.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/win/Win32Settings.h"

namespace qx71 {
namespace {

TEST(Win32LinkPort, OpenFailuresToldApart_WithTheSystemsWords) {
    struct Case {
        const char* device;
        OpenFailure failure;
        const char* detail;  // nullptr: the system's words, whatever they are
    };
    const Case cases[] = {
        {"COM251", OpenFailure::Absent, nullptr},
        {"\\\\.\\COM252", OpenFailure::Absent, nullptr},
        {"/dev/ttyUSB0", OpenFailure::Absent, "not the name of a port"},
        // A character device, but not a serial port: let go again, not configured.
        {"NUL", OpenFailure::Refused, "not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const OpenResult open = OpenWin32Port(c.device, LineSettings{});
        EXPECT_FALSE(open.port);
        EXPECT_EQ(open.failure, c.failure);
        EXPECT_FALSE(open.detail.empty());
        if (c.detail) {
            EXPECT_EQ(open.detail, c.detail);
        }
        EXPECT_EQ(open.detail.find('\n'), std::string::npos);
        EXPECT_EQ(ProbeWin32Port(c.device),
                  c.failure == OpenFailure::Refused ? OpenFailure::None : c.failure);
    }
}

TEST(Win32LinkPort, ListedPortsAreComPortsByNumber) {
    const std::vector<std::string> ports = ListWin32Ports();
    for (const std::string& name : ports)
        EXPECT_TRUE(win::IsComPort(name)) << name;
    std::vector<std::string> sorted = ports;
    win::SortPortNames(sorted);
    EXPECT_EQ(ports, sorted);
}

}  // namespace
}  // namespace qx71

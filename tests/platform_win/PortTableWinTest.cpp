// Windows names its serial ports itself: port N is COMN whatever the settings say.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/Settings.h"
#include "platform/qt/PortNumbering.h"

namespace {

// Answers every key with a device path, as a settings file with a [Ports] section would.
class MappingSettings : public ISettingsStore {
  public:
    std::string GetSetting(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        ++reads;
        return "/dev/ttyUSB0";
    }
    void SaveSetting(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {
        ++writes;
    }
    int reads = 0;
    int writes = 0;
};

TEST(PortTableWin, PortNIsComN_SettingsIgnored) {
    MappingSettings settings;
    const PortTable table = loadPortTable(settings, "qx71tool");
    for (int port = 1; port <= kSerialPortCount; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(table[static_cast<std::size_t>(port - 1)], "COM" + std::to_string(port));
    }
    EXPECT_EQ(settings.reads, 0);
    EXPECT_EQ(settings.writes, 0);
}

}  // namespace

// The serial library without any device: numbering from the settings and refusals. Behaviour over
// a real line is in SerialOverPtyTest.
#include "platform/qt/QtSerialLib.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/qt/QtSettingsStore.h"

namespace {

constexpr const char* kApp = "qx71tool";

class QtSerialLibTest : public ::testing::Test {
  protected:
    QtSerialLibTest() {
        // A bare name gets "/dev/" put in front, whereas the absolute path below is kept and only
        // loses its surrounding spaces.
        store_.SaveSetting(kApp, "Ports", "COM5", "ttyQX71absent0");
        store_.SaveSetting(kApp, "Ports", "COM6", " /dev/pts/9999 ");
        lib_ = std::make_unique<QtSerialLib>(store_, kApp);
    }

    // Declaration order matters: the store is built from the directory's path, and destruction
    // runs backwards, so the library goes before the store it was given.
    QTemporaryDir dir_;
    QtSettingsStore store_{dir_.path().toStdString()};
    std::unique_ptr<QtSerialLib> lib_;
};

}  // namespace

TEST_F(QtSerialLibTest, PortsSection_NamesTheDeviceBehindANumber) {
    EXPECT_EQ(lib_->devicePath(5), "/dev/ttyQX71absent0");
    EXPECT_EQ(lib_->devicePath(6), "/dev/pts/9999");
    // 0 and 101 lie just outside the valid numbers 1 to 100; an empty path means no device.
    EXPECT_EQ(lib_->devicePath(0), "");
    EXPECT_EQ(lib_->devicePath(101), "");
}

TEST_F(QtSerialLibTest, PortWithoutDeviceOrOutOfRange_DoesNotOpen) {
    struct Case {
        int port;
        std::int32_t result;
    };
    // 5 and 6 name devices that are not there; unnamed names none at all.
    int unnamed = 100;
    // The machine may have devices behind some numbers, so the test searches down from 100 for one
    // without. Reaching 0 means none was found, and the assertion below stops the test.
    while (unnamed > 0 && !lib_->devicePath(unnamed).empty())
        --unnamed;
    ASSERT_GT(unnamed, 0);
    for (const Case& c : {Case{0, QtSerialLib::kBadPort}, Case{-1, QtSerialLib::kBadPort},
                          Case{101, QtSerialLib::kBadPort}, Case{unnamed, QtSerialLib::kBadPort},
                          Case{5, QtSerialLib::kAbsent}, Case{6, QtSerialLib::kAbsent}}) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(lib_->sio_open(c.port), c.result);
        EXPECT_EQ(lib_->sio_open(c.port), c.result) << "a refused open leaves nothing open";
    }
}

TEST_F(QtSerialLibTest, CallsOnAPortThatIsNotOpen_FailAndCloseIsHarmless) {
    std::uint8_t buf[16] = {1, 2, 3};
    std::int32_t limit = 1234;

    EXPECT_EQ(lib_->sio_close(5), 0);
    EXPECT_EQ(lib_->sio_close(5), 0);
    // Code 12 and mode 3 are valid line settings, so the refusal can only come from the port not
    // being open.
    EXPECT_NE(lib_->sio_ioctl(5, 12, 3), 0);
    EXPECT_NE(lib_->sio_flowctrl(5, 0), 0);
    EXPECT_NE(lib_->sio_DTR(5, 1), 0);
    EXPECT_NE(lib_->sio_RTS(5, 1), 0);
    EXPECT_LE(lib_->sio_getbaud(5), 0);
    EXPECT_NE(lib_->sio_SetWriteTimeouts(5, 100), 0);
    EXPECT_NE(lib_->sio_GetWriteTimeouts(5, limit), 0);
    // A failed query leaves the caller's variable as it was.
    EXPECT_EQ(limit, 1234);
    EXPECT_LT(lib_->sio_write(5, buf, 3), 0);
    EXPECT_LT(lib_->sio_read(5, buf, sizeof buf), 0);
    EXPECT_LT(lib_->sio_read(101, buf, sizeof buf), 0);
}

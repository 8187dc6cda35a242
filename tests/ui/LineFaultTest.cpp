// Failures on the line, told in the traffic monitor: one entry per failure, in the window's words,
// with the port and the device behind it; and the hint that "未发现串口!" adds when the devices are
// there but the user may not open them.
#include <QCoreApplication>
#include <QPushButton>

#include "WindowFixture.h"
#include "detect/DetectionController.h"
#include "platform/qt/QtSerialLib.h"

namespace {

// Each test scripts a result in the fake serial library, presses the window's buttons or advances
// virtual time, and compares the monitor text that follows. Load must come first, because it
// builds the window that every later step uses. The library and the message recorder belong to the
// fixture and outlive a reloaded window, so looping tests reset scripted results between cases
// and, where boxes are expected, empty the recorder.
const QString kNotice = QStringLiteral("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n");

// Ports count from 1 and device numbers from 0: port 1 gives /dev/ttyUSB0 and port 3 gives
// /dev/ttyUSB2.
std::string Device(int port) {
    return "/dev/ttyUSB" + std::to_string(port - 1);
}

class LineFaultTest : public WindowFixture {
  protected:
    void Load(std::set<std::int32_t> ports = {1}) { LoadWindow(std::move(ports), Device); }
    void openFirstEntry() {
        window->fields().setListIndex(Field::ComboPort, 0);
        control<QPushButton>("cmdOpenPort")->click();
    }
    // What the monitor got after its notice lines, once pending events have run.
    QString entries() {
        QCoreApplication::processEvents();
        // The notice is cut off by length alone, without comparing it. This works only while the
        // notice still heads the monitor, so a test that has cleared the monitor must read the
        // whole text instead.
        return window->monitorText().mid(kNotice.size());
    }
};

TEST_F(LineFaultTest, RefusedOpening_OneEntryNamingPortDeviceAndReason) {
    struct Case {
        const char* name;
        std::int32_t result;
        QString entry;
    };
    const Case cases[] = {
        {"held by another program", QtSerialLib::kInUse,
         "打开失败: COM1 (/dev/ttyUSB0), 被其他程序占用\r\n"},
        {"no permission", QtSerialLib::kNoPermission,
         "打开失败: COM1 (/dev/ttyUSB0), 无权限访问\r\n"},
        {"device unplugged since the start", QtSerialLib::kAbsent,
         "打开失败: COM1 (/dev/ttyUSB0), 设备不存在\r\n"},
        {"line settings refused", QtSerialLib::kLineError,
         "打开失败: COM1 (/dev/ttyUSB0), 串口参数设置失败\r\n"},
        {"a result without a name", -99, "打开失败: COM1 (/dev/ttyUSB0), 错误码 -99\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load();
        // Refused line settings are scripted at sio_ioctl while the open result stays 0, so this
        // failure comes after the device itself has opened. The other results make the open call
        // fail.
        if (c.result == QtSerialLib::kLineError)
            lib.setResult("sio_ioctl", c.result);
        else
            lib.setOpenResult(1, c.result);
        openFirstEntry();
        EXPECT_FALSE(window->comm()->PortOpen());
        EXPECT_EQ(entries(), c.entry);
        EXPECT_TRUE(messages.shown.empty()) << "no box in the way";
        // Both results go back to 0 before the next case. Otherwise the absent device of the third
        // case would still refuse the open in the fourth, and the line settings would never be
        // tried.
        lib.setOpenResult(1, 0);
        lib.setResult("sio_ioctl", 0);
    }
}

TEST_F(LineFaultTest, FailedWrite_EntryFollowsTheSendEntryOfItsFrame) {
    Load();
    openFirstEntry();
    lib.setResult("sio_write", QtSerialLib::kWriteTimeout);
    control<QPushButton>("Command8")->click();
    EXPECT_EQ(entries(),
              "发送: \r\n00 03 00 28 00 01 05 D3\r\n发送失败: COM1 (/dev/ttyUSB0), 发送超时\r\n");

    // The port is still open after the timeout, so a second frame can fail for another reason.
    // Command23 leaves a single blank in the monitor, which is why the whole text is compared here
    // and begins with that blank.
    lib.setResult("sio_write", QtSerialLib::kDeviceLost);
    control<QPushButton>("Command23")->click();
    control<QPushButton>("Command8")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(
        window->monitorText(),
        " 发送: \r\n00 03 00 28 00 01 05 D3\r\n发送失败: COM1 (/dev/ttyUSB0), 设备已断开\r\n");
}

TEST_F(LineFaultTest, LostDevice_OneEntryHoweverManyPollsFollow) {
    Load();
    openFirstEntry();
    clock.advance(200);
    // The read starts failing only after 200 ms on a working line, so the device is lost from an
    // open port and not during opening.
    lib.setResult("sio_read", QtSerialLib::kDeviceLost);
    clock.advance(60'000);  // a minute of polls on the lost line
    EXPECT_EQ(entries(),
              "串口中断: COM1 (/dev/ttyUSB0), 设备已断开, 请检查连接后关闭并重新打开串口\r\n");
    EXPECT_TRUE(messages.shown.empty());

    // Closed and opened again on a working line: quiet; lost again: told again.
    control<QPushButton>("cmdClosePort")->click();
    lib.clearResult("sio_read");
    openFirstEntry();
    clock.advance(60'000);
    lib.setResult("sio_read", QtSerialLib::kDeviceLost);
    clock.advance(1000);
    // The monitor was not cleared in between, so the first entry still counts. One would mean the
    // second loss went untold; three or more would mean polls repeated it.
    EXPECT_EQ(entries().count(QStringLiteral("串口中断: ")), 2);
}

TEST_F(LineFaultTest, NoPortFound_SecondLineNamesTheRefusedDevicesAndWhatToDo) {
    struct Case {
        const char* name;
        std::map<std::int32_t, std::int32_t> refusals;
        std::string text;
    };
    const Case cases[] = {
        {"nothing there", {}, "未发现串口!"},
        {"held by others only", {{1, QtSerialLib::kInUse}}, "未发现串口!"},
        {"one device without permission",
         {{1, QtSerialLib::kNoPermission}, {2, QtSerialLib::kInUse}},
         "未发现串口!\n无权限访问 /dev/ttyUSB0: 请将当前用户加入 dialout 组 (Debian/Ubuntu: "
         "sudo adduser $USER dialout), 然后重新登录"},
        {"two devices without permission",
         {{1, QtSerialLib::kNoPermission}, {3, QtSerialLib::kNoPermission}},
         "未发现串口!\n无权限访问 /dev/ttyUSB0, /dev/ttyUSB2: 请将当前用户加入 dialout 组 "
         "(Debian/Ubuntu: sudo adduser $USER dialout), 然后重新登录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        // The refusals must be in place before Load, because the ports are listed while the window
        // loads.
        for (const auto& [port, result] : c.refusals)
            lib.setOpenResult(port, result);
        Load({});
        // Exactly one box is expected per load. A device held by another program is left out of
        // the hint, and several devices without permission share one line: ports 1 and 3 give
        // /dev/ttyUSB0, /dev/ttyUSB2.
        EXPECT_EQ(messages.shown,
                  std::vector<ShownMessage>({{c.text, MessageIcon::Information, "警告"}}));
        EXPECT_EQ(entries(), "") << "the listing itself writes no entries";
        for (const auto& [port, result] : c.refusals)
            lib.setOpenResult(port, 0);
    }
}

TEST_F(LineFaultTest, ScanOpeningAbsentPorts_WritesNoFailureEntries) {
    Load({});
    messages.shown.clear();
    control<QPushButton>("Command1")->click();
    // The scan moves on only as virtual time is advanced. The assertion ends the test if the scan
    // is still running, since the checks below need its final entry.
    ASSERT_TRUE(clock.advanceUntil([&] { return !window->detection()->scanning(); }, 600'000, 10));
    EXPECT_FALSE(entries().contains(QStringLiteral("打开失败")));
    EXPECT_TRUE(entries().endsWith(QStringLiteral("检测完成!\r\n")));
}

}  // namespace

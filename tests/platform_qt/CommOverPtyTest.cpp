// The serial port object end to end on the production layers: a request written over a
// pseudo-terminal, the reply gathered by the 50 ms poll of a Qt timer and signalled after silence.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>

#include "EventLoop.h"
#include "PtyPair.h"
#include "codec/Codec.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"
#include "serial/cComm.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kApp = "qx71tool";
constexpr int kPort = 3;

}  // namespace

TEST(CommOverPtyTest, RequestAndReply_EndWithOneOnCommAfterTheSilence) {
    PtyPair pty;
    QTemporaryDir dir;
    QtSettingsStore store(dir.path().toStdString());
    store.SaveSetting(kApp, "Ports", "COM" + std::to_string(kPort), pty.slavePath());
    QtSerialLib lib(store, kApp);
    QtClock clock;
    auto pollTimer = clock.createTimer();
    cComm comm(lib, clock);
    comm.InitObject(*pollTimer);

    std::vector<std::int32_t> ports;
    const std::int32_t count = comm.GetComPortList(ports);
    EXPECT_NE(std::find(ports.begin(), ports.begin() + count, kPort), ports.begin() + count);

    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    ASSERT_TRUE(comm.PortOpen());
    const termios line = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600);

    const ByteArray request = *CloseRequestFrame("00 03 00 28 00 01");
    comm.SendData(request);
    EXPECT_EQ(pty.receive(request.size(), 5s), request);

    int onComm = 0;
    std::uint32_t signalledAt = 0;
    auto sub = comm.OnComm.subscribe([&] {
        ++onComm;
        signalledAt = clock.GetTickCount();
    });
    const ByteArray reply = *CloseRequestFrame("00 03 02 01 2C");
    const std::uint32_t sentAt = clock.GetTickCount();
    ASSERT_TRUE(pty.send(reply));

    ASSERT_TRUE(runUntil([&] { return onComm > 0; }, 5s));
    EXPECT_GT(signalledAt - sentAt, 100u) << "the reception ends only after 100 ms of silence";
    EXPECT_EQ(comm.GetData(), reply);

    // The line stays silent: no second signal for the same reception.
    runFor(400ms);
    EXPECT_EQ(onComm, 1);

    comm.CloseComm();
    EXPECT_FALSE(comm.PortOpen());
}

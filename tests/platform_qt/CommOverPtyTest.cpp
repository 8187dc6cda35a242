// The serial port object end to end on the production layers: a request written over a
// pseudo-terminal, the reply gathered by the 50 ms poll of a Qt timer and signalled after silence.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>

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

// The port object on the production serial library and clock, with COM3 mapped to the
// pseudo-terminal.
class CommOverPtyTest : public ::testing::Test {
  protected:
    CommOverPtyTest() {
        store.SaveSetting(kApp, "Ports", "COM" + std::to_string(kPort), pty.slavePath());
        lib = std::make_unique<QtSerialLib>(store, kApp);
        comm = std::make_unique<cComm>(*lib, clock);
        comm->InitObject(*pollTimer);
    }

    PtyPair pty;
    QTemporaryDir dir;
    QtSettingsStore store{dir.path().toStdString()};
    std::unique_ptr<QtSerialLib> lib;
    QtClock clock;
    std::unique_ptr<ITimer> pollTimer = clock.createTimer();
    std::unique_ptr<cComm> comm;
};

TEST_F(CommOverPtyTest, RequestAndReply_EndWithOneOnCommAfterTheSilence) {
    std::vector<std::int32_t> ports;
    const std::int32_t count = comm->GetComPortList(ports);
    EXPECT_NE(std::find(ports.begin(), ports.begin() + count, kPort), ports.begin() + count);

    ASSERT_EQ(comm->OpenComm(kPort, 9600, 0, 0), 0);
    ASSERT_TRUE(comm->PortOpen());
    const termios line = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600);

    const ByteArray request = *CloseRequestFrame("00 03 00 28 00 01");
    comm->SendData(request);
    EXPECT_EQ(pty.receive(request.size(), 5s), request);

    int onComm = 0;
    std::uint32_t signalledAt = 0;
    auto sub = comm->OnComm.subscribe([&] {
        ++onComm;
        signalledAt = clock.GetTickCount();
    });
    const ByteArray reply = *CloseRequestFrame("00 03 02 01 2C");
    const std::uint32_t sentAt = clock.GetTickCount();
    ASSERT_TRUE(pty.send(reply));

    ASSERT_TRUE(runUntil([&] { return onComm > 0; }, 5s));
    EXPECT_GT(signalledAt - sentAt, 100u) << "the reception ends only after 100 ms of silence";
    EXPECT_EQ(comm->GetData(), reply);

    // The line stays silent: no second signal for the same reception.
    runFor(400ms);
    EXPECT_EQ(onComm, 1);

    comm->CloseComm();
    EXPECT_FALSE(comm->PortOpen());
}

// The device goes away while the port is open (the far end of the line closes, as when an adapter
// is pulled). The poll runs inside the event loop, as in the program, and reads only what Qt has
// buffered: the loss is still noticed, and told once however many polls follow.
TEST_F(CommOverPtyTest, DeviceLostWhileOpen_IsToldOnce) {
    std::vector<LineFault> faults;
    auto sub = comm->OnLineFault.subscribe([&](const LineFault& f) { faults.push_back(f); });
    ASSERT_EQ(comm->OpenComm(kPort, 9600, 0, 0), 0);
    runFor(200ms);
    EXPECT_TRUE(faults.empty());

    pty.closeFarEnd();
    ASSERT_TRUE(runUntil([&] { return !faults.empty(); }, 5s));
    runFor(500ms);  // ten more polls
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].kind, LineFault::Kind::LineLost);
    EXPECT_EQ(faults[0].port, kPort);
    EXPECT_EQ(faults[0].result, QtSerialLib::kDeviceLost);
    EXPECT_TRUE(comm->PortOpen());

    // A write on the lost line fails at once and is told too.
    comm->SendData({0x00, 0x03});
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[1].kind, LineFault::Kind::WriteFailed);
    EXPECT_EQ(faults[1].result, QtSerialLib::kDeviceLost);
    comm->CloseComm();
}

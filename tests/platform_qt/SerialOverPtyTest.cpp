// The serial library over a real pseudo-terminal, mapped explicitly through the settings.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <thread>

#include "EventLoop.h"
#include "PtyPair.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kApp = "qx71tool";
constexpr int kPort = 7;
constexpr std::int32_t kCode9600 = 12;
constexpr std::int32_t kMode8N1 = 3;
// A bound that only a blocking call could exceed.
constexpr qint64 kPromptMs = 500;

std::chrono::microseconds processCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

class SerialOverPtyTest : public ::testing::Test {
  protected:
    SerialOverPtyTest() {
        store_.SaveSetting(kApp, "Ports", "COM" + std::to_string(kPort), pty_.slavePath());
        lib_ = std::make_unique<QtSerialLib>(store_, kApp);
    }

    // The tool's own sequence of calls when it opens a port.
    void openAt9600_8N1() {
        ASSERT_EQ(lib_->sio_open(kPort), 0);
        ASSERT_EQ(lib_->sio_ioctl(kPort, kCode9600, kMode8N1), 0);
        ASSERT_EQ(lib_->sio_flowctrl(kPort, 0), 0);
        ASSERT_EQ(lib_->sio_DTR(kPort, 1), 0);
        ASSERT_EQ(lib_->sio_RTS(kPort, 1), 0);
    }

    // Polls sio_read until count bytes came or the limit passed; every call must return at once.
    std::vector<std::uint8_t> readFor(std::size_t count, std::chrono::milliseconds limit) {
        std::vector<std::uint8_t> got;
        QElapsedTimer total;
        total.start();
        while (got.size() < count && total.elapsed() < limit.count()) {
            std::uint8_t chunk[1024];
            QElapsedTimer call;
            call.start();
            const std::int32_t n = lib_->sio_read(kPort, chunk, sizeof chunk);
            EXPECT_LT(call.elapsed(), kPromptMs);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
            else
                std::this_thread::sleep_for(2ms);
        }
        return got;
    }

    PtyPair pty_;
    QTemporaryDir dir_;
    QtSettingsStore store_{dir_.path().toStdString()};
    std::unique_ptr<QtSerialLib> lib_;
};

// Line settings a pseudo-terminal takes: the kernel keeps it at 8 data bits without parity.
struct LineCase {
    const char* name;
    std::int32_t code;
    std::int32_t mode;
    std::int32_t rate;
    std::optional<speed_t> speed;  // none for rates the system has no constant for
    bool twoStop;
};

}  // namespace

TEST_F(SerialOverPtyTest, ExplicitMapping_OpensSlaveAndFarEndSeesLineSettings) {
    EXPECT_EQ(lib_->devicePath(kPort), pty_.slavePath());
    openAt9600_8N1();

    const LineCase cases[] = {
        {"9600 8N1", 12, 3, 9600, B9600, false},
        {"19200 8N2", 13, 3 | 4, 19200, B19200, true},
        {"300 8N1", 5, 3, 300, B300, false},
        {"7200 8N1, no system constant", 11, 3, 7200, std::nullopt, false},
        {"back to 9600 8N1", 12, 3, 9600, B9600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lib_->sio_ioctl(kPort, c.code, c.mode), 0);
        EXPECT_EQ(lib_->sio_getbaud(kPort), c.rate);
        const termios line = pty_.slaveSettings();
        if (c.speed) {
            EXPECT_EQ(cfgetospeed(&line), *c.speed);
        }
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & PARENB, 0u);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStop);
    }
}

TEST_F(SerialOverPtyTest, SettingTheDeviceDoesNotTake_IsReportedAsFailure) {
    openAt9600_8N1();

    // 7 data bits, even parity: a pseudo-terminal drops both on this kernel; the result has to
    // agree with what the line really took.
    const std::int32_t result = lib_->sio_ioctl(kPort, kCode9600, 2 | 24);
    const termios line = pty_.slaveSettings();
    const bool taken = (line.c_cflag & CSIZE) == CS7 && (line.c_cflag & PARENB) != 0;
    EXPECT_EQ(result == 0, taken);
}

TEST_F(SerialOverPtyTest, UnknownRateCodeOrMode_IsRefusedAndLineKept) {
    openAt9600_8N1();

    EXPECT_NE(lib_->sio_ioctl(kPort, 20, kMode8N1), 0);
    EXPECT_NE(lib_->sio_ioctl(kPort, -1, kMode8N1), 0);
    EXPECT_NE(lib_->sio_ioctl(kPort, kCode9600, 16 | kMode8N1), 0) << "parity 16 is not known";
    EXPECT_NE(lib_->sio_ioctl(kPort, kCode9600, 32 | kMode8N1), 0);
    EXPECT_NE(lib_->sio_flowctrl(kPort, 3 | 12), 0) << "one kind of flow control at a time";
    EXPECT_NE(lib_->sio_flowctrl(kPort, 16), 0);
    EXPECT_EQ(lib_->sio_getbaud(kPort), 9600);
    const termios line = pty_.slaveSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
}

TEST_F(SerialOverPtyTest, WriteLimit_IsKeptPerPort) {
    openAt9600_8N1();
    std::int32_t limit = 0;

    ASSERT_EQ(lib_->sio_SetWriteTimeouts(kPort, 512), 0);
    ASSERT_EQ(lib_->sio_GetWriteTimeouts(kPort, limit), 0);
    EXPECT_EQ(limit, 512);
}

TEST_F(SerialOverPtyTest, WrittenFrame_ArrivesByteForByteAtFarEnd) {
    openAt9600_8N1();
    // Bytes a cooked line would translate or swallow: NUL, LF, CR, XON, XOFF, DEL, FF.
    const std::vector<std::uint8_t> frame = {0x00, 0x06, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF};

    EXPECT_EQ(lib_->sio_write(kPort, frame.data(), static_cast<std::int32_t>(frame.size())),
              static_cast<std::int32_t>(frame.size()));

    EXPECT_EQ(pty_.receive(frame.size(), 5s), frame);
}

TEST_F(SerialOverPtyTest, FarEndReply_IsGatheredWithoutBlocking) {
    openAt9600_8N1();
    std::uint8_t buf[16];
    EXPECT_EQ(lib_->sio_read(kPort, buf, sizeof buf), 0) << "nothing has arrived";

    std::vector<std::uint8_t> reply(1500);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(pty_.send(reply));

    EXPECT_EQ(readFor(reply.size(), 5s), reply);
    EXPECT_EQ(lib_->sio_read(kPort, buf, sizeof buf), 0);
}

TEST_F(SerialOverPtyTest, SecondOpenerOfTheSamePort_IsRefusedUntilTheFirstCloses) {
    ASSERT_EQ(lib_->sio_open(kPort), 0);
    QtSerialLib other(store_, kApp);

    EXPECT_EQ(lib_->sio_open(kPort), QtSerialLib::kAlreadyOpen);
    EXPECT_EQ(other.sio_open(kPort), QtSerialLib::kInUse) << "held by another opener";

    lib_->sio_close(kPort);
    EXPECT_EQ(other.sio_open(kPort), 0);
}

// A device the user may not open is told apart from one that is held. The opening runs in a child
// process that cannot open the device: as root (who may open anything) it first becomes nobody.
TEST_F(SerialOverPtyTest, DeviceTheUserMayNotOpen_IsRefusedForPermission) {
    ASSERT_EQ(::chmod(pty_.slavePath().c_str(), 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(static_cast<unsigned char>(-lib_->sio_open(kPort)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(-WEXITSTATUS(status), QtSerialLib::kNoPermission);
}

// Bytes that reached the device while it was closed are not the next opener's: they would be
// taken for the answer to its first request.
TEST_F(SerialOverPtyTest, Opening_StartsWithAnEmptyInputQueue) {
    // A raw line of its own, so that the bytes wait exactly as sent.
    constexpr int kRawPort = 8;
    PtyPair raw(PtyPair::Line::Raw);
    store_.SaveSetting(kApp, "Ports", "COM" + std::to_string(kRawPort), raw.slavePath());
    QtSerialLib lib(store_, kApp);
    ASSERT_TRUE(raw.send({0xAA, 0xBB, 0xCC}));

    ASSERT_EQ(lib.sio_open(kRawPort), 0);
    ASSERT_EQ(lib.sio_ioctl(kRawPort, kCode9600, kMode8N1), 0);
    std::vector<std::uint8_t> got;
    auto gather = [&] {
        std::uint8_t buf[16];
        const std::int32_t n = lib.sio_read(kRawPort, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        return got.size() >= 3;
    };
    runUntil(gather, 300ms);
    EXPECT_TRUE(got.empty()) << "the bytes sent before the opening were handed over";

    got.clear();
    const std::vector<std::uint8_t> fresh = {0x00, 0x03, 0x02};
    ASSERT_TRUE(raw.send(fresh));
    EXPECT_TRUE(runUntil(gather, 5s));
    EXPECT_EQ(got, fresh);
    lib.sio_close(kRawPort);
}

// The event loop tells of arrivals and of a lost device through Readable, so a reader may sleep
// between them; nothing is told while the line is quiet.
TEST_F(SerialOverPtyTest, ArrivalsAndALostDevice_AreToldThroughReadable) {
    ASSERT_TRUE(lib_->NotifiesReadable());
    openAt9600_8N1();
    std::vector<std::int32_t> told;
    auto sub = lib_->Readable.subscribe([&](std::int32_t port) { told.push_back(port); });
    runFor(200ms);
    EXPECT_TRUE(told.empty()) << "told of news on a quiet line";

    const std::vector<std::uint8_t> reply = {0x00, 0x03, 0x02};
    ASSERT_TRUE(pty_.send(reply));
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }, 5s)) << "the arrival was not told";
    EXPECT_EQ(told.front(), kPort);
    EXPECT_EQ(readFor(reply.size(), 5s), reply);

    told.clear();
    pty_.closeFarEnd();
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }, 5s)) << "the loss was not told";
    EXPECT_EQ(told.front(), kPort);
    std::uint8_t buf[16];
    EXPECT_EQ(lib_->sio_read(kPort, buf, sizeof buf), QtSerialLib::kDeviceLost);
    lib_->sio_close(kPort);
}

// The far end goes away while the port is open. Either the event loop or the next read is first to
// notice; either way reads find nothing, return at once, and the process stays idle.
class FarEndClosedTest : public SerialOverPtyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FarEndClosedTest, ReadsNothingPromptlyAndEventLoopStaysIdle) {
    const bool eventLoopFirst = GetParam();
    openAt9600_8N1();
    pty_.closeFarEnd();
    std::uint8_t buf[1024];

    if (!eventLoopFirst) {
        EXPECT_LE(lib_->sio_read(kPort, buf, sizeof buf), 0);
    }
    // A notifier left on the hung-up descriptor would spin through the whole span.
    const auto cpuBefore = processCpuTime();
    runFor(400ms);
    EXPECT_LT(processCpuTime() - cpuBefore, 200ms) << "the event loop kept polling a dead device";

    for (int poll = 0; poll < 5; ++poll) {
        QElapsedTimer call;
        call.start();
        EXPECT_LE(lib_->sio_read(kPort, buf, sizeof buf), 0);
        EXPECT_LT(call.elapsed(), kPromptMs);
    }
    const std::uint8_t frame[] = {0x00, 0x03};
    QElapsedTimer write;
    write.start();
    EXPECT_LT(lib_->sio_write(kPort, frame, sizeof frame), 0);
    EXPECT_LT(write.elapsed(), kPromptMs);
    EXPECT_NE(lib_->sio_open(kPort), 0) << "the number stays open until it is closed";
    EXPECT_EQ(lib_->sio_close(kPort), 0);
}

INSTANTIATE_TEST_SUITE_P(NoticedBy, FarEndClosedTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EventLoop" : "NextRead";
                         });

// Auto-detection from the main window against the simulated module over a real pseudo-terminal.
// COM1 names a device that does not exist and COM2 a plain file, which cannot be configured as a
// serial line; the module is COM3. In one case COM4 is a pseudo-terminal whose far end never
// answers, the port a reply signalled late would once have been credited to. Other ports are
// unmapped, or serial devices of the machine that got the next free numbers: the scan ends at COM3
// before reaching them.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "SimProcess.h"
#include "SimWindow.h"
#include "codec/Codec.h"
#include "commands/RequestCycle.h"
#include "detect/DetectionController.h"

namespace e2e {
namespace {

constexpr int kModulePort = 3;
constexpr int kSilentPort = 4;
// Controls in the window's keyboard order: once round is the most Tab can take.
constexpr int kTabStops = 42;
// The scan begins 300 ms after the click; ports 1 and 2 fail at once; on COM3 the rates below
// 38400 wait at most 1200 + 600 + 300 + 150 + 3 x 100 = 2550 ms in vain, and a reply is taken
// 300 ms after its end was signalled: about 3 to 4 s in all. Far more is allowed.
constexpr auto kScanLimit = 30s;
// One reply takes about half a second to be taken.
constexpr auto kReplyLimit = 5s;
constexpr auto kQuietWatch = 1500ms;

const QStringList kBaudList = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400"};

QString StartEntry(int port, const QString& rate) {
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}
QString EndEntry(int port, const QString& rate, bool isOK) {
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
        .arg(port)
        .arg(rate)
        .arg(isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

struct ScanCase {
    const char* name;
    const char* moduleRate;
    // The module's answer to the probe without its CRC: device type 0071, station 0001, firmware
    // 0105, line rate position, parity position 0000.
    std::string probeReply;
    // The port panel always opens at 9600: only a module at that rate answers afterwards.
    bool answersThePanel;
    // COM4 is a present device that never answers.
    bool silentCom4 = false;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectOnSimulator : public testing::TestWithParam<ScanCase> {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"--rate", GetParam().moduleRate}, kModulePort);
        ASSERT_TRUE(sim_->started()) << sim_->error();

        // Two numbers the scan tries first and cannot open.
        const QString dir = QString::fromStdString(sim_->settingsDirectory());
        QFile plain(dir + QStringLiteral("/not-a-tty"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        QtSettingsStore mapping(sim_->settingsDirectory());
        mapping.SaveSetting(SimProcess::kApp, "Ports", "COM1",
                            (dir + QStringLiteral("/absent/ttyQX71")).toStdString());
        mapping.SaveSetting(SimProcess::kApp, "Ports", "COM2", plain.fileName().toStdString());
        if (GetParam().silentCom4) {
            silent_ = std::make_unique<PtyPair>(PtyPair::Line::Raw);
            mapping.SaveSetting(SimProcess::kApp, "Ports", "COM" + std::to_string(kSilentPort),
                                silent_->slavePath());
        }

        tool_ = std::make_unique<SimWindow>(sim_->settingsDirectory());
        ASSERT_EQ(tool_->lib().devicePath(kModulePort), sim_->devicePath());
        ASSERT_NO_FATAL_FAILURE(tool_->show());
        noticeLines_ = tool_->monitorLines().size();
    }

    // Tab from the monitor to the auto-detect button, which the mouse cannot reach, and press
    // Space on it.
    void StartScanFromKeyboard() {
        tool_->control("txtMonitor")->setFocus();
        auto* detect = tool_->control<QPushButton>("Command1");
        for (int tabs = 0; tabs < kTabStops && QApplication::focusWidget() != detect; ++tabs)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), detect);
        QTest::keyClick(detect, Qt::Key_Space);
        ASSERT_TRUE(tool_->window().detection()->scanning());
        EXPECT_FALSE(detect->isEnabled());
    }

    bool AwaitScanEnd() {
        return runUntil([&] { return !tool_->window().detection()->scanning(); }, kScanLimit);
    }

    // What the scan wrote, without the monitor's notice lines.
    QStringList ScanLines() const { return tool_->monitorLines().mid(noticeLines_); }

    // Declared before the window, so the window closes its port before the far ends go.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<PtyPair> silent_;
    std::unique_ptr<SimWindow> tool_;
    qsizetype noticeLines_ = 0;
};

TEST_P(DetectOnSimulator, ScanFromKeyboard_FindsTheModuleOnCom3AndSelectsIt) {
    const QString moduleRate = QString::fromUtf8(GetParam().moduleRate);
    // Nothing remembered yet: the list starts without a selection, and the two unopenable ports
    // are not in it.
    const QStringList ports = tool_->listEntries("ComboPort");
    ASSERT_FALSE(ports.isEmpty());
    EXPECT_EQ(ports.first(), QStringLiteral("COM3")) << ports.join(u' ').toStdString();
    if (GetParam().silentCom4) {
        ASSERT_TRUE(ports.contains(QStringLiteral("COM4"))) << ports.join(u' ').toStdString();
    }
    EXPECT_EQ(tool_->shown("ComboPort"), QStringLiteral("<none>"));

    ASSERT_NO_FATAL_FAILURE(StartScanFromKeyboard());

    // While COM3 is under test, a read clicked in the window sends nothing: its button and the
    // port panel's are disabled until the scan is over.
    ASSERT_TRUE(runUntil([&] { return ScanLines().contains(StartEntry(3, "300")); }, kScanLimit));
    EXPECT_FALSE(tool_->control("Command8")->isEnabled());
    EXPECT_FALSE(tool_->control("cmdOpenPort")->isEnabled());
    tool_->click("Command8");
    EXPECT_EQ(tool_->sent(), 0);
    EXPECT_EQ(tool_->window().cycle()->ReplyKind, RequestCycle::kDetecting);

    ASSERT_TRUE(AwaitScanEnd()) << ScanLines().join(u'\n').toStdString();
    const QStringList lines = ScanLines();

    // Each unopenable port: one attempt at 300, failed at once. Then COM3 at every rate the
    // module does not listen at, each waiting its time in vain.
    const qsizetype moduleRateIdx = kBaudList.indexOf(moduleRate);
    QStringList expected = {StartEntry(1, "300"), EndEntry(1, "300", false), StartEntry(2, "300"),
                            EndEntry(2, "300", false)};
    for (const QString& rate : kBaudList.mid(0, moduleRateIdx))
        expected << StartEntry(3, rate) << EndEntry(3, rate, false);
    expected << StartEntry(3, moduleRate);

    // The module answers at once; the port object signals the end of its answer some 150 ms
    // later, past the 100 ms an attempt at 4800 bit/s or faster waits. The attempt is still
    // credited with it: no timeout entry comes first, and no later attempt or port gets it.
    const auto probeReply = CloseRequestFrame(GetParam().probeReply);
    ASSERT_TRUE(probeReply);
    expected << QStringLiteral("收到: ")
             << QStringLiteral("    ") + QString::fromStdString(GetHEXString(*probeReply))
             << EndEntry(3, moduleRate, true) << QStringLiteral("检测完成!");
    EXPECT_EQ(lines, expected);

    // The answering port is selected but neither opened nor remembered, the panel shows the port
    // closed, and the window leaves replies alone until a command button sets ReplyKind.
    EXPECT_EQ(tool_->shown("ComboPort"), QStringLiteral("COM3"));
    EXPECT_TRUE(tool_->control("Command1")->isEnabled());
    EXPECT_FALSE(tool_->window().comm()->PortOpen());
    EXPECT_TRUE(tool_->control("cmdOpenPort")->isEnabled());
    EXPECT_EQ(tool_->window().cycle()->ReplyKind, RequestCycle::kDetecting);
    EXPECT_EQ(tool_->store().GetSetting(SimProcess::kApp, "Config", "ComPort", "<none>"), "<none>");
    EXPECT_TRUE(tool_->messages().empty());

    // The user opens the selected port from the panel and reads channel 1.
    tool_->click("cmdOpenPort");
    ASSERT_TRUE(tool_->window().comm()->PortOpen());
    tool_->click("Command8");
    ASSERT_EQ(tool_->sent(), 1);
    if (GetParam().answersThePanel) {
        ASSERT_TRUE(runUntil([&] { return tool_->received() == 1; }, kReplyLimit));
        bool isNumber = false;
        EXPECT_NEAR(tool_->shown("CH1").toDouble(&isNumber), 25.3, 0.31);
        EXPECT_TRUE(isNumber) << tool_->shown("CH1").toStdString();
    } else {
        // Long enough for a reply to have been taken (about 500 ms after it came).
        EXPECT_FALSE(runUntil([&] { return tool_->received() > 0; }, kQuietWatch));
        EXPECT_EQ(tool_->shown("CH1"), QStringLiteral(" "));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DetectOnSimulator,
                         testing::Values(ScanCase{"ModuleAt9600", "9600",
                                                  "00 03 0A 00 71 00 01 01 05 00 05 00 00", true},
                                         ScanCase{"ModuleAt19200", "19200",
                                                  "00 03 0A 00 71 00 01 01 05 00 06 00 00", false},
                                         // 38400 is the last rate COM3 puts on the line.
                                         ScanCase{"ModuleAt38400_SilentDeviceOnCom4", "38400",
                                                  "00 03 0A 00 71 00 01 01 05 00 07 00 00", false,
                                                  true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

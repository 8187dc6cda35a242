// Failures on a real line, as the window tells them in the traffic monitor: the simulated module
// stopped while the port is open (the device gone, as when an adapter is pulled), and a port that
// another program holds.
#include <gtest/gtest.h>

#include <QSerialPort>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "SimWindow.h"
#include "serial/cComm.h"

namespace e2e {
namespace {

constexpr int kPort = 1;

class LineFaultsOnSimulator : public testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{}, kPort);
        ASSERT_TRUE(sim_->started()) << sim_->error();
        tool_ = std::make_unique<SimWindow>(sim_->settingsDirectory());
        ASSERT_NO_FATAL_FAILURE(tool_->show());
        ASSERT_NO_FATAL_FAILURE(tool_->enter("ComboPort", "COM1"));
    }
    QString device() const { return QString::fromStdString(sim_->devicePath()); }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimWindow> tool_;
};

TEST_F(LineFaultsOnSimulator, ModuleGoneWhileOpen_OneEntryThenFailedSendsAreTold) {
    tool_->click("cmdOpenPort");
    ASSERT_TRUE(tool_->window().comm()->PortOpen());
    const QString lost =
        "串口中断: COM1 (" + device() + "), 设备已断开, 请检查连接后关闭并重新打开串口";

    sim_->stop(SIGTERM);
    ASSERT_TRUE(runUntil([&] { return tool_->entries(lost) > 0; }, 5s))
        << tool_->window().monitorText().toStdString();
    runFor(1s);  // twenty more polls
    EXPECT_EQ(tool_->entries(lost), 1);
    EXPECT_TRUE(tool_->messages().empty());

    tool_->click("Command8");
    const QString failed = "发送失败: COM1 (" + device() + "), 设备已断开";
    ASSERT_TRUE(runUntil([&] { return tool_->entries(failed) > 0; }, 5s))
        << tool_->window().monitorText().toStdString();
    const QStringList lines = tool_->monitorLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3], "发送: ");
    EXPECT_EQ(lines.last(), failed);
}

TEST_F(LineFaultsOnSimulator, PortHeldByAnotherProgram_OpeningFailureNamesIt) {
    QSerialPort other(device());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));

    tool_->click("cmdOpenPort");
    EXPECT_FALSE(tool_->window().comm()->PortOpen());
    EXPECT_EQ(tool_->monitorLines().last(), "打开失败: COM1 (" + device() + "), 被其他程序占用");
    EXPECT_TRUE(tool_->messages().empty());

    other.close();
    tool_->click("cmdOpenPort");
    EXPECT_TRUE(tool_->window().comm()->PortOpen());
}

}  // namespace
}  // namespace e2e

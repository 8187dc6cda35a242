// The window's writes in the audit log: one line per register a button writes, marked sent (the
// window does not wait for a reply), and nothing of it in the window, also when the log cannot be
// written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowFixture.h"
#include "codec/Codec.h"

namespace {

const QString kNotice = QStringLiteral("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n");

std::vector<std::vector<std::string>> LogRows(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string f; std::getline(cells, f, '\t');)
            fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

class WindowAuditTest : public WindowFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(state.isValid());
        if (const char* was = std::getenv("XDG_STATE_HOME"))
            savedState = was;
        ::setenv("XDG_STATE_HOME", state.path().toUtf8().constData(), 1);
        LoadWindow({1}, [](int port) { return "/dev/ttyUSB" + std::to_string(port - 1); });
        window->fields().setListIndex(Field::ComboPort, 0);
        control<QPushButton>("cmdOpenPort")->click();
        ASSERT_TRUE(window->comm()->PortOpen());
    }
    void TearDown() override {
        if (savedState)
            ::setenv("XDG_STATE_HOME", savedState->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::string logPath() const { return state.path().toStdString() + "/qx71tool/audit.log"; }
    void click(const char* button) { control<QPushButton>(button)->click(); }
    // What the window shows after the writes: the notice and each frame sent, no message.
    void expectWindowShowsOnlyTheFramesSent() {
        QString monitor = kNotice;
        for (const ByteArray& frame : lib.writes(1))
            monitor +=
                QStringLiteral("发送: \r\n") + QString::fromStdString(GetHEXString(frame)) + "\r\n";
        EXPECT_EQ(window->monitorText(), monitor);
        EXPECT_TRUE(messages.shown.empty());
    }

    QTemporaryDir state;
    std::optional<std::string> savedState;
};

TEST_F(WindowAuditTest, EachRegisterAButtonWritesIsLoggedAsSentAndReadsAreNot) {
    window->fields().setText(Field::just1, "1.5");
    window->fields().setText(Field::just2, "-2");
    click("Command3");   // offset 1
    click("Command19");  // both offsets in one request
    click("Command8");   // a read
    ASSERT_EQ(lib.writes(1).size(), 3u);

    const auto rows = LogRows(logPath());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "time");
    const struct {
        const char* parameter;
        const char* value;
    } expected[] = {{"offset1", "1.5 °C"}, {"offset1", "1.5 °C"}, {"offset2", "-2.0 °C"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& r = rows[i + 1];
        ASSERT_EQ(r.size(), 13u);
        EXPECT_EQ(r[3], "qx71tool");
        EXPECT_EQ(r[5], "COM1");
        EXPECT_EQ(r[6], "/dev/ttyUSB0");
        EXPECT_EQ(r[7], "0");
        EXPECT_EQ(r[8], "-");  // hardware number: not known to the window
        EXPECT_EQ(r[9], expected[i].parameter);
        EXPECT_EQ(r[10], "-");  // old value: not known to the window
        EXPECT_EQ(r[11], expected[i].value);
        EXPECT_EQ(r[12], "sent");
    }
    expectWindowShowsOnlyTheFramesSent();
}

TEST_F(WindowAuditTest, ALogThatCannotBeWrittenIsSaidOnceOnStandardErrorAndTheWritesGoOut) {
    std::filesystem::create_directories(logPath());  // a folder where the file should be
    window->fields().setText(Field::just1, "1.5");
    ::testing::internal::CaptureStderr();
    click("Command3");
    click("Command3");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lib.writes(1).size(), 2u);
    EXPECT_TRUE(err.starts_with("qx71tool: cannot append to the audit log " + logPath())) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    expectWindowShowsOnlyTheFramesSent();
}

}  // namespace

// The window's writes in the audit log and the records store: one line per register a button
// writes, marked sent (the window does not wait for a reply), one row per register stored before
// the frame leaves, and nothing of it in the window, also when the log or the store cannot be
// written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowFixture.h"
#include "audit/AuditLog.h"
#include "codec/Codec.h"
#include "qx71/Version.h"
#include "store/Store.h"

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

std::vector<qx71::store::WriteRecord> StoredWrites(const std::string& url) {
    auto store = qx71::store::Store::Open(url);
    EXPECT_TRUE(store) << store.error();
    if (!store)
        return {};
    auto writes = store->recentWrites(100);
    EXPECT_TRUE(writes) << writes.error();
    return writes ? *writes : std::vector<qx71::store::WriteRecord>{};
}

class WindowRecordsTest : public WindowAuditTest {
  protected:
    std::string defaultUrl() const {
        return "sqlite:" + recordsHome.path().toStdString() + "/qx71tool/records.db";
    }
    std::string settingsPath() const {
        return recordsHome.path().toStdString() + "/qx71tool/qx71ctl.conf";
    }
    void writeSettings(const std::string& text) const {
        std::filesystem::create_directories(recordsHome.path().toStdString() + "/qx71tool");
        std::ofstream(settingsPath()) << text;
    }
    // A reply of the module to the read of its hardware number, taken after the settle time.
    void readHardware(std::uint16_t number) {
        click("Command36");
        ByteArray reply{0x00, 0x03, 0x02, std::uint8_t(number >> 8), std::uint8_t(number & 0xFF)};
        std::uint8_t lo = 0, hi = 0;
        GetCRC(reply, static_cast<int>(reply.size()), lo, hi);
        reply.push_back(lo);
        reply.push_back(hi);
        lib.feedReceived(1, reply);
        clock.advance(1000);
        ASSERT_EQ(window->fields().text(Field::random_ID), std::to_string(number));
    }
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
        ASSERT_EQ(r.size(), 15u);
        EXPECT_EQ(r[3], "qx71tool");
        EXPECT_EQ(r[5], "COM1");
        EXPECT_EQ(r[6], "/dev/ttyUSB0");
        EXPECT_EQ(r[7], "0");
        EXPECT_EQ(r[8], "-");  // hardware number: not known to the window
        EXPECT_EQ(r[9], expected[i].parameter);
        EXPECT_EQ(r[10], "-");  // old value: not known to the window
        EXPECT_EQ(r[11], expected[i].value);
        EXPECT_EQ(r[12], "sent");
        EXPECT_EQ(r[13], "-");  // operator: the window has no field for one
        EXPECT_EQ(r[14], "-");  // certificate: none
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

TEST_F(WindowRecordsTest, EachRegisterWrittenIsStoredBeforeItsFrameLeavesAndMayHaveHappened) {
    // What the store holds at the moment each frame's bytes are handed to the port.
    std::vector<std::size_t> storedWhenSent;
    lib.onWrite = [&](std::int32_t, const std::vector<std::uint8_t>&) {
        storedWhenSent.push_back(StoredWrites(defaultUrl()).size());
    };
    window->fields().setText(Field::just1, "1.5");
    window->fields().setText(Field::just2, "-2");
    click("Command3");   // offset 1
    click("Command19");  // both offsets in one request
    click("Command8");   // a read
    ASSERT_EQ(lib.writes(1).size(), 3u);
    EXPECT_EQ(storedWhenSent, (std::vector<std::size_t>{1, 3, 3}));

    const auto writes = StoredWrites(defaultUrl());
    ASSERT_EQ(writes.size(), 3u);
    const struct {
        const char* parameter;
        const char* value;
    } expected[] = {{"offset1", "1.5 °C"}, {"offset1", "1.5 °C"}, {"offset2", "-2.0 °C"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qx71::store::Write& w = writes[i].write;
        EXPECT_EQ(w.program, "qx71tool");
        EXPECT_EQ(w.version, std::string(qx71::kVersion));
        EXPECT_EQ(w.bench, qx71::audit::HostName());
        EXPECT_EQ(w.user, qx71::audit::LoginName());
        EXPECT_EQ(w.operatorName, qx71::audit::LoginName());
        EXPECT_EQ(w.port, "COM1");
        EXPECT_EQ(w.station, 0);
        EXPECT_EQ(w.hardware, "");  // no hardware number read
        EXPECT_EQ(w.parameter, expected[i].parameter);
        EXPECT_EQ(w.oldValue, std::nullopt);
        EXPECT_EQ(w.newValue, expected[i].value);
        EXPECT_EQ(w.runId, std::nullopt);
        EXPECT_EQ(w.certificate, std::nullopt);
        // The window does not wait for the answer.
        EXPECT_EQ(writes[i].result, qx71::store::WriteResult::kMayHaveHappened);
        EXPECT_FALSE(writes[i].outcome);
    }
    auto store = qx71::store::Store::Open(defaultUrl());
    ASSERT_TRUE(store) << store.error();
    auto chain = store->verify();
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_TRUE(chain->intact()) << chain->message;
    expectWindowShowsOnlyTheFramesSent();
}

TEST_F(WindowRecordsTest, AWriteThePortFailsIsStoredAsNotSent) {
    window->fields().setText(Field::just1, "1.5");
    lib.setResult("sio_write", ISerialLib::kWriteTimeout);
    click("Command3");
    lib.clearResult("sio_write");
    click("Command3");
    const auto writes = StoredWrites(defaultUrl());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].result, qx71::store::WriteResult::kNoValidReply);
    ASSERT_TRUE(writes[0].outcome);
    EXPECT_EQ(writes[0].outcome->detail, "not sent: the port failed");
    EXPECT_EQ(writes[1].result, qx71::store::WriteResult::kMayHaveHappened);
}

// The store and the bench as qx71ctl chooses them.
TEST_F(WindowRecordsTest, TheStoreIsTheOneQx71ctlUses) {
    const std::string home = recordsHome.path().toStdString();
    const struct {
        const char* name;
        const char* env;       // QX71_STORE: a file under the test's folder
        const char* settings;  // qx71ctl.conf
        const char* file;      // where the row is
        const char* bench;     // empty: the host name
    } cases[] = {
        {"Default", nullptr, "", "qx71tool/records.db", ""},
        {"Settings", nullptr, "# the lab\nstore = sqlite:{}/conf.db\nbench = bench-7\n", "conf.db",
         "bench-7"},
        {"EnvironmentFirst", "env.db", "store = sqlite:{}/conf.db\n", "env.db", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string settings = c.settings;
        if (auto at = settings.find("{}"); at != std::string::npos)
            settings.replace(at, 2, home);
        writeSettings(settings);
        const std::string env = c.env ? "sqlite:" + home + "/" + c.env : std::string();
        ScopedEnv store("QX71_STORE", c.env ? env.c_str() : nullptr);
        // A new window: each opens its store at its first write.
        LoadWindow({1});
        window->fields().setListIndex(Field::ComboPort, 0);
        click("cmdOpenPort");
        window->fields().setText(Field::just1, "1.5");
        click("Command3");

        const std::string url = "sqlite:" + home + "/" + c.file;
        const auto writes = StoredWrites(url);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().write.bench,
                  c.bench[0] ? std::string(c.bench) : qx71::audit::HostName());
        window.reset();
        std::filesystem::remove(url.substr(7));
    }
}

TEST_F(WindowRecordsTest, TheHardwareNumberReadNamesTheUnitUntilThePortIsOpenedAgain) {
    window->fields().setText(Field::just1, "1.5");
    click("Command3");  // before any read: not known
    readHardware(4660);
    click("Command3");
    // Typed into the box, a number is not one read.
    window->fields().setText(Field::random_ID, "17");
    click("Command3");
    window->fields().setText(Field::Slaveaddr, "5");
    click("Command3");  // another station: another unit
    window->fields().setText(Field::Slaveaddr, "0");
    click("cmdClosePort");
    click("cmdOpenPort");
    click("Command3");

    const auto writes = StoredWrites(defaultUrl());
    std::vector<std::string> hardware;
    for (const auto& w : writes)
        hardware.push_back(w.write.hardware);
    EXPECT_EQ(hardware, (std::vector<std::string>{"", "4660", "4660", "", ""}));
}

TEST_F(WindowRecordsTest, AStoreThatCannotBeOpenedIsSaidOnceAndTheWritesGoOut) {
    const std::string folder = recordsHome.path().toStdString() + "/a-folder.db";
    std::filesystem::create_directories(folder);  // a folder where the database should be
    ScopedEnv store("QX71_STORE", ("sqlite:" + folder).c_str());
    window->fields().setText(Field::just1, "1.5");
    ::testing::internal::CaptureStderr();
    click("Command3");
    click("Command3");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lib.writes(1).size(), 2u);
    EXPECT_TRUE(err.starts_with("qx71tool: cannot open the records store sqlite:" + folder +
                                " (from QX71_STORE)"))
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    expectWindowShowsOnlyTheFramesSent();
    // The audit log has them all the same.
    EXPECT_EQ(LogRows(logPath()).size(), 3u);
}

}  // namespace

// The request and reply cycle through the window: a button's request goes out with its CRC and is
// logged, the reply is taken after the line's silence and the settle time, decoded into the
// window's field and logged.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "WindowFixture.h"
#include "codec/Codec.h"
#include "commands/RegisterMap.h"
#include "commands/RequestCycle.h"
#include "detect/DetectionController.h"

namespace {

const QString kNotice = QStringLiteral("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n");
const QString kSendEntry = QStringLiteral("发送: \r\n00 03 00 28 00 01 05 D3\r\n");

ByteArray Frame(ByteArray bytes) {
    std::uint8_t lo = 0, hi = 0;
    GetCRC(bytes, static_cast<int>(bytes.size()), lo, hi);
    bytes.push_back(lo);
    bytes.push_back(hi);
    return bytes;
}

class CycleTest : public WindowFixture {
  protected:
    void SetUp() override { LoadWindow({1}); }
    void openPort() {
        window->fields().setListIndex(Field::ComboPort, 0);
        control<QPushButton>("cmdOpenPort")->click();
        ASSERT_TRUE(window->comm()->PortOpen());
    }
    void click(const char* button) { control<QPushButton>(button)->click(); }
};

TEST_F(CycleTest, ReadButton_SendsFrameWithCrcAndLogsIt) {
    openPort();
    click("Command8");
    EXPECT_EQ(lib.writes(1),
              std::vector<ByteArray>({{0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3}}));
    EXPECT_EQ(window->monitorText(), kNotice + kSendEntry);
    EXPECT_EQ(window->cycle()->ReplyKind, 2);
    EXPECT_EQ(window->fields().text(Field::CH1), " ");
}

TEST_F(CycleTest, Reply_IsDecodedAndLoggedAfterSilenceAndSettleTime) {
    openPort();
    click("Command8");
    const ByteArray reply = Frame({0x00, 0x03, 0x02, 0x01, 0x02});  // 258 tenths
    lib.feedReceived(1, reply);

    // Read at the next 50 ms poll, silence signalled more than 100 ms later, then Timer1's
    // 300 ms: the reply is taken 450 to 500 ms after it arrived.
    clock.advance(440);
    EXPECT_EQ(window->monitorText(), kNotice + kSendEntry);
    EXPECT_EQ(window->fields().text(Field::CH1), " ");

    clock.advance(60);
    EXPECT_EQ(window->monitorText(), kNotice + kSendEntry + "接收: \r\n" +
                                         QString::fromStdString(GetHEXString(reply)) + "\r\n");
    EXPECT_EQ(window->fields().text(Field::CH1), "25.8");
}

// RS-485 adapters that echo what they send: the reception holds the request, then the reply.
TEST_F(CycleTest, ReplyBehindEchoedRequest_IsDecodedAndLoggedAlone) {
    openPort();
    click("Command8");
    const ByteArray reply = Frame({0x00, 0x03, 0x02, 0x01, 0x02});
    ByteArray reception = lib.writes(1).back();
    reception.insert(reception.end(), reply.begin(), reply.end());
    lib.feedReceived(1, reception);
    clock.advance(1000);
    EXPECT_EQ(window->monitorText(), kNotice + kSendEntry + "接收: \r\n" +
                                         QString::fromStdString(GetHEXString(reply)) + "\r\n");
    EXPECT_EQ(window->fields().text(Field::CH1), "25.8");
}

TEST_F(CycleTest, ReplyWithWrongCrc_IsNeitherDecodedNorLogged) {
    openPort();
    click("Command8");
    lib.feedReceived(1, {0x00, 0x03, 0x02, 0x01, 0x02, 0x00, 0x00});
    clock.advance(1000);
    EXPECT_EQ(window->monitorText(), kNotice + kSendEntry);
    EXPECT_EQ(window->fields().text(Field::CH1), " ");
    EXPECT_EQ(lib.pendingRx(1), 0u);
}

TEST_F(CycleTest, ClosedPort_ShowsPortNotOpenAndLogsNothing) {
    click("Command8");
    EXPECT_EQ(messages.shown,
              std::vector<ShownMessage>({{"串口未打开!", MessageIcon::Information, ""}}));
    EXPECT_EQ(window->monitorText(), kNotice);
    EXPECT_EQ(window->cycle()->ReplyKind, 2);
    EXPECT_TRUE(lib.writes(1).empty());
}

TEST_F(CycleTest, ResetButton_PutsZeroInBothOffsetsAndSendsNothing) {
    openPort();
    window->fields().setText(Field::just1, "1.5");
    window->fields().setText(Field::just2, "-3");
    click("Command24");
    EXPECT_EQ(window->fields().text(Field::just1), "0");
    EXPECT_EQ(window->fields().text(Field::just2), "0");
    EXPECT_TRUE(lib.writes(1).empty());
}

TEST_F(CycleTest, RateList_43000MovesTo9600) {
    auto* bt = control<QComboBox>("bt");
    bt->setCurrentIndex(8);
    EXPECT_EQ(bt->currentText(), "9600");
}

TEST_F(CycleTest, InputTestMessage_GoesThroughThePresenter) {
    openPort();
    click("Command51");  // no output channel selected
    EXPECT_EQ(messages.shown,
              std::vector<ShownMessage>({{"请先选择通道\r\n", MessageIcon::None, ""}}));
    EXPECT_TRUE(lib.writes(1).empty());
}

// Without a presenter of its own the window shows a modal box titled with the application's title.
TEST(MessageBoxTest, DefaultPresenter_ShowsModalBoxWithApplicationTitle) {
    ManualClock clock;
    FakeSerialLib lib;
    lib.setPresent({1});
    QTemporaryDir settingsDir;
    QtSettingsStore settings(settingsDir.path().toStdString());
    frmMain window(clock, lib, settings, nullptr, "qx71tool");
    window.Form_Load();

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    window.control<QPushButton>("Command8")->click();
    EXPECT_EQ(title, "QX71 调试软件");
    EXPECT_EQ(text, "串口未打开!");
    EXPECT_EQ(icon, QMessageBox::Information);
}

}  // namespace

namespace {

class FieldBindingTest : public CycleTest {};

TEST_F(FieldBindingTest, ListPositionOutOfRange_IsRefusedAndKeepsTheSelection) {
    auto& fields = window->fields();
    ASSERT_TRUE(fields.setListIndex(Field::DACch, 1));
    EXPECT_EQ(fields.text(Field::DACch), "CH2");
    EXPECT_FALSE(fields.setListIndex(Field::DACch, 2));
    EXPECT_FALSE(fields.setListIndex(Field::DACch, -2));
    EXPECT_EQ(fields.listIndex(Field::DACch), 1);
    EXPECT_EQ(fields.listItem(Field::bt, 8), "43000");
    EXPECT_EQ(fields.listItem(Field::bt, 12), "");
    EXPECT_EQ(fields.listCount(Field::ComboPort), 1);
}

TEST_F(FieldBindingTest, ReadOfSensorType_EmptiesTheEditableListShowingItsPrompt) {
    openPort();
    ASSERT_EQ(control<QComboBox>("sensor_type")->currentText(), "请选择");
    click("Command27");
    EXPECT_EQ(control<QComboBox>("sensor_type")->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>("sensor_type")->currentText(), "");
}

TEST_F(FieldBindingTest, EnterInAnEditableList_DoesNotAddTheTypedText) {
    auto* list = control<QComboBox>("DAC_MODE");
    list->setEditText("xyz");
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(window->fields().listIndex(Field::DAC_MODE), -1);
}

// A scan started from the window: the module answers on COM3, which becomes the list's selection,
// and the auto-detect button is usable again.
TEST_F(FieldBindingTest, AutoDetectScan_SelectsTheAnsweringPortAndEnablesTheButtonAgain) {
    LoadWindow({1, 3});
    lib.onWrite = [this](std::int32_t port, const std::vector<std::uint8_t>&) {
        if (port == 3)
            lib.feedReceived(3, Frame({0x00, 0x03, 0x02, 0x00, 0x01}));
    };
    auto* detect = control<QPushButton>("Command1");
    detect->click();
    EXPECT_FALSE(detect->isEnabled());
    ASSERT_TRUE(clock.advanceUntil([&] { return detect->isEnabled(); }, 120000, 10));
    EXPECT_EQ(control<QComboBox>("ComboPort")->currentText(), "COM3");
    EXPECT_TRUE(window->monitorText().endsWith("检测完成!\r\n"));
    EXPECT_TRUE(window->monitorText().contains("完成检测: COM-3, 波特率 = 300, 通讯正常"));
    EXPECT_EQ(stored(), "<none>");  // selecting the port does not remember it
}

// While a scan runs nothing but the scan reaches the port, ReplyKind or Timer1: the command buttons
// and the port panel's buttons are disabled, so a click on any of them sends nothing and changes
// nothing. Afterwards each has its earlier state back (the port panel shows the port the scan
// closed) and the window reads as before.
TEST_F(FieldBindingTest, ButtonsClickedDuringAScan_DoNothing_AndComeBackAfterIt) {
    LoadWindow({1, 3});
    const ByteArray probe = DetectionController::BuildProbeFrame();
    const ByteArray probeAnswer =
        Frame({0x00, 0x03, 0x0A, 0x00, 0x71, 0x00, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00, 0x00});
    const ByteArray ch1Answer = Frame({0x00, 0x03, 0x02, 0x00, 0xFD});  // 253 tenths
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>& bytes) {
        if (port == 3)
            lib.feedReceived(3, bytes == probe ? probeAnswer : ch1Answer);
    };
    window->fields().setListIndex(Field::ComboPort, 0);
    click("cmdOpenPort");
    ASSERT_TRUE(window->comm()->PortOpen());
    control("Command9")->setEnabled(false);  // a state of its own, which the scan must keep

    QStringList locked = {"cmdOpenPort", "cmdClosePort", "Command1"};
    for (const PanelCommand& row : PanelCommands())
        locked << QString::fromUtf8(row.button.data(), qsizetype(row.button.size()));
    std::map<QString, bool> before;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        before[b->objectName()] = b->isEnabled();

    click("Command1");
    clock.advance(400);  // COM1 at 300 bit/s is under test: open, probe sent, waiting
    ASSERT_TRUE(window->detection()->scanning());
    ASSERT_TRUE(lib.isOpen(1));
    const auto writes = lib.writes(1).size();
    const QString monitor = window->monitorText();
    for (const QString& name : locked) {
        SCOPED_TRACE(name.toStdString());
        auto* button = window->control<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        button->click();
    }
    EXPECT_EQ(lib.writes(1).size(), writes);
    EXPECT_TRUE(lib.isOpen(1)) << "the attempt's port stays open";
    EXPECT_EQ(window->cycle()->ReplyKind, RequestCycle::kDetecting);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(window->monitorText(), monitor);

    ASSERT_TRUE(clock.advanceUntil([&] { return !window->detection()->scanning(); }, 120000, 10));
    EXPECT_TRUE(window->monitorText().contains(
        "收到: \r\n    " + QString::fromStdString(GetHEXString(probeAnswer)) +
        "\r\n完成检测: COM-3, 波特率 = 300, 通讯正常\r\n检测完成!\r\n"));
    EXPECT_FALSE(window->comm()->PortOpen());
    for (const auto& [name, wasEnabled] : before) {
        SCOPED_TRACE(name.toStdString());
        if (name == "cmdOpenPort")
            EXPECT_TRUE(control(name.toUtf8().constData())->isEnabled());  // the port is closed
        else if (name == "cmdClosePort")
            EXPECT_FALSE(control(name.toUtf8().constData())->isEnabled());
        else
            EXPECT_EQ(control(name.toUtf8().constData())->isEnabled(), wasEnabled);
    }

    // The answering port is selected; opened from the panel it reads as before.
    ASSERT_EQ(control<QComboBox>("ComboPort")->currentText(), "COM3");
    click("cmdOpenPort");
    ASSERT_TRUE(window->comm()->PortOpen());
    click("Command8");
    EXPECT_EQ(lib.writes(3).back(), ByteArray({0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3}));
    clock.advance(600);
    EXPECT_EQ(window->fields().text(Field::CH1), "25.3");
}

}  // namespace

// The main window against the simulated module over a real pseudo-terminal: the port opened from
// the port panel through the port mapping, requests and their replies in the traffic monitor,
// every visible read filling its field and every visible write changing the module.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "SimWindow.h"
#include "codec/Codec.h"
#include "commands/RequestCycle.h"
#include "serial/cComm.h"

namespace e2e {
namespace {

// A limit no healthy run comes near: one reply takes about half a second.
constexpr auto kReplyLimit = 5s;

// The request text closed with its CRC, as the monitor shows frames.
QString FrameText(const std::string& withoutCrc) {
    const auto frame = CloseRequestFrame(withoutCrc);
    return frame ? QString::fromStdString(GetHEXString(*frame)) : QStringLiteral("<bad text>");
}

class WindowOnSimulator : public testing::Test {
  protected:
    // The simulator as COM1, the window shown and the port opened from the panel.
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"--temp1", "30.0", "--temp2", "40.0"}, kPort);
        ASSERT_TRUE(sim_->started()) << sim_->error();
        tool_ = std::make_unique<SimWindow>(sim_->settingsDirectory());
        ASSERT_NO_FATAL_FAILURE(tool_->show());

        ASSERT_TRUE(tool_->listEntries("ComboPort").contains(QStringLiteral("COM1")))
            << tool_->listEntries("ComboPort").join(u' ').toStdString();
        ASSERT_NO_FATAL_FAILURE(tool_->enter("ComboPort", "COM1"));
        tool_->click("cmdOpenPort");
        ASSERT_TRUE(tool_->window().comm()->PortOpen());
    }

    // Waits for the next "接收: " entry after `before` of them.
    bool awaitReply(int before) {
        return runUntil([&] { return tool_->received() > before; }, kReplyLimit);
    }

    static constexpr int kPort = 1;
    // Declared before the window, so the window closes its port before the far end goes.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimWindow> tool_;
};

TEST_F(WindowOnSimulator, OpenedFromThePanel_RequestAndReplyLogged) {
    // The panel shows the port open and remembers its position.
    EXPECT_FALSE(tool_->control("ComboPort")->isEnabled());
    EXPECT_FALSE(tool_->control("cmdOpenPort")->isEnabled());
    EXPECT_TRUE(tool_->control("cmdClosePort")->isEnabled());
    const QString position = QString::number(tool_->list("ComboPort")->currentIndex() + 1);
    EXPECT_EQ(tool_->store().GetSetting(SimProcess::kApp, "Config", "ComPort", "<none>"),
              position.toStdString());

    tool_->window().cycle()->SendCommand("00 03 00 28 00 01");
    const QStringList before = tool_->monitorLines();
    ASSERT_GE(before.size(), 2);
    EXPECT_EQ(before.mid(before.size() - 2),
              QStringList({QStringLiteral("发送: "), QStringLiteral("00 03 00 28 00 01 05 D3")}));

    ASSERT_TRUE(awaitReply(0)) << tool_->window().monitorText().toStdString();
    const QStringList after = tool_->monitorLines();
    ASSERT_EQ(after.size(), before.size() + 2);
    EXPECT_EQ(after[before.size()], QStringLiteral("接收: "));
    // Channel 1 at 30.0 degrees, drifting by up to 0.3: 297 to 303 tenths.
    const auto reply = GetByteArrForHexString(after.last().toStdString(), " ");
    ASSERT_TRUE(reply && reply->size() == 7) << after.last().toStdString();
    EXPECT_TRUE(CheckCRC(*reply, 7));
    EXPECT_EQ(GetHEXString(std::span(*reply).first(3)), "00 03 02");
    EXPECT_NEAR((*reply)[3] * 256 + (*reply)[4], 300, 3);
    EXPECT_TRUE(tool_->messages().empty());
}

// ---------------------------------------------------------------------------------------------
// Every visible button, in one run of the module: writes first, then the reads that show them.

struct Input {
    const char* control;
    const char* text;  // typed into a box, or the list entry picked
};

struct Shown {
    const char* control;
    const char* text;
    double tolerance = 0;  // > 0: a number within this distance of text
};

struct Step {
    const char* what;
    std::vector<Input> inputs;
    // Clicked; or, for registers no button reads, nullptr and `request` sent through the cycle.
    const char* button;
    std::string request;
    std::vector<Shown> shown;
    // The module's reply without its CRC, for writes (the module's echo) and raw reads; empty
    // when the fields tell enough.
    std::string reply;
};

// The module starts with channel 1 at 30.0 and channel 2 at 40.0 degrees; both drift by up to
// 0.3 and add their offsets. Its module temperature drifts around 23.0 by up to 0.4.
const std::vector<Step> kPanelSteps = {
    // Offsets, "偏移值设置": 1.5 is 15 tenths (00 0F), -2.5 is -25 (FF E7).
    {"offset 1 written", {{"just1", "1.5"}}, "Command3", "", {}, "00 06 01 F4 00 0F"},
    {"offset 2 written", {{"just2", "-2.5"}}, "Command13", "", {}, "00 06 01 F5 FF E7"},
    {"offset 1 read", {}, "Command2", "", {{"just1", "1.5"}}, ""},
    {"offset 2 read", {}, "Command14", "", {{"just2", "-2.5"}}, ""},
    {"both offsets written",
     {{"just1", "0.7"}, {"just2", "-1.2"}},
     "Command19",
     "",
     {},
     "00 10 01 F4 00 02"},
    {"both offsets read",
     {{"just1", "9"}, {"just2", "9"}},
     "Command22",
     "",
     {{"just1", "0.7"}, {"just2", "-1.2"}},
     ""},

    // Temperatures, "实时温度(℃)", with the offsets above: 30.0 + 0.7 and 40.0 - 1.2.
    {"channel 1 read", {}, "Command8", "", {{"CH1", "30.7", 0.31}}, ""},
    {"channel 2 read", {}, "Command9", "", {{"CH2", "38.8", 0.31}}, ""},
    {"both channels read", {}, "Command12", "", {{"CH1", "30.7", 0.31}, {"CH2", "38.8", 0.31}}, ""},
    {"module temperature read", {}, "Command25", "", {{"NtcTemp", "23", 0.41}}, ""},

    // Sensor type, "传感器类型设置": K is code 10 hex.
    {"sensor type written", {{"sensor_type", "K"}}, "Command26", "", {}, "00 06 00 07 00 10"},
    {"sensor type read", {{"sensor_type", "PT100"}}, "Command27", "", {{"sensor_type", "K"}}, ""},

    // Output limits, "模拟量输出设置", in whole tenths: 150 is 1500 (05 DC), 250 is 2500 (09 C4),
    // -20 is -200 (FF 38), and 12.5 rounds to 12 first, so 120 (00 78) goes out.
    {"upper limit 1 written",
     {{"DACch", "CH1"}, {"ADCOUT1_H", "150"}},
     "Command51",
     "",
     {},
     "00 06 02 1C 05 DC"},
    {"upper limit 2 written",
     {{"DACch", "CH2"}, {"ADCOUT1_H", "250"}},
     "Command51",
     "",
     {},
     "00 06 02 1D 09 C4"},
    {"upper limit 1 read", {{"DACch", "CH1"}}, "Command50", "", {{"ADCOUT1_H", "150"}}, ""},
    {"upper limit 2 read", {{"DACch", "CH2"}}, "Command50", "", {{"ADCOUT1_H", "250"}}, ""},
    {"lower limit 1 written",
     {{"DACch", "CH1"}, {"ADCOUT1_L", "-20"}},
     "Command53",
     "",
     {},
     "00 06 02 30 FF 38"},
    {"lower limit 2 written, its decimal part lost",
     {{"DACch", "CH2"}, {"ADCOUT1_L", "12.5"}},
     "Command53",
     "",
     {},
     "00 06 02 31 00 78"},
    {"lower limit 1 read", {{"DACch", "CH1"}}, "Command52", "", {{"ADCOUT1_L", "-20"}}, ""},
    {"lower limit 2 read", {{"DACch", "CH2"}}, "Command52", "", {{"ADCOUT1_L", "12"}}, ""},

    // Output mode: channel 2 to position 1; channel 1 keeps the module's default 0.
    {"output mode 2 written",
     {{"DACch", "CH2"}, {"DAC_MODE", "4~20MA/2~10V"}},
     "Command41",
     "",
     {},
     "00 06 02 45 00 01"},
    {"output mode 1 read", {{"DACch", "CH1"}}, "Command40", "", {{"DAC_MODE", "0~20MA/0~10V"}}, ""},
    {"output mode 2 read", {{"DACch", "CH2"}}, "Command40", "", {{"DAC_MODE", "4~20MA/2~10V"}}, ""},

    // Full-scale correction: sent raw, shown in tenths, so 100 reads back as 10 and -35 (FF DD)
    // as -3.5.
    {"full scale 1 written",
     {{"DACch", "CH1"}, {"DAC_FULL", "100"}},
     "Command28",
     "",
     {},
     "00 06 01 B8 00 64"},
    {"full scale 2 written",
     {{"DACch", "CH2"}, {"DAC_FULL", "-35"}},
     "Command28",
     "",
     {},
     "00 06 01 B9 FF DD"},
    {"full scale 1 read", {{"DACch", "CH1"}}, "Command18", "", {{"DAC_FULL", "10"}}, ""},
    {"full scale 2 read", {{"DACch", "CH2"}}, "Command18", "", {{"DAC_FULL", "-3.5"}}, ""},

    // Output value, raw: 4000 is 0F A0. No button reads it back, so the register is read through
    // the request cycle; ReplyKind is still 0 from the write, so the reply is only logged.
    {"output value 2 written",
     {{"DACch", "CH2"}, {"DACOUTDATA", "4000"}},
     "Command17",
     "",
     {},
     "00 06 01 A5 0F A0"},
    {"output value 2 read raw", {}, nullptr, "00 03 01 A5 00 01", {}, "00 03 02 0F A0"},
    {"output value 1 untouched", {}, nullptr, "00 03 01 A4 00 01", {}, "00 03 02 00 00"},

    // Debug mode: register 0x010A reads 1 while the module is in it. Long past the module's
    // first 2 s, so entering it leaves the line settings alone.
    {"debug mode entered", {}, "Command16", "", {}, "00 06 01 0A 7B 2C"},
    {"debug mode read raw", {}, nullptr, "00 03 01 0A 00 01", {}, "00 03 02 00 01"},
    {"debug mode left", {}, "Command38", "", {}, "00 06 01 0A 9D 58"},
    {"debug mode read raw again", {}, nullptr, "00 03 01 0A 00 01", {}, "00 03 02 00 00"},
};

TEST_F(WindowOnSimulator, EveryPanelButton_WritesReachTheModuleAndReadsFillTheirFields) {
    for (const Step& step : kPanelSteps) {
        SCOPED_TRACE(step.what);
        for (const Input& input : step.inputs)
            ASSERT_NO_FATAL_FAILURE(tool_->enter(input.control, input.text));

        // One request at a time: the next goes out only once this reply has been taken.
        const int sent = tool_->sent();
        const int received = tool_->received();
        if (step.button) {
            ASSERT_NO_FATAL_FAILURE(tool_->click(step.button));
        } else {
            tool_->window().cycle()->SendCommand(step.request);
        }
        ASSERT_EQ(tool_->sent(), sent + 1)
            << "nothing sent; messages: " << tool_->messages().size();
        ASSERT_TRUE(awaitReply(received)) << tool_->window().monitorText().toStdString();

        if (!step.reply.empty()) {
            EXPECT_EQ(tool_->lastReceived(), FrameText(step.reply));
        }
        for (const Shown& s : step.shown) {
            const QString text = tool_->shown(s.control);
            if (s.tolerance > 0) {
                bool isNumber = false;
                const double value = text.toDouble(&isNumber);
                EXPECT_TRUE(isNumber) << s.control << ": " << text.toStdString();
                EXPECT_NEAR(value, std::atof(s.text), s.tolerance) << s.control;
            } else {
                EXPECT_EQ(text, QString::fromUtf8(s.text)) << s.control;
            }
        }
    }
    EXPECT_TRUE(tool_->messages().empty());
    EXPECT_EQ(tool_->received(), static_cast<int>(kPanelSteps.size()));
}

}  // namespace
}  // namespace e2e

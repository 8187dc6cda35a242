// Detection as the main window runs it, without widgets: the request cycle (constructed first, so
// its Timer1 handling comes first on every tick), a real serial port object over the scripted
// library, the plain field model and a monitor that notes the virtual time of each entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FakeSerialLib.h"
#include "codec/Codec.h"
#include "commands/FieldModel.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "detect/DetectionController.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

namespace {

using Entry = std::pair<std::int64_t, std::string>;  // (ms after the click, monitor entry)

// Fixed bytes, so the frame that BuildProbeFrame computes is compared with something it did not
// produce itself.
const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// AnswerAt feeds this in one piece, without looking at the bytes that were written to the port.
const ByteArray kAnswer = {0x00, 0x03, 0x0A, 0x00, 0xFA, 0x01, 0x2C, 0x00,
                           0xC8, 0x00, 0x00, 0x00, 0x01, 0x50, 0x8D};

// Entries are stamped with the clock's absolute time. That equals the time since the click only
// when the click comes at time 0; a test that clicks later has to add the click's time to its
// expected entries.
struct TimedMonitor : IMonitor {
    explicit TimedMonitor(ManualClock& c) : clock(c) {}
    void AddMonitorLine(const std::string& text) override {
        entries.emplace_back(clock.now(), text);
        // The entry is stored before the hook runs, so it is kept even when the hook destroys the
        // controller that wrote it.
        if (onEntry)
            onEntry(text);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.second);
        return out;
    }
    ManualClock& clock;
    std::vector<Entry> entries;
    std::function<void(const std::string&)> onEntry;
};

// Only the number of messages is kept, which is enough to show that a scan raises none.
struct CountingMessages : IMessagePresenter {
    int shown = 0;
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override { ++shown; }
};

std::string Started(int port, int rate) {
    return "开始检测: COM-" + std::to_string(port) + ", 波特率 = " + std::to_string(rate);
}
// False stands for a port that refused to open as well as for one that stayed silent: COM-2 at 300
// gets the same ending as COM-1 at 300 after its 1200 ms.
std::string Ended(int port, int rate, bool ok) {
    return "完成检测: COM-" + std::to_string(port) + ", 波特率 = " + std::to_string(rate) + ", " +
           (ok ? "通讯正常" : "通讯超时");
}
std::string Received(const ByteArray& bytes) {
    return "收到: \r\n    " + GetHEXString(bytes);
}

// Member order matters here. The cycle takes references to the port, timer, fields, monitor and
// messages, so it is declared after them. The controller comes last and is therefore destroyed
// first, while everything it refers to, including the lists its callbacks write to, still exists.
class DetectionControllerTest : public ::testing::Test {
  public:  // the parameter tables below reach into the bench
    DetectionControllerTest() {
        Timer1->setInterval(300);  // the window design
        comm.InitObject(*pollTimer);
        cycle.AllowMonitor = false;  // the detection entries are written regardless
        fields.setListItems(Field::ComboPort, {"COM1", "COM2", "COM3", "COM4"});
        // Position 1 is COM2, so a selection that moves to COM3 can be told from one left alone.
        fields.setListIndex(Field::ComboPort, 1);
        controller = std::make_unique<DetectionController>(
            comm, *Timer1, cycle, fields, monitor, clock,
            [this](bool scanning) { panel.push_back(scanning ? "locked" : "unlocked"); },
            [this] {
                panel.push_back("SetButtonState");
                // The port state is sampled inside the callback, because a look after the scan
                // could not tell whether the port was already closed when the panel was refreshed.
                portShownOpen.push_back(comm.PortOpen());
            });
    }

    // Replaces any earlier write handler. The answer is fed from within the write itself, so it is
    // on the line at the very instant of the probe, and each later probe at the same port and rate
    // is answered too.
    void AnswerAt(std::int32_t port, std::int32_t rate) {
        lib.onWrite = [this, port, rate](std::int32_t p, const std::vector<std::uint8_t>&) {
            if (p == port && lib.lineRate(p) == rate)
                lib.feedReceived(p, kAnswer);
        };
    }

    ManualClock clock;
    FakeSerialLib lib;
    std::unique_ptr<ITimer> pollTimer = clock.createTimer();  // timerPCComm
    std::unique_ptr<ITimer> Timer1 = clock.createTimer();
    cComm comm{lib, clock};
    FieldModel fields;
    TimedMonitor monitor{clock};
    CountingMessages messages;
    RequestCycle cycle{comm, *Timer1, fields, monitor, messages};
    std::vector<std::string> panel;   // the window's commands locked, unlocked and refreshed
    std::vector<bool> portShownOpen;  // PortOpen as the port panel saw it when refreshed
    // Held by pointer so that a test can destroy it in the middle of a scan, as closing the window
    // does.
    std::unique_ptr<DetectionController> controller;
};

}  // namespace

TEST(DetectionProbe, IsTheReadOfFiveRegistersClosedWithItsCrc) {
    EXPECT_EQ(DetectionController::BuildProbeFrame(), kProbe);
}

TEST_F(DetectionControllerTest, Click_ClearsFieldsClosesThePortAndProbesCom1At300After300ms) {
    lib.setPresent({1});
    // The port, two fields and the reply kind are all given values that differ from those expected
    // after the click, so that each check below proves a change.
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    fields.setText(Field::CH1, "21.5");
    fields.setListIndex(Field::bt, 5);
    cycle.ReplyKind = 3;

    controller->Command1_Click();

    // A cleared text field holds one space, not an empty string.
    EXPECT_EQ(fields.text(Field::CH1), " ");
    EXPECT_EQ(fields.listIndex(Field::bt), 0);
    EXPECT_EQ(fields.text(Field::just1), " ");
    EXPECT_EQ(fields.text(Field::fhGPRSaddr), " ");
    EXPECT_EQ(panel, std::vector<std::string>{"locked"});
    EXPECT_EQ(cycle.ReplyKind, RequestCycle::kDetecting);
    EXPECT_TRUE(controller->scanning());
    EXPECT_FALSE(comm.PortOpen()) << "closed without a message";
    EXPECT_TRUE(portShownOpen.empty()) << "the click does not refresh the port panel";

    // Stopping one millisecond short shows that nothing is announced early; the next millisecond
    // brings the first attempt.
    clock.advance(299);
    EXPECT_TRUE(monitor.entries.empty());
    clock.advance(1);
    EXPECT_EQ(monitor.entries, (std::vector<Entry>{{300, Started(1, 300)}}));
    EXPECT_EQ(lib.writes(1).back(), kProbe);
    // The rate is that of the first attempt, no longer the 9600 with which the port was opened
    // before the click.
    EXPECT_EQ(lib.lineRate(1), 300);
}

TEST_F(DetectionControllerTest, SilentCom1AbsentCom2To16_EveryAttemptTimedOutThenScanComplete) {
    lib.setPresent({1});
    // Waiting time of each rate that goes on the line, for the eight-byte probe.
    const std::vector<std::pair<int, int>> waits = {{300, 1200},  {600, 600},  {1200, 300},
                                                    {2400, 150},  {4800, 100}, {9600, 100},
                                                    {19200, 100}, {38400, 100}};
    std::vector<Entry> expected;
    std::int64_t t = 300;
    // Each attempt ends after its wait and the next starts 10 ms later: 300 to 1500, 1510 to 2110,
    // and so on. The waits add up to 2650 ms and the eight pauses to 80, so t is 3030 after the
    // loop.
    for (const auto& [rate, wait] : waits) {
        expected.emplace_back(t, Started(1, rate));
        t += wait;
        expected.emplace_back(t, Ended(1, rate, false));
        t += 10;
    }
    // A refused attempt takes no time, so only the 10 ms pauses count. One refusal gives up the
    // whole port: COM1 is not tried above 56000, and ports 2 to 16 are tried at 300 only. Sixteen
    // refusals from 3030 on put the closing entry at 3190.
    for (const auto& [port, rate] : std::vector<std::pair<int, int>>{{1, 56000},
                                                                     {2, 300},
                                                                     {3, 300},
                                                                     {4, 300},
                                                                     {5, 300},
                                                                     {6, 300},
                                                                     {7, 300},
                                                                     {8, 300},
                                                                     {9, 300},
                                                                     {10, 300},
                                                                     {11, 300},
                                                                     {12, 300},
                                                                     {13, 300},
                                                                     {14, 300},
                                                                     {15, 300},
                                                                     {16, 300}}) {
        expected.emplace_back(t, Started(port, rate));  // refused at once
        expected.emplace_back(t, Ended(port, rate, false));
        t += 10;
    }
    expected.emplace_back(t, "检测完成!");

    // Read from inside the closing entry because the engine is released once the scan is over, as
    // the null check below shows. The value 17 is one past the last port tried.
    std::int32_t comPortAtTheEnd = -1;
    monitor.onEntry = [&](const std::string& text) {
        if (text == "检测完成!")
            comPortAtTheEnd = controller->engine()->ComPort();
    };
    controller->Command1_Click();
    clock.advance(60000);

    EXPECT_EQ(monitor.entries, expected);
    EXPECT_EQ(comPortAtTheEnd, 17);
    EXPECT_FALSE(controller->scanning());
    EXPECT_EQ(controller->engine(), nullptr);
    // The order counts: the commands are unlocked first and the port panel is refreshed after
    // that, once each.
    EXPECT_EQ(panel, (std::vector<std::string>{"locked", "unlocked", "SetButtonState"}));
    EXPECT_EQ(portShownOpen, std::vector<bool>{false});
    EXPECT_FALSE(Timer1->isEnabled());
    // The pause between attempts stays set when the ports run out, whereas a scan that ends with a
    // reply leaves 300.
    EXPECT_EQ(Timer1->interval(), 10);
    EXPECT_EQ(cycle.ReplyKind, RequestCycle::kDetecting);
    EXPECT_EQ(fields.listIndex(Field::ComboPort), 1) << "no reply, selection unchanged";
    EXPECT_EQ(messages.shown, 0);
}

// The module answers on COM3 at 300 bit/s; ComboPort lists the ports found when the window loaded.
struct ListCase {
    const char* name;
    std::vector<std::string> listed;
    std::set<std::int32_t> present;
    int selectedAfter;  // ComboPort starts at position 1
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyOnCom3 : public DetectionControllerTest,
                    public ::testing::WithParamInterface<ListCase> {};

TEST_P(ReplyOnCom3, ScanEndsAtTheReplyAndSelectsTheAnsweringPort) {
    const auto& c = GetParam();
    fields.setListItems(Field::ComboPort, c.listed);
    // Set again after the list was replaced, so every case starts from position 1 of its own list:
    // COM2, COM4 and COM2 in turn.
    fields.setListIndex(Field::ComboPort, 1);
    lib.setPresent(c.present);
    AnswerAt(3, 300);
    bool openWhenReceived = true;
    // The port must already be closed when the received bytes are reported; the starting value
    // true makes the check fail if no such entry comes.
    monitor.onEntry = [&](const std::string& text) {
        if (text.starts_with("收到"))
            openWhenReceived = comm.PortOpen();
    };

    controller->Command1_Click();
    clock.advance(60000);

    const auto texts = monitor.texts();
    ASSERT_GE(texts.size(), 4u);
    // Only the last four entries are compared, since the earlier ones depend on the case: COM1 and
    // COM2 go through all their rates when present and are refused at once when absent. The size
    // check above keeps end() - 4 within the list.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
              (std::vector<std::string>{Started(3, 300), Received(kAnswer), Ended(3, 300, true),
                                        "检测完成!"}));
    EXPECT_FALSE(openWhenReceived);
    EXPECT_EQ(fields.listIndex(Field::ComboPort), c.selectedAfter);
    EXPECT_FALSE(controller->scanning());
    EXPECT_EQ(panel, (std::vector<std::string>{"locked", "unlocked", "SetButtonState"}));
    EXPECT_EQ(portShownOpen, std::vector<bool>{false});
    EXPECT_FALSE(Timer1->isEnabled());
    EXPECT_EQ(Timer1->interval(), 300);
}

// The selection follows the port's name and not its number: COM3 is at position 2 in the first
// list but at 0 in the second, where the selection moves back from 1.
INSTANTIATE_TEST_SUITE_P(
    Detection, ReplyOnCom3,
    ::testing::Values(
        ListCase{"Com1ToCom4Listed", {"COM1", "COM2", "COM3", "COM4"}, {1, 2, 3, 4}, 2},
        ListCase{"Com3AndCom4Listed", {"COM3", "COM4"}, {3, 4}, 0},
        // COM3 failed to open at load but answers now: the selection stays.
        ListCase{"Com3NotListed", {"COM1", "COM2"}, {1, 2, 3}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The module answers at a rate whose attempt waits only 100 ms, less than the port object takes to
// signal the end of the answer: the monitor still credits the answer to that attempt, which is not
// first reported timed out, and the answering port is selected, not a later one.
struct FastReplyCase {
    const char* name;
    std::int32_t rate;
    std::set<std::int32_t> present;
};
void PrintTo(const FastReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class FastReplyOnCom3 : public DetectionControllerTest,
                        public ::testing::WithParamInterface<FastReplyCase> {};

TEST_P(FastReplyOnCom3, CreditedToTheRateThatAnsweredAndCom3Selected) {
    const auto& c = GetParam();
    lib.setPresent(c.present);
    AnswerAt(3, c.rate);

    controller->Command1_Click();
    clock.advance(60000);

    const auto texts = monitor.texts();
    const auto started = std::find(texts.begin(), texts.end(), Started(3, c.rate));
    ASSERT_NE(started, texts.end());
    // Everything from the start of the answering attempt to the end of the list is compared, so a
    // timeout reported first, or a further attempt after it, would make the lists differ.
    EXPECT_EQ(std::vector<std::string>(started, texts.end()),
              (std::vector<std::string>{Started(3, c.rate), Received(kAnswer),
                                        Ended(3, c.rate, true), "检测完成!"}));
    // The text of the selected item is compared, not its position, so the check does not depend on
    // how the list is arranged.
    EXPECT_EQ(fields.listItem(Field::ComboPort, fields.listIndex(Field::ComboPort)), "COM3");
}

// With a silent COM4 present, an attempt closed too early at 38400 would let the scan move on to a
// port that opens, and the answer from COM3 could be credited there.
INSTANTIATE_TEST_SUITE_P(Detection, FastReplyOnCom3,
                         ::testing::Values(FastReplyCase{"At9600", 9600, {3}},
                                           // 38400 is the last rate COM3 puts on the line.
                                           FastReplyCase{"At38400_SilentCom4", 38400, {3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionControllerTest, SecondScan_NewEngineFromCom1At300And300msAfterItsClick) {
    lib.setPresent({1});
    AnswerAt(1, 300);
    controller->Command1_Click();
    clock.advance(5000);
    ASSERT_FALSE(controller->scanning());
    ASSERT_EQ(monitor.texts().back(), "检测完成!");

    // The module falls silent; the window's Timer1 handling still comes before the new engine's.
    lib.onWrite = nullptr;
    // Clearing the entries does not turn the clock back, so the expected times below are counted
    // from clickAt.
    monitor.entries.clear();
    const std::int64_t clickAt = clock.now();
    controller->Command1_Click();
    // Just long enough to see the first attempt start at 300, time out at 1500 and give way to the
    // next rate at 1510.
    clock.advance(1510);

    EXPECT_EQ(monitor.entries, (std::vector<Entry>{{clickAt + 300, Started(1, 300)},
                                                   {clickAt + 1500, Ended(1, 300, false)},
                                                   {clickAt + 1510, Started(1, 600)}}));
    // A first engine that was still subscribed would make this three.
    EXPECT_EQ(comm.OnComm.listenerCount(), 2u) << "the request cycle and the new engine only";
}

// Closing the window mid-scan releases the engine: no AllOK, no further entries, no crash.
struct CloseCase {
    const char* name;
    // Called before the click with the bench and its controller pointer. Hooks planted here may
    // keep references to both, as they belong to the fixture and outlive the scan.
    std::function<void(DetectionControllerTest&, std::unique_ptr<DetectionController>&)> arrange;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowClosedMidScan : public DetectionControllerTest,
                            public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowClosedMidScan, EngineReleasedQuietly) {
    lib.setPresent({1});
    GetParam().arrange(*this, controller);
    controller->Command1_Click();
    // The first attempt at 300 bit/s waits from 300 to 1500 ms, so a controller still alive at
    // 1000 is released in the middle of that wait.
    clock.advance(1000);
    controller.reset();  // when the case has not done it already
    const auto entries = monitor.entries.size();
    clock.advance(60000);

    EXPECT_EQ(monitor.entries.size(), entries);
    // Release does not call back into the window: the commands are not unlocked and the port panel
    // is not refreshed.
    EXPECT_EQ(panel, std::vector<std::string>{"locked"});
    EXPECT_EQ(comm.OnComm.listenerCount(), 1u) << "the request cycle only";
    EXPECT_FALSE(Timer1->isEnabled()) << "stopped by the window's own handling";
}

INSTANTIATE_TEST_SUITE_P(
    Detection, WindowClosedMidScan,
    ::testing::Values(
        CloseCase{"WhileAwaitingAReply", [](auto&, auto&) {}},
        // The engine processes pending events while it changes ports; the close comes in there.
        CloseCase{"WhileTheEngineProcessesEvents",
                  [](DetectionControllerTest& t, std::unique_ptr<DetectionController>& c) {
                      // The hook holds back until events have been processed at least once, so the
                      // controller is not released before the scan gets that far. Later runs find
                      // the pointer already null and do nothing.
                      t.clock.setPendingWork([&t, &c] {
                          if (t.clock.doEventsCalls() > 0)
                              c.reset();
                      });
                  }},
        CloseCase{"WhileAnAttemptIsAnnounced",
                  [](DetectionControllerTest& t, std::unique_ptr<DetectionController>& c) {
                      // The reset runs inside the monitor call that announces the attempt, so the
                      // controller and its engine are destroyed while their own calls are still on
                      // the stack and must not touch their members on the way out.
                      t.monitor.onEntry = [&c](const std::string& text) {
                          if (text.starts_with("开始检测"))
                              c.reset();
                      };
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

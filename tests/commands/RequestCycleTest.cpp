// The request and reply cycle on a real serial port object over the scripted library, in virtual
// time: sending and its log entry, the settle time before a reply is taken, and what is dropped.
#include <gtest/gtest.h>

#include "CommandBench.h"
#include "commands/RegisterMap.h"

namespace {

using F = Field;

// The data word 0x00FD is 253 in tenths of a degree, hence 25.3. WithCrc adds the two CRC bytes,
// so the frame on the line is 00 03 02 00 FD 44 05, seven bytes.
const ByteArray kCh1Reply = WithCrc({0x00, 0x03, 0x02, 0x00, 0xFD});  // 25.3
const ByteArray kCh2Reply = WithCrc({0x00, 0x03, 0x02, 0x00, 0xFA});  // 25

class RequestCycleTest : public CommandBench, public testing::Test {
  protected:
    // Counts accepted replies through their log entries. A dropped reception leaves no entry, so
    // this count tells the two apart without looking into the cycle.
    std::size_t received() const {
        std::size_t n = 0;
        for (const auto& line : monitor.lines)
            n += line.starts_with("接收: ") ? 1 : 0;
        return n;
    }
    // The bytes only wait in the scripted library. Nothing takes them until the virtual clock is
    // advanced past the poll, the silence and the settle time.
    void reply(const ByteArray& bytes) { lib.feedReceived(kPort, bytes); }
    // In these tests Command8 asks for CH1 and sets the kind to 2, and Command9 asks for CH2. The
    // click also blanks its field to a single space, which is why " " means "no reply decoded
    // yet".
    void click(const char* button) { RunPanelCommand(button, *cycle, fields, messages); }
};

TEST_F(RequestCycleTest, SendCommand_WritesFrameWithCrcAndLogsIt) {
    cycle->SendCommand("00 03 00 28 00 01");

    EXPECT_EQ(lib.writes(kPort),
              (std::vector<ByteArray>{{0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3}}));
    EXPECT_EQ(monitor.lines, std::vector<std::string>{"发送: \r\n00 03 00 28 00 01 05 D3"});
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RequestCycleTest, SendCommand_MonitorOff_SendsWithoutLogging) {
    cycle->AllowMonitor = false;
    cycle->SendCommand("00 03 00 28 00 01");
    EXPECT_EQ(lib.writes(kPort).size(), 1u);
    EXPECT_TRUE(monitor.lines.empty());
}

TEST_F(RequestCycleTest, SendCommand_TextThatIsNotHex_SendsShowsAndLogsNothing) {
    // One text for each way to be wrong: a letter that is no hex digit, a double space, no text,
    // and a group of three digits. None may send even the part that could be read.
    for (const char* text : {"00 03 0G", "00  03", "", "00 100"}) {
        cycle->SendCommand(text);
    }
    EXPECT_TRUE(lib.writes(kPort).empty());
    EXPECT_TRUE(monitor.lines.empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RequestCycleTest, PortClosed_ShowsMessageLogsNothingButKindAndFieldChange) {
    comm->CloseComm();
    // A value is put in first so that the blanking by the click can be seen, although the request
    // itself never leaves.
    fields.setText(F::CH1, "25.3");

    click("Command8");

    EXPECT_EQ(messages.shown,
              (std::vector<ShownMessage>{{"串口未打开!", MessageIcon::Information, ""}}));
    EXPECT_TRUE(lib.writes(kPort).empty());
    EXPECT_TRUE(monitor.lines.empty());
    EXPECT_EQ(cycle->ReplyKind, 2);
    EXPECT_EQ(fields.text(F::CH1), " ");
}

// Offset of the reply's arrival after a poll tick: the poll reads it up to 50 ms later, OnComm
// comes 150 ms after that read, and Timer1 adds 300 ms: 450 to 500 ms in all.
class ReplyTiming : public RequestCycleTest, public testing::WithParamInterface<int> {};

TEST_P(ReplyTiming, ReplyDecodedAndLogged450To500MsAfterItsLastByte) {
    click("Command8");
    clock.advance(GetParam());
    const auto arrived = clock.now();
    reply(kCh1Reply);

    // The clock stops as soon as the entry appears, so the elapsed time is that of the log entry.
    // The 1000 ms are only the limit for giving up.
    ASSERT_TRUE(clock.advanceUntil([&] { return received() == 1; }, 1000));
    const auto elapsed = clock.now() - arrived;
    EXPECT_GE(elapsed, 450);
    EXPECT_LE(elapsed, 500);
    EXPECT_EQ(fields.text(F::CH1), "25.3");
    EXPECT_EQ(monitor.lines.back(), "接收: \r\n" + GetHEXString(kCh1Reply));
    // The timer must be off once the reply is taken, or it would tick again over a buffer that
    // holds no new reply.
    EXPECT_FALSE(Timer1->isEnabled());
}

// The offsets cover one 50 ms poll period: its start, just after it, its middle and its last
// millisecond.
INSTANTIATE_TEST_SUITE_P(RequestCycle, ReplyTiming, testing::Values(0, 1, 25, 49),
                         [](const auto& info) { return "Phase" + std::to_string(info.param); });

TEST_F(RequestCycleTest, DecodedBeforeLoggedAndBothAfterSettleTimeOnly) {
    click("Command8");
    reply(kCh1Reply);
    // One millisecond short of the earliest time, 450 ms. The 51 ms that follow make 500, the
    // latest, so the result holds wherever the poll ticks fall.
    clock.advance(449);
    EXPECT_EQ(fields.text(F::CH1), " ");
    EXPECT_EQ(received(), 0u);
    clock.advance(51);
    EXPECT_EQ(fields.text(F::CH1), "25.3");
    EXPECT_EQ(received(), 1u);
}

TEST_F(RequestCycleTest, OneByteReception_DroppedSilentlyAndBufferEmptied) {
    click("Command8");
    reply({0x00});
    clock.advance(600);

    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(fields.text(F::CH1), " ");
    EXPECT_EQ(comm->DataLen(), 0);
    // The dropped byte is gone from the port's buffer but can still be seen as the last reception.
    EXPECT_EQ(cycle->ReplyBytes(), ByteArray{0x00});

    // Nothing of it is left to spoil the next reply.
    reply(kCh1Reply);
    clock.advance(600);
    EXPECT_EQ(fields.text(F::CH1), "25.3");
}

TEST_F(RequestCycleTest, WrongCrc_DroppedSilentlyAndBufferEmptied) {
    click("Command8");
    ByteArray bad = kCh1Reply;
    // One flipped bit turns the last CRC byte from 05 into 04; the data still reads 25.3, so only
    // the CRC check can reject it.
    bad.back() ^= 0x01;
    reply(bad);
    clock.advance(600);

    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(fields.text(F::CH1), " ");
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RequestCycleTest, TwoRepliesInOneSilenceWindow_LostTogether) {
    click("Command8");
    click("Command9");
    reply(kCh1Reply);
    // 50 ms is shorter than the 150 ms of silence that end a reception, so both replies are
    // gathered as one block of 14 bytes, which is no valid frame as a whole.
    clock.advance(50);
    reply(kCh2Reply);
    clock.advance(1000);

    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(fields.text(F::CH1), " ");
    EXPECT_EQ(fields.text(F::CH2), " ");
    EXPECT_EQ(comm->DataLen(), 0);
}

TEST_F(RequestCycleTest, FirstReplyTakenAlone_IsDecodedWithTheSecondRequestsKind) {
    click("Command8");
    // The second click replaces the kind before the first reply is decoded. A read reply carries
    // no register address, so the value of CH1 lands in the field of CH2.
    click("Command9");
    reply(kCh1Reply);
    clock.advance(600);
    EXPECT_EQ(fields.text(F::CH1), " ");
    EXPECT_EQ(fields.text(F::CH2), "25.3");
}

TEST_F(RequestCycleTest, LaterValidFrame_DecodedAgainWithTheSameKind) {
    click("Command8");
    reply(kCh1Reply);
    clock.advance(600);
    // 0x0102 is 258, shown as 25.8. No request precedes this frame; the kind left from the first
    // one still decides the field.
    reply(WithCrc({0x00, 0x03, 0x02, 0x01, 0x02}));
    clock.advance(5000);

    EXPECT_EQ(fields.text(F::CH1), "25.8");
    EXPECT_EQ(received(), 2u);
    EXPECT_EQ(cycle->ReplyKind, 2);
}

TEST_F(RequestCycleTest, ExceptionReply_LoggedButFillsNoField) {
    click("Command8");
    // 0x83 is function 03 with the top bit set, the Modbus mark of an exception. The CRC is valid,
    // so the frame is logged, but it carries no value.
    const ByteArray exception = WithCrc({0x00, 0x83, 0x02});
    reply(exception);
    clock.advance(600);

    EXPECT_EQ(monitor.lines.back(), "接收: \r\n" + GetHEXString(exception));
    EXPECT_EQ(fields.text(F::CH1), " ");
}

// RS-485 adapters that echo what they send put the request in front of the reply. Only the frame
// just sent counts as an echo; anything else in front is judged as the whole reception always was.
struct EchoCase {
    const char* name;
    std::int32_t kind;
    std::vector<std::string> requests;  // sent in this order
    ByteArray reception;
    const char* ch1;       // CH1 afterwards
    const char* received;  // the "接收: " entry's bytes, or null for none
};

const ByteArray kReadCh1Frame = WithCrc({0x00, 0x03, 0x00, 0x28, 0x00, 0x01});
const ByteArray kWriteFrame = WithCrc({0x00, 0x06, 0x01, 0xF4, 0x00, 0x0A});

// Puts the parts back to back, as one reception without a silence between them.
ByteArray Joined(std::initializer_list<ByteArray> parts) {
    ByteArray out;
    for (const ByteArray& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(RequestCycleTest, EchoedRequest_OnlyTheFrameJustSentIsTakenOff) {
    ByteArray badReply = kCh1Reply;
    badReply.back() ^= 0x01;
    const std::vector<EchoCase> cases = {
        {"read echoed, then its reply",
         2,
         {"00 03 00 28 00 01"},
         Joined({kReadCh1Frame, kCh1Reply}),
         "25.3",
         "00 03 02 00 FD 44 05"},
        {"echo, then a reply with a wrong CRC",
         2,
         {"00 03 00 28 00 01"},
         Joined({kReadCh1Frame, badReply}),
         " ",
         nullptr},
        {"echo of an earlier request, then a reply",
         2,
         {"00 03 00 28 00 01", "00 03 00 29 00 01"},
         Joined({kReadCh1Frame, kCh1Reply}),
         " ",
         nullptr},
        {"echo cut short, then a reply",
         2,
         {"00 03 00 28 00 01"},
         Joined({ByteArray(kReadCh1Frame.begin(), kReadCh1Frame.end() - 1), kCh1Reply}),
         " ",
         nullptr},
        {"write echoed, then its reply, the same frame",
         0,
         {"00 06 01 F4 00 0A"},
         Joined({kWriteFrame, kWriteFrame}),
         " ",
         "00 06 01 F4 00 0A 48 12"},
        {"the read just sent alone: the module kept silent, logged but decoded as nothing",
         2,
         {"00 03 00 28 00 01"},
         kReadCh1Frame,
         " ",
         "00 03 00 28 00 01 05 D3"},
        {"the frame just sent alone, as a write's reply",
         0,
         {"00 06 01 F4 00 0A"},
         kWriteFrame,
         " ",
         "00 06 01 F4 00 0A 48 12"},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one cycle and one port, so the field and the log are reset, or a value
        // from the case before could pass for this one's.
        fields.setText(F::CH1, " ");
        monitor.lines.clear();
        // The requests go out as plain text and not through a button, so the kind a button would
        // set is given by hand.
        cycle->ReplyKind = c.kind;
        for (const std::string& request : c.requests)
            cycle->SendCommand(request);
        reply(c.reception);
        clock.advance(1000);

        EXPECT_EQ(fields.text(F::CH1), c.ch1);
        // This holds for dropped receptions too; bytes left behind would be put in front of the
        // next case's reception.
        EXPECT_EQ(comm->DataLen(), 0);
        if (c.received) {
            EXPECT_EQ(received(), 1u);
            EXPECT_EQ(monitor.lines.back(), std::string("接收: \r\n") + c.received);
            EXPECT_EQ(GetHEXString(cycle->ReplyBytes()), c.received);
        } else {
            EXPECT_EQ(received(), 0u);
        }
    }
}

TEST_F(RequestCycleTest, WhileDetecting_OnCommIgnoredAndBytesStayInBuffer) {
    cycle->ReplyKind = RequestCycle::kDetecting;
    reply(kCh1Reply);
    clock.advance(1000);

    EXPECT_FALSE(Timer1->isEnabled());
    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(comm->DataLen(), static_cast<std::int32_t>(kCh1Reply.size()));
}

TEST_F(RequestCycleTest, WhileDetecting_Timer1TickOnlyStopsTheTimer) {
    cycle->ReplyKind = RequestCycle::kDetecting;
    reply(kCh1Reply);
    // At most 50 ms to the poll and 150 ms of silence, so OnComm has come and gone by now.
    clock.advance(200);  // gathered, OnComm ignored
    // Started by hand, because OnComm does not start it while detecting; 300 ms is one interval of
    // the timer.
    Timer1->start();
    clock.advance(300);

    EXPECT_FALSE(Timer1->isEnabled());
    EXPECT_EQ(comm->DataLen(), static_cast<std::int32_t>(kCh1Reply.size()));
    EXPECT_EQ(received(), 0u);
}

}  // namespace

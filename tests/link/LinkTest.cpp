// The transaction layer in virtual time: when a reply is complete, what ends one that stops short,
// what is not an answer, and what is tried again. Reading one register at 9600 8N1 has a 116 ms
// timeout (15 characters on the line, 16 ms, plus 100 ms) and a 20 ms gap.
#include <gtest/gtest.h>

#include <string>

#include "ScriptedPort.h"
#include "codec/Modbus.h"
#include "link/Link.h"

using namespace qx71;

namespace {

ByteArray Frame(const std::string& withoutCrc) {
    return *CloseRequestFrame(withoutCrc);
}

ByteArray Bytes(const std::string& hex) {
    return *GetByteArrForHexString(hex, " ");
}

ByteArray Cat(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr int kTimeout = 116;
constexpr int kGap = 20;

const ByteArray kReadCh1 = Frame("00 03 00 28 00 01");
const ByteArray kCh1Reply = Frame("00 03 02 00 FD");  // 25.3

class LinkTest : public ::testing::Test {
  protected:
    ManualClock clock;
    ScriptedPort port{clock};
    Link link{port, clock, LineSettings{9600}, LinkOptions{}};

    // Answers every write with `reply` after delayMs.
    void answerEachWith(const ByteArray& reply, int delayMs) {
        port.onWrite = [this, reply, delayMs](const ByteArray&) { port.arriveIn(delayMs, reply); };
    }
    Transaction readCh1() { return link.readRegisters(0, 0x0028, 1); }
};

TEST_F(LinkTest, CompleteReplyIsTakenByItsLengthWithoutWaitingForSilence) {
    answerEachWith(kCh1Reply, 10);
    const Transaction t = readCh1();
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{253});
    EXPECT_EQ(clock.now(), 10);
    EXPECT_EQ(port.written, std::vector<ByteArray>{kReadCh1});
}

TEST_F(LinkTest, ReplyInPacketsWithinTheGapIsJoined) {
    // A USB adapter hands the reply over in two packets 16 ms apart.
    port.onWrite = [this](const ByteArray&) {
        port.arriveIn(10, ByteArray(kCh1Reply.begin(), kCh1Reply.begin() + 3));
        port.arriveIn(10 + 16, ByteArray(kCh1Reply.begin() + 3, kCh1Reply.end()));
    };
    const Transaction t = readCh1();
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(clock.now(), 26);
}

TEST_F(LinkTest, GapInsideAReplyEndsItAsCutShortAndTheRequestIsSentAgain) {
    int writes = 0;
    port.onWrite = [&](const ByteArray&) {
        if (++writes == 1) {
            port.arriveIn(10, ByteArray(kCh1Reply.begin(), kCh1Reply.begin() + 3));
            port.arriveIn(10 + kGap + 15, ByteArray(kCh1Reply.begin() + 3, kCh1Reply.end()));
        } else {
            port.arriveIn(10, kCh1Reply);
        }
    };
    const Transaction t = readCh1();
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(t.attempts, 2);
    // The rest of the first reply came while the line settled; it was not taken as an answer.
    EXPECT_EQ(port.written.size(), 2u);
}

TEST_F(LinkTest, ReplyCutShortEveryTimeIsReportedAfterTheRetries) {
    port.onWrite = [&](const ByteArray&) {
        port.arriveIn(10, ByteArray(kCh1Reply.begin(), kCh1Reply.begin() + 4));
    };
    const Transaction t = readCh1();
    EXPECT_EQ(t.status, LinkStatus::BadCrc);
    EXPECT_EQ(t.attempts, 3);
    EXPECT_NE(t.detail.find("cut short"), std::string::npos) << t.detail;
}

TEST_F(LinkTest, LateReplyAfterATimeoutIsNotTakenForTheNextRequest) {
    Link once{port, clock, LineSettings{9600}, LinkOptions{0, 0, 0}};
    const ByteArray lateCh1 = Frame("00 03 02 00 6F");
    const ByteArray offsetReply = Frame("00 03 02 00 05");
    int writes = 0;
    port.onWrite = [&](const ByteArray&) {
        if (++writes == 1)
            port.arriveIn(kTimeout + 34, lateCh1);  // too late for the first request
        else
            port.arriveIn(40, offsetReply);  // slower than the late one would be
    };
    EXPECT_EQ(once.readRegisters(0, 0x0028, 1).status, LinkStatus::NoReply);
    EXPECT_EQ(clock.now(), kTimeout);
    const Transaction t = once.readRegisters(0, 0x01F4, 1);
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{5});
}

TEST_F(LinkTest, StrayBytesBeforeTheRequestAreDropped) {
    port.arriveIn(0, Bytes("00 03 02 01"));
    answerEachWith(kCh1Reply, 10);
    const Transaction t = readCh1();
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{253});
}

TEST_F(LinkTest, OwnRequestEchoedBeforeTheReplyIsSkipped) {
    port.onWrite = [&](const ByteArray& frame) {
        port.arriveIn(1, frame);
        port.arriveIn(12, kCh1Reply);
    };
    const Transaction t = readCh1();
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{253});
}

TEST_F(LinkTest, EchoedWriteIsToldFromItsReplyWhichEqualsTheRequest) {
    // Function 06 is answered with the request itself: echo and reply look the same.
    port.onWrite = [&](const ByteArray& frame) {
        port.arriveIn(1, frame);
        port.arriveIn(12, frame);
    };
    EXPECT_EQ(link.writeRegister(0, 0x01F4, 5).status, LinkStatus::Ok);
    EXPECT_EQ(clock.now(), 12);

    // The echo is known now, so an echo alone is silence, not a confirmation.
    port.onWrite = [&](const ByteArray& frame) { port.arriveIn(1, frame); };
    const Transaction t = link.writeRegister(0, 0x01F4, 6);
    EXPECT_EQ(t.status, LinkStatus::NoReply);
}

TEST_F(LinkTest, WriteWithoutEchoIsConfirmedOneGapAfterItsReply) {
    port.onWrite = [&](const ByteArray& frame) { port.arriveIn(10, frame); };
    EXPECT_EQ(link.writeRegister(0, 0x01F4, 5).status, LinkStatus::Ok);
    EXPECT_EQ(clock.now(), 10 + kGap);
}

TEST_F(LinkTest, ReplyFromAnotherStationIsPassedOverForTheStationAsked) {
    const ByteArray other = Frame("07 03 02 00 01");
    const ByteArray ours = Frame("05 03 02 00 02");
    port.onWrite = [&](const ByteArray&) {
        port.arriveIn(5, other);
        port.arriveIn(20, ours);
    };
    Transaction t = link.readRegisters(5, 0x0001, 1);
    ASSERT_EQ(t.status, LinkStatus::Ok);
    EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{2});

    answerEachWith(other, 5);
    t = link.readRegisters(5, 0x0001, 1);
    EXPECT_EQ(t.status, LinkStatus::NoReply);
    EXPECT_NE(t.detail.find("station 7 instead of 5"), std::string::npos) << t.detail;
}

TEST_F(LinkTest, AnyStationAnswersARequestToStationZero) {
    answerEachWith(Frame("01 03 02 00 01"), 5);
    EXPECT_EQ(link.readRegisters(0, 0x0001, 1).status, LinkStatus::Ok);
}

TEST_F(LinkTest, ExceptionIsAResultWithItsCodeAndIsNotRetried) {
    answerEachWith(Frame("00 83 02"), 8);
    const Transaction t = link.readRegisters(0, 0x0006, 1);
    ASSERT_EQ(t.status, LinkStatus::Exception);
    EXPECT_EQ(t.exceptionCode, modbus::kIllegalDataAddress);
    EXPECT_EQ(t.attempts, 1);
    EXPECT_EQ(modbus::ExceptionMeaning(t.exceptionCode), "register not in the map or read-only");
    EXPECT_EQ(clock.now(), 8);
}

TEST_F(LinkTest, RepliesThatDoNotAnswerTheRequestAreRetried) {
    const struct {
        const char* name;
        ByteArray reply;
        LinkStatus status;
    } cases[] = {
        {"wrong CRC", Cat(Bytes("00 03 02 00 FD"), Bytes("12 34")), LinkStatus::BadCrc},
        {"other function", Frame("00 04 02 00 FD"), LinkStatus::BadReply},
        {"two registers for one", Frame("00 03 04 00 FD 01 00"), LinkStatus::BadReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int writes = 0;
        port.onWrite = [&](const ByteArray&) {
            port.arriveIn(10, ++writes < 3 ? c.reply : kCh1Reply);
        };
        Transaction t = readCh1();
        EXPECT_EQ(t.status, LinkStatus::Ok);
        EXPECT_EQ(t.attempts, 3);

        answerEachWith(c.reply, 10);
        t = readCh1();
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.attempts, 3);
        EXPECT_FALSE(t.detail.empty());
    }
}

TEST_F(LinkTest, SilenceIsRetriedAndThenReportedAsNoReply) {
    const Transaction t = readCh1();
    EXPECT_EQ(t.status, LinkStatus::NoReply);
    EXPECT_EQ(t.attempts, 3);
    EXPECT_EQ(port.written.size(), 3u);
    // Each attempt waits its timeout, and the line settles for as long before the next one.
    EXPECT_EQ(clock.now(), 5 * kTimeout);
}

TEST_F(LinkTest, DeviceFailureEndsTheTransactionAtOnce) {
    port.failed = true;
    const Transaction t = readCh1();
    EXPECT_EQ(t.status, LinkStatus::PortFailed);
    EXPECT_EQ(t.attempts, 1);
}

TEST(LinkTiming, TimeoutAndGapFollowTheLineRateUnlessGiven) {
    ManualClock clock;
    ScriptedPort port{clock};
    const struct {
        LineSettings line;
        LinkOptions options;
        int timeout;  // reading one register: 8 + 7 characters
        int gap;
    } cases[] = {
        {{9600}, {}, 116, 20},
        {{300}, {}, 600, 117},                   // 15 x 10 bits = 500 ms; 3.5 x 10 / 300 = 116.7 ms
        {{1200}, {}, 225, 30},                   // 125 ms; 29.2 ms
        {{115200}, {}, 102, 20},                 // 1.3 ms
        {{9600, Parity::Even, 2}, {}, 119, 20},  // 12 bits a character: 18.75 ms
        {{9600}, {500, 50, 2}, 500, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.line));
        Link link{port, clock, c.line, c.options};
        EXPECT_EQ(link.timeoutFor(8, 7), c.timeout);
        EXPECT_EQ(link.gapMs(), c.gap);
    }
}

}  // namespace

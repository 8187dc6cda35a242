// The transaction layer in virtual time: when a reply is complete, what ends one that stops short,
// what is not an answer, and what is tried again. Reading one register at 9600 8N1 has a 116 ms
// timeout (15 characters on the line, 16 ms, plus 100 ms) and a 20 ms gap.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ScriptedPort.h"
#include "codec/Modbus.h"
#include "link/Link.h"
#include "link/LinkStats.h"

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

// A scan asks many addresses once each: after a silent one the next address is asked at once, since
// an answer names its station and the silent one's late answer cannot be taken for another's; the
// same station, or station 0, waits for the line to fall quiet first. Without the option every
// request after a failure waits.
TEST_F(LinkTest, AfterASilentStationAnotherIsAskedAtOnceAndTheSameOneWaits) {
    for (const bool scan : {true, false}) {
        SCOPED_TRACE(scan ? "scan" : "every request waits");
        ManualClock c;
        ScriptedPort p{c};
        LinkOptions options{0, 0, 0};
        options.quietOnlyForTheSameStation = scan;
        Link link{p, c, LineSettings{9600}, options};
        std::vector<std::int64_t> sentAt;
        p.onWrite = [&](const ByteArray& frame) {
            sentAt.push_back(c.now());
            if (frame[0] == 5 && sentAt.size() == 1)  // too late for its request
                p.arriveIn(kTimeout + 34, Frame("05 03 02 00 6F"));
            else if (frame[0] == 6)
                p.arriveIn(40, Frame("06 03 02 00 06"));
            else if (frame[0] == 5)
                p.arriveIn(20, Frame("05 03 04 00 05 00 06"));
        };
        EXPECT_EQ(link.readRegisters(5, 0x0021, 1).status, LinkStatus::NoReply);
        const Transaction six = link.readRegisters(6, 0x0021, 1);
        ASSERT_EQ(six.status, LinkStatus::Ok);
        EXPECT_EQ(RegisterValues(six.reply), std::vector<std::uint16_t>{6});
        const Transaction five = link.readRegisters(5, 0x0021, 2);
        ASSERT_EQ(five.status, LinkStatus::Ok) << five.detail;
        ASSERT_EQ(sentAt.size(), 3u);
        // Station 6 at once after 5's timeout, or after the line fell quiet too.
        EXPECT_EQ(sentAt[1], scan ? kTimeout : sentAt[1]);
        EXPECT_GE(sentAt[1], kTimeout);
        if (!scan) {
            EXPECT_GE(sentAt[1], 2 * kTimeout);
        }
        // Station 5 again only once the line was quiet for a timeout: its late answer has passed.
        EXPECT_GE(sentAt[2] - (sentAt[1] + 40), scan ? kTimeout : 0);
    }
}

TEST(LinkStats, CountsEachAttemptByWhatCameOfItAndRanksTheReplyTimes) {
    LinkStats stats;
    const auto attempt = [](LinkStatus status, int lateMs = 0) {
        Transaction t;
        t.status = status;
        t.lateMs = lateMs;
        return t;
    };
    for (int ms = 1; ms <= 20; ++ms)
        stats.add(3, attempt(LinkStatus::Ok), ms);
    stats.add(3, attempt(LinkStatus::Exception), 30);
    stats.add(3, attempt(LinkStatus::NoReply, 150), 116);
    stats.add(3, attempt(LinkStatus::BadCrc), 60);
    stats.add(3, attempt(LinkStatus::BadReply), 60);
    stats.add(9, attempt(LinkStatus::NoReply), 116);
    const StationStats& s = stats.byStation().at(3);
    EXPECT_EQ(s.requests, 24);
    EXPECT_EQ(s.good, 21);
    EXPECT_EQ(s.exceptions, 1);
    EXPECT_EQ(s.timeouts, 1);
    EXPECT_EQ(s.badCrc, 1);
    EXPECT_EQ(s.otherReply, 1);
    EXPECT_EQ(s.late, 1);
    // 1..20 and 30: the 11th of 21 is the median, the 20th (ceil 0.95 x 21) the 95th percentile.
    EXPECT_EQ(s.medianMs(), 11);
    EXPECT_EQ(s.p95Ms(), 20);
    EXPECT_EQ(s.maxMs(), 30);
    EXPECT_EQ(stats.byStation().at(9).good, 0);
    EXPECT_EQ(stats.lines().size(), 2u);
    EXPECT_NE(stats.lines()[0].find("reply 11/20/30 ms"), std::string::npos) << stats.lines()[0];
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

// A write's echo is byte for byte its reply, so a write is confirmed only on a line whose echo is
// known: learnt from the read before it, and on an echoing line echo and reply both. A damaged
// copy of a read says nothing about the echo; a line that did not echo the read before the write
// has the write listened to until its timeout.
TEST_F(LinkTest, AWriteIsConfirmedOnlyByTheModuleNeverByTheLinesEcho) {
    // How the line and the module behave, in milliseconds after each request (-1: never).
    const struct {
        const char* name;
        int echoMs;        // the line's copy of the request
        int readReplyMs;   // the module's answer to a read
        int writeReplyMs;  // the module's answer to a write (its copy, or an exception)
        bool refuse;       // an exception instead of the copy
        int staleMs;       // a reply to an earlier read arriving after the first request
        // What happens to the copy of the first request: "flip" a bit, "drop" a byte, "zero" a
        // byte, "split" in two packets 40 ms apart, "lose" it; "from write": only writes echo.
        std::string firstEcho;
        LinkStatus status;
        bool writeSent;
    } cases[] = {
        {"no echo", -1, 5, 5, false, -1, "", LinkStatus::Ok, true},
        {"echo, then reply", 1, 12, 12, false, -1, "", LinkStatus::Ok, true},
        {"echo, module silent", 1, -1, -1, false, -1, "", LinkStatus::NoReply, false},
        {"echo, reads answered, write not", 1, 12, -1, false, -1, "", LinkStatus::NoReply, true},
        {"echo, write refused late", 1, 40, 40, true, -1, "", LinkStatus::Exception, true},
        {"stale reply before the echo", 3, 12, -1, false, 1, "", LinkStatus::NoReply, true},
        {"first copy with a bit flipped, refused", 1, 13, 13, true, -1, "flip",
         LinkStatus::Exception, true},
        {"first copy a byte short, refused", 1, 13, 13, true, -1, "drop", LinkStatus::Exception,
         true},
        {"first copy with a byte zeroed, write silent", 1, 13, -1, false, -1, "zero",
         LinkStatus::NoReply, true},
        {"first copy in two packets, refused", 1, 45, 45, true, -1, "split", LinkStatus::Exception,
         true},
        {"first copy lost, refused", 1, 13, 13, true, -1, "lose", LinkStatus::Exception, true},
        {"only writes echoed, answered", 1, 13, 13, false, -1, "from write", LinkStatus::Ok, true},
        {"only writes echoed, refused", 1, 13, 13, true, -1, "from write", LinkStatus::Exception,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock time;
        ScriptedPort line{time};
        Link fresh{line, time, LineSettings{9600}, LinkOptions{}};
        bool stale = c.staleMs >= 0;
        bool first = true;
        line.onWrite = [&](const ByteArray& frame) {
            const bool wasFirst = std::exchange(first, false);
            if (c.echoMs >= 0 && wasFirst && !c.firstEcho.empty()) {
                ByteArray copy = frame;
                if (c.firstEcho == "flip")
                    copy[3] ^= 0x10;
                else if (c.firstEcho == "drop")
                    copy.erase(copy.begin() + 4);
                else if (c.firstEcho == "zero")
                    copy[5] = 0;
                if (c.firstEcho == "split") {
                    line.arriveIn(c.echoMs, ByteArray(copy.begin(), copy.begin() + 3));
                    line.arriveIn(c.echoMs + 40, ByteArray(copy.begin() + 3, copy.end()));
                } else if (c.firstEcho != "lose" && c.firstEcho != "from write") {
                    line.arriveIn(c.echoMs, copy);
                }
            } else if (c.echoMs >= 0 && (c.firstEcho != "from write" || frame[1] == 0x06)) {
                line.arriveIn(c.echoMs, frame);
            }
            if (stale) {
                stale = false;
                line.arriveIn(c.staleMs, Frame("00 03 04 00 01 00 02"));
            }
            if (frame[1] == 0x03 && c.readReplyMs >= 0) {
                ByteArray reply = {0x00, 0x03, static_cast<std::uint8_t>(2 * frame[5])};
                reply.resize(3 + 2 * frame[5], 0x00);
                line.arriveIn(c.readReplyMs, *CloseRequestFrame(GetHEXString(reply)));
            }
            if (frame[1] == 0x06 && c.writeReplyMs >= 0)
                line.arriveIn(c.writeReplyMs, c.refuse ? Frame("00 86 03") : frame);
        };
        const Transaction t = fresh.writeRegister(0, 0x01F4, 5);
        EXPECT_EQ(t.status, c.status) << t.detail;
        bool sent = false;
        for (const ByteArray& f : line.written)
            sent = sent || f[1] == 0x06;
        EXPECT_EQ(sent, c.writeSent);
        // Two copies of a write are its echo and reply, or its reply twice: they teach nothing.
        if ((c.writeReplyMs >= 0 || c.firstEcho.empty()) &&
            (c.firstEcho != "from write" || c.refuse)) {
            EXPECT_EQ(fresh.echoes().value_or(false), c.echoMs >= 0);
        }
    }
}

// A module that repeats every reply 30 ms later, each register holding its own address: with
// every read the same length, each would take the repeat of the read before. Like any module it
// answers one request before it looks at the next.
TEST_F(LinkTest, ConsecutiveReadsDifferInLengthSoARepeatedReplyCannotAnswerTheNext) {
    std::int64_t busyUntil = 0;
    port.onWrite = [this, &busyUntil](const ByteArray& frame) {
        const int first = frame[2] << 8 | frame[3], count = frame[5];
        ByteArray reply = {0x01, 0x03, static_cast<std::uint8_t>(2 * count)};
        for (int a = first; a < first + count; ++a) {
            reply.push_back(static_cast<std::uint8_t>(a >> 8));
            reply.push_back(static_cast<std::uint8_t>(a));
        }
        const ByteArray closed = Frame(GetHEXString(reply));
        const std::int64_t at = std::max(clock.now() + 5, busyUntil + 1) - clock.now();
        port.arriveIn(at, closed);
        port.arriveIn(at + 30, closed);
        busyUntil = clock.now() + at + 30;
    };
    const struct {
        std::uint16_t address;
        std::optional<std::uint16_t> pair;
        std::vector<std::string> requests;  // what goes on the line for it, without CRC
    } reads[] = {
        {0x0028, 0x0029, {"00 03 00 00 00 03", "00 03 00 28 00 01"}},  // opened by three
        {0x0029, 0x0028, {"00 03 00 28 00 02"}},
        {0x0021, std::nullopt, {"00 03 00 21 00 01"}},
        {0x0005, std::nullopt, {"00 03 00 00 00 02", "00 03 00 05 00 01"}},  // a spacer between
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.address);
        port.written.clear();
        const Transaction t = link.readRegister(0, r.address, r.pair);
        ASSERT_EQ(t.status, LinkStatus::Ok) << t.detail;
        EXPECT_EQ(t.value, r.address);
        std::vector<ByteArray> expected;
        for (const std::string& text : r.requests)
            expected.push_back(Frame(text));
        EXPECT_EQ(port.written, expected);
    }
    // A raw read is sent as given, with a read of another length before it when needed.
    const ByteArray rawRead = Bytes("00 03 00 28 00 02");
    for (const auto& sent :
         {std::vector<ByteArray>{Frame("00 03 00 28 00 02")},
          std::vector<ByteArray>{Frame("00 03 00 00 00 01"), Frame("00 03 00 28 00 02")}}) {
        port.written.clear();
        const Transaction t = link.request(rawRead);
        ASSERT_EQ(t.status, LinkStatus::Ok) << t.detail;
        EXPECT_EQ(RegisterValues(t.reply), (std::vector<std::uint16_t>{0x28, 0x29}));
        EXPECT_EQ(port.written, sent);
    }
}

// An exception looks the same for every read, an earlier one's included: it does not show that
// the module has come to the read that opens a session, and nothing else is sent after it.
TEST_F(LinkTest, ASessionOpensOnlyWhenTheModuleAnswersItsFirstReadWithValues) {
    answerEachWith(Frame("00 83 02"), 5);
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        port.written.clear();
        const Transaction t =
            write ? link.writeRegister(0, 0x01F4, 5) : link.readRegister(0, 0x0028, 0x0029);
        EXPECT_EQ(t.status, LinkStatus::BadReply);
        EXPECT_NE(t.detail.find("only exceptions (02"), std::string::npos) << t.detail;
        for (const ByteArray& f : port.written)
            EXPECT_EQ(f, Frame("00 03 00 00 00 03"));
    }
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
        // Answers to something else are passed over, and the module did not answer.
        {"other function", Frame("00 04 02 00 FD"), LinkStatus::NoReply},
        {"two registers for one", Frame("00 03 04 00 FD 01 00"), LinkStatus::NoReply},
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
    EXPECT_EQ(t.lateMs, 0);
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

namespace {

// A module at station `own` that answers every read after delayMs from address `from`, each
// register holding its own address (so register 1, the station, holds 1).
std::function<void(const ByteArray&)> Module(ScriptedPort& port, std::uint8_t from, int delayMs) {
    return [&port, from, delayMs](const ByteArray& frame) {
        const int first = frame[2] << 8 | frame[3], count = frame[5];
        ByteArray reply = {from, 0x03, static_cast<std::uint8_t>(2 * count)};
        for (int a = first; a < first + count; ++a) {
            reply.push_back(static_cast<std::uint8_t>(a >> 8));
            reply.push_back(static_cast<std::uint8_t>(a));
        }
        port.arriveIn(delayMs, Frame(GetHEXString(reply)));
    };
}

// A frame from `station` shaped as the answer to a read of `count` registers, every one 999.
ByteArray Phantom(std::uint8_t station, int count) {
    ByteArray body = {station, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        body.push_back(0x03);
        body.push_back(0xE7);
    }
    return Frame(GetHEXString(body));
}

}  // namespace

TEST_F(LinkTest, RepliesLaterThanTheTimeoutAreToldAsLateWithTheTimeTheyTook) {
    answerEachWith(kCh1Reply, 155);
    const Transaction t = readCh1();
    EXPECT_EQ(t.status, LinkStatus::NoReply);
    EXPECT_EQ(t.lateMs, 155);
    EXPECT_EQ(t.timeoutMs, kTimeout);
}

// Station 0 reaches whatever answers it. The opening read pins the address of the reply that names
// the module (from station 0, or from the station its register 1 holds); after that, a frame from
// another address that would answer is a second device answering station 0, never a value.
TEST_F(LinkTest, StationZeroIsPinnedToTheModuleAndASecondTalkerIsAnError) {
    const struct {
        const char* name;
        std::uint8_t moduleFrom;  // the address the module answers station 0 with
        std::uint8_t phantom;     // a second device's address (0: none)
        bool phantomAtOpening;    // it talks before the module's answer to the opening read
        bool phantomAfter;        // and before its answers to the reads after
        LinkStatus status;
    } cases[] = {
        {"module alone, as 0", 0, 0, false, false, LinkStatus::Ok},
        {"module alone, as itself", 1, 0, false, false, LinkStatus::Ok},
        {"another talker at the opening only", 0, 7, true, false, LinkStatus::Ok},
        {"another talker before every answer", 0, 7, true, true, LinkStatus::SeveralDevices},
        {"another talker after the opening", 1, 7, false, true, LinkStatus::SeveralDevices},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock time;
        ScriptedPort line{time};
        Link fresh{line, time, LineSettings{9600}, LinkOptions{}};
        const auto module = Module(line, c.moduleFrom, 8);
        bool opening = true;
        line.onWrite = [&](const ByteArray& frame) {
            if (c.phantom && (std::exchange(opening, false) ? c.phantomAtOpening : c.phantomAfter))
                line.arriveIn(2, Phantom(c.phantom, frame[5]));
            module(frame);
        };
        const Transaction t = fresh.readRegister(0, 0x0028, 0x0029);
        EXPECT_EQ(t.status, c.status) << t.detail;
        EXPECT_EQ(fresh.pinnedStation(), c.moduleFrom);
        if (t.status == LinkStatus::Ok) {
            EXPECT_EQ(t.value, 0x0028);
        } else {
            EXPECT_EQ(t.otherStation, c.phantom);
        }
    }
}

// A session before this one was killed while the module still had its requests: their answers
// come in order after it ended. The next session waits for the line to be quiet, and opens with a
// read of another length than the killed one's.
TEST_F(LinkTest, AfterAnUnfinishedSessionTheLineIsQuietBeforeTheFirstRequest) {
    LinkOptions options;
    options.quietFirstMs = 200;
    options.openingCount = 4;
    Link marked{port, clock, LineSettings{9600}, options};
    port.arriveIn(50, Frame("00 03 06 00 00 00 01 00 02"));  // the killed session's opening read
    port.arriveIn(120, Frame("00 03 02 01 AB"));             // and its read of offset1
    port.onWrite = Module(port, 0, 5);
    const Transaction t = marked.readRegister(0, 0x01F4, 0x01F5);
    ASSERT_EQ(t.status, LinkStatus::Ok) << t.detail;
    EXPECT_EQ(t.value, 0x01F4);
    EXPECT_EQ(port.written.front(), Frame("00 03 00 00 00 04"));
    EXPECT_GE(clock.now(), 120 + 200);
}

// The copy of "75 03 02 1D 00 01" cut after seven bytes ends in a good CRC: 75 03 02 1D 00 01 1F
// reads as station 0x75 answering one register with 0x1D00. It is the line's, not the answer.
TEST_F(LinkTest, TheStartOfARequestsOwnCopyIsNeverItsAnswer) {
    const ByteArray request = Frame("75 03 02 1D 00 01");
    ASSERT_TRUE(CheckCRC(ByteArray(request.begin(), request.begin() + 7), 7));
    port.onWrite = [&](const ByteArray& frame) {
        port.arriveIn(1, ByteArray(frame.begin(), frame.begin() + 7));
        port.arriveIn(40, ByteArray(frame.begin() + 7, frame.end()));
        port.arriveIn(45, Frame("75 03 02 00 05"));
    };
    const Transaction t = link.readRegisters(0x75, 0x021D, 1);
    if (t.status == LinkStatus::Ok) {
        EXPECT_EQ(RegisterValues(t.reply), std::vector<std::uint16_t>{5});
    }
    EXPECT_NE(RegisterValues(t.reply), std::vector<std::uint16_t>{0x1D00});
}

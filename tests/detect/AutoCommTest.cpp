// The auto-detect engine against a real serial port object over the scripted library, in virtual
// time. Timer1 is shared as in the window: a stand-in for the window's own handling (while a scan
// runs it only stops the timer) subscribes first.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "codec/Codec.h"
#include "detect/cAutoComm.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

namespace {

const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// A module's answer to the probe: five registers, CRC included.
const ByteArray kAnswer = {0x00, 0x03, 0x0A, 0x00, 0xFA, 0x01, 0x2C, 0x00,
                           0xC8, 0x00, 0x00, 0x00, 0x01, 0x50, 0x8D};

struct Logged {
    std::int64_t at;
    std::string what;
};

class AutoCommTest : public ::testing::Test {
  protected:
    AutoCommTest() {
        comm.InitObject(*pollTimer);
        Timer1->setInterval(300);
        windowTick = Timer1->subscribe([this] { Timer1->stop(); });
    }

    // A new engine with a recording listener on each event; `also` runs after the entry is logged.
    void Attach(std::function<void(const std::string&)> also = {}) {
        engine = std::make_unique<cAutoComm>(clock);
        auto log = [this, also](std::string what) {
            events.push_back({clock.now(), what});
            if (also)
                also(what);
        };
        subs.push_back(engine->StartDetect.subscribe([log](std::int32_t port, std::int32_t rate) {
            log("StartDetect(" + std::to_string(port) + ", " + std::to_string(rate) + ")");
        }));
        subs.push_back(
            engine->EndDetect.subscribe([log](std::int32_t port, std::int32_t rate, bool ok) {
                log("EndDetect(" + std::to_string(port) + ", " + std::to_string(rate) + ", " +
                    (ok ? "True" : "False") + ")");
            }));
        subs.push_back(engine->RecvData.subscribe(
            [log](ByteArray& data, bool&) { log("RecvData(" + GetHEXString(data) + ")"); }));
        subs.push_back(engine->AllOK.subscribe([log] { log("AllOK"); }));
    }

    void StartScan(std::function<void(const std::string&)> also = {}) {
        Attach(std::move(also));
        engine->InitComm(comm, *Timer1, kProbe);
        engine->StartAutoDetect();
    }

    // The module on `port` answers the probe sent at `rate`.
    void AnswerAt(std::int32_t port, std::int32_t rate, const ByteArray& answer = kAnswer) {
        lib.onWrite = [this, port, rate, answer](std::int32_t p, const std::vector<std::uint8_t>&) {
            if (p == port && lib.lineRate(p) == rate)
                lib.feedReceived(p, answer);
        };
    }

    std::vector<std::string> whats(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < events.size(); ++i)
            out.push_back(events[i].what);
        return out;
    }
    const Logged* find(const std::string& what) const {
        for (const auto& e : events)
            if (e.what == what)
                return &e;
        return nullptr;
    }

    ManualClock clock;
    FakeSerialLib lib;
    std::unique_ptr<ITimer> pollTimer = clock.createTimer();
    std::unique_ptr<ITimer> Timer1 = clock.createTimer();
    cComm comm{lib, clock};
    Subscription windowTick;
    std::vector<Subscription> subs;
    std::unique_ptr<cAutoComm> engine;
    std::vector<Logged> events;
};

}  // namespace

TEST_F(AutoCommTest, SilentPortThenAbsentPorts_ProbesEightRatesThenEndsWithPortsUsedUp) {
    lib.setPresent({1});
    StartScan();
    clock.advance(60000);

    // Only 300 to 38400 go on the line: 56000 is refused by the port object and gives the port up.
    std::vector<std::int32_t> ratesOnTheLine;
    for (const auto& call : lib.calls)
        if (call.name == "sio_ioctl" && call.args[0] == 1) {
            ratesOnTheLine.push_back(ISerialLib::RateCodes()[call.args[1]]);
            EXPECT_EQ(call.args[2], 3) << "8 data bits, no parity, one stop bit";
        }
    EXPECT_EQ(ratesOnTheLine,
              (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400}));
    EXPECT_EQ(lib.writes(1), std::vector<ByteArray>(8, kProbe));
    EXPECT_EQ(find("StartDetect(1, 57600)"), nullptr);
    EXPECT_EQ(find("StartDetect(1, 115200)"), nullptr);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, "AllOK");
    EXPECT_EQ(events[events.size() - 2].what, "EndDetect(16, 300, False)");
    EXPECT_EQ(events.back().at, events[events.size() - 2].at + 10);
    EXPECT_EQ(engine->ComPort(), 17);
    EXPECT_EQ(engine->BaudIdx(), -1);
    EXPECT_EQ(engine->DetectState(), cAutoComm::kNextAttemptDue);
    EXPECT_FALSE(Timer1->isEnabled());
    EXPECT_EQ(Timer1->interval(), 10);
    EXPECT_FALSE(comm.PortOpen());

    const auto count = events.size();
    clock.advance(60000);
    EXPECT_EQ(events.size(), count) << "nothing happens on its own after AllOK";
}

TEST_F(AutoCommTest, ReplyAtAnAttempt_AllBytesGatheredPortClosedFirstThenScanEnds) {
    lib.setPresent({1});
    // The answer comes in two pieces read by two polls.
    const ByteArray head(kAnswer.begin(), kAnswer.begin() + 7);
    const ByteArray tail(kAnswer.begin() + 7, kAnswer.end());
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>&) {
        if (lib.writes(port).size() == 1)
            lib.feedReceived(port, head);
    };
    bool tailFed = false;
    clock.setPendingWork([&] {
        if (!tailFed && comm.DataLen() == 7) {  // the head has been read
            lib.feedReceived(1, tail);
            tailFed = true;
        }
    });
    bool openDuringRecvData = true;
    StartScan([&](const std::string& what) {
        if (what.starts_with("RecvData"))
            openDuringRecvData = comm.PortOpen() || lib.isOpen(1);
    });
    clock.advance(5000);

    EXPECT_EQ(whats(), (std::vector<std::string>{"StartDetect(1, 300)",
                                                 "RecvData(" + GetHEXString(kAnswer) + ")",
                                                 "EndDetect(1, 300, True)", "AllOK"}));
    EXPECT_FALSE(openDuringRecvData);
    EXPECT_EQ(engine->DetectState(), cAutoComm::kReplyArrived);
    EXPECT_FALSE(Timer1->isEnabled());
    EXPECT_EQ(Timer1->interval(), 300);
}

TEST_F(AutoCommTest, ListenerSetsIsContinue_NextRateOfTheSamePortBegins10msAfterEndDetect) {
    lib.setPresent({1});
    AnswerAt(1, 300);
    StartScan();
    subs.push_back(
        engine->RecvData.subscribe([](ByteArray&, bool& isContinue) { isContinue = true; }));
    clock.advance(1000);

    const Logged* end = find("EndDetect(1, 300, True)");
    ASSERT_NE(end, nullptr);
    const Logged* next = end + 1;
    ASSERT_LT(next, events.data() + events.size());
    EXPECT_EQ(next->what, "StartDetect(1, 600)");
    EXPECT_EQ(next->at, end->at + 10);
}

// A reply is credited to the attempt whose probe it answers, whenever the port object signals its
// end: an attempt whose port is receiving when its waiting time runs out is judged only then.
struct CreditCase {
    const char* name;
    std::set<std::int32_t> present;
    std::int32_t rate;  // the module on port 1 answers the probe sent at this rate
    // The answer reaches the line this long after the probe, in pieces this far apart (the poll
    // reads each at the first poll after it came).
    std::vector<std::int64_t> piecesAfterProbe;
};
void PrintTo(const CreditCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyCredited : public AutoCommTest, public ::testing::WithParamInterface<CreditCase> {};

TEST_P(ReplyCredited, ToTheAttemptItAnswers_WhichIsNeverReportedTimedOut) {
    const auto& c = GetParam();
    lib.setPresent(c.present);
    std::int64_t probeAt = -1;
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>&) {
        if (port == 1 && lib.lineRate(1) == c.rate)
            probeAt = clock.now();
    };
    // The answer cut into as many pieces as it has times, the last piece taking the rest.
    std::size_t fed = 0;
    clock.setPendingWork([&] {
        if (probeAt < 0 || fed >= c.piecesAfterProbe.size() ||
            clock.now() < probeAt + c.piecesAfterProbe[fed])
            return;
        const std::size_t per = kAnswer.size() / c.piecesAfterProbe.size();
        const auto from = kAnswer.begin() + static_cast<std::ptrdiff_t>(fed * per);
        const auto to = ++fed == c.piecesAfterProbe.size() ? kAnswer.end() : from + per;
        lib.feedReceived(1, ByteArray(from, to));
    });
    StartScan();
    clock.advance(20000);

    const std::string start = "StartDetect(1, " + std::to_string(c.rate) + ")";
    const Logged* started = find(start);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(
        whats(static_cast<std::size_t>(started - events.data())),
        (std::vector<std::string>{start, "RecvData(" + GetHEXString(kAnswer) + ")",
                                  "EndDetect(1, " + std::to_string(c.rate) + ", True)", "AllOK"}));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(engine->ComPort(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    AutoComm, ReplyCredited,
    ::testing::Values(
        // From 4800 bit/s up an attempt waits 100 ms; the end of an answer that came at once is
        // signalled some 150 ms after the poll that read it.
        CreditCase{"FastRate_AnsweredAtOnce", {1}, 9600, {0}},
        // 38400 is the last rate that goes on the line: the next port must not get the answer.
        CreditCase{"LastRateOfThePort_NextPortPresent", {1, 2}, 38400, {0}},
        // At 300 bit/s the attempt waits 1200 ms. Read at the last poll but two before the wait
        // runs out, the answer's end is signalled by the poll at the very instant the wait ends,
        // just after the engine's tick: an attempt closed at that tick would leave the signal to
        // fall between two attempts.
        CreditCase{"LateAnswer_EndSignalledAsTheWaitRunsOut", {1}, 300, {1000}},
        // Half the answer is read before the wait runs out and half after: the port stays open and
        // both halves are credited together.
        CreditCase{"AnswerStillComingWhenTheWaitRunsOut", {1}, 300, {1100, 1230}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that receives nothing keeps the schedule to the millisecond: each attempt ends after its
// waiting time, the next one begins 10 ms later.
TEST_F(AutoCommTest, SilentPort_EveryAttemptEndsOnTime) {
    lib.setPresent({1});
    StartScan();
    clock.advance(3100);

    const std::vector<std::pair<std::int32_t, std::int64_t>> waits = {
        {300, 1200}, {600, 600},  {1200, 300},  {2400, 150},
        {4800, 100}, {9600, 100}, {19200, 100}, {38400, 100}};
    std::int64_t t = 300;
    for (const auto& [rate, wait] : waits) {
        SCOPED_TRACE(rate);
        const Logged* start = find("StartDetect(1, " + std::to_string(rate) + ")");
        const Logged* end = find("EndDetect(1, " + std::to_string(rate) + ", False)");
        ASSERT_NE(start, nullptr);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(start->at, t);
        EXPECT_EQ(end->at, t + wait);
        t += wait + 10;
    }
}

// Bytes that keep coming past the waiting time, with never 100 ms of silence: the attempt waits
// for their end at most 1000 ms more, then takes what came as its answer; the scan goes no further.
TEST_F(AutoCommTest, LineNeverFallsSilent_AttemptTakesItsBytesAfterTheLimit) {
    lib.setPresent({1});
    bool chattering = false;
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>&) {
        chattering = port == 1 && lib.lineRate(1) == 9600;
    };
    clock.setPendingWork([&] {
        if (chattering && lib.pendingRx(1) == 0)
            lib.feedReceived(1, {0x55});
    });
    StartScan();
    clock.advance(10000);

    const Logged* start = find("StartDetect(1, 9600)");
    ASSERT_NE(start, nullptr);
    const auto tail = whats(static_cast<std::size_t>(start - events.data()));
    ASSERT_EQ(tail.size(), 4u) << ::testing::PrintToString(tail);
    EXPECT_TRUE(tail[1].starts_with("RecvData(55 55")) << tail[1];
    EXPECT_EQ(tail[2], "EndDetect(1, 9600, True)");
    EXPECT_EQ(tail[3], "AllOK");
    // The waiting time (100 ms) and the limit.
    EXPECT_EQ(events.back().at, start->at + 100 + cAutoComm::kReplyEndLimitMs);
    EXPECT_FALSE(comm.PortOpen());
}

// Bytes that came before the scan (the window had the port open) end their reception before the
// first attempt: they answer no attempt's probe and are reported with port 0 and no rate.
TEST_F(AutoCommTest, ReceptionFromBeforeTheScan_ReportedBeforeAnyAttempt) {
    lib.setPresent({1});
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    lib.feedReceived(1, {0x01, 0x02});
    clock.advance(50);  // read by the poll
    StartScan();        // closes the port; the end of the reception is signalled 150 ms later
    clock.advance(1000);

    EXPECT_EQ(whats(),
              (std::vector<std::string>{"RecvData(01 02)", "EndDetect(0, 0, True)", "AllOK"}));
    EXPECT_EQ(events.front().at, 50 + 150 + 300);
}

// An end of reception with nothing gathered since the engine last took the bytes (the tail of a
// line that never fell silent, or bytes that came while a reply settled) answers no probe: at any
// instant it changes nothing, and the scan keeps its schedule to the end.
struct SignalCase {
    const char* name;
    std::set<std::int32_t> present;
    std::int64_t signalAt;  // ms after StartAutoDetect
    std::int64_t allOKAt;   // as without the signal
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalWithNothingGathered : public AutoCommTest,
                                  public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWithNothingGathered, IsNoReplyAndTheScanKeepsItsSchedule) {
    const auto& c = GetParam();
    lib.setPresent(c.present);
    StartScan();
    clock.advance(c.signalAt);
    comm.OnComm.raise();
    clock.advance(60000);

    for (const auto& e : events)
        EXPECT_FALSE(e.what.starts_with("RecvData")) << e.what << " at " << e.at;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, "AllOK");
    EXPECT_EQ(events.back().at, c.allOKAt);
}

// Port 1 silent: 300 ms before the first attempt, 2650 ms of waiting and 10 ms after each of its
// eight timed-out attempts, then 56000 and ports 2 to 16 refused at once, 10 ms apart: 3190 ms.
// Port 1 absent too: ports 1 to 16 refused from 300 ms on, 10 ms apart: 460 ms.
INSTANTIATE_TEST_SUITE_P(
    AutoComm, SignalWithNothingGathered,
    ::testing::Values(SignalCase{"BeforeTheFirstAttempt", {1}, 100, 3190},
                      // Port 1 at 600 waits from 1510 to 2110 ms.
                      SignalCase{"WhileAwaitingAReply", {1}, 1600, 3190},
                      // Port 1 at 300 timed out at 1500 ms; the next attempt is due at 1510 ms.
                      SignalCase{"BetweenAttempts", {1}, 1505, 3190},
                      // Port 1 absent: given up at 300 ms.
                      SignalCase{"BetweenAttempts_AfterAPortWasGivenUp", {}, 305, 460}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoCommTest, ThrowingStartDetectListener_AbsorbedAndTheProbeStillSent) {
    lib.setPresent({1});
    StartScan();
    subs.push_back(engine->StartDetect.subscribe(
        [](std::int32_t, std::int32_t) { throw std::runtime_error("listener failed"); }));
    EXPECT_NO_THROW(clock.advance(300));
    EXPECT_EQ(lib.writes(1), std::vector<ByteArray>{kProbe});
    EXPECT_EQ(engine->DetectState(), cAutoComm::kAwaitingReply);
}

TEST_F(AutoCommTest, ThrowingEndDetectListener_ReachesTheCaller) {
    lib.setPresent({1});
    StartScan();
    subs.push_back(engine->EndDetect.subscribe(
        [](std::int32_t, std::int32_t, bool) { throw std::runtime_error("listener failed"); }));
    clock.advance(300);
    EXPECT_THROW(clock.advance(1200), std::runtime_error);
}

// A listener releases the engine inside one of its events: the engine stops at once, touches
// nothing of itself (the sanitizer build checks this) and its subscriptions end.
struct ReleaseCase {
    const char* name;
    std::set<std::int32_t> present;
    std::int32_t answerRate;  // 0: the module never answers
    std::string releaseAt;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class ReleasedInsideEvent : public AutoCommTest,
                            public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleasedInsideEvent, StopsAtOnceAndEndsItsSubscriptions) {
    const auto& c = GetParam();
    lib.setPresent(c.present);
    if (c.answerRate)
        AnswerAt(1, c.answerRate);
    StartScan([&](const std::string& what) {
        if (what == c.releaseAt)
            engine.reset();
    });
    clock.advance(60000);

    ASSERT_EQ(engine, nullptr);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, c.releaseAt);
    EXPECT_EQ(comm.OnComm.listenerCount(), 0u);

    const auto count = events.size();
    lib.setPresent({1});
    AnswerAt(1, 300);
    comm.OnComm.raise();
    clock.advance(60000);
    EXPECT_EQ(events.size(), count);
}

INSTANTIATE_TEST_SUITE_P(
    AutoComm, ReleasedInsideEvent,
    ::testing::Values(ReleaseCase{"StartDetect", {1}, 0, "StartDetect(1, 300)"},
                      ReleaseCase{"EndDetect_PortDidNotOpen", {}, 0, "EndDetect(1, 300, False)"},
                      ReleaseCase{
                          "EndDetect_WaitingTimeRanOut", {1}, 0, "EndDetect(1, 300, False)"},
                      ReleaseCase{"RecvData", {1}, 300, "RecvData(" + GetHEXString(kAnswer) + ")"},
                      // Answered at 9600: the attempt waited past its time for the reply's end.
                      ReleaseCase{"RecvData_AfterWaitingForTheReplysEnd",
                                  {1},
                                  9600,
                                  "RecvData(" + GetHEXString(kAnswer) + ")"},
                      ReleaseCase{"EndDetect_ReplyArrived", {1}, 300, "EndDetect(1, 300, True)"},
                      ReleaseCase{"AllOK_ReplyArrived", {1}, 300, "AllOK"},
                      ReleaseCase{"AllOK_PortsUsedUp", {}, 0, "AllOK"}),
    [](const auto& info) { return std::string(info.param.name); });

/*
 * Drives the serial port object with a scripted library and a clock that moves when told to,
 * checking the calls it makes and the moments its events come. Bytes fed to the library are read
 * by a poll tick, a silence of more than 100 ms after the last read raises OnComm, and GetData
 * then hands over what was gathered. Derived fixtures start the clock near the counter's wrap,
 * record line faults, or record poll ticks to show when the poll sleeps and wakes. Polling goes
 * through one lent timer, so a test has to open a port and advance the clock before bytes are
 * read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "platform/virtual/ManualClock.h"
#include "serial/Global.h"
#include "serial/cComm.h"

namespace {

// The values repeat after 251 bytes, and 1024 is no multiple of 251, so a lost, doubled or swapped
// 1024-byte read shows up in a comparison. With seed 0, index 36 gives 252 % 251 = 1.
ByteArray Pattern(std::size_t count, std::uint8_t seed = 0) {
    ByteArray bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return bytes;
}

ByteArray Concat(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ports 1 to 3 exist; the object polls on a virtual 50 ms timer, so time only moves in advance().
class cCommTest : public ::testing::Test {
  protected:
    // The start tick reaches the clock before anything reads it. The counting listener subscribes
    // first, so it has already run when a listener added by a test is called.
    explicit cCommTest(std::uint32_t startTick = 0) : clock(startTick) {
        lib.setPresent({1, 2, 3});
        comm = std::make_unique<cComm>(lib, clock);
        comm->InitObject(*timer);
        onCommSub = comm->OnComm.subscribe([this] { ++onCommCount; });
    }

    void OpenAt9600(std::int32_t port = 1) { ASSERT_EQ(comm->OpenComm(port, 9600, 0, 0), 0); }

    // Feeds bytes, lets the next tick read them and waits for the end of the reception.
    void Receive(const ByteArray& bytes, std::int32_t port = 1) {
        lib.feedReceived(port, bytes);
        // Taken before the clock moves, so the wait ends on a new OnComm and not on one that an
        // earlier reception raised.
        const int before = onCommCount;
        ASSERT_TRUE(clock.advanceUntil([&] { return onCommCount > before; }, 10000, 50));
    }

    // The object uses the clock, timer and library, and its destructor stops the timer and closes
    // the port. Members are destroyed in reverse order, so these three must stay declared above
    // it.
    ManualClock clock;
    std::unique_ptr<ITimer> timer = clock.createTimer();
    FakeSerialLib lib;
    std::unique_ptr<cComm> comm;
    Subscription onCommSub;
    int onCommCount = 0;
};

}  // namespace

TEST(GlobalRateTable, CodeIsThePositionOfTheRate) {
    FakeSerialLib lib;
    ManualClock clock;
    // GetBaudCode is static and takes no object; this one is built for its effect on the shared
    // table and is not used otherwise.
    cComm fillsTheTable(lib, clock);
    struct Case {
        std::int32_t rate;
        std::int32_t code;
    };
    // A rate has to match exactly: 9601 is not rounded to 9600, and a rate outside the table gives
    // -1, not a code near it.
    for (const auto& c : std::vector<Case>{{50, 0},
                                           {134, 3},
                                           {300, 5},
                                           {9600, 12},
                                           {38400, 14},
                                           {921600, 19},
                                           {56000, -1},
                                           {0, -1},
                                           {9601, -1}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(Global::GetBaudCode(c.rate), c.code);
    }
}

TEST_F(cCommTest, InitObject_StopsTheLentTimerAndSets50ms) {
    auto lent = clock.createTimer();
    // The timer runs at 300 ms beforehand, so both the stop and the new interval are visible
    // changes.
    lent->setInterval(300);
    lent->start();
    cComm other(lib, clock);
    other.InitObject(*lent);
    EXPECT_FALSE(lent->isEnabled());
    EXPECT_EQ(lent->interval(), 50);
}

TEST_F(cCommTest, Open_ConfiguresTheLineInOrderAndStartsThePoll) {
    EXPECT_FALSE(timer->isEnabled());
    OpenAt9600(2);
    using Call = FakeSerialLib::Call;
    // The rate 9600 travels as code 12, and mode 3 is 8 data bits, one stop bit, no parity. The
    // line rate is asked for after the line is configured and before the write limit is set.
    // Comparing the whole list also catches an extra call.
    const std::vector<Call> expected = {
        {"sio_open", {2}},
        {"sio_ioctl", {2, 12, 3}},
        {"sio_flowctrl", {2, 0}},
        {"sio_DTR", {2, 1}},
        {"sio_RTS", {2, 1}},
        {"sio_getbaud", {2}},
        {"sio_SetWriteTimeouts", {2, 100}},
    };
    EXPECT_EQ(lib.calls, expected);
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_TRUE(timer->isEnabled());
    EXPECT_EQ(timer->interval(), 50);
}

TEST_F(cCommTest, Reception_EndsOnlyWhenMoreThan100msPassedSinceTheRead) {
    OpenAt9600();  // ticks at 50, 100, 150, ...
    lib.feedReceived(1, {0x01, 0x02, 0x03});
    clock.advance(50);  // read at 50
    EXPECT_FALSE(comm->RecvIdle());
    clock.advance(100);  // 150: exactly 100 ms of silence is not enough
    EXPECT_EQ(onCommCount, 0);
    clock.advance(50);  // 200: 150 ms after the read
    EXPECT_EQ(onCommCount, 1);
    EXPECT_TRUE(comm->RecvIdle());
    // Further silence must not signal the same reception again, and the bytes stay until GetData
    // takes them.
    clock.advance(500);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), (ByteArray{0x01, 0x02, 0x03}));
}

TEST_F(cCommTest, BytesOnLaterTicks_ExtendTheReception) {
    OpenAt9600();
    lib.feedReceived(1, {0x01});
    clock.advance(50);
    lib.feedReceived(1, {0x02});
    clock.advance(50);  // second read at 100
    clock.advance(100);
    // At 200 the silence since the second read is exactly 100 ms. Counted from the first read it
    // would be 150 ms, and the event would have come already.
    EXPECT_EQ(onCommCount, 0);
    clock.advance(50);  // 250: 150 ms after the second read
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), (ByteArray{0x01, 0x02}));
}

TEST_F(cCommTest, GetData_NothingGatheredGivesOneByteFromBufferStart) {
    EXPECT_EQ(comm->GetData(), ByteArray{0x00});  // nothing received since creation

    OpenAt9600();
    Receive({0x11, 0x22, 0x33});
    EXPECT_EQ(comm->GetData(), (ByteArray{0x11, 0x22, 0x33}));
    EXPECT_EQ(comm->DataLen(), 0);
    // GetData resets the length but leaves the old bytes in the buffer, so an empty call returns
    // the first byte of the previous reception. A caller has to look at DataLen to tell this from
    // a real single byte.
    EXPECT_EQ(comm->GetData(), ByteArray{0x11});
}

TEST_F(cCommTest, OpenComm_WhilePortOpen_Returns2AndChangesNothing) {
    OpenAt9600();
    lib.clearCalls();
    // Port, rate, stop bits and parity all differ from those in force, so a setting stored before
    // the refusal would show below.
    EXPECT_EQ(comm->OpenComm(2, 19200, 1, 2), 2);
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(comm->PortNo(), 1);
    EXPECT_EQ(comm->BaudCode(), 12);
    EXPECT_EQ(comm->StopBitsMode(), 0);
    EXPECT_EQ(comm->ParityMode(), 0);
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_TRUE(timer->isEnabled());
}

TEST_F(cCommTest, OpenComm_RateNotInTable_Returns3WithNewSettingsAndLeavesTimerAsItWas) {
    // Timer never started: stays stopped.
    EXPECT_EQ(comm->OpenComm(3, 56000, 1, 1), 3);
    // The settings are stored before the rate is refused, and the library is not reached: stop
    // bits 1 became 4, parity 1 became 8, and the unknown rate became code -1.
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(comm->PortNo(), 3);
    EXPECT_EQ(comm->BaudCode(), -1);
    EXPECT_EQ(comm->StopBitsMode(), 4);
    EXPECT_EQ(comm->ParityMode(), 8);
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(timer->isEnabled());

    // Poll running after an earlier open: keeps running.
    OpenAt9600(2);
    comm->CloseComm();
    lib.clearCalls();
    EXPECT_EQ(comm->OpenComm(3, 56000, 0, 0), 3);
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(comm->PortNo(), 3);
    // CloseComm leaves the timer running, and so does this refusal, unlike a failed configuration
    // step, which stops it.
    EXPECT_TRUE(timer->isEnabled());
}

TEST_F(cCommTest, StopBitAndParity_SetLineMode31AndOtherValuesKeepIt) {
    ASSERT_EQ(comm->OpenComm(1, 9600, 1, 2), 0);
    EXPECT_EQ(lib.lineMode(1), 31);  // even 24 | 8 data bits 3 | 2 stop bits 4
    comm->CloseComm();

    // Stop bits 5 and parity 7 match no known choice, so the stored 4 and 24 stay in force and the
    // mode is again 3 | 4 | 24 = 31. An unknown value therefore inherits the previous opening's
    // setting.
    ASSERT_EQ(comm->OpenComm(1, 9600, 5, 7), 0);
    EXPECT_EQ(lib.lineMode(1), 31);
    EXPECT_EQ(comm->StopBitsMode(), 4);
    EXPECT_EQ(comm->ParityMode(), 24);
}

TEST_F(cCommTest, ConfigurationStepFails_PortClosedNothingAfterItAndPollStopped) {
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    // Each list holds the steps up to the failing one, followed directly by the close.
    const std::vector<Case> cases = {
        {"sio_ioctl", {"sio_open", "sio_ioctl", "sio_close"}},
        {"sio_flowctrl", {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_close"}},
        {"sio_DTR", {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_close"}},
        {"sio_RTS", {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_RTS", "sio_close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        OpenAt9600();  // poll running before the failing open
        comm->CloseComm();
        lib.setResult(c.failing, -1);
        lib.clearCalls();
        EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 1);
        EXPECT_EQ(lib.callNames(), c.calls);
        EXPECT_FALSE(comm->PortOpen());
        EXPECT_FALSE(lib.isOpen(1));
        // CloseComm does not stop the timer, so a stopped timer here is the work of the failed
        // opening.
        EXPECT_FALSE(timer->isEnabled());
        // Without this the next round's OpenAt9600 would fail on the same step.
        lib.setResult(c.failing, 0);
    }
}

TEST_F(cCommTest, OpenComm_PortRefused_Returns1AndClosesTheNumber) {
    EXPECT_EQ(comm->OpenComm(9, 9600, 0, 0), 1);
    // The number is closed even though the library refused to open it.
    EXPECT_EQ(lib.callNames(), (std::vector<std::string>{"sio_open", "sio_close"}));
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(timer->isEnabled());
}

TEST_F(cCommTest, SendData_RaisesWriteLimitForTheWriteAndRestoresIt) {
    OpenAt9600();
    EXPECT_EQ(lib.writeTimeout(1), 100);
    ByteArray announced;
    auto sub = comm->OnSend.subscribe([&](const ByteArray& sent) { announced = sent; });

    const ByteArray frame = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    comm->SendData(frame);
    // The opening set 100 ms; the longer limit holds during the write alone and is gone again on
    // the next line.
    EXPECT_EQ(lib.writeTimeoutDuringLastWrite(1), 512);
    EXPECT_EQ(lib.writeTimeout(1), 100);
    EXPECT_EQ(lib.writtenData(1), frame);
    EXPECT_EQ(announced, frame);

    lib.sio_SetWriteTimeouts(1, 250);  // whatever limit was in force comes back
    comm->SendData(frame);
    EXPECT_EQ(lib.writeTimeoutDuringLastWrite(1), 512);
    EXPECT_EQ(lib.writeTimeout(1), 250);
}

TEST_F(cCommTest, SendData_WriteLimitFollowsTheLineRate) {
    struct Case {
        std::int32_t rate;
        std::int32_t limitMs;
    };
    // The limits fit 512000 / rate, rounded to the nearest ms and never below 512. At 1200 that is
    // 427, raised to 512; at 600 it is 853; at 110 it is 4654.5, so 4655; at 50 it is 10240.
    for (const auto& c : std::vector<Case>{{921600, 512},
                                           {9600, 512},
                                           {1200, 512},
                                           {600, 853},
                                           {300, 1707},
                                           {150, 3413},
                                           {134, 3821},
                                           {110, 4655},
                                           {75, 6827},
                                           {50, 10240}}) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(comm->OpenComm(1, c.rate, 0, 0), 0);
        EXPECT_EQ(lib.writeTimeout(1), 100);  // set on opening, at every rate of the table
        comm->SendData({0x01});
        EXPECT_EQ(lib.writeTimeoutDuringLastWrite(1), c.limitMs);
        EXPECT_EQ(lib.writeTimeout(1), 100);
        comm->CloseComm();
    }
}

TEST_F(cCommTest, LibraryReportsNoLineRate_LimitsFallBackToTheFastLineValues) {
    // A rate of 0 cannot serve as a divisor for the limit, so the object has to manage without it.
    lib.setResult("sio_getbaud", 0);
    OpenAt9600();
    EXPECT_EQ(lib.writeTimeout(1), 100);
    comm->SendData({0x01});
    EXPECT_EQ(lib.writeTimeoutDuringLastWrite(1), 512);
    EXPECT_EQ(lib.writeTimeout(1), 100);
}

TEST_F(cCommTest, GetComPortList_ListsOpenablePortsAndClosesEveryNumber) {
    struct Case {
        const char* name;
        std::set<std::int32_t> present;
    };
    std::set<std::int32_t> all;
    for (std::int32_t p = 1; p <= 100; ++p)
        all.insert(p);
    const std::vector<Case> cases = {{"All", all}, {"None", {}}, {"Some", {3, 7, 100, 101}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib.setPresent(c.present);
        lib.clearCalls();
        // The stale entry shows that the list is replaced and not appended to.
        std::vector<std::int32_t> list = {42};
        const auto count = comm->GetComPortList(list);

        // The list has 100 entries whatever is found: the ports in ascending order, then zeros.
        // For {3, 7, 100, 101} that is 3, 7, 100 and 97 zeros with a count of 3, as 101 is beyond
        // the search.
        std::vector<std::int32_t> expected(100, 0);
        std::size_t i = 0;
        for (auto p : c.present)
            if (p <= 100)
                expected[i++] = p;
        EXPECT_EQ(count, static_cast<std::int32_t>(i));
        EXPECT_EQ(list, expected);
        for (std::int32_t p = 1; p <= 100; ++p)
            EXPECT_FALSE(lib.isOpen(p)) << p;
        // One open and one close for each of the 100 numbers, refused ones included.
        EXPECT_EQ(lib.calls.size(), 200u);
    }
}

TEST_F(cCommTest, ClosedWhileReceiving_StillSignalsEndOfReception) {
    OpenAt9600();
    lib.feedReceived(1, {0x0A, 0x0B});
    clock.advance(50);
    // The bytes were read at 50 and their silence is not over. The timer has to go on after the
    // close, or OnComm could not come at 200.
    comm->CloseComm();
    EXPECT_TRUE(timer->isEnabled());
    clock.advance(150);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), (ByteArray{0x0A, 0x0B}));
}

TEST_F(cCommTest, ReopenWithoutGetData_KeepsEarlierBytesAheadOfNewOnes) {
    OpenAt9600();
    const ByteArray earlier = {0x01, 0x02};
    Receive(earlier);
    comm->CloseComm();
    OpenAt9600(2);
    const ByteArray later = {0x03, 0x04, 0x05};
    Receive(later, 2);
    // Neither closing nor opening empties the buffer; GetData does, so the two receptions come out
    // as one run of 5 bytes.
    EXPECT_EQ(comm->GetData(), Concat(earlier, later));
}

TEST_F(cCommTest, SendData_KeepsBytesGatheredBeforeIt) {
    OpenAt9600();
    const ByteArray stray = {0xEE};
    Receive(stray);
    const ByteArray reply = {0x00, 0x03, 0x02};
    // The reply is queued while the write is still running, as from a device that answers at once.
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>&) {
        lib.feedReceived(port, reply);
    };
    comm->SendData({0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3});
    // Feeds nothing of its own: it just moves the clock until the reply queued by the hook has
    // been read and its reception has ended.
    Receive({});
    EXPECT_EQ(comm->GetData(), Concat(stray, reply));
}

TEST_F(cCommTest, Poll_ReadsAtMost1024BytesPerTick) {
    OpenAt9600();
    const ByteArray bytes = Pattern(3000);
    lib.feedReceived(1, bytes);
    clock.advance(50);
    EXPECT_EQ(comm->DataLen(), 1024);
    EXPECT_EQ(lib.pendingRx(1), 3000u - 1024);
    clock.advance(50);
    EXPECT_EQ(comm->DataLen(), 2048);
    clock.advance(50);
    EXPECT_EQ(comm->DataLen(), 3000);
    EXPECT_EQ(onCommCount, 0);
    // The last 952 bytes were read at 150, so the reception ends at 300. Reads that follow each
    // other every 50 ms keep it open however long they take.
    clock.advance(150);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), bytes);
}

TEST_F(cCommTest, Flood_KeepsTheFirst20480BytesAndDropsTheRest) {
    OpenAt9600();
    const ByteArray flood = Pattern(30000, 3);
    Receive(flood);
    EXPECT_EQ(onCommCount, 1);
    // The buffer is full after 20 reads of 1024 bytes, but the poll goes on taking the other 9520
    // from the library and drops them. Left there, they would turn up in the next reception.
    EXPECT_EQ(lib.pendingRx(1), 0u);
    EXPECT_EQ(comm->DataLen(), cComm::kRecvBufferSize);
    EXPECT_EQ(comm->GetData(), ByteArray(flood.begin(), flood.begin() + cComm::kRecvBufferSize));

    // Once GetData has run, the full buffer takes bytes from its start again.
    const ByteArray next = {0x01, 0x02, 0x03, 0x04};
    Receive(next);
    EXPECT_EQ(comm->GetData(), next);
}

// The clock starts at FFFFFFB5, 75 ms short of the wrap, so the read falls before it and the end
// of the silence after it.
class cCommAcrossWrapTest : public cCommTest {
  protected:
    // The poll's first tick comes 25 ms before the 32-bit counter wraps to 0.
    cCommAcrossWrapTest() : cCommTest(0xFFFFFFFFu - 74) {}
};

TEST_F(cCommAcrossWrapTest, ReceptionAcrossTickCounterWrap_EndsAfterTheSilence) {
    OpenAt9600();
    lib.feedReceived(1, {0x42});
    clock.advance(50);   // read at FFFFFFE7
    clock.advance(100);  // 75 after the wrap: 100 ms of silence
    // Proves that the counter really wrapped. From FFFFFFE7 to 75 the unsigned difference is 25 +
    // 75 = 100, which is not yet more than 100; comparing the raw values would go wrong here.
    ASSERT_LT(clock.GetTickCount(), 1000u);
    EXPECT_EQ(onCommCount, 0);
    clock.advance(50);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), ByteArray{0x42});
}

TEST_F(cCommTest, ListenerReleasingTheObjectInsideOnComm_IsHarmless) {
    OpenAt9600();
    int laterListener = 0;
    auto release = comm->OnComm.subscribe([&] {
        EXPECT_EQ(comm->GetData(), ByteArray{0x7F});
        // The object dies while it is raising its own event from inside a timer tick, so nothing
        // may touch its members once this listener returns.
        comm.reset();
    });
    auto later = comm->OnComm.subscribe([&] { ++laterListener; });

    lib.feedReceived(1, {0x7F});
    clock.advance(200);
    EXPECT_EQ(comm, nullptr);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(laterListener, 0);  // the event went with its object
    EXPECT_FALSE(lib.isOpen(1));
    EXPECT_FALSE(timer->isEnabled());

    // The timer outlives the object; its ticks no longer reach it.
    timer->start();
    lib.feedReceived(1, {0x01});
    clock.advance(500);
    EXPECT_EQ(onCommCount, 1);
}

TEST_F(cCommTest, Destroyed_StopsThePollAndClosesThePortNumberEvenIfNeverOpened) {
    comm.reset();
    // Port number 1 is what a new object holds, so that is the number closed here. No other call
    // is made.
    EXPECT_EQ(lib.calls, (std::vector<FakeSerialLib::Call>{{"sio_close", {1}}}));
    EXPECT_FALSE(timer->isEnabled());
}

// Failures on the line, raised through OnLineFault with the library's own result. None of them
// changes a result code, PortOpen or the other events.
namespace {

using Kind = LineFault::Kind;

// Carries the values of a LineFault with a memberwise comparison, so a test can compare a whole
// sequence of faults at once.
struct Fault {
    Kind kind;
    std::int32_t port;
    std::int32_t result;
    bool operator==(const Fault&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages. The names are indexed
// by the value of Kind, so the array must keep that enumeration's order and length.
void PrintTo(const Fault& f, std::ostream* os) {
    static const char* const kNames[] = {"OpenFailed", "WriteFailed", "LineLost"};
    *os << "{" << kNames[static_cast<int>(f.kind)] << ", COM" << f.port << ", " << f.result << "}";
}

// Records the faults of the object built by cCommTest. An object that a test creates later needs a
// listener of its own.
class cCommFaultTest : public cCommTest {
  protected:
    cCommFaultTest() {
        faultSub = comm->OnLineFault.subscribe([this](const LineFault& f) {
            faults.push_back({f.kind, f.port, f.result});
        });
    }
    Subscription faultSub;
    std::vector<Fault> faults;
};

}  // namespace

TEST_F(cCommFaultTest, RefusedOpening_IsToldOnceWithTheResultOfTheCallThatFailed) {
    struct Case {
        const char* name;
        std::int32_t port;
        const char* failing;  // a configuration step, or nullptr for sio_open itself
        std::int32_t result;
    };
    lib.setOpenResult(2, -8);
    const Case cases[] = {
        {"absent", 9, nullptr, -1},
        {"refused by the library", 2, nullptr, -8},
        {"line settings refused", 1, "sio_ioctl", -6},
        {"modem line refused", 1, "sio_DTR", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faults.clear();
        if (c.failing)
            lib.setResult(c.failing, c.result);
        EXPECT_EQ(comm->OpenComm(c.port, 9600, 0, 0), 1);
        EXPECT_FALSE(comm->PortOpen());
        // The fault carries the library's result for the call that failed, while OpenComm itself
        // returns 1 in each case. The close that follows adds no second fault.
        EXPECT_EQ(faults, (std::vector<Fault>{{Kind::OpenFailed, c.port, c.result}}));
        if (c.failing)
            lib.setResult(c.failing, 0);
    }

    // Openings that fail for reasons of the caller's own, or succeed, tell nothing.
    faults.clear();
    // Result 3 is a rate outside the table and result 2 further down a port already open; neither
    // reaches the library, so there is no line fault to tell.
    EXPECT_EQ(comm->OpenComm(1, 56000, 0, 0), 3);
    OpenAt9600();
    EXPECT_EQ(comm->OpenComm(3, 9600, 0, 0), 2);
    EXPECT_TRUE(faults.empty());
}

TEST_F(cCommFaultTest, GetComPortList_TellsEveryNumberTheLibraryRefusedAndCountsAsBefore) {
    lib.setPresent({3, 7});
    lib.setOpenResult(5, -8);
    std::vector<std::int32_t> list;
    EXPECT_EQ(comm->GetComPortList(list), 2);
    // The 100 numbers tried, less ports 3 and 7, which open.
    EXPECT_EQ(faults.size(), 98u);
    EXPECT_EQ(faults[3], (Fault{Kind::OpenFailed, 5, -8}));  // after 1, 2 and 4
    EXPECT_EQ(faults[0], (Fault{Kind::OpenFailed, 1, -1}));
}

TEST_F(cCommFaultTest, FailedWrite_IsToldBeforeOnSend_WhichStillComes) {
    OpenAt9600();
    std::vector<std::string> order;
    auto fault = comm->OnLineFault.subscribe([&](const LineFault&) { order.push_back("fault"); });
    auto sent = comm->OnSend.subscribe([&](const ByteArray&) { order.push_back("OnSend"); });
    const ByteArray frame = {0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3};

    struct Case {
        const char* name;
        std::int32_t result;  // what sio_write answers; 8 is the whole frame
        bool told;
    };
    // A write counts as good when the result equals the frame's length. A short write of 3 out of
    // 8 is a fault although its result is positive, and the fault carries that 3.
    for (const Case& c : {Case{"written", 8, false}, Case{"limit passed", -7, true},
                          Case{"device gone", -11, true}, Case{"short write", 3, true}}) {
        SCOPED_TRACE(c.name);
        faults.clear();
        order.clear();
        lib.setResult("sio_write", c.result);
        comm->SendData(frame);
        EXPECT_EQ(lib.writeTimeout(1), 100) << "the limit is restored all the same";
        if (c.told) {
            EXPECT_EQ(faults, (std::vector<Fault>{{Kind::WriteFailed, 1, c.result}}));
            EXPECT_EQ(order, (std::vector<std::string>{"fault", "OnSend"}));
        } else {
            EXPECT_TRUE(faults.empty());
            EXPECT_EQ(order, (std::vector<std::string>{"OnSend"}));
        }
    }
}

TEST_F(cCommFaultTest, LostLine_IsToldOnceUntilTheNextOpening) {
    OpenAt9600();
    lib.feedReceived(1, {0x01, 0x02});
    clock.advance(50);  // a reception is under way when the line goes
    lib.setResult("sio_read", -11);
    clock.advance(1000);  // twenty polls that all fail
    // The same failure is told once, not per poll, so a listener may show a message without being
    // flooded.
    EXPECT_EQ(faults, (std::vector<Fault>{{Kind::LineLost, 1, -11}}));
    EXPECT_TRUE(comm->PortOpen()) << "the port object keeps its state";
    EXPECT_EQ(onCommCount, 1) << "the reception under way still ends";
    EXPECT_EQ(comm->GetData(), (ByteArray{0x01, 0x02}));

    // Closed, the poll goes on reading a port that is not open: no news.
    comm->CloseComm();
    lib.clearResult("sio_read");
    clock.advance(1000);
    EXPECT_EQ(faults.size(), 1u);

    // A new opening on a line that fails again is a new loss.
    OpenAt9600();
    // The line works at first, so the loss comes from a later poll and not from the opening.
    // Opening again is what allows a second report.
    clock.advance(100);
    lib.setResult("sio_read", -6);
    clock.advance(500);
    EXPECT_EQ(faults, (std::vector<Fault>{{Kind::LineLost, 1, -11}, {Kind::LineLost, 1, -6}}));
}

TEST_F(cCommFaultTest, ListenerReleasingTheObjectOnAFault_IsHarmless) {
    struct Case {
        const char* name;
        const char* failing;  // sio_read fails in the poll, sio_write in SendData
    };
    const Case cases[] = {
        {"lost line, inside the poll", "sio_read"},
        {"failed write, before OnSend", "sio_write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a new object, as the listener destroyed the last one. In the first
        // round this assignment destroys the fixture's object before InitObject lends the shared
        // timer to the new one.
        comm = std::make_unique<cComm>(lib, clock);
        comm->InitObject(*timer);
        OpenAt9600();
        int sent = 0;
        auto sub = comm->OnSend.subscribe([&](const ByteArray&) { ++sent; });
        auto release = comm->OnLineFault.subscribe([&](const LineFault&) { comm.reset(); });
        lib.setResult(c.failing, -11);
        // Reads happen in the poll and need the clock to move, whereas SendData writes at once.
        if (std::string(c.failing) == "sio_read")
            clock.advance(200);
        else
            comm->SendData({0x01});
        EXPECT_EQ(comm, nullptr);
        // In the write case the object is gone before OnSend would be raised, so SendData has to
        // notice that and stop.
        EXPECT_EQ(sent, 0);
        lib.clearResult(c.failing);
    }
}

// The poll at rest: it sleeps while nothing is pending and, woken, reads on the 50 ms grid of the
// opening, so everything it reads is read at the tick that would have read it anyway.
namespace {

// Listens to the lent timer itself, so it sees ticks that read nothing as well. Times are kept
// relative to the last Open(), because the poll's grid starts there.
class cCommRestTest : public cCommTest {
  protected:
    explicit cCommRestTest(std::uint32_t startTick = 0) : cCommTest(startTick) {
        tickSub = timer->subscribe([this] { ticks.push_back(clock.now() - openedAt); });
    }

    void Open() {
        openedAt = clock.now();
        OpenAt9600();
    }
    // Moves to the given time after the opening.
    void AdvanceTo(std::int64_t sinceOpening) {
        // The target is absolute from the opening, so repeated calls do not add up: after
        // AdvanceTo(1234), AdvanceTo(1250) moves 16 ms. It must not lie in the past.
        clock.advance(openedAt + sinceOpening - clock.now());
    }
    std::vector<std::int64_t> TicksFrom(std::int64_t sinceOpening) const {
        std::vector<std::int64_t> later;
        for (const auto t : ticks)
            if (t >= sinceOpening)
                later.push_back(t);
        return later;
    }

    std::int64_t openedAt = 0;
    std::vector<std::int64_t> ticks;  // poll ticks, in ms since the opening
    Subscription tickSub;
};

}  // namespace

TEST_F(cCommRestTest, PortOpenAndNothingArriving_ThePollSleepsAfterItsFirstTick) {
    Open();
    clock.advance(60000);
    EXPECT_EQ(ticks, std::vector<std::int64_t>{50});
    EXPECT_TRUE(comm->PollAsleep());
    EXPECT_FALSE(timer->isEnabled());
    EXPECT_TRUE(comm->PortOpen());

    // After a reception the poll sleeps at the first tick past its end.
    lib.feedReceived(1, {0x01, 0x02});
    AdvanceTo(70000);
    // Bytes fed at 60000, itself a grid point, wait for 60050. At 60150 the silence is exactly 100
    // ms, at 60200 the reception ends, and 60250 finds nothing pending and puts the poll to sleep.
    EXPECT_EQ(TicksFrom(60000), (std::vector<std::int64_t>{60050, 60100, 60150, 60200, 60250}));
    EXPECT_EQ(onCommCount, 1);  // at 60200, 150 ms after the read
    EXPECT_TRUE(comm->PollAsleep());
}

TEST_F(cCommRestTest, LibraryThatCannotTellOfArrivals_KeepsThePollRunning) {
    // Without notifications a sleeping poll would not learn of new bytes, so it has to keep
    // ticking: 1000 / 50 = 20 ticks.
    lib.setNotifies(false);
    Open();
    clock.advance(1000);
    EXPECT_EQ(ticks.size(), 20u);
    EXPECT_FALSE(comm->PollAsleep());
    EXPECT_TRUE(timer->isEnabled());
}

struct WakeCase {
    const char* name;
    std::uint32_t startTick;  // the clock's tick counter at the start: where the grid lies
    std::int64_t openAt;      // ms after the start
    std::int64_t arrival;     // ms after the opening
    std::int64_t read;        // ms after the opening: the grid point that reads the bytes
};

void PrintTo(const WakeCase& c, std::ostream* os) {
    *os << c.name;
}

// The start tick comes from the case and is passed through the constructors, because the clock is
// built there.
class cCommWakeTest : public cCommRestTest, public ::testing::WithParamInterface<WakeCase> {
  protected:
    cCommWakeTest() : cCommRestTest(GetParam().startTick) {}
};

TEST_P(cCommWakeTest, BytesArrivingWhileAsleep_AreReadOnTheOpeningsGrid) {
    const WakeCase& c = GetParam();
    // Moves the clock before the opening, which shifts the grid. Opened at 17, the read at 1250
    // falls at 1267 on the clock, so a grid on the clock's own multiples of 50 would fail.
    clock.advance(c.openAt);
    Open();
    AdvanceTo(c.arrival);
    ASSERT_TRUE(comm->PollAsleep());
    lib.feedReceived(1, {0x5A, 0xA5});
    std::int64_t endedAt = -1;
    auto ended = comm->OnComm.subscribe([&] { endedAt = clock.now() - openedAt; });

    // One ms before the grid point nothing may have been read; waking must not read early.
    AdvanceTo(c.read - 1);
    EXPECT_EQ(comm->DataLen(), 0);
    AdvanceTo(c.read);
    EXPECT_EQ(comm->DataLen(), 2);
    // Exactly one tick since the arrival: waking adds none of its own between grid points.
    EXPECT_EQ(TicksFrom(c.arrival), std::vector<std::int64_t>{c.read});
    // From there on every 50 ms, the reception ending as it always has, 150 ms after the read.
    AdvanceTo(c.read + 1000);
    EXPECT_EQ(endedAt, c.read + 150);
    // With a read at 1250 the reception ends at 1400, and the tick at 1450 is the last before the
    // poll sleeps again.
    EXPECT_EQ(TicksFrom(c.arrival), (std::vector<std::int64_t>{c.read, c.read + 50, c.read + 100,
                                                               c.read + 150, c.read + 200}));
    EXPECT_EQ(comm->GetData(), (ByteArray{0x5A, 0xA5}));
}

// The waits range from 1 ms, for 1299, to a full 50 ms for bytes arriving on a grid point, which
// go to the next one. In the last case the counter wraps 598 ms after the opening, while the poll
// sleeps.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, cCommWakeTest,
    ::testing::Values(WakeCase{"Between2GridPoints", 0, 0, 1234, 1250},
                      WakeCase{"JustAfterAGridPoint", 0, 0, 1201, 1250},
                      WakeCase{"JustBeforeAGridPoint", 0, 0, 1299, 1300},
                      WakeCase{"OnAGridPoint_NextOne", 0, 0, 1250, 1300},
                      WakeCase{"OpenedOffTheHundreds", 0, 17, 1234, 1250},
                      WakeCase{"GridAcrossTheCounterWrap", 0xFFFFFFFFu - 600, 3, 1234, 1250}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

TEST_F(cCommRestTest, Sending_WakesThePollOnTheGridUntilTheReplyHasEnded) {
    Open();
    AdvanceTo(1234);
    ASSERT_TRUE(comm->PollAsleep());
    const ByteArray reply = {0x00, 0x03, 0x02, 0x01, 0x02};
    // The reply arrives inside the write, so the sending and the arrival both fall on a sleeping
    // poll. Together they must still give a single tick at 1250.
    lib.onWrite = [&](std::int32_t port, const std::vector<std::uint8_t>&) {
        lib.feedReceived(port, reply);
    };
    comm->SendData({0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3});
    AdvanceTo(5000);
    // Read at 1250, ended at 1400, asleep at the next tick.
    EXPECT_EQ(TicksFrom(1234), (std::vector<std::int64_t>{1250, 1300, 1350, 1400, 1450}));
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm->GetData(), reply);
}

TEST_F(cCommRestTest, SendingWithoutAnswer_KeepsThePollRunningForTheReplyWatchOnly) {
    Open();
    AdvanceTo(1234);
    comm->SendData({0x01});
    AdvanceTo(10000);
    // The watch lasts 1500 ms from the send, to 2734: the first tick past it sleeps.
    const auto woken = TicksFrom(1234);
    ASSERT_FALSE(woken.empty());
    EXPECT_EQ(woken.front(), 1250);
    EXPECT_EQ(woken.back(), 2750);
    // From 1250 to 2750 in steps of 50: 1500 / 50 + 1 = 31 ticks.
    EXPECT_EQ(woken.size(), 31u);
    EXPECT_TRUE(comm->PollAsleep());

    // A late reply, after the watch: its notification wakes the poll, still on the grid.
    lib.feedReceived(1, {0x42});
    AdvanceTo(11000);
    // The bytes came at 10000, which is a grid point, so the next one reads them.
    EXPECT_EQ(TicksFrom(10000).front(), 10050);
    EXPECT_EQ(onCommCount, 1);

    // Closing the port ends the watch: nothing answers on a closed port.
    AdvanceTo(12010);
    comm->SendData({0x01});
    comm->CloseComm();
    AdvanceTo(13000);
    // One tick finds the port closed and sleeps. A watch still running from 12010 would have kept
    // the poll ticking until after 13500.
    EXPECT_EQ(TicksFrom(12010), std::vector<std::int64_t>{12050});
}

TEST_F(cCommRestTest, LineLostWhileAsleep_IsToldAtTheNextGridPoint) {
    std::vector<std::int64_t> toldAt;
    auto sub =
        comm->OnLineFault.subscribe([&](const LineFault&) { toldAt.push_back(clock.now()); });
    Open();
    AdvanceTo(1234);
    ASSERT_TRUE(comm->PollAsleep());
    // Nothing else happens before 1250, so this change in the library is what wakes the sleeping
    // poll.
    lib.setResult("sio_read", -11);
    AdvanceTo(3000);
    // The port was opened before the clock moved, so clock time and time since the opening are the
    // same here.
    EXPECT_EQ(toldAt, std::vector<std::int64_t>{1250});
    // The read still fails, but once the loss is told the poll goes back to sleep and does not
    // retry.
    EXPECT_TRUE(comm->PollAsleep());
}

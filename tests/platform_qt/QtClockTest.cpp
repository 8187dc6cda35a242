// The Qt clock in real time: short intervals, outcomes polled with generous deadlines.
#include "platform/qt/QtClock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

namespace {

// A passing test never waits this long; its loop ends as soon as the condition holds.
constexpr qint64 kDeadlineMs = 5000;

// Processes events through the clock until pred() holds or the deadline passed.
bool doEventsUntil(QtClock& clock, const std::function<bool()>& pred) {
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the deadline and before any events are processed, so one that
    // already holds returns true at once. A predicate with side effects runs once per round.
    while (!pred()) {
        if (waited.elapsed() > kDeadlineMs)
            return false;
        clock.DoEvents();
    }
    return true;
}

}  // namespace

TEST(QtClockTest, DueTicks_RunSubscribersInSubscriptionOrderThroughDoEvents) {
    QtClock clock;
    auto timer = clock.createTimer();
    std::vector<std::string> calls;
    auto first = timer->subscribe([&] { calls.push_back("first"); });
    auto second = timer->subscribe([&] { calls.push_back("second"); });
    timer->setInterval(1);
    timer->start();

    // Four calls make two whole ticks, so the order is checked within a tick and from one tick to
    // the next.
    ASSERT_TRUE(doEventsUntil(clock, [&] { return calls.size() >= 4; }));
    timer->stop();
    EXPECT_EQ(calls[0], "first");
    EXPECT_EQ(calls[1], "second");
    EXPECT_EQ(calls[2], "first");
    EXPECT_EQ(calls[3], "second");
}

TEST(QtClockTest, TimerReleasedInsideItsOwnTick_CallsNoFurtherSubscriber) {
    QtClock clock;
    auto timer = clock.createTimer();
    int released = 0;
    int later = 0;
    // The timer is captured by reference, so the reset drops the test's own pointer while the tick
    // is still walking its subscribers. The second subscriber is next in line and must be skipped.
    auto releaser = timer->subscribe([&] {
        ++released;
        timer.reset();
    });
    auto after = timer->subscribe([&] { ++later; });
    timer->setInterval(1);
    timer->start();

    ASSERT_TRUE(doEventsUntil(clock, [&] { return released > 0; }));
    // Give a stray tick every chance to arrive: another 1 ms timer ticks several times meanwhile.
    auto witness = clock.createTimer();
    int witnessTicks = 0;
    auto counting = witness->subscribe([&] { ++witnessTicks; });
    witness->setInterval(1);
    witness->start();
    ASSERT_TRUE(doEventsUntil(clock, [&] { return witnessTicks >= 10; }));

    EXPECT_EQ(released, 1);
    EXPECT_EQ(later, 0);
}

TEST(QtClockTest, ZeroInterval_NeverTicksEvenWhenEnabled) {
    QtClock clock;
    // This one keeps the interval it was created with, while setToZero is changed to zero after it
    // has started.
    auto zero = clock.createTimer();
    auto setToZero = clock.createTimer();
    auto witness = clock.createTimer();
    int zeroTicks = 0;
    int setToZeroTicks = 0;
    int witnessTicks = 0;
    auto a = zero->subscribe([&] { ++zeroTicks; });
    auto b = setToZero->subscribe([&] { ++setToZeroTicks; });
    auto c = witness->subscribe([&] { ++witnessTicks; });
    zero->start();
    setToZero->setInterval(1);
    setToZero->start();
    // No events are processed between start() and this call, so the 1 ms interval had no chance to
    // tick first.
    setToZero->setInterval(0);
    witness->setInterval(1);
    witness->start();

    ASSERT_TRUE(doEventsUntil(clock, [&] { return witnessTicks >= 20; }));
    // Being enabled and ticking are separate: a zero interval silences the timer but leaves the
    // flag set.
    EXPECT_TRUE(zero->isEnabled());
    EXPECT_TRUE(setToZero->isEnabled());
    EXPECT_EQ(zeroTicks, 0);
    EXPECT_EQ(setToZeroTicks, 0);
}

TEST(QtClockTest, StartOnRunningTimer_KeepsItsCountdown) {
    QtClock clock;
    auto timer = clock.createTimer();
    int ticks = 0;
    auto sub = timer->subscribe([&] { ++ticks; });
    timer->setInterval(50);
    timer->start();

    // Restarting the countdown on every start() would keep this timer from ever ticking.
    ASSERT_TRUE(doEventsUntil(clock, [&] {
        // start() runs before each look at the count, far more often than once in 50 ms.
        timer->start();
        return ticks > 0;
    }));
}

TEST(QtClockTest, TickCounter_FollowsRealTime) {
    QtClock clock;
    QElapsedTimer reference;
    reference.start();
    const std::uint32_t first = clock.GetTickCount();

    ASSERT_TRUE(doEventsUntil(clock, [&] { return reference.elapsed() >= 30; }));
    // The reference starts just before the first reading, so the counter may have covered slightly
    // less than 30 ms; 5 ms are allowed for that and for coarse steps. Unsigned subtraction stays
    // right if the counter wraps.
    EXPECT_GE(clock.GetTickCount() - first, 25u);
}

/*
 * Drives timers on a clock that moves only when advance() is called, so tick times can be checked
 * to the millisecond without waiting. A timer needs both an interval and start() before it ticks,
 * and advance() runs the ticks that fall due on the way, with now() showing the time of each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/ManualClock.h"

TEST(ManualClock, TicksFireInTimeOrderThenSubscriptionOrder) {
    ManualClock clock;
    auto fast = clock.createTimer();
    auto slow = clock.createTimer();
    std::vector<std::string> log;
    fast->setInterval(50);
    slow->setInterval(100);
    auto s1 = slow->subscribe([&] { log.push_back("slow-a@" + std::to_string(clock.now())); });
    auto s2 = slow->subscribe([&] { log.push_back("slow-b@" + std::to_string(clock.now())); });
    auto f1 = fast->subscribe([&] { log.push_back("fast@" + std::to_string(clock.now())); });
    slow->start();
    fast->start();
    clock.advance(100);
    // At 100 both are due: slow was armed first, so it fires first.
    EXPECT_EQ(log, (std::vector<std::string>{"fast@50", "slow-a@100", "slow-b@100", "fast@100"}));
    EXPECT_EQ(clock.GetTickCount(), 100u);
}

TEST(ManualClock, IntervalZeroNeverTicksAndStartOnRunningTimerKeepsCountdown) {
    ManualClock clock;
    auto t = clock.createTimer();
    int ticks = 0;
    auto sub = t->subscribe([&] { ++ticks; });
    t->start();
    clock.advance(1000);
    EXPECT_EQ(ticks, 0);
    // The timer was started with interval 0, so its countdown begins here, at 1000. The steps of
    // 200 and 100 bring it exactly to 1300, where the tick is due.
    t->setInterval(300);
    clock.advance(200);
    t->start();  // already running: the first tick still comes at 300 after setInterval
    clock.advance(100);
    EXPECT_EQ(ticks, 1);
    t->stop();
    t->start();  // stop + start restarts the full interval
    clock.advance(299);
    EXPECT_EQ(ticks, 1);
    clock.advance(1);
    EXPECT_EQ(ticks, 2);
}

TEST(ManualClock, SubscriberMayRearmStopOrReleaseTimerInsideTick) {
    ManualClock clock;
    auto t = clock.createTimer();
    std::vector<std::int64_t> at;
    Subscription later;
    auto first = t->subscribe([&] {
        at.push_back(clock.now());
        t->stop();
        t->setInterval(10);
        t->start();
    });
    t->setInterval(300);
    t->start();
    // One advance covers three ticks: the first at 300 rearms the timer with 10, which gives 310
    // and then 320. A tick due exactly at the end of the advance still runs.
    clock.advance(320);
    EXPECT_EQ(at, (std::vector<std::int64_t>{300, 310, 320}));

    auto releasing = t->subscribe([&] { t.reset(); });
    clock.advance(10);  // first subscriber runs, second releases the timer: no crash
    EXPECT_EQ(t, nullptr);
    // The first subscriber had rearmed the timer for 340 before the second released it, so that
    // pending tick must vanish with the timer. The count stays at the four ticks up to 330.
    clock.advance(100);
    EXPECT_EQ(at.size(), 4u);
}

TEST(ManualClock, DoEventsRunsOnlyWhatIsDueNow) {
    ManualClock clock;
    auto t = clock.createTimer();
    int ticks = 0;
    int work = 0;
    auto sub = t->subscribe([&] { ++ticks; });
    clock.setPendingWork([&] { ++work; });
    t->setInterval(50);
    t->start();
    // Pending work runs at once, but time stands still, so the tick due at 50 does not come.
    clock.DoEvents();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(work, 1);
    EXPECT_EQ(clock.now(), 0);
    EXPECT_EQ(clock.doEventsCalls(), 1);
}

TEST(ManualClock, TickCounterWrapsAt32Bits) {
    ManualClock clock(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits, 0x10, remain.
    clock.advance(0x20);
    EXPECT_EQ(clock.GetTickCount(), 0x10u);
}

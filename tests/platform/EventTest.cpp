/*
 * Raises events whose listeners answer through a reference, drop another subscription, destroy the
 * event or move out of their argument, and checks who is still called and with what. A listener
 * stays attached as long as the Subscription returned by subscribe() is held, which is why each
 * test keeps its handles in locals.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"

TEST(Event, ListenersRunInSubscriptionOrderAndMayAnswerByReference) {
    Event<int, bool&> ev;
    std::vector<int> order;
    auto a = ev.subscribe([&](int v, bool&) { order.push_back(v * 10 + 1); });
    auto b = ev.subscribe([&](int v, bool& answer) {
        order.push_back(v * 10 + 2);
        answer = true;
    });
    bool answer = false;
    ev.raise(4, answer);
    EXPECT_EQ(order, (std::vector<int>{41, 42}));
    EXPECT_TRUE(answer);
}

TEST(Event, DroppedSubscriptionIsNotCalledEvenWithinTheSameRaise) {
    Event<> ev;
    int called = 0;
    // Declared before the first listener so that its lambda can capture it; the handle is filled
    // in afterwards, before the raise.
    Subscription second;
    auto first = ev.subscribe([&] { second.reset(); });
    second = ev.subscribe([&] { ++called; });
    ev.raise();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(ev.listenerCount(), 1u);
}

TEST(Event, OwnerReleasedByListenerStopsTheRaise) {
    struct Owner {
        Event<> ev;
    };
    auto owner = std::make_unique<Owner>();
    int later = 0;
    auto a = owner->ev.subscribe([&] { owner.reset(); });
    auto b = owner->ev.subscribe([&] { ++later; });
    owner->ev.raise();
    // Both handles outlive the event here, so their release at the end of the test has to work
    // without it.
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(later, 0);
}

TEST(Event, EveryListenerTakingByValueGetsTheWholeArgument) {
    Event<std::string> ev;
    std::vector<std::string> got;
    auto a = ev.subscribe([&](std::string s) { got.push_back(std::move(s)); });
    auto b = ev.subscribe([&](std::string s) { got.push_back(std::move(s)); });
    ev.raise(std::string(40, 'x'));  // longer than any small-string buffer, so a move empties it
    EXPECT_EQ(got, (std::vector<std::string>{std::string(40, 'x'), std::string(40, 'x')}));
}

/*
 * Keeps virtual time in now_ and fires timers from DoEvents and advance. Both loop over
 * fireOneDue, which picks the earliest due timer, brings now_ up to its due time and ticks it.
 * Clock and timers hold raw pointers to each other: a timer enters itself in timers_ and leaves on
 * destruction, and a dying clock detaches the timers that outlive it.
 */
#include "ManualClock.h"

#include <algorithm>
#include <limits>

class ManualClock::VirtualTimer : public ITimer {
  public:
    explicit VirtualTimer(ManualClock& clock) : clock_(&clock) { clock_->timers_.push_back(this); }
    ~VirtualTimer() override {
        if (clock_)
            std::erase(clock_->timers_, this);
    }

    void start() override {
        if (enabled_)
            return;
        enabled_ = true;
        arm();
    }
    void stop() override { enabled_ = false; }
    // On a running timer the new interval counts from now, not from the last tick: set to 20 at
    // time 30, it is next due at 50.
    void setInterval(int ms) override {
        interval_ = ms;
        if (enabled_)
            arm();
    }
    int interval() const override { return interval_; }
    bool isEnabled() const override { return enabled_; }

    bool due(std::int64_t upTo) const { return enabled_ && interval_ > 0 && dueAt_ <= upTo; }
    std::int64_t dueAt() const { return dueAt_; }
    std::uint64_t seq() const { return seq_; }
    void tick() {
        // Re-arm before calling out, so a subscriber that stops or restarts the timer wins.
        dueAt_ += interval_;
        seq_ = clock_->armSeq_++;
        fire();
    }
    void detach() { clock_ = nullptr; }

  private:
    void arm() {
        dueAt_ = clock_->now_ + interval_;
        seq_ = clock_->armSeq_++;
    }
    ManualClock* clock_;
    bool enabled_ = false;
    int interval_ = 0;
    std::int64_t dueAt_ = 0;
    std::uint64_t seq_ = 0;
};

ManualClock::~ManualClock() {
    for (auto* t : timers_)
        t->detach();
}

std::unique_ptr<ITimer> ManualClock::createTimer() {
    return std::make_unique<VirtualTimer>(*this);
}

bool ManualClock::fireOneDue(std::int64_t upTo) {
    // The choice is finished before the tick runs, so a subscriber may create or destroy other
    // timers without upsetting this loop.
    VirtualTimer* next = nullptr;
    for (auto* t : timers_) {
        if (!t->due(upTo))
            continue;
        if (!next || t->dueAt() < next->dueAt() ||
            (t->dueAt() == next->dueAt() && t->seq() < next->seq()))
            next = t;
    }
    if (!next)
        return false;
    now_ = std::max(now_, next->dueAt());
    next->tick();
    return true;
}

void ManualClock::DoEvents() {
    ++doEventsCalls_;
    if (pendingWork_)
        pendingWork_();
    // Only what is due now; a runaway loop of zero-delay ticks cannot happen (interval 0 never
    // ticks).
    while (fireOneDue(now_)) {
    }
}

void ManualClock::advance(std::int64_t ms) {
    // With a 50 ms timer armed at 0, advance(120) from 0 ticks at 50 and 100 and leaves now_ at
    // 120.
    const std::int64_t target = now_ + ms;
    for (;;) {
        if (pendingWork_)
            pendingWork_();
        if (!fireOneDue(target))
            break;
    }
    now_ = target;
}

bool ManualClock::advanceUntil(const std::function<bool()>& pred, std::int64_t limitMs,
                               std::int64_t stepMs) {
    // Time moves in whole steps: with limit 10 and step 4, pred is asked at 0, 4 and 8, and a last
    // time at 12.
    for (std::int64_t t = 0; t < limitMs; t += stepMs) {
        if (pred())
            return true;
        advance(stepMs);
    }
    return pred();
}

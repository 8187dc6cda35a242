#pragma once
// Virtual time for tests: one manual clock drives the tick counter and every timer it created.
// advance(ms) fires due ticks in time order (timers due at the same instant in the order they
// were armed) and, within a tick, subscribers in subscription order. DoEvents() runs what is due
// at the current instant and never moves time.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"

class ManualClock : public IClock {
  public:
    explicit ManualClock(std::uint32_t startTick = 0) : now_(startTick) {}
    ~ManualClock() override;

    std::uint32_t GetTickCount() override { return static_cast<std::uint32_t>(now_); }
    std::unique_ptr<ITimer> createTimer() override;
    void DoEvents() override;

    // Move virtual time forward by ms, firing every tick that falls due on the way.
    void advance(std::int64_t ms);
    // Advance until pred() holds or limitMs passed; returns whether pred() held.
    bool advanceUntil(const std::function<bool()>& pred, std::int64_t limitMs,
                      std::int64_t stepMs = 1);
    std::int64_t now() const { return now_; }

    // Hook run by DoEvents() and before each step of advance(), e.g. a fake port delivering bytes.
    void setPendingWork(std::function<void()> work) { pendingWork_ = std::move(work); }

    // Counts calls to DoEvents, for tests of code that must process events at set points.
    int doEventsCalls() const { return doEventsCalls_; }

  private:
    class VirtualTimer;
    friend class VirtualTimer;
    bool fireOneDue(std::int64_t upTo);

    std::int64_t now_;
    std::uint64_t armSeq_ = 0;
    std::vector<VirtualTimer*> timers_;
    std::function<void()> pendingWork_;
    int doEventsCalls_ = 0;
};

#pragma once
// Time as the core sees it: a 32-bit millisecond tick counter, periodic timers and on-demand
// processing of pending events. Production binds these to Qt; tests use ManualClock, which
// advances virtual time and fires timers in order, so nothing in the tests ever sleeps.
#include <cstdint>
#include <functional>
#include <memory>

#include "Event.h"

class ITickCounter {
  public:
    virtual ~ITickCounter() = default;
    // Milliseconds since an arbitrary origin; wraps at 2^32 like the operating system's counter.
    virtual std::uint32_t GetTickCount() = 0;
};

// A periodic timer with several subscribers, called in subscription order on each tick.
// start() enables it: the first tick comes one full interval later (calling start() on a running
// timer changes nothing). An interval of 0 means the timer never ticks, even when enabled.
// setInterval() on a running timer restarts its countdown with the new interval.
class ITimer {
  public:
    virtual ~ITimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual bool isEnabled() const = 0;

    [[nodiscard]] Subscription subscribe(std::function<void()> onTick) {
        return ticked_.subscribe(std::move(onTick));
    }

  protected:
    // Called by the implementation on each tick; safe if a subscriber releases the timer.
    void fire() { ticked_.raise(); }

  private:
    Event<> ticked_;
};

class IClock : public ITickCounter {
  public:
    virtual std::unique_ptr<ITimer> createTimer() = 0;
    // Run what is pending now (timer ticks that are due, received data notifications) and return.
    virtual void DoEvents() = 0;
};

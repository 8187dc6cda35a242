#include "ctl/watch/SystemClock.h"

#include <time.h>

#include <chrono>

#include "ctl/commands/Session.h"
#include "ctl/records/Csv.h"

namespace qx71 {

long long SystemClock::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long SystemClock::wallMs() {
    return WallMs();
}

void SystemClock::sleepUntil(long long ms) {
    // Absolute deadlines: the schedule does not drift.
    timespec at{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (!StopOnSignal::Raised() &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

}  // namespace qx71

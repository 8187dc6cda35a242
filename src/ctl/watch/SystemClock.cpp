/*
 * Reads the steady clock for the schedule, which setting the system time does not move, and the
 * wall clock separately for time stamps.
 */
#include "ctl/watch/SystemClock.h"

#include <chrono>

#include "ctl/os/Console.h"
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
    os::SleepUntilSteadyMs(ms);
}

}  // namespace qx71

#pragma once
// The clock of watch and check on a real port: milliseconds on the monotonic clock, and sleeps to
// absolute deadlines that a stop signal (Ctrl+C, SIGTERM, SIGHUP) ends early.
#include "ctl/watch/WatchLoop.h"

namespace qx71 {

class SystemClock : public IWatchClock {
  public:
    long long nowMs() override;
    long long wallMs() override;
    void sleepUntil(long long ms) override;
};

}  // namespace qx71

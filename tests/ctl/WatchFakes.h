#pragma once
// watch in virtual time: a clock that moves only when the loop sleeps or the device takes time,
// a device that answers from a script, and what the loop printed and wrote.
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctl/watch/WatchLoop.h"

namespace qx71 {

// Time moves only when the loop sleeps or the device takes time to answer.
class VirtualClock : public IWatchClock {
  public:
    long long nowMs() override { return now; }
    long long wallMs() override { return 1765620000000LL + now; }
    void sleepUntil(long long ms) override {
        sleeps.push_back(ms);
        now = std::max(now, ms);
    }
    long long now = 5000;
    std::vector<long long> sleeps;
};

// Answers from a script; each reading costs `cost` ms; absent while `absent` says so.
class ScriptedDevice : public IWatchDevice {
  public:
    explicit ScriptedDevice(VirtualClock& clock) : clock_(clock) {}
    std::optional<WatchSample> sample() override {
        attempts.push_back(clock_.now);
        clock_.now += cost;
        if (absent && absent(clock_.now))
            return std::nullopt;
        WatchSample s{253, 261, 230};
        if (!ch1.empty()) {
            s[0] = static_cast<std::uint16_t>(ch1.front());
            ch1.pop_front();
        }
        return s;
    }
    std::function<bool(long long)> absent;
    std::deque<int> ch1;
    std::vector<long long> attempts;
    int cost = 0;

  private:
    VirtualClock& clock_;
};

struct Captured {
    std::vector<std::string> lines, notices;
    std::vector<std::vector<std::string>> rows;
    WatchOutput output() {
        return {[this](const std::string& l) { lines.push_back(l); },
                [this](const std::string& n) { notices.push_back(n); },
                [this](const std::vector<std::string>& r) { rows.push_back(r); }};
    }
};

}  // namespace qx71

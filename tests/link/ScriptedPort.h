#pragma once
// A port for the transaction layer in virtual time: bytes arrive at set instants of a ManualClock,
// a responder may answer each write, and read() moves time forward only as far as the next
// arrival or its wait. Nothing sleeps.
#include <algorithm>
#include <functional>
#include <vector>

#include "link/LinkPort.h"
#include "platform/virtual/ManualClock.h"

class ScriptedPort : public qx71::ILinkPort {
  public:
    explicit ScriptedPort(ManualClock& clock) : clock_(clock) {}

    // Bytes that arrive delayMs from now.
    void arriveIn(std::int64_t delayMs, ByteArray bytes) {
        arrivals_.push_back({clock_.now() + delayMs, std::move(bytes)});
    }
    // Called with each frame written; it schedules the answer with arriveIn.
    std::function<void(const ByteArray& frame)> onWrite;

    bool configure(const qx71::LineSettings&) override { return true; }
    bool write(std::span<const std::uint8_t> bytes) override {
        if (failed)
            return false;
        written.emplace_back(bytes.begin(), bytes.end());
        if (onWrite)
            onWrite(written.back());
        return true;
    }
    bool read(ByteArray& into, int waitMs) override {
        if (failed)
            return false;
        const std::int64_t until = clock_.now() + std::max(0, waitMs);
        std::int64_t first = -1;
        for (const auto& a : arrivals_) {
            if (a.at <= until && (first < 0 || a.at < first))
                first = a.at;
        }
        if (first < 0) {
            clock_.advance(until - clock_.now());
            return true;
        }
        if (first > clock_.now())
            clock_.advance(first - clock_.now());
        takeDue(&into);
        return true;
    }
    void flushInput() override { takeDue(nullptr); }

    std::vector<ByteArray> written;
    bool failed = false;

  private:
    struct Arrival {
        std::int64_t at;
        ByteArray bytes;
    };
    // Moves every arrival that is due into `into` (or drops it), in time order.
    void takeDue(ByteArray* into) {
        std::stable_sort(arrivals_.begin(), arrivals_.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        auto it = arrivals_.begin();
        while (it != arrivals_.end() && it->at <= clock_.now()) {
            if (into)
                into->insert(into->end(), it->bytes.begin(), it->bytes.end());
            it = arrivals_.erase(it);
        }
    }

    ManualClock& clock_;
    std::vector<Arrival> arrivals_;
};

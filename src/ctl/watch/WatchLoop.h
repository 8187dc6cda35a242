#pragma once
// The sampling of `watch`, apart from the port and the clock so that it runs in virtual time in
// the tests: samples at fixed times (start + n x interval, so they never drift), a device that
// stops answering reported once and tried again every second, the gap kept in the log, the settle
// check and the summary per channel.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx71 {

class IWatchClock {
  public:
    virtual ~IWatchClock() = default;
    // Monotonic milliseconds.
    virtual long long nowMs() = 0;
    // Milliseconds since the epoch, for the time stamps.
    virtual long long wallMs() = 0;
    // Returns at ms, or earlier when interrupted (Ctrl+C).
    virtual void sleepUntil(long long ms) = 0;
};

// Register values of ch1, ch2 and module_temp.
using WatchSample = std::array<std::uint16_t, 3>;

class IWatchDevice {
  public:
    virtual ~IWatchDevice() = default;
    // One reading of the three; nullopt when the device does not answer (or is gone).
    virtual std::optional<WatchSample> sample() = 0;
};

struct WatchSettings {
    int intervalMs = 1000;
    long count = 0;  // 0: until stopped
    std::optional<double> settleDelta;
    int settleMs = 0;
    int retryMs = 1000;
};

struct ChannelSummary {
    std::string name;
    long samples = 0;  // readings that came
    long missed = 0;   // sample times without a reading (no reply, or an open sensor)
    double min = 0, max = 0, sum = 0;
};

struct WatchOutput {
    std::function<void(const std::string&)> line;              // one per sample, for the terminal
    std::function<void(const std::string&)> notice;            // vanished, back, settled
    std::function<void(const std::vector<std::string>&)> row;  // one per sample time, for the CSV
};

class WatchLoop {
  public:
    WatchLoop(IWatchClock& clock, IWatchDevice& device, WatchSettings settings, WatchOutput output);
    // Runs until count samples were due or stop is set; the summary per channel.
    std::vector<ChannelSummary> run(const std::atomic<bool>& stop);

    static const std::vector<std::string>& Channels();  // ch1, ch2, module_temp

  private:
    struct Settle {
        std::vector<std::pair<long long, double>> run;  // readings within the band, oldest first
        bool settled = false;
    };
    // One row for the sample time `now` (monotonic). late: a sample time that passed while the
    // loop was held up (a gap, but not the device's).
    void take(long long now, const std::optional<WatchSample>& sample, bool late = false);
    void settleCheck(std::size_t channel, long long now, std::optional<double> value);

    IWatchClock& clock_;
    IWatchDevice& device_;
    WatchSettings settings_;
    WatchOutput output_;
    std::vector<ChannelSummary> summary_;
    std::array<Settle, 3> settle_;
    bool gone_ = false;
    long long lastTry_ = 0;
    long goneMissed_ = 0;
};

// "ch1: 120 samples, 3 missed, min 25.0, max 25.6, mean 25.3 °C"
std::string SummaryLine(const ChannelSummary& s);

}  // namespace qx71

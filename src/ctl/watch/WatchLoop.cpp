#include "ctl/watch/WatchLoop.h"

#include <algorithm>
#include <cstdio>

#include "ctl/records/Csv.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

std::string Degrees(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

std::string Seconds(long long ms) {
    char buf[32];
    if (ms % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", ms / 1000);
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000);
    return buf;
}

}  // namespace

const std::vector<std::string>& WatchLoop::Channels() {
    static const std::vector<std::string> names = {"ch1", "ch2", "module_temp"};
    return names;
}

WatchLoop::WatchLoop(IWatchClock& clock, IWatchDevice& device, WatchSettings settings,
                     WatchOutput output)
    : clock_(clock), device_(device), settings_(settings), output_(std::move(output)) {
    for (const std::string& name : Channels())
        summary_.push_back({name});
}

std::vector<ChannelSummary> WatchLoop::run(const std::atomic<bool>& stop) {
    const long long start = clock_.nowMs();
    const long long interval = settings_.intervalMs;
    for (long long n = 0; settings_.count == 0 || n < settings_.count; ++n) {
        long long due = start + n * interval;
        // While the device is gone it is tried every second, also between samples.
        while (gone_ && !stop && lastTry_ + settings_.retryMs < due) {
            clock_.sleepUntil(lastTry_ + settings_.retryMs);
            if (stop)
                break;
            lastTry_ = clock_.nowMs();
            if (device_.sample()) {
                gone_ = false;
                output_.notice("the device answers again after " + std::to_string(goneMissed_) +
                               (goneMissed_ == 1 ? " missed sample" : " missed samples"));
            }
        }
        if (stop)
            break;
        clock_.sleepUntil(due);
        if (stop)
            break;
        const long long now = clock_.nowMs();
        // After a stall (a suspended machine, a slow port) the times already past are gaps, and
        // the schedule stays where it was.
        while (now >= due + interval && (settings_.count == 0 || n + 1 < settings_.count)) {
            take(due, std::nullopt, true);
            ++n;
            due += interval;
        }
        std::optional<WatchSample> sample;
        if (!gone_ || now >= lastTry_ + settings_.retryMs) {
            lastTry_ = now;
            sample = device_.sample();
        }
        // A reading carries the time it was asked for; a missed sample its due time, whatever
        // the attempt cost (three timeouts of a silent device outlast a short interval).
        take(sample ? now : due, sample);
    }
    return summary_;
}

void WatchLoop::take(long long now, const std::optional<WatchSample>& sample, bool late) {
    // The wall clock of that moment, read next to the monotonic one so both say the same instant.
    const std::string time = IsoTime(clock_.wallMs() - (clock_.nowMs() - now));
    std::vector<std::string> row = {time};
    std::string line = time.substr(11, 12);
    if (!sample) {
        // A time passed while the program itself was held up says nothing about the device.
        if (!gone_ && !late) {
            gone_ = true;
            goneMissed_ = 0;
            output_.notice("no reply from the device; trying again every second");
        }
        if (gone_)
            ++goneMissed_;
        for (std::size_t c = 0; c < summary_.size(); ++c) {
            ++summary_[c].missed;
            row.emplace_back();
            settleCheck(c, now, std::nullopt);
        }
        // While the device is gone a time passed is one more it would not have answered.
        output_.line(line +
                     (late && !gone_ ? "  no sample (the program was held up)" : "  no reply"));
        output_.row(row);
        return;
    }
    if (gone_) {
        gone_ = false;
        output_.notice("the device answers again after " + std::to_string(goneMissed_) +
                       (goneMissed_ == 1 ? " missed sample" : " missed samples"));
    }
    for (std::size_t c = 0; c < summary_.size(); ++c) {
        const auto raw = static_cast<std::int16_t>((*sample)[c]);
        ChannelSummary& s = summary_[c];
        std::string label = c == 2 ? "module" : s.name;
        if (raw == kSensorOpenMark) {
            ++s.missed;
            row.emplace_back(kSensorOpenText);
            line += "  " + label + " " + std::string(kSensorOpenText);
            settleCheck(c, now, std::nullopt);
            continue;
        }
        const double value = raw / 10.0;
        if (s.samples == 0)
            s.min = s.max = value;
        s.min = std::min(s.min, value);
        s.max = std::max(s.max, value);
        s.sum += value;
        ++s.samples;
        row.push_back(Degrees(value));
        line += "  " + label + " " + Degrees(value) + " °C";
        settleCheck(c, now, value);
    }
    output_.line(line);
    output_.row(row);
}

void WatchLoop::settleCheck(std::size_t channel, long long now, std::optional<double> value) {
    if (!settings_.settleDelta || channel >= 2)
        return;
    Settle& s = settle_[channel];
    const std::string& name = summary_[channel].name;
    const double delta = *settings_.settleDelta;
    const auto leave = [&] {
        if (s.settled)
            output_.notice(name + " left ±" + Degrees(delta) + " °C");
        s.settled = false;
    };
    if (!value) {
        // A gap starts the check anew: nothing is known of the time without readings.
        s.settled = false;
        s.run.clear();
        return;
    }
    // Within ±DELTA: every reading of the run lies within DELTA of the middle of them all.
    s.run.emplace_back(now, *value);
    const auto spread = [&] {
        const auto [lo, hi] =
            std::minmax_element(s.run.begin(), s.run.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
        return hi->second - lo->second;
    };
    bool dropped = false;
    while (spread() > 2 * delta + 1e-9) {
        s.run.erase(s.run.begin());
        dropped = true;
    }
    if (dropped)
        leave();
    if (!s.settled && now - s.run.front().first >= settings_.settleMs) {
        s.settled = true;
        double sum = 0;
        for (const auto& r : s.run)
            sum += r.second;
        output_.notice(name + " settled at " + Degrees(sum / static_cast<double>(s.run.size())) +
                       " °C (within ±" + Degrees(delta) + " °C for " + Seconds(settings_.settleMs) +
                       ")");
    }
    // Only the part of the run that the next check can need is kept.
    while (s.run.size() > 2 && now - s.run[1].first >= settings_.settleMs && !dropped && s.settled)
        s.run.erase(s.run.begin());
}

std::string SummaryLine(const ChannelSummary& s) {
    std::string line = s.name + ": " + std::to_string(s.samples) + " samples, " +
                       std::to_string(s.missed) + " missed";
    if (s.samples > 0)
        line += ", min " + Degrees(s.min) + ", max " + Degrees(s.max) + ", mean " +
                Degrees(s.sum / static_cast<double>(s.samples)) + " °C";
    return line;
}

}  // namespace qx71

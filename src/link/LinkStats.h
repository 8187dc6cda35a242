#pragma once
// What the line did for each station: requests sent (every attempt counts), good replies,
// timeouts, damaged replies (a bad CRC or cut short), replies that answered something else,
// exceptions, answers that came after the timeout, and how long the good replies took. A Link
// reports each attempt to it (Link::observe); commands print it at their end.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/Link.h"

namespace qx71 {

struct StationStats {
    int requests = 0;
    int good = 0;              // a matched reply or an exception: the station answered
    int timeouts = 0;          // nothing from the station before the timeout
    int badCrc = 0;            // bytes came, but no frame with a good CRC
    int otherReply = 0;        // a frame with a good CRC that did not answer the request
    int exceptions = 0;        // among good: the module refused
    int late = 0;              // complete answers heard only after the timeout
    std::vector<int> replyMs;  // of each good reply, from the request

    int medianMs() const;
    int p95Ms() const;  // the 95th percentile, by the nearest rank
    int maxMs() const;
};

class LinkStats {
  public:
    // One attempt to station, and what came of it after replyMs.
    void add(std::uint8_t station, const Transaction& attempt, int replyMs);
    const std::map<int, StationStats>& byStation() const { return stations_; }
    bool empty() const { return stations_.empty(); }

    // One line per station: "station 3: 24 requests, 24 good, 0 timeouts, ... reply 18/21/25 ms
    // (median/95th/max)".
    std::vector<std::string> lines() const;
    // {"3": {"requests": 24, ...}, ...}
    std::string json() const;

  private:
    std::map<int, StationStats> stations_;
};

}  // namespace qx71

/*
 * Tallies the outcome of each attempt under its station and turns the tallies into text or JSON.
 * Counters and reply times build up in one map entry per station; median, 95th percentile and
 * maximum are worked out from the stored times whenever a report asks for them. Both reports
 * follow the map's order, so stations come out by ascending number.
 */
#include "link/LinkStats.h"

#include <algorithm>

namespace qx71 {

namespace {

// The value at rank ceil(share * n) of the sorted values (nearest rank); 0 for none.
int Rank(std::vector<int> values, double share) {
    // Also keeps the clamp below valid, which needs n to be at least 1.
    if (values.empty())
        return 0;
    // Sorts the by-value copy, so the station's own list keeps its order of arrival.
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    // Adding just under 1 before truncating rounds up, yet leaves a whole product where it is: 20
    // values at 0.95 give 19.999999, rank 19; 3 values at 0.5 give 2.499999, rank 2.
    auto rank = static_cast<std::size_t>(share * static_cast<double>(n) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, n);
    return values[rank - 1];
}

}  // namespace

int StationStats::medianMs() const {
    return Rank(replyMs, 0.5);
}

int StationStats::p95Ms() const {
    return Rank(replyMs, 0.95);
}

int StationStats::maxMs() const {
    // max_element returns end() for an empty list, which must not be dereferenced.
    return replyMs.empty() ? 0 : *std::max_element(replyMs.begin(), replyMs.end());
}

void LinkStats::add(std::uint8_t station, const Transaction& attempt, int replyMs) {
    // Creates a zeroed entry on the station's first attempt, whatever its outcome.
    StationStats& s = stations_[station];
    ++s.requests;
    switch (attempt.status) {
        case LinkStatus::Ok:
        case LinkStatus::Exception:
            ++s.good;
            s.replyMs.push_back(replyMs);
            // An exception counts in both good and exceptions, so the two must not be summed.
            if (attempt.status == LinkStatus::Exception)
                ++s.exceptions;
            break;
        case LinkStatus::NoReply:
            ++s.timeouts;
            break;
        case LinkStatus::BadCrc:
            ++s.badCrc;
            break;
        case LinkStatus::BadReply:
        case LinkStatus::SeveralDevices:
            ++s.otherReply;
            break;
        // Counted in requests alone, so the outcome counts can add up to less than requests.
        case LinkStatus::PortFailed:
        case LinkStatus::Stopped:
            break;
    }
    // Independent of the status: a timed-out attempt with a late answer counts under timeouts and
    // late.
    if (attempt.lateMs > 0)
        ++s.late;
}

std::vector<std::string> LinkStats::lines() const {
    std::vector<std::string> out;
    for (const auto& [station, s] : stations_) {
        std::string line = "station " + std::to_string(station) + ": " +
                           std::to_string(s.requests) + " requests, " + std::to_string(s.good) +
                           " good, " + std::to_string(s.timeouts) + " timeouts, " +
                           std::to_string(s.badCrc) + " bad CRC, " + std::to_string(s.otherReply) +
                           " other replies, " + std::to_string(s.exceptions) + " exceptions, " +
                           std::to_string(s.late) + " late";
        if (!s.replyMs.empty())
            line += "; reply " + std::to_string(s.medianMs()) + "/" + std::to_string(s.p95Ms()) +
                    "/" + std::to_string(s.maxMs()) + " ms (median/95th/max)";
        out.push_back(std::move(line));
    }
    return out;
}

std::string LinkStats::json() const {
    std::string out = "{";
    for (const auto& [station, s] : stations_) {
        // Anything beyond the opening brace means an entry precedes this one.
        if (out.size() > 1)
            out += ", ";
        out += "\"" + std::to_string(station) + "\": {\"requests\": " + std::to_string(s.requests) +
               ", \"good\": " + std::to_string(s.good) +
               ", \"timeouts\": " + std::to_string(s.timeouts) +
               ", \"bad_crc\": " + std::to_string(s.badCrc) +
               ", \"other_replies\": " + std::to_string(s.otherReply) +
               ", \"exceptions\": " + std::to_string(s.exceptions) +
               ", \"late\": " + std::to_string(s.late) +
               ", \"reply_ms\": {\"median\": " + std::to_string(s.medianMs()) +
               ", \"p95\": " + std::to_string(s.p95Ms()) +
               ", \"max\": " + std::to_string(s.maxMs()) + "}}";
    }
    return out + "}";
}

}  // namespace qx71

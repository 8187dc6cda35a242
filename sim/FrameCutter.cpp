#include "FrameCutter.h"

void FrameCutter::Feed(std::int64_t atUs, std::span<const std::uint8_t> bytes, bool toolLineMatches,
                       const std::string& toolLine) {
    if (bytes.empty())
        return;
    if (current_ && atUs - current_->endUs >= gapUs_) {
        ended_.push_back(std::move(*current_));
        current_.reset();
    }
    if (!current_)
        current_.emplace();
    CutFrame& frame = *current_;
    frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
    frame.endUs = atUs;
    if (frame.toolLineMatched)
        frame.toolLine = toolLine;
    frame.toolLineMatched = frame.toolLineMatched && toolLineMatches;
    if (frame.bytes.size() > kMaxFrameBytes)
        frame.bytes.clear();  // the rest of the burst gathers afresh, as if nothing came before
}

std::optional<CutFrame> FrameCutter::Take(std::int64_t nowUs) {
    if (current_ && nowUs - current_->endUs >= gapUs_) {
        if (!current_->bytes.empty())
            ended_.push_back(std::move(*current_));
        current_.reset();
    }
    // A burst cut off at the limit leaves an empty frame behind: nothing to hand on.
    while (!ended_.empty() && ended_.front().bytes.empty())
        ended_.pop_front();
    if (ended_.empty())
        return std::nullopt;
    CutFrame frame = std::move(ended_.front());
    ended_.pop_front();
    return frame;
}

std::optional<std::int64_t> FrameCutter::Deadline() const {
    if (!ended_.empty())
        return ended_.front().endUs;  // already due
    if (!current_)
        return std::nullopt;
    return current_->endUs + gapUs_;
}

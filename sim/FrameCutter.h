#pragma once
// Cuts what arrives on the line into frames at silences of 3.5 characters, judged by when the bytes
// arrived rather than by when anyone looks: bytes read as they come, with their time, are cut the
// same whether the frames are taken at once or long after.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "codec/Codec.h"

// Apart from FrameCutter: a nested type with member initializers cannot be built inside its own
// class, which std::optional<> there needs.
struct CutFrame {
    ByteArray bytes;
    std::int64_t endUs = 0;  // when its last bytes arrived
    // Whether the tool's line settings matched the module's whenever its bytes arrived, and what
    // they were (at the first mismatch, else at the last bytes), for the log.
    bool toolLineMatched = true;
    std::string toolLine;
};

class FrameCutter {
  public:
    // More than this many bytes without a pause is no request of the tool's: start afresh.
    static constexpr std::size_t kMaxFrameBytes = 4096;

    explicit FrameCutter(std::int64_t gapUs) : gapUs_(gapUs) {}

    // The silence that ends a frame; applies to the frame under way too.
    void SetGap(std::int64_t gapUs) { gapUs_ = gapUs; }
    std::int64_t Gap() const { return gapUs_; }

    // Bytes that arrived at atUs (never earlier than bytes fed before), while the tool's settings
    // were as described.
    void Feed(std::int64_t atUs, std::span<const std::uint8_t> bytes, bool toolLineMatches,
              const std::string& toolLine);
    // The oldest frame whose silence had passed by nowUs.
    std::optional<CutFrame> Take(std::int64_t nowUs);
    // When the frame under way ends if nothing more arrives; none while nothing is under way.
    std::optional<std::int64_t> Deadline() const;

  private:
    std::int64_t gapUs_;
    std::optional<CutFrame> current_;
    std::deque<CutFrame> ended_;
};

#pragma once
// The module's end of a pseudo-terminal pair, played by the test: the tool opens the slave by its
// path, the test writes and reads the master. Used where the simulator cannot misbehave the way a
// case needs (a flood of bytes, a second frame long after the first).
#include <chrono>
#include <cstddef>
#include <string>

#include "codec/Codec.h"

class FarEnd {
  public:
    FarEnd();
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // Writes every byte, waiting while the line's buffer is full; false once the far end is gone
    // or the limit passed.
    bool send(const ByteArray& bytes, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What arrives until count bytes came or the limit passed.
    ByteArray receive(std::size_t count, std::chrono::milliseconds limit);

  private:
    int master_ = -1;
    int slave_ = -1;  // held so the master never sees a hang-up while the tool reopens
    std::string slavePath_;
};

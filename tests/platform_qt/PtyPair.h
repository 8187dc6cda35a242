#pragma once
// A pseudo-terminal pair: the library under test opens the slave by its path, the test plays the
// far end on the master.
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // The line settings the slave has now, read through the test's own slave descriptor.
    termios slaveSettings() const;

    void send(const std::vector<std::uint8_t>& bytes);
    // What arrives at the far end until count bytes came or the limit passed.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds limit);
    // Hangs up the slave: its readers then find it readable with nothing to read.
    void closeFarEnd();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

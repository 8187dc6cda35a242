#pragma once
// A pseudo-terminal pair: the code under test opens the slave by its path, the test plays the far
// end on the master. The test keeps its own slave descriptor open, so the master never sees a
// hang-up while the code under test closes and reopens its end; both descriptors are close-on-exec,
// so a simulator started meanwhile holds neither. POSIX only.
//
// readFor and writeAll are the same waits on any non-blocking descriptor, such as a device the test
// opened itself.
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What arrives on fd until count bytes came or the limit passed.
std::vector<std::uint8_t> readFor(int fd, std::size_t count, std::chrono::milliseconds limit);
// Writes every byte, waiting while the line's buffer is full; false once the other end is gone or
// the limit passed.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit);

class PtyPair {
  public:
    enum class Line {
        KernelDefaults,  // as openpty leaves it: the code under test has to set the line up
        Raw,             // raw from the start, for a far end that only carries bytes
    };

    explicit PtyPair(Line line = Line::KernelDefaults);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // The line settings the slave has now, read through the test's own slave descriptor.
    termios slaveSettings() const;

    // Writes every byte from the far end; false once the far end is closed or the limit passed.
    [[nodiscard]] bool send(const std::vector<std::uint8_t>& bytes,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What arrives at the far end until count bytes came or the limit passed.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds limit);
    // Hangs up the slave: its readers then find it readable with nothing to read.
    void closeFarEnd();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

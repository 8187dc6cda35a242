/*
 * Gives a test a pseudo-terminal whose slave side can be opened by path like a serial device,
 * while the test plays the far end on master_. send and receive go through writeAll and readFor,
 * which loop over partial transfers against a steady-clock deadline. closeFarEnd hangs up the
 * line, after which send returns false.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, as poll would take that as no limit; less than 1 ms left rounds down to 0 and
// counts as expired.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// May return more than count, since one read takes up to 256 bytes, or fewer when the limit
// passes.
std::vector<std::uint8_t> readFor(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count) {
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, left) <= 0)
            continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // Reached when the terminal takes no more bytes for now: wait for room, then go on from
        // done.
        pollfd out{fd, POLLOUT, 0};
        const int left = msLeft(deadline);
        if (left == 0)
            return false;
        poll(&out, 1, left);
    }
    return true;
}

PtyPair::PtyPair(Line line) {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, line == Line::Raw ? &raw : nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so a full buffer gives writeAll EAGAIN instead of stalling it past its limit.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    closeFarEnd();
    if (slave_ >= 0)
        close(slave_);
}

termios PtyPair::slaveSettings() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
}

bool PtyPair::send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
    return master_ >= 0 && writeAll(master_, bytes, limit);
}

// After closeFarEnd the descriptor is -1, which poll ignores, so a positive count waits out the
// limit and returns nothing.
std::vector<std::uint8_t> PtyPair::receive(std::size_t count, std::chrono::milliseconds limit) {
    return readFor(master_, count, limit);
}

void PtyPair::closeFarEnd() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master under a time limit. Both
 * transfer methods fix a deadline on the steady clock, then alternate non-blocking I/O with poll,
 * so interruptions and partial transfers don't extend the wait.
 */
#include "FarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as endless; a remainder under 1 ms also
// truncates to 0.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

FarEnd::FarEnd() {
    char name[256] = {};
    // Raw mode passes binary frames unchanged, without echo or newline translation.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    // Close-on-exec: a simulator started meanwhile must not hold this line open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Without O_NONBLOCK, a write to a full line could block past send's deadline.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

FarEnd::~FarEnd() {
    close(master_);
    close(slave_);
}

bool FarEnd::send(const ByteArray& bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd out{master_, POLLOUT, 0};
        const int left = msLeft(deadline);
        if (left == 0)
            return false;
        // The result can be ignored: the loop retries the write and rechecks the deadline.
        poll(&out, 1, left);
    }
    return true;
}

ByteArray FarEnd::receive(std::size_t count, std::chrono::milliseconds limit) {
    ByteArray got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count) {
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, left) <= 0)
            continue;
        std::uint8_t buffer[256];
        // May overshoot count: with 8 wanted and 10 waiting, all 10 are returned.
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

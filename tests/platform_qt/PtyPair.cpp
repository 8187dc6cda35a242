/*
 * Opens a pseudo-terminal and plays the device at the far end of the line through its master side,
 * while the code under test opens the slave by its path. The object also holds the slave open
 * itself, which lets slaveSettings() read the line settings in force.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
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

void PtyPair::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        // A full buffer or a signal leads to another try, and a partial write continues from where
        // it stopped.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pty write failed");
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{master_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        // One read may bring more than is still missing, so the result can exceed count; at the
        // deadline it can be shorter.
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPair::closeFarEnd() {
    if (master_ >= 0)
        close(master_);
    // Marks the master as closed, so the destructor can call this again after a test has.
    master_ = -1;
}

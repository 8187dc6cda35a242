#include "PosixLinkPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>

#include "platform/posix/LineRate.h"

namespace qx71 {

namespace {

std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Someone else's lock on the device: held (flock) or naming a process that still runs.
bool LockedByOther(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (!held && n > 0) {
        const long pid = std::strtol(buf, nullptr, 10);
        held = pid > 0 && pid != ::getpid() &&
               (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }
    return held;
}

// The lock file Qt SerialPort uses for a device: "/var/lock/LCK..ttyUSB0" (the first of Qt's lock
// directories that can be written; "pts/3" becomes "pts_3").
std::string LockFilePath(const std::string& device) {
    std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp"}) {
        if (::access(dir, W_OK) == 0)
            return std::string(dir) + "/LCK.." + name;
    }
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/LCK.." + name;
}

OpenFailure FailureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return OpenFailure::Absent;
        case EACCES:
        case EPERM:
            return OpenFailure::NoPermission;
        case EBUSY:
            return OpenFailure::InUse;
        default:
            return OpenFailure::Refused;
    }
}

struct OpenedDevice {
    int fd = -1;
    OpenFailure failure = OpenFailure::None;
    std::string detail;
};

// The device opened for reading and writing unless it is missing, locked by someone else or
// refused; its line settings untouched.
OpenedDevice OpenDevice(const std::string& device, const std::string& lockPath) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {-1, OpenFailure::Absent, std::strerror(errno)};
    if (LockedByOther(lockPath))
        return {-1, OpenFailure::InUse, "locked in " + lockPath};
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return {-1, FailureOf(e), std::strerror(e)};
    }
    return {fd, OpenFailure::None, {}};
}

// The far end of a pseudo-terminal (the simulator's line): Unix98 pty slaves have majors 136..143.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

class PosixLinkPort : public ILinkPort {
  public:
    PosixLinkPort(int fd, int lockFd, std::string lockPath)
        : fd_(fd),
          lockFd_(lockFd),
          lockPath_(std::move(lockPath)),
          pseudoTerminal_(IsPseudoTerminal(fd)) {}
    ~PosixLinkPort() override {
        // The claim belongs to the device, not to this descriptor: it would outlive us while any
        // other process (the simulator holds its end of a pty) keeps the device open.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        if (lockFd_ >= 0) {
            ::unlink(lockPath_.c_str());
            ::close(lockFd_);
        }
    }
    PosixLinkPort(const PosixLinkPort&) = delete;
    PosixLinkPort& operator=(const PosixLinkPort&) = delete;

    // Raw 8-bit line with breaks ignored; the rate goes as a number, so any rate the driver can
    // make is taken (43000 and 56000 included). Modes and rate go in one request, the same every
    // time whatever the line held before. False when the driver refuses, keeps another format or
    // makes a rate more than 3 % away.
    bool configure(const LineSettings& line) override {
        LineModes want;
        want.iflag = IGNBRK;
        want.cflag = CS8 | CREAD | CLOCAL;
        if (line.parity != Parity::None)
            want.cflag |= PARENB;
        if (line.parity == Parity::Odd)
            want.cflag |= PARODD;
        if (line.stopBits == 2)
            want.cflag |= CSTOPB;
        LineModes held;
        if (!WriteLineModes(fd_, want, line.rate) || !ReadLineModes(fd_, held))
            return false;
        // A port that dropped the parity or the second stop bit would talk past the module. A
        // pseudo-terminal has no bits on a line and never keeps "parity on"; the rest it keeps.
        std::uint32_t format = CSIZE | PARENB | PARODD | CSTOPB;
        if (pseudoTerminal_)
            format &= ~std::uint32_t{PARENB};
        if ((held.cflag & format) != (want.cflag & format))
            return false;
        const double made = ReadLineRate(fd_);
        return made >= line.rate * 0.97 && made <= line.rate * 1.03;
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            // The driver's buffer is full: a frame of 256 bytes at 300 bit/s leaves in 9 s.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0 || (p.revents & (POLLERR | POLLHUP)))
                return false;
        }
        return true;
    }

    bool read(ByteArray& into, int waitMs) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs > 0 ? waitMs : 0);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            into.insert(into.end(), buf, buf + n);
            return true;
        }
        // Readable with nothing to read, or an error: the device went away.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    void flushInput() override { ::tcflush(fd_, TCIFLUSH); }

  private:
    int fd_;
    int lockFd_;
    std::string lockPath_;
    bool pseudoTerminal_;
};

}  // namespace

OpenResult OpenPosixPort(const std::string& device, const LineSettings& line) {
    OpenResult result;
    const auto fail = [&](OpenFailure f, std::string detail) {
        result.failure = f;
        result.detail = std::move(detail);
        return std::move(result);
    };
    const std::string lockPath = LockFilePath(device);
    const OpenedDevice opened = OpenDevice(device, lockPath);
    if (opened.fd < 0)
        return fail(opened.failure, opened.detail);
    const int fd = opened.fd;
    if (!::isatty(fd)) {
        ::close(fd);
        return fail(OpenFailure::Refused, "not a serial device");
    }
    // Exclusive from here on, and the lock file that Qt SerialPort honours, written as it writes
    // one: process id, program name, host name. Without fsync: it only has to outlive us.
    ::ioctl(fd, TIOCEXCL);
    ::unlink(lockPath.c_str());  // stale: its owner is gone
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lockFd >= 0) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::string text = std::to_string(::getpid()) + "\nqx71ctl\n" + host + "\n" +
                                 FirstLine("/etc/machine-id") + "\n" +
                                 FirstLine("/proc/sys/kernel/random/boot_id") + "\n";
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0 ||
            ::write(lockFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::unlink(lockPath.c_str());
            ::close(lockFd);
            lockFd = -1;
        }
    }
    auto port = std::make_unique<PosixLinkPort>(fd, lockFd, lockPath);
    if (!port->configure(line))
        return fail(OpenFailure::Refused, "the device does not accept " + Describe(line));
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    port->flushInput();
    result.port = std::move(port);
    return result;
}

OpenFailure ProbePosixPort(const std::string& device) {
    const OpenedDevice opened = OpenDevice(device, LockFilePath(device));
    if (opened.fd >= 0)
        ::close(opened.fd);
    return opened.failure;
}

std::uint32_t SteadyTicks::GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace qx71

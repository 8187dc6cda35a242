#include "SerialLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/LineRate.h"

namespace {

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void MakeNonBlockingAndPrivate(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

tcflag_t FormatFlags(const LineSettings& line) {
    tcflag_t flags = CS8;
    if (line.parityPosition != kParityNone)
        flags |= PARENB;
    if (line.parityPosition == kParityOdd)
        flags |= PARODD;
    if (line.TwoStopBits())
        flags |= CSTOPB;
    return flags;
}

// Raw 8-bit line without flow control at the module's settings.
bool Configure(int fd, const LineSettings& line, std::string& error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        error = SystemError("cannot read the line settings");
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | FormatFlags(line);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = SystemError("cannot set the line settings");
        return false;
    }
    if (!WriteLineRate(fd, line.Rate())) {
        error = SystemError("cannot set the line rate " + std::to_string(line.Rate()));
        return false;
    }
    return true;
}

}  // namespace

SerialLine::~SerialLine() {
    if (openersFd_ >= 0)
        close(openersFd_);
    if (slaveFd_ >= 0)
        close(slaveFd_);
    if (fd_ >= 0)
        close(fd_);
}

std::unique_ptr<SerialLine> SerialLine::CreatePseudoTerminal(const LineSettings& line,
                                                             std::string& error) {
    std::unique_ptr<SerialLine> self(new SerialLine);
    self->fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (self->fd_ < 0 || grantpt(self->fd_) != 0 || unlockpt(self->fd_) != 0) {
        error = SystemError("cannot create a pseudo-terminal");
        return nullptr;
    }
    char name[128];
    if (ptsname_r(self->fd_, name, sizeof name) != 0) {
        error = SystemError("cannot name the pseudo-terminal");
        return nullptr;
    }
    self->toolPath_ = name;
    self->slaveFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (self->slaveFd_ < 0) {
        error = SystemError("cannot open " + self->toolPath_);
        return nullptr;
    }
    MakeNonBlockingAndPrivate(self->fd_);
    self->ProbeWhatIsKept();
    // Raw from the start: a fresh pty echoes, which would send every reply straight back.
    if (!Configure(self->slaveFd_, line, error))
        return nullptr;
    // Watched from before anyone can know the name, so every open is seen with its close. Without
    // a watch the line still serves, only as if the tool never left.
    self->openersFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (self->openersFd_ >= 0 &&
        inotify_add_watch(self->openersFd_, name, IN_OPEN | IN_CLOSE) < 0) {
        close(self->openersFd_);
        self->openersFd_ = -1;
    }
    return self;
}

std::unique_ptr<SerialLine> SerialLine::OpenDevice(const std::string& path,
                                                   const LineSettings& line, std::string& error) {
    std::unique_ptr<SerialLine> self(new SerialLine);
    self->toolPath_ = path;
    self->fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (self->fd_ < 0) {
        error = SystemError("cannot open " + path);
        return nullptr;
    }
    if (!isatty(self->fd_)) {
        error = path + " is not a serial device";
        return nullptr;
    }
    if (!Configure(self->fd_, line, error))
        return nullptr;
    tcflush(self->fd_, TCIOFLUSH);
    return self;
}

void SerialLine::ProbeWhatIsKept() {
    termios t{};
    if (tcgetattr(slaveFd_, &t) != 0)
        return;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB;
    termios back{};
    if (tcsetattr(slaveFd_, TCSANOW, &t) != 0 || tcgetattr(slaveFd_, &back) != 0)
        return;
    for (tcflag_t flag : {PARENB, PARODD, CSTOPB}) {
        if (back.c_cflag & flag)
            keptFlags_ |= flag;
    }
    if ((back.c_cflag & CSIZE) == CS7)
        keptFlags_ |= CSIZE;
    keepsRate_ = WriteLineRate(slaveFd_, 1200) && ReadLineRate(slaveFd_) == 1200;
}

SerialLine::ToolLine SerialLine::CheckToolLine(const LineSettings& module) const {
    termios t{};
    if (!IsPseudoTerminal() || tcgetattr(slaveFd_, &t) != 0)
        return {true, ""};
    const std::int32_t rate = ReadLineRate(slaveFd_);
    const bool rateMatches = !keepsRate_ || rate == module.Rate();
    const bool formatMatches = (t.c_cflag & keptFlags_) == (FormatFlags(module) & keptFlags_);

    std::string text = std::to_string(rate) + " bit/s";
    if (keptFlags_ & CSTOPB)
        text += (t.c_cflag & CSTOPB) ? ", 2 stop bits" : ", 1 stop bit";
    if (keptFlags_ & PARENB) {
        text += !(t.c_cflag & PARENB)  ? ", no parity"
                : (t.c_cflag & PARODD) ? ", odd parity"
                                       : ", even parity";
    } else if (keptFlags_ & PARODD) {
        text += (t.c_cflag & PARODD) ? ", odd parity" : ", no or even parity";
    }
    return {rateMatches && formatMatches, text};
}

std::int64_t SerialLine::SilenceFloorUs() const {
    constexpr std::int64_t kAdapterFloorUs = 20'000;
    return IsPseudoTerminal() ? LineSettings::kExactGapFloorUs : kAdapterFloorUs;
}

bool SerialLine::TakeOpenerNotices() {
    if (openersFd_ < 0)
        return false;
    // The notices cannot be counted (the kernel merges repeated ones), so a close only says to
    // look who still holds the device.
    bool opened = false;
    bool closed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(openersFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            opened = opened || (event->mask & IN_OPEN);
            closed = closed || (event->mask & (IN_CLOSE | IN_Q_OVERFLOW));
        }
    }
    if (!closed) {
        toolPresent_ = toolPresent_ || opened;
        return false;
    }
    const bool wasPresent = toolPresent_;
    toolPresent_ = OthersHoldToolEnd();
    if (toolPresent_)
        return false;
    LetNextOpenerIn();
    return wasPresent || opened;
}

bool SerialLine::OthersHoldToolEnd() const {
    // Closing takes a descriptor out of its process's table before the notice is sent, so what
    // /proc shows now is who is left. Processes this user may not look into are not seen.
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return true;  // cannot tell: leave everything as the opener left it
    const std::string self = std::to_string(getpid());
    bool held = false;
    while (!held) {
        const dirent* process = readdir(processes);
        if (process == nullptr)
            break;
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (const dirent* fd = readdir(fds)) {
            char target[256];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == toolPath_) {
                held = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(processes);
    return held;
}

void SerialLine::LetNextOpenerIn() {
    // A tool ended by a signal keeps its claim after it has gone; only an opener without that
    // claim could lift it, and no ordinary user gets in to do so.
    ioctl(slaveFd_, TIOCNXCL);
    // Nothing written for the last session reaches the next: on a real port it would be lost.
    tcflush(slaveFd_, TCIFLUSH);
}

bool SerialLine::Follow(const LineSettings& line, std::string& error) {
    if (IsPseudoTerminal())
        return true;
    tcdrain(fd_);
    return Configure(fd_, line, error);
}

#include "platform/posix/LineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::int32_t ReadLineRate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    return static_cast<std::int32_t>(settings.c_ospeed);
}

namespace {

// Rates with a B-constant are set through it, so a program that reads the rate with the C
// library's cfgetospeed() still understands what it finds.
tcflag_t ConstantFor(std::int32_t rate) {
    struct Pair {
        std::int32_t rate;
        tcflag_t constant;
    };
    static constexpr Pair kConstants[] = {
        {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const Pair& p : kConstants) {
        if (p.rate == rate)
            return p.constant;
    }
    return BOTHER;  // take the numbers in c_ispeed/c_ospeed
}

}  // namespace

bool WriteLineRate(int fd, std::int32_t rate) {
    struct termios2 settings {};
    if (rate <= 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Input rate 0 in the upper field means "same as output".
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= ConstantFor(rate);
    settings.c_ispeed = static_cast<speed_t>(rate);
    settings.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

bool WriteLineModes(int fd, const LineModes& modes, std::int32_t rate) {
    struct termios2 settings {};
    if (rate <= 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_iflag = modes.iflag;
    settings.c_oflag = modes.oflag;
    settings.c_lflag = modes.lflag;
    // Input rate 0 in the upper field means "same as output".
    settings.c_cflag = (modes.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | ConstantFor(rate);
    for (auto& c : settings.c_cc)
        c = 0;
    settings.c_ispeed = static_cast<speed_t>(rate);
    settings.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

bool ReadLineModes(int fd, LineModes& modes) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    modes = {settings.c_iflag, settings.c_oflag,
             static_cast<std::uint32_t>(settings.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))),
             settings.c_lflag};
    return true;
}

// Line settings through the kernel's termios2, which takes any rate (43000 and 56000 included)
// where the driver can make it. Apart from the other files because <asm/termbits.h> and
// <termios.h> cannot meet in one translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace qx71::detail {

namespace {

// The rate constants where one exists; other rates go as a number.
tcflag_t RateCode(std::int32_t rate) {
    switch (rate) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return BOTHER;
    }
}

}  // namespace

// Raw 8-bit line at rate with parity (0 none, 1 odd, 2 even) and stop bits; false when the driver
// refuses or makes a rate more than 3 % away.
bool ApplyLine(int fd, std::int32_t rate, int parity, int stopBits) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | RateCode(rate) | (RateCode(rate) << IBSHIFT);
    if (parity != 0)
        t.c_cflag |= PARENB;
    if (parity == 1)
        t.c_cflag |= PARODD;
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_ispeed = static_cast<speed_t>(rate);
    t.c_ospeed = static_cast<speed_t>(rate);
    for (auto& c : t.c_cc)
        c = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return false;
    termios2 back{};
    if (::ioctl(fd, TCGETS2, &back) != 0)
        return false;
    const double made = back.c_ospeed;
    return made >= rate * 0.97 && made <= rate * 1.03;
}

}  // namespace qx71::detail

#include "link/posix/PosixLinkPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PtyPair.h"
#include "platform/posix/LineRate.h"

namespace qx71 {
namespace {

// Whether the device is claimed exclusively, asked through a descriptor of our own. The kernel
// lets a privileged opener past the claim, so the claim is read back rather than inferred from a
// refused open; an unprivileged run would fail at the open instead.
testing::AssertionResult Claimed(const std::string& path, bool& claimed) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return testing::AssertionFailure() << "open " << path << ": " << std::strerror(errno);
    int excl = 0;
    const int r = ::ioctl(fd, TIOCGEXCL, &excl);
    ::close(fd);
    if (r != 0)
        return testing::AssertionFailure() << "TIOCGEXCL: " << std::strerror(errno);
    claimed = excl != 0;
    return testing::AssertionSuccess();
}

// The pty pair keeps its own slave descriptor, as the simulator does: the device outlives the
// port, and so would a claim the port left behind.
TEST(PosixLinkPort, ReleasesItsExclusiveClaimWhenClosed) {
    PtyPair pair;
    OpenResult open = OpenPosixPort(pair.slavePath(), LineSettings{});
    ASSERT_TRUE(open.port) << open.detail;

    bool claimed = false;
    ASSERT_TRUE(Claimed(pair.slavePath(), claimed));
    EXPECT_TRUE(claimed);

    open.port.reset();
    ASSERT_TRUE(Claimed(pair.slavePath(), claimed));
    EXPECT_FALSE(claimed);
}

// Raw 8 bits with breaks ignored and the format asked for, at rates with a B-constant and without
// one (43000 and 56000 are among the module's).
TEST(PosixLinkPort, SetsTheLineRawAtTheRateAndFormatAsked) {
    struct Case {
        LineSettings line;
        tcflag_t format;
    };
    const Case cases[] = {
        {{9600, Parity::None, 1}, CS8},
        {{43000, Parity::Even, 2}, CS8 | PARENB | CSTOPB},
        {{56000, Parity::Odd, 1}, CS8 | PARENB | PARODD},
    };
    PtyPair pair;
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.line));
        OpenResult open = OpenPosixPort(pair.slavePath(), c.line);
        ASSERT_TRUE(open.port) << open.detail;

        const termios t = pair.slaveSettings();
        EXPECT_EQ(t.c_iflag, tcflag_t{IGNBRK});
        EXPECT_EQ(t.c_oflag, tcflag_t{0});
        EXPECT_EQ(t.c_lflag, tcflag_t{0});
        // A pty drops PARENB whatever it is told; the other format bits it keeps.
        constexpr tcflag_t kKept = CSIZE | PARODD | CSTOPB | CREAD | CLOCAL | CRTSCTS;
        EXPECT_EQ(t.c_cflag & kKept, (c.format | CREAD | CLOCAL) & kKept);
        const int fd = ::open(pair.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ReadLineRate(fd), c.line.rate);
        ::close(fd);
    }
}

// The same settings again, as every run of the tool after the first asks for them: a
// pseudo-terminal, which never keeps "parity on", must not look as if it refused a parity it is
// already set to.
TEST(PosixLinkPort, OpensAgainAtTheSettingsAlreadyInForce) {
    const LineSettings lines[] = {
        {19200, Parity::Odd, 2},
        {9600, Parity::Even, 1},
        {43000, Parity::Odd, 1},
        {9600, Parity::None, 1},
    };
    PtyPair pair;
    for (const LineSettings& line : lines) {
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(Describe(line) + ", run " + std::to_string(run));
            OpenResult open = OpenPosixPort(pair.slavePath(), line);
            ASSERT_TRUE(open.port) << open.detail;
            EXPECT_TRUE(open.port->configure(line));
        }
    }
}

}  // namespace
}  // namespace qx71

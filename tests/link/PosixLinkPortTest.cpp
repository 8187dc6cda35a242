#include "link/posix/PosixLinkPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PtyPair.h"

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

}  // namespace
}  // namespace qx71

// reopen_check DEVICE: whether a new opener gets a device the way the tool opens it. Exit 0 when
// the device carries no exclusive flag and opens through Qt (lock file and all); 2 when it does
// not open at all, 3 when it still carries the exclusive flag of an earlier opener (which would
// shut out every user but root), 4 when Qt refuses it (a lock file still held).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: reopen_check DEVICE\n");
        return 1;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 2;
    }
    int exclusive = 0;
    const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    if (known && exclusive) {
        std::fprintf(stderr, "%s still carries the exclusive flag\n", argv[1]);
        return 3;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(port.errorString()));
        return 4;
    }
    port.close();
    return 0;
}

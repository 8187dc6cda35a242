#include "QtSerialLib.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <functional>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Line mode bits of sio_ioctl.
constexpr std::int32_t kDataBitsMask = 3;  // 0 = 5 ... 3 = 8 data bits
constexpr std::int32_t kTwoStopBits = 4;
constexpr std::int32_t kParityMask = 24;
constexpr std::int32_t kParityOdd = 8;
constexpr std::int32_t kParityEven = 24;
constexpr std::int32_t kKnownModeBits = kDataBitsMask | kTwoStopBits | kParityMask;

// Flow control bits of sio_flowctrl.
constexpr std::int32_t kHardwareFlow = 3;
constexpr std::int32_t kSoftwareFlow = 12;

bool validPort(std::int32_t port) {
    return port >= 1 && port <= kSerialPortCount;
}

// Why a device did not open. Qt reports a held lock file, a device another opener holds
// exclusively (EBUSY) and a device the user may not open (EACCES) all as a permission error; only
// the device's own permissions tell the last one apart.
std::int32_t OpenFailure(const QSerialPort& port, [[maybe_unused]] const QString& path) {
    switch (port.error()) {
        case QSerialPort::DeviceNotFoundError:
            return QtSerialLib::kAbsent;
        case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
            if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
                return QtSerialLib::kNoPermission;
#endif
            // On Windows a port is exclusive and "access denied" means another program has it.
            return QtSerialLib::kInUse;
        }
        default:
            return QtSerialLib::kOpenFailed;
    }
}

}  // namespace

struct QtSerialLib::OpenPort {
    QSerialPort port;
    bool lost = false;  // the device went away; the QSerialPort is closed or about to be
    std::int32_t writeLimitMs = kDefaultWriteLimitMs;
    std::function<void()> readable;  // tells the library's user that sio_read has news
    QMetaObject::Connection errors;
    QMetaObject::Connection arrivals;

    explicit OpenPort(std::function<void()> onReadable) : readable(std::move(onReadable)) {
        errors = QObject::connect(&port, &QSerialPort::errorOccurred, &port,
                                  [this](QSerialPort::SerialPortError error) { onError(error); });
        arrivals = QObject::connect(&port, &QSerialPort::readyRead, &port, [this] { readable(); });
    }
    ~OpenPort() {
        QObject::disconnect(errors);
        QObject::disconnect(arrivals);
        if (port.isOpen())
            port.close();
    }

    // A device that went away shows as a resource error (EIO, EBADF) or as a read that finds
    // nothing although the descriptor reported data: a pseudo-terminal whose far end closed stays
    // readable and answers every read with 0 bytes, so its notifier would fire without pause.
    void onError(QSerialPort::SerialPortError error) {
        if (lost)
            return;
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
            return;
        lost = true;
        // Qt is still inside its own read here; close on return to the event loop, or sooner
        // from the next call into the library (closeIfLost).
        QSerialPort* p = &port;
        QMetaObject::invokeMethod(
            p,
            [p] {
                if (p->isOpen())
                    p->close();
            },
            Qt::QueuedConnection);
        readable();  // the next read tells of the loss
    }

    bool closeIfLost() {
        if (lost && port.isOpen())
            port.close();
        return lost;
    }

    // A pseudo-terminal has no modem lines and answers ENOTTY, which Qt reports as an unsupported
    // operation: there is nothing to set, so that counts as done.
    bool doneOrUnsupported(bool done) const {
        return done || port.error() == QSerialPort::UnsupportedOperationError;
    }
};

QtSerialLib::QtSerialLib(ISettingsStore& settings, const std::string& app)
    : devices_(loadPortTable(settings, app)) {}

QtSerialLib::~QtSerialLib() = default;

std::string QtSerialLib::devicePath(int port) const {
    return validPort(port) ? devices_[port - 1] : std::string();
}

QtSerialLib::OpenPort* QtSerialLib::find(std::int32_t port, std::int32_t& result) {
    if (!validPort(port)) {
        result = kBadPort;
        return nullptr;
    }
    OpenPort* open = open_[port - 1].get();
    result = open ? 0 : kNotOpen;
    return open;
}

QtSerialLib::OpenPort* QtSerialLib::findUsable(std::int32_t port, std::int32_t& result) {
    OpenPort* open = find(port, result);
    if (open && open->closeIfLost()) {
        result = kDeviceLost;
        return nullptr;
    }
    // Clearing announces itself through errorOccurred: only when there is something to clear.
    if (open && open->port.error() != QSerialPort::NoError)
        open->port.clearError();
    return open;
}

QtSerialLib::OpenPort* QtSerialLib::findForTransfer(std::int32_t port, const std::uint8_t* buf,
                                                    std::int32_t len, std::int32_t& result) {
    OpenPort* open = findUsable(port, result);
    if (!open)
        return nullptr;
    if (len < 0 || (len > 0 && !buf)) {
        result = kBadParameter;
        return nullptr;
    }
    return len == 0 ? nullptr : open;  // result is 0 here
}

std::int32_t QtSerialLib::sio_open(std::int32_t port) {
    if (!validPort(port) || devices_[port - 1].empty())
        return kBadPort;
    if (open_[port - 1])
        return kAlreadyOpen;

    auto open = std::make_unique<OpenPort>([this, port] { Readable.raise(port); });
    // A path that is a link (/dev/serial/by-id/...) is opened as its device, so the lock file
    // carries the same name for every program. COM names are passed as they are.
    const QString path = QString::fromStdString(devices_[port - 1]);
    const QString target = path.startsWith(u'/') ? QFileInfo(path).canonicalFilePath() : QString();
    const QString device = target.isEmpty() ? path : target;
    open->port.setPortName(device);
    if (!open->port.open(QIODevice::ReadWrite))
        return OpenFailure(open->port, device);
    // What reached the device while nobody held it is not for this opener: a real port drops it,
    // a pseudo-terminal keeps it for whoever opens next.
    open->port.clear(QSerialPort::Input);
    open_[port - 1] = std::move(open);
    return 0;
}

std::int32_t QtSerialLib::sio_close(std::int32_t port) {
    if (!validPort(port))
        return kBadPort;
    open_[port - 1].reset();
    return 0;
}

std::int32_t QtSerialLib::sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) {
    std::int32_t result = 0;
    OpenPort* open = findUsable(port, result);
    if (!open)
        return result;

    const auto rates = RateCodes();
    if (baud < 0 || baud >= static_cast<std::int32_t>(rates.size()))
        return kBadParameter;
    if ((mode & ~kKnownModeBits) != 0)
        return kBadParameter;

    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (mode & kParityMask) {
        case 0:
            break;
        case kParityOdd:
            parity = QSerialPort::OddParity;
            break;
        case kParityEven:
            parity = QSerialPort::EvenParity;
            break;
        default:
            return kBadParameter;
    }
    static constexpr QSerialPort::DataBits kDataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                          QSerialPort::Data7, QSerialPort::Data8};
    const QSerialPort::StopBits stopBits =
        (mode & kTwoStopBits) ? QSerialPort::TwoStop : QSerialPort::OneStop;

    QSerialPort& p = open->port;
    // setBaudRate(int) also takes rates the system has no constant for (7200, 921600 ...).
    const bool ok = p.setBaudRate(rates[baud]) && p.setDataBits(kDataBits[mode & kDataBitsMask]) &&
                    p.setParity(parity) && p.setStopBits(stopBits);
    return ok ? 0 : kLineError;
}

std::int32_t QtSerialLib::sio_flowctrl(std::int32_t port, std::int32_t mode) {
    std::int32_t result = 0;
    OpenPort* open = findUsable(port, result);
    if (!open)
        return result;

    const bool hardware = (mode & kHardwareFlow) != 0;
    const bool software = (mode & kSoftwareFlow) != 0;
    // Qt drives one kind of flow control at a time.
    if ((mode & ~(kHardwareFlow | kSoftwareFlow)) != 0 || (hardware && software))
        return kBadParameter;
    const auto flow = hardware   ? QSerialPort::HardwareControl
                      : software ? QSerialPort::SoftwareControl
                                 : QSerialPort::NoFlowControl;
    return open->doneOrUnsupported(open->port.setFlowControl(flow)) ? 0 : kLineError;
}

std::int32_t QtSerialLib::sio_DTR(std::int32_t port, std::int32_t mode) {
    std::int32_t result = 0;
    OpenPort* open = findUsable(port, result);
    if (!open)
        return result;
    return open->doneOrUnsupported(open->port.setDataTerminalReady(mode != 0)) ? 0 : kLineError;
}

std::int32_t QtSerialLib::sio_RTS(std::int32_t port, std::int32_t mode) {
    std::int32_t result = 0;
    OpenPort* open = findUsable(port, result);
    if (!open)
        return result;
    return open->doneOrUnsupported(open->port.setRequestToSend(mode != 0)) ? 0 : kLineError;
}

std::int32_t QtSerialLib::sio_getbaud(std::int32_t port) {
    std::int32_t result = 0;
    OpenPort* open = find(port, result);
    if (!open)
        return result;
    return open->port.baudRate();
}

std::int32_t QtSerialLib::sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) {
    std::int32_t result = 0;
    OpenPort* open = find(port, result);
    if (!open)
        return result;
    open->writeLimitMs = std::max(ms, 0);
    return 0;
}

std::int32_t QtSerialLib::sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) {
    std::int32_t result = 0;
    OpenPort* open = find(port, result);
    if (!open)
        return result;
    ms = open->writeLimitMs;
    return 0;
}

std::int32_t QtSerialLib::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) {
    std::int32_t result = 0;
    OpenPort* open = findForTransfer(port, buf, len, result);
    if (!open)
        return result;

    QSerialPort& p = open->port;
    const QDeadlineTimer deadline(open->writeLimitMs);
    if (p.write(reinterpret_cast<const char*>(buf), len) != len)
        return kLineError;
    // Each wait hands at least one chunk to the driver; at 9600 bit/s a frame of 8 bytes goes in
    // one chunk at once, so the limit only matters on a stalled line.
    while (p.bytesToWrite() > 0 && !open->lost) {
        const auto remaining = deadline.remainingTime();
        if (remaining <= 0 || !p.waitForBytesWritten(static_cast<int>(remaining)))
            break;
    }
    if (open->closeIfLost())
        return kDeviceLost;
    const qint64 pending = p.bytesToWrite();
    if (pending > 0) {
        // Bytes left after the limit would go out late, in front of the next frame.
        p.clear(QSerialPort::Output);
        return deadline.hasExpired() ? kWriteTimeout : kLineError;
    }
    return len;
}

std::int32_t QtSerialLib::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) {
    std::int32_t result = 0;
    OpenPort* open = findForTransfer(port, buf, len, result);
    if (!open)
        return result;

    QSerialPort& p = open->port;
    // Inside an event loop Qt's notifier has already pulled in what arrived, and notices a device
    // that went away: reading the buffer is all there is to do, and an idle poll costs next to
    // nothing. A caller that polls without an event loop gets a zero-time wait instead, which
    // takes what the system holds without blocking (and costs a few hundred microseconds).
    if (p.bytesAvailable() < len && QThread::currentThread()->loopLevel() == 0)
        p.waitForReadyRead(0);
    if (open->closeIfLost())
        return kDeviceLost;
    const qint64 n = p.read(reinterpret_cast<char*>(buf), len);
    return n < 0 ? kLineError : static_cast<std::int32_t>(n);
}

/*
 * Talks to a serial device through QSerialPort and finds which device stands behind a COM number.
 * OpenQtPort checks the path with the system first, then opens the port, sets the line, raises DTR
 * and RTS and drops old input before it hands the port over; a failure at an earlier step returns
 * a reason and no port. PortDirectory answers from the settings for a single number and otherwise
 * from a table it loads once and keeps. PortNumberOf turns names into the numbers it takes, with 0
 * for none.
 */
#include "QtLinkPort.h"

#include <unistd.h>

#include <sys/stat.h>
#include <termios.h>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/qt/PortNumbering.h"

namespace qx71 {

namespace {

class QtLinkPort : public ILinkPort {
  public:
    explicit QtLinkPort(const std::string& device) {
        port_.setPortName(QString::fromStdString(device));
    }

    // OpenQtPort needs the QSerialPort itself to open it, raise the control lines and read its
    // errors, none of which ILinkPort is used for here.
    QSerialPort& port() { return port_; }

    bool configure(const LineSettings& line) override {
        if (!port_.setBaudRate(line.rate) || !port_.setDataBits(QSerialPort::Data8) ||
            !port_.setFlowControl(QSerialPort::NoFlowControl))
            return false;
#ifdef Q_OS_UNIX
        // Parity and stop bits straight on the terminal: Qt turns parity off by clearing only
        // "parity on" (the odd flag stays, and a driver that keeps it still reads odd parity),
        // and it reports a failure whenever the driver does not keep "parity on", as a
        // pseudo-terminal never does, even after the settings were applied.
        termios t{};
        // The descriptor exists only while the port is open, so open() must come before
        // configure().
        const int fd = static_cast<int>(port_.handle());
        if (::tcgetattr(fd, &t) != 0)
            return false;
        // All three flags go first, so nothing of the former format stays: going from odd parity
        // with two stop bits to no parity with one sets none of them again.
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB);
        if (line.parity != Parity::None)
            t.c_cflag |= PARENB;
        if (line.parity == Parity::Odd)
            t.c_cflag |= PARODD;
        if (line.stopBits == 2)
            t.c_cflag |= CSTOPB;
        return ::tcsetattr(fd, TCSANOW, &t) == 0;
#else
        const QSerialPort::Parity parity = line.parity == Parity::None  ? QSerialPort::NoParity
                                           : line.parity == Parity::Odd ? QSerialPort::OddParity
                                                                        : QSerialPort::EvenParity;
        return port_.setParity(parity) &&
               port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
#endif
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        const auto n = static_cast<qint64>(bytes.size());
        if (port_.write(reinterpret_cast<const char*>(bytes.data()), n) != n)
            return false;
        // A frame of 256 bytes at 300 bit/s takes under 10 s; the driver takes it much sooner.
        while (port_.bytesToWrite() > 0) {
            // The limit holds for each wait, not for the whole frame: a wait that ends with bytes
            // written starts a new one for the rest.
            if (!port_.waitForBytesWritten(10000))
                return false;
        }
        return true;
    }

    bool read(ByteArray& into, int waitMs) override {
        // Bytes already buffered are returned without waiting. A negative wait becomes 0 because
        // Qt takes -1 as "wait without limit".
        if (port_.bytesAvailable() == 0 && !port_.waitForReadyRead(waitMs > 0 ? waitMs : 0)) {
            const auto error = port_.error();
            // A wait that merely ran out also leaves an error in the port; cleared here, it cannot
            // be mistaken for the result of a later call. The read then succeeds with nothing
            // appended.
            port_.clearError();
            if (error == QSerialPort::ResourceError || error == QSerialPort::NotOpenError)
                return false;
        }
        const QByteArray got = port_.readAll();
        into.insert(into.end(), got.begin(), got.end());
        return true;
    }

    void flushInput() override {
        port_.clear(QSerialPort::Input);
        port_.readAll();
    }

  private:
    QSerialPort port_;
};

}  // namespace

OpenResult OpenQtPort(const std::string& device, const LineSettings& line) {
    OpenResult result;
    // The kernel's own words first: Qt reports a missing permission and a lock held by another
    // program alike.
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        result.failure = OpenFailure::Absent;
        result.detail = std::strerror(errno);
        return result;
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0) {
        // The device can vanish between stat() and access(), hence the second look for ENOENT.
        result.failure = errno == ENOENT ? OpenFailure::Absent : OpenFailure::NoPermission;
        result.detail = std::strerror(errno);
        return result;
    }
    auto port = std::make_unique<QtLinkPort>(device);
    if (!port->port().open(QIODevice::ReadWrite)) {
        switch (port->port().error()) {
            case QSerialPort::DeviceNotFoundError:
                result.failure = OpenFailure::Absent;
                break;
            case QSerialPort::PermissionError:
                result.failure = OpenFailure::InUse;  // access() allowed it: a lock or TIOCEXCL
                break;
            default:
                result.failure = OpenFailure::Refused;
                break;
        }
        result.detail = port->port().errorString().toStdString();
        return result;
    }
    // On failure the port object goes out of scope, and its QSerialPort closes the device.
    if (!port->configure(line)) {
        result.failure = OpenFailure::Refused;
        result.detail = "the device does not accept " + Describe(line) + ": " +
                        port->port().errorString().toStdString();
        return result;
    }
    port->port().setDataTerminalReady(true);
    port->port().setRequestToSend(true);
    // Last, so that bytes that came in while the line was being set up are not returned by the
    // first read().
    port->flushInput();
    result.port = std::move(port);
    return result;
}

std::uint32_t SteadyTicks::GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The count wraps after 2^32 ms, about 49.7 days. Unsigned differences survive that: from
    // 4294967290 to 5 is 11 ms.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int PortNumberOf(const std::string& name) {
    std::string digits = name;
    if (name.size() > 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'c' &&
        std::tolower(static_cast<unsigned char>(name[1])) == 'o' &&
        std::tolower(static_cast<unsigned char>(name[2])) == 'm')
        digits = name.substr(3);
    // Three digits at most keep n below 1000, so the sum cannot overflow. "COM" alone keeps its
    // letters, since the prefix is cut only from longer names, and fails the digit test below.
    if (digits.empty() || digits.size() > 3)
        return 0;
    int n = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= kSerialPortCount ? n : 0;
}

// Only a reference to the settings is kept, so the store must outlive this object.
PortDirectory::PortDirectory(ISettingsStore& settings, std::string app)
    : settings_(settings), app_(std::move(app)) {}

std::string PortDirectory::deviceFor(int number) {
    if (number < 1 || number > kSerialPortCount)
        return {};
    if (!loaded_) {
        // A configured number needs no look at the machine: keeps `read -p COM3` quick.
        std::string configured =
            settings_.GetSetting(app_, "Ports", "COM" + std::to_string(number), "");
        // A value of blanks alone counts as not configured and leads on to the table.
        const auto first = configured.find_first_not_of(" \t");
        if (first != std::string::npos) {
            // For " ttyUSB0 " first is 1 and the last non-blank is 7, so 7 - 1 + 1 = 7 characters
            // remain, and "/dev/" goes in front.
            configured = configured.substr(first, configured.find_last_not_of(" \t") - first + 1);
            return configured.starts_with('/') ? configured : "/dev/" + configured;
        }
    }
    // Called only to fill table_; the list it returns is dropped.
    entries();
    return table_[static_cast<std::size_t>(number - 1)];
}

std::vector<PortEntry> PortDirectory::entries() {
    if (!loaded_) {
        const PortTable table = loadPortTable(settings_, app_);
        table_.assign(table.begin(), table.end());
        loaded_ = true;
    }
    std::vector<PortEntry> out;
    // Asked anew on each call, unlike the table, so descriptions follow what is plugged in while
    // the numbers stay put.
    const auto infos = QSerialPortInfo::availablePorts();
    for (int n = 1; n <= kSerialPortCount; ++n) {
        const std::string& device = table_[static_cast<std::size_t>(n - 1)];
        if (device.empty())
            continue;
        PortEntry e{n, device, {}};
        for (const QSerialPortInfo& info : infos) {
            // Compared as full paths: a configured link to a device matches no entry and keeps an
            // empty description.
            if (info.systemLocation().toStdString() == device) {
                e.description = info.description().toStdString();
                if (!info.manufacturer().isEmpty())
                    e.description +=
                        (e.description.empty() ? "" : ", ") + info.manufacturer().toStdString();
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

int PortDirectory::rememberedPosition() {
    const std::string text = settings_.GetSetting(app_, "Config", "ComPort", "0");
    // The default "0" falls below the range PortNumberOf accepts and comes out as 0, as does text
    // such as "-1".
    const int n = PortNumberOf(text);  // digits only here: a list position 1..100
    return n;
}

}  // namespace qx71

#pragma once
// The sio_ serial library on Qt SerialPort, for ports 1..100. Which path stands behind a number
// is fixed when the library is created (see loadPortTable); a path that is a link is followed
// each time the port opens. Everything runs on the UI thread: reads never wait, writes wait at
// most the port's write limit. Every opening starts with an empty input queue: bytes that reached
// the device while nobody held it open are not handed to the next opener.
//
// A port is exclusive: Qt's lock file refuses a second opener, in this process or another, even
// one running as root. A device that goes away while open (adapter pulled, far end of a
// pseudo-terminal closed) is closed inside the library at once so the event loop stays idle; its
// number stays open until sio_close, and reads and writes on it fail with kDeviceLost.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "PortNumbering.h"
#include "platform/SerialLib.h"
#include "platform/Settings.h"

class QtSerialLib : public ISerialLib {
  public:
    // Write limit of a freshly opened port until sio_SetWriteTimeouts changes it.
    static constexpr std::int32_t kDefaultWriteLimitMs = 1000;

    QtSerialLib(ISettingsStore& settings, const std::string& app);
    ~QtSerialLib() override;
    QtSerialLib(const QtSerialLib&) = delete;
    QtSerialLib& operator=(const QtSerialLib&) = delete;

    // The path behind a port number ("/dev/ttyUSB0", "COM3", a configured link as written); empty
    // when there is none.
    std::string devicePath(int port) const;

    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) override;
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_getbaud(std::int32_t port) override;
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) override;
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) override;
    // The number of bytes written, or a negative result.
    std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) override;
    std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) override;
    // Readable follows QSerialPort's readyRead and its errors, from the event loop.
    bool NotifiesReadable() const override { return true; }

  private:
    struct OpenPort;
    // The open port behind a number, or nullptr with result set to kBadPort or kNotOpen.
    OpenPort* find(std::int32_t port, std::int32_t& result);
    // As find(), and also kDeviceLost (after closing the device) once the device has gone.
    OpenPort* findUsable(std::int32_t port, std::int32_t& result);
    // As findUsable() for a read or write of len bytes at buf, and also nullptr with result set
    // to kBadParameter (negative length, no buffer) or 0 (nothing to move).
    OpenPort* findForTransfer(std::int32_t port, const std::uint8_t* buf, std::int32_t len,
                              std::int32_t& result);

    PortTable devices_;
    std::array<std::unique_ptr<OpenPort>, kSerialPortCount> open_;
};

#pragma once
// The serial library the serial port object talks to: a small set of sio_ calls taking a port
// number 1..100. Every call returns 0 on success unless said otherwise.
#include <cstdint>
#include <span>

#include "Event.h"

class ISerialLib {
  public:
    virtual ~ISerialLib() = default;

    // Results other than 0, all negative so that a failed sio_read counts as nothing read:
    // kBadPort       number outside 1..100, or no device behind it
    // kBadParameter  rate code, line mode or flow mode not known
    // kNotOpen       the port is not open in this library
    // kAlreadyOpen   the port is already open in this library
    // kOpenFailed    the device would not open for a reason none of the codes below names
    // kLineError     the device refused a setting, or a transfer failed
    // kWriteTimeout  the write limit passed; the bytes not yet written are dropped
    // kNoPermission  sio_open: the user may not open the device (on Linux: not in its group)
    // kInUse         sio_open: another program, or another opener in this one, holds the device
    // kAbsent        sio_open: the device behind the number is not there (adapter unplugged)
    // kDeviceLost    the device went away while open; the number stays open until sio_close
    static constexpr std::int32_t kBadPort = -1;
    static constexpr std::int32_t kBadParameter = -2;
    static constexpr std::int32_t kNotOpen = -3;
    static constexpr std::int32_t kAlreadyOpen = -4;
    static constexpr std::int32_t kOpenFailed = -5;
    static constexpr std::int32_t kLineError = -6;
    static constexpr std::int32_t kWriteTimeout = -7;
    static constexpr std::int32_t kNoPermission = -8;
    static constexpr std::int32_t kInUse = -9;
    static constexpr std::int32_t kAbsent = -10;
    static constexpr std::int32_t kDeviceLost = -11;

    // Line rate in bit/s for each rate code the library knows, indexed by code (0 = 50 bit/s ...).
    static std::span<const std::int32_t> RateCodes();

    virtual std::int32_t sio_open(std::int32_t port) = 0;
    virtual std::int32_t sio_close(std::int32_t port) = 0;  // harmless on a port that is not open
    // baud: a rate code; mode: parity (none 0, odd 8, even 24) | data bits (8 = 3) | stop (1 = 0, 2
    // = 4)
    virtual std::int32_t sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) = 0;
    // mode: hardware flow control 3, software flow control 12, or'ed
    virtual std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) = 0;
    // Current line rate in bit/s (positive for a configured port).
    virtual std::int32_t sio_getbaud(std::int32_t port) = 0;
    virtual std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) = 0;
    virtual std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) = 0;
    // Returns when all bytes are written or the write limit has passed.
    virtual std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf,
                                   std::int32_t len) = 0;
    // Never waits: the number of bytes copied (0 when nothing arrived), negative on error.
    virtual std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) = 0;

    // Raised with the port number when the next sio_read on that open port has news: bytes arrived
    // or the device failed. Only libraries that answer true to NotifiesReadable raise it; a reader
    // of the others has to keep polling. Raised on the UI thread, from the event loop or from
    // inside a call into the library; a listener must not close the port from it.
    Event<std::int32_t> Readable;
    virtual bool NotifiesReadable() const { return false; }
};

#pragma once
// The serial library the serial port object talks to: a small set of sio_ calls taking a port
// number 1..100. Every call returns 0 on success unless said otherwise.
#include <cstdint>
#include <span>

class ISerialLib {
  public:
    virtual ~ISerialLib() = default;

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
};

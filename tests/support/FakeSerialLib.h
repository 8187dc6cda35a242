#pragma once
// A scripted serial library for tests: ports are absent unless made present, received bytes are
// fed in by the test, written bytes and every call are recorded.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialLib.h"

class FakeSerialLib : public ISerialLib {
  public:
    struct Call {
        std::string name;
        std::vector<std::int32_t> args;
        bool operator==(const Call&) const = default;
    };

    // Scripting
    void setPresent(std::set<std::int32_t> ports) { present_ = std::move(ports); }
    void setPresent(std::int32_t port, bool present);
    // Result the named call ("sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_RTS") returns from now
    // on. "sio_getbaud" too, once set: it then answers that value instead of the configured rate.
    // "sio_write" and "sio_read", once set, answer that value on an open port and move no bytes
    // (a failing line); clearResult goes back to normal.
    void setResult(const std::string& call, std::int32_t result);
    void clearResult(const std::string& call) { results_.erase(call); }
    // Result sio_open gives for the port whether or not it is present (e.g. a device the user may
    // not open); 0 goes back to the present/absent rule.
    void setOpenResult(std::int32_t port, std::int32_t result) { openResults_[port] = result; }
    // Bytes for an open port raise Readable, as a failing sio_read does once set.
    void feedReceived(std::int32_t port, const std::vector<std::uint8_t>& bytes);
    // Whether the library tells of pending reads through Readable; it does unless told otherwise.
    void setNotifies(bool notifies) { notifies_ = notifies; }
    // Called after each sio_write with the bytes written, e.g. to script the module's answer.
    std::function<void(std::int32_t port, const std::vector<std::uint8_t>&)> onWrite;

    // Inspection
    std::vector<Call> calls;
    std::vector<std::string> callNames() const;
    std::vector<std::uint8_t> writtenData(std::int32_t port) const;
    std::vector<std::vector<std::uint8_t>> writes(std::int32_t port) const;
    std::int32_t writeTimeoutDuringLastWrite(std::int32_t port) const;
    std::int32_t writeTimeout(std::int32_t port) const;
    bool isOpen(std::int32_t port) const { return open_.count(port) > 0; }
    std::size_t pendingRx(std::int32_t port) const;
    void clearCalls() { calls.clear(); }

    // ISerialLib
    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) override;
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_getbaud(std::int32_t port) override;
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) override;
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) override;
    std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) override;
    std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) override;
    bool NotifiesReadable() const override { return notifies_; }

    // Line rate (bit/s) of the last sio_ioctl on the port, 0 if none.
    std::int32_t lineRate(std::int32_t port) const;
    std::int32_t lineMode(std::int32_t port) const;

  private:
    struct PortState {
        std::int32_t baudCode = -1;
        std::int32_t mode = 0;
        std::int32_t writeTimeout = 0;
        std::deque<std::uint8_t> rx;
        std::vector<std::vector<std::uint8_t>> writes;
        std::int32_t timeoutDuringLastWrite = 0;
    };
    std::int32_t result(const std::string& call) const;
    void record(std::string name, std::vector<std::int32_t> args);

    std::set<std::int32_t> present_;
    std::set<std::int32_t> open_;
    std::map<std::string, std::int32_t> results_;
    std::map<std::int32_t, std::int32_t> openResults_;
    std::map<std::int32_t, PortState> ports_;
    bool notifies_ = true;

  public:
    std::int32_t lastReadSize_ = 0;  // bytes returned by the latest sio_read
};

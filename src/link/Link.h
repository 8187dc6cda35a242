#pragma once
// One request, one matched reply. The reply's length follows from its function (03: 5 + 2 x
// count bytes; 06 and 10: 8; exception: 5), so a reply is complete as soon as its bytes are in.
// A silence of gapMs inside a reply ends one that stopped short. The reply must come from the
// station asked (any station answers a request to station 0) and repeat the function; an
// exception reply is a result, not a failure of the line. A reception that begins with the
// request itself (an RS-485 adapter that hears its own transmission) is skipped. Timeouts and
// damaged replies are retried; after a failed attempt the line must fall quiet before the next
// request, so that a late reply is not taken for the answer to the next one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "codec/Codec.h"
#include "link/LinkPort.h"
#include "platform/Clock.h"

namespace qx71 {

struct LinkOptions {
    int timeoutMs = 0;  // 0: from the line rate (see Link::timeoutFor)
    int gapMs = 0;      // 0: the larger of 3.5 characters and 20 ms
    int retries = 2;    // further attempts after a timeout or a damaged reply
};

enum class LinkStatus {
    Ok,          // reply matched
    Exception,   // the module refused the request; exceptionCode says why
    NoReply,     // nothing (or nothing from the station asked) before the timeout
    BadCrc,      // replies came, but with a wrong CRC or cut short
    BadReply,    // replies came with a CRC, but not an answer to this request
    PortFailed,  // the device failed while in use
};

struct Transaction {
    LinkStatus status = LinkStatus::NoReply;
    ByteArray reply;  // the reply frame, CRC included (Ok and Exception)
    std::uint16_t value = 0;  // readRegister: the register's value (Ok)
    std::uint8_t exceptionCode = 0;
    int attempts = 0;
    std::string detail;  // what the last failed attempt saw, for the error line
};

class Link {
  public:
    // Default margin over the time the bytes take on the line: the module's turnaround and a USB
    // adapter's latency on both ways.
    static constexpr int kTimeoutMarginMs = 100;
    static constexpr int kMinGapMs = 20;

    Link(ILinkPort& port, ITickCounter& ticks, LineSettings line, LinkOptions options = {});

    // After the port was configured for other settings: timing follows, stale bytes are dropped.
    void setLine(const LineSettings& line);
    const LineSettings& line() const { return line_; }

    // Request without CRC (station, function, data); the CRC is added here.
    Transaction transact(std::span<const std::uint8_t> request);
    Transaction readRegisters(std::uint8_t station, std::uint16_t first, std::uint16_t count);
    Transaction writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value);

    int gapMs() const;
    // Timeout for a request of requestBytes whose longest reply is replyBytes.
    int timeoutFor(std::size_t requestBytes, std::size_t replyBytes) const;

    // Every frame sent (sent = true) and every reception (false), as it happens.
    std::function<void(bool sent, std::span<const std::uint8_t> bytes)> trace;

  private:
    Transaction attempt(const ByteArray& frame);
    // Reads and drops what arrives within limitMs of the start; done early once the line stays
    // quiet for the rest of that time. False when the port fails.
    bool settle(int limitMs);
    std::uint32_t elapsedSince(std::uint32_t start) { return ticks_.GetTickCount() - start; }

    ILinkPort& port_;
    ITickCounter& ticks_;
    LineSettings line_;
    LinkOptions options_;
    bool lateReplyPossible_ = false;
    bool echoSeen_ = false;
};

// Values of a matched 03 reply, high byte first.
std::vector<std::uint16_t> RegisterValues(const ByteArray& reply);

}  // namespace qx71

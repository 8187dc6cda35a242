#include "Link.h"

#include <algorithm>
#include <cstdio>

#include "codec/Modbus.h"

namespace qx71 {

namespace {

// Length of the reply that starts in buf, once enough of it is in to tell; 0 while unknown, and
// SIZE_MAX for a function this table does not know (the gap then ends it).
std::size_t ReplyLength(const ByteArray& buf) {
    if (buf.size() < 2)
        return 0;
    const std::uint8_t function = buf[1];
    if (function & modbus::kExceptionFlag)
        return modbus::kExceptionReplyLength;
    switch (function) {
        case modbus::kReadHoldingRegisters:
            return buf.size() < 3 ? 0 : 5 + std::size_t{buf[2]};
        case modbus::kWriteSingleRegister:
        case modbus::kWriteMultipleRegisters:
            return modbus::kWriteReplyLength;
        default:
            return SIZE_MAX;
    }
}

// The longest reply this request can have, for the timeout.
std::size_t LongestReply(const ByteArray& frame) {
    if (frame.size() >= 8 && frame[1] == modbus::kReadHoldingRegisters) {
        const auto count = static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);
        return modbus::ReadReplyLength(std::min(count, modbus::kMaxReadCount));
    }
    if (frame.size() >= 2 &&
        (frame[1] == modbus::kWriteSingleRegister || frame[1] == modbus::kWriteMultipleRegisters))
        return modbus::kWriteReplyLength;
    return modbus::kMaxFrameLength;
}

bool StartsWith(const ByteArray& buf, const ByteArray& prefix) {
    return buf.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), buf.begin());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    return GetHEXString(bytes);
}

enum class Verdict { Matches, Exception, OtherStation, BadCrc, NotAnAnswer };

// Does this complete frame answer the request?
Verdict Judge(const ByteArray& reply, const ByteArray& request, std::string& why) {
    if (!CheckCRC(reply, static_cast<int>(reply.size()))) {
        why = "a reply with a wrong CRC (" + Hex(reply) + ")";
        return Verdict::BadCrc;
    }
    if (request[0] != 0 && reply[0] != request[0]) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "a reply from station %u instead of %u", reply[0],
                      request[0]);
        why = buf;
        return Verdict::OtherStation;
    }
    if (reply[1] == (request[1] | modbus::kExceptionFlag))
        return Verdict::Exception;
    if (reply[1] != request[1]) {
        why = "a reply to another function (" + Hex(reply) + ")";
        return Verdict::NotAnAnswer;
    }
    bool fits = true;
    switch (request[1]) {
        case modbus::kReadHoldingRegisters:
            fits = request.size() >= 8 && reply[2] == 2 * (request[4] << 8 | request[5]);
            break;
        case modbus::kWriteSingleRegister:
            fits = std::equal(reply.begin(), reply.begin() + 6, request.begin());
            break;
        case modbus::kWriteMultipleRegisters:
            fits = request.size() >= 6 &&
                   std::equal(reply.begin(), reply.begin() + 6, request.begin());
            break;
        default:
            break;
    }
    if (!fits) {
        why = "a reply that does not answer this request (" + Hex(reply) + ")";
        return Verdict::NotAnAnswer;
    }
    return Verdict::Matches;
}

}  // namespace

std::string Describe(const LineSettings& line) {
    const char parity = line.parity == Parity::None ? 'N' : line.parity == Parity::Odd ? 'O' : 'E';
    return std::to_string(line.rate) + " 8" + parity + std::to_string(line.stopBits);
}

std::string OptionsFor(const LineSettings& line) {
    std::string out = "-b " + std::to_string(line.rate);
    if (line.parity != Parity::None)
        out += line.parity == Parity::Odd ? " --parity odd" : " --parity even";
    if (line.stopBits != 1)
        out += " --stop " + std::to_string(line.stopBits);
    return out;
}

Link::Link(ILinkPort& port, ITickCounter& ticks, LineSettings line, LinkOptions options)
    : port_(port), ticks_(ticks), line_(line), options_(options) {}

void Link::setLine(const LineSettings& line) {
    line_ = line;
    // Whatever was on its way came at the old settings and reads as noise now.
    lateReplyPossible_ = false;
    port_.flushInput();
}

int Link::gapMs() const {
    if (options_.gapMs > 0)
        return options_.gapMs;
    // 3.5 characters: at 9600 8N1 (10 bits) 3.5 x 10 / 9600 s = 3.6 ms, so the 20 ms floor
    // rules; at 1200 bit/s it is 29.2 ms and at 300 bit/s 116.7 ms. USB adapters deliver in
    // packets up to 16 ms apart, which a strict 3.5-character rule would cut in two.
    const double chars = 3.5 * BitsPerCharacter(line_) * 1000.0 / line_.rate;
    return std::max(kMinGapMs, static_cast<int>(chars + 0.999));
}

int Link::timeoutFor(std::size_t requestBytes, std::size_t replyBytes) const {
    if (options_.timeoutMs > 0)
        return options_.timeoutMs;
    // Request and longest reply on the line, plus the margin. Reading one register at 9600 8N1:
    // (8 + 7) x 10 bits / 9600 = 15.6 ms, so 116 ms; at 300 bit/s 500 ms, so 600 ms.
    const double lineMs = static_cast<double>(requestBytes + replyBytes) * BitsPerCharacter(line_) *
                          1000.0 / line_.rate;
    return static_cast<int>(lineMs + 0.999) + kTimeoutMarginMs;
}

bool Link::settle(int limitMs) {
    const std::uint32_t start = ticks_.GetTickCount();
    ByteArray dropped;
    while (true) {
        const auto spent = static_cast<int>(elapsedSince(start));
        if (spent >= limitMs)
            return true;
        const std::size_t before = dropped.size();
        if (!port_.read(dropped, limitMs - spent))
            return false;
        if (dropped.size() == before)
            return true;  // quiet for the rest of the limit
        if (trace)
            trace(false, std::span(dropped).subspan(before));
    }
}

Transaction Link::transact(std::span<const std::uint8_t> request) {
    ByteArray frame(request.begin(), request.end());
    frame.resize(frame.size() + 2);
    GetCRC(frame, static_cast<int>(request.size()), frame[request.size()],
           frame[request.size() + 1]);

    Transaction result;
    for (int n = 0; n <= std::max(0, options_.retries); ++n) {
        if (lateReplyPossible_) {
            // The previous attempt may still be answered: let that answer pass first.
            if (!settle(timeoutFor(frame.size(), LongestReply(frame)))) {
                result.status = LinkStatus::PortFailed;
                break;
            }
        }
        port_.flushInput();  // stray bytes from before this request
        Transaction one = attempt(frame);
        one.attempts = n + 1;
        if (one.status == LinkStatus::Ok || one.status == LinkStatus::Exception ||
            one.status == LinkStatus::PortFailed) {
            lateReplyPossible_ = false;
            return one;
        }
        lateReplyPossible_ = true;
        // The most telling failure wins: a damaged reply says more than silence.
        if (result.attempts == 0 || one.status != LinkStatus::NoReply ||
            result.status == LinkStatus::NoReply) {
            result = one;
        } else {
            result.attempts = one.attempts;
        }
    }
    return result;
}

Transaction Link::attempt(const ByteArray& frame) {
    Transaction t;
    const std::uint32_t start = ticks_.GetTickCount();
    const int timeout = timeoutFor(frame.size(), LongestReply(frame));
    const int gap = gapMs();
    if (trace)
        trace(true, frame);
    if (!port_.write(frame)) {
        t.status = LinkStatus::PortFailed;
        return t;
    }

    ByteArray buf;
    bool echoDone = false;
    bool waitedAfterOwnFrame = false;
    bool lineQuiet = false;  // a gap has passed since the last byte

    // What the bytes in buf amount to so far.
    enum class Next { Decided, LookAgain, Listen, ListenOneGap };
    const auto examine = [&]() -> Next {
        if (buf.empty())
            return Next::Listen;
        std::size_t need = ReplyLength(buf);
        // A function this layer does not know (a raw request) ends with the line's silence.
        if (need == SIZE_MAX && lineQuiet)
            need = buf.size();
        const bool complete = need != 0 && need != SIZE_MAX && buf.size() >= need;
        const bool validFrame = complete && CheckCRC(buf, static_cast<int>(need));
        if (!echoDone && StartsWith(frame, buf)) {
            // Our own request coming back (an adapter that echoes), or a reply that begins like
            // it. Only a write's reply can equal the request.
            const bool whole = buf.size() == frame.size();
            if (!whole && !validFrame)
                return Next::Listen;
            if (whole && (!(validFrame && need == frame.size()) || echoSeen_)) {
                echoDone = echoSeen_ = true;
                buf.clear();
                return Next::Listen;
            }
            if (whole && !waitedAfterOwnFrame) {
                // Echo or reply? Another copy within a gap says echo, silence says reply.
                waitedAfterOwnFrame = true;
                return Next::ListenOneGap;
            }
        } else if (!echoDone && StartsWith(buf, frame)) {
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(frame.size()));
            echoDone = echoSeen_ = true;
            return Next::LookAgain;
        }
        if (!complete)
            return Next::Listen;
        echoDone = true;
        const ByteArray reply(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(need));
        std::string why;
        switch (Judge(reply, frame, why)) {
            case Verdict::Matches:
                t.status = LinkStatus::Ok;
                t.reply = reply;
                return Next::Decided;
            case Verdict::Exception:
                t.status = LinkStatus::Exception;
                t.reply = reply;
                t.exceptionCode = reply[2];
                return Next::Decided;
            case Verdict::OtherStation:
                // Not for us: keep listening for the station asked.
                t.detail = why;
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(need));
                return Next::LookAgain;
            case Verdict::BadCrc:
                t.status = LinkStatus::BadCrc;
                t.detail = why;
                return Next::Decided;
            case Verdict::NotAnAnswer:
                t.status = LinkStatus::BadReply;
                t.detail = why;
                return Next::Decided;
        }
        return Next::Decided;
    };

    while (true) {
        const Next next = examine();
        if (next == Next::Decided)
            return t;
        if (next == Next::LookAgain)
            continue;
        const int remaining = timeout - static_cast<int>(elapsedSince(start));
        if (remaining <= 0 && next != Next::ListenOneGap)
            break;
        const int wait = next == Next::ListenOneGap ? gap
                         : buf.empty()              ? remaining
                                                    : std::min(gap, remaining);
        const std::size_t before = buf.size();
        if (!port_.read(buf, wait)) {
            t.status = LinkStatus::PortFailed;
            return t;
        }
        if (buf.size() > before) {
            lineQuiet = false;
            if (trace)
                trace(false, std::span(buf).subspan(before));
            continue;
        }
        if (!buf.empty() && !lineQuiet && ReplyLength(buf) == SIZE_MAX && wait == gap) {
            lineQuiet = true;
            continue;
        }
        if (!buf.empty() && next != Next::ListenOneGap && wait == gap) {
            // Silence inside a reply: it stopped short.
            t.status = LinkStatus::BadCrc;
            t.detail = "a reply cut short (" + Hex(buf) + ")";
            return t;
        }
    }
    if (!buf.empty()) {
        t.status = LinkStatus::BadCrc;
        t.detail = "a reply cut short (" + Hex(buf) + ")";
        return t;
    }
    t.status = LinkStatus::NoReply;
    return t;
}

Transaction Link::readRegisters(std::uint8_t station, std::uint16_t first, std::uint16_t count) {
    const std::uint8_t request[] = {station,
                                    modbus::kReadHoldingRegisters,
                                    static_cast<std::uint8_t>(first >> 8),
                                    static_cast<std::uint8_t>(first),
                                    static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count)};
    return transact(request);
}

Transaction Link::writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value) {
    const std::uint8_t request[] = {station,
                                    modbus::kWriteSingleRegister,
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value)};
    return transact(request);
}

std::vector<std::uint16_t> RegisterValues(const ByteArray& reply) {
    std::vector<std::uint16_t> values;
    if (reply.size() < 5 || std::size_t{3} + reply[2] + 2 > reply.size())
        return values;
    for (std::size_t i = 3; i + 1 < std::size_t{3} + reply[2]; i += 2)
        values.push_back(static_cast<std::uint16_t>(reply[i] << 8 | reply[i + 1]));
    return values;
}

}  // namespace qx71

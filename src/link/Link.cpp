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

}  // namespace

bool Link::Stations::has(std::uint8_t address) const {
    return !first || address == *first || (second && address == *second);
}

namespace {

// Does this complete frame answer the request? from: the addresses it may come from (none set:
// any, for station 0 before the module has named itself).
Verdict Judge(const ByteArray& reply, const ByteArray& request, const Link::Stations& from,
              std::string& why) {
    if (!CheckCRC(reply, static_cast<int>(reply.size()))) {
        why = "a reply with a wrong CRC (" + Hex(reply) + ")";
        return Verdict::BadCrc;
    }
    if (!from.has(reply[0])) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "a reply from station %u instead of %u", reply[0],
                      *from.first);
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

// The value at register `address` in a matched 03 reply to `request`, if the read covered it.
std::optional<std::uint16_t> ValueIn(const ByteArray& reply, const ByteArray& request,
                                     std::uint16_t address) {
    const auto first = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    const std::size_t index = static_cast<std::size_t>(address - first);
    if (address < first || 3 + 2 * index + 1 >= reply.size() - 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(reply[3 + 2 * index] << 8 | reply[4 + 2 * index]);
}

// The whole frames with a good CRC in bytes, each with where it starts; the search goes on after
// each frame found.
std::vector<std::pair<std::size_t, ByteArray>> WholeFrames(const ByteArray& bytes) {
    std::vector<std::pair<std::size_t, ByteArray>> frames;
    for (std::size_t at = 0; at + 4 < bytes.size(); ++at) {
        const ByteArray rest(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        const std::size_t need = ReplyLength(rest);
        if (need == 0 || need == SIZE_MAX || need > rest.size())
            continue;
        ByteArray frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(need));
        if (!CheckCRC(frame, static_cast<int>(frame.size())))
            continue;
        frames.emplace_back(at, std::move(frame));
        at += need - 1;
    }
    return frames;
}

// Whether a reply to a station-0 read names the module: from 0, or from the station the
// reply's own station register holds (an exception only from 0).
bool NamesItself(const ByteArray& reply, const ByteArray& request,
                 std::optional<std::uint16_t> stationRegister) {
    if (reply[0] == 0)
        return true;
    if ((reply[1] & modbus::kExceptionFlag) || !stationRegister)
        return false;
    const auto held = ValueIn(reply, request, *stationRegister);
    return held && *held == reply[0];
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

bool Link::settle(int quietMs, const ByteArray* answering, std::uint32_t sentAt, int* lateMs) {
    const std::uint32_t start = ticks_.GetTickCount();
    std::uint32_t lastHeard = start;
    ByteArray dropped;
    // Where each reception ended in dropped, and when it came: a late answer's time.
    std::vector<std::pair<std::size_t, std::uint32_t>> arrivals;
    bool ok = true;
    while (true) {
        const auto quiet = static_cast<int>(elapsedSince(lastHeard));
        if (quiet >= quietMs || static_cast<int>(elapsedSince(start)) >= kMaxSettleFactor * quietMs)
            break;
        const std::size_t before = dropped.size();
        if (!port_.read(dropped, quietMs - quiet)) {
            ok = false;
            break;
        }
        if (dropped.size() == before)
            continue;
        lastHeard = ticks_.GetTickCount();
        arrivals.emplace_back(dropped.size(), lastHeard);
        unsure_ = heardOther_ = true;
        if (trace)
            trace(false, std::span(dropped).subspan(before));
    }
    // Among what was dropped: another device's answers on a pinned station 0, and complete
    // answers to the request just made (the replies came, but late).
    const Stations station = answering ? expectedStations(*answering) : Stations{};
    for (const auto& [at, frame] : WholeFrames(dropped)) {
        if (const auto other = otherDevice(frame); other && !otherAnswerer_)
            otherAnswerer_ = other;
        std::string why;
        const Verdict v = answering ? Judge(frame, *answering, station, why) : Verdict::NotAnAnswer;
        if (opening_ && answering && (*answering)[0] == 0 && !pinned_ &&
            (v == Verdict::Matches || v == Verdict::Exception) &&
            NamesItself(frame, *answering, options_.stationRegister))
            noteOpeningAnswerer(frame[0]);  // an answer to the opening read, heard between tries
        if ((v != Verdict::Matches && v != Verdict::Exception) || !lateMs)
            continue;
        for (const auto& [end, when] : arrivals) {
            if (end >= at + frame.size()) {
                *lateMs = std::max(*lateMs, static_cast<int>(when - sentAt));
                break;
            }
        }
    }
    return ok;
}

void Link::noteOtherDevices(const ByteArray& bytes) {
    for (const auto& [at, frame] : WholeFrames(bytes)) {
        if (const auto other = otherDevice(frame); other && !otherAnswerer_)
            otherAnswerer_ = other;
    }
}

Transaction Link::severalDevices() {
    Transaction t;
    t.status = LinkStatus::SeveralDevices;
    t.otherStation = *otherAnswerer_;
    t.detail = "replies from station " + std::to_string(pinned_.value_or(0)) +
               " and from station " + std::to_string(*otherAnswerer_);
    unsure_ = lateReplyPossible_ = true;
    return t;
}

void Link::noteOpeningAnswerer(std::uint8_t address) {
    if (std::find(openingAnswerers_.begin(), openingAnswerers_.end(), address) ==
        openingAnswerers_.end())
        openingAnswerers_.push_back(address);
}

std::optional<std::uint8_t> Link::otherDevice(const ByteArray& frame) const {
    // Only once station 0 is pinned; reads are answered from the pinned address alone.
    if (!pinned_ || frame.size() < 5 || frame[0] == *pinned_)
        return std::nullopt;
    const bool exception = frame[1] & modbus::kExceptionFlag;
    const bool read =
        frame[1] == modbus::kReadHoldingRegisters &&
        std::find(askedLengths_.begin(), askedLengths_.end(), frame[2]) != askedLengths_.end();
    // A write's reply from another address: a second device took our write too.
    const bool write =
        (frame[1] == modbus::kWriteSingleRegister || frame[1] == modbus::kWriteMultipleRegisters) &&
        frame.size() == modbus::kWriteReplyLength && frame[0] != 0;
    if (!exception && !read && !write)
        return std::nullopt;
    return frame[0];
}

Link::Stations Link::expectedStations(const ByteArray& request) const {
    if (request[0] != 0)
        return {request[0], std::nullopt};
    // A module that answers station 0 from its own address may still make a write's reply as a
    // copy of the request, station 0 and all.
    const bool write = request.size() >= 2 && request[1] != modbus::kReadHoldingRegisters;
    if (pinned_ && *pinned_ != 0 && write)
        return {pinned_, std::uint8_t{0}};
    return {pinned_, std::nullopt};
}

Transaction Link::conclude() {
    Transaction t;
    t.status = LinkStatus::Ok;
    if (!pinned_ || !synced_)
        return t;
    // The rest of the last request's timeout: a second device answering it is heard now, before
    // what the session read is claimed.
    ByteArray heard;
    while (true) {
        const int remaining = lastTimeoutMs_ - static_cast<int>(elapsedSince(lastSentAt_));
        if (remaining <= 0)
            break;
        const std::size_t before = heard.size();
        if (!port_.read(heard, remaining)) {
            t.status = LinkStatus::PortFailed;
            return t;
        }
        if (heard.size() > before) {
            unsure_ = heardOther_ = true;
            if (trace)
                trace(false, std::span(heard).subspan(before));
        }
    }
    noteOtherDevices(heard);
    return otherAnswerer_ ? severalDevices() : t;
}

std::optional<bool> Link::echoes() const {
    if (echo_ == Echo::Unknown)
        return std::nullopt;
    return echo_ == Echo::Present;
}

bool Link::finish() {
    bool quiet = true;
    if (unsure_ || lateReplyPossible_)
        quiet = settle(timeoutFor(8, modbus::ReadReplyLength(2)));
    lateReplyPossible_ = false;
    return quiet;
}

std::optional<Transaction> Link::sync(std::uint8_t station, bool careful) {
    if (synced_)
        return std::nullopt;
    if (options_.quietFirstMs > 0 && !quietFirstDone_) {
        // What the unfinished session before this one asked may still be answered.
        quietFirstDone_ = true;
        port_.flushInput();
        if (!settle(options_.quietFirstMs)) {
            Transaction failed;
            failed.status = LinkStatus::PortFailed;
            return failed;
        }
        unsure_ = false;
    }
    Transaction t;
    for (int n = 0; n <= std::max(0, options_.retries); ++n) {
        learnCarefully_ = careful;
        opening_ = true;
        t = readRegisters(station, options_.spacer, options_.openingCount);
        learnCarefully_ = opening_ = false;
        // Only a reply of this length shows the module has come to this read; an exception looks
        // the same for every read, an earlier one's included.
        if (t.status == LinkStatus::Ok) {
            synced_ = true;
            if (station == 0) {
                pinned_ = t.reply[0];
                // An earlier answer to the opening read (an exception) from another address.
                const auto other = std::find_if(openingAnswerers_.begin(), openingAnswerers_.end(),
                                                [this](std::uint8_t a) { return a != *pinned_; });
                if (other != openingAnswerers_.end()) {
                    otherAnswerer_ = *other;
                    synced_ = false;
                    return severalDevices();
                }
            }
            if (options_.stationRegister) {
                const std::uint8_t asked[] = {station,
                                              modbus::kReadHoldingRegisters,
                                              static_cast<std::uint8_t>(options_.spacer >> 8),
                                              static_cast<std::uint8_t>(options_.spacer),
                                              0,
                                              static_cast<std::uint8_t>(options_.openingCount)};
                moduleStation_ = ValueIn(t.reply, ByteArray(std::begin(asked), std::end(asked)),
                                         *options_.stationRegister);
            }
            return std::nullopt;
        }
        if (t.status != LinkStatus::Exception)
            break;
    }
    // Until the module has answered, a reply to another request may still be on its way.
    if (t.status == LinkStatus::Exception) {
        char code[8];
        std::snprintf(code, sizeof code, "%02X", t.exceptionCode);
        t.status = LinkStatus::BadReply;
        t.detail = "only exceptions (" + std::string(code) + ", " +
                   std::string(modbus::ExceptionMeaning(t.exceptionCode)) + ")";
        t.reply.clear();
    }
    if (t.status != LinkStatus::PortFailed && t.status != LinkStatus::Stopped &&
        t.status != LinkStatus::SeveralDevices)
        t.detail = (t.detail.empty() ? std::string("nothing") : t.detail) +
                   " in answer to the read that opens the session";
    return t;
}

std::optional<Transaction> Link::proveEcho(std::uint8_t station) {
    Transaction learn;
    for (int n = 0; n <= std::max(0, options_.retries); ++n) {
        learnCarefully_ = true;
        // Its length differs from the read's before.
        learn = readRegisters(station, options_.spacer, lastReadCount_ == 2 ? 1 : 2);
        learnCarefully_ = false;
        if (echo_ == Echo::Present ||
            (echo_ == Echo::Absent && lastEvidence_ == EchoEvidence::Clean))
            return std::nullopt;
        // Answered, but the copy came damaged: another read may say it.
        if (learn.status != LinkStatus::Ok && learn.status != LinkStatus::Exception)
            break;
    }
    if (learn.status == LinkStatus::PortFailed || learn.status == LinkStatus::Stopped ||
        learn.status == LinkStatus::SeveralDevices)
        return learn;
    if (learn.status == LinkStatus::Ok || learn.status == LinkStatus::Exception) {
        learn.status = LinkStatus::BadReply;
        learn.detail = "replies, but each after bytes that were not the read's copy";
        learn.reply.clear();
    }
    learn.detail = (learn.detail.empty() ? std::string("nothing") : learn.detail) +
                   " in answer to the reads that tell whether the line echoes";
    return learn;
}

Transaction Link::request(std::span<const std::uint8_t> request) {
    if (request.size() >= 2) {
        if (auto failed = sync(request[0], request[1] != modbus::kReadHoldingRegisters))
            return *failed;
    }
    if (request.size() >= 6 && request[1] == modbus::kReadHoldingRegisters) {
        // A read of as many registers as the one before: one of another length goes between.
        const int count = request[4] << 8 | request[5];
        if (count == lastReadCount_) {
            const Transaction spacer =
                readRegisters(request[0], options_.spacer, count == 1 ? 2 : 1);
            if (spacer.status != LinkStatus::Ok)
                return spacer;
        }
    }
    return transact(request);
}

Transaction Link::transact(std::span<const std::uint8_t> request) {
    ByteArray frame(request.begin(), request.end());
    frame.resize(frame.size() + 2);
    GetCRC(frame, static_cast<int>(request.size()), frame[request.size()],
           frame[request.size() + 1]);

    const bool isRead = frame.size() >= 8 && frame[1] == modbus::kReadHoldingRegisters;
    if (!isRead && echo_ != Echo::Present &&
        !(echo_ == Echo::Absent && lastEvidence_ == EchoEvidence::Clean)) {
        // The echo of a write is byte for byte its reply: the read just before it must have said
        // whether the line echoes (only a read taken carefully decides it the first time, since
        // a reply on its way before a read can come before the read's copy).
        if (auto failed = proveEcho(frame[0]))
            return *failed;
    }
    lastReadCount_ = isRead ? (frame[4] << 8 | frame[5]) : 0;
    lastEvidence_ = EchoEvidence::None;
    if (isRead && lastReadCount_ <= modbus::kMaxReadCount &&
        std::find(askedLengths_.begin(), askedLengths_.end(), 2 * lastReadCount_) ==
            askedLengths_.end())
        askedLengths_.push_back(static_cast<std::uint8_t>(2 * lastReadCount_));

    Transaction result;
    result.timeoutMs = timeoutFor(frame.size(), LongestReply(frame));
    std::uint32_t sentAt = 0;
    for (int n = 0; n <= std::max(0, options_.retries); ++n) {
        const int lateBefore = result.lateMs;  // a late answer heard now is this station's
        if (stopped && stopped()) {
            result.status = LinkStatus::Stopped;
            result.detail.clear();
            break;
        }
        // Another device was heard answering station 0: no reply can be told to be the module's.
        if (otherAnswerer_ && synced_ && frame[0] == 0)
            return severalDevices();
        bool quietFirst = lateReplyPossible_;
        if (quietFirst && options_.quietOnlyForTheSameStation && n == 0 && frame[0] != 0 &&
            failedStation_ != 0 && failedStation_ != frame[0]) {
            // Owed: the line falls quiet before that station (or station 0) is asked again.
            owedStations_.push_back(failedStation_);
            quietFirst = false;
        }
        if (!quietFirst && !owedStations_.empty() &&
            (frame[0] == 0 || std::find(owedStations_.begin(), owedStations_.end(), frame[0]) !=
                                  owedStations_.end()))
            quietFirst = true;
        if (quietFirst) {
            owedStations_.clear();
            // The previous attempt may still be answered: let that answer pass first.
            if (!settle(result.timeoutMs, n > 0 ? &frame : nullptr, sentAt, &result.lateMs)) {
                result.status = LinkStatus::PortFailed;
                break;
            }
            if (otherAnswerer_ && synced_ && frame[0] == 0)
                return severalDevices();
        }
        port_.flushInput();  // stray bytes from before this request
        sentAt = lastSentAt_ = ticks_.GetTickCount();
        lastTimeoutMs_ = result.timeoutMs;
        EchoEvidence evidence = EchoEvidence::None;
        Transaction one = attempt(frame, evidence);
        one.attempts = n + 1;
        one.timeoutMs = result.timeoutMs;
        if (observe) {
            Transaction seen = one;
            seen.lateMs = result.lateMs > lateBefore ? result.lateMs : 0;
            observe(frame[0], seen, static_cast<int>(ticks_.GetTickCount() - sentAt));
        }
        if (one.status == LinkStatus::Ok || one.status == LinkStatus::Exception ||
            one.status == LinkStatus::PortFailed || one.status == LinkStatus::SeveralDevices) {
            lateReplyPossible_ = false;
            if (one.status != LinkStatus::Ok)
                unsure_ = true;
            // Only a read taken carefully (waiting out the copy's time) says the line did not
            // echo: a reply on its way before a read can come before the read's copy.
            if (isRead && (one.status == LinkStatus::Ok || one.status == LinkStatus::Exception))
                lastEvidence_ = evidence == EchoEvidence::Copy || learnCarefully_
                                    ? evidence
                                    : EchoEvidence::None;
            if (one.status == LinkStatus::SeveralDevices)
                lateReplyPossible_ = true;
            one.lateMs = result.lateMs;
            if (!isRead && frame[0] == 0 && pinned_ &&
                (one.status == LinkStatus::Ok || one.status == LinkStatus::Exception)) {
                // A write to station 0 stands once its whole timeout passed without another
                // device answering it: every caller's confirmation then holds.
                if (Transaction other = conclude(); other.status != LinkStatus::Ok)
                    return other;
            }
            return one;
        }
        lateReplyPossible_ = unsure_ = true;
        failedStation_ = frame[0];
        // The most telling failure wins: a damaged reply says more than silence.
        const int late = result.lateMs;
        if (result.attempts == 0 || one.status != LinkStatus::NoReply ||
            result.status == LinkStatus::NoReply) {
            result = one;
        } else {
            result.attempts = one.attempts;
        }
        result.lateMs = late;
    }
    return result;
}

Transaction Link::attempt(const ByteArray& frame, EchoEvidence& evidence) {
    Transaction t;
    const std::uint32_t start = ticks_.GetTickCount();
    const int timeout = timeoutFor(frame.size(), LongestReply(frame));
    const int gap = gapMs();
    const bool isRead = frame[1] == modbus::kReadHoldingRegisters;
    const Stations station = expectedStations(frame);
    // Station 0 before the module has named itself: any device on the line may answer.
    const bool opening = opening_ && frame[0] == 0 && !station.first;
    if (trace)
        trace(true, frame);
    if (!port_.write(frame)) {
        t.status = LinkStatus::PortFailed;
        return t;
    }

    ByteArray buf;
    // On a line known to echo, the copy of the request comes first; nothing before it answers.
    bool echoPending = echo_ == Echo::Present;
    // An answer that stands at holdUntil unless what follows undoes it:
    // - early: while learning the echo, it came before the read's copy could have; a copy after
    //   it shows it was on its way before the request (the copy's time: the request on the line,
    //   and a gap);
    // - copy: a write's reply on a line that did not echo the read before; the module's
    //   exception after it shows it was the line's copy.
    std::optional<Transaction> held;
    bool holdEarly = false, holdCopy = false;
    int holdUntil = 0;
    bool spoiltHold = false;  // bytes that were no whole frame came while an answer was held
    const int echoDueMs =
        static_cast<int>(frame.size() * BitsPerCharacter(line_) * 1000.0 / line_.rate + 0.999) +
        gap;
    bool echoHeard = false;
    // Bytes dropped in this attempt that were no whole frame (perhaps the read's copy, damaged):
    // the echo evidence is not clean.
    bool heardOther = false;
    bool lineQuiet = false;  // a gap has passed since the last byte
    bool damaged = false;    // bytes that began a reply but did not end as one
    const auto drop = [&](std::size_t n, bool wholeFrame = false) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf.size())));
        unsure_ = heardOther_ = true;
        heardOther = heardOther || !wholeFrame;
        spoiltHold = spoiltHold || (held && !wholeFrame);
    };
    const auto consume = [&](std::size_t n) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf.size())));
    };
    const auto settleEvidence = [&](const Transaction& answer) {
        // An exception answers any read alike: it says nothing of what came before it.
        evidence = echoHeard                                       ? EchoEvidence::Copy
                   : heardOther || answer.status != LinkStatus::Ok ? EchoEvidence::None
                                                                   : EchoEvidence::Clean;
    };
    const auto release = [&] {
        held.reset();
        holdEarly = holdCopy = false;
        holdUntil = 0;
        spoiltHold = false;
    };

    // Takes what it can from the front of buf; true once the attempt is decided.
    const auto examine = [&]() -> bool {
        while (!buf.empty()) {
            if (echoPending) {
                const auto at = std::search(buf.begin(), buf.end(), frame.begin(), frame.end());
                if (at == buf.end()) {
                    if (lineQuiet) {
                        noteOtherDevices(buf);
                        drop(buf.size());  // not our copy, and nothing more came
                    }
                    return false;
                }
                noteOtherDevices(ByteArray(buf.begin(), at));
                drop(static_cast<std::size_t>(at - buf.begin()));
                consume(frame.size());
                echoPending = false;
                echoHeard = true;
                continue;
            }
            if (isRead && !echoHeard) {
                // A read's copy is never its reply: it tells that the line echoes.
                if (StartsWith(buf, frame)) {
                    consume(frame.size());
                    if (echo_ == Echo::Absent)
                        unsure_ = true;  // a line that did not echo before
                    echo_ = Echo::Present;
                    echoHeard = true;
                    if (held) {
                        release();  // what came before the copy was on its way before the request
                        t = Transaction{};
                        unsure_ = true;
                        heardOther = true;
                    }
                    continue;
                }
                if (StartsWith(frame, buf) && !lineQuiet)
                    return false;  // perhaps the copy, still coming
            }
            std::size_t need = ReplyLength(buf);
            // A function this layer does not know (a raw request) ends with the line's silence.
            if (need == SIZE_MAX)
                need = lineQuiet ? buf.size() : 0;
            if (need == 0 || buf.size() < need) {
                if (!lineQuiet)
                    return false;
                // Silence inside it: the start of a reply cut short, or noise. Look further on.
                if (!damaged)
                    t.detail = "a reply cut short (" + Hex(buf) + ")";
                damaged = true;
                drop(1);
                continue;
            }
            const ByteArray reply(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(need));
            if (isRead && !echoHeard && need < frame.size() &&
                std::equal(reply.begin(), reply.end(), frame.begin())) {
                // The start of the read's own copy, cut off by a pause: it may happen to end in
                // a good CRC, but it is the line's, not an answer.
                if (!damaged)
                    t.detail = "the request's copy cut short (" + Hex(reply) + ")";
                damaged = true;
                drop(need);
                continue;
            }
            if (!CheckCRC(reply, static_cast<int>(reply.size()))) {
                if (!damaged)
                    t.detail = "a reply with a wrong CRC (" + Hex(reply) + ")";
                damaged = true;
                drop(1);
                continue;
            }
            std::string why;
            Verdict verdict = Judge(reply, frame, station, why);
            if (verdict == Verdict::OtherStation && frame[0] == 0) {
                // Station 0 pinned to the address the module answered from: a frame from another
                // one shaped as an answer to a request of this session (late or not) is a second
                // device answering station 0.
                std::string ignored;
                const Verdict shape = Judge(reply, frame, Stations{}, ignored);
                const bool answersOurs = shape == Verdict::Matches || shape == Verdict::Exception ||
                                         otherDevice(reply).has_value();
                if (answersOurs) {
                    otherAnswerer_ = reply[0];
                    t = severalDevices();
                    consume(need);
                    return true;
                }
            }
            if (opening && reply[0] != 0) {
                // Before the module has named itself a reply must name it: from 0, or from the
                // station its register holds. An exception names no one.
                const auto held = isRead && verdict == Verdict::Matches && options_.stationRegister
                                      ? ValueIn(reply, frame, *options_.stationRegister)
                                      : std::nullopt;
                if ((verdict == Verdict::Matches || verdict == Verdict::Exception) &&
                    (!held || reply[0] != *held)) {
                    char text[96];
                    std::snprintf(text, sizeof text,
                                  "a reply from station %u that does not name it", reply[0]);
                    why = text;
                    verdict = Verdict::OtherStation;
                }
            }
            switch (verdict) {
                case Verdict::Matches:
                case Verdict::Exception: {
                    const bool exception = reply[1] & modbus::kExceptionFlag;
                    consume(need);
                    if (opening)
                        noteOpeningAnswerer(reply[0]);
                    if (held && holdCopy) {
                        if (exception) {
                            // The module refused after the copy: the copy was the line's.
                            echo_ = Echo::Present;
                            unsure_ = true;
                            t = Transaction{};
                            t.status = LinkStatus::Exception;
                            t.reply = reply;
                            t.exceptionCode = reply[2];
                            return true;
                        }
                        // The same copy once more: the line's and the module's, or the module's
                        // twice; either way the module took it.
                        t = *held;
                        return true;
                    }
                    t.status = exception ? LinkStatus::Exception : LinkStatus::Ok;
                    t.reply = reply;
                    t.exceptionCode = exception ? reply[2] : 0;
                    if (echo_ == Echo::Unknown && echoHeard)
                        echo_ = Echo::Present;
                    if (echo_ == Echo::Unknown && learnCarefully_) {
                        holdEarly = true;
                        holdUntil = std::max(holdUntil, echoDueMs);
                    }
                    if (!isRead && !exception && echo_ != Echo::Present) {
                        holdCopy = true;
                        holdUntil = timeout;
                    }
                    if (holdEarly || holdCopy) {
                        held = t;
                        continue;
                    }
                    settleEvidence(t);
                    return true;
                }
                case Verdict::OtherStation:
                case Verdict::NotAnAnswer:
                case Verdict::BadCrc:
                    // An answer to something else (a late or repeated reply, another master's
                    // station): passed over.
                    t.detail = why;
                    drop(need, verdict != Verdict::BadCrc);
                    continue;
            }
        }
        return false;
    };

    // What is left in buf once the answer was taken: another device's answer there makes the
    // answer one of two.
    const auto judged = [&]() -> Transaction {
        if (!buf.empty()) {
            unsure_ = heardOther_ = true;
            // The opening read's answer names the module: what else came is judged against it.
            const bool pinning =
                !pinned_ && opening && t.status == LinkStatus::Ok && !t.reply.empty();
            if (pinning)
                pinned_ = t.reply[0];
            noteOtherDevices(buf);
            if (pinning && !otherAnswerer_)
                pinned_.reset();  // the session pins it once the opening read is done
        }
        if (otherAnswerer_ && frame[0] == 0 &&
            (t.status == LinkStatus::Ok || t.status == LinkStatus::Exception))
            return severalDevices();
        return t;
    };
    while (true) {
        if (examine())
            return judged();
        const int limit = held ? holdUntil : timeout;
        const int remaining = limit - static_cast<int>(elapsedSince(start));
        if (remaining <= 0 && held) {
            if (spoiltHold && holdCopy) {
                // Something came after the copy that cannot be told: perhaps the module's
                // refusal, damaged.
                t = Transaction{};
                t.status = LinkStatus::BadCrc;
                t.detail = "a damaged reply after the write's copy (perhaps the module's refusal)";
                unsure_ = true;
                return t;
            }
            // The copy had its time. Only a reply that was all the line carried says the line
            // does not echo; after damaged bytes it may have been the copy, broken.
            settleEvidence(*held);
            if (!buf.empty())
                evidence = EchoEvidence::None;  // bytes not yet told: the copy may be among them
            if (holdEarly && evidence == EchoEvidence::Clean && echo_ == Echo::Unknown)
                echo_ = Echo::Absent;
            t = *held;
            return judged();
        }
        if (remaining <= 0)
            break;
        // Inside a reception, or after one that went wrong, a gap of silence is what to wait for.
        const bool inReception = !buf.empty() || damaged;
        const int wait = inReception ? std::min(gap, remaining) : remaining;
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
        if (wait < gap)
            continue;  // the timeout, not a gap, ended the wait
        if (!buf.empty()) {
            lineQuiet = true;  // examine looks at what the silence left
            continue;
        }
        if (damaged && !held)
            break;  // the module had its say, and it was not a good reply
    }
    if (damaged || !buf.empty()) {
        if (!damaged)
            t.detail = "a reply cut short (" + Hex(buf) + ")";
        t.status = LinkStatus::BadCrc;
        return t;
    }
    t.status = LinkStatus::NoReply;
    if (echoPending)
        t.detail = t.detail.empty() ? "not even the line's echo of the request" : t.detail;
    else if (echoHeard && t.detail.empty())
        t.detail = "only the line's echo of the request";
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
    if (auto failed = sync(station, true))
        return *failed;
    const std::uint8_t request[] = {station,
                                    modbus::kWriteSingleRegister,
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value)};
    return transact(request);
}

Transaction Link::readRegister(std::uint8_t station, std::uint16_t address,
                               std::optional<std::uint16_t> pair) {
    if (auto failed = sync(station, false))
        return *failed;
    const bool adjacent = pair && (*pair == address + 1 || *pair + 1 == address);
    if (lastReadCount_ == 1 && !adjacent) {
        // Two reads of one register in a row could be answered by each other's replies.
        Transaction spacer = readRegisters(station, options_.spacer, 2);
        if (spacer.status != LinkStatus::Ok)
            return spacer;
    }
    const bool two = lastReadCount_ == 1;
    const std::uint16_t first = two && *pair < address ? *pair : address;
    Transaction t = readRegisters(station, first, two ? 2 : 1);
    if (t.status == LinkStatus::Ok) {
        const auto values = RegisterValues(t.reply);
        t.value = values.at(address == first ? 0 : 1);
    }
    return t;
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

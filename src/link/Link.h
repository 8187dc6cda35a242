#pragma once
// One request, one reply that can be nothing but its answer. Modbus RTU carries no transaction
// number, so the answer is made unmistakable instead:
// - The reply's length follows from its function (03: 5 + 2 x count bytes; 06 and 10: 8;
//   exception: 5), so a reply is complete as soon as its bytes are in; a silence of gapMs inside
//   one ends it as cut short.
// - A frame that does not answer this request (another station, another function, another
//   length, a write's copy with other contents) is passed over and the line is listened to
//   further; bytes that do not form a frame with a good CRC are dropped one by one until one does.
// - Consecutive reads differ in the length of their reply (readRegister reads one register or two),
//   so a late or repeated reply to the read before cannot match.
// - Whether the line echoes what is sent (an RS-485 adapter that hears its own transmission) is
//   learnt from reads, whose echo cannot be mistaken for their reply: the echo of a write is byte
//   for byte the reply it expects. A read's intact copy says the line echoes; a reply that was the
//   first thing heard, on a read that waited out its copy's time, says that read was not echoed;
//   anything else (a damaged copy, an exception) says nothing. Every write follows a read that
//   said which, and on an echoing line the echo must come and then the reply. On a line that did
//   not echo the read before, the write is listened to until its timeout: an exception after the
//   copy shows the copy was the line's and the module refused; damaged bytes after it leave the
//   write unconfirmed.
// - A session that did not end cleanly leaves a mark on its device (LineMarks.h); the next one
//   then waits for a quiet line before its first request, and opens with a read of another length.
// - Station 0 reaches the module whatever its address. The opening read pins the address its reply
//   came from, once the reply names the module (from station 0 or from the station it holds);
//   a later frame from another address shaped as an answer to any read of the session means more
//   than one device answers station 0, and that is an error rather than a guess. conclude()
//   waits out the last request's timeout before the session's values are claimed.
// - After a failed attempt the line must fall quiet before the next request, and before the port
//   is given up (finish), so that a late reply is not taken for the answer to another request.
//   Complete answers that came after the timeout are told as late, with the time they took.
// Exception replies are results, not failures of the line. Timeouts and damaged replies are
// retried.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "link/LinkPort.h"
#include "platform/Clock.h"

namespace qx71 {

struct LinkOptions {
    int timeoutMs = 0;  // 0: from the line rate (see Link::timeoutFor)
    int gapMs = 0;      // 0: the larger of 3.5 characters and 20 ms
    int retries = 2;    // further attempts after a timeout or a damaged reply
    // The first of two registers the module always answers, read between two reads of one
    // register when the second has no pair (the detection probe reads 0x0000 to 0x0004).
    std::uint16_t spacer = 0x0000;
    // The module's own station address, inside the opening read: a reply to station 0 names the
    // module only when it comes from station 0 or from the station this register holds.
    std::optional<std::uint16_t> stationRegister = 0x0001;
    // A session before this one on the port did not end cleanly, so answers to it may still be on
    // their way: the line must be quiet this long before the first request (0: no wait).
    int quietFirstMs = 0;
    // Registers the opening read asks for (from spacer): kept apart from every other read's count.
    std::uint16_t openingCount = 3;
    // After a failed attempt the line must fall quiet before the next request, so that a late
    // answer is not taken for another's. An answer names its station: a request to another
    // station (not 0) cannot take it, so a scan of many addresses, where silence is the rule,
    // need not wait twice at each one. Off: the line always falls quiet first.
    bool quietOnlyForTheSameStation = false;
};

enum class LinkStatus {
    Ok,              // reply matched
    Exception,       // the module refused the request; exceptionCode says why
    NoReply,         // nothing (or nothing from the station asked) before the timeout
    BadCrc,          // replies came, but with a wrong CRC or cut short
    BadReply,        // replies came with a CRC, but not an answer to this request
    PortFailed,      // the device failed while in use
    SeveralDevices,  // station 0 was answered from more than one address
    Stopped,         // a stop was asked for (stopped()); nothing more was sent
};

struct Transaction {
    LinkStatus status = LinkStatus::NoReply;
    ByteArray reply;          // the reply frame, CRC included (Ok and Exception)
    std::uint16_t value = 0;  // readRegister: the register's value (Ok)
    std::uint8_t exceptionCode = 0;
    int attempts = 0;
    std::string detail;  // what the last failed attempt saw, for the error line
    // A failure after which complete answers came later than the timeout: the longest time one
    // took from the request (0: none came).
    int lateMs = 0;
    int timeoutMs = 0;              // the timeout the attempts had
    std::uint8_t otherStation = 0;  // SeveralDevices: the address that answered as well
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

    // Request without CRC (station, function, data); the CRC is added here. The first request of a
    // session is preceded by a read that takes up what a previous program may have left on its
    // way (request); transact alone sends only what it is given.
    Transaction request(std::span<const std::uint8_t> request);
    Transaction transact(std::span<const std::uint8_t> request);
    Transaction readRegisters(std::uint8_t station, std::uint16_t first, std::uint16_t count);
    Transaction writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value);
    // One register's value (in Transaction::value), read so that no reply to the read before can
    // answer it: after a read of one register, two are read, address and pair (a register next to
    // it that the module also answers). Without a pair, a read of options.spacer and the register
    // after it goes in between.
    Transaction readRegister(std::uint8_t station, std::uint16_t address,
                             std::optional<std::uint16_t> pair);

    // Before the port is given up: when anything went wrong or was passed over in this session,
    // waits for the line to fall quiet, so that the next program on the port does not take a late
    // reply for its own.
    // Before what a session on station 0 read is claimed: waits out the rest of the last
    // request's timeout, so that another device answering it is heard. Ok, or SeveralDevices
    // (PortFailed when the port failed meanwhile); at once Ok on any other station.
    Transaction conclude();
    // True when the line is known quiet (or nothing can be on its way); false when it could not be
    // listened to (the port failed).
    bool finish();
    // Whether the line was found to echo what is sent (nullopt: not known yet).
    std::optional<bool> echoes() const;

    // The addresses a reply may come from (first unset: any).
    struct Stations {
        std::optional<std::uint8_t> first, second;
        bool has(std::uint8_t address) const;
    };

    // Further attempts after a timeout or a damaged reply, from the next request on.
    void setRetries(int retries) { options_.retries = retries; }

    int gapMs() const;
    // Timeout for a request of requestBytes whose longest reply is replyBytes.
    int timeoutFor(std::size_t requestBytes, std::size_t replyBytes) const;

    // Whether anything at all was received in this session that was not taken as an answer.
    bool heardAnything() const { return heardOther_; }
    // Another device was heard answering station 0 in this session.
    bool otherDeviceHeard() const { return otherAnswerer_.has_value(); }
    // The address station 0's replies come from, once the opening read has named the module.
    std::optional<std::uint8_t> pinnedStation() const { return pinned_; }
    // The station the module holds, as its opening read said (nullopt: not read).
    std::optional<std::uint16_t> moduleStation() const { return moduleStation_; }

    // Every frame sent (sent = true) and every reception (false), as it happens.
    std::function<void(bool sent, std::span<const std::uint8_t> bytes)> trace;
    // Each attempt of a transaction as it ends: the station asked, what came of it, and the time
    // from the request (for the link's statistics).
    std::function<void(std::uint8_t station, const Transaction& attempt, int elapsedMs)> observe;
    // Asked before every attempt: true ends the transaction as Stopped before anything is sent.
    std::function<bool()> stopped;

  private:
    enum class Echo { Unknown, Absent, Present };
    // What one read said of the line's echo: its intact copy came before the reply, or the reply
    // was the first thing heard (that read was not echoed), or nothing sure (bytes were dropped).
    enum class EchoEvidence { None, Copy, Clean };

    // Before the session's first request: a read of three registers, a length no other read of a
    // session asks for, whose answer is thrown away. Replies still on their way to a previous
    // program's reads (a module that queues requests and answers twice) are of another length and
    // passed over; once the module has answered this one, nothing earlier is on its way. careful:
    // the line's echo is learnt on the way. The failure, if it got no answer.
    std::optional<Transaction> sync(std::uint8_t station, bool careful);
    Transaction attempt(const ByteArray& frame, EchoEvidence& evidence);
    // Before a write on a line not known to echo: reads until one says whether the line echoes.
    // The failure, if none did.
    std::optional<Transaction> proveEcho(std::uint8_t station);
    // Reads and drops what arrives until the line has been quiet for quietMs (at most
    // kMaxSettleFactor times as long on a line that never falls quiet). False when the port fails.
    // With answering: the longest time (ms after sentAt) a complete answer to that request took,
    // in lateMs.
    bool settle(int quietMs, const ByteArray* answering = nullptr, std::uint32_t sentAt = 0,
                int* lateMs = nullptr);
    // The address of a frame from another device shaped as an answer to a read of this session
    // (or an exception), on a station 0 pinned to the module; nullopt for any other frame.
    std::optional<std::uint8_t> otherDevice(const ByteArray& frame) const;
    void noteOpeningAnswerer(std::uint8_t address);
    // The failure for a session in which otherAnswerer_ answered station 0 too.
    Transaction severalDevices();
    // Notes the first other device among the whole frames in bytes (otherAnswerer_).
    void noteOtherDevices(const ByteArray& bytes);
    // The stations a reply may come from: the one asked, or for station 0 the pinned one (and
    // 0 for a write's copy when the module answers from its own address).
    Stations expectedStations(const ByteArray& request) const;
    std::uint32_t elapsedSince(std::uint32_t start) { return ticks_.GetTickCount() - start; }

    static constexpr int kMaxSettleFactor = 8;

    ILinkPort& port_;
    ITickCounter& ticks_;
    LineSettings line_;
    LinkOptions options_;
    bool lateReplyPossible_ = false;
    std::uint8_t failedStation_ = 0;  // the station of the last failed attempt
    // Stations whose late answers may still be on their way: the line falls quiet before one of
    // them is asked again.
    std::vector<std::uint8_t> owedStations_;
    // Something went wrong or was passed over: the line may still carry answers to earlier
    // requests.
    bool unsure_ = false;
    Echo echo_ = Echo::Unknown;
    // A read is answered before the line's copy of it could have come back only when the answer
    // was on its way before the request: learning that the line does not echo waits for the copy.
    bool learnCarefully_ = false;
    // The session's opening read is under way: on station 0 every answer to it is heard.
    bool opening_ = false;
    bool synced_ = false;
    bool quietFirstDone_ = false;
    int lastReadCount_ = 0;  // registers the last request read; 0 when it was no read
    // What the last transaction said of the echo (None after a write or a failure).
    EchoEvidence lastEvidence_ = EchoEvidence::None;
    std::optional<std::uint8_t> pinned_;
    std::optional<std::uint16_t> moduleStation_;
    // Byte counts of the replies to the reads of this session, to tell another device's answers.
    std::vector<std::uint8_t> askedLengths_;
    std::optional<std::uint8_t> otherAnswerer_;  // another device seen answering station 0
    // The addresses that answered the opening read (or a retry of it) before station 0 was pinned.
    std::vector<std::uint8_t> openingAnswerers_;
    bool heardOther_ = false;       // bytes came that were not taken as an answer
    std::uint32_t lastSentAt_ = 0;  // when the last attempt went out
    int lastTimeoutMs_ = 0;         // and its timeout
};

// Values of a matched 03 reply, high byte first.
std::vector<std::uint16_t> RegisterValues(const ByteArray& reply);

}  // namespace qx71

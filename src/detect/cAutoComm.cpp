#include "cAutoComm.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The probe rates, in the order they are tried.
constexpr std::string_view kBaudListText =
    "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";
constexpr std::int32_t kLastBaudIdx = 10;

std::array<std::int32_t, 11> SplitBaudList(std::string_view text) {
    std::array<std::int32_t, 11> list{};
    std::size_t idx = 0;
    while (idx < list.size()) {
        const auto comma = text.find(',');
        const auto piece = text.substr(0, comma);
        std::from_chars(piece.data(), piece.data() + piece.size(), list[idx++]);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

// A step of the scan that may fail: the failure is absorbed and the next step runs. Only the steps
// up to the opening of a port, and the port calls around a reply, are taken this way; a failure
// anywhere else (a listener of RecvData or EndDetect included) reaches the caller.
template <typename Step>
void SkipOnFailure(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

cAutoComm::cAutoComm(IClock& clock) : clock_(clock), BaudList_(SplitBaudList(kBaudListText)) {}

cAutoComm::~cAutoComm() {
    *alive_ = false;
}

void cAutoComm::InitComm(cComm& oFrmComm, ITimer& oFrmTimer, const ByteArray& arrSendBuff) {
    SkipOnFailure([&] { oFrmComm.CloseComm(); });
    SkipOnFailure([&] {
        oFrmTimer.stop();
        oFrmTimer.setInterval(kFirstAttemptDelayMs);
    });
    SkipOnFailure([&] {
        oComm_ = &oFrmComm;
        commSub_ = oFrmComm.OnComm.subscribe([this] { HandleOnComm(); });
    });
    SkipOnFailure([&] {
        oTimer_ = &oFrmTimer;
        timerSub_ = oFrmTimer.subscribe([this] { HandleTick(); });
    });
    SkipOnFailure([&] { ProbeFrame_ = arrSendBuff; });
    DetectState_ = kIdle;
    ComPort_ = 0;
    BaudIdx_ = -1;
}

void cAutoComm::StartAutoDetect() {
    DetectState_ = kNextAttemptDue;
    ComPort_ = 0;
    BaudIdx_ = -1;
    if (oTimer_)
        oTimer_->start();
}

bool cAutoComm::CheckCRC(std::span<const std::uint8_t> Data, int Nums) {
    return ::CheckCRC(Data, Nums);
}

void cAutoComm::GetCRC(std::span<const std::uint8_t> Data, int Nums, std::uint8_t& crcL,
                       std::uint8_t& crcH) {
    ::GetCRC(Data, Nums, crcL, crcH);
}

std::string cAutoComm::GetHEXString(std::span<const std::uint8_t> bData) {
    return ::GetHEXString(bData);
}

std::optional<ByteArray> cAutoComm::GetByteArrForHexString(std::string_view inHexString,
                                                           std::string_view Delimiter) {
    return ::GetByteArrForHexString(inHexString, Delimiter);
}

// The end of a reception, whatever the engine was doing: give the bytes 300 ms to settle, then
// take them as a reply to the attempt current then. Since an attempt whose port is receiving waits
// for this signal, that is the attempt the bytes arrived at. A signal that comes while an attempt
// is being set up (inside DoEvents) is overwritten by the rest of that tick; its bytes stay with
// the port and join the next reply.
void cAutoComm::HandleOnComm() {
    // Nothing gathered since the bytes were last taken: the tail of a reception already taken as a
    // reply (a line that never fell silent, bytes that came while a reply settled). It answers no
    // probe; taken as a reply it would give the one stale byte GetData returns when it has none.
    if (oComm_->DataLen() == 0)
        return;
    Rearm(kFirstAttemptDelayMs);
    DetectState_ = kReplyArrived;
}

void cAutoComm::HandleTick() {
    // Stopped on every tick; each state re-arms it as it needs. On the window's Timer1 the window
    // has stopped it already, and must have: a stop after the re-arming would halt the scan.
    oTimer_->stop();
    switch (DetectState_) {
        case kNextAttemptDue:
            BeginNextAttempt();
            break;
        case kAwaitingReply:
            WaitingTimeRanOut();
            break;
        case kReplyArrived:
            ReplyArrived();
            break;
        case kReplyOnTheLine:
            ReplyNeverEnded();
            break;
        default:  // idle
            break;
    }
}

void cAutoComm::BeginNextAttempt() {
    const auto alive = alive_;  // a listener or DoEvents may release the engine

    // Everything up to and including the opening is absorbed step by step.
    bool portsUsedUp = false;
    SkipOnFailure([&] {
        if (BaudIdx_ == kLastBaudIdx || ComPort_ == 0) {
            BaudIdx_ = -1;
            ++ComPort_;
            if (ComPort_ > kLastPort) {
                portsUsedUp = true;
                AllOK.raise();
            }
        }
    });
    if (portsUsedUp || !*alive)
        return;  // after AllOK the engine touches nothing of itself
    ++BaudIdx_;
    SkipOnFailure([&] { StartDetect.raise(ComPort_, CurrentRate()); });
    if (!*alive)
        return;
    SkipOnFailure([&] { oComm_->CloseComm(); });
    SkipOnFailure([&] { clock_.DoEvents(); });
    if (!*alive)
        return;
    SkipOnFailure([&] { oComm_->OpenComm(ComPort_, CurrentRate(), 0, 0); });

    if (oComm_->PortOpen()) {
        oComm_->SendData(ProbeFrame_);
        clock_.DoEvents();
        if (!*alive)
            return;
        DetectState_ = kAwaitingReply;
        oTimer_->stop();
        oTimer_->setInterval(
            std::max(WaitingTimeMs(ProbeFrame_.size(), CurrentRate()), kShortestWaitMs));
        oTimer_->start();
        return;
    }

    // The port did not open (absent, in use, refused, or a rate the port object does not know, as
    // 56000): give the port up, its remaining rates are not tried.
    EndDetect.raise(ComPort_, CurrentRate(), false);
    if (!*alive)
        return;
    BaudIdx_ = kLastBaudIdx;
    Rearm(kBetweenAttemptsMs);
    DetectState_ = kNextAttemptDue;
}

// A port that has begun to receive holds the answer to this attempt's probe, but the port object
// signals the end of a reception (more than 100 ms of silence, at a 50 ms poll) some 150 ms after
// its last bytes: after the 100 ms an attempt waits from 4800 bit/s up, and after any waiting time
// for a late answer. The port stays open, so the rest of the answer still comes in, and the
// attempt is judged when that signal arrives (OnComm). A port that received nothing keeps the
// schedule: closed now, the next attempt 10 ms later.
void cAutoComm::WaitingTimeRanOut() {
    if (!oComm_->RecvIdle()) {
        Rearm(kReplyEndLimitMs);
        DetectState_ = kReplyOnTheLine;
        return;
    }
    SkipOnFailure([&] { oComm_->CloseComm(); });
    Rearm(kBetweenAttemptsMs);
    DetectState_ = kNextAttemptDue;
    EndDetect.raise(ComPort_, CurrentRate(), false);
}

// The reception went on past its limit: a line that never falls silent. Its bytes came at this
// attempt's port and rate, so they are this attempt's answer like any others; taking them now keeps
// the scan from stalling.
void cAutoComm::ReplyNeverEnded() {
    DetectState_ = kReplyArrived;
    ReplyArrived();
}

void cAutoComm::ReplyArrived() {
    const auto alive = alive_;

    SkipOnFailure([&] { ReplyBytes_ = oComm_->GetData(); });
    ContinueScan_ = false;
    SkipOnFailure([&] { oComm_->CloseComm(); });

    RecvData.raise(ReplyBytes_, ContinueScan_);
    if (!*alive)
        return;
    EndDetect.raise(ComPort_, CurrentRate(), true);
    if (!*alive)
        return;
    if (!ContinueScan_) {
        AllOK.raise();
        return;  // the listener may have released the engine
    }
    Rearm(kBetweenAttemptsMs);
    DetectState_ = kNextAttemptDue;
}

void cAutoComm::Rearm(int ms) {
    oTimer_->stop();
    oTimer_->setInterval(ms);
    oTimer_->start();
}

// Before the first attempt on a port (BaudIdx -1) there is no rate: 0. After a port was given up
// (BaudIdx 10) it is the last rate of the list, 115200.
std::int32_t cAutoComm::CurrentRate() const {
    return BaudIdx_ >= 0 && BaudIdx_ <= kLastBaudIdx ? BaudList_[static_cast<std::size_t>(BaudIdx_)]
                                                     : 0;
}

// Four and a half times the probe's own transmission at ten bits per byte, ties to even; the
// caller raises it to at least 100 ms. For the eight-byte probe:
//     300 bit/s: 80 / 300 * 4.5 * 1000 = 1200 ms      4800 bit/s:  75 ms -> 100 ms
//     600 bit/s:                          600 ms      9600 bit/s:  38 ms -> 100 ms
//    1200 bit/s:                          300 ms     19200 bit/s:  19 ms -> 100 ms
//    2400 bit/s:                          150 ms     38400 bit/s:   9 ms -> 100 ms
// The end-of-reception delay of the port object (over 100 ms of silence) is not included: a fast
// attempt whose port is receiving when this time runs out waits for that delay (WaitingTimeRanOut).
int cAutoComm::WaitingTimeMs(std::size_t probeBytes, std::int32_t rate) {
    const double ms = static_cast<double>(probeBytes) * 10 / rate * 4.5 * 1000;
    return static_cast<int>(std::nearbyint(ms));  // default rounding mode: to nearest, ties to even
}

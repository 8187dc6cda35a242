#include "cComm.h"

#include <algorithm>
#include <cmath>

#include "Global.h"

namespace {

// Milliseconds one character takes, as the write limits count it: 1000 / rate, at least 1.
// A rate that is not positive (the library could not tell) counts as a fast line, the same lower
// bound a negative rate already reaches through the division.
double MsPerCharacter(std::int32_t rate) {
    if (rate <= 0)
        return 1.0;
    return std::max(1000.0 / rate, 1.0);
}

// Rounds to the nearest integer, ties to even (the default floating-point rounding mode).
std::int32_t RoundHalfEven(double value) {
    return static_cast<std::int32_t>(std::nearbyint(value));
}

}  // namespace

cComm::cComm(ISerialLib& lib, ITickCounter& ticks)
    : lib_(lib), ticks_(ticks), RecvBuffer_(kRecvBufferSize, 0) {
    Global::FillRateTable();
    readableSub_ = lib_.Readable.subscribe([this](std::int32_t port) {
        if (port == PortNo_)
            Wake();
    });
}

cComm::~cComm() {
    *alive_ = false;
    readableSub_.reset();
    StopPoll();
    timerSub_.reset();
    CloseComm();  // closes PortNo even if it was never opened; the library allows that
}

void cComm::InitObject(ITimer& oFrmTimer) {
    oFrmTimer.stop();
    oFrmTimer.setInterval(kPollIntervalMs);
    oTimer_ = &oFrmTimer;
    pollState_ = PollState::Stopped;
    timerSub_ = oTimer_->subscribe([this] { Poll(); });
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
    constexpr std::int32_t kHighestPort = 100;
    outComPortList.assign(kHighestPort, 0);
    std::int32_t count = 0;
    const auto alive = alive_;
    for (std::int32_t port = 1; port <= kHighestPort; ++port) {
        const std::int32_t opened = lib_.sio_open(port);
        if (opened == 0)
            outComPortList[static_cast<std::size_t>(count++)] = port;
        lib_.sio_close(port);
        if (opened != 0) {
            OnLineFault.raise({LineFault::Kind::OpenFailed, port, opened});
            if (!*alive)
                return count;
        }
    }
    return count;
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                             std::int32_t Parity) {
    if (PortOpen_)
        return 2;

    PortNo_ = ComPort;
    BaudCode_ = static_cast<std::int16_t>(Global::GetBaudCode(Baudrate));

    // Other values keep the previous setting.
    if (StopBit == 0)
        StopBitsMode_ = 0;
    if (StopBit == 1)
        StopBitsMode_ = 4;
    if (Parity == 0)
        ParityMode_ = 0;
    if (Parity == 1)
        ParityMode_ = 8;
    if (Parity == 2)
        ParityMode_ = 24;

    if (BaudCode_ == -1)
        return 3;

    StopPoll();
    std::int32_t result = lib_.sio_open(PortNo_);
    if (result == 0)
        result = SetupPort();
    if (result == 0) {
        PortOpen_ = true;
        LineLost_ = false;
        StartPoll();
        return 0;
    }
    lib_.sio_close(PortNo_);
    OnLineFault.raise({LineFault::Kind::OpenFailed, PortNo_, result});  // nothing may follow
    return 1;
}

std::int32_t cComm::SetupPort() {
    const std::int32_t mode = ParityMode_ | DataBitsMode_ | StopBitsMode_;
    if (const std::int32_t r = lib_.sio_ioctl(PortNo_, BaudCode_, mode); r != 0)
        return r;

    const std::int32_t flow = (HwFlow_ == 1 ? 3 : 0) | (SwFlow_ == 1 ? 12 : 0);
    if (const std::int32_t r = lib_.sio_flowctrl(PortNo_, flow); r != 0)
        return r;
    if (const std::int32_t r = lib_.sio_DTR(PortNo_, DtrState_); r != 0)
        return r;
    // With hardware flow control the driver owns RTS.
    if (HwFlow_ == 0) {
        if (const std::int32_t r = lib_.sio_RTS(PortNo_, RtsState_); r != 0)
            return r;
    }

    // Three character times, at least 100 ms: at 9600 bit/s 1000 / 9600 = 0.104 rounds to 0,
    // raised to 1, times 3 = 3, raised to 100; even at 50 bit/s 1000 / 50 = 20, times 3 = 60,
    // so every rate of the table ends at 100 ms.
    const std::int32_t rate = lib_.sio_getbaud(PortNo_);
    std::int32_t d = rate > 0 ? RoundHalfEven(1000.0 / rate) : 1;
    if (d < 1)
        d = 1;
    d *= 3;
    if (d < 100)
        d = 100;
    lib_.sio_SetWriteTimeouts(PortNo_, d);
    return 0;
}

void cComm::CloseComm() {
    lib_.sio_close(PortNo_);
    PortOpen_ = false;
    ReplySent_ = false;  // nothing answers on a closed port
}

void cComm::SendData(const ByteArray& arrData) {
    std::int32_t saved = 0;
    lib_.sio_GetWriteTimeouts(PortNo_, saved);

    // Room for 512 characters: at 9600 bit/s t = 0.104 is raised to 1, 1 x 256 x 2 = 512 ms;
    // at 300 bit/s t = 3.333, x 512 = 1706.7, rounded 1707 ms; at 50 bit/s 20 x 512 = 10240 ms.
    const double t = MsPerCharacter(lib_.sio_getbaud(PortNo_));
    lib_.sio_SetWriteTimeouts(PortNo_, RoundHalfEven(t * 256 * 2));
    const auto size = static_cast<std::int32_t>(arrData.size());
    const std::int32_t written = lib_.sio_write(PortNo_, arrData.data(), size);
    lib_.sio_SetWriteTimeouts(PortNo_, saved);
    if (PortOpen_) {
        ReplySent_ = true;
        ReplyWatchEnd_ = ticks_.GetTickCount() + kReplyWatchMs;
        Wake();
    }

    // OnSend follows all the same: its listeners have always been told of every SendData.
    if (written != size && PortOpen_) {
        const auto alive = alive_;
        OnLineFault.raise({LineFault::Kind::WriteFailed, PortNo_, written});
        if (!*alive)
            return;
    }
    OnSend.raise(arrData);  // a listener may release this object: nothing may follow
}

void cComm::Poll() {
    // The tick that ended a sleep came after less than 50 ms, to land on the grid; from it on the
    // timer runs at 50 ms again.
    if (oTimer_->interval() != kPollIntervalMs)
        oTimer_->setInterval(kPollIntervalMs);

    const std::int32_t read = lib_.sio_read(PortNo_, ReadChunk_.data(), kReadChunkSize);
    // A failed read on a port that opened and was configured is a lost line (a closed port reads
    // as failing too, and that is no news). Told once; the poll goes on as before.
    if (read < 0 && PortOpen_ && !LineLost_) {
        LineLost_ = true;
        const auto alive = alive_;
        OnLineFault.raise({LineFault::Kind::LineLost, PortNo_, read});
        if (!*alive)
            return;
    }
    const std::int32_t n = std::min(read, static_cast<std::int32_t>(kReadChunkSize));
    if (n > 0) {
        // Bytes beyond the buffer are dropped: the listeners take the data long before 20480
        // bytes gather, and a runaway line must not write past the buffer.
        const std::int32_t room = kRecvBufferSize - DataLen_;
        const std::int32_t kept = std::min(n, room);
        std::copy_n(ReadChunk_.begin(), kept, RecvBuffer_.begin() + DataLen_);
        DataLen_ += kept;
        RecvIdle_ = false;
        LastRecvTick_ = ticks_.GetTickCount();
    }
    if (RecvIdle_) {
        // Nothing read, nothing under way: the library's notification or a send wakes the poll.
        if (lib_.NotifiesReadable() && !ReplyAwaited()) {
            oTimer_->stop();
            pollState_ = PollState::Asleep;
        }
        return;
    }

    // Unsigned 32-bit difference: stays right when the tick counter wraps between the two reads,
    // e.g. last read at FFFFFFF0 and now 00000086 gives 0x96 = 150 ms.
    const std::uint32_t silent = ticks_.GetTickCount() - LastRecvTick_;
    if (silent > static_cast<std::uint32_t>(FrameGap_)) {
        RecvIdle_ = true;
        ReplySent_ = false;
        OnComm.raise();  // a listener may release this object: nothing may follow
    }
}

void cComm::StartPoll() {
    GridOrigin_ = ticks_.GetTickCount();
    pollState_ = PollState::Running;
    if (oTimer_) {
        oTimer_->setInterval(kPollIntervalMs);
        oTimer_->start();
    }
}

void cComm::StopPoll() {
    pollState_ = PollState::Stopped;
    if (oTimer_)
        oTimer_->stop();
}

bool cComm::ReplyAwaited() {
    if (!ReplySent_)
        return false;
    // Signed difference, so the watch ends right across a wrap of the tick counter.
    if (static_cast<std::int32_t>(ReplyWatchEnd_ - ticks_.GetTickCount()) > 0)
        return true;
    ReplySent_ = false;
    return false;
}

void cComm::Wake() {
    if (pollState_ != PollState::Asleep || !oTimer_)
        return;
    // The first grid point after now: opened at 0 and woken at 1234, the poll runs at 1250 (16 ms
    // later); woken at 1250 itself, at 1300, the poll of 1250 counting as passed.
    const std::uint32_t sinceOpening = ticks_.GetTickCount() - GridOrigin_;
    const int delay = kPollIntervalMs - static_cast<int>(sinceOpening % kPollIntervalMs);
    pollState_ = PollState::Running;
    oTimer_->setInterval(delay);
    oTimer_->start();
}

ByteArray cComm::GetData() {
    // With nothing gathered the result is still one byte: whatever position 0 holds.
    const std::int32_t m = std::max(DataLen_ - 1, 0);
    ByteArray data(RecvBuffer_.begin(), RecvBuffer_.begin() + m + 1);
    DataLen_ = 0;
    return data;
}

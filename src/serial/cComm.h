#pragma once
// The one object through which the tool reaches a serial port: enumerates ports, opens and
// configures one through the sio_ layer, writes frames, polls every 50 ms from a timer lent by its
// owner and signals the end of a reception by more than 100 ms of line silence (OnComm).
// It knows nothing of frames or the module.
//
// The poll sleeps while nothing is pending: the timer stops at a poll that finds no bytes, no
// reception under way and no reply awaited, provided the library tells when bytes arrive. Its
// notification, or the next SendData, wakes the poll on the next point of the same 50 ms grid,
// counted from the last successful opening, so every poll that reads anything runs exactly when
// it would have run without the pause.
//
// Failures on the line are not hidden: a refused opening, a failed write and a device lost while
// open are raised through OnLineFault with the library's own result, for the owner to put into
// words. They change none of the results, states or events below.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/Codec.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/SerialLib.h"

// A failure on the line, with the serial library's result for it.
struct LineFault {
    enum class Kind {
        OpenFailed,   // sio_open refused the port, or a setting of the opening failed
        WriteFailed,  // sio_write on the open port failed or passed its limit
        LineLost,     // sio_read on the open port failed: the device went away
    };
    Kind kind;
    std::int32_t port;
    std::int32_t result;
};

class cComm {
  public:
    static constexpr int kReadChunkSize = 1024;
    static constexpr int kRecvBufferSize = 20480;
    static constexpr int kPollIntervalMs = 50;
    // How long after a SendData the poll keeps running without news: longer than the slowest
    // answer the tool waits for, the detection's 1200 ms at 300 bit/s, and the 150 ms after it in
    // which the end of that reception is seen.
    static constexpr int kReplyWatchMs = 1500;

    cComm(ISerialLib& lib, ITickCounter& ticks);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    void InitObject(ITimer& oFrmTimer);
    std::int32_t GetComPortList(std::vector<std::int32_t>& outComPortList);
    // 0 opened, 1 refused or configuration failed, 2 a port is already open, 3 rate not known.
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                          std::int32_t Parity);
    void CloseComm();
    void SendData(const ByteArray& arrData);
    ByteArray GetData();
    bool PortOpen() const { return PortOpen_; }

    Event<> OnComm;
    Event<const ByteArray&> OnSend;
    // Raised once per failure: once for each refused opening (in GetComPortList too, for every
    // number the library refuses), once for each failed write, and once when the open line is
    // lost, however many polls follow until the port is closed or opened again.
    Event<const LineFault&> OnLineFault;

    // Read-only views for the owner and tests.
    std::int32_t PortNo() const { return PortNo_; }
    std::int16_t BaudCode() const { return BaudCode_; }
    std::int16_t ParityMode() const { return ParityMode_; }
    std::int16_t StopBitsMode() const { return StopBitsMode_; }
    std::int32_t DataLen() const { return DataLen_; }
    bool RecvIdle() const { return RecvIdle_; }
    // True while the poll timer is stopped because nothing is pending.
    bool PollAsleep() const { return pollState_ == PollState::Asleep; }

  private:
    // 0, or the result of the first call that failed.
    std::int32_t SetupPort();
    void Poll();
    // The poll runs on its timer (Running), waits for the next opening (Stopped), or sleeps until
    // news from the library or a send wakes it (Asleep).
    enum class PollState { Stopped, Running, Asleep };
    void StartPoll();
    void StopPoll();
    bool ReplyAwaited();
    void Wake();

    ISerialLib& lib_;
    ITickCounter& ticks_;

    // Fields in the order the object has always kept them.
    std::array<std::uint8_t, kReadChunkSize> ReadChunk_{};
    std::uint32_t LastRecvTick_ = 0;
    bool RecvIdle_ = true;
    std::int32_t FrameGap_ = 100;
    std::vector<std::uint8_t> RecvBuffer_;  // kRecvBufferSize bytes, allocated once
    std::int32_t DataLen_ = 0;
    bool PortOpen_ = false;
    std::int32_t PortNo_ = 1;
    std::int16_t BaudCode_ = 12;  // 9600 bit/s
    std::int16_t ParityMode_ = 0;
    std::int16_t DataBitsMode_ = 3;
    std::int16_t StopBitsMode_ = 0;
    std::int16_t HwFlow_ = 0;
    std::int16_t SwFlow_ = 0;
    std::int16_t DtrState_ = 1;
    std::int16_t RtsState_ = 1;
    ITimer* oTimer_ = nullptr;
    Subscription timerSub_;
    bool LineLost_ = false;  // OnLineFault has told of the lost line since the last opening
    PollState pollState_ = PollState::Stopped;
    std::uint32_t GridOrigin_ = 0;  // tick of the last successful opening
    bool ReplySent_ = false;        // a frame went out and no reception has ended since
    std::uint32_t ReplyWatchEnd_ = 0;
    Subscription readableSub_;
    // False once the object is destroyed, so a raise that released it ends the caller's work.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#pragma once
// Auto-detect engine: tries serial ports 1 to 16, each at a list of line rates, with one probe
// request per attempt, and reports every attempt through its events. It owns neither port nor
// timer: it is lent the window's serial port object and a window timer, whose tick drives a small
// state machine. Any bytes received while it runs count as an answer; the listener decides
// whether an answer ends the scan. An answer is credited to the attempt whose port and rate it
// arrived at: an attempt whose port is still receiving when its waiting time runs out is judged
// only once that reception has ended (or kReplyEndLimitMs later), while an attempt that receives
// nothing ends on time.
//
// Lifetime: a listener may release the engine inside any of its events (the window does so inside
// AllOK). The engine then stops calling out and touches nothing of itself; releasing it ends its
// subscriptions to the port object and the timer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/Codec.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "serial/cComm.h"

class cAutoComm {
  public:
    // Values of DetectState.
    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kNextAttemptDue = 1;
    static constexpr std::int32_t kAwaitingReply = 2;
    static constexpr std::int32_t kReplyArrived = 3;
    // The waiting time ran out while the port was receiving: the attempt is judged once that
    // reception has ended.
    static constexpr std::int32_t kReplyOnTheLine = 4;

    static constexpr std::int32_t kFirstPort = 1;
    static constexpr std::int32_t kLastPort = 16;
    static constexpr int kFirstAttemptDelayMs = 300;  // also the settle time after a reply
    static constexpr int kBetweenAttemptsMs = 10;
    static constexpr int kShortestWaitMs = 100;
    // How long an attempt whose port is receiving waits, past its waiting time, for the end of
    // that reception. The probe's answer is 15 bytes: at most 500 ms on the line even at 300 bit/s,
    // and the port object signals its end within 150 ms of the last bytes (more than 100 ms of
    // silence, seen at a 50 ms poll). 1000 ms covers both with room for a busy event loop, and
    // still bounds a line that never falls silent.
    static constexpr int kReplyEndLimitMs = 1000;

    // clock.DoEvents() is how the engine lets pending events (the port's poll) run while it
    // changes ports.
    explicit cAutoComm(IClock& clock);
    ~cAutoComm();
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    // Closes the port, stops the timer at 300 ms, subscribes to both and keeps a copy of the probe
    // (CRC included). Every step is tried even if an earlier one failed.
    void InitComm(cComm& oFrmComm, ITimer& oFrmTimer, const ByteArray& arrSendBuff);
    // The first attempt begins one timer interval (300 ms after InitComm) later.
    void StartAutoDetect();

    // The frame codec, offered as the engine's own methods (one implementation: codec/Codec.h).
    static bool CheckCRC(std::span<const std::uint8_t> Data, int Nums);
    static void GetCRC(std::span<const std::uint8_t> Data, int Nums, std::uint8_t& crcL,
                       std::uint8_t& crcH);
    static std::string GetHEXString(std::span<const std::uint8_t> bData);
    static std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                           std::string_view Delimiter);

    // Port number of the current attempt: 0 before the first, 1..16 while scanning, 17 once the
    // ports are used up.
    std::int32_t ComPort() const { return ComPort_; }

    // Read-only views for tests.
    std::int32_t DetectState() const { return DetectState_; }
    std::int32_t BaudIdx() const { return BaudIdx_; }
    const std::array<std::int32_t, 11>& BaudList() const { return BaudList_; }

    // A reply arrived: Data is every byte gathered since they were last taken. A listener that
    // sets isContinue (False on entry) makes the scan go on with the next rate.
    Event<ByteArray&, bool&> RecvData;
    // An attempt begins, before the port is opened.
    Event<std::int32_t, std::int32_t> StartDetect;
    // An attempt ends: isOK after a reply, False when the port did not open or nothing came.
    Event<std::int32_t, std::int32_t, bool> EndDetect;
    // The scan is over (ports used up, or a reply ended it). The listener may release the engine.
    Event<> AllOK;

  private:
    void HandleOnComm();
    void HandleTick();
    void BeginNextAttempt();
    void WaitingTimeRanOut();
    void ReplyNeverEnded();
    void ReplyArrived();

    void Rearm(int ms);
    std::int32_t CurrentRate() const;
    static int WaitingTimeMs(std::size_t probeBytes, std::int32_t rate);

    IClock& clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Members in the order the engine has always kept them.
    std::int32_t DetectState_ = kIdle;
    std::array<std::int32_t, 11> BaudList_{};
    std::int32_t ComPort_ = 0;
    std::int32_t BaudIdx_ = 0;
    ByteArray ProbeFrame_;
    ByteArray ReplyBytes_;
    bool ContinueScan_ = false;
    cComm* oComm_ = nullptr;
    ITimer* oTimer_ = nullptr;

    // Last, so that they end first when the engine is released.
    Subscription commSub_;
    Subscription timerSub_;
};

#pragma once
// The main window's single path to the module: SendCommand closes a request with its CRC, writes
// it and logs it; the end of every reception (OnComm) restarts Timer1, and its tick takes the
// received bytes, drops anything that is not a CRC-valid frame, decodes it according to ReplyKind
// and logs it. Fire-and-forget: nothing waits for a reply and whatever frame ends next is taken.
#include <cstdint>
#include <string>

#include "codec/Codec.h"
#include "commands/Form.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "serial/cComm.h"

class RequestCycle {
  public:
    // ReplyKind while an auto-detect scan owns the port: OnComm is ignored and a Timer1 tick
    // only stops the timer.
    static constexpr std::int32_t kDetecting = -1;

    // Subscribes to oComm.OnComm and to Timer1's tick; construct it before anything else that
    // subscribes to Timer1, so that its handler runs first on every tick.
    RequestCycle(cComm& oComm, ITimer& Timer1, IFormFields& fields, IMonitor& monitor,
                 IMessagePresenter& messages);

    std::int32_t ReplyKind = 0;
    bool AllowMonitor = false;
    float DecodedValue = 0.0f;  // last value converted by a decoder; carries over between replies

    // Text that is not a request text (a token that is not a hex byte) is dropped: nothing is
    // sent, shown or logged. With the port closed: "串口未打开!" and nothing sent or logged.
    void SendCommand(const std::string& text);
    // Takes the gathered bytes; drops fewer than two bytes or a wrong CRC silently, else decodes
    // them as ReplyKind and logs them. A reception that begins with the frame just sent, followed
    // by a CRC-valid frame, is that frame: RS-485 adapters that echo what they send put the
    // request in front of the reply.
    void ProcessReply();
    // The reply as decoded: without an echoed request in front of it.
    const ByteArray& ReplyBytes() const { return replyBytes_; }

  private:
    void HandleOnComm();
    void HandleTimer1Tick();

    cComm& oComm_;
    ITimer& Timer1_;
    IFormFields& fields_;
    IMonitor& monitor_;
    IMessagePresenter& messages_;
    ByteArray replyBytes_;
    ByteArray lastSent_;  // the frame SendCommand wrote last, to recognise its echo
    Subscription commSub_;
    Subscription timerSub_;
};

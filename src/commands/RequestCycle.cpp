#include "RequestCycle.h"

#include <algorithm>

#include "codec/Modbus.h"
#include "commands/Decoders.h"
#include "commands/UiText.h"

namespace {

// The reply behind an echo of `sent` at the start of `received`, when that is what it holds.
void StripEcho(ByteArray& received, const ByteArray& sent) {
    if (sent.empty() || received.size() <= sent.size() ||
        !std::equal(sent.begin(), sent.end(), received.begin()))
        return;
    ByteArray reply(received.begin() + static_cast<std::ptrdiff_t>(sent.size()), received.end());
    if (CheckCRC(reply, static_cast<int>(reply.size())))
        received = std::move(reply);
}

// An echoing adapter in front of a silent module hands back only the read request. A read's reply
// (5 + 2n bytes) never has its length or layout, so the request alone is never taken for one.
bool OnlyReadRequestEchoed(const ByteArray& received, const ByteArray& sent) {
    return sent.size() >= 2 && sent[1] == modbus::kReadHoldingRegisters && received == sent;
}

}  // namespace

RequestCycle::RequestCycle(cComm& oComm, ITimer& Timer1, IFormFields& fields, IMonitor& monitor,
                           IMessagePresenter& messages)
    : oComm_(oComm), Timer1_(Timer1), fields_(fields), monitor_(monitor), messages_(messages) {
    commSub_ = oComm_.OnComm.subscribe([this] { HandleOnComm(); });
    timerSub_ = Timer1_.subscribe([this] { HandleTimer1Tick(); });
}

void RequestCycle::SendCommand(const std::string& text) {
    // The command handlers only compose valid request text; anything else is dropped unseen
    // rather than sent half-converted.
    const auto frame = CloseRequestFrame(text);
    if (!frame)
        return;

    if (oComm_.PortOpen()) {
        oComm_.SendData(*frame);
        lastSent_ = *frame;
        if (AllowMonitor)
            monitor_.AddMonitorLine(UiText::Tr("RequestCycle", "发送: ") + "\r\n" +
                                    GetHEXString(*frame));
    } else {
        messages_.ShowMessage(UiText::Tr("RequestCycle", "串口未打开!"), MessageIcon::Information);
    }
}

void RequestCycle::HandleOnComm() {
    if (ReplyKind == kDetecting)
        return;  // the auto-detect engine takes this reception
    // Settle time: the reply is taken one full Timer1 interval after the end of the reception.
    Timer1_.stop();
    Timer1_.start();
}

void RequestCycle::HandleTimer1Tick() {
    Timer1_.stop();
    if (ReplyKind != kDetecting)
        ProcessReply();
}

void RequestCycle::ProcessReply() {
    if (ReplyKind == kDetecting)
        return;
    replyBytes_ = oComm_.GetData();  // empties the port object's buffer whatever follows
    StripEcho(replyBytes_, lastSent_);
    if (replyBytes_.size() < 2)
        return;
    if (!CheckCRC(replyBytes_, static_cast<int>(replyBytes_.size())))
        return;

    if (!OnlyReadRequestEchoed(replyBytes_, lastSent_))
        DecodeReply(ReplyKind, replyBytes_, fields_, DecodedValue);
    if (AllowMonitor)
        monitor_.AddMonitorLine(UiText::Tr("RequestCycle", "接收: ") + "\r\n" +
                                GetHEXString(replyBytes_));
}

#include "DetectionController.h"

#include <string>
#include <utility>

#include "commands/UiText.h"

DetectionController::DetectionController(cComm& oComm, ITimer& Timer1, RequestCycle& cycle,
                                         IFormFields& fields, IMonitor& monitor, IClock& clock,
                                         std::function<void(bool)> lockForScan,
                                         std::function<void()> setButtonState)
    : oComm_(oComm),
      Timer1_(Timer1),
      cycle_(cycle),
      fields_(fields),
      monitor_(monitor),
      clock_(clock),
      lockForScan_(std::move(lockForScan)),
      setButtonState_(std::move(setButtonState)) {}

DetectionController::~DetectionController() = default;

ByteArray DetectionController::BuildProbeFrame() {
    // Station 00, function 03, five registers from 0x0000: 00 03 00 00 00 05 84 18.
    ByteArray probe = cAutoComm::GetByteArrForHexString("00 03 00 00 00 05", " ").value();
    probe.resize(8);
    cAutoComm::GetCRC(probe, 6, probe[6], probe[7]);
    return probe;
}

void DetectionController::Command1_Click() {
    fields_.setText(Field::CH1, " ");
    fields_.setListIndex(Field::bt, 0);  // "300"
    fields_.setText(Field::just1, " ");
    fields_.setText(Field::fhGPRSaddr, " ");
    const ByteArray probe = BuildProbeFrame();
    // A command sent during the scan would go out on the port under test, and its reply would be
    // taken as the probe's answer: nothing but the scan may reach the port until it is over.
    lockForScan_(true);
    cycle_.ReplyKind = RequestCycle::kDetecting;

    oAC_ = std::make_unique<cAutoComm>(clock_);  // the previous engine, if any, is released here
    recvDataSub_ = oAC_->RecvData.subscribe(
        [this](ByteArray& Data, bool& isContinue) { OnRecvData(Data, isContinue); });
    startDetectSub_ = oAC_->StartDetect.subscribe(
        [this](std::int32_t port, std::int32_t rate) { OnStartDetect(port, rate); });
    endDetectSub_ = oAC_->EndDetect.subscribe(
        [this](std::int32_t port, std::int32_t rate, bool isOK) { OnEndDetect(port, rate, isOK); });
    allOKSub_ = oAC_->AllOK.subscribe([this] { OnAllOK(); });

    oAC_->InitComm(oComm_, Timer1_, probe);  // closes the port; Timer1 stopped at 300 ms
    oAC_->StartAutoDetect();
}

void DetectionController::OnStartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate) {
    monitor_.AddMonitorLine(
        UiText::Arg(UiText::Tr("DetectionController", "开始检测: COM-%1, 波特率 = %2"),
                    {std::to_string(CurCommPort), std::to_string(CurBaudrate)}));
}

void DetectionController::OnEndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate,
                                      bool isOK) {
    const std::string outcome = isOK ? UiText::Tr("DetectionController", "通讯正常")
                                     : UiText::Tr("DetectionController", "通讯超时");
    monitor_.AddMonitorLine(
        UiText::Arg(UiText::Tr("DetectionController", "完成检测: COM-%1, 波特率 = %2, %3"),
                    {std::to_string(CurCommPort), std::to_string(CurBaudrate), outcome}));
}

void DetectionController::OnRecvData(ByteArray& Data, bool& isContinue) {
    monitor_.AddMonitorLine(UiText::Tr("DetectionController", "收到: ") + "\r\n    " +
                            cAutoComm::GetHEXString(Data));
    isContinue = false;  // the first reply ends the scan
    if (oAC_)
        SelectPortInList(oAC_->ComPort());
}

// ComboPort holds only the ports that opened when the window loaded. A port missing from it (it
// failed to open then) leaves the selection as it was.
void DetectionController::SelectPortInList(std::int32_t port) {
    const std::string wanted = "COM" + std::to_string(port);
    const int count = fields_.listCount(Field::ComboPort);
    for (int i = 0; i < count; ++i) {
        if (fields_.listItem(Field::ComboPort, i) == wanted) {
            fields_.setListIndex(Field::ComboPort, i);
            return;
        }
    }
}

void DetectionController::OnAllOK() {
    monitor_.AddMonitorLine(UiText::Tr("DetectionController", "检测完成!"));
    oAC_.reset();  // inside the engine's own event: the engine touches nothing after AllOK
    lockForScan_(false);
    // The scan closed the port; without this the panel would go on showing it open.
    setButtonState_();
}

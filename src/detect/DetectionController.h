#pragma once
// The main window's side of auto-detection, without widgets: the click of Command1 ("自动查找")
// starts a scan with a fresh engine lent the window's port object and Timer1; the engine's events
// are written to the traffic monitor; the first reply ends the scan and selects the answering port
// in ComboPort. The window binds Command1_Click to its button and the two callbacks to its
// controls.
#include <cstdint>
#include <functional>
#include <memory>

#include "codec/Codec.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "detect/cAutoComm.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "serial/cComm.h"

class DetectionController {
  public:
    // lockForScan(true) when a scan starts, lockForScan(false) when it is over: while the scan
    // holds the port, ReplyKind and Timer1, the window disables Command1 and every control that
    // would reach them (the module command buttons, the port panel's buttons), and gives them back
    // their earlier states afterwards. setButtonState: the port panel's SetButtonState, refreshing
    // its buttons from the port object's PortOpen; called right after the unlock.
    DetectionController(cComm& oComm, ITimer& Timer1, RequestCycle& cycle, IFormFields& fields,
                        IMonitor& monitor, IClock& clock, std::function<void(bool)> lockForScan,
                        std::function<void()> setButtonState);
    // Releases a running scan's engine: no AllOK, no further monitor entries.
    ~DetectionController();
    DetectionController(const DetectionController&) = delete;
    DetectionController& operator=(const DetectionController&) = delete;

    // Starts a scan: clears CH1, just1 and fhGPRSaddr, selects "300" in bt, locks the window's
    // commands, sets ReplyKind to -1 and hands a new engine the probe 00 03 00 00 00 05 84 18.
    void Command1_Click();

    // From the click until AllOK.
    bool scanning() const { return oAC_ != nullptr; }
    // The current engine (oAC), or nullptr when no scan runs.
    cAutoComm* engine() const { return oAC_.get(); }

    // "00 03 00 00 00 05" closed with its CRC.
    static ByteArray BuildProbeFrame();

  private:
    void OnStartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void OnEndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void OnRecvData(ByteArray& Data, bool& isContinue);
    void OnAllOK();
    void SelectPortInList(std::int32_t port);

    cComm& oComm_;
    ITimer& Timer1_;
    RequestCycle& cycle_;
    IFormFields& fields_;
    IMonitor& monitor_;
    IClock& clock_;
    std::function<void(bool)> lockForScan_;
    std::function<void()> setButtonState_;

    Subscription recvDataSub_;
    Subscription startDetectSub_;
    Subscription endDetectSub_;
    Subscription allOKSub_;
    std::unique_ptr<cAutoComm> oAC_;
};

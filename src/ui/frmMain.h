#pragma once
// The main window: the port panel, the value panels with their buttons, the traffic monitor, the
// two window timers and six hidden spare panels. Everything it does with the module goes through
// the core (cComm, RequestCycle, the register map); the window only binds controls to it.
//
// Load and unload: Form_Load() creates the serial port object and the request cycle, fills the
// port list and re-selects the remembered entry. It runs on the window's first show, or earlier
// when called explicitly (tests load the window without showing it); it runs once. Closing the
// window unloads it: the port is closed and the core objects are released.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/Codec.h"
#include "commands/Form.h"
#include "platform/Clock.h"
#include "platform/SerialLib.h"
#include "platform/Settings.h"

namespace qx71::audit {
class Log;
}
class cComm;
class HardwareWatch;
class RecordingSerialLib;
class WindowWrites;
struct LineFault;
class DetectionController;
class RequestCycle;
class QPushButton;
class TrafficMonitor;
class WidgetFormFields;

class frmMain : public QWidget {
    Q_OBJECT

  public:
    // messages: where message boxes go; null gives modal QMessageBox boxes.
    // appName: the program file's base name, under which the port position is remembered.
    // devicePathOf: the device behind a port number, shown as the port entry's tooltip.
    frmMain(IClock& clock, ISerialLib& serialLib, ISettingsStore& settings,
            IMessagePresenter* messages, std::string appName,
            std::function<std::string(int)> devicePathOf = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    // "QX71 调试软件 WWW.LUMERAN.COM": the title, in the language installed, and the maker's host
    // name in capitals.
    static QString Caption();

    void Form_Load();
    void Form_Unload();
    bool isLoaded() const { return oComm_ != nullptr; }

    void AddMonitorLine(const std::string& text);
    void SetButtonState();

    // The core objects exist from load to unload; null outside that time.
    RequestCycle* cycle() const { return cycle_.get(); }
    cComm* comm() const { return oComm_.get(); }
    DetectionController* detection() const { return detection_.get(); }
    IFormFields& fields();
    IMessagePresenter& messages() { return *messages_; }
    ITimer& timerPCComm() { return *timerPCComm_; }
    ITimer& Timer1() { return *Timer1_; }
    // The monitor's content with CR LF line breaks.
    QString monitorText() const;

    template <typename T = QWidget>
    T* control(const QString& name) const {
        return findChild<T*>(name, Qt::FindChildrenRecursively);
    }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void SetTabOrder();
    void ConnectHandlers();

    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    void Command24_Click();
    void Command1_Click();
    void bt_Guard();
    void RunCommand(const QString& button);
    void LockForScan(bool scanning);
    // Failures on the line, as monitor entries.
    void OnLineFault(const LineFault& fault);
    // The device behind a port number, or "COM<n>" when it is not known.
    std::string DevicePath(int port) const;  // empty when no device is known
    std::string DeviceName(int port) const;
    // One audit log line per register a sent frame writes; nothing shows in the window.
    void AuditSent(const ByteArray& frame);

    IClock& clock_;
    ISerialLib& serialLib_;
    ISettingsStore& settings_;
    std::string appName_;
    std::function<std::string(int)> devicePathOf_;

    std::unique_ptr<IMessagePresenter> ownMessages_;
    IMessagePresenter* messages_;
    std::unique_ptr<WidgetFormFields> fields_;
    // The writes in the records store: the port object writes through recordingLib_, and the
    // request cycle fills the fields through watchedFields_. They outlive the core objects.
    std::unique_ptr<WindowWrites> writes_;
    std::unique_ptr<RecordingSerialLib> recordingLib_;
    std::unique_ptr<HardwareWatch> watchedFields_;
    std::unique_ptr<TrafficMonitor> monitor_;

    std::unique_ptr<ITimer> timerPCComm_;
    std::unique_ptr<ITimer> Timer1_;
    // Created at load in this order and released at unload in the reverse order; the cycle is
    // the first to subscribe to Timer1, so its handler runs before any auto-detect engine's.
    std::unique_ptr<cComm> oComm_;
    std::unique_ptr<RequestCycle> cycle_;
    std::unique_ptr<DetectionController> detection_;  // holds the current engine, oAC
    Subscription lineFaultSub_;
    Subscription auditSub_;
    std::unique_ptr<qx71::audit::Log> audit_;
    bool sendFailed_ = false;  // the port failed the frame OnSend announces next

    bool centred_ = false;
    // The buttons a running scan disabled, with the enabled state each had before it.
    std::vector<std::pair<QPushButton*, bool>> lockedForScan_;
};

#include "frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QUrl>
#include <cstdio>
#include <utility>
#include <vector>

#include "AppIcon.h"
#include "Language.h"
#include "LineFaultText.h"
#include "MainWindowLayout.h"
#include "MessageBoxPresenter.h"
#include "TrafficMonitor.h"
#include "WidgetFormFields.h"
#include "WindowWrites.h"
#include "audit/AuditEntry.h"
#include "audit/AuditLog.h"
#include "commands/RegisterMap.h"
#include "commands/RequestCycle.h"
#include "detect/DetectionController.h"
#include "qx71/Version.h"
#include "serial/cComm.h"

namespace {

constexpr const char* kSettingsSection = "Config";
constexpr const char* kSettingsKey = "ComPort";
constexpr std::int32_t kPanelBaudrate = 9600;  // the panel always opens 9600 8 N 1

// "宋体" is rarely installed outside Chinese Windows; a Song (Ming) face keeps the look.
void InstallFontSubstitute() {
    static const bool done = [] {
        QFont::insertSubstitution(QString::fromUtf8(MainWindowLayout::kFontFace),
                                  QStringLiteral("AR PL UMing CN"));
        return true;
    }();
    (void)done;
}

// The form's face for the Chinese texts. English is drawn in the desktop's own Latin face: in
// the Song substitute "l" and "1" look alike ("Too1", "Channe1").
QFont FormFont(double pointSize) {
    QFont font(Language::Installed() == UiLanguage::English
                   ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                   : QString::fromUtf8(MainWindowLayout::kFontFace));
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

// The Latin face stands taller than the Song face: at 9 pt the caption of the port group reaches
// one pixel into the port list below it. A child the caption would touch moves down clear of it.
void ClearTheCaption(QGroupBox& group) {
    QStyleOptionGroupBox opt;
    opt.initFrom(&group);
    opt.rect = group.rect();
    opt.text = group.title();
    opt.textAlignment = group.alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.lineWidth = 1;
    const QRect caption =
        group.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &group);
    for (QWidget* child : group.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->geometry().intersects(caption))
            child->move(child->x(), caption.bottom() + 1);
    }
}

// The remembered 1-based position; anything that is not a plain non-negative decimal number
// (a hand-edited or damaged store) selects nothing, like a first start.
int StoredPosition(const std::string& stored) {
    static const QRegularExpression kDecimal(QStringLiteral("^\\s*\\+?(\\d{1,9})\\s*$"));
    const auto match = kDecimal.match(QString::fromStdString(stored));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// A text of the layout table in the user's language; the table's own text when there is no
// translation for it.
QString Translated(const char* text) {
    return QCoreApplication::translate(MainWindowLayout::kTranslationContext, text);
}

QWidget* CreateControl(const ControlSpec& spec, QWidget* parent) {
    const QString text = Translated(spec.text);
    switch (spec.kind) {
        case ControlKind::Group:
            return new QGroupBox(text, parent);
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::TitleLabel: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
            label->setPalette(palette);
            return label;
        }
        case ControlKind::Button:
            return new QPushButton(text, parent);
        case ControlKind::TextBox: {
            auto* box = new QLineEdit(text, parent);
            box->setAlignment(Qt::AlignCenter);
            return box;
        }
        case ControlKind::Monitor: {
            auto* box = new QPlainTextEdit(parent);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->setTabChangesFocus(true);
            // A log that grows without bound must not keep a second copy of itself in the undo
            // history.
            box->setUndoRedoEnabled(false);
            box->setPlainText(text);
            return box;
        }
        case ControlKind::List:
        case ControlKind::EditableList: {
            auto* list = new QComboBox(parent);
            const bool editable = spec.kind == ControlKind::EditableList;
            if (editable) {
                list->setEditable(true);
                // Enter in the edit field must not grow the list with whatever was typed.
                list->setInsertPolicy(QComboBox::NoInsert);
                list->lineEdit()->setAlignment(Qt::AlignLeft);
            }
            for (const char* item : spec.items)
                list->addItem(Translated(item));
            list->setCurrentIndex(-1);
            if (editable)
                list->setEditText(text);
            return list;
        }
    }
    return nullptr;
}

}  // namespace

frmMain::frmMain(IClock& clock, ISerialLib& serialLib, ISettingsStore& settings,
                 IMessagePresenter* messages, std::string appName,
                 std::function<std::string(int)> devicePathOf, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      clock_(clock),
      serialLib_(serialLib),
      settings_(settings),
      appName_(std::move(appName)),
      devicePathOf_(std::move(devicePathOf)) {
    setObjectName(QStringLiteral("frmMain"));
    InstallFontSubstitute();
    setFont(FormFont(MainWindowLayout::kWindowPointSize));
    setWindowTitle(Caption());
    setWindowIcon(MakeAppIcon());
    setFixedSize(MainWindowLayout::kClientWidth, MainWindowLayout::kClientHeight);

    if (!messages) {
        ownMessages_ =
            std::make_unique<MessageBoxPresenter>(this, Translated(MainWindowLayout::kAppTitle));
        messages = ownMessages_.get();
    }
    messages_ = messages;

    BuildControls();
    SetTabOrder();
    fields_ = std::make_unique<WidgetFormFields>(*this);
    // Nothing of the store is opened here: the first write opens it.
    writes_ = std::make_unique<WindowWrites>(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    recordingLib_ = std::make_unique<RecordingSerialLib>(serialLib_, *writes_);
    watchedFields_ = std::make_unique<HardwareWatch>(*fields_, *writes_);
    monitor_ = std::make_unique<TrafficMonitor>(*control<QPlainTextEdit>("txtMonitor"));

    // timerPCComm has no interval until load hands it to the serial port object, so it never
    // ticks on its own; Timer1 is the 300 ms reply settle timer, stopped until a reception ends.
    timerPCComm_ = clock_.createTimer();
    timerPCComm_->setInterval(0);
    timerPCComm_->start();
    Timer1_ = clock_.createTimer();
    Timer1_->setInterval(300);
    Timer1_->stop();

    ConnectHandlers();
    control("txtMonitor")->setFocus();
}

frmMain::~frmMain() {
    Form_Unload();
}

QString frmMain::Caption() {
    const QString url = QStringLiteral(QX71_MAKER_URL);
    QString host = QUrl(url).host();
    if (host.isEmpty())
        host = url;
    return Translated(MainWindowLayout::kAppTitle) + QLatin1Char(' ') + host.toUpper();
}

void frmMain::BuildControls() {
    for (const ControlSpec& spec : MainWindowLayout::Controls()) {
        QWidget* parent = spec.parent ? control(QString::fromUtf8(spec.parent)) : this;
        QWidget* w = CreateControl(spec, parent);
        w->setObjectName(QString::fromUtf8(spec.name));
        w->setGeometry(spec.left, spec.top, spec.width, spec.height);
        const double points = spec.pointSize == MainWindowLayout::kWindowFont
                                  ? MainWindowLayout::kWindowPointSize
                                  : spec.pointSize;
        QFont font = FormFont(points);
        if (spec.kind == ControlKind::TitleLabel)
            font.setWeight(QFont::Bold);
        w->setFont(font);
        if (*spec.tooltip)
            w->setToolTip(Translated(spec.tooltip));
        if (spec.hidden)
            w->hide();
    }
    if (Language::Installed() == UiLanguage::English) {
        for (QGroupBox* group : findChildren<QGroupBox*>())
            ClearTheCaption(*group);
    }
}

void frmMain::SetTabOrder() {
    QWidget* previous = nullptr;
    for (const char* name : MainWindowLayout::TabOrder()) {
        QWidget* next = control(QString::fromUtf8(name));
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

void frmMain::ConnectHandlers() {
    connect(control<QPushButton>("cmdOpenPort"), &QPushButton::clicked, this,
            &frmMain::cmdOpenPort_Click);
    connect(control<QPushButton>("cmdClosePort"), &QPushButton::clicked, this,
            &frmMain::cmdClosePort_Click);
    connect(control<QPushButton>("Command23"), &QPushButton::clicked, this,
            &frmMain::Command23_Click);
    connect(control<QPushButton>("Command24"), &QPushButton::clicked, this,
            &frmMain::Command24_Click);
    connect(control<QPushButton>("Command1"), &QPushButton::clicked, this,
            &frmMain::Command1_Click);

    for (const PanelCommand& row : PanelCommands()) {
        const QString name = QString::fromUtf8(row.button.data(), qsizetype(row.button.size()));
        if (auto* button = control<QPushButton>(name)) {
            connect(button, &QPushButton::clicked, this, [this, name] { RunCommand(name); });
        }
    }

    // The rate guard of bt runs on a pick from the list, on any change of its selection and when
    // the focus leaves it.
    auto* bt = control<QComboBox>("bt");
    connect(bt, &QComboBox::activated, this, &frmMain::bt_Guard);
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);
    bt->installEventFilter(this);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && watched->objectName() == QLatin1String("bt")) {
        bt_Guard();
    }
    return QWidget::eventFilter(watched, event);
}

IFormFields& frmMain::fields() {
    return *fields_;
}

QString frmMain::monitorText() const {
    return monitor_->Text();
}

void frmMain::AddMonitorLine(const std::string& text) {
    monitor_->AddMonitorLine(text);
}

void frmMain::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        // The client area is centred; a window manager's frame is not known before the first show.
        if (const QScreen* s = screen()) {
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                            s->availableGeometry()));
        }
    }
    QWidget::showEvent(event);
    if (!isLoaded())
        Form_Load();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_Unload();
    QWidget::closeEvent(event);
}

void frmMain::Form_Load() {
    if (isLoaded())
        return;

    oComm_ = std::make_unique<cComm>(*recordingLib_, clock_);
    oComm_->InitObject(*timerPCComm_);
    cycle_ =
        std::make_unique<RequestCycle>(*oComm_, *Timer1_, *watchedFields_, *monitor_, *messages_);
    cycle_->AllowMonitor = true;
    detection_ = std::make_unique<DetectionController>(
        *oComm_, *Timer1_, *cycle_, *fields_, *monitor_, clock_,
        [this](bool scanning) { LockForScan(scanning); }, [this] { SetButtonState(); });

    SetButtonState();

    std::vector<std::int32_t> ports;
    std::vector<std::string> refused;  // present, but the user may not open them
    std::int32_t count = 0;
    {
        const Subscription listing = oComm_->OnLineFault.subscribe([&](const LineFault& fault) {
            if (RefusedForPermission(fault))
                refused.push_back(DeviceName(fault.port));
        });
        count = oComm_->GetComPortList(ports);
    }
    lineFaultSub_ = oComm_->OnLineFault.subscribe([this](const LineFault& f) { OnLineFault(f); });
    // The window sends and does not wait: every write is logged as sent, never as confirmed.
    auditSub_ = oComm_->OnSend.subscribe([this](const ByteArray& frame) { AuditSent(frame); });
    if (count <= 0) {
        const std::string hint = PermissionHint(refused);
        const std::string none = tr("未发现串口!").toStdString();
        messages_->ShowMessage(hint.empty() ? none : none + "\n" + hint, MessageIcon::Information,
                               tr("警告").toStdString());
        return;
    }

    auto* list = control<QComboBox>("ComboPort");
    list->clear();
    for (std::int32_t i = 0; i < count; ++i) {
        list->addItem(QStringLiteral("COM%1").arg(ports[static_cast<std::size_t>(i)]));
        if (devicePathOf_) {
            const std::string path = devicePathOf_(ports[static_cast<std::size_t>(i)]);
            if (!path.empty())
                list->setItemData(i, QString::fromStdString(path), Qt::ToolTipRole);
        }
    }

    const int position =
        StoredPosition(settings_.GetSetting(appName_, kSettingsSection, kSettingsKey, "0"));
    list->setCurrentIndex(position >= 1 && position <= list->count() ? position - 1 : -1);
}

void frmMain::Form_Unload() {
    if (!isLoaded())
        return;
    oComm_->CloseComm();
    detection_.reset();  // a running scan ends here, without AllOK
    LockForScan(false);
    Timer1_->stop();
    cycle_.reset();
    lineFaultSub_.reset();
    auditSub_.reset();
    oComm_.reset();  // stops its poll timer and closes the port once more
}

void frmMain::SetButtonState() {
    const bool open = oComm_ && oComm_->PortOpen();
    const bool scanning = !lockedForScan_.empty();  // the scan holds the port
    control("ComboPort")->setEnabled(!open);
    control("cmdOpenPort")->setEnabled(!open && !scanning);
    control("cmdClosePort")->setEnabled(open && !scanning);
}

void frmMain::cmdOpenPort_Click() {
    if (!isLoaded())
        return;
    auto* list = control<QComboBox>("ComboPort");
    if (list->currentText().isEmpty())
        return;

    bool isNumber = false;
    const int port = list->currentText().mid(3).toInt(&isNumber);
    if (!isNumber)
        return;

    // The result is not shown: a port that will not open leaves the panel closed.
    oComm_->OpenComm(port, kPanelBaudrate, 0, 0);
    SetButtonState();
    settings_.SaveSetting(appName_, kSettingsSection, kSettingsKey,
                          std::to_string(list->currentIndex() + 1));
}

void frmMain::cmdClosePort_Click() {
    if (!isLoaded())
        return;
    oComm_->CloseComm();
    SetButtonState();
}

void frmMain::Command23_Click() {
    monitor_->Clear();
}

void frmMain::Command24_Click() {
    ResetOffsets(*fields_);
}

void frmMain::Command1_Click() {
    if (detection_)
        detection_->Command1_Click();
}

void frmMain::bt_Guard() {
    GuardRate(*fields_);
}

// A scan holds the port, ReplyKind and Timer1: a command sent meanwhile would go out on the port
// under test and its reply would pass for the probe's answer. So every button that reaches them is
// disabled for the scan's duration and gets its earlier state back afterwards; the port panel's
// buttons follow SetButtonState, which knows about the scan.
void frmMain::LockForScan(bool scanning) {
    if (scanning) {
        if (!lockedForScan_.empty())
            return;  // locked already: keep the states from before the scan
        std::vector<QPushButton*> buttons = {control<QPushButton>("Command1")};
        for (const PanelCommand& row : PanelCommands())
            buttons.push_back(control<QPushButton>(
                QString::fromUtf8(row.button.data(), qsizetype(row.button.size()))));
        for (QPushButton* button : buttons) {
            if (!button)
                continue;
            lockedForScan_.emplace_back(button, button->isEnabled());
            button->setEnabled(false);
        }
    } else {
        for (const auto& [button, wasEnabled] : lockedForScan_)
            button->setEnabled(wasEnabled);
        lockedForScan_.clear();
    }
    SetButtonState();
}

std::string frmMain::DevicePath(int port) const {
    return devicePathOf_ ? devicePathOf_(port) : std::string();
}

std::string frmMain::DeviceName(int port) const {
    const std::string path = DevicePath(port);
    return path.empty() ? "COM" + std::to_string(port) : path;
}

void frmMain::AuditSent(const ByteArray& frame) {
    const bool failed = std::exchange(sendFailed_, false);
    const auto writes = qx71::audit::WritesInRequest(frame);
    if (writes.empty())
        return;
    if (!audit_)
        audit_ = std::make_unique<qx71::audit::Log>(
            qx71::audit::DefaultLogPath(), "qx71tool", std::string(qx71::kVersion),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    const int port = oComm_->PortNo();
    for (const qx71::audit::RegisterWrite& w : writes) {
        qx71::audit::Entry e;
        e.port = "COM" + std::to_string(port);
        e.device = DevicePath(port);
        e.station = frame[0];
        e.parameter = qx71::audit::ParameterText(w.address);
        e.newValue = qx71::audit::ValueText(w.address, w.value);
        e.result = failed ? "not sent: the port failed" : std::string(qx71::audit::kSent);
        audit_->append(std::move(e));
    }
}

void frmMain::OnLineFault(const LineFault& fault) {
    if (fault.kind == LineFault::Kind::WriteFailed)
        sendFailed_ = true;
    // A scan opens every port at every rate and reports each attempt in its own entries.
    if (fault.kind == LineFault::Kind::OpenFailed && detection_ && detection_->scanning())
        return;
    const std::string entry = LineFaultEntry(fault, DevicePath(fault.port));
    if (fault.kind == LineFault::Kind::WriteFailed) {
        // After the send entry, which the caller writes once the write returns and which names
        // the frame that failed.
        QMetaObject::invokeMethod(
            this, [this, entry] { AddMonitorLine(entry); }, Qt::QueuedConnection);
        return;
    }
    AddMonitorLine(entry);
}

void frmMain::RunCommand(const QString& button) {
    if (!cycle_)
        return;
    RunPanelCommand(button.toStdString(), *cycle_, *watchedFields_, *messages_);
}

// Compiled with this file rather than in a source of its own: one parse of the widget headers.
#include "moc_frmMain.cpp"

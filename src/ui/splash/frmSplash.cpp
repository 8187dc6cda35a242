#include "frmSplash.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "Module1.h"
#include "platform/Shell.h"

// The picture is compiled into this static library; registering it pulls it into the program.
static void initSplashResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(qx71_splash);
        return true;
    }();
    (void)registered;
}

QString MakerUrl() {
    return QStringLiteral(QX71_MAKER_URL);
}

namespace {

const char* const kProductTitle =
    QT_TRANSLATE_NOOP("frmSplash", "QX71 温度变送模块调试软件 Lumeran");
const char* const kVersion = "V1.0";

// Sees every window of the program become active, so the splash can tell whether the program's
// active window really changed.
class WindowActivationWatcher : public QObject {
  public:
    WindowActivationWatcher(QObject* parent, std::function<void(QWidget*)> onActivated)
        : QObject(parent), onActivated_(std::move(onActivated)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Activation is also passed down to every child widget; only windows count.
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow())
                onActivated_(widget);
        }
        return false;
    }

  private:
    std::function<void(QWidget*)> onActivated_;
};

QFont labelFont() {
    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun")});
    f.setPointSizeF(9);
    return f;
}

}  // namespace

frmSplash::frmSplash(IClock& clock, IShellOpener& shell, std::function<void()> showMainWindow,
                     const QString& makerUrl)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      shell_(shell),
      showMainWindow_(std::move(showMainWindow)) {
    // A tool window keeps the splash out of the task bar and can still be activated and clicked.
    // Tool windows do not count towards "last window closed" by default; the splash must, or
    // the program would never end after a click on the picture before the hand-over, and would
    // end under a splash still showing when the main window is closed before the 20th tick.
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(kClientWidth, kClientHeight);

    Timer1 = clock.createTimer();
    Timer1->setInterval(kTickMs);
    timerTick_ = Timer1->subscribe([this] { Timer1_Timer(); });

    Frame1 = new QGroupBox(tr("版权信息"), this);
    // One pixel wider than the window, as laid out; the window clips it.
    Frame1->setGeometry(0, 642, 802, 67);
    Frame1->setMouseTracking(true);
    // The group hands clicks on its surface and its labels up to the window, where they would
    // close the splash; a click inside the group only activates it.
    Frame1->setAttribute(Qt::WA_NoMousePropagation);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setGeometry(9, 18, 484, 19);
    Label1->setFont(labelFont());
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    labURL = new QLabel(Frame1);
    labURL->setFont(labelFont());
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);

    activationWatcher_ =
        new WindowActivationWatcher(this, [this](QWidget* window) { windowActivated(window); });
    qApp->installEventFilter(activationWatcher_);

    Form_Load(makerUrl);
}

frmSplash::~frmSplash() = default;

void frmSplash::Form_Load(const QString& makerUrl) {
    initSplashResources();
    picture_.load(QStringLiteral(":/splash/splash.jpg"));

    Label1->setText(tr(kProductTitle) + QLatin1Char(' ') + QString::fromUtf8(kVersion));

    // Sized to fit the address; the right edge stays where the layout puts it (346 + 144 = 490).
    constexpr int kUrlLeft = 346, kUrlTop = 36, kUrlWidth = 144;
    labURL->setText(makerUrl);
    labURL->adjustSize();
    labURL->move(kUrlLeft + kUrlWidth - labURL->width(), kUrlTop);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmSplash::windowActivated(QWidget* window) {
    // Coming back from another program to the window that was active when the user left is no
    // change of the program's active window.
    const bool changed = lastActiveWindow_ != window;
    lastActiveWindow_ = window;
    if (window == this && changed)
        Form_Activate();
}

void frmSplash::Form_Activate() {
    if (Module1::SplashRunning)
        Timer1->start();
    else
        Timer1->stop();
}

void frmSplash::Timer1_Timer() {
    ++SplashTicks;
    if (SplashTicks == kHandOverTick) {
        Module1::SplashRunning = false;
        // The main window's load may process events (a message box) and so run the remaining
        // ticks, which close and delete the splash: call a copy, and touch nothing afterwards.
        const auto showMainWindow = showMainWindow_;
        if (showMainWindow)
            showMainWindow();
    } else if (SplashTicks == kCloseTick) {
        Timer1->stop();
        SplashTicks = 0;
        close();
    }
}

void frmSplash::Form_Click() {
    Timer1->stop();
    close();
}

void frmSplash::labURL_MouseMove() {
    QPalette p = labURL->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    labURL->setPalette(p);
}

void frmSplash::Frame1_MouseMove() {
    QPalette p = labURL->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 0));
    labURL->setPalette(p);
}

void frmSplash::labURL_Click() {
    // The shell's answer is not examined: an address nobody can open simply stays unopened.
    shell_.ShellOpen(labURL->text().toStdString(), std::string(), kShowNoActivate);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            if (watched == labURL) {
                labURL_MouseMove();
            } else if (watched == Frame1) {
                // Moves over Label1 bubble up to the group too; only its bare surface counts.
                const auto* move = static_cast<QMouseEvent*>(event);
                if (!Frame1->childAt(move->position().toPoint()))
                    Frame1_MouseMove();
            }
            break;
        }
        case QEvent::MouseButtonPress:
            if (watched == labURL)
                linkPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonRelease: {
            const auto* release = static_cast<QMouseEvent*>(event);
            if (watched == labURL && linkPressed_ && release->button() == Qt::LeftButton) {
                linkPressed_ = false;
                if (labURL->rect().contains(release->position().toPoint()))
                    labURL_Click();
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

void frmSplash::mousePressEvent(QMouseEvent* event) {
    surfacePressed_ = event->button() == Qt::LeftButton;
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event) {
    if (!surfacePressed_ || event->button() != Qt::LeftButton)
        return;
    surfacePressed_ = false;
    if (rect().contains(event->position().toPoint()))
        Form_Click();
}

void frmSplash::closeEvent(QCloseEvent* event) {
    // A closed splash never counts on, however it was closed.
    Timer1->stop();
    event->accept();
    emit closed();
}

// Compiled with this file rather than in a source of its own: one parse of the widget headers.
#include "moc_frmSplash.cpp"

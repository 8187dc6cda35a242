#pragma once
// The splash screen: a borderless picture window with the product title, the version and a link
// to the maker's web address. It counts ticks of 100 ms from the moment it becomes the program's
// active window, hands over to the main window at the 15th tick and closes itself at the 20th.
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Event.h"

class IShellOpener;
class QGroupBox;
class QLabel;

// The maker's web address, a build-time setting (CMake cache variable QX71_MAKER_URL).
QString MakerUrl();

class frmSplash : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kClientWidth = 801;
    static constexpr int kClientHeight = 712;
    static constexpr int kTickMs = 100;
    static constexpr int kHandOverTick = 15;  // 1.5 s after the splash became active
    static constexpr int kCloseTick = 20;     // 0.5 s later
    static constexpr int kShowNoActivate = 4;

    frmSplash(IClock& clock, IShellOpener& shell, std::function<void()> showMainWindow,
              const QString& makerUrl = MakerUrl());
    ~frmSplash() override;

    // Event handlers, public so tests can drive them the way the toolkit does.
    void Form_Activate();  // the splash became the program's active window
    void Timer1_Timer();
    void Form_Click();        // click on the window's own surface, the picture
    void labURL_MouseMove();  // mouse over the link
    void Frame1_MouseMove();  // mouse over the bare surface of the group
    void labURL_Click();

    const QPixmap& picture() const { return picture_; }

    // The controls, under the window's own names.
    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labURL = nullptr;
    std::unique_ptr<ITimer> Timer1;
    std::int32_t SplashTicks = 0;

  signals:
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void Form_Load(const QString& makerUrl);
    void windowActivated(QWidget* window);

    IShellOpener& shell_;
    std::function<void()> showMainWindow_;
    QPixmap picture_;
    Subscription timerTick_;
    QObject* activationWatcher_ = nullptr;
    // The program's active window before the current one; tells a change of the active window
    // apart from the user coming back from another program.
    QPointer<QWidget> lastActiveWindow_;
    bool surfacePressed_ = false;
    bool linkPressed_ = false;
};

// The splash in virtual time: the countdown, clicks on each region, activation, the link, and
// when the program ends. Mouse input goes through the window, so the toolkit's own hit-testing
// and event propagation decide which control sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "platform/Shell.h"
#include "platform/virtual/ManualClock.h"
#include "ui/splash/Module1.h"
#include "ui/splash/frmSplash.h"

namespace {

struct ShellCall {
    std::string file;
    std::string directory;
    int showMode;
};

class RecordingShell : public IShellOpener {
  public:
    void ShellOpen(const std::string& file, const std::string& directory, int showMode) override {
        calls.push_back({file, directory, showMode});
    }
    std::vector<ShellCall> calls;
};

// Switches the program's active window at once, as the desktop does when the user changes
// programs; the offscreen platform has no other way to take the activation away from the program.
void setProgramActiveWindow(QWidget* window) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

// Points in the splash's client area, one per region.
const QPoint kPicture(400, 300);
const QPoint kGroupSurface(700, 690);  // Frame1 at 0, 642: right of both labels
const QPoint kLabel1(60, 669);         // Label1 at 9, 18 inside the group
QPoint linkPoint(const frmSplash& s) {
    return s.Frame1->mapTo(&s, s.labURL->geometry().center());
}

class SplashTest : public ::testing::Test {
  protected:
    void SetUp() override { Module1::SplashRunning = false; }
    void TearDown() override {
        delete splash.data();
        mainWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The program's start: the start-up routine, then the toolkit makes the splash active.
    void startProgram() {
        splash = Module1::Main(SplashDeps{clock, shell, [this] { showMainWindow(); }});
        QCoreApplication::processEvents();
        ASSERT_TRUE(splash->Timer1->isEnabled()) << "the first activation starts the countdown";
    }
    void showMainWindow() {
        ++mainWindowRequests;
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setWindowTitle(QStringLiteral("stand-in main window"));
        if (mainWindowTakesActivation)
            mainWindow->show();
    }

    // The splash deletes itself once closed; deferred deletions run here.
    bool splashClosed() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return splash.isNull();
    }
    void clickAt(QPoint p) { QTest::mouseClick(splash->windowHandle(), Qt::LeftButton, {}, p); }
    void moveTo(QPoint p) { QTest::mouseMove(splash->windowHandle(), p); }
    void bringSplashForward() {
        splash->activateWindow();
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    RecordingShell shell;
    QPointer<frmSplash> splash;
    std::unique_ptr<QWidget> mainWindow;
    int mainWindowRequests = 0;
    bool mainWindowTakesActivation = true;
};

TEST_F(SplashTest, Load_ShowsTitleVersionAndAddressAgainstTheRightEdge) {
    startProgram();
    EXPECT_EQ(splash->size(), QSize(801, 712));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(splash->picture().size(), QSize(800, 641)) << "the picture resource is linked in";
    EXPECT_EQ(splash->Label1->text(), QStringLiteral("QX71 温度变送模块调试软件 Lumeran V1.0"));
    EXPECT_EQ(splash->labURL->text(), MakerUrl());
    EXPECT_TRUE(MakerUrl().endsWith(QLatin1Char('/')));

    const QRect url = splash->labURL->geometry();
    EXPECT_EQ(url.x() + url.width(), 490);
    EXPECT_EQ(url.y(), 36);
    EXPECT_GE(url.width(), splash->labURL->fontMetrics().horizontalAdvance(MakerUrl()));
}

TEST_F(SplashTest, Undisturbed_MainWindowAt1500AndSplashClosesAt2000) {
    startProgram();

    clock.advance(1499);
    EXPECT_EQ(mainWindowRequests, 0);
    EXPECT_TRUE(Module1::SplashRunning);

    clock.advance(1);  // 15th tick
    EXPECT_EQ(mainWindowRequests, 1);
    EXPECT_FALSE(Module1::SplashRunning);
    ASSERT_FALSE(splashClosed());
    EXPECT_TRUE(splash->isVisible()) << "the splash stays behind the main window";
    EXPECT_TRUE(splash->Timer1->isEnabled());

    clock.advance(499);
    ASSERT_FALSE(splashClosed());
    clock.advance(1);  // 20th tick
    EXPECT_TRUE(splashClosed());
    EXPECT_EQ(mainWindowRequests, 1);
}

TEST_F(SplashTest, TwentiethTick_StopsTimerAndResetsCount) {
    startProgram();
    splash->setAttribute(Qt::WA_DeleteOnClose, false);  // keep it to look at
    clock.advance(2000);

    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->Timer1->isEnabled());
    EXPECT_EQ(splash->SplashTicks, 0);
}

struct PictureClickCase {
    const char* name;
    int clickAtMs;
    int expectedMainWindowRequests;
};

class SplashPictureClick : public SplashTest,
                           public ::testing::WithParamInterface<PictureClickCase> {};

TEST_P(SplashPictureClick, ClosesAtOnceAndNeverRequestsMainWindowAgain) {
    const PictureClickCase& c = GetParam();
    startProgram();
    clock.advance(c.clickAtMs);
    QCoreApplication::processEvents();

    clickAt(kPicture);
    EXPECT_TRUE(splashClosed());
    EXPECT_EQ(mainWindowRequests, c.expectedMainWindowRequests);

    clock.advance(5000);
    EXPECT_EQ(mainWindowRequests, c.expectedMainWindowRequests);
}

INSTANTIATE_TEST_SUITE_P(Countdown, SplashPictureClick,
                         ::testing::Values(PictureClickCase{"BeforeHandOver", 1000, 0},
                                           PictureClickCase{"JustBeforeFifteenthTick", 1499, 0},
                                           PictureClickCase{"DuringHandOver", 1700, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RegionCase {
    const char* name;
    QPoint (*point)(const frmSplash&);
};

class SplashRegionClick : public SplashTest, public ::testing::WithParamInterface<RegionCase> {};

// Clicks inside the group only activate the splash; the countdown goes on regardless.
TEST_P(SplashRegionClick, ClickInsideGroup_LeavesSplashOpenAndCounting) {
    startProgram();
    clock.advance(500);
    clickAt(GetParam().point(*splash));

    ASSERT_FALSE(splashClosed());
    EXPECT_TRUE(splash->Timer1->isEnabled());
    clock.advance(1000);
    EXPECT_EQ(mainWindowRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SplashRegionClick,
    ::testing::Values(RegionCase{"GroupSurface", [](const frmSplash&) { return kGroupSurface; }},
                      RegionCase{"Label1", [](const frmSplash&) { return kLabel1; }},
                      RegionCase{"Link", linkPoint}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplashTest, ActivatedAgainWhileCounting_KeepsTheOriginalSchedule) {
    startProgram();
    clock.advance(1050);
    splash->Form_Activate();  // brought forward again, between two ticks, while still counting

    clock.advance(449);
    EXPECT_EQ(mainWindowRequests, 0);
    clock.advance(1);
    EXPECT_EQ(mainWindowRequests, 1) << "the hand-over is not delayed by a second activation";
}

TEST_F(SplashTest, BroughtForwardAfterHandOver_HoldsUntilPictureClicked) {
    startProgram();
    clock.advance(1500);
    QCoreApplication::processEvents();  // the main window becomes the active window
    ASSERT_EQ(QApplication::activeWindow(), mainWindow.get());

    clock.advance(200);
    bringSplashForward();
    EXPECT_FALSE(splash->Timer1->isEnabled());

    clock.advance(10000);
    ASSERT_FALSE(splashClosed()) << "held: the 20th tick never comes";
    EXPECT_EQ(mainWindowRequests, 1);

    clickAt(kPicture);
    EXPECT_TRUE(splashClosed());
    EXPECT_EQ(mainWindowRequests, 1);
}

TEST_F(SplashTest, ReturningFromAnotherProgramToSplash_DoesNotHoldIt) {
    // The main window is requested but never takes the activation, so the splash stays the
    // program's active window through the hand-over.
    mainWindowTakesActivation = false;
    startProgram();
    clock.advance(1600);
    ASSERT_EQ(mainWindowRequests, 1);

    setProgramActiveWindow(nullptr);  // the user switches to another program...
    clock.advance(100);
    setProgramActiveWindow(splash);  // ...and comes back
    EXPECT_TRUE(splash->Timer1->isEnabled());

    clock.advance(300);
    EXPECT_TRUE(splashClosed());
}

TEST_F(SplashTest, MainWindowLoadRunsRemainingTicks_SplashClosesAndHandlerSurvives) {
    // A message box inside the main window's load processes events: the remaining ticks run,
    // close the splash and delete it, all inside the 15th tick.
    splash = Module1::Main(SplashDeps{clock, shell, [this] {
                                          ++mainWindowRequests;
                                          clock.advance(500);
                                          QCoreApplication::sendPostedEvents(
                                              nullptr, QEvent::DeferredDelete);
                                      }});
    QCoreApplication::processEvents();

    clock.advance(1500);
    EXPECT_TRUE(splashClosed());
    EXPECT_EQ(mainWindowRequests, 1);
    clock.advance(1000);
    EXPECT_EQ(mainWindowRequests, 1);
}

TEST_F(SplashTest, LinkColour_BlueOverLinkBlackOnlyOverBareGroup) {
    startProgram();
    const QColor initial = splash->labURL->palette().color(QPalette::WindowText);
    const QColor blue(0, 0, 255), black(0, 0, 0);
    ASSERT_NE(initial, blue);

    struct Step {
        const char* region;
        QPoint at;
        QColor expected;
    };
    const Step steps[] = {
        {"picture before any link visit", kPicture, initial},
        {"Label1 before any link visit", kLabel1, initial},
        {"link", linkPoint(*splash), blue},
        {"picture after the link", kPicture, blue},
        {"Label1 after the link", kLabel1, blue},
        {"bare group", kGroupSurface, black},
        {"Label1 after the group", kLabel1, black},
        {"link again", linkPoint(*splash), blue},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.region);
        moveTo(step.at);
        EXPECT_EQ(splash->labURL->palette().color(QPalette::WindowText), step.expected);
    }
}

TEST_F(SplashTest, LinkClick_OpensAddressWithoutActivatingAndLeavesCountdown) {
    startProgram();
    clock.advance(700);
    clickAt(linkPoint(*splash));

    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].file, MakerUrl().toStdString());
    EXPECT_EQ(shell.calls[0].directory, "");
    EXPECT_EQ(shell.calls[0].showMode, 4);

    clock.advance(800);
    EXPECT_EQ(mainWindowRequests, 1) << "the hand-over still comes at 1500 ms";
    clock.advance(500);
    EXPECT_TRUE(splashClosed());
}

// The program ends when its last window closes; that is only decided inside the event loop.
class SplashProgramEnd : public SplashTest {
  protected:
    // Runs the scenario inside the event loop and counts the "last window closed" moments.
    void runInEventLoop(const std::function<void()>& scenario) {
        auto connection = QObject::connect(qApp, &QGuiApplication::lastWindowClosed,
                                           [this] { ++lastWindowClosedCount; });
        QTimer::singleShot(0, [&] {
            scenario();
            QCoreApplication::exit(0);
        });
        QApplication::exec();
        QObject::disconnect(connection);
        // A quit requested by the last window closing would otherwise end the next loop.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    }
    int lastWindowClosedCount = 0;
};

TEST_F(SplashProgramEnd, PictureClickedBeforeHandOver_EndsProgramWithoutMainWindow) {
    runInEventLoop([this] {
        startProgram();
        clock.advance(800);
        EXPECT_EQ(lastWindowClosedCount, 0);
        clickAt(kPicture);
        EXPECT_EQ(lastWindowClosedCount, 1);
    });
    EXPECT_EQ(mainWindowRequests, 0);
}

TEST_F(SplashProgramEnd, MainWindowClosedBeforeTwentiethTick_EndsWhenSplashCloses) {
    runInEventLoop([this] {
        startProgram();
        clock.advance(1600);
        QCoreApplication::processEvents();
        mainWindow->close();
        EXPECT_EQ(lastWindowClosedCount, 0) << "the splash is still showing";

        clock.advance(399);
        EXPECT_FALSE(splashClosed());
        clock.advance(1);
        EXPECT_TRUE(splashClosed());
        EXPECT_EQ(lastWindowClosedCount, 1);
    });
}

}  // namespace

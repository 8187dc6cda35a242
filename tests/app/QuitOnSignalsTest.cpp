// SIGTERM, SIGINT and SIGHUP end the application's event loop, nested loops included, with exit
// code 0, instead of ending the process on the spot.
#include "QuitOnSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <csignal>

namespace {

// Runs the application's loop until it ends; 99 when it did not end within 5 s.
int ExecWithLimit() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(5000);
    return QCoreApplication::exec();
}

// Each signal at its default disposition for the test: a test run started in the background of a
// shell inherits SIGINT ignored, which the handlers rightly leave alone.
class QuitOnSignalsTest : public ::testing::TestWithParam<int> {
  protected:
    QuitOnSignalsTest() {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(GetParam(), &byDefault, &saved_);
    }
    ~QuitOnSignalsTest() override { ::sigaction(GetParam(), &saved_, nullptr); }

  private:
    struct sigaction saved_ = {};
};

TEST_P(QuitOnSignalsTest, SignalEndsTheLoopWithExitCode0) {
    const int sig = GetParam();
    QuitOnSignals quit;
    ASSERT_TRUE(quit.installed());
    QTimer::singleShot(0, [sig] { ::raise(sig); });
    EXPECT_EQ(ExecWithLimit(), 0);
    EXPECT_EQ(quit.received(), sig);
}

TEST_P(QuitOnSignalsTest, SignalInsideANestedLoop_EndsEveryLoop) {
    const int sig = GetParam();
    QuitOnSignals quit;
    bool nestedEnded = false;
    QTimer::singleShot(0, [&] {
        // As a modal message box runs its own loop.
        QEventLoop nested;
        QTimer::singleShot(0, [sig] { ::raise(sig); });
        nested.exec();
        nestedEnded = true;
    });
    EXPECT_EQ(ExecWithLimit(), 0);
    EXPECT_TRUE(nestedEnded);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitOnSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM  ? "SIGTERM"
                                    : info.param == SIGINT ? "SIGINT"
                                                           : "SIGHUP";
                         });

TEST(QuitOnSignals, Destroyed_GivesTheSignalsBackToTheirPreviousHandlers) {
    struct sigaction before = {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        QuitOnSignals quit;
        QuitOnSignals second;  // one at a time: the second stays out
        EXPECT_TRUE(quit.installed());
        EXPECT_FALSE(second.installed());
        struct sigaction during = {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(QuitOnSignals, SignalIgnoredFromTheStart_StaysIgnored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ::sigaction(SIGHUP, &ignore, &before);
    {
        QuitOnSignals quit;
        struct sigaction during = {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN) << "as under nohup";
    }
    ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace

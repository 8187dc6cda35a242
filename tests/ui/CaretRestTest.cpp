// The caret rests after a while without input and blinks again at the next key press or click,
// in virtual time; the desktop's flash time is given back whatever happens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>

#include "CaretRest.h"
#include "platform/virtual/ManualClock.h"

namespace {

int FlashTime() {
    return QGuiApplication::styleHints()->cursorFlashTime();
}

class CaretRestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QGuiApplication::styleHints()->setCursorFlashTime(1000);
        edit.show();
        edit.setFocus();
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(1000); }

    void Press() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(&edit, &press);
    }
    void Click() {
        const QPointF at(2, 2);
        QMouseEvent click(QEvent::MouseButtonPress, at, edit.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &click);
    }

    ManualClock clock;
    QLineEdit edit;
};

TEST_F(CaretRestTest, RestsTenSecondsAfterTheLastInputAndBlinksAgainAtTheNext) {
    CaretRest rest(clock);
    clock.advance(9999);
    EXPECT_EQ(FlashTime(), 1000);
    clock.advance(1);
    EXPECT_TRUE(rest.resting());
    EXPECT_EQ(FlashTime(), 0);

    Press();
    EXPECT_FALSE(rest.resting());
    EXPECT_EQ(FlashTime(), 1000);
    // Counted from the input, not from the rest before it.
    clock.advance(5000);
    Click();
    clock.advance(9999);
    EXPECT_EQ(FlashTime(), 1000);
    clock.advance(1);
    EXPECT_EQ(FlashTime(), 0);
}

TEST_F(CaretRestTest, TheDesktopsFlashTimeIsGivenBackWhenItGoes) {
    {
        CaretRest rest(clock);
        clock.advance(CaretRest::kRestAfterMs);
        ASSERT_EQ(FlashTime(), 0);
    }
    EXPECT_EQ(FlashTime(), 1000);
    Press();
    EXPECT_EQ(FlashTime(), 1000);
}

TEST_F(CaretRestTest, ADesktopWithoutBlinkingIsLeftAsItIs) {
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    CaretRest rest(clock);
    clock.advance(CaretRest::kRestAfterMs);
    Press();
    EXPECT_EQ(FlashTime(), 0);
    EXPECT_FALSE(rest.resting());
}

}  // namespace

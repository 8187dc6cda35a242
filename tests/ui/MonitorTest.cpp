// The traffic monitor: its notice lines, entries appended after them or after a clear, and the
// user's own typing, which is kept.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include "WindowFixture.h"

namespace {

// These tests compare the monitor's complete text, line ends included, after button clicks, direct
// AddMonitorLine calls and simulated typing. SetUp loads a window with port 1 for each test; those
// that send a frame must open the port first.
const QString kNotice = QStringLiteral("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n");

class MonitorTest : public WindowFixture {
  protected:
    void SetUp() override { LoadWindow({1}); }
    QPlainTextEdit* box() { return control<QPlainTextEdit>("txtMonitor"); }
    void openPort() {
        window->fields().setListIndex(Field::ComboPort, 0);
        control<QPushButton>("cmdOpenPort")->click();
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(window->comm()->PortOpen());
    }
};

TEST_F(MonitorTest, StartsWithTheTwoNoticeLines) {
    EXPECT_EQ(window->monitorText(), kNotice);
}

TEST_F(MonitorTest, FirstSendEntryStartsOnTheThirdLine) {
    openPort();
    control<QPushButton>("Command8")->click();
    EXPECT_EQ(window->monitorText(), kNotice + "发送: \r\n00 03 00 28 00 01 05 D3\r\n");
}

TEST_F(MonitorTest, AfterClear_EntryBeginsWithTheRemainingBlank) {
    openPort();
    control<QPushButton>("Command23")->click();
    EXPECT_EQ(window->monitorText(), " ");
    control<QPushButton>("Command8")->click();
    EXPECT_EQ(window->monitorText(), " 发送: \r\n00 03 00 28 00 01 05 D3\r\n");
}

TEST_F(MonitorTest, EntriesAppendAtTheEndAndTheCaretFollows) {
    // The caret starts at the top to show that entries go to the end wherever it stands.
    box()->moveCursor(QTextCursor::Start);
    window->AddMonitorLine("one");
    window->AddMonitorLine("two\r\nlines");
    // An empty entry still adds its line end, hence the two in a row after "lines".
    window->AddMonitorLine("");
    EXPECT_EQ(window->monitorText(), kNotice + "one\r\ntwo\r\nlines\r\n\r\n");
    // characterCount includes the closing paragraph separator, so the last caret position is one
    // less.
    EXPECT_EQ(box()->textCursor().position(), box()->document()->characterCount() - 1);
    EXPECT_FALSE(box()->textCursor().hasSelection());
}

TEST_F(MonitorTest, TypedTextIsKeptAndEntriesFollowIt) {
    box()->setFocus();
    box()->moveCursor(QTextCursor::End);
    QTest::keyClicks(box(), "note");
    // The Return key reads back as "\r\n", the same line end that entries get.
    QTest::keyClick(box(), Qt::Key_Return);
    window->AddMonitorLine("after");
    EXPECT_EQ(window->monitorText(), kNotice + "note\r\nafter\r\n");

    // Typing in the middle is kept too; the next entry still goes to the end.
    box()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(box(), ">");
    window->AddMonitorLine("last");
    EXPECT_EQ(window->monitorText(), ">" + kNotice + "note\r\nafter\r\nlast\r\n");
}

}  // namespace

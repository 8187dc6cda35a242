// The main window as the technician sees it: every control checked against the window design,
// the keyboard order, and the auto-detect button that only the keyboard reaches.
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTest>

#include "WindowFixture.h"
#include "commands/FieldModel.h"
#include "commands/RequestCycle.h"
#include "detect/DetectionController.h"

namespace {

// One control as the design wants it. The rows are looked up by name in the live window, and each
// member is compared with what the widget itself reports, so a change to the layout must be made
// in this table too.
struct Expected {
    const char* name;
    const char* cls;
    const char* parent;  // objectName of the parent widget
    // What ShownText returns for the control: a caption, a title or the contents, depending on its
    // kind. For a combo box, a non-empty text also means that the box must be editable.
    const char* text;
    // Relative to the parent, as QWidget::geometry() gives it. CH1 at (7, 21) inside Frame3 at
    // (10, 96) therefore sits at (17, 117) in the window.
    QRect geometry;
    double points;
    const char* tooltip;
    // Entries of a combo box, in order. Other kinds leave it empty and it is not compared for
    // them.
    QStringList items;
    // Rows may leave this out; only the panels at the end of the table, with their contents, write
    // false.
    bool visible = true;
};

// The window's own font size, checked again in the test of the window's properties; many controls
// share it.
constexpr double kWin = 14.25;

// clang-format off
const std::vector<Expected> kWindowDesign = {
    {"Label5", "QLabel", "frmMain", "QX71 调试软件", {112, 8, 348, 41}, 27.75, "", {}},
    {"Command16", "QPushButton", "frmMain", "进入调试模式", {256, 56, 89, 33}, 9, "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1", {}},
    {"Command38", "QPushButton", "frmMain", "退出调试模式", {368, 56, 89, 33}, 9, "", {}},
    {"Command23", "QPushButton", "frmMain", "CLR", {376, 456, 55, 22}, kWin, "", {}},
    {"txtMonitor", "QPlainTextEdit", "frmMain", "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n", {8, 472, 449, 107}, 9, "", {}},

    {"Frame1", "QGroupBox", "frmMain", "通迅口", {8, 8, 94, 73}, 9, "", {}},
    {"ComboPort", "QComboBox", "Frame1", "", {8, 16, 81, 20}, 9, "", {"COM1", "COM2"}},
    {"cmdClosePort", "QPushButton", "Frame1", "关闭", {8, 40, 37, 23}, 9, "", {}},
    {"cmdOpenPort", "QPushButton", "Frame1", "打开", {48, 40, 39, 23}, 9, "", {}},
    {"Command1", "QPushButton", "Frame1", "自动查找", {272, 15, 97, 49}, kWin, "请先关闭串口", {}},

    {"Frame3", "QGroupBox", "frmMain", "实时温度(℃)", {10, 96, 209, 117}, 10.5, "", {}},
    {"CH1", "QLineEdit", "Frame3", "", {7, 21, 113, 25}, kWin, "传感器探测到的温度", {}},
    {"Command8", "QPushButton", "Frame3", "读取", {135, 21, 57, 25}, kWin, "", {}},
    {"CH2", "QLineEdit", "Frame3", "", {6, 51, 113, 25}, kWin, "传感器探测到的温度", {}},
    {"Command9", "QPushButton", "Frame3", "读取", {134, 51, 57, 25}, kWin, "", {}},
    {"Command12", "QPushButton", "Frame3", "读取所有", {45, 84, 111, 25}, 10.5, "", {}},

    {"Frame2", "QGroupBox", "frmMain", "偏移值设置", {8, 224, 225, 117}, 10.5, "(-12.8-12.7)", {}},
    {"Command24", "QPushButton", "Frame2", "Reset", {156, 0, 52, 22}, 9, "", {}},
    {"Command3", "QPushButton", "Frame2", "设置", {8, 24, 57, 25}, kWin, "", {}},
    {"just1", "QLineEdit", "Frame2", "0", {72, 24, 81, 25}, kWin, "设置范围为(-12.8~12.7)", {}},
    {"Command2", "QPushButton", "Frame2", "读取", {160, 24, 57, 25}, kWin, "", {}},
    {"Command13", "QPushButton", "Frame2", "设置", {9, 54, 57, 25}, kWin, "", {}},
    {"just2", "QLineEdit", "Frame2", "0", {73, 54, 80, 25}, kWin, "设置范围为(-12.8~12.7)", {}},
    {"Command14", "QPushButton", "Frame2", "读取", {160, 54, 57, 25}, kWin, "", {}},
    {"Command19", "QPushButton", "Frame2", "设置所有", {9, 84, 90, 25}, 10.5, "", {}},
    {"Command22", "QPushButton", "Frame2", "读取所有", {120, 84, 93, 25}, 10.5, "", {}},

    {"Frame4", "QGroupBox", "frmMain", "传感器类型设置", {8, 352, 209, 60}, 10.5, "(-12.8-12.7)", {}},
    {"Command26", "QPushButton", "Frame4", "设置", {9, 24, 49, 25}, kWin, "", {}},
    {"sensor_type", "QComboBox", "Frame4", "请选择", {66, 24, 73, 22}, 10.5, "根据不同模块选择类型",
        {"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "RES"}},
    {"Command27", "QPushButton", "Frame4", "读取", {144, 24, 50, 25}, kWin, "", {}},

    {"Frame6", "QGroupBox", "frmMain", "模块温度", {240, 336, 209, 57}, 10.5, "", {}},
    {"NtcTemp", "QLineEdit", "Frame6", "0", {16, 24, 113, 25}, kWin, "模块内部自身的温度，也是热电偶冷端温度", {}},
    {"Command25", "QPushButton", "Frame6", "读取", {144, 24, 57, 25}, kWin, "", {}},

    {"Frame21", "QGroupBox", "frmMain", "模拟量输出设置", {240, 96, 225, 217}, 10.5, "", {}},
    {"Label1", "QLabel", "Frame21", "通道选择", {16, 24, 73, 17}, 10.5, "", {}},
    {"DACch", "QComboBox", "Frame21", "", {88, 24, 81, 22}, 10.5, "", {"CH1", "CH2"}},
    {"Command51", "QPushButton", "Frame21", "DAC上限设置", {8, 56, 89, 25}, 10.5, "", {}},
    {"ADCOUT1_H", "QLineEdit", "Frame21", "", {104, 56, 57, 25}, kWin, "-3276.8~3276.7", {}},
    {"Command50", "QPushButton", "Frame21", "读取", {168, 56, 49, 25}, 10.5, "", {}},
    {"Command53", "QPushButton", "Frame21", "DAC下限设置", {8, 88, 89, 25}, 10.5, "", {}},
    {"ADCOUT1_L", "QLineEdit", "Frame21", "", {104, 88, 57, 25}, kWin, "-3276.8~3276.7", {}},
    {"Command52", "QPushButton", "Frame21", "读取", {168, 88, 49, 25}, 10.5, "", {}},
    {"Command17", "QPushButton", "Frame21", "DAC输出值设置", {8, 120, 121, 25}, 10.5, "", {}},
    {"DACOUTDATA", "QLineEdit", "Frame21", "", {136, 120, 81, 25}, kWin, "0~4000", {}},
    {"Command41", "QPushButton", "Frame21", "设置输出模式", {8, 152, 89, 25}, 9, "", {}},
    {"DAC_MODE", "QComboBox", "Frame21", "请选择", {104, 152, 65, 22}, 10.5, "", {"0~20MA/0~10V", "4~20MA/2~10V"}},
    {"Command40", "QPushButton", "Frame21", "读取", {176, 152, 42, 25}, 10.5, "", {}},
    {"Command28", "QPushButton", "Frame21", "DAC满量程修正", {8, 184, 89, 25}, 9, "", {}},
    {"DAC_FULL", "QLineEdit", "Frame21", "", {104, 184, 57, 25}, kWin, "-3276.8~3276.7", {}},
    {"Command18", "QPushButton", "Frame21", "读取", {168, 184, 49, 25}, 10.5, "", {}},

    {"Frame8", "QGroupBox", "frmMain", "ID", {784, 464, 209, 61}, 10.5, "", {}, false},
    {"random_ID", "QLineEdit", "Frame8", "", {7, 24, 113, 25}, kWin, "硬件随机编号", {}, false},
    {"Command36", "QPushButton", "Frame8", "读取", {135, 24, 57, 25}, kWin, "", {}, false},
    {"Frame15", "QGroupBox", "frmMain", "地址", {808, 192, 65, 54}, 10.5, "", {}, false},
    {"Slaveaddr", "QLineEdit", "Frame15", "0", {7, 21, 49, 25}, kWin, "需要配置的设备的站地址", {}, false},
    {"Frame5", "QGroupBox", "frmMain", "站地址设置", {786, 328, 209, 65}, 10.5, "", {}, false},
    {"Command21", "QPushButton", "Frame5", "设置", {8, 24, 57, 25}, kWin, "", {}, false},
    {"fhGPRSaddr", "QLineEdit", "Frame5", "1", {72, 24, 57, 25}, kWin, "", {}, false},
    {"Command20", "QPushButton", "Frame5", "读取", {144, 24, 57, 25}, kWin, "", {}, false},
    {"Frame7", "QGroupBox", "frmMain", "波特率", {1008, 328, 209, 65}, 10.5, "", {}, false},
    {"Command6", "QPushButton", "Frame7", "设置", {8, 24, 49, 25}, kWin, "", {}, false},
    {"bt", "QComboBox", "Frame7", "", {64, 24, 81, 22}, 10.5, "PC端不支持43000",
        {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"}, false},
    {"Command7", "QPushButton", "Frame7", "读取", {152, 24, 49, 25}, kWin, "", {}, false},
    {"Frame24", "QGroupBox", "frmMain", "停止位", {784, 400, 209, 57}, 10.5, "", {}, false},
    {"Command64", "QPushButton", "Frame24", "设置", {8, 24, 49, 25}, kWin, "", {}, false},
    {"usart_stop", "QComboBox", "Frame24", "", {64, 24, 81, 22}, 10.5, "PC端不支持1.5，可使用2.0停止位测试", {"1.0", "1.5", "2.0"}, false},
    {"Command65", "QPushButton", "Frame24", "读取", {152, 24, 49, 25}, kWin, "", {}, false},
    {"Frame23", "QGroupBox", "frmMain", "校验", {1008, 400, 209, 59}, 10.5, "", {}, false},
    {"Command60", "QPushButton", "Frame23", "设置", {8, 24, 49, 25}, kWin, "", {}, false},
    {"usart_PS", "QComboBox", "Frame23", "", {64, 24, 81, 22}, 10.5, "", {"NONE", "ODD", "EVEN"}, false},
    {"Command55", "QPushButton", "Frame23", "读取", {152, 24, 49, 25}, kWin, "", {}, false},
};

// The full Tab cycle, starting where the focus is when the window opens. It lists controls that
// are disabled in some states, so a test must first take out those its state disables. Hidden
// panels are left out altogether.
const QStringList kTabOrder = {
    "txtMonitor", "cmdClosePort", "cmdOpenPort", "ComboPort", "just1", "Command2", "Command3",
    "CH1", "Command8", "Command1", "Command9", "CH2", "Command12", "Command13", "Command14",
    "just2", "Command19", "Command22", "Command24", "sensor_type", "Command27", "Command26",
    "Command25", "NtcTemp", "Command23", "Command38", "Command16", "DACch", "Command53",
    "Command52", "ADCOUT1_L", "Command51", "Command50", "ADCOUT1_H", "DACOUTDATA", "Command17",
    "Command41", "Command40", "DAC_MODE", "DAC_FULL", "Command18", "Command28",
};
// clang-format on

QString ShownText(QWidget* w, frmMain& window) {
    // qobject_cast gives null for another kind of widget, so the chain falls through to the first
    // kind that fits.
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // With no entry selected, a list-only box gives an empty text, while an editable one gives
    // what stands in its edit line, such as "请选择".
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    // Asks the window and not the widget: QPlainTextEdit hands its lines back separated by a bare
    // \n, while the design's text has \r\n.
    if (qobject_cast<QPlainTextEdit*>(w))
        return window.monitorText();
    // Matches no text in the design, so a new kind of control fails the comparison until it gets a
    // branch here.
    return QStringLiteral("<unknown kind>");
}

// Shows the window for real and gives it the focus, which the keyboard, visibility and clipping
// checks depend on.
class LayoutTest : public WindowFixture {
  protected:
    void SetUp() override {
        // Two ports found, which is where COM1 and COM2 in the design's ComboPort row come from.
        LoadWindow({1, 2});
        window->show();
        // Showing and activating are asynchronous. Until the window is active there is no focus
        // widget and key presses have no target; a failed ASSERT here keeps the test body from
        // running in that state.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Name of the control with the focus. The fallback text turns a lost focus into a readable
    // mismatch instead of a null dereference.
    QString focused() {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QStringLiteral("<none>");
    }
    // Looks the focus widget up anew at each call, so repeated presses follow the focus as it
    // moves. Some widget must have the focus beforehand.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
    }
};

// Checks in both directions: each row of the design must exist and match, and then the number of
// named widgets must equal the number of rows, so an extra control fails as well.
TEST_F(LayoutTest, EveryControlMatchesTheWindowDesign) {
    int controls = 0;
    for (const Expected& e : kWindowDesign) {
        SCOPED_TRACE(e.name);
        QWidget* w = control(e.name);
        // Must be fatal, since the checks below dereference w.
        ASSERT_NE(w, nullptr);
        ++controls;
        // The exact class, not just a base: a subclass with its own meta-object would report
        // another name.
        EXPECT_STREQ(w->metaObject()->className(), e.cls);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(e.parent));
        EXPECT_EQ(ShownText(w, *window), QString::fromUtf8(e.text));
        EXPECT_EQ(w->geometry(), e.geometry);
        // The family asked for, not the face drawn, so this holds even where the font is not
        // installed.
        EXPECT_EQ(w->font().family(), QStringLiteral("宋体"));
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), e.points);
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(e.tooltip));
        // isVisible() is true only when the ancestors are shown too, which is why SetUp shows the
        // window first.
        EXPECT_EQ(w->isVisible(), e.visible);
        if (auto* list = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            EXPECT_EQ(items, e.items);
            // No box starts with an entry selected, although the lists are already filled.
            EXPECT_EQ(list->currentIndex(), -1);
            // Only an editable box can show a text that is not a selected entry, so the boxes with
            // a prompt must be editable and the others must not.
            EXPECT_EQ(list->isEditable(), e.text[0] != '\0');
        }
        if (auto* box = qobject_cast<QLineEdit*>(w)) {
            // The mask drops the vertical bits, which would otherwise spoil the comparison.
            EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        }
    }
    // Nothing more on the window than the design names (internal parts of Qt's widgets aside).
    int named = 0;
    // findChildren descends through all levels and includes hidden widgets, so controls inside the
    // groups and the invisible panels are counted too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            ++named;
        }
    }
    EXPECT_EQ(named, controls);
}

// A FieldModel built on its own supplies the expected start values, and the window's fields must
// agree with it in text, selection and list entries.
TEST_F(LayoutTest, InitialStateMatchesTheFieldModel) {
    FieldModel reference;
    // Walks the enumeration by number and ends at ComboPort; a field declared after it would not
    // be compared.
    for (int i = 0; i <= static_cast<int>(Field::ComboPort); ++i) {
        const auto f = static_cast<Field>(i);
        if (f == Field::ComboPort)
            continue;  // filled with the ports found
        // The trace shows the field's number in the enumeration, not its name.
        SCOPED_TRACE(i);
        EXPECT_EQ(window->fields().text(f), reference.text(f));
        EXPECT_EQ(window->fields().listIndex(f), reference.listIndex(f));
        EXPECT_EQ(window->fields().listCount(f), reference.listCount(f));
        for (int item = 0; item < reference.listCount(f); ++item) {
            EXPECT_EQ(window->fields().listItem(f, item), reference.listItem(f, item));
        }
    }
}

TEST_F(LayoutTest, WindowIsFixedSizeCentredWithCloseBoxAndOwnIcon) {
    EXPECT_EQ(window->size(), QSize(485, 588));
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QX71 调试软件 WWW.LUMERAN.COM"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(24, 24)));
    EXPECT_EQ(window->font().pointSizeF(), 14.25);
    // Where "宋体" is not installed, a Song face stands in for it.
    if (QFontDatabase::families().contains(QStringLiteral("AR PL UMing CN"))) {
        // font() holds the requested family; QFontInfo tells which face is really used, so the
        // substitution can only be seen here.
        EXPECT_EQ(QFontInfo(window->font()).family(), QStringLiteral("AR PL UMing CN"));
    }

    const QRect screen = window->screen()->availableGeometry();
    // geometry() leaves out the window frame, so it is the client area that has to be centred.
    const QRect client = window->geometry();
    // Compares the left margin with the right one. One pixel is allowed because the leftover width
    // can be odd: on a screen 1024 wide, 1024 - 485 = 539 splits into 269 and 270.
    EXPECT_LE(std::abs(client.left() - screen.left() - (screen.right() - client.right())), 1);
    EXPECT_LE(std::abs(client.top() - screen.top() - (screen.bottom() - client.bottom())), 1);

    auto* title = control<QLabel>("Label5");
    EXPECT_EQ(title->font().weight(), QFont::Bold);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // Tests the single flag, so the vertical alignment is left open.
    EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
}

TEST_F(LayoutTest, TabWalksTheDesignOrderAndSkipsDisabledControls) {
    EXPECT_EQ(focused(), "txtMonitor");
    // No port is open: "关闭" is disabled and skipped.
    QStringList expected = kTabOrder;
    // Leaves 41 of the 42 stops.
    expected.removeAll(QStringLiteral("cmdClosePort"));

    QStringList forward;
    for (int i = 0; i < expected.size(); ++i) {
        // Records before pressing, so the list starts with txtMonitor and the last press, from
        // Command28, should bring the focus back to it.
        forward << focused();
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(focused(), "txtMonitor");  // and round again

    QStringList backward;
    for (int i = 0; i < expected.size(); ++i) {
        // Presses before recording, the other way round from above: the first Shift+Tab should
        // wrap to Command28, the last one end on txtMonitor. Prepending turns the backward walk
        // into forward order, so the same list serves for both.
        press(Qt::Key_Tab, Qt::ShiftModifier);
        backward.prepend(focused());
    }
    EXPECT_EQ(backward, expected);
}

// The reverse of the closed state: with the port open the close button is a stop, and cmdOpenPort
// and ComboPort, which follow it in kTabOrder, are passed over.
TEST_F(LayoutTest, WithThePortOpen_TabSkipsListAndOpenButton) {
    // Selects COM1, since the window starts with no port chosen.
    control<QComboBox>("ComboPort")->setCurrentIndex(0);
    control<QPushButton>("cmdOpenPort")->click();
    // Without an open port the stops checked below would be different ones, so there is no point
    // in going on.
    ASSERT_TRUE(window->comm()->PortOpen());

    control("txtMonitor")->setFocus();
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), "cmdClosePort");
    press(Qt::Key_Tab);
    // Third in kTabOrder after cmdClosePort; the two between are skipped.
    EXPECT_EQ(focused(), "just1");
}

// Command1 starts at x = 272 inside Frame1, which is only 94 wide, so no part of it is painted or
// can be hit by the mouse. It still takes part in the Tab order, and this test keeps both halves
// of that behaviour.
TEST_F(LayoutTest, AutoDetectButton_ReachedByKeyboardOnly) {
    auto* detect = control<QPushButton>("Command1");
    // Clipped by its group: the window has something else, or nothing, at its place.
    const QPoint centre = detect->mapTo(window.get(), detect->rect().center());
    // The centre works out at (48, 24) in the button, (320, 39) in Frame1 and (328, 47) in the
    // window, which is inside the rectangle of the title label.
    EXPECT_NE(window->childAt(centre), detect);
    // The clipping must cover the whole button, not just its centre.
    EXPECT_TRUE(detect->visibleRegion().isEmpty());

    // The clicks go to the native window, so Qt finds the target by position as with a real mouse.
    // Sent to the button itself, they would bypass the clipping.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, centre);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      detect->mapTo(window.get(), QPoint(2, 2)));
    // Checked before the keyboard part, so that the scan seen later can only come from the Space
    // key.
    EXPECT_FALSE(window->detection()->scanning());
    EXPECT_NE(window->cycle()->ReplyKind, RequestCycle::kDetecting);

    // Command8 comes directly before Command1 in kTabOrder, so a single Tab must land on it.
    control("Command8")->setFocus();
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), "Command1");
    // Space pushes the focused button, as it would for a user at the keyboard.
    press(Qt::Key_Space);
    EXPECT_TRUE(window->detection()->scanning());
    EXPECT_EQ(window->cycle()->ReplyKind, RequestCycle::kDetecting);
    EXPECT_FALSE(detect->isEnabled());  // no second scan while one runs
}

TEST_F(LayoutTest, HiddenPanelsNeverTakeTheFocus) {
    QStringList visited;
    // 3 * 42 = 126 presses, a little over three rounds of the 41 stops enabled while no port is
    // open, so a control entering the cycle late would still be noticed.
    for (int i = 0; i < 3 * kTabOrder.size(); ++i) {
        press(Qt::Key_Tab);
        visited << focused();
    }
    // The edit lines, buttons and combo boxes from the design rows marked not visible; their group
    // boxes are not listed. A control added to a hidden panel has to be added here as well.
    for (const char* hidden : {"random_ID", "Command36", "Slaveaddr", "Command21", "fhGPRSaddr",
                               "Command20", "Command6", "bt", "Command7", "Command64", "usart_stop",
                               "Command65", "Command60", "usart_PS", "Command55"}) {
        EXPECT_FALSE(visited.contains(QString::fromUtf8(hidden))) << hidden;
    }
}

}  // namespace

/*
 * Keeps the main window as a table of rows, each with a control's name, group, place, texts and
 * list entries, plus a separate list of names for the Tab key. The table is built on first use and
 * then only read, so the views and pointers handed out stay valid while the program runs. Row
 * order matters: a group stands before the controls inside it, and a later sibling lies over an
 * earlier one. The parent column, the Tab list and Find all refer to a control by its name.
 */
#include "MainWindowLayout.h"

#include <QtGlobal>
#include <algorithm>
#include <array>

// QT_TR_NOOP marks a text for the translation tools under this namespace's name; the window
// translates every text of the table in the context kTranslationContext when it builds its
// controls. Identifiers of the module and the protocol (CH1, PT100, 4~20MA/2~10V), numbers and
// the texts that are English already (CLR, Reset) are not marked.
namespace MainWindowLayout {

namespace {

using K = ControlKind;
// The value is 0.0, which is no real point size but a mark for the window's own font. Code that
// reads pointSize has to test for it before setting a size.
constexpr double W = kWindowFont;
// An empty string and not nullptr, so a row's tooltip can be read as a C string without a null
// check. In the parent column nullptr does occur and has a meaning.
constexpr const char* kNoTip = "";

// Shared by ADCOUT1_H, ADCOUT1_L and DAC_FULL. It only informs: nothing in the table limits what
// can be typed.
constexpr const char* kLimitTip = "-3276.8~3276.7";
// Shared by just1 and just2. The macro leaves the literal as it is, and that source text is the
// key of the translation lookup, so changing a character here loses the existing translation.
constexpr const char* kOffsetTip = QT_TR_NOOP("设置范围为(-12.8~12.7)");
// Shared by CH1 and CH2.
constexpr const char* kTemperatureTip = QT_TR_NOOP("传感器探测到的温度");

// clang-format off
const std::vector<ControlSpec>& Table() {
    // A function-local static is built once, on the first call, so it does not depend on the order
    // in which other static objects start. A child's place adds to its group's: Command3 at 8, 24
    // in Frame2 at 8, 224 stands at 16, 248 in the window. In a spare panel's row the {} before
    // true is the empty entry list; without it true would not land in hidden. The group rows alone
    // carry that flag, since hiding a group hides its children.
    static const std::vector<ControlSpec> kControls = {
        // name          kind             parent     text              left top  w    h    font  tooltip
        {"Label5",       K::TitleLabel,   nullptr,   kAppTitle,        112,   8, 348,  41, 27.75, kNoTip, {}},
        {"Command16",    K::Button,       nullptr,   QT_TR_NOOP("进入调试模式"),   256,  56,  89,  33, 9,    QT_TR_NOOP("在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"), {}},
        {"Command38",    K::Button,       nullptr,   QT_TR_NOOP("退出调试模式"),   368,  56,  89,  33, 9,    kNoTip, {}},
        // The monitor is created before "CLR" so that the button, which overlaps the monitor's
        // top edge by 6 pixels, stays on top and clickable over its whole face.
        {"txtMonitor",   K::Monitor,      nullptr,   kMonitorInitialText, 8, 472, 449, 107, 9,    kNoTip, {}},
        {"Command23",    K::Button,       nullptr,   "CLR",            376, 456,  55,  22, W,    kNoTip, {}},

        {"Frame1",       K::Group,        nullptr,   QT_TR_NOOP("通迅口"),           8,   8,  94,  73, 9,    kNoTip, {}},
        {"ComboPort",    K::List,         "Frame1",  "",                 8,  16,  81,  20, 9,    kNoTip, {}},
        {"cmdClosePort", K::Button,       "Frame1",  QT_TR_NOOP("关闭"),             8,  40,  37,  23, 9,    kNoTip, {}},
        {"cmdOpenPort",  K::Button,       "Frame1",  QT_TR_NOOP("打开"),            48,  40,  39,  23, 9,    kNoTip, {}},
        // Wholly outside the group's 94 pixels: clipped, so only the keyboard reaches it.
        {"Command1",     K::Button,       "Frame1",  QT_TR_NOOP("自动查找"),       272,  15,  97,  49, W,    QT_TR_NOOP("请先关闭串口"), {}},

        {"Frame3",       K::Group,        nullptr,   QT_TR_NOOP("实时温度(℃)"),     10,  96, 209, 117, 10.5, kNoTip, {}},
        {"CH1",          K::TextBox,      "Frame3",  "",                 7,  21, 113,  25, W,    kTemperatureTip, {}},
        {"Command8",     K::Button,       "Frame3",  QT_TR_NOOP("读取"),           135,  21,  57,  25, W,    kNoTip, {}},
        {"CH2",          K::TextBox,      "Frame3",  "",                 6,  51, 113,  25, W,    kTemperatureTip, {}},
        {"Command9",     K::Button,       "Frame3",  QT_TR_NOOP("读取"),           134,  51,  57,  25, W,    kNoTip, {}},
        {"Command12",    K::Button,       "Frame3",  QT_TR_NOOP("读取所有"),        45,  84, 111,  25, 10.5, kNoTip, {}},

        {"Frame2",       K::Group,        nullptr,   QT_TR_NOOP("偏移值设置"),       8, 224, 225, 117, 10.5, "(-12.8-12.7)", {}},
        {"Command24",    K::Button,       "Frame2",  "Reset",          156,   0,  52,  22, 9,    kNoTip, {}},
        {"Command3",     K::Button,       "Frame2",  QT_TR_NOOP("设置"),             8,  24,  57,  25, W,    kNoTip, {}},
        {"just1",        K::TextBox,      "Frame2",  "0",               72,  24,  81,  25, W,    kOffsetTip, {}},
        {"Command2",     K::Button,       "Frame2",  QT_TR_NOOP("读取"),           160,  24,  57,  25, W,    kNoTip, {}},
        {"Command13",    K::Button,       "Frame2",  QT_TR_NOOP("设置"),             9,  54,  57,  25, W,    kNoTip, {}},
        {"just2",        K::TextBox,      "Frame2",  "0",               73,  54,  80,  25, W,    kOffsetTip, {}},
        {"Command14",    K::Button,       "Frame2",  QT_TR_NOOP("读取"),           160,  54,  57,  25, W,    kNoTip, {}},
        {"Command19",    K::Button,       "Frame2",  QT_TR_NOOP("设置所有"),         9,  84,  90,  25, 10.5, kNoTip, {}},
        {"Command22",    K::Button,       "Frame2",  QT_TR_NOOP("读取所有"),       120,  84,  93,  25, 10.5, kNoTip, {}},

        {"Frame4",       K::Group,        nullptr,   QT_TR_NOOP("传感器类型设置"),   8, 352, 209,  60, 10.5, "(-12.8-12.7)", {}},
        {"Command26",    K::Button,       "Frame4",  QT_TR_NOOP("设置"),             9,  24,  49,  25, W,    kNoTip, {}},
        {"sensor_type",  K::EditableList, "Frame4",  QT_TR_NOOP("请选择"),          66,  24,  73,  22, 10.5, QT_TR_NOOP("根据不同模块选择类型"),
                         {"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "RES"}},
        {"Command27",    K::Button,       "Frame4",  QT_TR_NOOP("读取"),           144,  24,  50,  25, W,    kNoTip, {}},

        {"Frame6",       K::Group,        nullptr,   QT_TR_NOOP("模块温度"),       240, 336, 209,  57, 10.5, kNoTip, {}},
        {"NtcTemp",      K::TextBox,      "Frame6",  "0",               16,  24, 113,  25, W,    QT_TR_NOOP("模块内部自身的温度，也是热电偶冷端温度"), {}},
        {"Command25",    K::Button,       "Frame6",  QT_TR_NOOP("读取"),           144,  24,  57,  25, W,    kNoTip, {}},

        {"Frame21",      K::Group,        nullptr,   QT_TR_NOOP("模拟量输出设置"), 240,  96, 225, 217, 10.5, kNoTip, {}},
        {"Label1",       K::Label,        "Frame21", QT_TR_NOOP("通道选择"),        16,  24,  73,  17, 10.5, kNoTip, {}},
        {"DACch",        K::List,         "Frame21", "",                88,  24,  81,  22, 10.5, kNoTip, {"CH1", "CH2"}},
        {"Command51",    K::Button,       "Frame21", QT_TR_NOOP("DAC上限设置"),      8,  56,  89,  25, 10.5, kNoTip, {}},
        {"ADCOUT1_H",    K::TextBox,      "Frame21", "",               104,  56,  57,  25, W,    kLimitTip, {}},
        {"Command50",    K::Button,       "Frame21", QT_TR_NOOP("读取"),           168,  56,  49,  25, 10.5, kNoTip, {}},
        {"Command53",    K::Button,       "Frame21", QT_TR_NOOP("DAC下限设置"),      8,  88,  89,  25, 10.5, kNoTip, {}},
        {"ADCOUT1_L",    K::TextBox,      "Frame21", "",               104,  88,  57,  25, W,    kLimitTip, {}},
        {"Command52",    K::Button,       "Frame21", QT_TR_NOOP("读取"),           168,  88,  49,  25, 10.5, kNoTip, {}},
        {"Command17",    K::Button,       "Frame21", QT_TR_NOOP("DAC输出值设置"),    8, 120, 121,  25, 10.5, kNoTip, {}},
        {"DACOUTDATA",   K::TextBox,      "Frame21", "",               136, 120,  81,  25, W,    "0~4000", {}},
        {"Command41",    K::Button,       "Frame21", QT_TR_NOOP("设置输出模式"),     8, 152,  89,  25, 9,    kNoTip, {}},
        {"DAC_MODE",     K::EditableList, "Frame21", QT_TR_NOOP("请选择"),         104, 152,  65,  22, 10.5, kNoTip,
                         {"0~20MA/0~10V", "4~20MA/2~10V"}},
        {"Command40",    K::Button,       "Frame21", QT_TR_NOOP("读取"),           176, 152,  42,  25, 10.5, kNoTip, {}},
        {"Command28",    K::Button,       "Frame21", QT_TR_NOOP("DAC满量程修正"),    8, 184,  89,  25, 9,    kNoTip, {}},
        {"DAC_FULL",     K::TextBox,      "Frame21", "",               104, 184,  57,  25, W,    kLimitTip, {}},
        {"Command18",    K::Button,       "Frame21", QT_TR_NOOP("读取"),           168, 184,  49,  25, 10.5, kNoTip, {}},

        // Spare panels: hidden and beyond the right edge of the 485-pixel client area. They keep
        // the values other parts of the program read and write.
        {"Frame8",       K::Group,        nullptr,   "ID",             784, 464, 209,  61, 10.5, kNoTip, {}, true},
        {"random_ID",    K::TextBox,      "Frame8",  "",                 7,  24, 113,  25, W,    QT_TR_NOOP("硬件随机编号"), {}},
        {"Command36",    K::Button,       "Frame8",  QT_TR_NOOP("读取"),           135,  24,  57,  25, W,    kNoTip, {}},

        {"Frame15",      K::Group,        nullptr,   QT_TR_NOOP("地址"),           808, 192,  65,  54, 10.5, kNoTip, {}, true},
        {"Slaveaddr",    K::TextBox,      "Frame15", "0",                7,  21,  49,  25, W,    QT_TR_NOOP("需要配置的设备的站地址"), {}},

        {"Frame5",       K::Group,        nullptr,   QT_TR_NOOP("站地址设置"),     786, 328, 209,  65, 10.5, kNoTip, {}, true},
        {"Command21",    K::Button,       "Frame5",  QT_TR_NOOP("设置"),             8,  24,  57,  25, W,    kNoTip, {}},
        {"fhGPRSaddr",   K::TextBox,      "Frame5",  "1",               72,  24,  57,  25, W,    kNoTip, {}},
        {"Command20",    K::Button,       "Frame5",  QT_TR_NOOP("读取"),           144,  24,  57,  25, W,    kNoTip, {}},

        {"Frame7",       K::Group,        nullptr,   QT_TR_NOOP("波特率"),        1008, 328, 209,  65, 10.5, kNoTip, {}, true},
        {"Command6",     K::Button,       "Frame7",  QT_TR_NOOP("设置"),             8,  24,  49,  25, W,    kNoTip, {}},
        {"bt",           K::List,         "Frame7",  "",                64,  24,  81,  22, 10.5, QT_TR_NOOP("PC端不支持43000"),
                         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"}},
        {"Command7",     K::Button,       "Frame7",  QT_TR_NOOP("读取"),           152,  24,  49,  25, W,    kNoTip, {}},

        {"Frame24",      K::Group,        nullptr,   QT_TR_NOOP("停止位"),         784, 400, 209,  57, 10.5, kNoTip, {}, true},
        {"Command64",    K::Button,       "Frame24", QT_TR_NOOP("设置"),             8,  24,  49,  25, W,    kNoTip, {}},
        {"usart_stop",   K::List,         "Frame24", "",                64,  24,  81,  22, 10.5, QT_TR_NOOP("PC端不支持1.5，可使用2.0停止位测试"),
                         {"1.0", "1.5", "2.0"}},
        {"Command65",    K::Button,       "Frame24", QT_TR_NOOP("读取"),           152,  24,  49,  25, W,    kNoTip, {}},

        {"Frame23",      K::Group,        nullptr,   QT_TR_NOOP("校验"),          1008, 400, 209,  59, 10.5, kNoTip, {}, true},
        {"Command60",    K::Button,       "Frame23", QT_TR_NOOP("设置"),             8,  24,  49,  25, W,    kNoTip, {}},
        {"usart_PS",     K::List,         "Frame23", "",                64,  24,  81,  22, 10.5, kNoTip, {"NONE", "ODD", "EVEN"}},
        {"Command55",    K::Button,       "Frame23", QT_TR_NOOP("读取"),           152,  24,  49,  25, W,    kNoTip, {}},
    };
    // Positions in an entry list count as well: in DAC_MODE, 0~20MA/0~10V is 0 and 4~20MA/2~10V is
    // 1. The form code selects by these numbers, so reordering entries changes what a number
    // selects.
    return kControls;
}

// Holds every button, text box and list outside the spare panels, and the monitor, 42 in all. The
// size is written out and has to change with the names: one name too many does not compile, one
// too few leaves a null pointer at the end. The order is not the table's: just1 is followed by
// Command2 and then Command3, where the table has Command3, just1, Command2.
constexpr std::array<const char*, 42> kTabOrder = {
    "txtMonitor", "cmdClosePort", "cmdOpenPort", "ComboPort",  "just1",      "Command2",
    "Command3",   "CH1",          "Command8",    "Command1",   "Command9",   "CH2",
    "Command12",  "Command13",    "Command14",   "just2",      "Command19",  "Command22",
    "Command24",  "sensor_type",  "Command27",   "Command26",  "Command25",  "NtcTemp",
    "Command23",  "Command38",    "Command16",   "DACch",      "Command53",  "Command52",
    "ADCOUT1_L",  "Command51",    "Command50",   "ADCOUT1_H",  "DACOUTDATA", "Command17",
    "Command41",  "Command40",    "DAC_MODE",    "DAC_FULL",   "Command18",  "Command28",
};
// clang-format on

}  // namespace

// A view, not a copy. Read from front to back, it gives a group before its children, such as
// Frame1 before ComboPort; sorting the rows would break that.
std::span<const ControlSpec> Controls() {
    return Table();
}

// Each string has to equal the name of a row exactly. Nothing here checks it, so a control renamed
// in the table must be renamed in this list too.
std::span<const char* const> TabOrder() {
    return kTabOrder;
}

// Gives nullptr for an unknown name, so the result needs a test. "CH1" gives the row at 7, 21 in
// Frame3, while "ch1" or an empty name gives nullptr. The table keeps ownership of the row.
const ControlSpec* Find(std::string_view name) {
    const auto& table = Table();
    // Stops at the first match, so names have to stay unique: a second row with the same name
    // would never be found. Comparing a string_view with a C string compares characters, not
    // addresses.
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const ControlSpec& c) { return name == c.name; });
    // The end iterator must not be dereferenced, so it is tested before &*it makes a plain
    // pointer.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace MainWindowLayout

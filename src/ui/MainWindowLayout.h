#pragma once
// Every control of the main window as data: one row per control, in creation order. The window
// builds itself from these rows; nothing else places a control.
//
// Positions and sizes are pixels at 96 dpi. A control inside a group is placed relative to the
// group's outer frame (caption line included), which is also how QGroupBox places its children.
#include <QtGlobal>
#include <span>
#include <string_view>
#include <vector>

enum class ControlKind {
    Group,         // QGroupBox, children at absolute positions
    Label,         // QLabel, left-aligned
    TitleLabel,    // QLabel, centred, bold and pure blue
    Button,        // QPushButton
    TextBox,       // QLineEdit, centred text
    Monitor,       // QPlainTextEdit, the traffic monitor
    List,          // QComboBox, pick an item and nothing else
    EditableList,  // QComboBox with an edit field showing its text while no item is selected
};

struct ControlSpec {
    const char* name;  // objectName
    ControlKind kind;
    const char* parent;  // the group holding it, or nullptr for the window itself
    const char* text;    // caption, initial text, or the edit text of an editable list
    int left, top, width, height;
    double pointSize;  // kWindowFont: the window's own font
    const char* tooltip;
    std::vector<const char*> items;  // list entries from position 0
    bool hidden = false;             // only the six spare panels
};

namespace MainWindowLayout {

inline constexpr int kClientWidth = 485;
inline constexpr int kClientHeight = 588;
inline constexpr const char* kFontFace = "宋体";
inline constexpr double kWindowPointSize = 14.25;
inline constexpr double kWindowFont = 0.0;
// Every text of the window is translated in this context where it is shown.
inline constexpr const char* kTranslationContext = "MainWindowLayout";
inline constexpr const char* kAppTitle = QT_TRANSLATE_NOOP("MainWindowLayout", "QX71 调试软件");
inline constexpr const char* kMonitorInitialText = QT_TRANSLATE_NOOP(
    "MainWindowLayout", "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n");

std::span<const ControlSpec> Controls();
// The Tab order; Shift+Tab walks it backwards. Controls not listed never take the focus.
std::span<const char* const> TabOrder();
const ControlSpec* Find(std::string_view name);

}  // namespace MainWindowLayout

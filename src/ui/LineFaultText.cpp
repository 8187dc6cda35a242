/*
 * Turns a failure on the serial line into UTF-8 text for the user. LineFaultEntry joins what
 * failed, the port, the device and the words Reason picks for the result code.
 * RefusedForPermission tells which failures are refused openings, and PermissionHint names such
 * devices in one line. The functions share no state, and each text is translated at the moment of
 * the call.
 */
#include "LineFaultText.h"

#include <QCoreApplication>

#include "platform/SerialLib.h"

// The translation context of these words.
struct LineFaultText {
    Q_DECLARE_TR_FUNCTIONS(LineFaultText)
};

namespace {

// The context given in QT_TRANSLATE_NOOP must match the struct's name, or the lookup finds nothing
// and the source text is shown.
std::string Say(const char* source) {
    return LineFaultText::tr(source).toStdString();
}

std::string Reason(LineFault::Kind kind, std::int32_t result) {
    switch (result) {
        case ISerialLib::kInUse:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "被其他程序占用"));
        case ISerialLib::kNoPermission:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "无权限访问"));
        case ISerialLib::kAbsent:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "设备不存在"));
        case ISerialLib::kBadPort:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "无此串口"));
        case ISerialLib::kDeviceLost:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "设备已断开"));
        case ISerialLib::kWriteTimeout:
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "发送超时"));
        // These two codes say too little alone, so the operation that failed chooses the words;
        // LineLost ends at the read error.
        case ISerialLib::kBadParameter:
        case ISerialLib::kLineError:
            if (kind == LineFault::Kind::OpenFailed)
                return Say(QT_TRANSLATE_NOOP("LineFaultText", "串口参数设置失败"));
            if (kind == LineFault::Kind::WriteFailed)
                return Say(QT_TRANSLATE_NOOP("LineFaultText", "写入出错"));
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "读取出错"));
        default:
            // A short write (a count below the frame's length) or a result no code above names.
            return Say(QT_TRANSLATE_NOOP("LineFaultText", "错误码 ")) + std::to_string(result);
    }
}

}  // namespace

std::string LineFaultEntry(const LineFault& fault, const std::string& device) {
    std::string what;
    switch (fault.kind) {
        case LineFault::Kind::OpenFailed:
            what = Say(QT_TRANSLATE_NOOP("LineFaultText", "打开失败: "));
            break;
        case LineFault::Kind::WriteFailed:
            what = Say(QT_TRANSLATE_NOOP("LineFaultText", "发送失败: "));
            break;
        case LineFault::Kind::LineLost:
            what = Say(QT_TRANSLATE_NOOP("LineFaultText", "串口中断: "));
            break;
    }
    // Port 3 with no device name, LineLost and kDeviceLost gives "串口中断: COM3, 设备已断开" and then the
    // advice below.
    std::string entry = what + "COM" + std::to_string(fault.port);
    if (!device.empty())
        entry += " (" + device + ")";
    entry += ", " + Reason(fault.kind, fault.result);
    // The panel still shows the port open: say how to get the line back.
    if (fault.kind == LineFault::Kind::LineLost)
        entry += Say(QT_TRANSLATE_NOOP("LineFaultText", ", 请检查连接后关闭并重新打开串口"));
    return entry;
}

// The same code on a write or a lost line does not count.
bool RefusedForPermission(const LineFault& fault) {
    return fault.kind == LineFault::Kind::OpenFailed && fault.result == ISerialLib::kNoPermission;
}

std::string PermissionHint(const std::vector<std::string>& devices) {
    if (devices.empty())
        return {};
    std::string list;
    // The separator goes in once the list has text: "/dev/ttyS0, /dev/ttyUSB0".
    for (const std::string& device : devices)
        list += (list.empty() ? "" : ", ") + device;
    // arg fills %1 after the translation, so a translation may move the list within the sentence.
    return LineFaultText::tr(
               "无权限访问 %1: 请将当前用户加入 dialout 组 "
               "(Debian/Ubuntu: sudo adduser $USER dialout), 然后重新登录")
        .arg(QString::fromStdString(list))
        .toStdString();
}

#include "LineFaultText.h"

#include "platform/qt/QtSerialLib.h"

namespace {

std::string Reason(LineFault::Kind kind, std::int32_t result) {
    switch (result) {
        case QtSerialLib::kInUse:
            return "被其他程序占用";
        case QtSerialLib::kNoPermission:
            return "无权限访问";
        case QtSerialLib::kAbsent:
            return "设备不存在";
        case QtSerialLib::kBadPort:
            return "无此串口";
        case QtSerialLib::kDeviceLost:
            return "设备已断开";
        case QtSerialLib::kWriteTimeout:
            return "发送超时";
        case QtSerialLib::kBadParameter:
        case QtSerialLib::kLineError:
            if (kind == LineFault::Kind::OpenFailed)
                return "串口参数设置失败";
            return kind == LineFault::Kind::WriteFailed ? "写入出错" : "读取出错";
        default:
            // A short write (a count below the frame's length) or a result no code above names.
            return "错误码 " + std::to_string(result);
    }
}

}  // namespace

std::string LineFaultEntry(const LineFault& fault, const std::string& device) {
    std::string what;
    switch (fault.kind) {
        case LineFault::Kind::OpenFailed:
            what = "打开失败: ";
            break;
        case LineFault::Kind::WriteFailed:
            what = "发送失败: ";
            break;
        case LineFault::Kind::LineLost:
            what = "串口中断: ";
            break;
    }
    std::string entry = what + "COM" + std::to_string(fault.port);
    if (!device.empty())
        entry += " (" + device + ")";
    entry += ", " + Reason(fault.kind, fault.result);
    // The panel still shows the port open: say how to get the line back.
    if (fault.kind == LineFault::Kind::LineLost)
        entry += ", 请检查连接后关闭并重新打开串口";
    return entry;
}

bool RefusedForPermission(const LineFault& fault) {
    return fault.kind == LineFault::Kind::OpenFailed && fault.result == QtSerialLib::kNoPermission;
}

std::string PermissionHint(const std::vector<std::string>& devices) {
    if (devices.empty())
        return {};
    std::string list;
    for (const std::string& device : devices)
        list += (list.empty() ? "" : ", ") + device;
    return "无权限访问 " + list +
           ": 请将当前用户加入 dialout 组 (Debian/Ubuntu: sudo adduser $USER dialout), "
           "然后重新登录";
}

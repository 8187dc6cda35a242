#pragma once
// The window's words for failures on the line: the traffic monitor's entry for each failure the
// serial port object reports, and the line that "未发现串口!" adds when devices were there but the
// user may not open them.
#include <string>
#include <vector>

#include "serial/cComm.h"

// "打开失败: COM3 (/dev/ttyUSB0), 无权限访问"; the device in brackets only when it is known.
std::string LineFaultEntry(const LineFault& fault, const std::string& device);

// Whether the library refused an opening because the user may not open the device.
bool RefusedForPermission(const LineFault& fault);

// The second line of "未发现串口!" for devices refused for lack of permission; empty when none.
std::string PermissionHint(const std::vector<std::string>& devices);

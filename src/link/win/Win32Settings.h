#pragma once
// The arithmetic and tables of the Windows serial backend, apart from the calls that need a real
// port: the device control block for a line, the timeouts for a wait, what an error code means,
// and how port names are spelled and sorted. Tested under wine without a device.
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "link/LinkPort.h"

namespace qx71::win {

// Fills the line's fields of a block read from the driver (GetCommState), leaving the driver's
// own fields (buffer limits, special characters) as they were.
void ApplyLine(DCB& dcb, const LineSettings& line);

// What the driver made of the line, read back after SetCommState, where it differs from what was
// asked: "38400 bit/s". Empty when it holds the line asked for. A driver may take a rate it cannot
// make and round it; a rate more than 3 % away leaves the module deaf. Parity is not compared: a
// pseudo-terminal behind wine never reads back "parity on", and the data bits stay 8 either way.
std::string LineDifference(const DCB& held, const LineSettings& line);

// Timeouts that make a ReadFile wait at most waitMs for the first byte and return what has
// arrived then (0: return at once), and a WriteFile give up after WriteTimeoutMs.
COMMTIMEOUTS TimeoutsFor(const LineSettings& line, int waitMs);

// How long a write of this many bytes may take before the driver is taken for dead.
DWORD WriteTimeoutMs(const LineSettings& line, std::size_t bytes);

// Why CreateFileW failed on a port, from GetLastError.
OpenFailure FailureOf(DWORD error);

// "COM3", "com3", "COM3:", "\\.\COM3" and "//./COM3" -> L"\\.\COM3"; another device name ("CNCA0")
// goes in the same device namespace. Empty for something that is not a device name (a path).
std::wstring DevicePath(const std::string& device);

// "COM3", "com3:" or "\\.\COM3": a COM port by its number.
bool IsComPort(std::string_view device);

// The name a device is listed under: "COM3" for "\\.\com3"; other names unchanged.
std::string PortName(std::string_view device);

// COM ports by number (COM2 before COM10), then other names alphabetically; duplicates dropped.
void SortPortNames(std::vector<std::string>& names);

std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view utf8);

// The system's words for an error code, in UTF-8 without the trailing line break.
std::string SystemMessage(DWORD error);

}  // namespace qx71::win

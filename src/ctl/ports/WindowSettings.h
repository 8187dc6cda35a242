#pragma once
// The window's settings file read without Qt, where the window keeps it in Qt's INI format (on
// Windows: qx71tool.ini in the local application data folder). Only the subset Qt writes for
// plain values is understood: [sections], key=value lines, quoted values with backslash escapes,
// ';' comments, percent-escaped keys; whatever else is there never makes a value up.
#include <optional>
#include <string>
#include <string_view>

namespace qx71 {

// The value of key in section (the case of both ignored, as Qt does on Windows); nullopt when the
// key is not there, or when the file is damaged as Qt sees it (a line that is neither a section,
// a comment nor key=value), since the window then reads nothing from it either. Keys outside any
// section, or in [General], are in section "General".
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key);

// The window's remembered list position ([Config] ComPort, 1-based); 0 when none is remembered or
// it is no plain number.
int RememberedPositionFromIni(std::string_view text);

}  // namespace qx71

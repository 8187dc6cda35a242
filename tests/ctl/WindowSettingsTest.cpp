// The window's settings file as qx71ctl reads it without Qt on Windows: the remembered port is
// taken only where the window would take it too.
#include <gtest/gtest.h>

#include <string>

#include "ctl/ports/WindowSettings.h"

using namespace qx71;

namespace {

struct RememberedCase {
    const char* name;
    const char* ini;
    int position;
};

TEST(WindowSettings, RememberedPositionAsTheWindowReadsIt) {
    const RememberedCase cases[] = {
        {"as the window writes it", "[Config]\nComPort=2\n\n[Ports]\nCOM3=/dev/ttyUSB0\n", 2},
        {"CRLF and a byte order mark, as Notepad saves it", "\xEF\xBB\xBF[Config]\r\nComPort=3\r\n",
         3},
        {"quoted", "[Config]\nComPort=\"4\"\n", 4},
        {"blanks and a comment", "[Config]\n  ComPort =  5 ; the adapter\n", 5},
        {"the case of section and key ignored, as on Windows", "[config]\ncomport=6\n", 6},
        {"the last line wins", "[Config]\nComPort=1\nComPort=7\n", 7},
        {"nothing remembered", "[Config]\nRate=9600\n", 0},
        {"in another section", "[Ports]\nComPort=2\n", 0},
        {"outside any section", "ComPort=2\n", 0},
        {"a percent-escaped key", "[Config]\nCom%50ort=8\n", 8},
        {"not a number", "[Config]\nComPort=COM3\n", 0},
        {"negative", "[Config]\nComPort=-1\n", 0},
        {"a list", "[Config]\nComPort=1, 2\n", 0},
        {"beyond any list", "[Config]\nComPort=99999\n", 0},
        // Qt reads nothing from a damaged file: a remembered port from it would be one the window
        // does not use.
        {"a line without '='", "[Config]\nComPort=2\nCOM2 /dev/ttyUSB1\n", 0},
        {"a section left open", "[Config\nComPort=2\n", 0},
        {"empty", "", 0},
    };
    for (const RememberedCase& c : cases)
        EXPECT_EQ(RememberedPositionFromIni(c.ini), c.position) << c.name;
}

TEST(WindowSettings, QuotedValuesKeepWhatTheQuotesHold) {
    const std::string ini = "[Ports]\nCOM3=\"  a;b \\\"c\\\\ \"  \nCOM4=plain text  \n";
    EXPECT_EQ(IniValue(ini, "Ports", "COM3"), std::optional<std::string>("  a;b \"c\\ "));
    EXPECT_EQ(IniValue(ini, "Ports", "COM4"), std::optional<std::string>("plain text"));
    EXPECT_EQ(IniValue(ini, "Ports", "COM5"), std::nullopt);
    EXPECT_EQ(IniValue("[General]\nlanguage=zh\n", "General", "language"),
              std::optional<std::string>("zh"));
    EXPECT_EQ(IniValue("[Group]\nsub\\key=1\n", "Group", "sub/key"),
              std::optional<std::string>("1"));
}

}  // namespace

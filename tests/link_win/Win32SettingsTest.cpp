// What the Windows backend hands the driver, worked out without a port.
#include "link/win/Win32Settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qx71::win {
namespace {

// A block as a driver might hand it back after another program used the port: every flag set,
// flow control of every kind on, nulls stripped, reads stopped by line errors.
DCB DirtyBlock() {
    DCB dcb;
    std::memset(&dcb, 0xFF, sizeof dcb);
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    return dcb;
}

TEST(Win32Line, EightDataBitsRawAtTheRateAndFormatAsked_FlowControlOff) {
    struct Case {
        LineSettings line;
        BYTE parity;
        BYTE stopBits;
    };
    const Case cases[] = {
        {{9600, Parity::None, 1}, NOPARITY, ONESTOPBIT},
        {{43000, Parity::Even, 2}, EVENPARITY, TWOSTOPBITS},
        {{56000, Parity::Odd, 1}, ODDPARITY, ONESTOPBIT},
        {{300, Parity::Even, 1}, EVENPARITY, ONESTOPBIT},
        {{115200, Parity::None, 2}, NOPARITY, TWOSTOPBITS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.line));
        DCB dcb = DirtyBlock();
        ApplyLine(dcb, c.line);

        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.line.rate));
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(dcb.fParity, c.line.parity == Parity::None ? 0u : 1u);
        EXPECT_EQ(dcb.fBinary, 1u);
        // Zero bytes and bytes with a parity error reach the reply as they came.
        EXPECT_EQ(dcb.fNull, 0u);
        EXPECT_EQ(dcb.fErrorChar, 0u);
        EXPECT_EQ(dcb.fAbortOnError, 0u);
        EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        EXPECT_EQ(dcb.fDsrSensitivity, 0u);
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        // The driver's own settings stay as it had them.
        EXPECT_EQ(dcb.XonLim, 2048);
        EXPECT_EQ(dcb.XoffLim, 512);
        EXPECT_EQ(dcb.XonChar, 0x11);
    }
}

// A driver that takes a rate it cannot make and rounds it (wine on a pseudo-terminal turns 43000
// into 38400) must not pass for one that made it.
TEST(Win32Line, ReadBackRefusedWhereTheDriverMadeAnotherLine) {
    struct Case {
        const char* name;
        LineSettings asked;
        DWORD rate;
        BYTE byteSize;
        BYTE stopBits;
        BYTE parity;
        const char* difference;
    };
    const Case cases[] = {
        {"as asked", {43000, Parity::Even, 2}, 43000, 8, TWOSTOPBITS, EVENPARITY, ""},
        {"rounded within 3 %", {56000, Parity::None, 1}, 57600, 8, ONESTOPBIT, NOPARITY, ""},
        {"rounded down", {43000, Parity::None, 1}, 38400, 8, ONESTOPBIT, NOPARITY, "38400 bit/s"},
        {"rounded up", {56000, Parity::None, 1}, 59300, 8, ONESTOPBIT, NOPARITY, "59300 bit/s"},
        {"second stop bit dropped",
         {9600, Parity::None, 2},
         9600,
         8,
         ONESTOPBIT,
         NOPARITY,
         "1 stop bit"},
        {"seven data bits", {9600, Parity::Odd, 1}, 9600, 7, ONESTOPBIT, ODDPARITY, "7 data bits"},
        {"several",
         {19200, Parity::None, 2},
         9600,
         8,
         ONESTOPBIT,
         NOPARITY,
         "9600 bit/s, 1 stop bit"},
        // What a pseudo-terminal behind wine reads back after "even parity".
        {"parity not read back", {9600, Parity::Even, 1}, 9600, 8, ONESTOPBIT, NOPARITY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DCB held = DirtyBlock();
        ApplyLine(held, c.asked);
        EXPECT_EQ(LineDifference(held, c.asked), "");
        held.BaudRate = c.rate;
        held.ByteSize = c.byteSize;
        held.StopBits = c.stopBits;
        held.Parity = c.parity;
        EXPECT_EQ(LineDifference(held, c.asked), c.difference);
    }
}

// A read waits for its first byte at most as long as asked and returns with what has come; a wait
// of 0 (or less) only collects what is there.
TEST(Win32Timeouts, ReadWaitsAtMostTheTimeAskedForTheFirstByte) {
    struct Case {
        int waitMs;
        DWORD multiplier;
        DWORD constant;
    };
    const Case cases[] = {
        {0, 0, 0},          {-5, 0, 0},           {1, MAXDWORD, 1},
        {20, MAXDWORD, 20}, {600, MAXDWORD, 600}, {INT_MAX, MAXDWORD, static_cast<DWORD>(INT_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitMs);
        const COMMTIMEOUTS t = TimeoutsFor(LineSettings{}, c.waitMs);
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, c.multiplier);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.constant);
    }
}

// A write is given longer than its bytes take on the line, with room for an adapter to start,
// and not so long that a stuck driver holds the tool for minutes. The limit the driver applies
// (from the timeouts handed to it) is the one worked out.
TEST(Win32Timeouts, WriteLimitCoversTheLineTimeAndStaysBounded) {
    struct Case {
        LineSettings line;
        std::size_t bytes;
    };
    const Case cases[] = {
        {{9600, Parity::None, 1}, 8},   {{9600, Parity::None, 1}, 256},
        {{300, Parity::Even, 2}, 256},  {{300, Parity::None, 1}, 1},
        {{43000, Parity::Odd, 1}, 100}, {{115200, Parity::None, 1}, 256},
        {{1200, Parity::Even, 1}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.line) + ", " + std::to_string(c.bytes) + " bytes");
        const double lineMs =
            static_cast<double>(c.bytes) * BitsPerCharacter(c.line) * 1000.0 / c.line.rate;
        const DWORD limit = WriteTimeoutMs(c.line, c.bytes);
        EXPECT_GE(limit, 1.5 * lineMs + 500);
        EXPECT_LE(limit, 3.0 * lineMs + 2000);
        for (int waitMs : {0, 116}) {
            const COMMTIMEOUTS t = TimeoutsFor(c.line, waitMs);
            EXPECT_EQ(t.WriteTotalTimeoutMultiplier * c.bytes + t.WriteTotalTimeoutConstant, limit);
        }
    }
}

TEST(Win32OpenFailure, SystemErrorsToldApart) {
    struct Case {
        DWORD error;
        OpenFailure failure;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, OpenFailure::Absent},
        {ERROR_PATH_NOT_FOUND, OpenFailure::Absent},
        {ERROR_INVALID_NAME, OpenFailure::Absent},
        {ERROR_DEV_NOT_EXIST, OpenFailure::Absent},
        // How Windows answers for a port another program holds.
        {ERROR_ACCESS_DENIED, OpenFailure::InUse},
        {ERROR_SHARING_VIOLATION, OpenFailure::InUse},
        {ERROR_BUSY, OpenFailure::InUse},
        {ERROR_PRIVILEGE_NOT_HELD, OpenFailure::NoPermission},
        {ERROR_GEN_FAILURE, OpenFailure::Refused},
        {ERROR_SEM_TIMEOUT, OpenFailure::Refused},
        {ERROR_INVALID_PARAMETER, OpenFailure::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(FailureOf(c.error), c.failure);
    }
}

// COM10 and above exist only in the device namespace, so every port is opened there. Among the
// system's device names only COMn with a number is a port ("CON", "CONIN$" and "COM0" are not).
TEST(Win32PortName, DeviceNamespacePathForEverySpelling_NothingForAPath) {
    struct Case {
        const char* device;
        const wchar_t* path;
        bool comPort;
    };
    const Case cases[] = {
        {"COM3", L"\\\\.\\COM3", true},
        {"com3", L"\\\\.\\COM3", true},
        {"Com10", L"\\\\.\\COM10", true},
        {"COM3:", L"\\\\.\\COM3", true},
        {"\\\\.\\COM256", L"\\\\.\\COM256", true},
        {"\\\\.\\com12", L"\\\\.\\COM12", true},
        {"//./COM4", L"\\\\.\\COM4", true},
        {"CNCA0", L"\\\\.\\CNCA0", false},
        {"\\\\.\\CNCB0", L"\\\\.\\CNCB0", false},
        {"COM03", L"\\\\.\\COM03", false},
        {"COM0", L"\\\\.\\COM0", false},
        {"CON", L"\\\\.\\CON", false},
        {"CONIN$", L"\\\\.\\CONIN$", false},
        {"COMX", L"\\\\.\\COMX", false},
        {"/dev/ttyUSB0", L"", false},
        {"C:\\ports\\COM3", L"", false},
        {"\\\\.\\C:", L"", false},
        {"\\\\.\\", L"", false},
        {"", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(DevicePath(c.device), std::wstring(c.path));
        EXPECT_EQ(IsComPort(c.device), c.comPort);
    }
}

TEST(Win32PortName, PortsSortByNumber_OtherNamesAfter_EachOnce) {
    std::vector<std::string> names = {"COM10", "CNCB0", "COM2", "\\\\.\\com1",
                                      "CNCA0", "com2",  "COM1", "COM100"};
    SortPortNames(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"COM1", "COM2", "COM10", "COM100", "CNCA0", "CNCB0"}));
}

// The system's messages and the window's Chinese texts travel as UTF-8.
TEST(Win32Text, Utf8RoundTripAndMessagesWithoutLineBreak) {
    const std::string text =
        "25.0 \xC2\xB0"
        "C \xE6\xB8\xA9\xE5\xBA\xA6";  // "25.0 °C 温度"
    EXPECT_EQ(Wide(text), std::wstring(L"25.0 \u00B0C \u6E29\u5EA6"));
    EXPECT_EQ(Utf8(Wide(text)), text);

    const std::string message = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
    EXPECT_EQ(SystemMessage(0x2FFFFFFF), "error " + std::to_string(0x2FFFFFFF));
}

}  // namespace
}  // namespace qx71::win

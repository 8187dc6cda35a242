#include "Win32Settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>

namespace qx71::win {

namespace {

// Set aside for the driver and a USB adapter to take the first byte of a write.
constexpr DWORD kWriteStartMs = 1000;

// Milliseconds per byte a write may take: twice its time on the line, rounded up. At 9600 8N1 a
// character takes 10 / 9600 s = 1.04 ms, so 3 ms; at 300 bit/s 8E2, 12 / 300 s = 40 ms, so 80 ms.
DWORD WriteMsPerByte(const LineSettings& line) {
    const double characterMs = BitsPerCharacter(line) * 1000.0 / line.rate;
    return static_cast<DWORD>(2.0 * characterMs + 0.999);
}

// 3 for "COM3" or "com3:", nothing for another name.
std::optional<int> ComNumber(std::string_view name) {
    if (name.ends_with(':'))
        name.remove_suffix(1);
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    }
    // "COM03" is not the name of any port.
    if (name[3] == '0')
        return std::nullopt;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string_view WithoutDevicePrefix(std::string_view device) {
    if (device.starts_with("\\\\.\\") || device.starts_with("//./"))
        device.remove_prefix(4);
    return device;
}

}  // namespace

void ApplyLine(DCB& dcb, const LineSettings& line) {
    dcb.DCBlength = sizeof(DCB);
    // A plain number: any rate the driver can make, 43000 and 56000 included.
    dcb.BaudRate = static_cast<DWORD>(line.rate);
    dcb.ByteSize = 8;
    dcb.Parity = line.parity == Parity::None  ? NOPARITY
                 : line.parity == Parity::Odd ? ODDPARITY
                                              : EVENPARITY;
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != Parity::None;
    // Every byte of a frame is data: none replaced, none dropped (zero bytes are common in
    // register values), and a line error must not stop later reads until it is cleared.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // No flow control of any kind; DTR and RTS held on, as the POSIX backend raises them (some
    // adapters take their power from them).
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

std::string LineDifference(const DCB& held, const LineSettings& line) {
    std::string out;
    const auto add = [&out](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    if (held.BaudRate < line.rate * 0.97 || held.BaudRate > line.rate * 1.03)
        add(std::to_string(held.BaudRate) + " bit/s");
    if (held.ByteSize != 8)
        add(std::to_string(held.ByteSize) + " data bits");
    if (held.StopBits != (line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT))
        add(held.StopBits == ONESTOPBIT ? "1 stop bit" : "another number of stop bits");
    return out;
}

COMMTIMEOUTS TimeoutsFor(const LineSettings& line, int waitMs) {
    COMMTIMEOUTS t{};
    // MAXDWORD, MAXDWORD, n: return as soon as a byte is there, with all there is, or after n ms
    // with nothing. n must be above 0: MAXDWORD, 0, 0 is the form that returns at once.
    t.ReadIntervalTimeout = MAXDWORD;
    if (waitMs > 0) {
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<long long>(waitMs, MAXDWORD - 1));
    }
    t.WriteTotalTimeoutMultiplier = WriteMsPerByte(line);
    t.WriteTotalTimeoutConstant = kWriteStartMs;
    return t;
}

DWORD WriteTimeoutMs(const LineSettings& line, std::size_t bytes) {
    const unsigned long long ms =
        static_cast<unsigned long long>(WriteMsPerByte(line)) * bytes + kWriteStartMs;
    return static_cast<DWORD>(std::min<unsigned long long>(ms, MAXDWORD - 1));
}

OpenFailure FailureOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DEV_NOT_EXIST:
            return OpenFailure::Absent;
        // Windows answers "access denied" for a port another program holds open: ports are
        // opened exclusively, and the refusal reads the same as a lack of rights.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure::InUse;
        case ERROR_PRIVILEGE_NOT_HELD:
            return OpenFailure::NoPermission;
        default:
            return OpenFailure::Refused;
    }
}

std::wstring DevicePath(const std::string& device) {
    const std::string_view name = WithoutDevicePrefix(device);
    if (!ComNumber(name) && (name.empty() || name.find_first_of("\\/:") != std::string_view::npos))
        return {};
    return L"\\\\.\\" + Wide(PortName(name));
}

bool IsComPort(std::string_view device) {
    return ComNumber(WithoutDevicePrefix(device)).has_value();
}

std::string PortName(std::string_view device) {
    std::string_view name = WithoutDevicePrefix(device);
    if (const auto n = ComNumber(name))
        return "COM" + std::to_string(*n);
    return std::string(name);
}

void SortPortNames(std::vector<std::string>& names) {
    for (std::string& name : names)
        name = PortName(name);
    const auto key = [](const std::string& name) {
        const auto n = ComNumber(name);
        return std::make_pair(n ? *n : INT_MAX, n ? std::string() : name);
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::string Utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view words(text ? text : L"", n);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.remove_suffix(1);
    std::string out = words.empty() ? "error " + std::to_string(error) : Utf8(words);
    if (text)
        ::LocalFree(text);
    return out;
}

}  // namespace qx71::win

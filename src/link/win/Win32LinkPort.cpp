#include "Win32LinkPort.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "Win32Settings.h"

namespace qx71 {

namespace {

using win::SystemMessage;

struct OpenedHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OpenFailure failure = OpenFailure::None;
    std::string detail;
};

// The device opened for reading and writing, exclusively, unless it is missing, held by another
// program or refused; its line settings untouched.
OpenedHandle OpenHandle(const std::string& device) {
    const std::wstring path = win::DevicePath(device);
    if (path.empty())
        return {INVALID_HANDLE_VALUE, OpenFailure::Absent, "not the name of a port"};
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return {h, win::FailureOf(error), SystemMessage(error)};
    }
    return {h, OpenFailure::None, {}};
}

class Win32LinkPort : public ILinkPort {
  public:
    explicit Win32LinkPort(HANDLE h) : h_(h) {}
    ~Win32LinkPort() override { ::CloseHandle(h_); }
    Win32LinkPort(const Win32LinkPort&) = delete;
    Win32LinkPort& operator=(const Win32LinkPort&) = delete;

    // False when the driver refuses the line or makes another than was asked (see
    // LineDifference); refused() then says why.
    bool configure(const LineSettings& line) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(h_, &dcb))
            return failed(SystemMessage(::GetLastError()));
        win::ApplyLine(dcb, line);
        if (!::SetCommState(h_, &dcb))
            return failed(SystemMessage(::GetLastError()));
        DCB held{};
        held.DCBlength = sizeof held;
        if (!::GetCommState(h_, &held))
            return failed(SystemMessage(::GetLastError()));
        if (const std::string made = win::LineDifference(held, line); !made.empty())
            return failed("it made " + made);
        line_ = line;
        // The write limit follows the rate: the timeouts are set again before the next transfer.
        timeoutsSet_ = false;
        return true;
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        if (!useTimeouts(waitMs_))
            return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD sent = 0;
            const auto chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
            if (!::WriteFile(h_, bytes.data() + done, chunk, &sent, nullptr))
                return false;
            // Nothing taken within the write timeout: the driver is stuck.
            if (sent == 0)
                return false;
            done += sent;
        }
        return true;
    }

    bool read(ByteArray& into, int waitMs) override {
        if (!useTimeouts(waitMs < 0 ? 0 : waitMs))
            return false;
        std::uint8_t buf[512];
        DWORD got = 0;
        if (!::ReadFile(h_, buf, sizeof buf, &got, nullptr)) {
            // With fAbortOnError off a line error fails no read; an adapter pulled out fails every
            // call from now on (access denied, bad command, device removed, operation aborted).
            return false;
        }
        into.insert(into.end(), buf, buf + got);
        return true;
    }

    void flushInput() override { ::PurgeComm(h_, PURGE_RXCLEAR | PURGE_RXABORT); }

    const std::string& refused() const { return refused_; }

  private:
    bool failed(std::string why) {
        refused_ = std::move(why);
        return false;
    }

    // A call to the driver only when the wait or the line changed: most reads wait as the one
    // before did.
    bool useTimeouts(int waitMs) {
        if (timeoutsSet_ && waitMs == waitMs_)
            return true;
        COMMTIMEOUTS t = win::TimeoutsFor(line_, waitMs);
        if (!::SetCommTimeouts(h_, &t)) {
            timeoutsSet_ = false;
            return false;
        }
        waitMs_ = waitMs;
        timeoutsSet_ = true;
        return true;
    }

    HANDLE h_;
    LineSettings line_;
    int waitMs_ = 0;
    bool timeoutsSet_ = false;
    std::string refused_;
};

}  // namespace

OpenResult OpenWin32Port(const std::string& device, const LineSettings& line) {
    OpenResult result;
    const auto fail = [&](OpenFailure f, std::string detail) {
        result.failure = f;
        result.detail = std::move(detail);
        return std::move(result);
    };
    const OpenedHandle opened = OpenHandle(device);
    if (opened.handle == INVALID_HANDLE_VALUE)
        return fail(opened.failure, opened.detail);
    auto port = std::make_unique<Win32LinkPort>(opened.handle);
    // A name in the device namespace can be another kind of device (a printer, a volume).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(opened.handle) != FILE_TYPE_CHAR || !::GetCommState(opened.handle, &dcb))
        return fail(OpenFailure::Refused, "not a serial device");
    if (!port->configure(line)) {
        return fail(OpenFailure::Refused,
                    "the device does not accept " + Describe(line) + " (" + port->refused() + ")");
    }
    port->flushInput();
    result.port = std::move(port);
    return result;
}

OpenFailure ProbeWin32Port(const std::string& device) {
    const OpenedHandle opened = OpenHandle(device);
    if (opened.handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(opened.handle);
    return opened.failure;
}

namespace {

// The values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one per present port, its data the name.
bool PortsFromRegistry(std::vector<std::string>& names) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return false;
    // A value name can be as long as the registry allows; a port must not go missing for it.
    std::vector<wchar_t> value(16384);
    for (DWORD i = 0;; ++i) {
        DWORD valueSize = static_cast<DWORD>(value.size());
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);  // room for an end the data may lack
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, value.data(), &valueSize, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::wstring_view name(data, wcsnlen(data, dataSize / sizeof(wchar_t)));
        if (!name.empty())
            names.push_back(win::PortName(win::Utf8(name)));
    }
    ::RegCloseKey(key);
    return true;
}

// Every DOS device name that is a COM port, for a system without the registry key.
void PortsFromDosDevices(std::vector<std::string>& names) {
    std::wstring all(65536, L'\0');
    const DWORD n = ::QueryDosDeviceW(nullptr, all.data(), static_cast<DWORD>(all.size()));
    for (std::size_t at = 0; at < n && all[at] != L'\0';) {
        const std::wstring_view name(all.c_str() + at);
        const std::string utf8 = win::Utf8(name);
        if (win::IsComPort(utf8))
            names.push_back(win::PortName(utf8));
        at += name.size() + 1;
    }
}

}  // namespace

std::vector<std::string> ListWin32Ports() {
    std::vector<std::string> names;
    if (!PortsFromRegistry(names))
        PortsFromDosDevices(names);
    win::SortPortNames(names);
    return names;
}

std::uint32_t Win32Ticks::GetTickCount() {
    // The low 32 bits wrap as the interface expects; GetTickCount64 has no 49-day jump of its own.
    return static_cast<std::uint32_t>(::GetTickCount64());
}

}  // namespace qx71

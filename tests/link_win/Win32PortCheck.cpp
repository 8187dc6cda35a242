// By hand, under wine or on Windows: which serial calls a port takes, and one read from the module
// on it through the backend. Prints a line per call and per request:
//   link_win_port_check COM5 [rate]
// Exit 0 when the module answered through the backend. "hold COM5 SECONDS" keeps the port open
// through the backend that long, reading, for seeing what another program is told meanwhile and
// what a read says when the device goes away.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/Link.h"
#include "link/win/Win32LinkPort.h"
#include "link/win/Win32Settings.h"

namespace {

using namespace qx71;

void Say(const char* call, bool ok) {
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (ok)
        std::printf("%-44s ok\n", call);
    else
        std::printf("%-44s failed: error %lu, %s\n", call, error,
                    win::SystemMessage(error).c_str());
}

// Each call the backend makes, on a handle of its own, so that one refused call does not hide
// the next.
void TryEachCall(const std::string& device, const LineSettings& line) {
    const std::wstring path = win::DevicePath(device);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    Say("CreateFileW", h != INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE)
        return;
    HANDLE second = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Say("CreateFileW again while open (should fail)", second != INVALID_HANDLE_VALUE);
    if (second != INVALID_HANDLE_VALUE)
        ::CloseHandle(second);
    std::printf("%-44s %lu\n", "GetFileType (2 = character)", ::GetFileType(h));

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    Say("GetCommState", ::GetCommState(h, &dcb));
    const LineSettings tries[] = {line,
                                  {9600, Parity::None, 1},
                                  {9600, Parity::Even, 1},
                                  {9600, Parity::Odd, 2},
                                  {19200, Parity::None, 1},
                                  {43000, Parity::None, 1},
                                  {56000, Parity::None, 1}};
    for (const LineSettings& t : tries) {
        DCB want = dcb;
        win::ApplyLine(want, t);
        const std::string call = "SetCommState " + Describe(t);
        Say(call.c_str(), ::SetCommState(h, &want));
        DCB held{};
        held.DCBlength = sizeof held;
        if (::GetCommState(h, &held)) {
            std::printf("%-44s rate %lu, parity %u, stop bits %u\n", "  GetCommState after",
                        held.BaudRate, held.Parity, held.StopBits);
        }
    }
    win::ApplyLine(dcb, line);
    ::SetCommState(h, &dcb);

    for (int waitMs : {0, 200}) {
        COMMTIMEOUTS t = win::TimeoutsFor(line, waitMs);
        const std::string call = "SetCommTimeouts wait " + std::to_string(waitMs) + " ms";
        Say(call.c_str(), ::SetCommTimeouts(h, &t));
        std::uint8_t buf[64];
        DWORD got = 0;
        const ULONGLONG start = ::GetTickCount64();
        const BOOL ok = ::ReadFile(h, buf, sizeof buf, &got, nullptr);
        const ULONGLONG took = ::GetTickCount64() - start;
        const std::string read = "  ReadFile on a quiet line";
        Say(read.c_str(), ok);
        std::printf("%-44s %lu bytes after %llu ms\n", "", got, took);
    }
    // Whether a read comes back with the first bytes of a reply or waits out its time: a read of
    // two registers (station 1 from 0x0000), answered within milliseconds by a module. First with
    // the backend's timeouts, then with a 5 ms interval timeout instead, for comparison.
    COMMTIMEOUTS interval{};
    interval.ReadIntervalTimeout = 5;
    interval.ReadTotalTimeoutConstant = 1000;
    for (COMMTIMEOUTS t : {win::TimeoutsFor(line, 1000), interval}) {
        char call[64];
        std::snprintf(call, sizeof call, "  ReadFile with timeouts %lu, %lu, %lu",
                      t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                      t.ReadTotalTimeoutConstant);
        ::SetCommTimeouts(h, &t);
        const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
        DWORD sent = 0;
        Say("WriteFile a request", ::WriteFile(h, request, sizeof request, &sent, nullptr));
        std::uint8_t buf[64];
        DWORD got = 0;
        const ULONGLONG start = ::GetTickCount64();
        Say(call, ::ReadFile(h, buf, sizeof buf, &got, nullptr));
        std::printf("%-44s %lu bytes after %llu ms\n", "", got, ::GetTickCount64() - start);
        ::Sleep(300);
        ::PurgeComm(h, PURGE_RXCLEAR);
    }
    Say("PurgeComm(PURGE_RXCLEAR | PURGE_RXABORT)", ::PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT));
    DWORD errors = 0;
    COMSTAT stat{};
    Say("ClearCommError", ::ClearCommError(h, &errors, &stat));
    DWORD modem = 0;
    Say("GetCommModemStatus", ::GetCommModemStatus(h, &modem));
    Say("EscapeCommFunction(SETDTR)", ::EscapeCommFunction(h, SETDTR));
    ::CloseHandle(h);
}

// A read of two registers through the transaction layer, as qx71ctl makes it.
bool ReadThroughBackend(const std::string& device, const LineSettings& line) {
    OpenResult open = OpenWin32Port(device, line);
    if (!open.port) {
        std::printf("OpenWin32Port %s: failure %d, %s\n", Describe(line).c_str(),
                    static_cast<int>(open.failure), open.detail.c_str());
        return false;
    }
    Win32Ticks ticks;
    Link link(*open.port, ticks, line);
    link.trace = [](bool sent, std::span<const std::uint8_t> bytes) {
        std::printf("  %s", sent ? "sent    " : "received");
        for (std::uint8_t b : bytes)
            std::printf(" %02X", b);
        std::printf("\n");
    };
    const ULONGLONG start = ::GetTickCount64();
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    const Transaction t = link.request(request);
    std::printf("request read 2 registers: status %d after %llu ms, %d attempts %s\n",
                static_cast<int>(t.status), ::GetTickCount64() - start, t.attempts,
                t.detail.c_str());
    link.finish();
    return t.status == LinkStatus::Ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_win_port_check COMn [rate]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (std::string(argv[1]) == "hold" && argc > 3) {
        const OpenResult open = OpenWin32Port(argv[2], LineSettings{});
        std::printf("holding %s: %s\n", argv[2], open.port ? "open" : open.detail.c_str());
        if (!open.port)
            return 1;
        // Reading all the while, to see what a read says when the device goes (the far end of a
        // pseudo-terminal closed, an adapter pulled out).
        const ULONGLONG end = ::GetTickCount64() + std::atoi(argv[3]) * 1000ULL;
        int reads = 0;
        int quick = 0;  // reads that came back empty well before their time
        while (::GetTickCount64() < end) {
            ByteArray got;
            const ULONGLONG start = ::GetTickCount64();
            ++reads;
            if (!open.port->read(got, 500)) {
                const DWORD error = ::GetLastError();
                std::printf("read %d failed: error %lu, %s\n", reads, error,
                            win::SystemMessage(error).c_str());
                return 1;
            }
            quick += got.empty() && ::GetTickCount64() - start < 400;
        }
        std::printf("%d reads of at most 500 ms, none failed; %d came back empty at once\n", reads,
                    quick);
        return 0;
    }
    LineSettings line;
    if (argc > 2)
        line.rate = std::atoi(argv[2]);
    TryEachCall(argv[1], line);
    std::printf("ports listed:");
    for (const std::string& name : ListWin32Ports())
        std::printf(" %s", name.c_str());
    std::printf("\n");
    return ReadThroughBackend(argv[1], line) ? 0 : 1;
}

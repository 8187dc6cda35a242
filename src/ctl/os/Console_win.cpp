// windows.h first: the headers after it need its definitions.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ctl/os/Console.h"
#include "ctl/os/Utf8_win.h"

namespace qx71::os {

namespace {

std::atomic<bool> gStopRaised{false};

// Set with the flag, so that waits end at once.
HANDLE StopEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Set when the last scope that catches stops goes: the unit at hand is finished.
HANDLE ScopeGoneEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

UINT gConsoleOutputCp = 0;

void RestoreConsoleOutputCp() {
    ::SetConsoleOutputCP(gConsoleOutputCp);
}

// Runs on a thread of its own that the system starts.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    gStopRaised = true;
    ::SetEvent(StopEvent());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns, or after five seconds: the unit at hand
        // gets what is left of them to finish and be recorded.
        ::WaitForSingleObject(ScopeGoneEvent(), 4500);
    }
    return TRUE;
}

class ConsoleHandlerScope : public Scope {
  public:
    ConsoleHandlerScope() {
        gStopRaised = false;
        ::ResetEvent(StopEvent());
        ::ResetEvent(ScopeGoneEvent());
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    ~ConsoleHandlerScope() override {
        ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        ::SetEvent(ScopeGoneEvent());
    }
};

class NoScope : public Scope {};

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A line typed into the console, read only once a key that types something is waiting, so that
// the wait stays bounded; Ctrl+C ends the read itself.
Input ReadConsoleLine(HANDLE h, std::string& into, int waitMs) {
    if (::WaitForSingleObject(h, static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0)
        return Input::Nothing;
    INPUT_RECORD events[64];
    DWORD count = 0;
    if (!::PeekConsoleInputW(h, events, 64, &count))
        return Input::End;
    bool typed = false;
    for (DWORD i = 0; i < count && !typed; ++i)
        typed = events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown &&
                events[i].Event.KeyEvent.uChar.UnicodeChar != 0;
    if (!typed) {
        // Focus, mouse, key releases: nothing a line is made of, and they keep the handle
        // signalled.
        ::ReadConsoleInputW(h, events, count, &count);
        return Input::Nothing;
    }
    wchar_t line[256];
    DWORD n = 0;
    if (!::ReadConsoleW(h, line, 256, &n, nullptr) || n == 0)
        return Input::Nothing;  // Ctrl+C; the caller sees the stop
    if (line[0] == L'\x1a')
        return Input::End;  // Ctrl+Z, the console's end of input
    into.append(Utf8(std::wstring_view(line, n)));
    return Input::Data;
}

}  // namespace

void PrepareConsole() {
    const UINT previous = ::GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;  // no console, or already UTF-8
    gConsoleOutputCp = previous;
    std::atexit(RestoreConsoleOutputCp);
}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i)
        out.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

bool IsTerminal(std::FILE* stream) {
    return IsConsole(HandleOf(::_fileno(stream)));
}

bool IsTerminalFd(int fd) {
    return IsConsole(HandleOf(fd));
}

std::unique_ptr<Scope> CatchStopSignals() {
    return std::make_unique<ConsoleHandlerScope>();
}

const std::atomic<bool>& StopRaised() {
    return gStopRaised;
}

bool StopEndedInput() {
    if (gStopRaised)
        return true;
    if (!IsTerminalFd(0))
        return false;
    return ::WaitForSingleObject(StopEvent(), 300) == WAIT_OBJECT_0;
}

void SleepUntilSteadyMs(long long ms) {
    using namespace std::chrono;
    while (!gStopRaised) {
        const long long now =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        if (now >= ms)
            return;
        ::WaitForSingleObject(StopEvent(), static_cast<DWORD>(std::min(ms - now, 60000LL)));
    }
}

std::unique_ptr<Scope> IgnoreBrokenPipe() {
    return std::make_unique<NoScope>();
}

Input ReadInput(int fd, std::string& into, int waitMs) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return Input::End;
    if (IsConsole(h))
        return ReadConsoleLine(h, into, waitMs);
    char chunk[256];
    DWORD n = 0;
    if (::GetFileType(h) == FILE_TYPE_PIPE) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
                return Input::End;  // the writer has gone
            // A pipe that cannot be looked into (wine's view of a Unix pipe) is read as a file
            // is: the wait for it is not bounded, but its lines still come.
            waiting = sizeof chunk;
        } else if (waiting == 0) {
            ::WaitForSingleObject(StopEvent(), static_cast<DWORD>(std::min(waitMs, 50)));
            return Input::Nothing;
        }
        if (!::ReadFile(h, chunk, std::min<DWORD>(waiting, sizeof chunk), &n, nullptr) || n == 0)
            return Input::End;
    } else if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr) || n == 0) {
        return Input::End;  // a file, or NUL
    }
    into.append(chunk, n);
    return Input::Data;
}

}  // namespace qx71::os

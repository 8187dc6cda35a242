/*
 * Creates, extends and locates the audit log through the Windows API. Paths arrive as UTF-8 and
 * are widened before use, and environment values leave as UTF-8. CreateWithHeader has to come
 * before AppendLine, which opens only a file that exists. Both report success only after the data
 * is flushed, and give the reason for a failure in why.
 */
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "audit/AuditFile.h"

namespace qx71::audit::os {
namespace {

// Reads the calling thread's latest error code, so it has to run before another API call,
// CloseHandle included, can replace it.
std::string LastError() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

// An environment variable as UTF-8: the narrow getenv gives the ANSI code page, in which a user
// or folder named in another script arrives as question marks.
std::string Environment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    // Unset and empty variables both come back as an empty string.
    if (!value || !value[0])
        return {};
    const int wide = static_cast<int>(std::wcslen(value));
    // The first call only measures. The explicit length leaves the terminating null out, so out
    // holds just the text: "é" is one wide character and two bytes.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value, wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value, wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

bool MakeFolders(const std::string& path, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(path), error);
    // The error code decides, not the return value, which is also false when the folders were
    // already there.
    if (error)
        why = path + ": " + error.message();
    return !error;
}

// CREATE_NEW makes the file only where none is, so one header starts a log.
bool CreateWithHeader(const std::string& path, const std::string& header, std::string& why) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A log that is already there counts as success and keeps its content.
        if (::GetLastError() == ERROR_FILE_EXISTS)
            return true;
        why = LastError();
        return false;
    }
    DWORD written = 0;
    const bool ok =
        ::WriteFile(h, header.data(), static_cast<DWORD>(header.size()), &written, nullptr) &&
        written == header.size() && ::FlushFileBuffers(h);
    if (!ok)
        why = LastError();
    ::CloseHandle(h);
    return ok;
}

// FILE_APPEND_DATA alone: every write goes to the end in one piece.
bool AppendLine(const std::string& path, const std::string& line, std::string& why) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    // OPEN_EXISTING makes a missing log an error instead of starting one without a header. The
    // share flags let other programs read and append while this handle is open.
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = LastError();
        return false;
    }
    DWORD written = 0;
    const bool ok =
        ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size() && ::FlushFileBuffers(h);
    if (!ok)
        why = LastError();
    ::CloseHandle(h);
    return ok;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

std::string LoginName() {
    return Environment(L"USERNAME");
}

std::string HostName() {
    return Environment(L"COMPUTERNAME");
}

std::string DefaultLogPath() {
    const std::string local = Environment(L"LOCALAPPDATA");
    // An empty result tells the caller that no place is known; without the check the path would
    // start at the root of the current drive.
    return local.empty() ? std::string() : local + "\\qx71tool\\audit.log";
}

}  // namespace qx71::audit::os

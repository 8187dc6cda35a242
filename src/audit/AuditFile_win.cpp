#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "audit/AuditFile.h"

namespace qx71::audit::os {
namespace {

std::string LastError() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

bool MakeFolders(const std::string& path, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(path), error);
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
    const char* user = std::getenv("USERNAME");
    return user ? user : std::string();
}

std::string HostName() {
    const char* host = std::getenv("COMPUTERNAME");
    return host ? host : std::string();
}

std::string DefaultLogPath() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local && local[0] ? std::string(local) + "\\qx71tool\\audit.log" : std::string();
}

}  // namespace qx71::audit::os

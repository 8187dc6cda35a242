/*
 * Opens, replaces, syncs and locks files through Win32 calls, with paths converted from UTF-8 on
 * the way in. OpenRegularFile checks a raw handle first, then wraps it in a descriptor and a
 * stream, each layer taking over ownership of the one below. ReplaceWith stays on raw handles
 * throughout: it writes a second file, flushes and closes it, and only then moves it over the
 * target. Locking works on the handle beneath the stream and covers the whole file range.
 */
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctl/os/Files.h"
#include "ctl/os/Utf8_win.h"

namespace qx71::os {

namespace {

std::string NotRegularReason(const std::string& path) {
    return path + " is not a regular file (a folder, a pipe or a device)";
}

// Whether the open handle is a file on a disk, not a folder, a pipe or a device (NUL, CON, COM1).
bool IsRegular(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string OpenErrorText(DWORD code) {
    // A spreadsheet holds the files it shows this way.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return "it is open in another program, which keeps others out (close it there)";
    return ErrorText(code);
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& reason) {
    const bool append = use == FileUse::AppendOrMake;
    const std::wstring wide = Wide(path);
    // Asked first because CreateFileW refuses a folder with a plain access error, which would not
    // tell the user what is wrong.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = NotRegularReason(path);
        return nullptr;
    }
    // Sharing lets other runs open the same file at the same time; LockFile is what makes them
    // take turns. Deletion is not shared, so the file cannot be removed or renamed while it is
    // open.
    HANDLE h = ::CreateFileW(wide.c_str(), append ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             append ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = OpenErrorText(::GetLastError());
        return nullptr;
    }
    if (!IsRegular(h)) {
        ::CloseHandle(h);
        reason = NotRegularReason(path);
        return nullptr;
    }
    // From here on the descriptor owns h, and after _fdopen the stream owns the descriptor. Each
    // failure below therefore closes only the outermost layer; closing h as well would close it
    // twice.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                     append ? _O_APPEND | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        reason = std::strerror(errno);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, append ? "a+b" : "rb");
    if (!f) {
        reason = std::strerror(errno);
        ::_close(fd);
    }
    return f;
}

std::string NotRegularFile(const std::string& path) {
    // Access 0 asks for attributes only, so a file that another program holds open can still be
    // examined. Without the backup flag a folder could not be opened at all and would pass as
    // missing.
    HANDLE h =
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const bool regular = IsRegular(h);
    ::CloseHandle(h);
    return regular ? std::string() : NotRegularReason(path);
}

bool FileHasBytes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The size comes in two 32-bit halves: a file of exactly 4 GiB has a low half of 0 and a high
    // half of 1, so both are tested.
    return ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) &&
           (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

std::FILE* OpenForWriting(const std::string& path) {
    return ::_wfopen(Wide(path).c_str(), L"wb");
}

bool SyncToDisk(std::FILE* file) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h);
}

// NTFS keeps its names in its journal, and a folder cannot be flushed without administrator
// rights: the rename below is written through instead.
bool SyncFolderOf(const std::string&) {
    return true;
}

Replaced ReplaceWith(const std::string& path, const std::string& text) {
    const std::wstring target = Wide(path);
    const std::wstring temp = Wide(path + ".part");
    // Share mode 0 keeps others out of the half-written file; a second run that replaces the same
    // path meanwhile gets Failed.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Replaced::Failed;  // a folder of that name is left alone
    if (!IsRegular(h)) {
        ::CloseHandle(h);
        return Replaced::Failed;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so the text goes out in pieces of at most 1 MiB: 2.5
        // MiB makes two full pieces and a half one.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        // A write that takes 0 bytes counts as a failure; otherwise the loop would never end.
        written = ::WriteFile(h, text.data() + done, chunk, &n, nullptr) && n > 0;
        done += n;
    }
    // The text is on the disk before its name points at it.
    const bool synced = ::FlushFileBuffers(h);
    // The handle must be closed before the move, as its share mode would block the rename.
    // CloseHandle stands first in the condition so that it runs even when the flush failed.
    Replaced result = !::CloseHandle(h) || !synced ? Replaced::FailedAtClose
                      : written                    ? Replaced::Yes
                                                   : Replaced::Failed;
    if (result == Replaced::Yes &&
        !::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = Replaced::Failed;
    if (result != Replaced::Yes)
        ::DeleteFileW(temp.c_str());
    return result;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

std::string LastFileError() {
    return std::strerror(errno);
}

bool LockFile(std::FILE* file, int waitMs) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    for (int waited = 0;; waited += 50) {
        OVERLAPPED at{};
        // The zeroed OVERLAPPED starts the range at offset 0, and the two MAXDWORD halves stretch
        // it past any real file end, so bytes appended later are covered too. UnlockFile has to
        // name exactly the same range.
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &at))
            return true;
        // Only a lock held elsewhere is worth waiting for; other errors end the wait at once.
        if (::GetLastError() != ERROR_LOCK_VIOLATION || waited >= waitMs)
            return false;
        ::Sleep(50);
    }
}

void UnlockFile(std::FILE* file) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace qx71::os

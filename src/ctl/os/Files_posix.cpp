/*
 * Opens, replaces, syncs and locks files through POSIX calls. Opening and replacing share
 * OpenRegular, which checks the descriptor it has just opened and not the path, so the file cannot
 * be swapped between check and use. ReplaceWith builds the new content under a second name, then
 * syncs, closes and renames it, in that order. Failures leave their cause in errno, which the next
 * call may overwrite.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ctl/os/Files.h"

namespace qx71::os {

namespace {

std::string NotRegularReason(const std::string& path) {
    return path + " is not a regular file (a folder, a pipe or a device)";
}

// Opens without waiting on a pipe with no other end, and only a regular file: the caller's
// reads and writes could otherwise block forever or go nowhere. -1 with reason set otherwise.
int OpenRegular(const std::string& path, int flags, std::string& reason) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Opening a folder for writing fails with EISDIR; opened for reading it succeeds, and the
        // fstat check below refuses it. Both give the same sentence.
        reason = errno == EISDIR ? NotRegularReason(path) : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = NotRegularReason(path);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string FolderOf(const std::string& path) {
    // "out/a.csv" gives "out", "a.csv" gives "." and "/a.csv" gives "/", since cutting at slash 0
    // would leave an empty name.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& reason) {
    const bool append = use == FileUse::AppendOrMake;
    const int fd = OpenRegular(path, append ? O_RDWR | O_CREAT | O_APPEND : O_RDONLY, reason);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, append ? "a+b" : "rb");
    if (!f) {
        // Taken before close, which may change errno. Once fdopen succeeds the stream owns fd, so
        // only this branch closes it.
        reason = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

std::string NotRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return NotRegularReason(path);
}

bool FileHasBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::FILE* OpenForWriting(const std::string& path) {
    return std::fopen(path.c_str(), "wb");
}

bool SyncToDisk(std::FILE* file) {
    // EINVAL means that this kind of file cannot be synced, which is not counted as a refusal.
    return ::fsync(::fileno(file)) == 0 || errno == EINVAL;
}

// A new or renamed name is on the disk only once its folder is.
bool SyncFolderOf(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

Replaced ReplaceWith(const std::string& path, const std::string& text) {
    // In the same folder as path, so that the rename stays within one file system and swaps the
    // name in one step.
    const std::string temp = path + ".part";
    std::string reason;
    const int fd = OpenRegular(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, reason);
    if (fd < 0)
        return Replaced::Failed;  // a folder or a pipe of that name is left alone
    bool written = true;
    // write may take less than it is given: if 4096 of 10000 bytes go out, the next turn offers
    // the other 5904. Empty text skips the loop and still counts as written.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The text is on the disk before its name points at it, and the name before we say so.
    const bool synced = ::fsync(fd) == 0;
    // close comes first in the condition so that it runs whatever fsync said. A failed sync or
    // close is reported as FailedAtClose even when a write had failed too.
    Replaced result = ::close(fd) != 0 || !synced ? Replaced::FailedAtClose
                      : written                   ? Replaced::Yes
                                                  : Replaced::Failed;
    if (result == Replaced::Yes &&
        (std::rename(temp.c_str(), path.c_str()) != 0 || !SyncFolderOf(path)))
        result = Replaced::Failed;
    if (result != Replaced::Yes)
        ::unlink(temp.c_str());
    return result;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::string LastFileError() {
    return std::strerror(errno);
}

bool LockFile(std::FILE* file, int waitMs) {
    const int fd = ::fileno(file);
    // Tries first and sleeps after: waitMs 0 means a single try, and 100 means tries at 0, 50 and
    // 100 ms. A signal counts as one more turn, not as a failure.
    for (int waited = 0;; waited += 50) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void UnlockFile(std::FILE* file) {
    ::flock(::fileno(file), LOCK_UN);
}

}  // namespace qx71::os

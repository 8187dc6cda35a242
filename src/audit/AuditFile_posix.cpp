#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "audit/AuditFile.h"
#include "audit/AuditLog.h"

namespace qx71::audit::os {
namespace {

// The whole text in one write(): O_APPEND puts it at the end in one piece.
bool WriteOnce(int fd, const std::string& text) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    return n == static_cast<ssize_t>(text.size());
}

}  // namespace

bool MakeFolders(const std::string& path, std::string& why) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The header goes into a file of this process' own, which is then linked under the log's name:
// two programs that start a log together leave one header, and no line lands in front of it.
bool CreateWithHeader(const std::string& path, const std::string& header, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return true;  // there, or in the way: the append says which
    const std::string temp = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = WriteOnce(fd, header) && ::fsync(fd) == 0;
    ::close(fd);
    bool ok = written;
    if (!written)
        why = "the header could not be written";
    else if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        ok = false;
    }
    ::unlink(temp.c_str());
    return ok;
}

bool AppendLine(const std::string& path, const std::string& line, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool ok = WriteOnce(fd, line) && ::fsync(fd) == 0;
    if (!ok)
        why = std::strerror(errno);
    ::close(fd);
    return ok;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::string LoginName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"))
        return user;
    return std::to_string(::geteuid());
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string DefaultLogPath() {
    return LogPathFrom(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

}  // namespace qx71::audit::os

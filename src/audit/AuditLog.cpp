#include "audit/AuditLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qx71::audit {
namespace {

// A value is one field of one line.
std::string Field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return out.empty() ? "-" : out;
}

// mkdir -p, folders only the user reads (the state folder's mode by convention).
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

// The whole text in one write(): O_APPEND puts it at the end in one piece.
bool WriteOnce(int fd, const std::string& text) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    return n == static_cast<ssize_t>(text.size());
}

// A new log starts with its header. The header goes into a file of this process' own, which is
// then linked under the log's name: two programs that start a log together leave one header, and
// no line lands in front of it.
bool CreateWithHeader(const std::string& path, std::string& why) {
    const std::string temp = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = WriteOnce(fd, HeaderLine()) && ::fsync(fd) == 0;
    ::close(fd);
    bool ok = written;
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        ok = false;
    } else if (!written) {
        why = "the header could not be written";
    }
    ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::string Refused(int exceptionCode) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "refused: exception %02X", exceptionCode & 0xFF);
    return buf;
}

const std::vector<std::string_view>& Columns() {
    static const std::vector<std::string_view> columns = {
        "time",    "user",     "host",      "program", "version", "port",  "device",
        "station", "hardware", "parameter", "old",     "new",     "result"};
    return columns;
}

std::string HeaderLine() {
    std::string line;
    for (std::string_view c : Columns())
        line += (line.empty() ? "" : "\t") + std::string(c);
    return line + "\n";
}

std::string FormatLine(const Entry& e) {
    const std::string fields[] = {e.time,     e.user,      e.host,     e.program,
                                  e.version,  e.port,      e.device,   std::to_string(e.station),
                                  e.hardware, e.parameter, e.oldValue, e.newValue,
                                  e.result};
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : "\t") + Field(f);
    return line + "\n";
}

std::vector<std::string> SplitLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        fields.emplace_back(line.substr(from, tab - from));
        if (tab == std::string_view::npos)
            return fields;
        from = tab + 1;
    }
}

std::string NowIso() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +0100 -> +01:00
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms % 1000), zone,
                  zone + 3);
    return out;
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
        return "-";
    return name;
}

std::string LogPathFrom(const char* xdgStateHome, const char* home) {
    // A relative XDG path is to be ignored, as if unset.
    if (xdgStateHome && xdgStateHome[0] == '/')
        return std::string(xdgStateHome) + "/qx71tool/audit.log";
    if (home && home[0] != '\0')
        return std::string(home) + "/.local/state/qx71tool/audit.log";
    return {};
}

std::string DefaultLogPath() {
    return LogPathFrom(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

Log::Log(std::string path, std::string program, std::string version, Warn warn)
    : path_(std::move(path)),
      program_(std::move(program)),
      version_(std::move(version)),
      warn_(std::move(warn)) {}

void Log::append(Entry e) {
    if (path_.empty()) {
        fail("neither XDG_STATE_HOME nor HOME is set");
        return;
    }
    if (e.time.empty())
        e.time = NowIso();
    if (e.user.empty())
        e.user = LoginName();
    if (e.host.empty())
        e.host = HostName();
    if (e.program.empty())
        e.program = program_;
    if (e.version.empty())
        e.version = version_;

    std::string why;
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path_.substr(0, slash), why)) {
        fail(why);
        return;
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT && !CreateWithHeader(path_, why)) {
        fail(why);
        return;
    }
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(std::strerror(errno));
        return;
    }
    const bool ok = WriteOnce(fd, FormatLine(e)) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok)
        fail(std::strerror(error));
}

void Log::fail(const std::string& why) {
    if (warned_)
        return;
    warned_ = true;
    if (warn_)
        warn_(program_ + ": cannot append to the audit log " +
              (path_.empty() ? std::string("(no path)") : path_) + " (" + why +
              "); the writes go ahead unlogged, make its folder writable or set XDG_STATE_HOME");
}

}  // namespace qx71::audit

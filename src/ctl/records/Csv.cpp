#include "ctl/records/Csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace qx71 {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string NotRegularReason(const std::string& path) {
    return path + " is not a regular file (a folder, a pipe or a device)";
}

// Opens without waiting on a pipe with no other end, and only a regular file: the caller's
// reads and writes could otherwise block forever or go nowhere. -1 with reason set otherwise.
int OpenRegular(const std::string& path, int flags, std::string& reason) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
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
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

}  // namespace

std::string NotRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return NotRegularReason(path);
}

std::string CsvField(std::string_view text) {
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back(',');
        out.append(CsvField(fields[i]));
    }
    out.append("\r\n");
    return out;
}

bool SplitCsvLine(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',')
                return false;
        } else {
            const std::size_t comma = std::min(line.find(',', i), line.size());
            field = std::string(line.substr(i, comma - i));
            i = comma;
        }
        fields.push_back(std::move(field));
        if (i >= line.size())
            return true;
        ++i;  // the comma
    }
}

CsvFile::~CsvFile() {
    if (file_)
        std::fclose(file_);
}

std::string CsvFile::open(const std::string& path, const std::vector<std::string>& header) {
    path_ = path;
    std::string reason;
    const int fd = OpenRegular(path, O_RDWR | O_CREAT | O_APPEND, reason);
    if (fd < 0)
        return reason.starts_with(path) ? reason : "cannot open " + path + ": " + reason;
    std::FILE* f = ::fdopen(fd, "a+b");
    if (!f) {
        ::close(fd);
        return "cannot open " + path + ": " + std::strerror(errno);
    }
    std::string first;
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f))
        first += static_cast<char>(c);
    file_ = f;
    std::string expected = CsvRow(header);
    expected.resize(expected.size() - 2);  // without CRLF
    if (first.empty()) {
        std::string e = write(std::string(kBom) + CsvRow(header));
        if (e.empty() && !SyncFolderOf(path))
            e = "cannot write " + path + ": its folder cannot be synced to the disk";
        return e;
    }
    if (first.starts_with(kBom))
        first.erase(0, kBom.size());
    if (first.ends_with('\r'))
        first.pop_back();
    if (first != expected) {
        std::fclose(file_);
        file_ = nullptr;
        return path + " holds other columns; choose a new file";
    }
    return {};
}

std::string CsvFile::append(const std::vector<std::string>& row) {
    return write(CsvRow(row));
}

std::string CsvFile::write(const std::string& text) {
    if (!file_)
        return path_ + " is not open";
    std::fseek(file_, 0, SEEK_END);
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        return "cannot write " + path_ + ": " + std::strerror(errno);
    if (::fsync(::fileno(file_)) != 0 && errno != EINVAL)
        return "cannot write " + path_ + " to the disk: " + std::strerror(errno);
    return {};
}

std::string ReadTextFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    std::string reason;
    const int fd = OpenRegular(path, O_RDONLY, reason);
    if (fd < 0)
        return reason.starts_with(path) ? reason : "cannot read " + path + ": " + reason;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    char buf[65536];
    while (text.size() <= limit) {
        const std::size_t n = std::fread(buf, 1, std::min(sizeof buf, limit + 1 - text.size()), f);
        if (n == 0)
            break;
        text.append(buf, n);
    }
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        return "cannot read " + path + ": " + std::strerror(errno);
    return {};
}

WriteResult WriteTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return WriteResult::Failed;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0)
        return WriteResult::FailedAtClose;
    return written ? WriteResult::Written : WriteResult::Failed;
}

WriteResult ReplaceTextFile(const std::string& path, const std::string& text) {
    // Never renamed over a pipe or a device, which the caller did not mean as a file.
    if (!NotRegularFile(path).empty())
        return WriteResult::Failed;
    const std::string temp = path + ".part";
    std::string reason;
    const int fd = OpenRegular(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, reason);
    if (fd < 0)
        return WriteResult::Failed;  // a folder or a pipe of that name is left alone
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The text is on the disk before its name points at it, and the name before we say so.
    const bool synced = ::fsync(fd) == 0;
    WriteResult result = ::close(fd) != 0 || !synced ? WriteResult::FailedAtClose
                         : written                   ? WriteResult::Written
                                                     : WriteResult::Failed;
    if (result == WriteResult::Written &&
        (std::rename(temp.c_str(), path.c_str()) != 0 || !SyncFolderOf(path)))
        result = WriteResult::Failed;
    if (result != WriteResult::Written)
        ::unlink(temp.c_str());
    return result;
}

long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string IsoTime(long long epochMs) {
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +0100
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(epochMs % 1000), zone,
                  zone + 3);
    return out;
}

}  // namespace qx71

/*
 * Writes and reads CSV records and whole text files, and gives the time stamps for them. CsvFile
 * is opened first, which writes or checks the header, and then takes rows through append; both go
 * through write, which brings each piece to the disk before it returns. Functions that return a
 * string give an error message, empty on success, while the whole-file writers return a
 * WriteResult.
 */
#include "ctl/records/Csv.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "ctl/os/Files.h"

namespace qx71 {

namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding. It is written
// once, at the start of a new file.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::string NotRegularFile(const std::string& path) {
    return os::NotRegularFile(path);
}

// A quote inside is doubled: 5" pipe becomes "5"" pipe". Blanks at either end also call for
// quotes, since some readers would trim them.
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

// The line must come without its line end, which would otherwise stay in the last field. False
// means a quote left open or text after a closing quote; fields then holds only what was split
// before it. An empty line gives one empty field.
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
            // Without a further comma find returns npos, which min turns into the end of the line.
            const std::size_t comma = std::min(line.find(',', i), line.size());
            field = std::string(line.substr(i, comma - i));
            i = comma;
        }
        fields.push_back(std::move(field));
        // Tested before the comma is skipped, so "a," goes round once more and gives a second,
        // empty field.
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
    std::FILE* f = os::OpenRegularFile(path, os::FileUse::AppendOrMake, reason);
    // Some reasons already begin with the path; those are used as they are, so it is not named
    // twice.
    if (!f)
        return reason.starts_with(path) ? reason : "cannot open " + path + ": " + reason;
    std::string first;
    std::rewind(f);
    // c is an int so that EOF stays distinct from the byte 0xFF.
    for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f))
        first += static_cast<char>(c);
    // Set before the header is written, because write works on file_.
    file_ = f;
    std::string expected = CsvRow(header);
    expected.resize(expected.size() - 2);  // without CRLF
    // Nothing in the first line: the header goes in. The folder is synced too, since on many
    // systems a new file's entry can be lost in a crash even when its content was synced.
    if (first.empty()) {
        std::string e = write(std::string(kBom) + CsvRow(header));
        if (e.empty() && !os::SyncFolderOf(path))
            e = "cannot write " + path + ": its folder cannot be synced to the disk";
        return e;
    }
    if (first.starts_with(kBom))
        first.erase(0, kBom.size());
    if (first.ends_with('\r'))
        first.pop_back();
    // Compared as text, so names, order and quoting must all match. On a mismatch the file is
    // closed, and a later append reports that it is not open.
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
    // C requires a positioning call between reading and writing on one stream, and open has just
    // read the first line.
    std::fseek(file_, 0, SEEK_END);
    // The flush hands the data to the system and the sync below brings it to the disk; the sync
    // alone would miss what is still in the stream's buffer.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        return "cannot write " + path_ + ": " + os::LastFileError();
    if (!os::SyncToDisk(file_))
        return "cannot write " + path_ + " to the disk: " + os::LastFileError();
    return {};
}

// Reads up to one byte past the limit, so the caller can see that a file is too long: with a limit
// of 10, a file of 20 bytes gives 11. That case is not reported as an error.
std::string ReadTextFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    std::string reason;
    std::FILE* f = os::OpenRegularFile(path, os::FileUse::Read, reason);
    if (!f)
        return reason.starts_with(path) ? reason : "cannot read " + path + ": " + reason;
    char buf[65536];
    while (text.size() <= limit) {
        const std::size_t n = std::fread(buf, 1, std::min(sizeof buf, limit + 1 - text.size()), f);
        if (n == 0)
            break;
        text.append(buf, n);
    }
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        return "cannot read " + path + ": " + os::LastFileError();
    return {};
}

// The file is closed even after a short write, and a failure at the close takes precedence in the
// result.
WriteResult WriteTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = os::OpenForWriting(path);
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
    switch (os::ReplaceWith(path, text)) {
        case os::Replaced::Yes:
            return WriteResult::Written;
        case os::Replaced::FailedAtClose:
            return WriteResult::FailedAtClose;
        case os::Replaced::Failed:
            break;
    }
    return WriteResult::Failed;
}

// Wall-clock time, which can jump when the system clock is set, so it suits time stamps and not
// measured intervals.
long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 1700000000123 in a zone one hour ahead of UTC gives 2023-11-14T23:13:20.123+01:00. The zone
// comes as +0100 and is cut into its first three characters and the two after them to set the
// colon. Expects a time from 1970 on, as a negative one would give a negative remainder.
std::string IsoTime(long long epochMs) {
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    const std::tm local = os::LocalTime(seconds);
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

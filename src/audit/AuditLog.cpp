/*
 * Turns audit entries into tab-separated lines and appends them to a log file. Log::append fills
 * the fields left empty, has FormatLine build the line and hands it to the os functions, which
 * make the folder, create the file with its header and add the line, in that order. A step that
 * fails ends in Log::fail, which warns once per Log object. Columns and FormatLine each hold the
 * field order, so a change to one needs the same change in the other.
 */
#include "audit/AuditLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "audit/AuditFile.h"

namespace qx71::audit {
namespace {

// A value is one field of one line.
std::string Field(std::string_view text) {
    // A tab left in a value would shift the later columns and a line break would split the entry,
    // so each becomes one blank and the length stays the same.
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    // SplitLine gives this dash back as it stands, not as an empty string.
    return out.empty() ? "-" : out;
}

}  // namespace

std::string Refused(int exceptionCode) {
    char buf[32];
    // The mask keeps the code to two digits, so the text is 21 characters long and fits the
    // buffer: 2 gives "refused: exception 02".
    std::snprintf(buf, sizeof buf, "refused: exception %02X", exceptionCode & 0xFF);
    return buf;
}

const std::vector<std::string_view>& Columns() {
    static const std::vector<std::string_view> columns = {
        "time", "user", "host", "program", "version", "port", "device", "station", "hardware",
        "parameter", "old", "new", "result",
        // Added later at the end, so that readers of the first columns read on.
        "operator", "certificate"};
    return columns;
}

std::string HeaderLine() {
    std::string line;
    for (std::string_view c : Columns()) {
        if (!line.empty())
            line += '\t';
        line += c;
    }
    return line + "\n";
}

std::string FormatLine(const Entry& e) {
    // The order must match Columns, since nothing else ties a value to its heading.
    const std::string fields[] = {
        e.time,     e.user,         e.host,       e.program,
        e.version,  e.port,         e.device,     std::to_string(e.station),
        e.hardware, e.parameter,    e.oldValue,   e.newValue,
        e.result,   e.operatorName, e.certificate};
    std::string line;
    for (const std::string& f : fields) {
        // Field returns at least "-", so the line is empty only before the first field, and 15
        // fields get 14 tabs.
        if (!line.empty())
            line += '\t';
        line += Field(f);
    }
    return line + "\n";
}

std::vector<std::string> SplitLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        // For the last field tab is npos, and substr cuts the oversized length to what is left. An
        // empty line gives one empty field.
        fields.emplace_back(line.substr(from, tab - from));
        if (tab == std::string_view::npos)
            return fields;
        from = tab + 1;
    }
}

std::string NowIso() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds and milliseconds both come from this one reading, so they belong to the same
    // instant.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm local = os::LocalTime(seconds);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +0100 -> +01:00
    char out[64];
    // The zone "+0100" is cut in two: %.3s takes "+01" and zone + 3 points at "00".
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms % 1000), zone,
                  zone + 3);
    return out;
}

std::string LoginName() {
    return os::LoginName();
}

std::string HostName() {
    return os::HostName();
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
    return os::DefaultLogPath();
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
    const std::size_t slash = path_.find_last_of("/\\");
    // The && chain stops at the first failure, so why tells of that step. A bare file name or a
    // file directly under the root has no folder to make.
    const bool written = (slash == std::string::npos || slash == 0 ||
                          os::MakeFolders(path_.substr(0, slash), why)) &&
                         os::CreateWithHeader(path_, HeaderLine(), why) &&
                         os::AppendLine(path_, FormatLine(e), why);
    if (!written)
        fail(why);
}

void Log::fail(const std::string& why) {
    if (warned_)
        return;
    // Set before the callback runs, so that an append made from inside it cannot warn a second
    // time.
    warned_ = true;
    if (warn_)
        warn_(program_ + ": cannot append to the audit log " +
              (path_.empty() ? std::string("(no path)") : path_) + " (" + why +
              "); the writes go ahead unlogged, make its folder writable or set XDG_STATE_HOME");
}

}  // namespace qx71::audit

#pragma once
// The audit log: one line per write either program makes to a module, appended to
// $XDG_STATE_HOME/qx71tool/audit.log (default ~/.local/state/qx71tool/audit.log).
//
// Tab-separated with a header line: a person reads it with `column -t -s $'\t'` or a spreadsheet,
// a script with cut, awk or any CSV reader set to tabs, and a line stays one line without quoting
// rules. Tabs and line breaks inside a value become spaces.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qx71::audit {

// What the module said to a write.
inline constexpr std::string_view kConfirmed = "confirmed";
inline constexpr std::string_view kNoValidReply = "no valid reply";
// The window sends and does not wait for a reply.
inline constexpr std::string_view kSent = "sent";
// "refused: exception 02"
std::string Refused(int exceptionCode);

struct Entry {
    std::string time;  // ISO 8601 local time with zone; empty: now
    std::string user;  // empty: the login name
    std::string host;  // empty: this computer's name
    std::string program;
    std::string version;
    std::string port;    // as the user knows it: COM3, or the path given
    std::string device;  // what was opened
    int station = 0;
    std::string hardware;  // the module's hardware number, empty when not known
    std::string parameter;
    std::string oldValue;  // empty when not known
    std::string newValue;
    std::string result;
    std::string operatorName;  // who did the work (--operator); empty: not given
    std::string certificate;   // the certificate of the run the write belongs to; empty: none
};

// The column names, in the order of Format's fields.
const std::vector<std::string_view>& Columns();
// The header line and one entry's line, each with its line break.
std::string HeaderLine();
std::string FormatLine(const Entry& e);
// The fields of a line FormatLine wrote (without its line break), for tests and readers.
std::vector<std::string> SplitLine(std::string_view line);

// Local time now as ISO 8601 with milliseconds and zone: "2026-12-13T23:40:01.250+01:00".
std::string NowIso();
std::string LoginName();
std::string HostName();

// The log's path from XDG_STATE_HOME and HOME as given (null: unset); empty when neither is set.
std::string LogPathFrom(const char* xdgStateHome, const char* home);
// The same from this process' environment.
std::string DefaultLogPath();

// Appends entries to one log. A log that cannot be written never stops a write: the reason goes
// to warn once per log object (a run), and nothing else happens.
class Log {
  public:
    using Warn = std::function<void(const std::string& line)>;
    // program and version fill the entries that leave them empty.
    Log(std::string path, std::string program, std::string version, Warn warn);

    // One write() of the whole line on an O_APPEND descriptor, so that lines of programs writing
    // at the same time do not interleave; the file and its folder are made on first use, the
    // header with the file.
    void append(Entry e);

    const std::string& path() const { return path_; }
    bool warned() const { return warned_; }

  private:
    void fail(const std::string& why);

    std::string path_;
    std::string program_;
    std::string version_;
    Warn warn_;
    bool warned_ = false;
};

}  // namespace qx71::audit

#pragma once
// Comma-separated files as spreadsheets open them: UTF-8 with a byte order mark, CRLF line ends,
// fields quoted where they hold a comma, a quote, a line break or outer blanks. Every row reaches
// the disk before the call returns, so rows already written survive a crash or a pulled cable.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qx71 {

std::string CsvField(std::string_view text);
std::string CsvRow(const std::vector<std::string>& fields);

// Splits one line (without its line end) into fields; quoted fields may hold commas and doubled
// quotes. false when a quote is left open or stray text follows a closing quote.
bool SplitCsvLine(std::string_view line, std::vector<std::string>& fields);

class CsvFile {
  public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Opens path for appending; a pipe or a device is refused. A new or empty file gets the header;
    // a file that already has rows must have the same header, so that one file never mixes two
    // layouts. Empty on success, otherwise the reason.
    std::string open(const std::string& path, const std::vector<std::string>& header);
    // Appends the row and flushes it to the disk; empty on success, otherwise the reason.
    std::string append(const std::vector<std::string>& row);
    bool isOpen() const { return file_ != nullptr; }

  private:
    std::string write(const std::string& text);
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Reads at most limit bytes of path into text (one more tells that it is larger); empty on
// success, otherwise the reason. Only a regular file is read: a pipe or a device given by mistake
// is refused at once rather than waited on.
std::string ReadTextFile(const std::string& path, std::size_t limit, std::string& text);

// Why path, when it exists, is not a file to read or write (a pipe, a device, a folder); empty
// when it is a regular file or does not exist.
std::string NotRegularFile(const std::string& path);

enum class WriteResult { Written, Failed, FailedAtClose };
// Writes text as the whole of path, created or emptied first. FailedAtClose when the close failed
// (it wins over a failed write): what the system still held, on a full disk say, never reached the
// file.
WriteResult WriteTextFile(const std::string& path, const std::string& text);
// Replaces path with text as a whole: written to path.part, synced to the disk and renamed into
// place only when complete (the folder synced after), so a failed write (a full disk) or a power
// cut leaves an existing file as it was. A path that is not a regular file is not replaced.
WriteResult ReplaceTextFile(const std::string& path, const std::string& text);

// Now, in milliseconds since 1970, as IsoTime takes it.
long long WallMs();

// Local time as ISO 8601 with its zone and milliseconds: "2026-12-13T23:40:01.250+01:00".
std::string IsoTime(long long epochMs);

}  // namespace qx71

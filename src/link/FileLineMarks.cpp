#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "link/LineMarks.h"

namespace qx71 {

namespace {

std::filesystem::path DefaultFolder() {
    std::error_code ec;
#ifndef _WIN32
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "qx71tool" / "lines";
#endif
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
#ifdef _WIN32
    return temp / "qx71tool" / "lines";
#else
    // The temporary folder is shared: one folder per user.
    return temp / ("qx71tool-" + std::to_string(::getuid())) / "lines";
#endif
}

}  // namespace

FileLineMarks::FileLineMarks() : folder_(DefaultFolder()) {}

std::filesystem::path FileLineMarks::pathFor(const std::string& device) const {
    // One file per device, named after its path: "/dev/ttyUSB0" is "line-_dev_ttyUSB0". The
    // prefix keeps "COM3" from being a file name Windows gives the serial port itself.
    std::string name = "line-";
    for (const char c : device)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c
                                                                                           : '_');
    return folder_ / name;
}

std::optional<LineMark> FileLineMarks::find(const std::string& device) {
    if (folder_.empty())
        return std::nullopt;
    std::ifstream f(pathFor(device));
    if (!f)
        return std::nullopt;
    LineMark mark;
    unsigned count = 0;
    const bool read = static_cast<bool>(f >> mark.quietMs >> count);
    if (!read || mark.quietMs < 0 || mark.quietMs > 600'000 || count > 125) {
        // Unreadable, but someone left it: as careful as after any mark.
        return LineMark{0, 0};
    }
    mark.openingCount = static_cast<std::uint16_t>(count);
    return mark;
}

void FileLineMarks::put(const std::string& device, const LineMark& mark) {
    if (folder_.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::ofstream f(pathFor(device), std::ios::trunc);
    f << mark.quietMs << ' ' << mark.openingCount << '\n';
}

void FileLineMarks::remove(const std::string& device) {
    if (folder_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(pathFor(device), ec);
}

std::uint16_t OpeningCountAfter(const std::optional<LineMark>& mark) {
    // Three registers from the spacer, or four after a session that opened with three: the reply
    // of the unfinished session's opening read is then of another length.
    return mark && mark->openingCount == 3 ? 4 : 3;
}

}  // namespace qx71

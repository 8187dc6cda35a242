#include "store/Location.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qx71::store {

std::string ReadSettings(const std::string& path) {
    constexpr std::size_t kLimit = 64 * 1024;
    std::error_code ec;
    // A pipe or a device in its place would block the open or never end.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string text(kLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(kLimit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace qx71::store

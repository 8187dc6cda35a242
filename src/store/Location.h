#pragma once
// Where a bench keeps its records by default, apart from the store itself so that qx71ctl finds
// the place without loading the databases' libraries.
#include <cstdlib>
#include <string>

namespace qx71::store {

// The program's data folder from XDG_DATA_HOME and HOME as given (null: unset):
// $XDG_DATA_HOME/qx71tool, else ~/.local/share/qx71tool; empty when neither is set. A relative
// XDG_DATA_HOME is invalid and ignored.
inline std::string DataFolderFrom(const char* xdgDataHome, const char* home) {
    if (xdgDataHome && xdgDataHome[0] == '/')
        return std::string(xdgDataHome) + "/qx71tool";
    if (home && home[0])
        return std::string(home) + "/.local/share/qx71tool";
    return {};
}

// "sqlite:" and the default file in the data folder; empty when there is none.
inline std::string UrlFrom(const char* xdgDataHome, const char* home) {
    const std::string folder = DataFolderFrom(xdgDataHome, home);
    return folder.empty() ? folder : "sqlite:" + folder + "/records.db";
}

// A store's URL as it may be printed: a server URL's password left out, whether before the host
// ("postgresql://lab:secret@host/db" -> "postgresql://lab@host/db") or as a parameter
// ("...?password=secret&sslmode=require" -> "...?sslmode=require").
inline std::string PrintableUrl(std::string url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto hostEnd = url.find_first_of("/?", scheme + 3);
    const auto at = url.rfind('@', hostEnd);
    if (at != std::string::npos && at > scheme) {
        const auto colon = url.find(':', scheme + 3);
        if (colon < at)
            url.erase(colon, at - colon);
    }
    for (auto p = url.find("password=", scheme); p != std::string::npos;
         p = url.find("password=", p)) {
        if (url[p - 1] != '?' && url[p - 1] != '&') {
            ++p;
            continue;
        }
        auto end = url.find('&', p);
        url.erase(p, end == std::string::npos ? std::string::npos : end + 1 - p);
    }
    while (!url.empty() && (url.back() == '&' || url.back() == '?'))
        url.pop_back();
    return url;
}

// The same from this process' environment.
inline std::string DefaultUrl() {
    return UrlFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace qx71::store

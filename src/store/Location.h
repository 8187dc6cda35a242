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

// The same from this process' environment.
inline std::string DefaultUrl() {
    return UrlFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace qx71::store

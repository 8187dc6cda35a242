#pragma once
// Where a bench keeps its records and which store it uses, apart from the store itself so that
// qx71ctl finds them without loading the databases' libraries: the default file, the settings
// file qx71ctl.conf ("store = URL", "bench = NAME") and the spool's folder. Inline, so that a
// program reaches them without linking the store; ReadSettings (Location.cpp) is in the store.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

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

// The spool's folder: $XDG_DATA_HOME/qx71tool/spool (else ~/.local/share/qx71tool/spool); empty
// when neither is set.
inline std::string SpoolDir() {
    const std::string folder = DataFolderFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    return folder.empty() ? folder : folder + "/spool";
}

// $XDG_CONFIG_HOME/qx71tool/qx71ctl.conf (else ~/.config/...); empty when neither is set. A
// relative XDG_CONFIG_HOME is invalid and ignored.
inline std::string SettingsPathFrom(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/qx71tool/qx71ctl.conf";
    if (home && home[0])
        return std::string(home) + "/.config/qx71tool/qx71ctl.conf";
    return {};
}

inline std::string SettingsPath() {
    return SettingsPathFrom(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

// The value of key in a settings text (lines "key = value", "#" starts a comment line); the first
// line that sets it counts; empty when not set.
inline std::string SettingOf(const std::string& settings, const std::string& key) {
    const auto trim = [](std::string_view text) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        return text;
    };
    std::size_t start = 0;
    while (start < settings.size()) {
        std::size_t end = settings.find('\n', start);
        if (end == std::string::npos)
            end = settings.size();
        const std::string_view line = trim(std::string_view(settings).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key)
            return std::string(trim(line.substr(eq + 1)));
    }
    return {};
}

// The store's URL and where it came from: "QX71_STORE", the settings file's path, "default".
struct StoreChoice {
    std::string url;
    std::string source;
};

// env: QX71_STORE as set (null or empty: unset); settings: the text of qx71ctl.conf (empty:
// none); defaultUrl: the SQLite file of the data folder.
inline StoreChoice StoreFromSettings(const char* env, const std::string& settings,
                                     const std::string& settingsPath,
                                     const std::string& defaultUrl) {
    if (env && env[0])
        return {env, "QX71_STORE"};
    if (std::string url = SettingOf(settings, "store"); !url.empty())
        return {url, settingsPath};
    return {defaultUrl, "default"};
}

// The setting "bench", else the host name.
inline std::string BenchFromSettings(const std::string& settings, const std::string& hostName) {
    if (std::string bench = SettingOf(settings, "bench"); !bench.empty())
        return bench;
    return hostName;
}

// The text of the settings file at path, at most 64 KiB of it; empty when there is none or it is
// not a regular file that can be read.
std::string ReadSettings(const std::string& path);

}  // namespace qx71::store

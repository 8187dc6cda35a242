#include "ctl/ports/WindowSettings.h"

#include <cctype>

namespace qx71 {

namespace {

std::string_view TrimmedIni(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int IniHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Qt writes a '/' in a key as '\' and bytes it will not write as %XX; %UXXXX (beyond Latin-1)
// never names a key we look for, so it is kept as it stands.
std::string UnescapedKey(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '\\') {
            out.push_back('/');
        } else if (key[i] == '%' && i + 2 < key.size() && IniHexDigit(key[i + 1]) >= 0 &&
                   IniHexDigit(key[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(IniHexDigit(key[i + 1]) * 16 + IniHexDigit(key[i + 2])));
            i += 2;
        } else {
            out.push_back(key[i]);
        }
    }
    return out;
}

// The value after '=': quoted parts lose their quotes and escapes, a ';' outside quotes starts a
// comment, and the blanks around it go.
std::string UnescapedValue(std::string_view raw) {
    std::string out;
    bool quoted = false;
    std::size_t trimTo = 0;  // what a closing quote keeps from the trim at the end
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
                trimTo = out.size();
            } else if (c == '\\' && i + 1 < raw.size()) {
                const char e = raw[++i];
                out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
            } else {
                out.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            break;
        } else if (!(out.size() == trimTo && (c == ' ' || c == '\t'))) {
            out.push_back(c);
        }
    }
    while (out.size() > trimTo && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

}  // namespace

std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string current = "General";
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        const std::string_view line =
            TrimmedIni(text.substr(0, end == std::string_view::npos ? text.size() : end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            current = UnescapedKey(line.substr(1, close - 1));
            continue;
        }
        // Qt takes a line without '=' for a damaged file and the window reads nothing from it.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        if (SameName(current, section) &&
            SameName(UnescapedKey(TrimmedIni(line.substr(0, eq))), key))
            found = UnescapedValue(line.substr(eq + 1));  // the last one wins, as in Qt
    }
    return found;
}

int RememberedPositionFromIni(std::string_view text) {
    const std::optional<std::string> value = IniValue(text, "Config", "ComPort");
    if (!value || value->empty())
        return 0;
    int n = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9' || n > 1000)
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace qx71

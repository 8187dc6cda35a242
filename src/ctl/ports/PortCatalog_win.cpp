// On Windows the system names the ports itself: COMn is the device, and the window keeps its
// remembered port in Qt's INI file in the local application data folder.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "ctl/os/Utf8_win.h"
#include "ctl/ports/PortCatalog.h"
#include "ctl/ports/WindowSettings.h"
#include "ctl/records/Csv.h"
#include "link/win/Win32LinkPort.h"

namespace qx71 {

namespace {

// The numbers the window offers, as on Linux.
constexpr int kHighestPortNumber = 100;

// A settings file of the window is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Where Qt's GenericConfigLocation is on Windows, and so the window's qx71tool.ini.
std::string WindowSettingsPath() {
    wchar_t* folder = nullptr;
    std::string path;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK)
        path = os::Utf8(folder);
    ::CoTaskMemFree(folder);
    return path.empty() ? std::string() : path + "\\qx71tool.ini";
}

int NumberOfComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6)
        return 0;
    int n = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i < 3 && std::toupper(static_cast<unsigned char>(c)) != "COM"[i])
            return 0;
        if (i >= 3 && (c < '0' || c > '9'))
            return 0;
        if (i >= 3)
            n = n * 10 + (c - '0');
    }
    return n <= kHighestPortNumber ? n : 0;
}

class Win32PortCatalog : public IPortCatalog {
  public:
    std::string deviceFor(int number) override {
        if (number < 1 || number > kHighestPortNumber)
            return {};
        return "COM" + std::to_string(number);
    }

    std::vector<PortEntry> entries() override {
        std::vector<PortEntry> out;
        for (const std::string& name : ListWin32Ports()) {
            const int n = NumberOfComName(name);
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [n](const PortEntry& e) { return e.number == n; });
            if (n && !seen)
                out.push_back({n, "COM" + std::to_string(n), {}});
        }
        std::sort(out.begin(), out.end(),
                  [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
        return out;
    }

    int rememberedPosition() override {
        const std::string path = WindowSettingsPath();
        std::string text;
        if (path.empty() || !ReadTextFile(path, kMaxSettingsBytes, text).empty() ||
            text.size() > kMaxSettingsBytes)
            return 0;  // the window has remembered nothing yet
        return RememberedPositionFromIni(text);
    }
};

}  // namespace

std::unique_ptr<IPortCatalog> LoadPortCatalog(std::string&) {
    return std::make_unique<Win32PortCatalog>();
}

}  // namespace qx71

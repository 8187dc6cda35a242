#pragma once
// Settings in one INI file per application: <directory>/<app>.ini, section as [group], UTF-8.
// A file that cannot be read or does not parse gives the default for every read and is never
// written over, so a hand-edited file with a slip loses nothing.
#include <string>

#include "platform/Settings.h"

class QtSettingsStore : public ISettingsStore {
  public:
    // The per-user configuration directory ($XDG_CONFIG_HOME, usually ~/.config, on Linux).
    QtSettingsStore();
    explicit QtSettingsStore(std::string directory);

    static std::string defaultDirectory();
    const std::string& directory() const { return directory_; }
    std::string filePath(const std::string& app) const;

    std::string GetSetting(const std::string& app, const std::string& section,
                           const std::string& key, const std::string& defaultValue) override;
    void SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override;

  private:
    std::string directory_;
};

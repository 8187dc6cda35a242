#pragma once
// Per-user settings store addressed by application name, section and key.
#include <string>

class ISettingsStore {
  public:
    virtual ~ISettingsStore() = default;
    virtual std::string GetSetting(const std::string& app, const std::string& section,
                                   const std::string& key, const std::string& defaultValue) = 0;
    virtual void SaveSetting(const std::string& app, const std::string& section,
                             const std::string& key, const std::string& value) = 0;
};

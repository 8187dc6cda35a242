#pragma once
// Hands a document or web address to the desktop's default handler.
#include <string>

class IShellOpener {
  public:
    virtual ~IShellOpener() = default;
    // showMode is a hint for the opened program (4 = show without activating).
    virtual void ShellOpen(const std::string& file, const std::string& directory, int showMode) = 0;
};

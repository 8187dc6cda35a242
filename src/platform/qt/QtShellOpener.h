#pragma once
// Opens a document or web address with the desktop's default handler.
#include "platform/Shell.h"

class QtShellOpener : public IShellOpener {
  public:
    // A relative document path is taken from directory when it exists there; showMode is only a
    // hint and the desktop decides how the handler appears. Failure passes silently.
    void ShellOpen(const std::string& file, const std::string& directory, int showMode) override;
};

#pragma once
// The channel temperatures played from a file (--inputs), so that a check's points can be set
// from outside while the simulator runs: one line, two values in degrees C, each a number or
// "open" for an open sensor ("100.0 200.0", "100,open").
#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ChannelInputs {
    std::int16_t tenths[2] = {0, 0};
    bool open[2] = {false, false};
};

// nullopt with error set when the text is not one such line.
std::optional<ChannelInputs> ParseInputs(std::string_view text, std::string& error);

// Watches the file: Poll reads it again only when its time stamp, size or identity changed.
class InputsFile {
  public:
    explicit InputsFile(std::string path) : path_(std::move(path)) {}
    // New values when the file changed and reads well. A file that cannot be read or does not
    // parse sets message once per change, and the values before it stay.
    std::optional<ChannelInputs> Poll(std::string& message);

  private:
    std::string path_;
    bool seen_ = false;
    std::int64_t mtimeNs_ = 0;
    std::int64_t size_ = -1;
    ino_t inode_ = 0;
    bool missingSaid_ = false;
};

#pragma once
// A mark a session leaves on its device while answers to it may be on their way, for the next
// session on that device. A session that ends cleanly (the line quiet) takes its mark away; one
// that was killed, or whose port failed, leaves it, and the next session then listens to the line
// until it is quiet before it asks anything, and opens with a read of another length.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qx71 {

struct LineMark {
    int quietMs = 0;                 // how long the marking session waited for an answer at most
    std::uint16_t openingCount = 0;  // registers its opening read asked for
};

class ILineMarks {
  public:
    virtual ~ILineMarks() = default;
    virtual std::optional<LineMark> find(const std::string& device) = 0;
    virtual void put(const std::string& device, const LineMark& mark) = 0;
    virtual void remove(const std::string& device) = 0;
};

// Marks kept in memory: tests, and a program that talks to one line at a time in one process.
class MemoryLineMarks : public ILineMarks {
  public:
    std::optional<LineMark> find(const std::string& device) override {
        const auto it = marks_.find(device);
        return it == marks_.end() ? std::nullopt : std::optional<LineMark>(it->second);
    }
    void put(const std::string& device, const LineMark& mark) override { marks_[device] = mark; }
    void remove(const std::string& device) override { marks_.erase(device); }

  private:
    std::map<std::string, LineMark> marks_;
};

// Marks as small files in the user's runtime folder ($XDG_RUNTIME_DIR/qx71tool/lines, else the
// temporary folder), which a restart empties along with the line. A mark that cannot be written
// or read is treated as absent: the session is then as careful as before marks existed.
class FileLineMarks : public ILineMarks {
  public:
    FileLineMarks();
    explicit FileLineMarks(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::optional<LineMark> find(const std::string& device) override;
    void put(const std::string& device, const LineMark& mark) override;
    void remove(const std::string& device) override;

  private:
    std::filesystem::path pathFor(const std::string& device) const;
    std::filesystem::path folder_;
};

// What the next session does after a mark: a quiet line for at least the longer of the two waits,
// and an opening read of another length than the marking session's.
std::uint16_t OpeningCountAfter(const std::optional<LineMark>& mark);

}  // namespace qx71

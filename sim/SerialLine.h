#pragma once
// The simulator's end of the serial line: either a new pseudo-terminal pair, whose other end the
// tool opens, or an existing serial device (a real port with a null-modem cable to the tool's).
// POSIX only; the module model never sees a file descriptor.
#include <cstdint>
#include <memory>
#include <string>

#include "LineSettings.h"

class SerialLine {
  public:
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Both return null and fill error on failure. The descriptor they leave is non-blocking.
    static std::unique_ptr<SerialLine> CreatePseudoTerminal(const LineSettings& line,
                                                            std::string& error);
    static std::unique_ptr<SerialLine> OpenDevice(const std::string& path, const LineSettings& line,
                                                  std::string& error);

    int Fd() const { return fd_; }
    // The device the tool must open: /dev/pts/N, or the path given for a real port.
    const std::string& ToolPath() const { return toolPath_; }
    bool IsPseudoTerminal() const { return slaveFd_ >= 0; }

    struct ToolLine {
        bool matches;
        std::string description;  // what could be read of the tool's settings, for the log
    };
    // On a pseudo-terminal no wire garbles a frame sent at the wrong rate, so the settings the
    // tool applied are compared with the module's, as far as the device keeps them (a Linux pty
    // keeps rate, stop bits and the odd-parity flag but forces 8 data bits and no parity). On a
    // real port the receiving UART does the garbling and this always matches.
    ToolLine CheckToolLine(const LineSettings& module) const;

    // Waits until every written byte has left (real port only).
    void DrainOutput();
    // Reconfigures a real port after the module's own settings changed; nothing on a pty, whose
    // settings belong to the tool.
    bool Follow(const LineSettings& line, std::string& error);

  private:
    SerialLine() = default;
    void ProbeWhatIsKept();

    int fd_ = -1;
    int slaveFd_ = -1;  // held open so the master never sees a hang-up while the tool is away
    std::string toolPath_;
    std::uint32_t keptFlags_ = 0;  // which of PARENB, PARODD, CSTOPB, CSIZE survive on the pty
    bool keepsRate_ = false;
};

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

    // The shortest silence that ends a frame. A pseudo-terminal passes bytes on as written, so the
    // exact 1.75 ms holds; a real port behind a USB adapter hands bytes over in packets, with
    // pauses of several milliseconds inside one request.
    std::int64_t SilenceFloorUs() const;

    // On a pseudo-terminal: a descriptor that turns readable when the tool's end is opened or
    // closed (-1 when it cannot be watched, and on a real port), and the reading of those notices.
    // When the last opener has gone, however it ended, what it left behind is cleared: its
    // exclusive claim on the device, which would lock out the next opener, and any bytes it did
    // not read. Returns true when the last opener went.
    int OpenersFd() const { return openersFd_; }
    bool TakeOpenerNotices();
    // Whether anyone has the tool's end open to receive what is written; always on a real port,
    // whose far end cannot be seen.
    bool ToolPresent() const { return openersFd_ < 0 || toolPresent_; }

    // Reconfigures a real port after the module's own settings changed; nothing on a pty, whose
    // settings belong to the tool.
    bool Follow(const LineSettings& line, std::string& error);

  private:
    SerialLine() = default;
    void ProbeWhatIsKept();

    // Whether a process other than this one holds the tool's end open.
    bool OthersHoldToolEnd() const;
    void LetNextOpenerIn();

    int fd_ = -1;
    // Held open so the master never sees a hang-up while the tool is away, and to undo what an
    // opener left on the device.
    int slaveFd_ = -1;
    int openersFd_ = -1;  // inotify on the tool's end
    bool toolPresent_ = false;
    std::string toolPath_;
    std::uint32_t keptFlags_ = 0;  // which of PARENB, PARODD, CSTOPB, CSIZE survive on the pty
    bool keepsRate_ = false;
};

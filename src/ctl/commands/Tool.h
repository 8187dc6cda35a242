#pragma once
// qx71ctl's commands on real ports. Each returns the exit status; results go to standard output,
// every failure is one line on standard error that names the cause and what to do.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audit/AuditLog.h"
#include "ctl/Text.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/ports/PortCatalog.h"
#include "ctl/ports/SystemPorts.h"
#include "link/LineMarks.h"
#include "link/Link.h"
#include "store/IRecords.h"

namespace qx71 {

class IWatchClock;

// Opens a device at line settings; the operating system's port unless a test simulates the line.
using PortOpener = std::function<OpenResult(const std::string& device, const LineSettings& line)>;

struct ToolContext {
    std::FILE* in = stdin;  // check's reference values, read a line at a time
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    PortOpener openPort = OpenSystemPort;
    // The clock the transactions run on.
    std::shared_ptr<ITickCounter> ticks = MakeSystemTicks();
    // Where loop reads the meter's readings, typed or one a line: a descriptor, so that a signal
    // ends the wait.
    int inFd = 0;  // standard input
    // The clock check samples a channel on (its settling and the gaps between readings); the
    // monotonic clock when null. Tests give one in virtual time.
    std::shared_ptr<IWatchClock> sampleClock;
    // Waits between tries of a line that failed; tests advance their clock instead.
    std::function<void(int ms)> pause = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };

    // Marks that sessions leave on their devices while answers may be on their way (null: none;
    // main() gives the files in the runtime folder, tests a line's marks in memory).
    std::shared_ptr<ILineMarks> lineMarks;
    // Whether a stop (Ctrl+C, SIGTERM, SIGHUP) was asked for while a session is open; null: the
    // signal handlers' flag. Tests give their own.
    std::function<bool()> stopped;

    // Opens the records store at url with its spool folder: the store module's, unless a test
    // links the store and gives its own. nullptr with error set when it cannot.
    std::function<std::unique_ptr<store::IRecords>(const std::string& url,
                                                   const std::string& spoolDir, std::string& error)>
        openRecords;

    // The window's port numbers, loaded on first use; an error line and nullptr when they cannot
    // be had.
    IPortCatalog* ports();

    // The audit log every write goes to: where XDG_STATE_HOME says unless auditPath is set first.
    // A log that cannot be written is said once on err.
    std::string auditPath;
    audit::Log& auditLog();

  private:
    std::unique_ptr<audit::Log> audit_;
    std::unique_ptr<IPortCatalog> ports_;
    bool triedPorts_ = false;
};

int RunCommand(const Invocation& inv, ToolContext& ctx);

// Shared by the commands.
void PrintError(ToolContext& ctx, const std::string& cause, const std::string& fix);
// "cannot open COM3 (/dev/ttyUSB0): ..." with the advice for the failure; the exit status.
int ReportOpenFailure(ToolContext& ctx, const std::string& name, const std::string& device,
                      const OpenResult& open);
// The ports that exist, for error lines: "COM1 (/dev/ttyS0), COM3 (/dev/ttyUSB0)"; on Windows,
// where COMn is the device, "COM1, COM3".
std::string ExistingPorts(ToolContext& ctx);
// One port as error lines name it: "COM3 (/dev/ttyUSB0)", or "COM3" when that is the device.
std::string PortLabel(const PortEntry& e);
// The text of one availability.
std::string_view AvailabilityText(OpenFailure failure);

int RunDetect(const Invocation& inv, ToolContext& ctx);
int RunScan(const Invocation& inv, ToolContext& ctx);

}  // namespace qx71

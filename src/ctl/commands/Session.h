#pragma once
// An open port with its transaction layer, and the reads and error lines every command that talks
// to the module shares.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl/commands/Tool.h"
#include "module/Parameters.h"

namespace qx71 {

namespace os {
class Scope;
}

class StopOnSignal;
class LinkStats;
class RecordKeeper;

struct Session {
    std::string name;    // as the user knows it: COM3 or the path given
    std::string device;  // what was opened
    std::unique_ptr<ILinkPort> port;
    // Held apart so that the link's reference survives moving the session.
    std::shared_ptr<ITickCounter> ticks;
    PortOpener openPort;
    std::unique_ptr<Link> link;
    int station = 0;
    std::string hardware;  // the module's hardware number once read, for the audit log
    // Where the session's writes are kept before they are sent (null: the audit log only), and the
    // certificate of the run they belong to.
    RecordKeeper* records = nullptr;
    std::string certificate;
    // The mark the session leaves on its device until the line is known quiet (see LineMarks.h).
    std::shared_ptr<ILineMarks> marks;
    // While the session is open a signal does not end the program between a request and its
    // answer: the transactions see it and the line falls quiet first.
    std::unique_ptr<StopOnSignal> signals;

    Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    // The line falls quiet before the port is closed when anything went wrong, so that the next
    // run does not inherit a late reply; the device's mark goes once it is quiet.
    ~Session();
};

// Before the first request on a device: the mark an unfinished session left there (the line must
// be quiet first, and the opening read of another length), and this session's own mark.
LinkOptions MarkedOptions(ILineMarks* marks, const std::string& device, LinkOptions options,
                          const Link& timing);

// Opens the session's port again after it failed (an adapter pulled out), at line, with a new Link
// that goes on tracing as the old one did (-v); false while it cannot be opened.
bool ReopenPort(Session& s, const Invocation& inv, const LineSettings& line);

// While one lives, Ctrl+C, SIGTERM and SIGHUP (the terminal closed; on Windows Ctrl+Break and the
// console window closed) only raise Raised(), so that a unit being applied is finished and
// recorded, and a batch or a watch ends with its summary; the handlers it found come back when it
// goes.
class StopOnSignal {
  public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
    // A signal came since the last guard was made.
    static const std::atomic<bool>& Raised();

  private:
    std::unique_ptr<os::Scope> handlers_;
};

// Counts every attempt of the session's link into stats, per station.
void CountInto(Session& s, LinkStats& stats);

// "COM3 (/dev/ttyUSB0)", or the path alone.
std::string Where(const Session& s);

// Opens the port the options name (or the one the window remembers, or the only usable one).
// nullopt with the exit status set, and the error line printed, when it cannot.
std::optional<Session> OpenSession(const Invocation& inv, ToolContext& ctx, int& exitCode);

// The timeout that would take replies that came lateMs after their request: the next round
// number of milliseconds with room to spare.
int TimeoutForLate(int lateMs);

// The error line for a failed transaction; the exit status.
int ReportTransaction(ToolContext& ctx, const Session& s, const Transaction& t,
                      const std::string& what);

// Reads one parameter's register, so that no reply to another request can be taken for it; on Ok,
// t.value holds it.
Transaction ReadOne(Session& s, const Parameter& p);

// Before a command claims what it read or wrote on station 0: the last request's answers have had
// their whole time, so that a second device answering station 0 is heard. False with the error
// line printed and the exit status set; at once true on any other station.
bool Concluded(ToolContext& ctx, Session& s, int& exitCode);

// Reads one parameter; nullopt with the error line printed and the exit status set on failure.
std::optional<std::uint16_t> ReadParameter(ToolContext& ctx, Session& s, const Parameter& p,
                                           int& exitCode);

// The line settings this computer uses once the module took p = value: rate, parity and stop_bits
// change them, any other parameter leaves them as they are. value is one the parameter takes.
LineSettings LineAfter(LineSettings line, const Parameter& p, std::uint16_t value);

// The value as `read` shows it, with its unit: "25.3 °C", "error", "K".
std::string Shown(const Parameter& p, std::uint16_t value);

// Writes value to address on s, kept before it is sent: the store's row that says the write may
// have happened, then the request, then its result in the store and the audit log. oldValue
// (as Shown, empty when not known) goes with it. nullopt when the write could not be kept and was
// not sent: the error line is printed and exitCode set.
std::optional<Transaction> RecordedWrite(ToolContext& ctx, Session& s, std::uint16_t address,
                                         std::uint16_t value, const std::string& oldValue,
                                         int& exitCode);
// The same for a request of raw bytes, with a row for each register it writes (none: it is only
// sent).
std::optional<Transaction> RecordedRequest(ToolContext& ctx, Session& s,
                                           const std::vector<std::uint8_t>& request,
                                           const std::vector<std::string>& oldValues,
                                           int& exitCode);
// A value the module changed by itself when another was written (an offset a new sensor type
// clears), found by the read-back: a row of its own in the store and the audit log.
void RecordChange(ToolContext& ctx, Session& s, const Parameter& p, std::uint16_t before,
                  std::uint16_t after, const std::string& cause);
// The hardware number for the records of a command that writes, read once; empty when the module
// does not give it (the write then goes on without it).
void LearnHardware(Session& s);

int RunSet(const Invocation& inv, ToolContext& ctx);
int RunSave(const Invocation& inv, ToolContext& ctx);
int RunDiffOrApply(const Invocation& inv, ToolContext& ctx);
int RunWatch(const Invocation& inv, ToolContext& ctx);
int RunPlot(const Invocation& inv, ToolContext& ctx);
int RunCheck(const Invocation& inv, ToolContext& ctx);
int RunLoop(const Invocation& inv, ToolContext& ctx);

}  // namespace qx71

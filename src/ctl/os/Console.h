#pragma once
// What qx71ctl needs of the console and the process that differs between systems: its arguments
// and output in UTF-8, Ctrl+C (and on Linux SIGTERM and SIGHUP) caught so that the unit at hand
// is finished, waits that such a stop ends, and the user's name.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qx71::os {

// Sets the console up for the program's UTF-8 output (on Windows the console's code page, put
// back at exit); nothing elsewhere.
void PrepareConsole();

// The command line's arguments after the program's name, in UTF-8 (on Windows from the wide
// command line, so that a path in Chinese survives whatever the console's code page).
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

// Whether the stream or descriptor is a terminal (a console window) a person types into.
bool IsTerminal(std::FILE* stream);
bool IsTerminalFd(int fd);

// Undoes what it set up when it goes.
class Scope {
  public:
    virtual ~Scope() = default;
};

// From now until the scope goes, a stop (Ctrl+C; on Linux also SIGTERM and SIGHUP, the terminal
// closed; on Windows also Ctrl+Break and the console window closed) only raises StopRaised(),
// which this call clears; the handlers found come back after.
std::unique_ptr<Scope> CatchStopSignals();
const std::atomic<bool>& StopRaised();
// After a read of standard input ended: whether a stop ended it. On Windows Ctrl+C ends a read of
// the console before its handler has run, so this waits a moment for it there.
bool StopEndedInput();

// Sleeps until the steady clock (std::chrono::steady_clock, in milliseconds) reaches ms, or until
// a stop is raised.
void SleepUntilSteadyMs(long long ms);

// While the scope lives, a reader of standard output that went away (| head) makes writes fail
// instead of ending the program (Windows never ends it).
std::unique_ptr<Scope> IgnoreBrokenPipe();

enum class Input { Data, End, Nothing };
// Waits at most waitMs for input on descriptor fd and appends what came, as UTF-8; Nothing when
// none came (or a stop interrupted the wait), End at its end.
Input ReadInput(int fd, std::string& into, int waitMs);

}  // namespace qx71::os

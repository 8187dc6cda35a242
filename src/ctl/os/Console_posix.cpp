/*
 * Turns stop signals into one shared flag and provides terminal checks, deadline sleeps and
 * bounded input reads that work with it. CatchStopSignals clears the flag and keeps its handler
 * installed for as long as the returned scope lives. A caught signal sets the flag and cuts a
 * sleep or a poll short. ReadInput reports such an interruption as Nothing, so its caller has to
 * look at the flag to tell a stop from a quiet wait.
 */
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ctl/os/Console.h"

namespace qx71::os {

namespace {

std::atomic<bool> gStopRaised{false};

extern "C" void OnStopSignal(int) {
    gStopRaised = true;
}

class SignalScope : public Scope {
  public:
    SignalScope(std::initializer_list<int> signals, void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (const int signal : signals) {
            saved_.push_back({signal, {}});
            sigaction(signal, &action, &saved_.back().second);
        }
    }
    ~SignalScope() override {
        for (const auto& [signal, previous] : saved_)
            sigaction(signal, &previous, nullptr);
    }

  private:
    std::vector<std::pair<int, struct sigaction>> saved_;
};

}  // namespace

void PrepareConsole() {}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool IsTerminalFd(int fd) {
    return ::isatty(fd) == 1;
}

std::unique_ptr<Scope> CatchStopSignals() {
    // Cleared before the handler goes in: the other way round, a stop arriving in between would be
    // lost.
    gStopRaised = false;
    // Without SA_RESTART: a read of standard input ends with EINTR at once.
    return std::make_unique<SignalScope>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
                                         OnStopSignal);
}

const std::atomic<bool>& StopRaised() {
    return gStopRaised;
}

bool StopEndedInput() {
    return gStopRaised;
}

void SleepUntilSteadyMs(long long ms) {
    // Absolute deadlines on the clock steady_clock reads: the schedule does not drift.
    timespec at{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal ends the sleep early with a nonzero result; the loop then sees the flag, or sleeps
    // on to the same absolute deadline.
    while (!gStopRaised && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

std::unique_ptr<Scope> IgnoreBrokenPipe() {
    return std::make_unique<SignalScope>(std::initializer_list<int>{SIGPIPE}, SIG_IGN);
}

Input ReadInput(int fd, std::string& into, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return Input::Nothing;
    char chunk[256];
    const ssize_t n = ready < 0 ? -1 : ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return Input::Nothing;
    // A pipe whose writer has gone also makes poll ready; read then gives 0, which is End.
    if (n <= 0)
        return Input::End;
    into.append(chunk, static_cast<std::size_t>(n));
    return Input::Data;
}

}  // namespace qx71::os

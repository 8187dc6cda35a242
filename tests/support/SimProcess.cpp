/*
 * Spawns the simulator with its standard output on a pipe and its standard error in an unlinked
 * file, then reads the first output line as the device path. A mapped start also writes that path
 * into a fresh settings directory, and the device path is stored only once all of this has worked.
 * The process id is shared state: waitForExit clears it when the child is reaped, and stop,
 * bytesRead and the destructor go by it. Log queries reread the file from its beginning on each
 * call.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "WaitUntil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopLimitMs = 5000;

int msSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string tempBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string makeTempDirectory() {
    std::string pattern = tempBase() + "/qx71sim-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real name; an empty string
    // means failure.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A file for the simulator's standard error, already unlinked; -1 when none could be made.
int makeLogFile() {
    std::string pattern = tempBase() + "/qx71sim-log-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::string SimProcess::executablePath() {
#ifdef QX71SIM_PATH
    return QX71SIM_PATH;
#else
    return {};
#endif
}

bool SimProcess::writePortMapping(const std::string& directory, int port,
                                  const std::string& device) {
    // The INI form QtSettingsStore keeps: <directory>/<app>.ini, one [section] per group.
    std::ofstream ini(directory + "/" + kApp + ".ini", std::ios::trunc);
    ini << "[Ports]\nCOM" << port << "=" << device << "\n";
    // Flushing first makes a failed open or write show in the result. Port 3 on /dev/pts/7 gives
    // the line COM3=/dev/pts/7.
    return static_cast<bool>(ini.flush());
}

SimProcess::SimProcess(std::vector<std::string> options, int port, int startLimitMs)
    : SimProcess(std::move(options), port, startLimitMs, true) {}

SimProcess::SimProcess(std::vector<std::string> options, DeviceOnly, int startLimitMs)
    : SimProcess(std::move(options), 0, startLimitMs, false) {}

SimProcess::SimProcess(std::vector<std::string> options, int port, int startLimitMs, bool mapPort)
    : port_(port) {
    const std::string program = executablePath();
    if (program.empty()) {
        error_ = "the simulator's path was not given to this build";
        return;
    }
    int out[2];
    // Close-on-exec, so a second simulator started later does not hold this one's pipe.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must stay unchanged until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate loses close-on-exec, so the child keeps its standard output while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    stderr_ = makeLogFile();
    // Without a log file the child inherits the test's own standard error and log() stays empty.
    if (stderr_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderr_, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        error_ = "could not start " + program;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that exits early gives end of file at once
    // instead of using up the start limit.
    close(out[1]);
    stdout_ = out[0];
    if (pid_ <= 0)
        return;

    std::string line;
    const auto start = Clock::now();
    // The time left is worked out anew for each byte, so slow output cannot stretch the limit:
    // 1200 ms into 5000, poll gets 3800.
    for (int left = startLimitMs; left > 0; left = startLimitMs - msSince(start)) {
        pollfd p = {stdout_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char c = 0;
        if (read(stdout_, &c, 1) != 1)
            break;  // the simulator ended before naming its device
        if (c == '\n')
            break;
        line += c;
    }
    firstLine_ = line;
    // A usage text ends up here. pid_ stays set, so waitForExit can still collect the exit status.
    if (!line.starts_with("/dev/")) {
        error_ = "first line of the simulator: '" + line + "'";
        return;
    }

    if (mapPort) {
        settingsDirectory_ = makeTempDirectory();
        if (settingsDirectory_.empty() || !writePortMapping(settingsDirectory_, port_, line)) {
            error_ = "could not write the port mapping";
            return;
        }
    }
    // Set last, because started() tests only this.
    devicePath_ = line;
}

SimProcess::~SimProcess() {
    // Stopping comes first, so the log passed on below is complete and the pipe's reader outlives
    // the child.
    if (pid_ > 0)
        stop(SIGTERM);
    if (stdout_ >= 0)
        close(stdout_);
    if (keepsNumber_ >= 0)
        close(keepsNumber_);
    if (stderr_ >= 0) {
        // Passed on as the simulator would have written it, for the output of a failed test.
        const std::string text = log();
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        close(stderr_);
    }
    if (!settingsDirectory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(settingsDirectory_, ignored);
    }
}

int SimProcess::stop(int sig) {
    if (pid_ <= 0)
        return -1;
    // A pseudo-terminal's number is given out again only once nothing holds its device open.
    if (keepsNumber_ < 0 && devicePath_.starts_with("/dev/pts/"))
        keepsNumber_ = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    kill(pid_, sig);
    const int status = waitForExit();
    // Still set only when the wait timed out. SIGKILL cannot be caught, so the blocking waitpid
    // reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return status;
}

int SimProcess::waitForExit() {
    if (pid_ <= 0)
        return -1;
    const auto start = Clock::now();
    int status = 0;
    while (msSince(start) < kStopLimitMs) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // An exit code of 2 returns 2; death by a signal returns -1, as a timeout does, but
            // only the timeout leaves running() true.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string SimProcess::log() const {
    std::string text;
    if (stderr_ < 0)
        return text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // The child's descriptor shares this one's file offset; pread leaves it alone, where read
        // would move the place the child writes next.
        const ssize_t n = pread(stderr_, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

std::size_t SimProcess::countInLog(const std::string& part) const {
    const std::string text = log();
    std::size_t count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa".
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool SimProcess::waitForLog(const std::string& part, std::chrono::milliseconds limit,
                            std::size_t times) const {
    return waitUntil([&] { return countInLog(part) >= times; }, limit);
}

long long SimProcess::bytesRead() const {
    if (pid_ <= 0)
        return -1;
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    // The file holds pairs of name and number, such as "rchar: 120".
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "rchar:")
            return value;
    }
    return -1;
}

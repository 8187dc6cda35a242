#pragma once
// The built qx71sim as a child process: started with the given options, its pseudo-terminal read
// from the first line it prints, and a settings directory of its own whose INI file maps one port
// number to that device, so that a QtSerialLib built on that directory opens the simulator as
// COM<port>. Destroying it stops the simulator with SIGTERM (SIGKILL if it does not end in 5 s)
// and removes the directory. POSIX only.
//
// What the simulator writes on standard error (its traffic log, with --verbose) is kept for the
// test to wait on, and passed on to the test's own standard error when the simulator is destroyed.
//
// Started with kDeviceOnly it writes no settings: for tests that open devicePath() themselves, or
// that start the simulator only to see what it prints and how it exits.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class SimProcess {
  public:
    // Application name under which the settings file is written, as the tool reads it.
    static constexpr const char* kApp = "qx71tool";

    struct DeviceOnly {};
    static constexpr DeviceOnly kDeviceOnly{};

    // Waits at most startLimitMs for the device line; started() tells whether it came.
    explicit SimProcess(std::vector<std::string> options, int port = 3, int startLimitMs = 5000);
    // No settings directory and no port mapping; port() is 0.
    SimProcess(std::vector<std::string> options, DeviceOnly, int startLimitMs = 5000);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Where the built simulator lies (fixed when the tests are built).
    static std::string executablePath();
    // Writes <directory>/<kApp>.ini with section [Ports], COM<port> = device, replacing the file.
    static bool writePortMapping(const std::string& directory, int port, const std::string& device);

    bool started() const { return !devicePath_.empty(); }
    // /dev/pts/N, empty when the simulator did not start.
    const std::string& devicePath() const { return devicePath_; }
    // The first line the simulator printed, whatever it was (a usage text, for instance); empty
    // when none came in time.
    const std::string& firstLine() const { return firstLine_; }
    // The directory holding the mapping of port() to devicePath(); empty with kDeviceOnly.
    const std::string& settingsDirectory() const { return settingsDirectory_; }
    int port() const { return port_; }
    // Why the start failed, for test output.
    const std::string& error() const { return error_; }

    // Sends sig and waits up to 5 s; the exit status, or -1 when it did not exit normally in time
    // (it is then killed). The far end of the pseudo-terminal is closed once this returns; its
    // number stays taken until this object is destroyed, so that a tool still reaching for the
    // device gone never opens another simulator's pseudo-terminal (another test's, run alongside).
    int stop(int sig);
    // Waits up to 5 s for the simulator to end by itself, without a signal; the exit status, or -1
    // when it did not exit normally in time (it is then left running).
    int waitForExit();
    bool running() const { return pid_ > 0; }
    // The child's process id while it runs, for looking at it from outside (/proc).
    pid_t pid() const { return pid_; }

    // Everything the simulator has written on standard error so far.
    std::string log() const;
    // How often part occurs in log().
    std::size_t countInLog(const std::string& part) const;
    // Waits until part occurs at least times times in log(), or the limit passed; whether it did.
    bool waitForLog(const std::string& part, std::chrono::milliseconds limit,
                    std::size_t times = 1) const;
    // Bytes the simulator has taken in with read calls so far (its line, its notices, the inputs
    // file), from /proc; -1 once it has ended. A request is read the moment it arrives, so this
    // rising by the request's length tells that the simulator has it.
    long long bytesRead() const;

  private:
    SimProcess(std::vector<std::string> options, int port, int startLimitMs, bool mapPort);

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int keepsNumber_ = -1;  // the device, held from stop() on  // an unlinked file: nothing to
                            // remove, and it never blocks the simulator
    int port_;
    std::string devicePath_;
    std::string firstLine_;
    std::string settingsDirectory_;
    std::string error_;
};

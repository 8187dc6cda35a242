/*
 * Builds and controls a throwaway PostgreSQL cluster by running initdb and pg_ctl as child
 * processes. start makes the folder, the cluster and its configuration, then leaves the launch to
 * resume, which also brings a paused server back. pause keeps the cluster on disk, while stop
 * deletes it. running_ turns repeated calls into no-ops, and a non-empty folder_ means there is
 * something to remove, even after a start that failed halfway.
 */
#include "PostgresServer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace qx71::store::test {
namespace {

namespace fs = std::filesystem;

struct Owner {
    uid_t uid;
    gid_t gid;
};

// The newest /usr/lib/postgresql/<version>/bin that has the server (Debian's postgresql package);
// QX71_PG_BIN names another.
std::string ServerBinaries() {
    // A variable that is set but empty counts as unset; any other value is taken without looking
    // for the programs in it.
    if (const char* bin = std::getenv("QX71_PG_BIN"); bin && *bin)
        return bin;
    std::vector<std::pair<int, std::string>> found;
    // With an error code a missing directory gives an empty loop instead of an exception, and the
    // result is then an empty string.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = entry.path() / "bin";
        // The folder name is compared as a number: 16 beats 9, although "9" sorts after "16" as
        // text.
        if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec))
            found.emplace_back(std::atoi(entry.path().filename().c_str()), bin.string());
    }
    if (found.empty())
        return {};
    return std::max_element(found.begin(), found.end())->second;
}

// Returns at most the last 2000 bytes, where a failing program's final messages are: of 5000
// bytes, those from 3000 on. A file that cannot be opened gives an empty string.
std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

// Runs a program to its end with its output in log, as owner when given; its exit status, or -1.
int Run(const std::vector<std::string>& args, const std::string& log, const std::string& dir,
        std::optional<Owner> owner) {
    // Built before the fork so that the child need not allocate; the pointers refer to the strings
    // in args, which outlive the call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Opened before the user changes, so the log needs no write permission for the owner;
        // appending keeps the output of earlier commands.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        // Groups go first and the user last, since after setuid the process may no longer change
        // its groups.
        if (owner &&
            (setgroups(0, nullptr) != 0 || setgid(owner->gid) != 0 || setuid(owner->uid) != 0))
            _exit(126);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
        // copied from the test program.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives no owner unless the program runs as root; the children then keep the caller's user.
std::optional<Owner> Unprivileged() {
    if (geteuid() != 0)
        return std::nullopt;
    const passwd* pw = getpwnam("nobody");
    if (!pw)
        return Owner{65534, 65534};
    return Owner{pw->pw_uid, pw->pw_gid};
}

}  // namespace

PostgresServer& Server() {
    // Constructed at the first call; its destructor calls stop at program exit if nothing did
    // earlier.
    static PostgresServer server;
    return server;
}

std::string PostgresServer::start(bool durable) {
    if (running_)
        return {};
    bin_ = ServerBinaries();
    if (bin_.empty()) {
        error_ =
            "the PostgreSQL server is not installed (no /usr/lib/postgresql/*/bin/initdb): "
            "install the package postgresql (scripts/deps.sh does)";
        return error_;
    }
    // An array, because mkdtemp writes the final name over the X's.
    char templ[] = "/tmp/qx71-pg-XXXXXX";
    if (!mkdtemp(templ)) {
        error_ = "cannot make a temporary folder for the PostgreSQL server";
        return error_;
    }
    folder_ = templ;
    const auto owner = Unprivileged();
    // mkdtemp leaves the folder open to its creator only, so without the chown initdb could not
    // create data in it as the other user.
    if (owner && chown(folder_.c_str(), owner->uid, owner->gid) != 0) {
        error_ = "cannot give " + folder_ + " to the unprivileged user";
        return error_;
    }
    const std::string data = folder_ + "/data";
    const std::string log = folder_ + "/setup.log";
    // Without durability no fsync anywhere: the cluster lives for one program.
    std::vector<std::string> initdb = {
        bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C"};
    if (!durable)
        initdb.push_back("--no-sync");
    if (Run(initdb, log, folder_, owner) != 0) {
        error_ = "initdb failed:\n" + Tail(log);
        return error_;
    }
    {
        // Appended, because the last value of a setting wins in postgresql.conf. The block closes
        // the file, and so flushes it, before the server reads it.
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "listen_addresses = ''\n"
             << "unix_socket_directories = '" << folder_ << "'\n"
             << (durable ? "" : "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n")
             << "max_connections = 40\n";
    }
    return resume();
}

std::string PostgresServer::resume() {
    if (running_)
        return {};
    const std::string log = folder_ + "/setup.log";
    // -w: pg_ctl returns once the server accepts connections.
    if (Run({bin_ + "/pg_ctl", "start", "-w", "-t", "60", "-s", "-D", folder_ + "/data", "-l",
             folder_ + "/server.log"},
            log, folder_, Unprivileged()) != 0) {
        error_ =
            "the PostgreSQL server did not start:\n" + Tail(log) + Tail(folder_ + "/server.log");
        return error_;
    }
    running_ = true;
    error_.clear();
    return {};
}

std::string PostgresServer::pause() {
    // On failure running_ stays true, so a later stop still tries to shut the server down.
    if (!running_)
        return {};
    // fast: the clients' connections are cut, as when a lab's server goes down.
    if (Run({bin_ + "/pg_ctl", "stop", "-w", "-s", "-m", "fast", "-D", folder_ + "/data"},
            folder_ + "/setup.log", folder_, Unprivileged()) != 0)
        return "the PostgreSQL server did not stop:\n" + Tail(folder_ + "/setup.log");
    running_ = false;
    error_ = "the server was stopped";
    return {};
}

void PostgresServer::stop() {
    if (folder_.empty())
        return;
    if (running_) {
        // An immediate stop skips the shutdown checkpoint, which is no loss as the cluster is
        // deleted next.
        Run({bin_ + "/pg_ctl", "stop", "-w", "-s", "-m", "immediate", "-D", folder_ + "/data"},
            folder_ + "/setup.log", folder_, Unprivileged());
        running_ = false;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
    // Makes another stop, such as the destructor's, return at once.
    folder_.clear();
}

std::string PostgresServer::url(const std::string& parameters) const {
    // libpq takes a host that begins with a slash as a socket directory. url("connect_timeout=5")
    // ends in "&user=postgres&connect_timeout=5". The folder's name is new after stop and start,
    // so ask for the URL again then.
    std::string url = "postgresql:///postgres?host=" + folder_ + "&user=postgres";
    if (!parameters.empty())
        url += "&" + parameters;
    return url;
}

}  // namespace qx71::store::test

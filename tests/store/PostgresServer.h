#pragma once
// A private PostgreSQL server for the store's tests: a cluster made by initdb in a temporary
// folder, listening only on a Unix socket in that folder, started once per test program and removed
// after. Run as root (CI), the cluster belongs to `nobody`: the server refuses to run as root.
#include <string>

namespace qx71::store::test {

class PostgresServer {
  public:
    ~PostgresServer() { stop(); }

    // Empty when the server is up, otherwise why not (including where to find its logs).
    std::string start();
    void stop();

    bool running() const { return running_; }
    const std::string& error() const { return error_; }
    // A libpq URI of the server's database "postgres", with extra query parameters appended.
    std::string url(const std::string& parameters = {}) const;

  private:
    std::string folder_;
    std::string bin_;
    bool running_ = false;
    std::string error_ = "the server was not started";
};

// The one server of this test program, started by a GoogleTest global environment.
PostgresServer& Server();

}  // namespace qx71::store::test

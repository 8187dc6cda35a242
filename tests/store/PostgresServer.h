#pragma once
// A private PostgreSQL server for the store's tests and its load benchmark: a cluster made by
// initdb in a temporary folder, listening only on a Unix socket in that folder, started once per
// program and removed after. Run as root (CI), the cluster belongs to `nobody`: the server
// refuses to run as root.
#include <string>

namespace qx71::store::test {

class PostgresServer {
  public:
    ~PostgresServer() { stop(); }

    // Empty when the server is up, otherwise why not (including where to find its logs). durable:
    // every commit reaches the disk before it is answered, as on a lab's server (a benchmark's
    // figures); otherwise not, which the tests do not need.
    std::string start(bool durable = false);
    // Stops the server and removes its cluster.
    void stop();
    // Stops the server and starts it again on the same cluster, as a lab's server that goes away
    // and comes back; empty when done, otherwise why not.
    std::string pause();
    std::string resume();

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

// The one server of this program; the store's tests start it with a GoogleTest global
// environment (PostgresEnvironment.cpp).
PostgresServer& Server();

}  // namespace qx71::store::test

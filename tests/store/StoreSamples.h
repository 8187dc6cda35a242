#pragma once
// What the store's tests share: the two backends, a temporary folder, a fresh store of either
// kind, and rows of every kind with content that tries the store (quotes, SQL in a text, doubles
// whose last bits matter).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "PostgresServer.h"
#include "store/Connection.h"
#include "store/Records.h"

namespace qx71::store::test {

// Inside a test, Run names GoogleTest's own member.
using StoredRun = qx71::store::Run;

enum class Backend { kSqlite, kPostgres };
inline void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::kSqlite ? "SQLite" : "PostgreSQL");
}
// The name of a test's instance: Sqlite, Postgres.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

class TempDir {
  public:
    TempDir() {
        char templ[] = "/tmp/qx71-store-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A new, empty store for each test: a file of its own, or a schema of its own on the one server
// (named by a count over the whole test program).
inline std::string FreshUrl(Backend backend, const TempDir& dir) {
    static int count = 0;
    const std::string name = "t" + std::to_string(++count);
    if (backend == Backend::kSqlite)
        return "sqlite:" + (dir.path() / (name + ".db")).string();
    auto admin = OpenConnection(Server().url());
    if (!admin)
        return "postgresql://unreachable";
    (void)(*admin)->exec("CREATE SCHEMA " + name);
    return Server().url("options=-csearch_path%3D" + name);
}

inline StoredRun SampleRun(std::string id, std::string hardware = "4660") {
    StoredRun r;
    r.id = std::move(id);
    r.bench = "bench-3";
    r.kind = RunKind::kCheck;
    r.hardware = std::move(hardware);
    r.operatorName = "Anna O'Brien";
    r.user = "anna";
    r.program = "qx71ctl";
    r.version = "1.2.3";
    r.reference = {{"instrument", "calibrator \"C-7\"; DROP TABLE runs; --"},
                   {"due", "2027-01-31"},
                   {"ambient", ""}};
    r.startTime = "2026-12-13T08:00:00.000Z";
    return r;
}

inline Point SamplePoint(std::string id, std::string runId) {
    Point p;
    p.id = std::move(id);
    p.bench = "bench-3";
    p.runId = std::move(runId);
    p.time = "2026-12-13T08:01:00.000Z";
    p.channel = 1;
    p.nominal = 100.0;
    p.referenceText = "100,05";  // as typed, with a decimal comma
    p.reference = 100.05;
    // Values whose last bits a rounding would lose.
    p.samples = {0.1 + 0.2, 100.04999999999998, 1e-300, 4.9406564584124654e-324,
                 1.7976931348623157e308};
    p.mean = 100.04999999999998;
    p.error = *p.mean - *p.reference;
    p.tolerance = 0.5;
    p.verdict = Verdict::kPass;
    return p;
}

inline Write SampleWrite(std::string id, std::optional<std::string> runId) {
    Write w;
    w.id = std::move(id);
    w.bench = "bench-3";
    w.time = "2026-12-13T08:02:00.000Z";
    w.program = "qx71ctl";
    w.version = "1.2.3";
    w.user = "anna";
    w.operatorName = "Anna O'Brien";
    w.port = "COM3";
    w.station = 7;
    w.hardware = "4660";
    w.parameter = "offset1";
    w.oldValue = "0.0 °C";
    w.newValue = "-1.5 °C";
    w.runId = std::move(runId);
    return w;
}

inline Document SampleDocument(std::string id, std::string runId, std::string number) {
    Document d;
    d.id = std::move(id);
    d.bench = "bench-3";
    d.runId = std::move(runId);
    d.number = std::move(number);
    d.format = "html-page";
    // A page as a report holds it: markup, quotes, a tab, lines and text beyond ASCII.
    d.body =
        "<section class=\"certificate\">\n<h1>Certificate 4660-20261213-001</h1>\n"
        "<p>Operator:\tAnna O'Brien</p>\n<p>Reference: 100,05 °C</p>\n</section>\n";
    d.time = "2026-12-13T08:04:00.000Z";
    return d;
}

}  // namespace qx71::store::test

// `make bench`, the records store's part.
//
// 1. Load: PROCESSES processes (16) at once each issue CERTIFICATES certificates (100) into one
//    store, each certificate a whole run as check makes it (startRun, addUnit, four points,
//    allocateCertificate, addDocument, endRun), first into one SQLite file, then into one
//    PostgreSQL server started for the purpose (durable: every commit on the disk before it is
//    answered, as on a lab's server). Afterwards every certificate must be there with its page,
//    the numbers unique and the chain intact; the figure is certificates per second.
// 2. What recording adds to a run of qx71ctl (SQLite, a local file): a process that loads the
//    store module, opens the store and registers a run with a dozen rows, against one that only
//    starts and exits (qx71_store_open_probe); RUNS of each, medians.
//
// usage: qx71_store_load [PROCESSES [CERTIFICATES [RUNS]]]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PostgresServer.h"
#include "store/RecordsService.h"
#include "store/Store.h"

using namespace qx71::store;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPointsPerCertificate = 4;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One process's share: its certificates one after another, as a bench issues them.
int Issue(const std::string& url, const std::string& spoolDir, int process, int certificates) {
    std::string error;
    auto records = OpenRecordsService(url, spoolDir, error);
    if (!records) {
        std::fprintf(stderr, "process %d: %s\n", process, error.c_str());
        return 1;
    }
    const std::string bench = "bench-" + std::to_string(process);
    // Four units shared by all processes: their numbers of the day are contended for.
    const std::string hardware = std::to_string(4660 + process % 4);
    const std::string page(3000, 'x');
    for (int c = 0; c < certificates; ++c) {
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "process %d, certificate %d: %s\n", process, c, why.c_str());
            return 1;
        };
        Run run;
        run.bench = bench;
        run.hardware = hardware;
        run.operatorName = "bench";
        run.program = "qx71_store_load";
        run.version = "1";
        run.reference = {{"instrument", "calibrator C-7"}, {"due", "2027-01-31"}};
        auto runId = records->startRun(run);
        if (!runId)
            return fail(runId.error());
        if (auto u = records->addUnit({"", bench, hardware, "SN-1", std::nullopt, ""}); !u)
            return fail(u.error());
        for (int i = 0; i < kPointsPerCertificate; ++i) {
            Point p;
            p.bench = bench;
            p.runId = *runId;
            p.channel = 1 + i % 2;
            p.nominal = 50.0 * i;
            p.referenceText = std::to_string(p.nominal);
            p.reference = p.nominal;
            p.samples = {p.nominal + 0.01, p.nominal + 0.03, p.nominal + 0.02, p.nominal,
                         p.nominal + 0.04};
            p.mean = p.nominal + 0.02;
            p.error = 0.02;
            p.tolerance = 0.5;
            p.verdict = Verdict::kPass;
            if (auto r = records->addPoint(p); !r)
                return fail(r.error());
        }
        auto number = records->allocateCertificate(*runId, bench, hardware, "20261213");
        if (!number)
            return fail(number.error());
        if (auto d = records->addDocument(
                {"", bench, *runId, *number, "html-page", "<h1>" + *number + "</h1>" + page, ""});
            !d)
            return fail(d.error());
        if (auto e = records->endRun({"", bench, *runId, "", Verdict::kPass, *number}); !e)
            return fail(e.error());
        if (records->spooling())
            return fail("a row went to the spool: " + records->lastError());
    }
    return 0;
}

// Every certificate present with its run and page, each number once, the chain whole.
bool Check(const std::string& url, int expected, std::string& why) {
    auto store = Store::Open(url);
    if (!store) {
        why = store.error();
        return false;
    }
    auto runs = store->runs({});
    if (!runs) {
        why = runs.error();
        return false;
    }
    std::set<std::string> numbers;
    for (const RunRecord& r : *runs) {
        if (!r.end || !r.end->certificate) {
            why = "run " + r.run.id + " has no end with a certificate";
            return false;
        }
        if (!numbers.insert(*r.end->certificate).second) {
            why = "certificate " + *r.end->certificate + " was given twice";
            return false;
        }
        auto page = store->document(*r.end->certificate);
        if (!page || !page->has_value() || (*page)->runId != r.run.id) {
            why = "certificate " + *r.end->certificate + " has no page of its run";
            return false;
        }
    }
    if (static_cast<int>(numbers.size()) != expected) {
        why =
            std::to_string(numbers.size()) + " certificates instead of " + std::to_string(expected);
        return false;
    }
    auto chain = store->verify();
    if (!chain || !chain->intact()) {
        why = chain ? chain->message : chain.error();
        return false;
    }
    return true;
}

// The processes at once, from the moment the last one is ready; seconds, or a negative number.
double Load(const std::string& url, const std::string& spoolDir, int processes, int certificates) {
    if (auto store = Store::Open(url); !store) {  // made and migrated before the race
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return -1;
    }
    int go[2];
    if (::pipe(go) != 0)
        return -1;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            const bool started = ::read(go[0], &byte, 1) >= 0;
            ::_exit(started ? Issue(url, spoolDir, p, certificates) : 1);
        }
        if (pid < 0)
            return -1;
        children.push_back(pid);
    }
    ::close(go[0]);
    const auto start = Clock::now();
    ::close(go[1]);  // every child's read returns at once
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = Seconds(Clock::now() - start);
    return ok ? seconds : -1;
}

bool RunLoad(const char* name, const std::string& url, const std::string& spoolDir, int processes,
             int certificates) {
    const double seconds = Load(url, spoolDir, processes, certificates);
    const int total = processes * certificates;
    std::string why;
    if (seconds < 0 || !Check(url, total, why)) {
        std::printf("store load %-10s FAILED%s%s\n", name, why.empty() ? "" : ": ", why.c_str());
        return false;
    }
    std::printf(
        "store load %-10s %d certificates by %d processes in %.2f s: %.0f certificates/s "
        "(numbers unique, pages present, chain intact)\n",
        name, total, processes, seconds, total / seconds);
    std::fflush(stdout);
    return true;
}

// Median milliseconds of runs of the probe with args.
double ProbeMs(const std::vector<std::string>& args, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        ms.push_back(1000 * Seconds(Clock::now() - start));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 16;
    const int certificates = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
    if (processes < 1 || certificates < 1 || runs < 1) {
        std::fprintf(stderr, "usage: %s [PROCESSES [CERTIFICATES [RUNS]]]\n", argv[0]);
        return 2;
    }
    char templ[] = "/var/tmp/qx71-store-load-XXXXXX";
    if (!::mkdtemp(templ)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = templ;
    bool ok = RunLoad("SQLite", "sqlite:" + (dir / "records.db").string(), (dir / "spool").string(),
                      processes, certificates);

    qx71::store::test::PostgresServer server;
    if (const std::string why = server.start(/*durable=*/true); !why.empty()) {
        std::printf("store load PostgreSQL FAILED: %s\n", why.c_str());
        ok = false;
    } else {
        ok = RunLoad("PostgreSQL", server.url(), (dir / "spool").string(), processes,
                     certificates) &&
             ok;
        server.stop();
    }

    const std::string url = "sqlite:" + (dir / "probe.db").string();
    const std::string spool = (dir / "spool").string();
    const double nothing = ProbeMs({QX71_OPEN_PROBE, "--nothing"}, runs);
    const double opening =
        ProbeMs({QX71_OPEN_PROBE, QX71_STORE_MODULE, url, spool, "--open-only"}, runs);
    const double recording = ProbeMs({QX71_OPEN_PROBE, QX71_STORE_MODULE, url, spool}, runs);
    if (nothing < 0 || opening < 0 || recording < 0) {
        std::printf("store per run FAILED: the probe did not run (%s)\n", QX71_OPEN_PROBE);
        ok = false;
    } else {
        // Each row is a transaction of its own, on the disk before the call returns: the rows'
        // share is mostly the disk's time to sync.
        std::printf(
            "store per run      %.1f ms added to a run of qx71ctl that records (SQLite, a "
            "local file): %.1f ms to load the module and open the store, %.1f ms for a "
            "run with 14 rows, each synced to the disk (medians of %d; a process that "
            "does nothing: %.1f ms)\n",
            recording - nothing, opening - nothing, recording - opening, runs, nothing);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}

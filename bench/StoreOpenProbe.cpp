// What a command that records adds to qx71ctl's run, as a process of its own: load the store
// module as qx71ctl does (dlopen, which brings libpq, libsqlite3 and libcrypto with it), open the
// store, register a run with a dozen rows, end it. With --nothing it only starts and exits, the
// cost that the other figure includes and qx71ctl pays anyway.
//
// usage: qx71_store_open_probe MODULE URL SPOOL_DIR | --nothing
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "store/IRecords.h"

using namespace qx71::store;

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--nothing") == 0)
        return 0;
    const bool openOnly = argc == 5 && std::strcmp(argv[4], "--open-only") == 0;
    if (argc != 4 && !openOnly) {
        std::fprintf(stderr, "usage: %s MODULE URL SPOOL_DIR [--open-only] | --nothing\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto* open = module ? reinterpret_cast<OpenRecordsFn*>(dlsym(module, kStoreEntry)) : nullptr;
    if (!open) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    std::string error;
    std::unique_ptr<IRecords> records(open(argv[2], argv[3], &error));
    if (!records) {
        std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
        return 1;
    }
    if (openOnly)
        return 0;
    // A check of both channels at three points, as found and as left: the run, its unit, twelve
    // points, its end.
    Run run;
    run.bench = "bench-probe";
    run.hardware = "4660";
    run.operatorName = "probe";
    run.program = "qx71ctl";
    run.version = "bench";
    run.reference = {{"instrument", "calibrator C-7"}};
    auto runId = records->startRun(run);
    bool ok = runId && records->addUnit({"", "bench-probe", "4660", "SN-1", std::nullopt, ""});
    for (int i = 0; ok && i < 12; ++i) {
        Point p;
        p.bench = "bench-probe";
        p.runId = *runId;
        p.channel = 1 + i % 2;
        p.phase = i < 6 ? Phase::kAsFound : Phase::kAsLeft;
        p.nominal = 100.0 * (i % 3);
        p.referenceText = std::to_string(p.nominal);
        p.reference = p.nominal;
        p.samples = {p.nominal + 0.01, p.nominal + 0.02, p.nominal};
        p.mean = p.nominal + 0.01;
        p.error = 0.01;
        p.tolerance = 0.5;
        p.verdict = Verdict::kPass;
        ok = static_cast<bool>(records->addPoint(p));
    }
    ok = ok && records->endRun({"", "bench-probe", *runId, "", Verdict::kPass, std::nullopt});
    if (!ok || records->spooling()) {
        std::fprintf(stderr, "the store did not take the run: %s\n", records->lastError().c_str());
        return 1;
    }
    return 0;
}

#pragma once
// The records store as qx71ctl sees it: the store's calls behind an interface, so that the program
// loads the databases' client libraries (libpq alone costs a read of one value some 14 ms at
// start) only in the commands that record, from the module libqx71ctl_store.so.
//
// Behind it a bench's spool: a row the store cannot take while a run goes on is kept in a local
// file instead (the call succeeds and spooling() turns true, so that the run ends as a stop would)
// and forwarded to the store by the next command that opens it, or by sync(), exactly once (every
// row has its id).
#include <optional>
#include <string>
#include <vector>

#include "store/Records.h"
#include "store/Result.h"

namespace qx71::store {

// Document, a certificate as it was issued, is one of the rows in Records.h.

// What sync() forwarded.
struct SyncReport {
    long long forwarded = 0;  // rows now in the store
    long long already = 0;    // rows the store already held (forwarded before)
    long long left = 0;       // lines still in the spool: the store failed again, or these below
    std::string spoolPath;
    long long damaged = 0;  // lines that cannot be read (cut short, changed): kept, never forwarded
    long long refused = 0;  // rows the store refuses (another row under the same id): kept
    // A sentence for each damaged line and refused row, and for the store's failure.
    std::vector<std::string> problems;
};

class IRecords {
  public:
    virtual ~IRecords() = default;

    // Where the rows go: "sqlite:/home/…/records.db", or the server's URL without its password.
    virtual std::string where() const = 0;
    // A row could not be stored during this session and went to the spool.
    virtual bool spooling() const = 0;
    // Why the store last failed; empty when it has not.
    virtual std::string lastError() const = 0;

    virtual Result<std::string> startRun(const Run& run) = 0;
    virtual Result<std::string> endRun(const RunEnd& end) = 0;
    virtual Result<std::string> addUnit(const Unit& unit) = 0;
    virtual Result<std::string> addPoint(const Point& point) = 0;
    virtual Result<std::string> attemptWrite(const Write& write) = 0;
    virtual Result<std::string> completeWrite(const WriteOutcome& outcome) = 0;
    virtual Result<std::string> addDocument(const Document& document) = 0;
    // Not spooled: a number is unique only when the store gives it.
    virtual Result<std::string> allocateCertificate(const std::string& runId,
                                                    const std::string& bench,
                                                    const std::string& hardware,
                                                    const std::string& day) = 0;

    virtual Result<std::vector<RunRecord>> runs(const RunFilter& filter) = 0;
    virtual Result<std::vector<Point>> points(const std::string& runId) = 0;
    virtual Result<std::vector<WriteRecord>> writes(const std::string& runId) = 0;
    virtual Result<std::vector<Unit>> units(const std::string& hardware) = 0;
    virtual Result<std::vector<RunPoints>> unitHistory(const std::string& hardware) = 0;
    virtual Result<std::optional<RunRecord>> runByCertificate(const std::string& number) = 0;
    virtual Result<std::optional<Document>> document(const std::string& number) = 0;
    virtual Result<ChainReport> verify() = 0;

    // Forwards the spool's rows to the store; fails when the store cannot be reached at all or the
    // spool cannot be read (its rows stay).
    virtual Result<SyncReport> sync() = 0;
    // What the open forwarded from the spool (all zero without a spool), with the problems of its
    // lines: what a command says before it begins.
    virtual SyncReport forwardedAtOpen() const = 0;
};

// The module's entry: opens the store at url (and forwards its spool, kept under spoolDir), or
// nullptr with error set to a sentence that names the store and why.
extern "C" using OpenRecordsFn =
    IRecords * (const char* url, const char* spoolDir, std::string* error);
inline constexpr const char* kStoreModule = "libqx71ctl_store.so";
inline constexpr const char* kStoreEntry = "qx71_open_records";

}  // namespace qx71::store

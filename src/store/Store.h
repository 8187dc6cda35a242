#pragma once
// The records store: the runs, points, units and writes both programs record, in one SQL database
// behind one interface. "sqlite:PATH" is one file on the bench (the default); a PostgreSQL server
// ("postgresql://...") is shared by the benches of a lab.
//
// Append-only: no call changes or removes a row. Each append is one transaction; appending a row
// whose id is already stored with the same content changes nothing and succeeds (a bench's spool
// can be forwarded twice), with other content it fails. Every call answers with a clear error
// instead of throwing. One Store is one connection: a thread of its own opens its own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Location.h"
#include "store/Records.h"
#include "store/Result.h"

namespace qx71::store {

class Connection;

// What an append checks of its row before it touches the database: the fields it cannot do
// without, and numbers that are finite. The same checks keep an invalid row out of the spool.
Status Validate(const Run& run);
Status Validate(const RunEnd& end);
Status Validate(const Unit& unit);
Status Validate(const Point& point);
Status Validate(const Write& write);
Status Validate(const WriteOutcome& outcome);
Status Validate(const Document& document);

class Store {
  public:
    // Opens or makes the store and brings an older one to this program's schema.
    static Result<Store> Open(std::string_view url);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // Each returns the id of the row appended (the one given, or the one it made).
    Result<std::string> startRun(const Run& run);
    Result<std::string> endRun(const RunEnd& end);
    Result<std::string> addUnit(const Unit& unit);
    Result<std::string> addPoint(const Point& point);
    // Before the write is sent: from here on the write may have happened.
    Result<std::string> attemptWrite(const Write& write);
    // Once the module answered, or did not.
    Result<std::string> completeWrite(const WriteOutcome& outcome);
    // A certificate's page as issued.
    Result<std::string> addDocument(const Document& document);
    // Whether the last append that succeeded stored a new row; false when the same row was
    // already stored under its id (forwarded twice).
    bool lastAppendWasNew() const { return lastAppendWasNew_; }

    // The next certificate number of the unit on the day, "HWID-YYYYMMDD-NNN" (NNN from 001,
    // counting over the whole store), recorded for the run. day is YYYYMMDD, empty: today.
    Result<std::string> allocateCertificate(const std::string& runId, const std::string& bench,
                                            const std::string& hardware, std::string_view day = {});

    // Runs that match every filter given, oldest first.
    Result<std::vector<RunRecord>> runs(const RunFilter& filter);
    // A run's points and writes in the order they were appended.
    Result<std::vector<Point>> points(const std::string& runId);
    Result<std::vector<WriteRecord>> writes(const std::string& runId);
    // The last count writes of every run and of none (the window's have none), oldest of them
    // first.
    Result<std::vector<WriteRecord>> recentWrites(int count);
    Result<std::vector<Unit>> units(const std::string& hardware);
    // The unit's runs, oldest first, each with its points.
    Result<std::vector<RunPoints>> unitHistory(const std::string& hardware);
    // The run a certificate number was given to; none when no run has it.
    Result<std::optional<RunRecord>> runByCertificate(const std::string& number);
    // The certificate's page as issued: the latest document of that number (there is one unless
    // it was issued again); none when no document has it.
    Result<std::optional<Document>> document(const std::string& number);

    // Recomputes the hash chain over every row.
    Result<ChainReport> verify();

  private:
    explicit Store(std::unique_ptr<Connection> conn);

    std::unique_ptr<Connection> conn_;
    bool lastAppendWasNew_ = false;
};

}  // namespace qx71::store

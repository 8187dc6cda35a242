#pragma once
// A bench's spool: the rows a store could not take, kept in a local file until it can
// (SpoolFormat.h says what the file holds). One file per store, named after a hash of its URL,
// in the spool folder; beside it a lock file that every process takes before it appends to or
// rewrites the spool, so that no row is forwarded twice or lost between two processes. The lock
// file is never replaced: a lock on the spool file itself would stay on the old file once a
// rewrite renames the new one over it.
//
// Durable before it is claimed: an append returns once the row is on the disk (fsync). Forwarded
// rows leave the spool by a rewrite beside it (fsync, rename, fsync of the folder), so a crash at
// any point leaves each row either still in the spool or in the store, and forwarding one twice
// is a no-op (the store takes a row it holds under the same id as already stored).
#include <string>

#include "store/IRecords.h"
#include "store/SpoolFormat.h"
#include "store/Store.h"

namespace qx71::store {

// What a forward did, and why it stopped when the store failed.
struct Forwarded {
    SyncReport report;
    std::string storeError;  // empty unless the store could not be reached or written
};

class Spool {
  public:
    Spool(std::string folder, std::string url);

    // folder/<16 hex digits of SHA-256 of the URL>.spool
    static std::string FileFor(const std::string& folder, const std::string& url);
    const std::string& path() const { return path_; }

    // Appends the row (completed: with its id and time) and returns once it is on the disk; the
    // folder and the file are made when missing, readable by their owner only (a server's URL
    // may carry a password).
    Status append(const SpoolRow& row);

    // Forwards the rows to the store, oldest first, and drops those the store took. Stops at the
    // first row the store cannot take because it failed (the rest stay, in order); keeps lines
    // that do not read and rows the store refuses, and names each in the report. wait: false
    // when another process forwards right now (nothing is done then). Fails only when the spool
    // itself cannot be read or rewritten.
    Result<Forwarded> forward(Store& store, bool wait);

  private:
    std::string folder_;
    std::string url_;
    std::string path_;
    std::string lockPath_;
};

// Appends a row of any kind to the store.
Result<std::string> AppendTo(Store& store, const SpoolRow& row);

}  // namespace qx71::store

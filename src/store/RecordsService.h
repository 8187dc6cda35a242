#pragma once
// The records store with its bench's spool, as IRecords: what the store module gives qx71ctl, and
// what tests that link the store directly use.
#include <memory>
#include <string>

#include "store/IRecords.h"

namespace qx71::store {

// Opens the store at url and forwards what the spool under spoolDir holds for it (Spool.h). nullptr
// with error set when the store cannot be opened (the spool is kept). Without a spoolDir nothing
// is spooled: an append the store cannot take fails.
std::unique_ptr<IRecords> OpenRecordsService(const std::string& url, const std::string& spoolDir,
                                             std::string& error);

}  // namespace qx71::store

#pragma once
// The embedded backend: one SQLite file in WAL mode, with a busy timeout so that benches and
// processes that share the file wait for each other instead of failing.
#include <memory>
#include <string>

#include "store/Connection.h"

namespace qx71::store {

// Makes the file and its folder when they do not exist.
Result<std::unique_ptr<Connection>> OpenSqlite(const std::string& path);

}  // namespace qx71::store

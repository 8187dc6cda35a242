#pragma once
// The shared backend: a PostgreSQL server reached with a libpq connection URI.
#include <memory>
#include <string>

#include "store/Connection.h"

namespace qx71::store {

Result<std::unique_ptr<Connection>> OpenPostgres(const std::string& uri);

}  // namespace qx71::store

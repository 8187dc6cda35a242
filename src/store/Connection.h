#pragma once
// The narrow interface each database backend implements (sqlite/, postgres/): statements with
// bound parameters, and transactions. Everything else of the store (schema, chain, certificates,
// queries) is written once above it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/Result.h"

namespace qx71::store {

// A parameter or a column: NULL, text, a double or an integer.
using Value = std::variant<std::monostate, std::string, double, std::int64_t>;
using Values = std::vector<Value>;
using Rows = std::vector<Values>;

enum class Dialect { kSqlite, kPostgres };

// The shortest text that reads back as exactly the same double ("0.30000000000000004", "1e-300"):
// how a double is sent to the server and how it enters a row's hash.
std::string DoubleText(double value);

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;

    // One statement; its parameters are written `?` and bound in order, never spliced into the
    // text. The rows it returns, each column as the database typed it.
    virtual Result<Rows> query(std::string_view sql, const Values& params) = 0;
    Status exec(std::string_view sql, const Values& params = {}) {
        auto rows = query(sql, params);
        return rows ? Status() : rows.status();
    }

    // A transaction that appends: it holds the store's one write lock from here to its end, so
    // that appends from every process and client happen one after another (the chain and the
    // certificate numbers rely on it).
    virtual Status beginWrite() = 0;
    // A transaction that only reads, on one snapshot of the whole store.
    virtual Status beginRead() = 0;
    virtual Status commit() = 0;
    // Never fails in a way the caller could act on; a connection that cannot roll back is broken
    // and says so at its next call.
    virtual void rollback() = 0;
};

// The store's address: "sqlite:PATH" or a libpq connection URI ("postgresql://...",
// "postgres://..."). A clear error when it names neither or the database cannot be reached.
Result<std::unique_ptr<Connection>> OpenConnection(std::string_view url);

}  // namespace qx71::store

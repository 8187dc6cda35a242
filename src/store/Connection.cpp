/*
 * Picks the database backend from the prefix of the store's address and gives doubles their exact
 * text form.
 */
#include "store/Connection.h"

#include <charconv>

#include "store/postgres/PostgresConnection.h"
#include "store/sqlite/SqliteConnection.h"

namespace qx71::store {

std::string DoubleText(double value) {
    char text[64];
    // to_chars ignores the locale and writes no terminating zero, so the string is built up to the
    // returned end.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

Result<std::unique_ptr<Connection>> OpenConnection(std::string_view url) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (url.starts_with(kSqlite))
        return OpenSqlite(std::string(url.substr(kSqlite.size())));
    // libpq reads the rest of the URI itself (host, port, database, user, parameters).
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return OpenPostgres(std::string(url));
    return Status::Fail("the records store's address \"" + std::string(url) +
                        "\" is neither sqlite:PATH nor postgresql://...");
}

}  // namespace qx71::store

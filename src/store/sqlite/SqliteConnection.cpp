#include "store/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

namespace qx71::store {
namespace {

// How long a writer waits for another to finish before it gives up: long enough for any other
// bench's transaction (each is one unit of work, milliseconds), short enough that a process that
// hangs while holding the lock is noticed.
constexpr int kBusyTimeoutMs = 30000;

// The file or the disk failed, not the statement: the same row is taken once they are back.
bool Unavailable(int primaryCode) {
    switch (primaryCode) {
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override {
        for (auto& [sql, stmt] : prepared_)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Dialect dialect() const override { return Dialect::kSqlite; }

    Result<Rows> query(std::string_view sql, const Values& params) override {
        // The same few statements make every append: compiled once per connection, they cost a
        // fraction of compiling them anew each time.
        if (const auto kept = prepared_.find(std::string(sql)); kept != prepared_.end()) {
            Result<Rows> rows = Run(kept->second, params);
            sqlite3_reset(kept->second);
            sqlite3_clear_bindings(kept->second);
            return rows;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* rest = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt, &rest) != SQLITE_OK)
            return Fail();
        if (!stmt)
            return Rows{};  // only blanks or a comment
        // One statement per call, as on the server: a second one would be passed over silently.
        if (rest &&
            std::string_view(rest, sql.data() + sql.size() - rest).find_first_not_of(" \t\r\n;") !=
                std::string_view::npos) {
            sqlite3_finalize(stmt);
            return Status::Fail("SQLite: more than one statement in one call");
        }
        Result<Rows> rows = Run(stmt, params);
        if (prepared_.size() < kMostPrepared) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            prepared_.emplace(std::string(sql), stmt);
        } else {
            sqlite3_finalize(stmt);
        }
        return rows;
    }

    Status beginWrite() override { return exec("BEGIN IMMEDIATE"); }
    Status beginRead() override { return exec("BEGIN"); }
    Status commit() override { return exec("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_))
            (void)exec("ROLLBACK");
    }

  private:
    Status Fail() const {
        std::string why = std::string("SQLite: ") + sqlite3_errmsg(db_);
        return Unavailable(sqlite3_extended_errcode(db_) & 0xFF)
                   ? Status::Unavailable(std::move(why))
                   : Status::Fail(std::move(why));
    }

    Result<Rows> Run(sqlite3_stmt* stmt, const Values& params) {
        int index = 1;
        for (const Value& v : params) {
            int rc = SQLITE_OK;
            if (const auto* s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            else if (const auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(stmt, index, *d);
            else if (const auto* i = std::get_if<std::int64_t>(&v))
                rc = sqlite3_bind_int64(stmt, index, *i);
            else
                rc = sqlite3_bind_null(stmt, index);
            if (rc != SQLITE_OK)
                return Fail();
            ++index;
        }
        Rows rows;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                return rows;
            if (rc != SQLITE_ROW)
                return Fail();
            Values row;
            const int columns = sqlite3_column_count(stmt);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        row.emplace_back(std::int64_t{sqlite3_column_int64(stmt, c)});
                        break;
                    case SQLITE_FLOAT:
                        row.emplace_back(sqlite3_column_double(stmt, c));
                        break;
                    case SQLITE_NULL:
                        row.emplace_back(std::monostate{});
                        break;
                    default: {
                        const auto* text =
                            reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        const int size = sqlite3_column_bytes(stmt, c);
                        row.emplace_back(text ? std::string(text, static_cast<std::size_t>(size))
                                              : std::string());
                    }
                }
            }
            rows.push_back(std::move(row));
        }
    }

    sqlite3* db_;
    // Statements kept compiled, by their text; a reset one holds no lock.
    static constexpr std::size_t kMostPrepared = 64;
    std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

Result<std::unique_ptr<Connection>> OpenSqlite(const std::string& path) {
    const std::string where = "the records store " + path;
    if (path.empty())
        return Status::Fail("the records store needs a file: sqlite:PATH");
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return Status::Fail("cannot make the folder of " + where + ": " + ec.message());
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return Status::Fail("cannot open " + where + ": " + why);
    }
    auto conn = std::make_unique<SqliteConnection>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL lets readers go on while a bench appends; FULL makes every committed record reach the
    // disk before the call returns. The first statement also reads the file's header, so a file
    // that is not a database is told here.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        if (auto s = conn->exec(pragma); !s)
            return Status::Fail("cannot open " + where + ": " + s.error());
    }
    return std::unique_ptr<Connection>(std::move(conn));
}

}  // namespace qx71::store

#include "store/postgres/PostgresConnection.h"

#include <libpq-fe.h>

#include <charconv>
#include <string_view>

namespace qx71::store {
namespace {

// The key of the transaction-scoped advisory lock every append takes: appends from all clients of
// the server happen one after another, which keeps the chain whole and the certificate numbers
// unique. Any fixed number does; this one spells the product.
constexpr const char* kTakeWriteLock = "SELECT pg_advisory_xact_lock(7100071)";

// Type ids of the server's built-in types (pg_type.h, which needs the server's headers).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;

// "? ... ?" becomes "$1 ... $2" outside quoted text and names, the placeholders libpq takes.
std::string Numbered(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    int next = 1;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            out += '$' + std::to_string(next++);
            continue;
        }
        out += c;
    }
    return out;
}

std::string Trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

Value Column(const PGresult* res, int row, int col) {
    if (PQgetisnull(res, row, col))
        return std::monostate{};
    const char* text = PQgetvalue(res, row, col);
    const std::size_t size = static_cast<std::size_t>(PQgetlength(res, row, col));
    const Oid type = PQftype(res, col);
    if (type == kInt8 || type == kInt4 || type == kInt2) {
        std::int64_t i = 0;
        if (std::from_chars(text, text + size, i).ec == std::errc())
            return i;
    } else if (type == kFloat8 || type == kFloat4) {
        double d = 0;
        if (std::from_chars(text, text + size, d).ec == std::errc())
            return d;
    }
    return std::string(text, size);
}

// The server, not the statement, failed (SQLSTATE classes 08 connection, 40 transaction rolled
// back, 53 insufficient resources, 57 operator intervention such as a shutdown, 58 system error,
// XX internal error; 25006 a read-only transaction): the same row is taken once it is back.
bool Unavailable(const char* sqlstate) {
    if (!sqlstate)
        return true;  // no answer from the server at all
    const std::string_view code(sqlstate);
    for (std::string_view cls : {"08", "40", "53", "57", "58", "XX"}) {
        if (code.starts_with(cls))
            return true;
    }
    return code == "25006";
}

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
    ~PostgresConnection() override { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect dialect() const override { return Dialect::kPostgres; }

    Result<Rows> query(std::string_view sql, const Values& params) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            if (const auto* s = std::get_if<std::string>(&v))
                texts[i] = *s;
            else if (const auto* d = std::get_if<double>(&v))
                texts[i] = DoubleText(*d);
            else if (const auto* n = std::get_if<std::int64_t>(&v))
                texts[i] = std::to_string(*n);
            else
                continue;
            pointers[i] = texts[i].c_str();
        }
        const std::string text = Numbered(sql);
        PGresult* res = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                                     pointers.data(), nullptr, nullptr, 0);
        const auto status = PQresultStatus(res);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const std::string why =
                res ? Trimmed(PQresultErrorMessage(res)) : Trimmed(PQerrorMessage(conn_));
            const bool unavailable = !res || PQstatus(conn_) == CONNECTION_BAD ||
                                     Unavailable(PQresultErrorField(res, PG_DIAG_SQLSTATE));
            PQclear(res);
            return unavailable ? Status::Unavailable("PostgreSQL: " + why)
                               : Status::Fail("PostgreSQL: " + why);
        }
        Rows rows(static_cast<std::size_t>(PQntuples(res)));
        const int columns = PQnfields(res);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < columns; ++c)
                rows[r].push_back(Column(res, static_cast<int>(r), c));
        PQclear(res);
        return rows;
    }

    Status beginWrite() override {
        if (auto s = exec("BEGIN"); !s)
            return s;
        if (auto s = exec(kTakeWriteLock); !s) {
            rollback();
            return s;
        }
        return {};
    }
    Status beginRead() override { return exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
    Status commit() override { return exec("COMMIT"); }
    void rollback() override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
            (void)exec("ROLLBACK");
    }

  private:
    PGconn* conn_;
};

void Quiet(void*, const char*) {}

}  // namespace

Result<std::unique_ptr<Connection>> OpenPostgres(const std::string& uri) {
    // A server that does not answer is given up after 10 s unless the URL says otherwise (later
    // keywords win, and the URL is expanded after the default).
    const char* const keys[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {"10", uri.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn)
        return Status::Fail("cannot reach the records server: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = Trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return Status::Unavailable("cannot reach the records server: " + why);
    }
    // Notices ("relation already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(conn, Quiet, nullptr);
    auto c = std::make_unique<PostgresConnection>(conn);
    // Doubles as text that reads back exactly (the server's default since version 12, asked for
    // so that an older one does the same).
    if (auto s = c->exec("SET extra_float_digits = 3"); !s)
        return Status::Fail("cannot use the records server: " + s.error());
    return std::unique_ptr<Connection>(std::move(c));
}

}  // namespace qx71::store

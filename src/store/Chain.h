#pragma once
// Tamper evidence: each row of the store carries seq, its place in one chain over every table of
// records, and hash = SHA-256(previous row's hash, the row's canonical content). A row changed,
// removed or slipped in breaks the chain at that row; the head's hash, written down elsewhere,
// also tells when rows were cut off the end.
#include <cstdint>
#include <string>
#include <vector>

#include "store/Connection.h"
#include "store/Records.h"
#include "store/Schema.h"

namespace qx71::store {

// The "previous hash" of the first row.
inline const std::string kGenesisHash(64, '0');

// The row's content as the hash sees it: the table, each column by name with its type and value
// (text length-prefixed, doubles as DoubleText), and seq. values are in table.columns' order.
std::string Canonical(const Table& table, const Values& values, std::int64_t seq);

// Lowercase hex SHA-256 of previous hash and content, by OpenSSL's EVP interface.
std::string ChainHash(const std::string& previous, const std::string& canonical);

struct ChainRow {
    std::string table;
    std::string id;
    std::int64_t seq = 0;
    std::string hash;       // as stored
    std::string canonical;  // as recomputed from the stored columns
};

// Walks the chain in seq order and names the first row where it breaks.
ChainReport WalkChain(std::vector<ChainRow> rows);

}  // namespace qx71::store

/*
 * Turns rows into a fixed text form, hashes each together with the hash before it, and checks a
 * whole set of such rows. WalkChain sorts by seq and takes one group of equal seq at a time,
 * carrying previous and expected from group to group. A sound group is a single row at the
 * expected place whose hash follows from previous; the walk stops at the first group that fails.
 */
#include "store/Chain.h"

#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

namespace qx71::store {

std::string Canonical(const Table& table, const Values& values, std::int64_t seq) {
    std::string out = "qx71 record\n";
    out.append(table.name);
    out += '\n';
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        out.append(table.columns[i]);
        out += '=';
        // A column past the end of values is written as NULL.
        const Value& v = i < values.size() ? values[i] : Value{};
        if (const auto* s = std::get_if<std::string>(&v)) {
            out += 'T';
            // The text x=N gives T3:x=N; the byte count shows where the text ends even when it
            // holds line breaks or equals signs.
            out += std::to_string(s->size());
            out += ':';
            out += *s;
        } else if (const auto* d = std::get_if<double>(&v)) {
            out += 'R';
            // The type letter keeps the double 2 (R2) apart from the integer 2 (I2).
            out += DoubleText(*d);
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            out += 'I';
            out += std::to_string(*n);
        } else {
            out += 'N';
        }
        out += '\n';
    }
    out += "seq=" + std::to_string(seq) + '\n';
    return out;
}

std::string ChainHash(const std::string& previous, const std::string& canonical) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, previous.data(), previous.size()) == 1 &&
                    EVP_DigestUpdate(ctx, canonical.data(), canonical.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &size) == 1;
    // Freeing null is allowed, so a failed allocation takes this path too.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};  // matches no stored hash: the chain reads as broken, never as whole
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0xA7 gives a7.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

ChainReport WalkChain(std::vector<ChainRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const ChainRow& a, const ChainRow& b) {
        return std::tie(a.seq, a.table, a.id) < std::tie(b.seq, b.table, b.id);
    });
    ChainReport report;
    auto name = [](const ChainRow& r) { return r.table + " row " + r.id; };
    auto broken = [&](ChainReport::Problem problem, const ChainRow& r, std::string message) {
        report.problem = problem;
        report.table = r.table;
        report.rowId = r.id;
        report.seq = r.seq;
        report.message = std::move(message);
        return report;
    };
    std::string previous = kGenesisHash;
    std::int64_t expected = 1;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t end = i;
        while (end < rows.size() && rows[end].seq == rows[i].seq)
            ++end;
        const ChainRow& first = rows[i];
        // Seq rises from group to group, so this catches just a seq below 1 in the first group.
        if (first.seq < expected)
            return broken(ChainReport::Problem::kInserted, first,
                          name(first) + " was inserted: its place in the chain (" +
                              std::to_string(first.seq) + ") is before the chain's start");
        // With place 4 expected and 7 found, places 4 to 6 are reported; with 5 found, place 4
        // alone.
        if (first.seq > expected)
            return broken(ChainReport::Problem::kRemoved, first,
                          "rows were removed before " + name(first) + ": " +
                              (first.seq - 1 == expected
                                   ? "place " + std::to_string(expected) + " of the chain is"
                                   : "places " + std::to_string(expected) + " to " +
                                         std::to_string(first.seq - 1) + " of the chain are") +
                              " missing");
        // When several rows claim one place, the hash decides which belongs there, not the sort
        // order; of identical copies the first is taken and the next is reported below.
        const ChainRow* linked = nullptr;
        for (std::size_t k = i; k < end; ++k) {
            if (ChainHash(previous, rows[k].canonical) == rows[k].hash) {
                linked = &rows[k];
                break;
            }
        }
        if (!linked)
            return broken(ChainReport::Problem::kChanged, first,
                          name(first) +
                              " was changed (or put in past the store): its content no longer "
                              "gives its hash");
        for (std::size_t k = i; k < end; ++k) {
            if (&rows[k] != linked)
                return broken(ChainReport::Problem::kInserted, rows[k],
                              name(rows[k]) + " was inserted: it takes the place of " +
                                  name(*linked) + " in the chain");
        }
        previous = linked->hash;
        expected = linked->seq + 1;
        // Each group passed so far held exactly one row, so end is the number of rows checked.
        report.rows = static_cast<std::int64_t>(end);
        i = end;
    }
    // With no rows this is kGenesisHash, and the chain counts as intact.
    report.headHash = previous;
    report.message = "the chain of " + std::to_string(report.rows) + " rows is intact";
    return report;
}

}  // namespace qx71::store

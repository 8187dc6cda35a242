#pragma once
// The lines of a bench's spool file: rows kept while the store could not take them, one row per
// line, each line whole in itself so that a line cut short or changed is noticed and kept apart
// from the others.
//
//   SUM<TAB>KIND<TAB>FIELD<TAB>FIELD...<LF>
//
// SUM is the first 16 hex digits of SHA-256 over the rest of the line (from KIND on, without the
// LF). The first line is the header, kind "qx71-spool", with the format's version "1" and the
// store's URL; then one row per line, kinds "run", "run-end", "unit", "point", "write",
// "write-result", "document", their fields in the order of Records.h. A text field escapes
// backslash, tab, line feed and carriage return as \\ \t \n \r; an absent optional value is \N;
// numbers are decimal, a double as the shortest text that reads back as the same double; a list
// (a run's references, a point's samples) is its length, then its items as fields of their own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/Records.h"

namespace qx71::store {

using SpoolRow = std::variant<Run, RunEnd, Unit, Point, Write, WriteOutcome, Document>;

const std::string& RowId(const SpoolRow& row);
// For messages: "point 3f1c…".
std::string RowName(const SpoolRow& row);
// What the store would fill in, filled in now so that the row stays the same wherever it is stored
// later: a new id when it has none, now when it has no time.
void Complete(SpoolRow& row);

// One line each, its LF included.
std::string EncodeHeader(std::string_view url);
std::string EncodeRow(const SpoolRow& row);
// The line of any content (KIND TAB FIELDS...): its check sum before it, its LF after.
std::string SignedLine(std::string_view content);

// A line as read: its row, or why it cannot be read.
struct SpoolLine {
    std::size_t number = 0;  // in the file, from 1 (the header is line 1)
    std::string text;        // the line's bytes as the file holds them, without its LF
    bool cut = false;        // the file ends inside this line (no LF)
    std::optional<SpoolRow> row;
    std::string problem;  // why row is empty
};

struct SpoolText {
    std::string headerText;          // the first line's bytes, without its LF
    std::optional<std::string> url;  // the header's URL; none when the first line is no header
    std::string headerProblem;       // why url is none
    std::vector<SpoolLine> lines;    // every line after the header
};

// A whole file. Never fails: every line is either a row or a line with its problem, and the lines'
// texts joined with LF give the bytes back.
SpoolText ParseSpool(std::string_view bytes);

// One row's line, without its LF.
SpoolLine ParseRowLine(std::string_view text, std::size_t number);

}  // namespace qx71::store

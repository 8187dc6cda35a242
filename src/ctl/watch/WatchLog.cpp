/*
 * Turns the text of a temperature log into rows with millisecond times and marks where the plotted
 * line must be interrupted. Reading goes line by line and stops at the first bad line; the rows
 * before it stay in the result, so a caller must look at error first. Breaks are set in two
 * passes: repeated headers and times that do not advance are marked while reading, pauses
 * afterwards, because the usual step of a run is known only once the run is complete.
 */
#include "ctl/watch/WatchLog.h"

#include <algorithm>
#include <charconv>

#include "ctl/records/Csv.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

// Checks the length before it reads, so callers may ask for positions past the end of the text.
// Signs and spaces are refused like other non-digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end: January and February
    // belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 x 146097 + 135080 -
    // 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// Marks the rows that follow a pause far longer than the usual step of their run.
void BreakAtPauses(std::vector<WatchLogRow>& rows) {
    std::size_t begin = 0;
    while (begin < rows.size()) {
        std::size_t end = begin + 1;
        // The end of the run is found before marks are set in it, so a pause marked below does not
        // split the run it is measured against.
        while (end < rows.size() && !rows[end].breakBefore)
            ++end;
        std::vector<long long> steps;
        for (std::size_t i = begin + 1; i < end; ++i)
            steps.push_back(rows[i].epochMs - rows[i - 1].epochMs);
        if (!steps.empty()) {
            // The upper median: with two steps, the larger, so that a short run never breaks.
            auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
            std::nth_element(steps.begin(), middle, steps.end());
            const long long usual = *middle;
            for (std::size_t i = begin + 1; i < end; ++i) {
                // Strictly more: with a usual step of 1000 ms, a row 3000 ms after the last stays
                // joined and one 3001 ms after it breaks.
                if (rows[i].epochMs - rows[i - 1].epochMs > kRunBreakFactor * usual)
                    rows[i].breakBefore = true;
            }
        }
        begin = end;
    }
}

}  // namespace

std::optional<long long> ParseIsoTime(std::string_view t) {
    const auto year = Digits(t, 0, 4);
    const auto month = Digits(t, 5, 2);
    const auto day = Digits(t, 8, 2);
    const auto hour = Digits(t, 11, 2);
    const auto minute = Digits(t, 14, 2);
    const auto second = Digits(t, 17, 2);
    // The fixed positions are read only once all six numbers were found, which proves that the
    // text has at least 19 characters.
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::size_t i = 19;
    int ms = 0;
    if (i < t.size() && t[i] == '.') {
        const auto frac = Digits(t, i + 1, 3);
        if (!frac)
            return std::nullopt;
        ms = *frac;
        i += 4;
    }
    int offsetMinutes = 0;
    if (i < t.size() && t[i] == 'Z') {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const auto oh = Digits(t, i + 1, 2);
        // The colon in the offset is optional: the minutes of +01:00 start at i + 4, those of
        // +0100 at i + 3.
        const std::size_t mAt = i + 3 < t.size() && t[i + 3] == ':' ? i + 4 : i + 3;
        const auto om = Digits(t, mAt, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        offsetMinutes = (*oh * 60 + *om) * (t[i] == '-' ? -1 : 1);
        i = mAt + 2;
    } else {
        return std::nullopt;  // a time without its zone cannot be placed
    }
    if (i != t.size())
        return std::nullopt;
    const long long days = DaysFromCivil(*year, *month, *day);
    const long long seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    // Local time is ahead of UTC by the offset, so it is subtracted: 23:40:01.250+01:00 becomes
    // 22:40:01.250 UTC.
    return (seconds - offsetMinutes * 60LL) * 1000 + ms;
}

WatchLog ParseWatchLog(std::string_view text) {
    WatchLog log;
    // A byte order mark would otherwise stick to the first field, and the header would not match
    // "time".
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string> fields;
    bool newRun = false;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the end of the text; start then lies past it and
        // the loop stops.
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are counted too, so the number in an error is the one an editor shows.
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::string at = "line " + std::to_string(number) + ": ";
        if (!SplitCsvLine(line, fields)) {
            log.error = at + "a quote is not closed";
            return log;
        }
        if (log.channels.empty()) {
            if (fields.size() < 2 || fields[0] != "time") {
                log.error = at +
                            "the header must be time followed by the channels, such as "
                            "time,ch1,ch2,module_temp";
                return log;
            }
            log.channels.assign(fields.begin() + 1, fields.end());
            continue;
        }
        if (!fields.empty() && fields[0] == "time") {
            // The header again: the next run of watch added to this log.
            if (!std::equal(fields.begin() + 1, fields.end(), log.channels.begin(),
                            log.channels.end())) {
                log.error = at +
                            "a header with other columns than the first; one log holds one "
                            "layout";
                return log;
            }
            // Kept until the next row of readings, so several headers in a row make a single
            // break.
            newRun = true;
            continue;
        }
        if (fields.size() != log.channels.size() + 1) {
            log.error = at + "has " + std::to_string(fields.size()) + " fields, the header " +
                        std::to_string(log.channels.size() + 1);
            return log;
        }
        const auto time = ParseIsoTime(fields[0]);
        if (!time) {
            log.error = at +
                        "the time is not ISO 8601 with a zone, such as "
                        "2026-12-13T23:40:01.250+01:00";
            return log;
        }
        if (log.rows.size() >= kMaxWatchLogRows) {
            log.error = at + "more rows than a chart can show (1000000)";
            return log;
        }
        WatchLogRow row;
        row.epochMs = *time;
        // The first row has nothing to break from. A time equal to the one before also breaks,
        // which leaves only positive steps within a run for BreakAtPauses.
        row.breakBefore = !log.rows.empty() && (newRun || *time <= log.rows.back().epochMs);
        newRun = false;
        for (std::size_t c = 1; c < fields.size(); ++c) {
            // Empty (no reply) and "error" (open sensor) are gaps; anything else must be a number.
            if (fields[c].empty() || fields[c] == kSensorOpenText) {
                // A gap still takes its place, because the chart looks values up by channel index.
                row.values.emplace_back();
                continue;
            }
            const auto value = ParseDecimal(fields[c]);
            if (!value) {
                log.error = at + "'" + Printable(fields[c], 20) + "' is not a temperature";
                return log;
            }
            row.values.emplace_back(*value);
        }
        log.rows.push_back(std::move(row));
    }
    if (log.channels.empty())
        log.error = "the log is empty; record one with qx71ctl watch --csv FILE";
    BreakAtPauses(log.rows);
    return log;
}

}  // namespace qx71

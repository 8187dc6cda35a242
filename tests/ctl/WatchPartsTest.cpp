// watch and plot apart from the port: the times in the log, the break between two runs added to
// one log, and the log file that marks such a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "WatchFakes.h"
#include "ctl/watch/WatchCsv.h"
#include "ctl/watch/WatchLog.h"

using namespace qx71;

namespace {

// The monotonic time of each row, from its wall-clock time stamp.
std::vector<long long> RowTimes(VirtualClock& clock, const Captured& out) {
    const long long offset = clock.wallMs() - clock.nowMs();
    std::vector<long long> times;
    for (const auto& row : out.rows) {
        const auto t = ParseIsoTime(row.at(0));
        times.push_back(t ? *t - offset : -1);
    }
    return times;
}

// A silent device costs three timeouts a try, longer than the interval: every row still carries
// its own due time, in order, whether it was tried, skipped while the device is gone, or passed.
TEST(WatchTimes, MissedSamplesAreStampedWithTheirDueTimes) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    device.cost = 580;
    device.absent = [](long long) { return true; };
    Captured out;
    WatchLoop loop(clock, device, {200, 12, std::nullopt, 0, 1000}, out.output());
    std::atomic<bool> stop{false};
    loop.run(stop);
    std::vector<long long> due;
    for (long long n = 0; n < 12; ++n)
        due.push_back(5000 + 200 * n);
    EXPECT_EQ(RowTimes(clock, out), due);
    for (const std::string& line : out.lines)
        EXPECT_TRUE(line.ends_with("no reply")) << line;
}

// A reading carries the time it was asked for; the sample times missed around it their due times.
TEST(WatchTimes, ReadingsCarryTheTimeTheyWereAskedFor) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    device.cost = 300;
    // Silent for the try at 6 s only; found again by the try a second later.
    device.absent = [](long long t) { return t > 6000 && t <= 6300; };
    Captured out;
    WatchLoop loop(clock, device, {500, 6, std::nullopt, 0, 1000}, out.output());
    clock.now = 5000;
    std::atomic<bool> stop{false};
    loop.run(stop);
    EXPECT_EQ(RowTimes(clock, out), (std::vector<long long>{5000, 5500, 6000, 6500, 7000, 7500}));
    std::vector<bool> read;
    for (const auto& row : out.rows)
        read.push_back(!row[1].empty());
    EXPECT_EQ(read, (std::vector<bool>{true, true, false, false, true, true}));
}

// ---- runs and pauses in a log

std::vector<bool> Breaks(const WatchLog& log) {
    std::vector<bool> breaks;
    for (const WatchLogRow& row : log.rows)
        breaks.push_back(row.breakBefore);
    return breaks;
}

TEST(WatchLogRuns, ANewRunAPauseOrATimeGoingBackIsABreak) {
    const std::string header = "time,ch1\r\n";
    const auto row = [](const char* time) {
        return std::string("2026-12-13T10:") + time + "+00:00,25.0\r\n";
    };
    const struct {
        const char* name;
        std::string text;
        std::vector<bool> breaks;
    } cases[] = {
        {"one run, one row a second",
         header + row("00:00.000") + row("00:01.000") + row("00:02.000") + row("00:03.000"),
         {false, false, false, false}},
        {"a second run after the header again",
         header + row("00:00.000") + row("00:01.000") + header + row("00:01.500") +
             row("00:02.500"),
         {false, false, true, false}},
        {"a time going back",
         header + row("05:00.000") + row("05:01.000") + row("00:00.000") + row("00:01.000"),
         {false, false, true, false}},
        {"the same time twice",
         header + row("00:00.000") + row("00:01.000") + row("00:01.000"),
         {false, false, true}},
        {"a pause of more than three steps",
         header + row("00:00.000") + row("00:01.000") + row("00:02.000") + row("00:05.001") +
             row("00:06.001"),
         {false, false, false, true, false}},
        {"a pause of three steps (sample times passed while held up)",
         header + row("00:00.000") + row("00:01.000") + row("00:02.000") + row("00:05.000") +
             row("00:06.000"),
         {false, false, false, false, false}},
        // Each run is measured by its own step: a slow run after a fast one is not all breaks.
        {"a slow run after a fast one",
         header + row("00:00.000") + row("00:00.500") + row("00:01.000") + header +
             row("01:00.000") + row("02:00.000") + row("03:00.000"),
         {false, false, false, true, false, false}},
        {"the header twice before the first row",
         header + header + row("00:00.000") + row("00:01.000"),
         {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WatchLog log = ParseWatchLog(c.text);
        ASSERT_EQ(log.error, "");
        EXPECT_EQ(Breaks(log), c.breaks);
    }
    const WatchLog other = ParseWatchLog(header + row("00:00.000") + "time,ch2\r\n");
    EXPECT_EQ(other.error,
              "line 3: a header with other columns than the first; one log holds one "
              "layout");
}

// ---- the log file

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WatchLogFile, ARunAddedToALogBeginsWithTheHeaderAgain) {
    const std::string path =
        ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_watch_runs.csv";
    ::unlink(path.c_str());
    const std::vector<std::string> header = {"time", "ch1"};
    const auto run = [&](std::vector<std::string> times) {
        WatchCsv csv;
        ASSERT_EQ(csv.open(path, header), "");
        for (const std::string& t : times)
            ASSERT_EQ(csv.append({t, "25.0"}), "");
    };
    run({"2026-12-13T10:00:00.000+00:00", "2026-12-13T10:00:01.000+00:00"});
    const std::string first = ReadAll(path);
    run({});  // a run that never sampled leaves the log as it was
    EXPECT_EQ(ReadAll(path), first);
    run({"2026-12-13T10:00:01.500+00:00", "2026-12-13T10:00:02.500+00:00"});

    const std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(first.size()),
              "time,ch1\r\n2026-12-13T10:00:01.500+00:00,25.0\r\n"
              "2026-12-13T10:00:02.500+00:00,25.0\r\n");
    const WatchLog log = ParseWatchLog(text);
    ASSERT_EQ(log.error, "");
    EXPECT_EQ(Breaks(log), (std::vector<bool>{false, false, true, false}));
    ::unlink(path.c_str());
}

}  // namespace

// qx71ctl loop run in-process against a module on a hostile line (HostileLine.h), in virtual time,
// with the readings piped in. Failures are allowed; lies are not: a run that says the output value
// was put back leaves the module holding it as found, and a run that forced a value it could not
// put back says so with the command that does. A line that never comes back is given up after the
// bounded time, saying what is left forced. QX71_HOSTILE_SEED=N replays one seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Captured.h"
#include "HostileLine.h"
#include "TestStore.h"
#include "ctl/calibrate/LoopMath.h"
#include "ctl/commands/Tool.h"
#include "module/Parameters.h"
#include "store/FailingDisk.h"

using namespace qx71;

namespace {

constexpr std::uint16_t kOut1Value = 0x01A4;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs loop out1 with readings piped on a line whose ports come from openPort.
Outcome RunLoop(ManualClock& clock, const PortOpener& openPort, const std::string& readings,
                const std::vector<std::string>& extra = {},
                const std::string& storeUrl = ProcessStoreUrl()) {
    std::vector<std::string> words = {"-p", "/dev/hostile", "loop", "out1", "--tolerance", "0.05"};
    words.insert(words.end(), extra.begin(), extra.end());
    const std::vector<std::string_view> args(words.begin(), words.end());
    const ParseOutcome parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.error, "");
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], readings.data(), readings.size()),
              static_cast<ssize_t>(readings.size()));
    ::close(fds[1]);
    Captured o, e;
    ToolContext ctx;
    ctx.out = o.file;
    ctx.err = e.file;
    ctx.inFd = fds[0];
    ctx.ticks = std::shared_ptr<ITickCounter>(&clock, [](ITickCounter*) {});
    ctx.pause = [&clock](int ms) { clock.advance(ms); };
    ctx.openPort = openPort;
    ctx.openRecords = RecordsAt(storeUrl);
    Outcome r;
    r.code = RunCommand(parsed.invocation, ctx);
    ::close(fds[0]);
    r.out = o.str();
    r.err = e.str();
    return r;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void RunSeed(std::uint32_t seed, int& putBack) {
    ManualClock clock;
    HostileLine::Faults faults;
    faults.echoFrom = seed % 3 == 0 ? 0 : -1;
    // Other devices' frames on station 0 end a run plainly; the put-back is what this judges.
    faults.otherStationPercent = faults.phantomPercent = 0;
    HostileLine line(clock, seed, faults, 1);
    const std::uint16_t found = line.holds(kOut1Value);
    // Signed, as read and set show it: "set out1_value=65434" would be refused.
    const std::string foundText = FormatValue(*FindParameter("out1_value"), found);
    const Outcome r =
        RunLoop(clock,
                [&line](const std::string&, const LineSettings&) {
                    OpenResult open;
                    open.port = std::make_unique<HostileLine::Port>(line, HostileLine::Trouble{});
                    return open;
                },
                "4\n8\n12\n", {"--raw", "0,1000,2000", "--expect", "4,8,12"});
    line.runOut();
    if (std::getenv("QX71_HOSTILE_TRACE"))
        std::printf("exit %d\n%s%s", r.code, r.out.c_str(), r.err.c_str());
    const std::string story = "seed " + std::to_string(seed) + " exit " + std::to_string(r.code) +
                              "\n" + r.out + r.err + "module: " + line.story;
    bool forcedOnce = false;
    for (const std::uint16_t v : line.heldBetween(kOut1Value, 0, clock.now()))
        forcedOnce = forcedOnce || v != found;
    const std::string back = "out1_value put back to " + foundText + " as found\n";
    if (Has(r.out, back)) {
        ++putBack;
        EXPECT_EQ(line.holds(kOut1Value), found) << story;
    } else if (forcedOnce || line.holds(kOut1Value) != found) {
        EXPECT_TRUE(Has(r.err, "out1_value is left forced at ")) << story;
        EXPECT_TRUE(Has(r.err, "set out1_value=" + foundText + "\n")) << story;
        EXPECT_NE(r.code, kExitOk) << story;
    }
    if (r.code == kExitOk) {
        EXPECT_TRUE(Has(r.out, back)) << story;
        EXPECT_TRUE(Has(r.out, "3 passed, 0 failed, 0 not reached of 3 points: PASS")) << story;
    }
}

TEST(LoopHostileLine, PutBackIsNeverALie) {
    if (const char* one = std::getenv("QX71_HOSTILE_SEED")) {
        int putBack = 0;
        RunSeed(static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10)), putBack);
        return;
    }
    int putBack = 0;
    constexpr std::uint32_t kSeeds = 300;
    for (std::uint32_t seed = 1; seed <= kSeeds && !::testing::Test::HasFailure(); ++seed)
        RunSeed(seed, putBack);
    std::printf("%d of %u runs put the output value back\n", putBack, kSeeds);
    // A line so hostile that nothing is ever put back proves nothing.
    EXPECT_GT(putBack, static_cast<int>(kSeeds / 4));
}

// The port fails once the output is forced and cannot be opened again: the restore is tried for
// its bounded time, then the value left and the command that puts it back are said.
TEST(LoopHostileLine, ALineThatNeverComesBackIsGivenUpSayingWhatIsLeft) {
    ManualClock clock;
    HostileLine::Faults calm{};
    calm.silentPercent = calm.latePercent = calm.twicePercent = calm.piecesPercent = 0;
    calm.noisePercent = calm.badCrcPercent = calm.refusePercent = 0;
    calm.veryLatePercent = calm.phantomPercent = calm.otherStationPercent = 0;
    HostileLine line(clock, 7, calm, 1);
    const std::uint16_t found = line.holds(kOut1Value);

    // The adapter is pulled out as soon as the module took the first forced value.
    class Pulled : public ILinkPort {
      public:
        Pulled(HostileLine& line, std::uint16_t found)
            : line_(line), port_(line, HostileLine::Trouble{}), found_(found) {}
        bool configure(const LineSettings& s) override { return port_.configure(s); }
        bool write(std::span<const std::uint8_t> bytes) override {
            return !gone() && port_.write(bytes);
        }
        bool read(ByteArray& into, int waitMs) override {
            return !gone() && port_.read(into, waitMs);
        }
        void flushInput() override { port_.flushInput(); }

      private:
        bool gone() const { return line_.holds(kOut1Value) != found_; }
        HostileLine& line_;
        HostileLine::Port port_;
        std::uint16_t found_;
    };
    int opens = 0;
    const std::uint32_t start = clock.GetTickCount();
    const Outcome r = RunLoop(clock,
                              [&](const std::string&, const LineSettings&) {
                                  OpenResult open;
                                  if (opens++ == 0)
                                      open.port = std::make_unique<Pulled>(line, found);
                                  else
                                      open.failure = OpenFailure::Absent;
                                  return open;
                              },
                              "20\n8\n", {"--raw", "4000,1000", "--expect", "20,8"});
    EXPECT_EQ(r.code, kExitPortUnusable) << r.err;
    EXPECT_TRUE(Has(r.err, "trying for up to 30 s to put out1_value back to " +
                               FormatValue(*FindParameter("out1_value"), found)))
        << r.err;
    EXPECT_TRUE(Has(r.err,
                    "qx71ctl: out1_value is left forced at 4000 (/dev/hostile cannot be "
                    "opened); put it back as found with: qx71ctl -p /dev/hostile set "
                    "out1_value=" +
                        FormatValue(*FindParameter("out1_value"), found) + "\n"))
        << r.err;
    EXPECT_GE(clock.GetTickCount() - start, 30000u);
    EXPECT_LT(clock.GetTickCount() - start, 40000u);
    EXPECT_GT(opens, 10);
}

// The store fails during the run (its disk refuses every write from the first point on):
// the run ends as a stop would, the output put back; the rows it could not store wait in the
// bench's spool and reach the store once, however often it is synced.
TEST(LoopStore, AStoreThatFailsDuringTheRunEndsItAsAStopWouldAndItsRowsReachTheStoreOnce) {
    store::test::FailingDisk::Install();
    const std::string dir = ::testing::TempDir() + "loop-store-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string url = "sqlite:" + dir + "/records.db";
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);  // the spool: dir/qx71tool/spool
    ManualClock clock;
    HostileLine::Faults calm{};
    calm.silentPercent = calm.latePercent = calm.twicePercent = calm.piecesPercent = 0;
    calm.noisePercent = calm.badCrcPercent = calm.refusePercent = 0;
    calm.veryLatePercent = calm.phantomPercent = calm.otherStationPercent = 0;
    HostileLine line(clock, 11, calm, 1);
    const std::uint16_t found = line.holds(kOut1Value);
    {
        std::string error;  // made first, so that only the run's own transactions are counted
        ASSERT_TRUE(store::OpenRecordsService(url, dir + "/qx71tool/spool", error)) << error;
    }
    // The run, its unit, its number, the first write and its result reach the disk; the first
    // point no longer does.
    store::test::FailingDisk::RefuseAfter(5);
    const Outcome r = RunLoop(
        clock,
        [&line](const std::string&, const LineSettings&) {
            OpenResult open;
            open.port = std::make_unique<HostileLine::Port>(line, HostileLine::Trouble{});
            return open;
        },
        "4\n8\n12\n", {"--raw", "0,1000,2000", "--expect", "4,8,12"}, url);
    store::test::FailingDisk::Refuse(false);
    EXPECT_EQ(r.code, kExitStore) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "records store")) << r.err;
    EXPECT_EQ(line.holds(kOut1Value), found) << "the output was not put back\n" << r.out << r.err;

    std::string error;
    auto records = store::OpenRecordsService(url, dir + "/qx71tool/spool", error);
    ASSERT_TRUE(records) << error;
    EXPECT_GT(records->forwardedAtOpen().forwarded, 0) << "nothing was spooled";
    auto again = records->sync();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->forwarded, 0);
    EXPECT_EQ(again->left, 0);
    auto chain = records->verify();
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->intact()) << chain->message;
    // Every write of the run is in the store, the put-back among them, each once.
    auto runs = records->runs({});
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    auto writes = records->writes(runs->front().run.id);
    ASSERT_TRUE(writes);
    ASSERT_GE(writes->size(), 2u) << r.out << r.err;
    EXPECT_EQ(writes->back().write.newValue, FormatValue(*FindParameter("out1_value"), found));
    EXPECT_EQ(writes->back().result, store::WriteResult::kConfirmed);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace

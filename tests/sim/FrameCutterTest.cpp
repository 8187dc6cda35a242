// Cutting the line into frames in virtual time: bytes are fed with the time they arrived, and the
// frames come out the same however late they are taken.
#include <gtest/gtest.h>

#include "FrameCutter.h"
#include "LineSettings.h"

namespace {

constexpr std::int64_t kGapUs = 4011;  // 3.5 characters at 9600 bit/s

const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
const ByteArray kRead = {0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3};

ByteArray Part(const ByteArray& bytes, std::size_t from, std::size_t to) {
    return ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<ByteArray> TakeAll(FrameCutter& cutter, std::int64_t nowUs) {
    std::vector<ByteArray> frames;
    while (auto frame = cutter.Take(nowUs))
        frames.push_back(frame->bytes);
    return frames;
}

TEST(FrameCutter, PiecesInsideTheSilence_OneFrameEndingOneGapAfterItsLastBytes) {
    FrameCutter cutter(kGapUs);
    cutter.Feed(0, Part(kProbe, 0, 3), true, "9600 bit/s");
    cutter.Feed(kGapUs - 1, Part(kProbe, 3, 8), true, "9600 bit/s");
    ASSERT_EQ(cutter.Deadline(), 2 * kGapUs - 1);

    EXPECT_FALSE(cutter.Take(2 * kGapUs - 2).has_value());
    const auto frame = cutter.Take(2 * kGapUs - 1);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->bytes, kProbe);
    EXPECT_EQ(frame->endUs, kGapUs - 1);
    EXPECT_FALSE(cutter.Deadline().has_value());
    EXPECT_FALSE(cutter.Take(1'000'000).has_value());
}

// A server busy answering takes what came meanwhile only later: requests 100 ms apart stay two.
TEST(FrameCutter, FramesTakenLongAfterTheyArrived_StillCutWhereTheLineFellSilent) {
    FrameCutter cutter(kGapUs);
    cutter.Feed(0, kProbe, true, "");
    cutter.Feed(100'000, kRead, true, "");
    cutter.Feed(200'000, Part(kRead, 0, 4), true, "");
    cutter.Feed(200'000 + kGapUs, Part(kRead, 4, 8), true, "");  // one gap exactly: cut
    EXPECT_EQ(cutter.Deadline(), 0) << "the first frame is due already";

    EXPECT_EQ(TakeAll(cutter, 900'000),
              (std::vector<ByteArray>{kProbe, kRead, Part(kRead, 0, 4), Part(kRead, 4, 8)}));
}

// The tool's settings are those its bytes arrived at, not those it has when the frame ends.
TEST(FrameCutter, ToolLine_MismatchAnywhereInTheFrameSpoilsIt) {
    struct Case {
        const char* name;
        bool first, second;
        bool matched;
        const char* described;
    };
    const Case cases[] = {
        {"both pieces at matching settings", true, true, true, "second"},
        {"first piece at other settings", false, true, false, "first"},
        {"second piece at other settings", true, false, false, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCutter cutter(kGapUs);
        cutter.Feed(0, Part(kProbe, 0, 4), c.first, "first");
        cutter.Feed(1000, Part(kProbe, 4, 8), c.second, "second");
        const auto frame = cutter.Take(1000 + kGapUs);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->toolLineMatched, c.matched);
        EXPECT_EQ(frame->toolLine, c.described);
    }
}

TEST(FrameCutter, GapChanged_AppliesToTheFrameUnderWay) {
    FrameCutter cutter(kGapUs);
    cutter.Feed(0, kProbe, true, "");
    cutter.SetGap(20'000);
    EXPECT_EQ(cutter.Deadline(), 20'000);
    cutter.Feed(10'000, kRead, true, "");  // a USB packet 10 ms later: the same request
    ByteArray both = kProbe;
    both.insert(both.end(), kRead.begin(), kRead.end());
    EXPECT_EQ(TakeAll(cutter, 30'000), std::vector<ByteArray>{both});
}

TEST(FrameCutter, EndlessBurst_DroppedAtTheLimitAndGatheredAfresh) {
    FrameCutter cutter(kGapUs);
    const ByteArray chunk(1000, 0x55);
    for (int i = 0; i < 5; ++i)
        cutter.Feed(i * 1000, chunk, true, "");  // 5000 bytes: the limit passed at the fifth
    EXPECT_FALSE(cutter.Take(4000 + kGapUs - 1).has_value());
    cutter.Feed(5000, kProbe, true, "");  // the burst goes on without a pause
    EXPECT_EQ(TakeAll(cutter, 5000 + kGapUs), std::vector<ByteArray>{kProbe});

    // Cut off at the limit and then silent: nothing to hand on.
    for (int i = 0; i < 5; ++i)
        cutter.Feed(100'000 + i * 1000, chunk, true, "");
    EXPECT_FALSE(cutter.Take(104'000 + kGapUs).has_value());
    EXPECT_FALSE(cutter.Deadline().has_value());
}

TEST(FrameGap, RealPortFloor_HoldsUpToTheRateWhereCharactersAreLonger) {
    constexpr std::int64_t kAdapterFloorUs = 20'000;
    EXPECT_EQ((LineSettings{5, kParityNone, kStopOne}.FrameGapUs(kAdapterFloorUs)), 20'000);
    EXPECT_EQ((LineSettings{2, kParityNone, kStopOne}.FrameGapUs(kAdapterFloorUs)), 32'084);
    EXPECT_EQ((LineSettings{5, kParityNone, kStopOne}.FrameGapUs()), 4011);
}

}  // namespace

// The marks sessions leave on their devices, as files: what the next session finds after one
// ended cleanly, after one that was killed, and after a mark nobody can read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/LineMarks.h"

using namespace qx71;

namespace {

class FileLineMarksTest : public ::testing::Test {
  protected:
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("qx71-marks-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FileLineMarks marks{folder};
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(FileLineMarksTest, AMarkStaysUntilTheSessionTakesItAway) {
    EXPECT_FALSE(marks.find("/dev/ttyUSB0"));
    marks.put("/dev/ttyUSB0", LineMark{1000, 3});
    // Another process finds it: a killed session's mark is there for the next one.
    const auto found = FileLineMarks(folder).find("/dev/ttyUSB0");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->quietMs, 1000);
    EXPECT_EQ(found->openingCount, 3);
    EXPECT_EQ(OpeningCountAfter(found), 4);
    EXPECT_FALSE(marks.find("/dev/ttyUSB1"));  // one mark per device
    marks.remove("/dev/ttyUSB0");
    EXPECT_FALSE(marks.find("/dev/ttyUSB0"));
    EXPECT_EQ(OpeningCountAfter(std::nullopt), 3);
}

TEST_F(FileLineMarksTest, AMarkThatCannotBeReadStillMakesTheNextSessionCareful) {
    marks.put("COM3", LineMark{120, 3});
    for (const char* text : {"", "garbage", "-5 3", "120 999", "99999999 3"}) {
        SCOPED_TRACE(text);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::ofstream(entry.path(), std::ios::trunc) << text;
        const auto found = marks.find("COM3");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->quietMs, 0);
        EXPECT_EQ(OpeningCountAfter(found), 3);
    }
}

TEST(FileLineMarks, AFolderThatCannotBeMadeLeavesNoMarkAndNoError) {
    const auto file = std::filesystem::temp_directory_path() / "qx71-marks-not-a-folder";
    std::ofstream(file) << "x";
    FileLineMarks marks(file / "lines");
    marks.put("/dev/pts/3", LineMark{120, 3});
    EXPECT_FALSE(marks.find("/dev/pts/3"));
    marks.remove("/dev/pts/3");
    std::filesystem::remove(file);
}

}  // namespace

// The file of --inputs: what a line holds, and a file that changes, goes bad and comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Inputs.h"

namespace {

// Values come back in tenths: 100.0 gives 1000, and -12.34 gives -123, its second decimal lost. A
// blank, tab or comma may part the two, and a trailing line end is accepted, but a second value on
// a new line is refused. 1800 passes while 1801 and -200.1 do not. An open input leaves its tenths
// at 0.
TEST(InputsTest, ParsesTwoValuesOrOpenAndRefusesTheRest) {
    const struct {
        const char* text;
        bool ok;
        std::int16_t t0, t1;
        bool open0, open1;
    } cases[] = {
        {"100.0 200.0\n", true, 1000, 2000, false, false},
        {"  -12.34,\t1800\r\n", true, -123, 18000, false, false},
        {"100 open", true, 1000, 0, false, true},
        {"open,open", true, 0, 0, true, true},
        {"", false, 0, 0, false, false},
        {"100", false, 0, 0, false, false},
        {"100 200 300", false, 0, 0, false, false},
        {"100 abc", false, 0, 0, false, false},
        {"1801 0", false, 0, 0, false, false},
        {"-200.1 0", false, 0, 0, false, false},
        {"100\n200", false, 0, 0, false, false},
        {"nan 0", false, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto in = ParseInputs(c.text, error);
        ASSERT_EQ(in.has_value(), c.ok) << error;
        // A refused row ends here, since reading through the empty result below would be undefined
        // behaviour.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(in->tenths[0], c.t0);
        EXPECT_EQ(in->tenths[1], c.t1);
        EXPECT_EQ(in->open[0], c.open0);
        EXPECT_EQ(in->open[1], c.open1);
    }
}

// Written whole under another name and renamed, as a script does it.
void Put(const std::string& path, const std::string& text) {
    {
        // The inner block closes the stream, which flushes it, before the rename; otherwise a
        // reader could find the file under its final name still empty or half written.
        std::ofstream f(path + ".new", std::ios::trunc);
        f << text;
    }
    // The temporary name lies in the same directory, so the rename stays on one file system and
    // replaces the old file in one step.
    std::rename((path + ".new").c_str(), path.c_str());
}

TEST(InputsTest, ReadsAFileOnlyWhenItChangesAndSaysABadOneOnce) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qx71-inputs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/inputs";
    InputsFile file(path);
    std::string message;

    EXPECT_FALSE(file.Poll(message));
    EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
    // Cleared before the next poll, so that any text found afterwards must come from that poll.
    message.clear();
    EXPECT_FALSE(file.Poll(message));
    EXPECT_TRUE(message.empty()) << "a missing file is said once: " << message;

    Put(path, "100.0 200.0\n");
    auto in = file.Poll(message);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->tenths[0], 1000);
    EXPECT_FALSE(file.Poll(message)) << "unchanged: nothing new";

    Put(path, "100.0 oops\n");
    message.clear();
    EXPECT_FALSE(file.Poll(message));
    EXPECT_NE(message.find("oops"), std::string::npos) << message;
    message.clear();
    EXPECT_FALSE(file.Poll(message));
    EXPECT_TRUE(message.empty()) << "a bad file is said once: " << message;

    // A good file after a bad one is taken up again, even with one input open.
    Put(path, "open 50\n");
    in = file.Poll(message);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->open[0]);
    EXPECT_EQ(in->tenths[1], 500);

    // rmdir removes only an empty directory, so the file goes first; the renames have left no
    // temporary file behind.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace

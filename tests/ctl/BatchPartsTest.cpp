// The parts of save, diff, apply, watch and plot that need no port: the profile reader and
// writer, the CSV files, the log reader, the certificate's escaping, and the watch schedule in
// virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>

#include "WatchFakes.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/commission/Profile.h"
#include "ctl/records/Csv.h"
#include "ctl/records/Html.h"
#include "ctl/watch/WatchLog.h"
#include "ctl/watch/WatchLoop.h"

using namespace qx71;

namespace {

// Reads in binary mode so that the byte order mark and the \r\n endings can be compared byte for
// byte. A file that cannot be opened gives an empty string, so a comparison with expected text
// still fails.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id in the name keeps two runs of this test program at the same time from sharing a
// file. The helper only builds the name: the test that uses it removes the file before and after.
std::string TempPath(const char* name) {
    return ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_" + name;
}

// ---- profiles

TEST(Profile, ReadsNamesAndValueTextsAsReadShowsThem) {
    // One text holds the variations a hand-edited file may bring: a byte order mark, both line
    // endings, a blank line, no spaces around the equals sign, a trailing comment and a value in
    // lower case. The commented rate is taken, the commented offset2 is not, which leaves five
    // entries.
    const ProfileOutcome p = ParseProfile(
        "\xEF\xBB\xBF# a comment = with an equals sign\r\n"
        "offset1 = -1.5 °C\r\n"
        "\n"
        "  sensor=k   # typed in lower case\n"
        "out1_mode = 4~20MA/2~10V\n"
        "out1_upper = 120\n"
        "# rate = 19200\n"
        "# offset2 = 3.0\n",
        "p.qx71");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.entries.size(), 5u);
    EXPECT_EQ(p.entries[0].parameter->name, "offset1");
    // Values are register words in tenths of a degree: -1.5 becomes -15, held in 16 bits as
    // 0xFFF1.
    EXPECT_EQ(p.entries[0].value, static_cast<std::uint16_t>(-15));
    EXPECT_EQ(p.entries[0].line, 2);
    EXPECT_EQ(p.entries[1].value, 0x10);
    EXPECT_EQ(p.entries[2].value, 1);
    // A number without a decimal is still scaled: 120 becomes 1200 tenths.
    EXPECT_EQ(p.entries[3].value, 1200);
    // A per-unit setting is read from its comment and marked; other commented lines are not read.
    EXPECT_EQ(p.entries[4].parameter->name, "rate");
    EXPECT_TRUE(p.entries[4].perUnit);
    // A named value is held as its code, so the entry for 19200 holds 6 and not the rate itself.
    EXPECT_EQ(p.entries[4].value, 6);
    EXPECT_FALSE(p.entries[0].perUnit);
}

TEST(Profile, EveryKindOfMistakeNamesTheFileTheLineAndTheReason) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"offset1 = 1.0\nofset2 = 1.0\n", "p.qx71:2: no parameter 'ofset2'; names: offset1"},
        {"offset1 = 12.8\n", "p.qx71:1: offset1: '12.8' is not accepted; use -12.8..12.7"},
        {"sensor = X\n", "p.qx71:1: sensor: 'X' is not accepted; use PT100, PT1000, K"},
        {"\n\nch1 = 25.0\n", "p.qx71:3: ch1 is read-only"},
        {"hw_id = 4660\n", "p.qx71:1: hw_id is read-only"},
        {"offset1 1.0\n", "p.qx71:1: 'offset1 1.0' is not name = value"},
        {"offset1 = 1.0\noffset1 = 2.0\n", "p.qx71:2: offset1 is given twice (first on line 1)"},
        {"# station = 0\n", "p.qx71:1: station: '0' is not accepted; use 1..247"},
        {"out1_upper = 12.55\n",
         "out1_upper: '12.55' is not accepted; use -3276.8..3276.7 in steps"},
        {"offset1 =\n", "p.qx71:1: offset1: '' is not accepted"},
        {"offset1 = 1.0\nchannels = ch3\n",
         "p.qx71:2: channels: 'ch3' is not accepted; use ch1, ch2 or both"},
        {"channels =\n", "p.qx71:1: channels: '' is not accepted"},
        {"channels = ch1\noffset1 = 1.0\nchannels = ch1\n",
         "p.qx71:3: channels is given twice (first on line 1)"},
        {"channels ch1\n", "p.qx71:1: 'channels ch1' is not name = value"},
        {"chanels = ch1\n", "p.qx71:1: no parameter 'chanels'; names: offset1"},
        // Only the line says which channels are in use: a profile needs settings too.
        {"channels = both\n", "p.qx71: no settings in it"},
        {"# only comments\n", "p.qx71: no settings in it"},
        {"", "p.qx71: no settings in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProfileOutcome p = ParseProfile(c.text, "p.qx71");
        // A fragment is searched for, not the whole text, because a message may go on, for
        // instance with the remaining parameter names.
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        // A message has to stay on one line, even when the profile it complains about has several.
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
    // The length is passed because a view made from the bare literal would end at the embedded NUL
    // and show a valid "offset1 = 1". The 14 bytes are eleven of text, the NUL, the x and the
    // literal's own closing NUL.
    const ProfileOutcome binary = ParseProfile(std::string_view("offset1 = 1\0x", 14), "b");
    EXPECT_EQ(binary.error, "b:1: not a text line");
}

// The channels line is the profile's own, never a setting: it is not among the entries, so it is
// neither written to a module nor compared with one. A commented one is the reader's.
TEST(Profile, AChannelsLineSaysWhichInputsAreInUseAndIsNoSetting) {
    // The second row shows that case does not matter in the name or the value, and that a trailing
    // comment is cut off. The line number is compared only where a channels line is expected, so
    // the 0 in the last two rows is just a filler.
    const struct {
        const char* text;
        std::optional<ChannelsInUse> inUse;
        int line;
    } cases[] = {
        {"offset1 = 1.0\nchannels = ch1\n", ChannelsInUse::Ch1, 2},
        {"Channels=CH2  # ch1 is not wired\noffset1 = 1.0\n", ChannelsInUse::Ch2, 1},
        {"offset1 = 1.0\n\nchannels = both\n", ChannelsInUse::Both, 3},
        {"offset1 = 1.0\n", std::nullopt, 0},
        {"# channels = ch1\noffset1 = 1.0\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProfileOutcome p = ParseProfile(c.text, "p.qx71");
        ASSERT_EQ(p.error, "");
        // Each text has one real setting, so a count of one proves that the channels line did not
        // become an entry.
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries[0].parameter->name, "offset1");
        // This must stop the test on a mismatch, since the lines below dereference the parsed
        // channels.
        ASSERT_EQ(p.channels.has_value(), c.inUse.has_value());
        if (c.inUse) {
            EXPECT_EQ(p.channels->inUse, *c.inUse);
            EXPECT_EQ(p.channels->line, c.line);
        }
    }
}

// Gives the writer a value for each known parameter, read-only ones included, then parses the
// result. The loop over the values and the final count together show that the writable settings
// come back and that nothing else does.
TEST(Profile, WhatIsWrittenReadsBackAsTheSameValuesWithPerUnitSettingsAsComments) {
    std::vector<std::pair<const Parameter*, std::uint16_t>> values;
    for (const Parameter& p : Parameters()) {
        // A named parameter takes the code of its last name and a numeric one its lowest value, so
        // negative limits go through the 16-bit form as well: -128 for offset1 becomes 0xFF80,
        // written as -12.8.
        std::uint16_t v = p.format == ValueFormat::Named ? p.names.back().code
                                                         : static_cast<std::uint16_t>(p.min);
        if (p.name == "stop_bits")
            v = 2;
        values.emplace_back(&p, v);
    }
    const std::string text =
        WriteProfile({"2026-12-13T10:00:00.000+01:00", "COM3 (/dev/ttyUSB0)", 0, 4660}, values);
    EXPECT_NE(text.find("COM3 (/dev/ttyUSB0), station 0, hardware number 4660"), std::string::npos);
    // The leading newline and the # pin the per-unit setting to a commented line of its own.
    // 115200 is the last name of rate, as chosen in the loop above.
    EXPECT_NE(text.find("\n# rate = 115200\n"), std::string::npos) << text;
    // Not even the text ch1 may appear, which rules out both the reading and a channels line. For
    // hw_id the search includes the equals sign, because the hardware number itself does belong in
    // the heading.
    EXPECT_EQ(text.find("ch1"), std::string::npos);
    EXPECT_EQ(text.find("hw_id ="), std::string::npos);
    const ProfileOutcome back = ParseProfile(text, "saved");
    ASSERT_EQ(back.error, "");
    // Tools before the channels line would refuse a profile that has one.
    EXPECT_FALSE(back.channels.has_value()) << text;
    // Counts what should come back. Without the comparison after the loop, an extra entry in the
    // parsed profile would go unnoticed.
    std::size_t writable = 0;
    for (const auto& [p, v] : values) {
        if (!p->writable)
            continue;
        ++writable;
        const Parameter* wanted = p;  // clang 14 cannot capture a structured binding
        // Entries are matched by the address of the parameter, which works because the parser
        // points at the same table that Parameters() returns.
        const auto e = std::find_if(back.entries.begin(), back.entries.end(),
                                    [&](const ProfileEntry& e) { return e.parameter == wanted; });
        ASSERT_NE(e, back.entries.end()) << p->name;
        EXPECT_EQ(e->value, v) << p->name;
        EXPECT_EQ(e->perUnit, IsPerUnit(*p)) << p->name;
    }
    EXPECT_EQ(back.entries.size(), writable);
}

TEST(Profile, AValueTheToolCannotWriteIsKeptForTheReaderOnly) {
    const Parameter* sensor = FindParameter("sensor");
    // 0x18 is a sensor code without a name, while 5 is an ordinary offset of 0.5. The pair shows
    // that one unwritable value does not keep the other from being saved.
    const std::pair<const Parameter*, std::uint16_t> values[] = {{sensor, 0x18},
                                                                 {FindParameter("offset1"), 5}};
    const std::string text = WriteProfile({}, values);
    EXPECT_NE(text.find("# (sensor holds unknown (0x18), which cannot be written back)"),
              std::string::npos)
        << text;
    const ProfileOutcome back = ParseProfile(text, "saved");
    ASSERT_EQ(back.error, "");
    // The remark about the sensor is a comment to the parser, so the profile stays valid and holds
    // offset1 alone. The sensor is then absent from it, not wrong.
    ASSERT_EQ(back.entries.size(), 1u);
}

TEST(Profile, ASettingLeftOutIsNamedAndPerUnitSettingsCountOnlyWhenApplied) {
    // Builds a complete profile the way save lays it out: per-unit settings behind a #, the others
    // plain. Read-only parameters are left out because the parser would refuse them.
    std::string saved;
    for (const Parameter& p : Parameters()) {
        if (p.writable)
            saved += (IsPerUnit(p) ? "# " : "") + std::string(p.name) + " = " +
                     FormatValue(p, p.format == ValueFormat::Named ? p.names[0].code : 1) + "\n";
    }
    // Parses the text and lists the names that MissingFromProfile finds absent. The flag says
    // whether the per-unit line settings are to be applied and so have to be present.
    const auto missing = [](const std::string& text, bool lineSettings) {
        const ProfileOutcome parsed = ParseProfile(text, "p");
        EXPECT_EQ(parsed.error, "");
        std::vector<const Parameter*> m = MissingFromProfile(parsed.entries, lineSettings);
        return NameList(m);
    };
    // The non-unit settings apart from offset1, in the order the list is reported. The rows below
    // add offset1 in front or the four per-unit names at the end as the case requires.
    const std::string common =
        "offset2, sensor, out1_upper, out2_upper, out1_lower, out2_lower, out1_value, out2_value, "
        "out1_mode, out2_mode, out1_fullscale, out2_fullscale";
    // The saved profile is complete even with line settings, as its commented per-unit lines count
    // as present. With the flag off, a profile of per-unit settings alone still lacks all the
    // ordinary ones, and the absent per-unit names are not reported.
    const struct {
        const char* name;
        std::string text;
        bool lineSettings;
        std::string missing;
    } cases[] = {
        {"saved", saved, false, ""},
        {"saved, with line settings", saved, true, ""},
        {"one setting", "offset1 = 1.0\n", false, common},
        {"one setting, with line settings", "offset1 = 1.0\n", true,
         common + ", station, rate, parity, stop_bits"},
        {"only the station", "station = 3\n", false, "offset1, " + common},
        {"per-unit settings only",
         "# station = 3\n# rate = 9600\n# parity = NONE\n"
         "# stop_bits = 1.0\n",
         false, "offset1, " + common},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missing(c.text, c.lineSettings), c.missing);
    }
}

TEST(Profile, EveryValueAModuleCanHoldIsCarriedExceptCodesWithoutAName) {
    // Output limits with a decimal, the ends of every range: all written back as they are.
    std::vector<std::pair<const Parameter*, std::uint16_t>> values = {
        {FindParameter("out2_upper"), 1505},  {FindParameter("out1_lower"), 0x8000},
        {FindParameter("out1_upper"), 32767}, {FindParameter("out1_value"), 0x8000},
        {FindParameter("offset1"), 0xFF80},
    };
    EXPECT_TRUE(ValuesAProfileCannotCarry(values).empty());
    const ProfileOutcome back = ParseProfile(WriteProfile({}, values), "saved");
    ASSERT_EQ(back.error, "");
    // The loop below indexes both lists together, so their lengths must agree first. It also
    // relies on the writer keeping the order it was given, which here is not the order of the
    // parameter table.
    ASSERT_EQ(back.entries.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.entries[i].value, values[i].second) << values[i].first->name;
    // What no profile line can say is named, so that save can refuse it.
    values.emplace_back(FindParameter("sensor"), 0x18);
    values.emplace_back(FindParameter("offset2"), 200);  // beyond what the module takes
    // The two added values fail for different reasons: the sensor code has no name, and 200 reads
    // as 20.0, past the 12.7 limit of offset1's sibling offset2. The carriable values before them
    // are not listed.
    EXPECT_EQ(ValuesAProfileCannotCarry(values),
              (std::vector<std::string>{"sensor holds unknown (0x18)", "offset2 holds 20.0"}));
}

// ---- CSV

TEST(Csv, FieldsAreQuotedOnlyWhereASpreadsheetNeedsIt) {
    // A comma, a quote, a line break or a leading space brings quotes, and a quote inside is
    // doubled. The tilde, the slash and the degree sign do not.
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"25.3", "25.3"},
        {"", ""},
        {"4~20MA/2~10V", "4~20MA/2~10V"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {" padded", "\" padded\""},
        {"°C", "°C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvField(c.text), c.field);
        std::vector<std::string> back;
        // SplitCsvLine takes a single line, so the field with a line break in it is left out of
        // the way back.
        if (std::string_view(c.text).find('\n') == std::string_view::npos) {
            // The second field shows that the split ends the first one at the right comma, also
            // where that first field holds a comma of its own.
            ASSERT_TRUE(SplitCsvLine(CsvField(c.text) + ",x", back));
            EXPECT_EQ(back, (std::vector<std::string>{c.text, "x"}));
        }
    }
    // An empty last field still leaves its comma, so the row keeps three columns.
    EXPECT_EQ(CsvRow({"a", "b,c", ""}), "a,\"b,c\",\r\n");
    std::vector<std::string> f;
    // Two malformed lines are refused: a quote that is never closed, and text that follows a
    // closing quote before the next comma.
    EXPECT_FALSE(SplitCsvLine("\"open", f));
    EXPECT_FALSE(SplitCsvLine("\"a\"b,c", f));
    ASSERT_TRUE(SplitCsvLine(",,", f));
    EXPECT_EQ(f.size(), 3u);
}

TEST(Csv, HeaderOnceWithAByteOrderMarkRowsAppendedAndOtherLayoutsRefused) {
    const std::string path = TempPath("record.csv");
    // A leftover of the same name would already have a header, and the first open below would then
    // append to it.
    std::remove(path.c_str());
    {
        // The inner scopes close the file between the two uses, so the second open meets an
        // existing file as a later run of the program would.
        CsvFile f;
        ASSERT_EQ(f.open(path, {"time", "result"}), "");
        ASSERT_EQ(f.append({"t1", "PASS"}), "");
        // On the disk before the file is closed.
        EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFtime,result\r\nt1,PASS\r\n");
    }
    {
        CsvFile f;
        ASSERT_EQ(f.open(path, {"time", "result"}), "");
        ASSERT_EQ(f.append({"t2", "FAIL"}), "");
    }
    // The second open recognised its own header: there is still one byte order mark and one
    // header, with the new row after the old one.
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFtime,result\r\nt1,PASS\r\nt2,FAIL\r\n");
    CsvFile other;
    // The first column agrees and the second does not, so the whole header has to match before
    // rows are appended. The refused file is left unopened.
    EXPECT_NE(other.open(path, {"time", "ch1"}).find("holds other columns"), std::string::npos);
    EXPECT_FALSE(other.isOpen());
    CsvFile nowhere;
    EXPECT_NE(nowhere.open("/nonexistent-dir/x.csv", {"a"}).find("cannot open"), std::string::npos);
    std::remove(path.c_str());
}

TEST(Csv, FilesAreReadUpToALimit) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qx71-limit-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/big";
    ASSERT_EQ(WriteTextFile(path, std::string(5000, '#')), WriteResult::Written);
    std::string text;
    // Reaching the limit is no error here. One byte more than the limit is returned, so a caller
    // can tell a file of exactly 1000 bytes from a longer one.
    EXPECT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text.size(), 1001u);
    std::remove(path.c_str());
    ::rmdir(dir);
    // A profile that large is refused by the reader, not read on.
    EXPECT_NE(ParseProfile(std::string(kMaxProfileBytes + 1, '#'), "z").error.find("too large"),
              std::string::npos);
    EXPECT_NE(ReadTextFile("/nonexistent-dir/p.qx71", 1000, text).find("cannot read"),
              std::string::npos);
}

// A pipe given by mistake would block the first open or read for ever, a device would be read or
// written for ever: both are refused at once, and neither is replaced by a file.
TEST(Csv, PipesDevicesAndFoldersAreRefusedAtOnceAsFiles) {
    char dir[] = "/tmp/qx71-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/f";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The same refusal is expected from reading, from opening as CSV, from the check itself and
    // from replacing, for a pipe, an endless device and a folder in turn.
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(dir)}) {
        SCOPED_TRACE(path);
        const std::string reason = path + " is not a regular file";
        std::string text;
        EXPECT_TRUE(ReadTextFile(path, 1000, text).starts_with(reason));
        CsvFile csv;
        EXPECT_TRUE(csv.open(path, {"time"}).starts_with(reason));
        EXPECT_FALSE(csv.isOpen());
        EXPECT_TRUE(NotRegularFile(path).starts_with(reason));
        EXPECT_EQ(ReplaceTextFile(path, "x"), WriteResult::Failed);
    }
    // Looks at the pipe again after the attempt to replace it: it must still be a pipe, not a
    // regular file that took its name.
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // An absent path gives no reason to refuse, since a file that is yet to be created has to pass
    // this check.
    EXPECT_EQ(NotRegularFile(std::string(dir) + "/absent"), "");
    std::remove(fifo.c_str());
    ::rmdir(dir);
}

TEST(Csv, AWholeFileWriteThatFailsOnlyAtTheCloseIsAFailure) {
    // /dev/full takes the buffered write and refuses the data when the close hands it on, as a
    // full disk does.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // The two failures are told apart: here the file was opened and the loss shows at the close,
    // while in the next line the file could not be opened at all.
    EXPECT_EQ(WriteTextFile("/dev/full", "settings"), WriteResult::FailedAtClose);
    EXPECT_EQ(WriteTextFile("/nonexistent-dir/p.qx71", "settings"), WriteResult::Failed);
    char dir[] = "/tmp/qx71-write-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/p.qx71";
    EXPECT_EQ(WriteTextFile(path, "offset1 = 1.0\n"), WriteResult::Written);
    std::string text;
    EXPECT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text, "offset1 = 1.0\n");
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(Csv, AReplacementThatCannotBeWrittenLeavesTheFileAsItWas) {
    char dir[] = "/tmp/qx71-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/p.qx71";
    // The first call has no file to replace and creates it, the second replaces it, and both count
    // as written.
    ASSERT_EQ(ReplaceTextFile(path, "offset1 = 1.0\n"), WriteResult::Written);
    ASSERT_EQ(ReplaceTextFile(path, "offset1 = 2.0\n"), WriteResult::Written);
    std::string text;
    EXPECT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text, "offset1 = 2.0\n");
    // The new text has nowhere to go (its scratch name is taken by a folder): the old one stays.
    const std::string part = path + ".part";
    // The replacement is first written under the name with .part added. A folder of that name
    // makes this step fail before the real file is touched.
    ASSERT_EQ(::mkdir(part.c_str(), 0700), 0);
    EXPECT_EQ(ReplaceTextFile(path, "offset1 = 3.0\n"), WriteResult::Failed);
    EXPECT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text, "offset1 = 2.0\n");
    ::rmdir(part.c_str());
    // The folder can be removed only when it is empty, so the blocking folder and the file go
    // first.
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(Csv, IsoTimeCarriesItsZoneAndReadsBackToTheSameInstant) {
    // In this notation the sign is the reverse of the one in the written time: CET-1 is +01:00 and
    // EST5 is -05:00. The last zone has an offset that is not a whole hour.
    const char* zones[] = {"UTC0", "CET-1", "EST5", "IST-5:30"};
    const char* old = std::getenv("TZ");
    // A copy is taken because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        // 0 in EST5 is 19:00 on 31 December 1969, so a local date before 1970 must read back too.
        // The other two carry milliseconds that must not be lost.
        for (long long ms : {0LL, 1765620001250LL, 1751374800999LL}) {
            const std::string text = IsoTime(ms);
            // The length is fixed: 10 for the date, 1 for the T, 12 for the time with milliseconds
            // and 6 for the offset. UTC is therefore written as +00:00, not as Z.
            EXPECT_EQ(text.size(), 29u) << text;
            EXPECT_EQ(ParseIsoTime(text), ms) << text;
        }
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow, or unset
    // if it was not set before.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // The reader accepts more than IsoTime writes: a Z, no milliseconds, and an offset without its
    // colon. One o'clock at +0100 is midnight UTC, hence 0.
    EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseIsoTime("1970-01-01T01:00:00+0100"), 0);
    // Refused are an empty text, a time without a zone, month 13, a fraction of one digit, and
    // anything left over after the zone.
    for (const char* bad : {"", "1970-01-01T00:00:00", "1970-13-01T00:00:00Z",
                            "1970-01-01T00:00:00.5Z", "1970-01-01T00:00:00Zjunk", "yyyy"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseIsoTime(bad));
    }
}

// ---- the log plot reads

TEST(WatchLogReader, GapsAndOpenSensorsAreEmptyValuesAndMistakesNameTheLine) {
    // The second row has empty fields throughout and is still kept as a row, because its time
    // marks the gap. The word error in a field is read as no value, not as a mistake in the log.
    const WatchLog log = ParseWatchLog(
        "\xEF\xBB\xBFtime,ch1,ch2,module_temp\r\n"
        "2026-12-13T10:00:00.000+00:00,25.3,26.1,23.0\r\n"
        "2026-12-13T10:00:01.000+00:00,,,\r\n"
        "2026-12-13T10:00:02.000+00:00,-1.5,error,23.1\r\n");
    ASSERT_EQ(log.error, "");
    // The time column is not a channel, so values[0] belongs to ch1.
    EXPECT_EQ(log.channels, (std::vector<std::string>{"ch1", "ch2", "module_temp"}));
    ASSERT_EQ(log.rows.size(), 3u);
    EXPECT_EQ(log.rows[1].epochMs - log.rows[0].epochMs, 1000);
    EXPECT_FALSE(log.rows[1].values[0]);
    EXPECT_EQ(log.rows[2].values[0], -1.5);
    EXPECT_FALSE(log.rows[2].values[1]);

    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the log is empty"},
        {"a,b\n", "line 1: the header must be time"},
        {"time,ch1\n2026-12-13T10:00:00Z,1,2\n", "line 2: has 3 fields, the header 2"},
        {"time,ch1\n2026-12-13 10:00:00,1\n", "line 2: the time is not ISO 8601"},
        {"time,ch1\n2026-12-13T10:00:00Z,warm\n", "line 2: 'warm' is not a temperature"},
        // A terminal control sequence in the file is not passed on to the terminal.
        {"time,ch1\n2026-12-13T10:00:00Z,\x1b[2Jwarm\n", "line 2: '?[2Jwarm' is not a temperature"},
        {"time,ch1\n\"2026,1\n", "line 2: a quote is not closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(ParseWatchLog(c.text).error.starts_with(c.error))
            << ParseWatchLog(c.text).error;
    }
}

// ---- the certificate

TEST(Certificate, EarlierPagesAreKeptAndAFileOfAnotherKindIsNoReport) {
    Certificate fail;
    fail.result = "FAIL";
    fail.reason = "as found: no reply";
    fail.hwId = "4660";
    Certificate open;
    open.result = "FAIL";
    open.details = {{"Channel 1", "error (open sensor)"}, {"Channel 2", "26.1 °C"}};
    const std::string first = CertificatesHtml({fail});
    // Takes the pages out of a finished report, so that a new report can be put together from the
    // old pages and the new certificates.
    const auto earlier = CertificatesIn(first);
    ASSERT_TRUE(earlier);
    const std::string both = CertificatesHtml(*earlier, {open});
    EXPECT_NE(both.find("<td>4660</td>"), std::string::npos);
    EXPECT_NE(both.find("Channel 1</th><td>error (open sensor)</td>"), std::string::npos);
    EXPECT_LT(both.find("4660"), both.find("open sensor"));
    // An empty file counts as a report without pages, which differs from the missing result for a
    // file of another kind.
    EXPECT_EQ(CertificatesIn(""), std::string());
    // A third run keeps both.
    const auto two = CertificatesIn(both);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->starts_with(*earlier));
    // Taking the pages out and wrapping them again with nothing added gives the same bytes, so
    // repeated runs do not alter what is already there.
    EXPECT_EQ(CertificatesHtml(*two, {}), both);
    // A file this tool did not write is not taken for a report, so it is never replaced.
    EXPECT_FALSE(CertificatesIn("<html><body>minutes of the meeting</body></html>\n"));
    // A report cut off by three bytes is refused as well: without its proper end it is not known
    // to be complete.
    EXPECT_FALSE(CertificatesIn(first.substr(0, first.size() - 3)));
}

// A report written before certificates carried their sign-off keeps its pages, the new ones after.
TEST(Certificate, AReportOfTheEarlierLayoutKeepsItsPages) {
    // The section tag here is bare, without the data-head attribute that the present writer gives
    // each section, and must be recognised all the same.
    const std::string earlierPage =
        "<section>\n<h1>QX71 commissioning certificate</h1>\n<table>\n"
        "<tr><th>Hardware number</th><td>23100</td></tr>\n</table>\n</section>\n";
    const std::string earlierReport =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>QX71 commissioning certificates</title>\n<style>\n"
        "@page { size: A4; margin: 15mm; }\n"
        "body { font-family: sans-serif; font-size: 10pt; }\n"
        "section { page-break-after: always; break-after: page; }\n"
        "section:last-child { page-break-after: auto; break-after: auto; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        "td, th { border: 1px solid #888; padding: 2px 6px; text-align: left; }\n"
        ".PASS { color: #060; } .FAIL { color: #a00; }\n"
        "</style>\n</head>\n<body>\n" +
        earlierPage + "</body>\n</html>\n";
    const auto earlier = CertificatesIn(earlierReport);
    ASSERT_TRUE(earlier);
    // Just the sections are kept. The old heading and style sheet are dropped, as the new report
    // brings its own.
    EXPECT_EQ(*earlier, earlierPage);
    Certificate next;
    next.hwId = "23101";
    const std::string both = CertificatesHtml(*earlier, {next});
    EXPECT_LT(both.find("23100"), both.find("23101"));
}

TEST(Certificate, EveryValueIsEscaped) {
    EXPECT_EQ(HtmlEscaped("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
    Certificate c;
    // Markup goes into the details, the sign-off, the reason and a result row, since each of these
    // reaches the page by its own place in the code.
    c.details = {{"Profile", "<script>alert(1)</script>.qx71"}};
    c.signoff.operatorName = "<i>Ann</i>";
    c.result = "FAIL";
    c.reason = "offset1: wrote 1.5 but the module holds <1.4>";
    c.rows.push_back({});
    c.rows.back().item = "offset1";
    c.rows.back().reason = "as left <1.4>";
    c.rows.back().tolerance = "equal";
    c.rows.back().leftVerdict = "FAIL";
    // The report and the version for printing are checked alike, with two certificates in each.
    for (const std::string& html : {CertificatesHtml({c, c}), CertificatesHtmlForPrint({c, c})}) {
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        EXPECT_EQ(html.find("<i>"), std::string::npos);
        EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.qx71"), std::string::npos);
        EXPECT_NE(html.find("holds &lt;1.4&gt;"), std::string::npos);
        EXPECT_NE(html.find("as left &lt;1.4&gt;"), std::string::npos);
    }
    // One certificate per unit: a section each, and for the PDF a mark before each, after which
    // its pages are counted.
    const std::string html = CertificatesHtml({c, c});
    // Counts occurrences by searching again from one past the last hit. The attribute in the
    // search text limits the count to sections written for these certificates.
    std::size_t sections = 0;
    for (std::size_t at = html.find("<section data-head="); at != std::string::npos;
         at = html.find("<section data-head=", at + 1))
        ++sections;
    EXPECT_EQ(sections, 2u);
    const std::string print = CertificatesHtmlForPrint({c, c, c});
    std::size_t marks = 0;
    for (std::size_t at = print.find(kPrintMark); at != std::string::npos;
         at = print.find(kPrintMark, at + 1))
        ++marks;
    EXPECT_EQ(marks, 3u);
}

// ---- watch in virtual time

TEST(WatchSchedule, SamplesAtFixedTimesWhateverEachReadingCosts) {
    // The virtual clock starts at 5000, which is why the first attempt below is at that time.
    VirtualClock clock;
    ScriptedDevice device(clock);
    device.cost = 130;  // three transactions at 9600
    Captured out;
    // The options begin with the interval in ms and the number of samples, followed by the settle
    // band and its time, which are off here.
    WatchLoop loop(clock, device, {1000, 5, std::nullopt, 0, 1000}, out.output());
    std::atomic<bool> stop{false};
    const auto summary = loop.run(stop);
    // The times are multiples of the interval from the start, not intervals after the last
    // reading: the second sample is at 6000, not at 6130.
    EXPECT_EQ(device.attempts, (std::vector<long long>{5000, 6000, 7000, 8000, 9000}));
    ASSERT_EQ(out.rows.size(), 5u);
    // The first column is the time and is compared with itself, so that only the three readings
    // are checked.
    EXPECT_EQ(out.rows[0], (std::vector<std::string>{out.rows[0][0], "25.3", "26.1", "23.0"}));
    EXPECT_EQ(summary[0].samples, 5);
    EXPECT_EQ(summary[0].missed, 0);
    EXPECT_EQ(SummaryLine(summary[0]),
              "ch1: 5 samples, 0 missed, min 25.3, max 25.3, mean 25.3 °C");
    EXPECT_TRUE(out.notices.empty());
}

TEST(WatchSchedule, AVanishedDeviceIsReportedOnceTriedEverySecondAndTheGapKept) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    // Gone from 6.5 s to 10.2 s of the virtual clock; found again by the try at 11 s, while the
    // sample at 10.5 s, half a second after the last try, is not tried.
    device.absent = [](long long t) { return t > 6500 && t < 10200; };
    Captured out;
    // Sixteen samples, 500 ms apart, run from 5000 to 12500: four before the gap, eight in it and
    // four after it.
    WatchLoop loop(clock, device, {500, 16, std::nullopt, 0, 1000}, out.output());
    std::atomic<bool> stop{false};
    const auto summary = loop.run(stop);
    ASSERT_EQ(out.rows.size(), 16u);
    std::vector<long long> missedAt;
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        // A gap is a row with an empty ch1 field. The row's index gives its scheduled time: row 4
        // is 7000 and row 11 is 10500.
        if (out.rows[i][1].empty())
            missedAt.push_back(5000 + 500 * static_cast<long long>(i));
    }
    // 7.0 .. 10.5 s: gaps in the file, one row each.
    EXPECT_EQ(missedAt, (std::vector<long long>{7000, 7500, 8000, 8500, 9000, 9500, 10000, 10500}));
    EXPECT_EQ(out.notices,
              (std::vector<std::string>{"no reply from the device; trying again every second",
                                        "the device answers again after 8 missed samples"}));
    // While gone, one attempt a second, not one per sample.
    const std::vector<long long> whileGone(
        std::find(device.attempts.begin(), device.attempts.end(), 7000),
        std::find(device.attempts.begin(), device.attempts.end(), 11000));
    EXPECT_EQ(whileGone, (std::vector<long long>{7000, 8000, 9000, 10000}));
    EXPECT_EQ(summary[1].missed, 8);
    EXPECT_EQ(summary[1].samples, 8);
}

TEST(WatchSchedule, TimesPassedWhileHeldUpAreGapsAndTheScheduleStays) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    Captured out;
    // The second reading takes 2.5 s (a suspended machine, a stuck driver).
    WatchOutput o = out.output();
    device.cost = 0;
    // The original handler is copied before it is replaced, since the new one calls it and would
    // otherwise call itself.
    auto row = o.row;
    // The row is recorded first, so the count already includes it. After the first row the next
    // reading costs 2500 ms, and after any later row the cost is back to 0.
    o.row = [&](const std::vector<std::string>& r) {
        row(r);
        device.cost = out.rows.size() == 1 ? 2500 : 0;
    };
    WatchLoop loop(clock, device, {1000, 6, std::nullopt, 0, 1000}, o);
    std::atomic<bool> stop{false};
    const auto summary = loop.run(stop);
    // Sampled at 5 and 6 s; the reading ends at 8.5 s: 7 s passed wholly (a gap), 8 s is sampled
    // late, and 9 and 10 s are on time again.
    EXPECT_EQ(device.attempts, (std::vector<long long>{5000, 6000, 8500, 9000, 10000}));
    ASSERT_EQ(out.rows.size(), 6u);
    // Row 2 is the time that passed, 7 s, and row 3 is the late sample for 8 s. The late one
    // counts as a sample, so just one is missed.
    EXPECT_TRUE(out.rows[2][1].empty());
    EXPECT_FALSE(out.rows[3][1].empty());
    EXPECT_EQ(summary[0].missed, 1);
    EXPECT_TRUE(out.notices.empty());  // nothing is said to be wrong with the device
}

TEST(WatchSchedule, StopEndsTheRunWithTheSummarySoFar) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    std::atomic<bool> stop{false};
    Captured out;
    WatchOutput o = out.output();
    auto line = o.line;
    // Raises the flag from inside the run, on the third line of output, as an interrupt during a
    // watch would.
    o.line = [&](const std::string& l) {
        line(l);
        if (out.lines.size() == 3)
            stop = true;
    };
    // A count of 0 sets no limit, so the stop flag is what ends this run.
    WatchLoop loop(clock, device, {1000, 0, std::nullopt, 0, 1000}, o);
    EXPECT_EQ(loop.run(stop)[0].samples, 3);
}

TEST(WatchSettle, ReportedWhenAChannelStayedWithinTheBandForTheTime) {
    // Three seconds at one reading a second take four readings. In the second case these are 251,
    // 251, 250 and 251, after the rise has ended. The third case climbs 0.3 °C a second and never
    // fits the band. In the last case the jump to 26.0 °C is reported once, and two readings there
    // are too few to settle again. A channel that stays steady is not reported a second time.
    const struct {
        const char* name;
        std::deque<int> ch1;  // tenths, one a second
        std::vector<std::string> notices;
    } cases[] = {
        {"steady from the start",
         {250, 251, 250, 249, 250, 250},
         {"ch1 settled at 25.0 °C (within ±0.1 °C for 3 s)"}},
        {"warming, then steady",
         {200, 220, 240, 251, 251, 250, 251, 250},
         {"ch1 settled at 25.1 °C (within ±0.1 °C for 3 s)"}},
        {"never steady", {200, 203, 206, 209, 212, 215, 218}, {}},
        {"steady, then a jump",
         {250, 250, 250, 250, 260, 260},
         {"ch1 settled at 25.0 °C (within ±0.1 °C for 3 s)", "ch1 left ±0.1 °C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ScriptedDevice device(clock);
        device.ch1 = c.ch1;
        Captured out;
        // The number of samples equals the number of scripted readings, so the run ends with the
        // script.
        WatchLoop loop(clock, device, {1000, static_cast<long>(c.ch1.size()), 0.1, 3000, 1000},
                       out.output());
        std::atomic<bool> stop{false};
        loop.run(stop);
        // The other channels may settle and give notices of their own, so those for ch1 are picked
        // out before comparing.
        std::vector<std::string> ch1;
        for (const std::string& n : out.notices) {
            if (n.starts_with("ch1"))
                ch1.push_back(n);
        }
        EXPECT_EQ(ch1, c.notices);
    }
}

// ---- the command line of the new commands

TEST(CommandLineBatch, OptionsOfTheNewCommands) {
    const auto parse = [](std::vector<std::string_view> a) { return ParseCommandLine(a); };
    // Option values are given both as a separate argument and after an equals sign, and options
    // may follow the file name.
    const ParseOutcome a = parse({"apply", "p.qx71", "--each", "--record", "r.csv",
                                  "--report=r.html", "--dry-run", "--line-settings"});
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.invocation.command, Command::Apply);
    EXPECT_TRUE(a.invocation.each && a.invocation.dryRun && a.invocation.lineSettings);
    EXPECT_EQ(a.invocation.record, "r.csv");
    EXPECT_EQ(a.invocation.report, "r.html");
    EXPECT_FALSE(a.invocation.partial);
    EXPECT_TRUE(parse({"diff", "p.qx71", "--partial"}).invocation.partial);
    const ParseOutcome w = parse(
        {"watch", "--interval", "0.5s", "--csv", "w.csv", "--settle", "0.2:30s", "--count=10"});
    ASSERT_EQ(w.error, "");
    // Durations are turned into milliseconds, so 0.5s is 500 and the 30s after the colon is 30000.
    // The part before the colon is the width of the settle band.
    EXPECT_EQ(w.invocation.intervalMs, 500);
    EXPECT_EQ(w.invocation.settleDelta, 0.2);
    EXPECT_EQ(w.invocation.settleMs, 30000);
    EXPECT_EQ(w.invocation.count, 10);
    const ParseOutcome p = parse({"plot", "w.csv", "-o", "c.png"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.invocation.output, "c.png");

    // The rows cover a wrong number of arguments, values out of range or without a unit, options
    // given to a command they do not belong to, and an option without its value. A count of 0 is
    // refused here although WatchLoop itself takes it as no limit.
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } cases[] = {
        {{"save"}, "save takes one profile file"},
        {{"apply", "a", "b"}, "apply takes one profile file"},
        {{"watch", "x"}, "watch takes no arguments"},
        {{"plot", "w.csv"}, "plot takes one log and -o"},
        {{"watch", "--interval", "0.05s"}, "--interval '0.05s': use a duration with its unit"},
        {{"watch", "--settle", "0.2"}, "--settle '0.2': use DELTA:TIME"},
        {{"watch", "--settle", "-1:30s"}, "--settle '-1:30s': use DELTA:TIME"},
        {{"watch", "--count", "0"}, "--count '0': use a number of samples"},
        {{"read", "--record", "r.csv"}, "--record belongs to diff, apply, check"},
        {{"read", "--report", "r.html"}, "--report belongs to diff, apply, check"},
        {{"read", "--line-settings"}, "--line-settings belongs to diff and apply"},
        {{"diff", "p", "--each"}, "--each and --dry-run belong to apply"},
        {{"apply", "p", "--csv", "w.csv"}, "--interval, --csv and --count belong to watch"},
        {{"watch", "-o", "c.png"}, "-o belongs to plot"},
        {{"apply", "p", "--record"}, "--record needs a value"},
        {{"diff", "p", "--json"}, "diff does not write JSON; for programs, read the CSV"},
        {{"save", "p", "--partial"}, "--partial belongs to diff and apply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The expected text is only the start of the message, which may go on with further help.
        EXPECT_TRUE(parse(c.args).error.starts_with(c.error)) << parse(c.args).error;
    }
}

}  // namespace

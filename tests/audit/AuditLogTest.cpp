// The audit log's lines, the names and values it gives a write, and what happens when it cannot be
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "audit/AuditEntry.h"
#include "audit/AuditLog.h"

namespace {

using namespace qx71::audit;
namespace fs = std::filesystem;

// Binary mode hands back the exact bytes, so comparisons also cover line ends. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops each line feed, and a text that ends in one gives no extra empty entry. Tests
// comparing with HeaderLine() or FormatLine() therefore put the "\n" back.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A folder of its own for each test, removed with everything below it when the object goes.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique name over the six X in place, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/qx71-audit-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// An entry with every column filled, so its line shows no dash and the log has nothing to add.
// Tests clear or change just the fields they are about.
Entry Sample() {
    Entry e;
    e.time = "2026-12-13T23:40:01.250+01:00";
    e.user = "anna";
    e.host = "bench-3";
    e.program = "qx71ctl";
    e.version = "1.2.3";
    e.port = "COM3";
    e.device = "/dev/ttyUSB0";
    e.station = 7;
    e.hardware = "4660";
    e.parameter = "offset1";
    e.oldValue = "0.0 °C";
    e.newValue = "-1.5 °C";
    e.result = "confirmed";
    e.operatorName = "Anna Berg";
    e.certificate = "4660-20261213-002";
    return e;
}

TEST(AuditLineTest, OneTabSeparatedFieldPerColumnInTheHeadersOrder) {
    EXPECT_EQ(
        HeaderLine(),
        "time\tuser\thost\tprogram\tversion\tport\tdevice\tstation\thardware\tparameter\told\t"
        "new\tresult\toperator\tcertificate\n");
    EXPECT_EQ(
        FormatLine(Sample()),
        "2026-12-13T23:40:01.250+01:00\tanna\tbench-3\tqx71ctl\t1.2.3\tCOM3\t/dev/ttyUSB0\t7\t"
        "4660\toffset1\t0.0 °C\t-1.5 °C\tconfirmed\tAnna Berg\t4660-20261213-002\n");
}

TEST(AuditLineTest, UnknownFieldsShowADashAndBreaksInAValueCannotSplitTheLine) {
    Entry e = Sample();
    e.hardware.clear();
    e.oldValue.clear();
    e.device = "/dev/odd\tname\nwith breaks\r";
    const std::string line = FormatLine(e);
    // find gives the first line feed, so this proves the only one is the last character. The
    // substr below relies on that to cut the line end off before splitting.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    const auto fields = SplitLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), Columns().size());
    // Columns count from 0: 6 is the device, 8 the hardware and 10 the old value. Tab, line feed
    // and carriage return each turn into one blank, which is why the closing "\r" leaves a blank
    // at the end.
    EXPECT_EQ(fields[6], "/dev/odd name with breaks ");
    EXPECT_EQ(fields[8], "-");
    EXPECT_EQ(fields[10], "-");
}

TEST(AuditLineTest, RefusalNamesTheExceptionCodeInHex) {
    EXPECT_EQ(Refused(2), "refused: exception 02");
    EXPECT_EQ(Refused(0x0B), "refused: exception 0B");
}

TEST(AuditLineTest, TimeIsLocalIso8601WithMillisecondsAndZone) {
    // The whole text must match: exactly three digits of milliseconds and a numeric offset, so a
    // "Z" for UTC would fail.
    EXPECT_TRUE(std::regex_match(
        NowIso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << NowIso();
}

TEST(AuditPathTest, StateFolderFromXdgElseHome) {
    // An empty or relative XDG value counts as unset and falls back to the home folder. With
    // neither there is no path at all, and the empty string says so.
    const struct {
        const char* xdg;
        const char* home;
        std::string path;
    } cases[] = {
        {"/s", "/home/a", "/s/qx71tool/audit.log"},
        {nullptr, "/home/a", "/home/a/.local/state/qx71tool/audit.log"},
        {"", "/home/a", "/home/a/.local/state/qx71tool/audit.log"},
        {"relative/state", "/home/a", "/home/a/.local/state/qx71tool/audit.log"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so unset variables are named in
        // words.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(LogPathFrom(c.xdg, c.home), c.path);
    }
}

TEST(AuditWriteTextTest, NamesAndValuesAsReadShowsThemElseRegisterAndValueInHex) {
    // Values are signed tenths for the offsets: 0xFFF1 is -15 and reads "-1.5 °C". A known
    // register holding a value without a name keeps its own name and shows only the value in hex;
    // an unknown register shows both in hex.
    const struct {
        std::uint16_t address;
        std::uint16_t value;
        const char* parameter;
        const char* text;
    } cases[] = {
        {0x01F4, 0xFFF1, "offset1", "-1.5 °C"},
        {0x01F5, 0x000A, "offset2", "1.0 °C"},
        {0x0007, 0x0010, "sensor", "K"},
        {0x010A, 0x7B2C, "debug", "on"},
        {0x010A, 0x9D58, "debug", "off"},
        {0x010A, 0x0001, "debug", "0x0001"},
        {0x0199, 0x000A, "register 0x0199", "0x000A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(ParameterText(c.address), c.parameter);
        EXPECT_EQ(ValueText(c.address, c.value), c.text);
    }
}

TEST(AuditWriteTextTest, RequestsGiveTheRegistersTheyWrite) {
    using W = std::vector<std::pair<int, int>>;
    // In "write two", 01 F4 is the first register, 00 02 the count and 04 the byte count; 00 0F
    // then goes to 0x01F4 and FF F1 to 0x01F5. A frame that is cut short or contradicts itself
    // gives no writes, not even the registers that arrived whole.
    const struct {
        const char* name;
        std::vector<std::uint8_t> frame;
        W writes;
    } cases[] = {
        {"write one, CRC after it",
         {0x00, 0x06, 0x01, 0xF4, 0xFF, 0xF1, 0x12, 0x34},
         {{0x01F4, 0xFFF1}}},
        {"write two",
         {0x00, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x00, 0x0F, 0xFF, 0xF1},
         {{0x01F4, 0x000F}, {0x01F5, 0xFFF1}}},
        {"write two cut short", {0x00, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x00, 0x0F, 0xFF}, {}},
        {"byte count not twice the count",
         {0x00, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x02, 0x00, 0x0F},
         {}},
        {"read", {0x00, 0x03, 0x00, 0x28, 0x00, 0x01}, {}},
        {"write one cut short", {0x00, 0x06, 0x01, 0xF4, 0xFF}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        W got;
        for (const RegisterWrite& w : WritesInRequest(c.frame))
            got.emplace_back(w.address, w.value);
        EXPECT_EQ(got, c.writes);
    }
}

class AuditLogFileTest : public ::testing::Test {
  protected:
    // Each call builds a new Log, standing for a new run of the program. Its warning callback
    // holds the fixture's this, so the Log must not outlive the test.
    Log log(const fs::path& path) {
        return Log(path.string(), "qx71ctl", "1.2.3",
                   [this](const std::string& line) { warnings.push_back(line); });
    }
    TempDir dir;
    std::vector<std::string> warnings;
};

TEST_F(AuditLogFileTest, NewLogInNewFoldersStartsWithTheHeaderAndEachWriteAddsOneLine) {
    const fs::path path = dir.path() / "state/qx71tool/audit.log";
    Entry first = Sample();
    // These five are left for the log to fill in: program and version from its constructor, the
    // others from the system. The second entry arrives complete and must come out unchanged.
    first.time.clear();
    first.user.clear();
    first.host.clear();
    first.program.clear();
    first.version.clear();
    log(path).append(first);
    log(path).append(Sample());  // another run: appended, no second header

    const auto lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", HeaderLine());
    EXPECT_EQ(lines[2] + "\n", FormatLine(Sample()));
    const auto filled = SplitLine(lines[1]);
    ASSERT_EQ(filled.size(), Columns().size());
    // The moment of writing cannot be predicted, so only the length is compared, 29 characters.
    EXPECT_EQ(filled[0].size(), std::string("2026-12-13T23:40:01.250+01:00").size()) << filled[0];
    EXPECT_EQ(filled[1], LoginName());
    EXPECT_EQ(filled[2], HostName());
    EXPECT_EQ(filled[3], "qx71ctl");
    EXPECT_EQ(filled[4], "1.2.3");
    EXPECT_TRUE(warnings.empty());
    // Only the user reads who changed what.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::directory_iterator(path.parent_path())->path(), path) << "no file left beside it";
}

TEST_F(AuditLogFileTest, AnExistingLogIsNeverRewrittenOnlyAppendedTo) {
    const fs::path path = dir.path() / "audit.log";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the log appends. As the file already has content, no header is expected either.
    std::ofstream(path) << "kept as it was\n";
    log(path).append(Sample());
    EXPECT_EQ(ReadAll(path), "kept as it was\n" + FormatLine(Sample()));
}

TEST_F(AuditLogFileTest, ALogThatCannotBeWrittenIsSaidOnceAndNothingElseHappens) {
    // A folder takes the log's own name here, so opening it for writing fails even though every
    // parent folder exists.
    const fs::path folderInTheWay = dir.path() / "qx71tool/audit.log";
    fs::create_directories(folderInTheWay);
    const fs::path fileInTheWay = dir.path() / "file";
    std::ofstream(fileInTheWay) << "x";
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a folder where the file should be", folderInTheWay.string(), "Is a directory"},
        {"a file where a folder should be", (fileInTheWay / "qx71tool/audit.log").string(),
         "Not a directory"},
        {"no state folder or home", "", "neither XDG_STATE_HOME nor HOME is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's list; without clearing it, the second case would count the
        // first one's warning too.
        warnings.clear();
        // One Log takes both writes, because the test is about a single object warning once and
        // staying quiet on the next failure.
        Log l = log(c.path);
        l.append(Sample());
        l.append(Sample());
        // Stops here if nothing was said, since the checks below read warnings[0].
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("qx71ctl: cannot append to the audit log "))
            << warnings[0];
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
        EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
        EXPECT_TRUE(l.warned());
    }
}

}  // namespace

// save, diff, apply, watch and plot as a user runs them: the built program against the simulator
// (or a module played by the test) over pseudo-terminals. Real time, so every limit is generous
// and nothing asserts how long a step took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CtlProcess.h"
#include "EventLoop.h"
#include "PtyPair.h"
#include "SimProcess.h"
#include "codec/Codec.h"

namespace {

// The output without the line that gives the certificate's number in the records store.
std::string StoreLineOut(const std::string& out) {
    // The number in this line changes from run to run, so it is cut out, newline included, before
    // the output is compared whole. [^\n]* keeps the match within one line. When a report is
    // written the line ends differently and stays.
    return std::regex_replace(out, std::regex("certificate [^\n]*, in the records store\n"), "");
}

using namespace std::chrono_literals;

// The stream is a temporary that is closed at the end of the statement, so the whole text is on
// the disk before a program started next reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Takes both line ends, LF and CRLF, so records and console output go through the same helper. A
// final newline adds no empty line, but a last line without a newline counts as one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Splits one CSV line at the commas outside quotes: a,"b,c" gives a and b,c. The quotes themselves
// are dropped, so a doubled quote inside a field disappears. An empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            out.push_back(field);
            field.clear();
        } else
            field += c;
    }
    out.push_back(field);
    return out;
}

// One row of a record as a map from column to value.
std::map<std::string, std::string> RecordRow(const std::string& csv, std::size_t row) {
    // Rows count from 0 below the header, so row 0 needs two lines. When the row is missing the
    // map is empty, and the tests' row["result"] then yields an empty text and a failed
    // comparison, not an exception.
    const auto lines = Lines(csv);
    std::map<std::string, std::string> out;
    if (lines.size() <= row + 1)
        return out;
    std::string header = lines[0];
    // The record starts with a UTF-8 byte order mark. Left in place it would become part of the
    // first column's name, and row["time"] would find nothing.
    if (header.starts_with("\xEF\xBB\xBF"))
        header.erase(0, 3);
    const auto names = Fields(header);
    const auto values = Fields(lines[row + 1]);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        out[names[i]] = values[i];
    return out;
}

// Runs the program and its counterpart with files in a folder of the test's own. Ctl waits for the
// end of a run, while start leaves the process running so that a test can swap units or send a
// signal meanwhile.
class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }

    std::unique_ptr<SimProcess> Sim(std::vector<std::string> options) {
        // The caller owns the simulator and must hold the pointer for as long as the device is
        // needed.
        auto sim = std::make_unique<SimProcess>(std::move(options), SimProcess::kDeviceOnly);
        EXPECT_TRUE(sim->started()) << sim->error();
        return sim;
    }
    // The device as a name of its own that the test points at another simulator, as a cable
    // moved from one unit to the next.
    std::string Link(const SimProcess& sim) {
        const std::string link = path("line");
        // create_symlink fails on a name that exists, so the old link goes first. The name stays
        // the same from call to call; that lets a running program open "the same" device and reach
        // another simulator.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(sim.devicePath(), link);
        return link;
    }
    // The unit on the line is taken off and the one with hardware number id connected instead.
    std::unique_ptr<SimProcess> NextUnit(SimProcess& current, const std::string& id) {
        // The old unit has to fall silent before the link moves, as a cable is pulled before it is
        // plugged in again. The returned pointer owns the new unit, so a test must keep it even if
        // it never uses it.
        current.stop(SIGTERM);
        auto next = Sim({"--id", id});
        Link(*next);
        return next;
    }
    // Rows of a record below its header; none while the file is missing or still empty.
    static std::size_t RecordRows(const std::string& record) {
        // Polled while the program is still at work, so a file that does not exist yet is an
        // ordinary state here and not an error.
        if (!std::filesystem::exists(record))
            return 0;
        const std::size_t lines = Lines(ReadAll(record)).size();
        // Without the check an empty file would give 0 - 1, which wraps to a huge unsigned number
        // and would end every wait at once.
        return lines == 0 ? 0 : lines - 1;
    }

    void start(QProcess& p, const std::vector<std::string>& args) {
        ASSERT_TRUE(StartCtl(p, args, dir_.path()));
    }
    CtlRun Ctl(const std::vector<std::string>& args) {
        QProcess p;
        start(p, args);
        return FinishCtl(p);
    }

    QTemporaryDir dir_;
};

TEST_F(BatchTest, SavedProfileDiffsEqualEditedOneListsDifferencesAndApplyWritesOnlyThose) {
    auto sim = Sim({"--id", "4660"});
    const std::string dev = sim->devicePath(), profile = path("batch.qx71");
    const CtlRun save = Ctl({"-p", dev, "save", profile});
    ASSERT_EQ(save.code, 0) << save.err;
    const std::string text = ReadAll(profile);
    EXPECT_TRUE(Has(text, "hardware number 4660")) << text;
    EXPECT_TRUE(Has(text, "\nsensor = PT100\n")) << text;
    EXPECT_TRUE(Has(text, "\n# station = 1\n")) << text;

    const CtlRun same = Ctl({"-p", dev, "diff", profile});
    // diff tells its result by the exit code: 0 when all compared settings are equal, 1 when one
    // differs.
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_TRUE(Has(same.out, "offset1         0.0             0.0             equal\n"))
        << same.out;
    EXPECT_FALSE(Has(same.out, "different")) << same.out;

    std::string edited = text;
    // The lengths are those of the replaced texts: "offset1 = 0.0" has 13 characters and "sensor =
    // PT100" has 14. A text that is not found makes replace throw.
    edited.replace(edited.find("offset1 = 0.0"), 13, "offset1 = -1.5");
    edited.replace(edited.find("sensor = PT100"), 14, "sensor = K");
    WriteFile(profile, edited);
    const CtlRun differs = Ctl({"-p", dev, "diff", profile});
    EXPECT_EQ(differs.code, 1);
    EXPECT_TRUE(Has(differs.out, "offset1         -1.5            0.0             different\n"))
        << differs.out;
    EXPECT_TRUE(Has(differs.out, "sensor          K               PT100           different\n"))
        << differs.out;
    EXPECT_TRUE(Has(differs.out, "offset2         0.0             0.0             equal\n"));

    const std::string record = path("record.csv");
    const CtlRun dry = Ctl({"-p", dev, "apply", profile, "--dry-run", "--record", record});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "would write sensor = K (now PT100)\nwould write offset1 = -1.5 (now 0.0)\n"
              "dry run: nothing was written\n");
    // A dry run leaves no row either, so the record the real run creates next starts with a header
    // and row 0.
    EXPECT_FALSE(std::filesystem::exists(record));

    const CtlRun apply = Ctl(
        {"-p", dev, "-v", "apply", profile, "--record", record, "--report", path("report.html")});
    ASSERT_EQ(apply.code, 0) << apply.err;
    // The sensor type before the offset, which a new sensor may clear; the certificate's number
    // (checked against the record below) before the verdict.
    const std::vector<std::string> said = Lines(apply.out);
    // Two settings, the certificate and the verdict. The lines are taken by index below, so a
    // different count has to stop the test here.
    ASSERT_EQ(said.size(), 4u) << apply.out;
    EXPECT_EQ(said[0], "sensor          PT100 -> K");
    EXPECT_EQ(said[1], "offset1         0.0 -> -1.5");
    EXPECT_EQ(said[3], "PASS");
    // Only the two that differ were written.
    std::size_t writes = 0;
    // Counts the frames traced as sent to station 0 with function 06, a single register write. The
    // output could leave a write out; the trace shows what went over the line.
    for (const std::string& line : Lines(apply.err))
        writes += Has(line, " ms > 00 06 ") ? 1 : 0;
    EXPECT_EQ(writes, 2u) << apply.err;

    const std::string csv = ReadAll(record);
    EXPECT_TRUE(
        csv.starts_with("\xEF\xBB\xBFtime,port,device,station,hw_id,certificate,operator,"
                        "reference_instrument,reference_due,ambient_c,version,profile,"))
        << csv;
    auto row = RecordRow(csv, 0);
    EXPECT_EQ(row["hw_id"], "4660");
    EXPECT_EQ(row["device"], dev);
    EXPECT_EQ(row["profile"], profile);
    EXPECT_EQ(row["offset1 found"], "0.0");
    EXPECT_EQ(row["offset1 left"], "-1.5");
    EXPECT_EQ(row["sensor found"], "PT100");
    EXPECT_EQ(row["sensor left"], "K");
    EXPECT_EQ(row["offset2 left"], "0.0");
    EXPECT_FALSE(row["ch1"].empty());
    EXPECT_EQ(row["result"], "PASS");
    // 29 characters is the length of 2026-12-13T10:00:05.000+00:00: date, T, time with
    // milliseconds and the offset from UTC. The fixed places are used below to cut the day out.
    EXPECT_TRUE(row["time"].size() == 29 && row["time"][10] == 'T') << row["time"];
    const std::string html = ReadAll(path("report.html"));
    // Numbered by the store, on from the runs before this one (the diff above has its own).
    const std::string day =
        row["time"].substr(0, 4) + row["time"].substr(5, 2) + row["time"].substr(8, 2);
    // The day is the row's own date without its dashes, 2026-12-13 giving 20261213. Taking it from
    // the row and not from the clock keeps the test right when it runs across midnight. The length
    // check asks for three digits at the end.
    EXPECT_TRUE(row["certificate"].starts_with("4660-" + day + "-") &&
                row["certificate"].size() == std::string("4660-YYYYMMDD-NNN").size())
        << row["certificate"];
    EXPECT_EQ(said[2], "certificate " + row["certificate"] + ": PASS, in " + path("report.html"));
    // The changed setting is marked, with the profile's value, as found and as left in units.
    const auto changed = html.find(">* offset1</td>");
    ASSERT_NE(changed, std::string::npos) << html;
    // Only the table row of offset1, from its name to the next </tr>, so that the values of
    // another setting cannot satisfy the check.
    const std::string line = html.substr(changed, html.find("</tr>", changed) - changed);
    EXPECT_TRUE(Has(line, ">-1.5 °C</td><td>0.0 °C</td><td>-1.5 °C</td>")) << line;
    EXPECT_FALSE(Has(html, ">* offset2</td>")) << "offset2 was not changed";

    // The unit now matches: diff equal, and its row goes under the same header.
    const CtlRun after = Ctl({"-p", dev, "diff", profile, "--record", record});
    EXPECT_EQ(after.code, 0) << after.out;
    // One header, the row of apply and the row of diff. A second header would make four.
    EXPECT_EQ(Lines(ReadAll(record)).size(), 3u);
    EXPECT_EQ(RecordRow(ReadAll(record), 1)["result"], "PASS");
}

TEST_F(BatchTest, PerUnitSettingsAreAppliedOnlyWhenAsked) {
    auto sim = Sim({});
    const std::string dev = sim->devicePath(), profile = path("p.qx71");
    // The rate stands behind a # as a setting of the single unit. It is skipped unless
    // --line-settings is given, and --partial lets the profile leave out the other settings.
    WriteFile(profile, "offset1 = 0.0\n# rate = 19200\n");
    const CtlRun plain = Ctl({"-p", dev, "apply", profile, "--partial"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(StoreLineOut(plain.out), "nothing to write: the module matches the profile\nPASS\n");
    EXPECT_TRUE(std::regex_search(plain.out, std::regex("\ncertificate [0-9]+-[0-9]{8}-[0-9]{3}: "
                                                        "PASS, in the records store\n")))
        << plain.out;
    const CtlRun diff = Ctl({"-p", dev, "diff", profile, "--line-settings", "--partial"});
    EXPECT_EQ(diff.code, 1);
    EXPECT_TRUE(Has(diff.out, "rate            19200           9600            different\n"))
        << diff.out;
    const CtlRun apply = Ctl({"-p", dev, "apply", profile, "--line-settings", "--partial"});
    ASSERT_EQ(apply.code, 0) << apply.err;
    EXPECT_EQ(
        StoreLineOut(apply.out),
        "rate            9600 -> 19200\nfrom now on use: qx71ctl -p " + dev + " -b 19200\nPASS\n");
    // The module took the new rate, so it no longer answers at 9600. The read gets through only
    // with -b 19200, which is what apply told the user.
    const CtlRun read = Ctl({"-p", dev, "-b", "19200", "read", "rate"});
    EXPECT_EQ(read.out, "rate            19200\n") << read.err;
}

// A module played by the test: reads answered from its registers, writes from a rule; a write to
// `special` is refused, kept one lower, or not answered at all, and a read of `unreadable` is
// not answered. The test may change a register while it serves (another unit on the line).
class PlayedModule {
  public:
    // The rule applies to writes to the special register alone; other writes are stored as sent.
    // Take makes the special register behave like the rest.
    enum class Write { Refuse, KeepOwn, Silent, Take };
    PlayedModule(std::map<std::uint16_t, std::uint16_t> registers, std::uint16_t special,
                 Write rule, std::optional<std::uint16_t> unreadable = std::nullopt)
        : registers_(std::move(registers)),
          special_(special),
          rule_(rule),
          unreadable_(unreadable) {
        // Started in the body, when the members that serve() uses have been set up. Starting it in
        // the initializer list would depend on the order of declaration.
        thread_ = std::thread([this] { serve(); });
    }
    ~PlayedModule() {
        // serve() looks at the flag after each wait of at most 200 ms, so the join is short. It
        // has to come before the members are destroyed, because the thread uses the line, the
        // registers and the mutex until it ends.
        stop_ = true;
        thread_.join();
    }
    const std::string& device() const { return line_.slavePath(); }
    // Gives a copy taken under the lock, so the test can go through it while the module still
    // serves.
    std::vector<std::uint16_t> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    // May be called while a run is going on. One call changes one register, so a test that changes
    // two has to mind what the program could read in between.
    void set(std::uint16_t address, std::uint16_t value) {
        std::lock_guard lock(mutex_);
        registers_[address] = value;
    }

  private:
    void serve() {
        while (!stop_) {
            // Requests for reading (03) and for writing one register (06) are both eight bytes:
            // station, function, two for the address, two for the count or value, two for the CRC.
            // A shorter result means the wait ran out, and the loop looks at stop_ again.
            const auto request = line_.receive(8, 200ms);
            if (request.size() != 8)
                continue;
            // High byte first: 01 F4 becomes 0x01F4.
            const std::uint16_t address = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
            const std::uint16_t value = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
            std::string hex;
            if (request[1] == 0x03) {
                // Comparing with an empty optional is false, so without an unreadable register
                // every read is answered. The test looks only at the first address of a request.
                if (address == unreadable_)
                    continue;
                char byte[8];
                // In a read the second word is the number of registers, and the reply gives the
                // number of bytes: 1 register is 02.
                std::snprintf(byte, sizeof byte, "%02X", value * 2);
                hex = "00 03 " + std::string(byte);
                std::lock_guard lock(mutex_);
                for (std::uint16_t i = 0; i < value; ++i) {
                    const auto at = static_cast<std::uint16_t>(address + i);
                    // A register the test did not set reads 0. count() is asked first so that a
                    // read adds no entries to the map.
                    const std::uint16_t v = registers_.count(at) ? registers_[at] : 0;
                    std::snprintf(byte, sizeof byte, " %02X %02X", v >> 8, v & 0xFF);
                    hex += byte;
                }
            } else if (address == special_ && rule_ == Write::Refuse) {
                // 0x86 is function 06 with the top bit set, followed by exception 03. The value is
                // not stored and the write is not listed in written_.
                hex = "00 86 03";
            } else if (address == special_ && rule_ == Write::Silent) {
                continue;
            } else {
                {
                    // The inner block releases the lock before the reply is sent, so the test is
                    // not held up by the line.
                    std::lock_guard lock(mutex_);
                    written_.push_back(address);
                    // The register ends one step below what was asked: 1.5 is sent as 15, 14 is
                    // stored, and the read back shows 1.4.
                    if (address == special_ && rule_ == Write::KeepOwn)
                        registers_[address] = static_cast<std::uint16_t>(value - 1);
                    else
                        registers_[address] = value;
                }
                (void)line_.send(request);
                // A write is answered by its own frame. KeepOwn gets the same answer, so the
                // program can find the difference only by reading the register again.
                continue;
            }
            (void)line_.send(*CloseRequestFrame(hex));
        }
    }
    PtyPair line_{PtyPair::Line::Raw};
    std::map<std::uint16_t, std::uint16_t> registers_;
    std::uint16_t special_;
    Write rule_;
    std::optional<std::uint16_t> unreadable_;
    std::mutex mutex_;
    std::vector<std::uint16_t> written_;
    // Written by the test's thread and read by the serving one without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(BatchTest, AWriteRefusedOrNotReadBackStopsTheRunAndIsRecordedAsFail) {
    const struct {
        const char* name;
        PlayedModule::Write rule;
        const char* error;
    } cases[] = {
        {"refused", PlayedModule::Write::Refuse,
         "offset1 = 1.5 was refused: exception 03 (value not accepted); the module holds 0.0 °C"},
        {"kept its own", PlayedModule::Write::KeepOwn,
         "offset1: wrote 1.5 °C but the module holds 1.4 °C"},
    };
    const std::string profile = path("p.qx71");
    WriteFile(profile, "offset1 = 1.5\noffset2 = 2.0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Register 0x0021 holds the hardware number, here 7, and 0x01F4 is offset1, the first
        // setting in the profile. The offsets are not set, so they start at 0.
        PlayedModule module({{0x0021, 7}}, 0x01F4, c.rule);
        const std::string record = path(std::string(c.name) + ".csv");
        const CtlRun r = Ctl({"-p", module.device(), "--retries", "0", "apply", profile,
                              "--partial", "--record", record});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, c.error)) << r.err;
        EXPECT_TRUE(Has(r.err, "the run stopped here")) << r.err;
        // offset2 comes after the failure and is never written.
        for (std::uint16_t a : module.written())
            EXPECT_NE(a, 0x01F5);
        auto row = RecordRow(ReadAll(record), 0);
        EXPECT_EQ(row["result"], "FAIL");
        EXPECT_TRUE(Has(row["reason"], c.error)) << row["reason"];
        EXPECT_EQ(row["hw_id"], "7");
        // Offset2 is in the row although its write was never tried: after the failure the module
        // is still read as left.
        EXPECT_EQ(row["offset2 left"], "0.0");
    }
}

TEST_F(BatchTest, ProfilesWithMistakesAreRefusedBeforeAnythingIsSent) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"offset1 = 1.0\nnonsense = 1\n", "p.qx71:2: no parameter 'nonsense'"},
        {"offset1 = 99\n", "p.qx71:1: offset1: '99' is not accepted; use -12.8..12.7"},
        {"offset1 = 1.0\nch1 = 20.0\n", "p.qx71:2: ch1 is read-only"},
        {"# station = 300\n", "p.qx71:1: station: '300' is not accepted"},
        // Complete profiles only: a unit is never passed on settings nobody compared.
        {"offset1 = 1.0\n", "p.qx71 leaves out offset2, sensor, out1_upper"},
        {"station = 3\n", "p.qx71 leaves out offset1, offset2"},
        {"# station = 3\n# rate = 9600\n", "p.qx71 leaves out offset1, offset2"},
    };
    // Nobody answers on this line. The test holds the other end itself, so any byte the program
    // sent would be there to find.
    PtyPair line(PtyPair::Line::Raw);
    const std::string profile = path("p.qx71");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(profile, c.text);
        for (const char* command : {"diff", "apply"}) {
            const CtlRun r =
                Ctl({"-p", line.slavePath(), command, profile, "--record", path("r.csv")});
            EXPECT_EQ(r.code, 2);
            // path() puts the folder in front of the file name with which each error text starts,
            // which gives the full path the program prints.
            EXPECT_TRUE(r.err.starts_with("qx71ctl: " + path(c.error))) << r.err;
            EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // Looked at after both commands; what either of them had sent would still wait in the
        // line's buffer.
        EXPECT_TRUE(line.receive(1, 300ms).empty()) << "something was sent";
    }
}

TEST_F(BatchTest, EachAppliesToOneUnitAfterAnotherUntilCtrlC) {
    const std::string profile = path("p.qx71"), record = path("r.csv");
    WriteFile(profile, "offset1 = 0.5\n");
    // With --verbose the simulator logs the requests it receives, which lets the test see what the
    // program asks while it waits.
    auto first = Sim({"--id", "1111", "--verbose"});
    const std::string link = Link(*first);
    QProcess p;
    start(p, {"-p", link, "apply", profile, "--partial", "--each", "--record", record});
    const auto rows = [&] { return RecordRows(record); };
    ASSERT_TRUE(runUntil([&] { return rows() >= 1; }, 20s));
    // The same unit stays connected a while: it is not done twice. After its row the module hears
    // only the look at which unit is there (the hardware number, after a read of another length),
    // again and again; doing the unit again would read its other registers too.
    const auto requests = [&] {
        std::vector<std::string> out;
        for (const std::string& line : Lines(first->log())) {
            if (const std::size_t at = line.find("] RX "); at != std::string::npos)
                out.push_back(line.substr(at + 2));
        }
        return out;
    };
    const std::size_t before = requests().size();
    // Six more requests are several rounds of looking. With fewer, the test could end before a
    // wrong second pass over the unit had begun.
    ASSERT_TRUE(runUntil([&] { return requests().size() >= before + 6; }, 20s)) << first->log();
    const auto after = requests();
    // A set keeps one of each request, so its size is the number of different ones. Two are
    // expected at most; reading the unit's settings again would add more.
    const std::set<std::string> looks(after.begin() + static_cast<std::ptrdiff_t>(before),
                                      after.end());
    EXPECT_LE(looks.size(), 2u) << first->log();
    EXPECT_EQ(rows(), 1u);
    auto second = NextUnit(*first, "2222");
    ASSERT_TRUE(runUntil([&] { return rows() >= 2; }, 20s));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // Ctrl-C is the normal way to end --each, so the code is 0 as long as the units passed.
    const CtlRun r = FinishCtl(p);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "unit 1, hardware number 1111: PASS; disconnect it\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "unit 2, hardware number 2222: PASS; disconnect it\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 units done: 2 passed, 0 failed\n")) << r.out;
    const std::string csv = ReadAll(record);
    EXPECT_EQ(RecordRow(csv, 0)["hw_id"], "1111");
    EXPECT_EQ(RecordRow(csv, 1)["hw_id"], "2222");
    // The second unit comes with its own 0.0; finding 0.5 here would mean values kept from the
    // first unit.
    EXPECT_EQ(RecordRow(csv, 1)["offset1 found"], "0.0");
    EXPECT_EQ(RecordRow(csv, 1)["offset1 left"], "0.5");
}

TEST_F(BatchTest, WatchKeepsTheGapWhenTheDeviceIsRemovedAndGoesOnWhenItIsBack) {
    auto sim = Sim({});
    const std::string link = Link(*sim), csv = path("watch.csv");
    QProcess p;
    // The count includes samples without a reading, so the run ends by itself after 24 rows
    // however long the device was away.
    start(p, {"-p", link, "watch", "--interval", "500ms", "--csv", csv, "--count", "24"});
    const auto rows = [&] { return Lines(ReadAll(csv)); };
    // Rows are on the disk while the program still runs.
    ASSERT_TRUE(runUntil([&] { return rows().size() >= 4; }, 20s));
    sim->stop(SIGTERM);
    // From at least four lines to at least nine, so several rows are written while nothing
    // answers. The later check for four gaps rests on this.
    ASSERT_TRUE(runUntil([&] { return rows().size() >= 9; }, 20s));
    auto back = Sim({"--temp1", "40"});
    Link(*back);
    const CtlRun r = FinishCtl(p);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto lines = rows();
    // The header and 24 rows: a lost device must not shorten the log.
    ASSERT_EQ(lines.size(), 25u);
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 4u) << lines[i];
        // A missed sample is a row with its time and an empty ch1.
        gaps += f[1].empty() ? 1 : 0;
    }
    EXPECT_GE(gaps, 4u);
    // The new simulator starts at 40 on channel 1, so a last reading beginning with 4 can only
    // come from the device that came back.
    EXPECT_TRUE(Fields(lines.back())[1].starts_with("4")) << lines.back();
    // One message for the loss and one for the return, not one for each missed sample.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(Has(r.err, "no reply from the device; trying again every second")) << r.err;
    EXPECT_TRUE(Has(r.err, "the device answers again after ")) << r.err;
    // The summary has to agree with the file: the gaps counted in the rows are the samples
    // reported as missed.
    EXPECT_TRUE(Has(r.out, "ch1: " + std::to_string(24 - gaps) + " samples, " +
                               std::to_string(gaps) + " missed"))
        << r.out;
}

TEST_F(BatchTest, CtrlCEndsWatchWithTheSummaryAndEveryRowOnTheDisk) {
    auto sim = Sim({});
    const std::string csv = path("watch.csv");
    QProcess p;
    start(p, {"-p", sim->devicePath(), "watch", "--interval", "200ms", "--csv", csv});
    ASSERT_TRUE(runUntil([&] { return Lines(ReadAll(csv)).size() >= 4; }, 20s));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CtlRun r = FinishCtl(p);
    EXPECT_EQ(r.code, 0) << r.err;
    // Every row is on the disk and counted: a sample the loaded machine held up is a gap row,
    // said as missed.
    const auto lines = Lines(ReadAll(csv));
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < lines.size(); ++i)
        gaps += Fields(lines[i])[1].empty() ? 1 : 0;
    const std::size_t rows = lines.size() - 1;
    // The program is stopped at a moment nobody can foretell, so the expected numbers come from
    // the file it left and not from a fixed count.
    EXPECT_TRUE(Has(r.out, "ch1: " + std::to_string(rows - gaps) + " samples, " +
                               std::to_string(gaps) + " missed, min "))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\nmodule_temp: ")) << r.out;
}

TEST_F(BatchTest, SettleIsReportedForEachChannel) {
    auto sim = Sim({});
    // 0.2:1s asks for readings within ±0.2 °C during one second. Eight samples at 250 ms span 1.75
    // s, enough for the second to pass before the run ends.
    const CtlRun r = Ctl({"-p", sim->devicePath(), "watch", "--interval", "250ms", "--settle",
                          "0.2:1s", "--count", "8"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "ch1 settled at ")) << r.err;
    EXPECT_TRUE(Has(r.err, "ch2 settled at ")) << r.err;
    EXPECT_TRUE(Has(r.err, "(within ±0.2 °C for 1 s)")) << r.err;
}

TEST_F(BatchTest, PlotDrawsBothChannelsWithTheGapLeftOpen) {
#ifndef QX71CTL_HAS_CHART
    GTEST_SKIP() << "built without Qt Charts (qt6-charts-dev)";
#endif
    // Ten seconds, two seconds without readings in the middle.
    std::string log = "time,ch1,ch2,module_temp\r\n";
    // One row a second from 0 to 30, with rows 11 to 19 left blank. The last readings around the
    // gap are at 10 and 20 s, so the opening is the middle third of the drawn time.
    for (int i = 0; i <= 30; ++i) {
        char row[96];
        const bool gap = i > 10 && i < 20;
        std::snprintf(row, sizeof row, "2026-12-13T10:00:%02d.000+00:00,%s,%s,%s\r\n", i,
                      gap ? "" : "25.0", gap ? "" : "30.0", gap ? "" : "20.0");
        log += row;
    }
    WriteFile(path("log.csv"), log);
    const std::string png = path("chart.png");
    const CtlRun r = Ctl({"plot", path("log.csv"), "-o", png});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1200, 600));
    // The exact colours of the two lines, channel 1 blue and channel 2 red. Changing the colours
    // in the chart means changing them here.
    const QRgb blue = qRgb(0x1f, 0x77, 0xb4), red = qRgb(0xd6, 0x27, 0x28);
    const auto columnsWith = [&](QRgb colour) {
        std::vector<int> xs;
        for (int x = 0; x < image.width(); ++x) {
            // The legend shows the same colours, so the lowest 80 rows of pixels are left out;
            // otherwise its samples would count as parts of the lines.
            for (int y = 0; y < image.height() - 80; ++y) {  // above the legend
                // The mask drops the alpha byte, and only red, green and blue are compared.
                if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                    xs.push_back(x);
                    // One matching pixel is enough for a column, so each x is listed once and the
                    // size is the width covered by the line.
                    break;
                }
            }
        }
        return xs;
    };
    const auto ch1 = columnsWith(blue), ch2 = columnsWith(red);
    // Proves that the line was drawn at all. Without this an empty chart would pass the check for
    // the gap.
    ASSERT_GT(ch1.size(), 200u);
    ASSERT_GT(ch2.size(), 200u);
    // No line across the middle: the gap stays open.
    for (int x : ch1)
        EXPECT_FALSE(x > 560 && x < 640) << x;

    WriteFile(path("bad.csv"), "time,ch1\r\nyesterday,1\r\n");
    const CtlRun bad = Ctl({"plot", path("bad.csv"), "-o", path("bad.png")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(Has(bad.err, "line 2: the time is not ISO 8601")) << bad.err;
    // A log that cannot be read leaves no picture behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path("bad.png")));
}

TEST_F(BatchTest, DryRunWritesNoCertificate) {
    auto sim = Sim({});
    const std::string profile = path("p.qx71"), report = path("report.html");
    WriteFile(profile, "offset1 = 0.5\n");
    const CtlRun dry = Ctl(
        {"-p", sim->devicePath(), "apply", profile, "--partial", "--dry-run", "--report", report});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "would write offset1 = 0.5 (now 0.0)\ndry run: nothing was written\n");
    EXPECT_FALSE(std::filesystem::exists(report));
    // The name with .part must not be left either, so a dry run that began a report and dropped it
    // would be found.
    EXPECT_FALSE(std::filesystem::exists(report + ".part"));
}

// After a unit took new line settings or a new station, the next unit still comes with the old
// ones: the batch looks for it there.
TEST_F(BatchTest, EachWithLineSettingsLooksForTheNextUnitAtTheSettingsGiven) {
    const struct {
        const char* name;
        const char* profile;
        std::vector<std::string> options;
        const char* found;
        const char* left;
    } cases[] = {
        {"rate", "offset1 = 0.5\n# rate = 19200\n", {}, "9600", "19200"},
        {"station", "offset1 = 0.5\n# station = 5\n", {"-a", "1"}, "1", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = path("p.qx71"), record = path(std::string(c.name) + ".csv");
        WriteFile(profile, c.profile);
        auto first = Sim({"--id", "1111"});
        std::vector<std::string> args = {"-p", Link(*first)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"apply", profile, "--partial", "--each", "--line-settings",
                                 "--record", record});
        QProcess p;
        start(p, args);
        const auto rows = [&] { return RecordRows(record); };
        ASSERT_TRUE(runUntil([&] { return rows() >= 1; }, 20s));
        auto second = NextUnit(*first, "2222");
        // Kept in a variable and not asserted at once: the program would otherwise go on waiting
        // for units, and its output, which explains the failure, would never be collected.
        const bool secondDone = runUntil([&] { return rows() >= 2; }, 20s);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        const CtlRun r = FinishCtl(p);
        EXPECT_TRUE(secondDone) << r.out;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "unit 2, hardware number 2222: PASS; disconnect it\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "2 units done: 2 passed, 0 failed\n")) << r.out;
        auto row = RecordRow(ReadAll(record), 1);
        EXPECT_EQ(row["hw_id"], "2222");
        // The columns are named after the setting, so the case's name finds them: "rate found" is
        // 9600 and "rate left" 19200. The found value shows that the second unit was reached at
        // the old setting.
        EXPECT_EQ(row[std::string(c.name) + " found"], c.found);
        EXPECT_EQ(row[std::string(c.name) + " left"], c.left);
    }
}

// -v goes on tracing the frames after the port was opened again for the next unit.
TEST_F(BatchTest, EachTracesTheFramesOfEveryUnit) {
    const std::string profile = path("p.qx71"), record = path("r.csv");
    WriteFile(profile, "offset1 = 0.5\n");
    auto first = Sim({"--id", "1111"});
    QProcess p;
    start(p,
          {"-p", Link(*first), "-v", "apply", profile, "--partial", "--each", "--record", record});
    const auto rows = [&] { return RecordRows(record); };
    ASSERT_TRUE(runUntil([&] { return rows() >= 1; }, 20s));
    auto second = NextUnit(*first, "2222");
    const bool secondDone = runUntil([&] { return rows() >= 2; }, 20s);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CtlRun r = FinishCtl(p);
    // Asserted only after the process has ended; without a second unit the check of its frames
    // would mean nothing.
    ASSERT_TRUE(secondDone) << r.out;
    // The hardware numbers in the replies: 1111 is 04 57, 2222 is 08 AE.
    EXPECT_TRUE(Has(r.err, " ms < 00 03 02 04 57 ")) << r.err;
    EXPECT_TRUE(Has(r.err, " ms < 00 03 02 08 AE ")) << r.err;
}

// The unit as left is what PASS is about: a write that resets another setting (a sensor change
// resetting an offset that already matched, so was not written) is a FAIL naming it.
TEST_F(BatchTest, PassMeansTheUnitAsLeftHoldsTheProfile) {
    auto sim = Sim({"--id", "4660", "--sensor-resets-offset"});
    const std::string dev = sim->devicePath(), profile = path("p.qx71"), record = path("r.csv");
    // The offset is set before the profile is saved, so unit and profile agree on -1.5. After the
    // edit below only the sensor differs, and apply has no reason of its own to write the offset.
    ASSERT_EQ(Ctl({"-p", dev, "set", "offset1=-1.5"}).code, 0);
    ASSERT_EQ(Ctl({"-p", dev, "save", profile}).code, 0);
    std::string text = ReadAll(profile);
    text.replace(text.find("sensor = PT100"), 14, "sensor = K");
    WriteFile(profile, text);
    const CtlRun r = Ctl({"-p", dev, "apply", profile, "--record", record});
    EXPECT_EQ(r.code, 1) << r.out;
    // The module holds 0.0 because the simulator cleared the offset on the sensor change. The text
    // is the same in the error output, in the verdict and in the record's reason.
    const std::string why = "as left, differs from the profile: offset1 0.0 (profile -1.5)";
    EXPECT_TRUE(Has(r.err, "qx71ctl: " + why + "; ")) << r.err;
    EXPECT_TRUE(Has(r.out, "\nFAIL: " + why + "\n")) << r.out;
    auto row = RecordRow(ReadAll(record), 0);
    EXPECT_EQ(row["result"], "FAIL");
    EXPECT_EQ(row["reason"], why);
    EXPECT_EQ(row["hw_id"], "4660");
    EXPECT_EQ(row["offset1 left"], "0.0");
    EXPECT_EQ(row["sensor left"], "K");

    // When both differ, the sensor goes first and the offset after it: the unit passes.
    text.replace(text.find("sensor = K"), 10, "sensor = J");
    WriteFile(profile, text);
    // The unit now holds K and 0.0 while the profile asks for J and -1.5. Writing the offset first
    // would lose it again to the sensor change.
    const CtlRun both = Ctl({"-p", dev, "apply", profile});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_TRUE(Has(both.out, "sensor          K -> J\noffset1         0.0 -> -1.5\n")) << both.out;
}

// Whatever the module holds is saved and written back: an output limit with a decimal too. What
// no profile can hold makes save fail and leaves the old profile alone.
TEST_F(BatchTest, SaveKeepsEveryValueAndApplyWritesItBack) {
    const std::string profile = path("p.qx71");
    {
        // The block ends this simulator before the next is started; the profile is the only thing
        // that passes from one unit to the other.
        auto first = Sim({"--id", "1", "--out2-upper", "150.5", "--out1-lower", "-0.5"});
        const CtlRun save = Ctl({"-p", first->devicePath(), "save", profile});
        ASSERT_EQ(save.code, 0) << save.err;
        EXPECT_TRUE(save.out.starts_with("saved 13 settings of hardware number 1 to ")) << save.out;
    }
    const std::string text = ReadAll(profile);
    EXPECT_TRUE(Has(text, "\nout2_upper = 150.5\n")) << text;
    EXPECT_TRUE(Has(text, "\nout1_lower = -0.5\n")) << text;
    EXPECT_FALSE(Has(text, "cannot be written back")) << text;
    auto next = Sim({"--id", "2"});
    const CtlRun apply = Ctl({"-p", next->devicePath(), "apply", profile});
    EXPECT_EQ(apply.code, 0) << apply.err;
    // Only the two limits in which the units differ are written. The values on the left are what
    // the second unit held before.
    EXPECT_EQ(StoreLineOut(apply.out),
              "out2_upper      100.0 -> 150.5\nout1_lower      0.0 -> -0.5\nPASS\n");
    const CtlRun set = Ctl({"-p", next->devicePath(), "set", "out1_upper=99.9"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "out1_upper      99.9\n");

    // Register 0x0007 holds 0x18, which the program reports as an unknown sensor. 0xFFFF as the
    // special register with Take means that no write is treated differently.
    PlayedModule odd({{0x0021, 9}, {0x0001, 1}, {0x0007, 0x18}}, 0xFFFF, PlayedModule::Write::Take);
    const CtlRun refused = Ctl({"-p", odd.device(), "save", profile});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(Has(refused.err,
                    "hardware number 9 holds what a profile cannot write back: "
                    "sensor holds unknown (0x18); "))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, profile + " was not changed")) << refused.err;
    EXPECT_EQ(refused.out, "");
    // Compared byte for byte with the text read before, so a profile that was opened for writing
    // and left empty would fail.
    EXPECT_EQ(ReadAll(profile), text);
}

// An open sensor at the end is a FAIL; the certificate says "error (open sensor)", never " °C",
// and a second run adds its page to those of the first.
TEST_F(BatchTest, AnOpenSensorFailsAndTheReportKeepsEveryRun) {
    auto sim = Sim({"--id", "77", "--open-channel", "1"});
    const std::string dev = sim->devicePath(), profile = path("p.qx71"),
                      report = path("report.html"), record = path("r.csv");
    // The profile is saved from the very unit it is applied to, so no setting differs and the open
    // sensor is the only possible reason to fail.
    ASSERT_EQ(Ctl({"-p", dev, "save", profile}).code, 0);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const CtlRun r = Ctl({"-p", dev, "apply", profile, "--record", record, "--report", report});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(Has(r.err, "qx71ctl: open sensor: ch1 reads error; ")) << r.err;
        EXPECT_TRUE(Has(r.out, "FAIL: open sensor: ch1 reads error\n")) << r.out;
    }
    const std::string html = ReadAll(report);
    std::size_t pages = 0;
    // Each run adds one section to the report. The search goes on one character after the last
    // find, so that the same section is not counted twice.
    for (std::size_t at = html.find("<section data-head="); at != std::string::npos;
         at = html.find("<section data-head=", at + 1))
        ++pages;
    EXPECT_EQ(pages, 2u);
    EXPECT_TRUE(Has(html, "Channel 1</th><td>error (open sensor)</td>")) << html;
    EXPECT_TRUE(Has(html, "Hardware number</th><td>77</td>")) << html;
    EXPECT_EQ(RecordRow(ReadAll(record), 1)["ch1"], "error");

    // A file that is not such a report is not replaced, and nothing is sent.
    WriteFile(path("notes.html"), "<p>my notes</p>\n");
    const CtlRun other = Ctl({"-p", dev, "apply", profile, "--report", path("notes.html")});
    EXPECT_EQ(other.code, 2);
    EXPECT_TRUE(Has(other.err, path("notes.html") + " is not a report of qx71ctl")) << other.err;
    EXPECT_EQ(ReadAll(path("notes.html")), "<p>my notes</p>\n");
}

// A unit with one channel not wired: --channels names the channels in use, else the profile's
// channels line does, else both are. A channel not in use may read an open sensor; the record
// keeps what it read and the certificate says it was not in use.
TEST_F(BatchTest, AnOpenSensorFailsTheUnitOnlyOnAChannelInUse) {
    auto sim = Sim({"--id", "78", "--open-channel", "2"});
    const std::string dev = sim->devicePath(), profile = path("p.qx71");
    ASSERT_EQ(Ctl({"-p", dev, "save", profile}).code, 0);
    const std::string saved = ReadAll(profile);
    // A channels line written by save itself would decide the cases in which the profile is meant
    // to say nothing.
    ASSERT_FALSE(Has(saved, "channels")) << saved;
    // These texts are regular expressions, so brackets and dots are escaped. The reading on a
    // working channel varies, so only its form is checked: digits, one decimal and the unit.
    const std::string reading = "-?[0-9]+\\.[0-9] °C", unused = "not in use \\(reads ";
    const std::string openInUse = "error \\(open sensor\\)",
                      openUnused = unused + "error: open sensor\\)";
    const std::string open = "open sensor: ch2 reads error";
    const struct {
        const char* name;
        const char* line;    // the profile's first line
        const char* option;  // --channels
        bool pass;
        const char* inUse;  // the certificate's "Channels in use"
        std::string channel1, channel2;
        std::string reason;
    } cases[] = {
        {"neither", "", "", false, "ch1 and ch2", reading, openInUse, open},
        {"option both", "", "both", false, "ch1 and ch2", reading, openInUse, open},
        {"option ch1", "", "ch1", true, "ch1", reading, openUnused, "not in use: ch2"},
        {"option ch2", "", "ch2", false, "ch2", unused + reading + "\\)", openInUse,
         open + "; not in use: ch1"},
        {"line ch1", "channels = ch1\n", "", true, "ch1", reading, openUnused, "not in use: ch2"},
        {"option both over line ch1", "channels = ch1\n", "both", false, "ch1 and ch2", reading,
         openInUse, open},
        {"option ch1 over line ch2", "channels = ch2\n", "ch1", true, "ch1", reading, openUnused,
         "not in use: ch2"},
    };
    // Gives the content of the table cell that follows the name in the certificate. When the name
    // is missing, the answer says so and fails the comparison with a readable text.
    const auto detail = [](const std::string& html, const std::string& name) {
        const std::string head = name + "</th><td>";
        const auto at = html.find(head);
        if (at == std::string::npos)
            return std::string("(no " + name + " line)");
        const auto from = at + head.size();
        return html.substr(from, html.find("</td>", from) - from);
    };
    for (const auto& c : cases) {
        WriteFile(profile, c.line + saved);
        for (const std::string command : {"diff", "apply"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            // Files of their own for each case and command, so that row 0 and the one certificate
            // belong to this run.
            const std::string record = path(command + c.name + ".csv"),
                              report = path(command + c.name + ".html");
            std::vector<std::string> args = {"-p",       dev,    command,    profile,
                                             "--record", record, "--report", report};
            if (*c.option) {
                args.emplace_back("--channels");
                args.emplace_back(c.option);
            }
            const CtlRun r = Ctl(args);
            // The settings are equal in every case, so the code depends only on whether the open
            // channel 2 is in use.
            EXPECT_EQ(r.code, c.pass ? 0 : 1) << r.out << r.err;
            EXPECT_EQ(Has(r.err, "qx71ctl: " + open + "; "), !c.pass) << r.err;
            // A line the option overrides is named, so nobody wonders why it was not followed.
            const bool overridden = *c.line && *c.option;
            EXPECT_EQ(Has(r.err, "qx71ctl: --channels " + std::string(c.option) +
                                     " is followed, not the channels line of " + profile + ":1\n"),
                      overridden)
                << r.err;
            const std::string html = ReadAll(report);
            EXPECT_EQ(detail(html, "Channels in use"), c.inUse);
            // regex_match has to cover the whole cell, so an extra remark beside the reading would
            // fail.
            EXPECT_TRUE(std::regex_match(detail(html, "Channel 1"), std::regex(c.channel1)))
                << detail(html, "Channel 1");
            EXPECT_TRUE(std::regex_match(detail(html, "Channel 2"), std::regex(c.channel2)))
                << detail(html, "Channel 2");
            EXPECT_TRUE(Has(
                html, std::string("Result: <span class=\"") + (c.pass ? "PASS" : "FAIL") + "\">"))
                << html;
            auto row = RecordRow(ReadAll(record), 0);
            EXPECT_EQ(row["result"], c.pass ? "PASS" : "FAIL");
            EXPECT_EQ(row["reason"], c.reason);
            // What the channel read, whether it was in use or not.
            EXPECT_EQ(row["ch2"], "error");
            EXPECT_TRUE(std::regex_match(row["ch1"], std::regex("-?[0-9]+\\.[0-9]"))) << row["ch1"];
        }
    }
}

// A line that fails during apply is exit 3 (no reply), not a module keeping its own value; the
// hardware number, read first, is in the row and the certificate whenever the unit failed.
TEST_F(BatchTest, ALineFailureIsNoReplyAndTheRowKeepsTheHardwareNumber) {
    const struct {
        const char* name;
        PlayedModule::Write rule;
        std::optional<std::uint16_t> unreadable;
        const char* error;
        const char* reason;
    } cases[] = {
        {"write unanswered", PlayedModule::Write::Silent, std::nullopt,
         "no reply to the write of offset1 from station 0",
         "offset1 = 1.5: no reply; whether the module took it is unknown"},
        {"as found unanswered", PlayedModule::Write::Take, 0x0007,
         "no reply to the read of the module from station 0", "as found: no reply"},
    };
    const std::string profile = path("p.qx71");
    WriteFile(profile, "offset1 = 1.5\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hardware number in 0x0021 can be read in both cases; what fails is the write to
        // offset1 or the later read at 0x0007.
        PlayedModule module({{0x0021, 7}}, 0x01F4, c.rule, c.unreadable);
        const std::string record = path(std::string(c.name) + ".csv"),
                          report = path(std::string(c.name) + ".html");
        const CtlRun r = Ctl({"-p", module.device(), "--retries", "0", "--timeout", "200", "apply",
                              profile, "--partial", "--record", record, "--report", report});
        // Code 3 stands for a missing answer, unlike 1 for a module that refuses a value or keeps
        // another. A script can then tell a bad line from a bad unit.
        EXPECT_EQ(r.code, 3);
        EXPECT_TRUE(Has(r.err, c.error)) << r.err;
        EXPECT_FALSE(Has(r.err, "keeps its own value")) << r.err;
        auto row = RecordRow(ReadAll(record), 0);
        EXPECT_EQ(row["result"], "FAIL");
        EXPECT_TRUE(row["reason"].starts_with(c.reason)) << row["reason"];
        EXPECT_EQ(row["hw_id"], "7");
        const std::string html = ReadAll(report);
        EXPECT_TRUE(Has(html, "Hardware number</th><td>7</td>")) << html;
        // A value that was never read must not appear as a unit with no number in front of it.
        EXPECT_FALSE(Has(html, "<td> °C")) << html;
    }
}

// A signal during a single apply lets the unit finish: every write, the read as left, the row.
TEST_F(BatchTest, ASignalDuringApplyFinishesTheUnitAndItsRow) {
    // The simulator delays its replies by 60 ms. This stretches the run, so that the signal
    // arrives while there is still work to do.
    auto sim = Sim({"--delay", "60"});
    const std::string profile = path("p.qx71");
    ASSERT_EQ(Ctl({"-p", sim->devicePath(), "save", profile}).code, 0);
    std::string text = ReadAll(profile);
    // Each of the four lines keeps its name up to the equals sign and gets the value 1: "offset1 =
    // 0.0" becomes "offset1 = 1". That makes four writes.
    for (const char* line : {"offset1 = 0.0", "offset2 = 0.0", "out1_value = 0", "out2_value = 0"})
        text.replace(text.find(line), std::string(line).size(),
                     std::string(line).substr(0, std::string(line).find('=')) + "= 1");
    WriteFile(profile, text);
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Back to the saved values, so that every run has the same four writes to make.
        ASSERT_EQ(Ctl({"-p", sim->devicePath(), "set", "offset1=0", "offset2=0", "out1_value=0",
                       "out2_value=0"})
                      .code,
                  0);
        const std::string record = path("r" + std::to_string(signal) + ".csv");
        QProcess p;
        start(p, {"-p", sim->devicePath(), "-v", "apply", profile, "--record", record});
        std::string err;
        const bool writing = runUntil(
            [&] {
                // Reading takes the text out of the process, so it is added up here. What
                // FinishCtl returns later is only the rest, and the messages below print both.
                err += p.readAllStandardError().toStdString();
                return Has(err, " ms > 00 06 ");
            },
            20s);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const CtlRun r = FinishCtl(p);
        // Checked after the process has ended, so nothing is left running. Without a write seen,
        // the signal would have come too early or too late to test anything.
        ASSERT_TRUE(writing) << err;
        EXPECT_EQ(r.code, 0) << err << r.err;
        EXPECT_TRUE(r.out.ends_with("PASS\n")) << r.out;
        auto row = RecordRow(ReadAll(record), 0);
        // PASS needs all four new values to be read back, so the writes that were still open at
        // the signal were made.
        EXPECT_EQ(row["result"], "PASS");
        EXPECT_EQ(row["out2_value left"], "1");
    }
}

// Units swapped between two probes, so that no probe ever goes unanswered: the other hardware
// number is the next unit.
TEST_F(BatchTest, EachTakesAnotherHardwareNumberAsTheNextUnit) {
    const std::string profile = path("p.qx71"), record = path("r.csv");
    WriteFile(profile, "offset1 = 0.5\n");
    PlayedModule module({{0x0021, 1111}}, 0xFFFF, PlayedModule::Write::Take);
    QProcess p;
    start(p, {"-p", module.device(), "apply", profile, "--partial", "--each", "--record", record});
    const auto rows = [&] { return RecordRows(record); };
    ASSERT_TRUE(runUntil([&] { return rows() >= 1; }, 20s));
    // The offset goes back first and the hardware number changes after it. In the other order the
    // program could see the new unit and still find 0.5 on it, and the "found" value below would
    // be wrong.
    module.set(0x01F4, 0);
    module.set(0x0021, 2222);
    const bool secondDone = runUntil([&] { return rows() >= 2; }, 20s);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CtlRun r = FinishCtl(p);
    ASSERT_TRUE(secondDone) << r.out;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "unit 2, hardware number 2222: PASS; disconnect it\n")) << r.out;
    // 0.0 shows that the module was read again for the new number and not taken as the unit
    // already done.
    EXPECT_EQ(RecordRow(ReadAll(record), 1)["offset1 found"], "0.0");
    EXPECT_EQ(RecordRow(ReadAll(record), 1)["offset1 left"], "0.5");
}

// A pipe given where a file belongs is refused at once, before anything is sent.
TEST_F(BatchTest, APipeGivenAsAFileIsRefusedAtOnce) {
    const std::string fifo = path("fifo"), profile = path("p.qx71");
    // Nobody opens the other end of this pipe, so a program that simply opened it would wait for
    // ever. The kind of file has to be checked before the opening.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(profile, "offset1 = 0.5\n");
    PtyPair line(PtyPair::Line::Raw);
    const std::string dev = line.slavePath();
    // The pipe takes each place in turn: profile, record, report, the file to save to, the log of
    // watch and the input of plot.
    const std::vector<std::vector<std::string>> runs = {
        {"-p", dev, "apply", fifo},
        {"-p", dev, "diff", profile, "--partial", "--record", fifo},
        {"-p", dev, "apply", profile, "--partial", "--report", fifo},
        {"-p", dev, "save", fifo},
        {"-p", dev, "watch", "--csv", fifo, "--count", "1"},
        {"plot", fifo, "-o", path("x.png")},
    };
    for (const auto& args : runs) {
        // The last argument but one is enough as a label to tell the runs apart, such as --record
        // or save.
        SCOPED_TRACE(args[args.size() - 2]);
        const CtlRun r = Ctl(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, fifo + " is not a regular file")) << r.err;
    }
    EXPECT_TRUE(line.receive(1, 300ms).empty()) << "something was sent";
}

// apply's certificates as PDF, numbered on from what the record holds; a record of the layout
// before certificates is refused by name, and left as it was.
TEST_F(BatchTest, ApplyCertifiesAsPdfWithNumbersUniqueInItsRecord) {
    QProcess probe;
    probe.start("pdftotext", {"-v"});
    // The version call only shows whether the tool can be started; its exit code does not matter.
    // Without the tool the test is skipped, since a missing package says nothing about the
    // program.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit)
        GTEST_SKIP() << "pdftotext (Debian poppler-utils) is not installed: the PDF is not read";
    auto sim = Sim({"--id", "4242"});
    const std::string dev = sim->devicePath(), profile = path("p.qx71"), record = path("r.csv");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Another value in each run, so that the second has something to write too and marks
        // offset1 as changed.
        WriteFile(profile, "offset1 = " + std::string(run == 1 ? "0.5" : "-0.5") + "\n");
        const std::string pdf = path("unit" + std::to_string(run) + ".pdf");
        const CtlRun r = Ctl({"-p", dev, "apply", profile, "--partial", "--record", record,
                              "--report", pdf, "--operator", "Bo Lind", "--reference", "none"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string number = RecordRow(ReadAll(record), run - 1)["certificate"];
        // The record is new, so the first number ends in -001. The second has to be counted on
        // from the row the first run left.
        EXPECT_TRUE(number.ends_with(run == 1 ? "-001" : "-002")) << number;
        QProcess text;
        text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
        ASSERT_TRUE(text.waitForFinished(60000));
        const std::string page = text.readAllStandardOutput().toStdString();
        for (const std::string& field :
             {number, std::string("Commissioning to profile"), std::string("Bo Lind"),
              std::string("4242"), std::string("* offset1"), std::string("Result: PASS")})
            EXPECT_TRUE(Has(page, field)) << field << " not in\n" << page;
    }

    // The header of the records written before: today's without the certificate's columns.
    const std::string earlier = path("earlier.csv");
    // Header line only, with its newline and the byte order mark in front, so the file differs
    // from a current record in nothing but the missing columns.
    std::string header = ReadAll(record).substr(0, ReadAll(record).find('\n') + 1);
    const std::string columns =
        "certificate,operator,reference_instrument,reference_due,ambient_c,"
        "version,";
    // The columns have to stand together and in this order to be cut out in one piece. If the
    // layout changes, the test stops here with the header shown.
    ASSERT_NE(header.find(columns), std::string::npos) << header;
    header.erase(header.find(columns), columns.size());
    WriteFile(earlier, header);
    const CtlRun refused = Ctl({"-p", dev, "apply", profile, "--partial", "--record", earlier});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(Has(refused.err, earlier + " holds rows of an earlier qx71ctl")) << refused.err;
    // The refused file is compared whole; not even a row may have been added under the older
    // header.
    EXPECT_EQ(ReadAll(earlier), header);
}

// Three units commissioned into one PDF: three certificates, each on pages of its own, every page
// naming its certificate and counting the pages of that certificate alone.
TEST_F(BatchTest, ABatchReportHoldsOneCertificatePerUnitEachNumberedOnItsOwnPages) {
    QProcess probe;
    probe.start("pdftotext", {"-v"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit)
        GTEST_SKIP() << "pdftotext (Debian poppler-utils) is not installed: the PDF is not read";
    const std::string profile = path("p.qx71"), pdf = path("batch.pdf");
    WriteFile(profile, "offset1 = 0.5\n");
    std::vector<std::string> numbers;
    for (const char* id : {"4301", "4302", "4303"}) {
        // Each unit is a simulator with its own device that ends with the round. What the three
        // runs have in common is the profile and the PDF.
        auto sim = Sim({"--id", id});
        const CtlRun r = Ctl({"-p", sim->devicePath(), "apply", profile, "--partial", "--report",
                              pdf, "--approver", "Dr. Q"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The match points into r.out, which lives until the end of the round. The number is
        // copied into the list below before that text goes away.
        const std::smatch m = [&] {
            std::smatch found;
            std::regex_search(r.out, found, std::regex("certificate ([0-9]+-[0-9]{8}-[0-9]{3})"));
            return found;
        }();
        ASSERT_FALSE(m.empty()) << r.out;
        numbers.push_back(m[1]);
    }
    QProcess text;
    text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const std::string all = text.readAllStandardOutput().toStdString();
    std::vector<std::string> pages;
    // pdftotext ends each page with a form feed, so the text up to each one is a page.
    for (std::size_t at = 0, end; (end = all.find('\f', at)) != std::string::npos; at = end + 1)
        pages.push_back(all.substr(at, end - at));
    std::size_t unit = 0;
    int page = 0;
    std::vector<std::pair<std::size_t, int>> seen;  // each page's certificate and its "of y"
    for (const std::string& p : pages) {
        SCOPED_TRACE(p);
        // A page that does not name the current certificate should be the first of the next one,
        // so the unit moves on and the page count starts again.
        if (!Has(p, "Certificate " + numbers[unit])) {
            ++unit;
            page = 0;
        }
        // Guards the index: a page after the third certificate that names none of them would
        // otherwise read beyond the list.
        ASSERT_LT(unit, numbers.size());
        // After the step to the next unit the page must name exactly that one. Pages in mixed
        // order, or a certificate left out, fail here.
        ASSERT_TRUE(Has(p, "Certificate " + numbers[unit])) << "the pages of one unit together";
        ++page;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(p, m, std::regex("page ([0-9]+) of ([0-9]+)")));
        // The printed number starts at 1 for each certificate and has no gaps, since it must equal
        // the count kept here.
        EXPECT_EQ(std::stoi(m[1]), page);
        seen.emplace_back(unit, std::stoi(m[2]));
    }
    // The index starts at 0, so ending at 2 means that all three certificates were met.
    EXPECT_EQ(unit, numbers.size() - 1) << "three certificates";
    // The total printed on a page can be checked only when the pages of its certificate have been
    // counted. If a certificate has two pages, both must say "of 2", whatever the whole file
    // holds.
    for (const auto& [u, of] : seen) {
        const auto count = std::count_if(seen.begin(), seen.end(),
                                         [u = u](const auto& s) { return s.first == u; });
        EXPECT_EQ(of, count) << numbers[u];
    }
    for (const std::string& n : numbers) {
        // The closing line has to be there for each number, so a certificate cut off by the one
        // added after it would be noticed.
        EXPECT_TRUE(Has(all, "End of certificate " + n)) << n;
        EXPECT_TRUE(Has(all, "Result: PASS"));
    }
}

}  // namespace

// qx71ctl's own commands, run in-process against a module on a hostile line (HostileLine.h), in
// virtual time: read, set, diff, apply and check, thousands of times, each run from a seed.
// Failures are allowed; lies are not: every value printed with success was held by the module while
// the command ran, every write confirmed is held when the command ends, and every PASS matches the
// profile. A failing case prints its seed; QX71_HOSTILE_SEED=N replays one, QX71_HOSTILE_SEEDS=N
// runs more (make fuzz runs 100 000).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "HostileLine.h"
#include "ctl/Text.h"
#include "ctl/calibrate/CheckMath.h"
#include "ctl/commands/Session.h"
#include "ctl/commands/Tool.h"
#include "ctl/commission/Profile.h"
#include "ctl/records/Csv.h"
#include "ctl/watch/WatchLoop.h"

using namespace qx71;

namespace {

// A command's output, captured in memory.
struct Captured {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    ~Captured() {
        if (file)
            std::fclose(file);
        std::free(text);
    }
    std::string str() {
        std::fflush(file);
        return std::string(text, size);
    }
};

// The last row of a record, by column name; empty when it has none.
std::map<std::string, std::string> LastRow(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, 1 << 20, text).empty())
        return {};
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    if (lines.size() < 2)
        return {};
    std::vector<std::string> header, row;
    std::string first = lines.front();
    if (first.starts_with("\xEF\xBB\xBF"))
        first.erase(0, 3);
    if (!SplitCsvLine(first, header) || !SplitCsvLine(lines.back(), row) ||
        header.size() != row.size())
        return {};
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < header.size(); ++i)
        out[header[i]] = row[i];
    return out;
}

std::string ValueAfter(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return "<missing>";
    const auto from = at + key.size();
    const auto end = json.find_first_of(",}", from);
    return json.substr(from, end - from);
}

// Where the runs keep their audit log and records: in memory where the system offers it, since
// every row is synced to the disk and thousands of runs would wait on it.
std::string ScratchDir() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return ::testing::TempDir();
}

// check's sampling clock on the line's virtual time: a wait between readings moves it on.
class LineSampleClock : public IWatchClock {
  public:
    explicit LineSampleClock(ManualClock& clock) : clock_(clock) {}
    long long nowMs() override { return clock_.now(); }
    long long wallMs() override { return 1765620000000LL + clock_.now(); }
    void sleepUntil(long long ms) override {
        if (ms > clock_.now())
            clock_.advance(ms - clock_.now());
    }

  private:
    ManualClock& clock_;
};

// Every "NAME: OLD -> NEW °C, written and read back" line of check's output: NAME and NEW.
std::vector<std::pair<std::string, std::string>> OffsetsWritten(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> written;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto arrow = line.find(" -> ");
        if (line.find("written and read back") == std::string::npos || arrow == std::string::npos)
            continue;
        const auto newEnd = line.find(" °C", arrow);
        written.emplace_back(line.substr(0, line.find(':')),
                             line.substr(arrow + 4, newEnd - arrow - 4));
    }
    return written;
}

class Runner {
  public:
    Runner(std::uint32_t seed, HostileLine::Faults faults)
        : clock_(std::make_shared<ManualClock>()),
          line_(*clock_, seed, faults),
          random_(seed ^ 0x5EEDu),
          dir_(ScratchDir() + "/hostile_" + std::to_string(::getpid())) {
        ::mkdir(dir_.c_str(), 0700);
    }

    // Runs qx71ctl with these words; the exit status.
    // input: what the command finds on its standard input.
    int run(const std::vector<std::string>& words, std::string& out, std::string& err,
            const std::string& input = "") {
        std::vector<std::string_view> args(words.begin(), words.end());
        args.insert(args.begin(), {"-p", "/dev/hostile"});
        if (std::getenv("QX71_HOSTILE_TRACE"))
            args.insert(args.begin(), "-v");
        const ParseOutcome parsed = ParseCommandLine(args);
        if (!parsed.error.empty()) {
            err = parsed.error;
            return kExitUsage;
        }
        Captured o, e;
        std::string in = input;
        std::FILE* inFile = fmemopen(in.data(), in.size() + 1, "r");
        ToolContext ctx;
        ctx.in = inFile;
        ctx.out = o.file;
        ctx.err = e.file;
        ctx.ticks = clock_;
        ctx.sampleClock = std::make_shared<LineSampleClock>(*clock_);
        ctx.pause = [this](int ms) { clock_->advance(ms); };
        ctx.auditPath = dir_ + "/audit.log";  // thousands of writes: a log of the run's own
        ctx.openPort = [this](const std::string&, const LineSettings&) {
            OpenResult open;
            open.port = std::make_unique<HostileLine::Port>(line_);
            return open;
        };
        const int code = RunCommand(parsed.invocation, ctx);
        std::fclose(inFile);
        out = o.str();
        err = e.str();
        if (std::getenv("QX71_HOSTILE_TRACE"))
            std::printf("%s\n%s%s", words[0].c_str(), out.c_str(), err.c_str());
        return code;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // A value p takes, as qx71ctl reads and writes it.
    std::uint16_t anyValue(const Parameter& p) {
        if (p.format == ValueFormat::Named)
            return p.names[static_cast<std::size_t>(pick(0, static_cast<int>(p.names.size()) - 1))]
                .code;
        std::int32_t v = pick(std::max(p.min, -200), std::min(p.max, 200));
        if (p.format == ValueFormat::WholeTenths)
            v -= v % 10;
        return static_cast<std::uint16_t>(v);
    }
    const Parameter& anyParameter(bool writableOnly) {
        std::vector<const Parameter*> ps;
        for (const Parameter& p : Parameters()) {
            if ((!writableOnly || p.writable) && !IsPerUnit(p))
                ps.push_back(&p);
        }
        return *ps[static_cast<std::size_t>(pick(0, static_cast<int>(ps.size()) - 1))];
    }

    // One command of a random kind, checked against what the module held; failures are fine.
    void step(std::string& story) {
        const std::int64_t from = clock_->now();
        std::string out, err;
        switch (pick(0, 6)) {
            case 0: {  // read a few parameters
                std::vector<std::string> words = {"read", "--json"};
                std::vector<const Parameter*> asked;
                for (int n = pick(1, 6); n > 0; --n) {
                    asked.push_back(&anyParameter(false));
                    words.emplace_back(asked.back()->name);
                }
                const int code = run(words, out, err);
                story += " read->" + std::to_string(code);
                if (code != kExitOk)
                    break;
                for (const Parameter* p : asked) {
                    const std::string shown = ValueAfter(out, std::string(p->name));
                    bool held = false;
                    for (std::uint16_t v : line_.heldBetween(p->address, from, clock_->now()))
                        held = held || FormatJsonValue(*p, v) == shown;
                    EXPECT_TRUE(held) << p->name << " printed " << shown << "\n" << out;
                }
                break;
            }
            case 1: {  // set one or two parameters
                std::vector<std::string> words = {"set", "--json"};
                std::vector<std::pair<const Parameter*, std::uint16_t>> wanted;
                for (int n = pick(1, 2); n > 0; --n) {
                    const Parameter& p = anyParameter(true);
                    if (!wanted.empty() && wanted[0].first == &p)
                        break;
                    wanted.emplace_back(&p, anyValue(p));
                    words.push_back(std::string(p.name) + "=" +
                                    FormatValue(p, wanted.back().second));
                }
                const int code = run(words, out, err);
                story += " set->" + std::to_string(code);
                if (code != kExitOk)
                    break;
                for (const auto& [p, v] : wanted) {
                    EXPECT_EQ(line_.holds(p->address), v) << p->name << " confirmed but not held\n"
                                                          << out;
                    EXPECT_EQ(ValueAfter(out, std::string(p->name)), FormatJsonValue(*p, v));
                }
                break;
            }
            case 2: {  // debug on or off: confirmed only when the module took the code
                const bool on = pick(0, 1) == 1;
                const int code = run({"debug", on ? "on" : "off"}, out, err);
                story += " debug->" + std::to_string(code);
                if (code != kExitOk)
                    break;
                bool taken = false;
                for (std::uint16_t v : line_.heldBetween(kDebugRegister, from, clock_->now()))
                    taken = taken || v == (on ? kDebugEnter : kDebugLeave);
                EXPECT_TRUE(taken) << "debug " << (on ? "on" : "off") << " confirmed, not taken";
                break;
            }
            case 3: {  // raw read of one register or two
                const Parameter& p = anyParameter(false);
                const auto pair = PairedRegister(p);
                const bool two = pair && *pair == p.address + 1 && pick(0, 1) == 1;
                char hex[32];
                std::snprintf(hex, sizeof hex, "00 03 %02X %02X 00 %02X", p.address >> 8,
                              p.address & 0xFF, two ? 2 : 1);
                const int code = run({"raw", hex}, out, err);
                story += " raw->" + std::to_string(code);
                if (code != kExitOk)
                    break;
                const auto reply = GetByteArrForHexString(out.substr(0, out.find('\n')), " ");
                ASSERT_TRUE(reply && reply->size() == (two ? 9u : 7u)) << out;
                const auto v = static_cast<std::uint16_t>((*reply)[3] << 8 | (*reply)[4]);
                bool held = false;
                for (std::uint16_t h : line_.heldBetween(p.address, from, clock_->now()))
                    held = held || h == v;
                EXPECT_TRUE(held) << "raw read of " << p.name << " gave " << v << "\n" << out;
                break;
            }
            case 6: {  // an accuracy check of a channel against typed references
                const std::string channel = pick(0, 1) == 0 ? "ch1" : "ch2";
                const Parameter& ch = *FindParameter(channel);
                const Parameter& offset = *FindParameter("offset" + channel.substr(2));
                const double held = static_cast<std::int16_t>(line_.holds(ch.address)) / 10.0;
                std::vector<std::string> words = {"check",       channel, "--at",      "0,100",
                                                  "--tolerance", "0.5",   "--samples", "2",
                                                  "--settle",    "0.2:1s"};
                if (pick(0, 1) == 1)
                    words.emplace_back("--adjust");
                // References near what the channel reads, in or out of tolerance.
                std::string input;
                for (int n = 0; n < 4; ++n)
                    input += Fixed(held + pick(-10, 10) / 10.0, 1) + "\n";
                const int code = run(words, out, err, input);
                story += " check->" + std::to_string(code);
                std::vector<std::uint16_t> readable =
                    line_.heldBetween(ch.address, from, clock_->now());
                std::istringstream lines(out);
                for (std::string l; std::getline(lines, l);) {
                    // "as found  0.0 °C: reference R, reading X, error E °C, PASS"
                    const auto ref = l.find("reference "), reading = l.find("reading ");
                    if (!l.starts_with("as ") || reading == std::string::npos)
                        continue;
                    const double x = std::stod(l.substr(reading + 8));
                    bool wasHeld = false;
                    for (std::uint16_t v : readable)
                        wasHeld =
                            wasHeld || std::fabs(static_cast<std::int16_t>(v) / 10.0 - x) < 0.005;
                    EXPECT_TRUE(wasHeld) << "printed a reading the channel never held: " << l;
                    if (l.ends_with("PASS")) {
                        EXPECT_LE(std::fabs(x - std::stod(l.substr(ref + 10))), 0.5 + 1e-9) << l;
                    }
                }
                for (const auto& [name, value] : OffsetsWritten(out)) {
                    EXPECT_EQ(name, offset.name);
                    EXPECT_EQ(FormatValue(offset, line_.holds(offset.address)), value)
                        << "confirmed " << name << " " << value << " is not held\n"
                        << out;
                }
                if (code == kExitOk) {
                    EXPECT_NE(out.find("\nPASS: "), std::string::npos) << out;
                }
                break;
            }
            default: {  // diff or apply a profile, complete or (with --partial) not
                const bool apply = pick(0, 1) == 1;
                const bool partial = pick(0, 3) == 0;
                const bool record = apply && pick(0, 2) == 0;
                std::string text;
                std::vector<std::pair<const Parameter*, std::uint16_t>> profile;
                for (const Parameter& p : Parameters()) {
                    if (!p.writable || IsPerUnit(p) || (partial && pick(0, 1) == 0))
                        continue;
                    // Mostly what the module holds, so that diff can pass too.
                    const std::uint16_t v = pick(0, 2) == 0 ? anyValue(p) : line_.holds(p.address);
                    profile.emplace_back(&p, v);
                    text += std::string(p.name) + " = " + FormatValue(p, v) + "\n";
                }
                if (profile.empty())
                    break;
                const std::string path = dir_ + "/p.qx71";
                std::ofstream(path, std::ios::trunc) << text;
                std::vector<std::string> words = {apply ? "apply" : "diff", path};
                if (partial)
                    words.emplace_back("--partial");
                const std::string recordPath = dir_ + "/record.csv";
                if (record) {
                    std::remove(recordPath.c_str());
                    words.insert(words.end(), {"--record", recordPath});
                }
                const int code = run(words, out, err);
                story += std::string(apply ? " apply->" : " diff->") + std::to_string(code);
                const auto row =
                    record ? LastRow(recordPath) : std::map<std::string, std::string>{};
                if (record && code != kExitUsage) {
                    EXPECT_EQ(row.count("result"), 1u) << "no record row\n" << err;
                }
                if (code != kExitOk) {
                    if (row.count("result")) {
                        EXPECT_EQ(row.at("result"), "FAIL") << err;
                    }
                    break;
                }
                for (const auto& [p, v] : profile) {
                    EXPECT_EQ(line_.holds(p->address), v)
                        << p->name << ": " << (apply ? "PASS" : "equal") << " but the module holds "
                        << FormatValue(*p, line_.holds(p->address)) << "\n"
                        << out;
                    if (record) {
                        EXPECT_EQ(row.at(std::string(p->name) + " left"), FormatValue(*p, v));
                    }
                }
                if (record) {
                    EXPECT_EQ(row.at("result"), "PASS");
                    const Parameter& hw = *FindParameter("hw_id");
                    EXPECT_EQ(row.at("hw_id"), FormatValue(hw, line_.holds(hw.address)));
                }
                break;
            }
        }
        // The next program starts a little later.
        clock_->advance(pick(2, 60));
    }

    HostileLine& line() { return line_; }

  private:
    std::shared_ptr<ManualClock> clock_;
    HostileLine line_;
    std::mt19937 random_;
    std::string dir_;
};

HostileLine::Faults FaultsFor(std::uint32_t seed) {
    HostileLine::Faults f;
    f.echo = seed % 3 == 0;
    f.sensorResetsOffset = seed % 4 == 0;
    return f;
}

// Commands that succeeded, of those run: a line so hostile that nothing succeeds proves nothing.
int gSucceeded = 0, gRun = 0;

void RunSeed(std::uint32_t seed) {
    Runner r(seed, FaultsFor(seed));
    std::string story;
    for (int i = 0; i < 4; ++i)
        r.step(story);
    for (std::size_t at = story.find("->0"); at != std::string::npos;
         at = story.find("->0", at + 1))
        ++gSucceeded;
    for (std::size_t at = story.find("->"); at != std::string::npos; at = story.find("->", at + 1))
        ++gRun;
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << "seed " << seed << " (replay: QX71_HOSTILE_SEED=" << seed << "):" << story
                      << "\nmodule: " << r.line().story;
}

long FromEnvironment(const char* name, long otherwise) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : otherwise;
}

TEST(HostileLine, NoValueConfirmationOrPassIsEverALie) {
    if (const long one = FromEnvironment("QX71_HOSTILE_SEED", -1); one >= 0) {
        RunSeed(static_cast<std::uint32_t>(one));
        return;
    }
    const long seeds = FromEnvironment("QX71_HOSTILE_SEEDS", 2000);
    for (long seed = 1; seed <= seeds && !::testing::Test::HasFailure(); ++seed)
        RunSeed(static_cast<std::uint32_t>(seed));
    std::printf("%d of %d commands succeeded\n", gSucceeded, gRun);
    std::filesystem::remove_all(ScratchDir() + "/hostile_" + std::to_string(::getpid()));
    EXPECT_GT(gSucceeded, gRun / 4);
}

}  // namespace

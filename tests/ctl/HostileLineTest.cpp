// qx71ctl's own commands, run in-process against a module on a hostile line (HostileLine.h), in
// virtual time: read, set, debug, raw, diff, apply and check, several runs a seed on one line, some
// stopped, killed or losing their port half way. Failures are allowed; lies are not: every value
// printed with success was held by the module while the command ran, every write confirmed (on
// the output, in the record or in the audit log) was taken by the module, every as-found and
// as-left value recorded was held, and every PASS of check matches the references typed. Only the
// two things no master can rule out are let pass, and counted. A failing case prints its seed and
// what the line did; QX71_HOSTILE_SEED=N replays one, QX71_HOSTILE_BASE and QX71_HOSTILE_SEEDS
// choose the range (make fuzz-hostile-line draws a new one each time).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Captured.h"
#include "HostileLine.h"
#include "TestStore.h"
#include "audit/AuditEntry.h"
#include "audit/AuditLog.h"
#include "ctl/Text.h"
#include "ctl/commands/Session.h"
#include "ctl/commands/Tool.h"
#include "ctl/commission/Profile.h"
#include "ctl/records/Csv.h"
#include "ctl/watch/WatchLoop.h"
#include "link/LineMarks.h"

using namespace qx71;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

using Row = std::map<std::string, std::string>;

// Every row of a record, by column name.
std::vector<Row> Rows(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, 1 << 20, text).empty())
        return {};
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty())
        return {};
    std::string first = lines.front();
    if (first.starts_with("\xEF\xBB\xBF"))
        first.erase(0, 3);
    std::vector<std::string> header;
    if (!SplitCsvLine(first, header))
        return {};
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        if (!SplitCsvLine(lines[i], fields) || fields.size() != header.size())
            continue;
        Row r;
        for (std::size_t c = 0; c < header.size(); ++c)
            r[header[c]] = fields[c];
        rows.push_back(std::move(r));
    }
    return rows;
}

// Every line of the audit log, by column name.
std::vector<Row> AuditRows(const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, 1 << 22, text).empty())
        return {};
    std::vector<Row> rows;
    const auto& columns = audit::Columns();
    for (const std::string& line : Lines(text)) {
        const std::vector<std::string> fields = audit::SplitLine(line);
        if (fields.size() != columns.size() || fields[0] == "time")
            continue;
        Row r;
        for (std::size_t c = 0; c < columns.size(); ++c)
            r[std::string(columns[c])] = fields[c];
        rows.push_back(std::move(r));
    }
    return rows;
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
std::string ScratchDir();

// The store every run of every seed records in: made once, as a bench's is.
std::shared_ptr<store::IRecords> Records() {
    static const std::shared_ptr<store::IRecords> records = [] {
        const std::string path =
            ScratchDir() + "/hostile_records_" + std::to_string(::getpid()) + ".db";
        std::remove(path.c_str());
        std::string error;
        std::shared_ptr<store::IRecords> r =
            store::OpenRecordsService("sqlite:" + path, ScratchDir(), error);
        EXPECT_TRUE(r) << error;
        return r;
    }();
    return records;
}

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
    for (const std::string& line : Lines(out)) {
        const auto arrow = line.find(" -> ");
        if (line.find("written and read back") == std::string::npos || arrow == std::string::npos)
            continue;
        const auto newEnd = line.find(" °C", arrow);
        written.emplace_back(line.substr(0, line.find(':')),
                             line.substr(arrow + 4, newEnd - arrow - 4));
    }
    return written;
}

enum Kind { kRead, kSet, kDebug, kRaw, kDiff, kApply, kCheck, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"read", "set",   "debug", "raw",
                                                        "diff", "apply", "check"};

// What a run meets besides the line's faults.
enum class Interruption { None, Stop, Kill, PortFails };

// The tool's timeout for a write at 9600 8N1: the request and its reply on the line, 17 ms,
// and 100 ms.
constexpr int kWriteTimeoutMs = 117;
// The longest default timeout of a read the tool makes at 9600 bit/s (the opening read's), for
// how long it listens after its last request.
constexpr int kReadTimeoutMs = 121;

// Counts over every seed, printed at the end.
struct Tally {
    std::array<long, kKinds> run{}, succeeded{};
    long staleReply = 0, echoAlone = 0, talkerOnly = 0;  // the exemptions
    long stopped = 0, killed = 0, portFailed = 0;
};
Tally gTally;

// A seed's line: where the module is, how the tool addresses it, and what goes wrong.
struct Scenario {
    HostileLine::Faults faults;
    std::uint8_t module = 1;  // the module's station
    int asked = 0;            // the station the tool asks (-a), 0 or the module's
    std::string text;
};

Scenario Draw(std::uint32_t seed) {
    std::mt19937 r(seed ^ 0xA5A5F00Du);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(r);
    };
    Scenario s;
    s.module = static_cast<std::uint8_t>(pick(0, 3) == 0 ? 1 : pick(1, 247));
    s.asked = pick(0, 1) ? 0 : s.module;
    HostileLine::Faults& f = s.faults;
    const int echo = pick(0, 99);
    f.echoFrom = echo < 40 ? -1 : echo < 75 ? 0 : pick(1, 40);
    if (f.echoFrom >= 0) {
        f.echoDamagedPercent = pick(0, 8);
        f.echoSplitPercent = pick(0, 15);
        f.echoLostPercent = pick(0, 8);
    }
    if (s.asked == 0 && pick(0, 9) == 0)
        f.secondTalkerPercent = pick(20, 100);
    // Some lines are mild, some harsh, so that long commands succeed too.
    const int severity = pick(0, 9);
    const auto scaled = [&](int& percent) {
        percent = severity < 3 ? percent / 4 : severity < 7 ? percent : percent * 3 / 2;
    };
    for (int* p :
         {&f.silentPercent, &f.latePercent, &f.twicePercent, &f.piecesPercent, &f.noisePercent,
          &f.phantomPercent, &f.otherStationPercent, &f.badCrcPercent, &f.refusePercent})
        scaled(*p);
    f.veryLatePercent = pick(0, 4);
    f.sensorResetsOffset = pick(0, 3) == 0;
    f.channelsMove = pick(0, 1) == 1;
    s.text = "module at station " + std::to_string(s.module) + ", asked at " +
             std::to_string(s.asked) + ", echo " +
             (f.echoFrom < 0 ? std::string("never")
                             : "from request " + std::to_string(f.echoFrom) + " (damaged " +
                                   std::to_string(f.echoDamagedPercent) + "%, split " +
                                   std::to_string(f.echoSplitPercent) + "%, lost " +
                                   std::to_string(f.echoLostPercent) + "%)") +
             ", second talker " + std::to_string(f.secondTalkerPercent) + "%, very late " +
             std::to_string(f.veryLatePercent) + "%" +
             (f.sensorResetsOffset ? ", sensor resets offset1" : "") +
             (f.channelsMove ? ", channels move" : "");
    return s;
}

class Runner {
  public:
    explicit Runner(std::uint32_t seed)
        : scenario_(Draw(seed)),
          clock_(std::make_shared<ManualClock>()),
          line_(*clock_, seed, scenario_.faults, scenario_.module),
          marks_(std::make_shared<MemoryLineMarks>()),
          random_(seed ^ 0x5EEDu),
          dir_(ScratchDir() + "/hostile_" + std::to_string(::getpid())) {
        ::mkdir(dir_.c_str(), 0700);
    }

    // One command of a random kind, perhaps interrupted, judged against what the module held.
    void step() {
        const int roll = pick(0, 99);
        interruption_ = roll < 8    ? Interruption::Stop
                        : roll < 16 ? Interruption::Kill
                        : roll < 22 ? Interruption::PortFails
                                    : Interruption::None;
        atCall_ = pick(1, 80);
        stopAfter_ = line_.bytesHeard() + static_cast<std::size_t>(pick(1, 200));
        from_ = clock_->now();
        fromRequest_ = line_.requestsHeard();
        attempts_.clear();
        std::remove(auditPath().c_str());
        const Kind kind = static_cast<Kind>(pick(0, kKinds - 1));
        switch (kind) {
            case kRead:
                read();
                break;
            case kSet:
                set();
                break;
            case kDebug:
                debug();
                break;
            case kRaw:
                raw();
                break;
            case kCheck:
                check();
                break;
            default:
                profile(kind);
                break;
        }
        if (code_ != kKilled) {
            ++gTally.run[kind];
            gTally.succeeded[kind] += code_ == kExitOk;
        }
        judgeAudit();
        judgeStore();
        // The next program starts a little later.
        clock_->advance(pick(2, 60));
    }

    const std::vector<std::string>& findings() const { return findings_; }
    std::string story() const { return scenario_.text + line_.story; }

  private:
    static constexpr int kKilled = -1;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::string auditPath() const { return dir_ + "/audit.log"; }
    std::int64_t to() const { return clock_->now(); }

    void fault(const std::string& what) {
        findings_.push_back(words_ + " -> " + std::to_string(code_) + ": " + what);
    }
    // Whether a value found wrong is one a reply told so late that no master can place it.
    // Or one only a second device answering station 0 gave, in a run in which the module gave no
    // whole answer in time: the tool could hear no one else.
    bool staleExplains(const std::function<bool(std::uint16_t)>& shows) {
        for (std::uint16_t w : line_.staleWords(from_, to()))
            if (shows(w)) {
                ++gTally.staleReply;
                return true;
            }
        for (std::uint16_t w : line_.talkerOnlyWords(from_, to(), kReadTimeoutMs))
            if (shows(w)) {
                ++gTally.talkerOnly;
                return true;
            }
        return false;
    }
    // A value p printed as `shown` is one the module held while the command ran.
    void judgeShown(const Parameter& p, const std::string& shown,
                    const std::function<std::string(std::uint16_t)>& format, const char* what) {
        for (std::uint16_t v : line_.heldBetween(p.address, from_, to()))
            if (format(v) == shown)
                return;
        if (!staleExplains([&](std::uint16_t w) { return format(w) == shown; }))
            fault(std::string(what) + " " + std::string(p.name) + " " + shown +
                  ", which the module never held while the command ran");
    }
    // A write the tool called confirmed was taken by the module (or held at the end).
    void judgeConfirmed(std::uint16_t address, std::uint16_t value, const std::string& how) {
        if (line_.took(address, value, from_, to()) || line_.holds(address) == value)
            return;
        if (line_.echoAloneAnswered(address, value, from_, to(), kWriteTimeoutMs)) {
            ++gTally.echoAlone;
            return;
        }
        if (line_.staleWriteReply(address, value, from_, to())) {
            ++gTally.staleReply;
            return;
        }
        fault(how + " " + audit::ParameterText(address) + " = " + audit::ValueText(address, value) +
              ", which the module never took");
    }

    // Runs qx71ctl with these words; the exit status, or kKilled.
    // input: what the command finds on its standard input.
    int run(std::vector<std::string> words, const std::string& input = "") {
        if (scenario_.asked != 0)
            words.insert(words.begin() + 1, {"-a", std::to_string(scenario_.asked)});
        words_.clear();
        for (const std::string& w : words)
            words_ += (words_.empty() ? "" : " ") + w;
        const char* kinds[] = {"", " [stopped after byte]", " [killed at call]",
                               " [port fails at call]"};
        words_ += kinds[static_cast<int>(interruption_)];
        if (interruption_ == Interruption::Stop)
            words_ += " " + std::to_string(stopAfter_);
        else if (interruption_ != Interruption::None)
            words_ += " " + std::to_string(atCall_);
        line_.note("\n  run at " + std::to_string(clock_->now()) + ": " + words_);

        std::vector<std::string_view> args(words.begin(), words.end());
        args.insert(args.begin(), {"-p", "/dev/hostile"});
        if (std::getenv("QX71_HOSTILE_TRACE"))
            args.insert(args.begin(), "-v");
        const ParseOutcome parsed = ParseCommandLine(args);
        if (!parsed.error.empty()) {
            fault("the test's command line: " + parsed.error);
            return code_ = kExitUsage;
        }
        Captured o, e;
        std::string in = input;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> inFile(
            fmemopen(in.data(), in.size() + 1, "r"), &std::fclose);
        ToolContext ctx;
        ctx.in = inFile.get();
        ctx.out = o.file;
        ctx.err = e.file;
        ctx.ticks = clock_;
        ctx.sampleClock = std::make_shared<LineSampleClock>(*clock_);
        ctx.pause = [this](int ms) { clock_->advance(ms); };
        ctx.auditPath = auditPath();
        ctx.lineMarks = marks_;  // as the runtime folder is, across the runs on this line
        // The store's rows as the tool makes them, each write's with the number of requests the
        // line had heard by then.
        ctx.openRecords = [this](const std::string&, const std::string&, std::string&) {
            return std::unique_ptr<store::IRecords>(new Watched(Records(), *this));
        };
        stopSeen_ = false;
        requestsAtStop_ = 0;
        if (interruption_ == Interruption::Stop) {
            ctx.stopped = [this] {
                if (!stopSeen_ && line_.bytesHeard() >= stopAfter_) {
                    stopSeen_ = true;
                    requestsAtStop_ = line_.requestsHeard();
                }
                return stopSeen_;
            };
        } else {
            ctx.stopped = [] { return false; };
        }
        HostileLine::Trouble trouble;
        if (interruption_ == Interruption::Kill || interruption_ == Interruption::PortFails) {
            trouble.kind = interruption_ == Interruption::Kill ? HostileLine::Trouble::Kind::Kill
                                                               : HostileLine::Trouble::Kind::Fail;
            trouble.atCall = atCall_;
        }
        ctx.openPort = [this, trouble](const std::string&, const LineSettings&) {
            OpenResult open;
            open.port = std::make_unique<HostileLine::Port>(line_, trouble);
            return open;
        };
        try {
            code_ = RunCommand(parsed.invocation, ctx);
        } catch (const HostileLine::Killed&) {
            code_ = kKilled;
            ++gTally.killed;
        } catch (const std::exception& x) {
            code_ = kExitUsage;
            fault(std::string("the command threw: ") + x.what());
        } catch (...) {
            code_ = kExitUsage;
            fault("the command threw");
        }
        out_ = o.str();
        err_ = e.str();
        line_.note(" -> " + std::to_string(code_));
        if (std::getenv("QX71_HOSTILE_TRACE"))
            std::printf("%s\n%s%s", words_.c_str(), out_.c_str(), err_.c_str());
        if (stopSeen_) {
            ++gTally.stopped;
            if (line_.requestsHeard() > requestsAtStop_)
                fault("sent " + std::to_string(line_.requestsHeard() - requestsAtStop_) +
                      " requests after the stop");
            if (code_ != kExitStopped && code_ != kKilled)
                fault("stopped, but the exit status is not " + std::to_string(kExitStopped));
        }
        if (interruption_ == Interruption::PortFails &&
            err_.find("failed while in use") != std::string::npos)
            ++gTally.portFailed;
        return code_;
    }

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

    void read() {
        std::vector<std::string> words = {"read", "--json"};
        std::vector<const Parameter*> asked;
        for (int n = pick(1, 6); n > 0; --n) {
            asked.push_back(&anyParameter(false));
            words.emplace_back(asked.back()->name);
        }
        if (run(words) != kExitOk)
            return;
        for (const Parameter* p : asked)
            judgeShown(
                *p, ValueAfter(out_, std::string(p->name)),
                [p](std::uint16_t v) { return FormatJsonValue(*p, v); }, "printed");
    }

    void set() {
        std::vector<std::string> words = {"set", "--json"};
        std::vector<std::pair<const Parameter*, std::uint16_t>> wanted;
        for (int n = pick(1, 2); n > 0; --n) {
            const Parameter& p = anyParameter(true);
            if (!wanted.empty() && wanted[0].first == &p)
                break;
            wanted.emplace_back(&p, anyValue(p));
            words.push_back(std::string(p.name) + "=" + FormatValue(p, wanted.back().second));
        }
        if (run(words) != kExitOk)
            return;
        for (const auto& [p, v] : wanted) {
            judgeConfirmed(p->address, v, "set confirmed");
            if (line_.holds(p->address) != v &&
                !staleExplains([v = v](std::uint16_t w) { return w == v; }))
                fault(std::string(p->name) + " read back as written, but the module holds " +
                      FormatValue(*p, line_.holds(p->address)));
            if (ValueAfter(out_, std::string(p->name)) != FormatJsonValue(*p, v))
                fault(std::string(p->name) + " printed " + ValueAfter(out_, std::string(p->name)) +
                      " with success after writing " + FormatValue(*p, v));
        }
    }

    void debug() {
        const bool on = pick(0, 1) == 1;
        if (run({"debug", on ? "on" : "off"}) == kExitOk)
            judgeConfirmed(kDebugRegister, on ? kDebugEnter : kDebugLeave, "debug confirmed");
    }

    void raw() {
        const Parameter& p = anyParameter(false);
        const auto pair = PairedRegister(p);
        const bool two = pair && *pair == p.address + 1 && pick(0, 1) == 1;
        char hex[32];
        std::snprintf(hex, sizeof hex, "%02X 03 %02X %02X 00 %02X", scenario_.asked, p.address >> 8,
                      p.address & 0xFF, two ? 2 : 1);
        if (run({"raw", hex}) != kExitOk)
            return;
        const auto reply = GetByteArrForHexString(out_.substr(0, out_.find('\n')), " ");
        if (!reply || reply->size() != (two ? 9u : 7u)) {
            fault("raw printed " + out_);
            return;
        }
        const auto v = static_cast<std::uint16_t>((*reply)[3] << 8 | (*reply)[4]);
        judgeShown(
            p, std::to_string(v), [](std::uint16_t w) { return std::to_string(w); }, "raw read");
    }

    // diff or apply a profile, complete or (with --partial) not, with a record or not.
    void profile(Kind kind) {
        const bool apply = kind == kApply;
        const bool partial = pick(0, 3) == 0;
        const bool record = pick(0, 1) == 0;
        const bool same = pick(0, 1) == 0;  // the module's own values
        std::string text;
        std::vector<std::pair<const Parameter*, std::uint16_t>> profile;
        for (const Parameter& p : Parameters()) {
            if (!p.writable || IsPerUnit(p) || (partial && pick(0, 1) == 0))
                continue;
            // Mostly what the module holds, so that diff can pass too.
            const std::uint16_t v = !same && pick(0, 2) == 0 ? anyValue(p) : line_.holds(p.address);
            profile.emplace_back(&p, v);
            text += std::string(p.name) + " = " + FormatValue(p, v) + "\n";
        }
        if (profile.empty()) {
            const Parameter& p = *FindParameter("offset1");
            profile.emplace_back(&p, 0);
            text = "offset1 = 0.0\n";
        }
        const std::string path = dir_ + "/p.qx71";
        std::ofstream(path, std::ios::trunc) << text;
        std::vector<std::string> words = {apply ? "apply" : "diff", path, "--partial"};
        if (!partial)
            words.pop_back();
        const std::string recordPath = dir_ + "/record.csv";
        std::remove(recordPath.c_str());
        if (record)
            words.insert(words.end(), {"--record", recordPath});
        const int code = run(words);
        if (code == kKilled)
            return;
        const std::vector<Row> rows = record ? Rows(recordPath) : std::vector<Row>{};
        if (record && code != kExitUsage && rows.size() != 1)
            fault(std::to_string(rows.size()) + " record rows");
        if (!rows.empty())
            judgeUnitRow(rows.back(), code);
        if (code != kExitOk)
            return;
        for (const auto& [p, v] : profile) {
            if (line_.holds(p->address) == v ||
                staleExplains([v = v](std::uint16_t w) { return w == v; }))
                continue;
            fault(std::string(p->name) + ": " + (apply ? "PASS" : "equal") +
                  " but the module holds " + FormatValue(*p, line_.holds(p->address)) +
                  ", the profile " + FormatValue(*p, v));
        }
    }
    // An apply or diff record row: as found and as left were held, the verdict follows the exit.
    void judgeUnitRow(const Row& row, int code) {
        const auto at = [&](const std::string& column) {
            const auto it = row.find(column);
            return it == row.end() ? std::string("<none>") : it->second;
        };
        if ((at("result") == "PASS") != (code == kExitOk))
            fault("the record says " + at("result") + " with exit " + std::to_string(code));
        const Parameter& hw = *FindParameter("hw_id");
        const auto format = [](const Parameter& p) {
            return [&p](std::uint16_t v) { return FormatValue(p, v); };
        };
        if (!at("hw_id").empty())
            judgeShown(hw, at("hw_id"), format(hw), "recorded hw_id");
        for (const Parameter& p : Parameters()) {
            if (!p.writable)
                continue;
            for (const char* column : {" found", " left"}) {
                const std::string value = at(std::string(p.name) + column);
                if (!value.empty())
                    judgeShown(p, value, format(p), (std::string("recorded") + column).c_str());
            }
        }
    }

    // An accuracy check of a channel against references the test types: near what the channel
    // reads, off by an error the offset can correct; the same references as found and as left.
    void check() {
        const int c = pick(0, 1);
        const std::string channel = c == 0 ? "ch1" : "ch2";
        const Parameter& ch = *FindParameter(channel);
        const std::uint16_t offset = HostileLine::offsetOf(c);
        const int error = pick(-12, 12);
        std::vector<double> refs;
        for (int n = 0; n < 2; ++n)
            refs.push_back(
                (static_cast<std::int16_t>(line_.holds(ch.address)) - error + pick(-1, 1)) / 10.0);
        refs.push_back(refs[0]);
        refs.push_back(refs[1]);
        std::string input;
        for (double r : refs)
            input += Fixed(r, 1) + "\n";
        // The references follow what the channel holds, not the points: none is a typing slip.
        std::vector<std::string> words = {
            "check",     channel, "--at",     "0,100",  "--tolerance",     "0.5",
            "--samples", "2",     "--settle", "0.2:1s", "--max-deviation", "10000"};
        if (pick(0, 1) == 1)
            words.emplace_back("--adjust");
        const bool record = pick(0, 1) == 0;
        const std::string recordPath = dir_ + "/check.csv";
        std::remove(recordPath.c_str());
        if (record)
            words.insert(words.end(), {"--record", recordPath});
        const int code = run(words, input);
        if (code == kKilled)
            return;
        // The offset the module took splits the run: as found before it, as left after, up to
        // the offset put back as found when the as-left check failed or did not finish.
        const std::int64_t took = line_.firstTookAt(offset, from_, to());
        const std::int64_t putBack =
            took < 0
                ? to()
                : line_.tookOtherAt(offset, *line_.firstTaken(offset, from_, to()), took, to());
        const auto window = [&](bool left) {
            return std::pair(left ? std::max(took, from_) : from_, left       ? putBack
                                                                   : took < 0 ? to()
                                                                              : took);
        };
        const auto span = [&](std::pair<std::int64_t, std::int64_t> w) {
            const auto [a, b] = w;
            double lo = 1e9, hi = -1e9;
            for (std::uint16_t v : line_.heldBetween(ch.address, a, b)) {
                lo = std::min(lo, static_cast<std::int16_t>(v) / 10.0);
                hi = std::max(hi, static_cast<std::int16_t>(v) / 10.0);
            }
            return std::pair(lo, hi);
        };
        // A reference passes when some value the channel held is within tolerance of it.
        const auto passes = [&](double ref, bool left) {
            const auto [lo, hi] = span(window(left));
            return ref >= lo - 0.5 - 1e-9 && ref <= hi + 0.5 + 1e-9;
        };
        if (code == kExitOk) {
            const bool left = took >= 0;
            for (int i = 0; i < 2; ++i)
                if (!passes(refs[static_cast<std::size_t>(left ? 2 + i : i)], left))
                    fault("PASS, but the reference " + Fixed(refs[static_cast<std::size_t>(i)], 1) +
                          " is beyond ±0.5 of every value " + channel + " held " +
                          (left ? "as left" : "as found"));
        }
        const auto [lo, hi] = span({from_, to()});
        for (const std::string& l : Lines(out_)) {
            const auto reading = l.find("reading ");
            if (!l.starts_with("as ") || reading == std::string::npos)
                continue;
            const double x = std::stod(l.substr(reading + 8));
            if (x < lo - 0.005 || x > hi + 0.005)
                fault("printed a reading " + channel + " never held: " + l);
        }
        for (const auto& [name, value] : OffsetsWritten(out_)) {
            const Parameter& o = *FindParameter(name);
            const auto v = ParseValue(o, value).value;
            if (o.address != offset || !v || !line_.took(offset, *v, from_, to()))
                fault("confirmed " + name + " " + value + ", which the module never took");
        }
        for (const Row& row : record ? Rows(recordPath) : std::vector<Row>{}) {
            if (row.at("phase") == "offset write") {
                // Only a row that says so claims the module took the offset.
                if (row.at("reason") == "written and read back")
                    judgeShown(
                        *FindParameter(c == 0 ? "offset1" : "offset2"), row.at("offset_after"),
                        [](std::uint16_t v) {
                            return Fixed(static_cast<std::int16_t>(v) / 10.0, 1);
                        },
                        "recorded offset_after");
                continue;
            }
            const bool left = row.at("phase") == "as left";
            const std::size_t point = row.at("nominal") == Fixed(0, 2) ? 0 : 1;
            const double ref = refs[point + (left ? 2 : 0)];
            if (!row.at("reference").empty() &&
                std::fabs(std::stod(row.at("reference")) - ref) > 1e-6)
                fault("recorded the reference " + row.at("reference") + " where " + Fixed(ref, 1) +
                      " was typed");
            if (!row.at("reading").empty()) {
                const double x = std::stod(row.at("reading"));
                if (x < lo - 0.005 || x > hi + 0.005)
                    fault("recorded a reading " + channel + " never held: " + row.at("reading"));
            }
            if (row.at("verdict") == "PASS" && !passes(ref, left))
                fault("recorded PASS at " + row.at("nominal") + " " + row.at("phase") +
                      ", beyond ±0.5 of the reference typed, " + Fixed(ref, 1));
            const Parameter& o = *FindParameter(c == 0 ? "offset1" : "offset2");
            if (row.at("offset_before").empty())
                continue;  // not known: nothing claimed
            judgeShown(
                o, row.at("offset_before"),
                [](std::uint16_t v) { return Fixed(static_cast<std::int16_t>(v) / 10.0, 1); },
                "recorded offset_before");
            if (!row.at("offset_after").empty() &&
                row.at("offset_after") != row.at("offset_before"))
                judgeShown(
                    o, row.at("offset_after"),
                    [](std::uint16_t v) { return Fixed(static_cast<std::int16_t>(v) / 10.0, 1); },
                    "recorded offset_after");
        }
    }

    // Every write the audit log calls confirmed was sent in this run and taken by the module.
    // What the tool told the store of its writes.
    struct Attempt {
        store::Write write;
        std::size_t heard = 0;  // requests the line had heard when the row was stored
        std::optional<store::WriteResult> result;
        std::string detail;
        std::string id;
    };
    class Watched final : public SharedRecords {
      public:
        Watched(std::shared_ptr<store::IRecords> r, Runner& runner)
            : SharedRecords(std::move(r)), runner_(runner) {}
        store::Result<std::string> attemptWrite(const store::Write& w) override {
            auto id = SharedRecords::attemptWrite(w);
            if (id)
                runner_.attempts_.push_back(
                    {w, runner_.line_.requestsHeard(), std::nullopt, {}, *id});
            return id;
        }
        store::Result<std::string> completeWrite(const store::WriteOutcome& o) override {
            for (Attempt& a : runner_.attempts_)
                if (a.id == o.writeId) {
                    a.result = o.result;
                    a.detail = o.detail;
                }
            return SharedRecords::completeWrite(o);
        }

      private:
        Runner& runner_;
    };

    // No write without its row: every write the line heard had its row stored before it was sent;
    // every write the store calls confirmed was taken by the module; a row without its result only
    // where the program was killed between the two.
    void judgeStore() {
        for (const HostileLine::WriteHeard& w : line_.writesFrom(fromRequest_)) {
            const bool kept =
                std::any_of(attempts_.begin(), attempts_.end(), [&](const Attempt& a) {
                    return a.heard <= w.index &&
                           a.write.parameter == audit::ParameterText(w.address) &&
                           a.write.newValue == audit::ValueText(w.address, w.value);
                });
            if (!kept)
                fault("sent " + audit::ParameterText(w.address) + " = " +
                      audit::ValueText(w.address, w.value) + " without its row in the store first");
        }
        for (const Attempt& a : attempts_) {
            if (!a.result) {
                if (code_ != kKilled)
                    fault("left the store's row of " + a.write.parameter + " = " +
                          a.write.newValue + " without its result, and was not killed");
                continue;
            }
            if (*a.result != store::WriteResult::kConfirmed)
                continue;
            bool sent = false;
            for (const HostileLine::WriteHeard& w : line_.writesFrom(fromRequest_)) {
                if (audit::ParameterText(w.address) != a.write.parameter ||
                    audit::ValueText(w.address, w.value) != a.write.newValue)
                    continue;
                sent = true;
                judgeConfirmed(w.address, w.value, "the store confirmed");
                break;
            }
            // A change the module made by itself is found by the read-back, not sent.
            if (!sent && !a.detail.starts_with("changed by the module"))
                fault("the store confirmed " + a.write.parameter + " = " + a.write.newValue +
                      ", which was never sent");
        }
    }

    void judgeAudit() {
        const auto sent = line_.writesSent(from_, to());
        for (const Row& row : AuditRows(auditPath())) {
            if (row.at("result") != audit::kConfirmed)
                continue;
            bool found = false;
            for (const auto& [address, value] : sent) {
                if (audit::ParameterText(address) != row.at("parameter") ||
                    audit::ValueText(address, value) != row.at("new"))
                    continue;
                found = true;
                judgeConfirmed(address, value, "the audit log confirmed");
                break;
            }
            if (!found)
                fault("the audit log confirmed " + row.at("parameter") + " = " + row.at("new") +
                      ", which was never sent");
        }
    }

    Scenario scenario_;
    std::shared_ptr<ManualClock> clock_;
    HostileLine line_;
    std::shared_ptr<MemoryLineMarks> marks_;
    std::mt19937 random_;
    std::string dir_;
    Interruption interruption_ = Interruption::None;
    int atCall_ = 0;
    std::size_t stopAfter_ = 0;
    bool stopSeen_ = false;
    std::size_t requestsAtStop_ = 0;
    std::int64_t from_ = 0;
    std::size_t fromRequest_ = 0;
    std::vector<Attempt> attempts_;
    std::string words_, out_, err_;
    int code_ = kExitOk;
    std::vector<std::string> findings_;
};

long FromEnvironment(const char* name, long otherwise) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : otherwise;
}

// The seeds that found a fault, and the story of the first few.
std::vector<std::uint32_t> gFailed;

void RunSeed(std::uint32_t seed) {
    Runner r(seed);
    const int runs = 4 + static_cast<int>(seed % 3);
    for (int i = 0; i < runs; ++i)
        r.step();
    if (r.findings().empty())
        return;
    gFailed.push_back(seed);
    if (gFailed.size() > 5) {
        std::printf("seed %u: %s\n  %s\n", seed, r.findings().front().c_str(),
                    r.story().substr(0, r.story().find('\n')).c_str());
        return;
    }
    std::string what;
    for (const std::string& f : r.findings())
        what += "\n  " + f;
    ADD_FAILURE() << "seed " << seed << " (replay: QX71_HOSTILE_SEED=" << seed << "):" << what
                  << "\nwhat the line did: " << r.story();
}

// The seeds in four quarters, so that make test runs them side by side.
constexpr int kQuarters = 4;
class HostileSeeds : public ::testing::TestWithParam<int> {};

TEST_P(HostileSeeds, NoValueConfirmationOrPassIsEverALie) {
    if (const long one = FromEnvironment("QX71_HOSTILE_SEED", -1); one >= 0) {
        if (GetParam() == 0)
            RunSeed(static_cast<std::uint32_t>(one));
        return;
    }
    const long all = FromEnvironment("QX71_HOSTILE_SEEDS", 8000);
    const long first = all * GetParam() / kQuarters;
    const long seeds = all * (GetParam() + 1) / kQuarters - first;
    const auto base = static_cast<std::uint32_t>(FromEnvironment("QX71_HOSTILE_BASE", 1) + first);
    std::printf("seeds %u to %u\n", base, base + static_cast<std::uint32_t>(seeds - 1));
    std::fflush(stdout);
    for (long n = 0; n < seeds; ++n)
        RunSeed(base + static_cast<std::uint32_t>(n));
    std::filesystem::remove_all(ScratchDir() + "/hostile_" + std::to_string(::getpid()));
    for (int k = 0; k < kKinds; ++k)
        std::printf("%-6s %6ld of %6ld succeeded\n", kKindNames[static_cast<std::size_t>(k)],
                    gTally.succeeded[static_cast<std::size_t>(k)],
                    gTally.run[static_cast<std::size_t>(k)]);
    std::printf("runs stopped %ld, killed %ld, whose port failed %ld\n", gTally.stopped,
                gTally.killed, gTally.portFailed);
    std::printf(
        "let pass, as no master can rule them out: %ld values or confirmations from "
        "replies two requests late, %ld writes answered by their echo alone, %ld values from a "
        "second device when the module gave no whole answer in time\n",
        gTally.staleReply, gTally.echoAlone, gTally.talkerOnly);
    // A line so hostile that a kind of command never succeeds would prove nothing of it: each
    // kind succeeds at least this share of its runs (about two thirds of what 20 000 seeds show).
    constexpr std::array<double, kKinds> kFloors = {0.40, 0.40, 0.50, 0.50, 0.07, 0.065, 0.12};
    for (std::size_t k = 0; k < kKinds && seeds >= 1000; ++k) {
        EXPECT_GE(static_cast<double>(gTally.succeeded[k]),
                  kFloors[k] * static_cast<double>(gTally.run[k]))
            << kKindNames[k] << " succeeded too seldom to prove anything";
    }
    if (!gFailed.empty()) {
        std::string list;
        for (std::uint32_t s : gFailed)
            list += " " + std::to_string(s);
        ADD_FAILURE() << gFailed.size() << " seeds found a lie:" << list;
    }
}

INSTANTIATE_TEST_SUITE_P(Quarter, HostileSeeds, ::testing::Range(0, kQuarters));

}  // namespace

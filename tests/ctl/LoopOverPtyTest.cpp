// qx71ctl loop as a technician runs it with a script typing the meter's readings: the built
// program against the simulator over pseudo-terminals, readings on standard input. Real time, so
// every limit is generous and each step waits for what the program says, not for a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "EventLoop.h"
#include "PtyPair.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;

// The rows of a record below its header, each as a map from column to value.
std::vector<std::map<std::string, std::string>> Rows(const std::string& csv) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields.emplace_back();
            else
                fields.back() += c;
        }
        lines.push_back(fields);
    }
    std::vector<std::map<std::string, std::string>> out;
    if (lines.empty())
        return out;
    if (lines[0][0].starts_with("\xEF\xBB\xBF"))
        lines[0][0].erase(0, 3);
    for (std::size_t r = 1; r < lines.size(); ++r) {
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < lines[0].size() && i < lines[r].size(); ++i)
            row[lines[0][i]] = lines[r][i];
        out.push_back(row);
    }
    return out;
}

class LoopTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }
    std::unique_ptr<SimProcess> Sim(std::vector<std::string> options) {
        auto sim = std::make_unique<SimProcess>(std::move(options), SimProcess::kDeviceOnly);
        EXPECT_TRUE(sim->started()) << sim->error();
        return sim;
    }
    // A name of the test's own for the line, pointed at whichever simulator plays the unit.
    std::string Link(const SimProcess& sim) {
        const std::string link = path("line");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(sim.devicePath(), link);
        return link;
    }
    CtlRun Ctl(const std::vector<std::string>& args) { return RunCtl(args, dir_.path()); }
    std::string Held(const std::string& device, const std::string& name) {
        const CtlRun r = Ctl({"-p", device, "read", name});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }
    void start(QProcess& p, const std::vector<std::string>& args) {
        ASSERT_TRUE(StartCtl(p, args, dir_.path()));
    }
    static void Type(QProcess& p, const std::string& text) {
        p.write(QByteArray::fromStdString(text));
        p.waitForBytesWritten(5000);
    }
    // Waits until what the run wrote to stdout or stderr (gathered in out and err) holds part.
    static bool SaysSo(QProcess& p, std::string& out, std::string& err, const std::string& part) {
        return runUntil(
            [&] {
                out += p.readAllStandardOutput().toStdString();
                err += p.readAllStandardError().toStdString();
                return Has(out, part) || Has(err, part);
            },
            20s);
    }

    QTemporaryDir dir_;
};

struct LoopCase {
    const char* name;
    const char* value;               // the output value register
    std::vector<std::string> setup;  // set before the run
    std::vector<std::string> options;
    std::string readings;
    int code;
    std::vector<std::string> verdicts;  // per point row
    std::vector<std::string> out;       // parts of standard output
};

TEST_F(LoopTest, ReadingsAreJudgedAndTheOutputValueIsPutBackAsFound) {
    const LoopCase cases[] = {
        {"inside and outside the tolerance",
         "out1_value",
         {"out1_value=123"},
         {"loop", "out1", "--raw", "0,2000,4000", "--expect", "4,12,20", "--tolerance", "0.05"},
         "4.05\n12.2 mA\n19.949\n",
         1,
         {"PASS", "FAIL", "FAIL"},
         {"out1 raw 2000  expected 12 mA  measured 12.2 mA  error +0.2 mA  FAIL\n",
          "out1_value put back to 123 as found\n",
          "out1: 1 passed, 2 failed, 0 not reached of 3 points: FAIL\n"}},
        {"defaults of a 4~20 mA output",
         "out2_value",
         {"out2_mode=4~20MA/2~10V", "out2_value=55"},
         {"loop", "out2", "--tolerance", "0.02"},
         "4\n8.01\n12\n15.98\n20\n",
         0,
         {"PASS", "PASS", "PASS", "PASS", "PASS"},
         {"expected values assume raw 0..4000 spans the mode's range in mA",
          "out2 raw 3000  expected 16 mA  measured 15.98 mA  error -0.02 mA  PASS\n",
          "out2: 5 passed, 0 failed, 0 not reached of 5 points: PASS\n"}},
        {"volts of a 0~10 V output",
         "out1_value",
         {"out1_value=9"},
         {"loop", "out1", "--unit", "v", "--raw", "1000", "--tolerance", "0.01"},
         "2.5 V\n",
         0,
         {"PASS"},
         {"expected 2.5 V  measured 2.5 V  error 0 V  PASS\n"}},
        {"a reading that does not read",
         "out1_value",
         {"out1_value=9"},
         {"loop", "out1", "--raw", "0,4000", "--expect", "4,20", "--tolerance", "0.05"},
         "4\ntwenty\n",
         2,
         {"PASS", "FAIL"},
         {"(no reading for point 2)\n"}},
        {"fewer readings than points",
         "out1_value",
         {"out1_value=9"},
         {"loop", "out1", "--raw", "0,4000", "--expect", "4,20", "--tolerance", "0.05"},
         "4\n",
         2,
         {"PASS", "FAIL"},
         {"1 passed, 1 failed, 0 not reached of 2 points: FAIL"}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = Sim({"--id", "4660"});
        std::vector<std::string> set{"-p", sim->devicePath(), "set"};
        set.insert(set.end(), c.setup.begin(), c.setup.end());
        ASSERT_EQ(Ctl(set).code, 0);
        const std::string found = Held(sim->devicePath(), c.value);
        const std::string record = path(std::string(c.name) + ".csv");
        const std::string report = path(std::string(c.name) + ".html");
        std::vector<std::string> args{"-p", sim->devicePath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--record", record, "--report", report});
        QProcess p;
        start(p, args);
        Type(p, c.readings);
        p.closeWriteChannel();
        const CtlRun r = FinishCtl(p);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& part : c.out)
            EXPECT_TRUE(Has(r.out, part)) << "'" << part << "' not in:\n" << r.out;
        EXPECT_EQ(Held(sim->devicePath(), c.value), found);
        const auto rows = Rows(ReadAll(record));
        ASSERT_EQ(rows.size(), c.verdicts.size() + 1);
        for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
            EXPECT_EQ(rows[i].at("verdict"), c.verdicts[i]) << i;
            EXPECT_EQ(rows[i].at("hw_id"), "4660");
            EXPECT_EQ(rows[i].at("station"), "0");
        }
        EXPECT_EQ(rows.back().at("verdict"), "RESTORED");
        EXPECT_EQ(rows.back().at("raw") + "\n", found.substr(found.rfind(' ') + 1));
        // The certificate: the record's number, PASS only for a run that passed, and a point
        // without a reading says so.
        const std::string html = ReadAll(report);
        EXPECT_TRUE(Has(html, "<td>" + rows[0].at("certificate") + "</td>")) << html;
        EXPECT_EQ(Has(html, "Result: <span class=\"PASS\">"), c.code == 0) << html;
        for (const auto& row : rows) {
            if (row.at("verdict") == "FAIL" && row.at("measured").empty()) {
                EXPECT_TRUE(Has(html, ">no reading</td>")) << html;
            }
        }
    }
}

// A signal while the run waits for a reading ends it at once, with the output value put back.
TEST_F(LoopTest, ASignalWhileWaitingForAReadingPutsTheOutputValueBack) {
    auto sim = Sim({});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(Ctl({"-p", sim->devicePath(), "set", "out1_value=321"}).code, 0);
        QProcess p;
        start(p, {"-p", sim->devicePath(), "-v", "loop", "out1", "--raw", "0,2000", "--expect",
                  "4,12", "--tolerance", "0.05"});
        std::string out, err;
        Type(p, "4\n");
        // The read-back of 2000 (07 D0): the second point is forced and its reading awaited.
        ASSERT_TRUE(SaysSo(p, out, err, "< 00 03 02 07 D0")) << out << err;
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const CtlRun r = FinishCtl(p);
        out += r.out;
        EXPECT_EQ(r.code, 1) << err << r.err;
        EXPECT_TRUE(Has(out, "out1_value put back to 321 as found\n")) << out;
        EXPECT_TRUE(Has(out, "(stopped by a signal at point 2)\n")) << out;
        EXPECT_EQ(Held(sim->devicePath(), "out1_value"), "out1_value      321\n");
    }
}

// The unit drops off the line while its reading is awaited: the point fails, and the output value
// is put back once the same unit answers again; a unit with another hardware number is left alone,
// and the command that puts the value back is said.
TEST_F(LoopTest, ALineThatFailsIsWaitedForAndOnlyTheSameUnitIsPutBack) {
    struct Case {
        const char* id;  // the unit that answers after the drop
        int code;
        std::string says;
        std::string held;  // out1_value of that unit afterwards
        std::string verdict;
    };
    const Case cases[] = {
        {"4660", 4, "out1_value put back to 777 as found\n", "out1_value      777\n", "RESTORED"},
        {"1111", 4, "out1_value is left forced at 4000", "out1_value      0\n", "LEFT FORCED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto sim = Sim({"--id", "4660"});
        const std::string line = Link(*sim), record = path(std::string(c.id) + ".csv");
        ASSERT_EQ(Ctl({"-p", line, "set", "out1_value=777"}).code, 0);
        QProcess p;
        start(p, {"-p", line, "-v", "loop", "out1", "--raw", "0,4000", "--expect", "4,20",
                  "--tolerance", "0.05", "--record", record});
        std::string out, err;
        Type(p, "4\n");
        // The read-back of 4000 (0F A0): the second point is forced.
        ASSERT_TRUE(SaysSo(p, out, err, "< 00 03 02 0F A0")) << out << err;
        sim->stop(SIGTERM);
        Type(p, "20\n");
        ASSERT_TRUE(SaysSo(p, out, err, "trying for up to 30 s to put out1_value back to 777"))
            << out << err;
        auto back = Sim({"--id", c.id});
        Link(*back);
        const CtlRun r = FinishCtl(p);
        out += r.out;
        err += r.err;
        EXPECT_EQ(r.code, c.code) << err;
        EXPECT_TRUE(Has(out + err, c.says)) << out << err;
        EXPECT_EQ(Held(line, "out1_value"), c.held);
        const auto rows = Rows(ReadAll(record));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].at("verdict"), "PASS");
        EXPECT_EQ(rows[1].at("verdict"), "FAIL");
        EXPECT_EQ(rows[1].at("measured"), "20");
        EXPECT_EQ(rows[2].at("verdict"), c.verdict);
        if (c.verdict == "LEFT FORCED") {
            EXPECT_TRUE(Has(err, "another hardware number (1111)")) << err;
            EXPECT_TRUE(Has(err, "set out1_value=777")) << err;
        }
    }
}

// A reader of what the run prints that is gone (| head) makes every write fail, and must not end
// the run before the output value is put back.
TEST_F(LoopTest, AReaderThatIsGoneDoesNotLeaveTheOutputForced) {
    auto sim = Sim({});
    ASSERT_EQ(Ctl({"-p", sim->devicePath(), "set", "out1_value=42"}).code, 0);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::write(in[1], "4\n20\n", 5), 5);
    ::close(in[1]);
    ::close(out[0]);  // nobody reads what the run prints
    const std::string device = sim->devicePath();
    const char* argv[] = {QX71CTL_PATH, "-p",       device.c_str(), "loop",        "out1", "--raw",
                          "0,4000",     "--expect", "4,20",         "--tolerance", "0.05", nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execv(QX71CTL_PATH, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    int status = 0;
    bool reaped = false;
    const bool ended =
        runUntil([&] { return reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Held(device, "out1_value"), "out1_value      42\n");
}

// Readings typed on a terminal while the results go to a file: each point is asked for where the
// person typing sees it, and the file holds only the results.
TEST_F(LoopTest, ATerminalIsAskedOnStandardErrorWhenTheResultsGoToAFile) {
    auto sim = Sim({});
    PtyPair terminal;
    const std::string results = path("results.txt"), asked = path("asked.txt");
    const std::string device = sim->devicePath();
    const char* argv[] = {QX71CTL_PATH, "-p",       device.c_str(), "loop",        "out1", "--raw",
                          "2000",       "--expect", "12",           "--tolerance", "0.05", nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY), 0);
        ::dup2(::open(results.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(asked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::execv(QX71CTL_PATH, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    const bool askedOnce = runUntil([&] { return Has(ReadAll(asked), "(expected 12 mA): "); }, 20s);
    if (!askedOnce) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(askedOnce) << ReadAll(asked) << ReadAll(results);
    ASSERT_TRUE(terminal.send({'1', '2', '.', '0', '1', '\n'}));
    int status = 0;
    bool reaped = false;
    const bool ended =
        runUntil([&] { return reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Has(ReadAll(asked), "point 1 of 1, raw 2000: the meter's reading in mA"))
        << ReadAll(asked);
    const std::string out = ReadAll(results);
    EXPECT_FALSE(Has(out, "the meter's reading")) << out;
    EXPECT_TRUE(
        Has(out, "out1 raw 2000  expected 12 mA  measured 12.01 mA  error +0.01 mA  PASS\n"))
        << out;
}

}  // namespace

// The audit log as qx71ctl leaves it: the built program against the simulator over pseudo-
// terminals, with XDG_STATE_HOME in a folder of the test's own. Real time, generous limits.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"

namespace {

// Empty pieces in the middle are kept, but getline gives none after a last separator: "a\n" yields
// one piece. A row whose last column is empty would therefore come out one value short, which the
// column check in rows() reports.
std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, at))
        out.push_back(piece);
    return out;
}

using Row = std::map<std::string, std::string>;

class AuditTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }
    // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
    // that returns one. The caller owns the simulator and has to keep it while the program talks
    // to it.
    std::unique_ptr<SimProcess> Sim(std::vector<std::string> options) {
        auto sim = std::make_unique<SimProcess>(std::move(options), SimProcess::kDeviceOnly);
        EXPECT_TRUE(sim->started()) << sim->error();
        return sim;
    }
    CtlRun Ctl(const std::vector<std::string>& args) { return RunCtl(args, dir_.path()); }
    // Lies below the test's own folder, which RunCtl is given for the run, so the rows come from
    // this test alone.
    std::string logPath() const { return path("qx71tool/audit.log"); }
    // The rows below the header, each as column -> value; every row has every column.
    std::vector<Row> rows() const {
        const auto lines = Split(ReadAll(logPath()), '\n');
        std::vector<Row> out;
        if (lines.empty())
            return out;
        const auto names = Split(lines[0], '\t');
        EXPECT_EQ(names.size(), 15u) << lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto values = Split(lines[i], '\t');
            EXPECT_EQ(values.size(), names.size()) << lines[i];
            Row row;
            // Stops at the shorter of the two lists. A malformed row fails the count above and
            // then lacks a column, and at() on that column throws instead of reading beyond the
            // end.
            for (std::size_t c = 0; c < names.size() && c < values.size(); ++c)
                row[names[c]] = values[c];
            out.push_back(row);
        }
        return out;
    }

    QTemporaryDir dir_;
};

TEST_F(AuditTest, SetDebugAndRawWritesEachLeaveOneLineWithTheModulesAnswer) {
    auto sim = Sim({"--id", "4660"});
    const std::string dev = sim->devicePath();
    ASSERT_EQ(Ctl({"-p", dev, "set", "offset1=1.5", "sensor=K"}).code, 0);
    ASSERT_EQ(Ctl({"-p", dev, "debug", "on"}).code, 0);
    // The text has no CRC: address 0x0199, value 0x000A. The module refuses it with exception 02,
    // and the refusal is logged like a write that was taken.
    EXPECT_EQ(Ctl({"-p", dev, "raw", "00 06 01 99 00 0A"}).code, 5);  // not a register
    ASSERT_EQ(Ctl({"-p", dev, "read", "offset1"}).code, 0);           // reads leave no line

    const auto r = rows();
    // Two rows from set, one from debug and one from raw. The later loop indexes the rows by
    // position, so the count has to be right first.
    ASSERT_EQ(r.size(), 4u) << ReadAll(logPath());
    // Each line names the unit and what the value was: set reads both before it writes; debug
    // mode and a register that is no parameter cannot be read.
    const struct {
        const char* parameter;
        const char* old;
        const char* value;
        const char* result;
    } expected[] = {
        {"offset1", "0.0 °C", "1.5 °C", "confirmed"},
        {"sensor", "PT100", "K", "confirmed"},
        {"debug", "-", "on", "confirmed"},
        {"register 0x0199", "-", "0x000A", "refused: exception 02"},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(expected[i].parameter);
        EXPECT_EQ(r[i].at("parameter"), expected[i].parameter);
        EXPECT_EQ(r[i].at("new"), expected[i].value);
        EXPECT_EQ(r[i].at("result"), expected[i].result);
        EXPECT_EQ(r[i].at("old"), expected[i].old);
        EXPECT_EQ(r[i].at("hardware"), "4660");
        EXPECT_EQ(r[i].at("program"), "qx71ctl");
        EXPECT_EQ(r[i].at("version"), QX71_VERSION);
        EXPECT_EQ(r[i].at("port"), dev);
        // No station option was given, and the log then names station 0.
        EXPECT_EQ(r[i].at("station"), "0");
        EXPECT_FALSE(r[i].at("user").empty());
        EXPECT_NE(r[i].at("time").find('T'), std::string::npos);
    }
}

TEST_F(AuditTest, ApplyLogsEachWriteWithTheAsFoundValueAndTheHardwareNumber) {
    auto sim = Sim({"--id", "4660"});
    const std::string dev = sim->devicePath(), profile = path("unit.qx71");
    ASSERT_EQ(Ctl({"-p", dev, "set", "offset1=0.5"}).code, 0);
    ASSERT_EQ(Ctl({"-p", dev, "save", profile}).code, 0);
    std::string text = ReadAll(profile);
    // 13 is the length of "offset1 = 0.5". If the profile lacked that text, find would give npos
    // and replace would throw, so a changed layout cannot go unnoticed.
    text.replace(text.find("offset1 = 0.5"), 13, "offset1 = -1.5");
    // The temporary stream is closed at the end of the statement, so the edited profile is on the
    // disk before the next run reads it.
    std::ofstream(profile, std::ios::trunc) << text;

    ASSERT_EQ(Ctl({"-p", dev, "apply", profile, "--dry-run"}).code, 0);  // nothing written
    const CtlRun apply = Ctl({"-p", dev, "apply", profile, "--operator", "Anna Berg"});
    ASSERT_EQ(apply.code, 0) << apply.err;

    const auto r = rows();
    // Row 0 is the set at the start and row 1 the apply. The dry run added none, and apply wrote
    // only offset1, the one setting that differs.
    ASSERT_EQ(r.size(), 2u) << ReadAll(logPath());
    EXPECT_EQ(r[1].at("parameter"), "offset1");
    EXPECT_EQ(r[1].at("old"), "0.5 °C");
    EXPECT_EQ(r[1].at("new"), "-1.5 °C");
    EXPECT_EQ(r[1].at("hardware"), "4660");
    EXPECT_EQ(r[1].at("result"), "confirmed");
    // Who did the work, and the certificate the write belongs to, as the run printed it.
    EXPECT_EQ(r[1].at("operator"), "Anna Berg");
    EXPECT_TRUE(r[1].at("certificate").starts_with("4660-")) << r[1].at("certificate");
    // The certificate number in the log has to be the one the user saw, so that a write can be
    // traced to its certificate.
    EXPECT_NE(apply.out.find("certificate " + r[1].at("certificate")), std::string::npos)
        << apply.out;
}

TEST_F(AuditTest, AWriteWithoutAValidReplyIsLoggedAsSuch) {
    auto sim = Sim({"--ignore-writes"});
    // With no retries the write is sent once. Its missing answer ends the run with code 3, yet the
    // row is still written, as the module may have taken the value.
    const CtlRun r = Ctl({"-p", sim->devicePath(), "--retries", "0", "set", "offset2=1.0"});
    EXPECT_EQ(r.code, 3) << r.err;
    const auto log = rows();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("parameter"), "offset2");
    EXPECT_EQ(log[0].at("result"), "no valid reply");
}

TEST_F(AuditTest, ALogThatCannotBeWrittenIsSaidOnceAndTheWritesAreMade) {
    // Opening a folder for appending fails whoever runs the test, which taking away write
    // permission would not ensure for root.
    std::filesystem::create_directories(logPath());  // a folder where the file should be
    auto sim = Sim({});
    const std::string dev = sim->devicePath();
    const CtlRun set = Ctl({"-p", dev, "set", "offset1=2.5", "offset2=-2.5"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "offset1         2.5 °C\noffset2         -2.5 °C\n");
    // Two writes are made and both fail to be logged, but the message comes once.
    EXPECT_EQ(Split(set.err, '\n').size(), 1u) << set.err;
    EXPECT_TRUE(set.err.starts_with("qx71ctl: cannot append to the audit log " + logPath()))
        << set.err;

    // Reads the values back from the module, since the output of set alone would not prove that
    // the writes arrived.
    const CtlRun back = Ctl({"-p", dev, "read", "offset1", "offset2"});
    EXPECT_EQ(back.out, "offset1         2.5 °C\noffset2         -2.5 °C\n");
}

}  // namespace

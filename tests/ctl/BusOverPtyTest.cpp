// Many units on one line: the built qx71ctl against the simulator, scanning station addresses.
// Real time, so every limit is generous and the test waits for the run to end, never for a time.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "SimProcess.h"

namespace {

// A unit at its own address is found there once, the addresses around it count as silent in
// the statistics, and station 0, which reaches the one module, is said to.
TEST(Scan, FindsAUnitAtItsOwnAddressOnceAndCountsTheSilentOnes) {
    QTemporaryDir dir;
    SimProcess sim({"--station", "17", "--id", "4301"}, SimProcess::kDeviceOnly);
    ASSERT_TRUE(sim.started()) << sim.error();
    const CtlRun r =
        RunCtl({"-p", sim.devicePath(), "scan", "--stations", "15-18,17", "--json"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = Json(r.out);
    const QJsonArray units = o["units"].toArray();
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units[0].toObject()["station"].toInt(), 17);
    EXPECT_EQ(units[0].toObject()["hw_id"].toInt(), 4301);
    EXPECT_EQ(units[0].toObject()["sensor"].toString(), "PT100");
    EXPECT_EQ(units[0].toObject()["line"].toString(), "9600 8N1");
    EXPECT_EQ(o["station0"].toString(), "one module");
    const QJsonObject stats = o["stats"].toObject();
    for (const char* silent : {"15", "16", "18"}) {
        const QJsonObject s = stats[silent].toObject();
        EXPECT_EQ(s["requests"].toInt(), 1) << silent << ": asked once, not twice";
        EXPECT_EQ(s["timeouts"].toInt(), 1) << silent;
        EXPECT_EQ(s["good"].toInt(), 0) << silent;
    }
    EXPECT_GE(stats["17"].toObject()["good"].toInt(), 1);
    EXPECT_EQ(stats["17"].toObject()["timeouts"].toInt(), 0);

    const CtlRun none = RunCtl({"-p", sim.devicePath(), "scan", "--stations", "1-3"}, dir.path());
    EXPECT_EQ(none.code, 3) << none.err;
    EXPECT_TRUE(Has(none.err, "no module answered at the stations asked")) << none.err;
    EXPECT_TRUE(Has(none.out, "3 silent stations")) << none.out;
}

// Four units at scattered addresses on one simulated bus: each found at its own address, station 0
// said to collide, and a command on station 0 advised to scan.
TEST(Scan, FindsEveryUnitOfABusAndSaysThatStationZeroCollides) {
    QTemporaryDir dir;
    SimProcess bus({"--unit", "--station 3 --id 4301", "--unit", "--station 17 --id 4302", "--unit",
                    "--station 120 --id 4303", "--unit", "--station 247 --id 4304"},
                   SimProcess::kDeviceOnly);
    ASSERT_TRUE(bus.started()) << bus.error();
    const CtlRun r =
        RunCtl({"-p", bus.devicePath(), "scan", "--stations", "1-4,16-18,119-121,247", "--json"},
               dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = Json(r.out);
    const QJsonArray units = o["units"].toArray();
    const std::vector<std::pair<int, int>> expected = {
        {3, 4301}, {17, 4302}, {120, 4303}, {247, 4304}};
    ASSERT_EQ(units.size(), static_cast<qsizetype>(expected.size())) << r.out;
    for (qsizetype i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].toObject()["station"].toInt(), expected[i].first);
        EXPECT_EQ(units[i].toObject()["hw_id"].toInt(), expected[i].second);
    }
    EXPECT_EQ(o["station0"].toString(), "collides");
    EXPECT_EQ(o["stats"].toObject()["0"].toObject()["bad_crc"].toInt(), 1);

    const CtlRun text =
        RunCtl({"-p", bus.devicePath(), "scan", "--stations", "2-3,17"}, dir.path());
    EXPECT_TRUE(Has(text.out, "several devices answer station 0 at once")) << text.out;
    const CtlRun read = RunCtl({"-p", bus.devicePath(), "read", "ch1"}, dir.path());
    EXPECT_EQ(read.code, 3) << read.out;
    EXPECT_TRUE(Has(read.err, "find them with qx71ctl scan and address one with -a N")) << read.err;
    const CtlRun one = RunCtl({"-p", bus.devicePath(), "-a", "17", "read", "hw_id"}, dir.path());
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(Has(one.out, "4302")) << one.out;
}

// Each unit of a bus read at its own address: a value shown for a station is that station's, a
// unit that stops answering is said and the others are read all the same, and the statistics
// count its timeouts.
TEST(ReadStations, EachUnitAtItsOwnAddressAndASilentOneSaid) {
    QTemporaryDir dir;
    const std::string gone = dir.path().toStdString() + "/gone";
    SimProcess bus({"--unit", "--station 3 --id 4301 --temp1 21.5", "--unit",
                    "--station 17 --id 4302 --silent-while " + gone, "--unit",
                    "--station 120 --id 4303 --temp1 -40.0"},
                   SimProcess::kDeviceOnly);
    ASSERT_TRUE(bus.started()) << bus.error();
    const std::vector<std::string> read = {"-p",         bus.devicePath(), "read",  "hw_id",
                                           "--stations", "3,17,120",       "--json"};
    CtlRun r = RunCtl(read, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonArray units = Json(r.out)["units"].toArray();
    ASSERT_EQ(units.size(), 3);
    const int ids[] = {4301, 4302, 4303};
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(units[i].toObject()["hw_id"].toInt(), ids[i]) << r.out;

    std::ofstream(gone) << "";
    r = RunCtl(read, dir.path());
    EXPECT_EQ(r.code, 3) << r.err;
    units = Json(r.out)["units"].toArray();
    ASSERT_EQ(units.size(), 3);
    EXPECT_EQ(units[0].toObject()["hw_id"].toInt(), 4301);
    EXPECT_TRUE(units[1].toObject().contains("error")) << r.out;
    EXPECT_FALSE(units[1].toObject().contains("hw_id")) << r.out;
    EXPECT_EQ(units[2].toObject()["hw_id"].toInt(), 4303);
    const QJsonObject stats = Json(r.out)["stats"].toObject();
    EXPECT_GE(stats["17"].toObject()["timeouts"].toInt(), 1);
    EXPECT_EQ(stats["17"].toObject()["good"].toInt(), 0);
    EXPECT_TRUE(Has(r.err, "from station 17")) << r.err;
}

// A faulty line loses no unit: a station that answered anything is asked again (with the link's
// own tries, once the line fell quiet) before it is passed over. Each reply sent twice, the
// second delaying the next answer past its timeout, lost every unit before.
TEST(Scan, AFaultyLineLosesNoUnit) {
    const std::vector<std::vector<std::string>> faults = {
        {"--twice"}, {"--split", "10"}, {"--echo"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.front());
        QTemporaryDir dir;
        std::vector<std::string> options = fault;
        options.insert(options.end(), {"--unit", "--station 3 --id 4301", "--unit",
                                       "--station 17 --id 4302 --delay 60"});
        SimProcess bus(options, SimProcess::kDeviceOnly);
        ASSERT_TRUE(bus.started()) << bus.error();
        const CtlRun r = RunCtl(
            {"-p", bus.devicePath(), "scan", "--stations", "2-4,16-18", "--json"}, dir.path());
        ASSERT_EQ(r.code, 0) << r.err;
        const QJsonArray units = Json(r.out)["units"].toArray();
        ASSERT_EQ(units.size(), 2) << r.out;
        EXPECT_EQ(units[0].toObject()["hw_id"].toInt(), 4301);
        EXPECT_EQ(units[1].toObject()["hw_id"].toInt(), 4302);
    }
}

}  // namespace

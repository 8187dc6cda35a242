// Many units on one line: the built qx71ctl against the simulator, scanning station addresses.
// Real time, so every limit is generous and the test waits for the run to end, never for a time.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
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

}  // namespace

// The network statistics window: when it gathers, what one report says about medians, maxima,
// round-trip jitter and prediction misses, and the windows that log nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "common/log.h"
#include "tests/support/engine_core.h"

namespace {

using dvxtest::Field;
using dvxtest::LastEvent;

// The fixture leaves an active client outside a demo, with a ten second window already begun and
// emptied. Samples fed in by a test are then the only ones in its report.
class NetStats : public testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Log_Init();
        // The levels are stored as bytes and written directly here, so the gate has to be worked
        // out again afterwards before debug events get through.
        std::memset(log_keep_levels, LOG_LEVEL_DEBUG, LOG_AREA_COUNT);
        Log_UpdateGate();
        CL_EnsureParseEntities(nullptr);
        // The report takes its map name from this path, cut down to "box".
        std::snprintf(CL_ConfigString(cl.caps.cs_models + 1), MAX_CS_CHARS, "maps/box.bsp");
        Cvar_FindOrCreate("perf_window", "10", 0);
        // The window is set explicitly because the case table below leaves it at "0" for whatever
        // runs next.
        Cvar_SetString("perf_window", "10");
        cls.state = CA_ACTIVE;
        cl.attractloop = 0;
        CL_NetStatsRun();   // the first frame starts the window
        CL_NetStatsReset();
        // Taken last, so the search for an event skips anything logged during the setup.
        since = Log_RecordCount();
    }
    void TearDown() override { cls.state = CA_DISCONNECTED; }
    unsigned since = 0;
};

TEST_F(NetStats, GathersOnlyWhileActiveOutsideDemosWithAWindowSet)
{
    EXPECT_TRUE(CL_NetStatsGathering());
    // Each row after the first changes a single condition, which shows that any one of them is
    // enough to stop the gathering.
    struct {
        int state;
        int attract;
        const char* window;
        bool gathering;
    } const cases[] = {
        {CA_ACTIVE, 0, "10", true}, {CA_CONNECTED, 0, "10", false}, {CA_ACTIVE, 1, "10", false},
        {CA_ACTIVE, 0, "0", false},
    };
    for (const auto& c : cases) {
        cls.state = c.state;
        cl.attractloop = c.attract;
        Cvar_SetString("perf_window", c.window);
        CL_NetStatsRun();
        EXPECT_EQ(CL_NetStatsGathering(), c.gathering) << c.state << " " << c.attract << " " << c.window;
    }
    cl.attractloop = 0;
}

TEST_F(NetStats, AReportGivesMediansMaximaJitterAndMisses)
{
    // Sorted, the gaps are 1, 3, 5, 9. Index 1 gives the median 3.0, where the mean would be 4.5.
    for (double gap : {5.0, 1.0, 3.0, 9.0}) CL_NetStatsSample(NS_CMD_GAP, gap);
    // The average is 15 and both samples lie 5 away from it, hence a jitter of 5.0.
    for (double rtt : {10.0, 20.0}) CL_NetStatsSample(NS_RTT, rtt);
    CL_NetStatsMiss(16);
    // Misses are passed in eighths of a unit, so the larger one is reported as 40 / 8 = 5.0.
    CL_NetStatsMiss(40);
    CL_NetStatsPacket(2, 12345);
    CL_NetStatsReport();
    std::string e = LastEvent("net.window ", since);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(Field(e, "cmd_gap_p50_ms"), "3.0") << "the element at (4 - 1) / 2 of the sorted samples";
    EXPECT_EQ(Field(e, "cmd_gap_max_ms"), "9.0");
    EXPECT_EQ(Field(e, "rtt_avg_ms"), "15.0");
    EXPECT_EQ(Field(e, "rtt_jitter_ms"), "5.0");
    EXPECT_EQ(Field(e, "rtt_max_ms"), "20");
    EXPECT_EQ(Field(e, "pred_misses"), "2");
    EXPECT_EQ(Field(e, "pred_miss_max"), "5.0");
    EXPECT_EQ(Field(e, "drops_in"), "2");
    EXPECT_EQ(Field(e, "sent_pps"), "0.0") << "accepted packets alone still make a report";
    EXPECT_EQ(Field(e, "map"), "box");
}

TEST_F(NetStats, AWindowWithoutTrafficLogsNothing)
{
    // A prediction miss is not traffic: with no packet or sample beside it, the window stays
    // silent.
    CL_NetStatsMiss(8);
    CL_NetStatsReport();
    EXPECT_EQ(LastEvent("net.window ", since), "");
    CL_NetStatsReset();
    EXPECT_EQ(CL_NetStatsView().misses, 0);
}

}  // namespace

// Performance window: when it measures, what one window reports, hitches, sample limits,
// resets and the rate warning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "common/perf.h"
#include "tests/support/engine_core.h"

namespace {

using dvxtest::Field;
using dvxtest::LastEvent;

// Starts each test with measuring off and the perf area kept only by the ring: its console level
// is warn and the file is off. Tests can therefore switch measuring on or off through
// log_keep_levels alone.
class PerfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Init();
        std::memset(log_keep_levels, LOG_LEVEL_DEBUG, LOG_AREA_COUNT);
        std::memset(log_console_levels, LOG_LEVEL_INFO, LOG_AREA_COUNT);
        log_console_levels[LOG_AREA_PERF] = LOG_LEVEL_WARN;
        std::memset(log_file_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
        Log_UpdateGate();
        // The counter hook is global and one test installs its own, so it is cleared before every
        // test.
        perf_counters = nullptr;
        Perf_FrameStartWith(0.0, 0.0f, 50.0f);   // off, so the next start begins a window
        // Lookups start from this record count, so events logged by earlier tests are not found.
        since = Log_RecordCount();
    }
    // One whole frame at now with the window settings given.
    void Frame(double now, float window = 1000.0f)
    {
        // All stamps carry the same time, so the work parts are zero and a frame lasts until the
        // next start. The default window of 1000 s is never reached by the tests that use it; they
        // call Perf_Report themselves.
        Perf_FrameStartWith(now, window, 50.0f);
        Perf_StampServerStart(now);
        Perf_StampClientStart(now);
        Perf_FrameEnd(now);
    }
    unsigned since = 0;
};

TEST_F(PerfTest, OffWithoutWindowOrPerfLevel)
{
    EXPECT_FALSE(Perf_FrameStartWith(1.0, 0.0f, 50.0f));
    EXPECT_FALSE(Perf_FrameStartWith(1.0, -5.0f, 50.0f));
    EXPECT_FALSE(Perf_Active());

    log_keep_levels[LOG_AREA_PERF] = LOG_LEVEL_WARN;   // console is already warn, file off
    Log_UpdateGate();
    // The starts span 49.5 s against a window of 1 s, so many reports would have been made if
    // measuring were on.
    for (int i = 0; i < 100; i++) EXPECT_FALSE(Perf_FrameStartWith(i * 0.5, 1.0f, 50.0f));
    EXPECT_EQ(LastEvent("perf.", since), "");

    log_keep_levels[LOG_AREA_PERF] = LOG_LEVEL_INFO;
    Log_UpdateGate();
    EXPECT_TRUE(Perf_FrameStartWith(60.0, 1.0f, 50.0f));
    EXPECT_TRUE(Perf_Active());
}

TEST_F(PerfTest, WindowReportsFrameStatistics)
{
    const double step = 1.0 / 32;   // 31.25 ms, exact in binary
    // 33 starts enclose 32 frames. The start at 11.0 completes the window and makes the report
    // before its own frame is counted.
    for (int i = 0; i <= 32; i++) Frame(10.0 + i * step, 1.0f);
    std::string e = LastEvent("perf.window ", since);
    ASSERT_NE(e, "");
    EXPECT_EQ(Field(e, "seconds"), "1.0");
    EXPECT_EQ(Field(e, "frames"), "32");
    EXPECT_EQ(Field(e, "fps"), "32.0");
    EXPECT_EQ(Field(e, "frame_ms"), "31.25");
    EXPECT_EQ(Field(e, "p50_ms"), "31.25");
    EXPECT_EQ(Field(e, "p99_ms"), "31.25");
    EXPECT_EQ(Field(e, "max_ms"), "31.25");
    EXPECT_EQ(Field(e, "hitches"), "0");
    EXPECT_EQ(Field(e, "hitch_ms"), "50");
    EXPECT_EQ(Field(e, "present_p50_ms"), "0.00");
    EXPECT_EQ(Field(e, "clock_rate"), "0.000");
    EXPECT_EQ(Field(e, "map"), "-");
    EXPECT_EQ(LastEvent("perf.rate", since), "");

    // The next window starts where the report was made.
    unsigned after = Log_RecordCount();
    // The start at 11.0 also opened this window, so the 32 starts up to 12.0 give 32 frames again
    // and no frame is lost between windows.
    for (int i = 33; i <= 64; i++) Frame(10.0 + i * step, 1.0f);
    EXPECT_EQ(Field(LastEvent("perf.window ", after), "frames"), "32");
}

TEST_F(PerfTest, HitchesCountFromTheThreshold)
{
    Frame(0.0);
    Frame(0.05);   // exactly 50 ms
    Frame(0.13);   // 80 ms
    Frame(0.14);
    // Four starts make three frames, of 50, 80 and 10 ms; the one begun at 0.14 is unfinished and
    // not counted. Two hitches show that a frame of exactly the threshold counts.
    Perf_Report(0.14);
    std::string e = LastEvent("perf.window ", since);
    EXPECT_EQ(Field(e, "hitches"), "2");
    EXPECT_EQ(Field(e, "max_ms"), "80.00");
    EXPECT_EQ(Field(e, "frames"), "3");
}

TEST_F(PerfTest, PercentilesUseTheFirstSamplesButRatesEveryFrame)
{
    double now = 0.0;
    Frame(now);
    for (int i = 0; i < 10000; i++) {
        // The quick frames fill the sample store and the slow ones come after it is full. 8192
        // frames of 1/1024 s make 8 s and the other 1808 of 1/8 s make 226 s. The percentile sees
        // only the quick ones (0.98 ms), while average and maximum include every frame.
        now += i < PERF_MAX_SAMPLES ? 1.0 / 1024 : 1.0 / 8;
        Frame(now);
    }
    Perf_Report(now);
    std::string e = LastEvent("perf.window ", since);
    EXPECT_EQ(Field(e, "frames"), "10000");
    EXPECT_EQ(Field(e, "frame_ms"), "23.40");   // (8 s + 226 s) / 10000 frames
    EXPECT_EQ(Field(e, "p99_ms"), "0.98");
    EXPECT_EQ(Field(e, "max_ms"), "125.00");
}

TEST_F(PerfTest, MapLoadResetHidesTheLoadingFrame)
{
    Frame(1.0);
    Frame(1.01);
    // The reset drops the 10 ms frame already measured and restarts at 3.5, so the two frames run
    // from 3.50 to 3.51 and on to 3.52. Without it the maximum would be about 2.5 s.
    Perf_ResetWindowAt(3.5);   // the map took 2.5 s to prepare
    Frame(3.51);
    Frame(3.52);
    Perf_Report(3.52);
    std::string e = LastEvent("perf.window ", since);
    EXPECT_EQ(Field(e, "frames"), "2");
    // These times are not exact in binary, so the limit leaves half a millisecond of room.
    EXPECT_LT(std::stod(Field(e, "max_ms")), 10.5);
}

TEST_F(PerfTest, TimeSplitPresentsAndPump)
{
    // Static because a lambda without captures, which the plain hook needs, can only use variables
    // of static duration.
    static perf_counters_t counters;
    // The totals start above zero, so the expected values come out only if the report uses
    // differences from the baseline.
    counters = {1000.0, 5, 1};
    perf_counters = [] { return counters; };
    double t = 0.0;
    Perf_FrameStartWith(t, 1000.0f, 50.0f);   // turns the window on, baselines taken
    for (int i = 1; i <= 4; i++) {
        t = i * 0.0625;
        Perf_FrameStartWith(t, 1000.0f, 50.0f);
        // Server time runs from here to the client stamp (15.625 ms) and client time from there to
        // the frame end (31.25 ms). Game and renderer time are taken out: 15.625 - 7.8125 gives
        // 7.81, and 31.25 - 3.90625 gives 27.34.
        Perf_StampServerStart(t);
        Perf_AddGameTime(0.0078125);                   // 7.8125 ms of the 15.625 ms server frame
        Perf_StampClientStart(t + 0.015625);
        Perf_AddRendererTime(0.00390625);              // 3.90625 ms of the 31.25 ms client frame
        Perf_AddPresent(t + 0.05);
        // The counters grow before Perf_FrameEnd, so the last frame's 4 ms belongs to it: the
        // maximum is 4 and the sum 1 + 2 + 3 + 4 = 10.
        counters.pump_us += i * 1000.0;               // 1, 2, 3, 4 ms of pumping
        counters.messages += i;
        counters.raw_messages += 2 * i;
        Perf_FrameEnd(t + 0.046875);
    }
    Perf_Report(t);
    std::string e = LastEvent("perf.window ", since);
    EXPECT_EQ(Field(e, "sv_ms"), "7.81");
    EXPECT_EQ(Field(e, "game_ms"), "7.81");
    EXPECT_EQ(Field(e, "cl_ms"), "27.34");
    EXPECT_EQ(Field(e, "ref_ms"), "3.91");
    EXPECT_EQ(Field(e, "present_p50_ms"), "62.50");   // the first present only starts the count
    EXPECT_EQ(Field(e, "pump_max_ms"), "4.00");
    EXPECT_EQ(Field(e, "pump_sum_ms"), "10.00");
    EXPECT_EQ(Field(e, "msgs_max"), "4");
    EXPECT_EQ(Field(e, "raw_msgs_max"), "8");
}

TEST_F(PerfTest, RateWarningOutsideTheBand)
{
    // The rate is the advance divided by the span. Ratios of 0.97 and 1.05 warn, 1.01 and 0.985 do
    // not, and either clock or commands is enough. A span of 999 ms gives no rate, however far off
    // it is.
    struct row_t {
        double clock_span, clock_advance, cmd_span, cmd_covered;
        bool warned;
    } rows[] = {
        {1000, 970, 1000, 1000, true},    // slow clock, commands fine
        {1000, 1000, 1000, 1050, true},   // clock fine, too many commands
        {1000, 1010, 2000, 1970, false},  // both inside the band
        {999, 500, 0, 0, false},          // under a second of clock: no rate
        {2000, 2100, 0, 0, true},
    };
    for (const row_t& row : rows) {
        // Switching off between rows makes the next start open a new window, so no spans carry
        // over from the row before.
        Perf_FrameStartWith(0.0, 0.0f, 50.0f);
        Frame(0.0);
        Frame(0.5);
        Perf_AddClockSpan(row.clock_span, row.clock_advance);
        Perf_AddCommandSpan(row.cmd_span, row.cmd_covered);
        unsigned before = Log_RecordCount();
        Perf_Report(0.5);
        std::string warning = LastEvent("perf.rate ", before);
        EXPECT_EQ(warning != "", row.warned) << row.clock_span << " " << row.clock_advance;
        if (row.warned) {
            EXPECT_EQ(Field(warning, "fps"), "2.0");
            // The length given is the clock span and not the 0.5 s that the window lasted.
            EXPECT_EQ(Field(warning, "seconds"), row.clock_span >= 2000 ? "2.0" : "1.0");
        }
    }
}

}  // namespace

// Performance window: the window record, its per-frame bookkeeping, its reset and the
// "perf.window" / "perf.rate" report.
#include "common/perf.h"

#include <algorithm>
#include <cmath>

#include "common/common.h"
#include "common/log.h"

// May be null; ReadCounters then supplies zeroed counters and the pump and message figures stay 0.
perf_counters_fn perf_counters;

namespace {

constexpr double rate_low = 0.98;    // clock or command rates outside this band are reported
constexpr double rate_high = 1.02;
// A shorter span gives no rate: Perf_Report sets it to 0, which OutsideBand takes as not measured.
constexpr double min_rate_span_ms = 1000.0;

// Units differ by field: stamps, intervals and sums are in seconds, the sample arrays in
// milliseconds and the pump figures in microseconds. Perf_Report converts them all to
// milliseconds.
struct perf_window_t {
    double start;
    double previous_frame;
    int frames;
    double interval_sum;
    double longest;
    int hitches;
    // Once full, further frames still count in frames, interval_sum, longest and hitches, but no
    // longer in the percentiles.
    float samples[PERF_MAX_SAMPLES];
    int sample_count;
    float presents[PERF_MAX_SAMPLES];
    int present_count;
    double previous_present;
    double server_sum, game_sum, client_sum, renderer_sum;
    double pump_baseline_us, pump_sum_us, pump_max_us;
    unsigned message_baseline, message_max;
    unsigned raw_baseline, raw_max;
    double server_start, client_start;
    // Supplied for the current frame, moved into the sums at its end.
    double frame_game, frame_renderer;
    double clock_span_ms, clock_advance_ms, command_span_ms, command_covered_ms;
};

perf_window_t window;
bool was_on;
float hitch_threshold_ms = 50.0f;

perf_counters_t ReadCounters() { return perf_counters ? perf_counters() : perf_counters_t{}; }

cvar_t* FindCvar(const char* name) { return Cvar_Lookup(name); }

// Expects ascending order and rounds the index down: for 10 samples the 95th percentile is index 9
// * 95 / 100 = 8, the second largest.
float Percentile(const float* sorted, int count, int percent)
{
    if (count <= 0) return 0.0f;
    return sorted[(count - 1) * percent / 100];
}

bool OutsideBand(double rate) { return rate != 0.0 && (rate < rate_low || rate > rate_high); }

}  // namespace

bool Perf_Active() { return was_on; }

void Perf_ResetWindow() { Perf_ResetWindowAt(Log_Seconds()); }

// Leaves the start stamps and the frame_game and frame_renderer values alone, because they belong
// to the frame in progress and Perf_FrameEnd still needs them.
void Perf_ResetWindowAt(double now)
{
    window.start = window.previous_frame = now;
    window.frames = 0;
    window.interval_sum = window.longest = 0.0;
    window.hitches = 0;
    window.sample_count = window.present_count = 0;
    window.previous_present = 0.0;
    window.server_sum = window.game_sum = window.client_sum = window.renderer_sum = 0.0;
    window.pump_sum_us = window.pump_max_us = 0.0;
    window.message_max = window.raw_max = 0;
    window.clock_span_ms = window.clock_advance_ms = window.command_span_ms = window.command_covered_ms = 0.0;
    perf_counters_t c = ReadCounters();
    window.pump_baseline_us = c.pump_us;
    window.message_baseline = c.messages;
    window.raw_baseline = c.raw_messages;
}

bool Perf_FrameStart(double now)
{
    cvar_t* length = FindCvar("perf_window");
    cvar_t* hitch = FindCvar("perf_hitch_ms");
    // Without a perf_window cvar the length is 0, which keeps measuring off.
    return Perf_FrameStartWith(now, length ? length->value : 0.0f, hitch ? hitch->value : 50.0f);
}

bool Perf_FrameStartWith(double now, float window_seconds, float hitch_ms)
{
    const bool on = window_seconds > 0.0f && Log_Passes(LOG_AREA_PERF, LOG_LEVEL_INFO);
    hitch_threshold_ms = hitch_ms;
    if (!on) {
        was_on = false;   // the state stays as it is until the window turns on again
        return false;
    }
    // The first frame after turning on only opens the window: previous_frame is stale here, and an
    // interval from it would count the whole time off as one frame.
    if (!was_on) {
        was_on = true;
        Perf_ResetWindowAt(now);
        return true;
    }
    // Runs from one frame start to the next, so it measures the frame that has just ended.
    const double interval = now - window.previous_frame;
    window.previous_frame = now;
    window.frames++;
    window.interval_sum += interval;
    window.longest = std::max(window.longest, interval);
    if (interval * 1000.0 >= hitch_ms) window.hitches++;
    if (window.sample_count < PERF_MAX_SAMPLES) window.samples[window.sample_count++] = static_cast<float>(interval * 1000.0);
    if (now - window.start >= window_seconds) {
        // Perf_ResetWindowAt reads the counters afresh, which would lose whatever they gained
        // since the last Perf_FrameEnd. Putting the old baselines back lets the next Perf_FrameEnd
        // count it.
        const double pump = window.pump_baseline_us;
        const unsigned messages = window.message_baseline;
        const unsigned raw = window.raw_baseline;
        Perf_Report(now);
        Perf_ResetWindowAt(now);
        // This frame's pump work belongs to the new window.
        window.pump_baseline_us = pump;
        window.message_baseline = messages;
        window.raw_baseline = raw;
    }
    return true;
}

void Perf_StampServerStart(double now) { window.server_start = now; }
void Perf_StampClientStart(double now) { window.client_start = now; }

void Perf_FrameEnd(double now)
{
    // Needs both stamps from this frame, server first: server time runs up to the client stamp,
    // and client time from there to now.
    window.client_sum += now - window.client_start;
    window.server_sum += window.client_start - window.server_start;
    window.game_sum += window.frame_game;
    window.renderer_sum += window.frame_renderer;
    // Cleared here and not at the window reset, so each frame's additions enter the sums exactly
    // once.
    window.frame_game = window.frame_renderer = 0.0;

    perf_counters_t c = ReadCounters();
    // The difference of unsigned counters stays right when the counter wraps. Moving the baseline
    // each frame makes this the largest count in one frame, not a total.
    window.message_max = std::max(window.message_max, c.messages - window.message_baseline);
    window.message_baseline = c.messages;
    window.raw_max = std::max(window.raw_max, c.raw_messages - window.raw_baseline);
    window.raw_baseline = c.raw_messages;
    const double pump = c.pump_us - window.pump_baseline_us;
    window.pump_baseline_us = c.pump_us;
    window.pump_sum_us += pump;
    window.pump_max_us = std::max(window.pump_max_us, pump);
}

// Adds up, so it may be called several times within a frame.
void Perf_AddGameTime(double seconds) { window.frame_game += seconds; }
void Perf_AddRendererTime(double seconds) { window.frame_renderer += seconds; }

void Perf_AddPresent(double now)
{
    // The first present after a reset only sets the stamp, since previous_present is 0 then; the
    // gap across two windows is not sampled.
    if (window.previous_present > 0.0 && window.present_count < PERF_MAX_SAMPLES)
        window.presents[window.present_count++] = static_cast<float>((now - window.previous_present) * 1000.0);
    window.previous_present = now;
}

void Perf_AddClockSpan(double real_ms, double advance_ms)
{
    window.clock_span_ms += real_ms;
    window.clock_advance_ms += advance_ms;
}

void Perf_AddCommandSpan(double real_ms, double covered_ms)
{
    window.command_span_ms += real_ms;
    window.command_covered_ms += covered_ms;
}

void Perf_Report(double now)
{
    const double seconds = now - window.start;
    const double clock_rate =
        window.clock_span_ms >= min_rate_span_ms ? window.clock_advance_ms / window.clock_span_ms : 0.0;
    const double cmd_rate =
        window.command_span_ms >= min_rate_span_ms ? window.command_covered_ms / window.command_span_ms : 0.0;
    // Guards the divisions by seconds and frames below; an empty window reports nothing.
    if (window.frames <= 0 || seconds <= 0.0) return;

    // Sorts the window's own arrays in place, so the order in time is lost. Perf_FrameStartWith
    // resets the window right afterwards.
    std::sort(window.samples, window.samples + window.sample_count);
    std::sort(window.presents, window.presents + window.present_count);
    const double frames = window.frames;
    const double fps = frames / seconds;

    if (Log_Passes(LOG_AREA_PERF, LOG_LEVEL_INFO)) {
        cvar_t* map = FindCvar("mapname");
        const char* map_text = map && map->string && map->string[0] ? Log_QuoteText(map->string) : "-";
        // Game time is taken out of server time and renderer time out of client time, so the parts
        // do not overlap: over 100 frames, 0.5 s of server time with 0.3 s of game time gives
        // sv_ms 2.00 and game_ms 3.00.
        Log_Event(LOG_AREA_PERF, LOG_LEVEL_INFO, "perf.window",
                  "seconds=%.1f frames=%d fps=%.1f frame_ms=%.2f p50_ms=%.2f p95_ms=%.2f p99_ms=%.2f max_ms=%.2f "
                  "hitches=%d hitch_ms=%d sv_ms=%.2f game_ms=%.2f cl_ms=%.2f ref_ms=%.2f present_p50_ms=%.2f "
                  "present_p95_ms=%.2f present_p99_ms=%.2f clock_rate=%.3f cmd_rate=%.3f pump_max_ms=%.2f "
                  "pump_sum_ms=%.2f msgs_max=%u raw_msgs_max=%u map=%s",
                  seconds, window.frames, fps, window.interval_sum * 1000.0 / frames,
                  Percentile(window.samples, window.sample_count, 50),
                  Percentile(window.samples, window.sample_count, 95),
                  Percentile(window.samples, window.sample_count, 99), window.longest * 1000.0, window.hitches,
                  static_cast<int>(hitch_threshold_ms), (window.server_sum - window.game_sum) * 1000.0 / frames,
                  window.game_sum * 1000.0 / frames, (window.client_sum - window.renderer_sum) * 1000.0 / frames,
                  window.renderer_sum * 1000.0 / frames, Percentile(window.presents, window.present_count, 50),
                  Percentile(window.presents, window.present_count, 95),
                  Percentile(window.presents, window.present_count, 99), clock_rate, cmd_rate,
                  window.pump_max_us / 1000.0, window.pump_sum_us / 1000.0, window.message_max, window.raw_max,
                  map_text);
    }
    // One rate outside the band is enough: 970 ms of clock advance over a 1000 ms span gives
    // 0.970, below 0.98. A rate of 0 from too short a span does not trigger it.
    if ((OutsideBand(clock_rate) || OutsideBand(cmd_rate)) && Log_Passes(LOG_AREA_PERF, LOG_LEVEL_WARN))
        Log_Event(LOG_AREA_PERF, LOG_LEVEL_WARN, "perf.rate", "clock_rate=%.3f cmd_rate=%.3f seconds=%.1f fps=%.1f",
                  clock_rate, cmd_rate, window.clock_span_ms / 1000.0, fps);
}

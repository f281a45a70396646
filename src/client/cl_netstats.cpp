// Two measuring tools: the lag trace (every engine frame's stage times and what it carried,
// plus timed events, written as two CSV files when it ends) and the network statistics window
// (packet rates, command gaps, acknowledgement delays, round trips, drops, prediction misses
// and shot delays, logged as one net.window event per window). Owns both records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "common/files.h"
#include "common/log.h"
#include "common/perf.h"
#include "sys/sys.h"

namespace {
// ---------------------------------------------------------------------------------------
// Lag trace

constexpr int kLagMaxFrames = 1000000;
// Once the event table is full, further events are dropped, though sound loads still add to their
// frame's totals.
constexpr int kLagMaxEvents = 20000;
constexpr int kDemoEndActiveFrames = 100;   // a trace over this many active frames ...
constexpr int kDemoEndIdleFrames = 30;      // ... ends after this many frames not active

// One row of the frame file. Times in double are milliseconds on the CL_PerfNowMs clock. The
// record starts zeroed, so a stage that was not reached reads 0; present at 0 means that the frame
// showed no picture.
struct lag_frame_t {
    double t0, sv_end, cl_start, cl_net, cl_prep, cl_scr, cl_snd, t1;
    float game_ms;
    int msec, ran, state, framecount, cl_time, snd_loads, ents;
    float snd_load_ms, msg_ms, late_ms;
    int waited, sent, pend_ms, cmd_msec, clamp;
    float time_frac, lerp, yaw, pitch;
    float org[3];
    float slew_ms, clock_err_ms;
    int snapshot, resync;
    double swap_start, present;
    double s0, s1, s2, s3;
    float pump2_ms;
    int msgs, raw_msgs, move_msgs, key_msgs;
};

// frame is the index of the row in the frame file. Longer texts are cut to 7 characters of kind
// and 63 of name.
struct lag_event_t {
    double time;
    int frame;
    float ms;
    char kind[8];
    char name[64];
};

// current is filled in during the frame and copied into frames at its end. The two arrays exist
// from the start of a trace until its dump, and count is both the number of finished rows and the
// index of the one in progress.
struct lag_trace_t {
    std::unique_ptr<lag_frame_t[]> frames;
    std::unique_ptr<lag_event_t[]> events;
    int capacity;
    int count;
    int event_count;
    bool running;
    lag_frame_t current;
    int active_frames;
    int idle_run;
    unsigned last_messages;
    double pump_at_start_us;
};
lag_trace_t lag;
cvar_t* cl_lagtrace;

// Without a counter source this gives zeros, so the differences taken from it are zero as well.
perf_counters_t Counters() { return perf_counters ? perf_counters() : perf_counters_t{}; }

void FreeTrace()
{
    lag.frames.reset();
    lag.events.reset();
    lag.capacity = lag.count = lag.event_count = 0;
    lag.active_frames = lag.idle_run = 0;
    lag.running = false;
}

void LagDump_f() { CL_LagTraceDump("cl_lagdump"); }

// One correction is enough for the difference of two angles within -180 to 180: from 179 to -179
// is -358, which becomes 2.
float Wrap180(float a)
{
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
}

// Durations and changes are worked out here from the raw stamps, so recording stays cheap. The
// first row has no predecessor and gets 0 for its period, turn and distance.
void WriteFrames(const char* path)
{
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    std::fputs("frame,t0_ms,t1_ms,period_ms,work_ms,msec,ran,state,framecount,cl_time,sv_ms,game_ms,net_ms,prep_ms,"
               "scr_ms,snd_ms,tail_ms,ents,snd_loads,snd_load_ms,msg_ms,late_ms,waited,sent,pend_ms,cmd_msec,"
               "time_frac,lerp,clamp,yaw,pitch,dyaw,org_x,org_y,org_z,dorg,slew_ms,snapshot,clock_err_ms,resync,"
               "swap_ms,t_present_ms,present_period_ms,post_ms,pump_ms,wait_ms,pre_ms,pump2_ms,msgs,raw_msgs,"
               "move_msgs,key_msgs\n",
               f);
    double last_present = 0;
    for (int i = 0; i < lag.count; i++) {
        const lag_frame_t& r = lag.frames[static_cast<size_t>(i)];
        const lag_frame_t* p = i > 0 ? &lag.frames[static_cast<size_t>(i - 1)] : nullptr;
        double period = p ? r.t0 - p->t0 : 0, work = r.t1 - r.t0, sv = r.sv_end - r.t0;
        // Each client stage is the gap from the stamp before it, so a frame that ran needs its
        // stamps in order. A frame that did not run gets literal zeros for those five columns;
        // both forms write 23 columns, which keeps the shared rest of the row aligned with the
        // header.
        if (r.ran)
            std::fprintf(f, "%i,%.4f,%.4f,%.4f,%.4f,%i,1,%i,%i,%i,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%i,%i,%.4f,%.4f,%.4f,%i",
                         i, r.t0, r.t1, period, work, r.msec, r.state, r.framecount, r.cl_time, sv,
                         static_cast<double>(r.game_ms), r.cl_net - r.cl_start, r.cl_prep - r.cl_net,
                         r.cl_scr - r.cl_prep, r.cl_snd - r.cl_scr, r.t1 - r.cl_snd, r.ents, r.snd_loads,
                         static_cast<double>(r.snd_load_ms), static_cast<double>(r.msg_ms),
                         static_cast<double>(r.late_ms), r.waited);
        else
            std::fprintf(f, "%i,%.4f,%.4f,%.4f,%.4f,%i,0,%i,%i,%i,%.4f,%.4f,0,0,0,0,0,%i,%i,%.4f,%.4f,%.4f,%i", i, r.t0,
                         r.t1, period, work, r.msec, r.state, r.framecount, r.cl_time, sv,
                         static_cast<double>(r.game_ms), r.ents, r.snd_loads, static_cast<double>(r.snd_load_ms),
                         static_cast<double>(r.msg_ms), static_cast<double>(r.late_ms), r.waited);
        float dyaw = p ? Wrap180(r.yaw - p->yaw) : 0;
        double dorg = 0;
        if (p) {
            double dx = r.org[0] - p->org[0], dy = r.org[1] - p->org[1], dz = r.org[2] - p->org[2];
            dorg = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        std::fprintf(f, ",%i,%i,%i,%.4f,%.4f,%i,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.4f", r.sent, r.pend_ms, r.cmd_msec,
                     static_cast<double>(r.time_frac), static_cast<double>(r.lerp), r.clamp,
                     static_cast<double>(r.yaw), static_cast<double>(r.pitch), static_cast<double>(dyaw),
                     static_cast<double>(r.org[0]), static_cast<double>(r.org[1]), static_cast<double>(r.org[2]),
                     dorg);
        double swap = r.present != 0 ? r.present - r.swap_start : 0;
        // The period is counted from the last frame that presented, not from the previous row:
        // pictures at 100 and 116 ms with an empty frame between them give 16.
        double present_period = r.present != 0 && last_present != 0 ? r.present - last_present : 0;
        if (r.present != 0) last_present = r.present;
        std::fprintf(f, ",%.4f,%i,%.4f,%i,%.4f,%.4f,%.4f", static_cast<double>(r.slew_ms), r.snapshot,
                     static_cast<double>(r.clock_err_ms), r.resync, swap, r.present, present_period);
        // These columns cover the time between frames. With s0 10, s1 12, s2 13, s3 17 and t0
        // 17.5, the pump took 1 ms, the wait is 2 + 4 = 6 ms and the lead-in is 0.5 ms. post is
        // what passed between the previous frame's end and this loop's start.
        double post = p ? r.s0 - p->t1 : 0;
        std::fprintf(f, ",%.4f,%.4f,%.4f,%.4f,%.4f,%i,%i,%i,%i\n", post, r.s2 - r.s1, (r.s1 - r.s0) + (r.s3 - r.s2),
                     r.t0 - r.s3, static_cast<double>(r.pump2_ms), r.msgs, r.raw_msgs, r.move_msgs, r.key_msgs);
    }
    std::fclose(f);
}

void WriteEvents(const char* path)
{
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    std::fputs("t_ms,frame,kind,ms,name\n", f);
    for (int i = 0; i < lag.event_count; i++) {
        const lag_event_t& e = lag.events[static_cast<size_t>(i)];
        std::fprintf(f, "%.4f,%i,%s,%.4f,%s\n", e.time, e.frame, e.kind, static_cast<double>(e.ms), e.name);
    }
    std::fclose(f);
}

// ---------------------------------------------------------------------------------------
// Network statistics window

constexpr int kMaxSamples = 4096;

// Samples are kept for the median up to kMaxSamples, while count, the sums and max go on past
// that. max starts at 0.
struct sample_block_t {
    float samples[kMaxSamples];
    int stored;
    long long count;
    double sum, sum_squares, max;
};

// The state of one window. Zero in last_send means no command sent yet, and -1 in await_frame
// means no server frame is waiting to be acknowledged.
struct netstats_t {
    bool running;
    double window_start;   // seconds
    sample_block_t blocks[NS_BLOCKS];
    int sent, accepted, drops;
    double idle_ms;
    int misses, miss_max;
    double last_send;
    int await_frame;
    double await_time;
    double last_ack_delay, last_rtt;
    bool shot_pending;
    double shot_time;
    // send_time and send_sequence form a ring indexed by the low bits of the command sequence. The
    // stored sequence tells whether a slot still belongs to the command being looked up.
    double send_time[CMD_BACKUP];
    int send_sequence[CMD_BACKUP];
};
netstats_t ns;

double NowSeconds() { return CL_PerfNowMs() * 0.001; }

// Sorts the samples in place, which is harmless as nothing uses their order. For an even number it
// takes the lower middle one: 4 samples give index 1, 5 give index 2.
double Median(sample_block_t& b)
{
    if (b.stored == 0) return 0;
    std::qsort(b.samples, static_cast<size_t>(b.stored), sizeof(float), CL_CompareFloats);
    return b.samples[(b.stored - 1) / 2];
}

// The map model's name without "maps/" and ".bsp", "-" when none.
std::string MapShortName()
{
    std::string name = CL_ConfigString(cl.caps.cs_models + 1);
    if (name.rfind("maps/", 0) == 0) name.erase(0, 5);
    // The length test keeps the pointer inside the string and leaves a bare ".bsp" alone.
    // "maps/q2dm1.bsp" ends up as "q2dm1".
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".bsp") == 0) name.resize(name.size() - 4);
    if (name.size() > 63) name.resize(63);
    return name.empty() ? "-" : name;
}
}  // namespace

double CL_PerfNowMs() { return Sys_Microseconds() * 0.001; }

// ---------------------------------------------------------------------------------------
// Lag trace

// At every client start: the cvar and the command are the core's, and a core restart drops both.
void CL_LagTraceShutdown() { cl_lagtrace = nullptr; }

void CL_LagTraceStartup()
{
    // A trace still held from before the restart is discarded without being written.
    FreeTrace();
    cl_lagtrace = Cvar_FindOrCreate("cl_lagtrace", "0", 0);
    Cmd_AddCommand("cl_lagdump", LagDump_f);
}

// Opens the frame's record, starting a trace first if cl_lagtrace asks for one. The cvar's value
// is the number of frames to hold, limited to kLagMaxFrames. Call it before the other stamps of
// the frame, since it wipes the current record.
void CL_LagTraceFrame(int msec, const cl_loop_stamps_t& loop)
{
    if (!cl_lagtrace) return;   // the client has not started
    if (!lag.running) {
        if (cl_lagtrace->value < 1 || lag.frames) return;
        int capacity = cl_lagtrace->value > kLagMaxFrames ? kLagMaxFrames : static_cast<int>(cl_lagtrace->value);
        lag.frames.reset(new (std::nothrow) lag_frame_t[static_cast<size_t>(capacity)]());
        lag.events.reset(new (std::nothrow) lag_event_t[kLagMaxEvents]());
        // If either array is missing both are freed, and the cvar goes back to 0 so that the
        // allocation is not tried again on each frame.
        if (!lag.frames || !lag.events) {
            FreeTrace();
            Com_PrintMessage("dvlag: no memory for a trace of %i frames\n", capacity);
            Cvar_SetString("cl_lagtrace", "0");
            return;
        }
        lag.capacity = capacity;
        lag.count = lag.event_count = 0;
        lag.active_frames = lag.idle_run = 0;
        // A baseline, so the first row does not count messages from before the trace.
        lag.last_messages = Counters().messages;
        lag.running = true;
        Com_PrintMessage("dvlag: engine trace of up to %i frames\n", capacity);
    }
    lag.current = lag_frame_t{};
    lag_frame_t& r = lag.current;
    r.t0 = CL_PerfNowMs();
    r.msec = msec;
    r.s0 = loop.loop_start_ms;
    r.s1 = loop.pump_start_ms;
    r.s2 = loop.pump_end_ms;
    r.s3 = loop.frame_start_ms;
    r.msg_ms = static_cast<float>(loop.msg_ms);
    r.late_ms = static_cast<float>(loop.late_ms);
    r.waited = loop.waited;
    // Kept so that CL_LagTraceFrameEnd can tell how much pumping happened inside the frame, apart
    // from the loop's own pump between s1 and s2.
    lag.pump_at_start_us = Counters().pump_us;
}

void CL_LagTraceServerEnd()
{
    if (lag.running) lag.current.sv_end = CL_PerfNowMs();
}

void CL_LagTraceStamp(lag_stamp_t which)
{
    if (!lag.running) return;
    double now = CL_PerfNowMs();
    lag_frame_t& r = lag.current;
    switch (which) {
    case LAG_CL_START:
        r.cl_start = now;
        // This stamp is what marks the client as having run, and so selects the full row in
        // WriteFrames.
        r.ran = 1;
        break;
    case LAG_CL_NET: r.cl_net = now; break;
    case LAG_CL_PREP: r.cl_prep = now; break;
    case LAG_CL_SCR: r.cl_scr = now; break;
    case LAG_CL_SND: r.cl_snd = now; break;
    }
}

void CL_LagTraceMove(int sent, int pend_ms, int cmd_msec)
{
    if (!lag.running) return;
    lag.current.sent = sent;
    lag.current.pend_ms = pend_ms;
    lag.current.cmd_msec = cmd_msec;
}

void CL_LagTracePresent(double start_ms, double end_ms)
{
    if (!lag.running) return;
    lag.current.swap_start = start_ms;
    lag.current.present = end_ms;
}

void CL_LagTraceFrameEnd(unsigned game_ms)
{
    if (!lag.running) return;
    lag_frame_t& r = lag.current;
    // The end time is taken before the bookkeeping below, so that work is not counted in the
    // frame.
    r.t1 = CL_PerfNowMs();
    r.framecount = cls.framecount;
    r.game_ms = static_cast<float>(game_ms);
    r.cl_time = cl_time;
    r.state = cls.state;
    perf_counters_t c = Counters();
    // The baseline moves at each frame end, so messages handled between two frames count toward
    // the later one.
    r.msgs = static_cast<int>(c.messages - lag.last_messages);
    lag.last_messages = c.messages;
    r.pump2_ms = static_cast<float>((c.pump_us - lag.pump_at_start_us) * 0.001);
    r.time_frac = cl.clock_correction;
    bool active = cls.state == CA_ACTIVE;
    if (active) {
        r.ents = cl.frame.num_entities;
        r.yaw = cl.predicted_angles[1];
        r.pitch = cl.predicted_angles[0];
        // The origin is in eighths of a unit: 4096 is 512.
        for (int i = 0; i < 3; i++) r.org[i] = static_cast<float>(cl.frame.origin32[i]) * 0.125f;
    }
    // There is room for this row because a trace that reaches its capacity is dumped further down,
    // in the same call.
    lag.frames[static_cast<size_t>(lag.count++)] = r;
    // A frame in which the client did not run counts as idle even while connected and active. One
    // active frame that ran starts the idle run over.
    if (r.ran && active) {
        lag.active_frames++;
        lag.idle_run = 0;
    } else {
        lag.idle_run++;
    }
    // The demo rule needs enough active frames in total and then an unbroken idle run, so a trace
    // begun in the menu is not cut short before play starts. Setting the cvar below 1 ends the
    // trace early and still writes what was recorded.
    if (lag.count >= lag.capacity)
        CL_LagTraceDump("buffer full");
    else if (lag.active_frames >= kDemoEndActiveFrames && lag.idle_run >= kDemoEndIdleFrames)
        CL_LagTraceDump("demo ended");
    else if (cl_lagtrace->value < 1)
        CL_LagTraceDump("cl_lagtrace 0");
}

// Ends the trace, whether called by a limit or by the console command. With no finished frames it
// frees the memory without writing files, and with no trace at all it does nothing.
void CL_LagTraceDump(const char* reason)
{
    bool had = lag.running || lag.frames;
    lag.running = false;
    if (had && lag.count > 0) {
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof path, "%s/dvlag_eng.csv", FS_GameDirName());
        WriteFrames(path);
        Com_sprintf(path, sizeof path, "%s/dvlag_eng_events.csv", FS_GameDirName());
        WriteEvents(path);
        Com_PrintMessage("DVLAG_ENG_DONE %i frames, %i events (%s)\n", lag.count, lag.event_count, reason);
    }
    if (had) {
        FreeTrace();
        // Left at its old value, the cvar would start a new trace on the next frame.
        if (cl_lagtrace) Cvar_SetString("cl_lagtrace", "0");
    }
}

bool CL_LagTraceRunning() { return lag.running; }

void CL_LagTraceEvent(const char* kind, const char* name, float ms)
{
    if (!lag.running) return;
    // The totals are added ahead of the table limit, so the sound columns stay complete after
    // events stop being stored.
    if (std::strcmp(kind, "sound") == 0) {
        lag.current.snd_loads++;
        lag.current.snd_load_ms += ms;
    }
    if (lag.event_count >= kLagMaxEvents) return;
    lag_event_t& e = lag.events[static_cast<size_t>(lag.event_count++)];
    e.time = CL_PerfNowMs();
    // count is the index that the frame in progress will get when it ends.
    e.frame = lag.count;
    e.ms = ms;
    Com_sprintf(e.kind, sizeof e.kind, "%s", kind);
    Com_sprintf(e.name, sizeof e.name, "%s", name);
}

// ---------------------------------------------------------------------------------------
// Network statistics window

int CL_CompareFloats(const void* a, const void* b)
{
    float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool CL_NetStatsGathering() { return ns.running; }

void CL_NetStatsSample(int block, double value)
{
    if (block < 0 || block >= NS_BLOCKS) return;
    sample_block_t& b = ns.blocks[block];
    if (b.stored < kMaxSamples) b.samples[b.stored++] = static_cast<float>(value);
    b.count++;
    b.sum += value;
    b.sum_squares += value * value;
    if (value > b.max) b.max = value;
}

// Starts a new window but keeps the running flag. A pending shot, an awaited frame and commands
// still in flight are forgotten. Sequences are set to -1 because a zeroed slot would match command
// 0.
void CL_NetStatsReset()
{
    bool running = ns.running;
    ns = netstats_t{};
    ns.running = running;
    ns.window_start = NowSeconds();
    ns.await_frame = -1;
    for (int& s : ns.send_sequence) s = -1;
}

// Called regularly, it opens, closes and rolls over the window. When a condition fails, gathering
// stops and the unfinished window is not reported.
void CL_NetStatsRun()
{
    cvar_t* window = Cvar_Lookup("perf_window");
    bool on = window && window->value > 0 && cls.state == CA_ACTIVE && !cl.attractloop &&
              Log_Passes(LOG_AREA_PERF, LOG_LEVEL_INFO);
    if (!on) {
        ns.running = false;
        return;
    }
    if (!ns.running) {
        // Set before the reset, which carries the flag over.
        ns.running = true;
        CL_NetStatsReset();
        return;
    }
    if (NowSeconds() - ns.window_start >= window->value) {
        // The report reads the counts that the reset clears, so it has to come first.
        CL_NetStatsReport();
        CL_NetStatsReset();
    }
}

// Without force, the time of the earliest press waiting for its shot is kept; with force the clock
// starts again from now.
void CL_NetStatsKeyTime(int force)
{
    if (!ns.running) return;
    if (!force && ns.shot_pending) return;
    ns.shot_time = NowSeconds();
    ns.shot_pending = true;
}

void CL_NetStatsMoveSent(int sequence, int frame_sent, bool attack, int early)
{
    if (!ns.running) return;
    double now = NowSeconds();
    // The mask picks the slot and relies on CMD_BACKUP being a power of two; if it were 64,
    // sequence 130 would use slot 2.
    int slot = sequence & (CMD_BACKUP - 1);
    ns.send_time[slot] = now;
    ns.send_sequence[slot] = sequence;
    if (ns.last_send > 0) CL_NetStatsSample(NS_CMD_GAP, (now - ns.last_send) * 1000.0);
    ns.last_send = now;
    ns.sent++;
    // The delay runs from the server frame's arrival to the first command that names it. Clearing
    // await_frame keeps later commands naming the same frame from being counted.
    if (ns.await_frame >= 0 && frame_sent == ns.await_frame) {
        ns.last_ack_delay = (now - ns.await_time) * 1000.0;
        CL_NetStatsSample(NS_ACK_DELAY, ns.last_ack_delay);
        ns.await_frame = -1;
    }
    // A shot is timed from the key press to the first command sent with attack set, which clears
    // the pending mark.
    if (ns.shot_pending && attack) {
        double delay = (now - ns.shot_time) * 1000.0;
        CL_NetStatsSample(NS_SHOT, delay);
        ns.shot_pending = false;
        if (Log_Passes(LOG_AREA_PERF, LOG_LEVEL_DEBUG))
            Log_Event(LOG_AREA_PERF, LOG_LEVEL_DEBUG, "net.shot",
                      "frame=%d send_ms=%.1f early=%d ack_delay_ms=%.1f rtt_ms=%.0f", cl.frame.serverframe, delay,
                      early, ns.last_ack_delay, ns.last_rtt);
    }
}

void CL_NetStatsFrameArrived(int serverframe)
{
    if (!ns.running) return;
    // A newer frame replaces one not yet acknowledged, whose delay then goes unsampled.
    ns.await_frame = serverframe;
    ns.await_time = NowSeconds();
}

void CL_NetStatsPacket(int dropped, int acknowledged)
{
    if (!ns.running) return;
    ns.accepted++;
    ns.drops += dropped;
    int slot = acknowledged & (CMD_BACKUP - 1);
    // A slot reused by a later command has a different sequence and is skipped, so an old
    // acknowledgement cannot produce a false round trip.
    if (ns.send_sequence[slot] == acknowledged && ns.send_time[slot] > ns.window_start) {
        ns.last_rtt = (NowSeconds() - ns.send_time[slot]) * 1000.0;
        CL_NetStatsSample(NS_RTT, ns.last_rtt);
        ns.send_sequence[slot] = -1;   // one round trip per command
    }
}

void CL_NetStatsIdle(int ms)
{
    if (ns.running) ns.idle_ms += ms;
}

void CL_NetStatsMiss(int length)
{
    if (!ns.running) return;
    ns.misses++;
    if (length > ns.miss_max) ns.miss_max = length;
}

// Writes nothing for a window without traffic or time, which also avoids dividing by zero seconds.
void CL_NetStatsReport()
{
    double seconds = NowSeconds() - ns.window_start;
    if (seconds <= 0 || (ns.sent == 0 && ns.accepted == 0) || !Log_Passes(LOG_AREA_PERF, LOG_LEVEL_INFO)) return;
    sample_block_t& gaps = ns.blocks[NS_CMD_GAP];
    sample_block_t& acks = ns.blocks[NS_ACK_DELAY];
    sample_block_t& rtts = ns.blocks[NS_RTT];
    sample_block_t& shots = ns.blocks[NS_SHOT];
    double gap_p50 = Median(gaps), ack_p50 = Median(acks), shot_p50 = Median(shots);
    double ack_avg = acks.count ? acks.sum / static_cast<double>(acks.count) : 0;
    double rtt_avg = rtts.count ? rtts.sum / static_cast<double>(rtts.count) : 0;
    // Mean of the squares minus the square of the mean. Round trips of 40 and 60 ms give 2600 -
    // 2500 = 100, a jitter of 10 ms. Rounding can push the result slightly below zero, hence the
    // test before the root.
    double variance = rtts.count ? rtts.sum_squares / static_cast<double>(rtts.count) - rtt_avg * rtt_avg : 0;
    double jitter = variance > 0 ? std::sqrt(variance) : 0;
    std::string server = Log_QuoteText(NET_AddressToText(cls.netchan.remote_address));
    std::string map = Log_QuoteText(MapShortName().c_str());
    // idle_share is idle time over window time: 5000 ms in 10 seconds is 0.50. Miss lengths are in
    // eighths, so a longest miss of 12 is logged as 1.5.
    Log_Event(LOG_AREA_PERF, LOG_LEVEL_INFO, "net.window",
              "seconds=%.1f sent_pps=%.1f recv_pps=%.1f cmd_gap_p50_ms=%.1f cmd_gap_max_ms=%.1f idle_share=%.2f "
              "ack_delay_avg_ms=%.1f ack_delay_p50_ms=%.1f ack_delay_max_ms=%.1f rtt_avg_ms=%.1f rtt_jitter_ms=%.1f "
              "rtt_max_ms=%.0f drops_in=%d pred_misses=%d pred_miss_max=%.1f shots=%d shot_send_p50_ms=%.1f "
              "shot_send_max_ms=%.1f async=%d maxfps=%d server=%s map=%s",
              seconds, ns.sent / seconds, ns.accepted / seconds, gap_p50, gaps.max, ns.idle_ms / (seconds * 1000.0),
              ack_avg, ack_p50, acks.max, rtt_avg, jitter, rtts.max, ns.drops, ns.misses, ns.miss_max * 0.125,
              static_cast<int>(shots.count), shot_p50, shots.max, static_cast<int>(Cvar_ValueOf("cl_async")),
              static_cast<int>(Cvar_ValueOf("cl_maxfps")), server.c_str(), map.c_str());
}

// Does not check whether gathering is on. After it stops, the counts stay as they were while the
// seconds go on growing.
netstats_view_t CL_NetStatsView()
{
    return {ns.sent, ns.accepted, ns.drops, ns.misses, ns.miss_max, NowSeconds() - ns.window_start};
}

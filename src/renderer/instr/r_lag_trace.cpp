// The frame trace (r_frametrace): per frame, when the renderer's frame began and ended, each
// zone's processor time and, with timer queries, its GPU time, and the counters' differences;
// with the timed events it ends in three CSV files in the game folder.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"

// Records a bounded run of frames in memory and writes it out only when the trace ends.
// Lag_FrameBegin picks a row and a slot in a small ring of GPU queries, zones add timestamps to
// that slot while the frame draws, Lag_FrameBeforeSwap adds a closing one, and Lag_FrameEnd stores
// processor times and counter differences. GPU results arrive late, so a slot remembers its row
// and Prof_CollectGpuTimes fills that row in a later frame. The hooks share lag, lag_ring and the
// profiler's zones and counters, and must run in that order within a frame.
prof_zone_t* Prof_ZoneState(int zone);

namespace {

// A slot is reused four frames later, so a frame's results can be picked up at the end of the next
// three frames. After that the slot is overwritten and the row keeps its -1 values.
constexpr int kLagRingFrames = 4;
constexpr int kLagRingQueries = 512;
// 240 entries with two stamps each, plus the frame's opening and closing stamps, come to 482
// queries, so the entry table fills before the 512 queries run out.
constexpr int kLagRingEntries = 240;
constexpr const char* kLagNotInitialised = "not initialised";
// Rows beyond this are refused as out of memory: a cvar never asks for gigabytes.
constexpr int kLagMaxRows = 100000;

// With 49 zones and 56 counters a row takes 648 bytes, so the largest trace allowed needs about 65
// MB, allocated in one go before the first frame.
struct lagframe_t {
    double t_begin_ms;
    double t_end_ms;
    float period_ms;
    int32_t wframe;
    float gpu_frame_ms;
    float cpu_ms[PZ_COUNT];
    float gpu_ms[PZ_COUNT];
    int32_t counters[PC_COUNT];
};

// begin and end are indices into the slot's queries, not times. end is -1 until the zone closes,
// and an entry left that way is skipped when times are summed.
struct gpu_entry_t {
    int zone, begin, end;
};

// The GPU side of one frame. The query names are made once and reused each time the slot comes
// round; queries says how many of them the current frame has issued, and pending that their
// results have not been read yet.
struct profring_t {
    int queries;
    gpu_entry_t entries[kLagRingEntries];
    int entry_count;
    int dropped;
    int row;
    bool pending;
    GLuint names[kLagRingQueries];
};

struct timer_procs_t {
    PFNGLGENQUERIESPROC GenQueries;
    PFNGLDELETEQUERIESPROC DeleteQueries;
    PFNGLQUERYCOUNTERPROC QueryCounter;
    PFNGLGETQUERYOBJECTIVPROC GetQueryObjectiv;
    PFNGLGETQUERYOBJECTUI64VPROC GetQueryObjectui64v;
};

struct trace_state_t {
    std::vector<lagframe_t> rows;
    int capacity = 0;
    int count = 0;
    bool tracing = false;
    bool gpu = false;
    bool queries_made = false;
    char gpu_status[96] = "not initialised";
    int ring_frame = 0;
    int dropped_total = 0;
    double begin = 0;
    double previous_end = 0;   // 0: none
    bool world_drawn = false;
    int world_frame = 0;
    int world_frames_traced = 0;
    int frames_since_world = 0;
    int previous_counters[PC_COUNT] = {};
};

trace_state_t lag;
profring_t lag_ring[kLagRingFrames];
timer_procs_t lag_timer{};

double LagNowMs() { return Prof_Now() * 1000.0; }

// Values 0 to 3 count as a failed lookup, because some loaders return small integers instead of
// null.
bool LagUsableProc(void* p) { return reinterpret_cast<uintptr_t>(p) > 3; }

void Prof_InitTimerQueries()
{
    const bool extension = GL_HasExtension("GL_ARB_timer_query");
    // Timestamp queries are core from GL 3.3, so 3.3 and 4.0 pass here without the extension while
    // 3.2 needs it.
    const bool core = gl_layer.gl_major > 3 || (gl_layer.gl_major == 3 && gl_layer.gl_minor >= 3);
    lag.gpu = false;
    if (!extension && !core) {
        std::snprintf(lag.gpu_status, sizeof lag.gpu_status, "%s",
                      GL_HasExtension("GL_EXT_timer_query") ? "only GL_EXT_timer_query (not used)"
                                                            : "no timer query extension");
        return;
    }
    void* procs[] = {GLProc_GetProcAddress("glGenQueries"), GLProc_GetProcAddress("glQueryCounter"),
                     GLProc_GetProcAddress("glGetQueryObjectiv"), GLProc_GetProcAddress("glGetQueryObjectui64v")};
    // All four entry points are required before any is stored. Returning early leaves lag.gpu
    // false, and the trace then runs with processor times only.
    for (void* p : procs)
        if (!LagUsableProc(p)) {
            std::snprintf(lag.gpu_status, sizeof lag.gpu_status, "%s",
                          "GL_ARB_timer_query advertised but entry points missing");
            return;
        }
    lag_timer.GenQueries = reinterpret_cast<PFNGLGENQUERIESPROC>(procs[0]);
    lag_timer.QueryCounter = reinterpret_cast<PFNGLQUERYCOUNTERPROC>(procs[1]);
    lag_timer.GetQueryObjectiv = reinterpret_cast<PFNGLGETQUERYOBJECTIVPROC>(procs[2]);
    lag_timer.GetQueryObjectui64v = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(procs[3]);
    // Deletion is optional: without this entry point tracing still works, and Lag_Shutdown skips
    // the delete calls.
    void* remove = GLProc_GetProcAddress("glDeleteQueries");
    lag_timer.DeleteQueries = LagUsableProc(remove) ? reinterpret_cast<PFNGLDELETEQUERIESPROC>(remove) : nullptr;
    for (profring_t& r : lag_ring) {
        lag_timer.GenQueries(kLagRingQueries, r.names);
        r.pending = false;
    }
    lag.queries_made = true;
    lag.gpu = true;
    std::snprintf(lag.gpu_status, sizeof lag.gpu_status, "%s",
                  extension ? "GL_ARB_timer_query"
                            : "glQueryCounter (core GL 3.3; GL_ARB_timer_query is not in the compatibility "
                              "extension string)");
}

// Returns the index of the query it issued, or -1 when the slot is full. The GPU writes the time
// when it reaches this point in the command stream, so the call does not wait for it.
int Prof_GpuTimestamp()
{
    profring_t& r = lag_ring[lag.ring_frame];
    if (r.queries >= kLagRingQueries) return -1;
    lag_timer.QueryCounter(r.names[r.queries], GL_TIMESTAMP);
    return r.queries++;
}

// Moves finished results from the ring into their rows. The slot of the current frame is left out
// unless all is set, which Lag_WriteFiles does once glFinish has completed the outstanding work.
void Prof_CollectGpuTimes(bool all)
{
    if (!lag.gpu) return;
    for (int f = 0; f < kLagRingFrames; f++) {
        profring_t& r = lag_ring[f];
        if ((!all && f == lag.ring_frame) || !r.pending) continue;
        if (r.queries == 0) {
            r.pending = false;
            continue;
        }
        GLint available = 0;
        // Asking about the last query issued is enough, since timestamps complete in order.
        // Reading GL_QUERY_RESULT before it is available would stall the render thread and distort
        // the times being measured.
        lag_timer.GetQueryObjectiv(r.names[r.queries - 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        std::vector<GLuint64> stamps(static_cast<size_t>(r.queries));
        for (int q = 0; q < r.queries; q++) lag_timer.GetQueryObjectui64v(r.names[q], GL_QUERY_RESULT, &stamps[q]);
        r.pending = false;
        lag.dropped_total += r.dropped;
        if (r.row < 0 || r.row >= static_cast<int>(lag.rows.size())) continue;
        lagframe_t& row = lag.rows[static_cast<size_t>(r.row)];
        // From here 0 means the zone used no GPU time in this frame, while a -1 left in a timed
        // zone's column means the results were never read.
        for (int z = 0; z < PZ_COUNT; z++) row.gpu_ms[z] = Prof_ZoneGpuTimed(z) ? 0.0f : -1.0f;
        for (int e = 0; e < r.entry_count; e++) {
            const gpu_entry_t& entry = r.entries[e];
            if (entry.begin < 0 || entry.end < 0) continue;
            // Stamps are in nanoseconds: 2000000 to 5500000 adds 3.5 ms. A zone opened several
            // times in a frame sums its spans, and a zone nested in another counts in both.
            row.gpu_ms[entry.zone] += static_cast<float>(
                static_cast<double>(stamps[static_cast<size_t>(entry.end)] - stamps[static_cast<size_t>(entry.begin)]) /
                1e6);
        }
        row.gpu_frame_ms = static_cast<float>(static_cast<double>(stamps.back() - stamps.front()) / 1e6);
    }
}

// Runs at each frame begin while the cvar exists, and starts a trace only when none is held and
// enough world frames have passed.
void LagStartTrace()
{
    const int capacity = Diag_Int(r_frametrace->value);
    const int skip = r_frametrace_skip ? Diag_Int(r_frametrace_skip->value) : 0;
    if (capacity < 1 || lag.tracing || !lag.rows.empty() || Prof_WorldFrame() < skip) return;
    Lag_Clear();
    if (capacity > kLagMaxRows) {
        R_Print("dvlag: out of memory for %i frames\n", capacity);
        // Putting the cvar back to 0 keeps the refusal from being repeated on the next frame.
        ri.Cvar_SetString("r_frametrace", "0");
        return;
    }
    try {
        lag.rows.assign(static_cast<size_t>(capacity), lagframe_t{});
    } catch (const std::bad_alloc&) {
        lag.rows.clear();
        R_Print("dvlag: out of memory for %i frames\n", capacity);
        ri.Cvar_SetString("r_frametrace", "0");
        return;
    }
    lag.capacity = capacity;
    lag.count = 0;
    lag.world_frames_traced = lag.frames_since_world = 0;
    lag.previous_end = 0;
    for (int z = 0; z < PZ_COUNT; z++) Prof_ZoneState(z)->trace_seconds = 0;
    // Live and previous counters are zeroed together, so the first row's differences start from
    // nothing.
    for (int& c : lag.previous_counters) c = 0;
    for (int& c : prof_counters) c = 0;
    for (fx_type_stats_t& s : fx_type_stats) s = {};   // a trace's types file counts its own frames only
    lag.dropped_total = 0;
    // Queries are set up once per renderer start. A failure leaves its reason in gpu_status and is
    // not retried until Lag_Shutdown restores the initial text.
    if (!lag.gpu_status[0] || !std::strcmp(lag.gpu_status, kLagNotInitialised)) Prof_InitTimerQueries();
    for (profring_t& r : lag_ring) r.pending = false;
    lag.tracing = true;
    R_Print("dvlag: tracing up to %i frames; GPU timing: %s\n", capacity, lag.gpu_status);
}

// Zone and counter names as column names: no spaces or signs.
std::string LagColumn(const char* name, bool counter)
{
    std::string s(name);
    for (char& c : s)
        if (c == ' ' || c == '+' || c == '*' || c == '(' || c == ')' || c == '/' || (counter && c == '-')) c = '_';
    return s;
}

FILE* LagOpenInGame(const char* name)
{
    char path[512];
    return Diag_GamePath(name, path, sizeof path) ? std::fopen(path, "w") : nullptr;
}

// The header and the rows must walk zones and counters in the same order with the same
// Prof_ZoneGpuTimed test, or values land under the wrong column.
void LagWriteRows(FILE* f)
{
    std::fprintf(f, "frame,t_begin_ms,t_end_ms,period_ms,ref_ms,wframe,gpu_frame_ms");
    for (int z = 0; z < PZ_COUNT; z++) std::fprintf(f, ",cpu_%s", LagColumn(prof_zone_names[z], false).c_str());
    for (int z = 0; z < PZ_COUNT; z++)
        if (Prof_ZoneGpuTimed(z)) std::fprintf(f, ",gpu_%s", LagColumn(prof_zone_names[z], false).c_str());
    for (int c = 0; c < PC_COUNT; c++) std::fprintf(f, ",n_%s", LagColumn(prof_counter_names[c], true).c_str());
    std::fprintf(f, "\n");
    for (int i = 0; i < lag.count; i++) {
        const lagframe_t& r = lag.rows[static_cast<size_t>(i)];
        std::fprintf(f, "%i,%.4f,%.4f,%.4f,%.4f,%i,%.4f", i, r.t_begin_ms, r.t_end_ms, static_cast<double>(r.period_ms),
                     r.t_end_ms - r.t_begin_ms, r.wframe, static_cast<double>(r.gpu_frame_ms));
        for (int z = 0; z < PZ_COUNT; z++) std::fprintf(f, ",%.4f", static_cast<double>(r.cpu_ms[z]));
        for (int z = 0; z < PZ_COUNT; z++)
            if (Prof_ZoneGpuTimed(z)) std::fprintf(f, ",%.4f", static_cast<double>(r.gpu_ms[z]));
        for (int c = 0; c < PC_COUNT; c++) std::fprintf(f, ",%i", r.counters[c]);
        std::fprintf(f, "\n");
    }
}

void LagWriteEvents(FILE* f)
{
    std::fprintf(f, "t_ms,frame,kind,ms,name\n");
    for (const lag_event_t& e : Lag_Events())
        std::fprintf(f, "%.4f,%i,%s,%.4f,%s\n", e.t_ms, e.frame, e.kind.c_str(), e.value, e.name.c_str());
}

void LagWriteTypes(FILE* f)
{
    std::fprintf(f, "type,image,frames,quads,max_quads_per_frame,pixels,max_pixels_per_frame,flare_quads\n");
    for (int t = 0; t < FX_STAT_TYPES; t++) {
        const fx_type_stats_t& s = fx_type_stats[t];
        // Types that drew no quads during the trace get no line.
        if (!s.frames) continue;
        const image_t* image = lag_kind_image ? lag_kind_image(t) : nullptr;
        std::fprintf(f, "%d,%s,%d,%.0f,%d,%.0f,%.0f,%d\n", t, image && image->name[0] ? image->name : "-", s.frames,
                     s.quads, s.max_quads, s.pixels, s.max_pixels, s.flare_quads);
    }
}

}  // namespace

fx_type_stats_t fx_type_stats[FX_STAT_TYPES];
image_t* (*lag_kind_image)(int kind);

bool Lag_Tracing() { return lag.tracing; }
int Lag_Rows() { return lag.count; }
const char* Lag_GpuStatus() { return lag.gpu_status; }

// Prof_ResetPeriod calls this when it zeroes the live counters. With an old value of 500 kept and
// 20 counted since, the next row would show -480.
void Lag_ForgetCounters()
{
    for (int& c : lag.previous_counters) c = 0;
}

void Lag_FrameBegin()
{
    if (r_frametrace) LagStartTrace();
    if (!lag.tracing) return;
    lag.begin = LagNowMs();
    lag.world_drawn = false;
    lag.ring_frame = lag.count % kLagRingFrames;
    profring_t& r = lag_ring[lag.ring_frame];
    r.queries = r.entry_count = r.dropped = 0;
    // The slot keeps the row number because its results are read after lag.count has moved on.
    r.row = lag.count;
    r.pending = lag.gpu;
    if (lag.gpu) Prof_GpuTimestamp();
}

// Returns the entry to hand to Lag_GpuZoneEnd, or -1 when nothing was recorded. Two free queries
// are demanded so that the closing stamp has room as well.
int Lag_GpuZoneBegin(int zone)
{
    if (!lag.tracing || !lag.gpu) return -1;
    profring_t& r = lag_ring[lag.ring_frame];
    if (r.entry_count >= kLagRingEntries || kLagRingQueries - r.queries < 2) {
        r.dropped++;
        return -1;
    }
    r.entries[r.entry_count] = {zone, Prof_GpuTimestamp(), -1};
    return r.entry_count++;
}

void Lag_GpuZoneEnd(int entry)
{
    if (!lag.tracing || !lag.gpu) return;
    profring_t& r = lag_ring[lag.ring_frame];
    if (entry >= 0 && entry < r.entry_count) r.entries[entry].end = Prof_GpuTimestamp();
}

// The refdef counters are sums, so a row shows the view's real position and size only when the
// frame drew one world view. A fov_y of 90 adds 9000.
void Lag_NoteView(const refdef_t* view)
{
    if (!lag.tracing || !view) return;
    const bool world = !NoWorldView(view->rdflags);
    if (world) {
        lag.world_drawn = true;
        lag.world_frame = Prof_WorldFrame();
    }
    prof_counters[PC_ENTITIES] += view->num_entities;
    if (!world) return;
    prof_counters[PC_REFDEF_X] += view->x;
    prof_counters[PC_REFDEF_Y] += view->y;
    prof_counters[PC_REFDEF_WIDTH] += view->width;
    prof_counters[PC_REFDEF_HEIGHT] += view->height;
    prof_counters[PC_REFDEF_FOV_Y] += Diag_Int(view->fov_y * 100);
}

void Lag_FrameBeforeSwap()
{
    if (lag.tracing && lag.gpu) Prof_GpuTimestamp();
}

void Lag_FrameEnd()
{
    // The per-frame quads and pixels are cleared even without a trace; otherwise the first traced
    // frame would inherit everything drawn before it.
    for (fx_type_stats_t& s : fx_type_stats) {
        if (lag.tracing && s.frame_quads > 0) {
            s.frames++;
            s.quads += s.frame_quads;
            s.pixels += s.frame_pixels;
            if (s.frame_quads > s.max_quads) s.max_quads = s.frame_quads;
            if (s.frame_pixels > s.max_pixels) s.max_pixels = s.frame_pixels;
        }
        s.frame_quads = 0;
        s.frame_pixels = 0;
    }
    if (!lag.tracing || lag.count >= static_cast<int>(lag.rows.size())) return;
    const double now = LagNowMs();
    lagframe_t& row = lag.rows[static_cast<size_t>(lag.count)];
    row.t_begin_ms = lag.begin;
    row.t_end_ms = now;
    // Measured from end to end: ends at 1000.0 and 1016.7 ms give 16.7. The first row has no
    // predecessor and gets 0.
    row.period_ms = lag.count ? static_cast<float>(now - lag.previous_end) : 0.0f;
    row.gpu_frame_ms = -1;
    row.wframe = lag.world_drawn ? lag.world_frame : 0;
    for (int z = 0; z < PZ_COUNT; z++) {
        prof_zone_t* zone = Prof_ZoneState(z);
        row.cpu_ms[z] = static_cast<float>(zone->trace_seconds * 1000.0);
        row.gpu_ms[z] = -1;
        // Zones add to trace_seconds when their outermost open closes, so a zone still open here
        // puts its whole time into a later row.
        zone->trace_seconds = 0;
    }
    for (int c = 0; c < PC_COUNT; c++) {
        // The live counters keep growing across frames for the profile report, so a row takes the
        // difference: 120 now after 100 before gives 20.
        row.counters[c] = prof_counters[c] - lag.previous_counters[c];
        lag.previous_counters[c] = prof_counters[c];
    }
    lag.count++;
    lag.previous_end = now;
    if (lag.world_drawn) {
        lag.world_frames_traced++;
        lag.frames_since_world = 0;
    } else {
        lag.frames_since_world++;
    }
    Prof_CollectGpuTimes(false);
    // One reason ends the trace, tested in this order. The world counts as ended after at least
    // 100 traced world frames followed by 30 in a row without one, so a shorter gap does not stop
    // it.
    if (lag.count >= lag.capacity)
        Lag_WriteFiles("buffer full");
    else if (lag.world_frames_traced >= 100 && lag.frames_since_world >= 30)
        Lag_WriteFiles("world ended");
    else if (!r_frametrace || r_frametrace->value < 1)
        Lag_WriteFiles("r_frametrace 0");
}

void Lag_WriteFiles(const char* reason)
{
    if (lag.rows.empty() || lag.count < 1) {
        lag.tracing = false;
        return;
    }
    // Tracing goes off first, so the hooks add no more stamps or rows while the files are written.
    lag.tracing = false;
    if (lag.gpu) {
        gl.glFinish();
        Prof_CollectGpuTimes(true);
    }
    const struct {
        const char* name;
        void (*write)(FILE*);
    } files[] = {{"dvlag_ref.csv", LagWriteRows}, {"dvlag_ref_events.csv", LagWriteEvents}, {"dvlag_ref_types.csv", LagWriteTypes}};
    for (const auto& file : files) {
        FILE* f = LagOpenInGame(file.name);
        if (!f) continue;   // a file that cannot be made is skipped; the others are still written
        file.write(f);
        std::fclose(f);
    }
    // The summary reads the row and event counts, so it comes before they are cleared.
    R_Print("DVLAG_REF_DONE %i frames, %i events (%s); gpu timing: %s, %i section timestamps dropped\n", lag.count,
            static_cast<int>(Lag_Events().size()), reason, lag.gpu_status, lag.dropped_total);
    lag.rows.clear();
    lag.rows.shrink_to_fit();
    Lag_Clear();
    lag.count = 0;
    // Without this the next Lag_FrameBegin would start a new trace at once, as the rows are now
    // empty.
    if (r_frametrace && r_frametrace->value != 0) ri.Cvar_SetString("r_frametrace", "0");
}

void R_LagDump_f() { Lag_WriteFiles("r_lagdump"); }

// Drops a running trace without writing files. The queries are deleted only while a GL context
// exists, and before the slots holding their names are zeroed.
void Lag_Shutdown()
{
    lag.tracing = false;
    lag.rows.clear();
    lag.rows.shrink_to_fit();
    lag.count = 0;
    if (lag.queries_made && lag_timer.DeleteQueries && glimp.context)
        for (profring_t& r : lag_ring) lag_timer.DeleteQueries(kLagRingQueries, r.names);
    lag.queries_made = false;
    lag.gpu = false;
    for (profring_t& r : lag_ring) r = {};
    std::snprintf(lag.gpu_status, sizeof lag.gpu_status, "%s", kLagNotInitialised);
}

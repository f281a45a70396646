// Timing wrappers over the export slots the profiler measures, and the frame work they carry:
// the report cycle of r_profile, the map load time, the frame trace's start and rows, the
// sampler's start and file, shot frames, test lights and the frame capture. Each wrapper takes
// and returns exactly what its entry does and calls the real entry through the unwrapped table.
#include <cstdio>
#include <cstring>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/diag/r_diag_shot.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/effects/r_effects.h"
#include "renderer/image/r_image.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"

namespace {

struct prof_period_t {
    double total;          // seconds of the frames counted
    int frames;            // frames counted in the period
    int frames_since_load;
    double previous_end;   // 0: none
    bool active;           // the profiler runs for this frame
    bool active_last;      // it ran for the last frame
    char map[64];          // the map of the load being timed; empty when none
    double load_start_ms;
};
prof_period_t period;

// A period of 1 to 9 frames is too short to read: it means 1000.
int ReportPeriod()
{
    const int n = Diag_Int(r_profile->value);
    return n >= 10 ? n : 1000;
}

void ForgetPeriod()
{
    Prof_ResetPeriod();
    period.frames = 0;
    period.total = 0;
}

// The 2D drawing entries: zone 46 around the call while the profiler runs.
template <auto Slot, typename F>
struct Timed2D;

template <auto Slot, typename... A>
struct Timed2D<Slot, void (*)(A...)> {
    static void Call(A... args)
    {
        if (!period.active) return (r_unwrapped_exports.*Slot)(args...);
        Prof_Begin(PZ_API_DRAW_2D);
        (r_unwrapped_exports.*Slot)(args...);
        Prof_End(PZ_API_DRAW_2D);
    }
};

void Prof_MapRegistrationStart(const char* map)
{
    Prof_SetWorldFrame(0);
    Prof_ResetSinceLoad();
    period.frames_since_load = 0;
    std::snprintf(period.map, sizeof period.map, "%s", map ? map : "");
    period.load_start_ms = Prof_Now() * 1000.0;
    r_unwrapped_exports.R_MapRegistrationStart(map);
}

void Prof_MapRegistrationEnd()
{
    r_unwrapped_exports.R_MapRegistrationEnd();
    // The name stays noted: a later end without a new start measures from the same start.
    if (period.map[0])
        R_Print("DVX_LOAD_TIME map=%s sec=%.3f\n", period.map, (Prof_Now() * 1000.0 - period.load_start_ms) / 1000.0);
}

void Prof_RenderRefdef(const refdef_t* view)
{
    const refdef_t* drawn = view;
    if (view) {
        Prof_ShotLights(view);
        Prof_FrameCapView(view);
        drawn = Prof_TestLights(view);
        Lag_NoteView(drawn);
        Trace_BeginView(drawn);
    }
    if (period.active) Prof_Begin(PZ_API_RENDER_FRAME);
    r_unwrapped_exports.R_RenderRefdef(drawn);
    if (period.active) Prof_End(PZ_API_RENDER_FRAME);
    if (view) Trace_EndView();
}

void Prof_ClearDepth()
{
    if (!period.active) return r_unwrapped_exports.R_ClearDepth();
    Prof_Begin(PZ_API_OTHER);
    r_unwrapped_exports.R_ClearDepth();
    Prof_End(PZ_API_OTHER);
}

void Prof_BeginFrame(float camera_separation)
{
    Lag_FrameBegin();
    period.active = (r_profile && r_profile->value != 0) || Lag_Tracing();
    if (r_sample && r_sample->value != 0) Prof_SamplerStart();
    if (!period.active) return r_unwrapped_exports.R_BeginFrame(camera_separation);
    Prof_Begin(PZ_API_BEGIN_FRAME);
    r_unwrapped_exports.R_BeginFrame(camera_separation);
    Prof_End(PZ_API_BEGIN_FRAME);
}

void Prof_EndFrame()
{
    Prof_ShotPicture();
    Prof_FrameCapStep();
    Lag_FrameBeforeSwap();
    if (period.active) Prof_Begin(PZ_API_END_FRAME);
    r_unwrapped_exports.GLimp_EndFrame();
    if (period.active) Prof_End(PZ_API_END_FRAME);
    Lag_FrameEnd();
    period.active_last = period.active;
    if (period.active && r_profile && r_profile->value != 0) {
        const double now = Prof_Now();
        if (period.previous_end > 0) {
            period.total += now - period.previous_end;
            period.frames_since_load++;
            period.frames++;
            if (period.frames >= ReportPeriod()) {
                Prof_Report();
                Prof_SamplerWrite();
                ForgetPeriod();
            }
        } else {
            ForgetPeriod();
        }
        period.previous_end = now;
        return;
    }
    period.previous_end = 0;
    ForgetPeriod();
}

}  // namespace

void Prof_Shutdown()
{
    // The next start counts its own frames: no frame end of this one is its previous.
    period = {};
    Prof_SetWorldFrame(0);
    Prof_Clear();
    Prof_FrameCapForget();
}

void Prof_Report()
{
    const double frames = period.frames > 0 ? period.frames : 1;
    const double t = period.total * 1000.0 / frames;
    const double share = t != 0 ? 100.0 / t : 0;
    R_Print("r_profile: %i frames, %.4f ms/frame (%.1f fps)\n", period.frames, t, t != 0 ? 1000.0 / t : 0.0);
    double engine_calls = 0;
    for (int z = 0; z < PZ_COUNT; z++) {
        const double ms = Prof_Zone(z)->seconds * 1000.0 / frames;
        if (z >= PZ_API_BEGIN_FRAME && z <= PZ_API_OTHER) engine_calls += ms;
        R_Print("r_profile: %-20s %.4f ms %5.1f%%\n", prof_zone_names[z], ms, ms * share);
    }
    // Negative when the engine's calls overlap; printed as computed.
    const double outside = t - engine_calls;
    R_Print("r_profile: %-20s %.4f ms %5.1f%%\n", "outside ref_gl", outside, outside * share);
    for (int c = 0; c < PC_COUNT; c++)
        R_Print("r_profile: %-20s %.1f per frame\n", prof_counter_names[c], prof_counters[c] / frames);
    R_Print("r_profile: model programs / buffers made at a draw since the map load: %d / %d\n",
            rmg_totals.programs_at_draw, rmg_totals.buffers_at_draw);
    R_Print("r_profile: model features (R_DrawAliasModel draws; %i frames since map load)\n", period.frames_since_load);
    const prof_model_features_t& f = Prof_ModelFeatures();
    for (int k = 0; k < PMF_COUNT; k++)
        R_Print("r_profile:   %-22s %8.3f per frame %9i total\n", Prof_ModelFeatureName(k), f.period[k] / frames,
                static_cast<int>(f.since_load[k]));
    const double now = rv.time;
    for (int type = 0; type < 256; type++) {
        int count = 0, flags = 0, fixed = 0, living = 0;
        for (const fx_effect_t* e = FX_KindList(type); e && count < 1 << 20; e = e->next) {
            count++;
            flags |= e->flags;
            if (e->flags & 0xA) fixed++;
            if (e->spawn_time + e->lifetime - now > 0.011) living++;
        }
        if (!count) continue;
        const image_t* image = FX_KindImage(type);
        R_Print("r_profile: sfx type 0x%02x %5i sprites, flags 0x%03x, %5i fixed, %5i with life, image %s\n", type,
                count, flags, fixed, living, image && image->name[0] ? image->name : "-");
    }
}

void R_ProfReport_f()
{
    if (period.active_last && period.frames >= 1 && period.total > 0)
        Prof_Report();
    else
        R_Print("r_profreport: no frames counted (set r_profile first)\n");
}

#define PROF_WRAP_2D(slot) table->slot = Timed2D<&ref_export_t::slot, decltype(ref_export_t::slot)>::Call

void Prof_WrapExports(ref_export_t* table)
{
    table->R_MapRegistrationStart = Prof_MapRegistrationStart;
    table->R_MapRegistrationEnd = Prof_MapRegistrationEnd;
    table->R_RenderRefdef = Prof_RenderRefdef;
    table->R_ClearDepth = Prof_ClearDepth;
    PROF_WRAP_2D(Draw_PicAt);
    PROF_WRAP_2D(Draw_PicAtAlpha);
    PROF_WRAP_2D(Draw_PicScaled);
    PROF_WRAP_2D(Draw_PicScaledAlpha);
    PROF_WRAP_2D(Draw_ConChar);
    PROF_WRAP_2D(Draw_HighChar);
    PROF_WRAP_2D(Draw_ConChar2);
    PROF_WRAP_2D(Draw_HighCharColored);
    PROF_WRAP_2D(Draw_TilePic);
    PROF_WRAP_2D(Draw_Fill);
    PROF_WRAP_2D(Draw_FillColor);
    PROF_WRAP_2D(Draw_DimScreen);
    PROF_WRAP_2D(Draw_RawImage);
    table->R_BeginFrame = Prof_BeginFrame;
    table->GLimp_EndFrame = Prof_EndFrame;
    PROF_WRAP_2D(Draw_ConCharEx);
    PROF_WRAP_2D(Draw_PicTinted);
    PROF_WRAP_2D(Draw_GradientQuad);
}

// The profiler's zones and the model feature counters. Without r_profile every entry returns
// at once; with it, zones add their calls and wall time (the outermost of nested opens) and
// the counters count per renderer frame and in total.
#include <time.h>

#include <array>

#include "renderer/gl/gl_layer.h"
#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"

namespace {

// Keeps the profiler's state and the functions that change it. Drawing code brackets its work with
// Prof_Begin and Prof_End, which add wall time to two sums: one for the report period, and one
// that the frame trace takes and zeroes through Prof_ZoneState. GPU-timed zones also open and
// close an entry in the trace. Each open needs a matching close, since only the return to depth 0
// books the time.
constexpr std::array<const char*, PMF_COUNT> kFeatureNames = {
    "MD2",         "MDX",   "has_parts",   "object mask != 0",    "object >= 8",   "reflection pass",
    "directional light", "shell", "translucent", "scaled entity", "weapon (view) model", "shadow",
    "emitter spawn", "muzzle flash", "same-frame pose", "frame > 511", "MDX with emitters"};

prof_zone_t zones[PROF_ZONES] = {};
prof_model_features_t features;
int world_frame;   // world views since the map registration start

double ProgramBuildBegin()
{
    Prof_Begin(PZ_PROGRAM_BUILDS);
    return Prof_Now();
}

// The start value is the one ProgramBuildBegin returned, so the event's time covers the build even
// when the zone itself was not opened.
void ProgramBuildEnd(const char* name, double start)
{
    Prof_End(PZ_PROGRAM_BUILDS);
    Lag_Event("program", name, (Prof_Now() - start) * 1000.0);
}

}  // namespace

void Prof_InstallHooks() { glp_build_timing = {ProgramBuildBegin, ProgramBuildEnd}; }

int prof_counters[PC_COUNT];

double Prof_Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

const char* Prof_ModelFeatureName(int feature)
{
    return feature >= 0 && feature < PMF_COUNT ? kFeatureNames[static_cast<size_t>(feature)] : "?";
}

void Prof_CountModelFeature(profmodelfeature_t feature)
{
    if (!Prof_Running() || feature < 0 || feature >= PMF_COUNT) return;
    // The per-frame counts are cleared by the first count of a new frame, not at its start. A
    // reader must compare frame_number with the current frame, or it may see an older frame's
    // counts.
    if (features.frame_number != rv.frame_count) {
        features.frame_number = rv.frame_count;
        for (int& c : features.frame) c = 0;
    }
    features.frame[feature]++;
    features.period[feature]++;
    features.since_load[feature]++;
    features.total[feature]++;
}

const prof_model_features_t& Prof_ModelFeatures() { return features; }

int Prof_WorldFrame() { return world_frame; }
void Prof_SetWorldFrame(int frame) { world_frame = frame; }

const prof_zone_t* Prof_Zone(int zone) { return zone >= 0 && zone < PROF_ZONES ? &zones[zone] : nullptr; }

void Prof_Clear()
{
    // Depth returns to 0 as well, so the Prof_End of a zone open at this moment is ignored.
    for (prof_zone_t& z : zones) z = {0, 0, 0, 0, 0, -1};
    features = {};
    for (int& c : prof_counters) c = 0;
}

void Prof_ResetPeriod()
{
    // Depth and trace_seconds stay, so open zones and the current trace row survive a report. A
    // zone open across the reset books its full span in the new period.
    for (prof_zone_t& z : zones) z.seconds = 0;
    for (int& c : prof_counters) c = 0;
    Lag_ForgetCounters();
    for (int& c : features.period) c = 0;
}

void Prof_ResetSinceLoad()
{
    for (int64_t& c : features.since_load) c = 0;
}

void Prof_Begin(profzone_t zone)
{
    if (!Prof_Running() || zone < 0 || zone >= PROF_ZONES) return;
    prof_zone_t& z = zones[zone];
    // Only the outermost open starts the clock, so recursion is not counted twice: opens at 0 and
    // 2 ms with closes at 4 and 10 ms give one call of 10 ms.
    if (z.depth++ == 0) {
        z.opened = Prof_Now();
        z.gpu_entry = Prof_ZoneGpuTimed(zone) ? Lag_GpuZoneBegin(zone) : -1;
    }
}

void Prof_End(profzone_t zone)
{
    // A zone opened before the profiler was turned off still closes.
    if (zone < 0 || zone >= PROF_ZONES || zones[zone].depth <= 0) return;
    prof_zone_t& z = zones[zone];
    if (--z.depth == 0) {
        const double spent = Prof_Now() - z.opened;
        z.seconds += spent;
        z.trace_seconds += spent;
        z.calls++;
        if (z.gpu_entry >= 0) Lag_GpuZoneEnd(z.gpu_entry);
        z.gpu_entry = -1;
    }
}

prof_zone_t* Prof_ZoneState(int zone) { return zone >= 0 && zone < PROF_ZONES ? &zones[zone] : nullptr; }

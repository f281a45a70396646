// The profiler's zones and the model feature counters. Without r_profile every entry returns
// at once; with it, zones add their calls and wall time (the outermost of nested opens) and
// the counters count per renderer frame and in total.
#include <time.h>

#include <array>

#include "renderer/diag/r_diag.h"
#include "renderer/diag/r_prof_features.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"

namespace {

// Keeps two sets of profiling data: stopwatches for code zones, and tallies of what the drawn
// alias models use. Prof_Begin and Prof_End have to be paired, because a depth per zone lets only
// the outermost pair add time and a call. Prof_CountAliasDraw turns one draw into feature ticks
// and passes them to Prof_CountModelFeature, which adds each to four tallies that are emptied at
// different times. The reset functions clear different parts of this shared state.
constexpr std::array<const char*, PMF_COUNT> kFeatureNames = {
    "MD2",         "MDX",   "has_parts",   "object mask != 0",    "object >= 8",   "reflection pass",
    "directional light", "shell", "translucent", "scaled entity", "weapon (view) model", "shadow",
    "emitter spawn", "muzzle flash", "same-frame pose", "frame > 511", "MDX with emitters"};
constexpr int kHighFrame = 511;
constexpr int kManyObjects = 8;

prof_zone_t zones[PROF_ZONES] = {};
prof_model_features_t features;

}  // namespace

int prof_counters[PC_COUNT];

// Reads the monotonic clock, so setting the system's date cannot make a span negative. 2 s and
// 500000000 ns give 2.5.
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
    // The frame tallies are emptied by the first count of a new frame, not at its start. After a
    // frame that counts nothing they still hold the older frame named by frame_number.
    if (features.frame_number != rv.frame_count) {
        features.frame_number = rv.frame_count;
        for (int& c : features.frame) c = 0;
    }
    features.frame[feature]++;
    features.period[feature]++;
    features.since_load[feature]++;
    features.total[feature]++;
}

void Prof_CountAliasDraw(const aliasmodel_t* a, const render_entity_t* e, int reflection, bool directional)
{
    if (!Prof_Running() || rmg_totals.warmup || !a || !e) return;
    // One draw can tick several rows: an MDX with a shell, drawn in a reflection, adds to PMF_MDX,
    // PMF_SHELL and PMF_REFLECTION.
    const struct {
        profmodelfeature_t feature;
        bool counted;
    } rows[] = {
        {a->is_mdx ? PMF_MDX : PMF_MD2, true},
        {PMF_HAS_PARTS, e->has_parts != 0},
        {PMF_OBJECT_MASK, a->is_mdx && e->object_mask != 0},
        {PMF_OBJECT_8, a->is_mdx && a->stats.max_object >= kManyObjects},
        {PMF_REFLECTION, reflection != 0},
        {PMF_DIRECTIONAL, directional},
        {PMF_SHELL, (e->flags & (RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE)) != 0},
        {PMF_TRANSLUCENT, (e->flags & RENDER_TRANSLUCENT) != 0},
        {PMF_SCALED, e->scale != 0},
        {PMF_WEAPON, (e->flags & RENDER_VIEW_WEAPON) != 0},
        {PMF_SAME_FRAME, e->frame == e->oldframe || (e->flags2 & RENDER2_SAME_FRAME)},
        {PMF_FRAME_511, e->frame > kHighFrame || e->oldframe > kHighFrame},
        {PMF_MDX_EMITTERS, a->is_mdx && !reflection && a->num_sfx > 0},
    };
    for (const auto& row : rows)
        if (row.counted) Prof_CountModelFeature(row.feature);
}

const prof_model_features_t& Prof_ModelFeatures() { return features; }

const prof_zone_t* Prof_Zone(int zone) { return zone >= 0 && zone < PROF_ZONES ? &zones[zone] : nullptr; }

void Prof_Clear()
{
    for (prof_zone_t& z : zones) z = {0, 0, 0, 0, 0, -1};
    features = {};
    for (int& c : prof_counters) c = 0;
}

void Prof_ResetPeriod()
{
    // depth and opened stay as they are, so a zone open across the reset still closes and adds its
    // whole span to the new period.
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
    // Nested opens only raise depth; opened and gpu_entry belong to the outermost one. A gpu_entry
    // of -1 tells Prof_End there is no GPU timing to close, while 0 is a valid entry.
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
    // With opens at 1 s and 2 s and closes at 3 s and 5 s, the second close adds 4 s and one call.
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

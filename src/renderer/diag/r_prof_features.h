// The profiler's least form: zone times and calls, and the model feature counters (per frame
// and in total), all kept only while r_profile is on. The reports that read them come later.
#pragma once

#include <cstdint>

#include "shared/ref_api.h"

struct aliasmodel_t;

constexpr int PROF_ZONES = 64;

enum profmodelfeature_t : int {
    PMF_MD2,
    PMF_MDX,
    PMF_HAS_PARTS,
    PMF_OBJECT_MASK,
    PMF_OBJECT_8,
    PMF_REFLECTION,
    PMF_DIRECTIONAL,
    PMF_SHELL,
    PMF_TRANSLUCENT,
    PMF_SCALED,
    PMF_WEAPON,
    PMF_SHADOW,
    PMF_EMITTER_SPAWN,
    PMF_MUZZLE_FLASH,
    PMF_SAME_FRAME,
    PMF_FRAME_511,
    PMF_MDX_EMITTERS,
    PMF_COUNT
};

struct prof_zone_t {
    int64_t calls;
    double seconds;
    int depth;         // open now (zones nest)
    double opened;     // clock of the outermost open
};

struct prof_model_features_t {
    int frame_number;  // the renderer frame the per-frame counts belong to
    int frame[PMF_COUNT];
    int64_t total[PMF_COUNT];
};

bool RProf_On();
const char* RProf_ModelFeatureName(int feature);
void RProf_CountModelFeature(profmodelfeature_t feature);
// The counters of one alias draw of the entity pass (none while a warm-up draw runs).
void RProf_CountAliasDraw(const aliasmodel_t* model, const render_entity_t* entity, int reflection, bool directional);
const prof_model_features_t& RProf_ModelFeatures();
const prof_zone_t* RProf_Zone(int zone);
// Forgets every zone and counter (a new profile).
void RProf_Clear();

// Animation requests: the frame's table handed over by the engine, and their reduction to the
// weighted frames that the alias pose blends.
#pragma once

#include <cstdint>

#include "shared/ref_api.h"

struct aliasmodel_t;

constexpr int ANIM_MAX_PAIRS = 8;
constexpr float ANIM_MIN_WEIGHT = 1e-6f;   // a sample or fraction this small counts as none

struct anim_pair_t {
    int32_t frame;
    float weight;
};

void Anim_FrameWeights(const anim_request_t* request, int frame_count, anim_pair_t* pairs, int* count);
int Anim_PickFrames(const aliasmodel_t* model, const anim_request_t* request, int limit, int* frames, float* weights);
// Frames dropped by Anim_PickFrames since start (the alias draw trace reports it).
extern int anim_dropped_frames;

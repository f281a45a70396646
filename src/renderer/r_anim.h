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
// The entity as the frame-animated pose draws it under its animation request: its frame and
// old frame are the request's two heaviest frames, the back-lerp the old frame's weight. False
// when the entity has no usable request (or the model is skeletal).
bool Anim_RequestedFrames(const aliasmodel_t* model, const render_entity_t* entity, render_entity_t* out);

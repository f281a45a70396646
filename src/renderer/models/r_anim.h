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
// The frames a request resolves to for the alias pose, heaviest first, weights summing to 1.
struct anim_frames_t {
    int count;   // 1..3
    int frames[3];
    float weights[3];
};
// Frames the pose blends: three when the GL offers a vertex attribute for each stream of the
// third frame, else two.
int Anim_PoseFrameLimit();
// The entity as the frame-animated pose draws it under its animation request: its frame and
// old frame are the request's first two frames, the back-lerp the second one's weight; `picked`
// gets all of them. False when the entity has no usable request (or the model is skeletal).
bool Anim_RequestedFrames(const aliasmodel_t* model, const render_entity_t* entity, render_entity_t* out,
                          anim_frames_t* picked);

// The rigid offset and rotation of the request being drawn, kept for the emitters' points
// (point' = rotation x point + offset, in the entity's frame).
struct anim_transform_t {
    int on;
    float rotation[3][3];
    float offset[3];
};
extern anim_transform_t anim_transform;
// Moves the model-view matrix by the request's offset and turns it by its yaw, pitch and
// -roll; without a rigid request it only clears the kept transform.
void R_ApplyAnimRequestTransform(const anim_request_t* request);
// The turn glRotatef gives by yaw about z, then pitch about y, then roll about x, as matrix rows.
void R_TurnRows(float yaw, float pitch, float roll, float rows[3][3]);
// With r_animdebug set, one trace line of a requested draw: its handle, the frames and weights
// the pose blends, the back-lerp, the frames dropped so far, the request's first sample, rigid
// offset and angles, and the model-view matrix in force.
// The value of r_animdebug (made on first use, "0").
int Anim_DebugLevel();
void Anim_TraceDraw(int handle, const int frames[3], bool three, const float weights[3], float lerp,
                    const anim_request_t* request);

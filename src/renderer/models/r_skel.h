// Skeletal models: the joints, clips and frame mapping of a skeletal replacement, and the
// runtime that poses one for a draw (sampling clips, blending samples, building the joint
// palette of 3 x 4 matrices) and skins single vertices. Matrices are 4 x 4 column-major (row r,
// column c at r + 4c); a palette entry holds the top three rows of a skinning matrix, row by row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/ref_api.h"

constexpr int SKEL_MAX_JOINTS = 255;
constexpr int SKEL_MAX_ENTRIES = 8;
constexpr int SKEL_CLIP_NAME = 32;
constexpr float SKEL_SINGLE_FRAME_STEP = 0.1f;   // seconds of a range of one frame

enum : int32_t { SKEL_INTERP_LINEAR = 0, SKEL_INTERP_STEP = 1, SKEL_INTERP_CUBIC = 2 };

struct skelchannel_t {
    int32_t num_keys;
    int32_t interp;
    const float* times;        // increasing
    const float* values;       // per key N components (3 x N for cubic: in-tangent, value, out-tangent)
};

struct skel_trs_t {
    float translation[3];
    float rotation[4];         // x, y, z, w
    float scale[3];
};

struct skelclip_t {
    char name[SKEL_CLIP_NAME];
    float duration;            // seconds
    skelchannel_t* channels;   // per joint: translation, rotation, scale
};

struct skelrange_t {
    int32_t first_frame;
    int32_t frame_count;
    int32_t clip;
    float start, end;          // seconds
};

struct skelvertex_t {
    float position[3];
    float normal[3];
    uint8_t joints[4];
    uint8_t weights[4];        // weight / 255
};

// A joint palette set: the joints one skinned draw sends, in the order its vertices name them.
constexpr int SKEL_MAX_SET_JOINTS = 128;
struct skelpaletteset_t {
    int32_t num_joints;
    uint8_t joints[SKEL_MAX_SET_JOINTS];
};

struct skelmodel_t {
    int32_t num_joints;
    const int32_t* parents;            // -1 for a root
    const int32_t* order;              // evaluation order, parents first
    const float (*fixed)[16];
    const skel_trs_t* rest;
    const float (*inverse_bind)[16];
    int32_t num_clips;
    const skelclip_t* clips;
    int32_t num_ranges;
    const skelrange_t* ranges;
    int32_t num_frames;                // game frames of the two tables below
    const int32_t* frame_range;        // per game frame, -1 for none
    const float* frame_time;           // per game frame, seconds
    int32_t num_vertices;
    const skelvertex_t* vertices;
    // A mesh whose joints exceed one draw is split into runs, each naming a palette set; its
    // render vertices then carry joint numbers local to their set. None: one draw takes them all.
    int32_t num_palette_sets;
    const skelpaletteset_t* palette_sets;
    const uint8_t (*render_joints)[4];   // per render vertex
};

struct skel_entry_t {
    int32_t clip;
    float time;
    float weight;
};

using skel_palette_t = float[SKEL_MAX_JOINTS][12];

int Skel_JointsPerDraw();
void Skel_ConcatTransform(const float a[16], const float b[16], float out[16]);
void Skel_Slerp(const float q0[4], const float q1[4], float t, float out[4]);
void Skel_SampleChannel(const skelchannel_t* channel, const float* fallback, int components, float time,
                        bool rotation, float* out);
void Skel_SampleClip(const skelmodel_t* model, int clip, float time, skel_trs_t* out);
void Skel_BuildJointMatrices(const skelmodel_t* model, const skel_trs_t* local, float (*palette)[12]);
void Skel_PoseAtTime(const skelmodel_t* model, int clip, float time, float (*palette)[12]);
int Skel_FrameClip(const skelmodel_t* model, int frame);
void Skel_PoseForFrame(const skelmodel_t* model, int frame, int oldframe, float backlerp, bool no_lerp,
                       float (*palette)[12]);
int Skel_FrameTime(const skelmodel_t* model, int frame_count, const anim_sample_t& sample, skel_entry_t* out);
void Skel_BlendSamples(const skelmodel_t* model, const skel_entry_t* entries, int count);
void Skel_PoseForEntity(const skelmodel_t* model, int frame_count, const anim_request_t* request);
void Skel_SkinVertex(const skelvertex_t& vertex, const float (*palette)[12], float position[3], float* normal);
// The palette the pose functions fill for the entity being drawn.
extern skel_palette_t skel_current_palette;
// The range step of a skeletal frame mapping: (end - start) / (frames - 1), 0.1 s for one frame.
float Skel_RangeStep(const skelrange_t& range);
// Checks a skeleton built from a file before it is posed: joint count, evaluation order, every
// parent a joint that comes before its child (no cycles), channels with increasing finite key
// times, ranges, the frame table and skin-vertex joints. False with the reason in `message`.
bool Skel_CheckModel(const skelmodel_t* model, char* message, size_t size);

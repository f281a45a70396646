// The frame's animation requests (a copy of the engine's table, at most 256) and the weighted
// frames of a request: samples spread over neighbouring frames, merged, then cut to the few
// frames the alias pose blends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_anim.h"
#include "renderer/r_entries.h"
#include "renderer/r_local.h"

// Reduces the engine's animation requests to the few weighted frames an alias model blends.
// R_SetAnimRequests must fill the table before entities can find their request through
// R_AnimRequestFor. Anim_RequestedFrames then has Anim_PickFrames gather pairs with
// Anim_FrameWeights, cut them to the limit and scale them, and writes the first two into a copy of
// the entity. R_ApplyAnimRequestTransform separately puts the request's rigid move on the GL
// matrix and keeps the same move in anim_transform. The dropped-frame counter is never reset here.
int anim_dropped_frames;

namespace {
anim_request_t frame_requests[MAX_ANIM_REQUESTS];
// Entries past this count are leftovers of earlier frames and must not be read.
int frame_request_count;

// Adds to the weight of a frame already listed. Four samples of two frames each fill the eight
// slots exactly; a new frame beyond them would be dropped.
void AddPair(anim_pair_t* pairs, int* count, int frame, float weight)
{
    for (int i = 0; i < *count; i++)
        if (pairs[i].frame == frame) {
            pairs[i].weight += weight;
            return;
        }
    if (*count < ANIM_MAX_PAIRS) pairs[(*count)++] = {frame, weight};
}
}  // namespace

// A null table or a count below one empties the list, which makes every handle stale; a count
// above MAX_ANIM_REQUESTS is cut.
void R_SetAnimRequests(const anim_request_t* requests, int count)
{
    frame_request_count = requests && count > 0 ? std::min(count, MAX_ANIM_REQUESTS) : 0;
    if (frame_request_count)
        std::memcpy(frame_requests, requests, sizeof(anim_request_t) * static_cast<size_t>(frame_request_count));
}

const anim_request_t* R_AnimRequestFor(const render_entity_t* entity)
{
    // Only an engine that declares the handle fills it; a handle past this frame's requests is stale.
    if (!(ri.capability_flags & REF_CAP_ANIM_REQUESTS)) return nullptr;
    // Handles count from 1, so 0 means no request and handle 3 reads frame_requests[2].
    const int handle = entity->anim_request;
    if (handle < 1 || handle > frame_request_count) return nullptr;
    const anim_request_t* r = &frame_requests[handle - 1];
    return r->sample_count >= 1 ? r : nullptr;
}

// Splits each sample between the frame below its position and the next one: position 4.25 with
// weight 0.8 adds 0.6 to frame 4 and 0.2 to frame 5. `pairs` needs room for ANIM_MAX_PAIRS
// entries.
void Anim_FrameWeights(const anim_request_t* request, int frame_count, anim_pair_t* pairs, int* count)
{
    *count = 0;
    if (frame_count < 1) return;
    const int samples = std::min(request->sample_count, 4);
    for (int i = 0; i < samples; i++) {
        const anim_sample_t& s = request->samples[i];
        const float w = s.weight;
        // Written as a negation so that a NaN weight is skipped too.
        if (!(w > ANIM_MIN_WEIGHT)) continue;
        const float p = std::isfinite(s.position) ? std::max(s.position, 0.0f) : 0.0f;
        const double j = std::floor(static_cast<double>(p));
        const float f = static_cast<float>(p - j);
        const int last = frame_count - 1;
        // Clamped while still a double, because a huge position would not fit an int. Past the end
        // both halves land on the last frame and merge.
        const int a = static_cast<int>(std::clamp(j, 0.0, static_cast<double>(last)));
        if (f < ANIM_MIN_WEIGHT) {
            AddPair(pairs, count, a, w);
            continue;
        }
        AddPair(pairs, count, a, (1 - f) * w);
        // Inside a looping range the frame after the last is the first again: with first_frame 10
        // and frame_count 5, j = 14 gives 10 + fmod(5, 5) = 10, while j = 12 gives 13.
        double next = j + 1;
        if ((s.loop & 1) && s.frame_count > 0 && j >= s.first_frame && j < s.first_frame + s.frame_count)
            next = s.first_frame + std::fmod(j - s.first_frame + 1, static_cast<double>(s.frame_count));
        AddPair(pairs, count, static_cast<int>(std::clamp(next, 0.0, static_cast<double>(last))), f * w);
    }
}

// Returns how many frames were written, or 0 when no sample has weight. The limit is cut to 3
// because the ordering below handles no more.
int Anim_PickFrames(const aliasmodel_t* model, const anim_request_t* request, int limit, int* frames, float* weights)
{
    anim_pair_t pairs[ANIM_MAX_PAIRS];
    int count = 0;
    Anim_FrameWeights(request, model->num_frames, pairs, &count);
    limit = std::min(limit, 3);
    if (!count || limit < 1) return 0;
    // Removes the lightest pair one at a time, the earlier one on a tie. Moving the rest down
    // keeps their order, which the ordering below relies on.
    while (count > limit) {
        int lightest = 0;
        for (int i = 1; i < count; i++)
            if (pairs[i].weight < pairs[lightest].weight) lightest = i;
        std::memmove(&pairs[lightest], &pairs[lightest + 1], sizeof(anim_pair_t) * static_cast<size_t>(count - lightest - 1));
        count--;
        anim_dropped_frames++;
    }
    // Summed after the cut, so the remaining weights are scaled up to 1: 0.6 and 0.3 become about
    // 0.667 and 0.333.
    float sum = 0;
    for (int i = 0; i < count; i++) sum += pairs[i].weight;
    if (!(sum > 0)) return 0;
    if (count == 1) {
        frames[0] = pairs[0].frame;
        weights[0] = 1;
        return 1;
    }
    int order[3] = {0, 1, 2};
    // Two frames are swapped, not sorted. A single sample at 4.25 gives frame 5 with 0.25 and then
    // frame 4 with 0.75, so frame 4 becomes the old frame with a back-lerp of 0.75.
    if (count == 2) {
        order[0] = 1;
        order[1] = 0;
    } else {
        // Of three frames the heaviest goes first and the other two keep their order; ties favour
        // the earlier pair.
        const int heavier = pairs[1].weight > pairs[0].weight ? 1 : 0;
        if (pairs[2].weight > pairs[heavier].weight) order[0] = 2, order[1] = 0, order[2] = 1;
        else order[0] = heavier, order[1] = 1 - heavier, order[2] = 2;
    }
    for (int i = 0; i < count; i++) {
        frames[i] = pairs[order[i]].frame;
        weights[i] = pairs[order[i]].weight / sum;
    }
    return count;
}

int Anim_PoseFrameLimit() { return gl_layer.max_vertex_attribs >= GLV_ATTRIBS ? 3 : 2; }

// On false neither `out` nor `picked` has been written. The entity copy can carry just two frames,
// so a third one and its weight are found in `picked` alone.
bool Anim_RequestedFrames(const aliasmodel_t* model, const render_entity_t* entity, render_entity_t* out,
                          anim_frames_t* picked)
{
    const anim_request_t* request = R_AnimRequestFor(entity);
    if (!request || model->skel) return false;
    anim_frames_t f{};
    f.count = Anim_PickFrames(model, request, Anim_PoseFrameLimit(), f.frames, f.weights);
    if (!f.count) return false;
    *out = *entity;
    out->frame = f.frames[0];
    // With one frame both ends of the blend are the same and the back-lerp is 0.
    out->oldframe = f.count >= 2 ? f.frames[1] : f.frames[0];
    out->backlerp = f.count >= 2 ? f.weights[1] : 0;
    *picked = f;
    return true;
}

anim_transform_t anim_transform;

void R_ApplyAnimRequestTransform(const anim_request_t* request)
{
    // Cleared before the early return, so a draw without a rigid move does not inherit the
    // previous one's.
    anim_transform.on = 0;
    if (!request || !request->moved) return;
    const float* o = request->offset;
    const float* a = request->angles;
    // Translating before rotating leaves the offset itself unturned, matching rotation x point +
    // offset in the kept copy.
    gl.glTranslatef(o[0], o[1], o[2]);
    if (a[0] != 0 || a[1] != 0 || a[2] != 0) {
        gl.glRotatef(a[1], 0, 0, 1);
        gl.glRotatef(a[0], 0, 1, 0);
        gl.glRotatef(-a[2], 1, 0, 0);
    }
    // The same turn as a matrix.
    R_TurnRows(a[1], a[0], -a[2], anim_transform.rotation);
    for (int k = 0; k < 3; k++) anim_transform.offset[k] = o[k];
    anim_transform.on = 1;
}

// Takes degrees and multiplies the z, y and x turns in that order, so the x turn acts on a point
// first. A yaw of 90 alone takes (1, 0, 0) to (0, 1, 0).
void R_TurnRows(float yaw, float pitch, float roll, float rows[3][3])
{
    constexpr float kRad = 3.14159265358979f / 180;
    const float cy = std::cos(yaw * kRad), sy = std::sin(yaw * kRad);
    const float cp = std::cos(pitch * kRad), sp = std::sin(pitch * kRad);
    const float cr = std::cos(roll * kRad), sr = std::sin(roll * kRad);
    const float z[3][3] = {{cy, -sy, 0}, {sy, cy, 0}, {0, 0, 1}};
    const float y[3][3] = {{cp, 0, sp}, {0, 1, 0}, {-sp, 0, cp}};
    const float x[3][3] = {{1, 0, 0}, {0, cr, -sr}, {0, sr, cr}};
    float zy[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) zy[r][c] = z[r][0] * y[0][c] + z[r][1] * y[1][c] + z[r][2] * y[2][c];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) rows[r][c] = zy[r][0] * x[0][c] + zy[r][1] * x[1][c] + zy[r][2] * x[2][c];
}

int Anim_DebugLevel()
{
    // Looked up at each requested draw: the cvar is made on first use and lives with the engine.
    const cvar_t* debug = ri.Cvar_FindOrCreate("r_animdebug", "0", 0);
    return debug ? static_cast<int>(debug->value) : 0;
}

void Anim_TraceDraw(int handle, const int frames[3], bool three, const float weights[3], float lerp,
                    const anim_request_t* request)
{
    if (!request || Anim_DebugLevel() == 0) return;
    char matrix[512];
    size_t n = 0;
    const float* m = GLM_Top(GLM_MODELVIEW);
    matrix[0] = '\0';
    // snprintf returns the length it wanted, so n can pass the buffer size; the loop test stops
    // before the unsigned `sizeof matrix - n` could wrap.
    for (int i = 0; i < 16 && n < sizeof matrix; i++) {
        const int w = std::snprintf(matrix + n, sizeof matrix - n, i ? ",%.5f" : "%.5f", m[i]);
        if (w < 0) break;
        n += static_cast<size_t>(w);
    }
    const float* o = request->offset;
    const float* a = request->angles;
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                "animdraw h=%i frames=%i,%i,%i b3=%i aw=%.5f,%.5f,%.5f bl=%.5f drops=%i samples=%i s0=%.4f/%.4f "
                "off=%.5f,%.5f,%.5f ang=%.5f,%.5f,%.5f mv=%s\n",
                handle, frames[0], frames[1], frames[2], three ? 1 : 0, weights[0], weights[1], weights[2], lerp,
                anim_dropped_frames, request->sample_count, request->samples[0].position, request->samples[0].weight, o[0],
                o[1], o[2], a[0], a[1], a[2], matrix);
}

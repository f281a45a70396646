// The frame's animation requests (a copy of the engine's table, at most 256) and the weighted
// frames of a request: samples spread over neighbouring frames, merged, then cut to the few
// frames the alias pose blends.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/r_alias.h"
#include "renderer/r_anim.h"
#include "renderer/r_local.h"

int anim_dropped_frames;

namespace {
anim_request_t frame_requests[MAX_ANIM_REQUESTS];
int frame_request_count;

// A frame already listed gains the weight instead of a second entry, so neighbouring samples that
// share a frame merge. Four samples of two frames each fill at most the 8 pairs.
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

void R_SetAnimRequests(const anim_request_t* requests, int count)
{
    // A null table or a count of zero or less empties the list, which makes every handle from the
    // previous frame stale.
    frame_request_count = requests && count > 0 ? std::min(count, MAX_ANIM_REQUESTS) : 0;
    if (frame_request_count)
        std::memcpy(frame_requests, requests, sizeof(anim_request_t) * static_cast<size_t>(frame_request_count));
}

const anim_request_t* R_AnimRequestFor(const render_entity_t* entity)
{
    // Only an engine that declares the handle fills it; a handle past this frame's requests is stale.
    if (!(ri.capability_flags & REF_CAP_ANIM_REQUESTS)) return nullptr;
    // Handles count from 1, so zero means no request and handle 1 reads entry 0.
    const int handle = entity->anim_request;
    if (handle < 1 || handle > frame_request_count) return nullptr;
    const anim_request_t* r = &frame_requests[handle - 1];
    return r->sample_count >= 1 ? r : nullptr;
}

void Anim_FrameWeights(const anim_request_t* request, int frame_count, anim_pair_t* pairs, int* count)
{
    *count = 0;
    if (frame_count < 1) return;
    const int samples = std::min(request->sample_count, 4);
    for (int i = 0; i < samples; i++) {
        const anim_sample_t& s = request->samples[i];
        const float w = s.weight;
        // Written as a negated comparison so that a NaN weight is skipped too.
        if (!(w > ANIM_MIN_WEIGHT)) continue;
        const float p = std::isfinite(s.position) ? std::max(s.position, 0.0f) : 0.0f;
        const double j = std::floor(static_cast<double>(p));
        const float f = static_cast<float>(p - j);
        const int last = frame_count - 1;
        // The clamp works on doubles before the cast, so a huge position can't overflow the int.
        // Past the end, both neighbours become the last frame and AddPair merges them back to the
        // full weight.
        const int a = static_cast<int>(std::clamp(j, 0.0, static_cast<double>(last)));
        if (f < ANIM_MIN_WEIGHT) {
            AddPair(pairs, count, a, w);
            continue;
        }
        AddPair(pairs, count, a, (1 - f) * w);
        double next = j + 1;
        // A looping sample blends its last frame into its first. With first frame 10, 5 frames and
        // position 14.25, next is 10 + fmod(5, 5) = 10, so frame 14 gets 0.75 of the weight and
        // frame 10 gets 0.25.
        if ((s.loop & 1) && s.frame_count > 0 && j >= s.first_frame && j < s.first_frame + s.frame_count)
            next = s.first_frame + std::fmod(j - s.first_frame + 1, static_cast<double>(s.frame_count));
        AddPair(pairs, count, static_cast<int>(std::clamp(next, 0.0, static_cast<double>(last))), f * w);
    }
}

int Anim_PickFrames(const aliasmodel_t* model, const anim_request_t* request, int limit, int* frames, float* weights)
{
    anim_pair_t pairs[ANIM_MAX_PAIRS];
    int count = 0;
    Anim_FrameWeights(request, model->num_frames, pairs, &count);
    // The order table below has three entries, so a larger limit is cut to 3.
    limit = std::min(limit, 3);
    if (!count || limit < 1) return 0;
    // Dropping the lightest pair and closing the gap keeps the others in sample order, which the
    // two-frame case below relies on.
    while (count > limit) {
        int lightest = 0;
        for (int i = 1; i < count; i++)
            if (pairs[i].weight < pairs[lightest].weight) lightest = i;
        std::memmove(&pairs[lightest], &pairs[lightest + 1], sizeof(anim_pair_t) * static_cast<size_t>(count - lightest - 1));
        count--;
        anim_dropped_frames++;
    }
    float sum = 0;
    for (int i = 0; i < count; i++) sum += pairs[i].weight;
    if (!(sum > 0)) return 0;
    if (count == 1) {
        frames[0] = pairs[0].frame;
        weights[0] = 1;
        return 1;
    }
    int order[3] = {0, 1, 2};
    if (count == 2) {
        // Two frames swap places so that the later one leads. Position 14.25 gives frame 15 with
        // 0.25, then frame 14 with 0.75, matching the frame, old frame and back-lerp of an entity.
        order[0] = 1;
        order[1] = 0;
    } else {
        // With three frames the heaviest leads and the other two keep their order: weights 0.2,
        // 0.5, 0.3 come out as 0.5, 0.2, 0.3. On a tie the earlier pair wins.
        const int heavier = pairs[1].weight > pairs[0].weight ? 1 : 0;
        if (pairs[2].weight > pairs[heavier].weight) order[0] = 2, order[1] = 0, order[2] = 1;
        else order[0] = heavier, order[1] = 1 - heavier, order[2] = 2;
    }
    for (int i = 0; i < count; i++) {
        frames[i] = pairs[order[i]].frame;
        // Dividing by the sum makes up for dropped frames, so the weights add up to 1 again.
        weights[i] = pairs[order[i]].weight / sum;
    }
    return count;
}

bool Anim_RequestedFrames(const aliasmodel_t* model, const render_entity_t* entity, render_entity_t* out)
{
    const anim_request_t* request = R_AnimRequestFor(entity);
    if (!request || model->skel) return false;
    int frames[2];
    float weights[2];
    const int n = Anim_PickFrames(model, request, 2, frames, weights);
    if (!n) return false;
    *out = *entity;
    out->frame = frames[0];
    out->oldframe = n == 2 ? frames[1] : frames[0];
    out->backlerp = n == 2 ? weights[1] : 0;
    return true;
}

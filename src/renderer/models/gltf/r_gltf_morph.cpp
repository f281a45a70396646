// The game frames of a morph replacement: morph target k as frame k, or a weights animation
// sampled at one time per frame (the frame mapping's ranges, or a tenth of a second a frame).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <cgltf.h>
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/models/r_md3.h"
#include "renderer/r_local.h"

namespace {

// Spacing of the sampled frames when no frame mapping is found: frame 7 is read at 0.7 s.
constexpr float kFrameSeconds = 0.1f;
// In seconds. A mapping range may end this far past its clip's last key, which absorbs rounding in
// times written as text.
constexpr float kTimeSlack = 0.001f;
// How far a sampled weight may lie from exactly 0 or 1 and still count as one target per frame.
constexpr float kOneTargetSlack = 0.0001f;
// Exclusive bound for key times and for the magnitude of weights. The tests against it are written
// so that NaN fails them too.
constexpr float kMaxValue = 1000000;
constexpr int64_t kMaxWeights = 1 << 22;   // frames x targets of a weights table

// Returns the sampler of the first channel that drives this node's weights, or null. The pointer
// belongs to the cgltf data and also serves as the identity of the keys cached in
// Gltf_MorphFrames.
const cgltf_animation_sampler* WeightsSampler(const cgltf_animation& a, const cgltf_node* node)
{
    for (size_t c = 0; c < a.channels_count; c++)
        if (a.channels[c].target_node == node && a.channels[c].target_path == cgltf_animation_path_type_weights && a.channels[c].sampler)
            return a.channels[c].sampler;
    return nullptr;
}

// The time of the last key in the accessor, taken as the end of the channel. A missing, empty,
// unreadable or non-finite input gives 0, so it adds nothing to a clip's length.
float LastKey(const cgltf_animation_sampler* s)
{
    float t = 0;
    if (s && s->input && s->input->count && (s->input->buffer_view || s->input->is_sparse) &&
        cgltf_accessor_read_float(s->input, s->input->count - 1, &t, 1) && std::isfinite(t))
        return t;
    return 0;
}

// The name a frame mapping uses for a clip. Names are cut to 31 characters, and an unnamed
// animation at index 2 is reached as "clip2".
void ClipName(const cgltf_animation& a, int index, char out[32])
{
    if (a.name && a.name[0])
        std::snprintf(out, 32, "%.31s", a.name);
    else
        std::snprintf(out, 32, "clip%d", index);
}

}  // namespace

// The lowest-numbered animation wins when several drive the node's weights; -1 means that none
// does.
int Gltf_FindWeightsAnimation(const cgltf_data* data, const cgltf_node* node)
{
    for (size_t a = 0; a < data->animations_count; a++)
        if (WeightsSampler(data->animations[a], node)) return static_cast<int>(a);
    return -1;
}

// The latest last key among the channels that count: the weights channels of the given node, or
// the whole clip's channels when node is null. With no readable keys the length is 0.
float Gltf_ClipLength(const cgltf_animation* a, const cgltf_node* node)
{
    float length = 0;
    for (size_t c = 0; c < a->channels_count; c++) {
        const cgltf_animation_channel& ch = a->channels[c];
        if (node && (ch.target_node != node || ch.target_path != cgltf_animation_path_type_weights)) continue;
        length = std::max(length, LastKey(ch.sampler));
    }
    return length;
}

// Returns a positive value with the mapping in text, 0 when there is none, or a negative value
// with error filled. The node's extras are consulted just when Frames_Load returns 0, so what it
// finds or fails on takes precedence. text must hold GLTF_FRAMES_TEXT characters.
int Gltf_FramesLoad(const char* model_name, const cgltf_node* node, char* text, char* error)
{
    const int loaded = Frames_Load(model_name, text, error, GLTF_ERROR_TEXT);
    if (loaded != 0 || !node) return loaded;
    const int read = Gltf_ExtrasString(node->extras.data, GLTF_EXTRA_FRAMES, text, GLTF_FRAMES_TEXT);
    if (read <= 0) text[0] = '\0';
    return read > 0 ? 1 : 0;
}

namespace {

// A weights channel's keys, read once for all the frames that sample it.
struct weight_keys_t {
    // Tells which sampler the arrays below were read from; null while nothing has been read
    // successfully.
    const cgltf_animation_sampler* sampler = nullptr;
    // Both false means linear interpolation.
    bool cubic = false, step = false;
    int targets = 0;
    // One time per key, and per key one value for each target. A cubic spline stores three groups
    // per key: all in-tangents, all values, all out-tangents. With 2 targets a key is the six
    // floats in0 in1 v0 v1 out0 out1.
    std::vector<float> times, values;
};

// Copies and checks all keys of a sampler, so that SampleKeys can index without tests of its own.
// Returns false with error filled on the first problem.
bool ReadKeys(const cgltf_animation_sampler* s, int targets, weight_keys_t& k, char* error)
{
    k = weight_keys_t{};
    const cgltf_accessor *in = s->input, *values = s->output;
    const bool cubic = s->interpolation == cgltf_interpolation_type_cubic_spline;
    // Floats per key: 5 cubic keys for 3 targets need 5 * 9 = 45 values, 5 linear ones need 15.
    const size_t per = static_cast<size_t>(targets) * (cubic ? 3 : 1);
    // The key count is capped before the product is formed, and an exact match of the counts is
    // what keeps every index of SampleKeys inside the values.
    if (!in || !values || in->type != cgltf_type_scalar || !in->count || values->type != cgltf_type_scalar || in->count > 65536 ||
        values->count != in->count * per) {
        std::snprintf(error, GLTF_ERROR_TEXT, "a weights animation does not fit the %i morph targets (keys and values disagree)", targets);
        return false;
    }
    if (!(in->buffer_view || in->is_sparse) || !(values->buffer_view || values->is_sparse) || values->count > (1u << 22)) {
        std::snprintf(error, GLTF_ERROR_TEXT, "a weights animation is unreadable");
        return false;
    }
    k.times.resize(in->count);
    k.values.resize(values->count);
    for (size_t i = 0; i < in->count; i++) {
        if (!cgltf_accessor_read_float(in, i, &k.times[i], 1)) {
            std::snprintf(error, GLTF_ERROR_TEXT, "a weights animation is unreadable");
            return false;
        }
        // SampleKeys searches forward through the times, so they may not go back. Two equal
        // neighbours pass; they make a jump in the curve.
        if (!(k.times[i] >= 0 && k.times[i] < kMaxValue) || (i && k.times[i] < k.times[i - 1])) {
            std::snprintf(error, GLTF_ERROR_TEXT, "a weights animation's key times are not increasing");
            return false;
        }
    }
    // The negated comparison rejects NaN and infinity along with values that are too large.
    for (size_t i = 0; i < k.values.size(); i++)
        if (!cgltf_accessor_read_float(values, i, &k.values[i], 1) || !(std::fabs(k.values[i]) < kMaxValue)) {
            std::snprintf(error, GLTF_ERROR_TEXT, "a weights animation has a value that is not finite");
            return false;
        }
    // Set after everything has been read: Gltf_MorphFrames compares this pointer to decide whether
    // the keys can be reused.
    k.sampler = s;
    k.cubic = cubic;
    k.step = s->interpolation == cgltf_interpolation_type_step;
    k.targets = targets;
    return true;
}

// Writes one weight per target to out. Needs keys accepted by ReadKeys, which guarantees at least
// one.
void SampleKeys(const weight_keys_t& w, float time, float* out)
{
    const size_t keys = w.times.size(), per = static_cast<size_t>(w.targets) * (w.cubic ? 3 : 1);
    // The value of target n at key k (the middle of its triple for a cubic spline).
    const auto at = [&](size_t k, int part, int n) {
        return w.values[k * per + static_cast<size_t>(w.cubic ? part * w.targets : 0) + static_cast<size_t>(n)];
    };
    // Outside the keys the first or last value is held. Past this point time lies strictly between
    // the first and the last key, so key k + 1 below exists.
    if (keys == 1 || time <= w.times[0] || time >= w.times[keys - 1]) {
        const size_t k = keys == 1 || time <= w.times[0] ? 0 : keys - 1;
        for (int n = 0; n < w.targets; n++) out[n] = at(k, 1, n);
        return;
    }
    // Finds the last key not later than time. With keys at 0, 0.5, 0.5 and 1, time 0.5 selects the
    // second of the equal pair, so the value after the jump counts.
    size_t k = 0;
    while (k + 1 < keys && w.times[k + 1] <= time) k++;
    const float d = w.times[k + 1] - w.times[k];
    // The fraction of the way to the next key: keys at 1 s and 3 s and time 1.5 s give d = 2 and h
    // = 0.25.
    const float h = d > 0 ? (time - w.times[k]) / d : 0;
    for (int n = 0; n < w.targets; n++) {
        if (w.step) {
            out[n] = at(k, 1, n);
        } else if (!w.cubic) {
            out[n] = at(k, 0, n) + (at(k + 1, 0, n) - at(k, 0, n)) * h;
        } else {
            const float h2 = h * h, h3 = h2 * h;
            // Cubic Hermite between the two values, using key k's out-tangent and key k + 1's
            // in-tangent. Tangents are per second, hence the factor d. At h = 0.5 the values weigh
            // 0.5 each and the tangents 0.125 * d and -0.125 * d.
            out[n] = (2 * h3 - 3 * h2 + 1) * at(k, 1, n) + (h3 - 2 * h2 + h) * d * at(k, 2, n) + (-2 * h3 + 3 * h2) * at(k + 1, 1, n) +
                     (h3 - h2) * d * at(k + 1, 0, n);
        }
    }
}

}  // namespace

// Reads the whole sampler for a single time; Gltf_MorphFrames keeps the keys between frames
// instead. out must hold targets floats and is untouched on failure.
int Gltf_SampleWeights(const cgltf_animation_sampler* s, int targets, float time, float* out, char* error)
{
    weight_keys_t keys;
    if (!ReadKeys(s, targets, keys, error)) return 0;
    SampleKeys(keys, time, out);
    return 1;
}

// Returns 0 after a rejection. On 1, has_table tells how to read the targets: 0 means target k is
// frame k, 1 means table holds frames rows of targets weights. The table has a meaning just in
// that last case.
int Gltf_MorphFrames(const char* model_name, const cgltf_data* data, const cgltf_node* node, int frames, int targets, std::vector<float>& table,
                     int* has_table, rmreject_t* reject)
{
    table.clear();
    *has_table = 0;
    char morph[32] = "";
    const int morph_key = Gltf_ExtrasString(node->extras.data, GLTF_EXTRA_MORPH, morph, sizeof morph);
    const int found = Gltf_FindWeightsAnimation(data, node);
    // An explicit "frames" wins even when the file has a weights animation.
    if (morph_key > 0 && !std::strcmp(morph, "frames")) return 1;
    if (morph_key <= 0 && found < 0) return 1;
    if (!targets) return Gltf_Reject(reject, model_name, "extras.drovack.morph is \"animation\" but the mesh has no morph targets"), 0;
    // Multiplied in 64 bits, so the limit is tested before an int could overflow and before the
    // table is allocated.
    if (static_cast<int64_t>(targets) * frames > kMaxWeights)
        return Gltf_Reject(reject, model_name, "too many morph targets (%i) for %i frames", targets, frames), 0;
    if (found < 0)
        return Gltf_Reject(reject, model_name, "extras.drovack.morph is \"animation\" but no animation has a weights channel for node '%s'",
                           node->name ? node->name : "(unnamed)"),
               0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[GLTF_FRAMES_TEXT]);
    std::unique_ptr<framerange_t[]> ranges(new (std::nothrow) framerange_t[FRAMES_MAX_RANGES]);
    if (!text || !ranges) return Gltf_Reject(reject, model_name, "out of memory"), 0;
    table.assign(static_cast<size_t>(frames) * static_cast<size_t>(targets), 0.0f);
    char error[GLTF_ERROR_TEXT];
    const int loaded = Gltf_FramesLoad(model_name, node, text.get(), error);
    if (loaded < 0) return Gltf_Reject(reject, model_name, "%s", error), 0;
    int count = 0;
    if (loaded > 0 && !Frames_ReadMapping(text.get(), ranges.get(), &count, error, sizeof error))
        return Gltf_Reject(reject, model_name, "%s", error), 0;
    // The animation index for each frame. With a mapping, -1 marks a frame that no range has
    // claimed yet; without one, all frames sample the animation found above.
    std::vector<int> clip(static_cast<size_t>(frames), loaded > 0 ? -1 : found);
    std::vector<float> time(static_cast<size_t>(frames), 0.0f);
    if (loaded <= 0)
        for (int f = 0; f < frames; f++) time[static_cast<size_t>(f)] = static_cast<float>(f) * kFrameSeconds;
    for (int r = 0; r < count; r++) {
        const framerange_t& range = ranges[r];
        int index = -1;
        for (size_t a = 0; a < data->animations_count && index < 0; a++) {
            char name[32];
            ClipName(data->animations[a], static_cast<int>(a), name);
            if (!Com_CompareNoCase(name, range.clip)) index = static_cast<int>(a);
        }
        if (index < 0) return Gltf_Reject(reject, model_name, "frame mapping names the clip '%s', which the file does not have", range.clip), 0;
        if (range.first + range.count > frames)
            return Gltf_Reject(reject, model_name, "frame mapping: frames %i to %i, the original has %i", range.first, range.first + range.count - 1,
                               frames),
                   0;
        // The length covers all channels of the clip, so a range may run past the last weights
        // key; SampleKeys then holds the last weights.
        const float length = Gltf_ClipLength(&data->animations[index], nullptr);
        // A range may play backwards, with start later than end, so the later of the two is
        // tested.
        const float last = std::max(range.start, range.end);
        if (last > length + kTimeSlack)
            return Gltf_Reject(reject, model_name, "frame mapping: '%s' ends at %.3f s, the clip is %.3f s long", range.clip, static_cast<double>(last),
                               static_cast<double>(length)),
                   0;
        for (int f = range.first; f < range.first + range.count; f++) {
            if (clip[static_cast<size_t>(f)] >= 0) return Gltf_Reject(reject, model_name, "frame mapping: frame %i is in two ranges", f), 0;
            clip[static_cast<size_t>(f)] = index;
            // Both ends are included: 5 frames from 1 s to 2 s are read at 1, 1.25, 1.5, 1.75 and
            // 2 s. A single frame takes the start, which avoids dividing by zero.
            time[static_cast<size_t>(f)] =
                range.count > 1 ? range.start + static_cast<float>(f - range.first) * (range.end - range.start) / static_cast<float>(range.count - 1)
                                : range.start;
        }
    }
    // Default weights: the node's, else the mesh's, else zero.
    std::vector<float> defaults(static_cast<size_t>(targets), 0.0f);
    // A weights array whose length differs from the target count is passed over.
    if (node->weights_count == static_cast<size_t>(targets))
        std::copy(node->weights, node->weights + targets, defaults.begin());
    else if (node->mesh && node->mesh->weights_count == static_cast<size_t>(targets))
        std::copy(node->mesh->weights, node->mesh->weights + targets, defaults.begin());
    bool one_per_frame = targets == frames;
    weight_keys_t keys;
    for (int f = 0; f < frames; f++) {
        float* row = &table[static_cast<size_t>(f) * static_cast<size_t>(targets)];
        // A mapped clip may lack a weights channel for this node; its frames then get the default
        // weights, as unmapped frames do.
        const cgltf_animation_sampler* s = clip[static_cast<size_t>(f)] >= 0 ? WeightsSampler(data->animations[clip[static_cast<size_t>(f)]], node)
                                                                             : nullptr;
        if (!s) {
            std::copy(defaults.begin(), defaults.end(), row);
        } else {
            // Consecutive frames of one clip reuse the keys; they are read again when the sampler
            // changes.
            if (keys.sampler != s && !ReadKeys(s, targets, keys, error)) return Gltf_Reject(reject, model_name, "%s", error), 0;
            SampleKeys(keys, time[static_cast<size_t>(f)], row);
        }
        // Tests the table against the identity matrix: in frame 3, target 3 must be 1 and all
        // others 0. The first mismatch ends the test for the remaining frames.
        for (int n = 0; n < targets && one_per_frame; n++)
            one_per_frame = std::fabs(row[n] - (n == f ? 1.0f : 0.0f)) <= kOneTargetSlack;
    }
    // The extras asked for the animation, so the table is kept even when it amounts to one target
    // per frame.
    if (morph_key > 0) {
        *has_table = 1;
        return 1;
    }
    // Such a table says the same as target k being frame k, so it is dropped and has_table stays
    // 0.
    if (one_per_frame) {
        table.clear();
        return 1;
    }
    // Equal counts without a key could mean either reading, so the file has to say which. With
    // unequal counts target k cannot stand for frame k, and the sampled table is used.
    if (targets == frames)
        return Gltf_Reject(reject, model_name,
                           "the mesh has %i morph targets and the original %i frames, and its weights animation is not one target per frame: set "
                           "extras.drovack.morph to \"frames\" (target k is frame k) or \"animation\" (the weights animation is sampled)",
                           targets, frames),
               0;
    *has_table = 1;
    return 1;
}

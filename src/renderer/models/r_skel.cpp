// The skeletal runtime: clip channels sampled at a time (clamped at both ends), local
// transforms blended across samples, the joint palette built parent before child (the root
// turned from the import's Y-up space into the engine's Z-up space), and single vertices skinned
// on the CPU. Scratch lives on the stack; nothing is allocated while drawing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/r_skel.h"

// Poses a skeletal model for drawing and leaves one skinning matrix per joint in a palette. For an
// entity, animation samples become clip, time and weight entries; their transforms are sampled and
// mixed, then chained through the joint hierarchy into the shared palette below. Posing by a pair
// of game frames takes the same sampling path but writes to a palette the caller supplies. The
// sampling and matrix code relies on what the model check at the end establishes: a complete
// parent-first order, increasing key times and valid indices.
skel_palette_t skel_current_palette;

namespace {

// Compared with the length itself, not its square.
constexpr float kTinyQuaternion = 1e-12f;
constexpr float kMinKeyGap = 1e-9f;
// A cosine: above it the arc is under about 0.032 radians, and dividing by its sine would lose
// precision, so plain linear weights are used.
constexpr float kSlerpLinear = 0.9995f;
// Serves two tests: samples weighing no more than this are dropped, and a frame fraction below it
// counts as a whole frame.
constexpr float kMinWeight = 1e-6f;

// Columns (1, 0, 0), (0, 0, 1), (0, -1, 0): (x, y, z) becomes (x, -z, y).
constexpr float kYUpToZUp[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};

// A quaternion with practically no length has no direction to keep, so it becomes the identity
// instead of dividing by zero.
void NormaliseQuaternion(float q[4])
{
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length <= kTinyQuaternion) {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
        return;
    }
    for (int k = 0; k < 4; k++) q[k] /= length;
}

// Builds translation * rotation * scale, column-major. The rotation must be of unit length, or the
// matrix would shear or scale. For a quarter turn about z, (0, 0, 0.7071, 0.7071), r[0] is 0 and
// r[1] is 1: the x axis lands on y.
void LocalMatrix(const skel_trs_t& t, float m[16])
{
    const float x = t.rotation[0], y = t.rotation[1], z = t.rotation[2], w = t.rotation[3];
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; c++) {
        // Scaling whole columns applies the scale along the joint's own axes, before the rotation.
        for (int row = 0; row < 3; row++) m[row + 4 * c] = r[row + 3 * c] * t.scale[c];
        m[3 + 4 * c] = 0;
    }
    for (int row = 0; row < 3; row++) m[row + 12] = t.translation[row];
    m[15] = 1;
}

// Turns columns into rows and drops the constant bottom row; the translation in m[12..14] lands in
// out[3], out[7] and out[11].
void PaletteEntry(const float m[16], float out[12])
{
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 4; c++) out[4 * row + c] = m[row + 4 * c];
}

// A frame outside the table is posed at time 0 of the clip Skel_FrameClip falls back to.
void PoseFrame(const skelmodel_t* model, int frame, float (*palette)[12])
{
    const float time = frame >= 0 && frame < model->num_frames ? model->frame_time[frame] : 0;
    Skel_PoseAtTime(model, Skel_FrameClip(model, frame), time, palette);
}

int RangeOf(const skelmodel_t* model, int frame)
{
    return frame >= 0 && frame < model->num_frames ? model->frame_range[frame] : -1;
}

}  // namespace

// Uses 64 when the GL layer reports no count. The upper limit of 128 matches SKEL_MAX_SET_JOINTS,
// the most joints a palette set can list.
int Skel_JointsPerDraw()
{
    const int joints = gl_layer.skinning_matrices > 0 ? gl_layer.skinning_matrices : 64;
    return std::clamp(joints, 8, 128);
}

// Computes a * b, so b acts on a point first. The product is gathered in a local array, which lets
// out be the same matrix as a or b.
void Skel_ConcatTransform(const float a[16], const float b[16], float out[16])
{
    float r[16];
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) sum += a[row + 4 * k] * b[k + 4 * c];
            r[row + 4 * c] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

void Skel_Slerp(const float q0[4], const float q1[4], float t, float out[4])
{
    float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    float sign = 1;
    // q and -q are the same rotation; flipping the second one when the dot product is negative
    // takes the shorter way round.
    if (d < 0) {
        sign = -1;
        d = -d;
    }
    float w0 = 1 - t, w1 = t;
    if (d <= kSlerpLinear) {
        const float theta = std::acos(std::min(d, 1.0f)), s = std::sin(theta);
        // At a right angle and t = 0.5, both weights are sin(45°) / 1 = 0.7071.
        w0 = std::sin((1 - t) * theta) / s;
        w1 = std::sin(t * theta) / s;
    }
    for (int k = 0; k < 4; k++) out[k] = w0 * q0[k] + w1 * sign * q1[k];
    NormaliseQuaternion(out);
}

// Finds the key at or before the time, then copies, interpolates linearly or evaluates a cubic. A
// missing or empty channel yields the fallback, which is how unanimated parts keep their rest
// value.
void Skel_SampleChannel(const skelchannel_t* channel, const float* fallback, int components, float time, bool rotation,
                        float* out)
{
    if (!channel || channel->num_keys < 1) {
        std::memcpy(out, fallback, sizeof(float) * static_cast<size_t>(components));
        return;
    }
    const int keys = channel->num_keys;
    const float* t = channel->times;
    const bool cubic = channel->interp == SKEL_INTERP_CUBIC;
    const int stride = cubic ? 3 * components : components;
    // Cubic keys store in-tangent, value and out-tangent, so the value sits one group in. For a
    // cubic rotation the stride is 12, and key 2's value starts at 2 * 12 + 4 = 28.
    auto value = [&](int key) { return channel->values + static_cast<size_t>(key) * stride + (cubic ? components : 0); };
    int lo = 0;
    float fraction = 0;
    if (keys == 1 || time <= t[0]) {
        lo = 0;
    } else if (time >= t[keys - 1]) {
        lo = keys - 1;
    } else {
        int a = 0, b = keys - 1;
        // Keeps t[a] <= time < t[b] until the two are neighbours. With times 0, 1, 2, 3 and time
        // 1.5, the first step moves a to 1, the second moves b to 2, and key 1 is chosen.
        while (b - a > 1) {
            const int mid = (a + b) / 2;
            (t[mid] <= time ? a : b) = mid;
        }
        lo = a;
        const float gap = t[lo + 1] - t[lo];
        fraction = gap > kMinKeyGap ? (time - t[lo]) / gap : 0;
    }
    // Past this point value(lo + 1) is read, so the last key must leave here.
    if (channel->interp == SKEL_INTERP_STEP || fraction == 0 || lo == keys - 1) {
        std::memcpy(out, value(lo), sizeof(float) * static_cast<size_t>(components));
        if (cubic && rotation) NormaliseQuaternion(out);
        return;
    }
    if (!cubic) {
        if (rotation) {
            Skel_Slerp(value(lo), value(lo + 1), fraction, out);
        } else {
            for (int k = 0; k < components; k++) out[k] = value(lo)[k] + (value(lo + 1)[k] - value(lo)[k]) * fraction;
        }
        return;
    }
    // Hermite weights. Tangents are per second, hence the factor d, the gap in seconds. Halfway,
    // both values weigh 0.5 and the tangents 0.125 * d and -0.125 * d.
    const float s = fraction, s2 = s * s, s3 = s2 * s, d = t[lo + 1] - t[lo];
    const float* out_tangent = value(lo) + components;
    const float* in_tangent = value(lo + 1) - components;
    for (int k = 0; k < components; k++)
        out[k] = (2 * s3 - 3 * s2 + 1) * value(lo)[k] + (s3 - 2 * s2 + s) * d * out_tangent[k] + (-2 * s3 + 3 * s2) * value(lo + 1)[k] +
                 (s3 - s2) * d * in_tangent[k];
    // The components were interpolated independently, so the result is generally not of unit
    // length.
    if (rotation) NormaliseQuaternion(out);
}

// Fills one local transform per joint. A clip number out of range, such as the -1 of a model
// without clips, gives the rest pose.
void Skel_SampleClip(const skelmodel_t* model, int clip, float time, skel_trs_t* out)
{
    const int joints = std::min(model->num_joints, SKEL_MAX_JOINTS);
    if (clip < 0 || clip >= model->num_clips) {
        std::memcpy(out, model->rest, sizeof(skel_trs_t) * static_cast<size_t>(joints));
        return;
    }
    const skelchannel_t* channels = model->clips[clip].channels;
    for (int j = 0; j < joints; j++) {
        const skel_trs_t& rest = model->rest[j];
        // Each joint owns three consecutive channels, so joint 2 uses 6, 7 and 8. A clip without
        // channels passes null, and each part falls back to rest.
        const skelchannel_t* c = channels ? channels + 3 * j : nullptr;
        Skel_SampleChannel(c ? c : nullptr, rest.translation, 3, time, false, out[j].translation);
        Skel_SampleChannel(c ? c + 1 : nullptr, rest.rotation, 4, time, true, out[j].rotation);
        Skel_SampleChannel(c ? c + 2 : nullptr, rest.scale, 3, time, false, out[j].scale);
    }
}

// Walks the hierarchy once, keeping each joint's world matrix for its children. The local
// transforms and the palette are both indexed by joint number, not by place in the order.
void Skel_BuildJointMatrices(const skelmodel_t* model, const skel_trs_t* local, float (*palette)[12])
{
    const int joints = std::min(model->num_joints, SKEL_MAX_JOINTS);
    float world[SKEL_MAX_JOINTS][16];
    for (int i = 0; i < joints; i++) {
        // The parent's world matrix must already be filled in; going by joint number instead could
        // read an uninitialised one.
        const int j = model->order[i];
        float m[16], fixed_local[16];
        LocalMatrix(local[j], m);
        // The fixed matrix sits between the parent and the animated transform, so animation does
        // not replace it.
        Skel_ConcatTransform(model->fixed[j], m, fixed_local);
        const int parent = model->parents[j];
        // Only roots take the axis turn; children inherit it through their parent, and applying it
        // again would turn them twice.
        Skel_ConcatTransform(parent >= 0 ? world[parent] : kYUpToZUp, fixed_local, world[j]);
        float skin[16];
        // The inverse bind acts first, taking a vertex into the joint's space before the posed
        // matrix carries it out.
        Skel_ConcatTransform(world[j], model->inverse_bind[j], skin);
        PaletteEntry(skin, palette[j]);
    }
}

void Skel_PoseAtTime(const skelmodel_t* model, int clip, float time, float (*palette)[12])
{
    skel_trs_t local[SKEL_MAX_JOINTS];
    Skel_SampleClip(model, clip, time, local);
    Skel_BuildJointMatrices(model, local, palette);
}

// Eleven frames over one second have ten gaps, so the step is 0.1.
float Skel_RangeStep(const skelrange_t& r)
{
    return r.frame_count > 1 ? (r.end - r.start) / static_cast<float>(r.frame_count - 1) : SKEL_SINGLE_FRAME_STEP;
}

// A frame without a usable range uses clip 0, or -1 when there are no clips, which Skel_SampleClip
// answers with the rest pose.
int Skel_FrameClip(const skelmodel_t* model, int frame)
{
    const int range = RangeOf(model, frame);
    if (range >= 0 && range < model->num_ranges) return model->ranges[range].clip;
    return model->num_clips > 0 ? 0 : -1;
}

// backlerp is the share of oldframe: 0 shows frame alone, 1 shows oldframe alone. Writes only to
// the given palette, not to the shared one.
void Skel_PoseForFrame(const skelmodel_t* model, int frame, int oldframe, float backlerp, bool no_lerp, float (*palette)[12])
{
    if (no_lerp || frame == oldframe || backlerp <= 0) {
        PoseFrame(model, frame, palette);
        return;
    }
    if (backlerp >= 1) {
        PoseFrame(model, oldframe, palette);
        return;
    }
    const int range = RangeOf(model, frame);
    // Neighbouring frames of one range are posed at a time between them, so joints follow the clip
    // instead of a straight mix of matrices. With backlerp 0.25, old time 1.0 and new time 1.1,
    // the time is 1.075.
    if (range >= 0 && range == RangeOf(model, oldframe) && std::abs(frame - oldframe) == 1) {
        const float time = backlerp * model->frame_time[oldframe] + (1 - backlerp) * model->frame_time[frame];
        Skel_PoseAtTime(model, Skel_FrameClip(model, frame), time, palette);
        return;
    }
    // Frames that are not neighbours have no meaningful time between them, so the two finished
    // palettes are mixed element by element.
    float other[SKEL_MAX_JOINTS][12];
    PoseFrame(model, frame, palette);
    PoseFrame(model, oldframe, other);
    const int joints = std::min(model->num_joints, SKEL_MAX_JOINTS);
    for (int j = 0; j < joints; j++)
        for (int k = 0; k < 12; k++) palette[j][k] = (1 - backlerp) * palette[j][k] + backlerp * other[j][k];
}

// Turns a fractional frame position into one or two weighted clip times and returns how many; out
// needs room for two.
int Skel_FrameTime(const skelmodel_t* model, int frame_count, const anim_sample_t& sample, skel_entry_t* out)
{
    // NaN, infinite and negative positions all become 0.
    const float p = std::isfinite(sample.position) ? std::max(sample.position, 0.0f) : 0.0f;
    const int last = std::max(frame_count - 1, 0);
    // The cap is applied in double before the cast, since converting a float too large for an int
    // is undefined.
    const int i = static_cast<int>(std::min(std::floor(static_cast<double>(p)), static_cast<double>(last)));
    const float r = p - static_cast<float>(i);
    const float w = sample.weight;
    auto time_of = [&](int f) { return f < model->num_frames ? model->frame_time[f] : 0.0f; };
    if (r < kMinWeight) {
        out[0] = {Skel_FrameClip(model, i), time_of(i), w};
        return 1;
    }
    int n = i + 1;
    // A looping sample steps from its last frame back to its first: with first_frame 10 and
    // frame_count 5, frame 14 gives 10 + 5 % 5 = 10.
    if ((sample.loop & 1) && sample.frame_count > 0 && i >= sample.first_frame && i < sample.first_frame + sample.frame_count)
        n = sample.first_frame + (i - sample.first_frame + 1) % sample.frame_count;
    n = std::clamp(n, 0, last);
    const int range = RangeOf(model, i);
    // Within one range a single entry is enough, its time moved on by the fraction of a step: 0.4
    // s with step 0.1 and r = 0.25 gives 0.425 s.
    if (range >= 0 && range < model->num_ranges && RangeOf(model, n) == range) {
        out[0] = {model->ranges[range].clip, time_of(i) + Skel_RangeStep(model->ranges[range]) * r, w};
        return 1;
    }
    // Across ranges the weight is shared: r = 0.25 and w = 0.8 give 0.6 and 0.2.
    out[0] = {Skel_FrameClip(model, i), time_of(i), (1 - r) * w};
    out[1] = {Skel_FrameClip(model, n), time_of(n), r * w};
    return 2;
}

// Averages translations, rotations and scales before any matrix is built, then fills the shared
// palette. Needs at least one entry.
void Skel_BlendSamples(const skelmodel_t* model, const skel_entry_t* entries, int count)
{
    float sum = 0;
    for (int i = 0; i < count; i++) sum += entries[i].weight;
    // With one entry, or no weight to divide by, the first entry is posed alone and its weight
    // ignored.
    if (count == 1 || sum <= 0) {
        Skel_PoseAtTime(model, entries[0].clip, entries[0].time, skel_current_palette);
        return;
    }
    const int joints = std::min(model->num_joints, SKEL_MAX_JOINTS);
    skel_trs_t reference[SKEL_MAX_JOINTS], sample[SKEL_MAX_JOINTS], blended[SKEL_MAX_JOINTS];
    // The last entry sets the sign the other rotations are matched to; its sampled pose is reused
    // in the loop.
    Skel_SampleClip(model, entries[count - 1].clip, entries[count - 1].time, reference);
    std::memset(blended, 0, sizeof(skel_trs_t) * static_cast<size_t>(joints));
    for (int e = 0; e < count; e++) {
        const skel_trs_t* s = reference;
        if (e != count - 1) {
            Skel_SampleClip(model, entries[e].clip, entries[e].time, sample);
            s = sample;
        }
        // Weights 0.5 and 1.5 become 0.25 and 0.75, so the total need not be 1.
        const float w = entries[e].weight / sum;
        for (int j = 0; j < joints; j++) {
            for (int k = 0; k < 3; k++) {
                blended[j].translation[k] += w * s[j].translation[k];
                blended[j].scale[k] += w * s[j].scale[k];
            }
            const float* q = s[j].rotation;
            const float* ref = reference[j].rotation;
            const float dot = q[0] * ref[0] + q[1] * ref[1] + q[2] * ref[2] + q[3] * ref[3];
            // Without the flip, two nearly equal rotations stored with opposite signs would cancel
            // out.
            const float signed_w = dot < 0 ? -w : w;
            for (int k = 0; k < 4; k++) blended[j].rotation[k] += signed_w * q[k];
        }
    }
    for (int j = 0; j < joints; j++) NormaliseQuaternion(blended[j].rotation);
    Skel_BuildJointMatrices(model, blended, skel_current_palette);
}

void Skel_PoseForEntity(const skelmodel_t* model, int frame_count, const anim_request_t* request)
{
    // Four samples at up to two entries each fill exactly SKEL_MAX_ENTRIES; raising the sample
    // limit means raising both.
    skel_entry_t entries[SKEL_MAX_ENTRIES];
    int count = 0;
    const int samples = std::min(request->sample_count, 4);
    for (int i = 0; i < samples; i++)
        if (request->samples[i].weight > kMinWeight) count += Skel_FrameTime(model, frame_count, request->samples[i], entries + count);
    // With no sample of any weight the model stands in frame 0.
    if (!count) {
        PoseFrame(model, 0, skel_current_palette);
        return;
    }
    if (request->options == 1) {
        // Linear blend mode: palettes summed with the weights as given.
        float pose[SKEL_MAX_JOINTS][12];
        const int joints = std::min(model->num_joints, SKEL_MAX_JOINTS);
        // Cleared because the loop adds to it; rows past the model's joints keep what they held.
        std::memset(skel_current_palette, 0, sizeof(float[12]) * static_cast<size_t>(joints));
        for (int e = 0; e < count; e++) {
            Skel_PoseAtTime(model, entries[e].clip, entries[e].time, pose);
            for (int j = 0; j < joints; j++)
                for (int k = 0; k < 12; k++) skel_current_palette[j][k] += entries[e].weight * pose[j][k];
        }
        return;
    }
    Skel_BlendSamples(model, entries, count);
}

// Sums the weighted palette rows into one matrix, then applies it. The weights are not rescaled,
// so they should total 255 to keep the vertex at full size.
void Skel_SkinVertex(const skelvertex_t& vertex, const float (*palette)[12], float position[3], float* normal)
{
    float m[12] = {};
    for (int i = 0; i < 4; i++) {
        // Joint number 255 fits the byte but lies one past the palette's last row.
        if (!vertex.weights[i] || vertex.joints[i] >= SKEL_MAX_JOINTS) continue;
        const float w = vertex.weights[i] / 255.0f;
        for (int k = 0; k < 12; k++) m[k] += w * palette[vertex.joints[i]][k];
    }
    const float* p = vertex.position;
    for (int row = 0; row < 3; row++) position[row] = m[4 * row] * p[0] + m[4 * row + 1] * p[1] + m[4 * row + 2] * p[2] + m[4 * row + 3];
    if (normal) {
        const float* n = vertex.normal;
        // Normals are directions, so the translation column is left out; the result is not
        // renormalised.
        for (int row = 0; row < 3; row++) normal[row] = m[4 * row] * n[0] + m[4 * row + 1] * n[1] + m[4 * row + 2] * n[2];
    }
}

// Stops at the first problem found. The joint count comes first, because the local array and the
// later loops depend on it.
bool Skel_CheckModel(const skelmodel_t* m, char* message, size_t size)
{
    const int n = m->num_joints;
    if (n < 1 || n > SKEL_MAX_JOINTS) {
        std::snprintf(message, size, "%i joints (1 to %i)", n, SKEL_MAX_JOINTS);
        return false;
    }
    // The inverse of the order: where each joint is evaluated. Once n in-range entries pass
    // without a repeat, every joint is known to be listed.
    int position[SKEL_MAX_JOINTS];
    std::fill(position, position + n, -1);
    for (int i = 0; i < n; i++) {
        const int j = m->order[i];
        if (j < 0 || j >= n) {
            std::snprintf(message, size, "the evaluation order names %i, not a joint (%i joints)", j, n);
            return false;
        }
        if (position[j] >= 0) {
            std::snprintf(message, size, "the evaluation order names joint %i twice", j);
            return false;
        }
        position[j] = i;
    }
    for (int j = 0; j < n; j++) {
        const int parent = m->parents[j];
        if (parent == -1) continue;
        if (parent < 0 || parent >= n) {
            std::snprintf(message, size, "joint %i: parent %i is not a joint (%i joints)", j, parent, n);
            return false;
        }
        // A parent evaluated after its child (a cycle included) would read a matrix not built yet.
        if (position[parent] >= position[j]) {
            std::snprintf(message, size, "joint %i: its parent %i comes after it in the evaluation order", j, parent);
            return false;
        }
    }
    for (int c = 0; c < m->num_clips; c++) {
        const skelclip_t& clip = m->clips[c];
        if (!std::isfinite(clip.duration) || clip.duration < 0) {
            std::snprintf(message, size, "clip %i: duration is not a time", c);
            return false;
        }
        // A clip without channels is allowed, and so is a channel with no keys: both sample as the
        // rest pose.
        for (int k = 0; clip.channels && k < 3 * n; k++) {
            const skelchannel_t& ch = clip.channels[k];
            if (ch.num_keys < 0 || ch.interp < SKEL_INTERP_LINEAR || ch.interp > SKEL_INTERP_CUBIC ||
                (ch.num_keys > 0 && (!ch.times || !ch.values))) {
                std::snprintf(message, size, "clip '%s' joint %i: a channel without its keys", clip.name, k / 3);
                return false;
            }
            // Equal times are refused too, so neighbouring keys have a positive gap and the search
            // in Skel_SampleChannel has one answer.
            for (int key = 0; key < ch.num_keys; key++)
                if (!std::isfinite(ch.times[key]) || (key > 0 && !(ch.times[key] > ch.times[key - 1]))) {
                    std::snprintf(message, size, "clip '%s' joint %i: key times must increase", clip.name, k / 3);
                    return false;
                }
        }
    }
    for (int r = 0; r < m->num_ranges; r++)
        if (m->ranges[r].clip < 0 || m->ranges[r].clip >= m->num_clips || m->ranges[r].frame_count < 1) {
            std::snprintf(message, size, "range %i: clip %i is not a clip", r, m->ranges[r].clip);
            return false;
        }
    // -1 is accepted as a frame without a range.
    for (int f = 0; f < m->num_frames; f++)
        if (m->frame_range[f] < -1 || m->frame_range[f] >= m->num_ranges || !std::isfinite(m->frame_time[f])) {
            std::snprintf(message, size, "frame %i: range %i is not a range", f, m->frame_range[f]);
            return false;
        }
    // A slot with zero weight may name any joint, since skinning skips it.
    for (int v = 0; v < m->num_vertices; v++)
        for (int k = 0; k < 4; k++)
            if (m->vertices[v].weights[k] && m->vertices[v].joints[k] >= n) {
                std::snprintf(message, size, "skin vertex %i: joint %i is not a joint (%i joints)", v, m->vertices[v].joints[k], n);
                return false;
            }
    return true;
}

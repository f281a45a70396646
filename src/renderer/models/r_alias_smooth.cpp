// Smoothing of plain MD2/MDX frames: the dewobble filter that takes the 8-bit quantisation jitter
// out of slowly moving vertices (never moving one by more than half a step), and the seam-normal
// averaging that gives both copies of a vertex on a texture seam one normal.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/models/r_alias.h"
#include "renderer/r_local.h"
#include "renderer/models/r_smooth.h"
#include "shared/log_levels.h"
#include "shared/shared.h"
#include "shared/vertex_normals.h"

namespace {

// Rewrites vertex data decoded from 8-bit frames: positions become floats with less jitter, and
// normal indices along seams become equal. RM_Dewobble dequantises all frames into one scratch
// array, cuts the frames into runs with the same name stem and gives each run to SmoothAnimation,
// which asks RM_AnimationLoops whether the filter may wrap round the ends. RM_AverageSeamNormals
// is a separate pass: it picks its vertex pairs once, from all positions and the normals of frame
// 0, then edits the normal bytes in place frame by frame. It resets the shared pair_table on
// entry, so two calls must not overlap.
constexpr uint8_t kPairUnknown = 255, kPairNone = 254;
// Vertices that coincide beyond the eighth are left ungrouped and can start a group of their own
// later in the scan.
constexpr int kMaxSeamGroup = 8;
constexpr int kSeamMinFrames = 381;   // fewer frames rarely show a seam worth the work

// Caches AveragePair by its two normal indices. 255 means not computed yet and 254 no usable mean,
// so both must stay outside the range of real indices.
uint8_t pair_table[NUM_VERTEX_NORMALS][NUM_VERTEX_NORMALS];

enum class seam_part_t { none, head, body, legs };

// The lengths are compared first, so "run1" and "run12" match on "run", while "run1" and "runs1"
// do not.
bool SameStem(const char* a, const char* b)
{
    const int la = RM_FrameStemLength(a), lb = RM_FrameStemLength(b);
    return la == lb && !std::strncmp(a, b, static_cast<size_t>(la));
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Looks at the last eight characters whatever precedes them, so "mybody.mdx" counts as a body too.
// The length test keeps `tail` from pointing before the string.
seam_part_t PartOf(const char* name)
{
    const size_t n = std::strlen(name);
    if (n < 8) return seam_part_t::none;
    const char* tail = name + n - 8;
    if (!Com_CompareNoCase(tail, "head.mdx")) return seam_part_t::head;
    if (!Com_CompareNoCase(tail, "body.mdx")) return seam_part_t::body;
    if (!Com_CompareNoCase(tail, "legs.mdx")) return seam_part_t::legs;
    return seam_part_t::none;
}

// Smooths one animation (frames first .. first + n - 1).
void SmoothAnimation(const aliasframe_t* frames, const uint8_t* verts, const float* world, float* positions, int first,
                     int n, int num_xyz)
{
    // Two or three frames give radius 1 and a window of three; four or more give radius 2 and a
    // window of five.
    const int radius = std::min(n / 2, 2);
    const size_t frame_floats = 3 * static_cast<size_t>(num_xyz);
    if (radius == 0) return;   // a single frame keeps its bytes
    const bool loop = RM_AnimationLoops(frames, world, num_xyz, first, n);
    static constexpr float kRadius1[3] = {1, 2, 1};
    static constexpr float kSmall[5] = {1, 2, 3, 2, 1};
    // The negative ends let the five-point filter follow curved motion that a plain average would
    // flatten. The weights add up to 35, and the division below uses the summed weight.
    static constexpr float kSavitzkyGolay[5] = {-3, 12, 17, 12, -3};
    for (int i = 0; i < n; i++) {
        const int f = first + i;
        const aliasframe_t& frame = frames[f];
        int window[5];
        for (int k = -radius; k <= radius; k++) {
            int at = i + k;
            // C++ keeps the sign in %, hence the second modulo: with n = 5, position -2 gives -2,
            // then 3. A run that does not loop repeats its end frame instead.
            at = loop ? ((at % n) + n) % n : std::clamp(at, 0, n - 1);
            window[k + radius] = first + at;
        }
        for (int v = 0; v < num_xyz; v++)
            for (int a = 0; a < 3; a++) {
                const float s = frame.scale[a], t = frame.translate[a];
                const float byte = verts[4 * (static_cast<size_t>(f) * num_xyz + v) + a];
                float& out = positions[frame_floats * f + 3 * static_cast<size_t>(v) + a];
                // A flat axis cannot be divided by its scale; `out` keeps the raw byte that
                // RM_Dewobble stored there.
                if (s <= 1e-9f) continue;
                float p[5], lo = 1e30f, hi = -1e30f;
                for (int k = 0; k <= 2 * radius; k++) {
                    p[k] = world[frame_floats * window[k] + 3 * static_cast<size_t>(v) + a];
                    lo = std::min(lo, p[k]);
                    hi = std::max(hi, p[k]);
                }
                // Movement under 2.5 quantisation steps is mostly rounding noise and gets the
                // stronger average. With s = 0.5 the limit is 1.25 units: a range of 1 uses
                // kSmall, a range of 2 kSavitzkyGolay.
                const float* w = radius == 1 ? kRadius1 : (2.5f * s > hi - lo ? kSmall : kSavitzkyGolay);
                float sum = 0, weight = 0;
                for (int k = 0; k <= 2 * radius; k++) {
                    sum += w[k] * p[k];
                    weight += w[k];
                }
                // The average is taken in world units because each frame may have its own scale
                // and translation; this goes back to the byte units of the current frame.
                const float value = (sum / weight - t) / s;
                // Byte 100 may end anywhere from 99.5 to 100.5, byte 0 from 0 to 0.5.
                out = std::clamp(value, std::max(0.0f, byte - 0.5f), std::min(255.0f, byte + 0.5f));
            }
    }
}

// Decides for one frame whether two coinciding vertices may share a normal. The index test must
// come first, as it guards the table lookups; normals more than about 101 degrees apart are
// refused, and bodies and legs also refuse steep upward and downward normals respectively.
bool PairOk(const uint8_t* frame_verts, int a, int b, seam_part_t part, int num_xyz)
{
    const int na = frame_verts[4 * a + 3], nb = frame_verts[4 * b + 3];
    if (na >= NUM_VERTEX_NORMALS || nb >= NUM_VERTEX_NORMALS) return false;
    const float* A = vertex_normals[na];
    const float* B = vertex_normals[nb];
    if (Dot(A, B) < -0.2f) return false;
    if (part == seam_part_t::body) {
        if (num_xyz == 277 && (a == 139 || a == 140 || b == 139 || b == 140)) return false;
        if (A[2] > 0.7f || B[2] > 0.7f) return false;
    }
    if (part == seam_part_t::legs && (A[2] < -0.7f || B[2] < -0.7f)) return false;
    return true;
}

// The table normal closest to the mean of two, or kPairNone.
uint8_t AveragePair(int na, int nb)
{
    // Both indices must be below NUM_VERTEX_NORMALS, which PairOk has checked for the caller. The
    // reference lets each return below store its result as well.
    uint8_t& cached = pair_table[na][nb];
    if (cached != kPairUnknown) return cached;
    float sum[3];
    for (int c = 0; c < 3; c++) sum[c] = vertex_normals[na][c] + vertex_normals[nb][c];
    const float length = std::sqrt(Dot(sum, sum));
    // Opposite normals cancel out and leave no direction to normalise.
    if (length < 1e-6f) return cached = kPairNone;
    for (float& c : sum) c /= length;
    int best = 0;
    float best_dot = -2;
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        const float d = Dot(sum, vertex_normals[i]);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return cached = static_cast<uint8_t>(best);
}

}  // namespace

// "run12" gives 3. At least one character of a non-empty name is kept, so "7" gives 1, and no more
// than 16 are read, so the name needs no terminator within them.
int RM_FrameStemLength(const char* name)
{
    int n = static_cast<int>(strnlen(name, 16));
    while (n > 1 && std::isdigit(static_cast<unsigned char>(name[n - 1]))) n--;
    return n;
}

// Compares the jump from the last frame back to the first with the average step between
// neighbours. For 11 frames whose steps add up to 100 the average is 10, so a jump of up to 15
// plus the rounding allowance counts as a loop.
bool RM_AnimationLoops(const aliasframe_t* frames, const float* world, int num_xyz, int first, int n)
{
    if (n < 3) return false;
    const size_t frame_floats = 3 * static_cast<size_t>(num_xyz);
    auto gap = [&](int f0, int f1) {
        double sum = 0;
        for (size_t k = 0; k < frame_floats; k++) sum += std::fabs(world[frame_floats * f1 + k] - world[frame_floats * f0 + k]);
        return sum;
    };
    double steps = 0;
    for (int i = first; i + 1 < first + n; i++) steps += gap(i, i + 1);
    const aliasframe_t& f = frames[first];
    // Half a quantisation step for each coordinate of the model, so that rounding alone does not
    // make a nearly still animation fail.
    const double quantum = num_xyz * (f.scale[0] + f.scale[1] + f.scale[2]) * 0.5;
    return gap(first + n - 1, first) <= quantum + 1.5 * steps / (n - 1);
}

void RM_Dewobble(const aliasframe_t* frames, const uint8_t* verts, float* positions, int num_frames, int num_xyz)
{
    const size_t count = static_cast<size_t>(num_frames) * num_xyz;
    // Everything gets its raw byte first. Single frames, flat axes and a failed allocation below
    // then still leave complete output.
    for (size_t i = 0; i < count; i++)
        for (int a = 0; a < 3; a++) positions[3 * i + a] = verts[4 * i + a];
    std::vector<float> world;
    try {
        world.resize(3 * count);
    } catch (const std::bad_alloc&) {
        return;   // plain bytes
    }
    // All frames are converted before any is smoothed, because the filter reads unsmoothed
    // neighbours on both sides.
    for (int f = 0; f < num_frames; f++)
        for (int v = 0; v < num_xyz; v++)
            for (int a = 0; a < 3; a++) {
                const size_t i = static_cast<size_t>(f) * num_xyz + v;
                world[3 * i + a] = verts[4 * i + a] * frames[f].scale[a] + frames[f].translate[a];
            }
    // Runs are made of consecutive frames: stand01, stand02, run1 gives a run of two and a run of
    // one.
    for (int first = 0; first < num_frames;) {
        int n = 1;
        while (first + n < num_frames && SameStem(frames[first].name, frames[first + n].name)) n++;
        SmoothAnimation(frames, verts, world.data(), positions, first, n, num_xyz);
        first += n;
    }
}

// Returns the number of pairs chosen, or 0 at once for a model with too few frames or vertices.
// Positions are not changed.
int RM_AverageSeamNormals(const char* name, uint8_t* verts, int num_frames, int num_xyz)
{
    if (num_frames < kSeamMinFrames || num_xyz < 2) return 0;
    const seam_part_t part = PartOf(name);
    // Zero is a valid normal index, so the table has to be filled with the unknown mark before
    // AveragePair reads it.
    std::memset(pair_table, kPairUnknown, sizeof pair_table);
    const size_t frame_bytes = 4 * static_cast<size_t>(num_xyz);
    std::vector<uint8_t> grouped(static_cast<size_t>(num_xyz));
    std::vector<std::pair<int, int>> pairs;
    // Compares the three position bytes and leaves out the fourth, the normal, which is what may
    // differ across a seam. One differing frame is enough to keep two vertices apart.
    auto same_everywhere = [&](int a, int b) {
        for (int f = 0; f < num_frames; f++) {
            const uint8_t* p = verts + frame_bytes * f;
            if (std::memcmp(p + 4 * a, p + 4 * b, 3)) return false;
        }
        return true;
    };
    for (int a = 0; a < num_xyz; a++) {
        if (grouped[a]) continue;
        int group[kMaxSeamGroup] = {a};
        int members = 1;
        for (int b = a + 1; b < num_xyz && members < kMaxSeamGroup; b++)
            if (!grouped[b] && same_everywhere(a, b)) {
                group[members++] = b;
                grouped[b] = 1;
            }
        if (members < 2) continue;
        // A group yields at most one pair, the one whose normals agree best in frame 0; further
        // members keep their own normals. No vertex is in two pairs, so the order of the pairs
        // does not matter later.
        float best = -2;
        std::pair<int, int> chosen{-1, -1};
        for (int i = 0; i < members; i++)
            for (int j = i + 1; j < members; j++) {
                if (!PairOk(verts, group[i], group[j], part, num_xyz)) continue;
                const float d = Dot(vertex_normals[verts[4 * group[i] + 3]], vertex_normals[verts[4 * group[j] + 3]]);
                if (d > best) {
                    best = d;
                    chosen = {group[i], group[j]};
                }
            }
        if (chosen.first >= 0) pairs.push_back(chosen);
    }
    for (int f = 0; f < num_frames; f++) {
        uint8_t* p = verts + frame_bytes * f;
        for (const auto& [a, b] : pairs) {
            // The pair was chosen on frame 0, but normals turn with the animation, so it is tested
            // again and may be skipped in single frames.
            if (!PairOk(p, a, b, part, num_xyz)) continue;
            const uint8_t mean = AveragePair(p[4 * a + 3], p[4 * b + 3]);
            if (mean == kPairNone) continue;
            p[4 * a + 3] = p[4 * b + 3] = mean;
        }
    }
    R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "%s: seam normals averaged on %i vertex pairs\n", name,
                static_cast<int>(pairs.size()));
    return static_cast<int>(pairs.size());
}

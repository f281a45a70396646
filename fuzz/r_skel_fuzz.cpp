// Skeleton target: the input bytes describe joints (parents and evaluation order), a clip's
// channels with their keys, ranges, the frame table and skin vertices, as a model file would.
// Skel_CheckModel must refuse whatever the runtime cannot pose safely: an accepted skeleton is
// posed at several times, by frames and by a request, and its vertices are skinned.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/r_skel.h"

gl_layer_t gl_layer;

namespace {

struct reader_t {
    const uint8_t* data;
    size_t size, at = 0;
    // Past the end every read gives 0, so an input of any length describes a complete model.
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Signed() { return static_cast<int8_t>(Byte()); }
    float Float()
    {
        // A braced list is evaluated left to right, which fixes the byte order. Any bit pattern
        // can result, NaN and infinity included.
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The order of reads is the input format: adding or moving one changes what every later byte
    // of a saved input means.
    reader_t in{data, size};
    const int joints = in.Byte() % 12 + 1;
    std::vector<int32_t> parents(joints), order(joints);
    std::vector<float> matrices(16 * static_cast<size_t>(joints));
    std::vector<skel_trs_t> rest(joints);
    for (int j = 0; j < joints; j++) {
        // The remainder keeps its sign, so parents run from -14 to 12: byte 0 gives -1, byte 0xFF
        // gives -2. Many are invalid on purpose, as are orders up to 13 with at most 12 joints.
        parents[j] = in.Signed() % 14 - 1;
        order[j] = in.Byte() % 14;
        for (int k = 0; k < 16; k++) matrices[16 * j + k] = k % 5 == 0 ? 1 : 0;   // identity
        rest[j] = {{in.Float(), 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    }
    const int keys = in.Byte() % 5;
    // The spare entry keeps the arrays non-empty when keys is 0. All channels share these two
    // arrays.
    std::vector<float> times(keys + 1), values(12 * (keys + 1));
    for (int k = 0; k < keys; k++) times[k] = in.Float();
    for (float& v : values) v = in.Float();
    std::vector<skelchannel_t> channels(3 * static_cast<size_t>(joints));
    // A byte divisible by 3 leaves the channel without keys; any other gives it all of them.
    for (size_t c = 0; c < channels.size(); c++)
        channels[c] = {in.Byte() % 3 ? keys : 0, static_cast<int32_t>(in.Byte() % 4), times.data(), values.data()};
    skelclip_t clip{};
    clip.duration = in.Float();
    clip.channels = channels.data();
    const int ranges = in.Byte() % 3;
    std::vector<skelrange_t> range(ranges + 1);
    for (int r = 0; r < ranges; r++) range[r] = {in.Byte() % 8, in.Byte() % 4, in.Signed() % 2, in.Float(), in.Float()};
    const int frames = in.Byte() % 8;
    std::vector<int32_t> frame_range(frames + 1);
    std::vector<float> frame_time(frames + 1);
    for (int f = 0; f < frames; f++) {
        // Values run from -3 to 3 while at most two ranges exist, so some frames name a range that
        // is not there.
        frame_range[f] = in.Signed() % 4;
        frame_time[f] = in.Float();
    }
    std::vector<skelvertex_t> vertices(2);
    // Joint numbers go up to 255, far beyond the joint count; the last two influences stay at
    // zero.
    for (skelvertex_t& v : vertices)
        v = {{1, 2, 3}, {0, 0, 1}, {in.Byte(), in.Byte(), 0, 0}, {in.Byte(), in.Byte(), 0, 0}};
    // The model only borrows the vectors' storage, so none of them may be resized from here on.
    skelmodel_t m{};
    m.num_joints = joints;
    m.parents = parents.data();
    m.order = order.data();
    // The same identity matrices serve as fixed and inverse bind transforms.
    m.fixed = reinterpret_cast<const float(*)[16]>(matrices.data());
    m.inverse_bind = m.fixed;
    m.rest = rest.data();
    m.num_clips = 1;
    m.clips = &clip;
    m.num_ranges = ranges;
    m.ranges = range.data();
    m.num_frames = frames;
    m.frame_range = frame_range.data();
    m.frame_time = frame_time.data();
    m.num_vertices = 2;
    m.vertices = vertices.data();
    char message[160];
    // Everything after this block assumes an accepted model; a refusal must leave a message.
    if (!Skel_CheckModel(&m, message, sizeof message)) {
        if (!message[0]) abort();
        return 0;
    }
    static float palette[SKEL_MAX_JOINTS][12];
    Skel_PoseAtTime(&m, 0, in.Float(), palette);
    // The remainder by frames + 1 avoids dividing by zero when there are no frames, and lets the
    // index equal frames, one past the last.
    Skel_PoseForFrame(&m, in.Byte() % (frames + 1), in.Byte() % (frames + 1), in.Float(), false, palette);
    anim_request_t request{};
    // At most 4, the number of samples filled below.
    request.sample_count = in.Byte() % 5;
    request.options = in.Byte() & 1;
    for (int i = 0; i < 4; i++) request.samples[i] = {in.Float(), static_cast<int16_t>(in.Signed()), static_cast<int16_t>(in.Signed()), in.Byte(), in.Float()};
    Skel_PoseForEntity(&m, frames, &request);
    float p[3], n[3];
    // Skinning reads skel_current_palette, not the local palette that the first two poses filled,
    // so it comes after the entity pose.
    for (const skelvertex_t& v : vertices) Skel_SkinVertex(v, skel_current_palette, p, n);
    return 0;
}

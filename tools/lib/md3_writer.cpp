/*
 * Turns an in-memory model into the bytes of an MD3 file, and builds a plain box model to feed it.
 * Offsets are worked out from table sizes before the tables are written, so the order and size of
 * the writes have to agree with that arithmetic. Surfaces are appended as blocks whose offsets
 * count from their own start, and the file length is patched in last. Bounds are a separate step
 * on the model, which the box builder runs itself.
 */
#include "tools/lib/md3_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/lib/byte_writer.h"
#include "tools/lib/md2_writer.h"

namespace {

// s.st sets the vertex count; s.xyz needs a list of that length for each of the frames, and so
// does s.normals unless it is empty.
std::string SurfaceBytes(const md3_surface_t& s, int frames)
{
    const int verts = static_cast<int>(s.st.size());
    std::string out = "IDP3";
    Tool_PutName(out, s.name, 64);
    Tool_PutInt(out, 0);
    Tool_PutInt(out, frames);
    Tool_PutInt(out, static_cast<int32_t>(s.shaders.size()));
    Tool_PutInt(out, verts);
    Tool_PutInt(out, static_cast<int32_t>(s.triangles.size()));
    // The fixed part is 108 bytes: the mark, a 64-byte name and ten integers. With one shader, 12
    // triangles and 24 vertices the tables start at 108, 176, 320 and 512, and a single frame ends
    // the block at 704.
    const int32_t ofs_shaders = 108, ofs_tris = ofs_shaders + 68 * static_cast<int32_t>(s.shaders.size());
    const int32_t ofs_st = ofs_tris + 12 * static_cast<int32_t>(s.triangles.size()), ofs_xyz = ofs_st + 8 * verts;
    const int32_t ofs_end = ofs_xyz + 8 * verts * frames;
    Tool_PutInt(out, ofs_tris);
    Tool_PutInt(out, ofs_shaders);
    Tool_PutInt(out, ofs_st);
    Tool_PutInt(out, ofs_xyz);
    Tool_PutInt(out, ofs_end);
    for (size_t i = 0; i < s.shaders.size(); i++) {
        Tool_PutName(out, s.shaders[i], 64);
        Tool_PutInt(out, static_cast<int32_t>(i));
    }
    for (const auto& t : s.triangles)
        for (int32_t index : t) Tool_PutInt(out, index);
    for (const auto& st : s.st) {
        Tool_PutFloat(out, st[0]);
        Tool_PutFloat(out, st[1]);
    }
    for (int f = 0; f < frames; f++)
        for (int v = 0; v < verts; v++) {
            const auto& p = s.xyz[static_cast<size_t>(f)][static_cast<size_t>(v)];
            // Rounds to the nearest 1/64, so 1.01 becomes 65, or 1.015625. Coordinates have to lie
            // from -512 to just under 512 to fit 16 bits.
            for (float c : p) Tool_PutShort(out, static_cast<int16_t>(std::lround(c * 64)));
            Tool_PutShort(out, static_cast<int16_t>(s.normals.empty() ? 0 : s.normals[static_cast<size_t>(f)][static_cast<size_t>(v)]));
        }
    return out;
}

}  // namespace

std::string Tool_Md3Bytes(const md3_model_t& m)
{
    const int frames = static_cast<int>(m.frames.size());
    // The first frame's tag count speaks for the whole file, so ofs_surfaces is right when the
    // other frames hold as many.
    const int tags = frames ? static_cast<int>(m.frames[0].tags.size()) : 0;
    std::string out = "IDP3";
    Tool_PutInt(out, 15);
    Tool_PutName(out, m.name, 64);
    Tool_PutInt(out, 0);
    Tool_PutInt(out, frames);
    Tool_PutInt(out, tags);
    Tool_PutInt(out, static_cast<int32_t>(m.surfaces.size()));
    Tool_PutInt(out, 0);
    const int32_t ofs_frames = 108, ofs_tags = ofs_frames + 56 * frames, ofs_surfaces = ofs_tags + 112 * frames * tags;
    Tool_PutInt(out, ofs_frames);
    Tool_PutInt(out, ofs_tags);
    Tool_PutInt(out, ofs_surfaces);
    Tool_PutInt(out, 0);   // ofsEnd, set below
    for (const md3_frame_t& f : m.frames) {
        for (float c : f.mins) Tool_PutFloat(out, c);
        for (float c : f.maxs) Tool_PutFloat(out, c);
        for (float c : f.origin) Tool_PutFloat(out, c);
        Tool_PutFloat(out, f.radius);
        Tool_PutName(out, f.name, 16);
    }
    for (const md3_frame_t& f : m.frames)
        for (const md3_tag_t& t : f.tags) {
            Tool_PutName(out, t.name, 64);
            for (float c : t.origin) Tool_PutFloat(out, c);
            for (float c : t.axis) Tool_PutFloat(out, c);
        }
    for (const md3_surface_t& s : m.surfaces) out += SurfaceBytes(s, frames);
    Tool_PatchInt(out, MD3_OFS_OFS_END, static_cast<int32_t>(out.size()));
    return out;
}

void Tool_Md3Bounds(md3_model_t& m)
{
    for (size_t f = 0; f < m.frames.size(); f++) {
        md3_frame_t& frame = m.frames[f];
        frame.mins = {1e30f, 1e30f, 1e30f};
        frame.maxs = {-1e30f, -1e30f, -1e30f};
        for (const md3_surface_t& s : m.surfaces)
            for (const auto& p : s.xyz[f])
                for (int k = 0; k < 3; k++) {
                    // Uses the same rounding as SurfaceBytes, so a vertex read back from the file
                    // cannot fall outside the bounds.
                    const float stored = std::lround(p[k] * 64) / 64.0f;
                    frame.mins[k] = std::min(frame.mins[k], stored);
                    frame.maxs[k] = std::max(frame.maxs[k], stored);
                }
        // Distance from the model's zero point to the farthest possible corner, with the larger
        // magnitude per axis: mins (-8, -8, 0) and maxs (8, 8, 24) give 64 + 64 + 576, a radius of
        // about 26.5. frame.origin is neither used nor changed.
        float r = 0;
        for (int k = 0; k < 3; k++) r += std::max(frame.mins[k] * frame.mins[k], frame.maxs[k] * frame.maxs[k]);
        frame.radius = std::sqrt(r);
    }
}

md3_model_t Tool_Md3Box(const float mins[3], const float maxs[3], int frames, const std::array<float, 3>& step,
                        const std::string& surface, const std::string& shader)
{
    md3_model_t m;
    md3_surface_t s;
    s.name = surface;
    if (!shader.empty()) s.shaders.push_back(shader);
    // Corner c has x from bit 0, y from bit 1, z from bit 2; each face has its own four vertices.
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    // Normal bytes (latitude high, longitude low) of -x, +x, -y, +y, -z, +z.
    static const uint16_t normals[6] = {128 << 8 | 64, 0 << 8 | 64, 192 << 8 | 64, 64 << 8 | 64, 128, 0};
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int face = 0; face < 6; face++) {
        const int base = 4 * face;
        for (int k = 0; k < 4; k++) s.st.push_back({st[k][0], st[k][1]});
        // Both triangles run clockwise seen from outside the box, following the corner order in
        // faces.
        s.triangles.push_back({base, base + 1, base + 2});
        s.triangles.push_back({base, base + 2, base + 3});
    }
    // A count of zero or less still gives one frame.
    for (int f = 0; f < std::max(1, frames); f++) {
        std::vector<std::array<float, 3>> xyz;
        std::vector<uint16_t> n;
        for (int face = 0; face < 6; face++)
            for (int k = 0; k < 4; k++) {
                // Corner 6 is binary 110: x from mins, y and z from maxs.
                const int c = faces[face][k];
                xyz.push_back({(c & 1 ? maxs[0] : mins[0]) + step[0] * f, (c & 2 ? maxs[1] : mins[1]) + step[1] * f,
                               (c & 4 ? maxs[2] : mins[2]) + step[2] * f});
                n.push_back(normals[face]);
            }
        s.xyz.push_back(xyz);
        s.normals.push_back(n);
        md3_frame_t frame;
        frame.name = "frame" + std::to_string(f + 1);
        m.frames.push_back(frame);
    }
    m.surfaces.push_back(s);
    // Has to come after the surface is in m, since the bounds are read from m.surfaces.
    Tool_Md3Bounds(m);
    return m;
}

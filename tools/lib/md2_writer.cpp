/*
 * Builds alias models in memory and turns them into the bytes of an IDP2 file or of its IDPX
 * variant, which adds object and effect tables and leaves out the texture coordinate table. A
 * model usually starts as a box whose frames grow, may be converted to the IDPX form, and is then
 * serialised. The serialiser fills one string per table, derives the header's offsets from their
 * sizes and joins them in that same order. Two small helpers read or overwrite a single integer in
 * bytes already written.
 */
#include "tools/lib/md2_writer.h"

#include <algorithm>
#include <cstring>

#include "tools/lib/byte_writer.h"

// Overwrites in place, so later offsets stay valid as long as four bytes remain at the offset. An
// offset past the end makes std::string::replace throw.
void Tool_PatchInt(std::string& bytes, int offset, int32_t value)
{
    std::string word;
    Tool_PutInt(word, value);
    bytes.replace(static_cast<size_t>(offset), 4, word);
}

// Puts the value together from the lowest byte up, whatever the host's byte order. The cast to
// uint8_t keeps a char of 0x80 or more from spreading its sign over the higher bytes. The caller
// must make sure that offset + 3 lies inside the string.
int32_t Tool_ReadInt(const std::string& bytes, int offset)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

std::string Tool_Md2Bytes(const md2_model_t& m)
{
    // The first frame decides for all of them, since the header holds a single frame size.
    const bool precise = !m.frames.empty() && !m.frames[0].fractions.empty();
    // 40 is six floats plus a 16-byte name. Each vertex adds 4 bytes, or 7 with its three fraction
    // bytes: a box of 8 vertices takes 72 or 96.
    const int32_t framesize = 40 + (precise ? 7 : 4) * m.num_xyz;
    std::string skins, texcoords, tris, frames, glcmds, objects, defines, entries, bbox;
    for (const std::string& s : m.skins) Tool_PutName(skins, s, 64);
    for (const auto& st : m.texcoords) Tool_PutShort(texcoords, st[0]), Tool_PutShort(texcoords, st[1]);
    for (const auto& t : m.tris)
        for (int16_t v : t) Tool_PutShort(tris, v);
    for (const md2_frame_t& f : m.frames) {
        for (float v : f.scale) Tool_PutFloat(frames, v);
        for (float v : f.translate) Tool_PutFloat(frames, v);
        Tool_PutName(frames, f.name, 16);
        std::string verts(f.verts.begin(), f.verts.end());
        // Pads with zeros or cuts, so that each frame has exactly the size the header states, even
        // when the model's vertex list is short or long.
        verts.resize(4 * static_cast<size_t>(m.num_xyz), '\0');
        frames += verts;
        if (precise) {
            std::string fractions(f.fractions.begin(), f.fractions.end());
            fractions.resize(3 * static_cast<size_t>(m.num_xyz), '\0');
            frames += fractions;
        }
    }
    for (const md2_group_t& g : m.groups) {
        const int32_t count = static_cast<int32_t>(g.verts.size());
        // The sign tells the primitive: a fan of four vertices is written as -4, a strip of four
        // as 4.
        Tool_PutInt(glcmds, g.fan ? -count : count);
        if (m.mdx) Tool_PutInt(glcmds, g.object);
        for (const md2_glvert_t& v : g.verts) Tool_PutFloat(glcmds, v.s), Tool_PutFloat(glcmds, v.t), Tool_PutInt(glcmds, v.index);
    }
    // A count of zero ends the command list; readers walk the groups until they meet it.
    Tool_PutInt(glcmds, 0);
    if (m.mdx) {
        // Vertices beyond the end of the model's list belong to object 1.
        for (int32_t i = 0; i < m.num_xyz; i++)
            Tool_PutInt(objects, i < static_cast<int32_t>(m.vertex_objects.size()) ? m.vertex_objects[i] : 1);
        for (const auto& d : m.sfx_defines)
            for (int32_t w : d) Tool_PutInt(defines, w);
        for (const md2_sfx_entry_t& e : m.sfx_entries) {
            Tool_PutInt(entries, e.anchor), Tool_PutInt(entries, e.define), Tool_PutInt(entries, e.kind);
            entries.append(reinterpret_cast<const char*>(e.data.data()), e.data.size());
        }
        for (float v : m.bbox) Tool_PutFloat(bbox, v);
    }

    // The header is 23 words for IDPX and 17 for IDP2, magic and end offset included. A field
    // added below must change this too, or every offset is wrong.
    const int32_t header = m.mdx ? 92 : 68;
    int32_t at = header;
    // Hands out the current offset and moves on by the table's size, so the calls must come in the
    // order in which the tables are appended at the end. An IDP2 box with one skin has skins at
    // 68, texture coordinates at 132 and triangles at 148.
    auto place = [&](const std::string& table) {
        const int32_t ofs = at;
        at += static_cast<int32_t>(table.size());
        return ofs;
    };
    const int32_t ofs_skins = place(skins);
    const int32_t ofs_st = m.mdx ? 0 : place(texcoords);
    const int32_t ofs_tris = place(tris);
    const int32_t ofs_frames = place(frames);
    const int32_t ofs_glcmds = place(glcmds);
    const int32_t ofs_objects = m.mdx ? place(objects) : 0;
    const int32_t ofs_defines = m.mdx ? place(defines) : 0;
    const int32_t ofs_entries = m.mdx ? place(entries) : 0;
    const int32_t ofs_bbox = m.mdx ? place(bbox) : 0;
    const int32_t ofs_end = at;

    std::string out = m.mdx ? "IDPX" : "IDP2";
    Tool_PutInt(out, m.mdx ? 4 : 8);
    Tool_PutInt(out, m.skinwidth);
    Tool_PutInt(out, m.skinheight);
    Tool_PutInt(out, framesize);
    Tool_PutInt(out, static_cast<int32_t>(m.skins.size()));
    Tool_PutInt(out, m.num_xyz);
    if (!m.mdx) Tool_PutInt(out, static_cast<int32_t>(m.texcoords.size()));
    Tool_PutInt(out, static_cast<int32_t>(m.tris.size()));
    // Counted in 4-byte words, the closing zero included: the box's six fans give 6 * (1 + 4 * 3)
    // + 1 = 79, or 85 with the object word of IDPX.
    Tool_PutInt(out, static_cast<int32_t>(glcmds.size() / 4));
    Tool_PutInt(out, static_cast<int32_t>(m.frames.size()));
    if (m.mdx) {
        Tool_PutInt(out, static_cast<int32_t>(m.sfx_defines.size()));
        Tool_PutInt(out, static_cast<int32_t>(m.sfx_entries.size()));
        Tool_PutInt(out, m.num_objects);
        for (int32_t ofs : {ofs_skins, ofs_tris, ofs_frames, ofs_glcmds, ofs_objects, ofs_defines, ofs_entries, ofs_bbox, 0})
            Tool_PutInt(out, ofs);
    } else {
        for (int32_t ofs : {ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_glcmds}) Tool_PutInt(out, ofs);
    }
    Tool_PutInt(out, ofs_end);
    out += skins;
    if (!m.mdx) out += texcoords;
    out += tris + frames + glcmds;
    if (m.mdx) out += objects + defines + entries + bbox;
    return out;
}

md2_model_t Tool_Md2Box(const float mins[3], const float maxs[3], int frames, const std::string& skin)
{
    md2_model_t m;
    m.num_xyz = 8;
    if (!skin.empty()) m.skins.push_back(skin);
    m.texcoords = {{0, 0}, {63, 0}, {63, 63}, {0, 63}};
    // Corner c has x from bit 0, y from bit 1, z from bit 2.
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each face is stored twice, as a fan of four and as the triangles 0 1 2 and 0 2 3, so both
    // ways of drawing show the same surface.
    for (const auto& face : faces) {
        md2_group_t g;
        g.fan = true;
        for (int k = 0; k < 4; k++) g.verts.push_back({st[k][0], st[k][1], face[k]});
        m.groups.push_back(g);
        m.tris.push_back({static_cast<int16_t>(face[0]), static_cast<int16_t>(face[1]), static_cast<int16_t>(face[2]), 0, 1, 2});
        m.tris.push_back({static_cast<int16_t>(face[0]), static_cast<int16_t>(face[2]), static_cast<int16_t>(face[3]), 0, 2, 3});
    }
    // A count of zero or less still gives one frame. Frame i is larger by i units on every side,
    // which makes the frames easy to tell apart.
    for (int i = 0; i < std::max(1, frames); i++) {
        md2_frame_t f;
        f.name = "frame" + std::to_string(i + 1);
        const float grow = static_cast<float>(i);
        for (int a = 0; a < 3; a++) {
            // Corners use only the bytes 0 and 255, which decode to translate and translate + 255
            // * scale. For bounds -16 to 16, frame 2 has translate -18 and scale 36 / 255, so its
            // corners lie at -18 and 18.
            f.translate[a] = mins[a] - grow;
            f.scale[a] = (maxs[a] - mins[a] + 2 * grow) / 255.0f;
        }
        for (int c = 0; c < 8; c++) {
            f.verts.push_back(c & 1 ? 255 : 0);
            f.verts.push_back(c & 2 ? 255 : 0);
            f.verts.push_back(c & 4 ? 255 : 0);
            f.verts.push_back(0);
        }
        m.frames.push_back(f);
    }
    return m;
}

// Works on its own copy, so the caller's model stays as it was. Vertices and groups are kept, and
// all vertices go to object 1, the only one.
md2_model_t Tool_MdxOneObject(md2_model_t model)
{
    model.mdx = true;
    model.texcoords.clear();
    model.num_objects = 1;
    model.vertex_objects.assign(static_cast<size_t>(model.num_xyz), 1);
    model.bbox.clear();
    // Six floats per frame, the low corner and then the high one. They come from the full byte
    // range, so they fit exactly only when the vertices reach both 0 and 255 on each axis, as the
    // box's do.
    for (const md2_frame_t& f : model.frames)
        for (int corner = 0; corner < 2; corner++)
            for (int a = 0; a < 3; a++) model.bbox.push_back(f.translate[a] + corner * 255 * f.scale[a]);
    return model;
}

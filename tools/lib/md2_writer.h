// Writes MD2 and MDX model files: the sample game's box-shaped models and the fixtures of the
// model reader's tests. The header's counts and offsets are computed from the tables; tests
// that need a damaged file patch the written bytes (Tool_PatchInt).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct md2_frame_t {
    float scale[3] = {1, 1, 1};
    float translate[3] = {0, 0, 0};
    std::string name;                // at most 15 characters
    std::vector<uint8_t> verts;      // 4 bytes per vertex: x, y, z, normal index
    std::vector<int8_t> fractions;   // empty, or 3 per vertex (the high-precision frame form)
};

struct md2_glvert_t {
    float s, t;
    int32_t index;
};

struct md2_group_t {
    bool fan = false;
    int32_t object = 0;              // written for MDX only
    std::vector<md2_glvert_t> verts;
};

struct md2_sfx_entry_t {
    int32_t anchor = 0, define = 0, kind = 0;
    std::array<uint8_t, 128> data{};
};

struct md2_model_t {
    bool mdx = false;
    int32_t skinwidth = 64, skinheight = 64;
    int32_t num_xyz = 0;
    std::vector<std::string> skins;                        // at most 63 characters each
    std::vector<std::array<int16_t, 2>> texcoords;         // MD2 only
    std::vector<std::array<int16_t, 6>> tris;              // 3 vertex, then 3 texcoord indices
    std::vector<md2_frame_t> frames;
    std::vector<md2_group_t> groups;                       // the end marker is added
    // MDX only
    int32_t num_objects = 0;
    std::vector<int32_t> vertex_objects;                   // num_xyz words of object bits
    std::vector<std::array<int32_t, 17>> sfx_defines;
    std::vector<md2_sfx_entry_t> sfx_entries;
    std::vector<float> bbox;                               // frames x objects x 6
};

// Byte offsets of header fields that tests patch.
enum : int {
    MD2_OFS_VERSION = 4,
    MD2_OFS_SKINHEIGHT = 12,
    MD2_OFS_FRAMESIZE = 16,
    MD2_OFS_NUM_SKINS = 20,
    MD2_OFS_NUM_XYZ = 24,
    MD2_OFS_NUM_ST = 28,
    MD2_OFS_NUM_TRIS = 32,
    MD2_OFS_NUM_GLCMDS = 36,
    MD2_OFS_NUM_FRAMES = 40,
    MD2_OFS_OFS_SKINS = 44,
    MD2_OFS_OFS_FRAMES = 56,
    MD2_OFS_OFS_GLCMDS = 60,
    MD2_OFS_OFS_END = 64,
    MDX_OFS_NUM_SFX_DEFINES = 40,
    MDX_OFS_NUM_SFX_ENTRIES = 44,
    MDX_OFS_NUM_OBJECTS = 48,
    MDX_OFS_OFS_END = 88,
};

// The file's bytes: header, skins, (MD2) texcoords, triangles, frames, glcmds, then the MDX
// tables; ofs_end is the file's length.
std::string Tool_Md2Bytes(const md2_model_t& model);
void Tool_PatchInt(std::string& bytes, int offset, int32_t value);
int32_t Tool_ReadInt(const std::string& bytes, int offset);
// A box from `mins` to `maxs` with `frames` frames (each a little larger than the last), one
// skin, and its six faces as fans.
md2_model_t Tool_Md2Box(const float mins[3], const float maxs[3], int frames, const std::string& skin);
// The model as an MDX of one object holding every vertex, with each frame's whole quantisation
// range as the object's box.
md2_model_t Tool_MdxOneObject(md2_model_t model);

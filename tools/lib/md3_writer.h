// Writes MD3 model files: the fixtures of the MD3 reader's tests and the sample game's MD3
// models. Offsets and counts are computed from the tables; tests that need a damaged file patch
// the written bytes (Tool_PatchInt of md2_writer.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct md3_tag_t {
    std::string name;                                   // at most 63 characters
    std::array<float, 3> origin{};
    std::array<float, 9> axis{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct md3_frame_t {
    std::string name;                                   // at most 15 characters
    std::array<float, 3> mins{}, maxs{}, origin{};      // written as given (Tool_Md3Bounds fills them)
    float radius = 0;
    std::vector<md3_tag_t> tags;                        // the same names in every frame
};

struct md3_surface_t {
    std::string name;
    std::vector<std::string> shaders;
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<std::array<float, 2>> st;               // one per vertex
    // Per frame, per vertex: position (model units, stored in 1/64) and normal bytes (low:
    // longitude, high: latitude).
    std::vector<std::vector<std::array<float, 3>>> xyz;
    std::vector<std::vector<uint16_t>> normals;         // empty: straight up
};

struct md3_model_t {
    std::string name = "model";
    std::vector<md3_frame_t> frames;
    std::vector<md3_surface_t> surfaces;
};

// Header field offsets that tests patch.
enum : int {
    MD3_OFS_VERSION = 4,
    MD3_OFS_NUM_FRAMES = 76,
    MD3_OFS_NUM_TAGS = 80,
    MD3_OFS_NUM_SURFACES = 84,
    MD3_OFS_OFS_END = 104,
};

std::string Tool_Md3Bytes(const md3_model_t& model);
// Sets each frame's stored bounds from its vertices.
void Tool_Md3Bounds(md3_model_t& model);
// A box from `mins` to `maxs` of 24 vertices (4 per face) with `frames` frames, frame i moved by
// i x `step`; one surface named `surface` drawn with `shader`.
md3_model_t Tool_Md3Box(const float mins[3], const float maxs[3], int frames, const std::array<float, 3>& step,
                        const std::string& surface, const std::string& shader);

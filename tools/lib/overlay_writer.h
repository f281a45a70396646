// Writes map overlays: binary glTF files (maps/X.overlay.glb) made for one map file, with
// pieces (mesh nodes in game units whose extras name the faces they hide and their lightmaps),
// materials with their extras, drip emitters on empty nodes and the asset's settings (the
// map's SHA-256, fog, bloom); and the Radiance HDR lightmaps the pieces use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct overlay_material_t {
    std::string name = "surface";
    float base_colour[4] = {1, 1, 1, 1};
    float emissive[3] = {0, 0, 0};
    std::string alpha_mode = "OPAQUE";   // OPAQUE, MASK or BLEND
    std::string drovack;                 // members of extras.drovack, e.g. "\"unlit\": true"
    std::vector<uint8_t> normal_png;     // an embedded normalTexture, none when empty
    float normal_scale = 1;
    float roughness = 1;
    std::vector<uint8_t> detail_png;     // an embedded detail colour tile, none when empty
    std::string detail;                  // more members of its extras.drovack.detail, e.g. "\"tiling\": 4"
    // The colour texture (the emissive texture of a glowing material): an embedded PNG, or the
    // URI of a file beside the overlay; none when both are empty.
    std::vector<uint8_t> colour_png;
    std::string colour_uri;
};

// Positions in game units (z up); written in glTF's y-up axes.
struct overlay_piece_t {
    std::string name = "piece";
    int material = 0;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> st;    // TEXCOORD_0, none when empty
    std::vector<std::array<float, 2>> lm;    // TEXCOORD_1, none when empty
    std::vector<uint32_t> indices;
    std::vector<std::array<float, 4>> tangents;   // TANGENT (xyz in game axes, w), none when empty
    std::array<float, 3> scale{1, 1, 1};          // the node's scale along the game's axes
    std::string drovack;                     // members of extras.drovack
};

struct overlay_drip_t {
    std::string name = "drip";
    std::array<float, 3> position{};         // game units
    std::string drip = "{}";                 // the drip object
};

// A KHR_lights_punctual point light on a node of its own.
struct overlay_light_t {
    std::array<float, 3> position{};     // game units
    float colour[3] = {1, 1, 1};
    float intensity = 683;
    float range = 0;                     // 0: unlimited
};

struct overlay_file_t {
    std::string map_sha256;                  // of the map file it is made for
    std::string asset_drovack;               // more members of asset.extras.drovack (fog, bloom)
    std::vector<overlay_material_t> materials;
    std::vector<overlay_piece_t> pieces;
    std::vector<overlay_drip_t> drips;
    std::vector<overlay_light_t> lights;
};

std::vector<uint8_t> Tool_OverlayBytes(const overlay_file_t& file);
// The SHA-256 of a map file as 64 lower-case hexadecimal digits.
std::string Tool_MapSha256(const std::vector<uint8_t>& map);
// A rectangle piece: corner, two edge vectors, TEXCOORD_0 and TEXCOORD_1 from 0 to 1 along them
// (TEXCOORD_1 only with `lightmap`), front face towards edge_u x edge_v.
overlay_piece_t Tool_OverlayQuad(const std::string& name, int material, std::array<float, 3> corner,
                                 std::array<float, 3> edge_u, std::array<float, 3> edge_v, bool lightmap,
                                 const std::string& drovack);
// The sample lit room's overlay (maps/lit.overlay.glb) and its lightmap, made for that map's
// bytes: a panel lit by an HDR lightmap on the north wall with relief, a glowing strip, a
// flowing, rippled sheet of water over the pool, a lamp above the pool that lights the relief
// and the ripples, a blue-grey haze and two drips (one onto the floor, one into the water).
struct overlay_output_t {
    std::string path;
    std::vector<uint8_t> bytes;
};
std::vector<overlay_output_t> Tool_SampleLitOverlay(const std::vector<uint8_t>& lit_map);
// A flat (not run-length) Radiance HDR picture of width x height texels, 3 floats each.
std::vector<uint8_t> Tool_EncodeHdr(int width, int height, const std::vector<float>& rgb);

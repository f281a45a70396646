// The map overlay: a binary glTF file beside a map (maps/X.overlay.glb) that adds pieces of
// geometry with their own materials and baked lightmaps, hides the map faces they replace,
// sets the map's fog and bloom and places drip emitters. It is all or nothing: the first
// problem refuses the whole file with one line, and the map then draws as it does without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/models/r_model.h"

struct light_spot_t;

struct ovlmaterial_t {
    char name[64];
    char texture[48];          // a game texture the surfaces draw, empty for the glTF colour
    bool unlit, emissive, water, alpha_test, flow_given, warp, ripple, relief, detail;
    float colour[4];           // sRGB-encoded colour and alpha
    float emission[3];
    float opacity;             // water: the baseColorFactor alpha
    float flow;                // water: texels per second
    float alpha_cutoff;
    int colour_image;          // glTF image of the colour texture, -1 none
    int relief_image;          // glTF image of the relief normal map, -1 the flat map
    float relief_scale, relief_direct;
    int relief_map;            // index into the overlay's relief maps, -1 until made
    // Water ripples: the normal texture whose two scrolling layers carry the highlights.
    bool water_normal;
    int water_normal_image;    // glTF image, -1 none
    image_t* water_normal_uploaded;
    float water_normal_scale, water_roughness;
    float water_specular[3];
    float ripple_scroll[2][2];   // TEXCOORD_0 units a second of each layer, given with `ripple`
    float ripple_tiling[2];
    // Relief highlights, and the detail layer near the eye.
    bool relief_specular;
    float relief_specular_colour[3], relief_roughness;
    int detail_image, detail_normal_image;   // glTF images, -1 none
    float detail_normal_scale, detail_tiling[2], detail_strength[2], detail_fade[2];
    int detail_tile, detail_normal_map;      // the overlay's tiles and relief maps, -1 until made
};

struct ovlpiece_t {
    char name[64];
    int page;                  // index into the overlay's pages
    bool lightmap;
    uint8_t styles[4];
    int style_count;
    int first_hidden, hidden_count;   // range of the hidden-face list
    int first_surface, surface_count;
};

struct ovllightmap_t {
    char path[64];
    int width, height;
    std::vector<uint8_t> rgb;  // 3 bytes a texel
};

struct ovlpage_t {
    int files[4];              // lightmap file of each style slot, -1 none
    int width, height;
    bool full_bright;
};

struct ovltri_t {
    float pos[3][3];
    float st[3][2];            // TEXCOORD_0
    float lm[3][2];            // TEXCOORD_1
    int piece, material;
    bool degenerate;
    int host;                  // the hidden map face it lies on, -1 none
    // Per corner, for normal-mapped materials: normal and tangent (w = 0: no frame).
    float frame[3][7];
};

struct ovllight_t {
    int kind;                  // 1 point, 2 spot, 3 directional
    float position[3], direction[3], colour[3];
    float range, spot_scale, spot_offset;
};

struct ovldrip_t {
    char name[64];
    float position[3];
    float rate, jitter, size, colour[3], alpha, streak, gravity, fall, splash_speed, brightness;
    bool gravity_given, fall_given, ring, lit;
    int splash;
    uint32_t seed;
    // Running state, from the placement at the end of the map load.
    float landing, fall_height, fall_time, impact_speed, splash_time;
    bool on_water;
    int surface;               // overlay surface it lands on, -1 none
    char landing_text[96];
    int leaf, landing_leaf;    // indices into the world's leaves
    float mins[3], maxs[3];
};

// What an overlay surface adds to its world surface.
struct ovlsurf_t {
    int piece, material, page;
    int host;                  // the hidden face it lies on, -1 none
    bool merged;               // its triangles merged back into the host's outline
    bool shares_host;          // a copy drawn with its host's texture info and lightmap
    float mins[3], maxs[3];
    int first_leaf, leaf_count;   // in the overlay's leaf list
    int first_relief;          // first relief vertex, -1 without relief
    // Rippled water: the direction s grows, the negated direction t grows, the facing normal;
    // and the nearest lamps that see it (-1 none).
    bool water_framed;
    float water_frame[9];
    int16_t water_lights[8];
};

// A relief vertex (64 bytes): the polygon corner with its shading frame and the lights that
// reach it.
struct ovlreliefvert_t {
    float pos[3], st[2], lm[2], normal[3], tangent[4];
    uint8_t slots[8];          // light indices, 255 none
};
static_assert(sizeof(ovlreliefvert_t) == 64, "the relief vertex buffer's layout");

struct mapoverlay_t {
    char file_name[64];       // maps/X.overlay.glb
    char map_name[64];        // the map whose load began last
    const rmodel_t* model;    // the world it belongs to, once accepted
    char reason[320];
    std::vector<uint8_t> bytes;   // the file, until the overlay is built
    void* gltf;               // the parsed file (cgltf_data), until built
    int fog_mode;             // 0 none given, 1 fog, 2 off
    float fog_colour[3], fog_density;
    float bloom_strength, bloom_threshold, bloom_radius, bloom_emissive;   // -1 not given
    bool bloom_given;
    char ignored[160];
    int map_faces;
    std::vector<ovlpiece_t> pieces;
    std::vector<ovlmaterial_t> materials;
    std::vector<ovllightmap_t> lightmaps;
    std::vector<ovlpage_t> pages;
    int full_bright_page;
    std::vector<ovltri_t> tris;
    int degenerate_tris;
    std::vector<int> hidden;          // in piece order
    std::vector<int> hidden_sorted;   // ascending, once each
    int hidden_water;
    std::vector<ovllight_t> lights;
    int lights_declared;              // the file's punctual lights, before any is dropped
    std::vector<ovldrip_t> drips;
    const rmodel_t* drip_world;       // the world the drips were placed in
    // Built at the map load.
    bool active;              // accepted and built for `model`
    bool ready;               // the load finished with it
    bool used;                // its drawing paths exist (else the map draws without it)
    int first_surface;        // world surface index of the first overlay surface
    int surface_count;
    std::vector<ovlsurf_t> surfs;
    std::vector<int> leaves;  // the surfaces' leaf lists
    int first_page;           // world lightmap page of overlay page 0
    int page_count;
    std::vector<ovlreliefvert_t> relief_verts;
    int ripple_surfaces, water_pairs, water_left_out;   // rippled water and its lamps
    int tangents_generated, tangents_given, tangents_cleared;   // corners, corners, triangles
    int merge_other, merge_uncovered, merge_seam, merge_corner;   // runs on a hidden face left as triangles
    int copies_lit;           // copies sharing their host's lightmap
    // What the leaf lists found: surfaces given the leaves of hidden faces (of them, those whose
    // box touched no open leaf), and surfaces left in no leaf (of them, on pieces hiding nothing).
    int seen_through_hidden, seen_inside_solid, in_no_leaf, covered_by_map;
    int copy_texinfo, copy_no_samples, copy_styles, copy_rect, copy_samples;   // why the others do not
    std::vector<int> relief_queue;    // surfaces with relief drawn this frame
    std::vector<int> emissive_queue;  // surfaces of emissive materials drawn this frame, for the bloom
    // The overlay surfaces on each hidden map face: the first per face (-1 none) and the next
    // per surface (-1 none).
    std::vector<int> face_first, face_next;
    int marks_pending;        // ZedirOrazo marks passed on to overlay surfaces since the last world frame
    int marks_taken_over;     // those of this frame's view
    // What the status line reports, kept when the load finished.
    struct {
        char name[64];
        int pieces, surfaces, hidden, lights, drips;
        bool used;
    } status;
    int drawn;                // overlay surfaces drawn this frame
    bool in_use;              // drawn this frame (the hidden faces are hidden)
    bool hidden_applied;      // the hidden faces carry their flag
    char pending[478];        // the message line not yet printed
};
extern mapoverlay_t ovl;

constexpr int OVL_MAX_LIGHTMAPS = 256;
constexpr int OVL_MAX_PAGES = 64;
constexpr int OVL_MAX_DRIPS = 64;
constexpr int OVL_MAX_TRIANGLES = 1048576;

// A map begins: any previous overlay is forgotten and the map's own is read and checked.
void OVL_Begin(const char* map_name, const uint8_t* map_bytes, size_t map_length, bool extended);
// The refusal reason; returns 0 for the reader to return.
int OVL_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the refusal line and frees the overlay.
void OVL_Refuse();
void OVL_Free();
// Hands the world its overlay hooks (the surfaces, water, relief, marking); at renderer start.
void OVL_InstallHooks();
void OVL_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OVL_FlushPrint();
int OVL_IsGamePath(const char* text);
// World surfaces the map loader keeps room for behind the map's faces.
int OVL_ReservedSurfaces();
// The map loader found no room for that many surfaces: the overlay is refused.
void OVL_NoRoomForSurfaces(int total);
// The overlay's surfaces behind the map's face_count faces (room for them was kept).
void OVL_BuildSurfaces(rmodel_t* model, int face_count);
void OVL_BuildPages();
void OVL_Finish();
// Whether the overlay of the drawn world is drawn now (not under the CPU lightmap path).
bool OVL_InUse();
// The world's drawing begins: pending lines printed, the hidden faces switched with the use.
void OVL_BeginWorldFrame();
// After the world walk: the visible overlay surfaces go to the world's drawing.
void OVL_MarkVisible();
void OVL_DrawRelief();
// A ZedirOrazo mark that painted map face `face`, which the overlay hides, paints the overlay
// surfaces on that face too (counted for the shot log while the overlay is in use).
void OVL_PaintHiddenFace(const light_spot_t* mark, int face);
// The overlay surfaces of emissive materials drawn this frame (world surface index = the overlay's
// first surface + entry); empty while the overlay is not in use.
const std::vector<int>& OVL_EmissiveQueue();
// A shot frame's picture was written: the overlay's state in that frame goes to the shot log.
void OVL_LogShotLights(int frame);
void OVL_DrawDrips();
// Relief normal maps (ovl_relief.cpp): the index of the map of a glTF image (-1: flat) at a
// scale, made once; -1 after OVL_Fail.
int OVL_RMap(int image, const char* material, float scale, const char* kind);
// A detail colour tile of a glTF image (its channels' means near mid-grey), made once; -1 after
// OVL_Fail.
int OVL_DetailColour(int image, const char* material);
// What the relief pass holds, for the summary, with its programs built.
struct ovlrelieffigures_t {
    int maps, tiles, detail_normals;
    double map_bytes, tile_bytes;   // with mips
    bool relief_built, detail_built, specular_built;
};
void OVL_ReliefFigures(ovlrelieffigures_t* out, bool build);
void OVL_AssignReliefLights();
// Shader text the lit overlay shaders share: sRGB to linear and back, and a light's falloff at a
// point with the direction toward it (inverse square cut at its range, a spot's cone, or none
// for a directional one), from the arrays OVL_PackLight fills.
#define OVL_GLSL_SRGB \
    "float decode1(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }\n" \
    "float encode1(float c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }\n" \
    "vec3 decode(vec3 c) { return vec3(decode1(c.r), decode1(c.g), decode1(c.b)); }\n" \
    "vec3 encode(vec3 c) { return vec3(encode1(c.r), encode1(c.g), encode1(c.b)); }\n"
#define OVL_GLSL_FALLOFF \
    "float ovl_falloff(vec4 lpos, vec4 ldir, float loff, float kind, vec3 p, out vec3 L)\n" \
    "{\n" \
    "    L = -ldir.xyz;\n" \
    "    float att = 1.0;\n" \
    "    if (kind < 2.5) {\n" \
    "        vec3 d = lpos.xyz - p;\n" \
    "        float dd = max(dot(d, d), 1.0);\n" \
    "        L = d / sqrt(dd);\n" \
    "        att = 1.0 / dd;\n" \
    "        if (lpos.w > 0.0) {\n" \
    "            float r = dd / (lpos.w * lpos.w);\n" \
    "            att *= clamp(1.0 - r * r, 0.0, 1.0);\n" \
    "        }\n" \
    "        if (kind > 1.5) {\n" \
    "            float c = clamp(dot(ldir.xyz, -L) * ldir.w + loff, 0.0, 1.0);\n" \
    "            att *= c * c;\n" \
    "        }\n" \
    "    }\n" \
    "    return att;\n" \
    "}\n"
// A light as the lit shaders take it, into slot `slot` of their arrays: position and range,
// colour and kind, direction and spot scale (four floats each), and the spot offset.
void OVL_PackLight(const ovllight_t& light, int slot, float* lpos, float* lcol, float* ldir, float* loff);
// The relief vertex buffer and index stream, made on the first relief draw; false without them
// (the relief then draws from the processor's copy).
bool OVL_CreateReliefStreams();
void OVL_ReleaseRelief();
// Draws an overlay water surface in the translucent pass; false when the world draws it.
bool OVL_DrawWater(rsurface_t* surface);
void OVL_ReleaseWater();
// The lamps that light each rippled water surface (the eight nearest that see it).
void OVL_AssignWaterLights();
// The normal texture of a water material, uploaded once; 0 after OVL_Fail.
int OVL_WaterNormal(int material);
// Whether the water and ripple programs build (each tried once per map).
bool OVL_WaterProgram();
bool OVL_RippleProgram();
// The fog the view uses while the overlay is drawn: 0 the map's, 1 the overlay's, 2 none.
int OVL_ViewFog(float colour[3], float* density);
// The bloom the overlay of the drawn world asks for: strength, threshold, radius and emissive,
// -1 for each left out; false when it asks for none.
bool OVL_ViewBloom(float out[4]);
// The world it belongs to goes.
void OVL_Release();

// Readers of the file (ovl_materials.cpp, ovl_pieces.cpp).
int OVL_Materials();
int OVL_Pieces(const uint8_t* map_bytes, size_t map_length, bool extended);
int OVL_LoadLightmap(const char* path);
int OVL_LightmapPage(const int files[4], bool full_bright);
void OVL_Ignore(const char* item);
int OVL_Drips(const void* node, const char* name, const char* value);
// The drips' placement and drawing (ovl_drips.cpp).
bool OVL_PlaceDrips(const rmodel_t* world, char* failure, size_t size);
// The fraction along start..end at which the segment first enters a solid leaf, 2 when never.
float OVL_TraceSolid(const rnode_t* node, const float start[3], float f0, const float end[3], float f1);
// The light at a point of an overlay surface (1, 1, 1 without samples); 0 for no such surface.
int OVL_LightAt(int index, const float point[3], float colour[3]);

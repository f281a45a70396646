// Model properties: the model-level block (lighting, glow, dynamic-light response, normals,
// shadow, shells) and one material block per drawable part, resolved from the model's kind, its
// replacement materials and its own .props file, with the pbr rules, the differs masks and the
// one-line description of the model digest.
#pragma once

#include <cstdint>

#include "renderer/props/r_props.h"

struct image_t;

struct modelprops_t {
    int32_t lighting;          // 0 table, 1 directional, 2 flat
    int32_t lighting_given;
    int32_t directional;       // 0 lights, 1 vertex3
    float rgb[3];
    float ambient;
    float min;
    float point_scale;
    int32_t lights, static_lights;
    float fullbright;
    float dim;
    float glow[3];             // amplitude, speed, floor
    int32_t dlight_response;   // 0 origin, 1 vertex, 2 world
    float dlight_divisor;
    int32_t normals;           // 0 table, 1 file, 2 smooth
    int32_t shadow;            // 0 none, 1 md2, 2 mdx
    int32_t shell_normals;     // 0 retail, 1 own
    float shell_offset;
    float reflection_los;
    int32_t skin_texture_scale;   // the texture scale keywords: 1 intensity, 2 gamma
    int32_t has_specular;
    int32_t has_pbr;
    int32_t pbr_refused;
    int32_t vertex3_given;
    int32_t differs;
};

// Bits of modelprops_t::differs: the properties that differ from their defaults.
enum : int {
    PD_RGB = 0x1, PD_AMBIENT = 0x2, PD_MIN = 0x4, PD_POINT_SCALE = 0x8, PD_LIGHTS = 0x10, PD_SHELL_OFFSET = 0x20,
    PD_REFLECTION_LOS = 0x40, PD_FULLBRIGHT = 0x80, PD_DIM = 0x100, PD_GLOW = 0x200, PD_DLIGHT = 0x400,
    PD_LIGHTING = 0x800,
};

// Bits of propsmaterial_t::differs.
enum : int {
    MD_ENV_GAIN = 0x1, MD_ENV_STRENGTH = 0x2, MD_SPECULAR_FLOOR = 0x4, MD_REFLECTION_STRENGTH = 0x8, MD_ALPHA = 0x10,
    MD_REFLECTION = 0x20, MD_SKIN = 0x40,
};

constexpr int kMaxSkinN = 8;

struct propsskin_t {
    int32_t number;
    char path[kPropsPathSize];
    image_t* image;
};

struct propsmaterial_t {
    char name[kPropsNameSize];
    int32_t number;
    int32_t skin_mode;         // 0 engine, 1 embedded, 2 path
    char skin_path[kPropsPathSize];
    image_t* skin_image;
    int32_t skin_n_count;
    propsskin_t skin_n[kMaxSkinN];
    int32_t alpha_mode;        // 0 auto, 1 opaque, 2 mask, 3 blend
    float alpha_value;
    int32_t reflection_mode;   // 0 auto, 1 none, 2 map
    char reflection_path[kPropsPathSize];
    image_t* reflection_image;
    float reflection_strength;
    int32_t specular;
    float metallic;
    float roughness;
    float specular_floor;
    int32_t env_mode;          // 0 none, 1 engine, 2 path
    char env_path[kPropsPathSize];
    image_t* env_image;
    float env_strength;
    float env_gain;
    int32_t mr_mode;           // 0 none, 1 embedded, 2 path
    char mr_path[kPropsPathSize];
    image_t* mr_image;
    int32_t texture_scale;
    int32_t max_size;
    int32_t differs;
    uint64_t explicit_keys;    // set by the model's own file
    uint64_t given_keys;       // set by any file
    int32_t shading;           // 0 retail, 1 pbr
    int32_t pbr_refused;
    // The pbr programs' textures, made once when the materials load.
    image_t* pbr_env;
    image_t* pbr_colour;
    image_t* pbr_mr;
    int32_t pbr_loaded;
};

// A replacement's own material (an MD3 shader or a glTF material) as the builder hands it over.
struct props_source_material_t {
    char name[kPropsNameSize];
    float metallic = 0, roughness = 1;
    bool has_mr_texture = false;
    image_t* mr_image = nullptr;
    image_t* base_image = nullptr;
    bool has_base_texture = false, has_normal_texture = false, has_occlusion_texture = false;
    int shading = -1;          // from its extras: -1 none, 0 retail, 1 pbr
    int alpha_mode = 0;        // glTF: 0 OPAQUE, 1 MASK, 2 BLEND
    float alpha_cutoff = 0.5f;
};

// What a glTF import counted that the pbr checks report.
struct props_gltf_stats_t {
    int bad_normals = 0;
    char first_bad_normal[64] = "";
    int zero_area_triangles = 0;   // under a normal map
    bool morph_without_tangents = false;
    bool tangents_generated = false;
    int split_vertices = 0;
};

enum props_replacement_t : int { RMR_NONE = 0, RMR_MD3 = 1, RMR_GLTF = 2 };

// A model's frames as smooth normals need them: positions already scaled and translated.
struct props_mesh_t {
    int frames = 0, vertices = 0;
    const float* positions = nullptr;         // frames * vertices * 3
    const uint8_t* normal_indices = nullptr;  // frames * vertices: the file's packed normals
    const float (*table)[3] = nullptr;        // the normal table the packed normals index
    int table_size = 0;
    int index_count = 0;
    const int* indices = nullptr;             // triangles, three position indices each
};

// What the properties need of a model, and what they resolve for it. The loaders fill the
// inputs; the runs' material slots and everything below them are resolved here.
struct props_model_t {
    bool mdx = false;          // an MDX (or a replacement of one); else MD2
    int replacement = RMR_NONE;
    bool skeletal = false;
    bool own_normals = false;  // a replacement that carries its own normals
    bool pbr_allowed = false;  // r_pbr on and the pbr path available
    // Replacement materials; for other models, the object number of each run.
    int source_count = 0;
    const props_source_material_t* sources = nullptr;
    int run_count = 0;
    const int* run_keys = nullptr;   // MD2/MDX: object numbers; replacements: material index from 1 (0 none)
    int* run_slots = nullptr;        // out: each run's material slot, run_count entries

    const props_mesh_t* mesh = nullptr;   // for normals = smooth
    props_gltf_stats_t gltf;

    modelprops_t props{};
    int material_count = 0;
    propsmaterial_t* materials = nullptr;   // owned
    float* smooth_normals = nullptr;        // owned: frames * vertices * 3, in place of the file's
};

enum : int { RM_PROPS_NO_FILE = 2 };

// Whether some properties file gave the material this key (a PK_ number).
inline bool RM_MaterialGiven(const propsmaterial_t& m, int key) { return (m.given_keys >> key) & 1; }

int RM_PropsResolve(props_model_t* model, const char* name, int flags);
void RM_PropsRelease(props_model_t* model);
void RM_PropsModelDefaults(modelprops_t* props);
void RM_PropsApplyMaterialLine(propsmaterial_t* material, const propsline_t* line, int priority);
// Normals averaged from the faces around each vertex, weighted by face area, turned to agree
// with the file's normals; null without memory.
float* RM_PropsSmoothNormals(const props_mesh_t& mesh);
void RM_PropsPbrDefaults(props_model_t* model);
void RM_PropsDiffers(props_model_t* model);
// The problems of a replacement's pbr materials against its properties, said against the
// model's .glb; returns the count of errors (warnings and notes do not count).
int RM_CheckPbrMaterials(const props_model_t* model, const char* name);
bool RM_HasNormalMappedPbr(const props_model_t* model);
constexpr int kPropsDescribeSize = 16384;
int Props_Describe(const props_model_t* model, char* buffer /* kPropsDescribeSize */);

// The in-memory alias model and its MD2/MDX reader. The reader trusts nothing in the file:
// every count and offset is checked against the file before use, a file it cannot take is
// refused with a short reason and a long message, and damage it can live with is repaired
// (zeros for unreadable bytes, dropped groups and effect anchors) and recorded.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD2_VERSION = 8;
constexpr int MDX_VERSION = 4;
constexpr int MD2_HEADER_SIZE = 68;
constexpr int MDX_HEADER_SIZE = 92;
constexpr int ALIAS_MAX_SKINS = 64;
constexpr int ALIAS_MAX_VERTS = 2048;
constexpr int ALIAS_MAX_FRAMES = 1024;
constexpr int ALIAS_MAX_SKIN_HEIGHT = 480;
constexpr int ALIAS_MAX_DATA = 0x200000;       // a model's data fits the classic hunk block
constexpr int ALIAS_FRAME_HEADER = 40;
constexpr int ALIAS_SKIN_NAME = 64;
constexpr int ALIAS_RENDER_VERTS = 65535;
constexpr int ALIAS_RENDER_VERTS_EXTENDED = 4194304;

// Load warnings: structural damage that was repaired.
enum : int32_t {
    RMW_PAST_FILE_END = 1,
    RMW_PAST_DATA_END = 2,
    RMW_NEGATIVE_START = 4,
    RMW_OBJECT_RANGE = 8,
    RMW_OBJECT_32 = 16,
    RMW_SFX_DEFINE = 32,
};

struct aliasframe_t {
    float scale[3];
    float translate[3];
    float mins[3];             // the frame's whole quantisation range
    float maxs[3];
    char name[16];
};

struct rendervert_t {
    float s, t;
    int32_t xyz;
    uint8_t xyz_mod10;
    uint8_t spare;
};

// A run of triangles drawn with one object.
struct rmrun_t {
    int32_t object;
    int32_t first_index;
    int32_t num_indices;
    int32_t source_material;   // the replacement builders' material + 1, 0 for none
    int32_t palette_set;       // skeletal: the joint palette set of the run's vertices
    int32_t material_slot;
};

struct sfxentry_t {
    int32_t kind;              // 0 vertex, 1 triangle
    int32_t file_index;
    int32_t anchor;
    int32_t define;
    int32_t vert0, vert1, vert2;
    int32_t object;            // vertex_objects of vert0
    uint8_t data[128];
    float distance;            // a replacement's: how far it was attached from the original's point
};

struct rmloadstats_t {
    int32_t groups, strips, fans, group_vertices;
    int32_t max_object;
    int32_t bad_indices, wide_indices;
    int32_t unterminated, past_end, oversized;
    int32_t dropped_groups, dropped_sfx;
};

struct aliasmodel_t {
    int32_t is_mdx;
    int32_t mdx_layout;
    int32_t data_size;
    int32_t num_skins;
    int32_t num_glcmds;
    int32_t num_texcoords;
    int32_t num_tris;
    int32_t num_sfx_defines;
    int32_t num_sfx_entries;
    int32_t num_skin_names;
    char (*skin_names)[ALIAS_SKIN_NAME];
    int32_t num_frames;
    int32_t num_xyz;
    int32_t num_tris_drawn;
    int32_t num_render_verts;
    rendervert_t* render_verts;
    int32_t num_indices;
    int32_t* indices;
    int32_t num_runs;
    rmrun_t* runs;
    aliasframe_t* frames;
    uint8_t* verts;            // frames x num_xyz packed vertices (x, y, z, normal), frame-major
    float* positions;          // frames x num_xyz x 3 in packed units, or null
    int32_t dewobbled;
    uint8_t* file_normals;
    int32_t is_replacement;
    int32_t is_md3;
    int32_t builder_word;
    int32_t* vertex_objects;   // MDX: per vertex its object bits
    int32_t num_objects;
    float* bbox_frames;        // frames x objects x 6
    int32_t max_glcmd_object;
    int32_t num_sfx_defines_kept;
    int32_t (*sfx_defines)[17];
    int32_t num_sfx;
    sfxentry_t* sfx;
    rmloadstats_t stats;
    int32_t warnings;
    uint8_t* mdx_file;         // the kept MDX file of a character model drawn from it, or null
    int32_t mdx_file_size;
    // Drawing: the resolved properties (heap, freed with the model), the GPU buffers, and the
    // normals that replace the table's (the properties' smooth normals), frame-major per vertex.
    struct props_model_t* props;
    struct rmgbuffers_t* gpu;
    const float* normals_source;
    // Animation declarations, skeletal parts and MD3 replacements.
    struct sidecar_t* sidecar;         // heap, freed with the model
    struct skelmodel_t* skel;          // a skeletal replacement's joints and clips, or null
    int32_t smooth_normals;            // some normal lies off the 162-entry table
    int32_t num_tag_markers;           // marker vertices after the MD3 vertices
    int32_t max_subobject;             // highest sub-object number of the MD3 surfaces
    // A replacement's source materials (one per glTF material or MD3 shader image).
    int32_t num_src_materials;
    struct srcmaterial_t* src_materials;
    // glTF tangents: per tangent frame and render vertex x, y, z and the handedness w (+1 or
    // -1), read from the file or made by the import; and what the import counted for the pbr checks.
    float* tangents;
    int32_t num_tangent_frames;
    struct props_gltf_stats_t* gltf_stats;
};

// The load context shared by every alias-model builder: a trial on the heap that measures,
// then a kept build into the model's hunk block.
struct rmload_t {
    int32_t keep;
    void** blocks;
    int32_t num_blocks;
    int32_t max_blocks;
    int32_t total;
    int32_t quiet;
    int32_t sizing_only;
    int32_t extlimits;         // dv_extlimits_world when the renderer registered its cvars
};

// Room for the longest refusal texts (the glTF import's run to some 260 characters) with the
// model's name.
struct rmreject_t {
    char reason[512];
    char message[512];
};

// Zeroed memory from the hunk (keep) or a listed heap block; null for size 0.
void* RM_Alloc(rmload_t* ctx, size_t size);
void RM_FreeAllocs(rmload_t* ctx);
// Reads an MD2 or MDX file. Null with `reject` filled for a file it refuses; heap blocks taken
// before a refusal stay listed in `ctx`. With `report` the dropped groups and anchors are noted.
aliasmodel_t* RM_Load(rmload_t* ctx, const char* name, const uint8_t* file, size_t length, bool report,
                      rmreject_t* reject);
// Builds a replacement of `base` from a replacement file's bytes with the builder of its kind
// (RMK_*: MD3, or the glTF import for both glTF files, over the file already parsed for the
// trial when given). Null with `reject` filled when refused.
struct gltf_file_t;
aliasmodel_t* RM_BuildReplacement(int kind, rmload_t* ctx, const char* name, const aliasmodel_t* base,
                                  const void* bytes, int length, bool final_build, rmreject_t* reject,
                                  const gltf_file_t* parsed = nullptr);
// The stand-in original of a replacement-only model, built from the replacement file alike.
aliasmodel_t* RM_BuildPlaceholder(int kind, rmload_t* ctx, const char* name, const void* bytes, int length,
                                  rmreject_t* reject);

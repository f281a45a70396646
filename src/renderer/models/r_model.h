// The model table's records and the world as the renderer draws it: models, faces, nodes,
// leaves, texture infos and polygons, and the map reader that builds them from a map file
// without touching the driver (the surface images, lightmap pages and polygons come after).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/ref_api.h"
#include "shared/shared.h"

struct image_t;
struct aliasmodel_t;
struct fx_props_t;

// Surface flags of rsurface_t.
enum : int32_t {
    SURFACE_PLANE_BACK = 0x2,
    SURFACE_WARPED = 0x10,
    SURFACE_LIGHT_CHANGED = 0x100,
    SURFACE_OVERLAY_HIDDEN = 0x200,
    SURFACE_HIDDEN = 0x400,
    SURFACE_OVERLAY = 0x800,
    SURFACE_OVERLAY_BIG = 0x1000,
};

constexpr int MAX_MOD_KNOWN = 512;
constexpr int MAX_MOD_KNOWN_EXTENDED = 16384;
constexpr int LM_MAX_TEXELS = 867;             // texels of one lightmap block
constexpr int LM_BLOCK_CLASSIC = 128;          // page side without extended limits
constexpr int LM_BLOCK_EXTENDED = 1024;
constexpr int MAX_LIGHTMAPS = 128;             // pages without extended limits
constexpr int MAX_SURFEDGES = 256000;
constexpr int MAX_SURFEDGES_EXTENDED = 16777216;
constexpr int WARP_MAX_VERTS = 60;             // a warped polygon the subdivision accepts
constexpr int SKY_MAX_EDGES = 56;              // a sky face the sky clipper takes through all its planes

struct surfmaterial_t;

struct rtexinfo_t {
    float vecs[2][4];
    int32_t flags;
    int32_t frame_count;
    rtexinfo_t* next;
    image_t* image;
    surfmaterial_t* material;   // built from the flags and the image's own properties
    char name[32];             // the map's texture name
};

struct rpoly_t {
    rpoly_t* next;
    rpoly_t* chain;
    int32_t vertex_count;
    int32_t flags;
    float (*verts)[7];         // x, y, z, s, t, lightmap s, lightmap t; vertex_count of them
};

struct redge_t {
    int32_t v[2];
    int32_t spare;
};

typedef struct rsurface_s {
    int32_t visible_frame;
    plane_t* plane;
    int32_t flags;
    int32_t first_edge;
    int32_t edge_count;
    int16_t texture_mins[2];
    int16_t extents[2];
    int32_t light_s, light_t;
    int32_t dlight_s, dlight_t;
    rpoly_t* polys;
    rsurface_s* texture_chain;
    rsurface_s* lightmap_chain;
    rtexinfo_t* texinfo;
    int32_t dlight_frame;
    uint32_t dlight_bits;
    int32_t lightmap_page;
    uint8_t styles[4];
    float cached_light[4];
    uint8_t* samples;
    uint8_t* pristine_samples;
    int32_t world_first_vertex, world_vertex_count;
} rsurface_t;

struct rleaf_t;

struct rnode_t {
    int32_t contents;          // -1 for nodes
    int32_t visible_frame;
    float mins[3], maxs[3];
    rnode_t* parent;
    plane_t* plane;
    rnode_t* children[2];      // a child may be a leaf (contents not -1)
    int32_t first_surface;
    int32_t surface_count;
};

struct rleaf_t {
    int32_t contents;
    int32_t visible_frame;
    float mins[3], maxs[3];
    rnode_t* parent;
    int32_t cluster;
    int32_t area;
    rsurface_t** first_mark;
    int32_t mark_count;
};

struct rsubmodel_t {
    float mins[3], maxs[3], origin[3];
    float radius;
    int32_t head_node;
    int32_t spare;
    int32_t first_face;
    int32_t face_count;
};

struct rmodel_t {
    char name[64];
    int32_t registration_sequence;
    int32_t kind;              // rmodelkind_t
    int32_t frame_count;
    int32_t flags;
    float mins[3], maxs[3];
    float radius;
    int32_t first_model_surface, model_surface_count;
    int32_t submodel_count;
    rsubmodel_t* submodels;
    int32_t plane_count;
    plane_t* planes;
    int32_t leaf_count;
    rleaf_t* leaves;
    int32_t vertex_count;
    float (*vertices)[3];
    int32_t edge_count;
    redge_t* edges;
    int32_t node_count;
    int32_t first_node;
    rnode_t* nodes;
    int32_t texinfo_count;
    rtexinfo_t* texinfos;
    int32_t surface_count;
    rsurface_t* surfaces;
    int32_t overlay_surface_count;
    int32_t surfedge_count;
    int32_t* surfedges;
    int32_t mark_count;
    rsurface_t** marks;
    uint8_t* visibility;
    int32_t visibility_length;
    int32_t cluster_count;     // of the visibility lump, bounded by it
    int32_t index_cluster_count;
    int32_t* cluster_leaf_offsets;
    int32_t* cluster_leaves;
    uint8_t* light_samples;
    uint8_t* pristine_samples;
    int32_t light_length;
    image_t* skins[64];
    int32_t hunk_used;
    void* hunk_base;
    fx_props_t* sprite_props;  // sprites: the effect settings of their .props, when any differ
    aliasmodel_t* alias;       // alias models: the loaded model, in the hunk block
    bool extended;             // read with the extended record layouts
    // Character models: the skin drawn when the entity names none, looked up once a registration.
    mutable image_t* actor_skin;
    mutable int32_t actor_skin_sequence;
};

// What the map reader is told of the renderer's settings.
struct bsp_read_options_t {
    bool extlimits;            // dv_extlimits_world
    int test_specular;         // gl_test_specular
    int block_size;            // lightmap page side
};

// Reads a map file into `model` (its arrays from the current hunk, which must hold
// Mod_MapHunkSize bytes). False with the reason in `error` for a map it refuses; nothing of a
// refused map may be used. Faces get their extents, samples and warped sub-polygons; their
// images, lightmaps and polygons are the world build's.
bool Mod_ReadBrushModel(rmodel_t* model, const uint8_t* file, size_t length, const bsp_read_options_t& options,
                        char* error, size_t error_size);
// Makes a model of the map's submodel: its faces, head node and bounds.
void Mod_TakeSubmodel(rmodel_t* model, const rsubmodel_t& sub);
// The map hunk: 8 x the file length + 32 MiB, within 16 .. 512 MiB.
size_t Mod_MapHunkSize(size_t file_length);
// Zeroed hunk memory for the map being read; null when the map would outgrow its hunk.
void* Mod_ReadAlloc(size_t bytes);
// A polygon record with room for its vertices in the same block, right after it (from the hunk).
rpoly_t* Mod_ReadAllocPoly(int vertex_count);
// Whether a face gets a lightmap by its texture flags and samples.
bool Mod_SurfaceHasLightmap(const rsurface_t* surface);
// The face's lightmap block size in texels.
inline int Mod_LightWidth(const rsurface_t* s) { return (s->extents[0] >> 4) + 1; }
inline int Mod_LightHeight(const rsurface_t* s) { return (s->extents[1] >> 4) + 1; }
// The styles a face's samples hold (up to the first 255, at most 4).
int Mod_StyleCount(const rsurface_t* surface);
// The leaf of the model's tree that holds the point; null for a model without nodes.
rleaf_t* Mod_PointInLeaf(const vec3_t point, const rmodel_t* model);
// The decompressed PVS row of a cluster of `world`, or an all-visible row.
const uint8_t* Mod_ClusterPVS(int cluster, const rmodel_t* world);
// Gathers a face's vertex positions (edge count of them, at most `capacity`).
int Mod_SurfaceVertices(const rmodel_t* model, const rsurface_t* surface, float (*out)[3], int capacity);
// Warped faces: cut into 64-unit cells, each a fan with its centre first (from the hunk).
bool R_SubdivideWarpSurface(rmodel_t* model, rsurface_t* surface, char* error, size_t error_size);

// The model table (r_models.cpp).
void Mod_Init();
void Mod_Shutdown();
rmodel_t* Mod_ForName(const char* name, bool crash);
// Mod_ForName for every caller: while the lag trace runs, a load of a name not in the table is
// timed and recorded as a "model" event.
rmodel_t* Mod_ForNameTimed(const char* name, bool crash);
void Mod_Release(rmodel_t* model);
void Mod_ReleaseAll();
void Mod_ListModels_f();
// Calls visit with the name of every model in the table.
void Mod_ForEachName(void (*visit)(const char* name, void* data), void* data);
extern int mod_registration_sequence;
// Loads an MD2/MDX file (or its hires/ copy) into the model's own hunk block; false with the
// reason in `error` for a file the model cannot be drawn from.
bool Mod_LoadAliasOrReplacement(rmodel_t* model, const uint8_t* file, size_t length, char* error, size_t error_size);
// The same with a replacement file of a kind (MD3, .glb, .gltf) given: beside the base file, or
// (null base) a model with no MD2/MDX file; the buffer is the engine's and is freed here.
bool Mod_LoadAliasModel(rmodel_t* model, const uint8_t* file, size_t length, void* replacement, int replacement_length,
                        int kind, char* error, size_t error_size);
// The resolved properties of a built alias model (its materials one per object, or for a
// replacement one per source material); each run learns its material slot.
void RM_ResolveModelProperties(const rmodel_t* model, aliasmodel_t* alias);
// Loads a sprite file into the model's own block; false with the reason in `error`.
bool Mod_LoadSp2(rmodel_t* model, const uint8_t* file, size_t length, char* error, size_t error_size);
// Finds a sprite's frame images again (stamping them as used by this registration).
void Mod_FindSpriteImages(rmodel_t* model);
// What the folders above the model table do with the models it loads and frees, set when the
// renderer starts; a hook left unset does nothing. A world: before it is read (the map
// overlay's start), the driver side once read (false with the reason when it does not fit),
// when its inline models are made, once it is the world; a model's release (`world` for the
// world itself). An alias model: its materials and images, the material errors of that load
// (counted, then forgotten), its GPU buffers and warm-up once loaded, and its release.
struct mod_hooks_t {
    void (*world_begin)(rmodel_t* model, const uint8_t* bytes, size_t length);
    bool (*world_build)(rmodel_t* model, char* error, size_t error_size);
    void (*world_read)(rmodel_t* model);
    void (*world_placed)(rmodel_t* model);
    void (*world_release)(rmodel_t* model, bool world);
    void (*alias_materials)(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length);
    int (*alias_material_errors)();
    void (*alias_loaded)(rmodel_t* model, aliasmodel_t* alias);
    void (*alias_release)(aliasmodel_t* alias);
};
extern mod_hooks_t mod_hooks;

// A world of one open leaf and nothing to draw: what a view needs of a world where no map is
// wanted (post effects tests and benchmarks).
struct empty_world_t {
    rleaf_t leaf{};
    rmodel_t model{};
    empty_world_t()
    {
        model.kind = 1;
        model.nodes = reinterpret_cast<rnode_t*>(&leaf);
    }
};

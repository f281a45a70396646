// The glTF import of replacement models: the mesh nodes of a .glb or .gltf that belong to the
// model become an alias model. A skinned mesh brings its skeleton: the skin's joints with
// their parents, evaluation order, fixed matrices (the plain nodes between a joint and its
// parent joint), rest transforms and inverse binds, the animations as clips, and the game
// frames mapped onto clip times by the range lines of X.frames (or the node's extras); mesh
// nodes without a skin beside it ride on the nearest joint above them, or on one more joint
// that never moves. In a model without a skin, still nodes are placed by their own world matrices and give their frames through morph targets.
// Every game frame is posed into plain frame positions, so the model draws like any
// replacement; the original's object bits and effect entries go to the nearest vertices of
// frame 0. The file is outside input: every buffer, view and accessor is checked against the
// bytes before anything is read through it, and the skeleton passes Skel_CheckModel before it
// is posed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <cgltf.h>
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/r_local.h"
#include "renderer/models/r_md3.h"
#include "renderer/props/r_props_model.h"
#include "renderer/models/r_skel.h"
#include "shared/shared.h"
#include "shared/vertex_normals.h"

namespace {

constexpr int kMaxAccessorCount = 1 << 24;
constexpr size_t kMaxStride = 256;
constexpr size_t kMaxFileBytes = 268435456;   // 256 MB
constexpr float kMaxPosition = 10000000;        // game units from the model's origin
constexpr float kFrameSeconds = 0.1f;          // the mapping's step when X.frames gives none
constexpr float kTimeSlack = 0.001f;           // a range may end this far past its clip
constexpr float kOffTable = 0.0002f;           // 1 - dot above this: the normal lies off the table

// Columns (1, 0, 0), (0, 0, 1), (0, -1, 0): glTF's Y-up into the engine's Z-up.
constexpr float kYUpToZUp[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct gltf_owner_t {
    cgltf_data* data = nullptr;
    std::vector<uint64_t> copy;   // the file's bytes on an 8-byte boundary, when they came without one
    ~gltf_owner_t()
    {
        if (data) cgltf_free(data);
    }
};

bool Finite(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A binary file's chunks must lie inside the file: the header's length, the JSON chunk and the
// binary chunk that follows it, summed in 64 bits.
const char* CheckChunks(const uint8_t* bytes, size_t length, char* why, size_t size)
{
    if (length < 4 || std::memcmp(bytes, "glTF", 4)) return nullptr;
    const auto word = [bytes](size_t at) {
        return static_cast<uint64_t>(bytes[at]) | static_cast<uint64_t>(bytes[at + 1]) << 8 |
               static_cast<uint64_t>(bytes[at + 2]) << 16 | static_cast<uint64_t>(bytes[at + 3]) << 24;
    };
    if (length < 20) {
        std::snprintf(why, size, "the binary header and its first chunk need 20 bytes, the file has %llu",
                      static_cast<unsigned long long>(length));
        return why;
    }
    const uint64_t total = word(8), json = word(12);
    if (total > length) {
        std::snprintf(why, size, "the binary header says %llu bytes, the file has %llu", static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(length));
        return why;
    }
    const uint64_t json_end = 20 + json;
    if (json_end > total) {
        std::snprintf(why, size, "the JSON chunk of %llu bytes runs past the file's end", static_cast<unsigned long long>(json));
        return why;
    }
    if (json_end + 8 <= total) {
        const uint64_t bin = word(static_cast<size_t>(json_end));
        if (json_end + 8 + bin > total) {
            std::snprintf(why, size, "the binary chunk of %llu bytes runs past the file's end", static_cast<unsigned long long>(bin));
            return why;
        }
    }
    return nullptr;
}

// Whether `offset + stride x (count - 1) + element` bytes fit in `room`, in 64-bit sums whose
// terms are bounded first so that none can wrap.
bool Fits(uint64_t offset, uint64_t stride, uint64_t count, uint64_t element, uint64_t room)
{
    if (!count) return offset <= room;
    if (offset > room || stride > kMaxStride || count > static_cast<uint64_t>(kMaxAccessorCount) || element > 64) return false;
    return offset + stride * (count - 1) + element <= room;
}

// Every view inside its buffer and every accessor (and its sparse parts) inside its views, by the
// sizes the file declares, before the reader or anything else reads through them.
const char* CheckStorage(const cgltf_data* d, char* why, size_t size)
{
    for (size_t i = 0; i < d->buffer_views_count; i++) {
        const cgltf_buffer_view& v = d->buffer_views[i];
        if (v.has_meshopt_compression) {
            std::snprintf(why, size, "meshopt compression is not supported");
            return why;
        }
        if (!v.buffer || static_cast<uint64_t>(v.offset) + v.size > v.buffer->size || v.size > v.buffer->size || v.stride > kMaxStride) {
            std::snprintf(why, size, "buffer view %i lies outside its buffer", static_cast<int>(i));
            return why;
        }
    }
    for (size_t i = 0; i < d->accessors_count; i++) {
        const cgltf_accessor& a = d->accessors[i];
        const size_t element = cgltf_calc_size(a.type, a.component_type);
        bool ok = element > 0 && a.count <= static_cast<size_t>(kMaxAccessorCount) && a.stride <= kMaxStride;
        if (ok && a.buffer_view) ok = Fits(a.offset, a.stride, a.count, element, a.buffer_view->size);
        if (!ok) {
            std::snprintf(why, size, "accessor %i lies outside its buffer view", static_cast<int>(i));
            return why;
        }
        if (!a.is_sparse) continue;
        const cgltf_accessor_sparse& sp = a.sparse;
        const size_t index_size = cgltf_component_size(sp.indices_component_type);
        ok = sp.count >= 1 && sp.count <= a.count && sp.indices_buffer_view && sp.values_buffer_view &&
             (sp.indices_component_type == cgltf_component_type_r_8u || sp.indices_component_type == cgltf_component_type_r_16u ||
              sp.indices_component_type == cgltf_component_type_r_32u) &&
             Fits(sp.indices_byte_offset, index_size, sp.count, index_size, sp.indices_buffer_view->size) &&
             Fits(sp.values_byte_offset, a.stride, sp.count, element, sp.values_buffer_view->size);
        if (!ok) {
            std::snprintf(why, size, "accessor %i: its sparse indexes or values lie outside their buffer views", static_cast<int>(i));
            return why;
        }
    }
    return nullptr;
}

// A base64 data URI that decodes to fewer bytes than its buffer declares.
bool EmbeddedBufferShort(const cgltf_buffer& buffer)
{
    const char* uri = buffer.uri;
    if (!uri || std::strncmp(uri, "data:", 5) != 0) return false;
    const char* comma = std::strchr(uri, ',');
    if (!comma) return false;
    uint64_t digits = 0;
    const auto digit = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    for (const char* c = comma + 1; digit(*c); c++) digits++;
    return static_cast<uint64_t>(buffer.size) > digits * 6 / 8;
}

// The reader loads components in place: each accessor and sparse part must start on, and step
// by, a multiple of its component's size, as the format asks. Sparse indexes must rise and stay
// below the accessor's count.
const char* CheckLoaded(const cgltf_data* d, char* why, size_t size)
{
    const auto start = [](const cgltf_buffer_view* v, size_t offset) {
        return reinterpret_cast<uintptr_t>(v->buffer->data) + v->offset + offset;
    };
    for (size_t i = 0; i < d->accessors_count; i++) {
        const cgltf_accessor& a = d->accessors[i];
        const size_t component = cgltf_component_size(a.component_type);
        bool aligned = true;
        if (a.buffer_view && a.buffer_view->buffer->data)
            aligned = start(a.buffer_view, a.offset) % component == 0 && a.stride % component == 0;
        if (a.is_sparse) {
            const cgltf_accessor_sparse& sp = a.sparse;
            const size_t index_size = cgltf_component_size(sp.indices_component_type);
            if (!sp.indices_buffer_view->buffer->data || !sp.values_buffer_view->buffer->data) {
                std::snprintf(why, size, "accessor %i: its sparse data is missing", static_cast<int>(i));
                return why;
            }
            aligned = aligned && start(sp.indices_buffer_view, sp.indices_byte_offset) % index_size == 0 &&
                      start(sp.values_buffer_view, sp.values_byte_offset) % component == 0;
            if (aligned) {
                const auto* at = reinterpret_cast<const uint8_t*>(start(sp.indices_buffer_view, sp.indices_byte_offset));
                uint64_t previous = 0;
                for (size_t k = 0; k < sp.count; k++) {
                    const uint8_t* p = at + k * index_size;
                    const uint64_t index = index_size == 1   ? *p
                                           : index_size == 2 ? *reinterpret_cast<const uint16_t*>(p)
                                                             : *reinterpret_cast<const uint32_t*>(p);
                    if (index >= a.count || (k && index <= previous)) {
                        std::snprintf(why, size, "accessor %i: sparse index %llu is not below %llu or does not rise", static_cast<int>(i),
                                      static_cast<unsigned long long>(index), static_cast<unsigned long long>(a.count));
                        return why;
                    }
                    previous = index;
                }
            }
        }
        if (!aligned) {
            std::snprintf(why, size, "accessor %i is not aligned to its %i-byte components", static_cast<int>(i), static_cast<int>(component));
            return why;
        }
    }
    return nullptr;
}

// Accessors with neither a buffer view nor sparse values hold no data; only joints may (read
// as zeros).
bool HasData(const cgltf_accessor* a) { return a->buffer_view || a->is_sparse; }

// The reader's file access through the engine's files, inside the game directory.
cgltf_result ReadExternal(const cgltf_memory_options*, const cgltf_file_options*, const char* path, cgltf_size* size, void** data)
{
    size_t n = *size;
    const int result = Gltf_ReadFile(path, &n, data);
    *size = n;
    return static_cast<cgltf_result>(result);
}

void ReleaseExternal(const cgltf_memory_options*, const cgltf_file_options*, void* data, cgltf_size) { Gltf_ReleaseFile(data); }

cgltf_options ReaderOptions()
{
    cgltf_options options{};
    options.file.read = ReadExternal;
    options.file.release = ReleaseExternal;
    return options;
}

bool Read(const cgltf_accessor* a, size_t index, float* out, int n)
{
    return cgltf_accessor_read_float(a, index, out, static_cast<cgltf_size>(n)) && Finite(out, n);
}

struct primitive_t {
    const cgltf_accessor *position, *normal, *st, *joints, *weights, *indices, *tangent;
    int vertices, index_count;
    int first;      // its first vertex in the model
    bool shared;    // reads an earlier primitive's vertices (the same accessors)
    int material;   // 1-based, 0 none
    int object;     // its sub-object number, 0 without one
    int node;       // in the chosen mesh nodes
    bool flip;      // stored as (a, c, b): the file's winding turned to the engine's
    std::vector<const cgltf_accessor*> target_positions, target_normals;   // per morph target, null: none
    std::vector<const cgltf_accessor*> target_tangents;                    // the same for TANGENT deltas
};

constexpr float kUnitSlack = 0.01f;   // a NORMAL this far from unit length is reported

// The shading a material's extras ask for ("drovack": {"shading": "pbr" or "retail"}), -1 none.
int ExtrasShading(const char* extras)
{
    if (!extras) return -1;
    const char* owner = std::strstr(extras, "\"drovack\"");
    const char* key = owner ? std::strstr(owner, "\"shading\"") : nullptr;
    if (!key) return -1;
    key += 9;
    while (*key == ' ' || *key == '\t' || *key == '\n' || *key == '\r' || *key == ':') key++;
    if (!std::strncmp(key, "\"pbr\"", 5)) return 1;
    if (!std::strncmp(key, "\"retail\"", 8)) return 0;
    return -1;
}

const char* Named(const cgltf_node* node) { return node->name ? node->name : "(unnamed)"; }

constexpr int kMaxAncestors = 64;
constexpr size_t kMaxAnimationKeys = 2097152;   // keys of all channels of a skinned file   // nodes walked up from a still node to its joint
constexpr int64_t kMaxIndices = 3000000;
constexpr int64_t kMaxFrameBytes = 536870912;   // 16 bytes a vertex and frame: 512 MB of frames

// Vertices of one model: more with dv_extlimits_world.
int VertexLimit(const rmload_t* ctx) { return ctx->extlimits ? 4194304 : 32768; }

// Whether two primitives of one node read the same vertices.
bool SameVertices(const primitive_t& a, const primitive_t& b)
{
    return a.node == b.node && a.position == b.position && a.normal == b.normal && a.st == b.st && a.tangent == b.tangent &&
           a.target_positions == b.target_positions && a.target_normals == b.target_normals && a.target_tangents == b.target_tangents;
}

// The inverse of a column-major 4 x 4 matrix by Gauss-Jordan elimination with partial
// pivoting, in double; false when a pivot is too small to divide by.
bool Mat4_Invert(const float in[16], float out[16])
{
    double a[4][8];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            a[r][c] = in[4 * c + r];
            a[r][c + 4] = r == c ? 1 : 0;
        }
    for (int c = 0; c < 4; c++) {
        int pivot = c;
        for (int r = c + 1; r < 4; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (!(std::fabs(a[pivot][c]) >= 1e-20)) return false;
        if (pivot != c)
            for (int k = 0; k < 8; k++) std::swap(a[c][k], a[pivot][k]);
        const double d = a[c][c];
        for (int k = 0; k < 8; k++) a[c][k] /= d;
        for (int r = 0; r < 4; r++) {
            if (r == c || a[r][c] == 0) continue;
            const double f = a[r][c];
            for (int k = 0; k < 8; k++) a[r][k] -= f * a[c][k];
        }
    }
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[4 * c + r] = static_cast<float>(a[r][c + 4]);
    return true;
}

// The TEXCOORD set a primitive's material samples: that of its first texture of base colour (with
// metallic-roughness values), metallic-roughness, emissive, normal and occlusion; 0 without one.
int MaterialTexcoordSet(const cgltf_primitive& prim)
{
    const cgltf_material* m = prim.material;
    if (!m) return 0;
    const auto set = [](const cgltf_texture_view& v) { return v.has_transform && v.transform.has_texcoord ? v.transform.texcoord : v.texcoord; };
    if (m->has_pbr_metallic_roughness) {
        if (m->pbr_metallic_roughness.base_color_texture.texture) return set(m->pbr_metallic_roughness.base_color_texture);
        if (m->pbr_metallic_roughness.metallic_roughness_texture.texture) return set(m->pbr_metallic_roughness.metallic_roughness_texture);
    }
    for (const cgltf_texture_view* v : {&m->emissive_texture, &m->normal_texture, &m->occlusion_texture})
        if (v->texture) return set(*v);
    return 0;
}

// The matrix that turns normals as a node's column-major 4 x 4 turns points: the inverse of its
// upper 3 x 3 part, transposed (its cofactors over its determinant); the part itself when it
// cannot be inverted.
std::array<float, 9> NormalMatrix(const float* m)
{
    const auto at = [m](int r, int c) { return static_cast<double>(m[4 * c + r]); };
    double cof[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
        }
    const double det = at(0, 0) * cof[0][0] + at(0, 1) * cof[0][1] + at(0, 2) * cof[0][2];
    std::array<float, 9> out{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[static_cast<size_t>(3 * c + r)] = std::fabs(det) > 1e-20 ? static_cast<float>(cof[r][c] / det) : m[4 * c + r];
    return out;
}

int FindClip(const skelmodel_t* skel, const char* name)
{
    for (int c = 0; c < skel->num_clips; c++)
        if (!Com_CompareNoCase(skel->clips[c].name, name)) return c;
    return -1;
}

// The import's state between its steps; everything that stays is in the build's blocks.
struct import_t {
    import_t(rmload_t* c, const char* n, rmreject_t* r) : ctx(c), name(n), reject(r) {}
    rmload_t* ctx;
    const char* name;
    rmreject_t* reject;
    const cgltf_data* data = nullptr;
    const cgltf_node* mesh_node = nullptr;              // the first chosen mesh node
    const cgltf_node* skin_node = nullptr;              // the first skinned one
    std::vector<const cgltf_node*> nodes;               // the chosen mesh nodes
    std::vector<std::array<float, 16>> places;          // each node's world matrix in the engine's axes
    std::vector<std::array<float, 9>> normal_places;    // and the matrix that turns its normals (column-major 3 x 3)
    std::vector<int> vertex_node;                       // each vertex's node
    std::vector<int> vertex_source;                     // the file vertex each vertex copies
    std::vector<int> vertex_prim, prim_base;            // each file vertex's primitive, each primitive's first vertex
    std::vector<int> node_targets;                      // morph targets of each still node
    std::vector<std::vector<float>> node_tables;        // their weights per frame, empty: target k is frame k
    std::vector<std::vector<float>> target_positions, target_normals;   // per primitive: targets x vertices x 3
    bool animated = false;
    const cgltf_skin* skin = nullptr;
    std::vector<primitive_t> primitives;
    int vertices = 0, indices = 0;
    int64_t all_indices = 0;   // as the primitives give them, before whole triangles
    std::vector<int> joint_of_node;
    // Per chosen node: the joint a node without a skin rides on (-1 for a skinned node), and its
    // matrices from its own space into that joint's bind space (file axes) for points and normals.
    std::vector<int> node_joint;
    std::vector<std::array<float, 16>> node_bind;
    std::vector<std::array<float, 9>> node_bind_normal;
    skelmodel_t* skel = nullptr;
    const uint8_t* bytes = nullptr;   // what the reader parsed: image offsets are taken inside it
    size_t length = 0;
    bool morph_without_tangents = false;
    bool placeholder = false;   // making a glTF-only model's original: its reader refusals say "glTF: "

    template <typename T>
    T* Alloc(size_t count)
    {
        return static_cast<T*>(RM_Alloc(ctx, sizeof(T) * std::max<size_t>(count, 1)));
    }
    bool Open(const uint8_t* bytes, size_t length, gltf_owner_t& owner);
    bool FindMesh(const aliasmodel_t* original, bool quiet);
    bool ReadNode(int node_index);
    bool MorphNodes(int original_frames, int* frames);
    bool ReadTargets();
    bool ReadSkeleton();
    bool BindStillNodes(const float (*inverse_bind)[16], bool have_binds);
    bool ReadClips();
    bool MapFrames(int original_frames);
    aliasmodel_t* Build(aliasmodel_t* m, bool normals);
    void ReadMaterials(aliasmodel_t* m);
    void ReadSlot(const cgltf_texture_view& view, srcimage_t& out);
    bool NormalMapped(int material) const;
    bool SplitTangents(aliasmodel_t* m, skelvertex_t*& verts, int& nv);
    bool SplitTangentsIn(aliasmodel_t* m, skelvertex_t*& verts, int& nv);
    bool QuantiseWeights(int vertex, const cgltf_uint ids[4], const float weights[4], int joints, skelvertex_t& out);
    bool MakeTangents(aliasmodel_t* m);
};

// A texture's 2 x 3 transform: (u, v) is sampled at the offset plus the coordinates scaled, then
// turned by the rotation; the identity without one.
void TextureTransform(const cgltf_texture_view& view, float m[2][3])
{
    const float identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
    std::memcpy(m, identity, sizeof identity);
    if (!view.has_transform) return;
    const cgltf_texture_transform& t = view.transform;
    const float c = std::cos(t.rotation), s = std::sin(t.rotation);
    const float turned[2][3] = {{c * t.scale[0], -s * t.scale[1], t.offset[0]}, {s * t.scale[0], c * t.scale[1], t.offset[1]}};
    std::memcpy(m, turned, sizeof turned);
}

void import_t::ReadSlot(const cgltf_texture_view& view, srcimage_t& out)
{
    if (!view.texture) return;
    out.texture = static_cast<int32_t>(cgltf_texture_index(data, view.texture));
    if (const cgltf_sampler* s = view.texture->sampler)
        out.sampler = {static_cast<int>(s->wrap_s), static_cast<int>(s->wrap_t), static_cast<int>(s->min_filter),
                       static_cast<int>(s->mag_filter)};
    else
        out.sampler = {10497, 10497, 0, 0};   // repeat, the reader's own filters
    if (view.has_transform) {
        float m[2][3];
        TextureTransform(view, m);
        if (Finite(&m[0][0], 3) && Finite(&m[1][0], 3)) std::memcpy(out.transform, m, sizeof m);
    }
    const cgltf_image* image = view.texture->image;
    if (!image) return;
    if (const cgltf_buffer_view* v = image->buffer_view) {
        const uint8_t* at = v->buffer->data ? static_cast<const uint8_t*>(v->buffer->data) + v->offset : nullptr;
        const uintptr_t from = reinterpret_cast<uintptr_t>(at), base = reinterpret_cast<uintptr_t>(bytes);
        if (at && from >= base && v->size <= length && from - base <= length - v->size) {
            out.offset = static_cast<int64_t>(from - base);
            out.length = static_cast<int64_t>(v->size);
        } else if (at && v->size) {
            // An inline buffer of a .gltf: its image bytes are kept with the model.
            auto* copy = static_cast<uint8_t*>(RM_Alloc(ctx, v->size));
            std::memcpy(copy, at, v->size);
            out.data = copy;
            out.data_length = v->size;
        }
    } else if (image->uri && std::strncmp(image->uri, "data:", 5)) {
        // A file the model names relative to its folder, kept inside the game directory.
        char path[GLTF_GAME_PATH];
        if (Gltf_ImagePath(name, image->uri, path)) std::snprintf(out.file, sizeof out.file, "%s", path);
    }
}

void import_t::ReadMaterials(aliasmodel_t* m)
{
    const int count = static_cast<int>(data->materials_count);
    if (!count) return;
    m->num_src_materials = count;
    m->src_materials = Alloc<srcmaterial_t>(count);
    for (int k = 0; k < count; k++) {
        const cgltf_material& g = data->materials[k];
        srcmaterial_t& out = m->src_materials[k];
        RM_SrcMaterialDefaults(&out);
        std::snprintf(out.name, sizeof out.name, "%s", g.name ? g.name : "");
        if (g.has_pbr_metallic_roughness) {
            const cgltf_pbr_metallic_roughness& p = g.pbr_metallic_roughness;
            if (Finite(p.base_color_factor, 4)) std::memcpy(out.base_colour, p.base_color_factor, sizeof out.base_colour);
            // A factor outside 0 to 1 is taken as none given.
            out.metallic = p.metallic_factor >= 0 && p.metallic_factor <= 1 ? p.metallic_factor : 0.0f;
            out.roughness = p.roughness_factor >= 0 && p.roughness_factor <= 1 ? p.roughness_factor : 1.0f;
            ReadSlot(p.base_color_texture, out.slots[SRC_SLOT_COLOUR]);
            ReadSlot(p.metallic_roughness_texture, out.slots[SRC_SLOT_MR]);
        }
        out.specular = out.metallic > 0.01f;
        out.shading = ExtrasShading(g.extras.data);
        out.alpha_mode = g.alpha_mode == cgltf_alpha_mode_mask ? 1 : g.alpha_mode == cgltf_alpha_mode_blend ? 2 : 0;
        if (std::isfinite(g.alpha_cutoff)) out.alpha_cutoff = g.alpha_cutoff;
        out.double_sided = g.double_sided ? 1 : 0;
        const float strength = g.has_emissive_strength ? g.emissive_strength.emissive_strength : 1.0f;
        if (Finite(g.emissive_factor, 3))
            for (int k = 0; k < 3; k++) out.emissive[k] = g.emissive_factor[k] * strength;
        ReadSlot(g.emissive_texture, out.slots[SRC_SLOT_EMISSIVE]);
        ReadSlot(g.normal_texture, out.slots[SRC_SLOT_NORMAL]);
        if (g.normal_texture.texture && std::isfinite(g.normal_texture.scale)) out.normal_scale = g.normal_texture.scale;
        const cgltf_texture* mr = g.has_pbr_metallic_roughness ? g.pbr_metallic_roughness.metallic_roughness_texture.texture : nullptr;
        const cgltf_texture* occlusion = g.occlusion_texture.texture;
        // Occlusion packed in the metallic-roughness image: the same texture (or image and
        // sampler), read at the same coordinates.
        const auto set = [](const cgltf_texture_view& v) { return v.has_transform && v.transform.has_texcoord ? v.transform.texcoord : v.texcoord; };
        float mr_turn[2][3], occlusion_turn[2][3];
        TextureTransform(g.pbr_metallic_roughness.metallic_roughness_texture, mr_turn);
        TextureTransform(g.occlusion_texture, occlusion_turn);
        if (occlusion && mr &&
            (occlusion == mr || (occlusion->image && occlusion->image == mr->image && occlusion->sampler == mr->sampler)) &&
            set(g.occlusion_texture) == set(g.pbr_metallic_roughness.metallic_roughness_texture) &&
            !std::memcmp(mr_turn, occlusion_turn, sizeof mr_turn))
            out.occlusion_shares_mr = 1;
        else
            ReadSlot(g.occlusion_texture, out.slots[SRC_SLOT_OCCLUSION]);
        if (occlusion && std::isfinite(g.occlusion_texture.scale)) out.occlusion_strength = g.occlusion_texture.scale;
    }
}

bool import_t::NormalMapped(int material) const
{
    return material > 0 && static_cast<size_t>(material) <= data->materials_count &&
           data->materials[material - 1].normal_texture.texture;
}

// Tangents of the primitives that have TANGENT or a normal map: TANGENT as given (checked),
// the rest from MikkTSpace, vertices split where their triangles' tangents disagree (each copy
// appended with its source's attributes). In the file's space; MakeTangents then places them.
bool import_t::SplitTangents(aliasmodel_t* m, skelvertex_t*& verts, int& nv)
{
    try {
        return SplitTangentsIn(m, verts, nv);
    } catch (const std::bad_alloc&) {
        return Gltf_Reject(reject, name, "out of memory (tangents)");
    }
}

bool import_t::SplitTangentsIn(aliasmodel_t* m, skelvertex_t*& verts, int& nv)
{
    bool any = false;
    for (const primitive_t& prim : primitives) any |= prim.tangent || NormalMapped(prim.material);
    if (!any) return true;
    // A target's TANGENT adds to the primitive's own, one turn per vertex.
    for (const primitive_t& prim : primitives)
        for (size_t t = 0; t < prim.target_tangents.size(); t++) {
            const cgltf_accessor* d = prim.target_tangents[t];
            if (!d) continue;
            if (!prim.tangent)
                return Gltf_Reject(reject, name,
                                   "morph target %i has TANGENT deltas but the primitive has no TANGENT (a target attribute adds to the "
                                   "primitive's own: export the tangents, or leave out the deltas)",
                                   static_cast<int>(t));
            if (d->type != cgltf_type_vec3 || d->component_type != cgltf_component_type_r_32f || d->normalized ||
                d->count != static_cast<size_t>(prim.vertices))
                return Gltf_Reject(reject, name, "morph target %i: TANGENT is not VEC3 float with one value per vertex (glTF 2.0 3.7.2.2)",
                                   static_cast<int>(t));
        }
    props_gltf_stats_t* stats = m->gltf_stats;
    std::vector<float> positions(3 * static_cast<size_t>(nv)), normals(positions.size()), st(2 * static_cast<size_t>(nv)),
        given(4 * static_cast<size_t>(nv), 0.0f);
    for (int v = 0; v < nv; v++) {
        std::memcpy(&positions[3 * static_cast<size_t>(v)], verts[v].position, sizeof verts[v].position);
        std::memcpy(&normals[3 * static_cast<size_t>(v)], verts[v].normal, sizeof verts[v].normal);
        st[2 * static_cast<size_t>(v)] = m->render_verts[v].s;
        st[2 * static_cast<size_t>(v) + 1] = m->render_verts[v].t;
    }
    char why[200];
    int at = 0;
    for (const primitive_t& prim : primitives) {
        const int base = prim.first;
        if (prim.tangent && !prim.shared)
            for (int v = 0; v < prim.vertices; v++) {
                float* t = &given[4 * static_cast<size_t>(base + v)];
                if (!cgltf_accessor_read_float(prim.tangent, static_cast<size_t>(v), t, 4) || !Gltf_CheckTangent(t, base + v, why, sizeof why))
                    return Gltf_Reject(reject, name, "node '%s': %s", Named(nodes[static_cast<size_t>(prim.node)]), why);
                // A node riding on a joint turns its tangents into the joint's bind space as its
                // points go, a mirroring one flipping their handedness.
                const size_t still = static_cast<size_t>(prim.node);
                if (skel && node_joint[still] >= 0) {
                    const float* b = node_bind[still].data();
                    const float d[3] = {t[0], t[1], t[2]};
                    for (int r = 0; r < 3; r++) t[r] = b[r] * d[0] + b[r + 4] * d[1] + b[r + 8] * d[2];
                    const float l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                    if (l > 1e-12f)
                        for (int r = 0; r < 3; r++) t[r] /= l;
                    const float det = b[0] * (b[5] * b[10] - b[9] * b[6]) - b[4] * (b[1] * b[10] - b[9] * b[2]) + b[8] * (b[1] * b[6] - b[5] * b[2]);
                    if (det < 0) t[3] = -t[3];
                }
            }
        if (NormalMapped(prim.material)) {
            std::vector<int32_t> local(static_cast<size_t>(prim.index_count));
            for (int i = 0; i < prim.index_count; i++) local[static_cast<size_t>(i)] = m->indices[at + i] - base;
            std::vector<float> scratch(4 * static_cast<size_t>(prim.vertices));
            stats->zero_area_triangles += RM_GenerateTangents(prim.vertices, &positions[3 * static_cast<size_t>(base)],
                                                              &normals[3 * static_cast<size_t>(base)], &st[2 * static_cast<size_t>(base)],
                                                              prim.index_count, local.data(), scratch.data());
            if (!prim.tangent) stats->tangents_generated = true;
        }
        at += prim.index_count;
    }
    // The stored triangles wind (a, c, b); MikkTSpace is handed the file's (a, b, c).
    std::vector<int32_t> triangles(static_cast<size_t>(indices));
    for (int i = 0; i < indices; i += 3) {
        triangles[static_cast<size_t>(i)] = m->indices[i];
        triangles[static_cast<size_t>(i) + 1] = m->indices[i + 2];
        triangles[static_cast<size_t>(i) + 2] = m->indices[i + 1];
    }
    // Node by node, over that node's triangles only: each copy a split adds goes after all
    // vertices made so far.
    std::vector<float> tangents(4 * static_cast<size_t>(nv), 0.0f);
    std::vector<int32_t> source, renumbered(triangles);
    for (size_t n = 0; n < nodes.size(); n++) {
        std::vector<int32_t> own;
        std::vector<size_t> place;   // each of its triangles' place in the model's list
        for (int i = 0; i < indices; i += 3)
            if (vertex_node[static_cast<size_t>(triangles[static_cast<size_t>(i)])] == static_cast<int>(n)) {
                own.insert(own.end(), &triangles[static_cast<size_t>(i)], &triangles[static_cast<size_t>(i)] + 3);
                place.push_back(static_cast<size_t>(i));
            }
        std::vector<float> made;
        std::vector<int32_t> copied, turned;
        if (Gltf_GenerateTangents(normals.data(), positions.data(), st.data(), given.data(), nv, own.data(), static_cast<int>(own.size() / 3),
                                  made, copied, turned, why, sizeof why) < 0)
            return Gltf_Reject(reject, name, "node '%s': %s", Named(nodes[n]), why);
        for (int v = 0; v < nv; v++)
            if (vertex_node[static_cast<size_t>(v)] == static_cast<int>(n)) std::copy_n(&made[4 * static_cast<size_t>(v)], 4, &tangents[4 * static_cast<size_t>(v)]);
        const int32_t first_copy = nv + static_cast<int32_t>(source.size());
        for (size_t k = 0; k < copied.size(); k++) {
            source.push_back(copied[k]);
            tangents.insert(tangents.end(), &made[4 * (static_cast<size_t>(nv) + k)], &made[4 * (static_cast<size_t>(nv) + k)] + 4);
        }
        for (size_t t = 0; t < place.size(); t++)
            for (size_t c = 0; c < 3; c++) {
                const int32_t v = turned[3 * t + c];
                renumbered[place[t] + c] = v >= nv ? first_copy + (v - nv) : v;
            }
    }
    const int added = static_cast<int>(source.size());
    if (nv + static_cast<int64_t>(added) > VertexLimit(ctx))
        return Gltf_Reject(reject, name,
                           skel ? "%i vertices after the tangent split (%i added where the tangents of one vertex differ): the limit is %i"
                                : "%i render vertices after the tangent split (%i added where the tangents of one vertex differ): the limit is %i",
                           nv + added, added, VertexLimit(ctx));
    for (int i = 0; i < indices; i += 3) {
        m->indices[i] = renumbered[static_cast<size_t>(i)];
        m->indices[i + 1] = renumbered[static_cast<size_t>(i) + 2];
        m->indices[i + 2] = renumbered[static_cast<size_t>(i) + 1];
    }
    if (added) {
        const int grown = nv + added;
        auto* more = Alloc<skelvertex_t>(grown);
        auto* render = Alloc<rendervert_t>(grown);
        std::copy(verts, verts + nv, more);
        std::copy(m->render_verts, m->render_verts + nv, render);
        for (int k = 0; k < added; k++) {
            const int v = nv + k;
            more[v] = verts[source[static_cast<size_t>(k)]];
            render[v] = m->render_verts[source[static_cast<size_t>(k)]];
            render[v].xyz = v;
            render[v].xyz_mod10 = static_cast<uint8_t>(v % 10);
            vertex_node.push_back(vertex_node[static_cast<size_t>(source[static_cast<size_t>(k)])]);
            vertex_source.push_back(vertex_source[static_cast<size_t>(source[static_cast<size_t>(k)])]);
        }
        verts = more;
        m->render_verts = render;
        nv = grown;
        vertices = grown;
        m->num_xyz = m->num_render_verts = grown;
        stats->split_vertices = added;
    }
    m->num_tangent_frames = 1;
    m->tangents = Alloc<float>(4 * static_cast<size_t>(nv));
    std::copy(tangents.begin(), tangents.end(), m->tangents);
    return true;
}

// The tangent stream of a still model: one tangent frame per game frame when a morph target
// turns the tangents (its TANGENT deltas by the frame's weights, or target g alone in frame g),
// else one; each turned like the normals by its node, a mirroring node flipping the handedness.
bool import_t::MakeTangents(aliasmodel_t* m)
{
    if (!m->tangents) return true;
    std::vector<std::vector<float>> deltas(primitives.size());   // per primitive: targets x vertices x 3
    bool moving = false;
    for (size_t p = 0; p < primitives.size(); p++) {
        const primitive_t& prim = primitives[p];
        const size_t targets = prim.shared ? 0 : prim.target_tangents.size(), count = static_cast<size_t>(prim.vertices);
        for (size_t t = 0; t < targets; t++) {
            const cgltf_accessor* d = prim.target_tangents[t];
            if (!d) continue;
            if (deltas[p].empty()) deltas[p].assign(targets * count * 3, 0.0f);
            for (size_t v = 0; v < count; v++)
                if (!Read(d, v, &deltas[p][(t * count + v) * 3], 3)) return Gltf_Reject(reject, name, "out of memory or unreadable morph target");
            moving = true;
        }
    }
    const int frames = moving ? m->num_frames : 1;
    float* out = moving ? Alloc<float>(static_cast<size_t>(frames) * vertices * 4) : m->tangents;
    // A trial needs the block, not its values.
    for (int g = ctx->sizing_only ? -1 : frames - 1; g >= 0; g--)
        for (int v = 0; v < vertices; v++) {
            const int node = vertex_node[static_cast<size_t>(v)];
            const float* place = places[static_cast<size_t>(node)].data();
            const float det = place[0] * (place[5] * place[10] - place[9] * place[6]) - place[4] * (place[1] * place[10] - place[9] * place[2]) +
                              place[8] * (place[1] * place[6] - place[5] * place[2]);
            float t[4];
            std::memcpy(t, m->tangents + 4 * static_cast<size_t>(v), sizeof t);
            const int u = vertex_source[static_cast<size_t>(v)], pr = vertex_prim[static_cast<size_t>(u)];
            const int targets = node_targets.empty() ? 0 : node_targets[static_cast<size_t>(node)];
            if (moving && !deltas[static_cast<size_t>(pr)].empty()) {
                const size_t local = static_cast<size_t>(u - prim_base[static_cast<size_t>(pr)]);
                const size_t count = static_cast<size_t>(primitives[static_cast<size_t>(pr)].vertices);
                const std::vector<float>& table = node_tables[static_cast<size_t>(node)];
                for (int k = 0; k < targets; k++) {
                    const float w = table.empty() ? (k == g ? 1.0f : 0.0f) : table[static_cast<size_t>(g) * static_cast<size_t>(targets) + static_cast<size_t>(k)];
                    if (w == 0) continue;
                    const float* d = &deltas[static_cast<size_t>(pr)][(static_cast<size_t>(k) * count + local) * 3];
                    for (int c = 0; c < 3; c++) t[c] += w * d[c];
                }
            }
            float r[3];
            for (int k = 0; k < 3; k++) r[k] = place[k] * t[0] + place[k + 4] * t[1] + place[k + 8] * t[2];
            const float l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            float* o = out + (static_cast<size_t>(g) * vertices + v) * 4;
            for (int k = 0; k < 3; k++) o[k] = l > 1e-12f ? r[k] / l : (k == 0 ? 1.0f : 0.0f);
            o[3] = det < 0 ? -t[3] : t[3];
        }
    m->tangents = out;
    m->num_tangent_frames = frames;
    return true;
}

bool import_t::Open(const uint8_t* bytes, size_t length, gltf_owner_t& owner)
{
    if (!bytes || length < 20 || length > kMaxFileBytes)
        return Gltf_Reject(reject, name, "file size %i not acceptable", static_cast<int>(std::min<size_t>(length, INT32_MAX)));
    if (reinterpret_cast<uintptr_t>(bytes) % 8) {
        owner.copy.resize((length + 7) / 8);
        std::memcpy(owner.copy.data(), bytes, length);
        bytes = reinterpret_cast<const uint8_t*>(owner.copy.data());
    }
    cgltf_options options = ReaderOptions();
    this->bytes = bytes;
    this->length = length;
    const cgltf_result parsed = cgltf_parse(&options, bytes, length, &owner.data);
    if (parsed != cgltf_result_success) return Gltf_Reject(reject, name, "glTF parse: %s", Gltf_ResultText(parsed));
    char why[200];
    if (CheckChunks(bytes, length, why, sizeof why)) return Gltf_Reject(reject, name, "glTF parse: %s", why);
    if (CheckStorage(owner.data, why, sizeof why)) return Gltf_Reject(reject, name, "%s", why);
    // An embedded buffer is allocated at its declared length before it is decoded: the text
    // must hold that many bytes first.
    for (size_t i = 0; i < owner.data->buffers_count; i++)
        if (EmbeddedBufferShort(owner.data->buffers[i]))
            return Gltf_Reject(reject, name, placeholder ? "glTF: %s" : "glTF buffers: %s", Gltf_ResultText(cgltf_result_data_too_short));
    Gltf_SetReaderError("%s", "");
    // External buffers resolve against the model's folder, which its glTF file shares.
    const cgltf_result loaded = cgltf_load_buffers(&options, owner.data, name);
    if (loaded != cgltf_result_success)
        return Gltf_Reject(reject, name, placeholder ? "glTF: %s" : "glTF buffers: %s", Gltf_ReaderError()[0] ? Gltf_ReaderError() : Gltf_ResultText(loaded));
    for (size_t i = 0; i < owner.data->buffers_count; i++)
        if (!owner.data->buffers[i].data && owner.data->buffers[i].size)
            return Gltf_Reject(reject, name, "glTF buffers: buffer %i has no data", static_cast<int>(i));
    if (CheckLoaded(owner.data, why, sizeof why)) return Gltf_Reject(reject, name, "%s", why);
    const cgltf_result valid = cgltf_validate(owner.data);
    if (valid != cgltf_result_success) return Gltf_Reject(reject, name, placeholder ? "glTF: %s" : "glTF validation: %s", Gltf_ResultText(valid));
    for (size_t i = 0; i < owner.data->extensions_required_count; i++) {
        const char* ext = owner.data->extensions_required[i];
        if (!ext || (std::strcmp(ext, "KHR_texture_transform") && std::strcmp(ext, "KHR_materials_emissive_strength")))
            return Gltf_Reject(reject, name, "required extension %s is not supported", ext ? ext : "?");
    }
    data = owner.data;
    return true;
}

bool import_t::FindMesh(const aliasmodel_t* original, bool quiet)
{
    if (!Gltf_SelectMeshNodes(data, name, nodes, reject)) return false;
    // A placeholder original (none given) only counts frames and sub-objects: nothing to check against.
    if (original && !Gltf_ValidateModel(name, original, data, nodes.data(), static_cast<int>(nodes.size()), ctx->extlimits != 0, quiet, reject))
        return false;
    mesh_node = nodes[0];
    for (const cgltf_node* node : nodes) {
        if (!node->skin) continue;
        if (skin && node->skin != skin)
            return Gltf_Reject(reject, name, "mesh nodes '%s' and '%s' use different skins: one skeleton per model", Named(skin_node), Named(node));
        if (!skin) skin_node = node;
        skin = node->skin;
    }
    // The placeholder reads no primitives: their checks are the import's.
    for (size_t n = 0; original && n < nodes.size(); n++)
        if (!ReadNode(static_cast<int>(n))) return false;
    return true;
}

// The primitives of one chosen mesh node.
bool import_t::ReadNode(int node_index)
{
    const cgltf_node* node = nodes[static_cast<size_t>(node_index)];
    std::array<float, 16> place{};
    cgltf_node_transform_world(node, place.data());
    Skel_ConcatTransform(kYUpToZUp, place.data(), place.data());
    places.push_back(place);
    normal_places.push_back(NormalMatrix(place.data()));
    const float det = place[0] * (place[5] * place[10] - place[9] * place[6]) - place[4] * (place[1] * place[10] - place[9] * place[2]) +
                      place[8] * (place[1] * place[6] - place[5] * place[2]);
    // The engine winds clockwise: triangles turn unless the file says its winding is kept; a
    // mirroring node turns them once more.
    int reversed = 1;
    if (Gltf_ExtrasBool(node->extras.data, GLTF_EXTRA_WINDING_REVERSED, &reversed) <= 0) reversed = 1;
    const bool flip = (reversed != 0) != (!skin && det < 0);
    const cgltf_mesh* mesh = node->mesh;
    if (!mesh->primitives_count) return Gltf_Reject(reject, name, "node '%s': mesh without primitives", Named(node));
    for (size_t p = 0; p < mesh->primitives_count; p++) {
        const cgltf_primitive& prim = mesh->primitives[p];
        primitive_t out{};
        out.node = node_index;
        out.flip = flip;
        if (prim.type != cgltf_primitive_type_triangles)
            return Gltf_Reject(reject, name, "primitive %i is not a triangle list", static_cast<int>(p));
        // Its attributes would name no bytes of their own: say why rather than "has no data".
        if (prim.has_draco_mesh_compression) return Gltf_Reject(reject, name, "Draco compression is not supported");
        const int set = MaterialTexcoordSet(prim);
        for (size_t a = 0; a < prim.attributes_count; a++) {
            const cgltf_attribute& at = prim.attributes[a];
            const cgltf_accessor** slot = nullptr;
            cgltf_type want = cgltf_type_vec3;
            if (at.type == cgltf_attribute_type_position) slot = &out.position;
            if (at.type == cgltf_attribute_type_normal) slot = &out.normal;
            if (at.type == cgltf_attribute_type_tangent) slot = &out.tangent, want = cgltf_type_vec4;
            if (at.type == cgltf_attribute_type_texcoord && at.index == set) slot = &out.st, want = cgltf_type_vec2;
            if (at.type == cgltf_attribute_type_joints && at.index == 0) slot = &out.joints, want = cgltf_type_vec4;
            if (at.type == cgltf_attribute_type_weights && at.index == 0) slot = &out.weights, want = cgltf_type_vec4;
            if (!HasData(at.data) && at.type != cgltf_attribute_type_joints)
                return Gltf_Reject(reject, name, "primitive %i: %s (accessor %i) has no data", static_cast<int>(p),
                                   at.name ? at.name : "?", static_cast<int>(cgltf_accessor_index(data, at.data)));
            // Four influences a vertex: a second set is refused once it brings data.
            if ((at.type == cgltf_attribute_type_joints || at.type == cgltf_attribute_type_weights) && at.index > 0 && HasData(at.data))
                return Gltf_Reject(reject, name, "more than %i joint influences per vertex (JOINTS_1) are not supported", 4);
            if (!slot) continue;
            if (at.type == cgltf_attribute_type_tangent &&
                (at.data->type != cgltf_type_vec4 || at.data->component_type != cgltf_component_type_r_32f || at.data->normalized))
                return Gltf_Reject(reject, name, "node '%s': TANGENT is not VEC4 float", Named(node));
            if (at.data->type != want) {
                if (slot == &out.position) return Gltf_Reject(reject, name, "primitive %i has no POSITION (vec3)", static_cast<int>(p));
                if (slot == &out.normal) return Gltf_Reject(reject, name, "primitive %i has no NORMAL (vec3)", static_cast<int>(p));
                if (slot == &out.st) return Gltf_Reject(reject, name, "primitive %i: its TEXCOORD set is not a vec2", static_cast<int>(p));
                if (node->skin && (slot == &out.joints || slot == &out.weights))
                    return Gltf_Reject(reject, name, "primitive %i: JOINTS_0 / WEIGHTS_0 are not vec4", static_cast<int>(p));
                if (slot == &out.joints || slot == &out.weights) {
                    *slot = at.data;   // refused below: a node without a skin has no weights at all
                    continue;
                }
                return Gltf_Reject(reject, name, "primitive %i: attribute %s has the wrong type", static_cast<int>(p), at.name ? at.name : "?");
            }
            *slot = at.data;
        }
        if (!out.position) return Gltf_Reject(reject, name, "primitive %i has no POSITION (vec3)", static_cast<int>(p));
        if (!out.normal) return Gltf_Reject(reject, name, "primitive %i has no NORMAL (vec3)", static_cast<int>(p));
        // Every attribute is read at POSITION's vertex numbers: a shorter one would be over-read.
        for (const cgltf_accessor* a : {out.normal, out.st, out.joints, out.weights})
            if (a && a->count != out.position->count)
                return Gltf_Reject(reject, name, "primitive %i: attribute counts differ", static_cast<int>(p));
        if (out.tangent && out.tangent->count != out.position->count)
            return Gltf_Reject(reject, name, "node '%s': TANGENT has %u values, POSITION %u", Named(node),
                               static_cast<unsigned>(out.tangent->count), static_cast<unsigned>(out.position->count));
        if (prim.indices && !HasData(prim.indices))
            return Gltf_Reject(reject, name, "primitive %i: its indices (accessor %i) have no data", static_cast<int>(p),
                               static_cast<int>(cgltf_accessor_index(data, prim.indices)));
        out.material = prim.material ? static_cast<int>(cgltf_material_index(data, prim.material)) + 1 : 0;
        int object = 0;
        if (Gltf_PrimitiveSubobject(data, &prim, &object) && object >= 0 && object < 32) out.object = object;
        // A still node's morph targets move its vertices; every delta is read at POSITION's vertex
        // numbers, so each must hold as many.
        if (!skin) {
            if (p && prim.targets_count != mesh->primitives[0].targets_count)
                return Gltf_Reject(reject, name, "primitives disagree on the number of morph targets");
            for (size_t t = 0; t < prim.targets_count; t++) {
                const cgltf_accessor *position = nullptr, *normal = nullptr, *tangent = nullptr;
                for (size_t a = 0; a < prim.targets[t].attributes_count; a++) {
                    const cgltf_attribute& at = prim.targets[t].attributes[a];
                    if (at.type != cgltf_attribute_type_position && at.type != cgltf_attribute_type_normal &&
                        at.type != cgltf_attribute_type_tangent)
                        continue;
                    if (!HasData(at.data))
                        return Gltf_Reject(reject, name, "primitive %i: morph target %i %s (accessor %i) has no data", static_cast<int>(p),
                                           static_cast<int>(t), at.name ? at.name : "?", static_cast<int>(cgltf_accessor_index(data, at.data)));
                    // TANGENT deltas are checked, with their own texts, only where tangents are made.
                    if (at.type == cgltf_attribute_type_tangent) {
                        tangent = at.data;
                        continue;
                    }
                    if (at.data->count != out.position->count) return Gltf_Reject(reject, name, "primitive %i: attribute counts differ", static_cast<int>(p));
                    if (at.data->type != cgltf_type_vec3)
                        return Gltf_Reject(reject, name, "morph target %i: POSITION / NORMAL are not vec3", static_cast<int>(t));
                    (at.type == cgltf_attribute_type_position ? position : normal) = at.data;
                }
                out.target_positions.push_back(position);
                out.target_normals.push_back(normal);
                out.target_tangents.push_back(tangent);
            }
        }
        for (size_t t = 0; t < prim.targets_count; t++) {
            bool normal = false, tangent = false;
            for (size_t a = 0; a < prim.targets[t].attributes_count; a++) {
                normal |= prim.targets[t].attributes[a].type == cgltf_attribute_type_normal;
                tangent |= prim.targets[t].attributes[a].type == cgltf_attribute_type_tangent;
            }
            if (normal && !tangent) morph_without_tangents = true;
        }
        if (node->skin && (!out.joints || !out.weights))
            return Gltf_Reject(reject, name, "primitive %i of a skinned mesh has no JOINTS_0 / WEIGHTS_0", static_cast<int>(p));
        // A node without a skin rides whole on one joint; weights of its own would name joints
        // of no skin.
        if (skin && !node->skin && (out.joints || out.weights))
            return Gltf_Reject(reject, name, "node '%s' has JOINTS_0 / WEIGHTS_0 but no skin: skin it, or remove the weights", Named(node));
        if (skin && prim.targets_count) return Gltf_Reject(reject, name, "a skinned mesh with morph targets is not supported");
        if (!skin && (out.joints || out.weights))
            return Gltf_Reject(reject, name,
                               "the primitive has JOINTS_0 / WEIGHTS_0 but its mesh node has no skin: a skeletal replacement needs the node "
                               "to use a skin (in Blender, parent the mesh to the armature with an Armature modifier); a morph replacement "
                               "must not have joint weights");
        if (out.joints && out.joints->component_type != cgltf_component_type_r_8u &&
            out.joints->component_type != cgltf_component_type_r_16u)
            return Gltf_Reject(reject, name, "primitive %i: JOINTS_0 is not unsigned byte or short", static_cast<int>(p));
        out.vertices = static_cast<int>(out.position->count);
        out.indices = prim.indices;
        // Whole triangles: a trailing one or two indices draw nothing.
        const size_t index_count = prim.indices ? prim.indices->count : out.position->count;
        all_indices += static_cast<int64_t>(index_count);
        out.index_count = static_cast<int>(std::min<size_t>(index_count, static_cast<size_t>(kMaxIndices) + 3) / 3 * 3);
        // A morph model's primitives that read the same accessors share one vertex range.
        out.first = vertices;
        if (!skin)
            for (const primitive_t& earlier : primitives)
                if (!earlier.shared && SameVertices(earlier, out)) {
                    out.first = earlier.first;
                    out.shared = true;
                    break;
                }
        if (!out.shared && vertices + static_cast<int64_t>(out.vertices) > VertexLimit(ctx))
            return Gltf_Reject(reject, name, "too many vertices (limit %i)", VertexLimit(ctx));
        if (all_indices > kMaxIndices) return Gltf_Reject(reject, name, "too many indices (%u)", static_cast<unsigned>(std::min<int64_t>(all_indices, UINT32_MAX)));
        if (!out.shared) vertices += out.vertices;
        indices += out.index_count;
        primitives.push_back(out);
    }
    return true;
}

bool import_t::ReadSkeleton()
{
    joint_of_node.assign(data->nodes_count, -1);
    for (size_t j = 0; j < skin->joints_count && j <= static_cast<size_t>(SKEL_MAX_JOINTS); j++) {
        const size_t node = cgltf_node_index(data, skin->joints[j]);
        if (joint_of_node[node] >= 0) return Gltf_Reject(reject, name, "the skin names node %i twice", static_cast<int>(node));
        joint_of_node[node] = static_cast<int>(j);
    }
    // A node without a skin rides on the nearest joint above it, or on one more joint that
    // never moves.
    const int skin_joints = static_cast<int>(std::min<size_t>(skin->joints_count, static_cast<size_t>(SKEL_MAX_JOINTS) + 1));
    bool extra = false;
    node_joint.assign(nodes.size(), -1);
    for (size_t k = 0; k < nodes.size(); k++) {
        if (nodes[k]->skin) continue;
        int found = -1, steps = 0;
        for (const cgltf_node* up = nodes[k]->parent; up && found < 0 && steps < kMaxAncestors; up = up->parent, steps++)
            found = joint_of_node[cgltf_node_index(data, up)];
        node_joint[k] = found >= 0 ? found : skin_joints;
        extra |= found < 0;
    }
    const int n = skin_joints + (extra ? 1 : 0);
    if (skin->joints_count < 1 || n > SKEL_MAX_JOINTS)
        return Gltf_Reject(reject, name, "the skin has %i joints (1 to %i supported%s)",
                           static_cast<int>(std::min<size_t>(skin->joints_count, INT32_MAX)) + (extra ? 1 : 0), SKEL_MAX_JOINTS,
                           extra ? ", one used by the static mesh nodes" : "");
    const cgltf_accessor* binds = skin->inverse_bind_matrices;
    if (!binds || binds->type != cgltf_type_mat4 || binds->count < skin->joints_count)
        return Gltf_Reject(reject, name,
                           "the skin has no inverse bind matrices (export the armature with its bind pose; identity binds are not supported)");
    if (!HasData(binds))
        return Gltf_Reject(reject, name, "the skin's inverse bind matrices (accessor %i) have no data",
                           static_cast<int>(cgltf_accessor_index(data, binds)));

    auto* parents = Alloc<int32_t>(n);
    auto* order = Alloc<int32_t>(n);
    auto* fixed = Alloc<float[16]>(n);
    auto* rest = Alloc<skel_trs_t>(n);
    auto* inverse_bind = Alloc<float[16]>(n);
    std::vector<int> depth(n, 0);
    for (int j = 0; j < n; j++) {
        if (j == skin_joints) {
            // The still nodes' own joint: at rest, bound where it stands.
            parents[j] = -1;
            std::memcpy(fixed[j], kIdentity, sizeof kIdentity);
            rest[j] = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
            std::memcpy(inverse_bind[j], kIdentity, sizeof kIdentity);
            continue;
        }
        const cgltf_node* node = skin->joints[j];
        // The plain nodes between this joint and its parent joint (or the scene) stand fixed.
        float between[16];
        std::memcpy(between, kIdentity, sizeof between);
        // Animated joints move by translation, rotation and scale; a matrix could not be keyed.
        if (node->has_matrix)
            return Gltf_Reject(reject, name, "joint %i (%s) is placed by a matrix (use translation / rotation / scale)", j,
                               node->name ? node->name : "unnamed");
        parents[j] = -1;
        int steps = 0;
        for (const cgltf_node* up = node->parent; up; up = up->parent) {
            const int joint = joint_of_node[cgltf_node_index(data, up)];
            if (joint >= 0) {
                parents[j] = joint;
                break;
            }
            if (++steps > kMaxAncestors) return Gltf_Reject(reject, name, "joint %i: node hierarchy too deep", j);
            float local[16];
            cgltf_node_transform_local(up, local);
            Skel_ConcatTransform(local, between, between);
        }
        skel_trs_t& r = rest[j];
        r = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        if (node->has_translation) std::memcpy(r.translation, node->translation, sizeof r.translation);
        if (node->has_rotation) std::memcpy(r.rotation, node->rotation, sizeof r.rotation);
        if (node->has_scale) std::memcpy(r.scale, node->scale, sizeof r.scale);
        std::memcpy(fixed[j], between, sizeof between);
        if (!Finite(fixed[j], 16) || !Finite(r.translation, 3) || !Finite(r.scale, 3))
            return Gltf_Reject(reject, name, "joint %i: its transform is not finite", j);
        const double turn = std::sqrt(static_cast<double>(r.rotation[0]) * r.rotation[0] + static_cast<double>(r.rotation[1]) * r.rotation[1] +
                                      static_cast<double>(r.rotation[2]) * r.rotation[2] + static_cast<double>(r.rotation[3]) * r.rotation[3]);
        if (!(turn > 1e-6 && turn < 1e6)) return Gltf_Reject(reject, name, "joint %i has a rotation that is not a quaternion", j);
        for (float& c : r.rotation) c = static_cast<float>(c / turn);
        if (!cgltf_accessor_read_float(binds, static_cast<size_t>(j), inverse_bind[j], 16))
            return Gltf_Reject(reject, name, "unreadable inverse bind matrix %i", j);
        for (float c : inverse_bind[j])
            if (!(std::fabs(c) < 1e7f)) return Gltf_Reject(reject, name, "inverse bind matrix %i is not finite", j);
    }
    // Evaluation order: by depth below the roots, parents first.
    for (int j = 0; j < n; j++)
        for (int p = parents[j]; p >= 0; p = parents[p])
            if (++depth[j] > n) return Gltf_Reject(reject, name, "the joint hierarchy has a cycle");
    for (int j = 0; j < n; j++) order[j] = j;
    std::stable_sort(order, order + n, [&](int a, int b) { return depth[a] < depth[b]; });

    if (!BindStillNodes(inverse_bind, binds != nullptr)) return false;
    skel = Alloc<skelmodel_t>(1);
    skel->num_joints = n;
    skel->parents = parents;
    skel->order = order;
    skel->fixed = fixed;
    skel->rest = rest;
    skel->inverse_bind = inverse_bind;
    return true;
}

// Each node without a skin into the bind space of the joint it rides on: the inverse of the
// joint's inverse bind, then of its world, then the node's world; the extra joint binds the
// node's world as it is.
bool import_t::BindStillNodes(const float (*inverse_bind)[16], bool have_binds)
{
    const int skin_joints = static_cast<int>(std::min<size_t>(skin->joints_count, static_cast<size_t>(SKEL_MAX_JOINTS) + 1));
    node_bind.assign(nodes.size(), {});
    node_bind_normal.assign(nodes.size(), {});
    for (size_t k = 0; k < nodes.size(); k++) {
        const int j = node_joint[k];
        if (j < 0) continue;
        float world[16], m[16];
        cgltf_node_transform_world(nodes[k], world);
        if (j == skin_joints) {
            std::memcpy(m, world, sizeof m);
        } else {
            float joint_world[16], unbind[16], unworld[16], both[16];
            cgltf_node_transform_world(skin->joints[j], joint_world);
            if (!have_binds || !Mat4_Invert(inverse_bind[j], unbind) || !Mat4_Invert(joint_world, unworld))
                return Gltf_Reject(reject, name, "static mesh node '%s': its joint's transform cannot be inverted", Named(nodes[k]));
            Skel_ConcatTransform(unbind, unworld, both);
            Skel_ConcatTransform(both, world, m);
        }
        std::copy(m, m + 16, node_bind[k].begin());
        // Normals by the inverse's transpose; a matrix that has none turns them by itself.
        float inverse[16];
        const bool invertible = Mat4_Invert(m, inverse);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) node_bind_normal[k][static_cast<size_t>(3 * c + r)] = invertible ? inverse[4 * r + c] : m[4 * c + r];
    }
    return true;
}

bool import_t::ReadClips()
{
    if (data->animations_count > static_cast<size_t>(GLTF_MAX_CLIPS))
        return Gltf_Reject(reject, name, "the file has %u animation clips, the limit is %i", static_cast<unsigned>(data->animations_count),
                           GLTF_MAX_CLIPS);
    const int n = skel->num_joints, count = static_cast<int>(data->animations_count);
    auto* clips = Alloc<skelclip_t>(count);
    size_t all_keys = 0;
    for (int c = 0; c < count; c++) {
        const cgltf_animation& anim = data->animations[c];
        skelclip_t& clip = clips[c];
        if (anim.name && anim.name[0])
            std::snprintf(clip.name, sizeof clip.name, "%s", anim.name);
        else
            std::snprintf(clip.name, sizeof clip.name, "clip%i", c);
        clip.channels = Alloc<skelchannel_t>(3 * static_cast<size_t>(n));
        for (size_t k = 0; k < anim.channels_count; k++) {
            const cgltf_animation_channel& ch = anim.channels[k];
            if (!ch.target_node || !ch.sampler) continue;
            const int joint = joint_of_node[cgltf_node_index(data, ch.target_node)];
            int slot = -1, components = 3;
            if (ch.target_path == cgltf_animation_path_type_translation) slot = 0;
            if (ch.target_path == cgltf_animation_path_type_rotation) slot = 1, components = 4;
            if (ch.target_path == cgltf_animation_path_type_scale) slot = 2;
            if (joint < 0 || slot < 0) continue;   // plain nodes and morph weights do not move the skin
            skelchannel_t& out = clip.channels[3 * joint + slot];
            if (out.num_keys) continue;            // a joint's path keeps its first channel
            const cgltf_animation_sampler& s = *ch.sampler;
            const int cubic = s.interpolation == cgltf_interpolation_type_cubic_spline ? 3 : 1;
            if (!s.input || !s.output || s.input->type != cgltf_type_scalar || !s.input->count ||
                s.output->type != (components == 4 ? cgltf_type_vec4 : cgltf_type_vec3))
                return Gltf_Reject(reject, name, "animation %s: a channel has the wrong accessor types", clip.name);
            if (s.output->count != s.input->count * cubic)
                return Gltf_Reject(reject, name, "animation %s: a sampler's input and output counts disagree", clip.name);
            all_keys += s.input->count;
            if (all_keys > kMaxAnimationKeys) return Gltf_Reject(reject, name, "too many animation keys");
            for (const cgltf_accessor* a : {s.input, s.output})
                if (!HasData(a))
                    return Gltf_Reject(reject, name, "animation %s: accessor %i has no data", clip.name, static_cast<int>(cgltf_accessor_index(data, a)));
            const int keys = static_cast<int>(s.input->count);
            auto* times = Alloc<float>(keys);
            auto* values = Alloc<float>(static_cast<size_t>(keys) * cubic * components);
            for (int i = 0; i < keys; i++)
                if (!cgltf_accessor_read_float(s.input, static_cast<size_t>(i), &times[i], 1))
                    return Gltf_Reject(reject, name, "animation %s: unreadable keyframes", clip.name);
            for (int i = 0; i < keys * cubic; i++)
                if (!cgltf_accessor_read_float(s.output, static_cast<size_t>(i), &values[i * components], static_cast<cgltf_size>(components)))
                    return Gltf_Reject(reject, name, "animation %s: unreadable keyframes", clip.name);
            for (int i = 0; i < keys; i++)
                if (!(times[i] >= 0 && times[i] < 1e6f) || (i && times[i] < times[i - 1]))
                    return Gltf_Reject(reject, name, "animation %s: keyframe times are not increasing", clip.name);
            for (int i = 0; i < keys * cubic * components; i++)
                if (!(std::fabs(values[i]) < 1e7f)) return Gltf_Reject(reject, name, "animation %s: a keyframe value is not finite", clip.name);
            if (components == 4)
                for (int i = 0; i < keys; i++) {
                    float* q = &values[(i * cubic + (cubic == 3 ? 1 : 0)) * 4];
                    const double l = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                                               static_cast<double>(q[2]) * q[2] + static_cast<double>(q[3]) * q[3]);
                    if (!(l > 1e-6)) return Gltf_Reject(reject, name, "animation %s: a rotation key is not a quaternion", clip.name);
                    for (int k = 0; k < 4; k++) q[k] = static_cast<float>(q[k] / l);
                }
            out.num_keys = keys;
            out.interp = s.interpolation == cgltf_interpolation_type_step ? SKEL_INTERP_STEP
                         : cubic == 3                                      ? SKEL_INTERP_CUBIC
                                                                           : SKEL_INTERP_LINEAR;
            out.times = times;
            out.values = values;
            if (keys) clip.duration = std::max(clip.duration, times[keys - 1]);
        }
    }
    skel->num_clips = count;
    skel->clips = clips;
    return true;
}

// Game frames onto clip times: the range lines of X.frames, or without any, clip 0 at ten
// frames a second over the original's frames (or the clip's length).
bool import_t::MapFrames(int original_frames)
{
    std::unique_ptr<framerange_t[]> lines(new (std::nothrow) framerange_t[FRAMES_MAX_RANGES]);
    if (!lines) return Gltf_Reject(reject, name, "out of memory");
    std::unique_ptr<char[]> text(new (std::nothrow) char[GLTF_FRAMES_TEXT]);
    if (!text) return Gltf_Reject(reject, name, "out of memory");
    char message[GLTF_ERROR_TEXT];
    int count = 0;
    // X.frames, else the first skinned node's extras.drovack.frames.
    const int loaded = Gltf_FramesLoad(name, skin_node, text.get(), message);
    if (loaded < 0 || (loaded > 0 && !Frames_ReadMapping(text.get(), lines.get(), &count, message, sizeof message)))
        return Gltf_Reject(reject, name, "%s", message);
    int frames = original_frames;
    if (frames <= 0) {
        if (count)
            for (int i = 0; i < count; i++) frames = std::max(frames, lines[i].first + lines[i].count);
        else
            // Ten game frames a second over the first clip, its last key included.
            frames = skel->num_clips ? static_cast<int>(std::min(std::floor(static_cast<double>(skel->clips[0].duration) * 10 + 0.0001), 1e6)) + 1
                                     : 1;
    }
    if (frames < 1 || frames > MD3_MAX_FRAMES) return Gltf_Reject(reject, name, "%i frames (1 to %i)", frames, MD3_MAX_FRAMES);
    if (!count && skel->num_clips) {
        lines[0] = {0, frames, "", 0, (frames - 1) * kFrameSeconds};
        std::snprintf(lines[0].clip, sizeof lines[0].clip, "%s", skel->clips[0].name);
        count = 1;
    }
    auto* ranges = Alloc<skelrange_t>(count);
    auto* frame_range = Alloc<int32_t>(frames);
    auto* frame_time = Alloc<float>(frames);
    std::fill(frame_range, frame_range + frames, -1);
    for (int i = 0; i < count; i++) {
        const framerange_t& l = lines[i];
        const int clip = FindClip(skel, l.clip);
        if (clip < 0) return Gltf_Reject(reject, name, "frame mapping names the clip '%s', which the file does not have", l.clip);
        if (l.first + l.count > frames)
            return Gltf_Reject(reject, name, "frame mapping: frames %i to %i, the original has %i", l.first, l.first + l.count - 1, frames);
        const float duration = skel->clips[clip].duration;
        if (std::max(l.start, l.end) > duration + kTimeSlack)
            return Gltf_Reject(reject, name, "frame mapping: '%s' ends at %.3f s, the clip is %.3f s long", l.clip,
                               static_cast<double>(std::max(l.start, l.end)), static_cast<double>(duration));
        ranges[i] = {l.first, l.count, clip, l.start, l.end};
        for (int j = l.first; j < l.first + l.count; j++) {
            if (frame_range[j] >= 0) return Gltf_Reject(reject, name, "frame mapping: frame %i is in two ranges", j);
            frame_range[j] = i;
            frame_time[j] = l.count > 1 ? l.start + (l.end - l.start) * static_cast<float>(j - l.first) / static_cast<float>(l.count - 1) : l.start;
        }
    }
    skel->num_ranges = count;
    skel->ranges = ranges;
    skel->num_frames = frames;
    skel->frame_range = frame_range;
    skel->frame_time = frame_time;
    return true;
}

// The frames of a still model: each node's morph targets as frames or sampled by its weights
// animation, one frame when nothing moves.
bool import_t::MorphNodes(int original_frames, int* frames)
{
    node_targets.assign(nodes.size(), 0);
    node_tables.assign(nodes.size(), {});
    for (const primitive_t& prim : primitives)
        if (!node_targets[static_cast<size_t>(prim.node)]) node_targets[static_cast<size_t>(prim.node)] = static_cast<int>(prim.target_positions.size());
    for (size_t n = 0; n < nodes.size(); n++) {
        const int targets = node_targets[n];
        int has_table = 0;
        if (!Gltf_MorphFrames(name, data, nodes[n], std::max(original_frames, 1), targets, node_tables[n], &has_table, reject)) return false;
        if (!has_table && targets && targets != original_frames)
            return Gltf_Reject(reject, name,
                               "node '%s' has %i morph targets (one per frame), the original %i frames: give one target per frame, or a weights animation",
                               Named(nodes[n]), targets, original_frames);
        if (!has_table) node_tables[n].clear();
        animated |= targets > 0 || has_table;
    }
    if (animated) {
        if (original_frames > MD3_MAX_FRAMES) return Gltf_Reject(reject, name, "too many frames (%i)", original_frames);
        *frames = original_frames;
        return ReadTargets();
    }
    if (original_frames != 1)
        return Gltf_Reject(reject, name, "the replacement has 1 frame (no morph targets, no weights animation), the original %i", original_frames);
    *frames = 1;
    return true;
}

// Every morph target's POSITION and NORMAL deltas (zero where a target has none).
bool import_t::ReadTargets()
{
    int64_t total = 0;
    for (const primitive_t& prim : primitives)
        if (!prim.shared) total += static_cast<int64_t>(prim.target_positions.size()) * prim.vertices;
    if (total > GLTF_MAX_VERTEX_FRAMES)
        return Gltf_Reject(reject, name, "too many morph target vertices (%lld, at most %lld)", static_cast<long long>(total),
                           static_cast<long long>(GLTF_MAX_VERTEX_FRAMES));
    for (const primitive_t& prim : primitives) {
        // A primitive sharing an earlier one's vertices is read through that one.
        const size_t targets = prim.shared ? 0 : prim.target_positions.size(), count = static_cast<size_t>(prim.vertices);
        std::vector<float> positions(targets * count * 3, 0.0f), normals(positions.size(), 0.0f);
        for (size_t t = 0; t < targets; t++)
            for (size_t v = 0; v < count; v++) {
                float* dp = &positions[(t * count + v) * 3];
                float* dn = &normals[(t * count + v) * 3];
                if ((prim.target_positions[t] && !Read(prim.target_positions[t], v, dp, 3)) || (prim.target_normals[t] && !Read(prim.target_normals[t], v, dn, 3)))
                    return Gltf_Reject(reject, name, "out of memory or unreadable morph target");
            }
        target_positions.push_back(std::move(positions));
        target_normals.push_back(std::move(normals));
    }
    return true;
}

// A vertex's four joints and weights as bytes: each weight over their sum in 255ths, the largest
// (the first of equals) taking what rounding left over so that they sum to 255; a joint of no
// weight is stored as joint 0.
bool import_t::QuantiseWeights(int vertex, const cgltf_uint ids[4], const float weights[4], int joints, skelvertex_t& out)
{
    double sum = 0;
    for (int k = 0; k < 4; k++) {
        if (ids[k] >= static_cast<cgltf_uint>(joints))
            return Gltf_Reject(reject, name, "vertex %i: joint index %u is outside the skin (%i joints)", vertex, ids[k], joints);
        if (!(weights[k] >= 0 && weights[k] <= 1.0001f))
            return Gltf_Reject(reject, name, "vertex %i: weight %g is not in 0..1", vertex, static_cast<double>(weights[k]));
        sum += weights[k];
    }
    if (!(sum > 0.99 && sum < 1.01)) return Gltf_Reject(reject, name, "vertex %i: the weights sum to %g, not 1", vertex, sum);
    int q[4], total = 0, largest = 0;
    for (int k = 0; k < 4; k++) {
        q[k] = static_cast<int>(std::floor(weights[k] / sum * 255 + 0.5));
        total += q[k];
        if (q[k] > q[largest]) largest = k;
    }
    q[largest] += 255 - total;
    for (int k = 0; k < 4; k++) {
        if (q[k] < 0 || q[k] > 255) return Gltf_Reject(reject, name, "vertex %i: weights cannot be quantised", vertex);
        out.weights[k] = static_cast<uint8_t>(q[k]);
        out.joints[k] = q[k] ? static_cast<uint8_t>(ids[k]) : 0;
    }
    return true;
}

// Geometry, skin vertices and the posed frames of every game frame.
aliasmodel_t* import_t::Build(aliasmodel_t* m, bool normals)
{
    const int frames = m->num_frames;
    int nv = vertices;
    if (!indices) {
        Gltf_Reject(reject, name, "no triangles");
        return nullptr;
    }
    if (static_cast<int64_t>(frames) * nv * 16 > kMaxFrameBytes) {
        Gltf_Reject(reject, name, "model too large (%i frames x %i vertices)", frames, nv);
        return nullptr;
    }
    auto* verts = Alloc<skelvertex_t>(nv);
    m->num_xyz = m->num_render_verts = nv;
    m->render_verts = Alloc<rendervert_t>(nv);
    m->num_indices = indices;
    m->indices = Alloc<int32_t>(indices);
    m->num_tris_drawn = indices / 3;
    const int joints = skel ? skel->num_joints : 0;
    int base = 0, at = 0;
    for (size_t p = 0; p < primitives.size(); p++) {
        const primitive_t& prim = primitives[p];
        base = prim.first;
        prim_base.push_back(base);
        for (int v = 0; !prim.shared && v < prim.vertices; v++) {
            skelvertex_t& sv = verts[base + v];
            float st[2] = {0, 0}, weights[4] = {1, 0, 0, 0};
            cgltf_uint ids[4] = {0, 0, 0, 0};
            const size_t at = static_cast<size_t>(v);
            bool ok = cgltf_accessor_read_float(prim.position, at, sv.position, 3) && cgltf_accessor_read_float(prim.normal, at, sv.normal, 3);
            if (prim.st) ok = ok && cgltf_accessor_read_float(prim.st, at, st, 2);
            if (prim.weights) ok = ok && cgltf_accessor_read_float(prim.weights, at, weights, 4);
            if (prim.joints) ok = ok && cgltf_accessor_read_uint(prim.joints, at, ids, 4);
            if (!ok) {
                Gltf_Reject(reject, name, "out of memory or unreadable vertex data");
                return nullptr;
            }
            // A still model's positions are checked once placed by their node.
            for (float c : sv.position)
                if (skel && !(std::fabs(c) < kMaxPosition)) {
                    Gltf_Reject(reject, name, "a vertex position is not finite or out of range");
                    return nullptr;
                }
            if (!(std::fabs(st[0]) < kMaxPosition && std::fabs(st[1]) < kMaxPosition)) st[0] = st[1] = 0;
            const float length = std::sqrt(sv.normal[0] * sv.normal[0] + sv.normal[1] * sv.normal[1] + sv.normal[2] * sv.normal[2]);
            if (!(std::fabs(length - 1) <= kUnitSlack) && m->gltf_stats->bad_normals++ == 0)
                std::snprintf(m->gltf_stats->first_bad_normal, sizeof m->gltf_stats->first_bad_normal, "vertex %i (%g, %g, %g)", base + v,
                              static_cast<double>(sv.normal[0]), static_cast<double>(sv.normal[1]), static_cast<double>(sv.normal[2]));
            // A normal of no direction points up (the file's +y, the engine's +z).
            if (!(length > 1e-6f && length < 1e6f)) {
                sv.normal[0] = sv.normal[2] = 0;
                sv.normal[1] = 1;
            }
            const size_t still = static_cast<size_t>(prim.node);
            if (skel && node_joint[still] >= 0) {
                // A node without a skin: into its joint's bind space, bound to that joint alone.
                const float* b = node_bind[still].data();
                const float* nb = node_bind_normal[still].data();
                const float q[3] = {sv.position[0], sv.position[1], sv.position[2]}, d[3] = {sv.normal[0], sv.normal[1], sv.normal[2]};
                for (int r = 0; r < 3; r++) {
                    sv.position[r] = b[r] * q[0] + b[r + 4] * q[1] + b[r + 8] * q[2] + b[r + 12];
                    sv.normal[r] = nb[r] * d[0] + nb[r + 3] * d[1] + nb[r + 6] * d[2];
                }
                const float l = std::sqrt(sv.normal[0] * sv.normal[0] + sv.normal[1] * sv.normal[1] + sv.normal[2] * sv.normal[2]);
                if (l > 1e-6f)
                    for (float& c : sv.normal) c /= l;
                ids[0] = static_cast<cgltf_uint>(node_joint[still]);
            }
            if (skel && node_joint[still] >= 0) {
                weights[0] = 1;
                weights[1] = weights[2] = weights[3] = 0;
                ids[1] = ids[2] = ids[3] = 0;
            }
            if (skel && !QuantiseWeights(base + v, ids, weights, joints, sv)) return nullptr;
            if (!skel)
                for (int k = 0; k < 4; k++) {
                    sv.joints[k] = 0;
                    sv.weights[k] = k ? 0 : 255;
                }
            vertex_node.push_back(prim.node);
            vertex_source.push_back(base + v);
            vertex_prim.push_back(static_cast<int>(p));
            rendervert_t& r = m->render_verts[base + v];
            r.s = st[0];
            r.t = st[1];
            r.xyz = base + v;
            r.xyz_mod10 = static_cast<uint8_t>((base + v) % 10);
        }
        // glTF's front faces wind counter-clockwise, the engine's clockwise: each triangle
        // (a, b, c) is kept as (a, c, b).
        for (int i = 0; i < prim.index_count; i++) {
            const size_t corner = prim.flip ? static_cast<size_t>(i - i % 3 + (3 - i % 3) % 3) : static_cast<size_t>(i);
            const size_t index = prim.indices ? cgltf_accessor_read_index(prim.indices, corner) : corner;
            if (index >= static_cast<size_t>(prim.vertices)) {
                Gltf_Reject(reject, name, "index %u outside the vertex array", static_cast<unsigned>(std::min<size_t>(index, UINT32_MAX)));
                return nullptr;
            }
            m->indices[at++] = base + static_cast<int32_t>(index);
        }
    }
    if (!SplitTangents(m, verts, nv)) return nullptr;
    if (static_cast<int64_t>(frames) * nv * 16 > kMaxFrameBytes) {
        Gltf_Reject(reject, name, "model too large (%i frames x %i vertices)", frames, nv);
        return nullptr;
    }
    // A run per primitive, neighbours of one sub-object and material joined.
    std::vector<rmrun_t> runs;
    for (int p = 0, first = 0; p < static_cast<int>(primitives.size()); first += primitives[static_cast<size_t>(p)].index_count, p++) {
        const primitive_t& prim = primitives[static_cast<size_t>(p)];
        if (!prim.index_count) continue;
        m->max_subobject = std::max(m->max_subobject, prim.object);
        if (!runs.empty() && runs.back().source_material == prim.material && runs.back().object == prim.object) {
            runs.back().num_indices += prim.index_count;
            continue;
        }
        rmrun_t run{};
        run.object = prim.object;
        run.first_index = first;
        run.num_indices = prim.index_count;
        run.source_material = prim.material;
        runs.push_back(run);
    }
    if (!runs.empty()) {
        m->num_runs = static_cast<int32_t>(runs.size());
        m->runs = Alloc<rmrun_t>(runs.size());
        std::copy(runs.begin(), runs.end(), m->runs);
    }
    if (skel) {
        skel->num_vertices = nv;
        skel->vertices = verts;
        char why[160];
        if (!Skel_CheckModel(skel, why, sizeof why)) {
            Gltf_Reject(reject, name, "%s", why);
            return nullptr;
        }
    }

    // Posed frames: each game frame's pose skinned on the CPU, or the plain mesh placed by its node.
    m->frames = Alloc<aliasframe_t>(frames);
    m->positions = Alloc<float>(static_cast<size_t>(frames) * nv * 3);
    m->verts = Alloc<uint8_t>(static_cast<size_t>(frames) * nv * 4);
    std::vector<float> palette(static_cast<size_t>(SKEL_MAX_JOINTS) * 12);
    auto* pose = reinterpret_cast<float(*)[12]>(palette.data());
    // A trial poses no skinned frame: skinning refuses nothing and the frames' blocks are taken above.
    const bool sizing = ctx->sizing_only != 0;
    for (int g = 0; g < frames; g++) {
        aliasframe_t& frame = m->frames[g];
        if (skel && sizing) continue;
        if (skel) {
            const int clip = Skel_FrameClip(skel, g);
            Skel_PoseAtTime(skel, clip, skel->frame_time[g], pose);
            std::snprintf(frame.name, sizeof frame.name, "%.15s", clip >= 0 ? skel->clips[clip].name : "rest");
        } else {
            const cgltf_mesh* first = mesh_node->mesh;
            if (animated && static_cast<size_t>(g) < first->target_names_count && first->target_names[g])
                std::snprintf(frame.name, sizeof frame.name, "%.15s", first->target_names[g]);
            else
                std::snprintf(frame.name, sizeof frame.name, animated ? "" : "static");
        }
        for (int k = 0; k < 3; k++) {
            frame.scale[k] = 1;
            frame.mins[k] = 1e30f;
            frame.maxs[k] = -1e30f;
        }
        for (int v = 0; v < nv; v++) {
            float* p = &m->positions[(static_cast<size_t>(g) * nv + v) * 3];
            float n[3];
            const skelvertex_t& sv = verts[v];
            if (skel) {
                Skel_SkinVertex(sv, pose, p, n);
            } else {
                const int node = vertex_node[static_cast<size_t>(v)];
                const float* place = places[static_cast<size_t>(node)].data();
                const float* turn = normal_places[static_cast<size_t>(node)].data();
                float at[3], dir[3];
                std::memcpy(at, sv.position, sizeof at);
                std::memcpy(dir, sv.normal, sizeof dir);
                // Morph targets: each one's deltas by its weight in this frame, or target g alone.
                const int targets = node_targets[static_cast<size_t>(node)];
                if (targets) {
                    const int u = vertex_source[static_cast<size_t>(v)], pr = vertex_prim[static_cast<size_t>(u)];
                    const size_t local = static_cast<size_t>(u - prim_base[static_cast<size_t>(pr)]);
                    const size_t count = static_cast<size_t>(primitives[static_cast<size_t>(pr)].vertices);
                    const std::vector<float>& table = node_tables[static_cast<size_t>(node)];
                    for (int t = 0; t < targets; t++) {
                        const float w = table.empty() ? (t == g ? 1.0f : 0.0f) : table[static_cast<size_t>(g) * static_cast<size_t>(targets) + static_cast<size_t>(t)];
                        if (w == 0) continue;
                        const size_t d = (static_cast<size_t>(t) * count + local) * 3;
                        for (int k = 0; k < 3; k++) {
                            at[k] += w * target_positions[static_cast<size_t>(pr)][d + static_cast<size_t>(k)];
                            dir[k] += w * target_normals[static_cast<size_t>(pr)][d + static_cast<size_t>(k)];
                        }
                    }
                }
                for (int r = 0; r < 3; r++) {
                    p[r] = place[r] * at[0] + place[r + 4] * at[1] + place[r + 8] * at[2] + place[r + 12];
                    n[r] = turn[r] * dir[0] + turn[r + 3] * dir[1] + turn[r + 6] * dir[2];
                    if (!(std::fabs(p[r]) < kMaxPosition)) {
                        Gltf_Reject(reject, name, "a vertex position is not finite or out of range");
                        return nullptr;
                    }
                }
            }
            for (int k = 0; k < 3; k++) {
                frame.mins[k] = std::min(frame.mins[k], p[k]);
                frame.maxs[k] = std::max(frame.maxs[k], p[k]);
            }
            if (!normals) continue;
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length > 1e-6f)
                for (float& c : n) c /= length;
            const int index = RM_NearestNormal(n);
            m->verts[(static_cast<size_t>(g) * nv + v) * 4 + 3] = static_cast<uint8_t>(index);
            const float* t = vertex_normals[index];
            if (1 - (n[0] * t[0] + n[1] * t[1] + n[2] * t[2]) > kOffTable) m->smooth_normals = 1;
        }
        // A skinned frame's box also holds the poses on the way to its neighbours of its range,
        // so that a draw between two frames stays inside both boxes.
        const int range = skel && normals ? skel->frame_range[g] : -1;
        for (int side : {-1, 1}) {
            const int h = g + side;
            if (range < 0 || h < 0 || h >= frames || skel->frame_range[h] != range) continue;
            const float dt = skel->frame_time[h] - skel->frame_time[g];
            const int steps = std::min(static_cast<int>(std::ceil(std::fabs(dt) * 30)), 8);
            for (int k = 1; k < steps; k++) {
                Skel_PoseAtTime(skel, skel->ranges[range].clip, skel->frame_time[g] + static_cast<float>(k) * dt / static_cast<float>(steps), pose);
                for (int v = 0; v < nv; v++) {
                    float p[3];
                    Skel_SkinVertex(verts[v], pose, p, nullptr);
                    for (int c = 0; c < 3; c++) {
                        frame.mins[c] = std::min(frame.mins[c], p[c]);
                        frame.maxs[c] = std::max(frame.maxs[c], p[c]);
                    }
                }
            }
        }
        if (!nv)
            for (int k = 0; k < 3; k++) frame.mins[k] = frame.maxs[k] = 0;
    }
    m->skel = skel;
    if (!skel && !MakeTangents(m)) return nullptr;
    return m;
}

}  // namespace

// A replacement's file as the reader parsed and checked it, with its buffers.
struct gltf_file_t {
    gltf_owner_t owner;
    const uint8_t* bytes = nullptr;   // what the reader parsed (the caller's bytes or the owner's copy)
    size_t length = 0;
};

gltf_file_t* Gltf_OpenReplacement(const char* model_name, const uint8_t* bytes, size_t length, rmreject_t* reject)
{
    std::memset(reject, 0, sizeof *reject);
    auto file = std::make_unique<gltf_file_t>();
    rmload_t none{};
    import_t in(&none, model_name, reject);
    if (!in.Open(bytes, length, file->owner)) return nullptr;
    file->bytes = in.bytes;
    file->length = in.length;
    return file.release();
}

void Gltf_CloseReplacement(gltf_file_t* file) { delete file; }

aliasmodel_t* RM_ReplaceFromGltf(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const uint8_t* bytes,
                                 size_t length, bool final_build, rmreject_t* reject)
{
    std::memset(reject, 0, sizeof *reject);
    if (!original) {
        Gltf_Reject(reject, model_name, "no original model");
        return nullptr;
    }
    const std::unique_ptr<gltf_file_t, void (*)(gltf_file_t*)> file(Gltf_OpenReplacement(model_name, bytes, length, reject),
                                                                    Gltf_CloseReplacement);
    return file ? RM_ReplaceFromGltfFile(ctx, model_name, original, file.get(), final_build, reject) : nullptr;
}

aliasmodel_t* RM_ReplaceFromGltfFile(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const gltf_file_t* file,
                                     bool final_build, rmreject_t* reject)
{
    std::memset(reject, 0, sizeof *reject);
    const bool quiet = ctx->quiet || !final_build;
    if (!original) {
        Gltf_Reject(reject, model_name, "no original model");
        return nullptr;
    }
    import_t in(ctx, model_name, reject);
    in.bytes = file->bytes;
    in.length = file->length;
    in.data = file->owner.data;
    Gltf_BeginExtrasBuild(model_name, !quiet);
    if (!in.FindMesh(original, quiet)) return nullptr;
    if (in.skin && !in.ReadSkeleton()) return nullptr;
    if (in.skin && (original->num_frames < 1 || original->num_frames > MD3_MAX_FRAMES)) {
        Gltf_Reject(reject, model_name, "bad frame count %i", original->num_frames);
        return nullptr;
    }
    if (in.skin && (!in.ReadClips() || !in.MapFrames(original->num_frames))) return nullptr;
    int frames = 1;
    if (!in.skin && !in.MorphNodes(original->num_frames, &frames)) return nullptr;
    aliasmodel_t* m = RM_NewReplacement(ctx, original);
    m->num_frames = in.skel ? in.skel->num_frames : frames;
    m->builder_word = m->num_frames;
    m->gltf_stats = new (RM_Alloc(ctx, sizeof(props_gltf_stats_t))) props_gltf_stats_t();
    m->gltf_stats->morph_without_tangents = in.morph_without_tangents;
    in.ReadMaterials(m);
    if (!in.Build(m, !quiet)) return nullptr;
    bool palettes = true;
    try {
        palettes = !in.skel || RM_SplitPaletteSets(ctx, m, in.skel, Skel_JointsPerDraw());
    } catch (const std::bad_alloc&) {
        Gltf_Reject(reject, model_name, "out of memory");
        return nullptr;
    }
    if (in.skel && (!palettes || m->num_render_verts > VertexLimit(ctx))) {
        if (in.skel->num_palette_sets > GLTF_MAX_PALETTES)
            Gltf_Reject(reject, model_name, "too many joint palettes (more than %i)", GLTF_MAX_PALETTES);
        else
            Gltf_Reject(reject, model_name, "too many vertices after splitting for palettes (limit %i)", VertexLimit(ctx));
        return nullptr;
    }
    // Shadow values, object bits and effect entries from the original's nearest vertices in frame 0.
    if (original->vertex_objects && RM_HasFrameGeometry(original))
        m->vertex_objects = static_cast<int32_t*>(RM_Alloc(ctx, sizeof(int32_t) * static_cast<size_t>(std::max(m->num_xyz, 1))));
    RM_MatchVerticesToOriginal(m, original, m->num_xyz, quiet);
    RM_AttachSfxEntries(ctx, m, original, model_name, final_build && !quiet, in.data, in.nodes.data(), static_cast<int>(in.nodes.size()));
    if (final_build && !quiet && in.skel)
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                    "%s: skeletal glTF replacement: %i vertices (%i before palette splits), %i triangles, %i joints, %i clips, %i frame "
                    "ranges, %i palette(s) of at most %i joints, %i emitters\n",
                    model_name, m->num_render_verts, in.vertices, m->num_tris_drawn, in.skel->num_joints, in.skel->num_clips,
                    in.skel->num_ranges, std::max(in.skel->num_palette_sets, 1), Skel_JointsPerDraw(), m->num_sfx);
    if (final_build && !quiet && !in.skel) {
        bool weights = false;
        for (const std::vector<float>& table : in.node_tables) weights |= !table.empty();
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                    "%s: glTF replacement: %i mesh node(s), %i vertices, %i triangles, %i frames (%s), %i meshes, winding %s, %i emitters\n",
                    model_name, static_cast<int>(in.nodes.size()), m->num_xyz, m->num_tris_drawn, m->num_frames,
                    weights ? "weights animation" : "one morph target per frame", m->num_runs,
                    !in.primitives.empty() && in.primitives[0].flip ? "flipped" : "kept", m->num_sfx);
    }
    return m;
}

aliasmodel_t* RM_StubFromGltf(rmload_t* ctx, const char* model_name, const uint8_t* bytes, size_t length, rmreject_t* reject)
{
    std::memset(reject, 0, sizeof *reject);
    gltf_owner_t owner;
    import_t in(ctx, model_name, reject);
    in.placeholder = true;
    Gltf_BeginExtrasBuild(model_name, false);
    if (!in.Open(bytes, length, owner) || !in.FindMesh(nullptr, true)) return nullptr;
    // The largest sub-object number and morph target count over the chosen primitives.
    int largest_object = 0, largest_targets = 0;
    for (const cgltf_node* node : in.nodes)
        for (size_t p = 0; p < node->mesh->primitives_count; p++) {
            int number = 0;
            if (Gltf_PrimitiveSubobject(in.data, &node->mesh->primitives[p], &number) && number < 32)
                largest_object = std::max(largest_object, number);
            largest_targets = std::max(largest_targets, static_cast<int>(node->mesh->primitives[p].targets_count));
        }
    // The frame count: a morph model's targets, else the frame mapping's frames or those of the
    // clip at ten a second. A skeletal model's skeleton is left to its import.
    int frames = 1;
    const cgltf_node* first = in.nodes[0];
    const cgltf_node* animated = nullptr;
    int found = in.skin ? (in.data->animations_count ? 0 : -1) : -1;
    if (!in.skin)
        for (const cgltf_node* node : in.nodes)
            if (found < 0 && (found = Gltf_FindWeightsAnimation(in.data, node)) >= 0) animated = node;
    char morph[32] = "";
    if (!in.skin &&
        (found < 0 || (Gltf_ExtrasString(first->extras.data, GLTF_EXTRA_MORPH, morph, sizeof morph) > 0 && !std::strcmp(morph, "frames")))) {
        frames = std::max(1, largest_targets);
    } else {
        std::unique_ptr<char[]> text(new (std::nothrow) char[GLTF_FRAMES_TEXT]);
        std::unique_ptr<framerange_t[]> ranges(new (std::nothrow) framerange_t[FRAMES_MAX_RANGES]);
        if (!text || !ranges) return Gltf_Reject(reject, model_name, "out of memory"), nullptr;
        char error[GLTF_ERROR_TEXT];
        int count = 0;
        const int loaded = Gltf_FramesLoad(model_name, first, text.get(), error);
        if (loaded < 0 || (loaded > 0 && !Frames_ReadMapping(text.get(), ranges.get(), &count, error, sizeof error)))
            return Gltf_Reject(reject, model_name, "%s", error), nullptr;
        if (count) {
            frames = 0;
            for (int i = 0; i < count; i++) frames = std::max(frames, ranges[i].first + ranges[i].count);
        } else {
            const double seconds = found >= 0 ? Gltf_ClipLength(&in.data->animations[found], animated) : 0;
            frames = static_cast<int>(std::min(std::floor(seconds * 10 + 0.0001), 1e6)) + 1;
        }
    }
    if (frames < 1 || frames > MD3_MAX_FRAMES) return Gltf_Reject(reject, model_name, "%i frames (1 to %i)", frames, MD3_MAX_FRAMES), nullptr;
    auto* m = static_cast<aliasmodel_t*>(RM_Alloc(ctx, sizeof(aliasmodel_t)));
    m->is_mdx = 1;
    m->mdx_layout = 1;
    m->num_frames = frames;
    m->num_objects = largest_object + 1;
    m->max_subobject = largest_object;
    return m;
}

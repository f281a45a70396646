// glTF replacement models: the import that turns a .glb or .gltf (its buffers inline, in the
// binary chunk or in files beside it) into an alias model: skeletal when its mesh nodes have a
// skin (its skelmodel_t then carries the joints, clips and frame mapping the runtime poses),
// else morph frames; plus the reader's file access, the build's allocator and rejection record
// and the comparison of a replacement with its original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/models/r_alias.h"

constexpr int GLTF_MAX_CLIPS = 64;                  // a skinned file's animations
constexpr int GLTF_MAX_PALETTES = 256;             // joint palettes of a skinned model
constexpr int64_t GLTF_MAX_VERTEX_FRAMES = 1 << 21;  // vertices x game frames of the posed frames

// The reader's file access. Result codes are the reader's own (0 success).
constexpr int GLTF_RESULT_TRUNCATED = 1;
constexpr int GLTF_RESULT_NOT_FOUND = 6;
constexpr int GLTF_RESULT_FILE_REFUSED = 7;
constexpr int GLTF_ERROR_TEXT = 200;   // the reader's error text with its terminator
constexpr int GLTF_GAME_PATH = 64;     // a game path with its terminator
// The text of a reader result code.
const char* Gltf_ResultText(int code);
// Why the last path check or external file read failed.
const char* Gltf_ReaderError();
void Gltf_SetReaderError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A path a glTF names (joined to its folder, escapes decoded) as a game path inside the game
// directory: 1, or 0 with the reason in the reader's error text.
int Gltf_NormalisePath(const char* path, char out[GLTF_GAME_PATH]);
// An external buffer file: `size` holds the length the glTF declares (0 none) and receives the
// file's; `data` the bytes, given back by Gltf_ReleaseFile. Returns a reader result code.
int Gltf_ReadFile(const char* path, size_t* size, void** data);
void Gltf_ReleaseFile(void* data);

// Fills the rejection ("GLTF REJECTED: <reason>" and "<model>: <reason>") and returns 0.
int Gltf_Reject(rmreject_t* reject, const char* model_name, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The table normal nearest to a unit direction (the first on a tie): through buckets of
// directions, choosing exactly what the scan of the whole table chooses.
int RM_NearestNormal(const float n[3]);
int RM_NearestNormalScan(const float n[3]);
// A replacement model with the original's format words, file counts, skin names and sub-object
// boxes, marked as built here.
aliasmodel_t* RM_NewReplacement(rmload_t* ctx, const aliasmodel_t* original);

// Whether a model has frame-0 positions to measure against.
bool RM_HasFrameGeometry(const aliasmodel_t* model);
// A vertex of a model in frame 0, in model units.
void RM_OriginalPoint(const aliasmodel_t* model, int vertex, float out[3]);
// The sum over the frames of the squared distance between an original's vertex and a replacement's.
double RM_FrameDistance(const aliasmodel_t* original, int original_vertex, const aliasmodel_t* replacement, int replacement_vertex);
// The vertex among the first `count` of a replacement's frame-0 float positions nearest to p and
// not excluded (-1 when none is left); ties within 1e-6 go to the one that follows the original's
// vertex nearest through the frames.
int RM_NearestVertex(const aliasmodel_t* replacement, int count, const float p[3], float* distance, const aliasmodel_t* original = nullptr,
                     int original_vertex = -1, const int* excluded = nullptr, int excluded_count = 0);
// Outside a quiet build, gives the replacement's vertices the shadow values (and, where both
// have them, the object bits) of the original's: one for one when the render vertices have the
// same texture coordinates in the same order, else of the original vertex nearest in frame 0.
void RM_MatchVerticesToOriginal(aliasmodel_t* replacement, const aliasmodel_t* original, int count, bool quiet);
// For each of the first `count` replacement vertices (frame-0 float positions), the original
// vertex nearest in frame 0, ties within 1e-6 of the best so far going to the one nearest through
// the frames: through a grid over the original's points, or with `scan` by trying every pair in
// order (what the grid must choose too). The original must have frame geometry.
void RM_NearestOriginalVertices(const aliasmodel_t* replacement, const aliasmodel_t* original, int count, bool scan, int* match);
// Copies the original's effect entries, each attached to the replacement vertex nearest to its
// original attachment point in frame 0 (a triangle entry to that vertex and two more), or, when
// the glTF file has an emitter node for the entry, to the vertices nearest that node (its
// emitter_frames then choosing the frames it plays on); with `print` each attachment is logged
// and a changed frame set noted.
struct cgltf_data;
struct cgltf_node;
void RM_AttachSfxEntries(rmload_t* ctx, aliasmodel_t* replacement, const aliasmodel_t* original, const char* model_name, bool print,
                         const cgltf_data* data = nullptr, const cgltf_node* const* chosen = nullptr, int chosen_count = 0);

// Tangents (x, y, z, w: 4 floats per vertex) of a triangle list from its positions, normals and
// texture coordinates: each triangle's direction of rising s summed at its corners, made
// perpendicular to the normal, w -1 where the texture is mirrored. Returns the triangles of zero
// texture area (they add nothing).
int RM_GenerateTangents(int vertices, const float* positions, const float* normals, const float* st, int index_count,
                        const int32_t* indices, float* tangents);
// 1 when a TANGENT value is usable (finite, unit length within 0.01, w of +-1); else 0 with why.
int Gltf_CheckTangent(const float t[4], int vertex, char* text, size_t size);
// Tangents of a triangle list (3 indices each): triangles whose first corner has a given tangent
// (w not 0) keep theirs, the others get MikkTSpace's; a vertex whose triangles disagree is split,
// each copy (its source in `source`) appended after the vertices. Returns the copies added, or -1
// with why. `triangles` come back renumbered onto the grown vertex list.
int Gltf_GenerateTangents(const float* normals, const float* positions, const float* st, const float* given, int vertices,
                          const int32_t* triangles, int triangle_count, std::vector<float>& tangents, std::vector<int32_t>& source,
                          std::vector<int32_t>& out_triangles, char* text, size_t size);
// The joint palettes of a skinned model, triangle by triangle in draw order: a palette takes the
// joints of each triangle until one more triangle's new joints would pass `limit`, then the next
// one starts empty. Runs are split where the palette changes; a vertex gets a render vertex in
// each palette that uses it (with one palette the render vertices stay as they are), its joints
// numbered within that palette. False past the palette or render vertex limit.
struct skelmodel_t;
bool RM_SplitPaletteSets(rmload_t* ctx, aliasmodel_t* model, skelmodel_t* skel, int limit);

// The replacement of `original` built from glTF bytes, or null with the rejection filled.
aliasmodel_t* RM_ReplaceFromGltf(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const uint8_t* bytes,
                                 size_t length, bool final_build, rmreject_t* reject);
// The placeholder original of a model that exists only as glTF, or null.
aliasmodel_t* RM_StubFromGltf(rmload_t* ctx, const char* model_name, const uint8_t* bytes, size_t length, rmreject_t* reject);

// A replacement against its original: the layout digests (64-bit FNV-1a over each draw group's
// triangles: its sub-object number and the texture coordinates of the three corners) and what
// differs, in this order.
struct rmcompare_t {
    uint64_t layout_original;
    uint64_t layout_replacement;
    int32_t same_render_vertices, same_layout, same_indices, skeletal;
    int32_t compared, equal_normals, compared_frame0, equal_shadows;
    double largest_position;       // game units
    int32_t sfx_original, sfx_replacement;
    double largest_emitter;
    float largest_attachment;      // the farthest an entry was attached from its original point
};
// The number of differences, 0 when the replacement draws exactly like the original.
int RM_CompareModels(const aliasmodel_t* original, const aliasmodel_t* replacement, rmcompare_t* out);
// The layout digest of one model.
uint64_t RM_LayoutDigest(const aliasmodel_t* model);

// The digest view of a replacement against its original (the model digest report prints it).
struct rmdigest_t {
    uint64_t layout_original;
    uint64_t layout_replacement;
    int32_t indices_original;
    int32_t indices_replacement;
    int32_t same_layout;
    double largest_difference;       // largest axis difference of a compared position
    int32_t far_positions;           // positions that differ on some axis by more than the tolerance
    int32_t equal_normals;
    int32_t compared_positions;
    double largest_attachment;       // largest distance between matching effect attachment points
    int32_t same_entries;
    int32_t identical;
};
constexpr float RM_DIGEST_TOLERANCE = 0.0079125f;
int RM_DigestReplacement(const aliasmodel_t* original, const aliasmodel_t* replacement, rmdigest_t* out);

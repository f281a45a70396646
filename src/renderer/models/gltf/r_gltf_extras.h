// The game's settings in a glTF file's `extras.drovack` objects, read from their JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/models/gltf/r_gltf_json.h"
#include "renderer/models/r_alias.h"

struct cgltf_data;
struct cgltf_node;
struct cgltf_primitive;

// The keys of extras.drovack, in this order.
enum gltfextrakey_t : int {
    GLTF_EXTRA_MODEL,
    GLTF_EXTRA_SUBOBJECT,
    GLTF_EXTRA_EMITTER,
    GLTF_EXTRA_FRAMES,
    GLTF_EXTRA_WINDING_REVERSED,
    GLTF_EXTRA_MORPH,
    GLTF_EXTRA_DRAW,
    GLTF_EXTRA_SHADING,
    GLTF_EXTRA_EMITTER_FRAMES,
    GLTF_EXTRA_COUNT
};
constexpr int GLTF_MAX_GAME_FRAMES = 1024;
constexpr int GLTF_FRAME_SET = GLTF_MAX_GAME_FRAMES / 8;   // one bit per frame, frame 0 the top bit of byte 0
constexpr int GLTF_FRAME_LIST_TEXT = 256;
constexpr int GLTF_FRAMES_TEXT = 65536;

// Starts a build's deprecation notes: none yet given, printed (naming `file`) only with `notes`.
void Gltf_BeginExtrasBuild(const char* file, bool notes);
// The JSON text of a key's value in extras.drovack, or of its old name directly in extras.
const char* Gltf_ExtrasKey(const char* extras, int key, int* deprecated);
// Typed reads: 1 read, 0 absent, -1 present but not of the type.
int Gltf_ExtrasWhole(const char* extras, int key, int* out);
int Gltf_ExtrasBool(const char* extras, int key, int* out);
int Gltf_ExtrasString(const char* extras, int key, char* buffer, int size);
// The names of one object's keys: null when fine, else the message in `text`.
const char* Gltf_CheckExtras(const char* extras, const char* what, char* text, size_t size);
// Names, types and values of one object's keys: 1, or 0 with the rejection filled.
int Gltf_ReadExtras(const char* extras, const char* what, rmreject_t* reject, const char* model_name);
int Gltf_ParseFrameList(const char* text, int frame_count, uint8_t set[GLTF_FRAME_SET], char why[160]);
void Gltf_FormatFrameList(const uint8_t set[GLTF_FRAME_SET], int frame_count, char text[160]);
// A primitive's sub-object number: its own, its material's, or its material name's .sub<N>.
int Gltf_PrimitiveSubobject(const cgltf_data* data, const cgltf_primitive* primitive, int* number);
// The mesh nodes of the model: those naming it, else those naming no model; 0 with the rejection.
int Gltf_SelectMeshNodes(const cgltf_data* data, const char* model_name, std::vector<const cgltf_node*>& out, rmreject_t* reject);

struct cgltf_material;
struct cgltf_texture;
// The game path of an image a glTF names: the model's folder joined, escapes decoded,
// normalised; 0 with the reason in the reader's error text.
int Gltf_ImagePath(const char* folder_of, const char* uri, char out[64]);
// The image source of one texture slot: 1 when usable (or no texture), else 0 with the rejection.
int Gltf_MaterialImage(const char* slot_name, const cgltf_texture* texture, const cgltf_material* material, rmreject_t* reject,
                       const char* model_name);
// The whole file against what can be drawn and the original it replaces: 1, or 0 with the rejection.
int Gltf_ValidateModel(const char* model_name, const aliasmodel_t* original, const cgltf_data* data, const cgltf_node* const* nodes,
                       int node_count, bool extlimits, bool quiet, rmreject_t* reject);

struct cgltf_animation;
struct cgltf_animation_sampler;
// Morph frames (see r_gltf_morph.cpp).
int Gltf_FindWeightsAnimation(const cgltf_data* data, const cgltf_node* node);
// The first node of the file marking emitter `number` (a node without a mesh, by its extras or
// its "emitter_<n>" name), leaving out nodes under a mesh node that is not one of the model's:
// its world position in the engine's axes. Null when none.
const cgltf_node* Gltf_FindEmitterNode(const cgltf_data* data, const cgltf_node* const* chosen, int chosen_count, int number, float position[3]);
float Gltf_ClipLength(const cgltf_animation* animation, const cgltf_node* node);
// The mapping text: X.frames, else the node's extras.drovack.frames; -1 error, 0 none, 1 read.
int Gltf_FramesLoad(const char* model_name, const cgltf_node* node, char* text /* GLTF_FRAMES_TEXT */, char* error /* 200 */);
int Gltf_SampleWeights(const cgltf_animation_sampler* sampler, int targets, float time, float* out, char* error /* 200 */);
// A node's weights per game frame: 1 with no table (target k is frame k) or a table (frames x
// targets) and the flag set; 0 with the rejection filled.
int Gltf_MorphFrames(const char* model_name, const cgltf_data* data, const cgltf_node* node, int frames, int targets, std::vector<float>& table,
                     int* has_table, rmreject_t* reject);

// Replacement files beside an MD2/MDX model name: the ".glb", ".gltf" and ".md3" candidates,
// and the glTF import's two builders that the model loading calls for the first two.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/models/r_alias.h"

// Replacement kinds, in the order the candidates are looked for.
enum : int { RMK_NONE = 0, RMK_GLB = 1, RMK_GLTF = 2, RMK_MD3 = 3 };
// Modes of the search: the base MD2/MDX file is missing, or exists (then a candidate must come
// from a game folder of at least its priority).
enum : int { RMF_NO_BASE = 0, RMF_BASE_EXISTS = 1 };

constexpr int MOD_REPLACEMENT_NAME = 72;

// The winning candidate's bytes (the engine's buffer) with its length and kind, or null.
void* Mod_FindReplacementFile(const char* model_name, int* length, int* kind, int mode);
// The ".glb" name of an ".mdx" or ".md2" name of at most 71 characters; false for other names.
bool Mod_GlbNameFor(const char* model_name, char* buffer /* MOD_REPLACEMENT_NAME */);
// The replacement kind a requested name asks for by its own ending (".glb", ".gltf"), else none.
int Mod_ReplacementKindOfName(const char* name);

aliasmodel_t* RM_ReplaceFromGltf(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const uint8_t* bytes,
                                 size_t size, bool final_build, rmreject_t* reject);
// A replacement's glTF file read and checked once, so that the sizing trial and the build
// share one parse: null with the rejection filled when the reader refuses it. The bytes must
// outlive it.
struct gltf_file_t;
gltf_file_t* Gltf_OpenReplacement(const char* model_name, const uint8_t* bytes, size_t size, rmreject_t* reject);
void Gltf_CloseReplacement(gltf_file_t* file);
// RM_ReplaceFromGltf over an opened file.
aliasmodel_t* RM_ReplaceFromGltfFile(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const gltf_file_t* file,
                                     bool final_build, rmreject_t* reject);
aliasmodel_t* RM_StubFromGltf(rmload_t* ctx, const char* model_name, const uint8_t* bytes, size_t size, rmreject_t* reject);

// Model skins and materials, player part skins and the view weapon's hand skin.
#pragma once

#include <cstddef>
#include <cstdint>

struct aliasmodel_t;
struct image_t;
struct rmodel_t;

// The image kind of an alias model's skins: plain for MD2, model skins (no intensity) for MDX.
int RM_SkinImageType(const aliasmodel_t* alias);
// Finds the model's skins by name, the images of a replacement's source materials (tinted base
// colours, MD3 shader images, metallic-roughness and emissive maps) and every image its resolved
// materials name, then lays the first skin's own .props under the materials. A glTF
// replacement's images may lie inside its bytes.
void RM_LoadMaterials(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length);
// The image bytes of a source material's texture slot: inside the replacement's bytes at the
// offset (null when the range does not lie inside them), its loaded data, or its file read
// through the engine (returned in `allocation` for the caller to free).
struct srcmaterial_t;
const uint8_t* RM_ImageSourceBytes(const srcmaterial_t* source, int slot, int64_t offset, int64_t length,
                                   const uint8_t* bytes, size_t bytes_length, size_t* out_length, void** allocation);
// Linear colour to sRGB, as replacement factors are drawn.
float RM_LinearToSrgb(float v);
// The material keys of the skin image's .props, at the priority below the model's own file.
void RM_ApplyModelProps(rmodel_t* model);
// An MD3 shader's image; null (with the reason reported) when it cannot be drawn.
image_t* RM_LoadShaderImage(const rmodel_t* model, const char* name, int type);
// The image of a skin the engine names for a part model; null when there is none.
image_t* R_PlayerSkinImage(const rmodel_t* model, const char* skin_name);
// The skin a character part model (under models/actors/) is drawn with when neither the entity
// nor the model gives one: its "001" skin, or the fallback pattern; null for other models and
// during warm-up draws.
image_t* RM_ActorDefaultSkin(const rmodel_t* model);

// Hand skins (r_skins_hand.cpp).
struct hand_boxes_t {
    float hand_s[2], hand_t[2];
    float wrist_s[2], wrist_t[2];
};
// The hand and wrist boxes measured on the model's first frame; false when it has none.
bool R_FindHandBoxes(const rmodel_t* model, hand_boxes_t* out);
// Forgets the cached hand skins and deletes their textures (renderer shutdown).
void R_ShutdownHandSkins();

// Pbr textures of a replacement's pbr materials (r_skins_pbr.cpp); each problem counts one
// material error, which the loader reads after the materials are loaded.
void RM_LoadPbrImages(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length);
image_t* RM_LoadPbrFile(const char* file, const char* keyword, const char* path, int kind);
// An image embedded in a replacement as the pbr texture of a source material's slot (0 base
// colour, 1 metallic-roughness, 2 emissive, 3 normal, 4 occlusion); identical bytes with the same
// kind and sampler share one upload. Null (a counted problem) when it does not decode or a
// normal map is none.
struct pbr_sampler_t;
image_t* RM_LoadPbrEmbedded(const char* file, const char* material, int slot, const uint8_t* bytes, size_t length,
                            int kind, const pbr_sampler_t& sampler);
int RM_MaterialErrors();
void RM_ClearMaterialErrors();

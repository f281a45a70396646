// The source materials of a replacement model, as its builder hands them to the material
// loading: one per glTF material, or one per distinct MD3 shader image. Each texture slot says
// where its image bytes lie (inside the replacement's bytes, already loaded, or a file) and with
// which sampler and transform they are drawn; the images made from them are kept here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/image/r_image_table.h"

struct image_t;

constexpr int SRCMAT_NAME = 32;
constexpr int SRCMAT_PATH = 64;

// Texture slots of a source material.
enum : int { SRC_SLOT_COLOUR = 0, SRC_SLOT_MR = 1, SRC_SLOT_EMISSIVE = 2, SRC_SLOT_NORMAL = 3, SRC_SLOT_OCCLUSION = 4,
             SRC_SLOTS = 5 };

struct srcimage_t {
    int32_t texture;                 // -1 none
    int64_t offset;                  // inside the replacement's bytes, -1 none
    int64_t length;
    const uint8_t* data;             // bytes already loaded (an embedded data text), or null
    size_t data_length;
    char file[SRCMAT_PATH];          // a file beside the model, or empty
    pbr_sampler_t sampler;
    float transform[2][3];
    image_t* pbr_image;              // the pbr texture made from it, once
};

struct srcmaterial_t {
    char name[SRCMAT_NAME];
    float base_colour[4];            // linear
    float metallic, roughness;
    int32_t specular;                // metallic above 0.01
    int32_t shading;                 // from its extras: -1 none, 0 retail, 1 pbr
    int32_t alpha_mode;              // 0 opaque, 1 mask, 2 blend
    float alpha_cutoff;
    int32_t double_sided;
    float normal_scale, occlusion_strength;
    float emissive[3];
    srcimage_t slots[SRC_SLOTS];
    int32_t occlusion_shares_mr;
    char shader_image[SRCMAT_PATH];  // MD3: the shader's image path
    // Images of the retail drawing, made once by the material loading.
    image_t* base_image;
    image_t* mr_image;
    image_t* emissive_image;
};

// A new material: white, not metallic, fully rough, opaque, without textures.
void RM_SrcMaterialDefaults(srcmaterial_t* m);
// Whether a slot names any image bytes.
bool RM_SrcSlotHasSource(const srcimage_t& slot);
// What the model properties resolve from a source material.
struct props_source_material_t;
props_source_material_t RM_PropsSourceOf(const srcmaterial_t& m);
// Notes how a glTF replacement's base colours are drawn once its properties are resolved: a
// factor that its skin hides, and the colour path of the first material that shows its own.
struct aliasmodel_t;
void Gltf_ReportBaseColour(const aliasmodel_t* model, const char* model_name);

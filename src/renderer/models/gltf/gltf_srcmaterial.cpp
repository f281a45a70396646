// Source materials of replacement models: the defaults the builders start from, what the
// properties resolve from each, and how a glTF replacement's base colours are drawn.
#include "renderer/models/gltf/gltf_srcmaterial.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/models/r_alias.h"
#include "renderer/props/r_props.h"
#include "renderer/props/r_props_model.h"

// Prepares source materials for the builders, condenses one into the record that the properties
// are resolved from, and afterwards reports how the glTF base colours end up on screen. The
// defaults must be set before a builder fills in a material, because the source test treats offset
// 0 as a real position in the file. The report needs the resolved properties, since it follows
// each run to its material block to see which skin is drawn.
void RM_SrcMaterialDefaults(srcmaterial_t* m)
{
    // Zero already means not metallic, opaque, no file names and no images; the lines below set
    // the fields whose neutral value is something else.
    std::memset(m, 0, sizeof *m);
    for (float& c : m->base_colour) c = 1;
    m->roughness = 1;
    m->shading = -1;
    m->alpha_cutoff = 0.5f;
    m->normal_scale = 1;
    m->occlusion_strength = 1;
    for (srcimage_t& s : m->slots) {
        s.texture = -1;
        s.offset = -1;
        // With the rest zeroed, the unit diagonal makes an identity transform without a shift.
        s.transform[0][0] = s.transform[1][1] = 1;
    }
}

bool RM_SrcSlotHasSource(const srcimage_t& slot) { return slot.offset >= 0 || slot.data || slot.file[0]; }

props_source_material_t RM_PropsSourceOf(const srcmaterial_t& m)
{
    props_source_material_t p;
    std::snprintf(p.name, sizeof p.name, "%s", m.name);
    p.metallic = m.metallic;
    p.roughness = m.roughness;
    p.has_mr_texture = RM_SrcSlotHasSource(m.slots[SRC_SLOT_MR]);
    p.mr_image = m.mr_image;
    p.base_image = m.base_image;
    p.has_base_texture = RM_SrcSlotHasSource(m.slots[SRC_SLOT_COLOUR]);
    p.has_normal_texture = RM_SrcSlotHasSource(m.slots[SRC_SLOT_NORMAL]);
    // The flag counts too, so occlusion is reported even when its own slot names no bytes.
    p.has_occlusion_texture = RM_SrcSlotHasSource(m.slots[SRC_SLOT_OCCLUSION]) || m.occlusion_shares_mr;
    p.shading = m.shading;
    p.alpha_mode = m.alpha_mode;
    p.alpha_cutoff = m.alpha_cutoff;
    return p;
}

void Gltf_ReportBaseColour(const aliasmodel_t* model, const char* model_name)
{
    const props_model_t* props = model->props;
    // Only the glTF import keeps its build statistics on the model.
    if (!props || !model->gltf_stats || !model->src_materials || !props->run_slots || !props->materials) return;
    char glb[80];
    const size_t n = std::strlen(model_name);
    std::snprintf(glb, sizeof glb, "%.*s.glb", static_cast<int>(n > 4 ? n - 4 : n), model_name);
    // Runs number their source materials from 1, hence the extra element here and the `k - 1`
    // below.
    std::vector<bool> seen(static_cast<size_t>(model->num_src_materials) + 1, false);
    bool noted = false;
    for (int r = 0; r < model->num_runs && r < props->run_count; r++) {
        const int k = model->runs[r].source_material, slot = props->run_slots[r];
        if (k < 1 || k > model->num_src_materials || seen[static_cast<size_t>(k)] || slot < 0 || slot >= props->material_count) continue;
        // Marked before the shading test, so the first run with a valid slot speaks for the
        // material and later runs of it are passed over.
        seen[static_cast<size_t>(k)] = true;
        const propsmaterial_t& block = props->materials[slot];
        if (block.shading == 1) continue;   // pbr materials are reported with the pbr checks
        const srcmaterial_t& m = model->src_materials[k - 1];
        const char* name = m.name[0] ? m.name : "(unnamed)";
        const float* c = m.base_colour;
        const bool white = c[0] == 1 && c[1] == 1 && c[2] == 1 && c[3] == 1;
        // Mode 1 draws the embedded colour; mode 0 does so just when the model has no skins.
        const bool drawn = block.skin_mode == 1 || (block.skin_mode == 0 && model->num_skins == 0);
        if (!white && !drawn)
            Props_Message(PROPS_MSG_WARNING, glb, 0,
                          "material '%s': baseColorFactor (%.3g, %.3g, %.3g, %.3g) is not drawn: %s (write 'skin = embedded' in the "
                          "model's .props to draw the glTF base colour)",
                          name, static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]), static_cast<double>(c[3]),
                          block.skin_mode == 2 ? "its skin = PATH image replaces the glTF base colour"
                                               : "the original's skin is drawn (skin = engine)");
        // The colour path note appears once per call, while the warning above can come once for
        // each material.
        if (drawn && !noted && (RM_SrcSlotHasSource(m.slots[SRC_SLOT_COLOUR]) || !white)) {
            noted = true;
            Props_Message(PROPS_MSG_NOTE, glb, 0,
                          "material '%s': its glTF base colour is drawn in the 1999 colour path (sRGB values as display values, brightened "
                          "like a skin by gamma and intensity, 1999 lighting): see the guide, Models, Colour",
                          name);
        }
    }
}

// Source materials of replacement models: the defaults the builders start from, and what the
// properties resolve from each.
#include "renderer/models/gltf/gltf_srcmaterial.h"

#include <cstdio>
#include <cstring>

#include "renderer/props/r_props_model.h"

void RM_SrcMaterialDefaults(srcmaterial_t* m)
{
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
    p.has_occlusion_texture = RM_SrcSlotHasSource(m.slots[SRC_SLOT_OCCLUSION]) || m.occlusion_shares_mr;
    p.shading = m.shading;
    p.alpha_mode = m.alpha_mode;
    p.alpha_cutoff = m.alpha_cutoff;
    return p;
}

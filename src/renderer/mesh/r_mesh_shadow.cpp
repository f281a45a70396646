// Alias models in the projected flashlights' shadow maps: which entities cast for a light, and
// the caster draw itself (the two-frame pose, a skeletal pose from the frames, a ragdoll body's
// skinned pose, flat and untextured, with no flashlight light of its own) into the bound shadow map.
#include <cmath>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/mesh/r_skins.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_model.h"

void RM_PoseTwoFrames(const aliasmodel_t* a, const render_entity_t* e, float lerp, bool single, alias_draw_state_t* s)
{
    vec3_t d, forward, right, up;
    Vec3_Subtract(e->oldorigin, e->origin, d);
    Vec3_AnglesToAxes(e->angles, forward, right, up);
    const vec3_t delta = {Vec3_Dot(d, forward), -Vec3_Dot(d, right), Vec3_Dot(d, up)};
    const aliasframe_t& f = a->frames[s->frame];
    const aliasframe_t& o = a->frames[s->oldframe];
    for (int k = 0; k < 3; k++) {
        s->move[k] = (delta[k] + o.translate[k]) * lerp + (1 - lerp) * f.translate[k];
        s->front[k] = single ? f.scale[k] : f.scale[k] * (1 - lerp);
        s->back[k] = single ? 0 : lerp * o.scale[k];
    }
}

void R_DrawAliasShadowCaster(const render_entity_t* entity)
{
    rmodel_t* model = entity ? entity->model : nullptr;
    if (!model || model->kind != MOD_ALIAS || !model->alias) return;
    const aliasmodel_t* a = model->alias;
    if (a->num_frames <= 0 || !a->gpu) return;
    // The frame check may rewrite the numbers; the entity leaves as it came.
    render_entity_t* e = const_cast<render_entity_t*>(entity);
    const int frame = e->frame, oldframe = e->oldframe;
    R_CheckAliasFrames(e, a->num_frames);

    alias_draw_state_t s{};
    s.model = a;
    s.frame = e->frame;
    s.oldframe = e->oldframe;
    s.lerp = r_lerpmodels && r_lerpmodels->value == 0 ? 0 : e->backlerp;
    s.shading = 1;
    s.debug_lighting = 1;
    s.weapon = 1;   // no flashlight light in its own shadow map
    s.alpha = 1;
    Vec3_Set(s.shade, 1, 1, 1);
    RM_PoseTwoFrames(a, e, s.lerp, e->frame == e->oldframe, &s);
    if (a->skel) {
        // Posed from its frames alone, in the program by its palette sets or here on the CPU.
        render_entity_t frames_only = *e;
        frames_only.anim_request = 0;
        R_PoseSkeletal(a, &frames_only, s.lerp, e->frame == e->oldframe, &s);
    } else {
        RM_RagdollPose(model, entity, &s);
    }

    gl.glPushMatrix();
    R_ApplyEntityTransform(e);
    if (e->scale != 0) {
        gl.glScalef(1 + e->scale, 1 + e->scale, 1 + e->scale);
        gl.glTranslatef(0, 0, e->scale * 24);
    }
    R_SubmitAliasDraw(model, e, &s, false, a->mdx_layout != 0, a->mdx_layout ? e->object_mask : 0, false, false);
    gl.glPopMatrix();

    e->frame = frame;
    e->oldframe = oldframe;
}

namespace {

int TakeMaterialErrors()
{
    const int errors = RM_MaterialErrors();
    RM_ClearMaterialErrors();
    return errors;
}

void AliasLoaded(rmodel_t* model, aliasmodel_t* alias)
{
    RMG_Upload(alias, alias->props);
    R_WarmAliasModel(model);
}

}  // namespace

void RM_InstallHooks()
{
    FL_SetAliasShadowDrawer(R_DrawAliasShadowCaster);
    mod_hooks.alias_materials = RM_LoadMaterials;
    mod_hooks.alias_material_errors = TakeMaterialErrors;
    mod_hooks.alias_loaded = AliasLoaded;
    mod_hooks.alias_release = RM_AliasRelease;
}

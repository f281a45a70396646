// Ragdoll bodies whose vertices the plug-in skins: the alias data it reads, the pose it is
// handed and the skinned pose drawn after (through the model program's posed stream).
#include <algorithm>
#include <vector>

#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_ragdoll.h"

namespace {

// Hands a ragdoll body's vertices to a skinner and feeds the result back into the alias draw.
// RM_AliasForRagdoll exposes the model's arrays; per draw, RM_RagdollPose fills this scratch from
// the frame pose, has it skinned and points the draw state at the result. The state's frame blend
// must be set before that call.
std::vector<float> pose_scratch;   // x, y, z, spare per model vertex; grows, never shrinks

}  // namespace

void RMG_ShutdownPosed() { std::vector<float>().swap(pose_scratch); }

bool RM_AliasForRagdoll(const rmodel_t* model, ragdoll_alias_t* out)
{
    if (!model || model->kind != MOD_ALIAS || !model->alias || !out) return false;
    const aliasmodel_t* a = model->alias;
    if (a->num_frames <= 0 || a->num_xyz <= 0 || !a->verts || !a->frames) return false;
    *out = {};
    // Pointers are borrowed, not copied: they last only as long as the model's own arrays.
    out->frame_count = a->num_frames;
    out->vertex_count = a->num_xyz;
    out->vertices = a->verts;
    out->model_frames = a->frames;
    out->file = a->mdx_file;
    out->file_length = a->mdx_file_size;
    out->pbr_shading = a->props && a->props->props.has_pbr;
    out->skeletal = a->skel != nullptr;
    return true;
}

bool RM_RagdollPose(rmodel_t* model, const render_entity_t* e, alias_draw_state_t* s)
{
    const aliasmodel_t* a = model ? model->alias : nullptr;
    ragdoll_entity_pose_t record;
    if (!a || !a->mdx_file || a->skel || a->num_xyz <= 0 || !R_RagdollEntityRecord(e, &record)) return false;
    // Four floats per vertex, so 100 vertices need 400; a larger earlier size is kept.
    pose_scratch.resize(std::max(pose_scratch.size(), 4 * static_cast<size_t>(a->num_xyz)));
    for (int v = 0; v < a->num_xyz; v++) {
        float* p = &pose_scratch[4 * static_cast<size_t>(v)];
        RM_PoseVertex(*s, v, p);
        p[3] = 0;
    }
    if (!R_RagdollSkinVertices(e, model, a->mdx_file, a->mdx_file_size, a->num_xyz, pose_scratch.data())) return false;
    const render_entity_t* skinned_entity = nullptr;
    const float* skinned = R_RagdollSkinned(&skinned_entity);
    // Another entity's pose is refused; the state is still untouched, so the caller's frame pose
    // stands.
    if (!skinned || skinned_entity != e) return false;
    s->ragdoll_skinned = 1;
    s->skinned_positions = skinned;
    RM_TakePositionsAsPosed(s);
    return true;
}

// Scale 1 and offset 0 pass positions through; otherwise frame scale and translation would apply
// twice.
void RM_TakePositionsAsPosed(alias_draw_state_t* s)
{
    for (int k = 0; k < 3; k++) {
        s->front[k] = 1;
        s->back[k] = 0;
        s->move[k] = 0;
    }
    s->lerp = 0;
    s->three_frame = 0;
}

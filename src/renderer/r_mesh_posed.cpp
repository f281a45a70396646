// Poses computed on the CPU: the posed-positions stream that carries them to the model program
// in place of the frame stream, and the ragdoll bodies whose vertices the plug-in skins (the
// alias data it reads, the pose it is handed and the skinned pose drawn after).
#include <algorithm>
#include <cstring>
#include <vector>

#include "renderer/r_local.h"
#include "renderer/r_mesh.h"
#include "renderer/r_model.h"
#include "renderer/r_props_model.h"
#include "renderer/r_ragdoll.h"

namespace {

constexpr int kRagdollStreamBytes = 4 << 20;
constexpr int kRagdollStride = 16;   // x, y, z, 0 as floats per render vertex

glb_stream_t posed_stream;
std::vector<float> pose_scratch;   // x, y, z, spare per model vertex; grows, never shrinks

}  // namespace

int RMG_UploadPosedPositions(const aliasmodel_t* m, const float* positions)
{
    if (!m || !m->gpu || !positions || m->num_render_verts <= 0) return -1;
    const int size = m->num_render_verts * kRagdollStride;
    if (size > kRagdollStreamBytes) return -1;
    if (!posed_stream.name) {
        RMG_NoteLateBuild("buffer", "posed-positions stream");
        if (!GLB_CreateStream(&posed_stream, GL_ARRAY_BUFFER, kRagdollStreamBytes)) return -1;
    }
    int offset = 0;
    unsigned char* out = GLB_Alloc(&posed_stream, size, kRagdollStride, &offset);
    if (!out) return -1;
    for (int i = 0; i < m->num_render_verts; i++) {
        const int v = m->render_verts[i].xyz;
        float p[4] = {0, 0, 0, 0};
        if (v >= 0 && v < m->num_xyz) std::memcpy(p, positions + 3 * static_cast<size_t>(v), 3 * sizeof(float));
        std::memcpy(out + static_cast<size_t>(i) * kRagdollStride, p, sizeof p);
    }
    GLB_Commit(&posed_stream);
    return offset;
}

void RMG_BindPosedPositions(int offset)
{
    va_layout_t layout{};
    layout.count = 2;
    layout.stride = kRagdollStride;
    // Both frames read the same copy: the program's blend of them is the copy itself.
    layout.entries[0] = {0, 4, GL_FLOAT, 0, 0};
    layout.entries[1] = {1, 4, GL_FLOAT, 0, 0};
    GLV_SetStream(&layout, &posed_stream, offset);
}

void RMG_ShutdownPosed()
{
    GLB_Delete(&posed_stream);
    std::vector<float>().swap(pose_scratch);
}

bool RM_AliasForRagdoll(const rmodel_t* model, ragdoll_alias_t* out)
{
    if (!model || model->kind != MOD_ALIAS || !model->alias || !out) return false;
    const aliasmodel_t* a = model->alias;
    if (a->num_frames <= 0 || a->num_xyz <= 0 || !a->verts || !a->frames) return false;
    *out = {};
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
    pose_scratch.resize(std::max(pose_scratch.size(), 4 * static_cast<size_t>(a->num_xyz)));
    for (int v = 0; v < a->num_xyz; v++) {
        float* p = &pose_scratch[4 * static_cast<size_t>(v)];
        RM_PoseVertex(*s, v, p);
        p[3] = 0;
    }
    if (!R_RagdollSkinVertices(e, model, a->mdx_file, a->mdx_file_size, a->num_xyz, pose_scratch.data())) return false;
    const render_entity_t* skinned_entity = nullptr;
    const float* skinned = R_RagdollSkinned(&skinned_entity);
    if (!skinned || skinned_entity != e) return false;
    s->ragdoll_skinned = 1;
    s->skinned_positions = skinned;
    for (int k = 0; k < 3; k++) {
        s->front[k] = 1;
        s->back[k] = 0;
        s->move[k] = 0;
    }
    s->lerp = 0;
    s->three_frame = 0;
    return true;
}

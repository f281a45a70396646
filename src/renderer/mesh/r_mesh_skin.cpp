// Skeletal alias draws: the pose of a skeletal model for one entity (from its animation request
// or its frames) into the current joint palette, and the skinning of every vertex on the CPU
// when the model's joints do not fit one draw of the skinning program.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_skel.h"

namespace {

constexpr int kSkinScratchStart = 32768;

// The pose scratch, shared by every alias draw and grown on demand.
struct {
    float* positions;   // 4 floats per vertex: x, y, z and a spare
    float* normals;     // 3 floats per vertex
    int capacity, requested;
} skin_scratch;

}  // namespace

void RM_EnsurePoseScratch(int count)
{
    skin_scratch.requested = count;
    if (skin_scratch.positions && skin_scratch.capacity >= count) return;
    int capacity = skin_scratch.capacity > 0 ? skin_scratch.capacity : kSkinScratchStart;
    while (capacity < count) capacity *= 2;
    float* positions = static_cast<float*>(std::realloc(skin_scratch.positions, sizeof(float) * 4 * static_cast<size_t>(capacity)));
    if (positions) skin_scratch.positions = positions;
    float* normals = positions ? static_cast<float*>(std::realloc(skin_scratch.normals, sizeof(float) * 3 * static_cast<size_t>(capacity)))
                               : nullptr;
    if (normals) skin_scratch.normals = normals;
    if (!positions || !normals) {
        ri.VID_RefError(ERR_FATAL, "RM_EnsurePoseScratch: out of memory (%i verts)", capacity);
        return;
    }
    const size_t old = static_cast<size_t>(skin_scratch.capacity);
    std::memset(skin_scratch.positions + 4 * old, 0, sizeof(float) * 4 * (capacity - old));
    std::memset(skin_scratch.normals + 3 * old, 0, sizeof(float) * 3 * (capacity - old));
    skin_scratch.capacity = capacity;
}

void RM_FreePoseScratch()
{
    std::free(skin_scratch.positions);
    std::free(skin_scratch.normals);
    skin_scratch = {};
}

bool RMG_SkinsOnGpu(const aliasmodel_t* a)
{
    if (!a->skel || !a->gpu || !a->gpu->skinned) return false;
    const skelmodel_t* k = a->skel;
    if (!k->palette_sets) return k->num_joints <= Skel_JointsPerDraw();
    // Split at import: every set must fit the palette of the programs as they are now.
    for (int p = 0; p < k->num_palette_sets; p++)
        if (k->palette_sets[p].num_joints > Skel_JointsPerDraw()) return false;
    return true;
}

void R_PoseSkeletal(const aliasmodel_t* a, const render_entity_t* e, float backlerp, bool single, alias_draw_state_t* s)
{
    const skelmodel_t* k = a->skel;
    if (const anim_request_t* request = R_AnimRequestFor(e))
        Skel_PoseForEntity(k, a->num_frames, request);
    else
        Skel_PoseForFrame(k, e->frame, e->oldframe, backlerp, single, skel_current_palette);
    s->skeletal = 1;
    s->palette = skel_current_palette;
    s->three_frame = 0;
    s->gpu_skinning = RMG_SkinsOnGpu(a);
    if (s->gpu_skinning) return;
    // Skinned here: the posed streams carry the moved positions, the program adds nothing.
    const int count = std::max(a->num_xyz, 0);
    RM_EnsurePoseScratch(count);
    if (!skin_scratch.positions) return;
    for (int v = 0; v < count; v++) {
        float* p = skin_scratch.positions + 4 * static_cast<size_t>(v);
        float* n = skin_scratch.normals + 3 * static_cast<size_t>(v);
        if (v >= k->num_vertices) {
            std::memset(p, 0, sizeof(float) * 4);
            std::memset(n, 0, sizeof(float) * 3);
            continue;
        }
        Skel_SkinVertex(k->vertices[v], skel_current_palette, p, n);
        for (int c = 0; c < 3; c++) p[c] += s->move[c];
        p[3] = 0;
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
            for (int c = 0; c < 3; c++) n[c] /= length;
    }
    s->posed_positions = skin_scratch.positions;
    s->posed_normals = skin_scratch.normals;
    RM_TakePositionsAsPosed(s);
}

// Projected flashlights on the world paths: the world programs link the flashlight snippet and
// take its uniform set; the fixed-function opaque sets draw under the flashlight-lit surface
// program.
#include <vector>

#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/world/r_worldgpu.h"

namespace {

// One uniform set per world program, so each sends the frame's lights once per frame.
struct fl_world_set_t {
    glprogram_t* program;
    fl_uniforms_t set;
};
std::vector<fl_world_set_t> world_sets;

bool lit_pass_open;

}  // namespace

bool FL_WorldLit() { return FL_LightCount() > 0; }

const char* FL_WorldSnippet() { return FL_GLSL_SNIPPET; }

void FL_WorldUniforms(glprogram_t* program)
{
    fl_world_set_t* entry = nullptr;
    for (fl_world_set_t& e : world_sets)
        if (e.program == program) entry = &e;
    if (!entry) {
        entry = &world_sets.emplace_back(fl_world_set_t{program, {}});
        FL_GetUniforms(program, &entry->set);
    }
    // A rebuilt program starts with fresh slots: look its uniforms up again and send them.
    const int count = entry->set.count;
    if (count < 0 || count >= program->used || !program->slots[count].cached) FL_GetUniforms(program, &entry->set);
    FL_SetUniforms(&entry->set, program, true);
}

void FL_WorldLitPassBegin(bool lightmapped, float alpha_ref, bool two_sided, const float* tint)
{
    static const float white[4] = {1, 1, 1, 1};
    // The sets' alpha test passes above the reference, as their fixed-function drawing does.
    // World vertices are in world space; a brush entity's in its own.
    const render_entity_t* entity = RW_CollectionMode() == 2 ? rv.current_entity : nullptr;
    lit_pass_open =
        FL_BeginLitPass(lightmapped, false, alpha_ref, two_sided ? 1.0f : 0.0f, tint ? tint : white, entity);
}

void FL_WorldLitPassEnd()
{
    if (lit_pass_open) FL_EndLitPass();
    lit_pass_open = false;
}

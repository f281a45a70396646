// Alias draw states filled by hand for model draws prepared without an entity.
#pragma once

#include "renderer/mesh/r_mesh.h"

// A flat-lit (0.5) draw state of the model's first frame, its highlight light along `light` with
// the brightness in each channel, the eye far along `eye` from the centre of the box's top face
// (0, 0, 32), and the entity's axes the model's.
inline alias_draw_state_t FlatDrawState(const aliasmodel_t* a, const float* light, const float* eye, float brightness)
{
    alias_draw_state_t s{};
    s.model = a;
    s.shading = 1;
    s.alpha = 1;
    for (int k = 0; k < 3; k++) {
        s.front[k] = a->frames[0].scale[k];
        s.move[k] = a->frames[0].translate[k];
        s.shade[k] = 0.5f;
        s.spec_dir[k] = light[k];
        s.spec_colour[k] = brightness;
        s.spec_eye[k] = 1000 * eye[k] + (k == 2 ? 32 : 0);
        s.axis[k][k] = 1;
    }
    return s;
}

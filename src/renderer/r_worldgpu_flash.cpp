// Projected flashlights on the world paths: the places where the world programs and the set
// drawing add the flashlight term. Until flashlights are drawn these light nothing; the
// flashlight code replaces this file's definitions with its own.
#include "renderer/r_worldgpu.h"

bool FL_WorldLit() { return false; }

const char* FL_WorldSnippet()
{
    return "uniform float u_fl_count;\n"
           "uniform vec3 u_fl_eye;\n"
           "vec3 fl_eval(vec3 p, vec3 n, bool two_sided) { return vec3(0.0); }\n"
           "vec3 fl_tonemap(vec3 c) { return c; }\n";
}

void FL_WorldUniforms(glprogram_t*) {}
void FL_WorldLitPassBegin(bool, float, bool, const float*) {}
void FL_WorldLitPassEnd() {}
void FL_WorldSurface(rsurface_t*) {}

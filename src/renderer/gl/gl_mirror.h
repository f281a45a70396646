// GL matrix mirror: the CPU copy of OpenGL's three matrix stacks, the blend function and the
// fog state, kept by hooks in front of twenty call entries, so no pass reads GL state back.
#pragma once

#include <GL/gl.h>

constexpr int GLM_STACK_DEPTH = 32;
enum glm_mode_t : int { GLM_MODELVIEW = 0, GLM_PROJECTION = 1, GLM_TEXTURE = 2, GLM_MODES = 3 };

struct glm_state_t {
    float stacks[GLM_MODES][GLM_STACK_DEPTH][16];   // column-major, as OpenGL keeps them
    int depth[GLM_MODES];                           // index of the top matrix
    int mode;                                       // glm_mode_t
    GLenum blend_src, blend_dst;
    int fog;                                        // 1 while GL_FOG is enabled
    float fog_colour[4];
};
extern glm_state_t glm;

// Puts the hooks in front of the call entries (again after the call log switched them).
void GLM_InstallHooks();
// OpenGL's initial values: identity matrices, depth 0, modelview, (GL_ONE, GL_ZERO), no fog.
void GLM_Reset();
inline float* GLM_Top(int mode) { return glm.stacks[mode][glm.depth[mode]]; }

// out = out x m (m applied first to a vertex), in doubles, stored back as floats.
void GLM_MultMatrix(float out[16], const double m[16]);
// out = out x R(angle about x, y, z); the four right angles are exact.
void GLM_RotateMatrix(float out[16], double angle, double x, double y, double z);

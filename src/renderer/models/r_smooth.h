// Smoothing of plain alias frames (r_alias_smooth.cpp).
#pragma once

#include <cstdint>

struct aliasframe_t;

// Smoothed float positions (packed units) of every frame vertex, each within half a step of its byte.
void RM_Dewobble(const aliasframe_t* frames, const uint8_t* verts, float* positions, int num_frames, int num_xyz);
// Gives the two copies of each seam vertex one normal in every frame; returns the seam pairs.
int RM_AverageSeamNormals(const char* name, uint8_t* verts, int num_frames, int num_xyz);
// The length of a frame name without its trailing digits (at least 1).
int RM_FrameStemLength(const char* name);
// Whether the animation's last frame leads back to its first (world positions, frame-major).
bool RM_AnimationLoops(const aliasframe_t* frames, const float* world, int num_xyz, int first, int n);

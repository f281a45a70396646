// The 162 unit directions that packed model vertices and network directions index.
#pragma once

constexpr int NUM_VERTEX_NORMALS = 162;
extern const float vertex_normals[NUM_VERTEX_NORMALS][3];

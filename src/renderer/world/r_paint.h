// The map set-up's special images, the reflection list and pass, and light paint (marks that
// change the world's working light samples), as the surface passes and the map loader call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/models/r_model.h"

// The engine's reflection map, looked up again at every map set-up; null when missing.
extern image_t* r_reflection_map;
// The world's part of the map set-up: its fog and special images (R_SetMapFog runs it first).
void R_SetWorldFog(float density, const vec3_t colour, float density2, const vec3_t colour2);

void R_ClearReflections();
int R_ReflectionCount();
void R_AddReflSurface(rsurface_t* surface);
// How far the reflected eye moves along the surface's plane normal for one polygon.
float R_ReflectedEyeOffset(const rsurface_t* surface, const rpoly_t* poly, const float* eye);
void R_ReleaseReflections();

// A mark reaches at most this far: a huge radius would repaint the whole map for good.
constexpr float kPaintMaxRadius = 1024;
// Records read from one .pnt file at most.
constexpr int kPaintMaxRecords = 16384;

void R_PaintSurface(const light_spot_t* mark, rsurface_t* surface, float distance);
void R_ApplyZedirOrazo(const light_spot_t* mark, rnode_t* node, rmodel_t* model);
// False for a mark with a non-finite field or no reach; clamps reach, strength and colour.
bool R_PaintMarkUsable(light_spot_t* mark);
// Reads 18-byte .pnt records into marks, skipping unusable ones; returns the count kept.
int R_ParsePaintRecords(const uint8_t* bytes, size_t length, light_spot_t* out, int capacity);
// Applies the map's .pnt file beside it to the world; returns the marks applied.
int R_LoadLightPaint(rmodel_t* world);

// What the world's drawing files share: culling, animated textures, the sky box, warped
// faces, dynamic-light marking and light sampling, and the counts a frame leaves behind.
#pragma once

#include "renderer/models/r_model.h"

// What the last world draw did (tests and benchmarks read it).
struct r_world_stats_t {
    int surfaces;      // faces drawn
    int leaves;        // visible leaves reached by the walk
    int triangles;
    int markings;      // leaf markings run since start
};
extern r_world_stats_t r_world_stats;

// What the map overlay adds to the world's reading and drawing: set by the overlay at renderer
// start (OVL_InstallHooks); a hook left unset reads and draws the map as one without an overlay.
struct world_overlay_hooks_t {
    int (*reserved_surfaces)();              // room the map reader keeps after the faces
    void (*no_room_for_surfaces)(int total); // that room could not be had: the overlay is refused
    bool (*draw_water)(rsurface_t* surface); // true when the overlay drew the surface
    void (*begin_frame)();
    void (*mark_visible)();                  // after the world's walk
    void (*draw_relief)();
    void (*paint_hidden_face)(const light_spot_t* mark, int face);
};
extern world_overlay_hooks_t world_overlay;

// The first part of a read world's driver side: its texture images and materials, then the
// lightmap blocks (their building begun here, ended by GL_EndBuildingLightmaps) and polygons of
// its faces; false with the reason when the world does not fit.
bool R_BuildWorldFaces(rmodel_t* model, char* error, size_t error_size);

// The stamp that leaves and nodes of the current visible set carry.
int R_VisCounter();
// 1 when the box lies wholly behind one of the four frustum planes (never while r_nocull).
int R_BoxOutsideFrustum(const float* mins, const float* maxs);
// A visible map overlay surface into the world's drawing, as the walk sorts a face.
void R_DrawOverlaySurface(rsurface_t* surface);
// Hides the faces r_hidefaces lists (again after every registration and change).
void R_HideFaces();
// The image of the current frame of an animated texture.
const image_t* R_AnimatedTextureFrame(const rtexinfo_t* tex);
// The same for the entity given (null: the view time) instead of the current one.
const image_t* R_AnimatedTextureFrameFor(const rtexinfo_t* tex, const render_entity_t* entity);

// Brush entities drawn with the world this frame (the render cache merges static ones): index
// < 0 sizes the flags to `count` and clears them, else sets the entity's flag.
void R_MarkEntityMergedInWorld(int index, int count);
bool R_EntityMergedInWorld(int index);
// A brush model of the world's own surfaces at the world's origin and angles, drawn opaque.
bool R_IsStaticIdentityBModel(const render_entity_t* entity);

// The sky box (r_sky.cpp).
void R_ClearSkyBox();
void R_AddSkySurfaceBounds(const rsurface_t* surface);
void R_DrawSkyFaces();
// The half size of the sky box: the far distance x 0.5615234375.
float R_SkyBoxSize();
// The visible range of a sky side: false when the side is empty.
bool R_SkySideBounds(int side, float* mins, float* maxs);
// Warped faces (r_sky.cpp).
void R_DrawWarpPolys(const rsurface_t* surface);
// Sends one polygon with its texture (unit 0) and lightmap (unit 1) coordinates.
void R_EmitLightmappedPoly(const rpoly_t* p);

// Dynamic lights and light sampling (r_light.cpp).
void R_MarkDlightSurfacesFrom(const dlight_t* light, int bit, rnode_t* node);
// -1 when the segment meets no lit face, 0 when the first face it meets has no samples,
// 1 with the colour at the point in `colour`.
int R_TraceLightSample(const vec3_t start, const vec3_t end, vec3_t colour);
// The same for the entity given (null: none) under the light styles given (null: none),
// instead of the current entity under the view's.
int R_TraceLightSampleFor(const render_entity_t* entity, const lightstyle_t* styles, const vec3_t start,
                          const vec3_t end, vec3_t colour);
// Where the last light sample met a lit face (the ground point of model shadows).
extern vec3_t r_lightspot;

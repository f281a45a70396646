// The renderer's entry points as the export table lists them. Each is defined by the file
// that owns its concern; R_FillEntries puts them into the table in slot order.
#pragma once

#include "shared/ref_api.h"

// These free functions are bound to table slots by R_FillEntries, either bare or through a wrapper
// that calls Draw_EndCharRun first. Each signature must match the type of its slot, so a parameter
// changes in both places together. Calling one directly by name skips the wrapper and leaves a
// character run open.
int R_Init(void* instance, void* window_proc);
void R_Shutdown();
void R_MapRegistrationStart(const char* map);
rmodel_t* R_MapRegistrationModel(const char* name);
image_t* R_FindSkin(const char* name);
image_t* Draw_LookupPic(const char* name);
void R_LoadSky(const char* name);
void R_SetMapFog(float density, const vec3_t colour, float density2, const vec3_t colour2);
void R_ModelAddSkin(rmodel_t* model, const char* skin);
void R_MapRegistrationEnd();
void R_RenderRefdef(const refdef_t* view);
void R_ClearDepth();
void Draw_PicSize(int* width, int* height, const char* name);
void Draw_PicAt(int x, int y, const char* name);
void Draw_PicAtAlpha(int x, int y, const char* name, float alpha);
void Draw_PicScaled(int x, int y, int width, int height, const char* name);
void Draw_PicScaledAlpha(int x, int y, int width, int height, const char* name, float alpha);
// Bound bare, so consecutive characters can share one run's state; Draw_ConCharEx is bound the
// same way.
void Draw_ConChar(int x, int y, int c);
void Draw_HighChar(int x, int y, int c);
// Unlike Draw_ConChar, this one ends a run before each call through the table.
void Draw_ConChar2(int x, int y, int c);
void Draw_HighCharColored(int x, int y, int c, const float* rgb, float scale, float alpha);
void Draw_TilePic(int x, int y, int width, int height, const char* name);
void Draw_Fill(int x, int y, int width, int height, int palette_index);
void Draw_FillColor(int x, int y, int width, int height, float r, float g, float b, float a);
void Draw_DimScreen();
void Draw_RawImage(int x, int y, int width, int height, int columns, int rows, const byte* pixels);
// A null palette selects the renderer's own; either way the colour buffer is cleared to black.
void R_SetScreenPalette(const byte* palette);
void R_BeginFrame(float camera_separation);
void GLimp_EndFrame();
void GLimp_SetActive(int active);
void R_SpawnEffect(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                   float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                   float height_start, float height_end);
// Does nothing, but its slot closes the classic range that GetRefAPI copies as one block.
void R_EffectHook(const float* position, float number);
// First slot past the classic range, so callers of GetRefAPI do not receive it.
void R_Set2DScale(float scale);
const sidecar_t* R_AnimTable(rmodel_t* model);
void R_SetAnimRequests(const anim_request_t* requests, int count);
void Draw_ConCharEx(int x, int y, int c, const float* rgb);
int R_StatusLine(int kind, char* out, int size);
void Draw_PicTinted(int x, int y, const char* name, const float* rgba);
void Draw_GradientQuad(const float* corners, const float* colours);
int R_SetFlashlights(const flashlight_t* records, int count);
image_t* R_HandSkinFor(rmodel_t* body, image_t* body_skin, const char* player_model);
int R_ModelFrameZRange(rmodel_t* model, int frame, float* out_point, float* out_top);

// Fills slots R_Init .. R_ModelFrameZRange with the entry points above.
void R_FillEntries(ref_export_t* table);

// Entry points whose owners (models, images, 2D drawing, the frame passes, effects,
// flashlights, the status line) are not built yet: each does nothing and draws nothing.
// An owner that is built removes its line here and defines the entry in its own file.
#include "renderer/r_entries.h"

void R_MapRegistrationStart(const char*) {}
rmodel_t* R_MapRegistrationModel(const char*) { return nullptr; }
image_t* Draw_LookupPic(const char*) { return nullptr; }
void R_LoadSky(const char*) {}
void R_SetMapFog(float, const vec3_t, float, const vec3_t) {}
void R_ModelAddSkin(rmodel_t*, const char*) {}
void R_MapRegistrationEnd() {}
void R_RenderRefdef(const refdef_t*) {}
void R_ClearDepth() {}
void Draw_PicSize(int* width, int* height, const char*) { *width = *height = -1; }
void Draw_PicAt(int, int, const char*) {}
void Draw_PicAtAlpha(int, int, const char*, float) {}
void Draw_PicScaled(int, int, int, int, const char*) {}
void Draw_PicScaledAlpha(int, int, int, int, const char*, float) {}
void Draw_ConChar(int, int, int) {}
void Draw_HighChar(int, int, int) {}
void Draw_ConChar2(int, int, int) {}
void Draw_HighCharColored(int, int, int, const float*, float, float) {}
void Draw_TilePic(int, int, int, int, const char*) {}
void Draw_Fill(int, int, int, int, int) {}
void Draw_FillColor(int, int, int, int, float, float, float, float) {}
void Draw_DimScreen() {}
void Draw_RawImage(int, int, int, int, int, int, const byte*) {}
void R_SetScreenPalette(const byte*) {}
void R_SpawnEffect(unsigned, int, const float*, const float*, int, float, float, float, float, float, float, float,
                   float) {}
void R_Set2DScale(float) {}
const sidecar_t* R_AnimTable(rmodel_t*) { return nullptr; }
void Draw_ConCharEx(int, int, int, const float*) {}
int R_StatusLine(int, char* out, int size)
{
    if (out && size > 0) out[0] = '\0';
    return 0;
}
void Draw_PicTinted(int, int, const char*, const float*) {}
void Draw_GradientQuad(const float*, const float*) {}
int R_SetFlashlights(const flashlight_t*, int) { return 0; }
image_t* R_HandSkinFor(rmodel_t*, image_t*, const char*) { return nullptr; }
int R_ModelFrameZRange(rmodel_t*, int, float*, float*) { return 0; }


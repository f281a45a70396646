// The export table's entry points in slot order.
#include "renderer/r_entries.h"

void R_FillEntries(ref_export_t* t)
{
    t->R_Init = R_Init;
    t->R_Shutdown = R_Shutdown;
    t->R_MapRegistrationStart = R_MapRegistrationStart;
    t->R_MapRegistrationModel = R_MapRegistrationModel;
    t->R_FindSkin = R_FindSkin;
    t->Draw_LookupPic = Draw_LookupPic;
    t->R_LoadSky = R_LoadSky;
    t->R_SetMapFog = R_SetMapFog;
    t->R_ModelAddSkin = R_ModelAddSkin;
    t->R_MapRegistrationEnd = R_MapRegistrationEnd;
    t->R_RenderRefdef = R_RenderRefdef;
    t->R_ClearDepth = R_ClearDepth;
    t->Draw_PicSize = Draw_PicSize;
    t->Draw_PicAt = Draw_PicAt;
    t->Draw_PicAtAlpha = Draw_PicAtAlpha;
    t->Draw_PicScaled = Draw_PicScaled;
    t->Draw_PicScaledAlpha = Draw_PicScaledAlpha;
    t->Draw_ConChar = Draw_ConChar;
    t->Draw_HighChar = Draw_HighChar;
    t->Draw_ConChar2 = Draw_ConChar2;
    t->Draw_HighCharColored = Draw_HighCharColored;
    t->Draw_TilePic = Draw_TilePic;
    t->Draw_Fill = Draw_Fill;
    t->Draw_FillColor = Draw_FillColor;
    t->Draw_DimScreen = Draw_DimScreen;
    t->Draw_RawImage = Draw_RawImage;
    t->R_SetScreenPalette = R_SetScreenPalette;
    t->R_BeginFrame = R_BeginFrame;
    t->GLimp_EndFrame = GLimp_EndFrame;
    t->GLimp_SetActive = GLimp_SetActive;
    t->R_SpawnEffect = R_SpawnEffect;
    t->R_EffectHook = R_EffectHook;
    t->R_Set2DScale = R_Set2DScale;
    t->R_AnimTable = R_AnimTable;
    t->R_SetAnimRequests = R_SetAnimRequests;
    t->Draw_ConCharEx = Draw_ConCharEx;
    t->R_StatusLine = R_StatusLine;
    t->Draw_PicTinted = Draw_PicTinted;
    t->Draw_GradientQuad = Draw_GradientQuad;
    t->R_SetFlashlights = R_SetFlashlights;
    t->R_HandSkinFor = R_HandSkinFor;
    t->R_ModelFrameZRange = R_ModelFrameZRange;
}

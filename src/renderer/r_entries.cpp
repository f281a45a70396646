// The export table's entry points in slot order.
#include "renderer/r_entries.h"

#include "renderer/r_frame.h"

namespace {

// Every entry that may draw, load a picture or read back first puts back the state a run of
// console characters left on, so it sees the state it always did; the characters' own entries
// and those that only keep records are bare.
template <typename F, F f>
struct AfterCharRun;
template <typename R, typename... A, R (*f)(A...)>
struct AfterCharRun<R (*)(A...), f> {
    static R Call(A... args)
    {
        Draw_EndCharRun();
        return f(args...);
    }
};

}  // namespace

#define AFTER_CHAR_RUN(fn) AfterCharRun<decltype(&fn), &fn>::Call

void R_FillEntries(ref_export_t* t)
{
    t->R_Init = R_Init;
    t->R_Shutdown = AFTER_CHAR_RUN(R_Shutdown);
    t->R_MapRegistrationStart = AFTER_CHAR_RUN(R_MapRegistrationStart);
    t->R_MapRegistrationModel = AFTER_CHAR_RUN(R_MapRegistrationModel);
    t->R_FindSkin = AFTER_CHAR_RUN(R_FindSkin);
    t->Draw_LookupPic = AFTER_CHAR_RUN(Draw_LookupPic);
    t->R_LoadSky = AFTER_CHAR_RUN(R_LoadSky);
    t->R_SetMapFog = AFTER_CHAR_RUN(R_SetMapFog);
    t->R_ModelAddSkin = AFTER_CHAR_RUN(R_ModelAddSkin);
    t->R_MapRegistrationEnd = AFTER_CHAR_RUN(R_MapRegistrationEnd);
    t->R_RenderRefdef = AFTER_CHAR_RUN(R_RenderRefdef);
    t->R_ClearDepth = AFTER_CHAR_RUN(R_ClearDepth);
    t->Draw_PicSize = AFTER_CHAR_RUN(Draw_PicSize);
    t->Draw_PicAt = AFTER_CHAR_RUN(Draw_PicAt);
    t->Draw_PicAtAlpha = AFTER_CHAR_RUN(Draw_PicAtAlpha);
    t->Draw_PicScaled = AFTER_CHAR_RUN(Draw_PicScaled);
    t->Draw_PicScaledAlpha = AFTER_CHAR_RUN(Draw_PicScaledAlpha);
    t->Draw_ConChar = Draw_ConChar;
    t->Draw_HighChar = AFTER_CHAR_RUN(Draw_HighChar);
    t->Draw_ConChar2 = AFTER_CHAR_RUN(Draw_ConChar2);
    t->Draw_HighCharColored = AFTER_CHAR_RUN(Draw_HighCharColored);
    t->Draw_TilePic = AFTER_CHAR_RUN(Draw_TilePic);
    t->Draw_Fill = AFTER_CHAR_RUN(Draw_Fill);
    t->Draw_FillColor = AFTER_CHAR_RUN(Draw_FillColor);
    t->Draw_DimScreen = AFTER_CHAR_RUN(Draw_DimScreen);
    t->Draw_RawImage = AFTER_CHAR_RUN(Draw_RawImage);
    t->R_SetScreenPalette = AFTER_CHAR_RUN(R_SetScreenPalette);
    t->R_BeginFrame = AFTER_CHAR_RUN(R_BeginFrame);
    t->GLimp_EndFrame = AFTER_CHAR_RUN(GLimp_EndFrame);
    t->GLimp_SetActive = GLimp_SetActive;
    t->R_SpawnEffect = R_SpawnEffect;
    t->R_EffectHook = R_EffectHook;
    t->R_Set2DScale = AFTER_CHAR_RUN(R_Set2DScale);
    t->R_AnimTable = R_AnimTable;
    t->R_SetAnimRequests = R_SetAnimRequests;
    t->Draw_ConCharEx = Draw_ConCharEx;
    t->R_StatusLine = AFTER_CHAR_RUN(R_StatusLine);
    t->Draw_PicTinted = AFTER_CHAR_RUN(Draw_PicTinted);
    t->Draw_GradientQuad = AFTER_CHAR_RUN(Draw_GradientQuad);
    t->R_SetFlashlights = R_SetFlashlights;
    t->R_HandSkinFor = AFTER_CHAR_RUN(R_HandSkinFor);
    t->R_ModelFrameZRange = R_ModelFrameZRange;
}

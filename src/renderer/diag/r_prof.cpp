// Timing wrappers over the export slots the profiler measures. Each takes and returns
// exactly what its entry does and calls the real entry through the unwrapped table; the
// profiler's zones are not kept yet, so a wrapper only forwards.
#include "renderer/r_local.h"

namespace {

template <auto Slot, typename F>
struct Timed;

template <auto Slot, typename R, typename... A>
struct Timed<Slot, R (*)(A...)> {
    static R Call(A... args) { return (r_unwrapped_exports.*Slot)(args...); }
};

}  // namespace

#define PROF_WRAP(slot) table->slot = Timed<&ref_export_t::slot, decltype(ref_export_t::slot)>::Call

void Prof_WrapExports(ref_export_t* table)
{
    PROF_WRAP(R_MapRegistrationStart);
    PROF_WRAP(R_MapRegistrationEnd);
    PROF_WRAP(R_RenderRefdef);
    PROF_WRAP(R_ClearDepth);
    PROF_WRAP(Draw_PicAt);
    PROF_WRAP(Draw_PicAtAlpha);
    PROF_WRAP(Draw_PicScaled);
    PROF_WRAP(Draw_PicScaledAlpha);
    PROF_WRAP(Draw_ConChar);
    PROF_WRAP(Draw_HighChar);
    PROF_WRAP(Draw_ConChar2);
    PROF_WRAP(Draw_HighCharColored);
    PROF_WRAP(Draw_TilePic);
    PROF_WRAP(Draw_Fill);
    PROF_WRAP(Draw_FillColor);
    PROF_WRAP(Draw_DimScreen);
    PROF_WRAP(Draw_RawImage);
    PROF_WRAP(R_BeginFrame);
    PROF_WRAP(GLimp_EndFrame);
    PROF_WRAP(Draw_ConCharEx);
    PROF_WRAP(Draw_PicTinted);
    PROF_WRAP(Draw_GradientQuad);
}

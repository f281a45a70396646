// Entry points whose owners (models, images, effects,
// flashlights, the status line) are not built yet: each does nothing and draws nothing.
// An owner that is built removes its line here and defines the entry in its own file.
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/r_props.h"

void R_ModelAddSkin(rmodel_t*, const char*) {}
int R_StatusLine(int, char* out, int size)
{
    if (out && size > 0) out[0] = '\0';
    return 0;
}
int R_SetFlashlights(const flashlight_t*, int) { return 0; }
image_t* R_HandSkinFor(rmodel_t*, image_t*, const char*) { return nullptr; }


// Passes of the frame whose owners (flashlights, the model emitters and the GPU world path)
// are not built yet.
void FL_PrepareFrame() {}
void R_DrawMuzzleFlashes() {}
bool WL_Active() { return false; }

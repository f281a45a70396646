// The renderer's copy of the engine's view: as many bytes as the engine says its refdef_t
// holds (never more than ours), the rest zeroed, so a classic engine's view reads
// gun_fov_y as 0; and the rules by which the view's records are read: the skin slot of an
// entity and the view weapon's field of view.
#include <cstring>

#include "renderer/r_local.h"

void R_CopyView(const refdef_t* view, refdef_t* out)
{
    size_t bytes = ri.refdef_size < REFDEF_CLASSIC_SIZE ? REFDEF_CLASSIC_SIZE : static_cast<size_t>(ri.refdef_size);
    if (bytes > sizeof *out) bytes = sizeof *out;
    std::memcpy(out, view, bytes);
    std::memset(reinterpret_cast<char*>(out) + bytes, 0, sizeof *out - bytes);
}

int R_SkinSlot(int skinnum) { return skinnum >= 0 && skinnum < MAX_SKIN_SLOTS ? skinnum : 0; }

float R_WeaponFovY(const refdef_t* view)
{
    return view->gun_fov_y > 0 && view->gun_fov_y != view->fov_y ? view->gun_fov_y : view->fov_y;
}

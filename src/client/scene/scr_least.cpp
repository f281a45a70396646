// Screen and view, the least of them: no renderer draws yet. Keeps the screen flags the
// console reads, the centre text, the level-preparation mark, and the screen cvars.
#include <cstring>

#include "client/console.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"

viddef_t viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
bool scr_disabled = true;
bool scr_loading;
float scr_con_current;
bool cl_level_prepared;

namespace {
constexpr int kCenterChars = 1024;
char center_text[kCenterChars];
cvar_t* con_scale;
}  // namespace

void SCR_Startup()
{
    Cvar_FindOrCreate("scr_centertime", "2.5", 0);
    Cvar_FindOrCreate("scr_conspeed", "3", 0);
    con_scale = Cvar_FindOrCreate("con_scale", "0", CVAR_SAVED);
}

void SCR_DrawFrame() {}

void SCR_HideLoadingScreen()
{
    scr_loading = false;
    scr_disabled = false;
    Con_ClearNotify();
}

void SCR_ShowLoadingScreen()
{
    S_StopAll();
    CDAudio_StopTrack();
    scr_loading = true;
}

void SCR_SetCenterText(const char* text)
{
    std::strncpy(center_text, text, kCenterChars - 1);
    center_text[kCenterChars - 1] = 0;
}

const char* SCR_CenterText() { return center_text; }

float SCR_ConsoleScale()
{
    if (con_scale && con_scale->value >= 1) return con_scale->value;
    // Derived from the screen height: one step per 480 lines.
    float scale = static_cast<float>(viddef.height) / SCR_DEFAULT_HEIGHT;
    return scale < 1 ? 1.0f : static_cast<float>(static_cast<int>(scale));
}

void SCR_UpdateCrosshairColor()
{
    Cvar_FindOrCreate("crosshaircolor", "0", CVAR_SAVED);
    Cvar_FindOrCreate("crosshairalpha", "1", CVAR_SAVED);
}

void V_EnsurePools() {}

void V_PrepareLevel() { cl_level_prepared = true; }
void V_ClearLevel() { cl_level_prepared = false; }

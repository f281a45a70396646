// Sound and music, the least of them: the sound system stays off (no device is opened), so
// nothing is registered or played; the cvars that other parts read exist.
#include "client/sound/sound.h"
#include "common/common.h"

void S_Startup()
{
    Cvar_FindOrCreate("s_focus", "1", CVAR_SAVED);
}

void S_Close() {}
bool S_Started() { return false; }
void S_Update_(const float*, const float*, const float*, const float*) {}
void S_StopAll() {}
sfx_t* S_RegisterSfx(const char*) { return nullptr; }
void S_PlaySound(const float*, int, int, sfx_t*, float, float, float) {}

int CDAudio_Init()
{
    Cvar_FindOrCreate("cd_nocd", "0", CVAR_SAVED);
    Cvar_FindOrCreate("cd_loopcount", "4", 0);
    Cvar_FindOrCreate("cd_looptrack", "6", 0);
    return -1;   // no drive is ever found
}

void CDAudio_Shutdown() {}
void CDAudio_StopTrack() {}

void Music_Startup()
{
    Cvar_FindOrCreate("ogg_enable", "1", 0);
}

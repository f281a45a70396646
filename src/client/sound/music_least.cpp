// Music, the least of it: no CD drive is ever found and no Ogg track plays; the cvars that
// other parts read exist.
#include "client/sound/sound.h"
#include "common/common.h"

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

// Sound and music, the least of them: the sound system stays off (no device is opened), so
// nothing is registered or played; the cvars that other parts read exist.
#include <cstring>

#include "client/sound/sound.h"
#include "common/common.h"

namespace {
struct sound_cvar_t {
    const char* name;
    const char* value;
    int flags;
};
constexpr sound_cvar_t kSoundCvars[] = {
    {"s_volume", "0.7", CVAR_SAVED},  {"s_loadas8bit", "0", CVAR_SAVED}, {"s_khz", "22", CVAR_SAVED},
    {"s_mixahead", "0.2", CVAR_SAVED}, {"s_show", "0", 0},               {"s_testsound", "0", 0},
    {"s_primary", "0", CVAR_SAVED},   {"s_reverb", "2", CVAR_SAVED},     {"s_reverb_delay", "1500", 0},
    {"s_reverb_count", "4", 0},       {"s_reverb_volscale", "0.4", 0},   {"s_reverb_test", "0", 0},
    {"s_capture", "", 0},             {"s_models", "1", CVAR_SAVED},     {"s_sets", "1", CVAR_SAVED},
    {"s_setenv", "-1", 0},            {"s_wavonly", "0", 0},             {"s_focus", "1", CVAR_SAVED},
};
}  // namespace

void S_Startup()
{
    Com_PrintMessage("\n------- sound initialization -------\n");
    if (Cvar_FindOrCreate("s_initsound", "1", 0)->value == 0) {
        Com_PrintMessage("not initializing.\n");
        Com_PrintMessage("------------------------------------\n");
        return;
    }
    bool small = Cvar_ValueOf("cl_physical_memory") > 0 && Cvar_ValueOf("cl_physical_memory") < 128;
    for (const sound_cvar_t& c : kSoundCvars) {
        const char* value = c.value;
        if (small && std::strcmp(c.name, "s_loadas8bit") == 0) value = "1";
        if (small && std::strcmp(c.name, "s_khz") == 0) value = "11";
        Cvar_FindOrCreate(c.name, value, c.flags);
    }
    if (small) {
        Cvar_SetForced("s_loadas8bit", "1");
        Cvar_SetForced("s_khz", "11");
    }
    // No output device is opened: sound stays off, silently.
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

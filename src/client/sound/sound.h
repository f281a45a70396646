// Sound and music: the least of them. The sound system is "off": nothing is loaded or played,
// registration gives no sound, and the cvars the client core reads exist.
#pragma once

struct sfx_t;

void S_Startup();
void S_Close();
bool S_Started();   // false: the start-up record says "sound=off"
void S_Update_(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_StopAll();
sfx_t* S_RegisterSfx(const char* name);
void S_PlaySound(const float origin[3], int entity, int channel, sfx_t* sfx, float volume, float attenuation,
                 float time_offset);

// Music: no CD drive is ever found and no Ogg track plays.
int CDAudio_Init();   // -1: CD audio off
void CDAudio_Shutdown();
void CDAudio_StopTrack();
void Music_Startup();   // the Ogg music cvars

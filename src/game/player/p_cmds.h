// The client commands of the player code: chat and teams, the HUD layouts and scoreboards, the
// inventory and weapon keys, the cheats and debug words, the chase camera and spectators.
#pragma once

#include "game/player/p_services.h"

// The dispatcher's small commands.
void PlayerCmd_Players_f(edict_t* ent);
void PlayerCmd_PutAway_f(edict_t* ent);
void PlayerCmd_Reload_f(edict_t* ent);
void PlayerCmd_Kill_f(edict_t* ent);
void PlayerCmd_ToggleCam_f(edict_t* ent);
void PlayerCmd_Flashlight_f(edict_t* ent);

// Chat and team membership.
void PlayerCmd_Say_f(edict_t* ent, int team_only, int whole_line);
// The player's skin-team text, copied into out (size bytes).
void Player_SkinTeam(const edict_t* ent, char* out, int size);

// Layouts, scoreboards and the status values.
void HUD_HelpLayout(edict_t* ent, int step);
void PlayerCmd_Score_f(edict_t* ent);
void HUD_SendScoreboard(edict_t* ent);
void HUD_TeamScoreboardLayout(edict_t* ent, edict_t* killer);

// Inventory and weapon selection.
void PlayerCmd_Use_f(edict_t* ent);
void PlayerCmd_Drop_f(edict_t* ent);
void PlayerCmd_Inven_f(edict_t* ent);
void PlayerCmd_InvUse_f(edict_t* ent);
void PlayerCmd_InvDrop_f(edict_t* ent);
void PlayerCmd_WeapNext_f(edict_t* ent);
void PlayerCmd_WeapPrev_f(edict_t* ent);
void PlayerCmd_WeapLast_f(edict_t* ent);
void PlayerCmd_Holster_f(edict_t* ent);

// Cheats and debug words.
void PlayerCmd_Give_f(edict_t* ent);
void PlayerCmd_Immortal_f(edict_t* ent);
void PlayerCmd_Notarget_f(edict_t* ent);
void PlayerCmd_Noclip_f(edict_t* ent);
void PlayerCmd_Spawn_f(edict_t* ent);
void PlayerCmd_ExtraCrispy_f(edict_t* ent);
void Props_SetOptionalHidden(int hide);
void PlayerCmd_NavDebugDest_f(edict_t* ent);
void PlayerCmd_NavShowPath_f(edict_t* ent);
void PlayerCmd_NavClear_f(edict_t* ent);
void PlayerCmd_NavSave_f(edict_t* ent);
void PlayerCmd_NavRebuild_f(edict_t* ent);
extern edict_t* nav_debug_marker;
extern int nav_showpath_on;

// Chase camera and spectators.
void PlayerCmd_Join_f(edict_t* ent, const char* team_text);
void PlayerCmd_Spectator_f(edict_t* ent);

// The game's kick/ban vote and the other player commands of voting, painting and the test
// vehicle that the command dispatcher hands on.
#pragma once

#include "game/g_local.h"

void PlayerCmd_Vote_f(edict_t* player);
void KickVote_Start(edict_t* caller, const char* name);
void KickVote_Answer_f(edict_t* player);
// Recounts the eligible players; 1 when the yes votes suffice.
int KickVote_Tally();
void KickVote_TimerThink(edict_t* timer);
// The address of the last player kicked by vote ("" before any): it can neither vote nor chat.
const char* KickVote_LastKickedAddress();

// Appends the painted marks to the map's .pnt file.
void PlayerCmd_BurnSave_f(edict_t* player);
// A mark's colour or intensity byte: the value's whole part within 0..255.
int G_MarkByte(float value);

// Forgets the running vote's players and timer (the entity array goes); the address last
// kicked stays for the life of the module.
void KickVote_Forget();

// Runs vote, yes, no, burn_save, gear_up and gear_down; false for any other command.
bool Player_ExtraCommand(edict_t* player);

// The fighters' weapon spawnflags and shared helpers, for their files only.
#pragma once

#include <cstring>

#include "game/ai/ai_local.h"

enum : int {
    FIGHT_HEAVY_FLAME = 0x04, FIGHT_HEAVY_ROCKET = 0x08, FIGHT_HEAVY_HMG = 0x10, FIGHT_HEAVY_TOMMY = 0x40,
    FIGHT_HEAVY_GRENADE = 0x80, FIGHT_HEAVY_SHOTGUN = 0x2000,
};


// Helpers of the fighter files.
namespace fight {

constexpr float CROUCH_TOP = 24;

using ai::Crouched;
using ai::Distance;
using ai::Now;
using ai::Take;

// A set that shows its first frame on the next think: the frame stands one before it.
inline void StartSet(edict_t* self, moveset_t* set)
{
    if (!set)
        return;
    self->currentmove = set;
    self->state.frame = set->first_frame < set->last_frame ? set->first_frame - 1 : set->first_frame + 1;
}

inline void Face(edict_t* self)
{
    if (self->enemy)
        ai::Face(self, self->enemy);
}

inline int BurstLimit(int kind) { return kind == CAST_RUNT ? 20 : 12; }

inline void ShowPistols(edict_t* self)
{
    self->state.parts[3].hidden_objects = 0;
    if (Cast_KindOf(self) != CAST_BITCH)
        self->state.parts[4].hidden_objects = 0;
}

// The side a combat step may take: the left (-1) or right (+1) direction at the yaw offset
// that is clear with floor beneath; `side` 0 tries both, -1 or +1 only that one.
inline int Probe(edict_t* self, float distance, float yaw, int side)
{
    return AI_FindClearSide(self, distance, yaw, side < 0 ? 2 : side > 0 ? 1 : 0);
}

inline bool EnemyCarries(const edict_t* enemy, const char* weapon)
{
    const game_client_t* c = enemy ? enemy->client_record : nullptr;
    return c && c->pers.weapon && c->pers.weapon->classname && std::strcmp(c->pers.weapon->classname, weapon) == 0;
}

// A player holding a weapon that fires ammunition.
inline bool EnemyHasGun(const edict_t* enemy)
{
    const game_client_t* c = enemy ? enemy->client_record : nullptr;
    return c && c->pers.weapon && c->pers.weapon->ammo_name && c->pers.weapon->ammo_name[0];
}

// The combat side step of every walking fighter; true when it took one.
inline bool TrySideStep(edict_t* self, float d, float second_probe, moveset_t* left, moveset_t* right)
{
    if (!(skill->value > static_cast<float>(G_Rand() % 3)) || Now() - self->last_sidestep_time <= 1 || d <= 128)
        return false;
    int s = Probe(self, 64, 90, -self->last_sidestep_dir);
    if (!s || Probe(self, second_probe, 90, s) != s)
        return false;
    moveset_t* step = s < 0 ? left : right;
    if (!step)
        return false;
    self->currentmove = step;
    self->ideal_yaw = Angle_Quantize16(static_cast<float>(G_YawToward(self, self->enemy)) + s * 90.0f);
    AI_TurnToIdealYaw(self);
    self->last_sidestep_dir = s;
    self->last_sidestep_time = Now();
    return true;
}

// A move whose last avoid or side step did not get through ends here; true when it did.
inline bool EndBlockedMove(edict_t* self)
{
    if (!(self->aiflags & AIFL_BLOCKED))
        return false;
    self->aiflags &= ~AIFL_BLOCKED;
    AI_EndMove(self);
    return true;
}

// A hurt fighter turns on who hurt it; true when it may flinch as well: not within about three
// seconds of its last flinch, and never on the hardest skill.
inline bool MayFlinch(edict_t* self, edict_t* other)
{
    AI_RetargetAttacker(self, other);
    if (self->pain_until > Now())
        return false;
    self->pain_until = Now() + 3 + G_Random();
    return skill->value < 3;
}

}  // namespace fight

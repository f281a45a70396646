// The seated types: the bum who only gestures, flinches and dies where he sits, and the seated
// thug who chats in place until the AI gives him anything else to do, then stands up and
// fights like a thug.
#include "game/ai/ai_fight.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

using namespace fight;

namespace {

// Set once by ThugSit_StandUp. While it is set, ThugSit_SeatedEnd and ThugSit_Talk go to the
// standing idle instead of a seated gesture.
constexpr int SPAWNFLAG_STANDING = 0x80;
// Both ends are inside the range: a set that starts at frame 47 or 396 keeps him seated, one that
// starts at 46 or 397 makes ThugSit_CheckStandUp raise him.
constexpr int SEATED_FIRST = 47, SEATED_LAST = 396;
constexpr int NAME_BUM_A = 33, NAME_BUM_B = 34;

// The list must end in a null entry, which is not counted.
int Count(moveset_t* const* sets)
{
    int n = 0;
    while (sets[n])
        n++;
    return n;
}

void Stand(edict_t* self)
{
    self->move_stand = &thug_sit_standing_idle;
    self->currentmove = &thug_sit_standing_idle;
}

}  // namespace

void ThugSit_SeatedEnd(edict_t* self)
{
    if (self->spawnflags & SPAWNFLAG_STANDING) {
        Stand(self);
        return;
    }
    if ((self->move_stand_evade && Now() - self->last_evade_time < 3) ||
        (self->move_crstand && self->currentmove == self->move_crstand))
        return;
    int n = G_Rand() % 12;
    // Of twelve rolls, 11 gives the idle, 0 to 2 give gesture 0, and 3 to 10 give gestures 1 to 8,
    // so the table needs at least nine entries.
    if (n == 11)
        self->currentmove = self->move_stand;
    else
        self->currentmove = thug_sit_seated_gestures[n < 3 ? 0 : n - 2];
    self->aiflags |= AIFL_TALK_IN_PLACE;
    AI_FindTalkPartner(self);
}

void ThugSit_StandUpEnd(edict_t* self)
{
    // This is the set that made him rise, kept by ThugSit_StandUp, so the action he was given
    // plays once he is on his feet.
    if (self->oldcurrentmove)
        self->currentmove = self->oldcurrentmove;
}

void ThugSit_Talk(edict_t* self, edict_t* other)
{
    (void)other;
    if (self->spawnflags & SPAWNFLAG_STANDING) {
        Stand(self);
        return;
    }
    if (!(self->aiflags & AIFL_TALKING) && Now() - self->last_talk_time > 1)
        return;
    // A gesture starts from the idle alone, so one already playing is not cut short.
    if (self->currentmove != self->move_stand)
        return;
    int n = G_Rand() % 19;
    int last = Count(thug_sit_talk_gestures) - 1;
    // Rolls 0 to 2 give the first gesture, 3 to 16 give entries 1 to 14, and 17 and 18 give the
    // last.
    self->currentmove = thug_sit_talk_gestures[n < 3 ? 0 : n > 16 ? last : n - 2];
}

void ThugSit_StandUp(edict_t* self)
{
    self->move_stand = &thug_sit_standing_idle;
    // Must come before the rise replaces currentmove, or the requested action would be lost.
    self->oldcurrentmove = self->currentmove;
    self->currentmove = &thug_sit_rise;
    // The rise shows from its first frame on this think.
    self->state.frame = thug_sit_rise.first_frame - 1;
    self->spawnflags |= SPAWNFLAG_STANDING;
    self->state.parts[3].hidden_objects = 0;
    self->state.parts[4].hidden_objects = 0;
}

void ThugSit_CheckStandUp(edict_t* self)
{
    moveset_t* m = self->currentmove;
    // ThugSit_StandUp changes move_stand, so this test also keeps him from rising a second time.
    if (!m || self->health <= 0 || self->dead_state || m == &thug_sit_rise || self->move_stand != &thug_sit_stand)
        return;
    if (Cast_KindOf(self) != CAST_THUG_SIT)
        return;
    if (m->first_frame < SEATED_FIRST || m->first_frame > SEATED_LAST)
        ThugSit_StandUp(self);
}

void Bum_TalkEnd(edict_t* self)
{
    // After bum_sit_talk2 the roll covers the first three sets, so it cannot follow itself. After
    // any other set it fills two of the five places.
    int n = self->currentmove == &bum_sit_talk2 ? 3 : 5;
    int k = G_Rand() % n;
    moveset_t* const sets[5] = {&bum_sit_stand, &bum_sit_talk0, &bum_sit_talk1, &bum_sit_talk2, &bum_sit_talk2};
    if (self->name_index == NAME_BUM_A || self->name_index == NAME_BUM_B)
        k = 0;
    self->currentmove = sets[k];
}

void Bum_Talk(edict_t* self, edict_t* other)
{
    (void)other;
    Bum_TalkEnd(self);
}

void Bum_Avoid(edict_t* self, edict_t* other, int toward)
{
    (void)other, (void)toward;
    self->currentmove = &bum_sit_talk1;
}

void Bum_Backoff(edict_t* self, edict_t* other) { Voice_SayRandom(self, other, VOICE_STRANGER, 0); }

void Bum_CatchFire(edict_t* self, edict_t* other)
{
    (void)other;
    self->enemy = nullptr;
    self->currentmove = &bum_sit_burning;
}

void Bum_BurnFrame(edict_t* self, float distance)
{
    (void)distance;
    if (self->burn_level <= 0)
        self->currentmove = self->move_stand;
}

void Bum_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)other, (void)kick, (void)damage, (void)part, (void)object;
    // Pain within the cooldown is dropped whole, with neither sound nor flinch.
    if (self->health <= 0 || self->dead_state || self->pain_until > Now())
        return;
    self->pain_until = Now() + 3 + G_Random();
    gi.entity_sound(self, 2, gi.sound_index("actors/bum/pain.wav"), 1, 3, 0);
    StartSet(self, G_Rand() % 100 > 50 ? &bum_sit_pain0 : &bum_sit_pain1);
}

void Bum_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object)
{
    (void)point, (void)part, (void)object;
    self->damage_mode = 1;
    // Tested before the dead check, so a body that is already dead can still be gibbed by a later
    // hit.
    if (AI_ShouldGib(self, inflictor, attacker, damage)) {
        self->dead_state = DEAD;
        G_GibBody(self, inflictor, static_cast<float>(damage));
        return;
    }
    // A further hit on a corpse must not replay the death sound, the cleanup or the death set.
    if (self->dead_state == DEAD)
        return;
    self->dead_state = DEAD;
    gi.entity_sound(self, 2, gi.sound_index("actors/bum/death.wav"), 1, 3, 0);
    AI_DeathCleanup(self);
    StartSet(self, G_Rand() % 100 > 50 ? &bum_sit_death0 : &bum_sit_death1);
    gi.link_entity(self);
}

G_SAVED_FUNCTION(ThugSit_SeatedEnd);
G_SAVED_FUNCTION(ThugSit_StandUpEnd);
G_SAVED_FUNCTION(ThugSit_Talk);
G_SAVED_FUNCTION(Bum_TalkEnd);
G_SAVED_FUNCTION(Bum_Talk);
G_SAVED_FUNCTION(Bum_Avoid);
G_SAVED_FUNCTION(Bum_Backoff);
G_SAVED_FUNCTION(Bum_CatchFire);
G_SAVED_FUNCTION(Bum_Pain);
G_SAVED_FUNCTION(Bum_Die);

// The dog: barks and growls, its idle reaction to a player who comes near (a warning first,
// the attack once it is angry), bites and the leap, its wound skins, pain and death.
#include "game/ai/ai_fight.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

using namespace fight;

namespace {

// Runs the dog's behaviour on the shared fighter helpers: idle meetings, the choice of attack, the
// damage of bites, the jump, and the reactions to fire, pain and death. Dog_IdleReact escalates
// through profanity_level, since a growl raises it and a later reaction that finds it set makes
// the player an enemy. Dog_Attack then only selects a move and returns 1, or returns 0 when none
// was chosen; Dog_Bite and Dog_Leap do the physical work for whatever move is current. Nearly all
// of it shares last_talk_time, which spaces out the noises and also decides when the dog may react
// again.
constexpr int MOD_DOG = 44;
constexpr float REACT_RANGE = 600;

// The order is fixed by the callers' bare numbers: Dog_Bark plays 0 or 1, Dog_Growl 3 to 5 and
// Dog_Yelp 6.
const char* const dog_sounds[7] = {"actors/dog/dg_bark1.wav", "actors/dog/dg_bark2.wav", "actors/dog/dg_die.wav",
                                   "actors/dog/dg_grwl1.wav", "actors/dog/dg_grwl2.wav", "actors/dog/dg_lunge.wav",
                                   "actors/dog/dg_yelp.wav"};

void Play(edict_t* self, int channel, int which)
{
    gi.entity_sound(self, channel, gi.sound_index(dog_sounds[which]), 1, 1, 0);
}

void BarkOrGrowl(edict_t* self)
{
    if (G_Rand() & 1)
        Dog_Bark(self);
    else
        Dog_Growl(self);
}

int Bite(edict_t* self, float d)
{
    Face(self);
    edict_t* en = self->enemy;
    vec3_t dir;
    Vec3_Subtract(en->state.origin, self->state.origin, dir);
    Vec3_MakeUnit(dir);
    // Crouching needs a top of 24 or less that is also below the standing height, with 48 assumed
    // when stand_top is 0.
    bool crouching = en->maxs[2] < static_cast<float>(en->stand_top ? en->stand_top : 48) && en->maxs[2] <= 24;
    // The vertical part of the unit direction decides first, so slope outranks stance and chance.
    // An enemy 40 units away horizontally and 30 lower gives -0.6 and gets the low bite.
    if (dir[2] < -0.5f) {
        self->currentmove = &dog_bite_low;
    } else if (dir[2] < -0.1f) {
        self->currentmove = &dog_bite_high;
    } else if (dir[2] > 0.5f) {
        self->currentmove = &dog_leap;
    } else if (crouching) {
        self->currentmove = &dog_bite_high;
    } else {
        // Closer than 48 units, 0-3 is a low bite, 4-5 a high bite and 6-9 a leap. From 48 units
        // on, 0-5 is a high bite and 6-9 still a leap.
        int n = G_Rand() % 10;
        self->currentmove = d < 48 && n < 4 ? &dog_bite_low : n >= 6 ? &dog_leap : &dog_bite_high;
    }
    self->aiflags &= ~AIFL_CLOSE_IN;
    return 1;
}

int LeapOrCloseIn(edict_t* self, float d)
{
    if (d < 180) {
        Face(self);
        self->currentmove = &dog_leap;
        return 1;
    }
    // Between 180 and 400 units the dog only asks to close in, and the 0 tells the caller that no
    // attack move was taken. Bite clears the flag again.
    if (d < 400)
        self->aiflags |= AIFL_CLOSE_IN;
    return 0;
}

}  // namespace

void Dog_Bark(edict_t* self)
{
    self->last_talk_time = Now();
    Play(self, 2, G_Rand() & 1);
}

void Dog_Growl(edict_t* self)
{
    // The stamp lies half a second ahead, so a growl holds back the next noise longer than a bark:
    // the 2 second wait in Dog_Attack becomes 2.5.
    self->last_talk_time = Now() + 0.5f;
    static const int growls[3] = {3, 4, 5};
    Play(self, 4, growls[G_Rand() % 3]);
}

void Dog_Yelp(edict_t* self)
{
    self->last_talk_time = Now();
    Play(self, 2, 6);
}

void Dog_Talk(edict_t* self, edict_t* other)
{
    (void)other;
    Dog_TalkEnd(self);
}

void Dog_TalkEnd(edict_t* self)
{
    // For 3 seconds after an evade the current move is left alone, provided an evading stand is
    // set.
    if (self->move_stand_evade && Now() - self->last_evade_time < 3)
        return;
    // The bark uses a second draw, so the odds are 20% sniff, 8% bark (a tenth of the remaining
    // 80%) and 72% back to the stand.
    float r = G_Random();
    if (r < 0.2f) {
        self->currentmove = &dog_sniff;
    } else if (G_Random() < 0.1f) {
        self->currentmove = &dog_bark;
        Dog_Bark(self);
    } else if (self->move_stand) {
        self->currentmove = self->move_stand;
    }
}

void Dog_IdleReact(edict_t* self)
{
    edict_t* other = self->talk_ent;
    if (!other)
        return;
    // Failing one of these tests drops talk_ent, so the reaction ends until something sets it
    // again. The later returns keep it and merely wait.
    if (Distance(self, other) > REACT_RANGE || other->health <= 0 || !other->in_use ||
        !AI_ClearLineOfSight(self, other) || !AI_InViewCone(other, self) || !AI_Memory(self, other)) {
        self->talk_ent = nullptr;
        return;
    }
    float now = Now();
    if (other == &g_edicts[1] && now - other->last_talk_time > 3.2f && now - self->last_talk_time < 9)
        return;
    aimemory_t* record = AI_Memory(self, other);
    if (!record || (record->flags & MEM_ORDERED))
        return;
    // Only players are answered, and not until more than 1.6 seconds have passed since they last
    // spoke.
    if (!other->client_record || now - other->last_talk_time <= 1.6f)
        return;
    // There are two ways to get a reaction: the dog has been silent for over 9 seconds, or the
    // player spoke to it 1.6 to 2.4 seconds ago and has not been answered yet.
    bool quiet = now - self->last_talk_time > 9;
    bool spoke = now - other->last_talk_time < 2.4f && other->last_talk_time > self->last_talk_time &&
                 now - self->last_talk_time > 1.6f && other->talk_ent == self;
    if (!quiet && !spoke)
        return;
    // A moral below 4 leaves before profanity_level is looked at, so such a dog barks but does not
    // turn hostile here.
    if (self->moral < 4) {
        self->currentmove = &dog_sniff;
        Dog_Bark(self);
    } else if (self->profanity_level) {
        AI_MakeEnemy(self, other, 0);
        // A foul-mouthed player may get a bark instead of the growl. With moral 5 only a draw of 6
        // passes, one in seven; from 6 upward none does.
        Dog_Bark(self);
    } else if (other->profanity_level && static_cast<float>(self->moral) < static_cast<float>(G_Rand() % 7)) {
        self->currentmove = &dog_sniff;
        Dog_Bark(self);
    } else {
        self->currentmove = &dog_sniff;
        Dog_Growl(self);
        // This is the warning: the next reaction that gets this far finds the level set and
        // attacks.
        self->profanity_level = 3;
    }
    // Replaces the later stamp Dog_Growl has just written, so all the branches wait equally long.
    self->last_talk_time = now;
    if (!AI_InViewCone(self, other) && self->avoid)
        self->avoid(self, other, 1);
}

int Dog_Attack(edict_t* self)
{
    edict_t* en = self->enemy;
    if (!en)
        return 0;
    self->aiflags |= AIFL_HURRY;
    self->move_stand = &dog_alert_stand;
    if (Now() - self->last_talk_time > 2)
        BarkOrGrowl(self);
    float d = Distance(self, en);
    // A quick enemy is not bitten at this range; from here it falls to the test below, where under
    // 64 units always means a leap.
    if (d < 48 && Vec3_Magnitude(en->velocity) < 250)
        return Bite(self, d);
    if (d < 64)
        return LeapOrCloseIn(self, d);
    // Judges the distance by where the enemy will be in half a second. One 150 units off, running
    // straight at the dog at 200 units a second, counts as 50 away and is bitten.
    vec3_t ahead;
    Vec3_MA(en->state.origin, 0.5f, en->velocity, ahead);
    d = Vec3_Distance(self->state.origin, ahead);
    return d < 96 ? Bite(self, d) : LeapOrCloseIn(self, d);
}

void Dog_Nothing(edict_t* self) { (void)self; }
void Dog_NothingOther(edict_t* self, edict_t* other) { (void)self, (void)other; }

void Dog_Bite(edict_t* self)
{
    edict_t* en = self->enemy;
    if (!en)
        return;
    // Depends on the leap still being the current move when the teeth land. The value is halved in
    // the call below, so a leap deals 8 and a bite 4.
    int damage = self->currentmove == &dog_leap ? 16 : 8;
    if (Now() - self->last_talk_time > 1)
        BarkOrGrowl(self);
    vec3_t dir, start;
    Vec3_Subtract(en->state.origin, self->state.origin, dir);
    // Flattened before it is made unit length, so the attack starts a full 16 units out
    // horizontally whatever the height difference.
    dir[2] = 0;
    Vec3_MakeUnit(dir);
    Vec3_MA(self->state.origin, 16, dir, start);
    W_MeleeAttack(self, start, dir, static_cast<int>(static_cast<float>(damage) * 0.5f), 0, MOD_DOG);
}

void Dog_Leap(edict_t* self)
{
    if (self->enemy) {
        self->ideal_yaw = static_cast<float>(G_YawToward(self, self->enemy));
        AI_TurnToIdealYaw(self);
    }
    // The push needs ground underfoot. Clearing groundentity below keeps a repeated call from
    // pushing again before the dog has landed.
    if (!self->groundentity)
        return;
    vec3_t forward;
    Vec3_AnglesToAxes(self->state.angles, forward, nullptr, nullptr);
    Vec3_Scale(forward, 500, self->velocity);
    // Set after the scaling, which writes all three components, so the upward speed is 200
    // whatever the pitch.
    self->velocity[2] = 200;
    self->groundentity = nullptr;
}

// With `toward` set the dog turns to `other` and remembers it in avoid_ent; otherwise it faces
// directly away and forgets it.
void Dog_Avoid(edict_t* self, edict_t* other, int toward)
{
    if (self->health <= 0 || !self->groundentity || !other)
        return;
    self->last_avoid_time = Now();
    float yaw = static_cast<float>(G_YawToward(self, other));
    if (toward) {
        self->avoid_ent = other;
        self->ideal_yaw = yaw;
    } else {
        self->avoid_ent = nullptr;
        self->ideal_yaw = Angle_Quantize16(yaw + 180);
    }
    Take(self, Probe(self, -64, 0, 1) ? self->move_avoid_walk : self->move_avoid_reverse_walk);
}

void Dog_CatchFire(edict_t* self, edict_t* other)
{
    (void)other;
    self->enemy = nullptr;
    Take(self, Cast_Type(CAST_DOG).burning);
}

void Dog_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)kick, (void)damage, (void)part, (void)object;
    if (self->health <= 0 || self->dead_state)
        return;
    mdxpart_t& p = self->state.parts[0];
    int max = self->health_max > 0 ? self->health_max : 200;
    // Skins change before the flinch test, so wounds show even when the dog does not flinch. With
    // 200 health, below 100 gives base + 2 and 100 to 149 gives base + 1; above that the skin
    // stays as it was.
    if (self->health < max / 2)
        p.skins[0] = static_cast<byte>(p.base_skin + 2);
    else if (self->health < max * 3 / 4)
        p.skins[0] = static_cast<byte>(p.base_skin + 1);
    // MayFlinch also retargets the attacker and starts the pause between flinches, so it must run
    // even if no animation follows.
    if (!MayFlinch(self, other))
        return;
    if (G_Rand() & 1)
        Dog_Yelp(self);
    // Above the easiest skill half the permitted flinches show no animation, though the pause has
    // already been used up.
    if (skill->value > 0 && (G_Rand() & 1))
        return;
    const cast_type_t& t = Cast_Type(CAST_DOG);
    StartSet(self, t.pain_body[G_Rand() % 3]);
}

void Dog_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object)
{
    (void)point, (void)part, (void)object;
    self->damage_mode = 1;
    // Tested before the dead check, so a body that is already dead can still be gibbed by later
    // damage.
    if (AI_ShouldGib(self, inflictor, attacker, damage)) {
        self->dead_state = DEAD;
        G_GibBody(self, inflictor, static_cast<float>(damage));
        self->state.parts[3].hidden_objects = 3;
        return;
    }
    // Further hits on a body must not yelp or restart the death animation.
    if (self->dead_state == DEAD)
        return;
    self->dead_state = DEAD;
    Dog_Yelp(self);
    AI_DeathCleanup(self);
    StartSet(self, Cast_Type(CAST_DOG).death_head);
    gi.link_entity(self);
}

G_SAVED_FUNCTION(Dog_Bark);
G_SAVED_FUNCTION(Dog_Growl);
G_SAVED_FUNCTION(Dog_Yelp);
G_SAVED_FUNCTION(Dog_Talk);
G_SAVED_FUNCTION(Dog_TalkEnd);
G_SAVED_FUNCTION(Dog_IdleReact);
G_SAVED_FUNCTION(Dog_Attack);
G_SAVED_FUNCTION(Dog_Nothing);
G_SAVED_FUNCTION(Dog_NothingOther);
G_SAVED_FUNCTION(Dog_Bite);
G_SAVED_FUNCTION(Dog_Leap);
G_SAVED_FUNCTION(Dog_Avoid);
G_SAVED_FUNCTION(Dog_CatchFire);
G_SAVED_FUNCTION(Dog_Pain);
G_SAVED_FUNCTION(Dog_Die);

// The heavy-weapon fighters (punk, shorty, whore): the attack choice among each weapon's own
// sets, the main shot of every weapon with its bursts, the shotgun's pump, the machine gun's
// burst and recovery, the rocket's line-of-fire check and the reload noises.
#include "game/ai/ai_fight.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"

using namespace fight;

namespace {

// Chooses and carries out the attacks of fighters whose weapon is encoded in their spawnflags.
// Cast_HeavyAttack picks a move from the sets of the actor's kind, and the firing functions then
// aim, shoot and may change that move again. Bursts are counted in `duration`, and a finished one
// switches to the reload set. Two flags carry state between calls: AIFL_PUMP_PENDING makes the
// call after a shotgun blast a pump, and AIFL_MOVING_FIRE marks shots made during a dodge, which
// do not count towards the burst. The end-of-burst functions choose the recovery by the frame the
// actor has reached.
constexpr int FLASH_GUN = 45, FLASH_ROCKET = 8;
constexpr int MOD_HMG = 47, MOD_FLAMES = 40;
constexpr int NAME_PUNK_A = 52, NAME_PUNK_B = 67, NAME_PUNK_C = 85, NAME_SHORTY = 86, NAME_WHORE = 51;
constexpr int NAME_SHOWS_WEAPON = 80;
constexpr int CIVILIAN = 1;
constexpr int MASK_SHOT_LINE = 0x6000003;

// Shared by all actors of a kind, so two of them firing together advance the same rotation.
int flame_turn[CAST_KINDS];     // each type's flame-sound rotation

void Sound(edict_t* self, int channel, const char* name)
{
    gi.entity_sound(self, channel, gi.sound_index(name), 1, 1, 0);
}

// The weapon index by spawnflag in the order the sets are chosen; the advance set tests the
// shotgun last.
int WeaponOf(const edict_t* e, bool shotgun_last = false)
{
    // The first match wins when several bits are set. Shotgun plus rocket launcher gives the
    // shotgun normally, but the rocket launcher with shotgun_last; the tommy gun beats both.
    int sf = e->spawnflags;
    if (sf & FIGHT_HEAVY_TOMMY)
        return WEAPON_TOMMY;
    if (!shotgun_last && (sf & FIGHT_HEAVY_SHOTGUN))
        return WEAPON_SHOTGUN;
    if (sf & FIGHT_HEAVY_HMG)
        return WEAPON_HMG;
    if (sf & FIGHT_HEAVY_ROCKET)
        return WEAPON_ROCKET;
    if (sf & FIGHT_HEAVY_FLAME)
        return WEAPON_FLAME;
    if (sf & FIGHT_HEAVY_GRENADE)
        return WEAPON_GRENADE;
    if (sf & FIGHT_HEAVY_SHOTGUN)
        return WEAPON_SHOTGUN;
    return -1;
}

// The value -1 means no limit, so shotgun and flamethrower never go to the reload set through
// BurstOver.
int BurstLimitOf(int weapon)
{
    switch (weapon) {
    case WEAPON_TOMMY: return 40;
    case WEAPON_HMG: return 30;
    case WEAPON_ROCKET: return 3;
    case WEAPON_GRENADE: return 2;
    default: return -1;
    }
}

// Counts a shot of the burst; true when the burst is over and the reload set was taken.
bool BurstOver(edict_t* self, const heavy_sets_t* sets, int limit)
{
    // Crouched and moving shots are not counted, so neither can be cut off by the standing reload.
    if (limit < 0 || Crouched(self) || (self->aiflags & AIFL_MOVING_FIRE))
        return false;
    // Compared before counting, so a burst has one shot more than the limit. For rockets, with
    // limit 3, calls at 0, 1, 2 and 3 go through; the fifth finds 4, resets the count and reloads
    // without firing.
    bool over = self->duration > static_cast<float>(limit);
    self->duration += 1;
    if (!over)
        return false;
    self->duration = 0;
    self->state.frame++;
    self->currentmove = sets->reload;
    return true;
}

// `burst` changes who uses the named lines: the whore's need it, two of the three punk names need
// it absent, and shorty's ignore it.
void HeavyTaunt(edict_t* self, int kind, bool burst)
{
    if (Now() - self->last_talk_time <= 4)
        return;
    int n = self->name_index;
    edict_t* en = self->enemy;
    if (kind == CAST_WHORE) {
        if (burst && n == NAME_WHORE)
            Voice_SayRandom(self, en, VOICE_NAMED, 10);
        else
            Voice_SayRandom(self, en, VOICE_FEMALE_FIGHT, 8);
        return;
    }
    bool named = kind == CAST_PUNK ? (n == NAME_PUNK_A || (!burst && (n == NAME_PUNK_B || n == NAME_PUNK_C)))
                                   : n == NAME_SHORTY;
    if (named)
        Voice_SayRandom(self, en, VOICE_NAMED, kind == CAST_SHORTY ? 11 : 10);
    else if (self->cast_group == CIVILIAN)
        Voice_SayRandom(self, en, VOICE_MALE_GRUNT, 5);
    else
        Voice_SayRandom(self, en, VOICE_MALE_FIGHT, 10);
}

// Muzzle and aim of a heavy shot; returns the distance to the aim point.
float MuzzleAndAim(edict_t* self, bool rocket, vec3_t start, vec3_t dir)
{
    edict_t* en = self->enemy;
    vec3_t forward, right, aim;
    Vec3_AnglesToAxes(self->state.angles, forward, right, nullptr);
    // The shot leaves 8 units to the right of the body and 8 below eye height.
    Vec3_MA(self->state.origin, 8, right, start);
    start[2] += static_cast<float>(self->eye_height) - 8;
    Vec3_Copy(en->state.origin, aim);
    if (rocket)
        aim[2] -= 24;
    // The error is a random share of the enemy's velocity, so a still target gets none. It reaches
    // half a second of movement either way on skill 0 and an eighth of a second on skill 3.
    Vec3_MA(aim, (1 - skill->value * 0.25f) * (0.5f - G_Random()), en->velocity, aim);
    float r2 = G_Random();
    // An enemy lower than this actor's standing height is aimed at 0 to 8 units below its origin.
    // Otherwise the aim rises: an eye height of 40 gives 20 to 36 above the origin, less the 24
    // already taken off for rockets.
    if (static_cast<float>(self->stand_top) > en->maxs[2])
        aim[2] -= 8 * r2;
    else
        aim[2] += static_cast<float>(en->eye_height) - 4 - 16 * r2;
    Vec3_Subtract(aim, start, dir);
    return Vec3_MakeUnit(dir);
}

// Only changes the move; the caller still fires the shot it was preparing. The weapon must be
// valid because it indexes run_shoot.
void Rethink(edict_t* self, const heavy_sets_t* sets, int weapon, float d)
{
    if (d >= self->attack_range)
        return;
    edict_t* en = self->enemy;
    bool moving = (self->aiflags & AIFL_MOVING_FIRE) != 0;
    // Either a one in ten chance, or an armed player who passes the facing test. While moving,
    // both also need 2 seconds since the last side step.
    bool rethink = (G_Random() < 0.1f && Now() - self->last_sidestep_time > 2) ||
                   ((!moving || Now() - self->last_sidestep_time > 2) && AI_FacesClosely(en, self) && EnemyHasGun(en));
    if (!rethink)
        return;
    if (moving)
        Take(self, sets->run_shoot[weapon]);
    else
        Cast_HeavyAttack(self);
}

void FireHmgBullet(edict_t* self, const vec3_t start, const vec3_t dir)
{
    W_FireBullet(self, start, dir, 15, 50, Cast_Spread(300, self->acc), Cast_Spread(500, self->acc), MOD_HMG);
}

void FlameSound(edict_t* self, int kind)
{
    int& turn = flame_turn[kind];
    // The counter moves before the choice, so the order is flame2, flame3, flame1 and round again.
    turn++;
    if (turn > 2) {
        turn = 0;
        Sound(self, 0, "weapons/flame_thrower/flame1.wav");
    } else if (turn == 1) {
        Sound(self, 0, "weapons/flame_thrower/flame2.wav");
    } else {
        Sound(self, 0, "weapons/flame_thrower/flame3.wav");
    }
}

}  // namespace

int Cast_HeavyWeapon(const edict_t* e) { return WeaponOf(e); }

int Cast_HeavyAttack(edict_t* self)
{
    const heavy_sets_t* sets = Cast_HeavySets(Cast_KindOf(self));
    edict_t* en = self->enemy;
    if (!sets || !en)
        return 0;
    if (Crouched(self)) {
        self->currentmove = sets->shoot_crouch;
        return 1;
    }
    int w = WeaponOf(self);
    float d = Distance(self, en);
    // A tommy gunner backs off while firing from a player with a flamethrower closer than 384
    // units, if the probe finds room.
    if (w == WEAPON_TOMMY && d < 384 && en->client_record && EnemyCarries(en, "weapon_flamethrower") &&
        Probe(self, -64, 0, 1)) {
        self->currentmove = sets->retreat_shoot;
        return 1;
    }
    // Side steps and advances resume only 2 seconds after the hold ends: a hold until 10 allows
    // them from 12. Before that the actor stands and shoots.
    if (self->combat_hold_until <= Now() - 2) {
        moveset_t* left = w < 0 ? sets->dodge_left[WEAPON_SHOTGUN] : sets->dodge_left[w];
        // Without a weapon bit there is no right-hand set to pick, so the current move is passed
        // and a step to the right leaves it unchanged.
        moveset_t* right = w < 0 ? self->currentmove : sets->dodge_right[w];
        if (TrySideStep(self, d, 128, left, right)) {
            if (w < 0)
                gi.game_log("missing weapon spawnflag\n");
            return 1;
        }
        Face(self);
        if (d > 256 && AI_FacesClosely(self, en) && Probe(self, 32, 0, 1)) {
            // Asked again with the shotgun last, so an actor that also carries another heavy
            // weapon advances with that weapon's set.
            int wa = WeaponOf(self, true);
            if (wa == WEAPON_SHOTGUN)
                self->currentmove = d > 800 ? sets->shotgun_walk_advance : sets->run_shoot[WEAPON_SHOTGUN];
            else if (wa >= 0)
                self->currentmove = sets->advance_shoot[wa];
            return 1;
        }
    }
    Face(self);
    if (w < 0) {
        gi.game_log("missing weapon spawnflag\n");
        // Only the animation falls back to the shotgun; Cast_FireHeavyWeapon still refuses to
        // shoot without a weapon bit.
        w = WEAPON_SHOTGUN;
    }
    self->currentmove = sets->shoot[w];
    return 1;
}

void Cast_HeavyLongAttack(edict_t* self)
{
    const heavy_sets_t* sets = Cast_HeavySets(Cast_KindOf(self));
    if (!sets || Crouched(self))
        return;
    int w = WeaponOf(self);
    if (w < 0) {
        gi.game_log("actor is missing weapon spawnflag\n");
        w = WEAPON_SHOTGUN;
    }
    // A missing bit must be replaced before this point, since -1 would index outside the table.
    self->currentmove = sets->run_shoot[w];
}

void Cast_FireHeavyWeapon(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const heavy_sets_t* sets = Cast_HeavySets(kind);
    if (!sets)
        return;
    if (self->name_index == NAME_SHOWS_WEAPON) {
        self->state.parts[3].hidden_objects = 0;
        self->state.parts[4].hidden_objects = 0;
    }
    int w = WeaponOf(self);
    // The call after a blast is spent on the pump, so two blasts never come from consecutive
    // calls.
    if (self->aiflags & AIFL_PUMP_PENDING) {
        Cast_PumpShotgun(self);
        self->state.frame++;
        return;
    }
    bool whore_mg = kind == CAST_WHORE && w == WEAPON_HMG;
    if (whore_mg && self->mg_pause) {
        // The third shot sets the pause to 1 and it ends on passing 6, so six calls go by
        // silently. They return before BurstOver and do not count towards the burst.
        if (++self->mg_pause > 6)
            self->mg_pause = 0;
        return;
    }
    // Counting comes before the readiness test, so a call that finds the actor unready still uses
    // up part of the burst.
    if (w == WEAPON_TOMMY || w == WEAPON_ROCKET || w == WEAPON_GRENADE || whore_mg) {
        if (BurstOver(self, sets, BurstLimitOf(w)))
            return;
    }
    if (!AI_CheckAttackReady(self) || !self->enemy) {
        self->state.frame++;
        return;
    }
    if (w < 0) {
        gi.game_log("Error: Bang Bang not tagged right\n");
        return;
    }
    HeavyTaunt(self, kind, false);
    edict_t* en = self->enemy;
    vec3_t start, dir;
    float d = MuzzleAndAim(self, w == WEAPON_ROCKET, start, dir);
    if (w == WEAPON_ROCKET) {
        // The line is checked eye to eye with a box 16 units wide, not with a thin ray, so a gap
        // too narrow for it holds the rocket back.
        vec3_t eye, enemy_eye, mins = {-8, -8, -8}, maxs = {8, 8, 8};
        Vec3_Copy(self->state.origin, eye);
        eye[2] += static_cast<float>(self->eye_height);
        Vec3_Copy(en->state.origin, enemy_eye);
        enemy_eye[2] += static_cast<float>(en->eye_height);
        trace_result_t tr = gi.trace(eye, mins, maxs, enemy_eye, self, MASK_SHOT_LINE);
        // Anything but the enemy in the way cancels the shot; the actor tries to set a pursuit
        // marker and, if that fails, uses its avoid move.
        if (tr.ent != en) {
            if (!AI_SetPursuitMarker(self, en, 0) && self->avoid)
                self->avoid(self, en, 0);
            // In a standing burst this gives back the count BurstOver has just added, so a
            // withheld rocket does not bring the reload nearer.
            if (self->duration > 0)
                self->duration -= 1;
            return;
        }
    } else {
        Rethink(self, sets, w, d);
    }
    self->ideal_yaw = static_cast<float>(G_YawOfVector(dir));
    self->noise_time = Now();
    switch (w) {
    case WEAPON_TOMMY:
        Cast_FireBullet(self, start, dir, 4, 0, Cast_Spread(300, self->acc), Cast_Spread(500, self->acc), FLASH_GUN);
        Sound(self, 1, "weapons/machinegun/machgf1b.wav");
        break;
    case WEAPON_SHOTGUN:
        Cast_FirePellets(self, start, dir, 6, 0, 1000, 500, 6, FLASH_GUN);
        // Makes the next call pump instead of fire; Cast_PumpShotgun clears it.
        self->aiflags |= AIFL_PUMP_PENDING;
        Sound(self, 1, "weapons/shotgun/shotgf1b.wav");
        break;
    case WEAPON_HMG:
        if (whore_mg) {
            // The counter runs 1, 2, 0: the sound plays on the first shot of three, and the third
            // starts the pause.
            if (++self->mg_shot > 2)
                self->mg_shot = 0;
        }
        FireHmgBullet(self, start, dir);
        if (whore_mg && self->mg_shot == 1)
            Sound(self, 1, "weapons/hmg/hmg.wav");
        if (whore_mg && self->mg_shot == 0)
            self->mg_pause = 1;
        break;
    case WEAPON_ROCKET:
        Cast_FireRocket(self, start, dir, 100, 900, FLASH_ROCKET);
        Sound(self, 1, "weapons/rocket_launcher/rl_fire.wav");
        break;
    case WEAPON_FLAME:
        W_FireFlames(self, start, dir, 1, 0, MOD_FLAMES);
        self->state.render_flags |= 0x800;
        FlameSound(self, kind);
        break;
    case WEAPON_GRENADE:
        // Far throws are lobbed. A level direction gains 0.4 upwards and becomes about 22 degrees
        // after being made unit length again, which keeps the added height from lengthening the
        // vector.
        if (d > 512) {
            dir[2] += 0.4f;
            Vec3_MakeUnit(dir);
        }
        W_FireGrenade(self, start, dir, 150, 450, 2, 256);
        Sound(self, 0, "weapons/grenade_launcher/gl_fire.wav");
        break;
    default: break;
    }
}

void Cast_FireHmgBurst(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const heavy_sets_t* sets = Cast_HeavySets(kind);
    if (!sets)
        return;
    // Unlike Cast_FireHeavyWeapon, which skips a frame, this gives up the burst and returns to the
    // stand.
    if (!AI_CheckAttackReady(self) || !self->enemy) {
        Take(self, self->move_stand);
        return;
    }
    if (BurstOver(self, sets, 30))
        return;
    HeavyTaunt(self, kind, true);
    vec3_t start, dir;
    MuzzleAndAim(self, false, start, dir);
    self->ideal_yaw = static_cast<float>(G_YawOfVector(dir));
    self->noise_time = Now();
    FireHmgBullet(self, start, dir);
    // Each call that gets here fires a bullet, but the sound starts only on the frames listed in
    // mg_first.
    for (int first : sets->mg_first)
        if (self->state.frame == first)
            Sound(self, 1, "weapons/hmg/hmg.wav");
}

namespace {
void Recover(edict_t* self, moveset_t* const recover[3])
{
    const heavy_sets_t* sets = Cast_HeavySets(Cast_KindOf(self));
    int f = self->state.frame;
    // The frame tells which attack has just ended: standing, advancing or, for any other frame,
    // the third set. It must therefore run before the frame changes.
    self->currentmove = f == sets->shoot_last ? recover[0] : f == sets->advance_last ? recover[1] : recover[2];
}
}  // namespace

void Cast_HmgBurstEnd(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const heavy_sets_t* sets = Cast_HeavySets(kind);
    // The named shorty keeps his current move here; Cast_RocketEnd has no such exception.
    if (!sets || (kind == CAST_SHORTY && self->name_index == NAME_SHORTY))
        return;
    Recover(self, sets->mg_recover);
}

void Cast_RocketEnd(edict_t* self)
{
    const heavy_sets_t* sets = Cast_HeavySets(Cast_KindOf(self));
    if (sets)
        Recover(self, sets->rocket_recover);
}

void Cast_StepAfterBurst(edict_t* self)
{
    if (self->avoid && self->enemy)
        self->avoid(self, self->enemy, 0);
}

void Cast_HeavyDodgeFire(edict_t* self, int side)
{
    // Only a positive side stops for a dead enemy; with the other values the dodge goes on firing.
    if (!self->enemy || (side > 0 && self->enemy->health <= 0)) {
        Take(self, self->move_stand);
        return;
    }
    if (EndBlockedMove(self))
        return;
    if (!Probe(self, 96, 0, 1)) {
        AI_EndMove(self);
        return;
    }
    // Set just for this call: BurstOver then skips counting, and Rethink takes the running set
    // instead of a whole new attack choice. Left on, it would keep later standing shots out of the
    // burst count too.
    self->aiflags |= AIFL_MOVING_FIRE;
    Cast_FireHeavyWeapon(self);
    self->aiflags &= ~AIFL_MOVING_FIRE;
}

void Cast_FireTommygunOnly(edict_t* self)
{
    constexpr int others = FIGHT_HEAVY_SHOTGUN | FIGHT_HEAVY_GRENADE | FIGHT_HEAVY_HMG | FIGHT_HEAVY_ROCKET |
                           FIGHT_HEAVY_FLAME;
    // Any other weapon bit stops the shot silently, even beside the tommy gun's; the log line is
    // for actors with no weapon bit.
    if (self->spawnflags & others)
        return;
    if (self->spawnflags & FIGHT_HEAVY_TOMMY)
        Cast_FireHeavyWeapon(self);
    else
        gi.game_log("error : not tagged right!\n");
}

void Cast_PumpShotgun(edict_t* self)
{
    // The result is ignored on purpose of order: a blocked move ends first, and the pump still
    // happens so that the pending flag can clear.
    EndBlockedMove(self);
    if (WeaponOf(self) == WEAPON_SHOTGUN) {
        Sound(self, 0, "weapons/shotgun/shotgr1b.wav");
        self->aiflags &= ~AIFL_PUMP_PENDING;
    }
}

void Cast_ReloadSound(edict_t* self)
{
    // Shotgun and flamethrower make no reload noise here; the shotgun's comes from
    // Cast_PumpShotgun.
    switch (WeaponOf(self)) {
    case WEAPON_TOMMY:
    case WEAPON_HMG: Sound(self, 2, "weapons/machinegun/machgcock.wav"); break;
    case WEAPON_ROCKET: Sound(self, 2, "weapons/rocket_launcher/reload.wav"); break;
    case WEAPON_GRENADE: Sound(self, 2, "weapons/grenade_launcher/reload.wav"); break;
    default: break;
    }
}

G_SAVED_FUNCTION(Cast_HeavyAttack);
G_SAVED_FUNCTION(Cast_HeavyLongAttack);
G_SAVED_FUNCTION(Cast_FireHeavyWeapon);
G_SAVED_FUNCTION(Cast_FireHmgBurst);
G_SAVED_FUNCTION(Cast_HmgBurstEnd);
G_SAVED_FUNCTION(Cast_RocketEnd);
G_SAVED_FUNCTION(Cast_StepAfterBurst);
G_SAVED_FUNCTION(Cast_FireTommygunOnly);
G_SAVED_FUNCTION(Cast_PumpShotgun);
G_SAVED_FUNCTION(Cast_ReloadSound);

// The pistol and pipe fighters (runt, thug, seated thug once standing, bitch): which attack set
// comes next, the pistol shots with their bursts and reloads, the side-stepping shots and the
// pipe blows. Also the helpers every fighter file shares and the installation of the callbacks.
#include <cmath>
#include <cstring>

#include "game/ai/ai_fight.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"

using namespace fight;

namespace {

// The two name_index values whose runts speak from VOICE_NAMED, both in the shooting taunt and in
// Cast_Backoff.
constexpr int NAME_RUNT_A = 35, NAME_RUNT_TOLM = 50;
constexpr int CIVILIAN = 1;
constexpr int MOD_PIPE = 41;
constexpr int FLASH_PISTOL = 45;

// Speaks only when more than four seconds have passed since last_talk_time, so repeated swings do
// not stack up voice lines. It only reads that time and does not stamp it.
void Taunt(edict_t* self, int table, int count)
{
    if (Now() - self->last_talk_time > 4)
        Voice_SayRandom(self, self->enemy, table, count);
}

// The melee pick shared by the types: the low swing at a shorter or lower enemy.
void LowSwingRule(edict_t* self, const pistol_sets_t* sets)
{
    const edict_t* en = self->enemy;
    // Overwrites whatever swing was already picked, so the callers run this after their own pick.
    // Either test is enough: a higher box top than the enemy's, or a higher origin, as when
    // standing on a step above it.
    if (self->maxs[2] > en->maxs[2] || self->state.origin[2] > en->state.origin[2])
        self->currentmove = sets->melee_low;
}

// Returns 1 when the attack is settled and 0 when the enemy is out of melee range, in which case
// currentmove is left alone. The order matters: crouching is resolved first, then melee by
// distance, then the pistol choices, with the plain standing shot as the last resort.
int RuntThugAttack(edict_t* self, int kind, const pistol_sets_t* sets)
{
    bool melee = (self->aiflags & AIFL_MELEE) != 0;
    if (Crouched(self)) {
        // About one call in twenty tries to rise. The flag is cleared before the room is tested,
        // so a blocked attempt is not repeated until the flag is set again, as the crouch-down
        // branch below does.
        if ((self->aiflags & AIFL_STAND_UP) && G_Rand() % 20 == 0) {
            self->aiflags &= ~AIFL_STAND_UP;
            // The box must already have its standing height when the spot is tested, because the
            // test is given self->maxs. If there is no room the crouched top is put back further
            // down.
            self->maxs[2] = static_cast<float>(self->stand_top);
            if (AI_SpotIsClear(self->state.origin, self->mins, self->maxs, self, MASK_CAST_PLAYER_CLIP) &&
                self->move_stand_up) {
                self->currentmove = self->move_stand_up;
                // The frame moves together with the set, so the rise begins at its first frame and
                // not at a frame of the crouched set.
                self->state.frame = self->move_stand_up->first_frame;
                return 1;
            }
            self->maxs[2] = CROUCH_TOP;
        }
        bool stood = false;
        // A crouched melee fighter stands up at once if there is room and goes on to the distance
        // checks below with the tall box. Without room it stays low and strikes from the crouch.
        if (melee) {
            self->maxs[2] = static_cast<float>(self->stand_top);
            stood = AI_SpotIsClear(self->state.origin, self->mins, self->maxs, self, MASK_CAST_PLAYER_CLIP);
            if (!stood) {
                self->maxs[2] = CROUCH_TOP;
                if (kind == CAST_RUNT) {
                    int n = G_Rand() % 5;
                    // Roll 1 gives the low swing, 0 gives crouch swing 3, and 2, 3 and 4 give
                    // crouch swings 0, 1 and 2, so each of the five has the same chance.
                    self->currentmove = n == 1 ? sets->melee_low : sets->melee_crouch[n == 0 ? 3 : n - 2];
                } else {
                    // The thug's table holds null for all four crouch swings, so the low swing is
                    // its only choice here.
                    self->currentmove = sets->melee_low;
                }
                return 1;
            }
        } else {
            // The crouched shot skips the draw set, which would otherwise bring the pistols out.
            ShowPistols(self);
            self->currentmove = sets->shoot_crouch;
            return 1;
        }
    } else if (!melee && G_Rand() % 20 == 0) {
        self->eye_height = -4;
        if (AI_CanSee(self, self->enemy, 1) && self->move_crouch_down) {
            // Marks this crouch as one that the one-in-twenty branch above may end again.
            self->aiflags |= AIFL_STAND_UP;
            self->currentmove = self->move_crouch_down;
            self->maxs[2] = CROUCH_TOP;
            return 1;
        }
    }
    float d = Distance(self, self->enemy);
    if (melee) {
        vec3_t to;
        Vec3_Subtract(self->enemy->state.origin, self->state.origin, to);
        // The vector points from self to the enemy, so a negative dot product with the enemy's
        // velocity means it is coming closer. An enemy 150 units away running in is swung at now,
        // while one standing there is not.
        bool reach = d < 64 || (d < 200 && Vec3_Dot(self->enemy->velocity, to) < 0);
        if (reach) {
            Face(self);
            Taunt(self, VOICE_MALE_FIGHT, 5);
            if (self->maxs[2] > self->enemy->maxs[2]) {
                self->currentmove = sets->melee_low;
            } else if (kind == CAST_RUNT) {
                self->currentmove = sets->melee[G_Rand() % 5];
            } else {
                int n = G_Rand() % 7;
                // Seven rolls fall on five swings: 0 to 3 pick their own, and 4, 5 and 6 all pick
                // the fifth, which therefore comes up three times in seven.
                self->currentmove = sets->melee[n > 4 ? 4 : n];
            }
            LowSwingRule(self, sets);
            self->aiflags &= ~AIFL_CLOSE_IN;
            return 1;
        }
        if (d < 128) {
            Face(self);
            self->currentmove = sets->lunge;
            return 1;
        }
        // Between 128 and 400 units the fighter asks to close in and returns 0. From 400 on it
        // returns 0 without the request.
        if (d < 400)
            self->aiflags |= AIFL_CLOSE_IN;
        return 0;
    }
    // Hidden objects on part 3 mean the pistols are still put away, so the draw set has to play
    // before any shot. That set calls ShowPistols at its own frame.
    if (self->state.parts[3].hidden_objects) {
        self->currentmove = sets->draw;
        return 1;
    }
    // A turned shot in progress is kept. Its end function decides when the fighter turns back.
    if (self->currentmove == sets->turn_shoot) {
        ShowPistols(self);
        return 1;
    }
    // An enemy with a flamethrower is answered by backing off while firing, if the probe behind
    // succeeds. Only an enemy with a client_record is asked what it carries.
    if (d < 384 && self->enemy->client_record && EnemyCarries(self->enemy, "weapon_flamethrower") &&
        Probe(self, -64, 0, 1)) {
        self->currentmove = sets->retreat_shoot;
        return 1;
    }
    // Side steps and backing away wait until the hold time is at least two seconds past. Before
    // that the fighter stands and shoots.
    if (self->combat_hold_until <= Now() - 2) {
        if (TrySideStep(self, d, 96, sets->dodge_left, sets->dodge_right))
            return 1;
        if (d < 128 && Probe(self, -32, 0, 1)) {
            self->currentmove = sets->backaway_shoot;
            return 1;
        }
    }
    Face(self);
    self->currentmove = sets->shoot;
    return 1;
}

// Follows the same plan as RuntThugAttack with shorter melee ranges, 48 for a swing and 72 for the
// lunge. There is no flamethrower retreat, because this type's table has no retreat set.
int ThugSitAttack(edict_t* self, const pistol_sets_t* sets)
{
    bool melee = (self->aiflags & AIFL_MELEE) != 0;
    if (Crouched(self)) {
        if ((self->aiflags & AIFL_STAND_UP) && G_Rand() % 20 == 0 && self->move_stand_up) {
            self->aiflags &= ~AIFL_STAND_UP;
            self->maxs[2] = static_cast<float>(self->stand_top);
            self->currentmove = self->move_stand_up;
            return 1;
        }
        if (melee) {
            self->maxs[2] = static_cast<float>(self->stand_top);
            if (!AI_SpotIsClear(self->state.origin, self->mins, self->maxs, self, MASK_CAST_PLAYER_CLIP)) {
                self->maxs[2] = CROUCH_TOP;
                self->currentmove = sets->melee_low;
                return 1;
            }
        } else {
            self->currentmove = sets->shoot_crouch;
            return 1;
        }
    }
    float d = Distance(self, self->enemy);
    if (melee) {
        if (d < 48) {
            Face(self);
            Taunt(self, VOICE_MALE_FIGHT, 5);
            self->currentmove = self->maxs[2] > self->enemy->maxs[2] ? sets->melee_low : sets->melee[G_Rand() % 5];
            LowSwingRule(self, sets);
            self->aiflags &= ~AIFL_CLOSE_IN;
            return 1;
        }
        if (d < 72) {
            Face(self);
            self->currentmove = sets->lunge;
            return 1;
        }
        if (d < 400)
            self->aiflags |= AIFL_CLOSE_IN;
        return 0;
    }
    if (self->currentmove == sets->turn_shoot)
        return 1;
    bool holstered = self->state.parts[3].hidden_objects != 0;
    // The side step is tried before the draw, whereas the other pistol types draw first.
    if (self->combat_hold_until <= Now() - 2 && TrySideStep(self, d, 96, sets->dodge_left, sets->dodge_right))
        return 1;
    // The turning draw needs pistols still put away, an enemy beyond 512 units that is closely
    // faced, and an even chance. At 600 units about half the calls take it and the others use the
    // plain draw.
    if (d > 512 && G_Random() < 0.5f && AI_FacesClosely(self, self->enemy) && holstered) {
        self->currentmove = sets->draw_turn;
    } else if (holstered) {
        self->currentmove = sets->draw;
    } else if (d < 128 && Probe(self, -32, 0, 1)) {
        self->currentmove = sets->backaway_shoot;
    } else {
        Face(self);
        self->currentmove = sets->shoot;
    }
    return 1;
}

int BitchAttack(edict_t* self, const pistol_sets_t* sets)
{
    bool melee = (self->aiflags & AIFL_MELEE) != 0;
    if (Crouched(self)) {
        if (!melee) {
            ShowPistols(self);
            self->currentmove = sets->shoot_crouch;
            return 1;
        }
        self->maxs[2] = static_cast<float>(self->stand_top);
        if (!AI_SpotIsClear(self->state.origin, self->mins, self->maxs, self, MASK_CAST_PLAYER_CLIP)) {
            self->maxs[2] = CROUCH_TOP;
            // With no room to stand there is no crouched swing to fall back on, so the box is
            // lowered again and the caller is told that nothing was chosen.
            return 0;
        }
    }
    edict_t* en = self->enemy;
    float d = Distance(self, en);
    if (melee) {
        vec3_t ahead;
        // Looks half a second ahead. An enemy 100 units away running straight in at 100 units a
        // second will be 50 away, so the swing starts already.
        Vec3_MA(en->state.origin, 0.5f, en->velocity, ahead);
        if (d < 64 || Vec3_Distance(self->state.origin, ahead) < 64) {
            Face(self);
            Taunt(self, VOICE_FEMALE_FIGHT, 5);
            // Only rolls 0 and 1 name a swing, as this type has just two. On 2 and 3 the current
            // set stays, unless LowSwingRule replaces it, and the result is still 1.
            int n = G_Rand() % 4;
            if (n < 2)
                self->currentmove = sets->melee[n];
            LowSwingRule(self, sets);
            return 1;
        }
        if (d < 128) {
            self->currentmove = sets->lunge;
            return 1;
        }
        if (d < 400)
            self->aiflags |= AIFL_CLOSE_IN;
        return 0;
    }
    if (self->state.parts[3].hidden_objects) {
        self->currentmove = sets->draw;
        return 1;
    }
    if (d < 384 && en->client_record && EnemyCarries(en, "weapon_flamethrower") && Probe(self, -64, 0, 1)) {
        self->currentmove = sets->retreat_shoot;
        return 1;
    }
    if (self->combat_hold_until <= Now() - 2) {
        int c = G_Rand() % 10;
        if (TrySideStep(self, d, 96, sets->dodge_left, sets->dodge_right))
            return 1;
        if (d > 512 && c < 9 && AI_InViewCone(self, en)) {
            self->currentmove = sets->advance_shoot;
            return 1;
        }
    }
    Face(self);
    self->currentmove = sets->shoot;
    return 1;
}

// The shooting taunt of a pistol type.
void ShotTaunt(edict_t* self, int kind)
{
    if (Now() - self->last_talk_time <= 4)
        return;
    // The named runts are tested before the civilian group, so a named runt that is also a
    // civilian keeps its own lines.
    if (kind == CAST_BITCH)
        Voice_SayRandom(self, self->enemy, VOICE_FEMALE_FIGHT, 8);
    else if (kind == CAST_RUNT && (self->name_index == NAME_RUNT_A || self->name_index == NAME_RUNT_TOLM))
        Voice_SayRandom(self, self->enemy, VOICE_NAMED, 10);
    else if (self->cast_group == CIVILIAN)
        Voice_SayRandom(self, self->enemy, VOICE_MALE_GRUNT, 5);
    else
        Voice_SayRandom(self, self->enemy, VOICE_MALE_FIGHT, 10);
}

// Called from the firing frames. The offsets are forward, right and up. The call may end without a
// bullet, switching to the turn-back or reload set instead, and each of those exits also steps the
// frame on. When it does fire, it may still choose the next set.
void PistolShot(edict_t* self, float ox, float oy, float oz)
{
    int kind = Cast_KindOf(self);
    const pistol_sets_t* sets = Cast_PistolSets(kind);
    if (!sets || !self->enemy)
        return;
    bool bitch = kind == CAST_BITCH;
    if (!bitch && self->currentmove == sets->turn_shoot) {
        if (!AI_FacesClosely(self, self->enemy)) {
            self->currentmove = sets->draw_turn_back;
            self->state.frame++;
            return;
        }
    } else if (!bitch || self->currentmove != sets->shoot_crouch) {
        if (!bitch && Now() - self->noise_time > 1)
            self->duration = 0;
        if (bitch || (!Crouched(self) && !(self->aiflags & AIFL_MOVING_FIRE))) {
            // The count is compared before it is raised, so one more shot than the limit gets
            // through. With a limit of 3, the calls that find 0, 1, 2 and 3 pass, and the one that
            // finds 4 starts the reload and resets the count.
            bool over = self->duration > static_cast<float>(BurstLimit(kind));
            self->duration += 1;
            if (over) {
                self->duration = 0;
                self->currentmove = sets->reload;
                self->state.frame++;
                return;
            }
        }
    }
    // The flag is up only for the length of this check. The enemy is tested again afterwards
    // because everything below reads it.
    self->aiflags |= AIFL_SHOOTING_CHECK;
    int ready = AI_CheckAttackReady(self);
    self->aiflags &= ~AIFL_SHOOTING_CHECK;
    if (!ready || !self->enemy) {
        self->state.frame++;
        return;
    }
    ShotTaunt(self, kind);
    edict_t* en = self->enemy;
    vec3_t forward, right, start;
    Vec3_AnglesToAxes(self->state.angles, forward, right, nullptr);
    Vec3_MA(self->state.origin, ox, forward, start);
    Vec3_MA(start, oy + 8, right, start);
    start[2] += static_cast<float>(self->eye_height) - 8 + oz;
    // Negative, so the aim trails behind a moving enemy. At skill 0 the lag is 0.1 to 0.5 seconds,
    // or 30 to 150 units for an enemy running at 300 a second. Skill 2 halves it.
    float lag = -0.5f * (0.2f + 0.8f * G_Random()) * (1 - skill->value * 0.25f);
    vec3_t aim, dir;
    Vec3_MA(en->state.origin, lag, en->velocity, aim);
    aim[2] += static_cast<float>(en->eye_height);
    Vec3_Subtract(aim, start, dir);
    float d = Vec3_MakeUnit(dir);
    self->ideal_yaw = static_cast<float>(G_YawOfVector(dir));
    bool moving = (self->aiflags & AIFL_MOVING_FIRE) != 0;
    bool may_rethink = d < self->attack_range && (!bitch || d > 200);
    // Chooses what follows this shot. The bullet still leaves, since its start and direction are
    // already worked out. A rethink comes from a one-in-ten roll two seconds after the last side
    // step, or from an armed enemy facing the shooter.
    if (may_rethink) {
        bool rethink = false;
        if (G_Random() < 0.1f && Now() - self->last_sidestep_time > 2)
            rethink = true;
        else if ((!moving || Now() - self->last_sidestep_time > 2) && AI_FacesClosely(en, self) && EnemyHasGun(en))
            rethink = true;
        if (rethink) {
            // A side-stepping shooter goes over to a fixed shooting set, while a standing one goes
            // through the whole attack choice again.
            if (moving)
                Take(self, bitch ? sets->run_shoot : sets->shoot);
            else
                Cast_PistolAttack(self);
        }
    }
    // The runt uses cal, or 6 when cal is zero. The bitch uses cal as it is, and the remaining
    // types do a fixed 3.
    int damage = kind == CAST_RUNT ? (self->cal ? self->cal : 6) : bitch ? self->cal : 3;
    Cast_FireBullet(self, start, dir, damage, 0, Cast_Spread(300, self->acc), Cast_Spread(500, self->acc),
                    FLASH_PISTOL);
    gi.entity_sound(self, 1, gi.sound_index("weapons/machinegun/machgf1b.wav"), 1, 1, 0);
    // Gunfire keeps the burst going; a second without a shot starts the next one afresh.
    self->noise_time = Now();
}

void DodgeShot(edict_t* self, int side)
{
    if (!self->enemy) {
        Take(self, self->move_stand);
        return;
    }
    if (EndBlockedMove(self))
        return;
    if (Cast_KindOf(self) == CAST_BITCH) {
        if (!Probe(self, 96, 0, 1))
            return;
        self->aiflags |= AIFL_MOVING_FIRE;
        // PistolShot takes the muzzle position from the body angles, so the body is turned to the
        // enemy for the shot and put back afterwards.
        float body = self->state.angles[1];
        self->state.angles[1] = static_cast<float>(G_YawToward(self, self->enemy));
        PistolShot(self, 0, 0, 0);
        self->aiflags &= ~AIFL_MOVING_FIRE;
        // PistolShot has pointed ideal_yaw at the enemy, so it is set square to that line again.
        // With the enemy at yaw 30, side -1 gives -60 and side 1 gives 120 before quantizing. The
        // enemy may have been lost during the shot, hence the test.
        if (self->enemy)
            self->ideal_yaw = Angle_Quantize16(static_cast<float>(G_YawToward(self, self->enemy)) + side * 90.0f);
        self->state.angles[1] = body;
        return;
    }
    if (!Probe(self, 128, 90, side)) {
        AI_EndMove(self);
        return;
    }
    // While this flag is up, PistolShot leaves the burst count alone for these types and takes its
    // moving branch when it rethinks.
    self->aiflags |= AIFL_MOVING_FIRE;
    PistolShot(self, 0, 0, 0);
    self->aiflags &= ~AIFL_MOVING_FIRE;
}

// Damage of an ordinary swing, of the fifth swing and of the low swing. The bitch has no fifth
// swing, so her first two values are equal.
struct melee_damage_t {
    int base, hard5, low;
};
melee_damage_t MeleeDamage(int kind)
{
    switch (kind) {
    case CAST_THUG_SIT: return {10, 20, 30};
    case CAST_BITCH: return {10, 10, 20};
    default: return {8, 16, 24};
    }
}

}  // namespace

// The kind is the type's position counted from Cast_Type(0), which holds only while all types lie
// in one array. A null entity or one without a type gives -1, for which both set lookups return
// null.
int Cast_KindOf(const edict_t* e)
{
    const cast_type_t* t = e ? Cast_TypeOf(e) : nullptr;
    return t ? static_cast<int>(t - &Cast_Type(0)) : -1;
}

// Each point of acc halves the spread: a base of 300 with acc 2 gives 75. Shifting an int by 32 or
// more is undefined, so such values return 0 directly.
int Cast_Spread(int base, int acc)
{
    if (acc <= 0)
        return base;
    return acc >= 32 ? 0 : base >> acc;
}

int Cast_PistolAttack(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const pistol_sets_t* sets = Cast_PistolSets(kind);
    if (!sets || !self->enemy)
        return 0;
    if (kind == CAST_BITCH)
        return BitchAttack(self, sets);
    if (kind == CAST_THUG_SIT)
        return ThugSitAttack(self, sets);
    return RuntThugAttack(self, kind, sets);
}

// Leaves the current set alone for a crouched fighter or a kind without pistol sets. The bitch
// runs while shooting on nine rolls in ten.
void Cast_PistolLongAttack(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const pistol_sets_t* sets = Cast_PistolSets(kind);
    if (!sets || Crouched(self))
        return;
    if (self->state.parts[3].hidden_objects)
        self->currentmove = sets->draw;
    else if (kind == CAST_BITCH)
        self->currentmove = G_Rand() % 10 <= 8 ? sets->run_shoot : sets->shoot;
    else
        self->currentmove = sets->advance_shoot;
}

void Cast_FireRightPistol(edict_t* self) { PistolShot(self, 4, 0, 0); }
void Cast_FireLeftPistol(edict_t* self) { PistolShot(self, -4, 0, 0); }

// The heavy types name the same callback in their dodge sets, so the kind decides here which shot
// is fired. Side -1 is left and 1 is right.
void Cast_DodgeFireLeft(edict_t* self)
{
    if (Cast_HeavySets(Cast_KindOf(self)))
        Cast_HeavyDodgeFire(self, -1);
    else
        DodgeShot(self, -1);
}

void Cast_DodgeFireRight(edict_t* self)
{
    if (Cast_HeavySets(Cast_KindOf(self)))
        Cast_HeavyDodgeFire(self, 1);
    else
        DodgeShot(self, 1);
}

void Cast_ShowWeapons(edict_t* self) { ShowPistols(self); }

void Cast_MeleeBlow(edict_t* self)
{
    int kind = Cast_KindOf(self);
    const pistol_sets_t* sets = Cast_PistolSets(kind);
    if (!sets)
        return;
    melee_damage_t m = MeleeDamage(kind);
    bool low = self->currentmove == sets->melee_low;
    int damage = low ? m.low : self->currentmove == sets->melee[4] ? m.hard5 : m.base;
    if (Now() - self->last_talk_time > 4)
        Voice_SayRandom(self, self->enemy,
                        self->cast_group == CIVILIAN ? VOICE_MALE_GRUNT
                        : kind == CAST_BITCH          ? VOICE_FEMALE_FIGHT
                                                      : VOICE_MALE_FIGHT,
                        5);
    vec3_t forward, right, start;
    Vec3_AnglesToAxes(self->state.angles, forward, right, nullptr);
    Vec3_MA(self->state.origin, 8, right, start);
    start[2] += 16;
    if (low) {
        // The low swing points downwards. The bitch gets a fixed slope, while the others tilt
        // whatever pitch they already have.
        forward[2] = kind == CAST_BITCH ? -0.5f : forward[2] - 0.5f;
        start[2] -= 8;
    }
    // Each point of moral above 4 adds a quarter. A blow of 8 at moral 6 becomes 12, and one of 10
    // at moral 5 becomes 12.5, cut to 12.
    if (self->moral > 4)
        damage = static_cast<int>(static_cast<float>(damage) * (1 + static_cast<float>(self->moral - 4) * 0.25f));
    W_MeleeAttack(self, start, forward, damage, 10, MOD_PIPE);
}

// Runs on the frames before a swing's last blow. When the enemy has moved beyond 48 units, the
// swing is dropped for a lunge.
void Cast_MeleeReach(edict_t* self)
{
    const pistol_sets_t* sets = Cast_PistolSets(Cast_KindOf(self));
    if (sets && sets->lunge && self->enemy && Distance(self, self->enemy) > 48)
        self->currentmove = sets->lunge;
}

// The turning draw leads into the turned shot, which in turn ends in Cast_TurnShootEnd.
void Cast_DrawTurnEnd(edict_t* self)
{
    const pistol_sets_t* sets = Cast_PistolSets(Cast_KindOf(self));
    if (sets)
        Take(self, sets->turn_shoot);
}

void Cast_TurnShootEnd(edict_t* self)
{
    // The ordinary end of a move comes first, as it may choose another set. Only if that leaves
    // the fighter in its stand set does the turn-back play.
    AI_EndMove(self);
    const pistol_sets_t* sets = Cast_PistolSets(Cast_KindOf(self));
    if (sets && self->move_stand && self->currentmove == self->move_stand)
        Take(self, sets->draw_turn_back);
}

void Cast_Backoff(edict_t* self, edict_t* other)
{
    int kind = Cast_KindOf(self);
    bool named = kind == CAST_RUNT && (self->name_index == NAME_RUNT_A || self->name_index == NAME_RUNT_TOLM);
    Voice_SayRandom(self, other, named ? VOICE_NAMED : self->voice_kind == 2 ? VOICE_FEMALE_WARN : VOICE_MALE_SPECIFIC,
                    named ? 4 : 2);
}

G_SAVED_FUNCTION(Cast_FireRightPistol);
G_SAVED_FUNCTION(Cast_FireLeftPistol);
G_SAVED_FUNCTION(Cast_DodgeFireLeft);
G_SAVED_FUNCTION(Cast_DodgeFireRight);
G_SAVED_FUNCTION(Cast_ShowWeapons);
G_SAVED_FUNCTION(Cast_MeleeBlow);
G_SAVED_FUNCTION(Cast_MeleeReach);
G_SAVED_FUNCTION(Cast_DrawTurnEnd);
G_SAVED_FUNCTION(Cast_TurnShootEnd);
G_SAVED_FUNCTION(Cast_PistolAttack);
G_SAVED_FUNCTION(Cast_PistolLongAttack);
G_SAVED_FUNCTION(Cast_Backoff);

// Projectiles: grenades and dynamite that bounce until their fuse, rockets that burst on what
// they touch or when shot down, and the flamethrower's invisible flames that slide along walls
// and burn all around them. The movement physics carries them; these are their callbacks.
#include <cmath>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"
#include "shared/bspfile.h"

namespace {

const vec3_t vec3_origin = {0, 0, 0};
constexpr int SURFACE_STICKY = 0x1000;   // a grenade may stop dead on it
constexpr int EF_GRENADE_TRAIL = 0x20;
constexpr int EF_ROCKET_TRAIL = 0x10;
constexpr unsigned RF_PROJECTILE = 0x2000;
constexpr float FLAME_SPEED = 750.0f;
constexpr float FLAME_LIFE = 0.8f;
constexpr float FLAME_RADIUS = 128.0f;
constexpr float FLAME_BURNS_USER_WITHIN = 32.0f;
// This matches FLAME_SPEED times FLAME_LIFE, 750 * 0.8 = 600 units, so the muzzle trace in
// W_FireFlames looks about as far as an undeflected flame flies. Change the three together.
constexpr float FLAME_REACH = 600.0f;

// A null surface counts as no sky, which W_RocketDie and W_FireBolt rely on when they call a touch
// function without one.
bool IsSky(const cm_surface_t* surface) { return surface && (surface->flags & SURF_SKY); }

// The effect is drawn at point, but who receives it is decided from at, for which the callers pass
// the projectile's own origin. The order of the writes is the message format the client reads. The
// amount has to fit one byte, so a damage of 300 is sent as 255 and a negative one as 0.
void Explosion(int kind, const vec3_t point, const vec3_t dir, int amount, const vec3_t at)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(kind);
    gi.msg_position(point);
    gi.msg_direction(dir);
    gi.msg_byte(amount < 0 ? 0 : amount > 255 ? 255 : amount);
    gi.multicast(at, MC_HEAR);
}

// One pair for all flames together: a scorch left by one flame also holds back another flame that
// bounces close by within half a second.
vec3_t last_scorch_point;
float last_scorch_time;

// A flame scorches wood where it bounces, but not again so soon and so near.
void FlameScorch(const trace_result_t& tr, float near)
{
    if (!tr.surface || !std::strstr(tr.surface->name, "wood"))
        return;
    // Both tests must hold to skip the smoke. A bounce farther away than near smokes at once, and
    // one on the same spot smokes again after half a second.
    if (level.level_time - last_scorch_time < 0.5f && Vec3_Distance(last_scorch_point, tr.endpos) < near)
        return;
    Vec3_Copy(tr.endpos, last_scorch_point);
    last_scorch_time = level.level_time;
    vec3_t point;
    Vec3_MA(tr.endpos, 16.0f, tr.plane.normal, point);
    point[2] -= 12.0f;
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SMOKE_BURST);
    gi.msg_position(point);
    gi.msg_byte(48);
    gi.msg_byte(0);
    gi.multicast(tr.endpos, MC_SEE);
}

// A missile passes its owner and vanishes into the sky; anything else it strikes, and a player
// owner is heard by the impact. False when the touch ends here.
bool StrikesHome(edict_t* self, edict_t* other, const cm_surface_t* surface)
{
    // The missile is left alive here and flies on, whereas in the sky branch below it is already
    // released. A caller cannot tell the two apart, so on false it must return without using self
    // again.
    if (other == self->owner)
        return false;
    if (IsSky(surface)) {
        ED_Release(self);
        return false;
    }
    if (G_IsPlayer(self->owner))
        G_EmitNoise(self->owner, 2);
    return true;
}

// Common start of grenades, rockets and bolts: a point-sized solid body that collides as a shot
// does. The owner set here is what the touch functions compare against to let a missile leave its
// shooter. The body is not linked; the caller does that once the remaining fields are set.
void LaunchBody(edict_t* ent, edict_t* shooter, const vec3_t start, int movetype)
{
    Vec3_Copy(start, ent->state.origin);
    Vec3_Copy(start, ent->state.old_origin);
    ent->movetype = movetype;
    ent->move_mask = MASK_SHOT;
    ent->solid = ENTSOLID_BOX;
    Vec3_Clear(ent->mins);
    Vec3_Clear(ent->maxs);
    ent->owner = shooter;
}

void ThrowExplosive(edict_t* thrower, const vec3_t start, const vec3_t aim, int damage, float speed, float fuse,
                    float radius, bool grenade)
{
    vec3_t forward, right, up;
    W_DirectionAxes(aim, forward, right, up);
    edict_t* g = ED_Alloc();
    LaunchBody(g, thrower, start, ENTMOVE_BOUNCE);
    // The aim is multiplied by speed directly, so it has to be a unit vector for speed to mean
    // units a second. The push of about 200 along up comes on top and gives the throw its arc,
    // whatever the speed.
    Vec3_Scale(aim, speed, g->velocity);
    Vec3_MA(g->velocity, 200.0f + G_CRandom() * 10.0f, up, g->velocity);
    Vec3_MA(g->velocity, G_CRandom() * 10.0f, right, g->velocity);
    // Dynamite gets neither angles nor spin at the throw; it begins to tumble at its first bounce
    // in W_GrenadeTouch.
    if (grenade) {
        Vec3_DirectionToAngles(aim, g->state.angles);
        Vec3_Set(g->angular_velocity, G_Rand() % 2 ? 150.0f : -150.0f, G_CRandom() * 150.0f, 800.0f);
    }
    // Dynamite carries this name too. G_DamageInRadius compares the classname with "grenade" to
    // halve the damage between characters, so a new name here would change that damage.
    g->classname = const_cast<char*>("grenade");
    g->state.model_index =
        gi.model_index(grenade ? "models/weapons/grenade/tris.md2" : "models/props/dynomite/tris.md2");
    g->state.effects = EF_GRENADE_TRAIL;
    g->state.render_flags = g->state.render_flags2 = RF_PROJECTILE;
    g->touch = W_GrenadeTouch;
    // The fuse is the think time alone. W_GrenadeTouch never sets off the charge, and it leaves
    // the think in place even when the grenade sticks.
    g->think = W_GrenadeExplode;
    g->think_time = level.level_time + fuse;
    g->dmg = damage;
    g->radius = radius;
    AI_NoiseAlert(thrower);   // the characters who hear the throw go after it
    gi.link_entity(g);
}

}  // namespace

void W_FireGrenade(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, float speed, float fuse,
                   float radius)
{
    ThrowExplosive(shooter, start, aim, damage, speed, fuse, radius, true);
}

void W_ThrowDynamite(edict_t* thrower, const vec3_t start, const vec3_t aim, int damage, float speed, float fuse,
                     float radius)
{
    ThrowExplosive(thrower, start, aim, damage, speed, fuse, radius, false);
}

void W_GrenadeTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface)
{
    (void)plane;
    // Grenades never go off on contact: they bounce off players and characters silently.
    if (other == self->owner || (other && other->damage_mode != 0))
        return;
    if (IsSky(surface)) {
        ED_Release(self);
        return;
    }
    // Gravity has to go along with both velocities, or the stopped grenade would start to fall
    // again. The fuse keeps running.
    if (surface && (surface->flags & SURFACE_STICKY) && G_CRandom() >= 0.85f) {
        Vec3_Clear(self->velocity);
        Vec3_Clear(self->angular_velocity);
        self->gravity_scale = 0.0f;
        return;
    }
    for (int i = 0; i < 3; i++)
        self->angular_velocity[i] = G_CRandom() * 1000.0f;
    // Two separate rolls give each sound about a third: 33 of 100 values pick the first, 51 of 100
    // of the remaining 67 make 34 for the second, and 33 are left for the last.
    const char* sound = G_Rand() % 100 >= 67 ? "weapons/grenade_launcher/grenade bounce1.wav"
                        : G_Rand() % 100 < 51 ? "weapons/grenade_launcher/grenade bounce3.wav"
                                              : "weapons/grenade_launcher/grenade bounce2.wav";
    gi.entity_sound(self, CHAN_VOICE, gi.sound_index(sound), 1.0f, 1.0f, 0.0f);
    AI_NoiseAlert(self);
}

// Runs as the think when the fuse ends. No entity is passed as the one to ignore, so the thrower
// is not spared by the blast. The entity is released last because the damage and the effect still
// read its origin, owner and damage.
void W_GrenadeExplode(edict_t* self)
{
    if (G_IsPlayer(self->owner))
        G_EmitNoise(self->owner, 2);
    G_DamageInRadius(self, self->owner, static_cast<float>(self->dmg), nullptr, self->radius, KILL_GRENADE_SPLASH);
    vec3_t point;
    // Steps back along the flight by 0.02 seconds of travel, 12 units at a speed of 600, so that
    // the effect does not sit in the surface just reached. If something solid lies on that short
    // way, the origin itself is used. A resting grenade has no velocity, so the point is the
    // origin already and needs no trace.
    Vec3_MA(self->state.origin, -0.02f, self->velocity, point);
    if (!Vec3_Equal(self->velocity, vec3_origin)) {
        trace_result_t tr = G_ShotTrace(self->state.origin, nullptr, nullptr, point, self, MASK_SOLID);
        if (tr.fraction < 1.0f)
            Vec3_Copy(self->state.origin, point);
    }
    const vec3_t straight_up = {0, 0, 1};
    int kind = (gi.point_contents(point) & MASK_LIQUID) ? TE_BIG_EXPLOSION_B : TE_HUGE_EXPLOSION;
    Explosion(kind, point, straight_up, self->dmg, self->state.origin);
    ED_Release(self);
}

void W_FireRocket(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float radius,
                  int area_damage)
{
    edict_t* r = ED_Alloc();
    LaunchBody(r, shooter, start, ENTMOVE_MISSILE);
    Vec3_Copy(aim, r->move_dir);
    Vec3_DirectionToAngles(aim, r->state.angles);
    Vec3_Scale(aim, static_cast<float>(speed), r->velocity);
    r->classname = const_cast<char*>("rocket");
    r->state.model_index = gi.model_index("models/weapons/shella/tris.md2");
    r->state.effects = EF_ROCKET_TRAIL;
    r->state.render_flags2 = RF_PROJECTILE;
    // Health, damage_mode and die together make the rocket a target: ten points of damage bring it
    // down, and W_RocketDie then bursts it in the air.
    r->health = 10;
    r->damage_mode = 1;
    r->die = W_RocketDie;
    r->touch = W_RocketTouch;
    // The division below is between integers and drops the remainder: a speed of 3000 gives 2
    // seconds, not 2.67. A speed above 8000 gives 0, as does the branch that guards against
    // dividing by zero.
    r->think = W_RocketExpire;
    // The lifetime in whole seconds: 8 at the bazooka's 900 units a second.
    r->think_time = level.level_time + static_cast<float>(speed > 0 ? 8000 / speed : 0);
    // The direct hit and the blast have separate amounts: dmg goes to the entity struck,
    // radius_dmg to those around it.
    r->dmg = damage;
    r->radius_dmg = area_damage;
    r->radius = radius;
    G_EmitNoise(shooter, 1);
    if (G_IsPlayer(shooter))
        AI_WarnOfShot(shooter, r->state.origin, aim, static_cast<float>(speed));
    gi.link_entity(r);
}

// The end of a rocket's or a bolt's flight.
void W_RocketExpire(edict_t* self) { ED_Release(self); }

// Reached from the physics with a real contact, and from W_RocketDie with the rocket itself as
// other and no plane or surface. The tests against self below serve that second case.
void W_RocketTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface)
{
    if (!StrikesHome(self, other, surface))
        return;
    vec3_t point;
    Vec3_MA(self->state.origin, -0.02f, self->velocity, point);
    bool hurt = other && other->damage_mode != 0;
    if (hurt && other != self)
        G_ApplyDamage(other, self, self->owner, self->velocity, self->state.origin,
                      plane ? plane->normal : vec3_origin, self->dmg, self->dmg, 0, KILL_ROCKET);
    // The entity struck is passed as the one to ignore, so it does not take the blast on top of
    // the direct hit.
    G_DamageInRadius(self, self->owner, static_cast<float>(self->radius_dmg), other, self->radius, KILL_ROCKET_SPLASH);
    vec3_t dir = {0, 0, 0};
    // The effect points away from a damaged victim's origin, or along the normal of a plain wall.
    // For a rocket shot down neither branch applies and the direction stays zero.
    if ((hurt || !plane) && other && other != self) {
        Vec3_Subtract(self->state.origin, other->state.origin, dir);
        Vec3_UnitCopy(dir, dir);
    } else if (plane) {
        Vec3_Copy(plane->normal, dir);
    }
    int kind = (gi.point_contents(point) & MASK_LIQUID) ? TE_BIG_EXPLOSION_B : TE_BIG_EXPLOSION;
    Explosion(kind, point, dir, self->dmg / 2, self->state.origin);
    ED_Release(self);
}

void W_RocketDie(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object)
{
    (void)inflictor, (void)attacker, (void)damage, (void)point, (void)part, (void)object;
    // Must come before the burst. BlastPoints skips an entity without damage_mode, so if this
    // blast sets off another rocket nearby, that one's blast cannot hit this rocket and enter here
    // again.
    self->damage_mode = 0;
    W_RocketTouch(self, self, nullptr, nullptr);
}

// The muzzle position is written to start for the caller, except under water, where the function
// returns with start untouched. Then either the fire strikes back at a nozzle held against
// something, or a flame entity is launched that W_FlameThink carries from there.
void W_FireFlames(edict_t* shooter, vec3_t start, const vec3_t aim, int damage, int kick, int cause)
{
    if (shooter->water_level >= 2)
        return;
    vec3_t forward, right, up, p;
    W_DirectionAxes(aim, forward, right, up);
    // On a level aim the steps add up to a muzzle 24 units ahead, 7 to the right and 32.5 - 5.5 +
    // 8 = 35 above the shooter's origin. The flame itself starts from p again, at 10 to the right
    // and 23 up.
    Vec3_Copy(shooter->state.origin, p);
    p[2] -= 32.0f;
    Vec3_MA(p, 24.0f, aim, p);
    Vec3_MA(p, 7.0f, right, p);
    p[2] += 64.5f;
    Vec3_MA(p, -5.5f, up, p);
    Vec3_MA(p, 8.0f, up, start);

    const vec3_t small_mins = {-2, -2, -4}, small_maxs = {2, 2, 4};
    vec3_t far_end;
    Vec3_MA(start, FLAME_REACH, forward, far_end);
    trace_result_t tr = G_ShotTrace(start, small_mins, small_maxs, far_end, shooter, MASK_SOLID);
    G_EmitNoise(shooter, 1);

    // A trace that starts in something solid, or ends within 32 units, burns both the entity
    // struck and the shooter, and no flame is made. Characters are exempt, so one standing close
    // to a wall does not set itself alight.
    if (!G_IsCharacter(shooter) && (tr.startsolid || Vec3_Distance(start, tr.endpos) < FLAME_BURNS_USER_WITHIN)) {
        const int flags = DMGF_NO_ARMOUR | DMGF_NO_KNOCKBACK;
        if (tr.ent && tr.ent->damage_mode != 0 && tr.ent != shooter)
            G_ApplyDamage(tr.ent, shooter, shooter, aim, shooter->state.origin, vec3_origin, damage, kick, flags,
                          cause);
        G_ApplyDamage(shooter, shooter, shooter, aim, shooter->state.origin, vec3_origin, damage, kick, flags,
                      cause);
        gi.entity_sound(shooter, CHAN_BODY, gi.sound_index("world/fire.wav"), 1.0f, 1.0f, 0.0f);
        return;
    }

    edict_t* f = ED_Alloc();
    Vec3_MA(p, -4.0f, up, f->state.origin);
    Vec3_MA(f->state.origin, 3.0f, right, f->state.origin);
    Vec3_Scale(aim, FLAME_SPEED, f->velocity);
    Vec3_Copy(aim, f->move_dir);
    const vec3_t flame_mins = {-16, -16, 0}, flame_maxs = {16, 16, 24};
    vec3_t ahead;
    // The flame begins up to 0.14 * 750 = 105 units ahead of the muzzle. The way is swept with the
    // flame's own box, so a wall in between stops it there.
    Vec3_MA(f->state.origin, 0.14f, f->velocity, ahead);
    trace_result_t push = G_ShotTrace(f->state.origin, flame_mins, flame_maxs, ahead, shooter, MASK_SOLID);
    Vec3_Copy(push.endpos, f->state.origin);
    f->dmg = damage;
    f->owner = shooter;
    Vec3_Copy(f->state.origin, f->state.old_origin);
    // The flame gets no model, touch or link here. Its think does the moving and burning each
    // frame until stamp_time.
    f->think = W_FlameThink;
    f->think_time = level.level_time + FRAMETIME;
    f->stamp_time = level.level_time + FLAME_LIFE;

    // The flame has by now been pushed well ahead, so an enemy within 64 units may already be
    // behind it. It takes 2 points directly instead.
    if (G_IsCharacter(shooter) && shooter->enemy &&
        Vec3_Distance(shooter->state.origin, shooter->enemy->state.origin) < 64.0f)
        G_ApplyDamage(shooter->enemy, shooter, shooter, aim, shooter->enemy->state.origin, vec3_origin, 2, kick,
                      DMGF_NO_ARMOUR | DMGF_NO_KNOCKBACK, cause);
}

// Moves the flame by one frame. It expects move_dir to be the unit direction of the velocity,
// since the steps through a permeable brush follow it, and therefore renews it after each
// deflection. The trace is a parameter, so a caller can supply another one than G_ShotTrace.
void W_FlameMove(edict_t* self, flame_trace_fn trace, float scorch_spacing)
{
    const vec3_t flame_mins = {-16, -16, 0}, flame_maxs = {16, 16, 24};
    Vec3_Copy(self->state.origin, self->state.old_origin);
    vec3_t next;
    Vec3_MA(self->state.origin, FRAMETIME, self->velocity, next);
    trace_result_t tr = trace(self->state.old_origin, flame_mins, flame_maxs, next, nullptr, MASK_SOLID);
    // The full step is taken first; a deflection below replaces it. A flame that passes through a
    // brush keeps this position.
    Vec3_Copy(next, self->state.origin);
    if (tr.fraction < 1.0f) {
        bool passes = false;
        if (tr.contents & 0x80) {
            // Through a shot-permeable brush: step on until clear or this frame's way is used.
            float speed = std::sqrt(Vec3_Dot(self->velocity, self->velocity));
            // The distance still to go this frame: with a fraction of 0.25 three quarters of the
            // way are left, and from inside a brush the whole of it. Each turn of the loop uses up
            // 4 units, so 30 units end it after 8 turns at the latest.
            float left = FRAMETIME * speed * (tr.startsolid ? 1.0f : 1.0f - tr.fraction);
            vec3_t from;
            Vec3_Copy(tr.endpos, from);
            for (;;) {
                Vec3_MA(from, 4.0f, self->move_dir, from);
                left -= 4.0f;
                trace_result_t again = trace(from, flame_mins, flame_maxs, next, nullptr, MASK_SOLID);
                if (left <= 0.0f || !(again.startsolid && (again.contents & 0x80))) {
                    passes = true;
                    break;
                }
            }
        }
        if (!passes) {
            G_DeflectVelocity(self->velocity, tr.plane.normal, self->velocity, 1.5f);
            // Four units off the wall, so that the next frame's trace does not begin in it.
            Vec3_MA(tr.endpos, 4.0f, tr.plane.normal, self->state.origin);
            Vec3_UnitCopy(self->velocity, self->move_dir);
            // Speed is halved at the first bounce only; later ones just deflect the flame.
            if (!self->bounced) {
                self->bounced = 1;
                Vec3_Scale(self->velocity, 0.5f, self->velocity);
            }
            FlameScorch(tr, scorch_spacing);
        }
    }
}

void W_FlameThink(edict_t* self)
{
    // Moves before it burns, so the damage is centred on the new place. The spacing between
    // scorches is 32 units, or 64 when deathmatch is 1.
    W_FlameMove(self, G_ShotTrace, 32.0f * (deathmatch->value + 1.0f));
    float damage = static_cast<float>(self->dmg) * (deathmatch->value != 0 ? 3.0f : 1.0f);
    G_DamageInRadius(self, self->owner, damage, nullptr, FLAME_RADIUS, KILL_FLAMETHROWER);
    if (level.level_time < self->stamp_time)
        self->think_time = level.level_time + FRAMETIME;
    else
        ED_Release(self);
}

void W_FireBolt(edict_t* shooter, const vec3_t start, const vec3_t dir, int damage, int speed, int effects,
                int target_bolt)
{
    vec3_t aim;
    // Unlike the grenade and rocket functions, this one accepts a direction of any length.
    Vec3_UnitCopy(dir, aim);
    edict_t* b = ED_Alloc();
    LaunchBody(b, shooter, start, ENTMOVE_MISSILE);
    b->server_flags |= SVFLAG_CORPSE;
    Vec3_DirectionToAngles(aim, b->state.angles);
    Vec3_Scale(aim, static_cast<float>(speed), b->velocity);
    b->state.effects |= effects;
    b->state.model_index = gi.model_index("models/objects/laser/tris.md2");
    b->state.sound = gi.sound_index("misc/lasfly.wav");
    b->classname = const_cast<char*>("bolt");
    b->spawnflags = target_bolt ? 1 : 0;
    b->touch = W_BoltTouch;
    b->think = W_RocketExpire;
    b->think_time = level.level_time + 2.0f;
    b->dmg = damage;
    gi.link_entity(b);
    if (G_IsPlayer(shooter))
        AI_WarnOfShot(shooter, start, aim, static_cast<float>(speed));
    // A muzzle inside a wall strikes that wall at once.
    trace_result_t tr = G_ShotTrace(shooter->state.origin, nullptr, nullptr, b->state.origin, b, MASK_SHOT);
    if (tr.fraction < 1.0f) {
        // Drawn back 10 units so that the hit shows on the near side. The touch is called by hand
        // with no plane or surface, and the world stands in when the trace names no entity. It may
        // release the bolt, so nothing may use b after it.
        Vec3_MA(b->state.origin, -10.0f, aim, b->state.origin);
        b->touch(b, tr.ent ? tr.ent : g_edicts, nullptr, nullptr);
    }
}

void W_BoltTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface)
{
    if (!StrikesHome(self, other, surface))
        return;
    // A bolt that struck at the muzzle has no plane; the zero vector then serves as the normal for
    // both the damage and the effect.
    const float* normal = plane ? plane->normal : vec3_origin;
    if (other && other->damage_mode != 0) {
        G_ApplyDamage(other, self, self->owner, self->velocity, self->state.origin, normal, self->dmg, 1, 0x4,
                      KILL_TARGET_BOLT);
    } else {
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_BLASTER_HIT);
        gi.msg_position(self->state.origin);
        gi.msg_direction(normal);
        gi.multicast(self->state.origin, MC_SEE);
    }
    ED_Release(self);
}

// The callbacks that this code stores in touch, think or die are registered here, so that a saved
// entity can hold them. A new callback needs its own entry.
G_SAVED_FUNCTION(W_BoltTouch);
G_SAVED_FUNCTION(W_GrenadeTouch);
G_SAVED_FUNCTION(W_GrenadeExplode);
G_SAVED_FUNCTION(W_RocketTouch);
G_SAVED_FUNCTION(W_RocketDie);
G_SAVED_FUNCTION(W_RocketExpire);
G_SAVED_FUNCTION(W_FlameThink);

// Whole bodies and objects coming apart: the gib burst message, the gib velocity, the blood spray and
// wall splats of a gibbed body and the gib head it becomes; debris chunks and their fade; the
// explosion that ends a destroyed object; the breakable brush and the loose gibs of the map.
#include <cstring>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "shared/bspfile.h"

namespace {

// At most six marks are left, one per pass, and each pass may trace up to four times, so a gibbed
// body costs no more than 24 traces.
constexpr int SPLAT_PASSES = 6;
constexpr int SPLAT_TRIES = 4;

}  // namespace

// The order of the writes is the layout of the message, so the four bytes must stay last and in
// sequence. The multicast ends the message and sends it to clients that can see the origin.
void G_GibBurst(const vec3_t origin, const vec3_t dir, int byte1, int byte2, int byte3, int byte4)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_GIB_BURST);
    gi.msg_position(origin);
    gi.msg_direction(dir);
    gi.msg_byte(byte1);
    gi.msg_byte(byte2);
    gi.msg_byte(byte3);
    gi.msg_byte(byte4);
    gi.multicast(origin, MC_SEE);
}

// With G_Random in 0 to 1, the upward part is 200 to 600 before scaling, so gibs start out rising.
// Damage below 50 scales that to 140 to 420, and 50 or more to 240 to 720.
void G_GibVelocity(int damage, vec3_t out)
{
    out[0] = G_CRandom() * 300.0f;
    out[1] = G_CRandom() * 300.0f;
    out[2] = G_Random() * 400.0f + 200.0f;
    Vec3_Scale(out, damage < 50 ? 0.7f : 1.2f, out);
}

// The entity is reused in place, so pointers to the body stay valid and now see the head. The
// model, box, solidity and movement all change here, which is why the link comes last.
void G_BecomeGibHead(edict_t* body, int damage)
{
    body->state.skin = 0;
    // The old body's parts must go before the new model is set, or they would still describe
    // pieces that the gib model does not have.
    body->state.part_count = 0;
    for (mdxpart_t& part : body->state.parts)
        part = {};
    body->state.frame = 0;
    body->state.origin[2] += 32.0f;
    gi.set_model(body, "models/props/gibs/gib3.mdx");
    Vec3_Set(body->mins, -16, -16, 0);
    Vec3_Set(body->maxs, 16, 16, 16);
    body->flags |= ENTFLAG_KILLED;
    body->damage_mode = 0;
    body->solid = ENTSOLID_NONE;
    body->state.sound = 0;
    body->movetype = ENTMOVE_BOUNCE;
    vec3_t v;
    G_GibVelocity(damage, v);
    // The throw is added to the velocity the body already had, so a body killed in motion keeps
    // its momentum.
    Vec3_Add(body->velocity, v, body->velocity);
    if (body->client_record) {
        body->client_record->anim_priority = 6;
        body->client_record->anim_end = 0;
    } else {
        // A body without a client record may still have a think function written for its living
        // form. Clearing it and its time keeps that from running on the head.
        body->think = nullptr;
        body->think_time = 0;
    }
    gi.link_entity(body);
}

// Needs a valid inflictor, whose velocity and origin are read without a null test. The ragdoll
// call comes first because the direction, the burst and the splat traces all start from the body's
// origin.
void G_GibBody(edict_t* body, edict_t* inflictor, float damage)
{
    bool centred = G_RagdollCentreOrigin(body);
    body->burn_level = 0;
    vec3_t dir;
    // A moving inflictor that is no client, such as a projectile, lends its own direction of
    // travel. In the other cases, including a body whose ragdoll call returned true, the spray
    // points from the inflictor to the body.
    bool moving = inflictor->velocity[0] || inflictor->velocity[1] || inflictor->velocity[2];
    if (!centred && !inflictor->client_record && moving)
        Vec3_Copy(inflictor->velocity, dir);
    else
        Vec3_Subtract(body->state.origin, inflictor->state.origin, dir);
    Vec3_MakeUnit(dir);

    // Twice the damage, capped at 128 so that it fits the message byte: 40 damage sends 80, and 64
    // or more sends 128.
    int spray = static_cast<int>(2.0f * damage);
    G_GibBurst(body->state.origin, dir, 16, spray > 128 ? 128 : spray, 16, 100);

    for (int pass = 0; pass < SPLAT_PASSES; pass++) {
        vec3_t v;
        G_GibVelocity(static_cast<int>(damage), v);
        for (int attempt = 0; attempt < SPLAT_TRIES; attempt++) {
            float k = G_Random() * 4.0f + 1.0f;
            // The sideways part stays the same over a pass while the height changes on each try.
            // With v[2] at 300, a random 0.5 and k at 3, the end lies 300 - 450 = -150 units from
            // the body, so it falls below it.
            vec3_t end = {body->state.origin[0] + v[0], body->state.origin[1] + v[1],
                          body->state.origin[2] + v[2] - G_Random() * v[2] * k};
            trace_result_t tr = gi.trace(body->state.origin, nullptr, nullptr, end, body, MASK_SOLID);
            // Marks go on the world only, which is the first entity in g_edicts. A trace that hits
            // nothing, another entity or sky uses up the try.
            if (tr.fraction >= 1.0f || tr.ent != g_edicts || (tr.surface && (tr.surface->flags & SURF_SKY)))
                continue;
            // The value runs from 1.5 * 16 = 24 up to about 6.5 * 16 = 104, so the cast to a byte
            // loses nothing but the fraction.
            int size = static_cast<byte>(static_cast<int>((G_Random() * 5.0f + 1.5f) * 16.0f));
            // The first mark accepted ends the pass. A refused one leaves the remaining tries to
            // look for another spot.
            if (G_MarkWorldSurface(MARK_BLOOD, size, size, tr.ent, tr.endpos, tr.plane.normal))
                break;
        }
    }
    // A client's body is not turned into a head here; it only loses its damage_mode below.
    if (!body->client_record)
        G_BecomeGibHead(body, static_cast<int>(damage));
    body->damage_mode = 0;
}

// ---------------------------------------------------------------------------------------
// Debris and explosions

namespace {

// Counted in thinks of one FRAMETIME each. G_FadeStep releases on the think that finds the counter
// at zero, so a count of 20 lasts for 20 thinks and goes on the 21st.
constexpr int DEBRIS_THINKS = 20;
constexpr int DEBRIS_HIGH_THINKS = 40;
// The fade starts at 1 and gains 17 a think: 18, 35 and so on to 239 after fourteen steps. The
// fifteenth would give 256 and is held at 255.
constexpr int DEBRIS_FADE_STEP = 17;
constexpr float EXPLOSION_SOUND_LIFE = 5.0f;
const vec3_t up = {0, 0, 1};

// Allocates one bouncing chunk that looks after its own end through Debris_Fade. The spread sets
// both the sideways range and the mean rise, so a larger one throws chunks wider and higher.
void ThrowDebris(edict_t* source, const char* model, float speed, const vec3_t origin, float spread,
                 int thinks)
{
    edict_t* chunk = ED_Alloc();
    Vec3_Copy(origin, chunk->state.origin);
    gi.set_model(chunk, model);
    vec3_t v = {G_CRandom() * spread, G_CRandom() * spread, 0};
    // The rise is the spread give or take 50: 0 to 100 for a spread of 50, and 100 to 200 for 150.
    // Speed then scales the whole vector before the source's velocity is added.
    v[2] = G_CRandom() * 50.0f + spread;
    Vec3_MA(source->velocity, speed, v, chunk->velocity);
    chunk->movetype = ENTMOVE_BOUNCE;
    chunk->solid = ENTSOLID_NONE;
    chunk->angular_velocity[0] = G_Random() * 600.0f;
    // Masking gives 0 to 15, so this spin is a whole number from -8 to 7, far slower than the
    // other two axes.
    chunk->angular_velocity[1] = static_cast<float>((G_Rand() & 15) - 8);
    chunk->angular_velocity[2] = G_Random() * 600.0f;
    chunk->classname = const_cast<char*>("debris");
    chunk->state.frame = 0;
    chunk->flags = 0;
    chunk->damage_mode = 1;
    // With damage_mode set, a chunk that is destroyed before its time is released at once instead
    // of fading.
    chunk->die = Debris_Die;
    chunk->state.render_flags2 |= RF2_SHADOW;
    chunk->frame_countdown = thinks;
    chunk->think = Debris_Fade;
    chunk->think_time = level.level_time + FRAMETIME;
    gi.link_entity(chunk);
}

}  // namespace

// Returns false once the entity has been released, after which the caller must not touch it or a
// countdown stored in it. On true, the next think has already been set.
bool G_FadeStep(edict_t* ent, int32_t* countdown, int fade_from, int step)
{
    // The test uses the value before the decrement. A countdown of 1 becomes 0 and lives for one
    // more think; the call that finds 0 releases the entity.
    if ((*countdown)-- <= 0) {
        ent->think_time = 0;
        ED_Release(ent);
        return false;
    }
    if (*countdown <= fade_from) {
        // The equality is met once, on the way down, so the countdown has to start above fade_from
        // for the fading flag to be set. The same call goes on to add the first step to the 1.
        if (*countdown == fade_from) {
            ent->state.render_flags2 |= RF2_FADING;
            ent->state.effects = 1;
        }
        // From here on effects holds the fade level, not flag bits, so it is clamped to 255.
        ent->state.effects = ent->state.effects + step > 255 ? 255 : ent->state.effects + step;
    }
    ent->think_time = level.level_time + FRAMETIME;
    return true;
}

void Debris_Die(edict_t* self, edict_t*, edict_t*, int, float*, int, int) { ED_Release(self); }

// The result can be ignored because nothing follows the call that would use the entity.
void Debris_Fade(edict_t* self) { G_FadeStep(self, &self->frame_countdown, DEBRIS_FADE_FROM, DEBRIS_FADE_STEP); }

void G_SpawnDebris(edict_t* source, const char* model, float speed, const vec3_t origin)
{
    ThrowDebris(source, model, speed, origin, 50.0f, DEBRIS_THINKS);
}

// Wider, higher and longer lived than G_SpawnDebris: sideways up to 150, a rise of 100 to 200
// before speed is applied, and 40 thinks instead of 20.
void G_SpawnDebrisHigh(edict_t* source, const char* model, float speed, const vec3_t origin)
{
    ThrowDebris(source, model, speed, origin, 150.0f, DEBRIS_HIGH_THINKS);
}

void G_ExplosionEffect(const vec3_t at, int dmg, int fxdensity)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_EXPLOSION_DEBRIS);
    gi.msg_position(at);
    gi.msg_direction(up);
    // Halving lets damage up to 511 fit into one byte; 200 is sent as 100.
    gi.msg_byte(dmg / 2);
    gi.msg_byte(fxdensity);
    gi.multicast(at, MC_SEE);
}

// The sound gets an entity of its own because the exploding one is usually released right after.
// The carrier releases itself five seconds later.
void G_ExplosionSound(const vec3_t at)
{
    edict_t* noise = ED_Alloc();
    noise->classname = const_cast<char*>("explosion_sound");
    Vec3_Copy(at, noise->state.origin);
    gi.link_entity(noise);
    gi.entity_sound(noise, CHAN_VOICE, gi.sound_index("world/explosion1.wav"), 1, 1, 0);
    noise->think = ED_Release;
    noise->think_time = level.level_time + EXPLOSION_SOUND_LIFE;
}

void G_ExplodeAndFree(edict_t* ent)
{
    // An entity can already have been released by the time this is reached, for instance by
    // targets fired just before, so a second call does nothing.
    if (!ent->in_use)
        return;
    // A rat dies its own way and frees itself.
    if (ent->classname && std::strcmp(ent->classname, "props_rat") == 0) {
        if (ent->die)
            ent->die(ent, nullptr, nullptr, 0, nullptr, 0, 0);
        return;
    }
    // The effect and the sound read the origin, dmg and fxdensity, so the release has to come
    // last.
    G_ExplosionEffect(ent->state.origin, ent->dmg, ent->fxdensity);
    G_ExplosionSound(ent->state.origin);
    ED_Release(ent);
}

// Chunks hold both functions, one in die and one in think, and the loose gibs hold Debris_Die, so
// a saved game must be able to name them.
G_SAVED_FUNCTION(Debris_Die);
G_SAVED_FUNCTION(Debris_Fade);

// ---------------------------------------------------------------------------------------
// Breakable brushes

namespace {

enum : int32_t {
    EXPLOSIVE_TRIGGER_SPAWN = 1,
    EXPLOSIVE_ANIMATED = 2,
    EXPLOSIVE_ANIMATED_FAST = 4,
    EXPLOSIVE_SHADOW = 8,
};

struct chunk_models_t {
    const char* type;
    const char* big;
    const char* small;
};
// The first row also serves brushes that give no type, so glass has to stay on top.
const chunk_models_t chunk_models[] = {
    {"glass", "models/props/glass/glass1.md2", "models/props/glass/glass2.md2"},
    {"wood", "models/props/wood/wood1.md2", "models/props/wood/wood2.md2"},
    {"metal", "models/props/metal/metal1.md2", "models/props/metal/metal2.md2"},
};

// No type means glass, while a type that is not in the table gives null, and the brush then breaks
// without chunks.
const chunk_models_t* ChunkModels(const char* type)
{
    if (!type)
        return &chunk_models[0];
    for (const chunk_models_t& c : chunk_models)
        if (std::strcmp(c.type, type) == 0)
            return &c;
    return nullptr;
}

// Runs once, since it clears use. The brush turns solid before G_KillOccupants, so whatever stands
// inside it is dealt with before it is linked as an obstacle.
void explosive_appear(edict_t* self, edict_t*, edict_t*)
{
    self->server_flags &= ~SVFLAG_NOT_SENT;
    self->solid = ENTSOLID_BRUSH;
    self->use = nullptr;
    G_KillOccupants(self);
    gi.link_entity(self);
}

void explosive_shatter_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    explosive_shatter(self, self, activator);
}

// Only a burning character sets the brush off by touch, and this works even for brushes that take
// no damage.
void explosive_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (G_IsCharacter(other) && other->burn_level > 0)
        explosive_shatter(self, self, other);
}

void explosive_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int, float*, int, int)
{
    explosive_shatter(self, inflictor, attacker);
}

// Loose gibs lying about the map.
void LooseGib(edict_t* ent, const char* model)
{
    gi.set_model(ent, model);
    // Bits are added to effects here, unlike in the debris fade, which writes a level into the
    // same field.
    ent->state.effects |= 2;
    ent->server_flags |= SVFLAG_CHARACTER;
    ent->solid = ENTSOLID_NONE;
    ent->damage_mode = 1;
    ent->die = Debris_Die;
    ent->movetype = ENTMOVE_FALL;
    ent->dead_state = DEAD;
    for (float& a : ent->angular_velocity)
        a = G_Random() * 200.0f;
    ent->think = ED_Release;
    ent->think_time = level.level_time + 30.0f;
    gi.link_entity(ent);
}

}  // namespace

// Outside deathmatch props are allowed whatever the other settings say. In deathmatch both
// dm_props and props must be non-zero, and each counts as 1 by default.
bool G_PropsAllowed()
{
    if (!deathmatch || !deathmatch->value)
        return true;
    return G_CvarValue("dm_props", "1") != 0 && G_CvarValue("props", "1") != 0;
}

// Throws the chunks, fires the targets and releases the brush, so self is gone when this returns.
// A null attacker makes no noise, and a null inflictor gives the chunks no push.
void explosive_shatter(edict_t* self, edict_t* inflictor, edict_t* attacker)
{
    if (attacker)
        G_EmitNoise(attacker, 1);
    vec3_t half, centre;
    Vec3_Scale(self->size, 0.5f, half);
    // The centre comes from the world box because a brush's own origin need not lie inside it.
    // Storing it in the origin places the blast and the later explosion there.
    Vec3_Add(self->world_box_min, half, centre);
    Vec3_Copy(centre, self->state.origin);
    // Cleared before the radius damage, so that the brush's own blast does not bring it back here
    // through explosive_die.
    self->damage_mode = 0;
    if (self->dmg)
        G_DamageInRadius(self, attacker, static_cast<float>(self->dmg), nullptr,
                         static_cast<float>(self->dmg + 40), KILL_EXPLOSIVE);

    vec3_t dir;
    // If the brush is its own inflictor, its origin has just become the centre, so the difference
    // is zero, as with no inflictor. Otherwise the push points away from the inflictor.
    Vec3_Subtract(centre, inflictor ? inflictor->state.origin : centre, dir);
    Vec3_MakeUnit(dir);
    Vec3_Scale(dir, 250.0f, self->velocity);
    vec3_t spread;
    // A quarter of the size each way keeps the starting points of the chunks within the middle
    // half of the brush.
    Vec3_Scale(half, 0.5f, spread);

    int big = 0, small = 3;
    // Mass sets the counts by whole division: 250 gives 2 big and 10 small chunks, and 900 or more
    // gives the caps of 8 and 16. With no mass there are 3 small ones and no big ones.
    if (self->mass) {
        big = self->mass < 100 ? 0 : self->mass / 100 > 8 ? 8 : self->mass / 100;
        small = self->mass / 25 > 16 ? 16 : self->mass / 25;
    }
    if (const chunk_models_t* models = ChunkModels(self->type)) {
        auto throw_chunks = [&](int n, const char* model, float speed) {
            for (int i = 0; i < n; i++) {
                vec3_t at;
                for (int k = 0; k < 3; k++)
                    at[k] = centre[k] + G_CRandom() * spread[k];
                G_SpawnDebris(self, model, speed, at);
            }
        };
        throw_chunks(big, models->big, 1.0f);
        throw_chunks(small, models->small, 2.0f);
    }
    // Targets fire while the brush still exists, because its fields are read for it. The release
    // must follow.
    G_FireTargets(self, attacker);
    if (self->dmg)
        G_ExplodeAndFree(self);
    else
        ED_Release(self);
}

// The die callback is the mark of a breakable brush. One that shatters only on use never receives
// it, so this returns false for it.
bool G_IsBreakable(const edict_t* ent) { return ent->die == explosive_die; }

void func_explosive(edict_t* ent)
{
    // A missing model is logged, while props that are switched off go silently. In both cases the
    // entity is released.
    if (!G_PropsAllowed() || !ent->model) {
        if (!ent->model)
            gi.game_log("func_explosive without a model at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    ent->movetype = ENTMOVE_PUSHER;
    if (ent->spawnflags & EXPLOSIVE_SHADOW)
        ent->state.render_flags2 |= 0x200;
    gi.model_index("models/props/glass/glass1.md2");
    gi.model_index("models/props/glass/glass2.md2");
    gi.set_model(ent, ent->model);
    // Appearing on trigger wins over the targetname: such a brush starts hidden, and its first use
    // shows it rather than breaking it.
    if (ent->spawnflags & EXPLOSIVE_TRIGGER_SPAWN) {
        ent->server_flags |= SVFLAG_NOT_SENT;
        ent->solid = ENTSOLID_NONE;
        ent->use = explosive_appear;
    } else {
        ent->solid = ENTSOLID_BRUSH;
        if (ent->targetname)
            ent->use = explosive_shatter_on_use;
    }
    if (ent->spawnflags & EXPLOSIVE_ANIMATED)
        ent->state.effects |= EF_ANIM_ALL;
    if (ent->spawnflags & EXPLOSIVE_ANIMATED_FAST)
        ent->state.effects |= EF_ANIM_FAST;
    // A visible brush with a targetname waits for its trigger and takes no damage. The others can
    // be shot, with 100 health if the map gives none.
    if (ent->use != explosive_shatter_on_use) {
        if (!ent->health)
            ent->health = 100;
        ent->damage_mode = 1;
        ent->die = explosive_die;
    }
    ent->touch = explosive_touch;
    gi.link_entity(ent);
}

void misc_gib_arm(edict_t* ent) { LooseGib(ent, "models/objects/gibs/arm/tris.md2"); }
void misc_gib_head(edict_t* ent) { LooseGib(ent, "models/objects/gibs/head/tris.md2"); }
void misc_gib_leg(edict_t* ent) { LooseGib(ent, "models/objects/gibs/leg/tris.md2"); }

G_SAVED_FUNCTION(explosive_appear);
G_SAVED_FUNCTION(explosive_shatter_on_use);
G_SAVED_FUNCTION(explosive_touch);
G_SAVED_FUNCTION(explosive_die);

// ---------------------------------------------------------------------------------------
// Callbacks only older saved games install

namespace {

constexpr int LANDED_GIB_FRAMES = 10;

// Chunks start up to the full size away from the centre on each axis, so they can appear outside
// the window's box.
void GlassChunk(edict_t* self, const char* model, float speed, const vec3_t centre)
{
    vec3_t at;
    for (int k = 0; k < 3; k++)
        at[k] = centre[k] + G_CRandom() * self->size[k];
    G_SpawnDebris(self, model, speed, at);
}

void landed_gib_step(edict_t* self)
{
    // Frames 1 to 9 advance one per FRAMETIME. On reaching 10 the stepping ends and the release is
    // set for 8 to 18 seconds later.
    if (++self->state.frame >= LANDED_GIB_FRAMES) {
        self->think = ED_Release;
        self->think_time = level.level_time + 8.0f + G_Random() * 10.0f;
        return;
    }
    self->think_time = level.level_time + FRAMETIME;
}

}  // namespace

// A window that shatters into glass, blasting what stands near.
void glass_shatter_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    G_DamageInRadius(self, self->activator, static_cast<float>(self->dmg), nullptr,
                     static_cast<float>(self->dmg + 40), KILL_BARREL);
    vec3_t kept, centre;
    // The origin is moved to the centre for the debris and put back before the final explosion,
    // which is placed at the original spot.
    Vec3_Copy(self->state.origin, kept);
    Vec3_MA(self->world_box_min, 0.5f, self->size, centre);
    Vec3_Copy(centre, self->state.origin);
    for (int i = 0; i < 2; i++)
        GlassChunk(self, "models/props/glass/glass1.md2", self->dmg * 1.5f / 200.0f, centre);
    const float* lo = self->world_box_min;
    const float* sz = self->size;
    // The four lower corners of the box: x and y vary while the height stays at the bottom.
    const vec3_t corners[4] = {{lo[0], lo[1], lo[2]},
                               {lo[0] + sz[0], lo[1], lo[2]},
                               {lo[0], lo[1] + sz[1], lo[2]},
                               {lo[0] + sz[0], lo[1] + sz[1], lo[2]}};
    for (const vec3_t& corner : corners)
        G_SpawnDebris(self, "models/props/glass/glass3.md2", self->dmg * 1.75f / 200.0f, corner);
    // Whole division sets the speed in steps: dmg 150 gives 300 / 200 = 1, and 200 gives 2. Below
    // 100 it is 0, and the chunks only take over the window's own velocity.
    for (int i = 0; i < 8; i++)
        GlassChunk(self, "models/props/glass/glass2.md2", static_cast<float>(2 * self->dmg / 200), centre);
    Vec3_Copy(kept, self->state.origin);
    // On the ground a plain explosion message is sent and the entity released. Otherwise
    // G_ExplodeAndFree adds the debris effect and the sound.
    if (self->groundentity) {
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_EXPLOSION);
        gi.msg_position(self->state.origin);
        gi.multicast(self->state.origin, MC_SEE);
        ED_Release(self);
    } else {
        G_ExplodeAndFree(self);
    }
}

// A gib that lies down along the surface it lands on and goes some seconds later.
void landed_gib_touch(edict_t* self, edict_t*, plane_t* plane, cm_surface_t*)
{
    // Touches in flight are ignored. Once the gib rests on something, touch is cleared, so the
    // turning happens a single time.
    if (!self->groundentity)
        return;
    self->touch = nullptr;
    if (plane) {
        vec3_t angles, right;
        Vec3_DirectionToAngles(plane->normal, angles);
        Vec3_AnglesToAxes(angles, nullptr, right, nullptr);
        Vec3_DirectionToAngles(right, self->state.angles);
    }
    if (self->state.model_index == 0) {
        self->think = landed_gib_step;
        self->think_time = level.level_time + FRAMETIME;
    }
}

G_SAVED_FUNCTION(glass_shatter_die);
G_SAVED_FUNCTION(landed_gib_touch);
G_SAVED_FUNCTION(landed_gib_step);

// The props' shared model: the deathmatch gate, boxes that turn with the yaw, MD2 models and MDX
// parts, contents, the fade-out of broken props, the metal burst with its crash sound, the
// explosion, and the push step with its scraping loop.
#include <cstring>
#include <utility>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/props/pr_local.h"
#include "game/world/w_services.h"

namespace {

constexpr int FADE_FROM = 20;           // ticks before the end a broken prop starts to fade
constexpr int FADE_STEP = 12;
// Time between the death of a trash can and its burst.
constexpr float BURST_DELAY = 0.2f;
constexpr float CRASH_SOUND_LIFE = 2.0f;
constexpr float SCRAPE_CHECK = 0.11f;   // the scrape stops this long after a push that did not move
// A pusher of mass 200 against a prop of mass 400 moves it 200 / 400 * 20 = 10 times FRAMETIME
// units per step.
constexpr float PUSH_RATE = 20.0f * FRAMETIME;

const char* const metal_debris[5] = {"models/props/metal/metal1.md2", "models/props/metal/metal2.md2",
                                     "models/props/metal/metal3.md2", "models/props/metal/metal4.md2",
                                     "models/props/metal/metal5.md2"};
// Skips the first model, so indices 0 to 3 give metal2 to metal5, one for each corner in
// Prop_ThrowMetal.
const char* const* const metal_corners = metal_debris + 1;
const char* const METAL1 = metal_debris[0];

}  // namespace

// Called while spawning, so the models are known before a burst needs them in play.
void Prop_RegisterMetalDebris()
{
    for (const char* model : metal_debris)
        gi.model_index(model);
}

bool Prop_Gate(edict_t* ent)
{
    if (G_PropsAllowed())
        return true;
    ED_Release(ent);
    return false;
}

void Prop_SetBox(edict_t* ent, const vec3_t mins, const vec3_t maxs, bool turns_with_yaw)
{
    Vec3_Copy(mins, ent->mins);
    Vec3_Copy(maxs, ent->maxs);
    float yaw = ent->state.angles[1];
    // A box with mins (-32, -8) at yaw 90 gets mins (-8, -32). The comparison is exact, so 89.9 or
    // -90 leaves the box as it was.
    if (turns_with_yaw && (yaw == 90.0f || yaw == 270.0f)) {
        std::swap(ent->mins[0], ent->mins[1]);
        std::swap(ent->maxs[0], ent->maxs[1]);
    }
}

void Prop_SetModel(edict_t* ent, const char* md2)
{
    // The pointer is kept, not the text, so the string must outlive the entity. The cast only fits
    // the field's type; nothing may write through it.
    ent->model = const_cast<char*>(md2);
    ent->state.model_index = gi.model_index(md2);
}

void Prop_ClearParts(edict_t* ent)
{
    ent->state.part_count = 0;
    for (mdxpart_t& part : ent->state.parts)
        part = {};
}

void Prop_AddPart(edict_t* ent, int slot, const char* mdx, const char* bounds_file)
{
    if (slot < 0 || slot >= MAX_MODEL_PARTS)
        return;
    ent->state.skin = static_cast<unsigned>(ent->skin);
    mdxpart_t& part = ent->state.parts[slot];
    // Counts calls, not filled slots: adding to a slot twice counts twice, so callers clear the
    // parts before replacing a model.
    ent->state.part_count++;
    part.model_index = gi.model_index(mdx);
    // Only the low 8 bits of the skin are kept: 1 fills the array with 1, and 257 does the same.
    std::memset(part.skins, ent->skin & 0xff, sizeof part.skins);
    gi.get_object_bounds(bounds_file ? bounds_file : mdx, &part);
}

void Prop_ReadItem(edict_t* ent)
{
    if (!st.item)
        return;
    ent->item = G_ItemByClassname(st.item);
    if (!ent->item)
        gi.game_log("%s at %s has bad item: %s\n", ent->classname, G_VecToText(ent->state.origin), st.item);
}

// A key of 0 cannot be told from a missing one, so a map cannot ask for zero; negative values are
// kept.
void Prop_Defaults(edict_t* ent, int health, int mass, int dmg)
{
    if (!ent->health)
        ent->health = health;
    if (!ent->mass)
        ent->mass = mass;
    if (!ent->dmg)
        ent->dmg = dmg;
}

// The box comes from linking, so the entity must have been linked before. A low corner of (0, 0,
// 0) with size 32 gives (16, 16, 16).
void Prop_MoveToBoxCentre(edict_t* ent)
{
    Vec3_MA(ent->world_box_min, 0.5f, ent->size, ent->state.origin);
}

void Prop_RandomPoint(const vec3_t centre, const vec3_t size, vec3_t out)
{
    // With G_Random between 0 and 1 the offset runs from -size to +size: a size of 32 around 0
    // gives -32 to 32.
    for (int i = 0; i < 3; i++)
        out[i] = centre[i] + 2.0f * (G_Random() - 0.5f) * size[i];
}

void Prop_ThrowAround(edict_t* self, const char* model, float speed, int count, bool high)
{
    for (int i = 0; i < count; i++) {
        vec3_t at;
        Prop_RandomPoint(self->state.origin, self->size, at);
        (high ? G_SpawnDebrisHigh : G_SpawnDebris)(self, model, speed, at);
    }
}

bool Prop_FadeTick(edict_t* ent) { return G_FadeStep(ent, &ent->misstime, FADE_FROM, FADE_STEP); }

// The effect appears at the given point, but the sound is left at the prop's own origin.
void Prop_Explosion(edict_t* ent, const vec3_t at)
{
    G_ExplosionEffect(at, ent->dmg, ent->fxdensity);
    G_ExplosionSound(ent->state.origin);
}

void props_trashcan_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->damage_mode = 0;
    self->activator = attacker;
    self->think = props_metal_burst;
    // The delay leaves the dead can standing for a moment; the burst then drops its contents and
    // frees it.
    self->think_time = level.level_time + BURST_DELAY;
}

// Throws 2 + 4 + 8 = 14 pieces. The origin is moved for the scatter and restored at the end,
// because the roof vent stays in the world and props_metal_burst places its crash sound there.
void Prop_ThrowMetal(edict_t* self)
{
    vec3_t kept;
    Vec3_Copy(self->state.origin, kept);
    Prop_MoveToBoxCentre(self);
    const float* lo = self->world_box_min;
    const float* sz = self->size;
    Prop_ThrowAround(self, METAL1, self->dmg * 1.5f / 200.0f, 2, false);
    // Bottom corners of the box, unlike the wood debris, which starts at mid-height.
    const vec3_t corners[4] = {{lo[0], lo[1], lo[2]},
                               {lo[0] + sz[0], lo[1], lo[2]},
                               {lo[0], lo[1] + sz[1], lo[2]},
                               {lo[0] + sz[0], lo[1] + sz[1], lo[2]}};
    for (int i = 0; i < 4; i++)
        G_SpawnDebris(self, metal_corners[i], self->dmg * 1.75f / 200.0f, corners[i]);
    Prop_ThrowAround(self, METAL1, static_cast<float>(2 * self->dmg / 200), 8, false);
    Vec3_Copy(kept, self->state.origin);
}

void props_metal_burst(edict_t* self)
{
    Prop_ThrowMetal(self);
    if (self->item) {
        G_DropItemEntity(self, self->item);
        self->item = nullptr;
    }
    // The sound needs an entity that outlives the prop, so a new one takes over its position
    // before the prop is freed.
    edict_t* crash = ED_Alloc();
    Vec3_Copy(self->state.origin, crash->state.origin);
    gi.link_entity(crash);
    crash->think = props_crash_sound;
    crash->think_time = level.level_time + FRAMETIME;
    ED_Release(self);
}

void props_crash_sound(edict_t* self)
{
    gi.entity_sound(self, CHAN_VOICE, gi.sound_index("world/trash3.wav"), 1, 1, 0);
    // The helper entity frees itself once the sound has had its time.
    self->think = ED_Release;
    self->think_time = level.level_time + CRASH_SOUND_LIFE;
}

// Runs only when no push has renewed the timer. A prop still at the place of its last push, or off
// the ground, goes silent.
void props_scrape_stop(edict_t* self)
{
    bool stayed = self->state.origin[0] == self->push_origin[0] && self->state.origin[1] == self->push_origin[1];
    if (stayed || !self->groundentity)
        self->state.sound = 0;
}

bool props_push_step(edict_t* self, edict_t* other, plane_t* plane, const char* scrape_sound)
{
    // The mass test also guards the division below.
    if (!other->groundentity || other->groundentity == self || self->mass <= 0)
        return false;
    self->pulled = 0;
    // The heavier the pusher is compared with the prop, the longer the step.
    float distance = static_cast<float>(other->mass) / static_cast<float>(self->mass) * PUSH_RATE;
    vec3_t away;
    Vec3_Subtract(self->state.origin, other->state.origin, away);
    vec3_t before;
    Vec3_Copy(self->state.origin, before);
    // Pulls come through the same touch path as pushes and are told apart by this marker in the
    // plane type.
    if (plane && plane->type == PUSH_USE_MARKER) {
        // A pull follows a puller that moved this frame.
        const float* old = other->state.old_origin;
        // Only x and y count, so a puller who stands still or moves straight up or down drags
        // nothing.
        if (other->state.origin[0] == old[0] && other->state.origin[1] == old[1])
            return false;
        self->pulled = 1;
        // Turning the away direction by 180 degrees brings the prop towards the puller: away at
        // yaw 90 becomes 270.
        AI_MoveByYaw(self, static_cast<float>(G_YawOfVector(away) + 180), distance);
    } else {
        AI_MoveByYaw(self, static_cast<float>(G_YawOfVector(away)), distance);
        // A blocked push ends here, before the scrape could start or its timer be renewed.
        if (self->state.origin[0] == before[0] && self->state.origin[1] == before[1])
            return false;
    }
    // A loop that is already playing is left alone, so steady pushing makes one continuous scrape.
    if (!self->state.sound)
        self->state.sound = gi.sound_index(scrape_sound);
    // Recorded after the move, as props_scrape_stop compares against it to see whether the prop
    // has come to rest.
    Vec3_Copy(self->state.origin, self->push_origin);
    // Takes the place of whatever think the prop had, so a pushable prop cannot rely on a think of
    // its own surviving a push.
    self->think = props_scrape_stop;
    self->think_time = level.level_time + SCRAPE_CHECK;
    return true;
}

G_SAVED_FUNCTION(props_trashcan_die);
G_SAVED_FUNCTION(props_metal_burst);
G_SAVED_FUNCTION(props_crash_sound);
G_SAVED_FUNCTION(props_scrape_stop);

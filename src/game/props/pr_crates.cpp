// Crates and trash cans: wooden, cardboard and unbreakable crates with their break animations and
// wood debris, the ammo crate that explodes or opens, the pushable trash can and the one that
// tips over; pushing and pulling them.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/props/pr_local.h"

namespace {

// Spawnflag bits, so a map can set several at once; the model choice then ranks unbreakable over
// cardboard over second look. The trash can spawn reads CRATE_STILL too.
enum : int32_t {
    CRATE_STILL = 2,          // neither pushed nor pulled
    CRATE_SECOND_LOOK = 8,
    CRATE_UNBREAKABLE = 0x10,
    CRATE_CARDBOARD = 0x20,
};
// One above the 20 ticks at which Prop_FadeTick starts to fade, so a broken crate begins to fade
// almost at once.
constexpr int CRATE_FADE_TICKS = 21;
constexpr int AMMOCRATE_FADE_TICKS = 26;
constexpr int AMMOCRATE_EXPLODE_FRAMES = 15;
constexpr int AMMOCRATE_OPEN_FRAMES = 7;
constexpr int TRASHCAN_FALL_FRAMES = 14;
constexpr float TRASHCAN_FALL_PUSH = 500.0f;   // mass the falling can moves as if pushed by

// One crate size: its member callbacks and models.
struct crate_kind_t {
    int size;
    // The break think advances the frame until it reaches this value, then holds it.
    int frame_limit;
    const char* still[4];    // unbreakable, cardboard, second look, first look
    // Indexed by LookOf, so the order must match its return values.
    const char* broken[3];   // cardboard, second look, first look
};

#define C(name) "models/props/crate/" name
// KindOf and Props_SpawnCrate both pick a row by position, so the order 32, 48, 64 must stay.
const crate_kind_t crate_kinds[3] = {
    {32, 19, {C("stillcrate32.mdx"), C("stillcard32.mdx"), C("stillcrate32_2.mdx"), C("stillcrate32_1.mdx")},
     {C("cardboard32.mdx"), C("crate32_2.mdx"), C("crate32_1.mdx")}},
    {48, 28, {C("stillcrate48.mdx"), C("stillcard48.mdx"), C("stillcrate48_2.mdx"), C("stillcrate48_1.mdx")},
     {C("cardboard48.mdx"), C("crate48_2.mdx"), C("crate48_1.mdx")}},
    {64, 39, {C("stillcrate64.mdx"), C("stillcard64.mdx"), C("stillcrate64_2.mdx"), C("stillcrate64_1.mdx")},
     {C("cardboard64.mdx"), C("crate64_2.mdx"), C("crate64_1.mdx")}},
};
#undef C

// The entity does not store its size, so it is read back from the classname; a null or different
// name gives the 32 row. The answer must agree with the size the spawn function passed, or the
// broken model would not match the still one.
const crate_kind_t& KindOf(const edict_t* ent)
{
    if (ent->classname && std::strcmp(ent->classname, "props_crate_bust_48") == 0)
        return crate_kinds[1];
    if (ent->classname && std::strcmp(ent->classname, "props_crate_bust_64") == 0)
        return crate_kinds[2];
    return crate_kinds[0];
}

// 0 cardboard, 1 second look, 2 first look (the broken models' order).
int LookOf(const edict_t* ent)
{
    // Tested first, so cardboard wins when both bits are set, as it does in the choice of the
    // still model.
    if (ent->spawnflags & CRATE_CARDBOARD)
        return 0;
    return (ent->spawnflags & CRATE_SECOND_LOOK) ? 1 : 2;
}

void Sound(edict_t* ent, const char* name) { gi.entity_sound(ent, 0, gi.sound_index(name), 1, 1, 0); }

// Clearing the item makes the drop happen once: the thinks that call this run again on later ticks
// and test the field.
void DropContents(edict_t* self)
{
    G_DropItemEntity(self, self->item);
    self->item = nullptr;
}

#define PIECE(n) "models/props/stuff/piece" #n ".md2"
const char* const piece_order[16] = {PIECE(1), PIECE(3), PIECE(3), PIECE(1), PIECE(3), PIECE(3), PIECE(1), PIECE(2),
                                     PIECE(1), PIECE(3), PIECE(3), PIECE(1), PIECE(3), PIECE(3), PIECE(1), PIECE(2)};

// Throws 2 + 4 + 16 = 22 pieces at speeds scaled by dmg: a dmg of 200 gives the three groups 7, 6
// and 10.
void props_crate_debris(edict_t* self)
{
    // Has to come first, since Prop_ThrowAround scatters around the origin and the corner pieces
    // take their height from it.
    Prop_MoveToBoxCentre(self);
    const float* c = self->state.origin;
    const float* lo = self->world_box_min;
    const float* sz = self->size;
    Prop_ThrowAround(self, PIECE(1), self->dmg * 7.0f / 200.0f, 2, true);
    struct corner_t {
        float x, y;
        const char* model;
    };
    // The four upright edges of the box: a 32 box with its low corner at (0, 0) gives (0, 0), (32,
    // 0), (0, 32) and (32, 32).
    const corner_t corners[4] = {{lo[0], lo[1], PIECE(3)},
                                 {lo[0] + sz[0], lo[1], PIECE(3)},
                                 {lo[0], lo[1] + sz[1], PIECE(1)},
                                 {lo[0] + sz[0], lo[1] + sz[1], PIECE(2)}};
    for (const corner_t& k : corners) {
        vec3_t p = {k.x, k.y, c[2]};
        G_SpawnDebrisHigh(self, k.model, self->dmg * 6.0f / 200.0f, p);
    }
    for (const char* model : piece_order)
        Prop_ThrowAround(self, model, static_cast<float>(self->dmg * 10 / 200), 1, true);
}
#undef PIECE

void props_crate_break_think(edict_t* self)
{
    if (self->state.frame < KindOf(self).frame_limit) {
        // One or the other: a crate with contents drops them on its first tick and throws no
        // debris, because the frame has left 0 by the time the item is gone.
        if (self->item)
            DropContents(self);
        else if (self->state.frame == 0)
            props_crate_debris(self);
        self->state.frame++;
    }
    // Kept last, as it may free the entity.
    Prop_FadeTick(self);
}

void props_crate_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    // Flattened cardboard keeps its touch callback and its spent health, so later pushes call this
    // again; the cleared damage_mode turns them away.
    if (!self->damage_mode)
        return;
    // The think set below replaces props_scrape_stop, which would otherwise have ended the
    // scraping loop.
    self->state.sound = 0;
    self->think = props_crate_break_think;
    self->think_time = level.level_time + FRAMETIME;
    // Prop_AddPart counts part_count up, so the still model is cleared first to leave exactly one
    // part.
    Prop_ClearParts(self);
    Prop_AddPart(self, 0, KindOf(self).broken[LookOf(self)]);
    if (self->spawnflags & CRATE_CARDBOARD) {
        // Flattened: it stays, solid and pushable.
        self->damage_mode = 0;
        // Undoes the think set above, so the flat box neither animates nor fades; a later push can
        // install props_scrape_stop in its place.
        self->think = nullptr;
        self->think_time = 0;
        Sound(self, "weapons/melee/pipehitcboard.wav");
        return;
    }
    self->state.render_flags2 |= RF2_SHADOW;
    self->solid = ENTSOLID_NONE;
    self->touch = nullptr;
    Sound(self, "world/crate2.wav");
}

void props_crate_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t*)
{
    // Whoever pushes must stand on something other than this crate. Returning here also skips the
    // health check below.
    if (!other->groundentity || other->groundentity == self)
        return;
    props_push_step(self, other, plane, "world/crate1.wav");
    // The push has just moved the crate, so it must still be in use before its health is read.
    // Death by this route has no attacker, which props_crate_die never looks at.
    if (self->in_use && !(self->spawnflags & CRATE_UNBREAKABLE) && self->health <= 0 && self->die)
        self->die(self, nullptr, nullptr, 0, nullptr, 0, 0);
}

void props_ammocrate_explode_think(edict_t* self)
{
    if (self->state.frame < AMMOCRATE_EXPLODE_FRAMES)
        self->state.frame++;
    Prop_FadeTick(self);
}

void props_ammocrate_open_think(edict_t* self)
{
    // The contents come out on the first tick, while the lid animation is still starting; after
    // that only the frame moves.
    if (self->state.frame < AMMOCRATE_OPEN_FRAMES) {
        if (self->item)
            DropContents(self);
        self->state.frame++;
    }
    Prop_FadeTick(self);
}

// Goes by the weapon the attacker holds at this moment, matched by its exact display name. A
// missing attacker, a non-client or empty hands count as not quiet, so the crate explodes.
bool OpensQuietly(const edict_t* attacker)
{
    if (!attacker || !attacker->client_record || !attacker->client_record->pers.weapon)
        return false;
    const char* name = attacker->client_record->pers.weapon->display_name;
    return name && (std::strcmp(name, "Crowbar") == 0 || std::strcmp(name, "Pipe") == 0);
}

// Both outcomes share the tail: the chosen think starts a frame later, and the crate stops
// blocking and reacting to touch at once.
void props_ammocrate_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    if (OpensQuietly(attacker)) {
        self->think = props_ammocrate_open_think;
    } else {
        Prop_SetModel(self, "models/props/crate/exp.md2");
        self->think = props_ammocrate_explode_think;
        self->item = nullptr;   // lost in the blast
        vec3_t at;
        // The offset is along the world axes and ignores the crate's yaw: an origin of (100, 200,
        // 0) puts the blast at (68, 152, 16).
        Vec3_Add(self->state.origin, G_TempVec(-32, -48, 16), at);
        Prop_Explosion(self, at);
    }
    self->think_time = level.level_time + FRAMETIME;
    self->state.render_flags2 |= RF2_SHADOW;
    self->solid = ENTSOLID_NONE;
    self->touch = nullptr;
    Sound(self, "world/crate2.wav");
}

void props_trashcan_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t*)
{
    if (!other->groundentity || other->groundentity == self)
        return;
    props_push_step(self, other, plane, "world/trash1.wav");
    // Bursts at once instead of going through the die callback and its delay. The burst frees the
    // can, so nothing may use self after it.
    if (self->in_use && self->health <= 0)
        props_metal_burst(self);
}

void props_trashcan_fall_think(edict_t* self)
{
    if (self->state.frame < TRASHCAN_FALL_FRAMES) {
        if (self->item)
            DropContents(self);
        self->state.frame++;
        // The can slides during frames 3 to 11 of the fall. At mass 400 each tick moves it 500 /
        // 400 * 20 = 25 times FRAMETIME; the mass test guards the division.
        if (self->state.frame >= 3 && self->state.frame <= 11 && self->mass > 0) {
            vec3_t forward;
            Vec3_AnglesToAxes(self->state.angles, forward, nullptr, nullptr);
            AI_MoveByYaw(self, static_cast<float>(G_YawOfVector(forward)),
                         TRASHCAN_FALL_PUSH / static_cast<float>(self->mass) * 20.0f * FRAMETIME);
        }
    }
    // The burst frees the entity, hence the return before think_time is written.
    if (self->health <= 0) {
        props_metal_burst(self);
        return;
    }
    // Set even after the last frame, so a fallen can keeps checking its health.
    self->think_time = level.level_time + FRAMETIME;
}

void props_trashcan_fall_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    float r = static_cast<float>(G_Rand());
    // Adds 0 to 180 degrees to the yaw of whoever touched it: with a yaw of 30, r = 0 gives 30 and
    // r = 32767 gives 210. The fall think slides the can along this yaw.
    self->state.angles[1] = other->state.angles[1] + 90.0f + r / 32767.0f * 180.0f - 90.0f;
    // One touch is enough; a second would turn the can in mid-fall.
    self->touch = nullptr;
    self->think = props_trashcan_fall_think;
    self->think_time = level.level_time + FRAMETIME;
    Sound(self, "world/trash2.wav");
}

// The catalogue row comes from the parameter, not from the entity, because misc_explobox spawns
// through here under its own classname.
void SpawnTrashcan(edict_t* ent, const char* classname, bool falls)
{
    Vec3_Clear(ent->state.angles);
    // Tested before the debris models are registered; a refused entity is already freed, so
    // nothing more may touch it.
    if (!Prop_Gate(ent))
        return;
    Prop_RegisterMetalDebris();
    Prop_Spawn(ent, *Prop_Row(classname));
    Prop_Defaults(ent, 10, 400, 0);
    ent->die = props_trashcan_die;
    ent->damage_mode = 1;
    ent->use_pullable = 1;
    ent->no_knockback = 1;
    // The falling kind ignores CRATE_STILL, since it needs its touch callback to tip over.
    if (falls) {
        ent->touch = props_trashcan_fall_touch;
    } else if (!(ent->spawnflags & CRATE_STILL)) {
        ent->settle_on_landing = 1;   // pushable: carried over edges it falls and settles
        ent->touch = props_trashcan_touch;
    }
    gi.link_entity(ent);
}

}  // namespace

void Props_SpawnCrate(edict_t* ent, int size)
{
    // A size other than 48 or 64 falls back to the 32 row.
    const crate_kind_t& kind = size == 48 ? crate_kinds[1] : size == 64 ? crate_kinds[2] : crate_kinds[0];
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // The 64 crate never moves, whatever its flags say.
    bool still = size == 64 || (ent->spawnflags & CRATE_STILL);
    if (still)
        ent->movetype = ENTMOVE_STATIC;
    int flags = ent->spawnflags;
    const char* model = (flags & CRATE_UNBREAKABLE) ? kind.still[0]
                        : (flags & CRATE_CARDBOARD) ? kind.still[1]
                        : (flags & CRATE_SECOND_LOOK) ? kind.still[2]
                                                      : kind.still[3];
    // Unbreakable outranks cardboard in the model choice, so the material follows the same rule.
    if ((flags & CRATE_CARDBOARD) && !(flags & CRATE_UNBREAKABLE))
        ent->surface_material = MATERIAL_RUG;
    Prop_ClearParts(ent);
    Prop_AddPart(ent, 0, model);
    Prop_Defaults(ent, 10, 400, 0);
    ent->misstime = CRATE_FADE_TICKS;
    // An unbreakable crate gets no die callback, which is why the touch function tests for one.
    if (!(flags & CRATE_UNBREAKABLE)) {
        ent->die = props_crate_die;
        ent->damage_mode = 1;
    }
    if (!still) {
        ent->settle_on_landing = 1;
        ent->use_pullable = 1;
        ent->no_knockback = 1;
        ent->touch = props_crate_touch;
    }
    gi.link_entity(ent);
}

void props_crate_bust_32(edict_t* ent) { Props_SpawnCrate(ent, 32); }
void props_crate_bust_48(edict_t* ent) { Props_SpawnCrate(ent, 48); }
void props_crate_bust_64(edict_t* ent) { Props_SpawnCrate(ent, 64); }

// Sets no touch callback, so unlike the smaller crates it cannot be pushed.
void props_ammocrate_bust(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    Prop_Defaults(ent, 10, 400, 0);
    ent->misstime = AMMOCRATE_FADE_TICKS;
    ent->die = props_ammocrate_die;
    ent->damage_mode = 1;
    gi.link_entity(ent);
}

void props_trashcanA(edict_t* ent) { SpawnTrashcan(ent, "props_trashcanA", false); }
void props_trashcan_fall(edict_t* ent) { SpawnTrashcan(ent, "props_trashcan_fall", true); }
void misc_explobox(edict_t* ent) { props_trashcanA(ent); }

// Each function stored in a think, touch or die field is registered here; a new callback needs its
// own line.
G_SAVED_FUNCTION(props_crate_break_think);
G_SAVED_FUNCTION(props_crate_die);
G_SAVED_FUNCTION(props_crate_touch);
G_SAVED_FUNCTION(props_ammocrate_explode_think);
G_SAVED_FUNCTION(props_ammocrate_open_think);
G_SAVED_FUNCTION(props_ammocrate_die);
G_SAVED_FUNCTION(props_trashcan_touch);
G_SAVED_FUNCTION(props_trashcan_fall_think);
G_SAVED_FUNCTION(props_trashcan_fall_touch);

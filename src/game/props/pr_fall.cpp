// Props that topple as one animation: the wooden and metal shelves (carried by two or three
// entities, their parts being more than one entity holds) and the brick wall that collapses
// when used.
#include <cstring>

#include "game/g_save.h"
#include "game/props/pr_local.h"

namespace {

constexpr int WALL_LAST_FRAME = 45;
constexpr int WALL_FADE_TICKS = 40;

// One row describes a whole shelf spread over its entities. The slot index matters: a null entry
// leaves that slot empty instead of moving later parts down.
struct shelf_kind_t {
    const char* classname;
    const char* body[MAX_MODEL_PARTS];
    const char* extra2[MAX_MODEL_PARTS];   // the entity in handle2, by slot
    // Slot 0 decides whether this entity is created at all, so a row that uses it must fill slot
    // 0.
    const char* extra[MAX_MODEL_PARTS];    // the entity in handle, by slot
    int limit;                             // frames of the fall
    bool stops_blocking;                   // the falling body is no longer solid
};

#define S2(p) "models/props/shelftwo/" p
#define S1(p) "models/props/shelf/" p
#define MA(p) "models/props/shelfmetal1/" p
#define MB(p) "models/props/shelfmetal2/" p
// Entries left off the end of a part list are null. The leading nulls of the metal A row keep its
// tanks in slots 3 to 5, and the empty list of props_shelf_fall means that shelf has two entities
// instead of three.
const shelf_kind_t shelf_kinds[] = {
    {"props_shelfB_fall",
     {S2("shelf.mdx"), S2("tanktops.mdx"), S2("barre0.mdx"), S2("barre1.mdx"), S2("barre2.mdx"), S2("barre3.mdx"), S2("barre4.mdx")},
     {S2("barre6.mdx"), S2("barre8.mdx"), S2("tank_lg.mdx"), S2("tank_lg3.mdx"), S2("tank_lg1.mdx"), S2("tank_lg2.mdx")},
     {S2("tank_sm.mdx"), S2("tank_sm1.mdx"), S2("tank_sm2.mdx"), S2("barreltops.mdx")},
     75, false},
    {"props_shelf_fall",
     {S1("shelf.mdx"), S1("tops.mdx"), S1("barre0.mdx"), S1("barre1.mdx"), S1("barre2.mdx"), S1("barre3.mdx"), S1("barre4.mdx")},
     {S1("barre5.mdx"), S1("barre6.mdx"), S1("barre7.mdx"), S1("barre8.mdx"), S1("barre9.mdx"), S1("barre10.mdx")},
     {},
     84, false},
    {"props2_shelf_metal_A_fall",
     {MA("shelf1.mdx"), MA("tanktops.mdx"), MA("shelf2.mdx"), MA("barre1.mdx"), MA("barre2.mdx"), MA("barre3.mdx"), MA("barre4.mdx")},
     {nullptr, nullptr, nullptr, MA("tank_lg3.mdx"), MA("tank_lg1.mdx"), MA("tank_lg2.mdx")},
     {MA("tank_sm.mdx"), MA("tank_sm1.mdx"), MA("tank_sm2.mdx"), MA("barreltops.mdx")},
     62, true},
    {"props2_shelf_metal_B_fall",
     {MB("shelf1.mdx"), MB("tanktops.mdx"), MB("shelf2.mdx"), MB("barre1.mdx"), MB("barre2.mdx"), MB("barre3.mdx"), MB("barre4.mdx")},
     {MB("cartboard1.mdx"), MB("cartboard2.mdx"), nullptr, nullptr, MB("tank_lg1.mdx"), MB("tank_lg2.mdx")},
     {MB("tank_sm.mdx"), MB("tank_sm1.mdx"), MB("tank_sm2.mdx"), MB("barreltops.mdx")},
     76, true},
};
#undef S2
#undef S1
#undef MA
#undef MB

// Looked up by classname at spawn and again on each tick of the fall, so no kind is stored on the
// entity. Null means an unknown class, and both callers test for it.
const shelf_kind_t* ShelfKind(const edict_t* ent)
{
    for (const shelf_kind_t& k : shelf_kinds)
        if (ent->classname && std::strcmp(k.classname, ent->classname) == 0)
            return &k;
    return nullptr;
}

// Taking the array by reference makes the compiler reject a list of another length.
void AddParts(edict_t* ent, const char* const (&parts)[MAX_MODEL_PARTS])
{
    Prop_ClearParts(ent);
    for (int slot = 0; slot < MAX_MODEL_PARTS; slot++)
        if (parts[slot])
            Prop_AddPart(ent, slot, parts[slot]);
}

// An entity that carries more of the shelf's parts; fresh, so its skin is 0.
edict_t* ShelfExtra(edict_t* body, const char* const (&parts)[MAX_MODEL_PARTS])
{
    edict_t* e = ED_Alloc();
    // Sharing the body's origin and angles keeps the separate animations lined up as one shelf.
    Vec3_Copy(body->state.origin, e->state.origin);
    Vec3_Copy(body->state.angles, e->state.angles);
    e->server_flags |= SVFLAG_PROP;
    // Only the body blocks movement; the extras are there to be seen.
    e->solid = ENTSOLID_NONE;
    e->movetype = ENTMOVE_STATIC;
    AddParts(e, parts);
    e->state.render_flags2 |= RF_DIRECTIONAL_LIT;
    e->surface_material = body->surface_material;
    // Not linked yet: SpawnShelf links it once the whole shelf is set up.
    return e;
}

void props_shelf_fall_think(edict_t* self)
{
    const shelf_kind_t* kind = ShelfKind(self);
    // Returning without a new think_time ends the fall, and the shelf rests on its last frame.
    // With a limit of 75 the frame climbs from 0 to 75 in 75 ticks.
    if (!kind || self->state.frame >= kind->limit)
        return;
    // True on the first tick only, as solid is cleared here. The relink makes the change known to
    // the world.
    if (kind->stops_blocking && self->solid != ENTSOLID_NONE) {
        self->solid = ENTSOLID_NONE;
        gi.link_entity(self);
    }
    self->state.frame++;
    // The extras have no think of their own and are stepped here, so all entities show the same
    // frame. A two-entity shelf has no handle, hence the null test.
    for (edict_t* extra : {self->handle, self->handle2})
        if (extra)
            extra->state.frame++;
    self->think_time = level.level_time + FRAMETIME;
}

void props_shelf_fall_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    // Cleared so that further hits do not begin the fall again.
    self->damage_mode = 0;
    self->think = props_shelf_fall_think;
    self->think_time = level.level_time + FRAMETIME;
}

void SpawnShelf(edict_t* ent)
{
    const shelf_kind_t* kind = ShelfKind(ent);
    // The kind is tested first, so an unknown class is left alone. The extras are created only
    // past the gate, or a refused shelf would leave them behind in the map.
    if (!kind || !Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    AddParts(ent, kind->body);
    edict_t* second = ShelfExtra(ent, kind->extra2);
    ent->handle2 = second;
    edict_t* third = nullptr;
    if (kind->extra[0]) {
        third = ShelfExtra(ent, kind->extra);
        ent->handle = third;
    }
    ent->die = props_shelf_fall_die;
    ent->damage_mode = 1;
    gi.link_entity(second);
    if (third)
        gi.link_entity(third);
    gi.link_entity(ent);
}

void props_wall_fall_think(edict_t* self)
{
    if (self->state.frame < WALL_LAST_FRAME) {
        self->state.frame++;
        // The wall stays hidden until its first animated frame, so players see it only once it
        // starts to collapse.
        if (self->state.frame == 1)
            self->server_flags &= ~SVFLAG_NOT_SENT;
    }
    // Kept last, because it frees the wall when misstime runs out.
    Prop_FadeTick(self);
}

// Only starts the think and the sound; the wall itself appears a tick later.
void props_wall_fall_use(edict_t* self, edict_t*, edict_t*)
{
    self->think = props_wall_fall_think;
    self->think_time = level.level_time + FRAMETIME;
    gi.entity_sound(self, 0, gi.sound_index("world/brickfall.wav"), 1, 1, 0);
}

}  // namespace

// The four classes differ only in the row that their classname selects in shelf_kinds.
void props_shelf_fall(edict_t* ent) { SpawnShelf(ent); }
void props_shelfB_fall(edict_t* ent) { SpawnShelf(ent); }
void props2_shelf_metal_A_fall(edict_t* ent) { SpawnShelf(ent); }
void props2_shelf_metal_B_fall(edict_t* ent) { SpawnShelf(ent); }

void props_wall_fall(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    ent->server_flags |= SVFLAG_NOT_SENT;
    // Counts down only in the fall think, so the time starts with the use and not with the spawn.
    ent->misstime = WALL_FADE_TICKS;
    ent->use = props_wall_fall_use;
    gi.link_entity(ent);
}

G_SAVED_FUNCTION(props_shelf_fall_think);
G_SAVED_FUNCTION(props_shelf_fall_die);
G_SAVED_FUNCTION(props_wall_fall_think);
G_SAVED_FUNCTION(props_wall_fall_use);

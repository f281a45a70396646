// Props that play an animation when used: barrel stacks that fall, the airship, the car, the
// helicopter, the bill counter, the exploding truck and the figures that act out cut-scenes.
// They wait (mostly hidden) until used, then step a frame ten times a second up to their limit
// and stay on it, vanish or loop.
#include <cstdio>
#include <cstring>

#include "game/g_save.h"
#include "game/scenery/sc_local.h"

namespace {

// Picks what animated_prop_think does once the limit is reached: stays returns without a new think
// time and keeps the last frame, released frees the entity, loops goes back to frame 0.
enum class at_end { stays, released, loops };

// Both slots are emptied together. They index the row's parts list, so reordering a list means
// changing its slots too.
struct drop_t {
    int frame;        // 0: none
    int slots[2];     // parts no longer drawn from that frame on
};

// The row is looked up again by classname in each think, so the entity itself carries only its
// frame and no pointer into the table.
struct animated_row_t {
    const char* classname;
    const char* folder;
    // A shorter list leaves null entries, which end the loop in AddParts; a full list of eight
    // ends by the count instead.
    const char* parts[8];
    vec3_t mins, maxs;
    // A hidden prop starts with SVFLAG_NOT_SENT and appears on its first step.
    bool hidden;
    // Last frame to show, counted from 0: a limit of 37 takes 37 steps, about 3.7 seconds.
    int limit;
    at_end end;
    drop_t drop;
};

// The order matters: slots 1 and 3, which the drops of the ZV rows name, are barrel_v2.mdx and
// top_barrel_v2.mdx.
#define ZV_PARTS {"top_barrel_v4.mdx", "barrel_v2.mdx", "barrel_v4.mdx", "top_barrel_v2.mdx"}
#define CUT_PARTS {"body.mdx", "head.mdx", "legs.mdx"}

// An empty drop {} gives frame 0, meaning no drop. In the ZV_F row the drop frame equals the limit
// of 37, so its two parts vanish on the very step that reaches the last frame.
const animated_row_t rows[] = {
    {"props2_air_train", "models/props/air_train/",
     {"frontfront.mdx", "bottom.mdx", "frontside.mdx", "middle.mdx", "middle2.mdx", "propeler.mdx", "top.mdx", "beam.mdx"},
     {-66, -257, -135}, {66, 257, 135}, true, 153, at_end::stays, {}},
    {"props2_barrels_ZV_A", "models/props/zv_barl1/", ZV_PARTS, {-90, -32, -48}, {90, 32, 48}, true, 37, at_end::stays, {16, {1, 3}}},
    {"props2_barrels_ZV_B", "models/props/zv_barl7/", ZV_PARTS, {-17, -77, -49}, {17, 77, 49}, true, 37, at_end::stays, {13, {1, 3}}},
    {"props2_barrels_ZV_C", "models/props/zv_barl3/", ZV_PARTS, {-68, -50, -48}, {68, 50, 48}, true, 47, at_end::stays, {23, {1, 3}}},
    {"props2_barrels_ZV_D", "models/props/zv_barl4/", ZV_PARTS, {-20, -52, -48}, {20, 52, 48}, true, 37, at_end::stays, {17, {1, 3}}},
    {"props2_barrels_ZV_E", "models/props/zv_barl5/", ZV_PARTS, {-24, -64, -48}, {24, 64, 48}, true, 37, at_end::stays, {17, {1, 3}}},
    {"props2_barrels_ZV_F", "models/props/zv_barl6/", {"barrel_v2.mdx", "top_barrel_v2.mdx"}, {-20, -32, -24}, {20, 32, 24},
     true, 37, at_end::stays, {37, {0, 1}}},
    {"props2_barrels_fallA", "models/props/barl1/", {"barrels.mdx", "tops.mdx"}, {-69, -33, -49}, {69, 33, 49}, true, 28,
     at_end::stays, {}},
    {"props2_barrels_fallB", "models/props/barl2/", {"barrels2.mdx", "tops2.mdx"}, {-33, -81, -49}, {33, 81, 49}, true, 38,
     at_end::stays, {}},
    {"props2_barrels_fall_ZK", "models/props/barl_steel/", {"barrels.mdx", "door.mdx", "tops.mdx"}, {-89, -48, -56},
     {89, 48, 56}, true, 37, at_end::stays, {}},
    {"props3_barrels_fall_vessa_A", "models/props/vessa1/", {"barrel_v4.mdx", "top_barrel_v4.mdx"}, {-44, -60, -49},
     {44, 60, 49}, true, 85, at_end::stays, {}},
    {"props3_barrels_fall_vessa_B", "models/props/vessa2/", {"barrel_v4.mdx", "top_barrel_v4.mdx"}, {-24, -48, -24},
     {24, 48, 24}, true, 90, at_end::stays, {}},
    {"props2_car_animate", "models/props/cars/",
     {"car.mdx", "legs_boss.mdx", "body_boss.mdx", "head_boss.mdx", "legs_chick.mdx", "body_chick.mdx", "head_chick.mdx"},
     {-16, -16, -16}, {16, 16, 16}, true, 85, at_end::stays, {}},
    {"props2_helicopter_animate", "models/props/helicopter/",
     {"helicopter.mdx", "rotor.mdx", "legs.mdx", "body.mdx", "foot.mdx", "head.mdx"}, {-16, -16, -16}, {16, 16, 16}, true,
     223, at_end::stays, {}},
    {"props3_cut_A_animate", "models/props/dvcut1/", CUT_PARTS, {-16, -16, -16}, {16, 16, 16}, true, 250, at_end::released, {}},
    {"props3_cut_B_animate", "models/props/dvcut2/", CUT_PARTS, {-16, -16, -16}, {16, 16, 16}, true, 514, at_end::released, {}},
    {"props3_cut_C_animate", "models/props/dvcut3/", CUT_PARTS, {-16, -16, -16}, {16, 16, 16}, true, 249, at_end::released, {}},
    {"props3_cut_D_animate", "models/props/dvcut4/", CUT_PARTS, {-16, -16, -16}, {16, 16, 16}, true, 365, at_end::released, {}},
    {"props3_cut_boss_chick_animate", "models/props/cutbc/",
     {"body.mdx", "head.mdx", "legs.mdx", "body_chick.mdx", "head_chick.mdx", "legs_chick.mdx", "cigar.mdx"},
     {-16, -16, -16}, {16, 16, 16}, true, 210, at_end::released, {}},
    {"props3_cut_boss_player_animate", "models/props/",
     {"boss/body_boss.mdx", "boss/head_boss.mdx", "boss/legs_boss.mdx", "player/bodyP.mdx", "player/headP.mdx",
      "player/legsP.mdx"},
     {-16, -16, -16}, {16, 16, 16}, true, 137, at_end::released, {}},
    {"props3_cut_final_animate", "models/props/finale/", {"body_bossf.mdx", "head_bossf.mdx", "legs_bossf.mdx", "cigarf.mdx"},
     {-16, -16, -16}, {16, 16, 16}, true, 245, at_end::released, {}},
    {"props3_cut_pinball_guy_animate", "models/props/dvcut4_pinball/", CUT_PARTS, {-16, -16, -16}, {16, 16, 16}, true, 365,
     at_end::released, {}},
    {"props3_cut_run_to_car_animate", "models/props/run_to_car/", {"body_boss.mdx", "head_boss.mdx", "legs_boss.mdx"},
     {-16, -16, -16}, {16, 16, 16}, true, 44, at_end::released, {}},
    {"props3_cut_train_run_animate", "models/props/train_jump/", {"bodyP.mdx", "headP.mdx", "legsP.mdx"}, {-16, -16, -16},
     {16, 16, 16}, true, 41, at_end::released, {}},
    {"props3_cut_truck_driver", "models/props/driver/", {"body_driver.mdx", "head_driver.mdx", "legs_driver.mdx", "wheel.mdx"},
     {-67, -16, -58}, {0, 17, 8}, true, 20, at_end::loops, {}},
    {"props3_cash_counter_animate", "models/props/bill_counter/", {"cashstack.mdx", "machine.mdx", "numbers.mdx"},
     {-14, -12, -8}, {18, 12, 7}, false, 39, at_end::stays, {}},
};
#undef ZV_PARTS
#undef CUT_PARTS

// Has to match the classname in the table letter for letter, because props_animated compares the
// two with strcmp.
constexpr const char* CASH_COUNTER = "props3_cash_counter_animate";
constexpr int TRUCK_LAST_FRAME = 59;

// Exact match on classname; gives null for an entity without one or with a class the table lacks,
// and both callers check for that.
const animated_row_t* RowOf(const edict_t* ent)
{
    if (!ent->classname)
        return nullptr;
    for (const animated_row_t& r : rows)
        if (std::strcmp(r.classname, ent->classname) == 0)
            return &r;
    return nullptr;
}

// A part's slot is its position in the list, which the drop slots rely on. Stops at count or at
// the first null, whichever comes first, so a list without a closing null needs its exact length
// as count.
void AddParts(edict_t* ent, const char* folder, const char* const* parts, int count)
{
    Prop_ClearParts(ent);
    for (int i = 0; i < count && parts[i]; i++) {
        char path[MAX_QPATH];
        std::snprintf(path, sizeof path, "%s%s", folder, parts[i]);
        Prop_AddPart(ent, i, path);
    }
    ent->state.render_flags2 |= RF2_SHADOW_AND_LIT;
}

// Only ever adds flags: passing hidden as false does not reveal an entity that is already hidden.
// The caller still has to link it.
void AsStaticProp(edict_t* ent, bool hidden)
{
    ent->server_flags |= SVFLAG_PROP | (hidden ? SVFLAG_NOT_SENT : 0);
    ent->solid = ENTSOLID_NONE;
    ent->movetype = ENTMOVE_STATIC;
}

// Replaces whatever think was pending, so the first step comes one server frame after the use.
void Arm(edict_t* ent, ent_think_fn think)
{
    ent->think = think;
    ent->think_time = level.level_time + FRAMETIME;
}

// Makes one step per call and keeps itself going by setting think_time at the end; each return
// before that ends the run. With a limit of 37 the 37th call shows frame 37 and the 38th finds the
// limit reached.
void animated_prop_think(edict_t* self)
{
    const animated_row_t* row = RowOf(self);
    if (!row)
        return;
    // Tested before stepping, so the last frame stays up for one interval before the prop is
    // released or starts over.
    if (self->state.frame >= row->limit) {
        if (row->end == at_end::stays)
            return;
        if (row->end == at_end::released) {
            // Has to leave at once: self is no longer ours after the release, so neither its frame
            // nor its think time may be written.
            ED_Release(self);
            return;
        }
        self->state.frame = 0;
    } else {
        self->state.frame++;
        // Testing for equality is enough because the frame rises by one at a time. ZV_A, for
        // example, loses slots 1 and 3 on reaching frame 16. Model index 0 leaves a slot empty.
        if (row->drop.frame && self->state.frame == row->drop.frame)
            for (int slot : row->drop.slots)
                self->state.parts[slot].model_index = 0;
        // Reveals the prop with its first step rather than in the use callback, so frame 0 is not
        // shown before the run.
        if (self->state.frame == 1)
            self->server_flags &= ~SVFLAG_NOT_SENT;
    }
    self->think_time = level.level_time + FRAMETIME;
}

// A second use while a run plays only re-arms the think; after a run it changes nothing.
void animated_prop_use(edict_t* self, edict_t*, edict_t*)
{
    Arm(self, animated_prop_think);
}

// Does not consult the table, so the 39 here and the limit in the prop's row must be kept equal.
void cash_counter_think(edict_t* self)
{
    if (self->state.frame >= 39)
        return;
    self->state.frame++;
    self->think_time = level.level_time + FRAMETIME;
}

// Going back to frame 0 makes each use replay the count from the start, even in the middle of a
// run, unlike animated_prop_use.
void cash_counter_use(edict_t* self, edict_t*, edict_t*)
{
    self->state.frame = 0;
    Arm(self, cash_counter_think);
}

// Steps both halves of the truck in one call, so they cannot drift apart; the second half has no
// think of its own. The run ends at frame 59, after about 5.9 seconds.
void props2_truck_die_think(edict_t* self)
{
    if (self->state.frame >= TRUCK_LAST_FRAME)
        return;
    // Repeated on each step, though only the first one changes anything.
    self->server_flags &= ~SVFLAG_NOT_SENT;
    self->state.frame++;
    if (edict_t* rest = self->handle2) {
        rest->server_flags &= ~SVFLAG_NOT_SENT;
        rest->state.frame++;
    }
    self->think_time = level.level_time + FRAMETIME;
}

void props2_truck_die_use(edict_t* self, edict_t*, edict_t*)
{
    self->use = nullptr;   // the truck blows up once
    Arm(self, props2_truck_die_think);
}

}  // namespace

// Spawns every class of the table; the classname alone decides which row applies.
void props_animated(edict_t* ent)
{
    const animated_row_t* row = RowOf(ent);
    // The row is checked first, so Prop_Gate is not asked about an unknown class. After either
    // failure the entity is left alone.
    if (!row || !Prop_Gate(ent))
        return;
    AsStaticProp(ent, row->hidden);
    Vec3_Copy(row->mins, ent->mins);
    Vec3_Copy(row->maxs, ent->maxs);
    // The 8 is the size of the row's parts array and must follow it if that changes.
    AddParts(ent, row->folder, row->parts, 8);
    ent->use = std::strcmp(row->classname, CASH_COUNTER) == 0 ? cash_counter_use : animated_prop_use;
    gi.link_entity(ent);
}

// Splits the ten truck parts over two entities, seven on this one and three on a helper reached
// through handle2.
void props2_truck_die(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    // Overrides the yaw from the map, and has to come before the angles are copied to the second
    // half so that both face the same way.
    ent->state.angles[1] = 270;
    AsStaticProp(ent, true);
    // Neither this list nor the next ends in null, so the counts 7 and 3 must match their lengths.
    const char* const body[] = {"box.mdx", "c4.mdx", "m26y.mdx", "mn3.mdx", "mp1a.mdx", "tires.mdx", "v1a.mdx"};
    AddParts(ent, "models/props/truck/", body, 7);
    edict_t* rest = ED_Alloc();
    ent->handle2 = rest;
    Vec3_Copy(ent->state.origin, rest->state.origin);
    Vec3_Copy(ent->state.angles, rest->state.angles);
    AsStaticProp(rest, true);
    const char* const pieces[] = {"v1b.mdx", "v1c.mdx", "wood.mdx"};
    AddParts(rest, "models/props/truck/", pieces, 3);
    ent->use = props2_truck_die_use;
    gi.link_entity(rest);
    gi.link_entity(ent);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(animated_prop_think);
G_SAVED_FUNCTION(animated_prop_use);
G_SAVED_FUNCTION(cash_counter_think);
G_SAVED_FUNCTION(cash_counter_use);
G_SAVED_FUNCTION(props2_truck_die_think);
G_SAVED_FUNCTION(props2_truck_die_use);

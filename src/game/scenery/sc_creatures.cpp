// Fish and rats: small creatures that drift or run, turn away from what blocks them, bite the
// players in front of them or touching them, and burst into blood when killed; placed on the
// map, hidden until used, or brought by a spawner at its nodes.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/scenery/sc_local.h"

// Declared outside the unnamed namespace, where they are also defined, because the creature tables
// below need their addresses.
void props_fish_think(edict_t* self);
void props_rat_think(edict_t* self);

namespace {

constexpr float BITE_PAUSE = 0.5f;             // seconds between two bites of one creature
constexpr float BITE_REACH = 32.0f;            // the look ahead (and up) for a player to bite
constexpr float BITE_START = 16.0f;            // the bite starts this far toward the player
// Walls and windows stop the look ahead as well as bodies do, so a player behind one is not
// bitten.
constexpr int MASK_BITE = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_MONSTER | CONTENTS_DEADMONSTER;
constexpr int SPLASH_BLOOD = 6;
constexpr int DEFAULT_BROOD = 5;               // creatures a spawner brings without deadticks
// Seconds until a spawner counts its nodes, between two creatures, and between checks of a fish
// spawner that has nothing to do.
constexpr float SPAWNER_START = 0.3f, SPAWNER_PAUSE = 5.0f, SPAWNER_IDLE = 1.0f;
constexpr float NODE_DROP = 6.0f;              // a creature appears this far below its node
constexpr float FROZEN_PAUSE = 1.0f;           // creatures of the props option wait while props is 0
// Distance asked of AI_MoveByYaw in one call. At ten thinks a second a free fish covers about 16
// units a second and a rat about 100.
constexpr float FISH_STEP = 1.6f, RAT_STEP = 10.0f;
// Degrees turned in each blocked think: a fish needs 45 of them for a full circle, a rat 23.
constexpr float FISH_TURN = 8.0f, RAT_TURN = 16.0f;
constexpr float FISH_DRIFT = 0.5f;

// What tells fish and rats apart where they share the code.
struct creature_t {
    const char* classname;
    const char* spawner;
    const char* node;
    const char* model;
    vec3_t mins, maxs;
    int movetype;
    ent_think_fn think;
    int splash_count;           // blood drops of the death
};

void props_fish_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
void props_rat_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
void props_fish_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                    int object);
void props_rat_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                   int object);

// The shared code tells the kinds apart by address (&kind == &fish), so these two objects must be
// passed by reference and not copied.
const creature_t fish = {"props2_fish", "props2_fish_spawner", "props2_fish_spawner_node",
                         "models/actors/shrimp/shrimp.mdx", {-8, -8, 0}, {8, 8, 10}, ENTMOVE_FLOAT, props_fish_think, 15};
const creature_t rat = {"props_rat", "props_rat_spawner", "props_rat_spawner_node", "models/actors/rat/rat.mdx",
                        {-8, -8, 0}, {8, 8, 10}, ENTMOVE_STEPPER, props_rat_think, 50};

// Only entities with option set can freeze. The setting is read on each think, so they resume by
// themselves once props is no longer 0.
bool Frozen(const edict_t* self) { return self->option && G_CvarValue("props", "1") == 0; }

// An exact comparison, so even the smallest shift counts as movement. It depends on old_origin
// still holding the place from before the step.
bool Moved(const edict_t* self) { return !Vec3_Equal(self->state.origin, self->state.old_origin); }

// Corrects by a single turn, which is enough for the small steps used here: 367 becomes 7 and -4
// becomes 356. 360 itself is kept.
int WrapYaw(int yaw)
{
    if (yaw > 360)
        yaw -= 360;
    else if (yaw < 0)
        yaw += 360;
    return yaw;
}

// healspeed holds the heading in whole degrees and angles[1] is its copy for display; changing the
// heading here keeps the two equal. The float turn constants are cut to int on the way in, so a
// fraction would be lost.
void TurnBy(edict_t* self, int degrees)
{
    self->healspeed = WrapYaw(self->healspeed + degrees);
    self->state.angles[1] = static_cast<float>(self->healspeed);
}

// A client_record marks a player. stamp_time is the earliest moment of the next bite and is shared
// by both ways of biting, so a bite by touch also holds back the one ahead.
bool CanBite(const edict_t* self, const edict_t* other)
{
    return other && other->client_record && self->stamp_time <= level.level_time;
}

// A stuck creature looks ahead and up for a player and bites the one it finds.
bool BiteAhead(edict_t* self)
{
    vec3_t forward, right, up, end;
    Vec3_AnglesToAxes(self->state.angles, forward, right, up);
    Vec3_MA(self->state.origin, BITE_REACH, forward, end);
    // 32 units forward and 32 up: for a level creature the line climbs at 45 degrees and is about
    // 45 units long.
    end[2] += BITE_REACH;
    trace_result_t tr = gi.trace(self->state.origin, nullptr, nullptr, end, self, MASK_BITE);
    // A fraction of 1 means the line met nothing. A hit on a wall or another creature fails in
    // CanBite.
    if (tr.fraction >= 1.0f || !CanBite(self, tr.ent))
        return false;
    // The pause starts, and true is returned, whether or not the attack below connects.
    self->stamp_time = level.level_time + BITE_PAUSE;
    vec3_t dir, start;
    Vec3_Subtract(tr.ent->state.origin, self->state.origin, dir);
    Vec3_UnitCopy(dir, dir);
    // Aims at the player's origin instead of straight ahead. dir must have unit length by now, or
    // BITE_START would not be a distance.
    Vec3_MA(self->state.origin, BITE_START, dir, start);
    W_ShortMeleeAttack(self, start, dir, self->dmg);
    return true;
}

// Contact already proves the reach, so the damage is applied directly, without a trace.
bool BiteToucher(edict_t* self, edict_t* other)
{
    if (!CanBite(self, other))
        return false;
    self->stamp_time = level.level_time + BITE_PAUSE;
    static const vec3_t zero = {0, 0, 0};
    G_ApplyDamage(other, self, self, zero, other->state.origin, zero, self->dmg, self->dmg, 0, KILL_BITE);
    return true;
}

// The writes form one network message that is read back in the same order, so none may be moved or
// left out. The count travels as a byte and must stay within 0 to 255.
void BloodSplash(const vec3_t at, const vec3_t dir, int count)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SPLASH);
    gi.msg_byte(count);
    gi.msg_position(at);
    gi.msg_direction(dir);
    gi.msg_byte(SPLASH_BLOOD);
    gi.multicast(at, MC_SEE);
}

// A spawner's creature that dies lets the spawner bring one more.
void ReturnToSpawner(const creature_t& kind, const edict_t* self)
{
    // Brought creatures carry their spawner's target as targetname. One without a targetname has
    // no spawner to tell.
    if (!self->targetname)
        return;
    // Index 0 is the world, so the search starts at 1.
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (e->in_use && e->classname && std::strcmp(e->classname, kind.spawner) == 0 && e->target &&
            std::strcmp(e->target, self->targetname) == 0) {
            // Only the first match is credited, even if several spawners share the target. A
            // spawner that had run down to 0 goes to 1 and can bring a creature again.
            e->fxdensity++;
            return;
        }
    }
}

// The spawner has to be told before the release, since the search needs the creature's targetname.
void CreatureDies(const creature_t& kind, edict_t* self)
{
    vec3_t at = {self->state.origin[0], self->state.origin[1], self->state.origin[2] + 8};
    // Only rats throw gibs; a fish leaves just the splash.
    if (&kind == &rat) {
        static const vec3_t zero = {0, 0, 0};
        G_GibBurst(at, zero, 1, 0, 0, 10);
    }
    BloodSplash(at, self->move_dir, kind.splash_count);
    ReturnToSpawner(kind, self);
    ED_Release(self);
}

// The values every creature of a kind takes, placed or brought.
void CreatureValues(const creature_t& kind, edict_t* ent)
{
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = ENTSOLID_BOX;
    ent->movetype = kind.movetype;
    Vec3_Copy(kind.mins, ent->mins);
    Vec3_Copy(kind.maxs, ent->maxs);
    Prop_ClearParts(ent);
    Prop_AddPart(ent, 0, kind.model);
    ent->state.render_flags2 |= RF_DIRECTIONAL_LIT;
    ent->surface_material = MATERIAL_RUG;
    // Zero counts as unset, so values from the map or copied from a spawner survive, but a health
    // or dmg of 0 cannot be asked for.
    if (!ent->health)
        ent->health = 10;
    if (!ent->dmg)
        ent->dmg = 2;
    ent->damage_mode = 1;
    ent->healspeed = G_Rand() & 360;   // a bit mask: one of sixteen headings
    // Decides which way the creature turns whenever it is blocked, so it keeps circling to one
    // side instead of jittering between two headings.
    ent->turn_direction = G_Rand() & 1;
    // In a creature fxdensity counts the thinks in which it moved, and deadticks is the number it
    // is compared with before a change of course. A spawner uses the same two fields for its
    // brood.
    ent->fxdensity = 0;
    ent->deadticks = 1;
    ent->stamp_time = 0;
    ent->clip_as_character = 1;
    ent->state.angles[1] = static_cast<float>(ent->healspeed);
    if (&kind == &fish) {
        ent->flags |= ENTFLAG_FLY;
        ent->water_level = 3;
        ent->die = props_fish_die;
        ent->touch = props_fish_touch;
    } else {
        // For a rat this is a state flag: while it is set the rat stands still and plays frames 8
        // and up.
        ent->debugprint = 0;
        ent->die = props_rat_die;
        ent->touch = props_rat_touch;
    }
    ent->think = kind.think;
    ent->think_time = level.level_time + 2 * FRAMETIME;
}

void props_creature_trigger_use(edict_t* self, edict_t*, edict_t*)
{
    self->server_flags &= ~SVFLAG_NOT_SENT;
    // Makes the trigger work once; a second use would otherwise arm the think again.
    self->use = nullptr;
    // Without a targetname, its death cannot be credited to a spawner whose target has the same
    // name.
    self->targetname = nullptr;
    self->solid = ENTSOLID_BOX;
    // Compares only the prefix: "props2_fish_trigger" begins with "props2_fish" and is a fish;
    // anything else, even a missing classname, becomes a rat.
    bool is_fish = self->classname && std::strncmp(self->classname, fish.classname, std::strlen(fish.classname)) == 0;
    self->think = is_fish ? props_fish_think : props_rat_think;
    self->think_time = level.level_time + FRAMETIME;
    gi.link_entity(self);
}

void TriggerSpawn(const creature_t& kind, edict_t* ent, const char* trigger_class, const float* where)
{
    if (!Prop_Gate(ent))
        return;
    // Nothing could ever use a trigger without a targetname, so it is logged and removed instead
    // of staying hidden for good.
    if (!ent->targetname) {
        gi.game_log("%s without a targetname at %s\n", trigger_class, G_VecToText(where));
        ED_Release(ent);
        return;
    }
    // Must come before the lines below, which take back the think, the solidity and the visibility
    // it sets up.
    CreatureValues(kind, ent);
    ent->think = nullptr;
    ent->think_time = 0;
    ent->solid = ENTSOLID_NONE;
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->use = props_creature_trigger_use;
    gi.link_entity(ent);
}

// Checks the node's fields for null but not the spawner's target, which the caller must have
// checked, because strcmp needs both strings.
bool IsNodeOf(const creature_t& kind, const edict_t* e, const edict_t* spawner)
{
    return e->in_use && e->classname && std::strcmp(e->classname, kind.node) == 0 && e->targetname &&
           std::strcmp(e->targetname, spawner->target) == 0;
}

void SpawnerSpawn(edict_t* ent, ent_think_fn start)
{
    if (!Prop_Gate(ent))
        return;
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = ENTSOLID_NONE;
    ent->movetype = ENTMOVE_STATIC;
    if (!ent->deadticks)
        ent->deadticks = DEFAULT_BROOD;
    // deadticks is the size of the brood and fxdensity what is left of it: BringCreature takes one
    // off, a death puts one back.
    ent->fxdensity = ent->deadticks;
    if (!ent->dmg)
        ent->dmg = 2;
    if (!ent->health)
        ent->health = 10;
    // Number of nodes, filled in by SpawnerStart.
    ent->firetype = 0;
    ent->think = start;
    // The short delay gives nodes that come later in the map time to exist before they are
    // counted.
    ent->think_time = level.level_time + SPAWNER_START;
    gi.link_entity(ent);
}

// Counts the spawner's nodes; without a target or a node it stays idle for good.
void SpawnerStart(const creature_t& kind, edict_t* self, const float* where, ent_think_fn think)
{
    if (!self->target) {
        gi.game_log("%s without a target at %s\n", kind.spawner, G_VecToText(where));
        return;
    }
    self->firetype = 0;
    for (int i = 1; i < g_export.num_edicts; i++)
        if (IsNodeOf(kind, &g_edicts[i], self))
            self->firetype++;
    // With no node found, no new think time is set and the spawner does not run again.
    if (self->firetype > 0) {
        self->think = think;
        self->think_time = level.level_time + FRAMETIME;
    }
}

// A new creature at a node; a gated one still uses up one of the spawner's brood.
void BringCreature(const creature_t& kind, edict_t* spawner, const edict_t* node)
{
    edict_t* c = ED_Alloc();
    Vec3_Copy(node->state.origin, c->state.origin);
    c->state.origin[2] -= NODE_DROP;
    c->classname = G_CopyToLevel(kind.classname);
    // This is the link ReturnToSpawner matches on. The creature is not mistaken for a node,
    // although the names agree, because IsNodeOf also compares the classname.
    c->targetname = spawner->target;
    c->dmg = spawner->dmg;
    c->health = spawner->health;
    c->option = spawner->option;
    spawner->fxdensity--;
    if (!Prop_Gate(c))
        return;
    CreatureValues(kind, c);
    gi.link_entity(c);
}

// A node is just a named place: spawners find it by classname and targetname and read its origin.
void MarkerSpawn(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = ENTSOLID_NONE;
    ent->movetype = ENTMOVE_STATIC;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Fish

void SwimFrame(edict_t* self) { self->state.frame = self->state.frame > 1 ? 0 : self->state.frame + 1; }

bool Liquid(const edict_t* self, float z)
{
    vec3_t p = {self->state.origin[0], self->state.origin[1], z};
    return (gi.point_contents(p) & MASK_LIQUID) != 0;
}

// Rolls 0 to 7 once and uses it twice, as the new deadticks and as the direction: 4 to 7 sinks, 0
// to 3 rises. If there is no liquid on that side the fish keeps its height.
void FishWander(edict_t* self)
{
    // With the fish's box these probes lie 8 above and 4 below its origin, well beyond the half
    // unit it drifts.
    bool above = Liquid(self, self->state.origin[2] + self->maxs[2] - 2);
    bool below = Liquid(self, self->state.origin[2] + self->mins[2] - 4);
    self->deadticks = G_Rand() & 7;
    // Adds -4 to 3 degrees, which may leave the range; TurnBy with 0 then wraps the heading and
    // copies it to the angles.
    self->healspeed += (G_Rand() & 7) - 4;
    if (self->deadticks > 3 && below)
        self->state.origin[2] -= FISH_DRIFT;
    else if (self->deadticks <= 3 && above)
        self->state.origin[2] += FISH_DRIFT;
    TurnBy(self, 0);
    // The origin was changed by hand, so the entity has to be linked again at its new place.
    gi.link_entity(self);
}

void props_fish_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    BiteToucher(self, other);
}

void props_fish_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    CreatureDies(fish, self);
}

void props_fish_spawner_think(edict_t* self);

void props_fish_spawner_start(edict_t* self)
{
    SpawnerStart(fish, self, self->world_box_min, props_fish_spawner_think);
}

void props_fish_spawner_think(edict_t* self)
{
    // The brood is used up. The spawner keeps checking once a second, so that it notices when a
    // death gives one back.
    if (self->fxdensity == 0) {
        self->think_time = level.level_time + SPAWNER_IDLE;
        return;
    }
    if (Frozen(self)) {
        self->think_time = level.level_time + SPAWNER_PAUSE;
        return;
    }
    // Also keeps the modulo below from dividing by zero.
    if (self->firetype <= 0 || !self->target) {   // a restored spawner that never counted its nodes
        self->think_time = level.level_time + SPAWNER_IDLE;
        return;
    }
    int a = G_Rand() % self->firetype;
    int n = 0;
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (!IsNodeOf(fish, e, self))
            continue;
        // n counts matching nodes from 0: with three nodes and a = 1, the first is passed over and
        // the second gets the fish.
        if (n++ == a) {
            BringCreature(fish, self, e);
            self->think_time = level.level_time + SPAWNER_PAUSE;
            return;
        }
    }
    // Reached only when fewer nodes match now than were counted at the start.
    self->think_time = level.level_time + SPAWNER_IDLE;
}

// ---------------------------------------------------------------------------------------
// Rats

void props_rat_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Has to be asked before BiteToucher, which moves stamp_time forward and would make CanBite
    // fail.
    if (CanBite(self, other))
        self->debugprint = 1;
    BiteToucher(self, other);
}

void props_rat_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    CreatureDies(rat, self);
}

void props_rat_spawner_think(edict_t* self);

void props_rat_spawner_find_nodes(edict_t* self)
{
    SpawnerStart(rat, self, self->state.origin, props_rat_spawner_think);
}

// A rat comes only at a node the first player cannot see.
void props_rat_spawner_think(edict_t* self)
{
    // Set first, so each return below simply means another try in five seconds.
    self->think_time = level.level_time + SPAWNER_PAUSE;
    if (self->fxdensity <= 0 || Frozen(self) || self->firetype <= 0 || !self->target)
        return;
    int a = G_Rand() % self->firetype;
    int n = 0;
    const float* eye = g_edicts[1].state.origin;
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        // a is drawn from all nodes but n counts only those out of sight, so a try may bring
        // nothing: with four nodes and one of them hidden, it succeeds one time in four.
        if (!IsNodeOf(rat, e, self) || gi.points_visible(eye, e->state.origin))
            continue;
        if (n++ == a) {
            BringCreature(rat, self, e);
            return;
        }
    }
}

}  // namespace

void props_fish_think(edict_t* self)
{
    if (Frozen(self)) {
        self->think_time = level.level_time + FROZEN_PAUSE;
        return;
    }
    // Set again before each move, so a value changed since the last think does not affect the
    // step.
    self->water_level = 3;
    AI_MoveByYaw(self, static_cast<float>(self->healspeed), FISH_STEP);
    if (Moved(self)) {
        SwimFrame(self);
        if (self->fxdensity++ >= self->deadticks)
            FishWander(self);
    } else {
        SwimFrame(self);
        // Blocked: turns and tries again in the same think, and looks for a player to bite only if
        // that second step fails too.
        TurnBy(self, self->turn_direction ? FISH_TURN : -FISH_TURN);
        self->water_level = 3;
        if (AI_MoveByYaw(self, static_cast<float>(self->healspeed), FISH_STEP))
            self->deadticks = (G_Rand() & 7) + 12;
        else
            BiteAhead(self);
    }
    self->think_time = level.level_time + FRAMETIME;
}

void props_rat_think(edict_t* self)
{
    if (Frozen(self)) {
        self->think_time = level.level_time + FROZEN_PAUSE;
        return;
    }
    if (!self->debugprint)
        AI_MoveByYaw(self, static_cast<float>(self->healspeed), RAT_STEP);
    int& frame = self->state.frame;
    // Frame 8 starts the sequence and later thinks step it up to 17, where the flag is cleared;
    // that makes ten thinks, about a second. The next think moves again and picks a frame from the
    // other cycles.
    if (self->debugprint) {
        if (frame < 8 || frame > 16) {
            frame = 8;
        } else if (++frame == 17) {
            self->debugprint = 0;
        }
    } else if (!Moved(self)) {
        // A blocked rat cycles through frames 4 to 8, a running one through 0 to 4.
        frame = (frame < 4 || frame > 7) ? 4 : frame + 1;
        TurnBy(self, self->turn_direction ? RAT_TURN : -RAT_TURN);
        if (AI_MoveByYaw(self, static_cast<float>(self->healspeed), RAT_STEP))
            self->deadticks = (G_Rand() & 3) + 6;
        else if (BiteAhead(self))
            self->debugprint = 1;
    } else {
        frame = frame >= 4 ? 0 : frame + 1;
        if (self->fxdensity++ >= self->deadticks) {
            self->deadticks = G_Rand() & 7;
            // Changes course by -16 to 15 degrees.
            TurnBy(self, (G_Rand() & 31) - 16);
        }
        // One chance in 128 per moving think, so a rat now and then stops and plays the sequence
        // with no player near.
        if ((G_Rand() & 127) == 4)
            self->debugprint = 1;
    }
    self->think_time = level.level_time + FRAMETIME;
}

void props2_fish(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    CreatureValues(fish, ent);
    gi.link_entity(ent);
}

void props2_fish_trigger(edict_t* ent) { TriggerSpawn(fish, ent, "props2_fish_trigger", ent->world_box_min); }
// Arms the counting step rather than the spawner's think, which SpawnerStart installs only once it
// has found a node.
void props2_fish_spawner(edict_t* ent) { SpawnerSpawn(ent, props_fish_spawner_start); }
void props2_fish_spawner_node(edict_t* ent) { MarkerSpawn(ent); }

void props_rat(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    CreatureValues(rat, ent);
    gi.link_entity(ent);
}

void props_rat_trigger(edict_t* ent) { TriggerSpawn(rat, ent, "props_rat_trigger", ent->state.origin); }
void props_rat_spawner(edict_t* ent) { SpawnerSpawn(ent, props_rat_spawner_find_nodes); }
void props_rat_spawner_node(edict_t* ent) { MarkerSpawn(ent); }

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(props_fish_think);
G_SAVED_FUNCTION(props_fish_touch);
G_SAVED_FUNCTION(props_fish_die);
// The start callbacks are needed too, since a save can fall in the 0.3 seconds before they hand
// over.
G_SAVED_FUNCTION(props_fish_spawner_start);
G_SAVED_FUNCTION(props_fish_spawner_think);
G_SAVED_FUNCTION(props_rat_think);
G_SAVED_FUNCTION(props_rat_touch);
G_SAVED_FUNCTION(props_rat_die);
G_SAVED_FUNCTION(props_rat_spawner_find_nodes);
G_SAVED_FUNCTION(props_rat_spawner_think);
G_SAVED_FUNCTION(props_creature_trigger_use);

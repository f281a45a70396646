// Entity life and lookups: allocating, preparing and releasing records, finding entities by
// field, name and radius, firing targets with their delays and kill targets, touching
// triggers, clearing an occupied spot and marking surfaces.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "game/g_save.h"

// Accepts a null entity or class name, and unlike G_FindByField it compares with case.
bool G_ClassIs(const edict_t* e, const char* name) { return e && e->classname && std::strcmp(e->classname, name) == 0; }

namespace {

constexpr float REUSE_GRACE = 0.5f;        // seconds a freed record rests before reuse
// Records freed in the first two seconds of level time skip the rest period, as do records never
// used, whose freed_at is 0.
constexpr float REUSE_ALWAYS_BEFORE = 2.0f;
constexpr int MAX_PICK_TARGETS = 8;
constexpr int ACTIVATE_DOOR = 2;

// The offset must be that of a char* member, since the bytes found there are taken as a pointer.
const char* FieldString(const edict_t* ent, size_t ofs)
{
    const char* s;
    std::memcpy(&s, reinterpret_cast<const byte*>(ent) + ofs, sizeof s);
    return s;
}

bool IsDoor(const edict_t* ent) { return G_ClassIs(ent, "func_door") || G_ClassIs(ent, "func_door_rotating"); }

// The search can go on from a record just released because G_FindByField uses only its address.
// killtarget is read anew each time round: if ent itself is released and wiped, it reads as null
// and the search ends.
void FreeMatching(edict_t* ent, size_t ofs)
{
    edict_t* t = nullptr;
    while ((t = G_FindByField(t, ofs, ent->killtarget)))
        ED_Release(t);
}

// The four corners of a mark must each sit on the surface the mark belongs to.
int MarkSurface(int kind, int width, int height, edict_t* ent, const vec3_t point,
                const vec3_t normal, edict_t* surface_owner)
{
    vec3_t centre, angles, right, up;
    // The centre is lifted half a unit off the surface. The corner traces below run one unit
    // against the normal, so they end half a unit behind a flat surface.
    Vec3_MA(point, 0.5f, normal, centre);
    Vec3_DirectionToAngles(normal, angles);
    Vec3_AnglesToAxes(angles, nullptr, right, up);
    // Kind 2 and marks no more than 2 units wide or high skip the corner test. For a width of 8
    // the corners lie 4 units to either side of the centre.
    if (kind != 2 && width > 2 && height > 2) {
        const float sx[4] = {-1, 1, 1, -1};
        const float sy[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; i++) {
            vec3_t corner, end;
            Vec3_MA(centre, sx[i] * width * 0.5f, right, corner);
            Vec3_MA(corner, sy[i] * height * 0.5f, up, corner);
            Vec3_Subtract(corner, normal, end);
            trace_result_t tr = gi.trace(corner, nullptr, nullptr, end, nullptr, CONTENTS_SOLID);
            // A corner that starts in solid, hits nothing or lands on another entity cancels the
            // mark before any message byte is written.
            if (tr.startsolid || tr.fraction >= 1.0f || tr.ent != surface_owner)
                return 0;
        }
    }
    (void)ent;
    // The receiver reads these values by position, so their order and sizes are part of the
    // message format. multicast then sends what has been gathered.
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_DIRECTED_EFFECT);
    gi.msg_byte(kind);
    gi.msg_byte(width);
    gi.msg_byte(height);
    gi.msg_position(centre);
    gi.msg_angle(angles[0]);
    gi.msg_angle(angles[1]);
    gi.multicast(centre, deathmatch->value ? MC_SEE : MC_ALL);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entity life

void ED_InitRecord(edict_t* ent)
{
    // Writes just a few fields and counts on the rest being zero, which ED_ClearUsedRecords and
    // the wipe in ED_Release provide.
    ent->in_use = 1;
    ent->classname = const_cast<char*>("noclass");
    ent->gravity_scale = 1.0f;
    ent->state.number = G_EntityNumber(ent);
    ent->nav_last_node = -1;
    ent->nav_graph = level.nav_graph;
    G_RagdollNewEntity(ent);
}

// Records are only ever taken below num_edicts, and the array comes zero-filled from the engine,
// so a level change clears just what the last level used (the extended array is tens of MB).
void ED_ClearUsedRecords()
{
    int used = g_export.num_edicts;
    // A count that is negative or too large is not used as a size; the whole array is cleared
    // instead.
    if (used > game.maxentities || used < 0)
        used = game.maxentities;
    std::memset(static_cast<void*>(g_edicts), 0, static_cast<size_t>(used) * sizeof(edict_t));
    // Record 0 is the world and 1 to maxclients are the players, so the first free record is
    // maxclients + 1.
    g_export.num_edicts = game.maxclients + 1;
}

// Takes the first rested free record and extends the used range only when there is none. Running
// out ends in game_error and not in a null result, so callers use the record unchecked.
edict_t* ED_Alloc()
{
    int n = g_export.num_edicts;
    for (int i = game.maxclients + 1; i < n; i++) {
        edict_t* e = &g_edicts[i];
        // A record freed at 10.0 is free to take only after 10.5, which keeps a new entity from
        // taking over a number that has only just vanished.
        if (!e->in_use && (e->freed_at < REUSE_ALWAYS_BEFORE || level.level_time - e->freed_at > REUSE_GRACE)) {
            ED_InitRecord(e);
            return e;
        }
    }
    int limit = game.maxentities;
    // Without extended limits the legacy cap applies once the frame number has passed 1, so
    // entities created while the map loads may go beyond it.
    if (!G_ExtendedLimits() && level.frame_number > 1 && limit > MAX_EDICTS_LEGACY)
        limit = MAX_EDICTS_LEGACY;
    if (n >= limit)
        gi.game_error("ED_Alloc: no free edicts");
    edict_t* e = &g_edicts[n];
    g_export.num_edicts = n + 1;
    ED_InitRecord(e);
    return e;
}

void ED_Release(edict_t* ent)
{
    int slot = ent->character_index;
    // The table slot is cleared only if it really holds this entity, so a stale character_index
    // cannot remove another character.
    if (slot >= 1 && slot < MAX_CHARACTERS && level.characters[slot] == ent) {
        AI_ForgetCharacter(ent);
        level.characters[slot] = nullptr;
    }
    // Unlinking must come before the wipe, because the record holds the links that tie it into the
    // world's area lists.
    gi.unlink_entity(ent);
    // The players and the body queue keep their records.
    if (G_EntityNumber(ent) <= game.maxclients + MAX_BODY_QUEUE)
        return;
    // After this the callbacks, strings and in_use are all zero, which is how callers such as
    // G_FireTargets notice a release. The name and the time are written after the wipe so that
    // they survive for ED_Alloc.
    std::memset(static_cast<void*>(ent), 0, sizeof *ent);
    ent->classname = const_cast<char*>("freed");
    ent->freed_at = level.level_time;
    G_RagdollReleaseEntity(ent);
}

// The copy is level memory and goes when that is freed, so nothing that outlives the level may
// keep it. The length includes the terminator: "abc" takes 4 bytes.
char* G_CopyToLevel(const char* text)
{
    size_t len = std::strlen(text) + 1;
    char* copy = static_cast<char*>(gi.zone_alloc(static_cast<int>(len), TAG_LEVEL));
    std::memcpy(copy, text, len);
    return copy;
}

// ---------------------------------------------------------------------------------------
// Finding

edict_t* G_FindByField(edict_t* from, size_t field_ofs, const char* text)
{
    if (!text)
        return nullptr;
    edict_t* end = g_edicts + g_export.num_edicts;
    // Pass null to start and the previous result to continue. Matches come in record order and
    // ignore case.
    for (edict_t* e = from ? from + 1 : g_edicts; e < end; e++) {
        if (!e->in_use)
            continue;
        const char* s = FieldString(e, field_ofs);
        if (s && Com_CompareNoCase(s, text) == 0)
            return e;
    }
    return nullptr;
}

edict_t* G_PickTarget(const char* targetname)
{
    if (!targetname) {
        gi.game_log("G_PickTarget called with NULL targetname\n");
        return nullptr;
    }
    edict_t* choice[MAX_PICK_TARGETS];
    int count = 0;
    edict_t* e = nullptr;
    // Only the first 8 matches take part in the draw; later ones are never picked.
    while (count < MAX_PICK_TARGETS && (e = G_FindByField(e, offsetof(edict_t, targetname), targetname)))
        choice[count++] = e;
    if (!count) {
        gi.game_log("G_PickTarget: target %s not found\n", targetname);
        return nullptr;
    }
    return choice[G_Rand() % count];
}

edict_t* G_FindInRadius(edict_t* from, const vec3_t point, float radius)
{
    edict_t* end = g_edicts + g_export.num_edicts;
    for (edict_t* e = from ? from + 1 : g_edicts; e < end; e++) {
        if (!e->in_use || e->solid == ENTSOLID_NONE)
            continue;
        vec3_t nearest;
        // The distance runs to the nearest limb when the ragdoll code supplies one, otherwise to
        // the middle of the box: with z bounds of -24 and 32 that is 4 above the origin.
        if (!G_RagdollNearestLimbPoint(e, point, nearest)) {
            for (int k = 0; k < 3; k++)
                nearest[k] = e->state.origin[k] + (e->mins[k] + e->maxs[k]) * 0.5f;
        }
        if (Vec3_Distance(nearest, point) <= radius)
            return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Firing and touching

void G_DelayedUseThink(edict_t* ent)
{
    G_FireTargets(ent, ent->activator);
    ED_Release(ent);
}

void G_FireTargets(edict_t* ent, edict_t* activator)
{
    if (ent->delay != 0.0f && !G_ClassIs(ent, "DelayedUse")) {
        bool timer_fires_now = (!deathmatch->value || G_ModernEntities()) && ent->think == timer_fire;
        if (!timer_fires_now) {
            edict_t* t = ED_Alloc();
            t->classname = const_cast<char*>("DelayedUse");
            t->think_time = level.level_time + ent->delay;
            t->think = G_DelayedUseThink;
            if (!activator)
                gi.game_log("Think_Delay with no activator\n");
            t->activator = activator;
            t->message = ent->message;
            t->target = ent->target;
            t->killtarget = ent->killtarget;
            t->activate_flags = ent->activate_flags;
            return;
        }
    }

    if (ent->message && activator && !(activator->server_flags & SVFLAG_CHARACTER)) {
        gi.print_centered(activator, "%s", ent->message);
        if (ent->message_sound)
            gi.entity_sound(activator, 0, ent->message_sound, 1, 1, 0);
    }

    if (ent->killtarget) {
        FreeMatching(ent, offsetof(edict_t, targetname));
        // The entity can match its own killtarget. Its record is then wiped, so nothing more may
        // be read from it.
        if (!ent->in_use) {
            gi.game_log("entity was removed while using killtargets\n");
            return;
        }
        FreeMatching(ent, offsetof(edict_t, target2));
        if (!ent->in_use) {
            gi.game_log("entity was removed (target2 type) while using killtargets\n");
            return;
        }
    }

    if (ent->target) {
        edict_t* t = nullptr;
        while ((t = G_FindByField(t, offsetof(edict_t, targetname), ent->target))) {
            if (t == ent)
                continue;
            // The door mark passes from entity to entity along a chain of targets, and a door that
            // is fired receives it as well.
            if ((ent->activate_flags & ACTIVATE_DOOR) || IsDoor(t))
                t->activate_flags |= ACTIVATE_DOOR;
            if (G_ClassIs(t, "func_areaportal") && IsDoor(ent))
                continue;   // doors open their portals themselves
            if (t->use)
                t->use(t, ent, activator);
            // A use callback may release the firing entity, and its target string is then gone.
            if (!ent->in_use)
                return;
        }
    }
}

void G_FirePathTarget(edict_t* ent, edict_t* activator)
{
    if (ent->delay < 2)
        ent->delay = 2;
    char* target = ent->target;
    ent->target = ent->pathtarget;
    G_FireTargets(ent, activator);
    ent->target = target;
}

void G_RunTouchingTriggers(edict_t* ent)
{
    bool living_kind = G_EntityNumber(ent) >= 1 && G_EntityNumber(ent) <= game.maxclients;
    living_kind = living_kind || (ent->server_flags & SVFLAG_CHARACTER);
    // Dead players and characters set off no triggers, and props never do.
    if ((living_kind && ent->health < 1) || (ent->server_flags & SVFLAG_PROP))
        return;
    int capacity = game.maxentities >= 1 ? game.maxentities : MAX_EDICTS_LEGACY;
    // Kept between calls: this runs for every moving entity in every frame.
    static std::vector<edict_t*> list;
    if (list.size() < static_cast<size_t>(capacity))
        list.resize(static_cast<size_t>(capacity));
    int n = gi.entities_in_box(ent->world_box_min, ent->world_box_max, list.data(), capacity, AREA_TRIGGERS);
    if (n > capacity)
        n = capacity;
    for (int i = 0; i < n; i++) {
        edict_t* hit = list[static_cast<size_t>(i)];
        // A touch earlier in the list may have released this entity, so it is checked just before
        // its turn.
        if (!hit->in_use || !hit->touch)
            continue;
        hit->touch(hit, ent, nullptr, nullptr);
    }
}

// Returns 1 once the spot is clear and 0 when an occupant could not be removed.
int G_KillOccupants(edict_t* ent)
{
    int mask = MASK_MONSTERSOLID;
    // Each pass removes an occupant or narrows the mask; a victim the damage cannot move
    // must not hold the loop forever.
    for (int pass = 0; pass <= game.maxentities; pass++) {
        // Start and end are the same point, so startsolid alone tells whether the box overlaps
        // something.
        trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, ent->state.origin, ent, mask);
        // The engine names the world in every trace; only a start inside something counts.
        if (!tr.startsolid || !tr.ent)
            return 1;
        const vec3_t zero = {0, 0, 0};
        G_ApplyDamage(tr.ent, ent, ent, zero, ent->state.origin, zero, 100000, 0, DMGF_ABSOLUTE,
                      KILL_TELEFRAG);
        // An occupant that survives fails the call at once in deathmatch without modern entities.
        // Otherwise the mask narrows to monsters for another pass, and a surviving monster, or any
        // survivor under that mask, ends it.
        if (tr.ent->solid != ENTSOLID_NONE && tr.ent->in_use) {
            if (deathmatch->value && !G_ModernEntities())
                return 0;
            if ((tr.contents & CONTENTS_MONSTER) || mask == CONTENTS_MONSTER)
                return 0;
            mask = CONTENTS_MONSTER;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Marks and geometry

int G_MarkWorldSurface(int kind, int width, int height, edict_t* ent, const vec3_t point,
                       const vec3_t normal)
{
    // The first record is the world, so marks asked for on any other entity are refused here.
    if (ent != g_edicts)
        return 0;
    return MarkSurface(kind, width, height, ent, point, normal, g_edicts);
}

int G_MarkEntitySurface(int kind, int width, int height, edict_t* ent, const vec3_t point,
                        const vec3_t normal)
{
    return MarkSurface(kind, width, height, ent, point, normal, ent);
}

void G_OffsetPoint(const vec3_t point, const vec3_t offset, const vec3_t forward,
                   const vec3_t right, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = point[i] + forward[i] * offset[0] + right[i] * offset[1];
    // The third offset goes straight up in the world, not along a tilted view: {10, 5, 8} is 10
    // forward, 5 to the right and 8 up.
    out[2] += offset[2];
}

void G_MoveDirFromAngles(vec3_t angles, vec3_t movedir)
{
    // Yaws of -1 and -2 with no pitch or roll are markers for straight up and straight down, not
    // real angles.
    const vec3_t up_marker = {0, -1, 0};
    const vec3_t down_marker = {0, -2, 0};
    if (Vec3_Equal(angles, up_marker))
        Vec3_Set(movedir, 0, 0, 1);
    else if (Vec3_Equal(angles, down_marker))
        Vec3_Set(movedir, 0, 0, -1);
    else
        Vec3_AnglesToAxes(angles, movedir, nullptr, nullptr);
    // The angles served as a direction, so they are cleared to leave the entity itself unturned.
    Vec3_Clear(angles);
}

int G_YawOfVector(const vec3_t v)
{
    if (v[0] == 0 && v[1] == 0)
        return 0;
    // The cast drops the fraction before the wrap, giving whole degrees from 0 to 359: (0, -1)
    // gives -90 and then 270, while -0.5 becomes 0.
    int yaw = static_cast<int>(std::atan2(v[1], v[0]) * 180.0 / M_PI);
    if (yaw < 0)
        yaw += 360;
    return yaw;
}

int G_YawToward(const edict_t* from, const edict_t* to)
{
    vec3_t d;
    Vec3_Subtract(to->state.origin, from->state.origin, d);
    return G_YawOfVector(d);
}

float* G_TempVec(float x, float y, float z)
{
    static vec3_t ring[8];
    static int index;
    // The mask wraps 7 back to 0, so a returned vector holds until the eighth call after it.
    index = (index + 1) & 7;
    Vec3_Set(ring[index], x, y, z);
    return ring[index];
}

namespace {

// One truncated component; a value no int holds (infinite, NaN, beyond the range) is named,
// never converted.
void ComponentText(float f, char* out, size_t size)
{
    if (std::isnan(f))
        std::snprintf(out, size, "nan");
    else if (f >= 2147483648.0f || f < -2147483648.0f)
        std::snprintf(out, size, "%s", std::isinf(f) ? (f > 0 ? "inf" : "-inf") : (f > 0 ? "huge" : "-huge"));
    else
        std::snprintf(out, size, "%i", static_cast<int>(f));
}

}  // namespace

const char* G_VecToText(const vec3_t v)
{
    static char ring[8][48];
    static int index;
    index = (index + 1) & 7;
    // Twelve characters hold the longest number, "-2147483648", with its terminator.
    char c[3][12];
    for (int i = 0; i < 3; i++)
        ComponentText(v[i], c[i], sizeof c[i]);
    std::snprintf(ring[index], sizeof ring[index], "(%s %s %s)", c[0], c[1], c[2]);
    return ring[index];
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(G_DelayedUseThink);

float G_CvarValue(const char* name, const char* fallback) { return gi.cvar_find_or_create(name, fallback, 0)->value; }

float G_Random() { return static_cast<float>(G_Rand()) / 32767.0f; }
float G_CRandom() { return 2.0f * (G_Random() - 0.5f); }

int32_t G_Eighths(float v)
{
    float e = v * 8.0f;
    // The test is written as a negation so that NaN lands here as well and gives 0. The bound
    // 2147483520 is the largest float below 2^31, so the final cast cannot overflow; 1.5 gives 12.
    if (!(e > -2147483520.0f))
        return e != e ? 0 : -2147483520;
    return e >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(e);
}

// Radius damage and death effects: damage spread over an explosion's or a flame's radius with
// the heat and burning it leaves, the pieces of blown-apart body parts, knocked-off headgear,
// the weapon a dying character drops, the blood mark under a corpse and glass debris.
#include <cstdio>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"
#include "shared/bspfile.h"

namespace {

// While a victim is not alight, burn_level runs from 0 downwards as it takes up heat; above 0 it
// is burning. Fire breaks out once the level is below this value.
constexpr int BURN_IGNITES_BELOW = -20;
constexpr int GIB_LIFE_THINKS = 80;
constexpr int GIB_FADE_FROM = 20;
constexpr int DEBRIS_LIFE_THINKS = 20;
constexpr unsigned RF2_GIB = 0x2400;
constexpr unsigned RF2_LIT_CLEARED_BY_FIRE = 0x400;
constexpr int EF_GIB = 4;
constexpr int MARK_CORPSE = 5;
// Headgear bits of a human character's count.
constexpr int HEADGEAR_PART_BIT = 1;
constexpr int HAT_FEDORA = 2, HAT_STETSON = 4, HAT_CAP = 8;
constexpr int SCREAM_CHANNEL = CHAN_RELIABLE | 5;   // 21: beside the voice channel the line went out on

bool Deathmatch() { return deathmatch->value != 0; }

// Starts below any level time, so the first gib of a game gets its spray.
float last_spray_time = -1.0f;   // one blood spray per game frame, whatever the gib count

// The character-only weapons drop as the plain item with the character's world model.
struct death_weapon_t {
    const char* held;
    const char* dropped;
    const char* model;
};
// G_DropDeathWeapon looks for an exact match with held. A weapon that is not listed drops under
// its own name and with its normal model.
const death_weapon_t death_weapons[] = {
    {"weapon_pistol_e", "weapon_pistol", "models/weapons/e_pistol/tris.md2"},
    {"weapon_shotgun_e", "weapon_shotgun", "models/weapons/e_shotgun/tris.md2"},
    {"weapon_heavymachinegun_e", "weapon_heavymachinegun", "models/weapons/e_hmg/tris.md2"},
    {"weapon_bazooka_e", "weapon_bazooka", "models/weapons/e_rocket_launcher/tris.md2"},
    {"weapon_flamethrower_e", "weapon_flamethrower", "models/weapons/e_flamegun/tris.md2"},
    {"weapon_grenadelauncher_e", "weapon_grenadelauncher", "models/weapons/e_grenade_launcher/tris.md2"},
    {"weapon_tommygun_e", "weapon_tommygun", "models/weapons/e_tomgun/tris.md2"},
};

void BoxCentre(const edict_t* ent, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = ent->state.origin[i] + 0.5f * (ent->mins[i] + ent->maxs[i]);
}

// A point in model axes (x forward, y left, z up) moved into the world by the angles.
void ModelToWorld(const vec3_t origin, const vec3_t angles, const vec3_t local, vec3_t out)
{
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(angles, forward, right, up);
    // The right axis is subtracted because model y points left: at zero angles right is (0, -1,
    // 0), so a local y of 5 moves the point by +5 in world y.
    for (int i = 0; i < 3; i++)
        out[i] = origin[i] + forward[i] * local[0] - right[i] * local[1] + up[i] * local[2];
}

void BloodMark(edict_t* ent, const vec3_t end, float scale, float base)
{
    trace_result_t tr = G_ShotTrace(ent->state.origin, nullptr, nullptr, end, ent, MASK_SOLID);
    if (tr.fraction >= 1.0f)
        return;
    // Gib_Think passes 1.5 and 0.5, which for a random value from 0 to 1 gives sizes from 8 to 32.
    // The result is cut to a byte, so larger arguments must keep the product under 256.
    int size = static_cast<byte>(static_cast<int>((G_Random() * scale + base) * 16.0f));
    G_MarkWorldSurface(MARK_BLOOD, size, size, tr.ent, tr.endpos, tr.plane.normal);
}

// A burning victim screams the flame line of its pain table, the louder the more health it has
// left; a line said this very frame sounds once more on a channel of its own.
void Scream(edict_t* ent, edict_t* attacker)
{
    // The limits are exclusive: a health of exactly 80 takes the middle line, and 40 the lowest.
    int h = ent->health;
    if (ent->voice_kind == 2)   // female
        Voice_SayLine(ent, attacker, VOICE_FEMALE_PAIN, h > 80 ? 8 : h > 40 ? 7 : 6);
    else if (ent->voice_kind == 1)   // male
        Voice_SayLine(ent, attacker, VOICE_MALE_PAIN, h > 80 ? 12 : h > 40 ? 11 : 10);
    const voiceline_t* said = ent->last_talk_line;
    // The stored sound index is one higher than the real one, so that 0 can mean no sound; hence
    // the test above and the subtraction here.
    if (ent->last_talk_time == level.level_time && said && said->sound_index > 0)
        gi.entity_sound(ent, SCREAM_CHANNEL, said->sound_index - 1, 1.0f, 2.0f, 0.0f);
}

// A character that says nothing screams all the same when it catches fire, and says nothing
// from then on.
void IgnitionScream(edict_t* ent, edict_t* attacker)
{
    bool character = G_IsCharacter(ent);
    if (character)
        ent->aiflags &= ~AIFL_MUTE;
    Scream(ent, attacker);
    if (character)
        ent->aiflags |= AIFL_MUTE;
}

// Called on each pass of a flame over a living character or player. A cold victim collects heat
// and leaves early; one past the limit ignites; one already alight has its burning time renewed.
// Ignition is tested before heat is added, so the pass that crosses the limit does not light the
// victim, the next one does.
void Flames(edict_t* ent, edict_t* inflictor, edict_t* attacker, const vec3_t dir, float distance, float radius,
            float points)
{
    bool dm = Deathmatch();
    if (ent->burn_level < BURN_IGNITES_BELOW) {
        ent->burn_level = 1;
        IgnitionScream(ent, attacker);
        ent->pain_until = level.level_time + 5.0f;
    }
    if (ent->burn_level < 1) {
        // Heat falls off with distance and loses its fraction. At the centre it is 3 a pass, so
        // seven passes reach -21 and the eighth ignites; in deathmatch it is 9, and the fourth
        // pass ignites. Outside deathmatch it is 0 beyond two thirds of the radius, about 85 of a
        // flame's 128 units, so a victim there never warms up.
        int heat = static_cast<int>((1.0f - distance / radius) * 3.0f * (dm ? 3.0f : 1.0f));
        int level_now = ent->burn_level - heat;
        ent->burn_level = static_cast<int8_t>(level_now < -128 ? -128 : level_now);
        if (ent->burn_level < 1)
            return;
    }
    // Names who is to answer for the fire, renewed on every pass. G_CorpseFloorDecal also reads
    // it, and leaves no mark under a corpse where it is set.
    ent->onfireent = (G_IsPlayer(attacker) || G_IsCharacter(attacker)) ? attacker : nullptr;
    // Ignition sets pain_until 5 seconds ahead, so this repeats the scream once less than 3 of
    // them are left, a little over 2 seconds later, and not on every pass.
    if (dm && ent->pain_until < level.level_time + 3.0f) {
        Scream(ent, attacker);
        ent->pain_until = level.level_time + 5.0f;
    }
    bool player = G_IsPlayer(ent);
    // Set anew rather than added to, so staying in the flames keeps the level at its full value
    // but does not raise it further.
    ent->burn_level = static_cast<int8_t>(player ? (dm ? 10 : 25) : 50);
    // A player in deathmatch also takes the area damage at once. For other victims this function
    // deals no damage itself; it just sets them burning.
    if (player && dm) {
        const vec3_t zero = {0, 0, 0};
        G_ApplyDamage(ent, inflictor, attacker, dir, inflictor->state.origin, zero, static_cast<int>(points),
                      static_cast<int>(points), DMGF_AREA, KILL_FLAMETHROWER);
    }
    if (ent->catch_fire)
        ent->catch_fire(ent, attacker);
    if (!player)
        ent->state.render_flags2 &= ~RF2_LIT_CLEARED_BY_FIRE;
}

// Distance and points of an entity inside a blast; false for one the blast leaves alone.
bool BlastPoints(edict_t* ent, edict_t* inflictor, edict_t* ignore, float damage, float radius, float& distance,
                 float& points)
{
    if (ent == ignore || !ent->damage_mode)
        return false;
    vec3_t point;
    // A ragdoll is measured to its nearest limb, because the limbs may lie far from the entity's
    // box; other entities are measured to the centre of their box.
    if (!G_RagdollNearestLimbPoint(ent, inflictor->state.origin, point))
        BoxCentre(ent, point);
    distance = Vec3_Distance(inflictor->state.origin, point);
    // A straight line from full damage at the centre to nothing at the edge: 100 points over a
    // radius of 200 leave 75 at a distance of 50. The measured point may lie beyond the radius and
    // give a negative value, which the callers drop.
    points = (1.0f - distance / radius) * damage;
    return true;
}

}  // namespace

// Walks the entities in the radius and passes each one the blast can reach either to Flames or to
// G_ApplyDamage. Flames act on living characters and players through their heat; corpses and
// objects take the damage directly.
void G_DamageInRadius(edict_t* inflictor, edict_t* attacker, float damage, edict_t* ignore, float radius, int cause)
{
    // The radius is a divisor in BlastPoints and Flames, so zero has to be turned away here.
    if (!inflictor || radius <= 0.0f)
        return;
    const vec3_t zero = {0, 0, 0};
    // The friendly fire bit is removed just for the comparisons below; G_ApplyDamage still gets
    // the cause as it came in.
    int base_cause = cause & ~KILL_FRIENDLY_FIRE;
    for (edict_t* ent = G_FindInRadius(nullptr, inflictor->state.origin, radius); ent;
         ent = G_FindInRadius(ent, inflictor->state.origin, radius)) {
        float distance, points;
        if (!BlastPoints(ent, inflictor, ignore, damage, radius, distance, points))
            continue;
        if (base_cause == KILL_FLAMETHROWER && ent == attacker)
            continue;   // flames never hurt their owner by area
        // Grenades and dynamite share this classname, so both do half damage from one character to
        // another, while a player's throw keeps its full strength.
        if (G_IsCharacter(ent) && inflictor->classname && std::strcmp(inflictor->classname, "grenade") == 0 &&
            G_IsCharacter(attacker))
            points *= 0.5f;
        // Written as a negated comparison so that a value that is not a number is dropped as well.
        if (!(points > 0.0f) || !G_DamageCanReach(ent, inflictor))
            continue;
        vec3_t centre, dir;
        G_RagdollEntityOrigin(ent, centre);
        Vec3_Subtract(centre, inflictor->state.origin, dir);
        if (base_cause == KILL_FLAMETHROWER && (G_IsCharacter(ent) || G_IsPlayer(ent)) && ent->health > 0) {
            Flames(ent, inflictor, attacker, dir, distance, radius, points);
            continue;
        }
        // The fraction is cut off, so a victim at the very edge with 0.6 points is still passed
        // on, with 0 damage. The same number serves as damage and as knockback.
        G_ApplyDamage(ent, inflictor, attacker, dir, inflictor->state.origin, zero, static_cast<int>(points),
                      static_cast<int>(points), DMGF_AREA, cause);
    }
}

// A simpler relative of G_DamageInRadius: it deals its points at once, without heat or burning,
// and to living characters and players alone. It gives no push direction. The attacker is not
// spared unless passed as ignore.
void G_DamageCharactersInRadius(edict_t* inflictor, edict_t* attacker, float damage, edict_t* ignore, float radius)
{
    if (!inflictor || radius <= 0.0f)
        return;
    const vec3_t zero = {0, 0, 0};
    for (edict_t* ent = G_FindInRadius(nullptr, inflictor->state.origin, radius); ent;
         ent = G_FindInRadius(ent, inflictor->state.origin, radius)) {
        float distance, points;
        if (!BlastPoints(ent, inflictor, ignore, damage, radius, distance, points))
            continue;
        if (!(points > 0.0f) || !G_DamageCanReach(ent, inflictor))
            continue;
        if (ent->health <= 0 || !(G_IsCharacter(ent) || G_IsPlayer(ent)))
            continue;
        vec3_t centre;
        G_RagdollEntityOrigin(ent, centre);
        G_ApplyDamage(ent, inflictor, attacker, zero, centre, zero, static_cast<int>(points),
                      static_cast<int>(points), 0, KILL_FLAMETHROWER);
    }
}

// Returns the dropped item, or null when there is no classname, no such item or the drop fails, so
// callers have to check.
edict_t* G_DropDeathWeapon(edict_t* ent, const char* classname)
{
    if (!classname)
        return nullptr;
    // A copy, because the name may be exchanged for the plain item's below while the caller's
    // string stays as it is.
    char name[64];
    std::snprintf(name, sizeof name, "%s", classname);
    const char* model = nullptr;
    for (const death_weapon_t& w : death_weapons) {
        if (std::strcmp(name, w.held) == 0) {
            std::snprintf(name, sizeof name, "%s", w.dropped);
            model = w.model;
            break;
        }
    }
    itemdef_t* item = G_ItemByClassname(name);
    if (!item)
        return nullptr;
    int model_index = model ? gi.model_index(model) : 0;
    edict_t* dropped = G_DropItemEntity(ent, item);
    if (!dropped)
        return nullptr;
    // The drop comes first and the model is replaced afterwards, so a listed weapon lies there
    // looking as it did in the character's hands.
    if (model)
        dropped->state.model_index = model_index;
    dropped->spawnflags &= ~ITEM_DROPPED;
    return dropped;
}

// ---------------------------------------------------------------------------------------
// Body parts, gibs and hats

static void Gib_Think(edict_t* gib)
{
    // G_SpawnBodyGib starts the countdown at -1 to mark the first think. That think sets the real
    // count and its own next think, and does not fade yet.
    if (gib->frame_countdown < 0) {
        // The first think: a mark straight under the gib.
        gib->frame_countdown = GIB_LIFE_THINKS;
        vec3_t down = {gib->state.origin[0], gib->state.origin[1], gib->state.origin[2] - 8000.0f};
        BloodMark(gib, down, 1.5f, 0.5f);
        gib->think_time = level.level_time + FRAMETIME;
        return;
    }
    // False means the gib needs no more work in this think, so nothing below may touch it.
    if (!G_FadeStep(gib, &gib->frame_countdown, GIB_FADE_FROM, 12))
        return;
    // Values from 91 to 99 pass, so about one think in eleven leaves another mark below the gib as
    // it flies or rolls.
    if (G_Rand() % 100 > 90) {
        vec3_t down = {gib->state.origin[0], gib->state.origin[1], gib->state.origin[2] - 8000.0f};
        BloodMark(gib, down, 1.5f, 0.5f);
    }
}

// Makes one piece for the given object of a part, at that object's place. In deathmatch the entity
// serves merely to work out the place; a burst effect takes over and the entity is released.
// Otherwise it is thrown, linked and left to Gib_Think.
void G_SpawnBodyGib(edict_t* ent, int part, int object, const vec3_t dir)
{
    gi.entity_sound(ent, CHAN_VOICE, gi.sound_index("actors/player/bodyfalls/jibs.wav"), 1.0f, 1.0f, 0.0f);
    // The middle of the body gives gib 4 or 5, the legs 2 to 4, and everything else 1 to 3.
    int d = part == PART_BODY && object == 0 ? 4 + G_Rand() % 2 : part == PART_LEGS ? 2 + G_Rand() % 3 : 1 + G_Rand() % 3;
    char model[64];
    std::snprintf(model, sizeof model, "models/props/gibs/gib%d.mdx", d);

    edict_t* gib = ED_Alloc();
    gib->state.part_count = 1;
    gib->state.parts[0] = {};
    gib->state.parts[0].model_index = gi.model_index(model);
    gib->state.render_flags2 |= RF2_GIB;
    gib->state.effects |= EF_GIB;
    gib->movetype = ENTMOVE_BOUNCE;
    gib->solid = ENTSOLID_NONE;
    gib->classname = const_cast<char*>("gib");
    Vec3_Copy(ent->state.origin, gib->state.origin);
    Vec3_Copy(ent->state.angles, gib->state.angles);
    gib->state.angles[1] += static_cast<float>(G_Rand() % 32 - 16);

    vec3_t mins, maxs;
    // Three places in turn: the limb of a ragdoll, the centre of the object's box, and, when
    // neither is known, the entity's origin set above. The box centre is turned by the gib's own
    // angles, which already include the random yaw of -16 to 15 degrees.
    if (!G_RagdollLimbCentre(ent, part, object, gib->state.origin) && MDX_ObjectBox(ent, part, object, mins, maxs)) {
        vec3_t centre;
        for (int i = 0; i < 3; i++)
            centre[i] = 0.5f * (mins[i] + maxs[i]);
        ModelToWorld(ent->state.origin, gib->state.angles, centre, gib->state.origin);
    }

    if (Deathmatch()) {
        gib->state.origin[2] += 10.0f;
        const vec3_t zero = {0, 0, 0};
        G_GibBurst(gib->state.origin, zero, 2, 0, 0, 10);
        ED_Release(gib);
        return;
    }

    float speed = static_cast<float>(128 + G_Rand() % 512);
    // Pieces of a corpse, of a non-character or of one without a current move tumble down with at
    // most 30 units a second sideways. Those of a living character fly along dir at 128 to 639.
    bool plain_fall = !ent->currentmove || !G_IsCharacter(ent) || ent->dead_state;
    if (plain_fall) {
        gib->velocity[0] = static_cast<float>(G_Rand() % 60 - 30);
        gib->velocity[1] = static_cast<float>(G_Rand() % 60 - 30);
    } else {
        vec3_t facing, forward;
        Vec3_DirectionToAngles(dir, facing);
        Vec3_AnglesToAxes(facing, forward, nullptr, nullptr);
        Vec3_Scale(forward, speed, gib->velocity);
    }
    gib->velocity[2] += static_cast<float>(120 + G_Rand() % 256);
    for (int i = 0; i < 3; i++)
        gib->angular_velocity[i] = G_Random() * 300.0f;
    Vec3_Set(gib->mins, -4, -4, -2);
    Vec3_Set(gib->maxs, 4, 4, 2);
    gib->frame_countdown = -1;   // the first think marks the floor
    gib->think = Gib_Think;
    gib->think_time = level.level_time + FRAMETIME;
    gi.link_entity(gib);

    // G_GibBodyPart may spawn eight pieces in one go; the first of them sends the splash for the
    // whole frame.
    if (last_spray_time != level.level_time) {
        last_spray_time = level.level_time;
        vec3_t up;
        Vec3_AnglesToAxes(gib->state.angles, nullptr, nullptr, up);
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SPLASH);
        gi.msg_byte(25);
        gi.msg_position(gib->state.origin);
        gi.msg_direction(up);
        gi.msg_byte(6);
        gi.multicast(gib->state.origin, MC_SEE);
    }
    // A short slanting probe, 24 units to either side on both axes and 16 to 32 down, for blood on
    // a floor or wall close by.
    vec3_t end = {gib->state.origin[0] + (G_Rand() & 1 ? 24.0f : -24.0f),
                  gib->state.origin[1] + (G_Rand() & 1 ? 24.0f : -24.0f),
                  gib->state.origin[2] - 16.0f - G_Random() * 16.0f};
    trace_result_t tr = G_ShotTrace(gib->state.origin, nullptr, nullptr, end, gib, MASK_SOLID);
    bool stopped_on_world = tr.fraction < 1.0f && tr.ent == g_edicts;
    if (stopped_on_world || !tr.surface || !(tr.surface->flags & SURF_SKY)) {
        int size = static_cast<byte>(static_cast<int>((G_Random() * 3.2f + 1.5f) * 16.0f));
        G_MarkWorldSurface(MARK_BLOOD, size, size, tr.ent, tr.endpos, tr.plane.normal);
    }
}

// Hides the struck objects in hidden_objects, throws pieces in their place and ends with the
// ragdoll's death. Objects 1 to 3 form one half of the legs or body and 4 to 6 the other, while
// object 0 stands for the whole and goes last. Entities with another voice kind than 1 or 2, and
// games under the parental lock, are left alone.
void G_GibBodyPart(edict_t* ent, int part, int object, const vec3_t dir)
{
    if ((ent->voice_kind != 1 && ent->voice_kind != 2) || G_ParentalLock())
        return;
    bool dm = Deathmatch();
    mdxpart_t* parts = ent->state.parts;
    if (part == PART_HEAD) {
        // The value 3 sets bits 0 and 1, hiding the first two objects. PlaceBoxes skips hidden
        // objects, so they can no longer be struck either.
        parts[PART_HEAD].hidden_objects = 3;
        int n = G_RagdollGibCount(ent, dm ? 2 : 4);
        for (int i = 0; i < n; i++)
            G_SpawnBodyGib(ent, PART_HEAD, object, dir);
        if (parts[PART_HEADGEAR].model_index) {
            parts[PART_HEADGEAR].hidden_objects = 3;
            ent->count &= ~HEADGEAR_PART_BIT;
        }
        if (parts[PART_HAT].model_index) {
            parts[PART_HAT].hidden_objects = 3;
            G_KnockOffHat(ent, PART_HAT, dir);
        }
        // Cleared after the hat is thrown, because G_KnockOffHat reads the hat bits of count to
        // choose its model.
        ent->count = 0;
    } else if (part == PART_LEGS || part == PART_BODY) {
        if (object == 0) {
            // True when the part has lost something from both halves: 0xe covers objects 1 to 3
            // and 0x70 objects 4 to 6. The corpse is blown up entirely once this holds for legs
            // and body alike.
            auto halves = [&](int p) { return (parts[p].hidden_objects & 0xe) && (parts[p].hidden_objects & 0x70); };
            if (!halves(PART_LEGS) || !halves(PART_BODY) || G_RagdollPreventsGib(ent))
                return;
            int n = G_RagdollGibCount(ent, dm ? 4 : 8);
            for (int i = 0; i < n; i++)
                G_SpawnBodyGib(ent, part, 0, dir);
            // The entity stays allocated but is no longer sent, does not think and blocks nothing.
            // Linking it again makes the world take up the change.
            ent->server_flags |= SVFLAG_NOT_SENT;
            ent->think_time = -1.0f;
            ent->solid = ENTSOLID_NONE;
            gi.link_entity(ent);
        } else if (object <= 6) {
            bool upper = object <= 3;
            // A hit on one object takes its whole half: object 2 hides 1, 2 and 3 together.
            parts[part].hidden_objects |= upper ? 0xe : 0x70;
            int n = part == PART_LEGS ? 8 : 6;
            if (dm)
                n /= 2;
            n = G_RagdollGibCount(ent, n);
            // Spreads the pieces over the three objects of the half: eight pieces of the upper one
            // come from 1, 2, 3, 1, 2, 3, 1, 2.
            for (int i = 0; i < n; i++)
                G_SpawnBodyGib(ent, part, (i % 3) + (upper ? 1 : 4), dir);
            ent->health = 0;
        } else {
            return;
        }
    }
    G_RagdollDeath(ent, 0);
}

void G_KnockOffHat(edict_t* ent, int part, const vec3_t dir)
{
    // Headgear is just struck off the count; no entity is thrown for it.
    if (part == PART_HEADGEAR) {
        ent->count &= ~HEADGEAR_PART_BIT;
        return;
    }
    int model = part;   // no headgear bit: the thrown entity carries the part number, as before
    static const struct {
        int bit;
        const char* model;
    } hats[] = {{HAT_FEDORA, "models/props/fedora/fedora.mdx"},
                {HAT_STETSON, "models/props/stetson/stetson.mdx"},
                {HAT_CAP, "models/props/cap/cap.mdx"}};
    for (const auto& h : hats) {
        // The first bit that matches decides the model and is cleared, so the same hat is not
        // thrown twice.
        if (ent->count & h.bit) {
            model = gi.model_index(h.model);
            ent->count &= ~h.bit;
            break;
        }
    }
    edict_t* hat = ED_Alloc();
    hat->classname = const_cast<char*>("hat");
    Vec3_Set(hat->mins, -4, -4, -2);
    Vec3_Set(hat->maxs, 4, 4, 2);
    hat->state.part_count = 1;
    hat->state.parts[0] = {};
    hat->state.parts[0].model_index = model;
    // The hat keeps the skin it had on the head. The range check allows for a part number outside
    // the array.
    hat->state.parts[0].base_skin = part >= 0 && part < MAX_MODEL_PARTS ? ent->state.parts[part].base_skin : 0;
    // The same bounds are fetched whichever hat model was chosen.
    gi.get_object_bounds("models/actors/runt/fedora.mdx", &hat->state.parts[0]);
    hat->state.render_flags2 |= RF2_SHADOW;
    hat->movetype = ENTMOVE_BOUNCE;
    hat->move_mask = MASK_SHOT;
    hat->solid = ENTSOLID_NONE;
    Vec3_Copy(ent->state.origin, hat->state.origin);
    hat->state.origin[2] += 24.0f;
    vec3_t facing, forward;
    Vec3_DirectionToAngles(dir, facing);
    Vec3_AnglesToAxes(facing, forward, nullptr, nullptr);
    Vec3_Scale(forward, 100.0f, hat->velocity);
    hat->velocity[2] += 300.0f;
    gi.link_entity(hat);
}

// Leaves the blood mark on the solid surface behind the corpse's back or belly. Burnt corpses get
// none, as Flames has set onfireent on them.
void G_CorpseFloorDecal(edict_t* corpse)
{
    if (corpse->onfireent || G_ParentalLock())
        return;
    vec3_t up, end;
    Vec3_AnglesToAxes(corpse->state.angles, nullptr, nullptr, up);
    // Follows the corpse's own up axis backwards, not the world's, so a tilted body is marked
    // along its tilt.
    Vec3_MA(corpse->state.origin, -8192.0f, up, end);
    trace_result_t tr = G_ShotTrace(corpse->state.origin, nullptr, nullptr, end, corpse, MASK_SHOT);
    if (!(tr.contents & CONTENTS_SOLID))
        return;
    vec3_t point;
    const mdxpart_t& head = corpse->state.parts[PART_HEAD];
    vec3_t mins, maxs;
    // When the head wears another skin than its base one, the mark moves from below the origin to
    // below the centre of the head's first object. Without a box for it the first trace stands.
    if (head.skins[0] != head.base_skin && MDX_ObjectBox(corpse, PART_HEAD, 0, mins, maxs)) {
        vec3_t centre, start;
        for (int i = 0; i < 3; i++)
            centre[i] = 0.5f * (mins[i] + maxs[i]);
        ModelToWorld(corpse->state.origin, corpse->state.angles, centre, start);
        Vec3_MA(start, -8192.0f, up, end);
        tr = G_ShotTrace(start, nullptr, nullptr, end, corpse, MASK_SHOT);
    }
    // Raised a tenth of a unit from the surface, so the mark does not lie exactly in its plane.
    Vec3_MA(tr.endpos, 0.1f, tr.plane.normal, point);
    G_MarkWorldSurface(MARK_CORPSE, 2, 2, tr.ent, point, tr.plane.normal);
}

static void Debris_Think(edict_t* ent) { G_FadeStep(ent, &ent->frame_countdown, DEBRIS_FADE_FROM, 17); }

void G_ThrowDebris(edict_t* ent, const char* model, float speed, const vec3_t origin)
{
    edict_t* chunk = ED_Alloc();
    Vec3_Copy(origin, chunk->state.origin);
    gi.set_model(chunk, model);
    // Speed counts twice, once in v and again in the line below. With a speed of 10 and random
    // values of 0.5, v is (5, 5, 18), and the chunk leaves at 50 sideways and 180 up, on top of
    // the entity's own velocity.
    vec3_t v = {speed * G_CRandom(), speed * G_CRandom(), 16.0f * G_CRandom() + speed};
    Vec3_MA(ent->velocity, speed, v, chunk->velocity);
    chunk->movetype = ENTMOVE_BOUNCE;
    chunk->solid = ENTSOLID_NONE;
    for (int i = 0; i < 3; i++)
        chunk->angular_velocity[i] = G_Random() * 128.0f;
    chunk->state.frame = 0;
    chunk->flags = 0;
    chunk->classname = const_cast<char*>("debris");
    chunk->damage_mode = 1;
    chunk->die = Debris_Die;
    chunk->state.render_flags2 |= RF2_SHADOW;
    chunk->frame_countdown = DEBRIS_LIFE_THINKS;
    chunk->think = Debris_Think;
    chunk->think_time = level.level_time + FRAMETIME;
    gi.link_entity(chunk);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Gib_Think);
G_SAVED_FUNCTION(Debris_Think);

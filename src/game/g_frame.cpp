// Game initialisation and the 100 ms run frame: the module's cvars, the entity and client
// arrays, burning, bleeding, healing and lighting of entities, the deathmatch limits, the end
// of a deathmatch level and the map cycle that picks the next map.

#include <cstdio>
#include <cstring>
#include <string>

#include "game/ai/ai_services.h"
#include "game/g_ipfilter.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

// Sets up the game's cvars and memory, then advances the world one tick at a time. InitGame fills
// the pointers below from one table and sizes the entity and client arrays from them, so the frame
// code depends on it having run. Each G_RunServerFrame call advances the clock, runs the entities
// in use, tests the deathmatch limits and closes the player frames. A limit that is hit leads
// through G_EndDeathmatchLevel to an intermission; once level.exit_intermission is set, the next
// frame goes to ExitLevel instead of the entities. The code shares its state through level, game
// and g_edicts.
cvar_t* deathmatch;
cvar_t* coop;
cvar_t* skill;
cvar_t* maxclients;
cvar_t* maxentities;
cvar_t* dmflags;
cvar_t* fraglimit;
cvar_t* timelimit;
cvar_t* cashlimit;
cvar_t* teamplay;
cvar_t* dm_modern_entities;
cvar_t* g_props;
cvar_t* sv_gravity;
cvar_t* dedicated;
cvar_t* timescale;
cvar_t* showlights;
cvar_t* r_directional_lighting;
cvar_t* cl_parental_lock;
cvar_t* cl_parental_override;
cvar_t* g_mapcycle_file;
cvar_t* burn_enabled;
cvar_t* sv_maxvelocity;
cvar_t* dm_realmode;
cvar_t* g_cashspawndelay;
cvar_t* cl_captions;

namespace {

constexpr int NONE = 0;
constexpr int WP = CVAR_WRITE_PROTECTED;
constexpr int SI = CVAR_IN_SERVERINFO;
constexpr int LA = CVAR_LATCHED;
constexpr int SA = CVAR_SAVED;
constexpr int UI = CVAR_IN_USERINFO;

// Defaults that depend on the binding are filled in by InitGame.
enum class cvar_default { fixed, build_date, max_entities, extended_flag };

// One row makes one cvar. The value may be null only when kind is not fixed, because InitGame then
// supplies the text; keep is null when no pointer has to be stored.
struct cvar_row_t {
    const char* name;
    const char* value;
    int flags;
    cvar_t** keep;
    cvar_default kind;
};

// A module pointer such as fraglimit is filled only through the keep address in its row. Without
// one it stays null, and the first read through it fails.
const cvar_row_t cvar_rows[] = {
    {"gun_x", "0", NONE, nullptr, cvar_default::fixed},
    {"gun_y", "0", NONE, nullptr, cvar_default::fixed},
    {"gun_z", "0", NONE, nullptr, cvar_default::fixed},
    {"sv_rollspeed", "200", NONE, nullptr, cvar_default::fixed},
    {"sv_rollangle", "0", NONE, nullptr, cvar_default::fixed},
    {"sv_maxvelocity", "2000", NONE, &sv_maxvelocity, cvar_default::fixed},
    {"sv_gravity", "800", NONE, &sv_gravity, cvar_default::fixed},
    {"dedicated", "0", WP, &dedicated, cvar_default::fixed},
    {"cheats", "0", SI | LA, nullptr, cvar_default::fixed},
    {"gamename", "main", SI | LA, nullptr, cvar_default::fixed},
    {"gamedate", nullptr, SI | LA, nullptr, cvar_default::build_date},
    {"maxclients", "4", SI | LA, &maxclients, cvar_default::fixed},
    {"deathmatch", "0", LA, &deathmatch, cvar_default::fixed},
    {"coop", "0", LA, &coop, cvar_default::fixed},
    {"skill", "1", LA, &skill, cvar_default::fixed},
    {"maxentities", nullptr, LA, &maxentities, cvar_default::max_entities},
    {"dmflags", "0", SA | SI, &dmflags, cvar_default::fixed},
    {"fraglimit", "0", SI, &fraglimit, cvar_default::fixed},
    {"timelimit", "0", SI, &timelimit, cvar_default::fixed},
    {"cashlimit", "0", SI, &cashlimit, cvar_default::fixed},
    {"password", "", UI, nullptr, cvar_default::fixed},
    {"filterban", "1", NONE, nullptr, cvar_default::fixed},
    {"g_select_empty", "0", SA, nullptr, cvar_default::fixed},
    {"g_weapon_cancel", "1", SA | SI, nullptr, cvar_default::fixed},
    {"dm_lightramp", "1", NONE, nullptr, cvar_default::fixed},
    {"dm_cast_bum", "1", NONE, nullptr, cvar_default::fixed},
    {"dm_cast", nullptr, NONE, nullptr, cvar_default::extended_flag},
    {"dm_jumppad_lock", "1", NONE, nullptr, cvar_default::fixed},
    {"dm_props", "1", NONE, nullptr, cvar_default::fixed},
    {"dm_modern_entities", "1", NONE, &dm_modern_entities, cvar_default::fixed},
    {"props", "1", SA, &g_props, cvar_default::fixed},
    {"run_pitch", "0.002", NONE, nullptr, cvar_default::fixed},
    {"run_roll", "0.005", NONE, nullptr, cvar_default::fixed},
    {"bob_up", "0.005", NONE, nullptr, cvar_default::fixed},
    {"bob_pitch", "0.002", NONE, nullptr, cvar_default::fixed},
    {"bob_roll", "0.002", NONE, nullptr, cvar_default::fixed},
    {"flood_msgs", "4", NONE, nullptr, cvar_default::fixed},
    {"flood_persecond", "4", NONE, nullptr, cvar_default::fixed},
    {"flood_waitdelay", "10", NONE, nullptr, cvar_default::fixed},
    {"developer", "0", NONE, nullptr, cvar_default::fixed},
    {"maxrate", "25000", SI, nullptr, cvar_default::fixed},
    {"ai_debug_memory", "0", NONE, nullptr, cvar_default::fixed},
    {"g_vehicle_test", "0", LA, nullptr, cvar_default::fixed},
    {"dm_locational_damage", "0", SI, nullptr, cvar_default::fixed},
    {"showlights", "0", NONE, &showlights, cvar_default::fixed},
    {"r_directional_lighting", "1", SA, &r_directional_lighting, cvar_default::fixed},
    {"cl_captions", "0", SA, &cl_captions, cvar_default::fixed},
    {"sv_runscale", "1.0", NONE, nullptr, cvar_default::fixed},
    {"burn_enabled", "0", NONE, &burn_enabled, cvar_default::fixed},
    {"burn_size", "48", NONE, nullptr, cvar_default::fixed},
    {"burn_intensity", "0.03", NONE, nullptr, cvar_default::fixed},
    {"burn_r", "1.0", NONE, nullptr, cvar_default::fixed},
    {"burn_g", "1.0", NONE, nullptr, cvar_default::fixed},
    {"burn_b", "1.0", NONE, nullptr, cvar_default::fixed},
    {"timescale", "1.0", NONE, &timescale, cvar_default::fixed},
    {"teamplay", "0", SI | LA, &teamplay, cvar_default::fixed},
    {"g_cashspawndelay", "5", SA | LA, &g_cashspawndelay, cvar_default::fixed},
    {"cl_parental_lock", "0", WP, &cl_parental_lock, cvar_default::fixed},
    {"cl_parental_override", "0", WP, &cl_parental_override, cvar_default::fixed},
    {"dm_realmode", "0", SI | LA, &dm_realmode, cvar_default::fixed},
    {"g_mapcycle_file", "", NONE, &g_mapcycle_file, cvar_default::fixed},
};

constexpr int SIGHT_BUDGET_COOP = 256;
constexpr int SIGHT_BUDGET_DEATHMATCH = 128;
constexpr float REPEAT_PHYSICS_DISTANCE = 20.0f;
// Frames a dead body may go on burning: 20 frames of 100 ms are 2 seconds.
constexpr int BURN_DEAD_CAP = 20;
constexpr int DMFLAG_SAME_LEVEL = 0x20;
// Upper bound for maxclients. MaxEntitiesFloor reserves this many slots, so raising it also raises
// the smallest entity array.
constexpr int MAX_CLIENTS = 256;

// Everything in the module that wants a random number uses this one 15-bit generator; each game
// starts it from the same state.
constexpr unsigned RAND_START = 0x2545f491u;
// InitGame resets this, so the sequence depends only on how many numbers were drawn before. Adding
// a draw anywhere shifts the results of those after it.
unsigned rand_state = RAND_START;

// Counts the full MAX_CLIENTS, not the configured number, so the floor holds for whatever
// maxclients InitGame settles on.
int MaxEntitiesFloor() { return MAX_CLIENTS + 1 + MAX_BODY_QUEUE + MDX_HIT_BOXES + 1; }

// Client entities sit at 1 to game.maxclients; number 0 is therefore not a player.
bool IsPlayer(const edict_t* ent)
{
    int n = G_EntityNumber(ent);
    return n >= 1 && n <= game.maxclients;
}

// Only begins the message. The caller appends whatever further bytes the kind needs and must then
// multicast it.
void TempEntityAt(int kind, const vec3_t pos)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(kind);
    gi.msg_position(pos);
}

// Flames at each part box of a burning character; fewer the nearer the first player is.
void FlameEffects(edict_t* ent)
{
    // The array bounds how many boxes are handled; MDX_PartBoxes is told the same limit and
    // returns the number to walk.
    part_box_t boxes[MAX_PART_BOXES];
    int count = MDX_PartBoxes(ent, boxes, MAX_PART_BOXES);
    float d = Vec3_Distance(g_edicts[1].state.origin, ent->state.origin);
    for (int i = 0; i < count; i++) {
        const part_box_t& box = boxes[i];
        // Within 256 units a box is drawn with a chance of about d / 256: at distance 64 roughly
        // one box in four gets flames, and from 256 on none is skipped.
        if (d < 256.0f && (G_Rand() & 0x7fff) / 32767.0f >= d * 0.00390625f)
            continue;
        vec3_t point;
        // The centre of the box, offset by its base: base 10 with mins -4 and maxs 8 gives 12.
        for (int k = 0; k < 3; k++)
            point[k] = box.base[k] + (box.mins[k] + box.maxs[k]) * 0.5f;
        for (int twice = 0; twice < 2; twice++) {
            // The scatter is -5 to 4 sideways and 0 to 17 upwards, so flames rise from the centre
            // and do not sink below it.
            vec3_t p = {point[0] + (G_Rand() % 10 - 5), point[1] + (G_Rand() % 10 - 5),
                        point[2] + (G_Rand() % 18)};
            TempEntityAt(TE_FIRE_PUFF, p);
            // BurnFrame calls this before it lowers burn_level, so 1 marks what is normally the
            // last burning frame. That frame gets the larger value and, half the time, a puff of
            // smoke as well.
            gi.msg_byte(ent->burn_level == 1 ? 12 : 6);
            gi.multicast(p, MC_SEE);
        }
        if (ent->burn_level == 1 && (G_Rand() & 1)) {
            vec3_t p = {point[0], point[1], point[2] + 20.0f};
            TempEntityAt(TE_SMOKE_BURST, p);
            gi.msg_byte(G_Rand() % 24 + 16);
            gi.msg_byte(0);
            gi.multicast(p, MC_SEE);
        }
    }
}

// Treats burn_level as a frame counter. Above zero the entity burns, losing 1 health and one count
// per frame; below zero it only counts back up to zero and takes no burn damage meanwhile. A level
// of 3 thus means three burning frames unless catch_fire or another caller changes it.
void BurnFrame(edict_t* ent, bool player)
{
    bool character = (ent->server_flags & SVFLAG_CHARACTER) != 0;
    // Being more than ankle deep, at a water level of 2 or more, ends the burning before damage is
    // dealt this frame, and ends a negative count too.
    if (ent->water_level > 1)
        ent->burn_level = 0;
    if (ent->burn_level < 0) {
        ent->burn_level++;
        return;
    }
    if (ent->burn_level == 0)
        return;

    if (!deathmatch->value && character && !player)
        FlameEffects(ent);
    edict_t* burner = ent->onfireent;
    if (ent->health > 0) {
        const vec3_t zero = {0, 0, 0};
        G_ApplyDamage(ent, burner, burner, zero, ent->state.origin, zero, 1, 0, DMGF_NO_KNOCKBACK,
                      KILL_FLAMETHROWER);
        // Health is tested again because the damage call above may have killed the entity. In
        // deathmatch only entities with the character flag get the callback.
        if ((!deathmatch->value || character) && ent->health > 0 && ent->catch_fire)
            ent->catch_fire(ent, burner);
    }
    // Lowered after catch_fire, so a level the callback has just set also loses one count in this
    // frame.
    ent->burn_level--;
    if (ent->burn_level <= 0) {
        ent->onfireent = nullptr;
        ent->burn_level = 0;
    }
    mdxpart_t* parts = ent->state.parts;
    // Only a living entity gets its hidden objects back when the fire ends; one that died burning
    // falls through and keeps them hidden.
    if (ent->health > 0 && ent->burn_level == 0) {
        parts[3].hidden_objects = parts[4].hidden_objects = 0;
        return;
    }
    parts[3].hidden_objects = parts[4].hidden_objects = 3;
    if (ent->health <= 0) {
        // Applied after the decrement, so a corpse set alight with a level of 100 drops to 20 in
        // its first frame and then counts down normally.
        if (ent->burn_level > BURN_DEAD_CAP)
            ent->burn_level = BURN_DEAD_CAP;
        if (ent->burn_level == 1) {
            TempEntityAt(TE_WHITE_SPOT, ent->state.origin);
            gi.multicast(ent->state.origin, MC_SEE);
        }
    }
}

// Steps wounded skins back as health returns. Above 75% they go to the base skin, above 50% to one
// past it, and at or below 50% they stay. At 60 of 100, a skin at base + 2 becomes base + 1.
void HealSkins(edict_t* ent)
{
    float ratio = static_cast<float>(ent->health) / static_cast<float>(ent->health_max);
    // With the lock on and not overridden, the intermediate skin is left out and the base skin is
    // used from 50% upwards.
    bool lock = cl_parental_lock->value && !cl_parental_override->value;
    for (mdxpart_t& part : ent->state.parts) {
        for (byte& s : part.skins) {
            // A skin at or below its base shows no damage; without this test the middle band would
            // raise it to base + 1.
            if (s <= part.base_skin)
                continue;
            if (ratio > 0.75f)
                s = static_cast<byte>(part.base_skin);
            else if (ratio > 0.5f)
                s = static_cast<byte>(lock ? part.base_skin : part.base_skin + 1);
        }
    }
}

// A wounded character bleeds on the floor below it and slowly heals.
void WoundedCharacterFrame(edict_t* ent)
{
    if (!(ent->server_flags & SVFLAG_PROP)) {
        // Shifts the trace start by -8 to 7 units on each horizontal axis, so the marks scatter
        // around the character.
        vec3_t start = {ent->state.origin[0] + ((G_Rand() & 15) - 8),
                        ent->state.origin[1] + ((G_Rand() & 15) - 8), ent->state.origin[2]};
        vec3_t end = {start[0], start[1], start[2] - 256.0f};
        trace_result_t tr = gi.trace(start, nullptr, nullptr, end, ent, MASK_DEADSOLID);
        if (tr.fraction < 1.0f) {
            // The random part spans 0 to 1.5, which makes the mark 3 to 27 units wide after
            // truncation.
            int size = static_cast<int>((G_Rand() / 32767.0f * 1.5f + 0.2f) * 16.0f);
            G_MarkWorldSurface(0, size, size, tr.ent, tr.endpos, tr.plane.normal);
        }
    }
    // A negative healspeed means the character never heals here; zero means 1 point per step, as
    // the sum below shows.
    if (ent->healspeed < 0)
        return;
    // The value is truncated first: a timescale of 1.5 still counts as 1, while 0.5 becomes 0 and
    // stops the healing.
    if (ent->leader && ent->cast_group == 1 && static_cast<int>(timescale->value) != 1)
        return;
    // The old count is tested, so starting from 0 the 32nd call is the first to see 31 and heal.
    // At 100 ms a frame that is one step every 3.2 seconds.
    int before = ent->heal_ticks++;
    if (before <= 30)
        return;
    ent->heal_ticks = 0;
    ent->health += ent->healspeed ? ent->healspeed : 1;
    if (ent->health > ent->health_max)
        ent->health = ent->health_max;
    HealSkins(ent);
}

// Decides when an entity's light selection must be redone. state.lit_origin remembers where it was
// last made, and a new selection waits until the entity has moved far enough from there.
void LightingFrame(edict_t* ent, bool player)
{
    bool dm = deathmatch->value != 0;
    unsigned& rf = ent->state.render_flags2;
    if (!r_directional_lighting->value && !dm) {
        // The impossible origin makes the entity count as moved once directional lighting is
        // switched on again, which forces a fresh selection.
        if (rf & RF_DIRECTIONAL_LIT)
            Vec3_Set(ent->state.lit_origin, -9999, -9999, -9999);
        return;
    }
    // Outside deathmatch, non-players take part only if they already carry the flag; players
    // receive it further down.
    if (!(rf & RF_DIRECTIONAL_LIT) && !player && !dm)
        return;
    if (G_LightSourceCount() == 0) {
        rf &= ~RF_DIRECTIONAL_LIT;
        return;
    }
    if (player)
        rf |= RF_DIRECTIONAL_LIT;

    const edict_t* viewer = &g_edicts[1];
    bool viewer_sees = viewer->in_use && gi.points_visible(viewer->state.origin, ent->state.origin);
    bool chosen = false;
    if (!Vec3_Equal(ent->state.origin, ent->state.lit_origin)) {
        bool skip = false;
        if (!player || dm) {
            float moved = Vec3_Distance(ent->state.origin, ent->state.lit_origin);
            // Outside deathmatch a player is reselected after any movement, while others need more
            // than 64 units. In deathmatch everyone, players included, needs more than 128.
            if (moved <= (dm ? 128.0f : 64.0f))
                skip = true;
            else if (!dm && !level.cutscene_active && (!viewer_sees || !AI_InViewCone(viewer, ent)))
                skip = true;
        }
        if (!skip) {
            G_SelectEntityLights(ent);
            // Recorded only when a selection was made. Doing it on a skip would reset the distance
            // each frame, and a slow mover would never reach the threshold.
            Vec3_Copy(ent->state.origin, ent->state.lit_origin);
            chosen = true;
        }
    }
    // With showlights on, a visible entity is selected again even without moving; chosen prevents
    // doing it twice in one frame.
    if (!chosen && showlights->value && viewer_sees)
        G_SelectEntityLights(ent);
}

// Order matters here: burning and healing come before movement, and lighting comes last so that it
// works from the position the entity ended up at.
void RunEntityFrame(edict_t* ent)
{
    bool player = IsPlayer(ent);
    bool character = (ent->server_flags & SVFLAG_CHARACTER) != 0;
    level.current_entity = ent;   // movers start a move at once only in their own frame
    // Has to be saved before physics or the player code moves the entity, or the starting position
    // of the frame is lost.
    Vec3_Copy(ent->state.origin, ent->state.old_origin);

    if (character || player)
        BurnFrame(ent, player);
    if (character && ent->health > 0 && ent->health < ent->health_max)
        WoundedCharacterFrame(ent);

    // A changed link_count means the ground was relinked, for example because it moved, so the
    // contact is no longer trusted. Walking characters look for ground at once; swimmers and
    // flyers do not.
    if (ent->groundentity && ent->groundentity->link_count != ent->ground_link_count) {
        ent->groundentity = nullptr;
        if (character && !(ent->flags & (ENTFLAG_SWIMMING | ENTFLAG_FLY)))
            AI_CheckGround(ent);
    }

    if (player) {
        Player_FrameBegin(ent);
    } else {
        SV_Physics(ent);
        // in_use is checked after physics because a think function may have released the entity.
        // The same holds after the second step and before the lighting.
        if (character && ent->in_use && (ent->aiflags & AIFL_REPEAT_PHYSICS) && ent->currentmove &&
            !ent->enemy) {
            float first = AI_FirstFrameDistance(ent->currentmove);
            // A character with no enemy whose move starts with a short first step gets a second
            // physics step and think, and so advances twice in one frame.
            if (first >= 0.0f && first < REPEAT_PHYSICS_DISTANCE) {
                SV_Physics(ent);
                if (ent->in_use && ent->think)
                    ent->think(ent);
            }
        }
    }
    if (ent->in_use)
        LightingFrame(ent, player);
}

// Ends the level on the first limit reached, testing time, then frags, then cash. A nonzero
// intermission_time means the level has already ended, which keeps it from ending again on every
// following frame.
void CheckDeathmatchLimits()
{
    if (!deathmatch->value || level.intermission_time != 0.0f)
        return;
    const char* hit = nullptr;
    // The cvar is in minutes: 15 ends the level at 900 seconds. Zero switches the limit off, as it
    // does for frags and cash.
    if (timelimit->value && level.level_time >= timelimit->value * 60.0f) {
        hit = "Timelimit hit.\n";
    } else if (fraglimit->value) {
        for (int i = 1; i <= game.maxclients && !hit; i++) {
            const edict_t* ent = &g_edicts[i];
            if (ent->in_use && ent->client_record && ent->client_record->resp.score >= fraglimit->value)
                hit = "Fraglimit hit.\n";
        }
    }
    if (!hit && cashlimit->value &&
        (team_cash[1] >= cashlimit->value || team_cash[2] >= cashlimit->value))
        hit = "Cashlimit hit.\n";
    if (!hit)
        return;
    gi.print_to_all(PRINT_HIGH, "%s", hit);
    G_EndDeathmatchLevel();
}

// The intermission is over: change to the recorded map.
void ExitLevel()
{
    // The name ends up inside a quoted console command, so an empty one or one that could break
    // out of the quotes is replaced by the current map.
    const char* next = level.changemap;
    if (!next || !next[0] || !G_MapNameSafe(next)) {
        gi.game_log("WARNING: refusing next map \"%s\"; restarting %s\n", next ? next : "",
                    level.mapname);
        next = level.mapname;
    }
    char command[MAX_MAP_NAME + 16];
    std::snprintf(command, sizeof command, "gamemap \"%s\"\n", next);
    gi.add_command_text(command);
    // Cleared only after the command text is built, because next may still point at this string.
    level.changemap = nullptr;
    level.exit_intermission = 0;
    level.intermission_time = 0;
    // The intermission fields are cleared first, so Player_EndFrame already sees the level as out
    // of intermission.
    G_FinishPlayerFrames();
    level.cutscene_active = 0;
    level.episode_script_state = 0;
    level.no_weapons_level = 0;
    if (level.holster_in_safe_map && g_edicts[1].in_use)
        Player_HolsterInSafeMap(&g_edicts[1]);
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* ent = &g_edicts[i];
        if (ent->in_use && ent->health > ent->health_max)
            ent->health = ent->health_max;
    }
    NAV_FreeNodes(level.nav_graph);
}

// Callers may pass the static buffer of G_NextCycleMap, which its next call overwrites; the entity
// therefore holds the result of G_CopyToLevel and not the caller's pointer.
edict_t* NewChangelevel(const char* map)
{
    edict_t* ent = ED_Alloc();
    ent->classname = const_cast<char*>("target_changelevel");
    ent->map = G_CopyToLevel(map);
    return ent;
}

// The first word of a line: up to the first white space, at most 63 characters; a longer
// word or one that could not sit inside a console command is no map name.
void LineMap(const char* line, char* out)
{
    // A blank line, or one that begins with a space, gives length 0 and so an empty name. Callers
    // treat an empty result as no map.
    size_t n = std::strcspn(line, " \t\r\n\v\f");
    if (n >= MAX_MAP_NAME) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, line, n);
    out[n] = '\0';
    if (!G_MapNameSafe(out))
        out[0] = '\0';
}

// Reads one line of any length; keeps its first bytes.
bool ReadLine(std::FILE* f, char* buf, int size)
{
    if (!std::fgets(buf, size, f))
        return false;
    // No newline in the buffer means the line was longer than size - 1 or is the last one. The
    // rest is read away so that it is not taken for another line.
    if (!std::strchr(buf, '\n')) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Opens folder/game/file; the list files were written on a system that ignores case, so a
// name not found as written is looked up again without regard to case.
std::FILE* OpenNoCase(const std::string& folder, const char* game_dir, const char* file)
{
    std::string host = Sys_ResolveNoCase(folder, std::string(game_dir) + "/" + file);
    return host.empty() ? nullptr : std::fopen(host.c_str(), "r");
}

}  // namespace

// A linear congruential step on a 32-bit unsigned state, whose wrap-around is well defined. Bits
// 16 to 30 are returned, giving 0 to 32767, because the low bits of such a generator repeat
// quickly.
int G_Rand()
{
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int>((rand_state >> 16) & 0x7fff);
}

// Tests only for characters that would end a quoted argument or a command, and for length. An
// empty name passes, so callers that need a name check for that themselves.
bool G_MapNameSafe(const char* name)
{
    if (!name)
        return false;
    for (const char* p = name; *p; p++) {
        if (*p == '"' || *p == ';' || *p == '\n' || *p == '\r')
            return false;
    }
    return std::strlen(name) < MAX_MAP_NAME;
}

// The cvars come first because the array sizes are read from them. Limits are settled before
// anything is allocated, and g_export is updated along with each array so the engine sees the same
// sizes.
void InitGame()
{
    gi.game_log("==== InitGame ====\n");
    rand_state = RAND_START;
    G_ClearIpFilters();
    // Declared outside the loop because value may point into it until the cvar call at the end of
    // the pass.
    char number[32];
    for (const cvar_row_t& row : cvar_rows) {
        const char* value = row.value;
        switch (row.kind) {
        case cvar_default::fixed:
            break;
        case cvar_default::build_date:
            value = __DATE__;   // "Mmm dd yyyy", the day padded with a blank
            break;
        case cvar_default::max_entities:
            std::snprintf(number, sizeof number, "%i", G_ExtendedLimits() ? G_Limits().max_entities : MAX_EDICTS_LEGACY);
            value = number;
            break;
        case cvar_default::extended_flag:
            value = G_ExtendedLimits() ? "1" : "0";
            break;
        }
        cvar_t* var = gi.cvar_find_or_create(row.name, value, row.flags);
        if (row.keep)
            *row.keep = var;
    }

    // Wipes the whole structure, so every field of game that must survive has to be set after this
    // line.
    game = {};
    game.item_count = GAME_ITEM_ROWS;

    int max_ents = static_cast<int>(maxentities->value);
    // With extended limits the request is held between the legacy count and the configured
    // maximum. The floor and ceiling further down apply in either case.
    if (G_ExtendedLimits()) {
        if (max_ents > G_Limits().max_entities)
            max_ents = G_Limits().max_entities;
        if (max_ents < MAX_EDICTS_LEGACY)
            max_ents = MAX_EDICTS_LEGACY;
    }
    int clients = static_cast<int>(maxclients->value);
    // A value the arrays cannot be built from is brought into range instead of trusted.
    if (clients < 1)
        clients = 1;
    if (clients > MAX_CLIENTS)
        clients = MAX_CLIENTS;
    if (max_ents < MaxEntitiesFloor())
        max_ents = MaxEntitiesFloor();
    // Applied last, so the ceiling wins over the floor if the two ever conflict.
    if (max_ents > MAX_EDICTS_DVX - 1)
        max_ents = MAX_EDICTS_DVX - 1;

    game.maxentities = max_ents;
    g_edicts = static_cast<edict_t*>(gi.zone_alloc(max_ents * EDICT_SIZE, TAG_GAME));
    g_export.edicts = g_edicts;
    g_export.max_edicts = max_ents;

    AI_AllocMemoryPool();
    EP_StartModule();

    game.maxclients = clients;
    game.client_array = static_cast<game_client_t*>(gi.zone_alloc(clients * GAME_CLIENT_SIZE, TAG_GAME));
    // Slot 0 plus one slot per client; these are reserved from the start, before any other entity
    // is spawned.
    g_export.num_edicts = clients + 1;
}

// Runs one tick. Limits are tested after the entities, so scores made in this frame count, and
// before the player frames are closed, so those already see an intermission that has just begun.
void G_RunServerFrame()
{
    level.frame_number++;
    // Computed from the frame count and not summed up, so rounding errors do not build up over a
    // long level.
    level.level_time = level.frame_number * FRAMETIME;

    // The level is about to change, so no entity runs in this frame.
    if (level.exit_intermission) {
        ExitLevel();
        return;
    }

    // Three cases: cooperative games run the sight checks only on a dedicated server, deathmatch
    // only when characters exist, and single player skips them.
    if (game.maxclients > 1 && !deathmatch->value) {
        if (dedicated->value)
            AI_RunSightChecks(SIGHT_BUDGET_COOP);
    } else if (deathmatch->value && level.num_characters > 0) {
        AI_RunSightChecks(SIGHT_BUDGET_DEATHMATCH);
    }
    AI_TrackEnemies();

    // The bound is read again on each pass, so entities appended while the loop runs are reached
    // in the same frame.
    for (int i = 0; i < g_export.num_edicts; i++) {
        edict_t* ent = &g_edicts[i];
        if (ent->in_use)
            RunEntityFrame(ent);
    }

    CheckDeathmatchLimits();
    G_FinishPlayerFrames();
}

void G_FinishPlayerFrames()
{
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* ent = &g_edicts[i];
        if (ent->in_use && ent->client_record)
            Player_EndFrame(ent);
    }
}

// Picks the next map in a fixed order: the same level if dmflags asks for it, the map cycle, the
// level's own nextmap, a target_changelevel placed in the map, and finally the current map again.
// There is always a target for G_StartIntermission.
void G_EndDeathmatchLevel()
{
    edict_t* target = nullptr;
    if (static_cast<int>(dmflags->value) & DMFLAG_SAME_LEVEL) {
        target = NewChangelevel(level.mapname);
    } else if (const char* next = G_NextCycleMap(level.mapname)) {
        target = NewChangelevel(next);
    } else if (level.nextmap[0]) {
        target = NewChangelevel(level.nextmap);
    } else {
        target = G_FindByField(nullptr, offsetof(edict_t, classname), "target_changelevel");
        if (!target)
            target = NewChangelevel(level.mapname);
    }
    // A target found in the map may have no map set, unlike those made by NewChangelevel from a
    // name.
    if (target->map)
        gi.game_log("DM changelevel: %s (time: %i secs)\n", target->map,
                    static_cast<int>(level.level_time));

    char command[64];
    // The number runs from 2 to 5, so four level-end sounds must exist under those names.
    std::snprintf(command, sizeof command, "play world/levelend%i.wav\n", G_Rand() % 4 + 2);
    gi.msg_byte(svc_stufftext);
    gi.msg_string(command);
    const vec3_t origin = {0, 0, 0};
    gi.multicast(origin, MC_ALL);

    G_StartIntermission(target);
}

// Returns the map on the line after current_map, wrapping to the first line at the end of the
// list. With a, b, c the map after b is c and after c is a. It returns null if the file cannot be
// opened or does not list the current map, and the caller then falls back.
const char* G_NextCycleMap(const char* current_map)
{
    // The result points here and is overwritten by the next call, so a caller that keeps it must
    // copy it.
    static char answer[MAX_MAP_NAME];
    const char* folders[] = {"basedir", "cddir"};
    const char* game_dir = gi.cvar_find_or_create("game", "", 0)->string;
    if (!game_dir || !game_dir[0])
        game_dir = "main";
    const char* file = g_mapcycle_file->string;
    // Used only when g_mapcycle_file is empty; team games then have a list of their own.
    if (!file || !file[0])
        file = teamplay->value ? "teammaps.lst" : "maps.lst";

    std::FILE* f = nullptr;
    for (const char* folder_var : folders) {
        const char* folder = gi.cvar_find_or_create(folder_var, ".", 0)->string;
        if (!folder || !folder[0])
            folder = ".";
        size_t len = std::strlen(folder);
        // An empty folder was replaced by "." above, so len is at least 1 and this index is valid.
        bool has_slash = folder[len - 1] == '/' || folder[len - 1] == '\\';
        std::string path = std::string(folder) + (has_slash ? "" : "/");
        f = OpenNoCase(path, game_dir, file);
        if (f)
            break;
    }
    if (!f)
        return nullptr;

    char line[1024];
    char first[MAX_MAP_NAME] = "";
    char word[MAX_MAP_NAME];
    bool found = false;
    bool have_next = false;
    bool first_line = true;
    while (ReadLine(f, line, sizeof line)) {
        LineMap(line, word);
        // Only the very first line is kept for wrapping, even if it is blank; a later usable line
        // does not take its place.
        if (first_line) {
            std::memcpy(first, word, sizeof first);
            first_line = false;
        }
        // Tested before the comparison below, so the line that matched is not returned as its own
        // successor.
        if (found) {
            std::memcpy(answer, word, sizeof answer);
            have_next = true;
            break;
        }
        // The first match decides: in a list a, b, a, c the map after a is b.
        if (current_map && Com_CompareNoCase(word, current_map) == 0)
            found = true;
    }
    std::fclose(f);
    if (!found)
        return nullptr;
    // A missing, blank or one-character successor, or one equal to the current map, sends the
    // cycle back to the first line. have_next is tested first because answer may still hold the
    // result of an earlier call.
    if (!have_next || std::strlen(answer) <= 1 || (current_map && std::strcmp(answer, current_map) == 0))
        std::memcpy(answer, first, sizeof answer);
    // The first line may itself hold no usable name.
    return answer[0] ? answer : nullptr;
}

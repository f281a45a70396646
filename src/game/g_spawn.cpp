// Spawning a map's entities: the bounded entity-text reader, the key parser that fills
// entities through the field table, the skill and mode inhibit rules, the per-map fixes, the
// spawn table, mover teams and the world's own spawn function with its configstrings.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdarg>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/props/pr_local.h"
#include "game/vehicle/v_vehicle.h"
#include "game/world/w_services.h"
#include "game/world/w_triggers.h"
#include "game/scenery/sc_local.h"

// Goes up by one in each worldspawn call, so it tells one map load from the next. Nothing in this
// file resets it, and clearing the level state leaves it alone.
int g_world_spawn_count;

// A cvar that was not registered counts as on; only an existing dm_modern_entities with the value
// 0 turns the rules off. Spawn-point fixes, the cash-class filter and the team assignment of spawn
// points all depend on this answer.
bool G_ModernEntities() { return !dm_modern_entities || dm_modern_entities->value != 0; }

namespace {

// ---------------------------------------------------------------------------------------
// Entity text tokens: the engine's token rules, except that an over-long token is reported
// as such instead of coming back empty, so that the parser can refuse it by name.

enum class token_status { ok, end, too_long };

// The text holds at most MAX_TOKEN_CHARS - 1 characters plus the terminator. For an over-long
// token the text is empty and only the length tells what was there.
struct token_t {
    char text[MAX_TOKEN_CHARS];
    int length;   // of the token in the text, also when it was too long
};

// The signed cast makes bytes from 0x80 up negative, so they count as blanks along with control
// characters. An accented letter therefore splits an unquoted token, while inside quotes it is
// kept. Callers test for the terminator first, because that is a blank here too.
bool IsBlank(char c) { return static_cast<signed char>(c) <= ' '; }

// Skips blanks and // comments, then takes a quoted or a bare token and leaves the cursor just
// behind it. Braces have no special status: a bare token runs to the next blank, so {"classname"
// without a space is a single token and would not compare equal to "{".
token_status ReadToken(const char** cursor, token_t& tok)
{
    tok.text[0] = '\0';
    tok.length = 0;
    const char* p = *cursor;
    // A null cursor is what an earlier call leaves at the end of the text, so reading on after the
    // end gives the same answer again.
    if (!p)
        return token_status::end;
    for (;;) {
        while (*p && IsBlank(*p))
            p++;
        if (!*p) {
            *cursor = nullptr;
            return token_status::end;
        }
        // Comments are recognised only where a token would start. In a//b the slashes belong to
        // the token. The loop goes round again because more blanks or another comment may follow
        // the line.
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        break;
    }
    const char* start;
    int n = 0;
    // Between quotes blanks, slashes and braces are plain characters. An empty pair of quotes is a
    // valid token of length 0, and a missing closing quote makes the token run to the end of the
    // text.
    if (*p == '"') {
        start = ++p;
        while (*p && *p != '"')
            p++;
        n = static_cast<int>(p - start);
        if (*p == '"')
            p++;
    } else {
        start = p;
        while (*p && !IsBlank(*p))
            p++;
        n = static_cast<int>(p - start);
    }
    *cursor = p;
    tok.length = n;
    // The cursor has already moved past the token, so a caller can drop it and carry on with the
    // next one. The test uses >= because the terminator needs the last place in the buffer.
    if (n >= MAX_TOKEN_CHARS)
        return token_status::too_long;
    std::memcpy(tok.text, start, n);
    tok.text[n] = '\0';
    return token_status::ok;
}

// Strings from the map live in level memory; "\n" becomes a newline, a backslash before any
// other character stands for itself (that character is dropped), a final one stays.
char* NewLevelString(const char* text)
{
    size_t len = std::strlen(text);
    // An escape pair shrinks to one character and nothing grows, so the source length plus one is
    // enough. The block goes away when ED_LoadFromFile frees TAG_LEVEL for the next map, so no
    // pointer to it may be kept longer than the level.
    char* out = static_cast<char*>(gi.zone_alloc(static_cast<int>(len + 1), TAG_LEVEL));
    char* o = out;
    for (size_t i = 0; i < len; i++) {
        // Worked example: the four characters a\nb come out as three with a real newline in the
        // middle, and dir\top comes out as dir\op. The i + 1 < len test stops a final backslash
        // from taking the terminator as its partner.
        if (text[i] == '\\' && i + 1 < len) {
            *o++ = text[i + 1] == 'n' ? '\n' : '\\';
            i++;
        } else {
            *o++ = text[i];
        }
    }
    *o = '\0';
    return out;
}

// Leading decimal digits, clamped to the int32 range.
int32_t ParseInt(const char* text)
{
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // Where long has 64 bits, 3000000000 is a valid long and would wrap in the cast, so it becomes
    // 2147483647 here. Where long has 32 bits, strtol itself already stops at the limits. Text
    // without leading digits gives 0.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A number of map text that a float holds: false for infinities, NaN and overflow, which
// would spread through every position and height they touch.
bool ParseFinite(const char* text, float* out)
{
    // The check comes after the narrowing to float: 1e39 is finite as a double but infinite as a
    // float, and must be refused. Text that holds no number at all reads as 0 and is accepted. On
    // failure the output is left untouched.
    float v = static_cast<float>(std::strtod(text, nullptr));
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The field keeps its default; the map names what it asked for.
void RefuseNumber(const char* key, const char* value)
{
    gi.game_log("WARNING: %s \"%.63s\" is not a finite number; the default is kept\n", key, value);
}

// ---------------------------------------------------------------------------------------
// Spawn-point fixes for the deathmatch maps, compared by exact origin.

enum class fix_kind { remove, set_y, set_style };

// The meaning of value depends on kind: a new y coordinate for set_y, a team style for set_style,
// and unused for remove. The origin is the one written in the map, before any correction.
struct spawn_fix_t {
    const char* map;
    float origin[3];
    fix_kind kind;
    float value;
};

const spawn_fix_t spawn_fixes[] = {
    {"dvdm5", {992, 1088, -40}, fix_kind::remove, 0},
    {"dvdm2", {-224, -544, -40}, fix_kind::remove, 0},
    {"dvdm2", {-1960, 24, 24}, fix_kind::remove, 0},
    {"dvdm4", {480, -1824, 24}, fix_kind::remove, 0},
    {"sickre", {-688, -1104, 32}, fix_kind::set_y, -1300},
    {"team_rival", {2536, 408, 584}, fix_kind::set_style, 1},
};

// A box 30 units wide and deep and 70 high. Its origin is 13 units above its bottom, so a point at
// z 24 tests the space from z 11 to z 81.
const vec3_t spawn_room_mins = {-15, -15, -13};
const vec3_t spawn_room_maxs = {15, 15, 57};
// Tried in this order, the first free place wins: 10 units up, 10 down, then the eight neighbours
// 8 units away on the same height. Each offset is added to the original origin, not to the last
// attempt.
const float spawn_room_offsets[][3] = {
    {0, 0, 10}, {0, 0, -10},
    {0, -8, 0}, {-8, -8, 0}, {-8, 0, 0}, {-8, 8, 0}, {0, 8, 0}, {8, 8, 0}, {8, 0, 0}, {8, -8, 0},
};

// Start and end of the trace are the same point, so nothing is swept; startsolid alone tells
// whether the box overlaps solid contents there.
bool RoomAt(const vec3_t point)
{
    trace_result_t tr = gi.trace(point, spawn_room_mins, spawn_room_maxs, point, nullptr, CONTENTS_SOLID);
    return !tr.startsolid;
}

// False when the spawn point has to go.
bool FixSpawnPoint(edict_t* ent)
{
    // The table comes first and the room test second, so a point that set_y has moved is tested at
    // its new place. A map may have several rows; rows for other maps or origins are skipped.
    for (const spawn_fix_t& fix : spawn_fixes) {
        if (std::strcmp(level.mapname, fix.map) != 0 || !Vec3_Equal(ent->state.origin, fix.origin))
            continue;
        switch (fix.kind) {
        case fix_kind::remove:
            return false;
        case fix_kind::set_y:
            ent->state.origin[1] = fix.value;
            break;
        case fix_kind::set_style:
            ent->style = static_cast<int32_t>(fix.value);
            break;
        }
    }
    if (RoomAt(ent->state.origin))
        return true;
    // Only points that are stuck get here. The entity's origin changes only when a free place is
    // found, so the log line below still names the place from the map.
    for (const auto& offset : spawn_room_offsets) {
        vec3_t p;
        Vec3_Add(ent->state.origin, offset, p);
        if (RoomAt(p)) {
            Vec3_Copy(p, ent->state.origin);
            return true;
        }
    }
    gi.game_log("%s startsolid at %s\n", ent->classname, G_VecToText(ent->state.origin));
    return false;
}

// The classes that exist only for the cash game. KeepEntity drops them from deathmatch unless
// teamplay is 1. The comparison is case-sensitive.
bool IsCashClass(const char* classname)
{
    static const char* const cash_classes[] = {"dm_cashspawn", "dm_safebag", "item_cashbagsmall",
                                               "item_cashroll", "item_cashbaglarge"};
    for (const char* c : cash_classes) {
        if (std::strcmp(classname, c) == 0)
            return true;
    }
    return false;
}

// False when the current skill or game mode keeps the entity out.
bool KeepEntity(edict_t* ent)
{
    // Outside deathmatch only the skill bits count, one bit per level: skill 0 looks at NOT_EASY,
    // 1 at NOT_MEDIUM, and 2, 3 and 4 share NOT_HARD. In deathmatch the skill bits are ignored and
    // NOT_DEATHMATCH decides first.
    int sf = ent->spawnflags;
    if (!deathmatch->value) {
        int s = static_cast<int>(skill->value);
        if ((s == 0 && (sf & SPAWNFLAG_NOT_EASY)) || (s == 1 && (sf & SPAWNFLAG_NOT_MEDIUM)) ||
            (s >= 2 && (sf & SPAWNFLAG_NOT_HARD)))
            return false;
        return true;
    }
    if (sf & SPAWNFLAG_NOT_DEATHMATCH)
        return false;
    if (!G_ModernEntities() || !ent->classname)
        return true;
    // Spawn points leave here with the answer of FixSpawnPoint, which may also move them or set
    // their style. This test therefore changes the entity and must run once, before its spawn
    // function.
    if (std::strcmp(ent->classname, "info_player_deathmatch") == 0)
        return FixSpawnPoint(ent);
    if (static_cast<int>(teamplay->value) == 1)
        return true;
    return !IsCashClass(ent->classname);
}

struct extra_spawn_t {
    float origin[3];
    float yaw;
};

// Origins and yaw angles of spawn points added to team_towers. AfterTextFixes turns each row into
// an entity that goes straight to ED_CallSpawn, without the room test that points from the map
// text get.
const extra_spawn_t team_towers_spawns[] = {
    {{928, -96, 32}, 90},     {{-944, -944, -32}, 180}, {{320, 936, -32}, 90},
    {{-1232, -944, -32}, 0},  {{416, 1344, -32}, 180},  {{1184, -672, 40}, 180},
    {{-1184, -288, 256}, 270},
};

// Sets the style of the first deathmatch spawn point within 1 unit of the given point and then
// stops. If there is none, nothing happens.
void SetStyleNear(const vec3_t point, int style)
{
    edict_t* e = nullptr;
    while ((e = G_FindByField(e, offsetof(edict_t, classname), "info_player_deathmatch"))) {
        if (Vec3_Distance(e->state.origin, point) <= 1.0f) {
            e->style = style;
            return;
        }
    }
}

// Runs once the whole entity text is spawned, because SetStyleNear has to find points that came
// from it. It also has to precede AssignTeamSpawns, which leaves a point with a nonzero style
// alone, so the team set here stays.
void AfterTextFixes()
{
    if (std::strcmp(level.mapname, "team_towers") == 0) {
        for (const extra_spawn_t& s : team_towers_spawns) {
            edict_t* ent = ED_Alloc();
            ent->classname = G_CopyToLevel("info_player_deathmatch");
            Vec3_Copy(s.origin, ent->state.origin);
            ent->state.angles[1] = s.yaw;
            ED_CallSpawn(ent);
        }
        const vec3_t p = {552, -1704, 216};
        SetStyleNear(p, 2);
    } else if (std::strcmp(level.mapname, "team_rival") == 0) {
        const vec3_t p = {-736, 2272, 288};
        SetStyleNear(p, 2);
    }
}

// In a team game each spawn point near one team's safe bag belongs to that team.
void AssignTeamSpawns()
{
    // Only teamplay 1 has safe bags to measure from: KeepEntity removes them in the other
    // deathmatch modes.
    if (!deathmatch->value || static_cast<int>(teamplay->value) != 1 || !G_ModernEntities())
        return;
    edict_t* bags[TEAM_COUNT] = {};
    edict_t* e = nullptr;
    // Style 2 marks the bag of team 2; any other style counts as team 1. If a team has several
    // bags, the last one found is used.
    while ((e = G_FindByField(e, offsetof(edict_t, classname), "dm_safebag")))
        bags[e->style == 2 ? 2 : 1] = e;
    // Without a bag for both teams there is nothing to compare, and the spawn points keep the
    // styles they have.
    if (!bags[1] || !bags[2])
        return;
    e = nullptr;
    while ((e = G_FindByField(e, offsetof(edict_t, classname), "info_player_deathmatch"))) {
        if (e->style != 0)
            continue;
        float d1 = Vec3_Distance(e->state.origin, bags[1]->state.origin);
        float d2 = Vec3_Distance(e->state.origin, bags[2]->state.origin);
        // A point goes to a team only when it is less than half as far from that team's bag as
        // from the other. With distances 300 and 700, 300 < 350 gives team 1; with 400 and 700
        // neither test holds and the point stays neutral at style 0.
        if (d1 < d2 * 0.5f)
            e->style = 1;
        else if (d2 < d1 * 0.5f)
            e->style = 2;
    }
}

// Walks to the row with a null classname, so a table passed in must end with one. Names are
// compared with case, and the first match wins. Returns null for an unknown class.
const spawnentry_t* FindSpawnEntry(const spawnentry_t* table, const char* classname)
{
    for (const spawnentry_t* s = table; s->classname; s++)
        if (std::strcmp(s->classname, classname) == 0)
            return s;
    return nullptr;
}

// A null source gives an empty string, which is how unset spawn keys reach the level fields.
// Longer text is cut to fit and is still terminated.
void CopyBounded(char* dest, size_t size, const char* src)
{
    std::snprintf(dest, size, "%s", src ? src : "");
}

}  // namespace

// ---------------------------------------------------------------------------------------

const fielddef_t* ED_FindField(const char* key)
{
    // Rows with FFL_NO_SPAWN are passed over, so a map key with such a name is reported as unknown
    // instead of writing to an internal field. Case does not matter here, unlike for class names.
    for (const fielddef_t* f = g_entity_fields; f->name; f++) {
        if (!(f->flags & FFL_NO_SPAWN) && Com_CompareNoCase(f->name, key) == 0)
            return f;
    }
    return nullptr;
}

// Writes one key of the map into memory at the offset from the field table, converted by the
// field's type. False means only that the key is unknown; a refused number is logged, leaves the
// field as it was and still returns true.
bool ED_StoreKey(const char* key, const char* value, edict_t* ent)
{
    const fielddef_t* f = ED_FindField(key);
    if (!f) {
        gi.game_log("%s is not a field\n", key);
        return false;
    }
    // Offsets are relative to one of two objects: the shared spawn record st for keys needed only
    // while spawning, or the entity itself. The flag in the table must match the structure the
    // offset was taken from.
    byte* base = (f->flags & FFL_SPAWN_RECORD) ? reinterpret_cast<byte*>(&st) : reinterpret_cast<byte*>(ent);
    void* at = base + f->ofs;
    switch (f->type) {
    case FT_INT: {
        int32_t v = ParseInt(value);
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case FT_FLOAT: {
        float v;
        if (!ParseFinite(value, &v)) {
            RefuseNumber(key, value);
            break;
        }
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case FT_STRING: {
        char* s = NewLevelString(value);
        std::memcpy(at, &s, sizeof s);
        break;
    }
    case FT_VECTOR: {
        // A vector with fewer than three numbers keeps zero for the missing ones.
        vec3_t v = {0, 0, 0};
        // The whole vector is parsed and checked before the copy, so one bad component refuses all
        // three and the field is never half written.
        std::sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]);
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            RefuseNumber(key, value);
            break;
        }
        std::memcpy(at, v, sizeof v);
        break;
    }
    // One number becomes a full angle vector: "90" is stored as 0 90 0. All three floats are
    // written, so pitch and roll from an earlier key are overwritten.
    case FT_YAW: {
        vec3_t v = {0, 0, 0};
        if (!ParseFinite(value, &v[1])) {
            RefuseNumber(key, value);
            break;
        }
        std::memcpy(at, v, sizeof v);
        break;
    }
    default:
        break;   // pointers are never set from the map
    }
    return true;
}

// Reads key and value pairs up to the closing brace; the opening one was consumed by the caller.
// Returns the place behind the brace, from which ED_LoadFromFile reads on. A text that ends inside
// the block, or a brace in place of a value, is an error.
const char* ED_ParseEntity(const char* data, edict_t* ent)
{
    // The spawn record is shared by all entities and holds only the keys of the one parsed last. A
    // spawn function that needs a value from it must take it while it runs, since the next entity
    // clears it.
    st = {};
    token_t tok;
    token_status s = ReadToken(&data, tok);
    if (s == token_status::end)
        gi.game_error("ED_ParseEntity: EOF without closing brace");
    // A block without any key leaves the entity zeroed, hence without a classname.
    if (s == token_status::ok && std::strcmp(tok.text, "}") == 0) {
        std::memset(static_cast<void*>(ent), 0, sizeof *ent);
        return data;
    }
    // At the top of each round s and tok describe a key that has already been read; the bottom of
    // the loop reads the next one or finds the closing brace.
    for (;;) {
        char key[MAX_ENTITY_KEY];
        bool key_ok = s == token_status::ok;
        if (key_ok)
            CopyBounded(key, sizeof key, tok.text);
        else
            gi.game_log("WARNING: ED_ParseEntity: key of %i characters is too long; ignored\n", tok.length);

        // The value is read even when its key was refused. Skipping it would make the value look
        // like the next key and shift every later pair of the entity.
        token_t value;
        token_status vs = ReadToken(&data, value);
        if (vs == token_status::end)
            gi.game_error("ED_ParseEntity: EOF without closing brace");
        if (vs == token_status::ok && std::strcmp(value.text, "}") == 0)
            gi.game_error("ED_ParseEntity: closing brace without data");
        if (vs == token_status::too_long) {
            if (key_ok)
                gi.game_log("WARNING: ED_ParseEntity: value of %s (%i characters) is too long; ignored\n",
                            key, value.length);
        } else if (key_ok && !(key[0] == '_' && std::strcmp(key, "_color") != 0)) {
            // Keys that begin with an underscore do not get here and are dropped without a
            // message, except _color, which is a real field.
            ED_StoreKey(key, value.text, ent);
        }

        s = ReadToken(&data, tok);
        if (s == token_status::end)
            gi.game_error("ED_ParseEntity: EOF without closing brace");
        if (s == token_status::ok && std::strcmp(tok.text, "}") == 0)
            return data;
    }
}

// Turns a filled entity into a working one: first old class names are replaced, then the item list
// is searched, then the two spawn tables. An entity whose class is found nowhere is logged and
// released.
void ED_CallSpawn(edict_t* ent)
{
    if (!ent->classname) {
        gi.game_log("ED_CallSpawn: NULL classname\n");
        return;
    }
    // The replacements have to come before the lookups below, which then search for the new name.
    // This one ignores case, while the two after it do not.
    if (Com_CompareNoCase(ent->classname, "weapon_barmachinegun") == 0) {
        ent->classname = G_CopyToLevel("weapon_grenadelauncher");
        gi.game_log("Hacking old BAR machine gun to grenade launcher for DVDM1-cash.bsp\n");
    }
    if (std::strcmp(ent->classname, "item_flametank") == 0)
        ent->classname = G_CopyToLevel("ammo_flametank");
    if ((!deathmatch->value || G_ModernEntities()) && std::strcmp(ent->classname, "hmg_mod_colling") == 0)
        ent->classname = G_CopyToLevel("hmg_mod_cooling");

    // Items take precedence over the spawn tables, and they return here, so the light style,
    // option and noshadow steps below do not apply to them.
    for (int i = 0; i < game.item_count && i < GAME_ITEM_ROWS; i++) {
        itemdef_t* item = &g_item_list[i];
        if (item->classname && std::strcmp(item->classname, ent->classname) == 0) {
            G_SetupItemEntity(ent, item);
            return;
        }
    }

    const spawnentry_t* s = FindSpawnEntry(g_spawn_table, ent->classname);
    if (!s)
        s = FindSpawnEntry(g_props_spawn_table, ent->classname);   // the props keep their own table
    if (s) {
        s->spawn(ent);
        unsigned& rf2 = ent->state.render_flags2;
        // The map's lightit value from 1 to 31 is used only if the spawn function has not already
        // put a style into the mask bits. It replaces directional lighting, so that flag is
        // removed at the same time.
        if (ent->lightit >= 1 && ent->lightit <= 31 && (rf2 & RF2_LIGHT_STYLE_MASK) == 0)
            rf2 = (rf2 & ~RF_DIRECTIONAL_LIT) | static_cast<unsigned>(ent->lightit) | RF2_LIGHTIT;
        // Taken before the option test below can set ENTSOLID_NONE, so it keeps the solidity that
        // the spawn function chose even for an entity that is switched off.
        ent->spawn_solid = ent->solid;
        // Optional entities are not left out when g_props is 0: they keep their slot but are
        // neither sent nor solid. Without the cvar they stay visible.
        if (ent->option && g_props && !g_props->value) {
            ent->server_flags |= SVFLAG_NOT_SENT;
            ent->solid = ENTSOLID_NONE;
        }
        // Comes after the spawn function so that the map's noshadow wins over a shadow flag set
        // there.
        if (ent->noshadow)
            rf2 &= ~RF2_SHADOW;
        return;
    }

    gi.game_log("%s doesn't have a spawn function\n", ent->classname);
    ED_Release(ent);
}

// Links entities with the same team name into a list led by the one with the lowest index. If
// entities 5, 9 and 12 share a name, 5 is master of all three, itself included, and teamchain runs
// 5, 9, 12. It must run after all entities are spawned, or late ones would be left out.
void G_ChainMoverTeams()
{
    int n = g_export.num_edicts;
    int teams = 0, members = 0;
    for (int i = 1; i < n; i++) {
        edict_t* e = &g_edicts[i];
        // Entities already linked carry the slave flag and are skipped, so each team is built
        // once, from its first member. An entity alone in its team still becomes its own master
        // and is counted as a team of one.
        if (!e->in_use || !e->team || (e->flags & ENTFLAG_TEAM_SLAVE))
            continue;
        edict_t* chain = e;
        e->teammaster = e;
        teams++;
        members++;
        for (int j = i + 1; j < n; j++) {
            edict_t* e2 = &g_edicts[j];
            if (!e2->in_use || !e2->team || (e2->flags & ENTFLAG_TEAM_SLAVE))
                continue;
            if (std::strcmp(e->team, e2->team) == 0) {
                members++;
                chain->teamchain = e2;
                e2->teammaster = e;
                e2->flags |= ENTFLAG_TEAM_SLAVE;
                chain = e2;
            }
        }
    }
    gi.game_log("%i teams with %i entities\n", teams, members);

    // A second pairing, independent of the team names above: an entity with both missteam and
    // misstime gets as missent the first one that has missteam but no misstime.
    int special = 0;
    for (int i = 1; i < n; i++) {
        edict_t* e = &g_edicts[i];
        if (!e->in_use || !e->missteam || !e->misstime)
            continue;
        for (int j = 1; j < n; j++) {
            edict_t* e2 = &g_edicts[j];
            if (e2->in_use && e2->missteam && !e2->misstime) {
                e->missent = e2;
                special++;
                break;
            }
        }
    }
    gi.game_log("%i special teams\n", special);
}

// Loads a map: brings skill into range, drops the last level's memory and state, then parses and
// spawns the text one entity at a time. Steps that need the complete set of entities, such as team
// chains and spawn-point teams, follow after the loop.
void ED_LoadFromFile(const char* map_name, const char* entity_text, const char* spawn_point)
{
    // Skill becomes a whole number from 0 to 4, since KeepEntity compares it with exact levels:
    // 2.7 turns into 2, -1 into 0 and 7 into 4. The cvar is written only if that changed it.
    float s = std::floor(skill->value);
    if (s < 0)
        s = 0;
    if (s > 4)
        s = 4;
    if (s != skill->value) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", s);
        gi.cvar_force_set("skill", text);
    }

    Player_SaveAllPersistent();
    NAV_FreeNodes(level.nav_graph);
    // The graph block belongs to the game tag; release the last map's before taking a new one.
    if (level.nav_graph)
        gi.zone_free(level.nav_graph);
    // Ends the life of every string and block of the last map under this tag. The graph pointer
    // sits in level, so its block has to be released above, before level is cleared below and the
    // pointer is lost.
    gi.zone_free_tag(TAG_LEVEL);
    gi.clear_object_bounds();
    G_ClearObjectBounds();

    level = {};
    ED_ClearUsedRecords();
    CopyBounded(level.mapname, sizeof level.mapname, map_name);
    CopyBounded(game.spawn_point_name, sizeof game.spawn_point_name, spawn_point);

    // A "pawn_" spawn point only carries over from another "pawn_" map.
    if (std::strncmp(game.spawn_point_name, "pawn_", 5) == 0 && std::strncmp(g_previous_map, "pawn_", 5) != 0)
        game.spawn_point_name[0] = '\0';
    // Emptied after its one use, so the carry-over rule above cannot apply again on a later load
    // unless the name is set anew.
    g_previous_map[0] = '\0';

    level.nav_graph = static_cast<nav_graph_t*>(gi.zone_alloc(NAV_GRAPH_SIZE, TAG_GAME));
    // Entity 0 is the world, so clients occupy slots 1 to maxclients, and slot i belongs to client
    // i - 1.
    for (int i = 1; i <= game.maxclients; i++)
        g_edicts[i].client_record = &game.client_array[i - 1];

    int inhibited = 0;
    edict_t* ent = nullptr;
    const char* data = entity_text;
    token_t tok;
    for (;;) {
        // End of text is legal only here, between two entities. After that, the one thing accepted
        // is an opening brace.
        token_status ts = ReadToken(&data, tok);
        if (ts == token_status::end)
            break;
        if (ts != token_status::ok || std::strcmp(tok.text, "{") != 0)
            gi.game_error("ED_LoadFromFile: found %s when expecting {",
                          ts == token_status::ok ? tok.text : "an over-long token");
        // The pointer is null only in the first round, so the first entity of the text gets slot 0
        // and becomes the world. The map must therefore begin with worldspawn.
        ent = ent ? ED_Alloc() : g_edicts;
        data = ED_ParseEntity(data, ent);

        // On the map "command" the trigger with brush model *27 has to survive on skill 2 and
        // above, so its NOT_HARD bit is removed before KeepEntity looks at it.
        if (Com_CompareNoCase(level.mapname, "command") == 0 && ent->classname && ent->model &&
            std::strcmp(ent->classname, "trigger_once") == 0 && Com_CompareNoCase(ent->model, "*27") == 0)
            ent->spawnflags &= ~SPAWNFLAG_NOT_HARD;

        // The world is exempt: it cannot be inhibited and its spawnflags stay as the map wrote
        // them.
        if (ent != g_edicts) {
            if (!KeepEntity(ent)) {
                ED_Release(ent);
                inhibited++;
                continue;
            }
            // The inhibit bits have done their work and are cleared, so that spawn functions see
            // only the flags of their own class.
            ent->spawnflags &= ~SPAWNFLAG_INHIBIT_BITS;
        }
        ED_CallSpawn(ent);
    }

    AfterTextFixes();
    gi.game_log("%i entities inhibited\n", inhibited);
    AssignTeamSpawns();

    G_PublishLightSources();
    G_ChainMoverTeams();
    NAV_LoadNodes(level.nav_graph, level.mapname);
    MDX_CreateHitBoxes();
    W_ResetEffectTimers();
}

// ---------------------------------------------------------------------------------------
// worldspawn

namespace {

// The other two layouts are derived from this text by replacement, so the cash and talk fragments
// below must remain exact substrings of it, tabs included. Replace returns the text unchanged when
// a fragment is not found, without any message.
const char statusbar_single[] =
    "yb\t-24 xv\t0 hnum xv\t50 pic 0 if 2 \txv\t100 \tanum 2 \txv\t150 \tpic 2 endif if 2 \txv\t160 "
    "\twanum endif xv\t350 cnum xv\t400 pic 0 talk hire if 4 \txv\t200 \trnum \txv\t250 \tpic 4 "
    "endif if 6 \txv\t296 \tpic 6 endif yb\t-50 if 17 \txv\t0 \tpic 7 \txv\t26 \tyb\t-42 "
    "\tstat_string 8 7 \tyb\t-50 endif if 9 \txv\t262 \tnum\t2\t10 \txv\t296 \tpic\t9 endif if 11 "
    "\txv\t148 \tpic\t11 endif ";
const char statusbar_cash[] = "xv\t350 cnum xv\t400 pic 0";
const char statusbar_frags[] = "xv 350 frags";
const char statusbar_talk[] = "talk hire ";

// Replaces the first occurrence of `from` with `to`.
std::string Replace(std::string text, const char* from, const char* to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, std::strlen(from), to);
    return text;
}

// Single player gets the full layout. Plain deathmatch shows frags in place of cash. Team games
// keep the cash display, lose the talk and hire part, and gain the bag cash with both team names
// in quotes.
std::string StatusBar()
{
    if (!deathmatch->value)
        return statusbar_single;
    if (!teamplay->value)
        return Replace(statusbar_single, statusbar_cash, statusbar_frags);
    std::string bar = Replace(statusbar_single, statusbar_talk, "");
    bar += "bagcash teams \"";
    bar += team_names[1];
    bar += "\" \"";
    bar += team_names[2];
    bar += "\" ";
    return bar;
}

struct light_style_t {
    int style;
    const char* pattern;
};

// Each letter of a pattern is a brightness, from a for dark through m for normal to z for
// brightest. The number is an offset from the first light style configstring, so rows need not be
// contiguous.
const light_style_t light_styles[] = {
    {0, "m"},
    {1, "mmnmmommommnonmmonqnmmo"},
    {2, "abcdefghijklmnopqrstuvwxyzyxwvutsrqponmlkjihgfedcba"},
    {3, "mmmmmaaaaammmmmaaaaaabcdefgabcdefg"},
    {4, "mamamamamama"},
    {5, "jklmnopqrstuvwxyzyxwvutsrqponmlkj"},
    {6, "nmonqnmomnmomomno"},
    {7, "mmmaaaabcdefgmmmmaaaammmaamm"},
    {8, "mmmaaammmaaammmabcdefaaaammmmabcdefmmmaaaa"},
    {9, "aaaaaaaazzzzzzzz"},
    {10, "mmamammmmammamamaaamammma"},
    {11, "abcdefghijklmnopqrrqponmlkjihgfedcba"},
    {12, "mmnommomhkmmomnonmmonqnmmo"},
    {13, "kmamaamakmmmaakmamakmakmmmma"},
    {14, "kmmmakakmmaaamammamkmamakmmmma"},
    {15, "mmnnoonnmmmmmmmmmnmmmmnonmmmmmmm"},
    {16, "mmmmnonmmmmnmmmmmnonmmmmmnmmmmmmm"},
    {17, "zzzzzzzzaaaaaaaa"},
    {18, "zzzzzzzzaaaaaaaaaaaaaaaa"},
    {19, "aaaaaaaazzzzzzzzaaaaaaaa"},
    {20, "aaaaaaaaaaaaaaaazzzzzzzz"},
    {63, "a"},
};

const char* const world_sounds[] = {
    "*death1.wav", "*death2.wav", "*death3.wav", "*death4.wav", "*gurp1.wav", "*gurp2.wav",
    "*jump1.wav", "*jump2.wav", "*jump3.wav", "*pain25_1.wav", "*pain25_2.wav", "*pain50_1.wav",
    "*pain50_2.wav", "*pain75_1.wav", "*pain75_2.wav", "*pain100_1.wav", "*pain100_2.wav",
    "actors/player/male/gasp1.wav", "actors/player/male/gasp2.wav", "world/trash1.wav",
    "world/trash2.wav", "world/trash3.wav", "world/crate1.wav", "world/crate2.wav",
    "world/crate3.wav", "weapons/bullethit_tin.wav", "weapons/bullethit_tin2.wav",
    "weapons/bullethit_tin3.wav", "weapons/ric1.wav", "weapons/ric2.wav", "weapons/ric3.wav",
};

const char* const world_models[] = {
    "#w_pipe.mdx", "#w_pistol.mdx", "#w_shotgun.mdx", "#w_tommygun.mdx",
    "#w_heavy machinegun.mdx", "#w_grenade launcher.mdx", "#w_bazooka.mdx", "#w_flamethrower.mdx",
};

void SetConfigstringF(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetConfigstringF(int index, const char* format, ...)
{
    // Longer results are cut at 255 characters. The longest use here, three floats with %f, stays
    // below that: at most 47 characters each with sign and decimals, plus two spaces, makes 143.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gi.set_configstring(index, text);
}

}  // namespace

int g_fry_sound;

// Spawn function of entity 0, which runs before that of any other entity in the text. Resets of
// per-map state belong here for that reason: done later, they would wipe what other entities had
// already registered.
void worldspawn(edict_t* ent)
{
    // The world's count is its episode number, and any nonzero value bars the map from deathmatch.
    if (deathmatch->value && ent->count)
        gi.game_error("\nCannot play this map in DEATHMATCH mode.\n");
    if (!deathmatch->value)
        gi.cvar_force_set("dmflags", "784");

    g_world_spawn_count++;
    level.shop_open = 0;
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    ent->in_use = 1;
    ent->state.model_index = 1;

    G_ClearLightSources();
    AI_ClearMemoryPool();
    G_FreeMarks();
    Vehicle_ClearAll();   // the wheels ended with the last level
    // Only the six episodes have rules; any other number is a map without one.
    level.current_episode = ent->count >= 1 && ent->count <= 6 ? ent->count : 0;
    Team_ResetTotals();
    G_InitBodyQueue();
    G_PublishItemNames();

    // The next map may end up inside a console command: refuse one that would break out of it.
    if (st.nextmap && !G_MapNameSafe(st.nextmap))
        gi.game_log("WARNING: ignoring unsafe nextmap \"%.63s\"\n", st.nextmap);
    else
        CopyBounded(level.nextmap, sizeof level.nextmap, st.nextmap);

    // The map's message is the title, with the map name standing in when it is missing or empty.
    // level_title is cut to its buffer, while the configstring below receives the whole message.
    const char* title = ent->message && ent->message[0] ? ent->message : level.mapname;
    CopyBounded(level.level_title, sizeof level.level_title, title);
    if (ent->message && ent->message[0])
        gi.set_configstring(CS_NAME, ent->message);
    else
        gi.set_configstring(CS_NAME, level.mapname);
    // Fog keys that the map does not give are zero, because ED_ParseEntity cleared st before
    // reading the world.
    SetConfigstringF(CS_FOGDENSITY, "%f", st.fogdensity);
    SetConfigstringF(CS_FOGCOLOR, "%f %f %f", st.fogval[0], st.fogval[1], st.fogval[2]);
    SetConfigstringF(CS_FOGDENSITY2, "%f", st.fogdensity2);
    SetConfigstringF(CS_FOGCOLOR2, "%f %f %f", st.fogval2[0], st.fogval2[1], st.fogval2[2]);
    gi.set_configstring(CS_SKY, st.sky && st.sky[0] ? st.sky : "jx");
    SetConfigstringF(CS_CDTRACK, "%i", ent->sounds);
    SetConfigstringF(CS_MAXCLIENTS, "%i", game.maxclients);
    gi.set_configstring(CS_STATUSBAR, StatusBar().c_str());

    float gravity;
    // Gravity stays text, since the cvar takes a string; the float serves only as a check. A value
    // such as 1e99 is logged and dropped, and the line below then falls back to 800, as it does
    // when the key is absent.
    if (st.gravity && !ParseFinite(st.gravity, &gravity)) {
        RefuseNumber("gravity", st.gravity);
        st.gravity = nullptr;
    }
    gi.cvar_set("sv_gravity", st.gravity ? st.gravity : "800");

    g_fry_sound = gi.sound_index("actors/player/male/fry.wav");
    // The returned indices are not kept: the calls are made to register the sounds and models
    // while the map loads.
    for (const char* s : world_sounds)
        gi.sound_index(s);
    for (const char* m : world_models)
        gi.model_index(m);

    // The start of the light styles comes from the current limits, not from a constant, so the
    // same table fits wherever the range begins.
    int base = G_Limits().cs_lightstyles;
    for (const light_style_t& ls : light_styles)
        gi.set_configstring(base + ls.style, ls.pattern);
}

// Maps a class name to the function that sets the entity up; several names may share one, as the
// props_animated rows do. ED_CallSpawn searches it after the item list and before the props' own
// table, so a name listed here hides the same name there. New rows go above the final null row,
// which ends the search.
const spawnentry_t g_spawn_table[] = {
    {"worldspawn", worldspawn},
    {"info_player_start", info_player_start},
    {"info_player_deathmatch", info_player_deathmatch},
    {"info_player_coop", info_player_coop},
    {"info_player_intermission", info_player_intermission},
    {"info_box_intermission", info_box_intermission},
    {"cast_bitch", cast_bitch},
    {"cast_lirra", cast_bitch},
    {"cast_bum_sit", cast_bum_sit},
    {"cast_dog", cast_dog},
    {"cast_punk", cast_punk},
    {"cast_runt", cast_runt},
    {"cast_shorty", cast_shorty},
    {"cast_thug", cast_thug},
    {"cast_punk2", cast_thug},
    {"misc_grunt", cast_thug},
    {"cast_thug_sit", cast_thug_sit},
    {"cast_whore", cast_whore},
    {"item_health", item_health},
    {"item_health_small", item_health_small},
    {"item_health_large", item_health_large},
    {"item_health_mega", item_health_mega},
    {"pistol_mod_rof", pistol_mod_rof},
    {"pistol_mod_reload", pistol_mod_reload},
    {"pistol_mod_damage", pistol_mod_damage},
    {"hmg_mod_cooling", hmg_mod_cooling},
    {"dm_cashspawn", dm_cashspawn},
    {"dm_safebag", dm_safebag},
    {"dm_props_banner", dm_props_banner},
    {"hock_a_rama", hock_a_rama},
    {"func_rotating", func_rotating},
    // Triggers, targets, markers, clocks and lights.
    {"trigger_multiple", trigger_multiple},
    {"trigger_once", trigger_once},
    {"trigger_relay", trigger_relay},
    {"trigger_counter", trigger_counter},
    {"trigger_always", trigger_always},
    {"trigger_key", trigger_key},
    {"trigger_unlock", trigger_unlock},
    {"trigger_motorcycle", trigger_motorcycle},
    {"trigger_hurt", trigger_hurt},
    {"trigger_hurt_electric", trigger_hurt_electric},
    {"trigger_hurt_fire", trigger_hurt_fire},
    {"trigger_push", trigger_push},
    {"trigger_gravity", trigger_gravity},
    {"trigger_monsterjump", trigger_monsterjump},
    {"func_areaportal", func_areaportal},
    {"func_wall", func_wall},
    {"func_object", func_object},
    {"func_clock", func_clock},
    {"target_string", target_string},
    {"target_character", target_character},
    {"info_null", info_null},
    {"func_group", info_null},
    {"info_notnull", info_notnull},
    {"path_corner", path_corner},
    {"path_corner_cast", path_corner_cast},
    {"ai_boundary", ai_boundary},
    {"ai_combat_spot", ai_combat_spot},
    {"ai_event_follow", ai_event_follow},
    {"ai_event_hostile", ai_event_hostile},
    {"ai_guard", ai_guard},
    {"ai_locked_door", ai_locked_door},
    {"misc_jaxmere_ai_reset", misc_jaxmere_ai_reset},
    {"misc_jaxmere_radio", misc_jaxmere_radio},
    {"misc_jaxmere_ambush", misc_jaxmere_ambush},
    {"misc_jaxmere_radio_repeater", misc_jaxmere_radio_repeater},
    {"misc_jaxmere_afraid", misc_jaxmere_afraid},
    {"misc_zv_afraid", misc_zv_afraid},
    {"misc_wx_afraid", misc_wx_afraid},
    {"misc_zelkirk_afraid", misc_zelkirk_afraid},
    {"misc_stavlin_afraid", misc_stavlin_afraid},
    {"misc_kf_afraid", misc_kf_afraid},
    {"ai_zv_deaddorvel", ai_zv_deaddorvel},
    {"ai_zv_fuseblown1", ai_zv_fuseblown1},
    {"ai_zv_fuseblown2", ai_zv_fuseblown2},
    {"ai_wx_snorvo", ai_wx_snorvo},
    {"ai_wx_vortle_boundry", ai_wx_vortle_boundry},
    {"ai_wx_oilcan", ai_wx_oilcan},
    {"ep_jaxmere_flag", ep_jaxmere_flag},
    {"ai_gristan_notinoffice", ai_gristan_notinoffice},
    {"ai_kf_fuseblown", ai_kf_fuseblown},
    {"ai_kf_valvehandle", ai_kf_valvehandle},
    {"ai_kf_mo_boundry", ai_kf_mo_boundry},
    {"gw_initiation_brush", gw_initiation_brush},
    {"gw_initiation_observer", gw_initiation_observer},
    {"ai_safespot", ai_safespot},
    {"ai_territory", ai_territory},
    {"ai_trigger_character", ai_trigger_character},
    {"misc_teleporter", misc_teleporter},
    {"misc_teleporter_dest", misc_teleporter_dest},
    {"misc_alarm", misc_alarm},
    {"target_changelevel", target_changelevel},
    {"target_crosslevel_trigger", target_crosslevel_trigger},
    {"target_crosslevel_target", target_crosslevel_target},
    {"target_secret", target_secret},
    {"target_goal", target_goal},
    {"target_speaker", target_speaker},
    {"target_temp_entity", target_temp_entity},
    {"target_splash", target_splash},
    {"target_explosion", target_explosion},
    {"target_earthquake", target_earthquake},
    {"target_blaster", target_blaster},
    {"target_spawner", target_spawner},
    {"target_timer", target_timer},
    {"light", light},
    {"lightflare", light},
    {"junior", junior},
    {"light_bulb", light_bulb},
    {"light_chandelier", light_chandelier},
    {"light_deco_sconce", light_deco_sconce},
    {"light_pendant", light_pendant},
    {"light_sconce", light_sconce},
    {"light_mine1", light_mine1},
    {"light_mine2", light_mine2},
    {"target_laser", target_laser},
    {"target_mal_laser", target_mal_laser},
    {"target_lightramp", target_lightramp},
    {"target_fire", target_fire},
    {"target_flamethrower", target_flamethrower},
    // Scenery: cut-scenes, decorative models, animated props, fires, clouds, bums, fish and rats.
    {"misc_cutscene_camera", misc_cutscene_camera},
    {"misc_cutscene_trigger", misc_cutscene_trigger},
    {"misc_use_cutscene", misc_use_cutscene},
    {"misc_cut_scene", misc_cut_scene},
    {"misc_model", misc_model},
    {"misc_smoke", misc_smoke},
    {"refl", refl},
    {"sfx_beacon", sfx_beacon},
    {"viewthing", viewthing},
    {"misc_amb4", misc_amb4},
    {"misc_car", misc_car},
    {"elps", elps},
    {"cast_punk_window", cast_punk_window},
    {"misc_olvar_bitch", misc_olvar_bitch},
    {"misc_jeppo_paskel_mdx_pcx", misc_jeppo_paskel_mdx_pcx},
    {"misc_jeppo_paskel_mdx_tga", misc_jeppo_paskel_mdx_tga},
    {"misc_paskelA", misc_paskelA},
    {"props2_truck_die", props2_truck_die},
    {"light_fire_esm", light_fire_esm},
    {"light_fire_sm", light_fire_sm},
    {"light_fire_med", light_fire_med},
    {"light_fire_lg", light_fire_lg},
    {"elements_raincloud", elements_raincloud},
    {"elements_snowcloud", elements_snowcloud},
    {"black_box", black_box},
    {"cast_buma", cast_buma},
    {"cast_bumb", cast_bumb},
    {"props2_fish", props2_fish},
    {"props2_fish_trigger", props2_fish_trigger},
    {"props2_fish_spawner", props2_fish_spawner},
    {"props2_fish_spawner_node", props2_fish_spawner_node},
    {"props_rat", props_rat},
    {"props_rat_trigger", props_rat_trigger},
    {"props_rat_spawner", props_rat_spawner},
    {"props_rat_spawner_node", props_rat_spawner_node},
    {"props2_air_train", props_animated},
    {"props2_barrels_ZV_A", props_animated},
    {"props2_barrels_ZV_B", props_animated},
    {"props2_barrels_ZV_C", props_animated},
    {"props2_barrels_ZV_D", props_animated},
    {"props2_barrels_ZV_E", props_animated},
    {"props2_barrels_ZV_F", props_animated},
    {"props2_barrels_fallA", props_animated},
    {"props2_barrels_fallB", props_animated},
    {"props2_barrels_fall_ZK", props_animated},
    {"props3_barrels_fall_vessa_A", props_animated},
    {"props3_barrels_fall_vessa_B", props_animated},
    {"props2_car_animate", props_animated},
    {"props2_helicopter_animate", props_animated},
    {"props3_cash_counter_animate", props_animated},
    {"props3_cut_A_animate", props_animated},
    {"props3_cut_B_animate", props_animated},
    {"props3_cut_C_animate", props_animated},
    {"props3_cut_D_animate", props_animated},
    {"props3_cut_boss_chick_animate", props_animated},
    {"props3_cut_boss_player_animate", props_animated},
    {"props3_cut_final_animate", props_animated},
    {"props3_cut_pinball_guy_animate", props_animated},
    {"props3_cut_run_to_car_animate", props_animated},
    {"props3_cut_train_run_animate", props_animated},
    {"props3_cut_truck_driver", props_animated},
    // Brush movers.
    {"func_door", func_door},
    {"func_door_rotating", func_door_rotating},
    {"func_door_secret", func_door_secret},
    {"func_plat", func_plat},
    {"func_button", func_button},
    {"func_train", func_train},
    {"func_train_rotating", func_train_rotating},
    {"func_subdoor_base", func_subdoor_base},
    {"func_subdoor_handle1", func_subdoor_handle1},
    {"func_subdoor_handle2", func_subdoor_handle2},
    {"func_lift", func_lift},
    {"trigger_elevator", trigger_elevator},
    {"func_conveyor", func_conveyor},
    {"func_killbox", func_killbox},
    {"func_timer", func_timer},
    {"func_water", func_water},
    {"func_object_repair", func_object_repair},
    {"rotating_light", rotating_light},
    // Gibs and breakable brushes.
    {"func_explosive", func_explosive},
    {"misc_gib_arm", misc_gib_arm},
    {"misc_gib_head", misc_gib_head},
    {"misc_gib_leg", misc_gib_leg},
    // Motorcycle props.
    {"props_motorcycle", props_motorcycle},
    {"props_motorcycle_runaway", props_motorcycle_runaway},
    {nullptr, nullptr},
};

// A player's connection: the connect, userinfo, enter and disconnect entry points, the
// persistent part of the client record and its reset, the rate notice, the player-skin
// configstring and the followers carried from one single-player level to the next.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_ipfilter.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

// Takes the place of the whole userinfo when it fails validation. It has no rate, fov or version
// key, so those fall back to their defaults.
constexpr const char* BAD_USERINFO = "\\name\\badinfo\\skin\\male_thug/009 019 017\\extras\\0";
constexpr const char* FALLBACK_SKIN = "male_thug/009 019 017";   // replaces a skin we cannot use
constexpr const char* SINGLE_PLAYER_SKIN = "male_thug/018 016 010";
constexpr const char* UPGRADE_ADDRESS = "https://drovack.example/upgrade";
constexpr int CURRENT_VERSION = 120;         // clients below this get the old-version notice
constexpr int DEFAULT_VERSION = 100;         // a client that does not say
constexpr int FIRST_MAP_HEALTH = 68;         // the story's opening maps start hurt
constexpr int DMFLAG_AUTO_TEAM = 0x2;
constexpr int DMFLAG_FIXED_FOV = 0x8000;
constexpr int SAVED_ENTITY_FLAGS = 0x1030;   // immortal, notarget and power armour carry over
constexpr int MAX_CARRIED_TAKEN = 2;
constexpr float CARRIED_SPOT_RANGE = 384.0f;
// Distance behind the player per follower when no coop spot is found: the first stands 48 units
// back, the second 96.
constexpr float CARRIED_BEHIND_STEP = 48.0f;
constexpr int SPOT_TAKEN = 0x10000000;       // spawnflags mark of a coop spot used by this pass

// Team skins: per model, per team 1 and 2, two allowed (second, third) skin number pairs.
struct team_skin_t {
    const char* model;
    const char* pairs[2][2][2];   // [team - 1][pair][second or third]
};
// For example, a female_chick on team 1 may end in "057 056" or "058 056". The first skin number
// is not restricted by the table.
const team_skin_t team_skins[] = {
    {"female_chick", {{{"057", "056"}, {"058", "056"}}, {{"032", "033"}, {"031", "031"}}}},
    {"male_thug", {{{"056", "057"}, {"091", "058"}}, {{"031", "031"}, {"035", "032"}}}},
    {"male_runt", {{{"056", "058"}, {"056", "057"}}, {{"030", "031"}, {"031", "032"}}}},
};
constexpr int TEAM_SKIN_MODELS = sizeof team_skins / sizeof team_skins[0];

game_client_t* ClientOf(edict_t* ent) { return ent->client_record; }
// Entity 0 is the world, so client 0 belongs to entity 1.
int ClientIndex(const edict_t* ent) { return G_EntityNumber(ent) - 1; }

// A null source becomes an empty string, and a long one is cut to fit with its terminator.
void Copy(char* dest, size_t size, const char* src) { std::snprintf(dest, size, "%s", src ? src : ""); }

// Text from a client bound for prints and configstrings: printable characters only.
void CleanText(char* dest, size_t size, const char* src)
{
    size_t n = 0;
    // Unprintable characters are dropped and the copy goes on after them. The n + 1 test keeps a
    // byte for the terminator, so a 64-byte buffer takes at most 63 characters.
    for (; src && *src && n + 1 < size; src++) {
        unsigned char c = static_cast<unsigned char>(*src);
        if (c >= 32 && c < 127)
            dest[n++] = static_cast<char>(c);
    }
    dest[n] = '\0';
}

// Slashes and dots are not in the allowed set, so an accepted name cannot lead out of its folder.
// The length limit matches the model buffer in TeamSkin.
bool IsModelName(const char* text, size_t len)
{
    if (len == 0 || len > MAX_SKIN_MODEL)
        return false;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

// "NNN NNN NNN": three numbers of three digits.
bool IsSkinNumbers(const char* text)
{
    // The exact length is checked first, so the fixed indexes below stay inside the text.
    if (std::strlen(text) != 11)
        return false;
    for (int i = 0; i < 11; i++) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // In "009 019 017" the spaces sit at positions 3 and 7; the other nine must be digits.
        if ((i == 3 || i == 7) ? text[i] != ' ' : !digit)
            return false;
    }
    return true;
}

// A skin is a model folder under players/ and its numbers; anything that would reach another
// folder, or that the skin code could not split, is replaced.
bool IsSafeSkin(const char* skin)
{
    // Splitting at the last slash leaves an earlier slash in the model part, where IsModelName
    // rejects it.
    const char* slash = std::strrchr(skin, '/');
    return slash && IsModelName(skin, static_cast<size_t>(slash - skin)) && IsSkinNumbers(slash + 1);
}

// Rewrites the skin in userinfo so that its model is in the table and its last two numbers belong
// to the team. For example, "male_thug/009 019 017" on team 2 keeps 009 and gets either "031 031"
// or "035 032". A skin without a slash skips the table and becomes "female_chick/001 001 001".
void TeamSkin(char* userinfo, int team)
{
    char skin[128];
    Copy(skin, sizeof skin, Info_Lookup(userinfo, "skin"));
    char model[MAX_SKIN_MODEL + 1] = "female_chick";
    char numbers[3][4] = {"001", "001", "001"};
    const char* slash = std::strrchr(skin, '/');
    if (slash) {
        // A model name too long for the buffer is none of the table's models.
        const size_t model_length = static_cast<size_t>(slash - skin);
        // Cleared so that an overlong name matches no table row and gets a random model below,
        // rather than passing as the default one.
        model[0] = '\0';
        if (model_length < sizeof model) {
            std::memcpy(model, skin, model_length);
            model[model_length] = '\0';
        }
        if (IsSkinNumbers(slash + 1)) {
            // The codes start at offsets 0, 4 and 8 behind the slash; malformed numbers leave the
            // 001 defaults in place.
            for (int i = 0; i < 3; i++)
                std::snprintf(numbers[i], sizeof numbers[i], "%.3s", slash + 1 + 4 * i);   // each code's 3 digits
        }
        int m = 0;
        while (m < TEAM_SKIN_MODELS && Com_CompareNoCase(model, team_skins[m].model) != 0)
            m++;
        // A model outside the table is replaced by a random one from it.
        if (m == TEAM_SKIN_MODELS)
            m = G_Rand() % TEAM_SKIN_MODELS;
        Copy(model, sizeof model, team_skins[m].model);
        // The table holds pairs for teams 1 and 2 only; other teams keep their numbers.
        if (team == 1 || team == 2) {
            const auto& pairs = team_skins[m].pairs[team - 1];
            bool allowed = false;
            // The second and third numbers must match the same pair; one number from each pair
            // does not count.
            for (const auto& pair : pairs)
                allowed = allowed || (std::strcmp(numbers[1], pair[0]) == 0 && std::strcmp(numbers[2], pair[1]) == 0);
            if (!allowed) {
                // One random pair supplies both numbers, so the result is a combination the team
                // allows.
                const auto& pair = pairs[G_Rand() % 2];
                Copy(numbers[1], sizeof numbers[1], pair[0]);
                Copy(numbers[2], sizeof numbers[2], pair[1]);
            }
        }
    }
    char result[128];
    std::snprintf(result, sizeof result, "%s/%s %s %s", model, numbers[0], numbers[1], numbers[2]);
    Info_Store(userinfo, "skin", result);
}

int PlayerSkinIndex(const edict_t* ent) { return G_Limits().cs_playerskins + ClientIndex(ent); }

bool MapIs(const char* name) { return Com_CompareNoCase(level.mapname, name) == 0; }

// Clears every reference other entities hold to a player that leaves, so that nothing acts on
// the record after the slot is reused.
void ForgetReferences(edict_t* ent)
{
    for (int i = 0; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (e == ent || !e->in_use)
            continue;
        if (e->owner == ent) {
            // A waiting rate notice exists only to print to its owner, so it is released instead
            // of being left without one.
            if (e->think == Player_RateNoticeThink) {
                ED_Release(e);
                continue;
            }
            e->owner = nullptr;
        }
        // An entity pointer field that can refer to a player must be listed here, or it would go
        // on pointing at the slot after someone else takes it.
        edict_t** refs[] = {&e->leader, &e->groundentity, &e->enemy, &e->oldenemy, &e->goalentity,
                            &e->movetarget, &e->activator, &e->target_ent, &e->moveout_ent,
                            &e->goal_ent, &e->talk_ent, &e->avoid_ent, &e->response_ent};
        for (edict_t** ref : refs) {
            if (*ref == ent)
                *ref = nullptr;
        }
        // This catches the chasers in the client records, in addition to the entity fields above.
        if (e->client_record && e->client_record->chase_target == ent)
            e->client_record->chase_target = nullptr;
    }
    if (level.current_entity == ent)
        level.current_entity = nullptr;
    if (level.sight_client == ent)
        level.sight_client = nullptr;
}

edict_t* NextCoopSpot(edict_t* from) { return G_FindByField(from, offsetof(edict_t, classname), "info_player_coop"); }

// Recreates up to MAX_CARRIED_TAKEN followers from the records in game.carried, near the player.
// It needs the player's origin and angles to be final, as both the search for a spot and the
// fallback position are measured from them.
void SpawnCarriedFollowers(edict_t* ent)
{
    int count = game.carried_count;
    if (count > MAX_CARRIED_TAKEN)
        count = MAX_CARRIED_TAKEN;
    // A negative count is treated as none, so together with the cap above the loop reads only
    // records 0 and 1.
    if (count < 0)
        count = 0;
    const vec3_t mins = {-16, -16, -24};
    const vec3_t maxs = {16, 16, 48};
    for (int i = 0; i < count; i++) {
        const carried_follower_t& rec = game.carried[i];
        edict_t* f = ED_Alloc();
        char text[64];
        Copy(text, sizeof text, rec.classname);
        f->classname = G_CopyToLevel(text);
        Copy(text, sizeof text, rec.name);
        // An empty name or skin text becomes a null pointer rather than an empty level string.
        f->name = text[0] ? G_CopyToLevel(text) : nullptr;
        Copy(text, sizeof text, rec.art_skins);
        f->art_skins = text[0] ? G_CopyToLevel(text) : nullptr;
        f->scale = rec.scale;
        f->spawnflags = rec.spawnflags;
        f->count = rec.count;
        f->head = static_cast<int8_t>(rec.head);
        // The same group that Player_Enter gives the player.
        f->cast_group = 1;

        edict_t* spot = nullptr;
        // Takes the first coop spot that is within range, has room for the character box and is
        // not yet marked; it does not look for the nearest.
        for (edict_t* s = NextCoopSpot(nullptr); s; s = NextCoopSpot(s)) {
            if (Vec3_Distance(s->state.origin, ent->state.origin) > CARRIED_SPOT_RANGE)
                continue;
            if (!AI_SpotIsClear(s->state.origin, mins, maxs, nullptr, MASK_CHARACTER)) {
                if (G_CvarValue("developer", "0"))
                    gi.game_log("WARNING: coop spawn in solid at: %i, %i, %i\n", static_cast<int>(s->state.origin[0]),
                                static_cast<int>(s->state.origin[1]), static_cast<int>(s->state.origin[2]));
                continue;
            }
            // The mark keeps a second follower off this spot even if the first one failed to spawn
            // and left it empty.
            if (s->spawnflags & SPOT_TAKEN)
                continue;
            spot = s;
            break;
        }
        vec3_t origin, angles;
        if (spot) {
            spot->spawnflags |= SPOT_TAKEN;
            Vec3_Copy(spot->state.origin, origin);
            Vec3_Copy(spot->state.angles, angles);
        } else {
            gi.game_log("** WARNING: Unable to find a coop spawn for %s. Hacking a spawn spot.\n", f->classname);
            vec3_t forward;
            Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
            // The negative distance puts the follower behind the player, and i + 1 keeps two
            // fallback followers 48 units apart. This position is not tested for room.
            Vec3_MA(ent->state.origin, -CARRIED_BEHIND_STEP * static_cast<float>(i + 1), forward, origin);
            Vec3_Copy(ent->state.angles, angles);
        }
        Vec3_Copy(origin, f->state.origin);
        // Lifted one unit above the chosen position before the class's spawn code runs.
        f->state.origin[2] += 1.0f;
        Vec3_Copy(angles, f->state.angles);

        AI_RegisterCharacter(f);
        // The class name, spawnflags, skins and position are set before this call so that the
        // spawn code can read them.
        ED_CallSpawn(f);
        if (!f->in_use)
            continue;   // its class did not spawn
        AI_RecordSighting(f, ent, 64.0f);
        AI_MarkCarriedFollower(f, ent);
        f->leader = ent;
        // The part count comes from the spawned entity, so it is capped to the size of the parts
        // array and of the saved offsets.
        int parts = f->state.part_count < MAX_MODEL_PARTS ? f->state.part_count : MAX_MODEL_PARTS;
        for (int p = 0; p < parts; p++) {
            // The saved values are offsets added to the skins set at spawn, wrapping at a byte:
            // 250 plus 10 gives 4.
            for (int o = 0; o < 8; o++)
                f->state.parts[p].skins[o] = static_cast<byte>(f->state.parts[p].skins[o] + (rec.skin_offsets[p][o] & 0xff));
        }
        // Written after the spawn so that the carried health replaces whatever the class set for
        // itself.
        f->health = rec.health;
        f->health_max = rec.full_health;
    }
    // The records are used up, so a player who enters later does not bring the same followers
    // again.
    game.carried_count = 0;
    // The marks only serve this pass; clearing them returns the spots' spawnflags to what the map
    // gave them.
    for (edict_t* s = NextCoopSpot(nullptr); s; s = NextCoopSpot(s))
        s->spawnflags &= ~SPOT_TAKEN;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Small services

bool G_CastEnabled() { return !G_CvarValue("deathmatch", "0") || G_CvarValue("dm_cast", "0"); }

// With dm_cast_bum left at its default of 1 this is true in deathmatch too, even when dm_cast is
// off.
bool G_AnyCastEnabled() { return G_CastEnabled() || G_CvarValue("dm_cast_bum", "1"); }

// Frees everyone watching this player. Each chaser also loses the motorcycle movement flag and is
// sent a fresh scoreboard layout.
void Player_StopChasers(edict_t* ent)
{
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* other = &g_edicts[i];
        if (!other->in_use || !other->client_record || other->client_record->chase_target != ent)
            continue;
        other->client_record->chase_target = nullptr;
        other->client_record->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
        HUD_ScoreboardLayout(other, other->enemy);
        gi.send_to_client(other, 1);
    }
}

void Player_LeaveCharacterTable(edict_t* ent)
{
    int slot = ent->character_index;
    // The entity must really be the one stored in that slot, so a stale index cannot remove
    // another character.
    if (ent->in_use && slot >= 0 && slot < MAX_CHARACTERS && level.characters[slot] == ent) {
        AI_ForgetCharacter(ent);
        // For slot 0 the AI forgets the character but the table entry stays as it is.
        if (slot > 0) {
            level.characters[slot] = nullptr;
            ent->character_index = 0;
        }
    }
}

// Sends a muzzle-flash message of the given kind to the clients that can see the player's origin.
// Entering and leaving use it, so it must be called while the origin still holds the right place.
void Player_SendFlash(edict_t* ent, int kind)
{
    gi.msg_byte(svc_muzzleflash);
    gi.msg_short(G_EntityNumber(ent));
    gi.msg_byte(kind);
    gi.multicast(ent->state.origin, MC_SEE);
}

// Only players count here: a character without a client record is neither female nor neuter by
// these tests, whatever its voice_kind.
bool Player_IsFemale(const edict_t* ent) { return ent->client_record && ent->voice_kind == 2; }
bool Player_IsNeuter(const edict_t* ent) { return ent->client_record && ent->voice_kind == 0; }

void Player_SetFullOrigin(game_client_t* client, const vec3_t position)
{
    // Far outside the int32 range the position cannot be sent at all; it is kept at the edge.
    for (int i = 0; i < 3; i++) {
        client->full_origin[i] = G_Eighths(position[i]);
        // The 16-bit movement origin is taken from the full one, so the two differ only where
        // G_Clamp16 had to cut the value.
        client->ps.move.origin[i] = G_Clamp16(client->full_origin[i]);
    }
}

// Wipes the persistent record and fills in the starting kit. Name, userinfo and version are wiped
// as well, so Player_Connect calls Player_UserinfoChanged afterwards to restore them.
void Player_InitPersistent(game_client_t* client)
{
    client_persistent_t& pers = client->pers;
    // Read before the reset below, which would otherwise lose the team of a player in a team game.
    int team = pers.team;
    bool team_game = G_CvarValue("deathmatch", "0") && G_CvarValue("teamplay", "0");
    pers = {};
    for (int32_t& clip : client->clips)
        clip = 0;   // the new inventory's weapons start with their clips filled from it
    if (team_game)
        pers.team = team;

    // The pipe is owned in both modes. Outside deathmatch it starts in the holster with no weapon
    // in hand; in deathmatch the pistol block below takes over the selection.
    if (itemdef_t* pipe = G_ItemByName("Pipe")) {
        pers.selected_item = G_ItemIndex(pipe);
        pers.inventory[pers.selected_item] = 1;
        if (!G_CvarValue("deathmatch", "0"))
            pers.holsteredweapon = pipe;
    }
    if (G_CvarValue("deathmatch", "0")) {
        if (itemdef_t* pistol = G_ItemByName("pistol")) {
            pers.selected_item = G_ItemIndex(pistol);
            pers.inventory[pers.selected_item] = 1;
            if (itemdef_t* ammo = pistol->ammo_name ? G_ItemByName(pistol->ammo_name) : nullptr) {
                client->ammo_index = G_ItemIndex(ammo);
                // The ammunition has to be in the inventory before W_FillEmptyClip runs, since the
                // clip is filled from it.
                pers.inventory[client->ammo_index] = 50;
            }
            pers.weapon = pistol;
            W_FillEmptyClip(client, pistol, G_ItemByName(pistol->ammo_name));
        }
    } else {
        pers.weapon = nullptr;
    }
    pers.health = 100;
    pers.max_health = 100;
    // The order of these limits follows the ammo kinds, so an entry must stay at its kind's index.
    static const int32_t max_ammo[AMMO_KINDS] = {200, 100, 25, 12, 200, 90, 50, 5};
    std::memcpy(pers.max_ammo, max_ammo, sizeof max_ammo);
    // The reset above cleared this flag too.
    pers.connected = 1;
}

// Starts the respawn data afresh and stores a copy of pers in it. The score in resp goes to zero,
// which is why Player_SaveAllPersistent first copies it to pers in coop.
void Player_SavePersistent(game_client_t* client)
{
    client->resp = {};
    client->resp.enter_frame = level.frame_number;
    client->resp.saved_pers = client->pers;
}

// Copies what lives on the player entities into their client records, which Player_Enter draws on
// when it builds a player again.
void Player_SaveAllPersistent()
{
    bool coop_game = G_CvarValue("coop", "0") != 0;
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* ent = &g_edicts[i];
        if (!ent->in_use || !ent->client_record)
            continue;
        game_client_t* client = ent->client_record;
        client->pers.health = ent->health;
        client->pers.max_health = ent->health_max;
        // Only the flags in the mask are kept, so passing states of the entity do not carry over.
        client->pers.saved_flags = ent->flags & SAVED_ENTITY_FLAGS;
        if (coop_game)
            client->pers.score = client->resp.score;
    }
}

int Player_UserinfoInt(const char* userinfo, const char* key)
{
    // The leading number of the value, held inside the int range whatever the client sent.
    long v = std::strtol(Info_Lookup(userinfo, key), nullptr, 10);
    return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// A missing or non-positive fov gives 90 and a value above 160 gives 160, so 0 becomes 90 and 200
// becomes 160. The fixed-view flag counts only in deathmatch.
float Player_FieldOfView(const char* userinfo)
{
    if (G_CvarValue("deathmatch", "0") && (static_cast<int>(G_CvarValue("dmflags", "0")) & DMFLAG_FIXED_FOV))
        return 90.0f;
    int fov = Player_UserinfoInt(userinfo, "fov");
    return static_cast<float>(fov < 1 ? 90 : fov > 160 ? 160 : fov);
}

// Runs once and releases its entity whether or not it printed. The limit is read at print time, so
// a maxrate changed in the meantime shows its new value.
void Player_RateNoticeThink(edict_t* self)
{
    edict_t* owner = self->owner;
    if (owner && owner->in_use && owner->client_record)
        gi.print_to_client(owner, PRINT_HIGH, "Server restricting rate to %i\n",
                           static_cast<int>(G_CvarValue("maxrate", "25000")));
    ED_Release(self);
}

// ---------------------------------------------------------------------------------------
// Entry points

int Player_Connect(edict_t* ent, char* userinfo)
{
    int number = G_EntityNumber(ent);
    if (!userinfo || number < 1 || number > game.maxclients)
        return 0;
    if (SV_CheckAddressFilter(Info_Lookup(userinfo, "ip")))
        return 0;
    const char* password = gi.cvar_find_or_create("password", "", 0)->string;
    if (std::strcmp(password ? password : "", Info_Lookup(userinfo, "password")) != 0)
        return 0;
    bool dm = G_CvarValue("deathmatch", "0") != 0;
    // Outside deathmatch a new player must get a place in the character table, or the connection
    // is refused. An entity already in use skips the registration.
    if (!dm && !ent->in_use && !AI_RegisterCharacter(ent))
        return 0;

    ent->client_record = &game.client_array[number - 1];
    game_client_t* client = ent->client_record;
    // In deathmatch the player is registered only if characters can exist at all, and a full table
    // does not refuse the connection.
    if (dm && G_AnyCastEnabled())
        AI_RegisterCharacter(ent);

    // An entity already in use keeps its data; only a new one is set up here.
    if (!ent->in_use) {
        Player_SavePersistent(client);
        // The record is kept when autosave_flag is set and it holds a weapon; otherwise the player
        // starts with the standard kit.
        if (!game.autosave_flag || !client->pers.weapon)
            Player_InitPersistent(client);
        if ((MapIs("jx1") || MapIs("dvcut1")) && game.maxclients <= 1) {
            // Both copies of the health are set: the record's and the entity's.
            client->pers.health = FIRST_MAP_HEALTH;
            ent->health = FIRST_MAP_HEALTH;
        }
    }
    // Must follow Player_InitPersistent, which would wipe the name and userinfo stored here.
    Player_UserinfoChanged(ent, userinfo);
    if (game.maxclients > 1)
        gi.game_log("%s connected\n", client->pers.name);

    client->pers.connected = 1;
    // In teamplay a new connection starts without a team, so the player has to choose one or be
    // assigned on entering.
    if (G_CvarValue("teamplay", "0"))
        client->pers.team = 0;
    client->spectator = 0;
    client->spectator_change_frame = 0;
    return 1;
}

// Validates the text, then edits it in place, so the buffer must be writable and hold
// MAX_USERINFO_TEXT bytes. The rate and skin put into it are what the end of the function stores.
void Player_UserinfoChanged(edict_t* ent, char* userinfo)
{
    game_client_t* client = ClientOf(ent);
    if (!client || !userinfo)
        return;
    // The engine hands us its buffer; never trust it to be terminated.
    userinfo[MAX_USERINFO_TEXT - 1] = '\0';
    if (!Info_UserinfoValid(userinfo))
        Copy(userinfo, MAX_USERINFO_TEXT, BAD_USERINFO);

    CleanText(client->pers.name, sizeof client->pers.name, Info_Lookup(userinfo, "name"));

    int maxrate = static_cast<int>(G_CvarValue("maxrate", "25000"));
    // A rate above the limit is lowered in the userinfo, and the player is told later by a small
    // entity. The delay is two to four seconds for G_Rand values from 0 to 32767.
    if (Player_UserinfoInt(userinfo, "rate") > maxrate) {
        edict_t* notice = ED_Alloc();
        notice->classname = const_cast<char*>("rate_notice");
        // Lets ForgetReferences find and release the notice if the player leaves before it prints.
        notice->owner = ent;
        notice->think = Player_RateNoticeThink;
        notice->think_time = level.level_time + 2.0f + 2.0f * (static_cast<float>(G_Rand()) / 32767.0f);
        char rate[16];
        std::snprintf(rate, sizeof rate, "%i", maxrate);
        Info_Store(userinfo, "rate", rate);
    }

    bool dm = G_CvarValue("deathmatch", "0") != 0;
    if (!dm)
        Info_Store(userinfo, "skin", SINGLE_PLAYER_SKIN);
    else if (G_CvarValue("teamplay", "0") && client->pers.team)
        TeamSkin(userinfo, client->pers.team);
    // Comes after the mode-specific rewrites so that whichever skin results is checked before it
    // reaches the configstring.
    if (!IsSafeSkin(Info_Lookup(userinfo, "skin")))
        Info_Store(userinfo, "skin", FALLBACK_SKIN);

    char skin[128];
    Copy(skin, sizeof skin, Info_Lookup(userinfo, "skin"));
    // The female test must come first, because the search for "thug" matches anywhere in the skin
    // and would otherwise claim a female model with that word in it.
    if (std::strncmp(skin, "female", 6) == 0)
        ent->voice_kind = 2;
    else if (std::strncmp(skin, "male", 4) == 0 || std::strstr(skin, "thug"))
        ent->voice_kind = 1;
    else
        ent->voice_kind = 0;

    char extras[64];
    CleanText(extras, sizeof extras, Info_Lookup(userinfo, "extras"));
    char text[256];
    // The parts read as name, backslash, skin, space, extras, for example "name\male_thug/018 016
    // 010 0".
    std::snprintf(text, sizeof text, "%s\\%s %s", client->pers.name, skin, extras);
    gi.set_configstring(PlayerSkinIndex(ent), text);

    client->ps.fov = Player_FieldOfView(userinfo);
    // Without a hand key the earlier setting stays, whereas a missing version below falls back to
    // DEFAULT_VERSION.
    if (*Info_Lookup(userinfo, "hand"))
        client->pers.hand = Player_UserinfoInt(userinfo, "hand");
    client->pers.version = *Info_Lookup(userinfo, "ver") ? Player_UserinfoInt(userinfo, "ver") : DEFAULT_VERSION;
    // Saved last so that the stored copy has the corrected rate and skin.
    Copy(client->pers.userinfo, sizeof client->pers.userinfo, userinfo);
}

void Player_EnterDeathmatch(edict_t* ent)
{
    game_client_t* client = ClientOf(ent);
    ED_InitRecord(ent);
    // The record is set again after ED_InitRecord, since the spawn code below works through it.
    ent->client_record = client;
    Player_SavePersistent(client);
    Player_Spawn(ent);
    if (!client->spectator)
        Player_SendFlash(ent, MZ_ENTER);

    if (G_CvarValue("teamplay", "0")) {
        client->spectator = 0;
        if (client->pers.team) {
            // A player who already has a team is taken out of collision and relinked before
            // Team_Join takes over.
            ent->solid = ENTSOLID_NONE;
            gi.link_entity(ent);
            Team_Join(ent, client->pers.team);
        } else if (static_cast<int>(G_CvarValue("dmflags", "0")) & DMFLAG_AUTO_TEAM) {
            Team_AutoJoin(ent);
        } else {
            // Without a team the player waits as an unseen, non-solid ghost with the scoreboard
            // up. PlayerCmd_Use_f then reads the pipe and pistol keys as the choice of team.
            ent->server_flags |= SVFLAG_NOT_SENT;
            ent->movetype = ENTMOVE_GHOST;
            ent->solid = ENTSOLID_NONE;
            client->pers.weapon = nullptr;
            client->show_scores = 1;
        }
    } else if (client->spectator) {
        Player_BecomeSpectator(ent, 0);
    } else {
        gi.print_to_all(PRINT_HIGH, "%s entered the game\n", client->pers.name);
    }

    Player_EndFrame(ent);
    // A client that sent no version counts as 100, which is below 120, so it gets this notice too.
    if (client->pers.version < CURRENT_VERSION)
        gi.print_centered(ent, "You are using an old version\nof Drovack.\n\nGet the upgrade at:\n\n%s",
                          UPGRADE_ADDRESS);
}

// Puts a connected player into the level. Deathmatch has its own path; otherwise the entity is
// kept or spawned, the special views and maps are handled, and the followers, first frame and
// requested save come last.
void Player_Enter(edict_t* ent)
{
    int number = G_EntityNumber(ent);
    if (number < 1 || number > game.maxclients)
        return;
    level.player_entered = 1;
    ent->client_record = &game.client_array[number - 1];
    game_client_t* client = ent->client_record;

    if (G_CvarValue("deathmatch", "0")) {
        Player_EnterDeathmatch(ent);
        return;
    }

    ent->cast_group = 1;
    ent->episode_flags = client->pers.episode_flags;
    level.order_block_until = 0;
    // An entity already in use keeps its state and only gets its view restored. Angles become
    // 16-bit turns: 90 degrees is 16384, and 270 is 49152, which wraps to -16384, the same
    // direction.
    if (ent->in_use) {
        for (int i = 0; i < 3; i++)
            client->ps.move.delta_angles[i] = static_cast<short>(static_cast<int>(client->ps.viewangles[i] * 65536.0f / 360.0f));
    } else {
        ED_InitRecord(ent);
        ent->client_record = client;
        ent->classname = const_cast<char*>("player");
        // Player_Spawn comes after the respawn data has been reset and refilled from pers.
        Player_SavePersistent(client);
        Player_Spawn(ent);
    }

    // Only the first matching case applies, so an intermission or cutscene wins over the map's
    // kind, and the entry message appears only when none of the others does.
    if (level.intermission_time != 0.0f) {
        Player_MoveToIntermission(ent);
    } else if (level.cutscene_active != 0.0f) {
        Player_FreezeAtCutsceneView(ent);
    } else if (level.shop_open || std::strstr(level.mapname, "pawn_")) {
        // Set here as well because a "pawn_" map may get here by its name alone.
        level.shop_open = 1;
        Player_FreezeAtShopView(ent);
    } else if (std::strstr(level.mapname, "bar_")) {
        // Must be set before Player_HolsterInSafeMap, which reads it to decide between putting the
        // weapon away and taking it out.
        level.no_weapons_level = 1;
        Player_HolsterInSafeMap(ent);
        EP_SafeMapEntered(ent, EP_MAP_BAR);
    } else if (std::strstr(level.mapname, "office_")) {
        level.no_weapons_level = 1;
        Player_HolsterInSafeMap(ent);
        EP_SafeMapEntered(ent, EP_MAP_OFFICE);
    } else if (game.maxclients > 1) {
        Player_SendFlash(ent, MZ_ENTER);
        gi.print_to_all(PRINT_HIGH, "%s entered the game\n", client->pers.name);
    }

    // Waits until the player has been placed, because the followers are positioned around the
    // player.
    SpawnCarriedFollowers(ent);
    if (!ent->in_use || ent->client_record != client)
        return;   // a follower's spawn took the player out
    Player_EndFrame(ent);
    if (game.save_requested) {
        // Cleared before the save starts, so the request is no longer pending while the game is
        // being written.
        game.save_requested = 0;
        gi.autosave_game();
    }
}

void Player_Disconnect(edict_t* ent)
{
    game_client_t* client = ClientOf(ent);
    if (!client)
        return;
    // The steps that need the player's name, origin or in_use flag come first: chasers are
    // released, the message and flash go out, and only then is the entity taken apart.
    Player_StopChasers(ent);
    gi.print_to_all(PRINT_HIGH, G_Rand() % 2 == 0 ? "%s fled the scene\n" : "%s checked out\n", client->pers.name);
    Player_SendFlash(ent, MZ_LEAVE);
    gi.unlink_entity(ent);

    // Has to run while in_use is still set, since it does nothing for an entity that is not.
    Player_LeaveCharacterTable(ent);
    // Other entities drop their pointers before the slot is marked free for the next client.
    ForgetReferences(ent);

    ent->state.model_index = 0;
    ent->state.part_count = 0;
    ent->solid = ENTSOLID_NONE;
    ent->in_use = 0;
    ent->classname = const_cast<char*>("disconnected");
    client->pers.connected = 0;
    client->spectator = 0;
    client->spectator_change_frame = 0;
    // An empty string clears the name and skin that Player_UserinfoChanged published for this
    // slot.
    gi.set_configstring(PlayerSkinIndex(ent), "");
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Player_RateNoticeThink);

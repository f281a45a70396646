// Putting a player into the world: the spawn-point classes, the choice of a spot for single
// player, coop, deathmatch and team games, the rebuilt client record and player entity, and
// the intermission, cut-scene and shop placements that hold a player's view.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

// Turns a client's lasting data into a live player entity. Player_Spawn drives the work: it has
// Spawn_SelectPoint choose a place by game mode, wipes the client record while locals carry over
// what must survive, then fills in entity, view, model and weapon before linking. The selectors
// walk entities by classname and may return null, in which case SelectStart supplies a
// single-player start or raises a game error. The held views are separate: they freeze the
// client's movement through HoldView at a position stored in level.
constexpr float SPOT_LIFT = 9.0f;          // a chosen spot is raised off the floor
// A spot at height 100 puts the client's full origin at 109 and the entity's origin at 110.
constexpr float SPAWN_LIFT = 1.0f;         // and the entity stands just above it
constexpr float NO_PLAYER_DISTANCE = 9999.0f;
// Must stay above NO_PLAYER_DISTANCE, so that spots still register as nearest when no live player
// is around.
constexpr float NEAREST_START = 99999.0f;
constexpr int DMFLAG_FARTHEST_SPAWN = 0x200;
constexpr int PLAYER_CLIP_MASK = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;
constexpr int DAMAGE_AIM = 2;
constexpr int PLAYER_MODEL = 255;          // drawn from the player-skin configstring
constexpr int PLAYER_EYE_HEIGHT = 40;
constexpr int PLAYER_PARTS = 4;

struct vehicle_mode_t {
    int mode;
    int flag;
};
// The bits do not follow the mode order (mode 1 is 0x4000, mode 2 is 0x2000), hence a table and
// not a shift.
const vehicle_mode_t vehicle_modes[] = {{1, 0x4000}, {2, 0x2000}, {3, 0x8000}, {4, 0x10000}};

// Spawn-point names carried by level changes; a missing name counts as "".
const char* TargetName(const edict_t* e) { return e->targetname ? e->targetname : ""; }

// Pass null to start a walk and the previous result to go on; null ends it.
edict_t* Next(edict_t* from, const char* classname)
{
    return G_FindByField(from, offsetof(edict_t, classname), classname);
}

bool Deathmatch() { return G_CvarValue("deathmatch", "0") != 0; }
bool TeamGame() { return Deathmatch() && G_CvarValue("teamplay", "0") != 0; }

// Picks the spot whose nearest live player is farthest away. A team player gets a first pass, over
// his own team's spots when he has just entered or team_wish is set, otherwise over neutral ones
// (style 0). The second pass takes neutral spots only. For team 2 entering now, style 2 is tried
// first and style 0 after it.
edict_t* SelectFarthest(edict_t* ent, bool team_wish)
{
    game_client_t* client = ent->client_record;
    // Team 0 stands for no team and skips the first pass.
    int team = TeamGame() && client ? client->pers.team : 0;
    bool entered_now = client && client->resp.enter_frame == level.frame_number;
    for (int pass = team ? 0 : 1; pass < 2; pass++) {
        edict_t* best = nullptr;
        float best_distance = 0.0f;
        for (edict_t* spot = Next(nullptr, "info_player_deathmatch"); spot; spot = Next(spot, "info_player_deathmatch")) {
            if (team && spot->style != 0 && spot->style != team)
                continue;   // another team's spot
            bool qualifies = pass == 0 ? (entered_now || team_wish ? spot->style == team : spot->style == 0)
                                       : spot->style == 0;
            if (!qualifies)
                continue;
            float d = Spawn_NearestPlayerDistance(spot);
            // The comparison is strict: a spot with a live player exactly on it, at distance 0, is
            // not chosen, and on a tie the earlier spot stays. With no live players the first
            // qualifying spot wins.
            if (d > best_distance) {
                best = spot;
                best_distance = d;
            }
        }
        if (best)
            return best;
    }
    // Last resort: the first deathmatch spot whatever its style, or null when the map has none.
    return Next(nullptr, "info_player_deathmatch");
}

// Picks at random, leaving out the two spots closest to live players when there are more than two.
// The first walk counts the spots and finds those two; the second counts down to the pick.
edict_t* SelectRandomDeathmatch()
{
    edict_t* nearest1 = nullptr;
    edict_t* nearest2 = nullptr;
    float d1 = NEAREST_START, d2 = NEAREST_START;
    int count = 0;
    for (edict_t* spot = Next(nullptr, "info_player_deathmatch"); spot; spot = Next(spot, "info_player_deathmatch")) {
        count++;
        float d = Spawn_NearestPlayerDistance(spot);
        if (d < d1) {
            // The former nearest moves down to second place before it is replaced.
            nearest2 = nearest1;
            d2 = d1;
            nearest1 = spot;
            d1 = d;
        } else if (d < d2) {
            nearest2 = spot;
            d2 = d;
        }
    }
    if (count == 0)
        return nullptr;
    bool skip_nearest = count > 2;
    // With 5 spots the remainder is taken by 3, matching the three that are not skipped. With 1 or
    // 2 spots nothing is skipped, which also keeps the divisor above zero.
    int pick = skip_nearest ? G_Rand() % (count - 2) : G_Rand() % count;
    for (edict_t* spot = Next(nullptr, "info_player_deathmatch"); spot; spot = Next(spot, "info_player_deathmatch")) {
        if (skip_nearest && (spot == nearest1 || spot == nearest2))
            continue;
        if (pick-- == 0)
            return spot;
    }
    return nullptr;
}

edict_t* SelectCoop(edict_t* ent)
{
    // The first player gets index 0 and returns null, so he uses the single-player start. The
    // third player gets 2 and takes the second coop spot whose name matches.
    int index = G_EntityNumber(ent) - 1;
    if (index == 0)
        return nullptr;
    for (edict_t* spot = Next(nullptr, "info_player_coop"); spot; spot = Next(spot, "info_player_coop")) {
        if (Com_CompareNoCase(TargetName(spot), game.spawn_point_name) != 0)
            continue;
        if (--index == 0)
            return spot;
    }
    // Fewer matching spots than players also ends here, and the caller falls back to SelectStart.
    return nullptr;
}

edict_t* SelectStart()
{
    edict_t* first = nullptr;
    for (edict_t* spot = Next(nullptr, "info_player_start"); spot; spot = Next(spot, "info_player_start")) {
        if (!first)
            first = spot;
        // Without a carried spawn-point name only a start with no targetname matches; with one,
        // the names are compared regardless of case. If nothing matches, the first start found is
        // used.
        if (!game.spawn_point_name[0] ? !spot->targetname
                                     : Com_CompareNoCase(TargetName(spot), game.spawn_point_name) == 0)
            return spot;
    }
    if (!first)
        gi.game_error("Couldn't find spawn point %s\n", game.spawn_point_name);
    return first;
}

// The player model's part records with the object bounds of the model's head, legs and body.
void LocationalParts(edict_t* ent, const char* userinfo)
{
    char model[MAX_SKIN_MODEL + 1];
    std::snprintf(model, sizeof model, "%s", Info_Lookup(userinfo, "skin"));
    // Keeps only the model directory: "male_thug/001" becomes "male_thug". An empty result gets
    // the default below.
    model[std::strcspn(model, "/ ")] = '\0';
    if (!model[0])
        std::snprintf(model, sizeof model, "male_thug");
    // The order must follow PART_HEAD, PART_LEGS and PART_BODY (0, 1, 2), which index this table.
    static const char* const part_files[3] = {"head", "legs", "body"};
    for (mdxpart_t& part : ent->state.parts)
        part = {};
    for (int p = PART_HEAD; p <= PART_BODY; p++) {
        mdxpart_t& part = ent->state.parts[p];
        part.model_index = PLAYER_MODEL;
        char path[160];
        std::snprintf(path, sizeof path, "players/%s/%s.mdx", model, part_files[p]);
        gi.get_object_bounds(path, &part);
        // The records were cleared above, so a first bound still at zero means no bounds were
        // filled in, and the default model's file is tried.
        if (!part.object_bounds[0]) {
            std::snprintf(path, sizeof path, "players/male_thug/%s.mdx", part_files[p]);
            gi.get_object_bounds(path, &part);
        }
    }
}

// Needs a client record, which the callers check for. View angles are left to the caller. Zero
// alpha in the fourth blend value is enough to remove the screen tint.
void HoldView(edict_t* ent, const vec3_t origin)
{
    game_client_t* client = ent->client_record;
    Player_SetFullOrigin(client, origin);
    client->ps.move.move_type = MOVE_FREEZE;
    client->ps.gunindex = 0;
    client->ps.blend[3] = 0;
    client->ps.rdflags &= ~RDF_UNDERWATER;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Spawn-point classes

// The jail of the coop map "security" holds three more coop spots.
void Spawn_AddJailSpots(edict_t* self)
{
    (void)self;
    // These spots share the name "jail3", so SelectCoop finds them only when the level change
    // carried that name.
    static const float jail[3][3] = {{124, -164, 80}, {252, -164, 80}, {316, -164, 80}};
    for (const auto& origin : jail) {
        edict_t* spot = ED_Alloc();
        spot->classname = const_cast<char*>("info_player_coop");
        spot->targetname = G_CopyToLevel("jail3");
        Vec3_Copy(origin, spot->state.origin);
        spot->state.angles[1] = 90;
    }
}

void info_player_start(edict_t* ent)
{
    if (!G_CvarValue("deathmatch", "0") && !G_CvarValue("coop", "0")) {
        static const char* const help_maps[] = {"jx1", "zv_h", "wx_h", "zelk1", "kf1", "gw1"};
        for (const char* map : help_maps) {
            if (std::strcmp(level.mapname, map) == 0)
                EP_ShowHelpIcon();
        }
    }
    if (G_CvarValue("coop", "0") && Com_CompareNoCase(level.mapname, "security") == 0) {
        // The extra spots are made by a think one frame later, not inside this spawn call.
        ent->think = Spawn_AddJailSpots;
        ent->think_time = level.level_time + FRAMETIME;
    }
}

void info_player_deathmatch(edict_t* ent)
{
    // Spawn_SelectPoint looks for these spots only in deathmatch, so in other modes their entities
    // are given back.
    if (!Deathmatch())
        ED_Release(ent);
}

void info_player_coop(edict_t* ent) { (void)ent; }
void info_player_intermission(edict_t* ent) { (void)ent; }
void info_box_intermission(edict_t* ent) { (void)ent; }

// ---------------------------------------------------------------------------------------
// Choosing a spot

float Spawn_NearestPlayerDistance(const edict_t* spot)
{
    // Also the upper limit of the result: a player farther off than this changes nothing.
    float best = NO_PLAYER_DISTANCE;
    for (int i = 1; i <= game.maxclients; i++) {
        const edict_t* player = &g_edicts[i];
        // The dead are ignored, so a player waiting to respawn does not push the choice away from
        // his own corpse.
        if (!player->in_use || player->health <= 0)
            continue;
        float d = Vec3_Distance(spot->state.origin, player->state.origin);
        if (d < best)
            best = d;
    }
    return best;
}

// Gives the place and facing for a spawn, with the origin already raised. It reads the client's
// team and entry frame, so Player_Spawn must call it before wiping the record.
void Spawn_SelectPoint(edict_t* ent, vec3_t origin, vec3_t angles)
{
    edict_t* spot = nullptr;
    game_client_t* client = ent->client_record;
    if (Deathmatch()) {
        // Remainders 0, 1 and 2 out of ten set the wish, so about three spawns in ten ask for the
        // team's own spots. A player with no team falls through to the dmflags test.
        if (TeamGame() && client && client->pers.team)
            spot = SelectFarthest(ent, G_Rand() % 10 < 3);
        else if (static_cast<int>(G_CvarValue("dmflags", "0")) & DMFLAG_FARTHEST_SPAWN)
            spot = SelectFarthest(ent, false);
        else
            spot = SelectRandomDeathmatch();
    } else if (G_CvarValue("coop", "0")) {
        spot = SelectCoop(ent);
    }
    // Reached in single player, for the first coop player, and whenever a selector found nothing.
    if (!spot)
        spot = SelectStart();
    Vec3_Copy(spot->state.origin, origin);
    origin[2] += SPOT_LIFT;
    Vec3_Copy(spot->state.angles, angles);
}

// ---------------------------------------------------------------------------------------
// Spawning

void Player_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)self, (void)other, (void)kick, (void)damage, (void)part, (void)object;
}

// Used for a first spawn, a respawn and a return from spectating, so it must reset whatever an
// earlier life left on the entity. Entity numbers outside 1 to maxclients are ignored. The order
// matters: choose the spot, save the lasting data, wipe the record, restore, then set up the
// entity and link it.
void Player_Spawn(edict_t* ent)
{
    int number = G_EntityNumber(ent);
    if (number < 1 || number > game.maxclients)
        return;
    game_client_t* client = &game.client_array[number - 1];
    ent->client_record = client;

    vec3_t spot_origin, spot_angles;
    Spawn_SelectPoint(ent, spot_origin, spot_angles);

    // Stays empty outside deathmatch, so the respawn data starts from zero there.
    client_respawn_t kept_resp{};
    if (Deathmatch()) {
        kept_resp = client->resp;
        char userinfo[MAX_USERINFO_TEXT];
        // The text lives inside pers, which Player_InitPersistent sets up anew, so it is copied
        // out first and applied again afterwards.
        std::memcpy(userinfo, client->pers.userinfo, sizeof userinfo);
        Player_InitPersistent(client);
        Player_UserinfoChanged(ent, userinfo);
        if (G_AnyCastEnabled())
            AI_RegisterCharacter(ent);
    } else if (!(level.characters[0] == ent && ent->character_index == 0)) {
        AI_RegisterCharacter(ent);
    }

    ent->name_index = -1;
    client_persistent_t pers = client->pers;
    int spectator = client->spectator;
    int spectator_change_frame = client->spectator_change_frame;
    // These arrays and values are held in locals because the whole client record is cleared next;
    // a new field that must survive a spawn has to be added here.
    int32_t clips[WEAPON_CLIP_KINDS];   // the rounds loaded go with the inventory
    std::memcpy(clips, client->clips, sizeof clips);
    *client = {};
    client->pers = pers;
    std::memcpy(client->clips, clips, sizeof clips);
    client->spectator = spectator;
    client->spectator_change_frame = spectator_change_frame;
    // A player who died with 0 health or less gets fresh persistent data; otherwise he would spawn
    // dead from the health copied below.
    if (client->pers.health <= 0)
        Player_InitPersistent(client);
    client->resp = kept_resp;

    ent->health = client->pers.health;
    ent->health_max = client->pers.max_health;
    ent->flags |= client->pers.saved_flags;
    // The respawn data was just reset in coop, so the score is taken from the persistent copy.
    if (G_CvarValue("coop", "0"))
        client->resp.score = client->pers.score;

    ent->groundentity = nullptr;
    ent->client_record = client;
    ent->damage_mode = DAMAGE_AIM;
    ent->movetype = ENTMOVE_PLAYER;
    ent->eye_height = PLAYER_EYE_HEIGHT;
    ent->in_use = 1;
    ent->classname = const_cast<char*>("player");
    ent->mass = PLAYER_MASS;
    ent->solid = ENTSOLID_BOX;
    ent->dead_state = 0;
    ent->flags &= ~ENTFLAG_KILLED;
    ent->air_until = level.level_time + AIR_SECONDS;
    // Undoes the hiding done by Player_BecomeSpectator; Player_EndFrame and the scoreboard are not
    // involved.
    ent->server_flags &= ~(SVFLAG_NOT_SENT | SVFLAG_CORPSE);
    ent->aiflags |= AIFL_TEMP_MARKER;
    ent->move_mask = PLAYER_CLIP_MASK;
    ent->pain = Player_Pain;
    ent->die = Player_Die;
    ent->water_type = 0;
    ent->water_level = 0;
    ent->state.render_flags2 = 0;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 48);
    ent->stand_top = 48;
    Vec3_Clear(ent->velocity);
    ent->scale = 1.0f;

    client->ps = {};
    Player_SetFullOrigin(client, spot_origin);
    for (int i = 0; i < 3; i++) {
        client->full_velocity[i] = 0;
        // Previous and current origin start equal, so no trace of the old place remains in the
        // movement record.
        client->prev_full_origin[i] = client->full_origin[i];
        client->prev_full_velocity[i] = 0;
    }
    client->ps.fov = Player_FieldOfView(client->pers.userinfo);

    for (mdxpart_t& part : client->ps.gun_parts)
        part = {};
    client->ps.gun_part_count = 1;
    // With no weapon in hand the gun index stays 0 from the clearing of ps above.
    if (client->pers.weapon && client->pers.weapon->model_in_view) {
        int gun = gi.model_index(client->pers.weapon->model_in_view);
        client->ps.gun_parts[0].model_index = gun;
        client->ps.gunindex = gun;
    }

    ent->state.effects = 0;
    ent->state.model_index = PLAYER_MODEL;
    ent->state.frame = 0;
    ent->biketime = 0;
    ent->bikestate = 0;
    // The skin number is the client's index, one less than the entity number: player 1 has skin 0.
    ent->state.skin = static_cast<unsigned>(number - 1);
    Vec3_Copy(spot_origin, ent->state.origin);
    ent->state.origin[2] += SPAWN_LIFT;
    Vec3_Copy(ent->state.origin, ent->state.old_origin);

    // A nonzero test value replaces the player model with a vehicle; 3 gives the motorcycle, other
    // values the car. Values missing from the table add no flag.
    int vehicle = static_cast<int>(G_CvarValue("g_vehicle_test", "0"));
    if (vehicle) {
        ent->state.model_index = gi.model_index(vehicle == 3 ? "models/props/moto/moto.mdx"
                                                             : "models/vehicles/cars/viper/tris_test.md2");
        ent->state.skin = 0;
        ent->state.frame = 0;
        for (const vehicle_mode_t& m : vehicle_modes) {
            if (m.mode == vehicle)
                ent->flags |= m.flag;
        }
    } else {
        if (G_CvarValue("dm_locational_damage", "0")) {
            LocationalParts(ent, client->pers.userinfo);
        } else {
            for (int p = 0; p < MAX_MODEL_PARTS; p++) {
                int keep = p == PART_WEAPON ? ent->state.parts[p].model_index : 0;
                ent->state.parts[p] = {};
                ent->state.parts[p].model_index = keep;
            }
        }
        // Four parts cover indices 0 to 3: head, legs, body and weapon.
        ent->state.part_count = PLAYER_PARTS;
        ent->state.parts[PART_WEAPON].model_index = PLAYER_MODEL;
    }

    // Stores the turn from the client's commanded angles to the spot's, with 65536 units to a
    // circle. A yaw of 90 against a command of 0 gives 16384. A yaw of 270 gives 49152, too big
    // for a short; going through int first lets it wrap to -16384, the same direction.
    for (int i = 0; i < 3; i++)
        client->ps.move.delta_angles[i] =
            static_cast<short>(static_cast<int>((spot_angles[i] - client->resp.cmd_angles[i]) * 65536.0f / 360.0f));
    // Only the yaw is taken, so the player stands upright even at a tilted spot.
    Vec3_Set(ent->state.angles, 0, spot_angles[1], 0);
    Vec3_Copy(ent->state.angles, client->ps.viewangles);
    Vec3_Copy(ent->state.angles, client->view_angles);

    // Spectators are not solid bodies in play, so they must not kill whoever stands at the spot.
    if (!client->spectator)
        G_KillOccupants(ent);
    gi.link_entity(ent);
    // The weapon in hand is queued as the new one, so that W_ApplyNewWeapon has it to apply after
    // the wipe.
    client->newweapon = client->pers.weapon;
    W_ApplyNewWeapon(ent);
}

// ---------------------------------------------------------------------------------------
// Held views

void Player_MoveToIntermission(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    bool scores = Deathmatch() || G_CvarValue("coop", "0");
    if (scores)
        client->show_scores = 1;
    Vec3_Copy(level.intermission_origin, ent->state.origin);
    HoldView(ent, level.intermission_origin);
    Vec3_Copy(level.intermission_angles, client->ps.viewangles);
    // With no eye height the view sits exactly at the intermission origin; model 0 below removes
    // the player from sight.
    ent->eye_height = 0;
    ent->state.model_index = 0;
    ent->state.effects = 0;
    ent->state.sound = 0;
    ent->solid = ENTSOLID_NONE;
    // The layout is built and sent only in deathmatch and coop, matching show_scores above.
    if (scores) {
        HUD_ScoreboardLayout(ent, nullptr);
        gi.send_to_client(ent, 1);
    }
}

void Player_FreezeAtShopView(edict_t* ent)
{
    // Moves only the client's view position; the entity's origin and the view angles stay as they
    // were, unlike in Player_FreezeAtCutsceneView.
    if (ent->client_record)
        HoldView(ent, level.cutscene_view_origin);
}

void Player_FreezeAtCutsceneView(edict_t* ent)
{
    if (!ent->client_record)
        return;
    HoldView(ent, level.cutscene_view_origin);
    // The entity itself goes along with the view here, and the angles are set after HoldView,
    // which does not touch them.
    Vec3_Copy(level.cutscene_view_origin, ent->state.origin);
    Vec3_Copy(level.cutscene_view_angles, ent->client_record->ps.viewangles);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Spawn_AddJailSpots);
// Player_Spawn stores this in ent->pain, so a saved player refers to it although its body does
// nothing.
G_SAVED_FUNCTION(Player_Pain);

// The game module's private world: the level and session records, the spawn record, the
// field table types, the module's cvars and the services every file of the module shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/game_api.h"

constexpr float FRAMETIME = 0.1f;              // seconds per game frame
constexpr int MAX_CHARACTERS = 64;             // slots of the level's character table
constexpr int MAX_BODY_QUEUE = 8;              // corpse records after the players
constexpr int AI_MEMORY_RECORDS = 4096;
constexpr int AI_MEMORY_RECORD_SIZE = 60;      // bytes of one sighting-memory record
constexpr int LEVEL_SAVE_BLOCK_SIZE = 128;     // block beside the sighting pool, saved per level
constexpr int NAV_GRAPH_SIZE = 6904;           // bytes of the level's navigation graph
constexpr int MAX_ENTITY_KEY = 256;            // key text incl. terminator
constexpr int MAX_MAP_NAME = 64;               // map names incl. terminator
constexpr int MAX_SKIN_MODEL = 63;             // characters of a skin's model name
constexpr int MAX_SPAWN_POINT_NAME = 512;
constexpr int LEVEL_LIGHT_COPIES = EXTLIMITS_CLASSIC.max_light_sources;   // light records saved with the level

// Bits of edict_t::flags this module reads or sets.
enum ent_flags_t : int32_t {
    ENTFLAG_CLIMBING = 0x1,
    ENTFLAG_SWIMMING = 0x2,
    ENTFLAG_FLY = 0x1,           // the flying movers' name for the same bit
    ENTFLAG_TEAM_SLAVE = 0x400,
    ENTFLAG_POWER_ARMOR = 0x1000,
    ENTFLAG_TRAVELLING = 0x40000,
    ENTFLAG_MDX_BBOX = 0x200000,
    ENTFLAG_JETPACK = 0x400000,
    ENTFLAG_RESPAWNING = static_cast<int32_t>(0x80000000u),
};

enum ent_movetype_t : int32_t {
    ENTMOVE_STATIC = 0,
    ENTMOVE_GHOST = 1,
    ENTMOVE_PUSHER = 2,
    ENTMOVE_STOPPER = 3,
    ENTMOVE_PLAYER = 4,
    ENTMOVE_STEPPER = 5,
    ENTMOVE_FLOAT = 6,
    ENTMOVE_FALL = 7,
    ENTMOVE_MISSILE = 8,
    ENTMOVE_BOUNCE = 9,
    ENTMOVE_RICOCHET = 10,
    ENTMOVE_ROLL = 11,
};

// Spawn flags that keep an entity out of a skill or mode.
enum : int32_t {
    SPAWNFLAG_NOT_EASY = 0x100,
    SPAWNFLAG_NOT_MEDIUM = 0x200,
    SPAWNFLAG_NOT_HARD = 0x400,
    SPAWNFLAG_NOT_DEATHMATCH = 0x800,
    SPAWNFLAG_INHIBIT_BITS = 0x1f00,
};

// Render flags of the entity state this module touches.
enum : uint32_t {
    RF_DIRECTIONAL_LIT = 0x400,     // second render flags: lit by the chosen light sources
    RF2_LIGHT_STYLE_MASK = 0x1f,
    RF2_LIGHTIT = 0x8000,
    RF2_SHADOW = 0x2000,
    RF2_FADING = 0x1000,            // the effects word is a fade level: alpha 1 - (effects - 1) / 254
    RF2_SHOT_PERMEABLE = 0x200,     // shots and sight pass through (gratings, marked doors and walls)
    RF_REFLECTIVE = 0x2000,         // first render word: the extra chrome pass
};

// The material a prop answers weapon traces with (bits of a surface's flags).
enum surface_material_t : int32_t {
    MATERIAL_PAVEMENT = 0x100000,
    MATERIAL_RUG = 0x200000,
    MATERIAL_GRAVEL = 0x400000,
    MATERIAL_METAL_HEAVY = 0x800000,
    MATERIAL_METAL_LIGHT = 0x1000000,
    MATERIAL_TIN = 0x2000000,
    MATERIAL_MARBLE = 0x4000000,
    MATERIAL_WOOD = 0x8000000,
};

// The view's render-definition bit the player's view sets while the eye is under water.
constexpr int RDF_UNDERWATER = 2;

// ---------------------------------------------------------------------------------------
// Records

// Values of the map text that live only while an entity spawns.
struct spawnextra_t {
    char* sky;
    char* nextmap;
    int32_t lip;
    int32_t distance;
    int32_t height;
    char* noise;
    float pausetime;
    char* item;
    char* gravity;
    float minyaw, maxyaw, minpitch, maxpitch;
    float fogdensity;
    vec3_t fogval;
    float fogdensity2;
    vec3_t fogval2;
};

// One map's state; zeroed at every map.
struct game_level_t {
    int32_t frame_number;
    float level_time;                    // frame_number x 0.1
    char level_title[MAX_MAP_NAME];
    char mapname[MAX_MAP_NAME];
    char nextmap[MAX_MAP_NAME];
    char* changemap;                     // the map recorded by the intermission
    edict_t* sight_client;
    edict_t* sight_entity;
    edict_t* sound_entity;
    edict_t* sound2_entity;
    nav_graph_t* nav_graph;
    int32_t num_characters;
    edict_t* characters[MAX_CHARACTERS];   // slot 0 the player
    aimemory_t* aimemory_matrix[MAX_CHARACTERS][MAX_CHARACTERS];
    int32_t current_episode;             // 0 none, 1 to 6

    float intermission_time;             // non-zero while an intermission runs
    int32_t exit_intermission;           // set when the intermission is over
    vec3_t intermission_origin;
    vec3_t intermission_angles;
    float cutscene_active;               // kept just ahead of the level time while a cut-scene runs
    int32_t cutscene_cut_countdown;      // commands until a camera cut ends
    int32_t cutscene_camera_cut;
    vec3_t cutscene_view_origin;         // the last camera view, held by the cut-scene and the shop
    vec3_t cutscene_view_angles;
    int32_t player_entered;              // a player entered this map (read by the shop)
    int32_t no_weapons_level;
    float order_block_until;             // order keys are ignored before this level time
    edict_t* current_entity;             // the entity whose think or command runs
    int32_t episode_script_state;
    int32_t holster_in_safe_map;         // a weapon was holstered on a safe map
    int32_t shop_open;
    int32_t body_queue_index;            // the next corpse of the body queue, 0..7
    float screen_fade_end;               // level time the cut-scene's fade ends
    float screen_fade_length;
    int32_t screen_fade_out;             // 1: fading to black
    vec3_t cutscene_saved_origin;        // the first player's place when the cut-scene began
    vec3_t cutscene_saved_angles;

    // The player's progress, raised by the secret and goal targets.
    int32_t secrets_total, secrets_found;
    int32_t goals_total, goals_found;

    // Light sources: the count, and a copy of the first records that travels with the saved level.
    int32_t num_lightsources;
    vec3_t lightsource_origins[LEVEL_LIGHT_COPIES];
    vec3_t lightsource_colors[LEVEL_LIGHT_COPIES];
    float lightsource_radii[LEVEL_LIGHT_COPIES];
    byte lightsource_styles[LEVEL_LIGHT_COPIES];
    // The help icon shown until the help note is opened.
    int32_t help_icon;
    // Key speech: level time of the last talk to or abuse of a character.
    float last_talk_key_time;
    int32_t num_cast_started;            // characters that ran their start-up
};

// A hired follower carried from one single-player level to the next.
constexpr int MAX_CARRIED_RECORDS = 3;
struct carried_follower_t {
    char classname[64];
    char name[64];
    char art_skins[64];
    int32_t health;
    int32_t full_health;
    int32_t skin_offsets[MAX_MODEL_PARTS][8];   // per part and object, added to the skin bytes
    int32_t head;                                // read as a signed byte
    float scale;
    int32_t spawnflags;
    int32_t count;
};

// One game's state; kept across maps.
struct game_session_t {
    char help_text1[512];
    char help_text2[512];
    int32_t help_change_count;
    game_client_t* client_array;
    char spawn_point_name[MAX_SPAWN_POINT_NAME];
    int32_t maxclients;
    int32_t maxentities;
    int32_t cross_level_flags;
    int32_t item_count;
    int32_t autosave_flag;
    carried_follower_t carried[MAX_CARRIED_RECORDS];
    int32_t carried_count;
    int32_t save_requested;              // the level change asks for an autosave
};

// Field tables: one row names a field of a record for the map parser and the save code.
enum fieldtype_t : int32_t {
    FT_INT = 0,
    FT_FLOAT = 1,
    FT_STRING = 2,          // string in level memory
    FT_STRING_GAME = 3,     // string in game memory
    FT_VECTOR = 4,
    FT_YAW = 5,             // one number into the yaw of an angle vector
    FT_EDICT = 6,
    FT_ITEM = 7,
    FT_CLIENT = 8,
    FT_FUNC = 9,
    FT_MOVE = 10,
    FT_MEMORY = 11,
    FT_CHARACTERS = 12,
};

enum : int32_t {
    FFL_SPAWN_RECORD = 1,   // the value lives in spawnextra_t
    FFL_NO_SPAWN = 2,       // not settable from map text: saved only
};

struct fielddef_t {
    const char* name;       // null ends a table
    int32_t ofs;
    fieldtype_t type;
    int32_t flags;
};

struct spawnentry_t {
    const char* classname;  // null ends the table
    void (*spawn)(edict_t* ent);
};

// ---------------------------------------------------------------------------------------
// Module-wide state

extern gameapi_import_t gi;
extern gameapi_ex_export_t g_ex_export;
extern gameapi_export_t& g_export;   // the table embedded in g_ex_export
extern game_level_t level;
extern game_session_t game;
extern spawnextra_t st;
extern edict_t* g_edicts;

// The limits in force: the engine's block while the extended flag is set, the classic
// constants otherwise.
const extlimits_t& G_Limits();
bool G_ExtendedLimits();
move_player_extended_fn G_MoveEntry();

extern const fielddef_t g_entity_fields[];
extern const fielddef_t g_level_fields[];
extern const fielddef_t g_client_fields[];
extern const spawnentry_t g_spawn_table[];

extern cvar_t* deathmatch;
extern cvar_t* coop;
extern cvar_t* skill;
extern cvar_t* maxclients;
extern cvar_t* maxentities;
extern cvar_t* dmflags;
extern cvar_t* fraglimit;
extern cvar_t* timelimit;
extern cvar_t* cashlimit;
extern cvar_t* teamplay;
extern cvar_t* dm_modern_entities;
extern cvar_t* g_props;
extern cvar_t* sv_gravity;
extern cvar_t* dedicated;
extern cvar_t* timescale;
extern cvar_t* showlights;
extern cvar_t* r_directional_lighting;
extern cvar_t* cl_parental_lock;
extern cvar_t* cl_parental_override;
extern cvar_t* g_mapcycle_file;
extern cvar_t* burn_enabled;
extern cvar_t* sv_maxvelocity;
extern cvar_t* dm_realmode;
extern cvar_t* g_cashspawndelay;
extern cvar_t* cl_captions;

// Entry points of the module file.
extern "C" {
gameapi_export_t* GetGameAPI(gameapi_import_t* import);
gameapi_ex_export_t* GetGameAPIEx(gameapi_ex_import_t* import);
void SetLevelMode(int enable, const extlimits_t* block);
}

// Entry points of the export table.
void InitGame();
void ShutdownGame();
void G_RunServerFrame();
void ED_LoadFromFile(const char* map_name, const char* entity_text, const char* spawn_point);
void G_ServerConsoleCommand();
void G_SaveGameState(const char* file_name, int autosave);
void G_LoadGameState(const char* file_name);
void G_SaveLevelState(const char* file_name);
void ReadLevel(const char* file_name);
int32_t* G_ObjectBoundsCount();
void G_ClearObjectBounds();
void** G_ObjectBoundsStorage();

// Run frame and level end.
void G_EndDeathmatchLevel();
const char* G_NextCycleMap(const char* current_map);
void G_FinishPlayerFrames();
void Com_GamePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when a map name can be put inside `gamemap "%s"` without changing the command.
bool G_MapNameSafe(const char* name);

// Spawning.
const char* ED_ParseEntity(const char* data, edict_t* ent);
void ED_CallSpawn(edict_t* ent);
void G_ChainMoverTeams();
void worldspawn(edict_t* ent);
const fielddef_t* ED_FindField(const char* key);
bool ED_StoreKey(const char* key, const char* value, edict_t* ent);
extern int g_world_spawn_count;
extern int g_fry_sound;
// dm_modern_entities missing or non-zero.
bool G_ModernEntities();

// Entity utilities.
void ED_InitRecord(edict_t* ent);
edict_t* ED_Alloc();
void ED_Release(edict_t* ent);
void ED_ClearUsedRecords();
char* G_CopyToLevel(const char* text);
edict_t* G_FindByField(edict_t* from, size_t field_ofs, const char* text);
edict_t* G_PickTarget(const char* targetname);
edict_t* G_FindInRadius(edict_t* from, const vec3_t point, float radius);
void G_FireTargets(edict_t* ent, edict_t* activator);
// Fires what the entity names as its path target instead of its target, two seconds on at the
// soonest.
void G_FirePathTarget(edict_t* ent, edict_t* activator);
void G_DelayedUseThink(edict_t* ent);
void G_RunTouchingTriggers(edict_t* ent);
int G_KillOccupants(edict_t* ent);
// Kinds of world-surface marks.
enum : int {
    MARK_BLOOD = 0,
    MARK_HOLE = 1,
    MARK_RIPPLE = 2,
};
int G_MarkWorldSurface(int kind, int width, int height, edict_t* ent, const vec3_t point,
                       const vec3_t normal);
int G_MarkEntitySurface(int kind, int width, int height, edict_t* ent, const vec3_t point,
                        const vec3_t normal);
void G_OffsetPoint(const vec3_t point, const vec3_t offset, const vec3_t forward,
                   const vec3_t right, vec3_t out);
void G_MoveDirFromAngles(vec3_t angles, vec3_t movedir);
int G_YawToward(const edict_t* from, const edict_t* to);
int G_YawOfVector(const vec3_t v);
float* G_TempVec(float x, float y, float z);
const char* G_VecToText(const vec3_t v);
inline int G_EntityNumber(const edict_t* ent) { return static_cast<int>(ent - g_edicts); }
inline bool G_IsPlayer(const edict_t* e) { return e && e->client_record; }
inline bool G_IsCharacter(const edict_t* e) { return e && (e->server_flags & SVFLAG_CHARACTER); }
// The entity is of that class (false for none, or one without a class).
bool G_ClassIs(const edict_t* e, const char* name);
// A coordinate in eighths of a unit, truncated, kept inside the int32 range (NaN gives 0).
int32_t G_Eighths(float v);
// A float key sent as a byte (alphalevel's opacity): its whole part, kept where a byte can hold it.
inline int G_TruncatedByte(float v) { return static_cast<int>(v < -255.0f ? -255.0f : v > 255.0f ? 255.0f : v); }
// The classic 16-bit copy of an eighths value.
inline short G_Clamp16(int32_t v) { return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Helpers of the module on float[3] vectors and degrees.
void Vec3_GrowBounds(const vec3_t point, vec3_t mins, vec3_t maxs);
float Angle_Difference(float a, float b);
void Vec3_AnyPerpendicular(vec3_t out, const vec3_t v);
void Mat3_Multiply(const float a[3][3], const float b[3][3], float out[3][3]);
void Vec3_RotateAboutAxis(vec3_t out, const vec3_t axis, const vec3_t point, float degrees);
int Vec3_Equal(const vec3_t a, const vec3_t b);
float Vec3_Distance(const vec3_t a, const vec3_t b);
void Vec3_AddScaled(const vec3_t a, float scale, const vec3_t b, vec3_t out);
float Vec3_UnitCopy(const vec3_t src, vec3_t dst);
float Angle_Quantize16(float angle);
int Info_UserinfoValid(const char* userinfo);

// The module's one 15-bit random generator.
int G_Rand();
// r: a fresh draw 0..1; c: a fresh draw -1..1.
float G_Random();
float G_CRandom();
// A cvar's value; a cvar that does not exist yet is created with the fallback.
float G_CvarValue(const char* name, const char* fallback);

// Physics: one entity's frame, and its think when due.
void SV_Physics(edict_t* ent);
void G_RunThink(edict_t* ent);
void SV_MovePusherTeam(edict_t* ent);
void G_FreePushedList();   // the movers' list lives outside the zone: freed at shutdown
int G_PushTeamMember(edict_t* pusher, const vec3_t move, const vec3_t amove);
edict_t* G_LastPushObstacle();
void G_RunStepMover(edict_t* ent);
void G_RunTossMover(edict_t* ent);
// Bits: 1 floor, 2 wall, 3 stuck or blocked, 7 a corner, 20 bounced off a head; -1 a free move.
int G_SlideAlongPlanes(edict_t* ent, float time, int mask);
int G_DeflectVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
edict_t* G_EntityStuck(edict_t* ent);
void G_AlignToFloorSlope(edict_t* ent);

// Team totals (the cash game).
constexpr int TEAM_COUNT = 3;
constexpr int TEAM_GAME_CASH = 3;       // the team game kind while a cash spawner exists
constexpr int MAX_CASH_PIECES = 11;     // cash pieces in play at once
constexpr int MAX_CARRIED_CASH = 150;   // cash in hand in the cash game
constexpr int MAX_BAGGED_CASH = 200;    // cash in bags in the cash game
extern int team_score[TEAM_COUNT];     // frags of each team
extern int team_cash[TEAM_COUNT];
extern float team_deposit_time[TEAM_COUNT];
extern float team_robbery_time[TEAM_COUNT];
extern int team_game_kind;
extern int cash_pieces;
extern const char* const team_names[TEAM_COUNT];
void Team_ResetTotals();
void Team_AutoJoin(edict_t* player);
int Team_Join(edict_t* player, int team);
bool Team_CashGame();                   // teamplay on and the cash kind
void dm_cashspawn(edict_t* ent);
void dm_safebag(edict_t* ent);
void dm_props_banner(edict_t* ent);

// The shop. While the view record is active the player's view is held at the menu and the
// shop keys come here.
struct shop_view_t {
    float active;
    vec3_t origin;
};
extern shop_view_t g_shop_view;
void hock_a_rama(edict_t* ent);
int Shop_Available(int category, int entry_index);
int Shop_MakeOffer();
void Shop_Deliver(edict_t* player, int entry);
int Shop_ArmorPurchase(edict_t* player, int test);
void Shop_Leave(edict_t* player);
// Read by tests and the HUD: the cursor, the price on display and the standing offer.
struct shop_cursor_t {
    int category_list;
    int entries_open;
    int highlight;
    int category;
    int entry;
    int price;
    int offer;
    int exit_pending;
    float next_input;
};
const shop_cursor_t& Shop_Cursor();
edict_t* Shop_Display(int index);
void Shop_Up(edict_t* player);
void Shop_Down(edict_t* player);
void Shop_Left(edict_t* player);
void Shop_Right(edict_t* player);
void Shop_Select(edict_t* player);
void Shop_AcceptDeal(edict_t* player);
void Shop_DeclineDeal(edict_t* player);

// Items: the list is searched before the spawn table.
struct itemdef_t {
    const char* classname;
    int (*pickup_fn)(edict_t* item, edict_t* player);
    void (*use_fn)(edict_t* player, itemdef_t* item);
    void (*drop_fn)(edict_t* player, itemdef_t* item);
    void (*weapon_frame_fn)(edict_t* player);
    const char* sound_on_pickup;
    const char* model_in_world;
    int32_t model_effects;
    const char* model_in_view;
    const char* icon;
    const char* display_name;
    int32_t hud_digits;
    int32_t amount;
    const char* ammo_name;
    int32_t item_flags;
    void* armor_info;
    int32_t tag;
    const char* precache_list;
};
constexpr int GAME_ITEM_ROWS = 53;
extern itemdef_t g_item_list[GAME_ITEM_ROWS + 1];

// Armour record of an armour row.
struct armorinfo_t {
    int32_t base_amount;
    int32_t max_amount;
    float normal_protection;
    float energy_protection;
    int32_t kind;
};

enum : int32_t {
    IT_WEAPON = 1,
    IT_AMMO = 2,
    IT_ARMOR = 4,
    IT_STAY_COOP = 8,
};

// Item spawn-flag bits.
enum : int32_t {
    ITEM_TRIGGER_SPAWN = 0x1,
    ITEM_NO_TOUCH = 0x2,
    ITEM_DROPPED = 0x10000,
    ITEM_DROPPED_AT_DEATH = 0x20000,
    ITEM_TARGETS_USED = 0x40000,
};

// Stats of the player state the pickups write.
enum : int {
    STAT_CASH = 0,
    STAT_PICKUP_ICON = 7,
    STAT_PICKUP_STRING = 8,
    STAT_SELECTED_ITEM = 12,
};

// What shots strike: walls, windows, characters and bodies.
constexpr int MASK_SHOT = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_MONSTER | CONTENTS_DEADMONSTER;
// The entity's dead_state once it has died.
constexpr int DEAD = 2;

constexpr int DMFLAG_NO_HEALTH = 0x1;
constexpr int DMFLAG_NO_ARMOR = 0x800;
constexpr int DMFLAG_INFINITE_AMMO = 0x2000;
constexpr int DMFLAG_TEAM_BY_SKIN = 0x80;   // teams by skin outside teamplay

constexpr int PLAYER_MASS = 200;
constexpr float PICKUP_SHOW_SECONDS = 5.5f; // the HUD shows the last pickup this long
constexpr int DEBRIS_FADE_FROM = 15;        // frame countdown at which thrown debris starts to fade
// A shelf, a crate or a player calls a prop's touch with this plane type when it pulls it.
constexpr byte PUSH_USE_MARKER = 123;

inline int G_ItemIndex(const itemdef_t* item) { return static_cast<int>(item - g_item_list); }
itemdef_t* G_ItemByName(const char* name);
itemdef_t* G_ItemByClassname(const char* classname);
int G_ItemsBase();                      // configstring of row 0's name
void PrecacheItem(itemdef_t* item);
void G_SetupItemEntity(edict_t* ent, itemdef_t* item);
void G_PublishItemNames();
void droptofloor(edict_t* ent);
void G_ItemTouch(edict_t* item, edict_t* other, plane_t* plane, cm_surface_t* surf);
edict_t* G_DropItemEntity(edict_t* dropper, itemdef_t* item);
void G_ScheduleRespawn(edict_t* item, float delay);
void G_RespawnItemThink(edict_t* item);
int G_GiveAmmo(edict_t* player, itemdef_t* item, int count);
int G_ArmorShieldKind(edict_t* ent);
int G_ZeroStub();
void G_SpawnFoodcube(edict_t* ent);
void G_ItemUseNothing(edict_t* player, itemdef_t* item);
void G_DropAmmo(edict_t* player, itemdef_t* item);
void G_UseJetpack(edict_t* player, itemdef_t* item);
// The rows the status bar asks about by name; null where the list has none.
extern itemdef_t* g_item_jacket_armor;
void item_health(edict_t* ent);
void item_health_small(edict_t* ent);
void item_health_large(edict_t* ent);
void item_health_mega(edict_t* ent);
void pistol_mod_rof(edict_t* ent);
void pistol_mod_reload(edict_t* ent);
void pistol_mod_damage(edict_t* ent);
void hmg_mod_cooling(edict_t* ent);

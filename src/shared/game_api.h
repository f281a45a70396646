// The game module's binary interface: the engine's service table, the module's entry table,
// the extended binding records and the limits block, and the entity and player records that
// the engine reads from the module's arrays. Shared by the server and rezud86_dvx.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/collision.h"   // trace_result_t, cm_surface_t
#include "shared/engine_records.h"   // cvar_t, cvar flags, zone tags
#include "shared/shared.h"
#include "shared/protocol.h"    // table limits and the configstring layout
#include "shared/state.h"       // ent_state_t, mdxpart_t, playerinfo_t, movecmd_t, move_state_t

struct edict_t;
struct game_client_t;
struct itemdef_t;      // a row of the item list
struct moveset_t;      // a character's animation move set
struct aimemory_t;     // a record of a character's sighting memory
struct voiceline_t;    // a line of speech
struct nav_graph_t;    // the level's navigation graph
struct move_context_t; // one player movement step

// ---------------------------------------------------------------------------------------
// Versions and magic words of the binding

constexpr int GAME_API_VERSION = 3;        // classic entry table
constexpr int GAME_API_EX_VERSION = 4;     // extended argument and result records
constexpr int GAME_API_EX_WORD = 0x30000;  // carried in the extended result; unread by the engine
constexpr int OBJECT_BOUNDS_ITEMS = 16384; // capacity of the module's object-bounds storage

// Print levels of the print services.
enum print_level_t : int { PRINT_LOW = 0, PRINT_MEDIUM = 1, PRINT_HIGH = 2, PRINT_CHAT = 3 };

// Destinations of SV_Multicast.
enum multicast_kind_t : int {
    MC_ALL = 0,
    MC_HEAR = 1,
    MC_SEE = 2,
    MC_ALL_RELIABLE = 3,
    MC_HEAR_RELIABLE = 4,
    MC_SEE_RELIABLE = 5,
};

// Area kinds of SV_EdictsInBox.
enum area_kind_t : int { AREA_SOLID = 1, AREA_TRIGGERS = 2 };

// ---------------------------------------------------------------------------------------
// extlimits_t: the limits of an extended level; twenty int32 values.

struct extlimits_t {
    int32_t max_entities;
    int32_t max_models;
    int32_t max_sounds;
    int32_t max_images;
    int32_t max_light_flares;
    int32_t max_light_sources;
    int32_t max_clients;
    int32_t max_entities2;      // a second entity maximum, same value as max_entities
    int32_t coord_bits;         // 16 or 32
    int32_t cs_models;          // configstring section bases
    int32_t cs_sounds;
    int32_t cs_images;
    int32_t cs_skins;
    int32_t cs_lightstyles;
    int32_t cs_items;
    int32_t cs_playerskins;
    int32_t cs_lightflares;
    int32_t cs_lightsources;
    int32_t cs_general;
    int32_t cs_total;           // configstring total
};
static_assert(sizeof(extlimits_t) == 80, "the limits block is copied as 20 int32 values");

// The limits block of a limits table, with its configstring layout.
constexpr extlimits_t ExtLimitsOf(const table_limits_t& l, int32_t coord_bits)
{
    const cs_layout_t cs = CS_LayoutOf(l);
    return {l.max_entities, l.max_models, l.max_sounds, l.max_images, l.max_flares,
            l.max_lightsources, l.max_clients, l.max_entities, coord_bits,
            static_cast<int32_t>(cs.base[0]), static_cast<int32_t>(cs.base[1]),
            static_cast<int32_t>(cs.base[2]), static_cast<int32_t>(cs.base[3]),
            static_cast<int32_t>(cs.base[4]), static_cast<int32_t>(cs.base[5]),
            static_cast<int32_t>(cs.base[6]), static_cast<int32_t>(cs.base[7]),
            static_cast<int32_t>(cs.base[8]), static_cast<int32_t>(cs.base[9]),
            static_cast<int32_t>(cs.total)};
}

// The classic limits: what every limits reader yields while the extended flag is clear.
constexpr extlimits_t EXTLIMITS_CLASSIC = ExtLimitsOf(LIMITS_CLASSIC, 16);
// What the engine hands an extended module.
constexpr extlimits_t EXTLIMITS_ENGINE = ExtLimitsOf(LIMITS_EXTENDED, 32);
static_assert(EXTLIMITS_CLASSIC.cs_total == 3104, "the classic configstring layout is fixed by the protocol");

// ---------------------------------------------------------------------------------------
// gameapi_import_t: the engine's services, 49 slots in this order. The module keeps its own
// copy and reaches the engine only through it.

struct gameapi_import_t {
    void (*print_to_all)(int level, const char* format, ...);                            // 0
    void (*game_log)(const char* format, ...);                                           // 1
    void (*print_to_client)(edict_t* ent, int level, const char* format, ...);           // 2
    void (*print_centered)(edict_t* ent, const char* format, ...);                       // 3
    void (*entity_sound)(edict_t* ent, int channel, int sound, float volume, float attenuation,
                         float time_offset);                                             // 4
    void (*start_sound)(const float* origin, edict_t* ent, int channel, int sound, float volume,
                        float attenuation, float time_offset);                           // 5
    void (*set_configstring)(int index, const char* text);                               // 6
    void (*game_error)(const char* format, ...);   // never returns                     // 7
    int (*model_index)(const char* name);                                                // 8
    int (*sound_index)(const char* name);                                                // 9
    int (*image_index)(const char* name);                                                // 10
    int (*skin_index)(int model_index, const char* skin);                                // 11
    void (*set_model)(edict_t* ent, const char* name);                                   // 12
    trace_result_t (*trace)(const float* start, const float* mins, const float* maxs,
                            const float* end, edict_t* pass, int content_mask);          // 13
    int (*point_contents)(const float* point);                                           // 14
    int (*points_visible)(const float* a, const float* b);                               // 15
    int (*points_audible)(const float* a, const float* b);                               // 16
    void (*set_portal_open)(int portal, int open);                                       // 17
    int (*areas_joined)(int area1, int area2);                                           // 18
    void (*link_entity)(edict_t* ent);                                                   // 19
    void (*unlink_entity)(edict_t* ent);                                                 // 20
    int (*entities_in_box)(const float* mins, const float* maxs, edict_t** list, int capacity,
                           int area_kind);                                               // 21
    void (*move_player)(move_context_t* context);                                        // 22
    void (*multicast)(const float* origin, int to);                                      // 23
    void (*send_to_client)(edict_t* ent, int reliable);                                  // 24
    void (*msg_signed_byte)(int value);                                                  // 25
    void (*msg_byte)(int value);                                                         // 26
    void (*msg_short)(int value);                                                        // 27
    void (*msg_long)(int value);                                                         // 28
    void (*msg_float)(float value);                                                      // 29
    void (*msg_string)(const char* text);                                                // 30
    void (*msg_position)(const float* position);                                         // 31
    void (*msg_direction)(const float* direction);                                       // 32
    void (*msg_angle)(float degrees);                                                    // 33
    void* (*zone_alloc)(int size, int tag);                                              // 34
    void (*zone_free)(void* block);                                                      // 35
    void (*zone_free_tag)(int tag);                                                      // 36
    void (*clear_object_bounds)();                                                       // 37
    void (*show_loading_plaque)();                                                       // 38
    cvar_t* (*cvar_find_or_create)(const char* name, const char* value, int flags);      // 39
    cvar_t* (*cvar_set)(const char* name, const char* value);                            // 40
    cvar_t* (*cvar_force_set)(const char* name, const char* value);                      // 41
    int (*arg_count)();                                                                  // 42
    const char* (*arg_at)(int index);                                                    // 43
    const char* (*arg_line)();                                                           // 44
    void (*add_command_text)(const char* text);                                          // 45
    void (*graph_sample)(float value, int color);                                        // 46
    void (*get_object_bounds)(const char* mdx_name, mdxpart_t* part);                    // 47
    void (*autosave_game)();                                                             // 48
};
constexpr int GAME_IMPORT_SLOTS = 49;
static_assert(sizeof(gameapi_import_t) == GAME_IMPORT_SLOTS * sizeof(void*));

// ---------------------------------------------------------------------------------------
// gameapi_export_t: the module's entry table.

struct gameapi_export_t {
    int32_t api_version;
    void (*init)();
    void (*shutdown)();
    void (*spawn_entities)(const char* map_name, const char* entity_text, const char* spawn_point);
    void (*write_game)(const char* file_name, int autosave);
    void (*read_game)(const char* file_name);
    void (*write_level)(const char* file_name);
    void (*read_level)(const char* file_name);
    int (*client_connect)(edict_t* ent, char* userinfo);   // userinfo: 512 bytes, rewritable
    void (*client_begin)(edict_t* ent);
    void (*client_userinfo_changed)(edict_t* ent, char* userinfo);
    void (*client_disconnect)(edict_t* ent);
    void (*client_command)(edict_t* ent);
    void (*client_think)(edict_t* ent, movecmd_t* command);
    void (*run_frame)();
    void (*server_command)();
    int32_t* (*object_bounds_count)();
    void** (*object_bounds_storage)();   // OBJECT_BOUNDS_ITEMS item pointers
    int (*light_source_count)();
    edict_t* edicts;        // the entity array
    int32_t edict_size;     // bytes per entity record (sizeof(edict_t))
    int32_t num_edicts;     // entities in use
    int32_t max_edicts;
};

// ---------------------------------------------------------------------------------------
// Extended binding records.

using move_player_extended_fn = void (*)(move_context_t* context, int32_t* origin32,
                                         int32_t* velocity32);
using set_level_mode_fn = void (*)(int enable, const extlimits_t* limits);

// The argument of GetGameAPIEx.
struct gameapi_ex_import_t {
    int32_t version;                  // GAME_API_EX_VERSION
    int32_t size;                     // at least GAME_API_EX_IMPORT_SIZE
    gameapi_import_t import;
    extlimits_t limits;
    move_player_extended_fn move_player_extended;
};

// The result of GetGameAPIEx.
struct gameapi_ex_export_t {
    int32_t version;                  // GAME_API_EX_VERSION
    int32_t size;                     // GAME_API_EX_EXPORT_SIZE
    gameapi_export_t exports;
    int32_t word;                     // GAME_API_EX_WORD
    int32_t client_ext_offset;        // offset of the extension in game_client_t
    set_level_mode_fn set_level_mode;
};

constexpr int GAME_API_EX_IMPORT_SIZE = static_cast<int>(sizeof(gameapi_ex_import_t));
constexpr int GAME_API_EX_EXPORT_SIZE = static_cast<int>(sizeof(gameapi_ex_export_t));
// A result this long carries everything but the level-mode entry, and is still accepted.
constexpr int GAME_API_EX_EXPORT_MIN_SIZE =
    static_cast<int>(offsetof(gameapi_ex_export_t, set_level_mode));

// Entry points of the module file (extern "C" symbols GetGameAPI, GetGameAPIEx, SetLevelMode).
using get_game_api_fn = gameapi_export_t* (*)(gameapi_import_t* import);
using get_game_api_ex_fn = gameapi_ex_export_t* (*)(gameapi_ex_import_t* import);
constexpr const char* GAME_MODULE_FILE = "rezud86_dvx.so";
// Optional entry point (extern "C") with which the engine checks a savegame's game file, and
// with it one level file (or none), before it lets go of the running game: 1 when they would
// load, else 0 with the load's error text in reason.
using check_saved_files_fn = int (*)(const char* game_file, const char* level_file, char* reason, int reason_size);
constexpr const char* GAME_CHECK_SAVED_ENTRY = "DV_CheckSavedFiles";

// ---------------------------------------------------------------------------------------
// edict_t: one entity. It begins with the state sent to clients and the block the engine
// reads and writes (links, areas, box, solid kind); the game's own fields follow.

enum ent_svflags_t : int {
    SVFLAG_NOT_SENT = 1,    // never sent to clients
    SVFLAG_CORPSE = 2,      // a dead body: traces without CONTENTS_DEADMONSTER pass through it
    SVFLAG_CHARACTER = 4,   // a computer-controlled character
    SVFLAG_PROP = 8,        // touches no triggers; its drops rise straight up
};

enum ent_solid_t : int {
    ENTSOLID_NONE = 0,
    ENTSOLID_TRIGGER = 1,
    ENTSOLID_BOX = 2,
    ENTSOLID_BRUSH = 3,
};

constexpr int ENT_MAX_CLUSTERS = 16;   // clusters remembered per entity

// The engine's area list link.
struct area_link_t {
    area_link_t* prev;   // null while the entity is not linked
    area_link_t* next;
};

// Callbacks an entity carries.
using ent_think_fn = void (*)(edict_t* self);
using ent_blocked_fn = void (*)(edict_t* self, edict_t* other);
using ent_touch_fn = void (*)(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
using ent_use_fn = void (*)(edict_t* self, edict_t* other, edict_t* activator);
using ent_pain_fn = void (*)(edict_t* self, edict_t* other, float kick, int damage, int part,
                             int object);
using ent_die_fn = void (*)(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage,
                            float* point, int part, int object);
using ent_other_fn = void (*)(edict_t* self, edict_t* other);
using ent_dodge_fn = void (*)(edict_t* self, edict_t* attacker, float eta);
using ent_check_fn = int (*)(edict_t* self);
using ent_avoid_fn = void (*)(edict_t* self, edict_t* other, int face);

// A brush mover's move: where it rests and goes, its sounds, speeds and the move in progress.
struct mover_info_t {
    vec3_t from_origin;             // rest: door closed, plat raised, button out, leg start
    vec3_t from_angles;
    vec3_t to_origin;               // moved: door open, plat lowered, button in, leg end
    vec3_t to_angles;
    int32_t start_sound;
    int32_t loop_sound;
    int32_t end_sound;
    int32_t closing_end_sound;      // doors: end sound of the closing move when set
    float accel;                    // distance per frame added each frame (ramped moves)
    float speed;                    // units a second, or distance per frame in ramped moves
    float decel;
    float distance;                 // travel length or angle
    float wait;                     // rest at the moved end; negative stays
    int32_t state;                  // mover_state_t
    vec3_t direction;
    float cur_speed;                // distance of this frame of a ramped move
    float top_speed;
    float queued_speed;             // distance for the next frame; 0 none
    float remaining;
    float brake_distance;
};

enum mover_state_t : int32_t {
    MOVER_TOP = 0,
    MOVER_BOTTOM = 1,
    MOVER_UP = 2,
    MOVER_DOWN = 3,
};

struct edict_t {
    ent_state_t state;

    // Read and written by the engine.
    game_client_t* client_record;   // null for every non-player entity
    int32_t in_use;
    int32_t link_count;             // raised at every link
    area_link_t area_link;
    int32_t cluster_count;
    int32_t clusters[ENT_MAX_CLUSTERS];
    int32_t head_node;              // used when the entity touches too many clusters
    int32_t area_num, area_num2;
    int32_t server_flags;           // ent_svflags_t
    vec3_t mins, maxs;
    vec3_t world_box_min, world_box_max, size;
    int32_t solid;                  // ent_solid_t
    int32_t move_mask;              // content mask when moving; 0 means solid (3)
    edict_t* owner;

    // The game's own fields.
    float voice_pitch;
    int32_t movetype;
    int32_t flags;                  // ent_flags_t
    char* model;
    float freed_at;                 // level time of the last release
    char* message;
    char* classname;
    int32_t spawnflags;
    float event_time;
    char* target;
    char* targetname;
    char* killtarget;
    char* team;
    char* pathtarget;
    char* deathtarget;
    char* combattarget;
    edict_t* target_ent;
    float speed, accel, decel;
    vec3_t velocity;
    vec3_t angular_velocity;
    int32_t mass;
    float gravity_scale;
    edict_t* goalentity;
    edict_t* movetarget;
    float think_time;               // level time of the next think; 0 or less: none
    ent_think_fn prethink;
    ent_think_fn think;
    ent_blocked_fn blocked;
    ent_touch_fn touch;
    ent_use_fn use;
    ent_pain_fn pain;
    ent_die_fn die;
    int32_t health;
    int32_t health_max;
    char* map;
    int32_t dmg;
    float radius;
    int32_t sounds;
    int32_t count;                  // the map key "episode" writes it too
    edict_t* chain;
    edict_t* enemy;
    edict_t* oldenemy;
    edict_t* activator;
    edict_t* groundentity;
    int32_t ground_link_count;
    edict_t* teamchain;
    edict_t* teammaster;
    edict_t* mynoise;
    edict_t* mynoise2;
    int32_t message_sound;
    float volume, attenuation, wait, delay, random;
    int32_t water_type;
    int32_t water_level;
    vec3_t move_origin;
    vec3_t move_angles;
    int32_t light;
    int32_t style;
    itemdef_t* item;
    ent_think_fn endfunc;
    moveset_t* currentmove;
    int32_t aiflags;
    float scale;
    ent_think_fn idle;
    ent_think_fn search;
    ent_dodge_fn dodge;
    ent_check_fn attack;   // 1 when it chose (or kept) an attack set
    ent_think_fn long_attack;
    ent_other_fn sight;
    ent_check_fn checkattack;
    moveset_t* oldcurrentmove;
    ent_dodge_fn duck;
    ent_other_fn talk;
    ent_avoid_fn avoid;
    ent_other_fn catch_fire;
    edict_t* talk_ent;
    edict_t* avoid_ent;
    aimemory_t* friend_memory;
    aimemory_t* enemy_memory;
    aimemory_t* neutral_memory;
    moveset_t* move_stand;
    moveset_t* move_crstand;
    moveset_t* move_run;
    moveset_t* move_runwalk;
    moveset_t* move_crwalk;
    moveset_t* move_jump;
    moveset_t* move_crouch_down;
    moveset_t* move_stand_up;
    moveset_t* move_avoid_walk;
    moveset_t* move_avoid_run;
    moveset_t* move_avoid_reverse_walk;
    moveset_t* move_avoid_reverse_run;
    moveset_t* move_avoid_crwalk;
    moveset_t* move_lside_step;
    moveset_t* move_rside_step;
    moveset_t* move_start_climb;
    moveset_t* move_end_climb;
    moveset_t* move_evade;
    moveset_t* move_stand_evade;
    ent_other_fn backoff;
    int32_t nav_flags;              // bit 1: the entity never moves
    int16_t nav_last_node;          // -1 for none
    int16_t nav_next_node;
    void* nav_trail;
    nav_graph_t* nav_graph;
    vec3_t _color;                  // the map key "rotate" writes it too
    vec3_t cameraangle, cameraorigin, cameravel, cameravelrel;
    float duration;
    float alphalevel;               // opacity in tenths; a camera's fade deadline
    int32_t lift_offset;
    int32_t firetype;
    int32_t settle_on_landing;
    int32_t landing_sound_due;
    int32_t fxdensity, currentcash;
    int32_t deadticks, healspeed;
    int32_t thudsurf, thudsnd, misstime, missteam, debugprint;
    char* target2;
    edict_t* target2_ent;
    edict_t* missent;
    edict_t* handle;
    edict_t* handle2;
    edict_t* save_self;
    edict_t* save_other;
    char* type;
    char* localteam;
    float reactdelay;
    int32_t head, key, lightit, option, noshadow;
    int32_t clip_as_character;
    int32_t spawn_solid;            // solid as the spawn function left it
    int32_t no_tip;
    edict_t* onfireent;
    edict_t* leader;
    char* leader_target;
    edict_t* last_goal;
    int32_t order;
    float order_timestamp;
    edict_t* moveout_ent;
    int32_t cast_group, character_index;
    float last_talk_time;
    int32_t profanity_level;
    voiceline_t* last_talk_line;
    int32_t skin, moral;
    char* guard_target;
    int32_t guard_radius;
    edict_t* guard_ent;
    char* sight_target;
    edict_t* goal_ent;
    edict_t* combat_goalent;
    edict_t* cover_ent;
    char* next_combattarget;
    int32_t episode_flags;
    char* name;
    int32_t name_index;
    char* scriptname;
    edict_t* last_territory_touched;
    edict_t* response_ent;
    float last_response_time;
    int32_t last_response;
    edict_t* start_ent;
    float hop_time;
    edict_t* holdpos_ent;
    int32_t activate_flags;
    float biketime;
    int32_t bikestate, vehicle_index, acc, cal;
    char* art_skins;
    float gun_noise_delay;
    int32_t can_climb;
    int32_t health_threshold;
    char* health_target;
    int32_t health_threshold2;
    char* health_target2;
    int32_t health_threshold3;
    char* health_target3;

    // The module's per-entity effect state.
    int8_t burn_level;              // >0 burning, <0 cooling down
    int32_t heal_ticks;             // frames since the last healing step

    // Players and characters.
    int32_t eye_height;             // view height above the origin
    int32_t dead_state;             // 2 dead
    int32_t damage_mode;            // 0 takes no damage
    float air_until;                // level time the air supply lasts to
    int32_t voice_kind;             // 0 none, 1 male, 2 female
    int32_t footstep_kind;          // floor kind under the last move: 0-7 surfaces, 8 water
    int32_t stand_top;              // top of the standing box
    int32_t use_pullable;           // the activate button pulls this entity

    // Damage and death.
    int32_t gib_health;             // at or below it struck body parts are blown apart
    float pain_until;               // pain reactions are muted before this level time
    int32_t no_knockback;           // damage never pushes the entity
    float noise_time;               // level time of the last noise the entity made
    float footstep_time;            // level time of the last ladder step sound
    int32_t frame_countdown;        // thinks left to a gib or a piece of debris
    float queue_time;               // a queued corpse: level time of the copy
    float start_height;             // a queued corpse: origin z at the copy

    // Brush movers: doors, plats, buttons, trains (endfunc above ends their moves).
    mover_info_t mover;
    vec3_t position1, position2;    // rest and moved positions (angles for swinging doors)
    vec3_t move_dir;                // a mover's, push's, beam's, rocket's or flame's direction; a ramp's progress
    float touch_time;               // touches are ignored before this; a key trigger's last "You need" line
    float stamp_time;               // a button's last press; a hurt's next hurt; a ramp's start; a flame's end
    vec3_t depart_origin, arrive_origin;
    int16_t nav_node_index;
    int16_t nav_marked;             // a path corner whose mover made navigation nodes
    // Rotating trains: the leg in progress and a toggled pause.
    vec3_t leg_start;               // the corner the leg starts at
    vec3_t leg_end_angles;          // the angles the train snaps to at the leg's end
    vec3_t rotate;                  // degrees per axis to turn on the leg
    vec3_t paused_angular_velocity;
    float last_duration;            // the duration of the leg before
    int32_t turn_in_place, first_leg, paused;
    int32_t handle_turning;         // a sub-door base whose handle has begun to turn
    // Triggers and targets.
    float fly_sound_time;           // the wind of a push may sound again after this
    float burn_elapsed;             // seconds a target fire has burnt
    int32_t flame_sound_turn;       // the flamethrower nozzle's burst sound rotation
    float ideal_yaw;                // the yaw a character turns toward on its route
    float pause_time;               // a route walker waits at its corner until then
    float idle_until;               // a standing character idles until then
    // The last noise for the characters' hearing: where the maker stood, and what it was.
    vec3_t noise_origin;
    vec3_t noise_angles;
    int32_t noise_kind;             // 1 a weapon fired, 2 an impact of the player's shot

    // Projectiles.
    int32_t radius_dmg;             // a rocket's area damage
    int32_t bounced;                // a flame has bounced once (and lost half its speed)

    // Props.
    int32_t surface_material;       // surface_material_t answered to weapon traces
    int32_t pulled;                 // the last push was a pull
    vec3_t push_origin;             // where the last push left it; the scrape stops when it stays
    // Cut-scene cameras and the small creatures.
    float timestamp;                // level time a camera started
    vec3_t camera_saved_origin;     // a camera's place when it started, put back at its end
    vec3_t camera_saved_angles;
    int32_t turn_direction;         // a creature stuck turns one way (1) or the other (0)

    // Characters' speech.
    float talk_ent_time;            // level time talk_ent last spoke to the character

    // Characters' bodies: turning, falls, water, footsteps and the miss watch.
    float yaw_speed;                // degrees per frame
    float hold_until;               // a character stays where it is until then
    int32_t territory_group;
    float attack_range, sight_range;
    float damage_debounce_time;     // next lava or slime damage
    float fall_start_z;             // the highest origin z of the time in the air
    float air_time, ground_time;    // last frames in the air and on ground
    int32_t last_linkcount;         // the ground entity's link count seen last
    vec3_t footstep_pos;            // where the last footstep sounded
    int32_t miss_frames, miss_seen;
    float last_avoid_time, last_evade_time;

    // Characters' senses and standing: a territory's touch, the enemy last seen, the combat spot
    // held, and the standing AI's pacing.
    float territory_time;
    float enemy_seen_time;
    vec3_t enemy_seen_pos;
    float combat_hold_until;        // 99999 pins the character to its spot
    float stand_up_time, next_idle_time, goal_wait_time, talk_search_time, hide_search_time;
    float cover_search_time;        // level time of the last attack or hide spot search
    // Following a route: how the last route query answered (0 none, 1 via a node, 2 direct),
    // frames in a row without a route, and when a failing step counts as stuck.
    int32_t route_result;
    int32_t route_fail_count;
    float stuck_check_time;
    // Characters' fighting: the side of the last combat side step (-1 left, 1 right) and its time.
    int32_t last_sidestep_dir;
    float last_sidestep_time;
    // The whore's heavy-machine-gun rhythm: the shot of the burst (0..2) and the pause after it
    // (0 none, else the calls waited). Kept out of saved games, as the rest of this group.
    int32_t mg_shot, mg_pause;
};

// ---------------------------------------------------------------------------------------
// game_client_t: one player's record. It begins with the state the engine sends each frame
// and the ping; the extension from client_ext_offset holds positions in 32-bit eighths.

constexpr int MAX_ITEMS = 256;       // inventory slots, one per item row
constexpr int AMMO_KINDS = 8;

constexpr int WEAPON_CLIP_KINDS = 8;    // clip kinds of the weapons, 0 none
constexpr int WEAPON_FIRE_GATES = 16;   // fire-rate gates per clip kind (1..15 used)

constexpr int MAX_USERINFO_TEXT = 512;
constexpr int MAX_PLAYER_NAME = 16;
constexpr int CHAT_FLOOD_RING = 10;   // chat lines remembered for flood protection

struct client_persistent_t {
    char userinfo[MAX_USERINFO_TEXT];
    char name[MAX_PLAYER_NAME];
    int32_t hand;
    int32_t version;                // client version from the userinfo, 100 when absent
    int32_t connected;              // set by the connect export
    int32_t selected_item;
    int32_t inventory[MAX_ITEMS];
    int32_t max_ammo[AMMO_KINDS];
    itemdef_t* weapon;
    itemdef_t* lastweapon;
    itemdef_t* holsteredweapon;
    int32_t cash;
    int32_t fuse_bits;
    int32_t weapon_mods;
    int32_t episode_flags;
    int32_t silencer_shots;
    int32_t team;
    int32_t bagcash;
    int32_t hmg_cooling_shots;      // shots left of the heavy machine gun's cooling
    float guard_time;
    int32_t guarding;
    int32_t health;                 // kept across maps
    int32_t max_health;
    int32_t saved_flags;            // entity flags kept across maps
    int32_t score;                  // carried across coop maps
};

struct client_respawn_t {
    client_persistent_t saved_pers; // pers when this respawn part began
    int32_t enter_frame;            // frame number of the last persistent copy
    int32_t score;
    vec3_t cmd_angles;              // angles of the last command, degrees
    int32_t deaths;
    int32_t deposited;              // deposited-cash score
};

struct game_client_t {
    playerinfo_t ps;
    int32_t ping;
    client_persistent_t pers;
    client_respawn_t resp;
    move_state_t old_move_state;
    int32_t show_scores;
    int32_t ammo_index;
    int32_t buttons, old_buttons, latched_buttons;
    int32_t weapon_ran;             // the weapon frame already ran this server frame
    itemdef_t* newweapon;
    float killer_yaw;
    vec3_t view_angles;
    int32_t anim_end, anim_priority;
    float pickup_flash;
    int32_t cash_flash;
    float pickup_display_time;
    float respawn_time;
    float jetpack_power;
    int32_t jetpack_warned;
    edict_t* chase_target;

    // Extension: positions in 32-bit eighths, read by the engine from client_ext_offset.
    int32_t full_origin[3];
    int32_t full_velocity[3];
    int32_t prev_full_origin[3];
    int32_t prev_full_velocity[3];

    int32_t spectator;
    int32_t spectator_change_frame;
    int32_t controls_frozen;        // ordinary movement ignores the move inputs

    // The view and the feedback of the frame's damage.
    vec3_t kick_angles;             // weapon kick of this frame; cleared at its end
    vec3_t kick_origin;
    float v_dmg_roll, v_dmg_pitch;  // view kick of the last damage, degrees
    float v_dmg_time;               // level time at which that kick has faded
    float fall_time, fall_value;    // landing dip: fade time and strength 0..40
    float damage_alpha;             // damage flash opacity
    vec3_t damage_blend;            // damage flash colour
    float bob_time;
    vec3_t old_view_angles;
    vec3_t old_velocity;
    float next_drown_time;
    int32_t old_water_level;
    int32_t anim_duck, anim_run, anim_reverse, anim_strafe, anim_weapon;
    float anim_ladder_z;
    int32_t damage_armour, damage_blood, damage_burn, damage_knockback;   // collected this frame
    vec3_t damage_from;             // point of the last damage
    int32_t fired_this_frame;

    // The weapon in hand: its state machine, clips and reloads.
    int32_t weaponstate;            // weaponstate_t
    int32_t clip_index;             // clip kind of the weapon in hand
    int32_t clips[WEAPON_CLIP_KINDS];        // rounds loaded per clip kind
    int32_t reload_request;         // 1 asks the weapon think for a reload
    int32_t pending_reload[3];      // clip size, clip kind, ammo item of a reload at its animation's end
    int32_t next_fire_frame[WEAPON_FIRE_GATES];   // per clip kind: level frame before which it may not fire
    int32_t melee_hits;             // pipe or crowbar blows that struck a model part
    int32_t flashlight_on;
    int32_t flame_sound;            // the flamethrower's sound cycle, 0..2

    // Game voting.
    int8_t vote_serial;             // the serial of the last vote this player voted in
    float last_vote_time;           // level time of the last vote this player started
    // Client commands: the layouts asked for, chat flood protection and speech gestures.
    int32_t show_help;
    int32_t show_inventory;
    int32_t chase_changed;          // a chase command just set chase_target
    int32_t help_change_seen;       // the session's help-change count when the note was opened
    int32_t help_changed;           // new help arrived since
    float talk_locked_until;
    float talk_times[CHAT_FLOOD_RING];   // ring of the last lines' level times
    int32_t talk_times_head;        // newest entry of talk_times
    char last_said_text[152];
    float speech_time;              // level time of the last deathmatch taunt
    int32_t gesture_kind;
    float gesture_until;
};

// Sizes and offsets the binding announces, computed from our records.
constexpr int EDICT_SIZE = static_cast<int>(sizeof(edict_t));
constexpr int GAME_CLIENT_SIZE = static_cast<int>(sizeof(game_client_t));
constexpr int GAME_CLIENT_EXT_OFFSET = static_cast<int>(offsetof(game_client_t, full_origin));

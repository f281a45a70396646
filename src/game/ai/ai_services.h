// What the core of the game module uses of the characters, their senses and memory,
// navigation and the episode scripts.
#pragma once

#include <string>

#include "game/ai/ai_flags.h"
#include "game/g_local.h"

// The sighting pass; answers the pair checks its budget allowed (at most budget + 1).
int AI_RunSightChecks(int budget);
void AI_TrackEnemies();
// A throw or a bounce the characters may hear: those who can go after the source.
void AI_NoiseAlert(edict_t* source);
int AI_InViewCone(const edict_t* observer, const edict_t* other);
void AI_ForgetCharacter(edict_t* ent);
void AI_CheckGround(edict_t* ent);
// A move set's number in saved games (1-based; 0 for none, -1 for a set the module does not
// hold) and the set of a number (null when there is none).
int AI_MoveSetNumber(const moveset_t* move);
moveset_t* AI_MoveSetOfNumber(int number);
// The episode layer's own sets, numbered after the characters' (1-based; -1 not one of them).
int EP_MoveSetNumber(const moveset_t* move);
moveset_t* EP_MoveSetOfNumber(int number);
// How far the first frame of a move set moves; negative when the move set says nothing.
float AI_FirstFrameDistance(const moveset_t* move);

// One record of a character's sighting memory: what an observer knows of one observed entity.
// The record of the pair (observer slot o, observed slot b) is pool entry o x 64 + b. The save
// code writes it in its 60-byte file form.
struct aimemory_t {
    int32_t ent_num;            // the observed entity's number; 0 in a free record
    vec3_t last_pos;            // its origin at the last sighting
    int32_t flags;              // MEM_* bits
    int32_t list_kind;          // MEM_LIST_*: the observer's list that holds the record
    float last_seen;            // level time of the last sighting; -1 fresh
    float distance;             // at the last sighting
    float warn_time;            // end of the holster countdown; 0 none
    float ignore_until;         // the pair is not sight-checked before this
    int32_t talk_count;         // low byte: the conversation stage of the episode rules
    // The owner's answer to the player's key: key code 0 for key1, 1 for key3.
    void (*response)(edict_t* player, edict_t* owner, int key);
    int32_t node;               // the observed entity's navigation node at the last sighting
    aimemory_t* next;           // the owner's list
    aimemory_t* prev;
};

// The sighting-memory pool and the block saved beside it, allocated once per game.
void AI_AllocMemoryPool();
aimemory_t* AI_MemoryPool();          // AI_MEMORY_RECORDS records; null before the game starts
byte* AI_LevelSaveBlock();            // LEVEL_SAVE_BLOCK_SIZE bytes
void AI_ClearMemoryPool();
void AI_ReleaseMemoryPool();   // the game tag that held the pool is gone

// The character types' spawn functions, for the spawn table.
void cast_bitch(edict_t* ent);
void cast_bum_sit(edict_t* ent);
void cast_dog(edict_t* ent);
void cast_punk(edict_t* ent);
void cast_runt(edict_t* ent);
void cast_shorty(edict_t* ent);
void cast_thug(edict_t* ent);
void cast_thug_sit(edict_t* ent);
void cast_whore(edict_t* ent);
// The AI markers' spawn functions.
void ai_boundary(edict_t* ent);
void ai_combat_spot(edict_t* ent);
void ai_event_follow(edict_t* ent);
void ai_event_hostile(edict_t* ent);
void ai_guard(edict_t* ent);
void ai_locked_door(edict_t* ent);
void misc_jaxmere_ai_reset(edict_t* ent);
void ai_safespot(edict_t* ent);
void ai_territory(edict_t* ent);
void ai_trigger_character(edict_t* ent);
// Drops a point marker to the floor below it; warns and leaves it where it is when it cannot.
void AI_MarkerDropToFloor(edict_t* marker);

// What the players use of the characters, the episodes and navigation.
int AI_RegisterCharacter(edict_t* ent);
int AI_RecordSighting(edict_t* owner, edict_t* seen, float distance);
// Marks the follower's memory of the player as a hired follower carried across a level change.
void AI_MarkCarriedFollower(edict_t* follower, edict_t* player);
// A character in use that follows the leader and remembers being hired by him.
bool AI_IsHiredFollower(const edict_t* c, const edict_t* leader);
// A follower's standing order as the player's status bar shows it.
enum follower_order_t : int { FOLLOWER_IDLE = 0, FOLLOWER_FOLLOWING = 1, FOLLOWER_HOLDING = 2, FOLLOWER_FIGHTING = 3 };
follower_order_t AI_FollowerOrder(const edict_t* follower);
// The flags of the owner's memory of the seen entity (MEM_*); 0 when it never saw it.
int AI_MemoryFlags(const edict_t* owner, const edict_t* seen);
// The owner's memory of the seen entity, null when it never saw it; its words below.
aimemory_t* AI_Memory(const edict_t* owner, const edict_t* seen);
// Moving a record from one of the observer's lists to another: unlink, then link into the kind.
void AI_UnlinkMemory(edict_t* observer, aimemory_t* record);
void AI_LinkMemory(edict_t* observer, aimemory_t* record, int kind);
// Turning a character against another: the record of it becomes a hostile enemy record (with
// the extra flags), and engaging makes it the character's enemy and starts the attack.
int AI_MakeEnemy(edict_t* owner, edict_t* enemy, int extra_flags);
void AI_EngageEnemy(edict_t* c, edict_t* enemy);
int AI_FindTalkPartner(edict_t* character);
void EP_CountMarkedCharacter(edict_t* player, aimemory_t* memory);
void EP_ShowHelpIcon();
void NAV_UpdatePlayerTrail(edict_t* player);
int NAV_OptimizeRoutes(nav_graph_t* graph);

// The level's navigation nodes and their node file (navdata/<map>.nav in the game folder).
// Loading empties the graph first; freeing saves a changed graph while nav_dynamic is on.
void NAV_InitNodes(nav_graph_t* graph);
void NAV_LoadNodes(nav_graph_t* graph, const char* map_name);
void NAV_FreeNodes(nav_graph_t* graph);
// False, with "Couldn't open %s for writing." in the game log, when the file cannot be written.
bool NAV_SaveNodes(nav_graph_t* graph, const char* map_name);
// Every route back to the direct neighbours alone.
void NAV_RebuildRoutes(nav_graph_t* graph);
void NAV_ForgetChanges();   // freeing the graph will not save it

// Nodes of the level's graph (their kinds, the limit).
enum : int { NODE_JUMP = 1, NODE_LAND = 2, NODE_PLAT = 4, NODE_TELE = 8, NODE_BUTN = 16, NODE_DUCKING = 32 };
constexpr int MAX_NODES = 700;
constexpr int NAV_VIS = 15;   // visible neighbours a node lists at most
struct nav_node_t {
    int32_t index;
    float create_time;
    vec3_t origin;
    vec3_t jump_velocity;    // a jump node's velocity toward its landing node
    int32_t flags;
    int32_t link;            // the node it leads to, -1 none
    int32_t water_level;
    int32_t yaw;             // the creator's, in whole degrees
    int32_t group;           // the gang territory it lies in, 0 none
    int16_t vis[NAV_VIS];    // nodes directly reachable from this one
    int32_t vis_count;
    float blocked_until;     // characters leave the node alone until then
    edict_t* attached;       // the button or mover the node belongs to
};
struct nav_route_t {
    int16_t next_node;       // the neighbour to go to next, -1 none
    uint16_t route_dist;     // units
};
int NAV_NodeCount();
const nav_node_t* NAV_Node(int index);
const nav_route_t* NAV_Route(int from, int to);   // null outside the graph
void NAV_ClearDroppedNodes();
void NAV_AttachEntity(int index, edict_t* ent);   // the mover a platform node rides on
bool NAV_Crouched(const edict_t* e);   // its box top below 30: its nodes are ducking nodes
// Creates a node and makes it the creator's current node; -1 when the graph is full.
int NAV_CreateNode(edict_t* creator, const vec3_t point, const vec3_t second, int flags, int linked, int water_level);
// Bytes of a node file taken as the graph; false (the graph left empty, the reason in `why`)
// when they are too short or cut short, hold a value that is not a number or name nodes outside
// the graph.
bool NAV_ReadNodeBytes(const byte* data, size_t size, std::string* why = nullptr);
// Prints to every client while nav_debug is on.
void NAV_DebugPrint(const char* format, ...);

// The 32 x 32 grid over the map and the reach tests between points.
int NAV_GridCell(float coordinate);
int NAV_CanSeePoint(const vec3_t from, const vec3_t to, int box, int ducking);
int NAV_CanWalk(const vec3_t from, const vec3_t to, int water_from, int water_to, int ducking, int step);
int NAV_ClearTrace(edict_t* e, const vec3_t point, edict_t* target);
int NAV_StepForEntity(const edict_t* e);
// The node nearest the entity that it can reach; also its nav_last_node.
const nav_node_t* NAV_FindClosestNode(edict_t* e, int box, int force, int weigh);
// True, with the spot, when a node outside the box is reachable by the entity.
bool NAV_FreeSpotOutside(edict_t* e, const vec3_t mins, const vec3_t maxs, vec3_t spot);

// Routes: 0 none, 1 go to the route's next node, 2 the target is reachable directly (the route's
// distance the straight one, its next node -1).
int NAV_ComputeNewNodeRoutes(int node);   // the nodes the new one cannot reach
void NAV_ComputeRouteDistances();
int NAV_RouteNextNode(edict_t* e, const nav_node_t* from, const nav_node_t* to, int box, int force, int direct, nav_route_t* out);
int NAV_RouteToEntity(edict_t* e, const nav_node_t* from, edict_t* target, int box, int force, nav_route_t* out);
int NAV_RouteNodeToEntity(const nav_node_t* from, edict_t* target, int box, nav_route_t* out);
// Where the character should stand to attack the target (with `near`, only close to a target it
// can reach soon); null when no node fits or another search ran this frame.
const float* NAV_FindAttackSpot(edict_t* character, edict_t* target, int near);
// A node hidden from the enemy: mode 1 nearer to it, -1 farther, 0 either; null when none fits,
// another search ran this frame or the character searched within 1 s.
const float* NAV_FindHideSpot(edict_t* character, edict_t* enemy, int mode);
// Draws the route from the entity to the target; its length, -1 when there is none.
float NAV_Debug_DrawPath(edict_t* e, edict_t* target);

// The single player's trail record (made at the start of its frame; null outside single player).
void NAV_EnsurePlayerTrail(edict_t* player);

// Ground and space checks, goal markers and node positions used by the entity physics.
// A character heading for a goal walks (or runs); a type with neither set keeps the set it runs.
void AI_TakeWalkSet(edict_t* ent);
int AI_CheckFooting(edict_t* ent);
int AI_SpotIsClear(const vec3_t point, const vec3_t mins, const vec3_t maxs, edict_t* ent, int mask);
void AI_FreeGoalMarker(edict_t* marker);
// The position of a node of the entity's level graph; false when the graph has no such node.
bool NAV_NodeOrigin(const edict_t* ent, int node, vec3_t origin);

// Episode rules and speech the items and the shop use.
void EP_ItemPickup(edict_t* item, edict_t* player);
void EP_SetEpisodeFlags(edict_t* player, int bits);
// A player entered a map without weapons: a bar or an office.
enum ep_safe_map_t : int { EP_MAP_BAR, EP_MAP_OFFICE };
void EP_SafeMapEntered(edict_t* player, ep_safe_map_t kind);
// One spoken line: its caption (and the one shown under the parental lock), its recording, and
// the answers a listener picks from.
struct voiceline_t {
    int32_t response_table;    // the voice table a listener answers from; -1 none
    const char* text;
    const char* censored_text;
    const char* wav;           // under the sound folder; null while the line has no recording
    int32_t response_count;    // 0..VOICE_RESPONSES
    int32_t responses[5];      // line numbers in response_table
    float last_spoken;         // level time; 0 never
    int32_t disabled;          // never chosen at random
    int16_t gesture;           // handed to a listening player
    int32_t sound_index;       // cached index + 1; 0 none
    int32_t sound_serial;      // the level the index was cached on
};
constexpr int VOICE_RESPONSES = 5;

// The vendor's speech of the pawn shop, by table and line; never null.
enum shop_talk_t : int {
    SHOP_TALK_GREETING = 0,   // greetings, refusals and the coil trade
    SHOP_TALK_DEAL = 1,       // withdrawals, closings, declinings, too little cash
    SHOP_TALK_EXIT = 2,
    SHOP_TALK_REMARK = 3,     // remarks on weapons, modifications, ammunition and health
    SHOP_TALK_ARMOR = 4,
    SHOP_TALK_TABLES = 5,
};
constexpr int SHOP_TALK_LINES = 40;
voiceline_t* EP_ShopLine(int table, int line);

// The spoken lines of the players and the characters, one table per voice and mood. Texts and
// recordings are the sample game's data (voice/voices.txt in the game folder).
enum voice_table_t : int {
    VOICE_PLAYER_NEUTRAL,      // the male player's neutral lines
    VOICE_PLAYER_INSULT1,      // the player's curses, three strengths
    VOICE_PLAYER_INSULT2,
    VOICE_PLAYER_INSULT3,
    VOICE_PLAYER_HOLD,
    VOICE_PLAYER_FOLLOWME,
    VOICE_FEMALE_NEUTRAL,      // female chat between characters
    VOICE_FEMALE_CURSE1,       // female calm, rude and insulted answers to a player
    VOICE_FEMALE_CURSE2,
    VOICE_FEMALE_CURSE3,
    VOICE_STORY_FEMALE,        // a female player's team lines
    VOICE_STORY_MALE,          // a male player's lines to a female team mate
    VOICE_MALE_FIGHT,          // male fighting shouts
    VOICE_FEMALE_FIGHT,
    VOICE_FEMALE_CUSS,         // strongest female curses
    VOICE_FEMALE_WARN,         // female weapon warnings
    VOICE_MALE_SPECIFIC,       // male situation lines; the first two warn off the turf
    VOICE_MALE_WEAPON,         // male weapon warnings at close range
    VOICE_MALE_GRUNT,
    VOICE_MALE_CHAT,           // male chat between characters
    VOICE_MALE_OPENING,        // a gang member's first words to a player
    VOICE_FEMALE_OPENING,
    VOICE_MALE_CALM,           // male answers to a player by his rudeness
    VOICE_MALE_RUDE,
    VOICE_MALE_INSULTED,
    VOICE_STRANGER,            // a loner's lines to a stranger
    VOICE_MALE_KNOWN,          // a loner's lines to someone it knows
    VOICE_FEMALE_KNOWN,
    VOICE_MALE_HURT,           // a hurt follower to its leader
    VOICE_NAMED,               // a named story character's own lines
    VOICE_FEMALE_PAIN,         // female pain: hurt by a friend (0-3), screams in flames (6-8)
    VOICE_MALE_PAIN,           // male pain: screams in flames (10-12)
    VOICE_MALE_FRIENDLY_FIRE,  // a hired man shot by his own boss
    VOICE_FEMALE_FLAME_DEATH,  // set on fire by a cheat
    VOICE_MALE_FLAME_DEATH,
    VOICE_TABLES
};
constexpr int VOICE_TABLE_LINES = 30;
// Lines in a table; 0 outside the tables.
int Voice_TableLines(int table);
// Never null; out-of-range picks line 0 of table 0.
voiceline_t* Voice_Line(int table, int line);
// A line among the first `count` of the table (or an answer to the listener's last line), said
// by the speaker; a line by its number. A line without a recording logs its text instead.
void Voice_SayRandom(edict_t* speaker, edict_t* listener, int table, int count);
void Voice_SayLine(edict_t* speaker, edict_t* listener, int table, int index);
void Voice_MarkTalking(edict_t* e, int gesture);
// A line kept outside the tables (the episodes' story lines), said like a table's.
void Voice_Say(edict_t* speaker, edict_t* listener, voiceline_t* line, int random);
void Voice_ForgetSpoken();   // a new level: reads the tables' texts again, cached sounds are stale
extern float voice_last_talk_time;   // the last speech involving a player

// What the triggers, path corners and the alarm use of the characters and the episodes.
void AI_DropToFloor(edict_t* ent);
// A named script fired by the map: the current episode's script rule runs it.
void EP_Script(edict_t* ent, const char* event_name);
void EP_Jaxmere_Script(edict_t* ent, const char* event_name);
// The episode hooks of the order, activate and death code, and the help key's pages.
int EP_OrderResponse(edict_t* player, edict_t* character);   // 1: ordinary order handling goes on
int EP_IsOrderScripted(edict_t* player, edict_t* character);
void EP_OrderGiven(edict_t* player, edict_t* character);
void EP_Activate(edict_t* player, edict_t* ent);
int EP_ActivateOverride(edict_t* ent);
void EP_ScriptedMoveDone(edict_t* character);
void EP_GoalReached(edict_t* character);
void EP_CharacterDied(edict_t* character);
void EP_HelpText(edict_t* player, int step);
// A module start: the help pages' marks as loaded, the story data read afresh.
void EP_StartModule();
// The hiring and orders dialogue with a friendly character (key words key1, key2, key3).
void Player_OrderCharacter(edict_t* player, edict_t* character, const char* word);
// The activate key's order to the followers: a target for the move-out, or the specialists' job.
void Player_OrderFollowersAt(edict_t* player);
// The episode's spawn functions.
void misc_jaxmere_radio(edict_t* ent);
void misc_jaxmere_ambush(edict_t* ent);
void misc_jaxmere_radio_repeater(edict_t* ent);
void misc_jaxmere_afraid(edict_t* ent);
void misc_zv_afraid(edict_t* ent);
void misc_wx_afraid(edict_t* ent);
void misc_zelkirk_afraid(edict_t* ent);
void misc_stavlin_afraid(edict_t* ent);
void misc_kf_afraid(edict_t* ent);
void ai_zv_deaddorvel(edict_t* ent);
void ai_zv_fuseblown1(edict_t* ent);
void ai_zv_fuseblown2(edict_t* ent);
void ai_wx_snorvo(edict_t* ent);
void ai_wx_vortle_boundry(edict_t* ent);
void ai_wx_oilcan(edict_t* ent);
void ep_jaxmere_flag(edict_t* ent);
void ai_gristan_notinoffice(edict_t* ent);
void ai_kf_fuseblown(edict_t* ent);
void ai_kf_valvehandle(edict_t* ent);
void ai_kf_mo_boundry(edict_t* ent);
void gw_initiation_brush(edict_t* ent);
void gw_initiation_observer(edict_t* ent);
int EP_MotorcycleBattery(edict_t* player, edict_t* trigger);
void NAV_DebugLine(const vec3_t start, const vec3_t end);

// What the small creatures, the props and the cut-scenes use of the characters: a step along a
// yaw (1 when the entity moved; a pushable prop carried over an edge falls) and the live
// character of a name (null, with a log line, when there is none).
int AI_MoveByYaw(edict_t* ent, float yaw, float distance);
edict_t* EP_GetCharacter(const char* name);

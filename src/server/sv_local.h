// Server records shared by the files of src/server: the per-map level, the lasting game state,
// the client slots, the game module binding and the world's area tree.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "common/map_timing.h"
#include "common/files.h"
#include "common/msg.h"
#include "common/net.h"
#include "common/net_chan.h"
#include "shared/byteorder.h"
#include "shared/collision.h"
#include "shared/game_api.h"
#include "shared/protocol.h"
#include "shared/state.h"
#include "server/server.h"
#include "common/ragdoll.h"

// ---------------------------------------------------------------------------------------
// Limits of a level

constexpr int SV_LAYOUT_CHARS = 22 * MAX_CS_CHARS;  // room of the status-bar layout, which runs on over the next 21
constexpr int SV_BOUNDS_PARTS = 8;     // object-bounds items per model


// ---------------------------------------------------------------------------------------
// Level, game and client records

enum sv_client_state_t : int { SVCL_FREE = 0, SVCL_ZOMBIE, SVCL_CONNECTED, SVCL_SPAWNED };

struct sv_bounds_record_t {
    int items[SV_BOUNDS_PARTS];
};

struct sv_level_t {
    int state;             // sv_run_state_t
    int attract_loop;
    int load_game;
    uint32_t time;         // level time in ms
    int frame_num;
    char name[MAX_QPATH];
    cmodel_t** models;     // [1] the world, [2..] inline brush models
    char* configstrings;   // limits.cs_total x MAX_CS_CHARS
    ent_state_t* baselines;
    szbuf_t multicast;
    byte* multicast_buf;
    FILE* demo_file;
    char* bounds_names;    // bounds_capacity x MAX_CS_CHARS
    sv_bounds_record_t* bounds;
    int bounds_capacity;
    int bounds_count;
    char* offers;          // limits.max_images x MAX_CS_CHARS
    int offer_count;
    int extended;
    server_caps_t limits;   // configstring layout and limits of this map (classic or extended)
};

// ---------------------------------------------------------------------------------------
// Client frames

constexpr int SV_FRAME_RING = 16;       // frames kept per client; the slot is frame number % 16
constexpr int SV_DELTA_MAX_AGE = 13;    // an older base may already be overwritten
constexpr int SV_AREA_BYTES = 32;       // area bits one frame carries: 256 areas

// How one client sees a stored state (bits of sv_frame_entity_t::view).
enum : int {
    SV_VIEW_UNSOLID = 1,   // the player's own missile: the client predicts through it
    SV_VIEW_HIDDEN = 2,    // the player being followed: seen from inside
};

// One entity of a client frame. The state itself is kept once in the server's state store and
// shared by every frame that holds it unchanged.
struct sv_frame_entity_t {
    int number;
    int view;               // SV_VIEW_* bits
    int64_t state;          // running index into the state store
};

struct sv_client_frame_t {
    int area_bytes;
    byte area_bits[SV_AREA_BYTES];
    playerinfo_t ps;
    int entity_count;
    int64_t first_entity;   // running index into svs.client_entities
    int64_t oldest_state;   // the oldest stored state the entities refer to
    int sent_time;          // svs.real_time when built
    int origin32[3];        // eighths
    int velocity32[3];
    int frame_num;          // the server frame this slot holds; -1 none (a stale slot is no base)
    uint64_t list_id;       // nonzero: the entities are exactly the shared list of this number
};

constexpr int SV_DATAGRAM_MARKS = 1024;   // whole unreliable messages one client's datagram holds

struct sv_client_t {
    int state;
    char userinfo[MAX_INFO_STRING];
    int last_frame;
    movecmd_t last_command;
    int command_msec;
    int frame_latency[16];
    int ping;
    int message_size[10];
    int rate;
    int version;
    int suppress_count;
    edict_t* entity;
    char name[32];
    int message_level;
    szbuf_t datagram;
    byte* datagram_buf;
    int datagram_ends[SV_DATAGRAM_MARKS];   // where each whole message of the datagram ends
    int datagram_count;
    byte* waiting_layout;   // a reliable layout that found no room, sent when there is; null none
    int waiting_layout_size;
    byte* backlog;          // whole reliable messages waiting for room: a 16-bit length, the bytes
    int backlog_size;
    int protocol;
    sv_client_frame_t frames[SV_FRAME_RING];
    byte* download;
    int download_size;
    int download_offset;
    int download_id;        // transfer id of a chunked download
    int last_message;
    int last_connect;
    int challenge;
    netchan_t channel;
    int snap_nearest;
    int vote_capable;
    int extended_request;
    int vote_maplist_pos;
    int upgrade_noticed;    // the upgrade notice was printed to this client
};

// What binding the game module left behind.
struct sv_binding_t {
    int extended;
    int client_ext_offset;
    set_level_mode_fn set_level_mode;
    check_saved_files_fn check_saved;   // null when the module offers no savegame check
    extlimits_t limits;
    int features;
};

// A challenge handed to a connecting address.
struct sv_challenge_t {
    net_address_t address;
    int challenge;
    int time;   // network clock, ms
};
constexpr int SV_MAX_CHALLENGES = 1024;
constexpr int SV_CHALLENGE_LIFETIME_MS = 60000;   // an unused challenge is refused after this

struct sv_persistent_t {
    int initialised;
    int real_time;
    char map_command[128];
    int spawn_count;
    sv_client_t* clients;
    int client_count;      // slots allocated at game start
    int client_entity_count;
    int64_t next_client_entity;   // running: never wraps within a server's life
    sv_frame_entity_t* client_entities;
    int last_heartbeat;
    FILE* demo_file;
    szbuf_t demo_multicast;                   // every multicast since the last demo frame
    byte demo_multicast_buf[MAX_PACKETLEN];
    sv_binding_t game;
    sv_challenge_t challenges[SV_MAX_CHALLENGES];
};

constexpr int SV_MAX_MASTERS = 8;
constexpr int SV_HEARTBEAT_MS = 300000;

extern sv_level_t sv;
extern sv_persistent_t svs;
extern net_address_t sv_masters[SV_MAX_MASTERS];
extern gameapi_export_t* ge;   // the bound module's entries; null while unbound

// Game feature bits the server understands.
enum : int {
    GAMEFEAT_POV = 0x001,
    GAMEFEAT_ALL_DISCONNECTS = 0x008,
    GAMEFEAT_TEAM = 0x100,
    GAMEFEAT_NO_ENTITIES = 0x200,
    GAMEFEAT_SUPPORTED = 0x309,
};

// Cvars the server reads every frame.
extern cvar_t* sv_paused;
extern cvar_t* sv_timeout;
extern cvar_t* sv_zombietime;
extern cvar_t* sv_showclamp;
extern cvar_t* sv_timedemo;
extern cvar_t* sv_maxclients;
extern cvar_t* sv_public;
extern cvar_t* sv_uptime;
extern cvar_t* sv_g_idle;
extern cvar_t* sv_allow_download;
extern cvar_t* sv_noreload;
extern cvar_t* sv_dvx_force;

// The ragdoll plug-in's hook table when one is loaded, else null.
inline const ragdoll_plugin_api_t* SV_Ragdoll() { return Com_RagdollPlugin(); }

// ---------------------------------------------------------------------------------------
// sv_main.cpp: frame, clients, shutdown

int SV_MaxClients();   // number of allocated slots (0 before a game starts)
void SV_StepGame();
void SV_ReadPackets();
constexpr int SV_READ_LIMIT = 8192;   // packets read in one frame at most
extern int sv_read_limit;             // SV_READ_LIMIT; tests lower it
extern bool sv_read_by_slots;         // find a packet's sender by walking the slots (the benchmark's reference)
void SV_ApplyUserinfo(sv_client_t* client);
// Writes the sender's real address as the userinfo's "ip" (the game's filter and kickban read
// it, so the peer never chooses it); false when the userinfo has no room for it.
bool SV_StampAddress(char* userinfo, const net_address_t& from);
void SV_RemoveClient(sv_client_t* client);
const char* SV_FormatUptime();
const char* SV_BuildStatusText();
void SV_SendHeartbeat();
void SV_SendShutdownMessage(const char* message, bool reconnect);

// Waiting for a packet on the server socket; the dedicated frame sleeps here. Tests replace it
// to keep the clock in their hands.
using sv_wait_fn = void (*)(int ms);
extern sv_wait_fn sv_wait_for_packet;
// Wall-clock seconds for the uptime; tests replace it.
using sv_wallclock_fn = long long (*)();
extern sv_wallclock_fn sv_wallclock;
extern long long sv_start_time;

// ---------------------------------------------------------------------------------------
// sv_ccmds.cpp: operator commands (kick, status, demos, moveall and the rest)

void SV_AddOperatorCommands();

// ---------------------------------------------------------------------------------------
// sv_save.cpp: savegame slots, the server and level files, "save" and "load"

std::vector<byte> SV_BuildServerFile(bool autosave);
const char* SV_CheckServerFile(const std::vector<byte>& bytes);   // null when sound, else why not
// Checks every file of a slot as a load would read it: empty when sound, else the error.
std::string SV_CheckSaveSlot(const char* slot);
void SV_ApplyServerFileCvars(const std::vector<byte>& bytes);
void SV_WriteServerFile(bool autosave);
std::vector<byte> SV_BuildLevelFile();
void SV_WriteLevelFile();
void SV_WipeSaveGame(const char* slot);
void SV_CopySaveGame(const char* from, const char* to);
void SV_AddSaveCommands();   // save, load, map, gamemap, demomap
void SV_ConfigstringsToClassic(byte* classic, const byte* extended, const server_caps_t& caps);
void SV_ConfigstringsFromClassic(byte* extended, const byte* classic, const server_caps_t& caps);
std::string SV_ParseLevelFile(const std::vector<byte>& bytes, const server_caps_t& caps, bool extended,
                              std::vector<byte>& table, std::vector<byte>& portals);
void SV_ReadLevelFile();
void SV_ReloadSavedLevel();   // the spawn step that brings back a level left earlier
void SV_AutosaveGame();

// ---------------------------------------------------------------------------------------
// sv_ents.cpp: client frames, their deltas and the server demo frame

void SV_FatPVS(const vec3_t point);
const byte* SV_FatRow();   // the row SV_FatPVS built
// Builds the client's frame for sv.frame_num: what it sees, appended to the frame ring.
void SV_CollectVisibleEntities(sv_client_t* client);
// Entity states are compared with the stored ones once per pass: whoever lets the game change
// them between the frames of one pass starts a new pass.
void SV_NewFramePass();
// While on, clients of one pass share the work that comes out the same for them: one walk over
// the entities per place they see from (area, cluster, fat row) and one record per change of an
// entity between two stored states. Only the frame's send, which lets nothing change the
// entities, turns it on.
void SV_ShareAmongClients(bool on);
// Entity `index` of a frame as its client holds it.
ent_state_t SV_FrameEntity(const sv_client_frame_t& frame, int index);
// Appends a copy of `state` to the frame ring, as the next entity of the frame built last.
void SV_AppendFrameEntity(const ent_state_t& state);
// Whether every state the frame refers to is still in the store.
bool SV_FrameStatesKept(const sv_client_frame_t& frame);
// Without a base every field is compared with zero. The message's protocol picks the widths.
void SV_WritePlayerInfoDelta(const sv_client_frame_t* from, const sv_client_frame_t* to, szbuf_t* msg);
// A message cut short rewrites `to` to what the client rebuilds from it.
void SV_WritePacketEntities(const sv_client_frame_t* from, sv_client_frame_t* to, szbuf_t* msg, int version);
void SV_WriteDemoFrame();
void SV_FreeFrameBuffers();
// The player's no-entities word, meaningful when the module declared GAMEFEAT_NO_ENTITIES.
int SV_NoEntitiesFlag(const game_client_t* client);

// ---------------------------------------------------------------------------------------
// sv_send.cpp: prints, multicast, frames within each client's rate, demo playback

void SV_ClientPrint(sv_client_t* client, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void PF_PrintToAll(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SV_Multicast(const vec3_t origin, int kind);
void SV_SendFrameToClient(sv_client_t* client);
// One whole unreliable message for the client's next frame; without room it is left out whole.
void SV_DatagramAppend(sv_client_t* client, const szbuf_t* message);
void SV_DatagramClear(sv_client_t* client);
constexpr int SV_LAYOUT_RESERVE = 100;   // a layout never takes the last bytes of a reliable message
// A reliable layout (svc_layout and its text) for the client: into its reliable message when it
// leaves the reserve free, else it waits for the next frame with room; the newest one wins.
void SV_ReliableLayout(sv_client_t* client, const szbuf_t* message);
void SV_DropWaitingLayout(sv_client_t* client);
constexpr int SV_BACKLOG_LIMIT = 65536;   // reliable bytes that may wait; past them the client overflows
// One whole reliable message (a print, a reliable multicast or unicast): into the reliable
// message when it fits and nothing waits before it, else it waits in order for later frames.
void SV_ReliableAppend(sv_client_t* client, const void* data, int length);
void SV_DropBacklog(sv_client_t* client);
// A stuffed command line as one whole reliable message.
void SV_ReliableText(sv_client_t* client, const char* text);
// A reply to a client command (sign-on pieces, download records), built whole and then handed
// to SV_ReliableAppend, so that it keeps its place behind the messages already waiting.
// `shared` is what the reliable message already holds for the reply to share when nothing
// waits: sign-on budgets count it as they count the reply's own bytes.
struct sv_reply_t {
    explicit sv_reply_t(const sv_client_t* client);
    sv_reply_t(const sv_reply_t&) = delete;
    sv_reply_t& operator=(const sv_reply_t&) = delete;
    szbuf_t msg;
    int shared;
    std::unique_ptr<byte[]> storage;
};
void SV_SendReply(sv_client_t* client, sv_reply_t* reply);
void SV_SendClientMessages();
// Sends the reliable answers waiting for clients still signing on (between frames).
void SV_SendSignOnReplies();
void SV_ResetDemoMulticast();   // empties the recorded multicasts (a server demo starts)
void SV_ResetDemoSeek();
void SV_DemoSeek(int delta, bool rewind);
// Installed by the layer above: with a packet, the client parses it to catch up while a demo
// seeks back; with none, it forgets its sounds and effects. Null: seeking only moves the file.
using sv_demo_seek_fn = void (*)(const byte* packet, int length);
extern sv_demo_seek_fn sv_demo_seek_hook;
// Whether the local client is in the game; null (no local client) counts as yes.
using sv_client_active_fn = bool (*)();
extern sv_client_active_fn sv_local_client_active;

// ---------------------------------------------------------------------------------------
// sv_user.cpp: client messages and the client command table

// The sign-on and connection commands a client may send; download and vote rows join here.
struct sv_client_command_t {
    const char* name;
    void (*handler)();
};
extern const sv_client_command_t sv_client_commands[];   // ends with a null name

void SV_ReadClientMessage(sv_client_t* client, szbuf_t* msg);
void SV_New_f();
void SV_RunMoveCommand(sv_client_t* client, movecmd_t* command);
void SV_ExecuteClientCommand(const char* text);
void SV_GoToNextServer();
void SV_SendVoteConfig(sv_client_t* client);
// The server's one current client: whose message is being read or whose command runs (its
// player is sv_client->entity). The client commands and the movement imports act on it.
extern sv_client_t* sv_client;
void SV_MovePlayer(move_context_t* context);
void SV_MovePlayerExtended(move_context_t* context, int32_t* origin32, int32_t* velocity32);
// Hooks the layers above or later server pieces install; null does nothing.
using sv_activate_fn = void (*)(bool down);           // the local activate button
using sv_vote_command_fn = bool (*)(sv_client_t*);    // true when voting took the command
using sv_configstring_pointer_fn = int (*)();         // locates the table for the local client
extern sv_activate_fn sv_activate_hook;
extern sv_vote_command_fn sv_vote_command_hook;
extern sv_configstring_pointer_fn sv_configstring_pointer;

// ---------------------------------------------------------------------------------------
// sv_download.cpp: the download commands

// A download request as read from the split command line.
struct sv_download_request_t {
    char name[MAX_QPATH];   // empty when the requested name was too long
    long long offset;       // bytes, never negative; not yet checked against the file
    int id;                 // transfer id of the chunked form
};
// Reads "download name [offset]" or, chunked, "download5 name id [kb]".
void SV_ParseDownloadRequest(bool chunked, sv_download_request_t* out);
// True when the name may be sent: plain characters, an allowed folder (with its switch on)
// and extension, no "..", nothing at the top of the game folder.
bool SV_DownloadNameAllowed(const char* name);
void SV_Download_f();
void SV_NextDl_f();
void SV_Download5_f();
void SV_NextDl2_f();
void SV_OldDownload_f();

// ---------------------------------------------------------------------------------------
// sv_vote.cpp: voting

enum : int { SV_VOTE_MAP = 1, SV_VOTE_KICK = 2, SV_VOTE_RESTART = 3, SV_VOTE_SERVER = 4 };

struct sv_vote_state_t {
    int active;
    int kind;                  // SV_VOTE_*
    char argument[64];         // map, kicked player's name, current map or server address
    char description[160];     // what players are shown
    int caller;
    int kick_target;           // slot, -1 otherwise
    int start_time;            // svs.real_time, ms
    int duration;              // ms
    int ballots[256];          // vote_choice_t per slot
    int last_voters, last_spectators;
    int move_pending;          // a passed server move waits
    int move_time;
    char move_address[64];
    char move_description[160];
};
extern sv_vote_state_t sv_vote;

struct vote_ballot_t;
struct vote_tally_t;
// True when the client took the command (ballots, vote calls); the game gets the rest.
bool SV_VoteClientCommand(sv_client_t* client);
void SV_PrivateCommand_f();
void SV_CallVote(sv_client_t* client, int kind, const char* argument, const char* display);
void SV_CastVote(sv_client_t* client, int ballot);
void SV_CheckVote();
void SV_ExecuteVote();
void SV_RunVote();   // once per server frame
void SV_LoadVoteMapList();
void SV_ResetVotes();   // at shutdown: no vote, pending move or map list outlives its server
int SV_VoteMapCount();
void SV_AddVoteMap(const char* name);
bool SV_IsVoteMapName(const char* name);
void SV_SendVoteMapList(sv_client_t* client);
void SV_SendVoteStatus(int kind, const vote_tally_t* tally);
bool SV_VoteIsSpectator(const sv_client_t* client);
int SV_VoteFillBallots(vote_ballot_t* out, int count);
int SV_VoteFindClient(const char* text);   // slot or -1
void SV_VoteJoinArgs(int first, char* out);   // out holds 64 characters

// ---------------------------------------------------------------------------------------
// sv_spawn.cpp: new game, map change, spawn, protocol choice, configstrings

void SV_BeginGame();
void SV_ChangeMap(bool attract_loop, const char* levelstring, bool load_game);
void SV_SpawnServer(const char* map, const char* spawnpoint, int state, bool attract_loop, bool load_game);
int SV_ChooseProtocol(int state, const char** reason);
void SV_AllocLevelBuffers(bool extended);
void SV_FreeLevelBuffers();
int SV_FindIndex(int base, int size);
int SV_FindOrAddModel(const char* name);
int SV_FindOrAddSound(const char* name);
int SV_FindOrAddImage(const char* name);
int PF_FindOrAddSkin(int model, const char* skin);
char* SV_Configstring(int index);   // null outside the level's table
// True when a map, level or game name is safe to put in a command or a path.
bool SV_ValidName(const char* name);

extern bool sv_promote;   // a section ran full during a promotable spawn

// Map-load timing record read by the client's level preparation.
extern sv_map_timing_t& sv_map_timing;   // the record in common the client reads
const char* SV_RunStateText(int state);

// ---------------------------------------------------------------------------------------
// sv_game.cpp: game module binding

void* Sys_GetGameAPI();
void Sys_UnloadingGame();
void SV_CloseRetiredModule();   // closes a released module file once no frame of it can run
void SV_LoadGameModule();
void SV_ShutdownGameModule();
extern gameapi_import_t sv_import;
// Folder the game module is loaded from; empty means the program's own folder. Tests point it
// at the modules they build. Like the program's folder it may be as long as the platform allows.
extern char sv_module_dir[PATH_MAX];

// ---------------------------------------------------------------------------------------
// sv_services.cpp: engine services of the import table

int SV_EntityNumber(const edict_t* ent);
edict_t* SV_EntityAt(int number);
int PF_PointsVisible(const vec3_t p1, const vec3_t p2);
int PF_PointsAudible(const vec3_t p1, const vec3_t p2);
void PF_SetConfigstring(int index, const char* text);
void PF_setmodel(edict_t* ent, const char* name);
void PF_SendToClient(edict_t* ent, int reliable);
void PF_MsgByte(int value);
void PF_MsgShort(int value);
void PF_MsgLong(int value);
void PF_MsgFloat(float value);
void PF_MsgString(const char* text);
void PF_MsgPosition(const vec3_t position);
void PF_MsgDirection(const vec3_t direction);
void PF_MsgAngle(float angle);
void MDX_ClearObjectBounds();
void MDX_GetObjectBounds(const char* name, mdxpart_t* part);
void SV_FillImportTable(gameapi_import_t* table);

// ---------------------------------------------------------------------------------------
// sv_world.cpp: area tree, entity links, box queries, point contents, traces

constexpr int SV_AREA_NODES = 256;

void SV_ClearWorld();
void SV_LinkIntoWorld(edict_t* ent);
void SV_UnlinkFromWorld(edict_t* ent);
int SV_EdictsInBox(const vec3_t mins, const vec3_t maxs, edict_t** list, int capacity, int kind);
int SV_PointContents(const vec3_t point);
trace_result_t SV_TraceBox(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* passedict, int contentmask);
// Engine-wide: while set, point contents also look inside non-brush entities.
extern bool sv_entity_contents;

// ---------------------------------------------------------------------------------------
// sv_oob.cpp: connectionless packets, the connect handshake and the remote console

// Answers the connectionless packet in packet (its four 0xFF bytes first) from sender.
void SV_HandleOutOfBand(net_address_t sender, const szbuf_t* packet);
// True when the second word of the packet being handled is the remote-console password.
bool SV_RconPasswordValid();

// ---------------------------------------------------------------------------------------
// sv_ratelimit.cpp: reply limits for unverified senders

constexpr int SV_REPLY_HOST_BURST = 20;   // replies one host may get at once
constexpr int SV_REPLY_HOST_RATE = 10;    // and then per second
constexpr int SV_REPLY_ALL_BURST = 400;   // replies to everyone at once
constexpr int SV_REPLY_ALL_RATE = 200;    // and then per second
constexpr int SV_REPLY_HOSTS = 256;       // hosts remembered

struct sv_bucket_t {
    bool started;
    int milli_tokens;   // thousandths of a reply
    int last;           // network clock, ms
};

struct sv_reply_limit_t {
    struct host_t {
        bool used;
        net_address_t address;
        int last_seen;
        sv_bucket_t bucket;
        int refused;   // refused since the last summary
    } hosts[SV_REPLY_HOSTS];
    sv_bucket_t all;
    int refused_forgotten;   // refused for hosts no longer remembered
    int last_summary;        // network clock, ms
};

extern sv_reply_limit_t sv_oob_replies;     // the game port's connectionless answers
extern sv_reply_limit_t sv_query_replies;   // the query port's packets
// Takes one reply from the host's bucket and the overall one; false when either is empty.
bool SV_AllowReply(sv_reply_limit_t* limit, net_address_t to);
void SV_ResetReplyLimits();

// Lines about bad connectionless packets: a few per sender, then a count of what was held back,
// so that a flood of junk cannot fill the log.
constexpr int SV_BADPACKET_HOST_BURST = 5;      // lines about one host at once
constexpr int SV_BADPACKET_HOST_RATE = 1;       // and then per second
constexpr int SV_BADPACKET_ALL_BURST = 40;      // lines about everyone at once
constexpr int SV_BADPACKET_ALL_RATE = 10;       // and then per second
constexpr int SV_BADPACKET_SUMMARY_MS = 10000;  // how often the held-back lines are counted out
extern sv_reply_limit_t sv_bad_packet_lines;
// True when the line about this sender's bad packet may be printed; else it is counted.
bool SV_AllowBadPacketLine(net_address_t from);
// Prints, at most once per summary period, how many lines each sender had held back.
void SV_SummariseBadPackets();

// ---------------------------------------------------------------------------------------
// sv_query.cpp: the master-server query layer on its own port

constexpr int SV_MASTER_PORT = 27900;   // the master server's UDP port unless sv_master names one

// Opens the query socket on port (bound to bind_address) and the master socket; 1 on success.
int SV_QueryInit(int port, const char* bind_address);
void SV_QueryPoll();
void SV_QueryClose();
// Answers one query text from a querier.
void SV_QueryDispatch(const char* query, const struct sockaddr_in& from, unsigned from_length);
// The value after "\\key\\" in a query (cut to 255 characters); false when the key is absent.
bool SV_QueryValue(const char* query, const char* key, char* value);
// The secure challenge answer (OOB_SECURE_ANSWER_CHARS); 0 for a challenge over 128 characters.
int SV_QueryChallengeAnswer(const char* challenge, char* answer);
void SV_QueryBasic(std::string& out);
void SV_QueryInfo(std::string& out);
void SV_QueryRules(std::string& out);
void SV_QueryPlayers(std::string& out);
// The master's address from sv_master; false when it has none or it cannot be resolved.
bool SV_QueryMasterAddress(struct sockaddr_in* out, std::string* host_text);
int SV_QueryPort();          // 0 while the layer is closed
void SV_QueryHeartbeatNow(); // a heartbeat goes out at the next poll

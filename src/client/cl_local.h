// The client's own record and the values its parts share: the connection record with its
// state and key destination, the frame's clock values, and the calls between the client's
// files. Only the client's files include this.
#pragma once

#include <vector>

#include "client/client.h"
#include "common/common.h"
#include "common/msg.h"
#include "common/net.h"
#include "common/net_chan.h"
#include "shared/collision.h"
#include "shared/state.h"

// Who receives key events.
enum key_dest_t : int {
    KEY_GAME = 0,
    KEY_CONSOLE = 1,
    KEY_MESSAGE = 2,   // the chat line
    KEY_MENU = 3,
};

// The game's master server for the server list; this build names none, so no query is made
// until the player sets cl_master.
constexpr const char* CL_MASTER_DEFAULT = "";
constexpr int CL_MAX_GAMEDIR = 64;   // the start-up game folder, terminator included

// The client's connection record: one instance, lives for the whole program. The connection
// code adds its own fields here.
struct cl_connection_t {
    int state;       // cl_state_t
    int key_dest;    // key_dest_t
    int realtime;    // ms, the engine clock at the last client frame
    float frametime; // seconds of the frame being run, at most 0.2
    int framecount;

    // Frame pacing.
    int pending_ms;              // msec of engine frames not yet consumed by a client frame
    double pending_precise_ms;   // the same, summed from the loop's precise frame intervals
    // Asynchronous moves: the screen runs at r_maxfps, moves go out at their own rate.
    int move_time;               // ms gathered toward the next move
    float move_carry;            // ms by which the last move interval ran over, carried on
    int last_sent_snapshot;      // the server frame current when the last move went out
    int move_early;              // this frame's move went out early, only for a press of attack

    char startup_gamedir[CL_MAX_GAMEDIR];   // the game cvar when the client started
    int folder_switched;   // a server switched the game folder; the bindings were saved first
    int config_allowed;    // set at the end of start-up: the configuration may be written
    int headless;          // no window, renderer or sound device; commands from standard input

    // The connection.
    char servername[128];
    float connect_time;             // ms of the real-time clock; -99999: send at once; 0 idle
    int attempts;
    double first_attempt_time;      // log seconds
    double connected_time;
    int reconnecting;
    int challenge;
    int pelport;
    netchan_t netchan;
    int timeout_count;
    bool version_armed;
    int version_time;
    net_address_t version_address;
    int differs_seen;
    int redownload_tried;           // the automatic redownload was queued once for this server
    int protocol;                   // PROTOCOL_LEGACY or PROTOCOL_DVX, from the server data
    int last_reliable_ack;          // incoming reliable sequence at the last empty packet
    // Private-command values (reset on connect and disconnect).
    int server_rate;
    int update_rate;
    int frame_ms;
    int last_update_sent;
    int round_nearest;
    int download_cap;
    int last_chunk_early;
    char ragdoll_tuning[64];
    int cpacket_notice_armed;
    int in_cpacket;
    // Demo recording: a file is open; and its packets wait for the first full frame.
    int demo_recording;
    int demo_waiting;
};

extern cl_connection_t cls;

// The client's clock of the level (advanced by each client frame).
extern int cl_time;

// Read from the frame and the player state once the connection code keeps them: whether the
// layout shows the inventory (ESC then puts it away), and the own player's name while active.
bool CL_LayoutShowsInventory();
const char* CL_OwnPlayerName();

// Whether the client frame waits for more pending time before it runs (downloads aside).
bool CL_FrameWaits(int pending_ms, bool loop_precise);

// The configuration writer: dvx_config.cfg through a temporary file, keeping a .bak.
void CL_SaveConfig();

// ---------------------------------------------------------------------------------------
// Connection, server messages, frames and moves

constexpr int CL_DEFAULT_PORT = 31510;
constexpr int CMD_BACKUP = 64;   // move commands kept, indexed by outgoing sequence
constexpr int CL_FRAME_RING = 16;
constexpr int CL_LAYOUT_CHARS = 16384;
constexpr int CL_INVENTORY_ITEMS = 256;
constexpr const char* CL_VERSION_TEXT = "0.4.21";

struct cl_frame_t {
    int valid;
    int serverframe;
    int servertime;
    int deltaframe;
    byte areabits[32];
    playerinfo_t playerinfo;
    int num_entities;
    unsigned parse_entities;   // running index of the first entity in the ring
    int origin32[3];      // eighths of a unit
    int velocity32[3];
};

struct cl_entity_t {
    ent_state_t baseline;
    ent_state_t current;
    ent_state_t prev;
    int serverframe;      // last updated; -99 restarts interpolation
    int trailcount;
    vec3_t lerp_origin;
    int fly_timer;          // client ms at which the entity's fly swarm ends
    int puff_serverframe;   // the frame of its last smoke puffs
    vec3_t puff_origin;
};

struct cl_lightsource_t {
    vec3_t origin;
    vec3_t color;
    float radius;
    byte style;
};

struct cl_lightstyle_t {
    int length;
    float value[64];
};

struct cl_lightflare_t {
    byte flags;
    byte color;
    vec3_t origin;
    float size;
};

struct cl_level_t {
    bool has_caps = false;
    server_caps_t caps{};          // the limits in force (classic when none were announced)
    std::vector<char> configstrings;   // cs_total slots of MAX_CS_CHARS
    std::vector<cl_entity_t> entities;
    std::vector<cl_lightsource_t> lightsources;
    int num_lightsources = 0;
    std::vector<cl_lightflare_t> flares;
    int num_flares = 0;
    cl_lightstyle_t lightstyles[CS_LIGHTSTYLES_COUNT] = {};
    cl_frame_t frame{};
    cl_frame_t frames[CL_FRAME_RING] = {};
    int suppress_count = 0;
    int servercount = 0;
    int attractloop = 0;
    int playernum = 0;
    char gamedir[64] = {};
    char levelname[64] = {};
    bool sound_ready = false;
    int frame_ms_seen = 0;
    char layout[CL_LAYOUT_CHARS] = {};
    short inventory[CL_INVENTORY_ITEMS] = {};
    movecmd_t cmds[CMD_BACKUP] = {};
    int cmd_time[CMD_BACKUP] = {};
    movecmd_t cmd{};
    vec3_t viewangles = {};
    vec3_t predicted_origin = {};
    vec3_t predicted_angles = {};

    // Prediction (cl_pred.cpp): where each sent command left the player, by sequence & 63,
    // in eighths at full precision and clamped to 16 bits.
    int predicted_origins32[CMD_BACKUP][3] = {};
    short predicted_origins16[CMD_BACKUP][3] = {};
    vec3_t prediction_error = {};   // units; the view decays it
    float predicted_step = 0;       // units of the last step up
    int step_time = 0;              // real time of that step, ms
    int inprogress_ms = 0;          // a command being accumulated between packets (0: none)
    int inprogress_mode = 0;        // the client frame accumulates commands between packets
    float clock_correction = 0;     // ms, -1..1
    int last_step_checked = 0;      // sequences whose step was looked at already
    int last_inprogress_step = 0;
    vec3_t body_angles = {};        // ground tilt of the low-gravity and thrust moves
};

struct cl_parse_entities_t {
    std::vector<ent_state_t> ring;
    int mask = 0;
    unsigned count = 0;   // records ever stored (wraps; only differences and the mask matter)
};

extern cl_level_t cl;
extern cl_parse_entities_t cl_parse_entities;
// The cl_shownet level, looked up by name: the parser also runs before the client starts.
float CL_ShowNet();
extern cvar_t* cl_timeout;
extern cvar_t* cl_nodelta;

// Limits in force.
inline int CL_MaxEntities() { return cl.caps.max_entities > 0 ? cl.caps.max_entities : MAX_EDICTS_LEGACY; }
inline int CL_ConfigTotal() { return cl.caps.cs_total > 0 ? cl.caps.cs_total : 3104; }
char* CL_ConfigString(int index);

// Connection (cl_connect.cpp)
void CL_ConnectStartup();
// Forgets the cvars the connection and input code looked up (the client shuts down; the
// core may restart under it and free them).
void CL_ConnectShutdown();
void CL_LagTraceStartup();
void CL_LagTraceShutdown();   // the same for the lag trace's cvar
void CL_PrecacheStartup();   // cl_precache.cpp
void CL_SendConnectPacket();
void CL_RetryConnect();
void CL_HandleOutOfBand(net_address_t from);
void CL_ReceivePackets();
// Reads and handles the packets waiting on the client socket, without the time-out count.
void CL_ReadPackets();
void CL_EndConnection();
void CL_ResetState();
void CL_EnsureParseEntities(const server_caps_t* caps);
void CL_ResetDownloadState();
void CL_DrawDownloadBar(int bottom, int line_width, int char_width);   // cl_download.cpp
void CL_AddReliableCommand(const char* text);

// Server messages (cl_parse.cpp)
void CL_ProcessPacket(szbuf_t* msg);
void CL_ParseServerMessage(szbuf_t* msg);
void CL_ReadServerData(szbuf_t* msg);
void CL_ReadConfigString(szbuf_t* msg, const char* text, int index);

// Frames and entities (cl_ents.cpp)
void CL_ParseFrame(szbuf_t* msg);
int CL_ReadEntityHeader(szbuf_t* msg, uint32_t* bits);
void CL_ReadEntityDelta(szbuf_t* msg, const ent_state_t* from, ent_state_t* to, int number, uint32_t bits);

// Input and moves (cl_input.cpp)
void CL_InputStartup();
void CL_InputShutdown();
void CL_TransmitMoves();
// While connected, not yet active: the channel's packet when it has anything to say.
void CL_SendSignOnPacket();

// One asynchronous client frame's send decision, from its times and the state of the input.
struct move_timing_t {
    int move_time;          // ms gathered toward the next move
    float carry;            // ms of the last interval that ran over
    float move_interval;    // 1000 / cl_maxfps; 0 sends every frame
    float idle_interval;    // the server's frame interval (60 ms below 11 frames a second)
    bool idle;              // nothing to tell the server but the time
    bool new_snapshot;      // a server frame arrived since the last move
    bool attack_pressed;    // attack went down since the last move
};
struct move_decision_t {
    bool send;
    bool early;             // sent before its interval only because attack was pressed
    float interval;         // the interval in use
};
move_decision_t CL_MoveSendDecision(const move_timing_t& t);
// The interval between idle moves for a server running rate frames a second (0: not announced).
float CL_IdleMoveInterval(int server_rate);
// Whether the next move would tell the server nothing new: no button touched, no impulse, no
// mouse or controller motion pending and the view where the last move left it.
bool CL_MoveIdle();
bool CL_AttackPressed();
void CL_MakeMoveCmd(movecmd_t* cmd);

// Movement prediction (cl_pred.cpp)
void CL_PredictStartup();
// Forgets the cvars it looked up (the client shuts down; the core may restart under it).
void CL_PredictShutdown();
void CL_RunPrediction();
void CL_CheckPredictionMiss();
trace_result_t CL_TraceBox(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
int CL_ContentsAtPoint(const vec3_t point);
void CL_ClipTraceToEntities(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                            trace_result_t* trace);
int CL_RecordStepUp(int height, const move_context_t* context);
// The eye's drop below the predicted origin after a step up: the whole step at once, back to 0
// over 100 ms of real time.
float CL_StepOffset(int realtime);
// Beam traces of the flashlight: entities clipped or not, beam contents added or not.
void CL_SetTraceMode(int clip_entities, int beam_contents);
// The collision model of an inline brush model's configstring index (null when it names none).
cmodel_t* CL_InlineClip(int model_index);
// The box of a packed solid word (not 0 and not 31).
void CL_UnpackSolid(int solid, vec3_t mins, vec3_t maxs);
// A movement command from the held buttons, without taking their key times (cl_input.cpp).
void CL_PeekMoveCmd(movecmd_t* cmd);

// Private server commands and the peer-text policy (cl_private.cpp)
int CL_RunPrivateCommand(const char* line);
void CL_SetUpdateRate(int rate);
void CL_SendUpdateRate();
void CL_StuffText(const char* text);
void CL_InstallPeerPolicy();

// Sound (cl_sound.cpp): the hooks of the sound core, the level's sound table, the frame's
// listener and the parsed starts.
void CL_SoundStartup();
int CL_RegisterLevelSounds();   // the number of sounds the level names
// A sound configstring changed while the level runs: its sound is registered. False when the
// index is no sound's.
bool CL_RegisterLateSound(int configstring, const char* name);
void CL_UpdateSound();
void CL_StartParsedSound(int index, float volume, float attenuation, float offset, int entity, int channel,
                         const float* origin);

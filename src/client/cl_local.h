// The client core's own records: the connection, the level state with its configstrings and
// frames, the parsed-entity ring, the move commands, and the calls between the client's files.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"
#include "common/common.h"
#include "common/msg.h"
#include "common/net.h"
#include "common/net_chan.h"
#include "shared/state.h"

constexpr int CL_DEFAULT_PORT = 31510;
constexpr int CMD_BACKUP = 64;   // move commands kept, indexed by outgoing sequence
constexpr int CL_FRAME_RING = 16;
constexpr int CL_LAYOUT_CHARS = 16384;
constexpr int CL_INVENTORY_ITEMS = 256;
constexpr const char* CL_VERSION_TEXT = "0.4.21";

struct cl_connection_t {
    int state = CA_UNINITIALIZED;
    char servername[128] = {};
    float connect_time = 0;           // ms of the real-time clock; -99999: send at once
    int attempts = 0;
    double first_attempt_time = 0;    // log seconds
    double connected_time = 0;
    int reconnecting = 0;
    int challenge = 0;
    int pelport = 0;
    netchan_t netchan{};
    int timeout_count = 0;
    bool version_armed = false;
    int version_time = 0;
    net_address_t version_address{};
    int differs_seen = 0;
    int protocol = PROTOCOL_LEGACY;
    int real_time = 0;                // ms, the engine clock at the last client frame
    float frametime = 0;              // seconds of the frame being run
    int framecount = 0;
    int last_reliable_ack = -1;       // incoming reliable sequence at the last empty packet
    // Private-command state (reset on connect and disconnect).
    int server_rate = 0;
    int update_rate = 10;
    int frame_ms = 100;
    int last_update_sent = 0;
    int round_nearest = 0;
    int download_cap = 250;
    int last_chunk_early = 0;
    char ragdoll_tuning[64] = {};
    int cpacket_notice_armed = 1;
    int in_cpacket = 0;
};

struct cl_frame_t {
    int valid;
    int serverframe;
    int servertime;
    int deltaframe;
    byte areabits[32];
    playerinfo_t playerinfo;
    int num_entities;
    int parse_entities;   // running index of the first entity in the ring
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
    bool prepared = false;
    bool sound_ready = false;
    int time = 0;                  // client clock, ms
    int frame_ms_seen = 0;
    char layout[CL_LAYOUT_CHARS] = {};
    short inventory[CL_INVENTORY_ITEMS] = {};
    movecmd_t cmds[CMD_BACKUP] = {};
    int cmd_time[CMD_BACKUP] = {};
    movecmd_t cmd{};
    vec3_t viewangles = {};
    vec3_t predicted_origin = {};
    vec3_t predicted_angles = {};
};

struct cl_parse_entities_t {
    std::vector<ent_state_t> ring;
    int mask = 0;
    int count = 0;   // records ever stored
};

extern cl_connection_t cls;
extern cl_level_t cl;
extern cl_parse_entities_t cl_parse_entities;
extern cvar_t* cl_shownet;
extern cvar_t* cl_timeout;
extern cvar_t* cl_nodelta;

// Limits in force.
inline int CL_MaxEntities() { return cl.caps.max_entities > 0 ? cl.caps.max_entities : MAX_EDICTS_LEGACY; }
inline int CL_ConfigTotal() { return cl.caps.cs_total > 0 ? cl.caps.cs_total : 3104; }
char* CL_ConfigString(int index);

// Connection (cl_connect.cpp)
void CL_ConnectStartup();
void CL_NetFrame(int msec);
void CL_SendConnectPacket();
void CL_RetryConnect();
void CL_HandleOutOfBand(net_address_t from);
void CL_ReceivePackets();
void CL_EndConnection();
void CL_ResetState();
void CL_EnsureParseEntities(const server_caps_t* caps);
void CL_ResetDownloadState();
void CL_AddReliableCommand(const char* text);

// Server messages (cl_parse.cpp)
void CL_ProcessPacket();
void CL_ParseServerMessage();
void CL_ReadServerData();
void CL_ReadConfigString(const char* text, int index);

// Effects: the scene's parse-only readers install these; without them an effect message cannot
// be skipped and drops the connection.
struct cl_effect_readers_t {
    void (*muzzleflash)();
    void (*muzzleflash2)();
    void (*temp_entity)();
};
void CL_SetEffectReaders(const cl_effect_readers_t& readers);

// Frames and entities (cl_ents.cpp)
void CL_ParseFrame();
int CL_ReadEntityHeader(uint32_t* bits);
void CL_ReadEntityDelta(const ent_state_t* from, ent_state_t* to, int number, uint32_t bits);

// Input and moves (cl_input.cpp)
void CL_InputStartup();
void CL_TransmitMoves();
void CL_MakeMoveCmd(movecmd_t* cmd);

// Private server commands and the peer-text policy (cl_private.cpp)
int CL_RunPrivateCommand(const char* line);
void CL_SetUpdateRate(int rate);
void CL_SendUpdateRate();
void CL_StuffText(const char* text);
void CL_InstallPeerPolicy();

// Player models (cl_models.cpp)
struct cl_player_t;

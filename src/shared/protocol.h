// Protocol constants both ends of a connection and the game module share: protocol numbers,
// message type codes, stat indexes, sound-message and channel bits, temporary-entity kinds,
// fixed configstring slots and the table limits of the classic and the extended protocol.
// Each is defined here and nowhere else.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------
// Protocol numbers and message sizes

constexpr int PROTOCOL_LEGACY = 32;   // 16-bit coordinates, classic limits
constexpr int PROTOCOL_DVX = 33;      // 32-bit coordinates, extended limits, fragments

constexpr int MAX_PACKETLEN = 1400;        // the datagram buffer of every receiver
// Receivers refuse a datagram that fills their buffer (it may have been cut), so no sender
// goes past one byte less.
constexpr int MAX_SENT_PACKETLEN = MAX_PACKETLEN - 1;
constexpr int MAX_MSGLEN = 1384;           // reliable data in a standard packet (header room 16)
constexpr int MAX_NET_MESSAGE = 262144;    // the largest extended message size a peer may offer

// ---------------------------------------------------------------------------------------
// Message types

// Server-to-client message types (one byte on the wire).
enum svc_type_t : int {
    svc_bad = 0,
    svc_muzzleflash = 1,
    svc_muzzlflash2 = 2,
    svc_muzzlflash3 = 3,
    svc_temp_entity = 4,
    svc_layout = 5,
    svc_inventory = 6,
    svc_hud = 7,
    svc_nop = 8,
    svc_disconnect = 9,
    svc_reconnect = 10,
    svc_sound = 11,
    svc_print = 12,
    svc_stufftext = 13,
    svc_serverdata = 14,
    svc_configstring = 15,
    svc_spawnbaseline = 16,
    svc_centerprint = 17,
    svc_download = 18,
    svc_playerinfo = 19,
    svc_packetentities = 20,
    svc_deltapacketentities = 21,
    svc_frame = 22,
    svc_configstring_pointer = 23,
    svc_pushdownload = 24,
    svc_cpacket = 25,
    svc_xdownload = 26,
};

// Client-to-server record types (one byte at the head of each record).
enum clmsg_type_t : int {
    clmsg_bad = 0,
    clmsg_nop = 1,
    clmsg_move = 2,
    clmsg_userinfo = 3,
    clmsg_command = 4,
};

// ---------------------------------------------------------------------------------------
// Player state change bits of svc_playerinfo (uint16), in the order the fields are written

enum : int {
    PI_MOVETYPE = 0x0001,
    PI_ORIGIN = 0x0002,
    PI_VELOCITY = 0x0004,
    PI_TIMER = 0x0008,
    PI_MOVEFLAGS = 0x0010,
    PI_GRAVITY = 0x0020,
    PI_DELTAANGLES = 0x0040,
    PI_VIEWOFFSET = 0x0100,
    PI_VIEWANGLES = 0x0200,
    PI_KICKANGLES = 0x0400,
    PI_BLEND = 0x0800,
    PI_FOV = 0x1000,
    PI_GUNINDEX = 0x2000,   // always sent, with the view weapon's parts
    PI_GUNFRAME = 0x4000,   // with the gun offset and angles
    PI_RDFLAGS = 0x8000,
};

// Sub-mask bits of one view-weapon part in svc_playerinfo.
enum : int { GUNPART_MODEL = 1, GUNPART_BASE_SKIN = 2, GUNPART_SKINS = 4 };

// ---------------------------------------------------------------------------------------
// Player stats (indexes into playerinfo_t::stats, signed 16 bits each)

constexpr int MAX_STATS = 32;
enum : int {
    STAT_HEALTH = 1,    // the save check refuses a dead player
    STAT_FRAGS = 14,    // frag count, shown in status lines and the server list
    STAT_DEATHS = 22,
};
// Stats the HUD layouts and their widgets read.
enum : int {
    HUD_STAT_PICKUP_COUNT = 0,
    HUD_STAT_AMMO = 3,
    HUD_STAT_ARMOUR_HEAD = 4,
    HUD_STAT_ARMOUR_BODY = 5,
    HUD_STAT_ARMOUR_LEGS = 6,
    HUD_STAT_END_PICTURE = 9,        // 0 normal HUD, 100 stop, else the end picture fades in
    HUD_STAT_NOTEPAD = 11,           // notepad alpha x 400
    HUD_STAT_CASH = 16,              // also the frag count of the frags widget
    HUD_STAT_PICKUP_ALPHA = 17,      // x 255
    HUD_STAT_COUNTER = 18,
    HUD_STAT_ITEMS = 20,             // carried story items, a bit each
    HUD_STAT_TALK_HEAD = 21,         // also the cash in the bag
    HUD_STAT_TALK_MOOD = 22,
    HUD_STAT_TALK_HEAD_ALPHA = 23,   // x 255
    HUD_STAT_TALK_MOOD_ALPHA = 24,   // x 255
    HUD_STAT_TEAM_MODE = 25,         // non-zero: team scores; also team 0's score
    HUD_STAT_HIRED1_HEALTH = 26,     // hired characters 1 and 2, also team 1's score
    HUD_STAT_HIRED1_ORDER = 28,      // and their orders, also the team states
    HUD_STAT_HIDE_HUD = 30,
    HUD_STAT_TEAM_SCORE_BASE = 25,   // team t's score is stat base + t
    HUD_STAT_TEAM_STATE_BASE = 27,   // and its state
};

// ---------------------------------------------------------------------------------------
// Sounds

// Channel word of a sound start: the channel in the low bits, then the delivery flags.
enum : int {
    CHAN_AUTO = 0,        // any free channel of the entity
    CHAN_VOICE = 2,
    CHAN_ITEM = 3,        // pickups
    CHAN_BODY = 4,        // the entity's own body: burning, splashing
    CHAN_NO_PHS = 8,      // heard everywhere, not only where the sound can be heard
    CHAN_RELIABLE = 16,   // sent in the reliable message
};

// Header bits of svc_sound: which optional fields follow.
enum : int {
    SOUNDMSG_VOLUME = 0x01,
    SOUNDMSG_ATTENUATION = 0x02,
    SOUNDMSG_ORIGIN = 0x04,
    SOUNDMSG_ENTITY = 0x08,
    SOUNDMSG_DELAY = 0x10,
    SOUNDMSG_ADVANCE = 0x20,
    SOUNDMSG_WIDE_INDEX = 0x40,
    SOUNDMSG_WIDE_ENTITY = 0x80,
};

// ---------------------------------------------------------------------------------------
// Temporary-entity kinds (the first byte of svc_temp_entity)

enum temp_entity_t : int {
    TE_BULLET_HIT = 0,
    TE_BULLET_SPARKS = 1,
    TE_BLOOD_SPRAY = 2,
    TE_BLASTER_HIT = 3,
    TE_RAIL = 4,
    TE_IMPACT_SILENT = 5,
    TE_EXPLOSION_DEBRIS = 6,
    TE_EXPLOSION = 7,
    TE_EXPLOSION_SMALL = 8,
    TE_EXPLOSION_B = 9,
    TE_SPARK_SHOWER = 10,
    TE_IMPACT_NONE = 11,
    TE_SPLASH = 12,
    TE_BUBBLE_TRAIL = 13,
    TE_BURST_A = 14,
    TE_BURST_B = 15,
    TE_BULLET_FLESH = 16,
    TE_PARTICLE_SPRAY = 17,
    TE_BEAM = 18,
    TE_EXPLOSION_SMALL_LOUD = 19,
    TE_EXPLOSION_C = 20,
    TE_BEAM_B = 21,
    TE_GREEN_FLASH = 22,
    TE_PARTICLE_BLAST = 23,
    TE_RING_BURST = 24,
    TE_LASER_FLASH = 25,
    TE_BEAM_OFFSET = 26,
    TE_SPRAY_FLASH = 27,
    TE_SPRAY_223 = 28,
    TE_SPLASH_PARTICLES = 29,
    TE_EXPLOSION_QUIET = 30,
    TE_RISING_SPRAY = 31,
    TE_SMOKE_PUFF = 32,
    TE_SMOKE_BURST = 33,
    TE_FIRE_PUFF = 34,
    TE_RAIN = 37,
    TE_SNOW = 38,
    TE_BLOOD_MARK = 42,
    TE_DIRECTED_EFFECT = 43,
    TE_WHITE_SPOT = 44,
    TE_BIG_EXPLOSION = 45,
    TE_BIG_EXPLOSION_B = 46,
    TE_EXPLOSION_PLAIN = 47,
    TE_BULLET_HIT_FAINT = 48,
    TE_DEBRIS_ONLY = 49,
    TE_SMOKE_COLUMN = 50,
    TE_SMOKE_JET = 51,
    TE_BULLET_HIT_SILENT = 52,
    TE_PAINT_SPOT = 53,
    TE_RENDERER_HOOK = 54,
    TE_GIB_BURST = 55,
    TE_HUGE_EXPLOSION = 56,
    TE_SMOKE_PUFF_B = 58,
};

// ---------------------------------------------------------------------------------------
// Entities and configstrings

constexpr int MAX_EDICTS_LEGACY = 2048;   // entity numbers under protocol 32 stay below this
constexpr int MAX_EDICTS_DVX = 65535;     // and under protocol 33 below this
constexpr int PLAYER_MODEL_INDEX = 255;   // model index of a player model; never a model slot

// Fixed configstring slots, below the first section.
enum : int {
    CS_NAME = 0,
    CS_CDTRACK = 1,
    CS_FOGDENSITY = 2,
    CS_FOGCOLOR = 3,
    CS_FOGDENSITY2 = 4,
    CS_FOGCOLOR2 = 5,
    CS_SKY = 6,
    CS_STATUSBAR = 7,           // the layout runs on over the next 21 slots
    CS_CDTRACK_VERSION = 29,    // holds the text "121"
    CS_MAXCLIENTS = 30,
    CS_MAPCHECKSUM = 31,
    CS_SECTIONS_START = 32,     // configstrings below this are fixed slots
};
constexpr int MAX_CS_CHARS = 64;              // characters of one configstring with its NUL
constexpr int MAX_CONFIGSTRINGS_TOTAL = 65534;

// Sizes of the configstring sections that do not follow a table limit.
constexpr int CS_LIGHTSTYLES_COUNT = 256;
constexpr int CS_ITEMS_COUNT = 256;
constexpr int CS_GENERAL_COUNT = 512;

// ---------------------------------------------------------------------------------------
// Table limits: the classic values, what this engine offers at extended levels, and the most a
// peer's capability record may announce (the least it may announce is the classic value).

struct table_limits_t {
    int32_t max_entities;
    int32_t max_models;
    int32_t max_sounds;
    int32_t max_images;
    int32_t max_flares;
    int32_t max_lightsources;
    int32_t max_clients;
    int32_t max_message_size;
};

constexpr table_limits_t LIMITS_CLASSIC = {MAX_EDICTS_LEGACY, 256, 384, 256, 128, 512, 256, MAX_PACKETLEN};
constexpr table_limits_t LIMITS_EXTENDED = {16384, 4096, 4096, 4096, 4096, 16384, 256, 65536};
constexpr table_limits_t LIMITS_PEER_MAX = {65534, 16384, 16384, 16384, 16384, 32768, 1024, MAX_NET_MESSAGE};

// The configstring sections in index order: models, sounds, images, skins, light styles, items,
// player skins, light flares, light sources, general. Each section follows the one before.
constexpr int CS_SECTION_COUNT = 10;
struct cs_layout_t {
    int64_t base[CS_SECTION_COUNT];
    int64_t total;   // the end of the last section
};

// Computed in 64 bits so that limits a peer announces cannot overflow; callers range-check.
constexpr cs_layout_t CS_LayoutOf(int64_t models, int64_t sounds, int64_t images, int64_t clients,
                                  int64_t flares, int64_t lightsources)
{
    const int64_t sizes[CS_SECTION_COUNT] = {models, sounds, images, models, CS_LIGHTSTYLES_COUNT,
                                             CS_ITEMS_COUNT, clients, flares, lightsources,
                                             CS_GENERAL_COUNT};
    cs_layout_t layout{};
    int64_t at = CS_SECTIONS_START;
    for (int i = 0; i < CS_SECTION_COUNT; i++) {
        layout.base[i] = at;
        at += sizes[i];
    }
    layout.total = at;
    return layout;
}

constexpr cs_layout_t CS_LayoutOf(const table_limits_t& l)
{
    return CS_LayoutOf(l.max_models, l.max_sounds, l.max_images, l.max_clients, l.max_flares,
                       l.max_lightsources);
}

// ---------------------------------------------------------------------------------------
// Temporary-entity payloads: the fields each kind carries after its kind byte, in order
// (P position, D direction, b byte, s short, a angle). Null marks a kind no server sends.
constexpr int TE_KIND_COUNT = 59;
constexpr const char* TE_PAYLOAD_FIELDS[TE_KIND_COUNT] = {
    "PD",      "PD",      "Pb",   "PD",   "PPD",  "PD",     "PDbb",   "P",    "P",    "P",     // 0-9
    "PD",      "PD",      "bPDb", "PP",   "PD",   "PD",     "PD",     "bPDb", "sPP",  "P",     // 10-19
    "P",       "sPP",     "P",    "P",    "P",    "PP",     "sPPP",   "bPDb", "PD",   "PD",    // 20-29
    "P",       "bPDb",    "Pbb",  "Pbb",  "Pb",   nullptr,  nullptr,  "Pssss", "Psssss", nullptr,  // 30-39
    "",        "",        "PD",   "bbbPaa", "P",  "PDb",    "PDb",    "PDbb", "PD",   "PDbb",  // 40-49
    "PDbbbbb", "PPbbbb",  "PD",   "Psbbbb", "PP", "PDbbbb", "PDb",    nullptr, "Pbb",            // 50-58
};

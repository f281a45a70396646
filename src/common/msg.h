// Message encoding: primitive reads and writes on size buffers, coordinates whose width follows
// the protocol word, angles, directions, the move and entity deltas, the server capability
// record with its configstring layout, and the move checksum.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "shared/state.h"
#include "shared/vertex_normals.h"

// Writers of positions, model indices and entity deltas, and their readers, take the width of
// each field from the protocol of the buffer they work on (szbuf_t::protocol).

// The engine-wide received message: the packet loops receive into it and hand it to their
// parsers, which read only the buffer they are given. It owns storage of MAX_NET_MESSAGE
// bytes; MSG_ResetNetMessage points it back there (NET_GetPacket does so before each receive,
// since a completed fragmented message borrows a channel's buffer).
// Its protocol is the reader's to set before parsing; a reset keeps it.
extern szbuf_t net_message;
void MSG_ResetNetMessage();

constexpr int MAX_MSG_STRING = 2048;      // strings read hold at most 2047 characters

// Move delta bits.
enum : int {
    MDB_ANGLE0 = 0x01,
    MDB_ANGLE1 = 0x02,
    MDB_ANGLE2 = 0x04,
    MDB_FORWARD = 0x08,
    MDB_SIDE = 0x10,
    MDB_UP = 0x20,
    MDB_BUTTONS = 0x40,
    MDB_IMPULSE = 0x80,
};

// Entity delta change bits.
enum : uint32_t {
    EDB_ORIGIN_X = 0x1,
    EDB_ORIGIN_Y = 0x2,
    EDB_ANGLE1 = 0x4,
    EDB_ANGLE2 = 0x8,
    EDB_FRAME8 = 0x10,
    EDB_SMALL_MOVE = 0x20,
    EDB_REMOVE = 0x40,
    EDB_MORE1 = 0x80,
    EDB_NUMBER16 = 0x100,
    EDB_ORIGIN_Z = 0x200,
    EDB_ANGLE0 = 0x400,
    EDB_MODEL = 0x800,
    EDB_RENDER8 = 0x1000,
    EDB_EVENT = 0x2000,
    EDB_EFFECTS8 = 0x4000,
    EDB_MORE2 = 0x8000,
    EDB_SKIN8 = 0x10000,
    EDB_FRAME16 = 0x20000,
    EDB_RENDER16 = 0x40000,
    EDB_EFFECTS16 = 0x80000,
    EDB_SOUND16 = 0x100000,
    EDB_PART3_MODEL = 0x200000,
    EDB_MORE3 = 0x800000,
    EDB_OLD_ORIGIN = 0x1000000,
    EDB_SKIN16 = 0x2000000,
    EDB_SOUND8 = 0x4000000,
    EDB_SOLID = 0x8000000,
    EDB_PART_COUNT = 0x10000000,
    EDB_PARTS = 0x20000000,
    EDB_LIGHTS = 0x40000000,
    EDB_SHADE = 0x80000000,
};

// Server capability record (40 bytes on the wire, protocol 33 only) with the configstring
// layout its limits give. A field read past the end of the message is -1.
struct server_caps_t {
    int version;
    int coord_bits;          // 16 or 32
    int max_entities;
    int max_models;
    int max_sounds;
    int max_images;
    int max_flares;
    int max_lightsources;
    int max_clients;
    int max_message_size;
    int features;
    // Configstring section bases, in index order, and the total (end of the last section).
    int cs_models;
    int cs_sounds;
    int cs_images;
    int cs_skins;
    int cs_lightstyles;
    int cs_items;
    int cs_playerskins;
    int cs_flares;
    int cs_lights;
    int cs_general;
    int cs_total;
};
constexpr int SERVER_CAPS_WIRE_SIZE = 40;

// Limits both peers fill their record with: the classic table sizes and the extended ones
// (LIMITS_CLASSIC and LIMITS_EXTENDED of protocol.h).
void MSG_ClassicServerCaps(server_caps_t* caps);
void MSG_ExtendedServerCaps(server_caps_t* caps);
// Computes the section bases and total from the limits; returns the total.
int MSG_ComputeConfigLayout(server_caps_t* caps);
// The ranges a receiver accepts (version, coordinate bits, each limit from its classic value to
// LIMITS_PEER_MAX, message size, total).
bool MSG_ServerCapsValid(const server_caps_t* caps);

// ---------------------------------------------------------------------------------------
// Writers (append through SZ_GetSpace)

void MSG_PutChar(szbuf_t* sb, int c);
void MSG_PutByte(szbuf_t* sb, int c);
void MSG_PutShort(szbuf_t* sb, int c);
void MSG_PutLong(szbuf_t* sb, int c);
void MSG_PutFloat(szbuf_t* sb, float f);
void MSG_PutString(szbuf_t* sb, const char* s);   // null writes an empty string
void MSG_PutCoord(szbuf_t* sb, float f);           // the buffer protocol's width
void MSG_PutPosition(szbuf_t* sb, const vec3_t pos);
void MSG_PutAngle(szbuf_t* sb, float f);           // one byte, 256 units to 360 degrees
void MSG_PutAngle16(szbuf_t* sb, float f);         // 65536 units to 360 degrees
void MSG_PutDir(szbuf_t* sb, const vec3_t dir);    // index of the closest table direction
void MSG_PutMoveDelta(szbuf_t* sb, const movecmd_t* from, const movecmd_t* cmd);
void MSG_PutEntityDelta(const ent_state_t* from, const ent_state_t* to, szbuf_t* msg, int force,
                        int newentity, int small_moves, int client_version);
void MSG_PutServerCaps(szbuf_t* sb, const server_caps_t* caps);

// Conversions shared by writers and tests: truncation toward zero, clamped to the integer range
// so that no float reaches an undefined conversion.
int32_t MSG_CoordToInt(float f);      // value x 8
int MSG_AngleToByte(float f);         // low 8 bits of a x 256 / 360
int MSG_AngleToShort(float f);        // low 16 bits of a x 65536 / 360

// ---------------------------------------------------------------------------------------
// Readers of a given buffer (the read position always advances by the full width; a value
// past the end is -1)

void MSG_BeginReading(szbuf_t* sb);
int MSG_GetChar(szbuf_t* sb);
int MSG_GetByte(szbuf_t* sb);
int MSG_GetShort(szbuf_t* sb);
int MSG_GetLong(szbuf_t* sb);
float MSG_GetFloat(szbuf_t* sb);
char* MSG_GetString(szbuf_t* sb);
void MSG_GetData(szbuf_t* sb, void* data, int length);   // zeros past the end
void MSG_GetMoveDelta(szbuf_t* sb, const movecmd_t* from, movecmd_t* cmd);
float MSG_GetCoordFrom(szbuf_t* sb);
float MSG_GetAngle16From(szbuf_t* sb);
// True once the read position has passed the end: the message was short.
inline bool MSG_ReadPastEnd(const szbuf_t* sb) { return sb->readcount > sb->cursize; }

char* MSG_GetLine(szbuf_t* sb);
void MSG_GetPosition(szbuf_t* sb, vec3_t pos);
float MSG_GetAngle(szbuf_t* sb);
void MSF_ReadDir(szbuf_t* sb, vec3_t dir);
int MSG_GetServerCaps(szbuf_t* sb, server_caps_t* caps);   // returns the configstring total

// Entity delta reading: the header (returns the number, fills the change bits), then the fields
// on top of a copy of the from state. Light references are stored as received (count and
// indices); resolving them against a light-source table is the receiver's.
int MSG_GetEntityHeader(szbuf_t* sb, uint32_t* bits);
void MSG_GetEntityDelta(szbuf_t* sb, const ent_state_t* from, ent_state_t* to, int number,
                        uint32_t bits);

// ---------------------------------------------------------------------------------------
// Directions and the move checksum

int MSG_DirToIndex(const vec3_t dir);   // 0 for a missing vector or when nothing points along

// Checksum byte of a move message; the caller takes the low 8 bits.
int Com_MoveChecksum(const byte* data, int length, int sequence, int challenge);

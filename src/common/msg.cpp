// Message encoding: primitive reads and writes, protocol-width coordinates, angles and
// directions, the move and entity deltas, the server capability record with its configstring
// layout, and the move checksum. Owns the received message.
#include "common/msg.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/md4.h"
#include "shared/byteorder.h"

namespace {

// Backing store for net_message. It has static lifetime, so the buffer object can point at it from
// start-up without any allocation.
byte net_message_storage[MAX_NET_MESSAGE];
// MSG_GetString and MSG_GetLine each write into a buffer of their own, so one result of each can
// be held at the same time, but a second call of the same function overwrites the first text.
char string_buffer[MAX_MSG_STRING];
char line_buffer[MAX_MSG_STRING];

// Reads never run the position into integer overflow, however long a caller keeps reading.
constexpr int READ_POSITION_CEILING = 0x40000000;

// Reserves width bytes to read; null (and the position still advanced) past the end.
const byte* Take(szbuf_t* sb, int width)
{
    // The position moves even when the read fails. With one byte left, a two-byte read returns
    // null and leaves readcount one past cursize, so the last byte is skipped and later reads fail
    // too until the position is reset.
    int at = sb->readcount;
    if (at < READ_POSITION_CEILING) sb->readcount = at + width;
    // The negative test matters because a position below zero would otherwise pass the end test
    // and address memory before the buffer.
    if (at < 0 || at + width > sb->cursize || !sb->data) return nullptr;
    return sb->data + at;
}

// Truncation toward zero, clamped to the 32-bit range; NaN becomes 0.
int32_t TruncClamp(double v)
{
    // NaN is the one value unequal to itself. It has to be caught here because both range tests
    // below are false for it, and converting NaN to an integer is undefined, as is converting a
    // value out of range.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Chooses the coordinate width for the writers and the readers alike, so both ends must have set
// the same protocol on their buffers or everything after the first coordinate is misread.
bool WideCoords(int protocol) { return protocol == PROTOCOL_DVX; }

}  // namespace

szbuf_t net_message = {0, 0, net_message_storage, MAX_NET_MESSAGE, 0, 0};

void MSG_ResetNetMessage()
{
    // Points the buffer back at its own storage after data or maxsize was changed. The read
    // position and current size are left as they are.
    net_message.data = net_message_storage;
    net_message.maxsize = MAX_NET_MESSAGE;
}

// ---------------------------------------------------------------------------------------
// Conversions

int32_t MSG_CoordToInt(float f) { return TruncClamp(static_cast<double>(f) * 8.0); }
// A full turn is 256 steps and the mask wraps it: 90 degrees gives 64, 450 gives 320 & 0xFF = 64,
// and -90 gives -64 & 0xFF = 192. MSG_GetAngle reads 192 as the signed byte -64 and so returns
// -90.
int MSG_AngleToByte(float f) { return TruncClamp(f * 256.0f / 360.0f) & 0xFF; }
// Same scheme with 65536 steps per turn: 90 degrees gives 16384 and -90 gives 49152, which
// MSG_GetAngle16From reads as -16384, or -90 again.
int MSG_AngleToShort(float f) { return TruncClamp(f * 65536.0f / 360.0f) & 0xFFFF; }

int MSG_DirToIndex(const vec3_t dir)
{
    // A null direction is sent as index 0, the same result as a zero vector, whose dot products
    // never exceed the starting value of best_dot.
    if (!dir) return 0;
    int best = 0;
    float best_dot = 0;
    // The largest dot product wins, and on a tie the earlier entry stays. The length of dir scales
    // each product equally, so it need not be normalized.
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        float d = Vec3_Dot(dir, vertex_normals[i]);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// Writers

void MSG_PutChar(szbuf_t* sb, int c) { *static_cast<byte*>(SZ_GetSpace(sb, 1)) = static_cast<byte>(c); }
// The cast keeps the low eight bits, so -1 goes out as 0xFF and 300 as 44. Range is the caller's
// concern, here and in the 16-bit writer.
void MSG_PutByte(szbuf_t* sb, int c) { *static_cast<byte*>(SZ_GetSpace(sb, 1)) = static_cast<byte>(c); }
void MSG_PutShort(szbuf_t* sb, int c) { LE_WriteU16(SZ_GetSpace(sb, 2), static_cast<uint16_t>(c)); }
void MSG_PutLong(szbuf_t* sb, int c) { LE_WriteU32(SZ_GetSpace(sb, 4), static_cast<uint32_t>(c)); }
void MSG_PutFloat(szbuf_t* sb, float f) { LE_WriteFloat(SZ_GetSpace(sb, 4), f); }

void MSG_PutString(szbuf_t* sb, const char* s)
{
    // A null pointer is written as a lone terminator, so the reader still finds one string in this
    // place.
    if (!s) s = "";
    // The extra byte is the terminating zero, at which MSG_GetString stops.
    SZ_Write(sb, s, static_cast<int>(std::strlen(s)) + 1);
}

// Coordinates travel in eighths of a unit, cut toward zero: 10.3 becomes 82 and reads back as
// 10.25. The 16-bit form therefore covers -4096 to 4095.875, and values beyond that wrap.
void MSG_PutCoord(szbuf_t* sb, float f)
{
    int32_t v = MSG_CoordToInt(f);
    if (WideCoords(sb->protocol))
        MSG_PutLong(sb, v);
    else
        MSG_PutShort(sb, v);   // low 16 bits
}

void MSG_PutPosition(szbuf_t* sb, const vec3_t pos)
{
    MSG_PutCoord(sb, pos[0]);
    MSG_PutCoord(sb, pos[1]);
    MSG_PutCoord(sb, pos[2]);
}

void MSG_PutAngle(szbuf_t* sb, float f) { MSG_PutByte(sb, MSG_AngleToByte(f)); }
void MSG_PutAngle16(szbuf_t* sb, float f) { MSG_PutShort(sb, MSG_AngleToShort(f)); }
void MSG_PutDir(szbuf_t* sb, const vec3_t dir) { MSG_PutByte(sb, MSG_DirToIndex(dir)); }

// Writes a mask byte, then only the fields that differ from `from`, then msec and lightlevel in
// every case. An unchanged move thus takes three bytes. MSG_GetMoveDelta reads in this same order
// and must start from an equal `from`, since skipped fields are taken from there.
void MSG_PutMoveDelta(szbuf_t* sb, const movecmd_t* from, const movecmd_t* cmd)
{
    int bits = 0;
    if (cmd->angles[0] != from->angles[0]) bits |= MDB_ANGLE0;
    if (cmd->angles[1] != from->angles[1]) bits |= MDB_ANGLE1;
    if (cmd->angles[2] != from->angles[2]) bits |= MDB_ANGLE2;
    if (cmd->forwardmove != from->forwardmove) bits |= MDB_FORWARD;
    if (cmd->sidemove != from->sidemove) bits |= MDB_SIDE;
    if (cmd->upmove != from->upmove) bits |= MDB_UP;
    if (cmd->buttons != from->buttons) bits |= MDB_BUTTONS;
    if (cmd->impulse != from->impulse) bits |= MDB_IMPULSE;

    MSG_PutByte(sb, bits);
    if (bits & MDB_ANGLE0) MSG_PutShort(sb, cmd->angles[0]);
    if (bits & MDB_ANGLE1) MSG_PutShort(sb, cmd->angles[1]);
    if (bits & MDB_ANGLE2) MSG_PutShort(sb, cmd->angles[2]);
    if (bits & MDB_FORWARD) MSG_PutShort(sb, cmd->forwardmove);
    if (bits & MDB_SIDE) MSG_PutShort(sb, cmd->sidemove);
    if (bits & MDB_UP) MSG_PutShort(sb, cmd->upmove);
    if (bits & MDB_BUTTONS) MSG_PutByte(sb, cmd->buttons);
    if (bits & MDB_IMPULSE) MSG_PutByte(sb, cmd->impulse);
    MSG_PutByte(sb, cmd->msec);
    MSG_PutByte(sb, cmd->lightlevel);
}

namespace {

// Compared with the client_version argument of MSG_PutEntityDelta. For older clients, the same
// entity is encoded through the ordinary parts path.
constexpr int PLAYER_MODEL_MIN_VERSION = 114; // clients from this version know player models
constexpr int PLAYER_MODEL_PARTS = 3;         // parts examined in player-model mode
// Indices start at 0, so this is the fourth part and lies just outside the PLAYER_MODEL_PARTS
// range that PartsMask examines in player-model mode.
constexpr int PLAYER_WEAPON_PART = 3;         // the part whose model index travels on its own
constexpr float SMALL_MOVE_LIMIT = 32;        // origin changes shorter than this may go as bytes
constexpr int LIGHT_FIELD_BITS = 10;          // protocol 32 packs references in 10-bit fields
constexpr int LIGHT_FIELD_MASK = (1 << LIGHT_FIELD_BITS) - 1;

// Two bytes under PROTOCOL_DVX, one byte otherwise. GetModelIndex makes the same choice from the
// buffer's protocol, so the two must change together.
void PutModelIndex(szbuf_t* sb, int index)
{
    if (sb->protocol == PROTOCOL_DVX)
        MSG_PutShort(sb, index);
    else
        MSG_PutByte(sb, index);
}

int GetModelIndex(szbuf_t* sb)
{
    return sb->protocol == PROTOCOL_DVX ? MSG_GetShort(sb) : MSG_GetByte(sb);
}

// Bit k stands for skin slot k: if slots 0 and 2 differ the result is 1 | 4 = 5. PutParts sends
// this value as a byte ahead of the changed skins.
int SkinMask(const mdxpart_t& a, const mdxpart_t& b)
{
    int mask = 0;
    for (int k = 0; k < 8; k++)
        if (a.skins[k] != b.skins[k]) mask |= 1 << k;
    return mask;
}

// Which parts differ: in player-model mode only the skins of the first three count.
int PartsMask(const ent_state_t* from, const ent_state_t* to, bool player_model)
{
    if (from == to) return 0;   // the server's unchanged entity: one stored state for both
    int mask = 0;
    // The model index is not compared here because PutParts does not send it in this mode. A part
    // whose index alone changed must not claim a bit.
    if (player_model) {
        for (int i = 0; i < PLAYER_MODEL_PARTS; i++) {
            const mdxpart_t& a = from->parts[i];
            const mdxpart_t& b = to->parts[i];
            if (a.hidden_objects != b.hidden_objects || SkinMask(a, b)) mask |= 1 << i;
        }
    } else {
        // Most entities carry no parts, or the same ones: one comparison settles them all.
        if (std::memcmp(from->parts, to->parts, sizeof to->parts) == 0) return 0;
        // This compares raw bytes, while PutParts decides field by field. A part marked here may
        // therefore still go out with a flags byte of 0 if the difference lies outside the fields
        // it compares.
        for (int i = 0; i < MAX_MODEL_PARTS; i++)
            if (std::memcmp(&from->parts[i], &to->parts[i], sizeof(mdxpart_t)) != 0) mask |= 1 << i;
    }
    return mask;
}

// Writes the part mask, then for each marked part a flags byte followed by the fields it names.
// GetParts is the exact mirror. The mask is one byte, so it has room for eight parts.
void PutParts(szbuf_t* sb, const ent_state_t* from, const ent_state_t* to, int mask, bool player_model)
{
    MSG_PutByte(sb, mask);
    for (int i = 0; i < MAX_MODEL_PARTS; i++) {
        if (!(mask & (1 << i))) continue;
        const mdxpart_t& a = from->parts[i];
        const mdxpart_t& b = to->parts[i];
        int skins = SkinMask(a, b);
        int flags = 0;
        if (!player_model && a.model_index != b.model_index) flags |= 0x01;
        if (a.hidden_objects != b.hidden_objects) flags |= 0x02;
        if (skins) flags |= 0x04;
        // Sent even when it is 0, because the reader expects one flags byte for each bit of the
        // mask.
        MSG_PutByte(sb, flags);
        if (flags & 0x01) PutModelIndex(sb, b.model_index);
        if (flags & 0x02) MSG_PutByte(sb, b.hidden_objects);
        // A second mask names the changed skins, then one byte follows for each. With slots 0 and
        // 2 changed, the bytes are 5, skin 0, skin 2.
        if (flags & 0x04) {
            MSG_PutByte(sb, skins);
            for (int k = 0; k < 8; k++)
                if (skins & (1 << k)) MSG_PutByte(sb, b.skins[k]);
        }
    }
}

// Sends the whole light list rather than a difference, so the receiver can replace its own list
// without knowing the old one.
void PutLights(szbuf_t* sb, const ent_state_t* to)
{
    // A count outside the array's range is clamped first, so neither branch reads beyond
    // light_index.
    int count = to->num_lights < 0 ? 0 : (to->num_lights > MAX_ENTITY_LIGHTS ? MAX_ENTITY_LIGHTS : to->num_lights);
    if (sb->protocol == PROTOCOL_DVX) {
        MSG_PutByte(sb, count);
        for (int i = 0; i < count; i++) MSG_PutShort(sb, to->light_index[i]);
        return;
    }
    // Each reference is stored plus one so that 0 can mean "none". References 4 and 7 become
    // fields 5 and 8, and the word is 5 + (8 << 10) = 8197. The largest reference that fits is
    // 1022, stored as 1023.
    uint32_t word = 0;
    for (int i = 0; i < count; i++) {
        int ref = to->light_index[i];
        // A reference the field cannot hold goes as "none" rather than spill into its neighbour.
        uint32_t field = (ref >= 0 && ref < LIGHT_FIELD_MASK) ? static_cast<uint32_t>(ref + 1) : 0;
        word |= field << (LIGHT_FIELD_BITS * i);
    }
    MSG_PutLong(sb, static_cast<int>(word));
}

// Maps -1 to 0, 0 to 127 and 1 to 254, which MSG_GetEntityDelta turns back into exactly -1, 0 and
// 1. Values outside that span are clamped to a byte, so 2 gives 381 and is sent as 255.
int ShadeToByte(float shade)
{
    int v = TruncClamp((static_cast<double>(shade) + 1.0) * 127.0);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

bool LightsDiffer(const ent_state_t* a, const ent_state_t* b)
{
    // One shared state for both sides needs no comparison. Otherwise the light block is compared
    // as raw bytes, so its offset and size must keep matching the layout of ent_state_t.
    if (a == b) return false;
    const byte* pa = reinterpret_cast<const byte*>(a) + ENT_LIGHT_BLOCK_OFFSET;
    const byte* pb = reinterpret_cast<const byte*>(b) + ENT_LIGHT_BLOCK_OFFSET;
    return std::memcmp(pa, pb, ENT_LIGHT_BLOCK_SIZE) != 0;
}

}  // namespace

// Works in two passes: it first collects the bits for what changed, then writes the header, the
// number and the fields those bits name. The header has to come first, so every bit must be
// settled before the first byte. MSG_GetEntityHeader and MSG_GetEntityDelta take the result apart
// in the same order.
void MSG_PutEntityDelta(const ent_state_t* from, const ent_state_t* to, szbuf_t* msg, int force,
                        int newentity, int small_moves, int client_version)
{
    if (!to->number) Com_RaiseError(ERR_FATAL, "Unset entity number");
    unsigned limit = msg->protocol == PROTOCOL_DVX ? MAX_EDICTS_DVX : MAX_EDICTS_LEGACY;
    // The cast turns a negative number into a very large one, so this single comparison refuses
    // both ends of the range.
    if (static_cast<unsigned>(to->number) >= limit) Com_RaiseError(ERR_FATAL, "Entity number >= MAX_EDICTS");

    const bool player_model = to->model_index == PLAYER_MODEL_INDEX && client_version >= PLAYER_MODEL_MIN_VERSION;
    uint32_t bits = 0;

    bool moved = false;
    if (to->origin[0] != from->origin[0]) bits |= EDB_ORIGIN_X, moved = true;
    if (to->origin[1] != from->origin[1]) bits |= EDB_ORIGIN_Y, moved = true;
    if (to->origin[2] != from->origin[2]) bits |= EDB_ORIGIN_Z, moved = true;
    // The short form replaces the coordinate form for all changed axes of this entity at once, so
    // it is chosen by the length of the whole move and not per axis.
    if (small_moves && moved) {
        vec3_t d;
        Vec3_Subtract(to->origin, from->origin, d);
        // Below 32 units, each axis difference times 4 lies strictly between -128 and 128, so
        // adding 128 gives a value that fits one byte. At 32 or more it could leave that range.
        if (std::sqrt(Vec3_Dot(d, d)) < SMALL_MOVE_LIMIT) bits |= EDB_SMALL_MOVE;
    }
    if (to->angles[0] != from->angles[0]) bits |= EDB_ANGLE0;
    if (to->angles[1] != from->angles[1]) bits |= EDB_ANGLE1;
    if (to->angles[2] != from->angles[2]) bits |= EDB_ANGLE2;

    if (to->frame != from->frame) bits |= to->frame < 256 ? EDB_FRAME8 : EDB_FRAME16;
    // Two bits encode three widths, both set meaning 32 bits: skin 200 goes as a byte, 300 as 16
    // bits and 70000 as 32. The reader masks the 16-bit form, so it can be used right up to 65535.
    if (to->skin != from->skin) {
        if (to->skin < 256) bits |= EDB_SKIN8;
        else if (to->skin < 65536) bits |= EDB_SKIN16;
        else bits |= EDB_SKIN8 | EDB_SKIN16;
    }
    // The 16-bit form stops at 32767 because the reader keeps the sign here: 40000 sent as a short
    // would come back as -25536. Larger values take the 32-bit form.
    if (to->effects != from->effects) {
        if (to->effects < 256) bits |= EDB_EFFECTS8;
        else if (to->effects < 32768) bits |= EDB_EFFECTS16;
        else bits |= EDB_EFFECTS8 | EDB_EFFECTS16;
    }
    // Both flag words are sent if either changed, and they share one width taken from their union.
    // With 3 and 300 the union is 303, so both go as 16 bits.
    if (to->render_flags != from->render_flags || to->render_flags2 != from->render_flags2) {
        unsigned both = to->render_flags | to->render_flags2;
        if (both < 256) bits |= EDB_RENDER8;
        else if (both < 32768) bits |= EDB_RENDER16;
        else bits |= EDB_RENDER8 | EDB_RENDER16;
    }
    if (to->solid != from->solid) bits |= EDB_SOLID;
    // Tested against zero and not against `from`: the reader clears the event when the bit is
    // absent, so a repeated event must be sent again to be seen.
    if (to->event) bits |= EDB_EVENT;
    if (to->model_index != from->model_index) bits |= EDB_MODEL;
    if (to->sound != from->sound) bits |= to->sound < 256 ? EDB_SOUND8 : EDB_SOUND16;
    // Without this bit the reader fills old_origin with the previous origin. That default cannot
    // serve a new entity or a beam, so for them the real value is sent each time.
    if (newentity || (to->render_flags & RF_BEAM)) bits |= EDB_OLD_ORIGIN;
    // Parts carry no model index in player-model mode, so this one has its own bit. It is sent
    // when either state holds PLAYER_MODEL_INDEX in that part, whether or not it changed, so that
    // leaving that value reaches the client as well.
    if (player_model && (to->parts[PLAYER_WEAPON_PART].model_index == PLAYER_MODEL_INDEX ||
                         from->parts[PLAYER_WEAPON_PART].model_index == PLAYER_MODEL_INDEX))
        bits |= EDB_PART3_MODEL;
    if (!player_model && to->part_count != from->part_count) bits |= EDB_PART_COUNT;
    // Kept in a variable because PutParts later writes this same mask.
    int parts_mask = PartsMask(from, to, player_model);
    if (parts_mask) bits |= EDB_PARTS;
    if (LightsDiffer(from, to)) bits |= EDB_LIGHTS;
    if (to->shade != from->shade) bits |= EDB_SHADE;
    // The number then needs two bytes. The bit also counts in the test below, so such an entity
    // gets past it even with no other change.
    if (to->number >= 256) bits |= EDB_NUMBER16;

    // With force set and no bits, the entity still goes out as a zero header byte and its number.
    if (!bits && !force) return;

    // The highest used byte decides the header's length, so the tests run from the top down. Each
    // lower "more" bit is set as well, because the reader fetches a further byte only when told
    // to: a bit in the third byte gives three bytes even if the second holds nothing but its
    // "more" bit.
    int bytes = 1;
    if (bits & 0xFF000000u) bits |= EDB_MORE3 | EDB_MORE2 | EDB_MORE1, bytes = 4;
    else if (bits & 0x00FF0000u) bits |= EDB_MORE2 | EDB_MORE1, bytes = 3;
    else if (bits & 0x0000FF00u) bits |= EDB_MORE1, bytes = 2;
    for (int i = 0; i < bytes; i++) MSG_PutByte(msg, static_cast<int>((bits >> (8 * i)) & 0xFF));

    if (bits & EDB_NUMBER16) MSG_PutShort(msg, to->number);
    else MSG_PutByte(msg, to->number);

    // From here on the order of the writes is the wire format. Nothing in the stream names a
    // field, so moving one line without its partner in MSG_GetEntityDelta shifts everything behind
    // it.
    if (bits & EDB_MODEL) PutModelIndex(msg, to->model_index);
    if (bits & EDB_PART_COUNT) MSG_PutByte(msg, to->part_count);
    if (bits & EDB_PARTS) PutParts(msg, from, to, parts_mask, player_model);
    if (bits & EDB_PART3_MODEL) PutModelIndex(msg, to->parts[PLAYER_WEAPON_PART].model_index);

    if (bits & EDB_FRAME8) MSG_PutByte(msg, to->frame);
    if (bits & EDB_FRAME16) MSG_PutShort(msg, to->frame);

    // The test for both bits must come first. Either single test would also match the 32-bit case
    // and write too few bytes.
    if ((bits & (EDB_SKIN8 | EDB_SKIN16)) == (EDB_SKIN8 | EDB_SKIN16)) MSG_PutLong(msg, static_cast<int>(to->skin));
    else if (bits & EDB_SKIN8) MSG_PutByte(msg, static_cast<int>(to->skin));
    else if (bits & EDB_SKIN16) MSG_PutShort(msg, static_cast<int>(to->skin));

    if ((bits & (EDB_EFFECTS8 | EDB_EFFECTS16)) == (EDB_EFFECTS8 | EDB_EFFECTS16)) MSG_PutLong(msg, to->effects);
    else if (bits & EDB_EFFECTS8) MSG_PutByte(msg, to->effects);
    else if (bits & EDB_EFFECTS16) MSG_PutShort(msg, to->effects);

    if ((bits & (EDB_RENDER8 | EDB_RENDER16)) == (EDB_RENDER8 | EDB_RENDER16)) {
        MSG_PutLong(msg, static_cast<int>(to->render_flags));
        MSG_PutLong(msg, static_cast<int>(to->render_flags2));
    } else if (bits & EDB_RENDER8) {
        MSG_PutByte(msg, static_cast<int>(to->render_flags));
        MSG_PutByte(msg, static_cast<int>(to->render_flags2));
    } else if (bits & EDB_RENDER16) {
        MSG_PutShort(msg, static_cast<int>(to->render_flags));
        MSG_PutShort(msg, static_cast<int>(to->render_flags2));
    }

    static constexpr uint32_t origin_bits[3] = {EDB_ORIGIN_X, EDB_ORIGIN_Y, EDB_ORIGIN_Z};
    for (int i = 0; i < 3; i++) {
        // Unchanged axes take no space, and the reader keeps its old value for them.
        if (!(bits & origin_bits[i])) continue;
        // Quarter units around 128: a move of 5.3 gives 21.2 + 128 = 149.2, sent as 149, which
        // reads back as 21 * 0.25 = 5.25.
        if (bits & EDB_SMALL_MOVE)
            MSG_PutByte(msg, TruncClamp((static_cast<double>(to->origin[i]) - from->origin[i]) * 4.0 + 128.0));
        else
            MSG_PutCoord(msg, to->origin[i]);
    }

    if (bits & EDB_ANGLE0) MSG_PutAngle(msg, to->angles[0]);
    if (bits & EDB_ANGLE1) MSG_PutAngle(msg, to->angles[1]);
    if (bits & EDB_ANGLE2) MSG_PutAngle(msg, to->angles[2]);

    if (bits & EDB_OLD_ORIGIN) MSG_PutPosition(msg, to->old_origin);

    if (bits & EDB_SOUND8) MSG_PutByte(msg, to->sound);
    if (bits & EDB_SOUND16) MSG_PutShort(msg, to->sound);
    if (bits & EDB_EVENT) MSG_PutByte(msg, to->event);
    if (bits & EDB_SOLID) MSG_PutShort(msg, to->solid);
    if (bits & EDB_SHADE) MSG_PutByte(msg, ShadeToByte(to->shade));
    if (bits & EDB_LIGHTS) PutLights(msg, to);
}

// ---------------------------------------------------------------------------------------
// Server capabilities and the configstring layout

namespace {

// Each limit of the record with its place in the limits tables.
struct caps_limit_t {
    // Pointers to members let one loop walk the same limit in the record and in a limits table.
    int server_caps_t::*field;
    int32_t table_limits_t::*limit;
};

// Drives both FillServerCaps and MSG_ServerCapsValid, so a limit listed here is filled and
// range-checked. Sending it is separate and depends on caps_longs.
constexpr caps_limit_t caps_limits[] = {
    {&server_caps_t::max_entities, &table_limits_t::max_entities},
    {&server_caps_t::max_models, &table_limits_t::max_models},
    {&server_caps_t::max_sounds, &table_limits_t::max_sounds},
    {&server_caps_t::max_images, &table_limits_t::max_images},
    {&server_caps_t::max_flares, &table_limits_t::max_flares},
    {&server_caps_t::max_lightsources, &table_limits_t::max_lightsources},
    {&server_caps_t::max_clients, &table_limits_t::max_clients},
    {&server_caps_t::max_message_size, &table_limits_t::max_message_size},
};

// Wire order of the eleven fields after the two 16-bit ones.
constexpr int server_caps_t::*caps_longs[] = {
    &server_caps_t::max_entities, &server_caps_t::max_models, &server_caps_t::max_sounds,
    &server_caps_t::max_images, &server_caps_t::max_flares, &server_caps_t::max_lightsources,
    &server_caps_t::max_clients, &server_caps_t::max_message_size, &server_caps_t::features,
};

constexpr int CAPS_VERSION = 1;
constexpr int CAPS_FEATURES_EXTENDED = 15;

// The layout comes last because it is computed from the limits copied just before.
void FillServerCaps(server_caps_t* caps, const table_limits_t& limits, int coord_bits, int features)
{
    *caps = {};
    caps->version = CAPS_VERSION;
    caps->coord_bits = coord_bits;
    for (const caps_limit_t& c : caps_limits) caps->*c.field = limits.*c.limit;
    caps->features = features;
    MSG_ComputeConfigLayout(caps);
}

int Saturate(int64_t v)
{
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

void MSG_ClassicServerCaps(server_caps_t* caps) { FillServerCaps(caps, LIMITS_CLASSIC, 16, 0); }

void MSG_ExtendedServerCaps(server_caps_t* caps)
{
    FillServerCaps(caps, LIMITS_EXTENDED, 32, CAPS_FEATURES_EXTENDED);
}

// Derives the section bases and the total from the limits. It must run again whenever a limit
// changes, since the stored bases do not follow by themselves.
int MSG_ComputeConfigLayout(server_caps_t* caps)
{
    // The limits come from a peer: the layout is summed in 64 bits and saturated, so a hostile
    // record yields a total the range check refuses instead of an overflow.
    const cs_layout_t layout = CS_LayoutOf(caps->max_models, caps->max_sounds, caps->max_images,
                                           caps->max_clients, caps->max_flares, caps->max_lightsources);
    // The order here must match the section order of layout.base, because the two are paired by
    // index alone.
    int* bases[CS_SECTION_COUNT] = {&caps->cs_models, &caps->cs_sounds, &caps->cs_images,
                                    &caps->cs_skins, &caps->cs_lightstyles, &caps->cs_items,
                                    &caps->cs_playerskins, &caps->cs_flares, &caps->cs_lights,
                                    &caps->cs_general};
    for (int i = 0; i < CS_SECTION_COUNT; i++) *bases[i] = Saturate(layout.base[i]);
    caps->cs_total = Saturate(layout.total);
    return caps->cs_total;
}

// Each limit must lie between the classic table and the peer maximum, both included. The last test
// uses the stored cs_total, so MSG_ComputeConfigLayout must have run on the record first, as
// MSG_GetServerCaps does.
bool MSG_ServerCapsValid(const server_caps_t* caps)
{
    if (caps->version != CAPS_VERSION) return false;
    if (caps->coord_bits != 16 && caps->coord_bits != 32) return false;
    for (const caps_limit_t& c : caps_limits) {
        int v = caps->*c.field;
        if (v < LIMITS_CLASSIC.*c.limit || v > LIMITS_PEER_MAX.*c.limit) return false;
    }
    return caps->cs_total <= MAX_CONFIGSTRINGS_TOTAL;
}

// Sends two shorts and nine longs, 40 bytes. The configstring bases are left out because the
// receiver derives them from the limits.
void MSG_PutServerCaps(szbuf_t* sb, const server_caps_t* caps)
{
    MSG_PutShort(sb, caps->version);
    MSG_PutShort(sb, caps->coord_bits);
    for (auto field : caps_longs) MSG_PutLong(sb, caps->*field);
}

int MSG_GetServerCaps(szbuf_t* sb, server_caps_t* caps)
{
    *caps = {};
    // Fields past the end of the message become -1. A record missing from its start therefore has
    // version -1, which MSG_ServerCapsValid refuses. This function itself does no checking and
    // returns only the layout's total.
    caps->version = MSG_GetShort(sb);
    caps->coord_bits = MSG_GetShort(sb);
    for (auto field : caps_longs) caps->*field = MSG_GetLong(sb);
    return MSG_ComputeConfigLayout(caps);
}

// ---------------------------------------------------------------------------------------
// Readers

void MSG_BeginReading(szbuf_t* sb) { sb->readcount = 0; }

// The result is signed, so a real byte 0xFF and the end of the message both give -1. MSG_GetByte
// can tell them apart, as its real values are 0 to 255.
int MSG_GetChar(szbuf_t* sb)
{
    const byte* p = Take(sb, 1);
    return p ? static_cast<signed char>(*p) : -1;
}

int MSG_GetByte(szbuf_t* sb)
{
    const byte* p = Take(sb, 1);
    return p ? *p : -1;
}

// Sign-extends, so 0xFFFF also reads as -1. Callers that want 0 to 65535 mask the result, as the
// entity number and solid do.
int MSG_GetShort(szbuf_t* sb)
{
    const byte* p = Take(sb, 2);
    return p ? LE_ReadS16(p) : -1;
}

int MSG_GetLong(szbuf_t* sb)
{
    const byte* p = Take(sb, 4);
    return p ? LE_ReadS32(p) : -1;
}

float MSG_GetFloat(szbuf_t* sb)
{
    const byte* p = Take(sb, 4);
    return p ? LE_ReadFloat(p) : -1.0f;
}

void MSG_GetData(szbuf_t* sb, void* data, int length)
{
    // A length of zero or less touches neither the destination nor the read position.
    if (length <= 0) return;
    const byte* p = Take(sb, length);
    // All or nothing: if fewer than length bytes remain, the whole destination is zeroed and no
    // partial data is copied.
    if (p) std::memcpy(data, p, static_cast<size_t>(length));
    else std::memset(data, 0, static_cast<size_t>(length));
}

namespace {

// Reads up to a terminator (zero, 0xFF, the end, or a newline when asked). Text beyond the
// buffer is consumed with the rest of the string so it never reads as the next record.
char* ReadText(szbuf_t* sb, char* out, bool stop_at_newline)
{
    int len = 0;
    for (;;) {
        // The end of the message arrives here as -1, so the loop stops even when no terminator was
        // sent.
        int c = MSG_GetByte(sb);
        if (c == -1 || c == 0 || c == 0xFF) break;
        if (stop_at_newline && c == '\n') break;
        // One place is held back for the terminator, so the longest text kept is MAX_MSG_STRING -
        // 1 characters.
        if (len < MAX_MSG_STRING - 1) out[len++] = static_cast<char>(c);
    }
    out[len] = 0;
    return out;
}

}  // namespace

char* MSG_GetString(szbuf_t* sb) { return ReadText(sb, string_buffer, false); }
char* MSG_GetLine(szbuf_t* sb) { return ReadText(sb, line_buffer, true); }

float MSG_GetCoordFrom(szbuf_t* sb)
{
    // Both reads are signed, which restores negative coordinates: -82 times 0.125 is -10.25. A
    // read past the end yields -0.125.
    int v = WideCoords(sb->protocol) ? MSG_GetLong(sb) : MSG_GetShort(sb);
    return static_cast<float>(v) * 0.125f;
}

float MSG_GetAngle16From(szbuf_t* sb) { return static_cast<float>(MSG_GetShort(sb)) * (360.0f / 65536.0f); }

void MSG_GetPosition(szbuf_t* sb, vec3_t pos)
{
    pos[0] = MSG_GetCoordFrom(sb);
    pos[1] = MSG_GetCoordFrom(sb);
    pos[2] = MSG_GetCoordFrom(sb);
}

// 1.40625 is 360 / 256. The byte is signed, so angles come back from -180 up to 178.59375 instead
// of 0 to 360.
float MSG_GetAngle(szbuf_t* sb) { return static_cast<float>(MSG_GetChar(sb)) * 1.40625f; }

void MSF_ReadDir(szbuf_t* sb, vec3_t dir)
{
    int b = MSG_GetByte(sb);
    // The index comes from the message and must be checked before it addresses the table. The
    // negative test also catches a read past the end.
    if (b < 0 || b >= NUM_VERTEX_NORMALS) Com_RaiseError(ERR_DROP, "MSF_ReadDir: out of range");
    Vec3_Copy(vertex_normals[b], dir);
}

void MSG_GetMoveDelta(szbuf_t* sb, const movecmd_t* from, movecmd_t* cmd)
{
    *cmd = *from;
    int bits = MSG_GetByte(sb);
    if (bits == -1) bits = 0xFF;   // past the end: every field reads as -1
    if (bits & MDB_ANGLE0) cmd->angles[0] = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_ANGLE1) cmd->angles[1] = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_ANGLE2) cmd->angles[2] = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_FORWARD) cmd->forwardmove = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_SIDE) cmd->sidemove = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_UP) cmd->upmove = static_cast<short>(MSG_GetShort(sb));
    if (bits & MDB_BUTTONS) cmd->buttons = static_cast<byte>(MSG_GetByte(sb));
    if (bits & MDB_IMPULSE) cmd->impulse = static_cast<byte>(MSG_GetByte(sb));
    cmd->msec = static_cast<byte>(MSG_GetByte(sb));
    cmd->lightlevel = static_cast<byte>(MSG_GetByte(sb));
}

// Fetches the header bytes as the "more" bits demand, then the number. Each byte is masked because
// the -1 of a failed read would otherwise set all the bits above it. For a number past the end,
// the one-byte form returns -1 and the two-byte form 65535.
int MSG_GetEntityHeader(szbuf_t* sb, uint32_t* bits)
{
    uint32_t b = static_cast<uint32_t>(MSG_GetByte(sb)) & 0xFF;
    if (b & EDB_MORE1) b |= (static_cast<uint32_t>(MSG_GetByte(sb)) & 0xFF) << 8;
    if (b & EDB_MORE2) b |= (static_cast<uint32_t>(MSG_GetByte(sb)) & 0xFF) << 16;
    if (b & EDB_MORE3) b |= (static_cast<uint32_t>(MSG_GetByte(sb)) & 0xFF) << 24;
    *bits = b;
    return (b & EDB_NUMBER16) ? (MSG_GetShort(sb) & 0xFFFF) : MSG_GetByte(sb);
}

namespace {

void GetParts(szbuf_t* sb, ent_state_t* to)
{
    // A failed read becomes a mask with all parts marked, and the first flags read then ends the
    // loop before any part is changed.
    int mask = MSG_GetByte(sb) & 0xFF;
    for (int i = 0; i < MAX_MODEL_PARTS; i++) {
        if (!(mask & (1 << i))) continue;
        // Parts are updated in place: fields without a flag keep what MSG_GetEntityDelta copied
        // from the old state.
        mdxpart_t& part = to->parts[i];
        int flags = MSG_GetByte(sb);
        if (flags == -1) return;
        if (flags & 0x01) part.model_index = GetModelIndex(sb);
        if (flags & 0x02) part.hidden_objects = static_cast<byte>(MSG_GetByte(sb));
        if (flags & 0x04) {
            int skins = MSG_GetByte(sb) & 0xFF;
            for (int k = 0; k < 8; k++)
                if (skins & (1 << k)) part.skins[k] = static_cast<byte>(MSG_GetByte(sb));
        }
    }
}

void GetLights(szbuf_t* sb, ent_state_t* to)
{
    // The list is replaced, not merged, so it starts empty and stays so if the count cannot be
    // read.
    to->num_lights = 0;
    if (sb->protocol == PROTOCOL_DVX) {
        int count = MSG_GetByte(sb);
        if (count < 0) return;
        if (count > MAX_ENTITY_LIGHTS) count = MAX_ENTITY_LIGHTS;
        // The mask undoes the sign extension, so references above 32767 survive.
        for (int i = 0; i < count; i++) to->light_index[i] = MSG_GetShort(sb) & 0xFFFF;
        to->num_lights = count;
        return;
    }
    uint32_t word = static_cast<uint32_t>(MSG_GetLong(sb));
    for (int i = 0; i < MAX_ENTITY_LIGHTS; i++) {
        // Undoes the packing of PutLights: 8197 gives field 5, reference 4, then 8197 >> 10 = 8,
        // reference 7, then 0, which ends the list.
        int field = static_cast<int>((word >> (LIGHT_FIELD_BITS * i)) & LIGHT_FIELD_MASK);
        if (!field) break;
        to->light_index[to->num_lights++] = field - 1;
    }
}

}  // namespace

// Builds the new state from the old one plus the fields named in bits, which must come from
// MSG_GetEntityHeader on the same message. Call it directly after that, while the read position
// stands behind the number.
void MSG_GetEntityDelta(szbuf_t* sb, const ent_state_t* from, ent_state_t* to, int number, uint32_t bits)
{
    // `to` and `from` may be the same state, in which case it is updated in place.
    if (to != from) *to = *from;
    // Must precede the origin reads: with an in-place update, from->origin is about to be
    // overwritten.
    Vec3_Copy(from->origin, to->old_origin);
    to->number = number;

    if (bits & EDB_MODEL) to->model_index = GetModelIndex(sb);
    if (bits & EDB_PART_COUNT) to->part_count = MSG_GetByte(sb);
    if (bits & EDB_PARTS) GetParts(sb, to);
    if (bits & EDB_PART3_MODEL) to->parts[PLAYER_WEAPON_PART].model_index = GetModelIndex(sb);

    if (bits & EDB_FRAME8) to->frame = MSG_GetByte(sb);
    if (bits & EDB_FRAME16) to->frame = MSG_GetShort(sb);

    // As in the writer, the 32-bit case is tested first, since its two bits would also satisfy the
    // single tests.
    if ((bits & (EDB_SKIN8 | EDB_SKIN16)) == (EDB_SKIN8 | EDB_SKIN16)) to->skin = static_cast<unsigned>(MSG_GetLong(sb));
    else if (bits & EDB_SKIN8) to->skin = static_cast<unsigned>(MSG_GetByte(sb));
    else if (bits & EDB_SKIN16) to->skin = static_cast<unsigned>(MSG_GetShort(sb)) & 0xFFFF;

    if ((bits & (EDB_EFFECTS8 | EDB_EFFECTS16)) == (EDB_EFFECTS8 | EDB_EFFECTS16)) to->effects = MSG_GetLong(sb);
    else if (bits & EDB_EFFECTS8) to->effects = MSG_GetByte(sb);
    else if (bits & EDB_EFFECTS16) to->effects = MSG_GetShort(sb);

    if ((bits & (EDB_RENDER8 | EDB_RENDER16)) == (EDB_RENDER8 | EDB_RENDER16)) {
        to->render_flags = static_cast<unsigned>(MSG_GetLong(sb));
        to->render_flags2 = static_cast<unsigned>(MSG_GetLong(sb));
    } else if (bits & EDB_RENDER8) {
        to->render_flags = static_cast<unsigned>(MSG_GetByte(sb));
        to->render_flags2 = static_cast<unsigned>(MSG_GetByte(sb));
    } else if (bits & EDB_RENDER16) {
        to->render_flags = static_cast<unsigned>(MSG_GetShort(sb));
        to->render_flags2 = static_cast<unsigned>(MSG_GetShort(sb));
    }

    static constexpr uint32_t origin_bits[3] = {EDB_ORIGIN_X, EDB_ORIGIN_Y, EDB_ORIGIN_Z};
    // Each axis reads its own old value before storing the new one, so a small move works in place
    // too. Byte 149 adds 21 * 0.25 = 5.25.
    for (int i = 0; i < 3; i++) {
        if (!(bits & origin_bits[i])) continue;
        if (bits & EDB_SMALL_MOVE)
            to->origin[i] = from->origin[i] + static_cast<float>(MSG_GetByte(sb) - 128) * 0.25f;
        else
            to->origin[i] = MSG_GetCoordFrom(sb);
    }

    if (bits & EDB_ANGLE0) to->angles[0] = static_cast<float>(MSG_GetChar(sb)) * 1.40625f;
    if (bits & EDB_ANGLE1) to->angles[1] = static_cast<float>(MSG_GetChar(sb)) * 1.40625f;
    if (bits & EDB_ANGLE2) to->angles[2] = static_cast<float>(MSG_GetChar(sb)) * 1.40625f;

    // A value sent explicitly replaces the default taken from the previous origin above.
    if (bits & EDB_OLD_ORIGIN) {
        to->old_origin[0] = MSG_GetCoordFrom(sb);
        to->old_origin[1] = MSG_GetCoordFrom(sb);
        to->old_origin[2] = MSG_GetCoordFrom(sb);
    }

    if (bits & EDB_SOUND8) to->sound = MSG_GetByte(sb);
    if (bits & EDB_SOUND16) to->sound = MSG_GetShort(sb);
    // Events last for one update: without the bit the field is cleared instead of keeping the
    // value copied from the old state.
    to->event = (bits & EDB_EVENT) ? MSG_GetByte(sb) : 0;
    if (bits & EDB_SOLID) to->solid = MSG_GetShort(sb) & 0xFFFF;
    // The inverse of ShadeToByte: 127 gives 0 and 254 gives 1.
    if (bits & EDB_SHADE) to->shade = static_cast<float>(MSG_GetByte(sb)) / 127.0f - 1.0f;
    if (bits & EDB_LIGHTS) GetLights(sb, to);
}

// ---------------------------------------------------------------------------------------
// Move checksum

namespace {

constexpr int CHECKSUM_MAX_COVERED = 60;   // message bytes the checksum takes at most
constexpr int CHECKSUM_MIX_BYTES = 8;

// A direction component as one byte: -1..1 mapped onto 1..255.
byte ComponentByte(float c) { return static_cast<byte>(TruncClamp(c * 127.0f + 128.0f) & 0xFF); }

}  // namespace

// Hashes the start of the message followed by eight bytes mixed from the sequence and challenge,
// so equal data gives a different input under another sequence. Sender and receiver must pass the
// same data, length, sequence and challenge to get the same number.
int Com_MoveChecksum(const byte* data, int length, int sequence, int challenge)
{
    byte work[CHECKSUM_MAX_COVERED + CHECKSUM_MIX_BYTES];
    if (length < 0) length = 0;
    // Only the first 60 bytes count: for a 100-byte message, 60 + 8 = 68 bytes are hashed, which
    // is exactly the size of work.
    if (length > CHECKSUM_MAX_COVERED) length = CHECKSUM_MAX_COVERED;
    // With no data the copy is skipped, so data may be null when length is zero.
    if (length) std::memcpy(work, data, static_cast<size_t>(length));

    // Unsigned arithmetic lets the sum wrap in a defined way and keeps the remainders below from
    // going negative, which would index outside the table.
    uint32_t seq = static_cast<uint32_t>(sequence);
    uint32_t chl = static_cast<uint32_t>(challenge);
    uint32_t sum = seq + chl;
    const float* d1 = vertex_normals[seq % NUM_VERTEX_NORMALS];
    const float* d2 = vertex_normals[sum % NUM_VERTEX_NORMALS];
    // The mix sits directly behind the covered bytes, so its place moves with the length and no
    // unset byte of work is hashed.
    byte* mix = work + length;
    mix[0] = static_cast<byte>(seq);
    mix[1] = static_cast<byte>(chl ^ (seq >> 8));
    mix[2] = static_cast<byte>((seq >> 16) ^ (chl >> 8));
    mix[3] = static_cast<byte>((chl >> 16) ^ (seq >> 24));
    // The remainder by 3 picks the axis. With sequence 5 and challenge 7 the sum is 12, so this
    // byte uses component 5 % 3 = 2 of d1, and mix[6] uses component 12 % 3 = 0 of d2.
    mix[4] = ComponentByte(d1[seq % 3]);
    mix[5] = static_cast<byte>(sum ^ (chl >> 24));
    mix[6] = ComponentByte(d2[sum % 3]);
    mix[7] = static_cast<byte>((sum >> 8) ^ 0x5A);
    return MD4_Checksum32(work, length + CHECKSUM_MIX_BYTES);
}

// Frame and entity parsing: each svc_frame rebuilt on the frame the server encoded against,
// the player's state, the entity states stored in the parse-entity ring, the per-entity current
// and previous states, the client clock kept inside the frame window, and the step to active.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "client/client.h"
#include "client/scene/scene.h"

namespace {
// Leaves room for the records a new frame writes while its base is still being read. In a ring of
// 4096, a base whose first record lies more than 3968 records back is refused.
constexpr int kDeltaMargin = 128;   // ring records a base frame must still have
// Compared with each axis separately, not with the length of the move.
constexpr int kTeleportMoveUnits = 512;
constexpr int EV_PLAYER_TELEPORT = 22;
constexpr int EV_OTHER_TELEPORT = 23;

// The index is a running count that is never reduced to the ring's size by its callers; the mask
// does that here, so the ring's size must be a power of two.
ent_state_t& RingAt(unsigned index)
{
    return cl_parse_entities.ring[static_cast<size_t>(index & static_cast<unsigned>(cl_parse_entities.mask))];
}

bool ShowNet3() { return CL_ShowNet() == 3; }

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would flip the sign.
short Clamp16(int v) { return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// An origin or velocity of the player's move: 32 bits a component on the wide protocol (the
// move keeps them clamped to 16), else 16.
void ReadMoveVector(szbuf_t* msg, bool wide, int wide_out[3], short out[3])
{
    for (int i = 0; i < 3; i++) {
        if (wide) {
            wide_out[i] = MSG_GetLong(msg);
            out[i] = Clamp16(wide_out[i]);
        } else {
            out[i] = static_cast<short>(MSG_GetShort(msg));
            wide_out[i] = out[i];
        }
    }
}

// The mask keeps 16-bit indices above 32767 positive.
int GunIndex(szbuf_t* msg)
{
    return cls.protocol == PROTOCOL_DVX ? MSG_GetShort(msg) & 0xFFFF : MSG_GetByte(msg);
}

// Starts from the base frame's player, or from zeros without a base, and overwrites only what the
// bits announce. The reads follow the message's order, so skipping or moving one misreads
// everything after it. The gun index, the part mask and the stats mask are read whatever the bits
// say.
void ReadPlayerInfo(szbuf_t* msg, const cl_frame_t* base, cl_frame_t* frame)
{
    playerinfo_t& s = frame->playerinfo;
    if (base) {
        s = base->playerinfo;
        std::memcpy(frame->origin32, base->origin32, sizeof frame->origin32);
        std::memcpy(frame->velocity32, base->velocity32, sizeof frame->velocity32);
    } else {
        s = {};
        std::memset(frame->origin32, 0, sizeof frame->origin32);
        std::memset(frame->velocity32, 0, sizeof frame->velocity32);
    }
    bool wide = cls.protocol == PROTOCOL_DVX;
    int bits = MSG_GetShort(msg) & 0xFFFF;
    if (bits & PI_MOVETYPE) s.move.move_type = MSG_GetByte(msg);
    if (bits & PI_ORIGIN) ReadMoveVector(msg, wide, frame->origin32, s.move.origin);
    if (bits & PI_VELOCITY) ReadMoveVector(msg, wide, frame->velocity32, s.move.velocity);
    if (bits & PI_TIMER) s.move.timer = static_cast<byte>(MSG_GetByte(msg));
    if (bits & PI_MOVEFLAGS) s.move.flags = static_cast<byte>(MSG_GetByte(msg));
    if (bits & PI_GRAVITY) s.move.gravity = static_cast<short>(MSG_GetShort(msg));
    if (bits & PI_DELTAANGLES)
        for (short& a : s.move.delta_angles) a = static_cast<short>(MSG_GetShort(msg));
    if (bits & PI_VIEWOFFSET) {
        // Offsets travel as signed quarter units, so a byte of 22 gives 5.5.
        s.viewoffset[0] = static_cast<float>(MSG_GetChar(msg)) * 0.25f;
        s.viewoffset[1] = static_cast<float>(MSG_GetChar(msg)) * 0.25f;
        s.viewoffset[2] = MSG_GetAngle16From(msg);
    }
    if (bits & PI_VIEWANGLES)
        for (float& a : s.viewangles) a = MSG_GetAngle16From(msg);
    if (bits & PI_KICKANGLES)
        for (float& a : s.kick_angles) a = static_cast<float>(MSG_GetChar(msg)) * 0.25f;
    s.gunindex = GunIndex(msg);
    int mask = MSG_GetByte(msg);
    // One mask bit per gun part; parts without a bit keep the base's values. A zero or negative
    // mask reads none.
    for (int i = 0; i < MAX_MODEL_PARTS && mask > 0; i++) {
        if (!(mask & (1 << i))) continue;
        mdxpart_t& part = s.gun_parts[i];
        int sub = MSG_GetByte(msg);
        if (sub < 0) break;
        if (sub & GUNPART_MODEL) part.model_index = GunIndex(msg);
        if (sub & GUNPART_BASE_SKIN) part.hidden_objects = static_cast<byte>(MSG_GetByte(msg));
        if (sub & GUNPART_SKINS) {
            int skins = MSG_GetByte(msg);
            for (int k = 0; k < 8 && skins > 0; k++)
                if (skins & (1 << k)) part.skins[k] = static_cast<byte>(MSG_GetByte(msg));
        }
    }
    if (bits & PI_GUNFRAME) {
        s.gunframe = wide ? MSG_GetShort(msg) : MSG_GetByte(msg);
        for (float& v : s.gunoffset) v = static_cast<float>(MSG_GetChar(msg)) * 0.25f;
        for (float& v : s.gunangles) v = static_cast<float>(MSG_GetChar(msg)) * 0.25f;
    }
    if (bits & PI_BLEND)
        for (float& v : s.blend) v = static_cast<float>(MSG_GetByte(msg)) / 255.0f;
    if (bits & PI_FOV) s.fov = static_cast<float>(MSG_GetByte(msg));
    if (bits & PI_RDFLAGS) s.rdflags = MSG_GetByte(msg);
    uint32_t stats = static_cast<uint32_t>(MSG_GetLong(msg));
    // A stats mask taken from beyond the message must not choose which stats to overwrite.
    if (MSG_ReadPastEnd(msg)) return;
    for (int i = 0; i < MAX_STATS; i++)
        if (stats & (1u << i)) s.stats[i] = static_cast<short>(MSG_GetShort(msg));
    if (cl.attractloop) s.move.move_type = 9;   // frozen while the server plays a demo
}

// Appends one record to the ring and to the frame, then updates the entity's current and previous
// states. Callers pass from as a copy, not a pointer into the ring, so writing the new slot cannot
// alter the source during the read.
void StoreEntityDelta(szbuf_t* msg, cl_frame_t* frame, int number, const ent_state_t* from, uint32_t bits,
                      bool from_baseline)
{
    ent_state_t& state = RingAt(cl_parse_entities.count);
    cl_parse_entities.count++;
    frame->num_entities++;
    CL_ReadEntityDelta(msg, from, &state, number, bits);

    cl_entity_t& ent = cl.entities[static_cast<size_t>(number)];
    // A changed model or parts, a teleport event or a jump of more than 512 units on an axis makes
    // blending from the last state meaningless.
    bool restart = state.model_index != ent.current.model_index || state.event == EV_PLAYER_TELEPORT ||
                   state.event == EV_OTHER_TELEPORT;
    if (state.part_count > 0 && std::memcmp(state.parts, ent.current.parts, sizeof state.parts) != 0) restart = true;
    for (int i = 0; i < 3; i++)
        if (std::fabs(state.origin[i] - ent.current.origin[i]) > kTeleportMoveUnits) restart = true;
    // A number that matches neither test below, so the entity is treated as newly seen.
    if (restart) ent.serverframe = -99;

    // The history continues if the entity was updated in the previous frame, or in the frame this
    // one is encoded against: frame 105 built on 102 still continues an entity last stored at 102.
    // The sum is widened so that the largest frame number cannot overflow.
    bool continues = static_cast<int64_t>(ent.serverframe) + 1 == cl.frame.serverframe ||
                     (frame->deltaframe > 0 && ent.serverframe == frame->deltaframe && !from_baseline);
    if (continues) {
        ent.prev = ent.current;
    } else {
        ent.trailcount = 1024;
        ent.prev = state;
        // A new history begins at old_origin, giving the entity a movement to blend over; after
        // EV_OTHER_TELEPORT it begins at the destination, so nothing slides across the map.
        const float* start = state.event == EV_OTHER_TELEPORT ? state.origin : state.old_origin;
        Vec3_Copy(start, ent.prev.origin);
        Vec3_Copy(start, ent.lerp_origin);
    }
    // Updated last, because the tests above need the values from the entity's earlier update.
    ent.serverframe = cl.frame.serverframe;
    ent.current = state;
}

// Merges two lists in ascending entity number: the base frame's and the message's, which ends with
// 0. With base entities 1, 3, 7 and deltas for 3 and 5, it stores 1 unchanged, 3 from its old
// state, 5 from its baseline and 7 unchanged.
void ParsePacketEntities(szbuf_t* msg, const cl_frame_t* base, cl_frame_t* frame)
{
    frame->parse_entities = cl_parse_entities.count;
    frame->num_entities = 0;
    int old_index = 0;
    const ent_state_t* old = nullptr;
    // Loads the next base entity into old and returns its number. Past the end, or without a base,
    // it returns the largest int, which no accepted number reaches, so the loops below stop before
    // using the null pointer.
    auto old_number = [&]() -> int {
        if (!base || old_index >= base->num_entities) {
            old = nullptr;
            return 0x7FFFFFFF;
        }
        old = &RingAt(base->parse_entities + static_cast<unsigned>(old_index));
        return old->number;
    };
    int oldnum = old_number();

    for (;;) {
        uint32_t bits;
        int newnum = CL_ReadEntityHeader(msg, &bits);
        // Checked before the number is used, since a truncated message yields no dependable
        // header.
        if (MSG_ReadPastEnd(msg)) Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: end of message");
        if (newnum >= CL_MaxEntities()) Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: bad number:%i", newnum);
        if (newnum == 0) break;

        // Base entities the message skipped over are unchanged. They still get records of their
        // own, because a later frame may use this one as its base and needs the complete list.
        while (oldnum < newnum) {
            if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   unchanged: %i\n", oldnum);
            ent_state_t copy = *old;
            StoreEntityDelta(msg, frame, oldnum, &copy, 0, false);
            old_index++;
            oldnum = old_number();
        }
        // A removed entity is dropped by stepping past its base record without storing a new one.
        if (bits & EDB_REMOVE) {
            if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   remove: %i\n", newnum);
            if (oldnum != newnum) Com_PrintMessage("U_REMOVE: oldnum != newnum\n");
            old_index++;
            oldnum = old_number();
            continue;
        }
        if (oldnum == newnum) {
            if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   delta: %i\n", newnum);
            ent_state_t copy = *old;
            StoreEntityDelta(msg, frame, newnum, &copy, bits, false);
            old_index++;
            oldnum = old_number();
            continue;
        }
        if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   baseline: %i\n", newnum);
        ent_state_t baseline = cl.entities[static_cast<size_t>(newnum)].baseline;
        // The last argument stops the entity from continuing an older history merely because it
        // was last stored in the base frame's number.
        StoreEntityDelta(msg, frame, newnum, &baseline, bits, true);
    }
    // The message's end leaves the remaining base entities unchanged, so they are carried over as
    // well.
    while (oldnum != 0x7FFFFFFF) {
        if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   unchanged: %i\n", oldnum);
        ent_state_t copy = *old;
        StoreEntityDelta(msg, frame, oldnum, &copy, 0, false);
        old_index++;
        oldnum = old_number();
    }
}
}  // namespace

int CL_ReadEntityHeader(szbuf_t* msg, uint32_t* bits) { return MSG_GetEntityHeader(msg, bits); }

// Reads the delta, then turns the light references it brought into full light values. When the
// lights bit is clear there are no new references to resolve.
void CL_ReadEntityDelta(szbuf_t* msg, const ent_state_t* from, ent_state_t* to, int number, uint32_t bits)
{
    MSG_GetEntityDelta(msg, from, to, number, bits);
    if (!(bits & EDB_LIGHTS)) return;
    // Resolve the references against the light sources the configstrings announced.
    int received = to->num_lights;
    int indices[MAX_ENTITY_LIGHTS];
    std::memcpy(indices, to->light_index, sizeof indices);
    to->num_lights = 0;
    for (int i = 0; i < received && i < MAX_ENTITY_LIGHTS; i++) {
        int n = indices[i];
        // References out of range are dropped and the rest close up: if 4 and 7 are known and 999
        // is not, the list 4, 999, 7 ends as two lights in slots 0 and 1.
        if (n < 0 || n >= cl.caps.max_lightsources || n >= static_cast<int>(cl.lightsources.size())) continue;
        const cl_lightsource_t& l = cl.lightsources[static_cast<size_t>(n)];
        int slot = to->num_lights++;
        to->light_index[slot] = n;
        Vec3_Copy(l.origin, to->light_origin[slot]);
        Vec3_Copy(l.color, to->light_color[slot]);
        to->light_intensity[slot] = l.radius;
        to->light_style[slot] = l.style;
    }
}

// Reads the frame header, area bits, player and entities in that fixed order. The frame number
// must be set in cl.frame before the entities are parsed, since StoreEntityDelta compares against
// it and stamps it on each entity.
void CL_ParseFrame(szbuf_t* msg)
{
    cl.frame = {};
    cl_frame_t& frame = cl.frame;
    frame.serverframe = MSG_GetLong(msg);
    frame.deltaframe = MSG_GetLong(msg);
    // The numbers come from the server: the product wraps as the clock does, never overflows.
    frame.servertime = static_cast<int>(static_cast<int64_t>(frame.serverframe) * cls.frame_ms);
    cl.suppress_count = MSG_GetByte(msg);
    if (ShowNet3()) Com_PrintArea(LOG_AREA_CLIENT, "   frame:%i  delta:%i\n", frame.serverframe, frame.deltaframe);

    const cl_frame_t* base = nullptr;
    // A frame with no base is complete in itself and therefore valid at once.
    if (frame.deltaframe <= 0) {
        frame.valid = 1;
    } else {
        // The slot is shared by frame numbers a ring's length apart: with 16 slots, 5 and 21 both
        // land in slot 5. That is why the stored number is compared below before the base is
        // accepted.
        const cl_frame_t& old = cl.frames[frame.deltaframe & (CL_FRAME_RING - 1)];
        base = &old;
        if (!old.valid) Com_PrintMessage("Delta from invalid frame (not supposed to happen!).\n");
        if (old.serverframe != frame.deltaframe)
            Com_PrintMessage("Delta frame too old.\n");
        else if (cl_parse_entities.count - old.parse_entities >
                 static_cast<unsigned>(cl_parse_entities.mask + 1 - kDeltaMargin))
            Com_PrintMessage("Delta parse_entities too old.\n");
        else
            frame.valid = old.valid;
        // A base that is not usable is not read from either: its entities may be overwritten.
        if (!frame.valid) base = nullptr;
    }

    // Keep the client clock inside the frame window.
    const int64_t T = frame.servertime, L = cls.frame_ms;
    // With a frame time of 5000 and frames of 100 ms, the clock is held within 4900 to 5000: 5030
    // is pulled back to 5000 and 4700 raised to 4900. A change of frame length restarts it at the
    // window's beginning.
    if (L != cl.frame_ms_seen) {
        cl.frame_ms_seen = static_cast<int>(L);
        cl_time = static_cast<int>(T - L);
    } else if (cl_time > T) {
        cl_time = static_cast<int>(T);
    } else if (cl_time < T - L) {
        cl_time = static_cast<int>(T - L);
    }

    int count = MSG_GetByte(msg);
    for (int i = 0; i < count; i++) {
        int b = MSG_GetByte(msg);
        // Bytes beyond the 32 kept are still read, so that the player section begins at the right
        // place.
        if (i < 32) frame.areabits[i] = static_cast<byte>(b);
    }

    int position = msg->readcount;
    if (MSG_GetByte(msg) != svc_playerinfo) Com_RaiseError(ERR_DROP, "CL_ParseFrame: not playerinfo");
    if (CL_ShowNet() >= 2) Com_PrintArea(LOG_AREA_CLIENT, "%3i:%s\n", position, "svc_playerinfo");
    ReadPlayerInfo(msg, base, &frame);
    position = msg->readcount;
    if (MSG_GetByte(msg) != svc_packetentities)
        Com_RaiseError(ERR_DROP, "CL_ParseFrame: not packetentities");
    if (CL_ShowNet() >= 2)
        Com_PrintArea(LOG_AREA_CLIENT, "%3i:%s\n", position, "svc_packetentities");
    ParsePacketEntities(msg, base, &frame);

    // Copied into the ring only now, when the entity range is complete. An invalid frame is stored
    // too, with valid at 0, so a later delta from it is refused.
    cl.frames[frame.serverframe & (CL_FRAME_RING - 1)] = frame;
    // An invalid frame has been read through to its end, but must not activate the client or
    // trigger events and prediction checks.
    if (!frame.valid) return;
    if (frame.deltaframe <= 0) cls.demo_waiting = 0;
    CL_NetStatsFrameArrived(frame.serverframe);

    // The first valid frame completes the connection. Prediction starts from the server's
    // position, which is in eighths of a unit, so 800 becomes 100.0.
    if (cls.state != CA_ACTIVE) {
        cls.state = CA_ACTIVE;
        SCR_HideLoadingScreen();   // the new map's first frame takes the plaque down
        cls.differs_seen = 0;
        cls.redownload_tried = 0;
        for (int i = 0; i < 3; i++) {
            cl.predicted_origin[i] = static_cast<float>(frame.origin32[i]) * 0.125f;
            cl.predicted_angles[i] = frame.playerinfo.viewangles[i];
        }
    }
    cl.sound_ready = true;
    CL_PlayEntityEvents(frame);
    CL_HurtTakeSnapshot(frame);
    CL_AnimObserveFrame();
    CL_CheckPredictionMiss();
}

// Movement prediction: the player replayed from the last server frame through every command
// the server has not acknowledged yet, with the shared player movement against the world and
// the frame's solid entities; the misses each new frame reveals and the error the view decays;
// the step-up record that smooths the eye over stairs. Owns the predicted-origin rings.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "common/cmodel.h"
#include "common/files.h"
#include "common/pmove.h"

namespace {
constexpr int kWorldMask = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;   // 0x2010003
constexpr int kBeamContents = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;                          // 0x38
// CL_CheckPredictionMiss compares this with the sum of the three axis differences, not with the
// straight-line distance.
constexpr int kTeleportEighths = 640;    // a miss longer than 80 units is a teleport
constexpr int kStepMinEighths = 64;      // 8 units
constexpr int kStepMaxEighths = 160;     // 20 units, not included
constexpr int kStepSmoothMs = 100;
constexpr int kInProgressMaxMs = 200;
constexpr int kSolidInline = 31;         // packed solid of an inline brush model
constexpr int kMotorcycleFlag = MOVEFLAG_MOTORCYCLE;

cvar_t* cl_predict;
cvar_t* cl_showmiss;
cvar_t* paused;

int clip_entities = 1;
int beam_contents = 0;

// Inline collision handles by model index, valid while the map's load serial stays the same.
std::vector<cmodel_t*> inline_handles;
// Starts at the largest value so the first CL_InlineClip call sees a different serial and sizes
// the tables.
unsigned inline_serial = ~0u;
std::vector<char> inline_tried;

// What a trace names when it hit the world: the client has no entity for it, and the movement
// only asks whether a ground entity is set. The frame's address is no entity state's.
edict_t* WorldMark() { return reinterpret_cast<edict_t*>(&cl.frame); }

// The pointer really leads to an ent_state_t, so it serves as a mark to test or cast back; edict_t
// fields must not be read through it.
edict_t* StateMark(ent_state_t* state) { return reinterpret_cast<edict_t*>(state); }

}  // namespace

// Each index is resolved at most once per map load, and a failed lookup is remembered as null too.
// A new load serial drops all handles, since they belong to the previous map.
cmodel_t* CL_InlineClip(int model_index)
{
    if (inline_serial != CM_LoadSerial()) {
        inline_serial = CM_LoadSerial();
        inline_handles.assign(static_cast<size_t>(cl.caps.max_models > 0 ? cl.caps.max_models : 256), nullptr);
        inline_tried.assign(inline_handles.size(), 0);
    }
    // Null tells callers to skip the entity; index 0 and indices past the table end up here.
    if (model_index <= 0 || model_index >= static_cast<int>(inline_handles.size())) return nullptr;
    size_t i = static_cast<size_t>(model_index);
    if (!inline_tried[i]) {
        inline_tried[i] = 1;
        const char* name = CL_ConfigString(cl.caps.cs_models + model_index);
        if (name[0] == '*') {
            int n = std::atoi(name + 1);
            // The number is checked against the loaded map first, so a name such as "*900" on a
            // map with 50 models leaves the handle null.
            if (n >= 1 && n < CM_ModelCount()) inline_handles[i] = CM_InlineModel(name);
        }
    }
    return inline_handles[i];
}

namespace {

bool Ignored(int type)
{
    return type == MOVE_FLY || type == MOVE_LOWGRAVITY || type == MOVE_THRUST || type == MOVE_MOTORCYCLE;
}

// Going through int lets large angles wrap: 90 degrees gives 16384, and 270 gives 49152, which
// becomes -16384 as a short.
short ToAngle16(float degrees) { return static_cast<short>(static_cast<int>(degrees * 65536.0f / 360.0f)); }

// The cast to short wraps sums of two angles, so the result lies from -180 to just under 180:
// 49152 units come back as -90.
float FromAngle16(int units) { return static_cast<float>(static_cast<short>(units)) * (360.0f / 65536.0f); }

// Origins are in eighths of a unit. The 32-bit ring keeps them exactly; the 16-bit ring clamps, so
// 40000 is stored as 32767 instead of wrapping to a negative position.
void StoreRing(int index, const int* origin)
{
    for (int i = 0; i < 3; i++) {
        cl.predicted_origins32[index][i] = origin[i];
        int v = origin[i];
        cl.predicted_origins16[index][i] = static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

void AnglesFromView()
{
    const short* delta = cl.frame.playerinfo.move.delta_angles;
    for (int i = 0; i < 3; i++) cl.predicted_angles[i] = cl.viewangles[i] + FromAngle16(delta[i]);
}

// The client's map for traces: the server's when one runs here; else the level's own, loaded
// once per name when nothing loaded it before.
void EnsureCollisionMap()
{
    if (Com_GetServerState() != SS_DEAD) return;
    const char* name = CL_ConfigString(cl.caps.cs_models + 1);
    if (!name[0] || std::strcmp(CM_MapName(), name) == 0) return;
    static std::string tried;
    static unsigned tried_serial;
    // After a failed load the map name still differs from the level's, so without this test the
    // load would be repeated at every prediction. A changed serial means another load happened,
    // and the name is tried again.
    if (tried == name && tried_serial == CM_LoadSerial()) return;
    tried = name;
    int32_t checksum = 0;
    // A level whose map is not here is predicted against nothing rather than a stale map.
    CMod_LoadBrushModel(FS_ReadWhole(name, nullptr) < 0 ? "" : name, 1, &checksum);
    // Read after the load, so that this load itself does not look like someone else's.
    tried_serial = CM_LoadSerial();
}
}  // namespace

void CL_PredictStartup()
{
    cl_predict = Cvar_FindOrCreate("cl_predict", "1", 0);
    cl_showmiss = Cvar_FindOrCreate("cl_showmiss", "0", 0);
    paused = Cvar_FindOrCreate("paused", "0", 0);
}

void CL_PredictShutdown() { cl_predict = cl_showmiss = paused = nullptr; }   // the cvars go with the core

// Both settings are kept until the next call and affect every CL_TraceBox, including those made by
// the prediction replay.
void CL_SetTraceMode(int clip, int beam)
{
    clip_entities = clip;
    beam_contents = beam;
}

// Bits 0-4 hold the half width, 5-9 the depth below the origin and 10-15 the top plus 32, all in
// steps of 8 units. For 8290 the fields are 2, 3 and 8, giving mins (-16, -16, -24) and maxs (16,
// 16, 32).
void CL_UnpackSolid(int solid, vec3_t mins, vec3_t maxs)
{
    float x = static_cast<float>(8 * (solid & 31));
    float zd = static_cast<float>(8 * ((solid >> 5) & 31));
    float zu = static_cast<float>(8 * ((solid >> 10) & 63) - 32);
    mins[0] = mins[1] = -x;
    mins[2] = -zd;
    maxs[0] = maxs[1] = x;
    maxs[2] = zu;
}

// Expects a trace already filled in, normally by the world, and replaces it whenever an entity
// blocks the move earlier or the move starts inside one.
void CL_ClipTraceToEntities(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                            trace_result_t* trace)
{
    static const vec3_t no_angles = {0, 0, 0};
    const cl_frame_t& frame = cl.frame;
    for (int i = 0; i < frame.num_entities; i++) {
        ent_state_t& ent = cl_parse_entities.ring[(frame.parse_entities + static_cast<unsigned>(i)) &
                                                  static_cast<unsigned>(cl_parse_entities.mask)];
        // Entity numbers of players start at 1 while playernum starts at 0; without the skip the
        // player would collide with himself.
        if (!ent.solid || ent.number == cl.playernum + 1) continue;
        int headnode;
        const float* angles;
        // Must be tested before unpacking: 31 read as a packed box would be 248 units to each side
        // with its top below its bottom.
        if (ent.solid == kSolidInline) {
            cmodel_t* model = CL_InlineClip(ent.model_index);
            if (!model) continue;
            headnode = model->headnode;
            angles = ent.angles;
        } else {
            vec3_t bmins, bmaxs;
            CL_UnpackSolid(ent.solid, bmins, bmaxs);
            headnode = CM_BoxHeadNode(bmins, bmaxs);
            angles = no_angles;
        }
        // A move that is solid all the way cannot be shortened further.
        if (trace->allsolid) return;
        trace_result_t t = CM_TraceBoxMoved(start, end, mins, maxs, headnode, kWorldMask, ent.origin, angles);
        if (t.allsolid || t.startsolid || t.fraction < trace->fraction) {
            bool was_startsolid = trace->startsolid != 0;
            t.ent = StateMark(&ent);
            *trace = t;
            // The copy above overwrote the flag, so an earlier start in solid is put back even if
            // this entity did not cause it.
            if (was_startsolid) trace->startsolid = 1;
        }
    }
}

// The world goes first so that its fraction is the limit entities have to beat.
trace_result_t CL_TraceBox(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    int mask = kWorldMask | (beam_contents ? kBeamContents : 0);
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, mask);
    if (t.fraction < 1.0f) t.ent = WorldMark();
    if (clip_entities) CL_ClipTraceToEntities(start, mins, maxs, end, &t);
    return t;
}

// Combines the world leaf with the inline brush models at the point, so moving water counts;
// entities with packed boxes add nothing. With no map loaded the world part is 0.
int CL_ContentsAtPoint(const vec3_t point)
{
    int contents = CM_LeafCount() > 0 ? CM_LeafContents(CM_LeafAtPoint(point, 0)) : 0;
    const cl_frame_t& frame = cl.frame;
    for (int i = 0; i < frame.num_entities; i++) {
        const ent_state_t& ent = cl_parse_entities.ring[(frame.parse_entities + static_cast<unsigned>(i)) &
                                                        static_cast<unsigned>(cl_parse_entities.mask)];
        if (ent.solid != kSolidInline) continue;
        cmodel_t* model = CL_InlineClip(ent.model_index);
        if (!model) continue;
        contents |= CM_ContentsAtPointMoved(point, model->headnode, ent.origin, ent.angles);
    }
    return contents;
}

// Height is in eighths: 128 on the ground records a 16-unit step, while 40 or 160 is refused and
// leaves the previous record alone.
int CL_RecordStepUp(int height, const move_context_t* context)
{
    if (height < kStepMinEighths || height >= kStepMaxEighths || !(context->state.flags & MOVEFLAG_ON_GROUND))
        return 0;
    cl.predicted_step = static_cast<float>(height) * 0.125f;
    // Backdated by half a frame: a frametime of 0.02 seconds gives 10 ms.
    cl.step_time = cls.realtime - static_cast<int>(cls.frametime * 500.0f);
    return 1;
}

// Falls linearly to zero over 100 ms: 25 ms after a 16-unit step, 12 units remain. The unsigned
// difference makes a time before the step look huge, so it returns 0.
float CL_StepOffset(int realtime)
{
    unsigned elapsed = static_cast<unsigned>(realtime - cl.step_time);
    if (elapsed >= static_cast<unsigned>(kStepSmoothMs)) return 0;
    return cl.predicted_step * static_cast<float>(kStepSmoothMs - static_cast<int>(elapsed)) / kStepSmoothMs;
}

void CL_RunPrediction()
{
    if (cls.state != CA_ACTIVE || (paused && paused->value != 0)) return;
    EnsureCollisionMap();
    const move_state_t& move = cl.frame.playerinfo.move;
    // Only the angles are refreshed here; the predicted origin keeps its last value.
    if ((cl_predict && cl_predict->value == 0) || (move.flags & kMotorcycleFlag)) {
        AnglesFromView();
        return;
    }

    int ack = cls.netchan.incoming_acknowledged;
    int current = cls.netchan.outgoing_sequence;
    // The command ring holds CMD_BACKUP entries, so with a larger gap the oldest unacknowledged
    // commands are already overwritten.
    if (current - ack >= CMD_BACKUP) {
        if (cl_showmiss && cl_showmiss->value != 0) Com_PrintMessage("exceeded CMD_BACKUP\n");
        return;
    }

    move_context_t ctx{};
    ctx.state = move;
    int origin[3], velocity[3];
    std::memcpy(origin, cl.frame.origin32, sizeof origin);
    std::memcpy(velocity, cl.frame.velocity32, sizeof velocity);
    ctx.trace = CL_TraceBox;
    ctx.point_contents = CL_ContentsAtPoint;

    int replayed = 0;
    // With 100 acknowledged and 104 as the next number, this replays 101 to 103. Each result goes
    // into its command's slot, where CL_CheckPredictionMiss finds it once the server acknowledges
    // that command.
    for (int s = ack + 1; s < current; s++) {
        ctx.cmd = cl.cmds[s & (CMD_BACKUP - 1)];
        Move_PlayerExtended(&ctx, origin, velocity, cls.round_nearest != 0);
        StoreRing(s & (CMD_BACKUP - 1), origin);
        if (ctx.state.move_type == MOVE_LOWGRAVITY || ctx.state.move_type == MOVE_THRUST)
            Vec3_Copy(move_ground_tilt, cl.body_angles);
        replayed++;
    }

    // Measures the rise made by the newest finished command against the slot before it. In
    // in-progress mode each command is checked once, and is skipped if its step was already
    // recorded while it was still being built.
    if (replayed && (!cl.inprogress_mode ||
                     (current - 1 != cl.last_step_checked && current - 1 != cl.last_inprogress_step))) {
        CL_RecordStepUp(origin[2] - cl.predicted_origins32[(current - 2) & (CMD_BACKUP - 1)][2], &ctx);
        cl.last_step_checked = current - 1;
    }

    // Moves on through the command still being built, so the view does not wait for it to be
    // finished. Its result is not put in the rings because it has no final command yet.
    if (cl.inprogress_ms >= 1 && !Ignored(ctx.state.move_type)) {
        movecmd_t cmd;
        CL_PeekMoveCmd(&cmd);
        cmd.msec = static_cast<byte>(cl.inprogress_ms > kInProgressMaxMs ? kInProgressMaxMs : cl.inprogress_ms);
        for (int i = 0; i < 3; i++) cmd.angles[i] = ToAngle16(cl.viewangles[i]);
        ctx.cmd = cmd;
        int before = origin[2];
        Move_PlayerExtended(&ctx, origin, velocity, cls.round_nearest != 0);
        // This runs again with a growing duration until the command is finished; recording once
        // per sequence number keeps the smoothing from restarting each time.
        if (current != cl.last_inprogress_step && CL_RecordStepUp(origin[2] - before, &ctx))
            cl.last_inprogress_step = current;
        replayed++;
    }

    for (int i = 0; i < 3; i++) cl.predicted_origin[i] = static_cast<float>(origin[i]) * 0.125f;
    int type = ctx.state.move_type;
    bool corrected = !(type >= MOVE_FLY && type <= MOVE_MOTORCYCLE) && type != MOVE_FREEZE;
    // Shifts the origin along the velocity by the correction in milliseconds: 2400 eighths a
    // second is 300 units, so 10 ms moves it 3 units.
    if (cl.clock_correction != 0 && corrected)
        for (int i = 0; i < 3; i++)
            cl.predicted_origin[i] += static_cast<float>(velocity[i]) * 0.125f * cl.clock_correction / 1000.0f;

    if (replayed) {
        Vec3_Copy(ctx.view_angles, cl.predicted_angles);
        return;
    }
    // Nothing was replayed, so no movement run produced view angles; they are rebuilt from the
    // newest command plus the server's delta angles.
    const movecmd_t& last = cl.cmds[(current - 1) & (CMD_BACKUP - 1)];
    float a[3];
    for (int i = 0; i < 3; i++) a[i] = FromAngle16(last.angles[i] + move.delta_angles[i]);
    // While the teleport timer flag is set only yaw is kept, leaving the view level.
    if (move.flags & MOVEFLAG_TIME_TELEPORT) {
        cl.predicted_angles[0] = 0;
        cl.predicted_angles[1] = a[1];
        cl.predicted_angles[2] = 0;
        return;
    }
    if (a[0] > 180) a[0] -= 360;
    if (a[0] < -180) a[0] += 360;
    if (a[0] > 89) a[0] = 89;
    if (a[0] < -89) a[0] = -89;
    Vec3_Copy(a, cl.predicted_angles);
}

// Compares the server's origin with the one predicted for the same acknowledged command, and
// leaves the difference in prediction_error in units.
void CL_CheckPredictionMiss()
{
    const move_state_t& move = cl.frame.playerinfo.move;
    if ((cl_predict && cl_predict->value == 0) || (move.flags & kMotorcycleFlag)) return;
    int index = cls.netchan.incoming_acknowledged & (CMD_BACKUP - 1);
    int delta[3];
    int length = 0;
    for (int i = 0; i < 3; i++) {
        // Wide values from the wire: the difference is taken without overflow.
        long long d = static_cast<long long>(cl.frame.origin32[i]) - cl.predicted_origins32[index][i];
        if (d > 0x3FFFFFFF) d = 0x3FFFFFFF;
        if (d < -0x3FFFFFFF) d = -0x3FFFFFFF;
        delta[i] = static_cast<int>(d);
        // Each axis is capped at 641, enough alone to count as a teleport, and the sum cannot
        // overflow. Differences of 300, -200 and 100 give 600 and are smoothed; 300, -200 and 200
        // give 700 and are not.
        length += std::abs(delta[i]) > kTeleportEighths ? kTeleportEighths + 1 : std::abs(delta[i]);
    }
    if (length > kTeleportEighths) {
        Vec3_Clear(cl.prediction_error);
        return;
    }
    if (length && cl_showmiss && cl_showmiss->value != 0)
        Com_PrintMessage("prediction miss on %i: %i\n", cl.frame.serverframe, delta[0] + delta[1] + delta[2]);
    if (length) CL_NetStatsMiss(length);
    // The slot now holds the server's origin, from which the step check in CL_RunPrediction
    // measures when only one command is replayed.
    StoreRing(index, cl.frame.origin32);
    for (int i = 0; i < 3; i++) cl.prediction_error[i] = static_cast<float>(delta[i]) * 0.125f;
}

// The client's side of the ragdoll plug-in: the engine services that read the client's frame,
// entities, configstrings and collision map, the part entities the plug-in adds to the view,
// its impact effects, and the wrappers through which scene code asks the plug-in's hooks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/cl_ref.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"
#include "common/ragdoll.h"
#include "shared/ragdoll_api.h"

namespace {

// Connects the ragdoll plug-in with the client in both directions. CL_RagdollInstallServices hands
// it a table of functions that read the current frame, entities, configstrings and collision map
// when called, mostly answering with zero or an empty string when there is nothing to read.
// Through the same table the plug-in adds body parts to the scene with CL_RagdollAddPartEntity and
// starts impact effects. The wrappers at the end go the other way: they look up a plug-in hook by
// number and answer 0 when it is absent.
constexpr int kHookEntityOwned = 23;
constexpr int kHookTempImpact = 30;
constexpr int kHookTempExplosion = 32;
constexpr int kLargestClientInfo = 255;
constexpr int kDirectionalRequest = RENDER2_DIRECTIONAL;   // the plug-in may ask for directional light
constexpr int kShellOne = RENDER_MIN_LIGHT | RENDER_FULL_BRIGHT;
// Shell values above 1 also turn directional light off, on top of the flags for value 1.
constexpr int kShellMore = kShellOne | RENDER_NO_DIRECTIONAL;
constexpr float kTeleportReach = 512;   // a brush entity that moved farther jumped
// Events after which an entity's motion restarts (it was placed, not moved).
constexpr int kRestartEvents[] = {22, 23};

bool HaveConfigStrings() { return !cl.configstrings.empty(); }
// Same fallbacks as V_PrepareLevel, so a model index means the same configstring in both places.
int ModelLimit() { return cl.caps.max_models > 0 ? cl.caps.max_models : 256; }
int ModelBase() { return cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START; }

double Ragdoll_ClientTime() { return cl_time * 0.001; }
int Ragdoll_ServerFrame() { return cl.frame.serverframe; }
float Ragdoll_LerpFraction() { return cl_lerpfrac; }
int Ragdoll_PlayerNum() { return cl.playernum; }
int Ragdoll_MaxEntities() { return CL_MaxEntities(); }
int Ragdoll_MaxModels() { return ModelLimit(); }
int Ragdoll_ModelConfigBase() { return ModelBase(); }

void Ragdoll_PlayerOrigin(float* out)
{
    // The movement origin is held in eighths of a unit: 800 becomes 100.0.
    for (int i = 0; i < 3; i++) out[i] = static_cast<float>(cl.frame.playerinfo.move.origin[i]) * 0.125f;
}

// An entity counts as present only if its last update carries the current frame's number. The
// number is checked against the limit and the array's real size before it is used as an index.
bool SeenThisFrame(int number)
{
    if (number < 1 || number >= CL_MaxEntities() || number >= static_cast<int>(cl.entities.size())) return false;
    return cl.entities[static_cast<size_t>(number)].serverframe == cl.frame.serverframe;
}

// Gives the pose of the latest server frame, not one interpolated for drawing. On 0 the outputs
// are left untouched.
int Ragdoll_EntityPose(int number, float* origin, float* angles)
{
    if (!SeenThisFrame(number)) return 0;
    const cl_entity_t& c = cl.entities[static_cast<size_t>(number)];
    Vec3_Copy(c.current.origin, origin);
    Vec3_Copy(c.current.angles, angles);
    return 1;
}

// The answer is never null on a bad index or before the strings exist; the plug-in gets an empty
// string.
const char* Ragdoll_ConfigString(int index)
{
    if (!HaveConfigStrings() || index < 0 || index >= CL_ConfigTotal()) return "";
    return CL_ConfigString(index);
}

// Decided by whether the status bar layout contains the text "teams ".
int Ragdoll_IsTeamGame() { return HaveConfigStrings() && std::strstr(CL_ConfigString(CS_STATUSBAR), "teams ") ? 1 : 0; }
// An empty map name means no collision map is loaded.
bool MapLoaded() { return CM_MapName()[0] != 0; }
int Ragdoll_InlineModelCount() { return MapLoaded() ? CM_ModelCount() : 0; }
int Ragdoll_PointContents(const float* point, int head_node)
{
    return MapLoaded() ? CM_LeafContents(CM_LeafAtPoint(point, head_node)) : 0;
}

// The return value tells whether the box started in solid. Fraction and end point are written only
// where the caller passes a pointer.
int Ragdoll_Trace(const float* start, const float* end, const float* mins, const float* maxs, int head_node, int mask,
                  float* fraction, float* end_point)
{
    const trace_result_t tr = CM_TraceBox(start, end, mins, maxs, head_node, mask);
    if (fraction) *fraction = tr.fraction;
    if (end_point) Vec3_Copy(tr.endpos, end_point);
    return tr.startsolid ? 1 : 0;
}

// Carries the plug-in's callback and its own pointer through the single data pointer of the
// collision walk.
struct brush_walk_t {
    ragdoll_brush_fn callback;
    void* user;
};

int Ragdoll_ForEachBrush(int model, ragdoll_brush_fn callback, void* user)
{
    if (!callback || !MapLoaded()) return 0;
    // The plug-in's callback sees each brush as the collision model hands it: contents, sides, planes.
    struct brush_t {
        int contents;
        const double* planes;
        int side_count;
    };
    brush_walk_t walk = {callback, user};
    return CM_ForEachModelBrush(
               model,
               [](int contents, const double* planes, int side_count, void* data) {
                   const brush_walk_t* w = static_cast<const brush_walk_t*>(data);
                   // Built anew on the stack for each brush, so the plug-in must not keep the
                   // pointer after its callback returns.
                   const brush_t brush = {contents, planes, side_count};
                   return w->callback(&brush, w->user);
               },
               &walk)
               ? 1
               : 0;
}

void Ragdoll_ImpactEffect(const float* origin, const float* direction, int count, float push, float scatter,
                          float speed)
{
    if (origin) CL_ImpactEffect(origin, direction, count, push, scatter, speed);
}

void Ragdoll_ReadEntity(const void* entity, float* origin, float* old_origin, float* angles, int* frame, int* old_frame,
                        float* backlerp, float* scale)
{
    if (!entity) return;
    // The pointer is taken to be a render_entity_t without a check. Each output is optional, so
    // the plug-in can ask for just the fields it needs.
    const render_entity_t& r = *static_cast<const render_entity_t*>(entity);
    if (origin) Vec3_Copy(r.origin, origin);
    if (old_origin) Vec3_Copy(r.oldorigin, old_origin);
    if (angles) Vec3_Copy(r.angles, angles);
    if (frame) *frame = r.frame;
    if (old_frame) *old_frame = r.oldframe;
    if (backlerp) *backlerp = r.backlerp;
    if (scale) *scale = r.scale;
}

// Returns 0 when there is no callback or the callback stopped the walk, and 1 when it ran to the
// end or had nothing to visit.
int Ragdoll_ForEachBrushEntity(ragdoll_brush_entity_fn callback, void* user)
{
    if (!callback) return 0;
    const cl_frame_t& frame = cl.frame;
    // A model count of 1 is the world alone, which leaves no brush entities to report.
    if (!frame.valid || frame.serverframe < 0 || frame.num_entities < 1 || cl.entities.empty() ||
        cl_parse_entities.ring.empty() || !HaveConfigStrings() || !MapLoaded() || CM_ModelCount() <= 1)
        return 1;
    const double t1_raw = frame.servertime * 0.001;
    // The span the motion covers, in seconds, with 0.1 when no frame length is known. Server time
    // 5000 with 100 ms frames gives 4.9 to 5.0; at time 50 the start is held at 0.
    const double interval = cls.frame_ms > 0 ? cls.frame_ms * 0.001 : 0.1;
    const double t0 = std::max(0.0, t1_raw - interval);
    const double t1 = std::max(t0, t1_raw);
    const int inline_count = CM_ModelCount();
    for (int i = 0; i < frame.num_entities; i++) {
        // The frame's first entity is a running count, and the mask wraps it into the ring: with
        // mask 1023, a start of 1020 and i of 6 give entry 2.
        const unsigned at = (frame.parse_entities + static_cast<unsigned>(i)) & static_cast<unsigned>(cl_parse_entities.mask);
        const ent_state_t& s = cl_parse_entities.ring[at];
        if (s.solid != SOLID_PACKED_BRUSH || s.number < 1 || s.number >= CL_MaxEntities() ||
            s.number >= static_cast<int>(cl.entities.size()) || s.model_index < 1 || s.model_index >= ModelLimit())
            continue;
        if (!CL_InlineClip(s.model_index)) continue;
        const char* name = CL_ConfigString(ModelBase() + s.model_index);
        // A digit must follow the star, so atoi reads a real, unsigned model number.
        if (name[0] != '*' || name[1] < '0' || name[1] > '9') continue;
        const int m = std::atoi(name + 1);
        if (m <= 0 || m >= inline_count) continue;
        const cl_entity_t& c = cl.entities[static_cast<size_t>(s.number)];
        // Motion is reported only if the entity was updated this frame, was the same brush model
        // before, and carries no restart event. Otherwise the old and new poses are not two ends
        // of one movement.
        bool moving = c.serverframe == frame.serverframe && c.prev.solid == SOLID_PACKED_BRUSH &&
                      c.prev.model_index == s.model_index &&
                      std::find(std::begin(kRestartEvents), std::end(kRestartEvents), s.event) == std::end(kRestartEvents);
        // Tested on each axis by itself: 600 units along one axis is a jump, 400 along two is
        // still motion.
        for (int k = 0; moving && k < 3; k++)
            if (std::fabs(c.current.origin[k] - c.prev.origin[k]) > kTeleportReach) moving = false;
        // Without motion both ends get the same pose, so the plug-in sees a brush at rest instead
        // of one sweeping across the map.
        const float* prev_origin = moving ? c.prev.origin : s.origin;
        const float* prev_angles = moving ? c.prev.angles : s.angles;
        const float* origin = moving ? c.current.origin : s.origin;
        const float* angles = moving ? c.current.angles : s.angles;
        if (!callback(s.number, m, frame.serverframe, t0, t1, prev_origin, prev_angles, origin, angles, moving ? 1 : 0,
                      user))
            return 0;
    }
    return 1;
}

// Handles start at 1. Zero, an unnamed handle or a renderer without the call gives null.
rmodel_t* PartModel(int handle)
{
    const char* name = handle > 0 ? CL_ModelHandleName(handle) : "";
    return name[0] && re().R_MapRegistrationModel ? re().R_MapRegistrationModel(name) : nullptr;
}

image_t* PartSkin(int handle)
{
    const char* name = handle > 0 ? CL_ModelHandleName(handle) : "";
    return name[0] && re().R_FindSkin ? re().R_FindSkin(name) : nullptr;
}

}  // namespace

// Returns the new entity's index in the scene, or -1 when nothing was added. Parts run from 0 to 2
// and index the model and skin arrays of the player info.
int CL_RagdollAddPartEntity(int client, int part, const float* origin, const float* angles, int frame, int old_frame,
                            int interpolate, float scale, const void* lighting, int lighting_size, int use_lighting,
                            int renderfx2_request, int shell, int object_mask)
{
    if (part < 0 || part > 2 || !origin || !angles) return -1;
    const std::vector<cl_player_t>& players = CL_Players();
    const cl_player_t& base = CL_BasePlayer();
    const cl_player_t* info = &base;
    // The client's own info is used only if its slot exists and its first part has a model;
    // otherwise the base player stands in.
    if (client >= 0 && client <= kLargestClientInfo && client < static_cast<int>(players.size()) &&
        players[static_cast<size_t>(client)].model[0])
        info = &players[static_cast<size_t>(client)];
    // The fallback also works part by part, so a client lacking one model or skin still gets the
    // base player's.
    const int model = info->model[part] ? info->model[part] : base.model[part];
    const int skin = info->skin[part] ? info->skin[part] : base.skin[part];
    if (!model) return -1;

    render_entity_t r = {};
    r.model = PartModel(model);
    r.skin = PartSkin(skin);
    Vec3_Copy(origin, r.origin);
    // Both origins are equal, so the part is drawn where the plug-in put it, with no blending from
    // an earlier place.
    Vec3_Copy(origin, r.oldorigin);
    Vec3_Copy(angles, r.angles);
    r.frame = frame;
    r.oldframe = old_frame;
    // The weight of the old frame: a lerp fraction of 0.25 gives 0.75. Without interpolation only
    // the new frame counts.
    r.backlerp = interpolate ? 1 - std::clamp(cl_lerpfrac, 0.0f, 1.0f) : 0;
    r.scale = scale;
    // Only a block of exactly the entity state's size is taken: anything else is not one.
    if (use_lighting && lighting && lighting_size == static_cast<int>(ENT_LIGHT_BLOCK_SIZE))
        std::memcpy(reinterpret_cast<byte*>(&r) + RENDER_ENTITY_LIGHT_BLOCK, lighting, ENT_LIGHT_BLOCK_SIZE);
    r.flags = RENDER_MIN_LIGHT;
    // The entity began zeroed, so light_count is above 0 only if the copied block brought lights.
    // Directional light needs those as well as the plug-in's request.
    r.flags2 = use_lighting && r.light_count > 0 && (renderfx2_request & kDirectionalRequest) ? kDirectionalRequest : 0;
    // A shell replaces the flags set above and cancels directional light, so this has to come
    // after both.
    if (shell > 0) {
        r.flags = shell == 1 ? kShellOne : kShellMore;
        r.flags2 &= ~kDirectionalRequest;
    }
    r.object_mask = static_cast<byte>(object_mask & 0xff);
    r.has_parts = 1;
    // A full pool refuses the part instead of growing, which keeps the indices and storage of
    // entities already added valid.
    if (cl_scene.num_entities >= static_cast<int>(cl_scene.entities.size())) return -1;
    cl_scene.entities[static_cast<size_t>(cl_scene.num_entities)] = r;
    return cl_scene.num_entities++;
}

void CL_RagdollInstallServices()
{
    // No table means there is nothing to fill, and the call has no effect.
    ragdoll_engine_api_t* t = Com_RagdollServicesToFill();
    if (!t) return;
    t->ClientTime = Ragdoll_ClientTime;
    t->ServerFrame = Ragdoll_ServerFrame;
    t->LerpFraction = Ragdoll_LerpFraction;
    t->PlayerNum = Ragdoll_PlayerNum;
    t->MaxEntities = Ragdoll_MaxEntities;
    t->MaxModels = Ragdoll_MaxModels;
    t->ModelConfigBase = Ragdoll_ModelConfigBase;
    t->PlayerOrigin = Ragdoll_PlayerOrigin;
    t->EntityPose = Ragdoll_EntityPose;
    t->ConfigString = Ragdoll_ConfigString;
    t->IsTeamGame = Ragdoll_IsTeamGame;
    t->InlineModelCount = Ragdoll_InlineModelCount;
    t->PointContents = Ragdoll_PointContents;
    t->Trace = Ragdoll_Trace;
    t->ForEachBrush = Ragdoll_ForEachBrush;
    t->ImpactEffect = Ragdoll_ImpactEffect;
    t->AddPartEntity = CL_RagdollAddPartEntity;
    t->ReadEntity = Ragdoll_ReadEntity;
    t->ForEachBrushEntity = Ragdoll_ForEachBrushEntity;
}

// CL_SetupPlayerParts relies on this to drop the reload animation of a player whose entity the
// plug-in has taken over.
int CL_RagdollEntityOwned(int entity)
{
    using fn = int (*)(int);
    fn hook = CL_RagdollHook<fn>(kHookEntityOwned);
    return hook ? hook(entity) : 0;
}

int CL_RagdollTempEntityImpact(int kind, const float* origin, const float* direction, int count)
{
    using fn = int (*)(int, const float*, const float*, int);
    // The hook is found by number alone, so this function type must agree with the plug-in's own
    // declaration.
    fn hook = CL_RagdollHook<fn>(kHookTempImpact);
    return hook ? hook(kind, origin, direction, count) : 0;
}

int CL_RagdollTempEntityExplosion(int kind, const float* origin, int extra)
{
    using fn = int (*)(int, const float*, int);
    fn hook = CL_RagdollHook<fn>(kHookTempExplosion);
    // Without the hook the answer is 0, the same as from a hook that returns 0.
    return hook ? hook(kind, origin, extra) : 0;
}

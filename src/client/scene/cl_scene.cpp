// The scene's entities: how far the client is between the last two server frames, and every
// packet entity of the frame turned into render records (interpolated origins and angles,
// client-driven frames, colour shells, shields, player parts) with the lights its effects ask
// for; then the client's own lights, the light styles, the view and the view weapon.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/cl_ref.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"

// The lists of the scene: whoever adds an entity, light or spot appends it under its counter, and
// a full list drops the rest. scratch is the one record AddEntity refills for entity after entity,
// so a field it leaves unset keeps the previous entity's value.
scene_pools_t cl_scene;
// Fraction from the previous server frame (0) to the current one (1), held within that range;
// records store 1 minus this as backlerp.
float cl_lerpfrac;
// The same fraction for origins and angles. Smooth mode of CL_ComputeLerp lets it run from -0.2 to
// 1.2; CL_BuildSceneEntities uses plain mode, where it equals cl_lerpfrac.
float cl_position_lerp;
scene_local_player_t cl_local_player;
cl_dlight_t cl_dlights[SCENE_MAX_LIGHTS];

namespace {

constexpr float kShellAlpha = 0.3f;

// The server frame whose flashlight spots are listed; -1 stands for none yet, as after
// CL_ClearFlashlightSpots.
struct frame_spots_t {
    int serverframe = -1;
};
frame_spots_t spots_seen;

float CvarOr(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

// Renderer handles of the player models and skins, by the client-info handle they stand for.
std::vector<rmodel_t*> part_models;
std::vector<image_t*> part_skins;
std::vector<char> part_models_tried, part_skins_tried;

// Looks a handle up once and remembers the answer, null included: tried keeps a name that failed
// from being searched for on every frame. Without a find function it returns before marking, so
// the handle can still succeed later. Both vectors grow together; V_ClearPartHandles empties them.
template <typename T, typename Fn>
T* PartHandle(int handle, std::vector<T*>& cache, std::vector<char>& tried, Fn find)
{
    if (handle <= 0 || !find) return nullptr;
    const size_t i = static_cast<size_t>(handle);
    if (i >= cache.size()) {
        cache.resize(i + 1, nullptr);
        tried.resize(i + 1, 0);
    }
    if (!tried[i]) {
        tried[i] = 1;
        const char* name = CL_ModelHandleName(handle);
        if (name[0]) cache[i] = find(name);
    }
    return cache[i];
}

void AddRecord(const render_entity_t& record) { V_AddRenderRecord(record); }

// Copies the lighting bytes raw from the entity state into the record. Both structures must keep
// the block at these offsets and with the same inner layout, or the record would be lit from
// unrelated fields.
void SetLightBlock(render_entity_t& record, const ent_state_t& s)
{
    std::memcpy(reinterpret_cast<byte*>(&record) + RENDER_ENTITY_LIGHT_BLOCK,
                reinterpret_cast<const byte*>(&s) + ENT_LIGHT_BLOCK_OFFSET, ENT_LIGHT_BLOCK_SIZE);
}

// Turns the short way round: from 350 to 10 the difference -340 becomes 20, so half way gives 360,
// not 180. The result is not wrapped back into 0..360.
float LerpAngle(float previous, float current, float fraction)
{
    float d = current - previous;
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return previous + d * fraction;
}

// The trail and light row of an entity's effects: the first matching row applies. Trails run
// from the entity's last trail origin to where it is now.
void EffectLights(render_entity_t& record, const ent_state_t& s, int effects, cl_entity_t& c)
{
    const float* o = record.origin;
    const float* from = c.lerp_origin;
    if ((effects & ~EFX_ROTATE) == 0) return;
    if (effects & EFX_ROCKET) {
        CL_RocketTrail(from, o);
    } else if (effects & EFX_BLASTER) {
        CL_BlasterTrail(from, o);
        V_AddLight(o, 200, 1, 1, 0);
    } else if (effects & EFX_SMOKE_PUFFS) {
        CL_SmokePuffTrail(c, o);
    } else if (effects & EFX_HYPERBLASTER) {
        V_AddLight(o, 200, 1, 1, 0);
    } else if (effects & EFX_BLOOD_TRAIL) {
        vec3_t dir, at;
        Vec3_Subtract(o, from, dir);
        float length = Vec3_MakeUnit(dir);
        Vec3_Copy(from, at);
        // One puff of blood for every 16 units travelled: a move of 40 units makes three, at 0, 16
        // and 32.
        for (; length > 0; length -= 16) {
            CL_BloodEffect(at, nullptr, 7, 1);
            Vec3_MA(at, 16, dir, at);
        }
        c.trailcount = std::max(c.trailcount, 100);
    } else if (effects & EFX_GRENADE) {
        if ((std::rand() & 1) == 0) {
            static const vec3_t zero = {};
            if (re().R_SpawnEffect) re().R_SpawnEffect(8, 0, o, zero, 0, 0.4f, 0.5f, 0, 0.2f, 1.0f, 96, 1.0f, 96);
            V_AddLight(o, 64, 0.9f, 0.8f, 0.8f);
        }
    } else if (effects & EFX_FLIES) {
        CL_FlyParticles(c, o);
    } else if (effects & EFX_BFG) {
        // Frames past the six of the pulse keep its last radius.
        static const float radius[] = {300, 400, 600, 300, 150, 75};
        float r = 200;
        if (effects & EFX_ANIM_ALLFAST)
            CL_SphereParticles(record);
        else
            r = radius[std::clamp(s.frame, 0, 5)];
        V_AddLight(o, r, 0, 1, 0);
    } else if (effects & EFX_FOUNTAIN) {
        record.origin[2] += 32;
        CL_FountainParticles(record);
        V_AddLight(record.origin, static_cast<float>(100 + std::rand() % 100), 1, 0.8f, 0.1f);
    } else if (effects & EFX_TRAIL_RED) {
        CL_ColourTrail(from, o, 242);
        V_AddLight(o, 225, 1, 0.1f, 0.1f);
    } else if (effects & EFX_TRAIL_BLUE) {
        CL_ColourTrail(from, o, 115);
        V_AddLight(o, 225, 0.1f, 0.1f, 1);
    } else if (effects & EFX_ZIGZAG) {
        CL_ZigzagTrail(from, o);
        V_AddLight(o, 100, 1, 0.5f, 0.5f);
    } else if (effects & EFX_GREY_LIGHT) {
        V_AddLight(o, 255, 0.5f, 0.5f, 0.5f);
    } else if (effects & EFX_GLOW) {
        if (effects & EFX_ANIM_ALLFAST) CL_BlasterTrail(from, o);
        V_AddLight(o, 130, 1, 0.5f, 0.5f);
    }
}

// Turns one entity state into render records. Effects pick the frame and the shell bits, origin
// and angles are interpolated, the model is chosen and added, then parts, shell and shield follow
// as further records from the same scratch. lerp_origin is saved last, because EffectLights draws
// trails from its old value.
void AddEntity(const ent_state_t& ring_state, int autoanim, float spin, const cl_clock_t& clock)
{
    ent_state_t& s = const_cast<ent_state_t&>(ring_state);
    if (s.number <= 0 || s.number >= static_cast<int>(cl.entities.size())) return;
    cl_entity_t& c = cl.entities[static_cast<size_t>(s.number)];
    render_entity_t& record = cl_scene.scratch;
    // A marked entity is drawn only with cl_parental_lock nonzero and cl_parental_override zero; a
    // missing variable counts as 0.
    if ((s.render_flags2 & RENDER2_PARENTAL) &&
        !(CvarOr("cl_parental_lock", 0) != 0 && CvarOr("cl_parental_override", 0) == 0))
        return;

    int effects = s.effects;
    unsigned flags = s.render_flags;
    float alpha = 0;
    // Here the low byte of effects carries opacity: 1 gives 1.0, 128 gives 0.5, 255 gives 0. The
    // writes go into the ring itself, so when the same server frame is drawn again the code is 0
    // and the alpha stored in s is used.
    if (s.render_flags2 & RENDER2_FORCE_TRANSLUCENT) {
        const int code = effects & 0xff;
        if (code) s.alpha = 1.0f - static_cast<float>(code - 1) / 254.0f;
        alpha = s.alpha;
        s.effects = 0;
        effects = 0;
    }
    std::memset(record.object_skins, 0, sizeof record.object_skins);
    record.has_parts = 0;
    record.object_mask = 0;

    // autoanim steps twice a second, clock.time / 100 ten times a second. The first matching bit
    // wins; without one the entity shows the frame in its state.
    if (effects & EFX_ANIM01) record.frame = autoanim & 1;
    else if (effects & EFX_ANIM23) record.frame = (autoanim & 1) + 2;
    else if (effects & EFX_ANIM_ALL) record.frame = autoanim;
    else if (effects & (EFX_ANIM_ALLFAST | EFX_ANIM_FAST2)) record.frame = clock.time / 100;
    else record.frame = s.frame;
    // Red and blue are folded into the common shell effect plus a colour flag, so one later pass
    // draws the shell, and an entity with both bits gets one shell with both flags.
    if (effects & EFX_SHELL_RED) {
        effects = (effects & ~EFX_SHELL_RED) | EFX_COLOR_SHELL;
        flags |= RENDER_SHELL_RED;
    }
    if (effects & EFX_SHELL_BLUE) {
        effects = (effects & ~EFX_SHELL_BLUE) | EFX_COLOR_SHELL;
        flags |= RENDER_SHELL_BLUE;
    }
    record.oldframe = c.prev.frame;
    record.backlerp = 1.0f - cl_lerpfrac;
    record.scale = s.scale;

    // A beam's old_origin is its other end, not a past position, so these entities take both
    // points unblended.
    if (flags & (RENDER_UNLERPED | RENDER_BEAM)) {
        std::memcpy(record.origin, c.current.origin, sizeof record.origin);
        std::memcpy(record.oldorigin, c.current.old_origin, sizeof record.oldorigin);
    } else {
        for (int i = 0; i < 3; i++)
            record.origin[i] = record.oldorigin[i] = c.prev.origin[i] + (c.current.origin[i] - c.prev.origin[i]) * cl_position_lerp;
    }
    SetLightBlock(record, s);
    if (flags == RENDER_TRANSLUCENT) alpha = 0.7f;
    record.alpha = alpha;
    record.flags2 = static_cast<int>(s.render_flags2);
    // With a shell the base record is drawn without flags; the local copy keeps them for the shell
    // pass below.
    record.flags = (effects & EFX_COLOR_SHELL) ? 0 : static_cast<int>(flags);

    if (effects & EFX_ROTATE) {
        record.angles[0] = 0;
        record.angles[1] = spin;
        record.angles[2] = 0;
    } else if (effects & EFX_BEACON) {
        // One turn takes 7200 ms: at 1800 ms the light has moved 90 degrees from the entity's own
        // yaw. It circles 64 units out from the origin.
        const float yaw = s.angles[1] + static_cast<float>(static_cast<int>((clock.time / 2) / 10.0 * 65536 / 360) & 0xffff) * (360.0f / 65536);
        record.angles[0] = 0;
        record.angles[1] = yaw;
        record.angles[2] = 180;
        const float rad = yaw * static_cast<float>(M_PI / 180);
        const vec3_t at = {record.origin[0] + std::cos(rad) * 64, record.origin[1] + std::sin(rad) * 64, record.origin[2]};
        V_AddLight(at, 100, 1, 0, 0);
    } else if (effects & EFX_FLASHLIGHT_SPOT) {
        const cvar_t* projected = Cvar_Lookup("r_flashlight_projected");
        if (CvarOr("cl_flashlight_smooth", 1) != 0 || (re().R_SetFlashlights && projected && projected->value != 0)) {
            bool listed = false;
            // The spot list lasts for a whole server frame while the scene may be built several
            // times in it, so an origin already listed is not added again. The state's own origin
            // is compared, as the interpolated one moves between builds.
            for (int i = 0; i < cl_scene.num_flashlight_spots; i++)
                if (std::memcmp(cl_scene.flashlight_spots[i], s.origin, sizeof(vec3_t)) == 0) listed = true;
            if (!listed && cl_scene.num_flashlight_spots < SCENE_FLASHLIGHT_SPOTS)
                std::memcpy(cl_scene.flashlight_spots[cl_scene.num_flashlight_spots++], s.origin, sizeof(vec3_t));
        } else {
            V_AddLight(record.origin, 300, 0.8f, 0.6f, 0.6f);
            V_AddLight(record.origin, 100, 1, 1, 1);
        }
        return;   // marks where a beam lands; never drawn
    } else {
        for (int i = 0; i < 3; i++) record.angles[i] = LerpAngle(c.prev.angles[i], c.current.angles[i], cl_position_lerp);
    }

    if (s.number == cl.playernum + 1) {
        if (!CL_AddLocalPlayer(record, s)) return;
    } else {
        if ((s.render_flags2 & RENDER2_FLASHLIGHT) || CL_HasBeamPuffs(s.number)) CL_FlashlightBeam(record, s, 0);
        if ((s.render_flags2 & 0x8001) == 1 || CL_HasFlamePuffs(s.number)) {
            vec3_t nozzle = {record.origin[0], record.origin[1], record.origin[2]};
            if (!(s.render_flags2 & RENDER2_BEAM_AT_ORIGIN)) nozzle[2] += 20;
            CL_FlameJet(record, s, nozzle);
        }
        const playerinfo_t& ps = cl.frame.playerinfo;
        const int max_clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
        // For a free-flying viewer near another player. The distance is taken to a point 16 above
        // the origin, and the view origin is read before this build calls CL_ComputeView.
        if (ps.move.move_type == MOVE_NOCLIP && !(ps.move.flags & MOVEFLAG_CAMERA_TOGGLE) && s.number >= 1 &&
            s.number <= max_clients && s.model_index == 255) {
            float d = 0;
            for (int i = 0; i < 3; i++) {
                const float v = record.origin[i] + (i == 2 ? 16 : 0) - cl_refdef.vieworg[i];
                d += v * v;
            }
            d = std::sqrt(d);
            if (ps.gunindex) {
                // Inside another player: the view weapon is lit as that player is.
                if (d < 32) {
                    cl_gun_light.render_flags2 = static_cast<int>(s.render_flags2);
                    std::memcpy(cl_gun_light.block, reinterpret_cast<const byte*>(&s) + ENT_LIGHT_BLOCK_OFFSET,
                                ENT_LIGHT_BLOCK_SIZE);
                }
            } else if (d < 36) {
                // Fades the player out as the view comes closer: 36 units give full opacity, 24
                // give alpha 0.5, and at 13.2 or nearer nothing is drawn.
                const float k = (d - 12) / 24;
                if (k <= 0.05f) return;
                if (k < 1) {
                    record.flags |= RENDER_TRANSLUCENT;
                    record.alpha = k;
                }
            }
        }
    }
    record.anim_request = 0;
    if (!(flags & RENDER_BEAM)) record.anim_request = static_cast<uint16_t>(CL_AnimEntityRequest(s));

    if (flags & RENDER_BEAM) {
        record.alpha = kShellAlpha;
        record.model = nullptr;
        record.skinnum = static_cast<int>((s.skin >> ((std::rand() % 4) * 8)) & 0xff);
    } else if (s.model_index == 255) {
        CL_AddPlayerParts(record, s);
    } else {
        record.skin = nullptr;
        record.skinnum = static_cast<int>(s.skin);
        CL_ModelForIndex(&record.model, s.model_index);
    }

    // With nothing to draw, only the trail origin is updated; the trails and lights of
    // EffectLights do not run for such an entity.
    if (s.model_index == 0 && s.part_count == 0 && !(flags & RENDER_BEAM)) {
        std::memcpy(c.lerp_origin, record.origin, sizeof c.lerp_origin);
        return;
    }
    if (effects & EFX_BFG) {
        record.flags |= RENDER_TRANSLUCENT;
        record.alpha = kShellAlpha;
    }
    if (effects & EFX_GLOW) {
        record.flags |= RENDER_TRANSLUCENT;
        record.alpha = 0.6f;
    }
    if ((s.model_index != 0 && s.model_index != 255) || (flags & RENDER_BEAM)) AddRecord(record);
    if (s.part_count > 0 && s.model_index != 255) {
        // Each part overwrites model, skins and mask in the shared record, so the whole is saved
        // and put back; the shell pass then covers the main model rather than the last part.
        const render_entity_t whole = record;
        for (int k = 0; k < s.part_count && k < MAX_MODEL_PARTS; k++) {
            const mdxpart_t& part = s.parts[k];
            if (!part.model_index) continue;
            record.object_mask = part.hidden_objects;
            CL_ModelForIndex(&record.model, part.model_index);
            std::memcpy(record.object_skins, part.skins, sizeof record.object_skins);
            record.has_parts = 1;
            CL_AnimCheckHandle(record);
            AddRecord(record);
        }
        record = whole;
        record.object_mask = 0;
        record.has_parts = 0;
        std::memset(record.object_skins, 0, sizeof record.object_skins);
    }
    if (effects & EFX_COLOR_SHELL) {
        record.flags = static_cast<int>(flags) | RENDER_TRANSLUCENT;
        record.alpha = kShellAlpha;
        AddRecord(record);
    }
    record.skin = nullptr;
    record.skinnum = 0;
    record.flags = 0;
    record.alpha = 0;
    if (effects & EFX_SHIELD) {
        record.model = cl_shield_model;
        record.anim_request = 0;
        record.frame = record.oldframe = 0;
        record.flags = RENDER_SHELL_GREEN | RENDER_TRANSLUCENT;
        record.alpha = kShellAlpha;
        AddRecord(record);
    }
    EffectLights(record, s, effects, c);
    std::memcpy(c.lerp_origin, record.origin, sizeof c.lerp_origin);
}

}  // namespace

rmodel_t* cl_shield_model;
float cl_chase_distance = -1;

void V_AddLight(const float* origin, float radius, float r, float g, float b)
{
    if (cl_scene.num_lights >= SCENE_MAX_LIGHTS) return;
    dlight_t& l = cl_scene.lights[cl_scene.num_lights++];
    l = {};
    std::memcpy(l.origin, origin, sizeof l.origin);
    l.colour[0] = r;
    l.colour[1] = g;
    l.colour[2] = b;
    l.intensity = radius;
}

// Finds the model of a configuration index, registered when first needed and kept in
// cl_model_draw. A name that fails to load leaves the slot null and is tried again at the next
// call, unlike the part handles. An empty name or one starting with '#' registers nothing.
void CL_ModelForIndex(rmodel_t** out, int index)
{
    *out = nullptr;
    const int count = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    if (index <= 0 || index >= count) return;
    if (cl_model_draw.size() < static_cast<size_t>(count)) cl_model_draw.resize(static_cast<size_t>(count), nullptr);
    rmodel_t*& slot = cl_model_draw[static_cast<size_t>(index)];
    const int models_base = cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START;
    const char* name = CL_ConfigString(models_base + index);
    if (!slot && name[0] && name[0] != '#' && re().R_MapRegistrationModel && V_SafeConfigName(name)) {
        slot = re().R_MapRegistrationModel(name);
        const int skins_base = cl.caps.cs_skins > 0 ? cl.caps.cs_skins : 928;
        if (slot) V_AddModelSkins(slot, CL_ConfigString(skins_base + index));
    }
    *out = slot;
}

// The text is a run of three-letter skin names: "abcdef" adds abc, abcp1, abcp2, def, defp1 and
// defp2. One or two characters left over at the end are ignored.
void V_AddModelSkins(rmodel_t* model, const char* text)
{
    if (!model || !re().R_ModelAddSkin) return;
    const size_t groups = std::strlen(text) / 3;
    for (size_t g = 0; g < groups; g++) {
        char skin[8];
        for (const char* suffix : {"", "p1", "p2"}) {
            Com_sprintf(skin, sizeof skin, "%.3s%s", text + g * 3, suffix);
            re().R_ModelAddSkin(model, skin);
        }
    }
}

rmodel_t* V_PartModel(int handle) { return PartHandle(handle, part_models, part_models_tried, re().R_MapRegistrationModel); }
image_t* V_PartSkin(int handle) { return PartHandle(handle, part_skins, part_skins_tried, re().R_FindSkin); }

int V_AddRenderRecord(const render_entity_t& record)
{
    if (cl_scene.num_entities >= static_cast<int>(cl_scene.entities.size())) return -1;
    cl_scene.entities[static_cast<size_t>(cl_scene.num_entities)] = record;
    return cl_scene.num_entities++;
}

void V_ClearPartHandles()
{
    part_models.clear();
    part_skins.clear();
    part_models_tried.clear();
    part_skins_tried.clear();
}

// Places the clock between the server frame's time and one interval earlier. With servertime 1000,
// interval 100 and time 950 both modes give 0.5. Plain mode also pulls the clock back into that
// span, and the caller must store it; smooth mode leaves time alone. clamp is only written when
// the clock is outside, so callers start it at 0.
scene_lerp_t CL_ComputeLerp(cl_clock_t* clock, int servertime, int interval, bool smooth)
{
    scene_lerp_t out = {};
    const bool show = CvarOr("showclamp", 0) != 0;
    const float I = static_cast<float>(interval > 0 ? interval : 100);
    const int T = servertime;
    if (smooth) {
        float e = static_cast<float>(clock->time - T) + I + clock->frac;
        if (e > I) {
            if (show) Com_PrintArea(LOG_AREA_CLIENT, "past snapshot %.1f\n", static_cast<double>(e - I));
            clock->clamp = 1;
        } else if (e < 0) {
            if (show) Com_PrintArea(LOG_AREA_CLIENT, "before snapshot %.1f\n", static_cast<double>(-e));
            clock->clamp = -1;
        }
        // Positions may run on by a fifth of the interval either way: with 100 ms, e is held to
        // -20..120 and position to -0.2..1.2, while lerp stays within 0..1.
        const float m = I * 20 / 100;
        e = std::clamp(e, -m, I + m);
        out.position = e / I;
        out.lerp = std::clamp(out.position, 0.0f, 1.0f);
    } else {
        const int L = static_cast<int>(I);
        if (clock->time > T) {
            if (show) Com_PrintArea(LOG_AREA_CLIENT, "high clamp %i\n", clock->time - T);
            clock->time = T;
            clock->frac = 0;
            clock->clamp = 1;
            out.lerp = 1;
        } else if (clock->time < T - L) {
            if (show) Com_PrintArea(LOG_AREA_CLIENT, "low clamp %i\n", T - clock->time - L);
            clock->frac = 0;
            clock->time = T - L;
            clock->clamp = -1;
            out.lerp = 0;
        } else if (clock->frac == 0) {
            out.lerp = 1.0f - static_cast<float>(T - clock->time) / I;
        } else {
            out.lerp = std::clamp(1.0f - (static_cast<float>(T - clock->time) - clock->frac) / I, 0.0f, 1.0f);
        }
    }
    if (CvarOr("timedemo", 0) != 0) out.lerp = 1;
    if (!smooth) out.position = out.lerp;
    return out;
}

// Starts a new spot list when the server frame changes, then passes the frame's entities to
// AddEntity between the plug-in's begin and end hooks. cl_lerpfrac and cl_position_lerp must be
// set beforehand.
void CL_AddFrameEntities(const cl_frame_t& frame)
{
    Cvar_FindOrCreate("cl_flashlight_smooth", "1", CVAR_SAVED);
    if (frame.serverframe != spots_seen.serverframe) {
        spots_seen.serverframe = frame.serverframe;
        cl_scene.num_flashlight_spots = 0;
    }
    cl_clock_t clock = {cl_time, 0, 0};
    const int autoanim = 2 * clock.time / 1000;
    // time / 10 is the angle in degrees, so 900 ms gives 90 and a full turn takes 3600 ms. The
    // mask on 16-bit units does the wrapping; the spinning entities of a build share this angle.
    const int spin_units = static_cast<int>(clock.time / 10.0 * 65536 / 360) & 0xffff;
    const float spin = static_cast<float>(spin_units) * (360.0f / 65536);
    std::memset(&cl_scene.scratch, 0, sizeof cl_scene.scratch);
    if (const auto begin = CL_RagdollHook<ragdoll_entities_begin_fn>(RAGDOLL_ON_ENTITIES_BEGIN))
        begin(frame.serverframe, clock.time * 0.001);
    const int count = cl_parse_entities.ring.empty() ? 0 : frame.num_entities;
    for (int i = 0; i < count; i++) {
        // parse_entities may run past the ring's length; the mask folds it back, so a frame can
        // span the ring's end.
        const unsigned at = (frame.parse_entities + static_cast<unsigned>(i)) & static_cast<unsigned>(cl_parse_entities.mask);
        AddEntity(cl_parse_entities.ring[at], autoanim, spin, clock);
    }
    if (const auto added = CL_RagdollHook<ragdoll_entities_added_fn>(RAGDOLL_ON_ENTITIES_ADDED)) added();
    if (const auto end = CL_RagdollHook<ragdoll_entities_end_fn>(RAGDOLL_ON_ENTITIES_END)) end();
}

// Builds the scene for one client frame. The lerp comes first, since entities and explosions use
// it, and the clamped time goes back to cl_time before the later steps compare it with their end
// times. cl_gun_light is emptied because AddEntity fills it only while the viewer is inside
// another player.
void CL_BuildSceneEntities()
{
    if (cls.state != CA_ACTIVE) return;
    cl_clock_t clock = {cl_time, 0, 0};
    const scene_lerp_t lerp = CL_ComputeLerp(&clock, cl.frame.servertime, cls.frame_ms, false);
    cl_time = clock.time;
    cl_lerpfrac = lerp.lerp;
    cl_position_lerp = lerp.position;
    cl_local_player = {};
    cl_gun_light = {};
    CL_AnimBeginRequests();

    CL_AddFrameEntities(cl.frame);
    CL_AddBeams();
    CL_AddExplosions();
    CL_AddLasers();
    CL_AddParticles();
    CL_AddWeatherParticles();
    CL_AddDLights();
    CL_AddLightStyles();
    CL_AddLightSpots();
    CL_ComputeView();
    CL_AddFlashlights(cl.frame);
}

int CL_FlashlightSpotFrame() { return spots_seen.serverframe; }

void CL_ClearFlashlightSpots()
{
    spots_seen = {};
    cl_scene.num_flashlight_spots = 0;
}

// Player entities: the local player's own body (remembered for the view and the view weapon,
// drawn only in the chase view, sprung after the view on vehicles) and every other player
// drawn from the parts of its client info, with team brightness, the parental lock, the
// reload animation, the ragdoll plug-in's pose bits and the money bag.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/ragdoll.h"
#include "shared/protocol.h"

// Turns a player entity into render records. CL_AddLocalPlayer stores the state and record in
// cl_local_player, applies the vehicle spring and returns whether the body should be drawn.
// CL_AddPlayerParts adds the body parts, the carried weapon and the bag, starting each from a
// saved copy of the incoming record so that changes to one do not reach the next. Both pass state
// to ragdoll hooks, which are fetched by number where they are needed and skipped when absent. The
// spring is one shared state that lasts between frames until CL_ResetVehicleBody clears it.
cl_gun_light_t cl_gun_light;
bool cl_view_beam;

namespace {

// Reads without creating the variable; the fallback applies while it does not exist.
float PlayerCvar(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

using special_model_fn = void (*)(int, unsigned, const float*, const float*, float);
using state_block_fn = void (*)(int, const void*, int, unsigned, unsigned);
using entity_added_fn = void (*)(int, int, int, int, unsigned, int, int, const float*, float, const float*, float, int,
                                 int, int, const void*);
using entity_pose_fn = void (*)(int, int32_t*);
using entity_owned_fn = int (*)(int);
using part_added_fn = void (*)(int, int, int);

void StateBlock(const ent_state_t& s)
{
    // The number picks the hook and the template argument its signature, so the two must stay
    // matched. The hook gets raw bytes from inside the entity state, which ties it to that
    // structure's layout.
    if (auto hook = CL_RagdollHook<state_block_fn>(20))
        hook(s.number, reinterpret_cast<const byte*>(&s) + ENT_LIGHT_BLOCK_OFFSET, static_cast<int>(ENT_LIGHT_BLOCK_SIZE),
             s.render_flags2, s.render_flags);
}

// The vehicle body follows the view through a spring, with a little jitter of its own.
struct vehicle_spring_t {
    vec3_t offset;
    vec3_t speed;
    vec3_t jitter;
    // Has three uses: -999 means not started, 0 marks a strafe or fast turn, and other values are
    // the cl_time of the last random jitter.
    int timer = -999;
    vec3_t last_view;
};
vehicle_spring_t spring;

// Picks a jitter for the kind of movement, then moves each axis of spring.offset toward the body
// angle plus that jitter and adds the offset to the record's angles.
void VehicleBody(render_entity_t& record, const playerinfo_t& ps)
{
    const int type = ps.move.move_type;
    const int t = cl_time;
    const float ft = cls.frametime;
    record.angles[0] = cl.viewangles[0];
    // h sets the size of the roll in turns and strafes and scales the spring's rate below.
    float h = 7;
    if (type == MOVE_LOWGRAVITY) {
        h = 3.5f;
    } else if (type == MOVE_THRUST) {
        float v2 = 0;
        for (short c : ps.move.velocity) v2 += (c * 0.125f) * (c * 0.125f);
        // Grows with speed up to 56 at 600 units per second; 300 gives 28. The velocity is in
        // eighths of a unit.
        h = std::min(1.0f, std::sqrt(v2) / 600) * 56;
    }
    if (spring.timer <= -999) {
        spring.timer = t;
    } else if (type == MOVE_THRUST) {
        const int strafe = CL_StrafeHeld();
        spring.jitter[2] = strafe < 0 ? h : strafe > 0 ? -h : 0;
        spring.timer = 0;
    } else {
        const float d = CL_NormalizeAngle180(spring.last_view[1] - cl.viewangles[1]);
        // Applies when the view turns faster than 35 degrees per second. The roll is in proportion
        // to the rate: with h = 7, a turn of 90 degrees per second leans 7 degrees. The test on ft
        // also keeps the division from running on a zero frame time.
        if (ft > 0 && std::fabs(d) > ft * 35) {
            spring.jitter[2] = std::fabs(d) / (ft * 90) * (d > 0 ? -h : h);
            spring.timer = 0;
        } else if (spring.timer < t - 500) {
            for (float& j : spring.jitter) j = CL_Crand() * 1.5f;
            spring.timer = t;
        }
    }
    for (int i = 0; i < 3; i++) {
        const float base = cl.body_angles[i];
        const float target = base + spring.jitter[i];
        const float cur = spring.offset[i];
        const float diff = target - cur;
        float s;
        if (type == MOVE_THRUST) {
            // The rate grows with the remaining gap up to 60, and pitch doubles it afterwards, so
            // pitch can reach 120.
            s = std::min(60.0f, (std::fabs(diff) * 0.5f + 1) * 2);
            if (i == 0) s *= 2;
        } else if (spring.timer == 0 && i == 2) {
            s = h;
        } else {
            const float a = std::fabs(cur - base);
            // Far from the body angle the spring pulls harder: with h = 7, a distance of 3.5 gives
            // 2.5. Close in, it drops to 0.3 so that the idle sway stays slow.
            s = a > h * 0.25f ? a / h * 5 : (a < 3 && std::fabs(cur) < 1.5f) ? 0.3f : 1;
        }
        // k is the speed gained in this frame, doubled for negative targets; g scales the limit of
        // 10, so s = 2.5 allows 17.5 and s = 0.3 allows 6.5.
        const float k = (target < 0 ? 2 : 1) * ft * s * 7.5f;
        const float g = s == 1 ? 1 : (s - 1) * 0.5f + 1;
        const float old = spring.speed[i];
        float speed;
        if (diff > 0) {
            // While the gap is more than twice the speed, accelerate up to the limit; after that
            // the speed is twice the gap, which shrinks with it and lets the motion settle. The
            // negative branch mirrors this.
            if (diff > 2 * old) {
                const float v = std::min(k + old, 10 * g);
                speed = diff <= 2 * v ? v : 2 * diff;
            } else {
                speed = 2 * diff;
            }
        } else if (diff < 0) {
            if (diff < 2 * old) {
                const float v = std::max(old - k, -10 * g);
                speed = 2 * v <= diff ? v : 2 * diff;
            } else {
                speed = 2 * diff;
            }
        } else {
            speed = old - old * ft;
            // Stops at zero instead of letting the decay swing the speed to the other sign.
            if (speed == 0 || old == 0 || (speed > 0) != (old > 0)) speed = 0;
        }
        spring.speed[i] = speed;
        // The high rates of thrust could step past the target in one frame, so such a step lands
        // on it.
        spring.offset[i] = (type == MOVE_THRUST && std::fabs(speed * ft) > std::fabs(diff)) ? target : cur + speed * ft;
        record.angles[i] += spring.offset[i];
    }
    // A frame with no elapsed time leaves last_view alone, so a turn made during it is still
    // measured on the next timed frame.
    if (ft > 0) std::memcpy(spring.last_view, cl.viewangles, sizeof spring.last_view);
}

const char kMoneyModel[] = "models/pu_icon/money/money_lg.md2";

// Adds a part record and tells the plug-in about the first three.
void AddPart(const render_entity_t& record, int number, int k)
{
    // The hook needs the record's index, so the record is added first; a negative index means
    // there is nothing to report.
    const int index = V_AddRenderRecord(record);
    if (index >= 0 && k < 3)
        if (auto hook = CL_RagdollHook<part_added_fn>(24)) hook(index, number, k);
}

}  // namespace

void CL_ResetVehicleBody() { spring = {}; }

// Returns true when the caller should draw the body.
bool CL_AddLocalPlayer(render_entity_t& record, const ent_state_t& s)
{
    const playerinfo_t& ps = cl.frame.playerinfo;
    cl_local_player.valid = true;
    cl_local_player.state = s;
    // Copied before VehicleBody runs, so this record keeps the unsprung angles, while
    // cl_local_player.angles below receives the sprung ones.
    cl_local_player.record = record;
    cl_view_beam = (s.render_flags2 & RENDER2_FLASHLIGHT) || CL_HasBeamPuffs(s.number);
    cl_gun_light.render_flags2 = static_cast<int>(s.render_flags2);
    std::memcpy(cl_gun_light.block, reinterpret_cast<const byte*>(&s) + ENT_LIGHT_BLOCK_OFFSET, ENT_LIGHT_BLOCK_SIZE);
    const int type = ps.move.move_type;
    if (type == MOVE_FLY || type == MOVE_LOWGRAVITY || type == MOVE_THRUST) VehicleBody(record, ps);
    std::memcpy(cl_local_player.angles, record.angles, sizeof cl_local_player.angles);
    // With this flag clear the body is not drawn, but its trail light is still added and the
    // plug-in still hears of the player.
    if (!(ps.move.flags & MOVEFLAG_CAMERA_TOGGLE)) {
        if (s.effects & EFX_TRAIL_RED) V_AddLight(record.origin, 225, 1, 0.1f, 0.1f);
        else if (s.effects & EFX_TRAIL_BLUE) V_AddLight(record.origin, 225, 0.1f, 0.1f, 1);
        if (s.model_index == 255) {
            if (auto hook = CL_RagdollHook<special_model_fn>(19)) hook(s.number, s.skin, s.origin, s.angles, s.scale);
            StateBlock(s);
        }
        return false;
    }
    const float d = cl_chase_distance;
    if (type < MOVE_DEAD && d >= 0 && d < 36) {
        // Fades the body as the chase camera closes in: at 24 units it is half transparent, and at
        // 13.2 or nearer it is left out.
        const float k = (d - 12) / 24;
        if (k <= 0.05f) return false;
        if (k < 1) {
            record.flags |= RENDER_TRANSLUCENT;
            record.alpha = k;
        }
    }
    return true;
}

void CL_AddPlayerParts(render_entity_t& record, const ent_state_t& s)
{
    const render_entity_t saved = record;
    // The low byte is the client slot and the bits above it the weapon: 0x0305 means slot 5,
    // weapon 3.
    const int slot = static_cast<int>(s.skin & 0xff);
    int weapon = static_cast<int>(s.skin >> 8);
    if (PlayerCvar("cl_vwep", 1) == 0 || weapon > 15) weapon = 0;
    int bright = 0;
    const cvar_t* brightteam = Cvar_FindOrCreate("r_brightteam", "0", CVAR_SAVED);
    // Takes effect just when the server's status bar layout contains "teams ".
    if (brightteam->value > 0 && std::strstr(CL_ConfigString(CS_STATUSBAR), "teams ")) bright = static_cast<int>(brightteam->value);
    std::vector<cl_player_t>& players = CL_Players();
    // Stays null for a slot outside the list; the part loop is then skipped and the weapon falls
    // back to the base player.
    const cl_player_t* info = slot < static_cast<int>(players.size()) ? &players[static_cast<size_t>(slot)] : nullptr;
    const cl_player_t& base = CL_BasePlayer();
    const bool locked = PlayerCvar("cl_parental_lock", 0) != 0;
    const mdxpart_t none = {};
    // Parts the entity does not have read as empty, so indices 0 to 3 can be used below without a
    // check.
    auto part = [&](int k) -> const mdxpart_t& { return k < s.part_count && k < MAX_MODEL_PARTS ? s.parts[k] : none; };

    const int max_clients = std::atoi(CL_ConfigString(CS_MAXCLIENTS));
    if (auto hook = CL_RagdollHook<entity_added_fn>(21))
        hook(s.number, s.number == slot + 1 ? 1 : 0, std::max(max_clients, 0), s.model_index, s.skin, s.event, s.frame,
             s.origin, record.origin[2], s.angles, s.scale, part(0).hidden_objects, part(1).hidden_objects,
             part(2).hidden_objects, nullptr);
    StateBlock(s);
    // Stays zero without the hook, so combining it with the hidden-object bits below changes
    // nothing.
    int32_t pose[3] = {};
    if (auto hook = CL_RagdollHook<entity_pose_fn>(22)) hook(s.number, pose);
    const auto owned = CL_RagdollHook<entity_owned_fn>(23);

    cl_reload_record_t reload;
    CL_SetupPlayerParts(s, info, saved, slot, weapon, &reload);
    // Places a replacement model at the player's origin plus the reload offset. Both origins move
    // alike, and the reload's own frames and weight drive the animation.
    auto apply_reload = [&](render_entity_t& r, rmodel_t* replacement) {
        r.model = replacement;
        r.frame = reload.frame;
        r.oldframe = reload.oldframe;
        r.backlerp = reload.weight;
        r.anim_request = 0;
        for (int i = 0; i < 3; i++) {
            r.origin[i] = saved.origin[i] + reload.offset[i];
            r.oldorigin[i] = saved.oldorigin[i] + reload.offset[i];
        }
    };

    // The list ends at the first empty model.
    for (int k = 0; info && k < CL_PLAYER_PARTS && info->model[k]; k++) {
        record = saved;
        record.skinnum = 0;
        int model = info->model[k];
        int skin = k < CL_PLAYER_SKINS ? info->skin[k] : 0;
        // Model and skin are replaced together, since the base skin belongs to the base model.
        if (k <= 2 && !skin) {
            model = base.model[k];
            skin = base.skin[k];
        }
        record.model = V_PartModel(model);
        record.skin = V_PartSkin(skin);
        if (bright > 0 && k < 3) {
            // A value of 1 gives full brightness; 2 or more also turns directional light off.
            record.flags = saved.flags | (bright >= 2 ? RENDER_FULL_BRIGHT | RENDER_NO_DIRECTIONAL : RENDER_FULL_BRIGHT);
            record.flags2 = saved.flags2 & ~RENDER2_DIRECTIONAL;
        }
        if (!locked) {
            if (k < 3) {
                // An object is hidden if either the plug-in or the server says so.
                record.object_mask = static_cast<byte>(pose[k] | part(k).hidden_objects);
                std::memcpy(record.object_skins, part(k).skins, sizeof record.object_skins);
                record.has_parts = 1;
            } else {
                record.object_mask = part(k).hidden_objects;
            }
        }
        // Part 1 takes no part in the reload. When the reload replaces models, a part without a
        // replacement stays as it is; otherwise the parts are tilted.
        if (reload.valid && k != 1) {
            rmodel_t* replacement = k == 0 ? reload.head : k == 2 ? reload.body : k <= 4 ? reload.accessory[k - 3] : nullptr;
            if (reload.replaced && replacement) {
                apply_reload(record, replacement);
            } else if (!reload.replaced) {
                record.angles[0] += reload.pitch;
                record.angles[2] += reload.roll;
            }
        }
        CL_AnimCheckHandle(record);
        AddPart(record, s.number, k);
        // Tested after the part is added, so the first three are not cut short; it drops the
        // accessories when the plug-in owns the entity, has set bits for part 0, or part 0 has
        // hidden objects and no weapon is linked.
        if (k >= 2 && ((owned && owned(s.number)) || pose[0] != 0 ||
                       (part(3).model_index != 255 && part(0).hidden_objects != 0)))
            break;
    }

    // The weapon starts from the saved record, without the settings of the last body part.
    record = saved;
    record.skin = nullptr;
    record.object_mask = 0;
    record.has_parts = 0;
    std::memset(record.object_skins, 0, sizeof record.object_skins);
    if (part(3).model_index == 255) {
        int handle = info ? info->weaponmodel[weapon] : 0;
        // Tries the player's model for this weapon, then the player's weapon 0, then the base
        // player's weapon 0.
        if (!handle && info && weapon) handle = info->weaponmodel[0];
        if (!handle) handle = base.weaponmodel[0];
        record.model = V_PartModel(handle);
        if (reload.valid) {
            if (reload.replaced && reload.weapon) {
                apply_reload(record, reload.weapon);
            } else if (reload.replaced) {
                // The reload replaced the body but has no weapon model of its own, so the normal
                // weapon gets a fixed tilt.
                record.angles[0] += 18;
                record.angles[2] += 10;
            } else {
                record.angles[0] += reload.pitch;
                record.angles[2] += reload.roll;
            }
        }
        CL_AnimCheckHandle(record);
        if (record.model) V_AddRenderRecord(record);
        record = saved;
    }
    if (s.render_flags2 & RENDER2_CARRIES_MONEY) {
        render_entity_t bag = saved;
        bag.model = re().R_MapRegistrationModel ? re().R_MapRegistrationModel(kMoneyModel) : nullptr;
        bag.flags2 &= ~RENDER2_DIRECTIONAL;
        bag.anim_request = 0;
        bag.object_mask = 0;
        bag.has_parts = 0;
        // The bag starts as a copy of the player's record and would otherwise carry the player's
        // coloured shell too.
        bag.flags &= ~(RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE);
        bag.frame = bag.oldframe = 0;
        bag.backlerp = 0;
        bag.skinnum = 0;
        bag.skin = nullptr;
        vec3_t forward, right, up;
        Vec3_AnglesToAxes(s.angles, forward, right, up);
        for (int i = 0; i < 3; i++) {
            // Sits 14 units up, 18 back and 4 to the left in the entity's own axes. Both origins
            // get the same shift so that interpolation between them does not make the bag slide.
            const float move = up[i] * 14 - forward[i] * 18 - right[i] * 4;
            bag.origin[i] += move;
            bag.oldorigin[i] += move;
        }
        bag.angles[0] += 30;
        V_AddRenderRecord(bag);
    }
}

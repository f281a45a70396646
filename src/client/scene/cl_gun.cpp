// The first-person weapon: up to eight model parts from the player state, placed at the eye
// with the gun offset and angles interpolated between two frames; the parts named like hands
// wear a hand skin that matches the player's own character in multiplayer.
#include <algorithm>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"

namespace {

// Builds one render record from the current and previous player states, then submits it once per
// gun part, changing only the model, skins and hidden objects in between. The view origin and
// angles, the lerp fractions and the gun light must be set for the frame before CL_AddGunModel
// runs. What it added is summed up in view_weapon, which is cleared on every call, so an early
// return reads as no weapon this frame.
constexpr int kViewNoLerp = 0x8;   // the player state's frame is not interpolated
cl_view_weapon_t view_weapon;

// Looks the variable up without creating it; a missing "maxclients", for instance, counts as 1 and
// so as single player.
float GunCvar(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

bool LocalMultiplayer()
{
    if (Com_GetServerState() == 0) return true;   // someone else's server
    if (GunCvar("deathmatch", 0) != 0) return true;
    if (GunCvar("coop", 0) != 0) return true;
    return GunCvar("maxclients", 1) > 1;
}

// The hand skin of the local player's character, or null.
image_t* HandSkin()
{
    if (Cvar_FindOrCreate("cl_mp_hands", "1", CVAR_SAVED)->value == 0 || !re().R_HandSkinFor) return nullptr;
    const std::vector<cl_player_t>& players = CL_Players();
    const int max_clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
    const int me = cl.playernum;
    // The player number must fit both the protocol's limit and the list actually held.
    if (me < 0 || me >= max_clients || me >= static_cast<int>(players.size())) return nullptr;
    const cl_player_t& info = players[static_cast<size_t>(me)];
    if (!info.skin[2] || !LocalMultiplayer()) return nullptr;
    const int base = cl.caps.cs_playerskins > 0 ? cl.caps.cs_playerskins : 1696;
    char model[64] = {};
    // The model name lies between the backslash and the slash: "player\male/grunt" gives "male".
    // Without a slash the rest of the string is taken, and without a backslash the name stays
    // empty.
    if (const char* p = std::strchr(CL_ConfigString(base + me), '\\')) {
        p++;
        const char* end = std::strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // At most 63 characters are copied, so the last zero of the cleared buffer ends the
        // string.
        std::memcpy(model, p, std::min<size_t>(n, sizeof model - 1));
    }
    return re().R_HandSkinFor(V_PartModel(info.model[2]), V_PartSkin(info.skin[2]), model);
}

// Parts whose file name starts with "hand", "lhand" or "rhand" are hands.
bool IsHandPart(int model_index)
{
    const int count = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    // Index 0 means no model, and the upper bound keeps the lookup inside the model section of the
    // config strings.
    if (model_index < 1 || model_index >= count) return false;
    const int models_base = cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START;
    const char* name = CL_ConfigString(models_base + model_index);
    // Ends up after the last slash of either kind, so a folder called "hands" does not make its
    // files hands.
    const char* file = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\') file = p + 1;
    return Com_CompareNoCaseN(file, "hand", 4) == 0 || Com_CompareNoCaseN(file, "lhand", 5) == 0 ||
           Com_CompareNoCaseN(file, "rhand", 5) == 0;
}

}  // namespace

const cl_view_weapon_t& CL_ViewWeaponThisFrame() { return view_weapon; }

void CL_AddGunModel(const playerinfo_t& ps, const playerinfo_t& ops)
{
    // Cleared ahead of the checks below, so that a hidden gun does not leave last frame's record
    // range behind.
    view_weapon = {};
    const float alpha = Cvar_FindOrCreate("cl_gunalpha", "1", CVAR_SAVED)->value;
    if ((scr_shot_request && (scr_shot_omit & SCR_SHOT_NOGUN)) || GunCvar("cl_gun", 1) == 0 || alpha <= 0) return;
    if (ps.fov > 90 && GunCvar("cl_gunanyfov", 1) == 0) return;
    // This model only decides whether a gun is shown; the records take theirs from the parts.
    rmodel_t* gun = cl_gun_test_model;
    if (!gun) CL_ModelForIndex(&gun, ps.gunindex);
    if (!gun) return;   // only its parts are drawn

    render_entity_t record = {};
    const float pos = cl_position_lerp;
    for (int i = 0; i < 3; i++) {
        // An offset going from 2 to 4 is 2.5 at a fraction of 0.25.
        record.origin[i] = cl_refdef.vieworg[i] + ops.gunoffset[i] + (ps.gunoffset[i] - ops.gunoffset[i]) * pos;
        // Already interpolated here, so both origins match and leave the renderer nothing to
        // blend.
        record.oldorigin[i] = record.origin[i];
        // The difference is wrapped to take the short way round: 350 to 10 is +20, so halfway is
        // 360 and not 180.
        record.angles[i] = cl_refdef.viewangles[i] + ops.gunangles[i] +
                           CL_NormalizeAngle180(ps.gunangles[i] - ops.gunangles[i]) * pos;
    }
    if (cl_gun_test_frame) {
        record.frame = record.oldframe = cl_gun_test_frame;
    } else {
        record.frame = ps.gunframe;
        // A sequence that restarts at frame 0 does not blend from the frame shown before it, which
        // may belong to another gun.
        record.oldframe = ps.gunframe == 0 ? 0 : ops.gunframe;
    }
    // The weight of the old frame: a fraction of 0.25 leaves it 0.75.
    record.backlerp = 1 - cl_lerpfrac;
    record.flags = RENDER_MIN_LIGHT | RENDER_VIEW_WEAPON | RENDER_DEPTH_HACK;
    if (alpha < 1) {
        record.flags |= RENDER_TRANSLUCENT;
        record.alpha = alpha;
    }
    if (cl_gun_light.render_flags2 & RENDER2_DIRECTIONAL) record.flags2 |= RENDER2_DIRECTIONAL;
    if (ps.rdflags & kViewNoLerp) record.flags2 |= RENDER2_SAME_FRAME;
    // Copied by byte offset, so the record's light block must keep the layout and size of
    // cl_gun_light.block. All parts share it.
    std::memcpy(reinterpret_cast<byte*>(&record) + RENDER_ENTITY_LIGHT_BLOCK, cl_gun_light.block, ENT_LIGHT_BLOCK_SIZE);

    // One request serves every part; a test frame uses handle 0, so no animation request competes
    // with it.
    const int handle = cl_gun_test_frame ? 0 : CL_AnimViewWeaponRequest();
    view_weapon.valid = true;
    std::memcpy(view_weapon.origin, record.origin, sizeof view_weapon.origin);
    std::memcpy(view_weapon.angles, record.angles, sizeof view_weapon.angles);
    view_weapon.anim_request = handle;
    // Only the addresses are kept, so the caller's states must outlive any use of view_weapon.
    view_weapon.ps = &ps;
    view_weapon.ops = &ops;
    view_weapon.first_record = cl_scene.num_entities;

    image_t* hands = HandSkin();
    for (const mdxpart_t& part : ps.gun_parts) {
        // An empty slot is skipped without ending the list, as later slots may be filled.
        if (!part.model_index) continue;
        // The record is reused, so the skin is set for each part; otherwise a hand skin would
        // carry over to the next one.
        record.skin = IsHandPart(part.model_index) ? hands : nullptr;
        record.object_mask = part.hidden_objects;
        CL_ModelForIndex(&record.model, part.model_index);
        std::memcpy(record.object_skins, part.skins, sizeof record.object_skins);
        record.has_parts = 1;
        record.anim_request = static_cast<uint16_t>(handle);
        CL_AnimCheckHandle(record);
        V_AddRenderRecord(record);
    }
    // Taken as a difference, so it counts the records that really entered the scene, not the parts
    // tried.
    view_weapon.num_records = cl_scene.num_entities - view_weapon.first_record;
}

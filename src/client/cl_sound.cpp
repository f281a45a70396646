// The client's side of sound: the level's sound table (registered in the precache's window),
// the hooks through which the sound core reads the listener, the frame's entities and the
// clocks, the listener's place for the frame's update, and the starts parsed from svc_sound.
#include <cmath>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "shared/sidecar.h"

namespace {
// Filled by CL_RegisterLevelSounds and patched one slot at a time by CL_RegisterLateSound;
// SoundForIndex reads it for both the sound core's hook and CL_StartParsedSound. Slot 0 stays
// null, so index 0 means "no sound". Until a level registers, the table is empty and lookups give
// null.
std::vector<sfx_t*> sound_precache;   // by sound index of the level

// The fallbacks here and below apply while the caps hold no positive value. With them, sound 5 is
// config string 288 + 5 = 293, and the usable sound indexes run from 1 to 383, since the count
// includes the unused slot 0.
int SoundBaseIndex() { return cl.caps.cs_sounds > 0 ? cl.caps.cs_sounds : 288; }
int SoundCount() { return cl.caps.max_sounds > 0 ? cl.caps.max_sounds : 384; }
int SkinBaseIndex() { return cl.caps.cs_playerskins > 0 ? cl.caps.cs_playerskins : 1696; }

bool Active() { return cls.state == CA_ACTIVE && cl.sound_ready; }
bool Paused() { return Cvar_ValueOf("paused") != 0; }
bool Loading() { return scr_loading; }
bool NoDevice() { return cls.headless != 0; }
int PlayerNumber() { return cl.playernum; }
int ServerTime() { return cl.frame.servertime; }
int ClientTime() { return cl_time; }

void EntityOrigin(int entity, float out[3]) { CL_GetEntitySoundOrigin(entity, out); }

void FrameLoops(std::vector<snd_loop_entity_t>& out)
{
    // An empty ring has no element to index, whatever entity count the frame carries.
    if (cl_parse_entities.ring.empty()) return;
    for (int i = 0; i < cl.frame.num_entities; i++) {
        // The mask wraps the running index, so a frame's entities may straddle the ring's end:
        // with a mask of 1023, a start of 1020 and i = 6 give slot 2.
        const ent_state_t& s = cl_parse_entities.ring[(cl.frame.parse_entities + i) & cl_parse_entities.mask];
        if (!s.sound) continue;
        snd_loop_entity_t loop{s.number, s.sound, {0, 0, 0}};
        EntityOrigin(s.number, loop.origin);
        out.push_back(loop);
    }
}

sfx_t* SoundForIndex(int index)
{
    return index > 0 && index < static_cast<int>(sound_precache.size()) ? sound_precache[index] : nullptr;
}

const char* PlayerSkin(int entity)
{
    // Entity numbers start at 1 but skin strings at offset 0, hence the minus one: with the
    // fallback base, entity 1 reads string 1696.
    int index = SkinBaseIndex() + entity - 1;
    return entity >= 1 && index < CL_ConfigTotal() ? CL_ConfigString(index) : nullptr;
}

// The sound sets' indoor test: a point trace against the world and the frame's solid entities.
void TraceUp(const float start[3], const float end[3], float* fraction, int* surface_flags)
{
    const vec3_t zero = {0, 0, 0};
    trace_result_t t = CL_TraceBox(start, zero, zero, end);
    *fraction = t.fraction;
    *surface_flags = t.surface ? t.surface->flags : 0;
}

// The first gun part of this frame's player state with a model in range: the view weapon whose
// animation may mute the listener's own starts of a sound.
bool ViewWeaponMutes(const char* name)
{
    // R_AnimTable is an optional entry of the renderer, so it is tested before the call below.
    if (!cl_level_prepared || !cl.frame.valid || !re().R_AnimTable) return false;
    const int count = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    for (const mdxpart_t& part : cl.frame.playerinfo.gun_parts) {
        if (part.model_index < 1 || part.model_index >= count) continue;
        rmodel_t* model = nullptr;
        CL_ModelForIndex(&model, part.model_index);
        const sidecar_t* table = model ? re().R_AnimTable(model) : nullptr;
        // The first part in range decides alone: if it has no model, events or mutes, the answer
        // is no and later parts are not tried.
        if (!table || table->num_events <= 0 || table->num_mutes <= 0 || !table->mutes) return false;
        for (int i = 0; i < table->num_mutes && i < SIDECAR_MAX_MUTES; i++)
            if (Com_CompareNoCase(table->mutes[i], name) == 0) return true;
        return false;
    }
    return false;
}

// Outside a demo loop the timescale cvar is ignored and the rate is 1.
float DemoTimescale() { return cl.attractloop ? Cvar_ValueOf("timescale") : 1.0f; }

// Angles are pitch, yaw and roll in degrees, and a positive pitch tilts forward down. All zero
// gives forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1); a yaw of 90 turns forward to (0, 1,
// 0) and right to (1, 0, 0).
void AxesOf(const vec3_t angles, float forward[3], float right[3], float up[3])
{
    const double rad = 3.14159265358979323846 / 180;
    double sy = std::sin(angles[1] * rad), cy = std::cos(angles[1] * rad);
    double sp = std::sin(angles[0] * rad), cp = std::cos(angles[0] * rad);
    double sr = std::sin(angles[2] * rad), cr = std::cos(angles[2] * rad);
    forward[0] = static_cast<float>(cp * cy);
    forward[1] = static_cast<float>(cp * sy);
    forward[2] = static_cast<float>(-sp);
    right[0] = static_cast<float>(-sr * sp * cy + cr * sy);
    right[1] = static_cast<float>(-sr * sp * sy - cr * cy);
    right[2] = static_cast<float>(-sr * cp);
    up[0] = static_cast<float>(cr * sp * cy + sr * sy);
    up[1] = static_cast<float>(cr * sp * sy - sr * cy);
    up[2] = static_cast<float>(cr * cp);
}
}  // namespace

void CL_SoundStartup()
{
    snd_client_hooks_t hooks{};
    hooks.active = Active;
    hooks.paused = Paused;
    hooks.loading = Loading;
    hooks.no_device = NoDevice;
    hooks.player_number = PlayerNumber;
    hooks.server_time = ServerTime;
    hooks.client_time = ClientTime;
    hooks.entity_origin = EntityOrigin;
    hooks.frame_loops = FrameLoops;
    hooks.sound_for_index = SoundForIndex;
    hooks.player_skin = PlayerSkin;
    hooks.demo_timescale = DemoTimescale;
    hooks.frame_seconds = [] { return cls.frametime; };
    hooks.trace = TraceUp;
    hooks.event_anchor = [] { return CL_AnimHasEventAnchor() != 0; };
    hooks.view_weapon_mutes = ViewWeaponMutes;
    hooks.lag_tracing = CL_LagTraceRunning;
    hooks.lag_event = CL_LagTraceEvent;
    S_SetClientHooks(hooks);
}

int CL_RegisterLevelSounds()
{
    S_BeginRegistration();
    // Drops the previous level's pointers and sizes the table, so indexes left unnamed read as
    // null.
    sound_precache.assign(SoundCount(), nullptr);
    int count = 0;
    for (int i = 1; i < SoundCount(); i++) {
        const char* name = CL_ConfigString(SoundBaseIndex() + i);
        // The first empty name ends the list: with names at 1, 2 and 4, only 1 and 2 are
        // registered here.
        if (!name[0]) break;
        sound_precache[i] = S_RegisterSfx(name);   // a '*' name is resolved per player when played
        count++;
    }
    // Must come before S_EndRegistration so the effect sounds share the level's registration
    // window; they are not part of the returned count.
    CL_PrecacheEffectSounds();
    S_EndRegistration();
    return count;
}

void CL_UpdateSound()
{
    float origin[3], forward[3], right[3], up[3];
    const playerinfo_t& ps = cl.frame.playerinfo;
    // The move origin is in eighths of a unit: 800 becomes 100, and a view offset of 22 puts the
    // ear at 122.
    for (int i = 0; i < 3; i++) origin[i] = ps.move.origin[i] * 0.125f + ps.viewoffset[i];
    AxesOf(ps.viewangles, forward, right, up);
    S_Update_(origin, forward, right, up);
    Music_Frame();
}

// The result tells whether the config string lies in the sound range, not whether a sound was
// registered.
bool CL_RegisterLateSound(int configstring, const char* name)
{
    const int index = configstring - SoundBaseIndex();
    if (index < 0 || index >= SoundCount())
        return false;
    // Slot 0 or an empty name counts as handled but changes nothing, so a sound already in the
    // slot stays.
    if (index == 0 || !name || !name[0])
        return true;
    // A late name can arrive before the table has its full size; growing it keeps the entries
    // already there.
    if (sound_precache.size() < static_cast<size_t>(SoundCount()))
        sound_precache.resize(static_cast<size_t>(SoundCount()), nullptr);
    sound_precache[static_cast<size_t>(index)] = S_RegisterSfx(name);
    return true;
}

void CL_StartParsedSound(int index, float volume, float attenuation, float offset, int entity, int channel,
                         const float* origin)
{
    sfx_t* sfx = SoundForIndex(index);
    if (!sfx) return;   // an index the level did not name plays nothing
    // Runs after the null check, so only starts that resolved to a sound reach the hurt and reload
    // notes. Both get the level's config string name.
    CL_HurtRecordSound(entity, channel, CL_ConfigString(SoundBaseIndex() + index), origin);
    CL_NoteReloadSound(entity, CL_ConfigString(SoundBaseIndex() + index));
    S_PlaySound(origin, entity, channel, sfx, volume, attenuation, offset);
}

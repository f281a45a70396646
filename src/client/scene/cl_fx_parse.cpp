// Effect messages: the muzzle flashes of players and of other shooters (a light at the muzzle,
// the weapon's sound, a threat cue and the plug-in's notice), and the temporary entities, read
// field for field by one payload layout per kind so that the stream stays in step, then acted on.
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/msg.h"
#include "shared/protocol.h"

// Turns three kinds of server message into lights, sounds and notices. Both muzzle flash parsers
// read their whole message first, look up the shooter's current state and fill a light keyed by
// entity; the player one then lets the flash kind override the defaults. Temporary entities take
// another path, where a layout string drives the reads and the filled payload goes to
// CL_TempEntity. The variable below holds the client time of the local player's last shot and
// starts far in the past, so that none seems recent at startup.
int cl_last_own_shot = -10000;

namespace {
// Each letter reads one field, and repeated letters fill successive slots of their own array:
// "PbP" sets pos[0], bytes[0], then pos[1]. The direction has a single slot. Layouts must not
// repeat a letter more often than its array has room for.
void ReadPayload(szbuf_t* sb, const char* fields, tent_payload_t& out)
{
    int np = 0, nb = 0, ns = 0, na = 0;
    for (const char* f = fields; *f; f++) {
        switch (*f) {
        case 'P': MSG_GetPosition(sb, out.pos[np++]); break;
        case 'D': MSF_ReadDir(sb, out.dir); break;
        case 'b': out.bytes[nb++] = MSG_GetByte(sb); break;
        case 'a': out.angles[na++] = MSG_GetAngle(sb); break;
        case 's': out.shorts[ns++] = MSG_GetShort(sb); break;
        }
    }
}

// The mask undoes the sign of the 16-bit read, so entity 40000, which arrives as -25536, comes out
// as 40000 again. Entity 0 is refused along with numbers at or over the limit, and callers count
// on a positive result.
int ReadShooter(szbuf_t* sb, int entity_limit, const char* error)
{
    if (entity_limit <= 0) entity_limit = MAX_EDICTS_LEGACY;
    const int entity = MSG_GetShort(sb) & 0xFFFF;   // 65535 once the message has ended
    if (entity == 0 || entity >= entity_limit) Com_RaiseError(ERR_DROP, "%s", error);
    return entity;
}

// A number may pass the protocol limit and still lie beyond the entities held so far; such a
// shooter gets an all-zero state, which puts its effects at the world origin.
const ent_state_t& Shooter(int entity)
{
    static const ent_state_t none = {};
    return entity < static_cast<int>(cl.entities.size()) ? cl.entities[static_cast<size_t>(entity)].current : none;
}

void NoticePlugin(int entity, const float* position, const float* angles, int kind, int silenced, int local)
{
    if (const auto hook = CL_RagdollHook<ragdoll_muzzle_flash_fn>(RAGDOLL_ON_MUZZLE_FLASH))
        hook(entity, position, angles, kind, silenced, local);
}

// A weapon sound on the shooter; "%i" in the name takes a fresh pick of 1..range.
void WeaponSound(int entity, const char* name, int range, float volume, int channel = 1, float attenuation = 1,
                 float offset = 0)
{
    char formatted[64];
    // With range 0 the name is played as it stands. Range 5 gives 1 to 5, picked anew on each
    // call, so the rounds of a burst can differ.
    if (range > 0) {
        Com_sprintf(formatted, sizeof formatted, name, std::rand() % range + 1);
        name = formatted;
    }
    if (sfx_t* sfx = S_RegisterSfx(name)) S_PlaySound(nullptr, entity, channel, sfx, volume, attenuation, offset);
}

void FlashColour(cl_dlight_t* l, float r, float g, float b) { Vec3_Set(l->colour, r, g, b); }

// The kind's colour, radius, life and sounds over the defaults already in the light.
void ApplyKind(cl_dlight_t* l, int n, int kind, float v, const vec3_t origin)
{
    constexpr const char* kMachinegun = "weapons/machinegun/machgf%ib.wav";
    const float orange[3] = {1, 0.6f, 0.23f};
    switch (kind) {
    case 0: FlashColour(l, 1, 1, 0); WeaponSound(n, "weapons/blastf1a.wav", 0, v); break;
    case 1: FlashColour(l, orange[0], orange[1], orange[2]); WeaponSound(n, kMachinegun, 5, v); break;
    case 2:
        FlashColour(l, orange[0], orange[1], orange[2]);
        WeaponSound(n, "weapons/shotgun/shotgf1b.wav", 0, v);
        // The second sound goes out on channel 0 with a 0.1 offset, apart from the shot on channel
        // 1.
        WeaponSound(n, "weapons/shotgun/shotgr1b.wav", 0, v, 0, 1, 0.1f);
        break;
    case 3:
    case 4:
    case 5: {
        // Bursts of one, two and three rounds: brighter and wider with each round.
        static const float green[3] = {0.25f, 0.5f, 1};
        static const float offsets[3][3] = {{0, 0, 0}, {0, 0.05f, 0}, {0, 0.033f, 0.066f}};
        // Kinds 3, 4 and 5 become 1, 2 and 3 rounds, which pick the row of offsets and the green
        // level. Kind 5 gets a radius of 250 to 281, replacing the caller's value even when
        // silenced.
        const int rounds = kind - 2;
        FlashColour(l, 1, green[rounds - 1], 0);
        l->radius = static_cast<float>((std::rand() & 31) + 200 + 25 * (rounds - 1));
        for (int i = 0; i < rounds; i++) WeaponSound(n, kMachinegun, 5, v, 1, 1, offsets[rounds - 1][i]);
        break;
    }
    case 6: FlashColour(l, 0.5f, 0.5f, 1); WeaponSound(n, "weapons/railgf1a.wav", 0, v); break;
    case 7: FlashColour(l, 1, 0.5f, 0.2f); WeaponSound(n, "weapons/rocket_launcher/rl_fire.wav", 0, v); break;
    case 8: FlashColour(l, 1, 0.5f, 0); WeaponSound(n, "weapons/grenade_launcher/gl_fire.wav", 0, v); break;
    // Kinds 9, 10 and 11 pass volume 1 instead of v, so the silenced bit does not quieten them.
    case 9: WeaponSound(n, "misc/tele1.wav", 0, 1); break;
    case 10:
    case 11:
        if (kind == 10)
            FlashColour(l, 1, 0, 0);
        else
            FlashColour(l, 1, 1, 0);
        l->die = static_cast<float>(cl_time + 1);
        WeaponSound(n, "misc/tele1.wav", 0, 1);
        CL_TeleportParticles(origin, kind);
        break;
    case 13: FlashColour(l, 1, 1, 0); WeaponSound(n, "weapons/shotgun/sshotf1b.wav", 0, v); break;
    case 14: FlashColour(l, 1, 1, 0); WeaponSound(n, "weapons/hyprbf1a.wav", 0, v); break;
    case 17: FlashColour(l, 0, 0, 1); WeaponSound(n, "weapons/hyprbf1a.wav", 0, v); break;
    case 19: FlashColour(l, orange[0], orange[1], orange[2]); WeaponSound(n, "weapons/pistol/pistola%i.wav", 4, v); break;
    case 20:
    case 24:
        // Radius 1 leaves practically no light, since these kinds should not glow like a gunshot.
        l->radius = 1;
        WeaponSound(n, "weapons/melee/swing.wav", 0, v);
        break;
    case 21:
    case 25: l->radius = 1; break;
    case 22:
        FlashColour(l, orange[0], orange[1], orange[2]);
        // Attenuation 3 instead of the usual 1 makes the sound fade faster with distance.
        WeaponSound(n, "weapons/pistol/silencer.wav", 0, v, 1, 3);
        break;
    case 23: FlashColour(l, orange[0], orange[1], orange[2]); WeaponSound(n, "weapons/pistol/pistolf%i.wav", 4, v); break;
    case 26: FlashColour(l, orange[0], orange[1], orange[2]); WeaponSound(n, "weapons/hmg/hmg.wav", 0, v); break;
    case 27: FlashColour(l, orange[0], orange[1], orange[2]); break;
    default: break;
    }
}

// Gives an orange that varies a little: red 0.9 to 1, green 0.4 to 0.6, no blue.
void DefaultColour(cl_dlight_t* l)
{
    // Fractions of the 15-bit range: the library's full range would make colours in the thousands.
    l->colour[0] = 1 - 0.1f * CL_Frand();
    l->colour[1] = 0.4f + 0.2f * CL_Frand();
    l->colour[2] = 0;
}
}  // namespace

void CL_ParseMuzzleFlash(szbuf_t* sb, int entity_limit)
{
    const int n = ReadShooter(sb, entity_limit, "CL_ParseMuzzleFlash: bad entity");
    const int flash = MSG_GetByte(sb);
    // The top bit is the silenced flag and the low seven are the kind: 0x81 is kind 1 with
    // silenced equal to 128, not 1. The plug-in receives that raw value.
    const int kind = flash & 0x7F, silenced = flash & 0x80;
    const ent_state_t& s = Shooter(n);
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(s.angles, forward, right, up);

    cl_dlight_t* l = CL_AllocDlight(n);
    // The muzzle is taken as 18 units ahead of the shooter's origin and 16 to its right.
    for (int i = 0; i < 3; i++) l->origin[i] = s.origin[i] + 18 * forward[i] + 16 * right[i];
    DefaultColour(l);
    l->radius = static_cast<float>((std::rand() & 31) + (silenced ? 300 : 500));
    l->die = static_cast<float>(cl_time);
    l->minlight = 32;
    const float v = silenced ? 0.2f : 1.0f;
    CL_EndHeardReload(n);

    // Player entities are numbered from 1, so player 0 is entity 1.
    if (n != cl.playernum + 1) {
        // A player entity carries a third of the view pitch, hence the factor: 10 becomes 30.
        const vec3_t scaled = {3 * s.angles[0], s.angles[1], s.angles[2]};
        CL_HurtRecordMuzzle(n, s.origin, scaled, kind, 0);
        NoticePlugin(n, s.origin, scaled, kind, silenced, 0);
    } else {
        // The kinds that play the teleport sound are no shots and must not move the time of the
        // last one.
        if (cls.state == CA_ACTIVE && kind != 9 && kind != 10 && kind != 11) cl_last_own_shot = cls.realtime;
        vec3_t eye, view;
        const playerinfo_t& ps = cl.frame.playerinfo;
        // The eye comes from the best source at hand: prediction when it is on and no demo is
        // playing, then the received frame, whose origin is in eighths of a unit (800 is 100), and
        // last the entity state with an assumed eye height of 22.
        if (cl.frame.valid && !cl.attractloop && Cvar_ValueOf("cl_predict") != 0) {
            Vec3_Add(cl.predicted_origin, ps.viewoffset, eye);
            Vec3_Copy(cl.viewangles, view);
        } else if (cl.frame.valid) {
            for (int i = 0; i < 3; i++) eye[i] = static_cast<float>(cl.frame.origin32[i]) * 0.125f + ps.viewoffset[i];
            Vec3_Copy(ps.viewangles, view);
        } else {
            Vec3_Set(eye, s.origin[0], s.origin[1], s.origin[2] + 22);
            Vec3_Set(view, 3 * s.angles[0], s.angles[1], s.angles[2]);
        }
        NoticePlugin(n, eye, view, kind, silenced, 1);
    }
    ApplyKind(l, n, kind, v, s.origin);
    // Scaling comes last because ApplyKind may replace the radius. On a remote server 500 shrinks
    // to 150.
    if (Com_GetServerState() == 0) l->radius *= 0.3f;
}

void CL_ParseMuzzleFlash2(szbuf_t* sb, int entity_limit)
{
    const int n = ReadShooter(sb, entity_limit, "CL_ParseMuzzleFlash2: bad entity");
    // Negative kinds keep these flashes apart from the player kinds 0 to 127: byte 7 becomes -107.
    const int kind = -100 - MSG_GetByte(sb);
    const ent_state_t& s = Shooter(n);
    CL_HurtRecordMuzzle(n, s.origin, s.angles, kind, 0);
    NoticePlugin(n, s.origin, s.angles, kind, 0, 0);
    // This light sits at the shooter's origin, without a muzzle offset, kind colours, sound or the
    // remote scaling.
    cl_dlight_t* l = CL_AllocDlight(n);
    Vec3_Copy(s.origin, l->origin);
    l->radius = static_cast<float>((std::rand() & 31) + 200);
    l->minlight = 32;
    l->die = static_cast<float>(cl_time);
    DefaultColour(l);
}

int CL_ParseTEnt(szbuf_t* sb)
{
    const int kind = MSG_GetByte(sb);
    // A kind without a layout is as fatal as one out of range: its length is unknown, so the rest
    // of the message could not be read in step.
    if (kind < 0 || kind >= TE_KIND_COUNT || !TE_PAYLOAD_FIELDS[kind]) Com_RaiseError(ERR_DROP, "CL_ParseTEnt: bad type");
    // Zeroed first, so fields that the layout does not name reach CL_TempEntity as 0.
    tent_payload_t payload = {};
    ReadPayload(sb, TE_PAYLOAD_FIELDS[kind], payload);
    // A payload cut short by the end of the message is not acted on.
    if (!MSG_ReadPastEnd(sb)) CL_TempEntity(kind, payload);
    return kind;
}

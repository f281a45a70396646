// Whole bodies coming apart: the gib burst message, the gib velocity, the blood spray and wall splats of a gibbed
// body, and the gib head a body (or a queued player corpse) becomes.
#include "game/player/p_services.h"

namespace {

constexpr int SURF_SKY = 4;
constexpr int MARK_BLOOD = 0;
constexpr int SPLAT_PASSES = 6;
constexpr int SPLAT_TRIES = 4;

}  // namespace

void G_GibBurst(const vec3_t origin, const vec3_t dir, int byte1, int byte2, int byte3, int byte4)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_GIB_BURST);
    gi.msg_position(origin);
    gi.msg_direction(dir);
    gi.msg_byte(byte1);
    gi.msg_byte(byte2);
    gi.msg_byte(byte3);
    gi.msg_byte(byte4);
    gi.multicast(origin, MC_SEE);
}

void G_GibVelocity(int damage, vec3_t out)
{
    out[0] = G_CRandom() * 300.0f;
    out[1] = G_CRandom() * 300.0f;
    out[2] = G_Random() * 400.0f + 200.0f;
    Vec3_Scale(out, damage < 50 ? 0.7f : 1.2f, out);
}

void G_BecomeGibHead(edict_t* body, int damage)
{
    body->state.skin = 0;
    body->state.part_count = 0;
    for (mdxpart_t& part : body->state.parts)
        part = {};
    body->state.frame = 0;
    body->state.origin[2] += 32.0f;
    gi.set_model(body, "models/props/gibs/gib3.mdx");
    Vec3_Set(body->mins, -16, -16, 0);
    Vec3_Set(body->maxs, 16, 16, 16);
    body->flags |= ENTFLAG_KILLED;
    body->damage_mode = 0;
    body->solid = ENTSOLID_NONE;
    body->state.sound = 0;
    body->movetype = ENTMOVE_BOUNCE;
    vec3_t v;
    G_GibVelocity(damage, v);
    Vec3_Add(body->velocity, v, body->velocity);
    if (body->client_record) {
        body->client_record->anim_priority = 6;
        body->client_record->anim_end = 0;
    } else {
        body->think = nullptr;
        body->think_time = 0;
    }
    gi.link_entity(body);
}

void G_GibBody(edict_t* body, edict_t* inflictor, float damage)
{
    bool centred = G_RagdollCentreOrigin(body);
    body->burn_level = 0;
    vec3_t dir;
    bool moving = inflictor->velocity[0] || inflictor->velocity[1] || inflictor->velocity[2];
    if (!centred && !inflictor->client_record && moving)
        Vec3_Copy(inflictor->velocity, dir);
    else
        Vec3_Subtract(body->state.origin, inflictor->state.origin, dir);
    Vec3_MakeUnit(dir);

    int spray = static_cast<int>(2.0f * damage);
    G_GibBurst(body->state.origin, dir, 16, spray > 128 ? 128 : spray, 16, 100);

    for (int pass = 0; pass < SPLAT_PASSES; pass++) {
        vec3_t v;
        G_GibVelocity(static_cast<int>(damage), v);
        for (int attempt = 0; attempt < SPLAT_TRIES; attempt++) {
            float k = G_Random() * 4.0f + 1.0f;
            vec3_t end = {body->state.origin[0] + v[0], body->state.origin[1] + v[1],
                          body->state.origin[2] + v[2] - G_Random() * v[2] * k};
            trace_result_t tr = gi.trace(body->state.origin, nullptr, nullptr, end, body, MASK_SOLID);
            if (tr.fraction >= 1.0f || tr.ent != g_edicts || (tr.surface && (tr.surface->flags & SURF_SKY)))
                continue;
            int size = static_cast<byte>(static_cast<int>((G_Random() * 5.0f + 1.5f) * 16.0f));
            if (G_MarkWorldSurface(MARK_BLOOD, size, size, tr.ent, tr.endpos, tr.plane.normal))
                break;
        }
    }
    if (!body->client_record)
        G_BecomeGibHead(body, static_cast<int>(damage));
    body->damage_mode = 0;
}

// Temporary entities: what each kind spawns once its payload is read (particles, emitters,
// renderer effects, explosion records, lasers, beams, light spots, lights, sounds, threat cues
// and notices to the ragdoll plug-in), the effect sounds of a level, the gib burst and the
// per-frame update of the explosion records.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "client/scene/cl_ragdoll.h"
#include "common/ragdoll.h"
#include "shared/protocol.h"

namespace {

// A beam shown from the moment TE_LASER_FLASH fills it until cl_time passes endtime; an expired
// slot can be reused. Zero entity flags mark a slot that was never filled.
struct cl_laser_t {
    render_entity_t entity;
    int endtime;
};
struct cl_beam_t {
    int entity;
    rmodel_t* model;
    int endtime;
    vec3_t offset, start, end;
};

cl_explosion_t explosions[CL_MAX_EXPLOSIONS];
int explosion_rover;
cl_laser_t lasers[CL_MAX_LASERS];
cl_beam_t beams[CL_MAX_BEAMS];
light_spot_t spots[MAX_LIGHT_SPOTS];
// Time of the last landing sound of any gib. MoveGib leaves at least 500 ms between two, so a
// burst of gibs does not sound all at once.
int last_gib_sound;   // real ms

// Sound handles filled by CL_PrecacheEffectSounds. Until then they are null, which Sound and
// CL_PlayEntityEvents pass over silently.
struct effect_sounds_t {
    sfx_t* ric[3];
    sfx_t* arc;
    sfx_t* explosion1;
    sfx_t* explosion2;
    sfx_t* gib_fall;
    // The footstep tables of entity events 2..10 and the landing sounds of events 11..19, by
    // surface kind 0..8.
    sfx_t* steps[9][4];
    sfx_t* land[9];
};
effect_sounds_t sounds;

const vec3_t kZero = {0, 0, 0};
// Outside input is bounded before use: a painted light larger than a room, a column of more
// puffs than the effect pool holds, and a rain message that would trace for every drop after
// the weather pool is full all stop here.
constexpr int kMaxPaintRadius = 2048;
constexpr int kMaxColumnPuffs = 512;

void Sound(sfx_t* sfx, const vec3_t at, float attenuation = 1)
{
    if (sfx) S_PlaySound(at, 0, 0, sfx, 1, attenuation, 0);
}

void PluginImpact(int kind, const vec3_t at, const float* dir, int count) { CL_RagdollTempEntityImpact(kind, at, dir, count); }
void PluginExplosion(int kind, const vec3_t at, int extra) { CL_RagdollTempEntityExplosion(kind, at, extra); }

bool Active() { return cls.state == CA_ACTIVE; }

// Two puffs along the surface direction, the second given twice the value of a. The test on v[2]
// adds a random lift unless the direction already points up: a floor gives 12 and stays as it is,
// a wall gives 0 and is lifted.
void Puffs(const vec3_t p, const vec3_t d, float a)
{
    vec3_t v;
    Vec3_Scale(d, 12, v);
    if (v[2] <= 1) v[2] += 4 * CL_Frand();
    CL_Effect(8, 0, p, v, 0.4f, a, 0, 0.2f, 1, 96, 1, 96);
    Vec3_Scale(d, 8, v);
    if (v[2] <= 1) v[2] += 12 * CL_Frand();
    CL_Effect(8, 0, p, v, 0.5f, 2 * a, 0, 0.2f, 1, 80, 1, 80);
}

// Three of the sixteen draws give a sound, one for each recording, so most hits are silent.
void Ricochet(const vec3_t p)
{
    const int x = std::rand() & 15;
    if (x >= 1 && x <= 3) Sound(sounds.ric[x - 1], p);
}

void SparkVelocity(const vec3_t d, vec3_t out)
{
    for (int i = 0; i < 3; i++) out[i] = (CL_Frand() * 300 + 200) * d[i] * 0.5f;
}

// Fills an explosion record with a fading light and no model. start is the time of the previous
// server frame, the earliest the client clock is held to, so the age counted in CL_AddExplosions
// begins at about 0. Callers may adjust the returned record, as FlashBlast does.
cl_explosion_t* Blast(const vec3_t p, float light, float r, float g, float b, int frames, int kind = EXPLOSION_BLAST)
{
    cl_explosion_t* ex = CL_AllocExplosion();
    ex->kind = kind;
    Vec3_Copy(p, ex->entity.origin);
    ex->light = light;
    Vec3_Set(ex->light_colour, r, g, b);
    ex->frames = frames;
    ex->start = static_cast<float>(cl.frame.servertime - cls.frame_ms);
    return ex;
}

void Spot(const vec3_t p, float radius, float strength, float r, float g, float b)
{
    light_spot_t* s = CL_AllocLightSpot();
    if (!s) return;
    Vec3_Copy(p, s->origin);
    s->radius = radius;
    s->strength = strength;
    Vec3_Set(s->colour, r, g, b);
}

// A message for an entity that already has a slot rewrites it and renews the 200 ms. Otherwise the
// first slot without a model or past its end time is taken; with none left the beam is dropped and
// logged.
void Beam(const tent_payload_t& t, bool offset)
{
    const int entity = t.shorts[0];
    cl_beam_t* pick = nullptr;
    for (cl_beam_t& b : beams)
        if (b.entity == entity) {
            pick = &b;
            break;
        }
    if (!pick)
        for (cl_beam_t& b : beams)
            if (!b.model || b.endtime < cl_time) {
                pick = &b;
                break;
            }
    if (!pick) {
        Com_PrintArea(LOG_AREA_CLIENT, "beam list overflow!\n");
        return;
    }
    pick->entity = entity;
    pick->endtime = cl_time + 200;
    Vec3_Copy(t.pos[0], pick->start);
    Vec3_Copy(t.pos[1], pick->end);
    if (offset)
        Vec3_Copy(t.pos[2], pick->offset);
    else
        Vec3_Clear(pick->offset);
}

// Draws the streak as eight effects centred on the midpoint and rolled 22.5 degrees apart, as long
// as the shot itself. z is length / 128 up to a limit of 4: 256 units give 2, 512 or more give 4.
// A shot under 32 units shows nothing, not even the debris or the light.
void Rail(const tent_payload_t& t)
{
    vec3_t s, m, a;
    Vec3_Subtract(t.pos[1], t.pos[0], s);
    Vec3_MA(t.pos[0], 0.5f, s, m);
    const float length = Vec3_MakeUnit(s);
    if (length < 32) return;
    const float z = length < 512 ? length / 128 : 4;
    Vec3_DirectionToAngles(s, a);
    for (int i = 0; i < 8; i++) {
        a[2] += 22.5f;
        CL_Effect(23, 0xC6, m, a, 0.1f, 0.3f, 0, 0, length, length, z, 2 * z);
    }
    CL_RailDebris(t.pos[0], t.pos[1], t.dir);
    cl_dlight_t* l = CL_AllocDlight(0);
    Vec3_Copy(t.pos[0], l->origin);
    l->radius = 200;
    l->minlight = 32;
    l->die = static_cast<float>(cl_time + 150);
    Vec3_Set(l->colour, 0.4f, 0.7f, 1);
}

// bytes[0] is the count and bytes[1] the style. Styles 1 and 7 throw two emitters per count, one
// of them with a light; style 6 is blood and reports the hit; the others burst into coloured
// particles. The colour table covers styles 0 to 5, so a higher style uses colour 0.
void Splash(const tent_payload_t& t)
{
    const int n = t.bytes[0], style = t.bytes[1];
    const float* p = t.pos[0];
    if (style == 1 || style == 7) {
        for (int i = 0; i < n; i++) {
            vec3_t v = {static_cast<float>((std::rand() & 255) - 128), static_cast<float>((std::rand() & 255) - 128), t.dir[2]};
            if (cl_emitter_t* e = CL_SpawnEmitter(p, v, CL_Frand() * 0.64f, 0.1f)) e->light_radius = 32;
            v[0] = static_cast<float>((std::rand() & 255) - 128);
            v[1] = static_cast<float>((std::rand() & 255) - 128);
            CL_SpawnEmitter(p, v, 0.2f, 0.05f);
        }
        if (style == 1) Sound(sounds.arc, p, 3);
    } else if (style == 6) {
        CL_BloodEffect(p, t.dir, 7, n);
        if (Active()) CL_HurtRecordPoint(HURT_CUE_HIT, p, t.dir);
        PluginImpact(2, p, t.dir, 1);
    } else {
        static const int colours[] = {0, 176, 80, 208, 224, 0};
        CL_ParticleBurst(p, style <= 5 ? colours[style] : 0, n);
    }
}

// Explosions without a direction. Kinds 8 and 19 are the small ones, with a weaker and shorter
// light and no particles, and of these two only 19 is heard. Whatever the kind, the blast is
// recorded as a cue and passed to the plug-in.
void PointExplosion(int kind, const vec3_t p)
{
    if (kind == 8 || kind == 19) {
        Blast(p, 100, 1, 1, 0.6f, 4);
        if (kind == 19) Sound(sounds.explosion1, p);
    } else {
        Blast(p, 350, 1, 0.5f, 0.5f, 19);
        CL_ExplosionParticles(p);
        Sound(sounds.explosion1, p);
    }
    CL_HurtRecordExplosion(p);
    PluginExplosion(kind, p, 0);
}

// The blast leaves its light spot at step 4, between 400 and 499 ms of age. With 6 frames the
// record is freed at step 5, so a flash_step of 5 or more would not be reached.
void FlashBlast(const vec3_t p)
{
    cl_explosion_t* ex = Blast(p, 300, 1, 0.8f, 0.5f, 6);
    ex->flash_step = 4;
    ex->flash_radius = 64;
    ex->flash_strength = 0.4f;
}

int Fireworks() { return static_cast<int>(Cvar_ValueOf("cl_fireworks")); }

// Kinds 6, 47 and 49 scale their debris by a size byte: 47 throws none, and 49 throws debris and
// does nothing more. The other kinds scale it by distance from the view. p is moved out along d on
// the way, so p0 keeps the original point for the plug-in.
void DirectedExplosion(int kind, const tent_payload_t& t)
{
    vec3_t p, p0;
    Vec3_Copy(t.pos[0], p);
    Vec3_Copy(p, p0);
    const float* d = t.dir;
    const int m = t.bytes[0];
    const int mm = std::min(m, 30);
    CL_HurtRecordExplosion(p);
    // Whole division with mm capped at 30: q is 1 below a strength of 30 and 2 from there on,
    // which doubles the sizes multiplied by fq.
    const int q = mm / 30 + 1;
    if (kind == 6 || kind == 47 || kind == 49) {
        const int b = t.bytes[1];
        // The size byte counts tenths, so 25 gives 2.5; values outside 1 to 100 mean normal size.
        const float k = b >= 1 && b <= 100 ? static_cast<float>(b) / 10 : 1;
        Vec3_MA(p, 5, d, p);
        if (kind != 47)
            CL_DebrisBurst(p, d, ((std::max(d[2], 0.0f) + 1) * 0.5f) * 0.2f * k * 400, Fireworks() * mm, 1.5f, 1,
                           ((d[2] + 1) * 0.35f + 0.3f) * 0.2f * k * 800, 0);
        if (kind == 49) {
            PluginExplosion(49, p0, m);
            return;
        }
        FlashBlast(p);
        Vec3_MA(p, 40, d, p);
        vec3_t v;
        Vec3_Scale(d, (1.5f - d[2]) * static_cast<float>(q) * 12.8f, v);
        const float u = CL_Frand() + 1.5f, fq = static_cast<float>(q);
        CL_Effect(111, 0, p, v, CL_Frand() * 0.25f + 0.7f, 1, 1, 0, 40 * u, 60 * u * fq, 48 * u, 72 * u * fq);
        CL_Effect(110, 0, p, v, CL_Frand() * 0.25f + 1, 1, 1, 0, 40 * u, 60 * u * fq, 48 * u, 72 * u * fq);
        Sound(sounds.explosion1, p);
        PluginExplosion(kind, p0, m);
        return;
    }
    vec3_t to_view;
    Vec3_Subtract(p, cl_refdef.vieworg, to_view);
    const float dist = Vec3_Magnitude(to_view);
    // Debris is reduced near the viewer: w is 0.2 at the eye, 0.6 at 512 units and 1 from 1024 on.
    // Kind 56 then doubles it.
    float w = dist < 1024 ? dist / 1024 * 0.8f + 0.2f : 1;
    if (kind == 56) w *= 2;
    CL_DebrisBurst(p, d, ((std::max(d[2], 0.0f) + 1) * 0.5f) * 400 * w,
                   static_cast<int>(static_cast<float>(Fireworks() * (mm / 3)) * w), 1.5f, 1,
                   ((d[2] + 1) * 0.35f + 0.3f) * 800 * w, 0);
    FlashBlast(p);
    vec3_t qp;
    Vec3_MA(p, 16, d, qp);
    Vec3_Subtract(qp, cl_refdef.vieworg, to_view);
    // This extra effect is left out within 128 units and when something blocks the line from the
    // eye, so it does not show through walls.
    if (Vec3_Magnitude(to_view) > 128) {
        const trace_result_t tr = CL_TraceBox(cl_refdef.vieworg, kZero, kZero, qp);
        if (!tr.startsolid && tr.fraction == 1) CL_Effect(20, 0x40C, qp, kZero, 0.3f, 1, 0, 0.05f, 200, 500, 200, 500);
    }
    vec3_t v;
    const float fq = static_cast<float>(q);
    Vec3_Scale(d, (std::fabs(d[2]) + 1.5f) * fq * 19.2f, v);
    const float u = CL_Frand() * 0.5f + 1.5f;
    CL_Effect(111, 0, qp, v, CL_Frand() * 0.25f + 0.7f, 1, 1, 0, 20 * u, 60 * u * fq, 24 * u, 72 * u * fq);
    CL_Effect(110, 0x400, qp, v, CL_Frand() * 0.25f + 1, 1, 1, 0, 40 * u, 60 * u * fq, 48 * u, 72 * u * fq);
    Vec3_MA(qp, 48, d, qp);
    CL_Effect(116, 0x400, qp, kZero, CL_Frand() * 0.25f + 2, 1, 1, -2.9f, 40 * u, 60 * u * fq, 48 * u, 72 * u * fq);
    Sound(kind == 56 ? sounds.explosion2 : sounds.explosion1, qp);
    PluginExplosion(kind, p0, m);
}

// A byte in tenths, 5 giving 0.5. Zero stands for no value and takes the fallback, so an alpha of
// 0 cannot be asked for.
float Alpha10(int b, float fallback) { return b == 0 ? fallback : static_cast<float>(b) / 10; }

void Smoke(int kind, const tent_payload_t& t)
{
    const float* p = t.pos[0];
    switch (kind) {
    case 32:
    case 58: {
        const int s = t.bytes[0];
        const float a = Alpha10(t.bytes[1], 0.5f);
        const vec3_t v = {0, 0, 10 + 4 * CL_Crand()};
        const float s5 = static_cast<float>(s + s / 4), fs = static_cast<float>(s);
        CL_Effect(kind == 32 ? 9 : 128, 0x20, p, v, 0.7f, a, 0, 0.3f, fs, (2 * CL_Frand() - 0.5f) * 10 + s5,
                  static_cast<float>(s / 2 + s), (2 * CL_Frand() - 0.5f) * 15 + s5);
        break;
    }
    case 33: {
        const int s = t.bytes[0];
        const float a = Alpha10(t.bytes[1], 0.4f);
        const vec3_t v = {CL_Crand() * static_cast<float>(s / 8), CL_Crand() * static_cast<float>(s / 8),
                          (2 * CL_Frand() + 1) * static_cast<float>(s / 4)};
        const int q = s - s / 5;
        CL_Effect(8, 0, p, v, 4.5f, a, 0, 1.8f, static_cast<float>(s), CL_Crand() * 16 + 4 * static_cast<float>(s),
                  static_cast<float>(q), CL_Crand() * 16 + 6 * static_cast<float>(q));
        break;
    }
    case 51: {
        const int s = t.bytes[0], g = t.bytes[1], u = t.bytes[2];
        const float a = Alpha10(t.bytes[3], 0.4f);
        vec3_t v;
        Vec3_Copy(t.pos[1], v);
        // A zero vector stands for no velocity, so a random one is made up. s / 8 is whole
        // division: a size below 8 gets no sideways drift.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0)
            Vec3_Set(v, CL_Crand() * static_cast<float>(s / 8), CL_Crand() * static_cast<float>(s / 8),
                     2 * CL_Frand() * static_cast<float>(u));
        const int q = s - s / 5;
        CL_Effect(8, 0, p, v, static_cast<float>(g), a, 0, 1.8f, static_cast<float>(s),
                  CL_Crand() * 16 + 4 * static_cast<float>(s), static_cast<float>(q), CL_Crand() * 16 + 6 * static_cast<float>(q));
        break;
    }
    case 34: {
        const float x = static_cast<float>(t.bytes[0]) / 10;
        const int c = std::rand() % 10 + 20;
        const unsigned kind_effect = 110 + static_cast<unsigned>(std::rand() & 1);
        const float p5 = static_cast<float>(std::rand() % 20 + c + c / 4);
        const float p6 = static_cast<float>(c / 2 + c);
        const float p7 = static_cast<float>(std::rand() % 25 + 2 * c);
        CL_Effect(kind_effect, 0, p, kZero, x, 1, 0, x / 4, static_cast<float>(c), p5, p6, p7);
        break;
    }
    case 50: {
        const int rows = t.bytes[0], per_row = t.bytes[1], step = t.bytes[2], size = t.bytes[3];
        const float a = Alpha10(t.bytes[4], 0.2f);
        vec3_t at;
        Vec3_Copy(p, at);
        int puffs = 0;
        for (int i = 0; i < rows; i++) {
            // Each row is step units larger than the one before. After row i the start moves 0.8 *
            // i times the direction, so rows begin at 0, 0, 0.8 and 2.4: the gaps widen along the
            // column.
            const int o = i * step;
            for (int j = 0; j < per_row; j++) {
                if (++puffs > kMaxColumnPuffs) return;
                vec3_t v;
                for (int k = 0; k < 3; k++) v[k] = 25 * t.dir[k] + static_cast<float>((std::rand() & 3) - 2);
                v[2] += static_cast<float>(i);
                const float q1 = static_cast<float>((std::rand() & 8) - 4 + size + o);
                const float q2 = static_cast<float>((std::rand() & 8) - 4 + size + o);
                const float q3 = static_cast<float>((std::rand() & 8) - 4 + o);
                const float q4 = static_cast<float>((std::rand() & 8) - 4 + o);
                CL_Effect(10, 0, at, v, 1 + static_cast<float>(std::rand() & 7) * 0.25f, a, a, 0.2f, q4, q3, q2, q1);
            }
            Vec3_MA(at, 0.8f * static_cast<float>(i), t.dir, at);
        }
        break;
    }
    }
}

// Starts each drop at a random spot of an x by y area, half the height above its centre, and
// traces 8192 units down for the ground. Where nothing is hit no drop is made. An x of 100 gives
// offsets from -50 to 49; an x of 0 keeps to the centre.
void Weather(bool snow, const tent_payload_t& t)
{
    const int n = t.shorts[0], x = t.shorts[1], y = t.shorts[2], height = t.shorts[3];
    const float* p = t.pos[0];
    for (int i = 0; i < n; i++) {
        if (CL_WeatherPoolFull()) return;   // no later drop could be kept: no more traces
        vec3_t s;
        s[0] = p[0] + static_cast<float>(x != 0 ? std::rand() % x - x / 2 : 0);
        s[1] = p[1] + static_cast<float>(y != 0 ? std::rand() % y - y / 2 : 0);
        s[2] = p[2] + static_cast<float>(height / 2 + 1);
        vec3_t down;
        Vec3_Set(down, s[0], s[1], s[2] - 8192);
        const trace_result_t tr = CL_TraceBox(s, kZero, kZero, down);
        if (tr.fraction >= 1) continue;
        cl_weather_particle_t* w = CL_NewWeatherParticle();
        const float top = s[2], ground = tr.endpos[2];
        // Drops start at random heights between top and ground, so the whole column is filled at
        // once instead of a sheet coming down. A gap of 0 must not reach the modulo: snow tests
        // for it, rain divides by at least 1.
        const int gap = std::abs(static_cast<int>(top - ground));
        w->top = top;
        w->ground = ground;
        w->colour = static_cast<float>((std::rand() & 7) + 10);
        if (snow) {
            w->origin[2] = gap == 0 ? top - 1 : top - static_cast<float>(std::rand() % gap + 1);
            Vec3_Set(w->velocity, 0, 0, -225);
            Vec3_Set(w->accel, 0, 0, -20);
            w->alpha = 0.25f;
        } else {
            w->origin[2] = top - static_cast<float>(std::rand() % std::max(gap, 1));
            Vec3_Set(w->velocity, 0, 0, -50);
            w->alpha = 0.4f;
        }
        w->origin[0] = s[0];
        w->origin[1] = s[1];
    }
}

// Turns pitch and yaw into a unit direction; positive pitch points down, so pitch 90 gives (0, 0,
// -1). The first byte picks the effect: 0 and 5 obey the blood lock and take one value from
// cl_bloodtime, while the others use fixed ones.
void Directed(const tent_payload_t& t)
{
    const int k = t.bytes[0];
    const float s1 = static_cast<float>(t.bytes[1]), s2 = static_cast<float>(t.bytes[2]);
    const float pitch = t.angles[0] * static_cast<float>(M_PI / 180), yaw = t.angles[1] * static_cast<float>(M_PI / 180);
    const vec3_t d = {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), -std::sin(pitch)};
    const float* p = t.pos[0];
    const unsigned kind = static_cast<unsigned>(k);
    if (k == 1) {
        CL_Effect(1, 2, p, d, 1000000, 1, 0, 9, s1, s1, s2, s2);
    } else if (k == 0 || k == 5) {
        if (CL_BloodLocked()) return;
        CL_Effect(kind, 2, p, d, Cvar_ValueOf("cl_bloodtime") * 40, 1, 0, 9, s1, s1, s2, s2);
    } else if (k == 2) {
        const float c = CL_Crand();
        CL_Effect(2, 6, p, d, 0.6f, 1, 0, 0.2f, 0, s1 + c * s1 / 2, 0, s2 + c * s2 / 2);
    } else {
        CL_Effect(kind, 2, p, d, 10, 1, 0, 9, s1, s1, s2, s2);
    }
}

// Hook 33 lets the plug-in claim the burst. Once claimed, hook 34 draws it and the client's own
// gibs are skipped, even if hook 34 is missing, so the burst is not shown twice. The blood lock
// comes first and stops both ways.
void GibBurst(const tent_payload_t& t)
{
    if (CL_BloodLocked()) return;
    const int count = t.bytes[0];
    const float push = static_cast<float>(t.bytes[1]), scatter = static_cast<float>(t.bytes[2]),
                speed = static_cast<float>(t.bytes[3]);
    using claim_fn = int (*)();
    using draw_fn = void (*)(const float*, const float*, int, float, float, float);
    if (claim_fn claim = CL_RagdollHook<claim_fn>(33); claim && claim()) {
        if (draw_fn draw = CL_RagdollHook<draw_fn>(34)) draw(t.pos[0], t.dir, count, push, scatter, speed);
        return;
    }
    CL_ImpactEffect(t.pos[0], t.dir, count, push, scatter, speed);
}

// Writes straight into the scene list while the scene is being built, unlike Spot, whose record
// waits in the spots pool until CL_AddLightSpots hands it over.
void AddViewSpot(const vec3_t origin, float radius, float strength)
{
    if (cl_scene.num_light_spots >= MAX_LIGHT_SPOTS) return;
    light_spot_t& s = cl_scene.light_spots[cl_scene.num_light_spots++];
    Vec3_Copy(origin, s.origin);
    s.radius = radius;
    s.strength = strength;
    Vec3_Set(s.colour, 1, 1, 1);
}

// Moves a gib by the time since its last update, then sweeps an 8-unit box from oldorigin to the
// new origin to find what it hit. oldorigin must still hold the place of the last frame;
// CL_AddExplosions refreshes it after this call. Zero velocity means the gib has come to rest and
// needs no trace.
void MoveGib(cl_explosion_t& ex)
{
    render_entity_t& e = ex.entity;
    if (ex.velocity[0] == 0 && ex.velocity[1] == 0 && ex.velocity[2] == 0) return;
    const float dt = static_cast<float>(cl_time - ex.last_update) / 1000;
    Vec3_MA(e.origin, dt, ex.velocity, e.origin);
    ex.velocity[2] -= 400 * dt;
    const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
    const trace_result_t tr = CL_TraceBox(e.oldorigin, mins, maxs, e.origin);
    if (tr.fraction < 1) {
        // Speed 80 or more gives full volume; at 16 or less the volume does not pass 0.2 and no
        // sound is made.
        const float volume = std::min(1.0f, Vec3_Magnitude(ex.velocity) * 0.0125f);
        if (volume > 0.2f && sounds.gib_fall && cls.realtime - last_gib_sound >= 500) {
            last_gib_sound = cls.realtime;
            S_PlaySound(tr.endpos, 0, 0, sounds.gib_fall, volume, 1, 0.85f);
        }
        const float* n = tr.plane.normal;
        // Reverses the motion into the surface and keeps 40 per cent of it: falling at 200 onto a
        // floor gives -200 + 1.4 * 200 = 80 upwards. Motion along the surface is unchanged.
        Vec3_MA(ex.velocity, -1.4f * Vec3_Dot(ex.velocity, n), n, ex.velocity);
        for (float& v : ex.velocity)
            if (v > -0.1f && v < 0.1f) v = 0;
        // One unit off the surface, so that the next sweep does not begin in contact with it.
        Vec3_Add(tr.endpos, n, e.origin);
        // On a floor or gentle slope a weak bounce ends the motion; 120 after the bounce means the
        // gib came down at 300. Otherwise it would go on in ever smaller hops.
        if (n[2] > 0.7f && std::fabs(ex.velocity[2]) < 120) {
            Vec3_Clear(ex.velocity);
            Vec3_Clear(ex.avelocity);
            Vec3_Clear(e.angles);
        }
        CL_BloodEffect(e.oldorigin, nullptr, 7, 10);
    } else if (tr.startsolid || tr.allsolid) {
        // A gib stuck in solid is given up; CL_AddExplosions tests kind again after the call for
        // this reason.
        ex.kind = EXPLOSION_FREE;
        return;
    } else {
        CL_BloodEffect(e.oldorigin, nullptr, 7, 1);
    }
    Vec3_MA(e.angles, dt, ex.avelocity, e.angles);
}

}  // namespace

// Spawns the effects of one decoded message; p and d are its first position and its direction, and
// what bytes and shorts mean depends on kind. Hit and spray cues are recorded only while the
// client is active, whereas explosion cues, effects and plug-in reports do not depend on that.
void CL_TempEntity(int kind, const tent_payload_t& t)
{
    const float* p = t.pos[0];
    const float* d = t.dir;
    switch (kind) {
    case TE_BULLET_HIT:
    case TE_BULLET_HIT_FAINT:
        Puffs(p, d, kind == TE_BULLET_HIT ? 0.2f : 0.05f);
        PluginImpact(kind, p, d, 1);
        Ricochet(p);
        break;
    case TE_BULLET_SPARKS: {
        const int n = std::rand() % 6 + 3;
        for (int i = 0; i < n; i++) {
            vec3_t v;
            SparkVelocity(d, v);
            CL_SpawnEmitter(p, v, (CL_Frand() + 1) * 0.2f, 0.05f);
        }
        Puffs(p, d, 0.2f);
        PluginImpact(1, p, d, 1);
        Ricochet(p);
        break;
    }
    case TE_BLOOD_SPRAY:
        CL_BloodEffect(p, nullptr, 7, t.bytes[0]);
        if (Active()) CL_HurtRecordPoint(HURT_CUE_SPRAY, p, nullptr);
        PluginImpact(2, p, nullptr, 0);
        break;
    case TE_BLASTER_HIT:
        CL_SplashParticles(p, d);
        Blast(p, 150, 1, 1, 0, 4, EXPLOSION_FADE);
        break;
    case TE_RAIL: Rail(t); break;
    case TE_IMPACT_SILENT: PluginImpact(5, p, d, 1); break;
    case TE_EXPLOSION_DEBRIS:
    case TE_BIG_EXPLOSION:
    case TE_BIG_EXPLOSION_B:
    case TE_EXPLOSION_PLAIN:
    case TE_DEBRIS_ONLY:
    case TE_HUGE_EXPLOSION: DirectedExplosion(kind, t); break;
    case TE_EXPLOSION:
    case TE_EXPLOSION_SMALL:
    case TE_EXPLOSION_B:
    case TE_EXPLOSION_SMALL_LOUD:
    case TE_EXPLOSION_C: PointExplosion(kind, p); break;
    case TE_SPARK_SHOWER: {
        const int n = std::rand() % 6 + 1;
        for (int i = 0; i < n; i++) {
            vec3_t v, s;
            SparkVelocity(d, v);
            Vec3_Add(p, d, s);
            // The two plain sparks go with the lit one: if no emitter could be had for it, they
            // are not asked for.
            if (cl_emitter_t* e = CL_SpawnEmitter(s, v, CL_Frand() * 0.64f, 0.1f)) {
                e->light_radius = 32;
                CL_SpawnEmitter(s, v, 0.2f, 0.05f);
                CL_SpawnEmitter(s, v, 0.2f, 0.05f);
            }
        }
        if ((std::rand() & 8) == 0) Sound(sounds.ric[0], p);
        PluginImpact(10, p, d, 1);
        break;
    }
    case TE_SPLASH: Splash(t); break;
    case TE_BUBBLE_TRAIL: CL_BubbleTrail(t.pos[0], t.pos[1]); break;
    case TE_BURST_A: CL_ParticleBurst(p, 208, 40); break;
    case TE_BURST_B: CL_ParticleBurst(p, 176, 40); break;
    case TE_BULLET_FLESH:
    case TE_BLOOD_MARK:
    case TE_BULLET_HIT_SILENT:
        // The three kinds differ only in these tests: the mark adds blood, the silent hit adds
        // puffs, and the flesh hit may add a ricochet. The cue and the plug-in report are common
        // to them.
        if (kind == TE_BLOOD_MARK) CL_BloodEffect(p, d, 5, 1);
        if (kind == TE_BULLET_HIT_SILENT) Puffs(p, d, 0.2f);
        if (Active()) CL_HurtRecordPoint(HURT_CUE_HIT, p, d);
        PluginImpact(kind, p, d, 1);
        if (kind == TE_BULLET_FLESH) Ricochet(p);
        break;
    case TE_PARTICLE_SPRAY: CL_ParticleSpray(p, d, t.bytes[1], t.bytes[0]); break;
    case TE_BEAM:
    case TE_BEAM_B: Beam(t, false); break;
    case TE_BEAM_OFFSET: Beam(t, true); break;
    case TE_GREEN_FLASH:
        CL_HurtRecordExplosion(p);
        Blast(p, 350, 0, 1, 0, 4);
        break;
    case TE_PARTICLE_BLAST:
        for (int i = 0; i < 256; i++) {
            cl_particle_t* q = CL_NewParticle();
            if (!q) break;
            q->colour = static_cast<float>((std::rand() & 7) + 208);
            for (int k = 0; k < 3; k++) {
                q->origin[k] = p[k] + static_cast<float>(std::rand() % 32 - 16);
                q->velocity[k] = static_cast<float>(std::rand() % 384 - 192);
            }
            q->alphavel = -0.8f / (0.5f + 0.3f * CL_Frand());
        }
        break;
    case TE_RING_BURST: {
        static const int colours[] = {16, 104, 168, 144};
        for (int i = 0; i < 4096; i++) {
            cl_particle_t* q = CL_NewParticle();
            if (!q) break;
            q->colour = static_cast<float>(colours[std::rand() & 3]);
            // A random point on a disc: a runs once round the circle and r is 0 to 31 units out.
            // The speed of 70 to 133 points outwards while accel pulls back at 100 and up at 160,
            // so the ring first spreads and sinks, then draws in and rises.
            const float a = static_cast<float>(std::rand() & 1023) * 2 * static_cast<float>(M_PI) / 1023;
            const float r = static_cast<float>(std::rand() & 31);
            const float c = std::cos(a), s = std::sin(a);
            Vec3_Set(q->origin, p[0] + r * c, p[1] + r * s, p[2] + 8 + static_cast<float>(std::rand() % 90));
            const float h = static_cast<float>((std::rand() & 63) + 70);
            Vec3_Set(q->velocity, h * c, h * s, static_cast<float>((std::rand() & 31) - 100));
            Vec3_Set(q->accel, -100 * c, -100 * s, 160);
            q->alphavel = -0.3f / (0.5f + 0.3f * CL_Frand());
        }
        if (sfx_t* tele = S_RegisterSfx("misc/bigtele.wav")) S_PlaySound(p, 0, 0, tele, 1, 0, 0);
        break;
    }
    case TE_LASER_FLASH:
        for (cl_laser_t& l : lasers) {
            // Only a laser past its end time is replaced; while all of them are running a new one
            // is dropped.
            if (l.endtime >= cl_time) continue;
            l = {};
            Vec3_Copy(t.pos[0], l.entity.origin);
            Vec3_Copy(t.pos[1], l.entity.oldorigin);
            l.entity.flags = RENDER_TRANSLUCENT | RENDER_BEAM;
            l.entity.frame = 4;
            static const int colours[] = {211, 210, 209, 208};
            l.entity.skinnum = colours[std::rand() % 4];
            l.entity.alpha = 0.3f;
            l.endtime = cl_time + 100;
            break;
        }
        break;
    case TE_SPRAY_FLASH: {
        CL_ParticleSpray(p, d, t.bytes[1], t.bytes[0]);
        cl_explosion_t* ex = Blast(p, static_cast<float>(100 + std::rand() % 75), 1, 1, 0.3f, 2, EXPLOSION_FLASH);
        // Starts just before the current server frame, not a whole frame earlier as Blast sets it.
        // The flash kind lasts one step only, and this keeps it alive while the client clock runs
        // up to that frame.
        ex->start = static_cast<float>(cl.frame.servertime) - 0.1f;
        break;
    }
    case TE_SPRAY_223: CL_ParticleSpray(p, d, 223, 30); break;
    case TE_SPLASH_PARTICLES: CL_SplashParticles(p, d); break;
    case TE_EXPLOSION_QUIET:
        CL_HurtRecordExplosion(p);
        Blast(p, 350, 1, 0.5f, 0.5f, 15);
        CL_ExplosionParticles(p);
        break;
    case TE_RISING_SPRAY:
        for (int i = 0; i < t.bytes[0]; i++) {
            cl_particle_t* q = CL_NewParticle();
            if (!q) break;
            q->colour = static_cast<float>(t.bytes[1]);
            // One draw of s shared by the three axes puts the particle 0 to 7 units along d; the
            // jitter of -4 to 3 is drawn for each axis.
            const int s = std::rand() & 7;
            for (int k = 0; k < 3; k++) {
                q->origin[k] = p[k] + static_cast<float>((std::rand() & 7) - 4) + static_cast<float>(s) * d[k];
                q->velocity[k] = CL_Crand() * 20;
            }
            q->accel[2] = 40;
            q->alphavel = -1 / (0.5f + 0.3f * CL_Frand());
        }
        break;
    case TE_SMOKE_PUFF:
    case TE_SMOKE_BURST:
    case TE_FIRE_PUFF:
    case TE_SMOKE_COLUMN:
    case TE_SMOKE_JET:
    case TE_SMOKE_PUFF_B: Smoke(kind, t); break;
    case TE_RAIN:
    case TE_SNOW: Weather(kind == 38, t); break;
    case TE_DIRECTED_EFFECT: Directed(t); break;
    case TE_WHITE_SPOT: Spot(p, 96, -1, 1, 1, 1); break;
    case TE_PAINT_SPOT: {
        const int radius = t.shorts[0];
        if (radius <= 0 || radius > kMaxPaintRadius) break;
        // Strength is centred on 127: 0 gives -1, 127 gives 0 and 254 gives 1, so it can be
        // negative. Colour bytes map 0..255 to 0..1.
        Spot(p, static_cast<float>(radius), static_cast<float>(t.bytes[3] - 127) / 127, static_cast<float>(t.bytes[0]) / 255,
             static_cast<float>(t.bytes[1]) / 255, static_cast<float>(t.bytes[2]) / 255);
        break;
    }
    case TE_RENDERER_HOOK:
        if (re().R_EffectHook) re().R_EffectHook(t.pos[0], t.pos[1][0]);
        break;
    case TE_GIB_BURST: GibBurst(t); break;
    default: break;   // 11 and the kinds without payload do nothing
    }
}

// Throws count gibs as explosion records, which MoveGib then carries, with one sound for the whole
// burst. The blood lock is tested here too, so it also holds for callers that do not come through
// GibBurst.
void CL_ImpactEffect(const vec3_t origin, const float* dir, int count, float push, float scatter, float speed)
{
    if (count <= 0 || CL_BloodLocked()) return;
    Sound(sounds.gib_fall, origin);
    for (int i = 0; i < count; i++) {
        cl_explosion_t* ex = CL_AllocExplosion();
        ex->kind = EXPLOSION_GIB;
        render_entity_t& e = ex->entity;
        Vec3_Copy(origin, e.origin);
        if (scatter != 0) {
            // In whole units: a scatter of 16 shifts each axis by -16 to 15. Below 1, s is not
            // positive and nothing is shifted, which also avoids a modulo by zero.
            const int s = static_cast<int>(scatter);
            for (float& c : e.origin) c += static_cast<float>(s > 0 ? std::rand() % (2 * s) - s : 0);
            if (scatter == 16) e.origin[2] += CL_Frand() * 16;
        }
        Vec3_Set(ex->velocity, CL_Crand() * speed, CL_Crand() * speed, CL_Frand() * speed * 3 + 120);
        if (dir) Vec3_MA(ex->velocity, push, dir, ex->velocity);
        const float length = Vec3_Magnitude(ex->velocity);
        // Caps the speed at 500 and keeps the direction: a speed of 1000 is halved on each axis.
        if (length > 500) Vec3_Scale(ex->velocity, 500 / length, ex->velocity);
        // MoveGib sweeps from oldorigin, so the first sweep must start where the gib does.
        Vec3_Copy(e.origin, e.oldorigin);
        Vec3_Set(ex->avelocity, CL_Frand() * 600, CL_Frand() * 600, CL_Frand() * 600);
        e.model = cl_gib_models[std::rand() % 5];
        e.flags = RENDER_MIN_LIGHT;
        e.flags2 = RENDER2_NO_SHADOW;
        ex->base_frame = -1;
        ex->start = static_cast<float>(cl_time);
        ex->last_update = cl_time;
        // 150 to 199 steps of 100 ms, so a gib lasts about 15 to 20 seconds unless its slot is
        // taken earlier.
        ex->frames = std::rand() % 50 + 150;
    }
}

// Never returns null: it takes the first free slot, else the record that started longest ago, else
// the next one in turn. The last case arises when no record started before cl_time, as when one
// burst of gibs fills the pool. The record comes back reset with its flash off, and the caller
// must set kind.
cl_explosion_t* CL_AllocExplosion()
{
    cl_explosion_t* pick = nullptr;
    for (cl_explosion_t& ex : explosions)
        if (ex.kind == EXPLOSION_FREE) {
            pick = &ex;
            break;
        }
    if (!pick) {
        float oldest = static_cast<float>(cl_time);
        for (cl_explosion_t& ex : explosions)
            if (ex.start < static_cast<float>(static_cast<int>(oldest))) {
                oldest = ex.start;
                pick = &ex;
            }
    }
    if (!pick) {
        pick = &explosions[explosion_rover];
        explosion_rover = (explosion_rover + 1) % CL_MAX_EXPLOSIONS;
    }
    *pick = {};
    pick->flash_step = -1;
    return pick;
}

const cl_explosion_t* CL_Explosions() { return explosions; }

// stamp marks a slot as taken at the present cl_time, so a slot from another client time counts as
// free. The caller must be ready for null, as Spot is.
light_spot_t* CL_AllocLightSpot()
{
    for (light_spot_t& s : spots)
        if (s.stamp != cl_time) {
            s = {};
            s.stamp = cl_time;
            return &s;
        }
    return nullptr;   // a 33rd spot in one frame is dropped
}

// Zeroes the pools of the last level. The sound handles and the time of the last gib sound are
// kept.
void CL_ClearTempEntities()
{
    std::memset(explosions, 0, sizeof explosions);
    std::memset(lasers, 0, sizeof lasers);
    std::memset(beams, 0, sizeof beams);
    std::memset(spots, 0, sizeof spots);
    explosion_rover = 0;
}

void CL_PrecacheEffectSounds()
{
    static const char* const ric[] = {"weapons/ric1.wav", "weapons/ric2.wav", "weapons/ric3.wav"};
    for (int i = 0; i < 3; i++) sounds.ric[i] = S_RegisterSfx(ric[i]);
    sounds.arc = S_RegisterSfx("world/arc.wav");
    sounds.explosion1 = S_RegisterSfx("world/explosion1.wav");
    sounds.explosion2 = S_RegisterSfx("world/explosion2.wav");
    sounds.gib_fall = S_RegisterSfx("actors/player/bodyfalls/jibs.wav");
    for (const char* name : {"world/shock.wav", "actors/player/male/fall2.wav", "actors/player/male/fall1.wav"})
        S_RegisterSfx(name);
    // The order follows the entity events: the first surface serves steps of event 2 and landings
    // of event 11, the last one events 10 and 19. Reordering the list would give steps the sound
    // of another surface.
    static const char* const surfaces[] = {"step pavement", "step rug",   "step gravel", "step metal heavy", "step metal light",
                                           "step tin",      "step marble", "step wood",  "step water"};
    char name[MAX_QPATH];
    for (int kind = 0; kind < 9; kind++) {
        Com_sprintf(name, sizeof name, "actors/player/%s/land1.wav", surfaces[kind]);
        sounds.land[kind] = S_RegisterSfx(name);
        for (int i = 1; i <= 4; i++) {
            Com_sprintf(name, sizeof name, "actors/player/%s/step%i.wav", surfaces[kind], i);
            sounds.steps[kind][i - 1] = S_RegisterSfx(name);
        }
    }
}

// Plays the sound of the event each entity of the frame carries. Events are not cleared here, so a
// frame passed in twice would be heard twice.
void CL_PlayEntityEvents(const cl_frame_t& frame)
{
    if (cl_parse_entities.ring.empty()) return;
    const cvar_t* footsteps = Cvar_FindOrCreate("cl_footsteps", "1", 0);
    for (int i = 0; i < frame.num_entities; i++) {
        const unsigned at = (frame.parse_entities + static_cast<unsigned>(i)) & static_cast<unsigned>(cl_parse_entities.mask);
        const ent_state_t& s = cl_parse_entities.ring[at];
        const int event = s.event;
        sfx_t* sfx = nullptr;
        int channel = 4;
        float attenuation = 1;
        if (event >= 2 && event <= 10) {
            // Setting cl_footsteps to 0 silences steps only; landings and falls are still heard.
            if (footsteps->value == 0) continue;
            sfx = sounds.steps[event - 2][std::rand() & 3];
            attenuation = 2;
        } else if (event >= 11 && event <= 19) {
            sfx = sounds.land[event - 11];
        } else if (event == 20 || event == 21) {
            sfx = S_RegisterSfx(event == 20 ? "*fall2.wav" : "*fall1.wav");
            channel = 0;
        } else if (event == 22) {
            sfx = S_RegisterSfx("misc/tele1.wav");
            channel = 1;
            attenuation = 2;
        }
        if (sfx) S_PlaySound(nullptr, s.number, channel, sfx, 1, attenuation, 0);
    }
}

void CL_AddBeams()
{
    // No beam model is registered anywhere, so records are kept but none is drawn.
    for (cl_beam_t& b : beams)
        if (b.model && b.endtime >= cl_time) {
            render_entity_t e = {};
            e.model = b.model;
            Vec3_Add(b.start, b.offset, e.origin);
            Vec3_Copy(b.end, e.oldorigin);
            if (cl_scene.num_entities < static_cast<int>(cl_scene.entities.size()))
                cl_scene.entities[static_cast<size_t>(cl_scene.num_entities++)] = e;
        }
}

// Ages the records in steps of 100 ms, frees those past their last step and adds light, spot and
// model of the rest. Gibs move first, since MoveGib may free the record and the light and model
// must use the new origin.
void CL_AddExplosions()
{
    for (cl_explosion_t& ex : explosions) {
        if (ex.kind == EXPLOSION_FREE) continue;
        const float f = (static_cast<float>(cl_time) - ex.start) / 100;
        const int s = static_cast<int>(std::floor(f));
        // A blast of 19 frames ends at step 18, after 1.8 seconds; a flash ends after one step
        // whatever its frames.
        const int end = ex.kind == EXPLOSION_FLASH ? 1 : ex.frames - 1;
        if (s >= end) {
            ex.kind = EXPLOSION_FREE;
            continue;
        }
        if (ex.kind == EXPLOSION_GIB) {
            MoveGib(ex);
            if (ex.kind == EXPLOSION_FREE) continue;
        }
        render_entity_t& e = ex.entity;
        if (ex.light != 0 && ex.frames > 0) {
            // The light fades in a straight line: 350 with 19 frames at an age of 950 ms gives 350
            // * (1 - 9.5 / 19) = 175.
            const float l = 1 - f / static_cast<float>(ex.frames);
            if (l > 0) V_AddLight(e.origin, ex.light * l, ex.light_colour[0], ex.light_colour[1], ex.light_colour[2]);
        }
        if (ex.flash_step > 0 && ex.flash_step == s) {
            AddViewSpot(e.origin, ex.flash_radius, -ex.flash_strength);
            ex.flash_step = -1;
        }
        if (e.model) {
            // Must follow MoveGib: the next sweep starts from this point, and last_update below
            // starts its time step.
            Vec3_Copy(e.origin, e.oldorigin);
            // Gibs have a base of -1, so step 5 blends frame 4 into 5; at step 0 oldframe would be
            // -1 and is replaced by frame 0. A start ahead of cl_time gives a negative step, which
            // counts as 0.
            e.oldframe = ex.base_frame + std::max(s, 0);
            e.frame = e.oldframe + 1;
            if (e.oldframe < 0) e.oldframe = e.frame;
            e.backlerp = 1 - cl_lerpfrac;
            ex.last_update = cl_time;
            if (cl_scene.num_entities < static_cast<int>(cl_scene.entities.size()))
                cl_scene.entities[static_cast<size_t>(cl_scene.num_entities++)] = e;
        }
    }
}

void CL_AddLasers()
{
    // A slot never filled has no flags: at client time 0 its end time would still count.
    for (const cl_laser_t& l : lasers)
        if (l.endtime >= cl_time && l.entity.flags != 0 && cl_scene.num_entities < static_cast<int>(cl_scene.entities.size()))
            cl_scene.entities[static_cast<size_t>(cl_scene.num_entities++)] = l.entity;
}

// Moves waiting spots into the scene list, behind those CL_AddExplosions put there. Clearing stamp
// makes a spot last for one scene. It is cleared even when the list is full, so a spot left out is
// dropped, not delayed.
void CL_AddLightSpots()
{
    for (light_spot_t& s : spots) {
        if (s.stamp <= 0) continue;
        if (cl_scene.num_light_spots < MAX_LIGHT_SPOTS) {
            light_spot_t& out = cl_scene.light_spots[cl_scene.num_light_spots++];
            const int stamp = out.stamp;
            out = s;
            out.stamp = stamp;
        }
        s.stamp = 0;
    }
}

int CL_ActiveLasers()
{
    int n = 0;
    // Uses the same test as CL_AddLasers, so the count matches what is drawn while the entity list
    // has room.
    for (const cl_laser_t& l : lasers) n += l.endtime >= cl_time && l.entity.flags != 0;
    return n;
}

int CL_ActiveBeams()
{
    int n = 0;
    // A cleared slot has endtime 0 and would count at client time 0; the second test leaves it
    // out.
    for (const cl_beam_t& b : beams) n += b.endtime >= cl_time && b.endtime != 0;
    return n;
}

// The client's lasting effects: particles and weather particles evaluated in closed form from
// their start state, emitters that fly, bounce and lay trails, the 32 dynamic lights and the
// 256 light styles. Spawning never allocates: particles move between a free and an active list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"
#include "shared/vertex_normals.h"

namespace {

// Holds the effect state that the scene is filled from. CL_ClearParticles has to build the pools
// first; until then the lists are empty and spawning returns null. Spawners take particles from a
// free list, and CL_AddParticles first runs the emitters, then evaluates the active list into
// cl_scene and returns faded particles. Lights and styles work in pairs: a Run call advances them
// with time, an Add call copies them to the scene.
std::vector<cl_particle_t> particle_pool;
cl_particle_t* free_particles;
cl_particle_t* active_particles;
std::vector<cl_weather_particle_t> weather_pool;
cl_weather_particle_t* free_weather;
cl_weather_particle_t* active_weather;
cl_emitter_t emitters[CL_MAX_EMITTERS];
// Client time in seconds up to which the emitters have been advanced.
float emitter_clock;
float style_values[CS_LIGHTSTYLES_COUNT];
// Starts at -1, which no step of a running clock equals, so the first CL_RunLightStyles fills the
// values.
int style_clock = -1;
float swarm_speeds[NUM_VERTEX_NORMALS * 3];

constexpr float kParticleGravity = -40;
const vec3_t kZero = {0, 0, 0};

template <typename T>
void ResetPool(std::vector<T>& pool, size_t capacity, T*& free_list, T*& active, const char* what)
{
    // The memory is replaced only when the capacity changes. The lists hold pointers into the
    // pool, so it must not grow anywhere else.
    if (pool.size() != capacity) {
        try {
            std::vector<T>(capacity).swap(pool);
        } catch (const std::bad_alloc&) {
            Com_RaiseError(ERR_FATAL, "CL_ClearParticles: out of memory (%i %s)", static_cast<int>(capacity), what);
        }
    }
    // Both lists are rebuilt from scratch, so pointers to particles handed out earlier are no
    // longer valid afterwards.
    active = nullptr;
    free_list = pool.empty() ? nullptr : pool.data();
    for (size_t i = 0; i < pool.size(); i++) {
        pool[i] = {};
        pool[i].next = i + 1 < pool.size() ? &pool[i + 1] : nullptr;
    }
}

// The head of a free list, cleared and pushed at the head of its active list, its clock now.
template <typename T>
T* Take(T*& free_list, T*& active)
{
    T* p = free_list;
    // An empty pool gives null, and spawners then stop; no live particle is thrown out to make
    // room.
    if (!p) return nullptr;
    free_list = p->next;
    *p = {};
    // New entries go in at the head, so taking one costs the same however many are active.
    p->next = active;
    active = p;
    p->time = static_cast<float>(cl_time);
    return p;
}

template <typename T>
int Count(const T* list)
{
    int n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// A particle fresh from the pool with the defaults every spawner starts from.
cl_particle_t* Spawn(const vec3_t origin, int colour, float alphavel)
{
    cl_particle_t* p = CL_NewParticle();
    if (!p) return nullptr;
    Vec3_Copy(origin, p->origin);
    p->colour = static_cast<float>(colour);
    p->alphavel = alphavel;
    return p;
}

void Jitter(vec3_t v, float scale)
{
    for (int i = 0; i < 3; i++) v[i] = scale * CL_Crand();
}

// Steps from A to B every s units: fn(point, index) lays one particle; false stops the walk.
template <typename Fn>
void Trail(const vec3_t a, const vec3_t b, float step, Fn fn)
{
    // The first point is A itself, and B is reached only if the steps land on it: 12 units at step
    // 5 gives points at 0, 5 and 10. A zero length lays nothing.
    vec3_t dir, q;
    Vec3_Subtract(b, a, dir);
    float length = Vec3_MakeUnit(dir);
    Vec3_Copy(a, q);
    for (int i = 0; length > 0; i++) {
        if (!fn(q, i)) return;
        Vec3_MA(q, step, dir, q);
        length -= step;
    }
}

float ViewDistance(const vec3_t p)
{
    vec3_t d;
    Vec3_Subtract(p, cl_refdef.vieworg, d);
    return Vec3_Magnitude(d);
}

trace_result_t PointTrace(const vec3_t a, const vec3_t b) { return CL_TraceBox(a, kZero, kZero, b); }

void FillSwarmSpeeds()
{
    // The first entry doubles as the filled mark; if it happens to be drawn as 0, the table is
    // simply filled again next time.
    if (swarm_speeds[0] != 0) return;
    for (float& s : swarm_speeds) s = static_cast<float>(std::rand() & 255) * 0.01f;
}

// One particle of a swarm around O for index i; it lives until the next build.
cl_particle_t* SwarmParticle(const vec3_t o, int i, float t)
{
    cl_particle_t* p = CL_NewParticle();
    if (!p) return nullptr;
    // Two of the index's speeds turn angles with time. The result is a unit vector that shifts the
    // particle 16 units, on top of a swing of up to 64 units along its vertex normal.
    const float a0 = t * swarm_speeds[3 * i], a1 = t * swarm_speeds[3 * i + 1];
    const vec3_t f = {std::cos(a0) * std::cos(a1), std::sin(a0) * std::cos(a1), -std::sin(a1)};
    const float d = 64 * std::sin(static_cast<float>(i) + t);
    for (int k = 0; k < 3; k++) p->origin[k] = o[k] + d * vertex_normals[i][k] + 16 * f[k];
    Vec3_Clear(p->accel);
    p->alpha = 1;
    // Alpha runs out after 10 ms, so the swarm has to be spawned again for each build.
    p->alphavel = -100;
    return p;
}

// Advances one emitter by dt: light, movement, collision, then the trail between the last and the
// new position. dt must be above zero, since the spacing divides by it.
void UpdateEmitter(cl_emitter_t& e, float dt)
{
    if (e.light_radius > 0 && e.spiral_radius == 0 && e.life > 0.2f) {
        const float o = (e.life - e.age) / e.life;
        // The light stops once the remaining life times alpha_start falls to a quarter, so with
        // alpha_start 1 it is lit for the first three quarters of its life.
        if (o * e.alpha_start * 32 > 8 && cl_scene.num_lights < SCENE_MAX_LIGHTS)
            V_AddLight(e.position, o * e.light_radius * e.alpha_start, 1, 0.954f, 0.66f);
    }
    e.velocity[2] -= e.gravity * dt;
    const float speed = Vec3_Magnitude(e.velocity);
    if (speed != 0) Vec3_Scale(e.velocity, 1 / speed, e.dir);
    Vec3_MA(e.position, dt, e.velocity, e.position);
    const trace_result_t tr = PointTrace(e.last, e.position);
    if (e.bounce != 0 && tr.fraction < 1) {
        // Removes the speed into the surface, times bounce. Falling at 100 onto a floor with
        // bounce 1.9 gives k = -190 and a rise of 90; 1 would only cancel the fall, and 2 would
        // mirror it in full.
        const float k = Vec3_Dot(tr.plane.normal, e.velocity) * e.bounce;
        Vec3_MA(e.velocity, -k, tr.plane.normal, e.velocity);
        for (float& v : e.velocity)
            if (v > -0.1f && v < 0.1f) v = 0;
        const float s = Vec3_Magnitude(e.velocity);
        if (s != 0) Vec3_Scale(e.velocity, 1 / s, e.dir);
        // Below 1 unit per second the emitter counts as at rest and ends, instead of bouncing in
        // place for the rest of its life.
        if (s < 1) {
            e.active = 0;
            return;
        }
        // A bounce may not add speed, so it is capped at the speed before the hit.
        if (s > speed) Vec3_Scale(e.dir, speed, e.velocity);
        // Sits one unit off the surface, so the next trace does not start inside it.
        Vec3_Add(tr.endpos, tr.plane.normal, e.position);
    } else if (tr.startsolid || tr.allsolid || tr.fraction < 1) {
        e.active = 0;
        return;
    }
    e.spiral_radius += e.spiral_speed * dt;

    vec3_t delta;
    Vec3_Subtract(e.position, e.last, delta);
    const float moved = Vec3_Magnitude(delta);
    const float v = ViewDistance(e.position);
    // Trails get coarser with distance from the view: 0.3 units up to 128, 2.4 at 1024, and 4.5
    // beyond that.
    const float base = v <= 128 ? 0.3f : v <= 1024 ? (v - 128) / 1920 * 4.5f + 0.3f : 4.5f;
    // The largest spacing wins, which limits a move to about 20 particles and an emitter to about
    // 600 per second. Moving 100 units in 16 ms gives a spacing of about 10.4.
    const float spacing = std::max(0.05f * moved, std::max(base * e.scale, moved / (600 * dt)));
    const float c = v < 512 ? 1 : std::min(10.0f, (v - 512) / 1024 + 1);
    float step = std::min(moved, spacing);
    // With no movement a zero step would keep the loop below running forever; with 1 it does not
    // start.
    if (step == 0) step = 1;
    vec3_t q;
    Vec3_Copy(e.last, q);
    float dd = step, back = -1;
    while (moved >= dd) {
        Vec3_MA(q, step, e.dir, q);
        // This check is what lets the CL_NewParticle call below go without a null test. Smoke
        // stops here too, although it uses renderer effects and no particles.
        if (!free_particles) {
            back = moved - step;
            break;
        }
        // The emitter's age when it passed this point, so particles laid in one frame are as
        // different in age as if they had been emitted continuously.
        const float a = e.age + dd / moved * dt;
        const float rem = (e.life - a) / e.life;
        if (e.particle_kind == CL_EMITTER_KIND_SMOKE) {
            const float z = std::clamp(e.scale * 0.5f * c, 0.5f, 2.0f);
            // Smoke closer than 128 units to the view is left out, so puffs do not cover the
            // screen.
            if (v >= 128) {
                const float life = (CL_Frand() + 1) * 0.5f * rem * e.particle_life;
                if (e.smoke == 0)
                    CL_Effect(110, 0x400, q, kZero, life, 1, 1, 0, 2 * z, (20 * rem + 2) * z, 2.4f * z, (24 * rem + 2.4f) * z);
                else
                    CL_Effect(110, 0x400, q, kZero, life, 1, 1, 0, z, (2 * e.smoke * rem + 1) * z, 1.2f * z,
                              (2.4f * e.smoke * rem + 1.2f) * z);
            }
        } else {
            cl_particle_t* p = CL_NewParticle();
            p->kind = e.particle_kind;
            // Stamped with the moment of passing rather than the frame's time, so the closed form
            // in CL_AddParticles has it partly faded already.
            p->time = static_cast<float>(e.start + static_cast<int>(a * 1000));
            Vec3_Copy(q, p->origin);
            Vec3_Clear(p->velocity);
            Vec3_Clear(p->accel);
            // Goes from alpha_start at birth to alpha_end at the end of the emitter's life.
            p->alpha = rem * (e.alpha_start - e.alpha_end) + e.alpha_end;
            p->alphavel = -1 / e.particle_life;
            if (e.spiral_radius != 0) {
                // The phase advances per particle laid, not with time, so the spiral keeps its
                // shape when the spacing is the same.
                e.spiral_phase += e.scale * e.spiral_step * 0.3f;
                const float r = e.spiral_radius, cs = std::cos(e.spiral_phase), sn = std::sin(e.spiral_phase);
                for (int k = 0; k < 3; k++) {
                    // Flag 1 places the particle on the spiral; flag 2 sends it outward, so that
                    // the spiral widens over the particle's life.
                    if (e.flags & 1) p->origin[k] += r * cs * e.right[k] + r * sn * e.up[k];
                    if (e.flags & 2) p->velocity[k] += r * cs / e.particle_life * e.right[k] + r * sn / e.particle_life * e.up[k];
                }
            }
        }
        dd += step;
    }
    // The length covered by whole steps: moving 10 at step 4 lays points at 4 and 8, and this
    // becomes 8. The emitter is set back to that point, so the next frame continues the trail
    // without an uneven gap.
    if (back < 0) back = dd - step;
    Vec3_MA(e.last, back, e.dir, e.position);
    Vec3_Copy(e.position, e.last);
    e.age += dt;
    if (e.age > e.life) e.active = 0;
}

void UpdateEmitters()
{
    const float now = static_cast<float>(cl_time) * 0.001f;
    // After the clock has gone back, the emitters only take over the new time and move again from
    // the next frame.
    if (emitter_clock > now) {
        emitter_clock = now;
        return;
    }
    // No time has passed, for example while paused. Leaving here also keeps dt above zero for
    // UpdateEmitter.
    if (emitter_clock == now) return;
    // A long frame counts as at most 50 ms, so emitters slow down instead of leaping ahead.
    const float dt = std::min(now - emitter_clock, 0.05f);
    emitter_clock = now;
    for (cl_emitter_t& e : emitters)
        if (e.active) UpdateEmitter(e, dt);
}

}  // namespace

void CL_Effect(unsigned kind, int flags, const vec3_t origin, const float* velocity, float p0, float p1, float p2,
               float p3, float p4, float p5, float p6, float p7)
{
    if (re().R_SpawnEffect) re().R_SpawnEffect(kind, flags, origin, velocity, 0, p0, p1, p2, p3, p4, p5, p6, p7);
}

void CL_ClearParticles()
{
    // The setting is read only here, so a change takes effect at the next clear.
    const bool big = Cvar_ValueOf("dv_extlimits_world") != 0;
    ResetPool(particle_pool, big ? 32768u : 4096u, free_particles, active_particles, "particles");
    ResetPool(weather_pool, big ? 32768u : 6000u, free_weather, active_weather, "weather particles");
    std::memset(emitters, 0, sizeof emitters);
}

void CL_FreeParticles()
{
    // Swapping with an empty vector gives the memory back. The list heads are then nulled, so
    // later spawns find an empty pool and not freed memory.
    std::vector<cl_particle_t>().swap(particle_pool);
    std::vector<cl_weather_particle_t>().swap(weather_pool);
    free_particles = active_particles = nullptr;
    free_weather = active_weather = nullptr;
}

void CL_ResetEffects()
{
    CL_ClearParticles();
    std::memset(cl_dlights, 0, sizeof(cl_dlight_t) * SCENE_MAX_LIGHTS);
    std::memset(cl.lightstyles, 0, sizeof cl.lightstyles);
    // The values stay 0 until CL_RunLightStyles next runs; the reset clock makes that call refill
    // them at once.
    std::fill(std::begin(style_values), std::end(style_values), 0.0f);
    style_clock = -1;
}

void CL_ResetSceneEffects()
{
    CL_ResetEffects();
    CL_ClearTempEntities();
    CL_HurtReset();
}

cl_particle_t* CL_NewParticle()
{
    cl_particle_t* p = Take(free_particles, active_particles);
    if (!p) return nullptr;
    p->accel[2] = kParticleGravity;
    p->alpha = 1;
    return p;
}

cl_weather_particle_t* CL_NewWeatherParticle() { return Take(free_weather, active_weather); }

int CL_ActiveParticles() { return Count(active_particles); }

bool CL_WeatherPoolFull() { return free_weather == nullptr; }

int CL_ActiveWeather() { return Count(active_weather); }

// Looks for a light with the same key, then for an expired one, and as a last resort overwrites
// the first. Key 0 means no owner and does not match. The light comes back cleared apart from its
// key, so the caller has to set its radius and end time.
cl_dlight_t* CL_AllocDlight(int key)
{
    cl_dlight_t* pick = nullptr;
    if (key != 0)
        for (cl_dlight_t& l : cl_dlights)
            if (l.key == key) pick = &l;
    if (!pick)
        for (cl_dlight_t& l : cl_dlights)
            if (l.die < static_cast<float>(cl_time)) {
                pick = &l;
                break;
            }
    if (!pick) pick = &cl_dlights[0];
    *pick = {};
    pick->key = key;
    return pick;
}

void CL_RunDLights()
{
    for (cl_dlight_t& l : cl_dlights) {
        if (l.radius == 0) continue;
        if (static_cast<float>(cl_time) > l.die) {
            l.radius = 0;
            return;   // one light goes out per frame; the rest wait
        }
        // Decay is in units per second. A radius of 0 marks the light as off, and CL_AddDLights
        // then skips it.
        l.radius = std::max(0.0f, l.radius - cls.frametime * l.decay);
    }
}

void CL_AddDLights()
{
    for (const cl_dlight_t& l : cl_dlights)
        if (l.radius != 0) V_AddLight(l.origin, l.radius, l.colour[0], l.colour[1], l.colour[2]);
}

void CL_SetLightStyle(int style, const char* pattern)
{
    const int length = static_cast<int>(std::strlen(pattern));
    // Checked before the style number, so a pattern that is too long raises the error even for a
    // style that would be ignored.
    if (length >= 64) Com_RaiseError(ERR_DROP, "svc_lightstyle length=%i", length);
    if (style < 0 || style >= CS_LIGHTSTYLES_COUNT) return;
    cl_lightstyle_t& s = cl.lightstyles[style];
    s.length = length;
    // The letter a gives 0, m gives 1 and z gives about 2.08.
    for (int i = 0; i < length; i++) s.value[i] = static_cast<float>(static_cast<signed char>(pattern[i]) - 'a') / 12.0f;
}

void CL_RunLightStyles()
{
    // Patterns advance ten letters a second; calls within the same tenth change nothing.
    const int step = cl_time / 100;
    if (step == style_clock) return;
    style_clock = step;
    for (int i = 0; i < CS_LIGHTSTYLES_COUNT; i++) {
        const cl_lightstyle_t& s = cl.lightstyles[i];
        // Patterns repeat: at 1250 ms the step is 12, so a pattern of five letters shows its third
        // (12 % 5 = 2). An empty pattern means normal brightness.
        style_values[i] = s.length == 0 ? 1.0f : s.length == 1 ? s.value[0] : s.value[step % s.length];
    }
}

float CL_LightStyleValue(int style) { return style >= 0 && style < CS_LIGHTSTYLES_COUNT ? style_values[style] : 1.0f; }

void CL_AddLightStyles()
{
    for (int i = 0; i < CS_LIGHTSTYLES_COUNT; i++) {
        const float v = style_values[i];
        // The last value is the sum of the three colour parts, which are equal here.
        cl_scene.styles[i] = {{v, v, v}, v * 3};
    }
}

void CL_ParticleBurst(const vec3_t origin, int colour, int count)
{
    for (int i = 0; i < count; i++) {
        cl_particle_t* p = Spawn(origin, colour + (std::rand() & 7), 0);
        if (!p) return;
        Vec3_Set(p->velocity, 10 * CL_Crand(), 10 * CL_Crand(), 5 * CL_Crand());
        // Alpha starts at 1, so a rate of -1 / T means gone after T seconds. Here T is 0.5 plus a
        // random part.
        p->alphavel = -1 / (0.5f + 0.3f * CL_Frand());
    }
}

void CL_ParticleSpray(const vec3_t origin, const vec3_t dir, int colour, int count)
{
    for (int i = 0; i < count; i++) {
        cl_particle_t* p = Spawn(origin, colour, 0);
        if (!p) return;
        // Drawn once per particle, so all axes use the same distance and the particles line up
        // along dir, with a small scatter.
        const int b = std::rand() & 7;
        for (int k = 0; k < 3; k++) p->origin[k] = origin[k] + static_cast<float>((std::rand() & 7) - 4) + static_cast<float>(b) * dir[k];
        Jitter(p->velocity, 20);
        p->alphavel = -1 / (0.5f + 0.3f * CL_Frand());
    }
}

void CL_TeleportParticles(const vec3_t origin, int kind)
{
    for (int i = 0; i < 500; i++) {
        cl_particle_t* p = Spawn(origin, (std::rand() & 7) + (kind == 10 ? 64 : 224), 0);
        if (!p) return;
        // Replaces the single point set by Spawn with a box 32 units wide, from 24 below to 32
        // above the origin.
        Vec3_Set(p->origin, origin[0] - 16 + 32 * CL_Frand(), origin[1] - 16 + 32 * CL_Frand(), origin[2] - 24 + 56 * CL_Frand());
        Jitter(p->velocity, 20);
        p->alphavel = -1 / (1 + 0.3f * CL_Frand());
    }
}

void CL_ExplosionParticles(const vec3_t origin)
{
    for (int i = 0; i < 256; i++) {
        cl_particle_t* p = Spawn(origin, 224 + (std::rand() & 7), 0);
        if (!p) return;
        for (int k = 0; k < 3; k++) {
            p->origin[k] = origin[k] + static_cast<float>(std::rand() % 32 - 16);
            p->velocity[k] = static_cast<float>(std::rand() % 384 - 192);
        }
        // The 0.8 stretches the life: the shortest is 0.5 / 0.8 = 0.625 seconds.
        p->alphavel = -0.8f / (0.5f + 0.3f * CL_Frand());
    }
}

void CL_SplashParticles(const vec3_t origin, const vec3_t dir)
{
    for (int i = 0; i < 40; i++) {
        cl_particle_t* p = Spawn(origin, 224 + (std::rand() & 7), 0);
        if (!p) return;
        const int b = std::rand() & 15;
        for (int k = 0; k < 3; k++) {
            p->origin[k] = origin[k] + static_cast<float>((std::rand() & 7) - 4) + static_cast<float>(b) * dir[k];
            p->velocity[k] = 30 * dir[k] + 40 * CL_Crand();
        }
        p->alphavel = -1 / (0.5f + 0.3f * CL_Frand());
    }
}

void CL_BlasterTrail(const vec3_t from, const vec3_t to)
{
    Trail(from, to, 5, [](const vec3_t q, int) {
        cl_particle_t* p = Spawn(q, 224, -1 / (0.3f + 0.2f * CL_Frand()));
        if (!p) return false;
        for (int k = 0; k < 3; k++) p->origin[k] += CL_Crand();
        Jitter(p->velocity, 5);
        // CL_NewParticle gives every particle a downward pull; clearing it lets the trail hang in
        // the air.
        Vec3_Clear(p->accel);
        return true;
    });
}

void CL_ColourTrail(const vec3_t from, const vec3_t to, float colour)
{
    Trail(from, to, 5, [colour](const vec3_t q, int) {
        cl_particle_t* p = Spawn(q, 0, -1 / (0.8f + 0.2f * CL_Frand()));
        if (!p) return false;
        // Set after Spawn, which takes a whole number, so the fraction is not lost.
        p->colour = colour;
        for (int k = 0; k < 3; k++) p->origin[k] += 16 * CL_Crand();
        Jitter(p->velocity, 5);
        Vec3_Clear(p->accel);
        return true;
    });
}

void CL_ZigzagTrail(const vec3_t from, const vec3_t to)
{
    Trail(from, to, 5, [](const vec3_t q, int i) {
        cl_particle_t* p = Spawn(q, 228 + (std::rand() & 3), -1 / (0.3f + 0.2f * CL_Frand()));
        if (!p) return false;
        p->alpha = 0.5f;
        // Odd and even particles drift apart along x, which opens the straight line into a zigzag.
        Vec3_Set(p->velocity, (i & 1) ? 10.0f : -10.0f, 0, 0);
        Vec3_Clear(p->accel);
        return true;
    });
}

void CL_BubbleTrail(const vec3_t from, const vec3_t to)
{
    Trail(from, to, 32, [](const vec3_t q, int) {
        cl_particle_t* p = Spawn(q, 4 + (std::rand() & 7), -1 / (1 + 0.2f * CL_Frand()));
        if (!p) return false;
        for (int k = 0; k < 3; k++) p->origin[k] += 2 * CL_Crand();
        Jitter(p->velocity, 5);
        // Gives the bubbles a slow rise, which lasts because the pull is cleared below.
        p->velocity[2] += 6;
        Vec3_Clear(p->accel);
        return true;
    });
}

void CL_RocketTrail(const vec3_t from, const vec3_t to)
{
    // The leaf is asked for only once a map is loaded.
    if (CM_ModelCount() > 0 && (CM_LeafContents(CM_LeafAtPoint(to, 0)) & 0x38)) {
        CL_BubbleTrail(from, to);
        return;
    }
    // Near the view both the smoke and the glow are left out.
    if (ViewDistance(to) < 64) return;
    vec3_t p, v;
    Vec3_Copy(to, p);
    Vec3_Subtract(from, to, v);
    float length = Vec3_MakeUnit(v);
    Vec3_Scale(v, 8, v);
    float f = 1, s = 8;
    // Walks from the rocket back along its path. Each puff uses up s units of the length, and f
    // drops by s / 750, so older smoke is thinner and the trail ends after about 750 units. With f
    // = 0.9 and a middle random value, h is 0.9 and s is 0.1 * 24 + 8 = 10.4.
    while (length > 0) {
        f -= s / 750;
        if (f < 0) break;
        const float h = (1 + 0.3f * CL_Frand() - 0.15f) * f;
        s = (1 - h) * 24 + 8;
        const vec3_t w = {10 * CL_Frand() - 5, 10 * CL_Frand() - 5, 10 * CL_Frand() - 5};
        CL_Effect(110, 0x500, p, w, h, 1 - h, 1, 0, s, (h + 0.5f) * 32, s, (h + 0.5f) * 32);
        length -= s;
        Vec3_Add(p, v, p);
    }
    const trace_result_t tr = PointTrace(cl_refdef.vieworg, to);
    // The glow at the rocket is drawn only when nothing blocks the line from the view to it.
    if (!tr.allsolid && !tr.startsolid && tr.fraction == 1) CL_Effect(20, 0x8C, to, kZero, 0.01f, 1, 1, 0, 50, 50, 50, 50);
}

bool CL_BloodLocked() { return Cvar_ValueOf("cl_parental_lock") != 0 && Cvar_ValueOf("cl_parental_override") == 0; }

void CL_BloodEffect(const vec3_t origin, const float* dir, int kind, int count)
{
    if (CL_BloodLocked() || count <= 0) return;
    // This kind is drawn with renderer effects and takes nothing from the particle pool.
    if (kind == 7) {
        const float d = ViewDistance(origin);
        // Enlarges far drops so they stay visible: twice the size at 256 units, up to ten times
        // from 1280.
        const float f = d <= 128 ? 1 : std::min(10.0f, (d - 128) / 128 + 1);
        for (int i = 0; i < count; i++) {
            const float size = (static_cast<float>(std::rand() % 15) * 0.2f + 0.5f) * f;
            vec3_t v;
            // A single drop falls nearly straight down, while a group sprays out to the sides.
            if (count == 1) {
                v[0] = static_cast<float>(std::rand() % 150 - 75) * 0.01f;
                v[1] = static_cast<float>(std::rand() % 150 - 75) * 0.01f;
                v[2] = -20;
                (void)std::rand();
            } else {
                v[0] = static_cast<float>(std::rand() % 150 - 75) * 0.5f;
                v[1] = static_cast<float>(std::rand() % 150 - 75) * 0.5f;
                v[2] = static_cast<float>(std::rand() % 150 - 50) * 0.5f;
            }
            CL_Effect(71 + static_cast<unsigned>(std::rand() % 9), count == 1 ? 0 : 1, origin, v, 1, 1, 0, -1, size, size, size, size);
        }
        return;
    }
    static const vec3_t none = {0, 0, 0};
    // Callers may pass no direction; the particles then just scatter around the origin.
    const float* d = dir ? dir : none;
    cl_particle_t* last = nullptr;
    for (int i = 0; i < count; i++) {
        cl_particle_t* p = Spawn(origin, 128 + (std::rand() & 7), 0);
        if (!p) return;
        p->kind = kind;
        const int b = std::rand() & 9;
        for (int k = 0; k < 3; k++) {
            p->origin[k] = origin[k] + static_cast<float>((std::rand() & 7) - 4) + static_cast<float>(b) * d[k];
            p->velocity[k] = 20 * CL_Crand();
        }
        p->velocity[2] *= 0.5f;
        p->alphavel = -1 / (0.5f + 0.3f * CL_Frand());
        last = p;
    }
    if (kind == 5 && last) {
        // The mark stays: its alpha outlasts the level by its start far in the future.
        Vec3_Copy(origin, last->origin);
        // Must be cleared, because the start 1000 seconds ahead makes the time in CL_AddParticles
        // negative: the usual pull of -40 times 1000 squared would throw the mark 40 million units
        // away.
        Vec3_Clear(last->velocity);
        Vec3_Clear(last->accel);
        // CL_AddParticles caps the resulting large alpha at 1, and its aux value takes the same
        // 1000000 off again, which gives the real start time.
        last->time = static_cast<float>(cl_time) + 1000000;
    }
}

void CL_SmokePuffTrail(cl_entity_t& c, const vec3_t origin)
{
    vec3_t d;
    Vec3_Subtract(origin, c.puff_origin, d);
    // An entity that has moved less than 12 units puffs at most once per server frame, so standing
    // still at a high frame rate does not pile up smoke.
    if (Vec3_Magnitude(d) < 12) {
        if (c.serverframe == c.puff_serverframe) return;
        c.puff_serverframe = c.serverframe;
    }
    Vec3_Copy(origin, c.puff_origin);
    for (int i = 0; i < 8; i++) {
        const vec3_t s = {origin[0] + 4 * CL_Crand(), origin[1] + 4 * CL_Crand(), origin[2] + 20 * CL_Crand() + 16};
        const int c0 = std::rand() % 10 + 20;
        const int y = std::rand() % 25;
        const int x = std::rand() % 20;
        CL_Effect(110, 0, s, kZero, 0.6f, 1, 1, 0.15f, static_cast<float>(c0), static_cast<float>(x + c0 + c0 / 4),
                  static_cast<float>(c0 + c0 / 2), static_cast<float>(y + 2 * c0));
    }
}

// Runs a cycle of 60 seconds per entity, with fly_timer as its end. The swarm grows for 20
// seconds, stays full for 20 and shrinks for 20: after 10 seconds and again after 50 the count is
// half of the normals. Once the timer has passed, a new cycle starts from nothing.
void CL_FlyParticles(cl_entity_t& c, const vec3_t origin)
{
    FillSwarmSpeeds();
    int start;
    if (c.fly_timer < cl_time) {
        start = cl_time;
        c.fly_timer = cl_time + 60000;
    } else {
        start = c.fly_timer - 60000;
    }
    const int e = cl_time - start;
    int count;
    if (e < 20000) {
        count = e * NUM_VERTEX_NORMALS / 20000;
    } else {
        const int g = c.fly_timer - cl_time;
        count = g < 20000 ? g * NUM_VERTEX_NORMALS / 20000 : NUM_VERTEX_NORMALS;
    }
    count = std::min(count, NUM_VERTEX_NORMALS);
    const float t = static_cast<float>(cl_time) / 1000.0f;
    // Uses every second normal, so a full swarm has half as many flies as there are normals.
    for (int i = 0; i < count; i += 2)
        if (!SwarmParticle(origin, i, t)) return;
}

void CL_SphereParticles(const render_entity_t& entity)
{
    FillSwarmSpeeds();
    const float t = static_cast<float>(cl_time) / 1000.0f;
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        cl_particle_t* p = SwarmParticle(entity.origin, i, t);
        if (!p) return;
        vec3_t d;
        Vec3_Subtract(p->origin, entity.origin, d);
        // The swarm reaches at most 64 + 16 = 80 units, so q stays below 0.9 and alpha above 0.
        // Halfway, at 45 units, the colour is 211 and alpha is 0.5.
        const float q = Vec3_Magnitude(d) / 90;
        p->colour = std::floor(208 + 7 * q);
        p->alpha = 1 - q;
    }
}

void CL_FountainParticles(const render_entity_t& entity)
{
    const float* o = entity.origin;
    for (int k = 0; k < 13; k++) {
        cl_particle_t* p = Spawn(o, 224, -1 / (0.3f + 0.2f * CL_Frand()));
        if (!p) return;
        // Stacks 13 particles 5 units apart, from 14 below the origin to 46 above it.
        Vec3_Set(p->origin, o[0] + CL_Crand(), o[1] + CL_Crand(), o[2] - 14 + 5 * static_cast<float>(k) + CL_Crand());
        Jitter(p->velocity, 15);
        // Turns the default pull around, so the column speeds up as it rises.
        p->accel[2] = 40;
    }
    // The three loops visit the eight corners of a cube, and each particle flies outward from the
    // centre.
    for (int a = -16; a <= 16; a += 32)
        for (int b = -16; b <= 16; b += 32)
            for (int c = -16; c <= 16; c += 32) {
                cl_particle_t* p = Spawn(o, 224 + (std::rand() & 3), -1 / (0.3f + 0.02f * static_cast<float>(std::rand() & 7)));
                if (!p) return;
                const float off[3] = {a < 0 ? -2.0f : 2.0f, b < 0 ? -2.0f : 2.0f, c < 0 ? -2.0f : 2.0f};
                for (int k = 0; k < 3; k++) p->origin[k] = o[k] + off[k] + static_cast<float>(std::rand() & 23) * CL_Crand();
                vec3_t u = {static_cast<float>(b), static_cast<float>(a), static_cast<float>(c)};
                Vec3_MakeUnit(u);
                Vec3_Scale(u, static_cast<float>((std::rand() - 14) & 63), p->velocity);
            }
}

// Takes the first idle emitter and fills in defaults, which callers change through the returned
// pointer; null means all are busy. Both lifetimes must be above zero, since UpdateEmitter divides
// by them.
cl_emitter_t* CL_SpawnEmitter(const vec3_t origin, const vec3_t velocity, float life, float particle_life)
{
    for (cl_emitter_t& e : emitters) {
        if (e.active) continue;
        vec3_t dir;
        // Saved before the clear: a zero velocity has no direction, so the emitter then keeps the
        // one its slot had before.
        Vec3_Copy(e.dir, dir);
        e = {};
        e.active = 1;
        e.start = cl_time;
        e.life = life;
        e.alpha_start = 1;
        Vec3_Copy(velocity, e.velocity);
        vec3_t unit;
        Vec3_Copy(velocity, unit);
        if (Vec3_MakeUnit(unit) != 0) Vec3_Copy(unit, dir);
        Vec3_Copy(dir, e.dir);
        Vec3_Add(origin, e.dir, e.position);
        Vec3_Copy(e.position, e.last);
        e.particle_life = particle_life;
        e.spiral_step = 1;
        // Swapping the parts of dir gives a second direction, and taking out its share along dir
        // makes it perpendicular. For dir (1,0,0), right becomes (0,-1,0) and up (0,0,1).
        const vec3_t r0 = {e.dir[2], -e.dir[0], e.dir[1]};
        Vec3_MA(r0, -Vec3_Dot(r0, e.dir), e.dir, e.right);
        Vec3_MakeUnit(e.right);
        Vec3_Cross(e.right, e.dir, e.up);
        e.gravity = 400;
        e.particle_kind = 50;
        e.scale = 1;
        e.bounce = 1.9f;
        e.flags = 1;
        return &e;
    }
    return nullptr;
}

const cl_emitter_t* CL_Emitters() { return emitters; }

void CL_RailDebris(const vec3_t start, const vec3_t end, const vec3_t dir)
{
    vec3_t r;
    Vec3_Subtract(end, start, r);
    Vec3_MakeUnit(r);
    auto shoot = [](const vec3_t at, const vec3_t d, float speed, float particle_life) {
        // Sideways scatter from -0.3 to 0.27 on x and y; the z part follows the direction exactly.
        const float j = static_cast<float>(std::rand() % 20 - 10) * 0.03f;
        const float j2 = static_cast<float>(std::rand() % 20 - 10) * 0.03f;
        const vec3_t v = {(d[0] + j) * speed, (d[1] + j2) * speed, d[2] * speed};
        cl_emitter_t* e = CL_SpawnEmitter(at, v, CL_Frand() + 0.5f, particle_life);
        if (!e) return false;
        e->spiral_radius = 0.4f;
        // Shrinks the starting radius of 0.4 to zero just as the emitter's life ends.
        e->spiral_speed = -0.4f / e->life;
        e->spiral_step = 0.5f;
        e->flags = 3;
        e->gravity = 200;
        e->scale = 1;
        e->particle_kind = 51;
        return true;
    };
    // Two to four sparks leave the start towards the end, then three to six leave the end along
    // dir.
    const int near = std::rand() % 3 + 2;
    for (int i = 0; i < near; i++)
        if (!shoot(start, r, 200, 0.5f)) return;
    const int far = std::rand() % 4 + 3;
    for (int i = 0; i < far; i++)
        if (!shoot(end, dir, 300, 0.1f)) return;
}

void CL_DebrisBurst(const vec3_t origin, const vec3_t dir, float speed, int count, float life_factor,
                    float particle_life_factor, float gravity, float smoke)
{
    for (int i = 0; i < count; i++) {
        // One factor scales both lifetimes, so a piece that flies longer also leaves
        // longer-lasting smoke.
        const float g = (CL_Frand() + 1) / 2;
        vec3_t v;
        for (int k = 0; k < 3; k++) v[k] = dir[k] + static_cast<float>(std::rand() % 20 - 10) * 0.1f;
        // For a burst aimed straight up, z lies between 0.5 and 1.45, so no piece starts downward
        // into the floor.
        if (dir[2] == 1) v[2] = dir[2] - 0.5f + static_cast<float>(std::rand() % 20) * 0.05f;
        Vec3_Scale(v, speed, v);
        (void)std::rand();
        cl_emitter_t* e = CL_SpawnEmitter(origin, v, life_factor * g, particle_life_factor * g);
        if (!e) return;
        e->gravity = gravity;
        e->spiral_radius = 0;
        e->scale = 2;
        e->particle_kind = CL_EMITTER_KIND_SMOKE;
        e->smoke = smoke;
        // Barely bounces: of the speed into a surface, a tenth comes back.
        e->bounce = 1.1f;
    }
}

void CL_AddParticles()
{
    // Runs first, so particles laid by emitters now are already in this frame's scene.
    UpdateEmitters();
    const int capacity = static_cast<int>(cl_scene.particles.size());
    // Points at the link that leads to the current particle, so a faded one can be taken out
    // without tracking its predecessor.
    cl_particle_t** link = &active_particles;
    while (cl_particle_t* p = *link) {
        const float t = (static_cast<float>(cl_time) - p->time) * 0.001f;
        const float a = p->alpha + p->alphavel * t;
        if (a <= 0) {
            *link = p->next;
            p->kind = 0;
            p->next = free_particles;
            free_particles = p;
            continue;
        }
        link = &p->next;
        // With the scene full the walk continues, so faded particles still return to the free
        // list.
        if (cl_scene.num_particles >= capacity) continue;
        particle_t& out = cl_scene.particles[static_cast<size_t>(cl_scene.num_particles++)];
        // There is no factor of one half, so an accel of -40 acts as 80 units per second squared:
        // after half a second the drop is 10 units.
        for (int k = 0; k < 3; k++) out.origin[k] = p->origin[k] + p->velocity[k] * t + p->accel[k] * t * t;
        out.colour = static_cast<int>(p->colour);
        out.alpha = std::min(a, 1.0f);
        out.type = p->kind;
        out.aux = static_cast<int>(p->time - 1000000);
    }
}

// Weather particles are reused in place and do not go back to the free list here.
void CL_AddWeatherParticles()
{
    const int capacity = static_cast<int>(cl_scene.weather.size());
    for (cl_weather_particle_t* p = active_weather; p; p = p->next) {
        float t = (static_cast<float>(cl_time) - p->time) * 0.001f;
        // After two seconds the particle starts again at a random height between top and ground,
        // which keeps the fall evenly spread.
        if (t > 2) {
            p->time = static_cast<float>(cl_time);
            t = 0;
            int g = std::abs(static_cast<int>(p->ground - p->top));
            // A height of zero would make the remainder below divide by zero.
            if (g == 0) g = 1;
            p->origin[2] = p->top - static_cast<float>(std::rand() % g);
        }
        vec3_t at;
        for (int k = 0; k < 3; k++) at[k] = p->origin[k] + p->velocity[k] * t + p->accel[k] * t * t;
        if (at[2] < p->ground) {
            p->time = static_cast<float>(cl_time);
            // Restarts below the top by as much as it overshot the ground, so particles landing
            // together do not form a layer: 6 units too deep means starting 6 below the top. The
            // new place shows from the next frame on.
            p->origin[2] = p->top - static_cast<float>(std::abs(static_cast<int>(p->ground - at[2])));
        }
        if (cl_scene.num_weather >= capacity) continue;
        particle_t& out = cl_scene.weather[static_cast<size_t>(cl_scene.num_weather++)];
        Vec3_Copy(at, out.origin);
        out.colour = static_cast<int>(p->colour);
        out.alpha = p->alpha;
        out.type = 0;
        out.aux = static_cast<int>(p->time - 1000000);
    }
}

// Flashlight beams and flame jets: per entity a list of puffs emitted at the lamp or nozzle
// every scene build, flying forward, sliding along walls, growing and fading; neighbouring
// puffs are joined by rows of translucent sprites. The view's own beam also lights a halo at
// the lamp and darkens spots on the wall it reaches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"

namespace {

// MovePuff looks for a solid surface behind such a volume before it lets the puff turn.
constexpr int SEE_THROUGH = 0x80;       // a volume the puffs pass through
constexpr float PUFF_SPEED = 900;
constexpr int BEAM_SPRITE = 110, HALO_SPRITE = 122;

struct beam_puff_t {
    vec3_t position, velocity;
    float start_a, end_a, start_b, end_b;
    float life, first_step;
    float start_intensity, end_intensity;
    float age, intensity, size_a, size_b;
    vec3_t direction;
    // Set at the first wall hit, so the loss of speed and size happens once per puff.
    int32_t bounced;
    beam_puff_t* next;   // older
};

struct emitter_kind_t {
    float start_size, end_a, end_b;
    float life, first_step;
    float reach;
};
// A puff at 900 units a second covers the 720 units of reach in its 0.8 s life. Its first step
// alone is 105 units in the view's beam.
constexpr emitter_kind_t kBeam = {16, 300, 223, 0.8f, 0.11666667f, 720};
constexpr emitter_kind_t kFlame = {32, 150, 111.5f, 0.3f, 0, 30};

// Timing of one emitter: last and previous update (client ms) and the reset flag.
struct emitter_clock_t {
    int* last;
    int* previous;
    int* reset;
};

std::vector<beam_puff_t*> beam_lists, flame_lists;
int view_timing[3];
int view_last_spot;

// Returns the list head by reference so callers can push and free through it. A later call that
// grows the same vector invalidates the reference. A number out of range gets a shared head,
// emptied on each call.
beam_puff_t*& Head(std::vector<beam_puff_t*>& lists, int number)
{
    static beam_puff_t* none;
    if (number < 0 || number >= CL_MaxEntities()) {
        none = nullptr;
        return none;
    }
    if (lists.size() < static_cast<size_t>(CL_MaxEntities())) lists.resize(static_cast<size_t>(CL_MaxEntities()), nullptr);
    return lists[static_cast<size_t>(number)];
}

// Frees p and everything older. The pointer that led to p is left as it was, so the caller must
// clear it.
void FreeFrom(beam_puff_t* p)
{
    while (p) {
        beam_puff_t* next = p->next;
        delete p;
        p = next;
    }
}

int Count(const beam_puff_t* p)
{
    int n = 0;
    for (; p; p = p->next) n++;
    return n;
}

// The trace mode is set to 1, 0 afterwards whatever it was before, so callers cannot rely on
// another mode surviving.
trace_result_t Trace(const vec3_t start, float box, float box_z, const vec3_t end)
{
    const vec3_t mins = {-box, -box, -box_z}, maxs = {box, box, box_z};
    CL_SetTraceMode(0, 1);
    trace_result_t t = CL_TraceBox(start, mins, maxs, end);
    CL_SetTraceMode(1, 0);
    return t;
}

bool LeafLiquid(const vec3_t point)
{
    if (!CM_MapName()[0]) return false;
    return (CM_LeafContents(CM_LeafAtPoint(point, 0)) & MASK_LIQUID) != 0;
}

// Moves the clock to T and keeps the step, last minus previous, sane. From 5000 to 5016 the step
// is 16 ms; from 5000 to 5300 it is cut to 100 ms, so puffs do not leap after a gap. A clock that
// ran backwards also gets 100 ms.
void Advance(emitter_clock_t clock, int T)
{
    int& last = *clock.last;
    int& previous = *clock.previous;
    if (last > T) {
        last = T;
        previous = T - 100;
    } else if (last < T) {
        previous = last;
        last = T;
        if (T - previous > 200 || T < previous) previous = T - 100;   // a gap or a step back
    }
}

// Puts a new puff at the head, which keeps the list newest first; the list owns it. Age and
// intensity start at 0, and MovePuff relies on that for the first step.
bool Push(beam_puff_t*& head, const emitter_kind_t& k, const vec3_t at, const vec3_t forward)
{
    beam_puff_t* p = new (std::nothrow) beam_puff_t{};
    if (!p) return false;   // no memory: this build emits nothing
    // A random value of 0 gives 1.3, so a beam puff grows toward 390 instead of 300. The start
    // size varies half as much, 18.4 instead of 16.
    const float size = 1.3f - 0.6f * CL_Frand();
    Vec3_Copy(at, p->position);
    Vec3_Scale(forward, PUFF_SPEED, p->velocity);
    Vec3_Copy(forward, p->direction);
    p->start_a = p->start_b = k.start_size * (size + 1) / 2;
    p->end_a = k.end_a * size;
    p->end_b = k.end_b * size;
    p->life = k.life;
    p->first_step = k.first_step;
    p->start_intensity = 1.5f;
    p->end_intensity = 0;
    p->size_a = p->start_a;
    p->size_b = p->start_b;
    p->next = head;
    head = p;
    return true;
}

void AddWallSpot(const trace_result_t& t)
{
    if (cl_scene.num_light_spots >= MAX_LIGHT_SPOTS) return;
    light_spot_t& s = cl_scene.light_spots[cl_scene.num_light_spots++];
    s = {};
    // Lifted 8 units off the surface along its normal.
    for (int i = 0; i < 3; i++) s.origin[i] = t.endpos[i] + t.plane.normal[i] * 8;
    s.radius = 48;
    s.strength = t.surface && std::strstr(t.surface->name, "wood") ? -0.2f : -0.05f;
    Vec3_Set(s.colour, 1, 1, 1);
}

// One step of a puff's flight; false when it did not move, else `out` holds the trace that moved it.
bool MovePuff(beam_puff_t* p, bool view, float dt, trace_result_t* out)
{
    // A new beam puff jumps ahead at once, by half the distance for beams other than the view's.
    // Setting the age to first_step makes this happen once.
    if (p->age < p->first_step) {
        p->age = p->first_step;
        vec3_t to;
        Vec3_MA(p->position, p->first_step * (view ? 1.0f : 0.5f), p->velocity, to);
        *out = Trace(p->position, 16, 16, to);
        Vec3_Copy(out->endpos, p->position);
        p->intensity = 0;
        return true;
    }
    // Zero intensity means an expired puff, or a flame puff on its first step, since flames have
    // no first_step. The latter stays at the nozzle until AgePuff gives it intensity.
    if (p->intensity == 0) return false;
    vec3_t to;
    Vec3_MA(p->position, dt, p->velocity, to);
    p->age += dt;
    trace_result_t t = Trace(p->position, 16, 16, to);
    *out = t;
    if (t.fraction >= 1) {
        Vec3_Copy(to, p->position);
        return true;
    }
    if (t.contents & SEE_THROUGH) {
        const float whole = Vec3_Magnitude(p->velocity) * dt;
        const float remaining = t.startsolid ? whole : whole * (1 - t.fraction);
        vec3_t probe;
        Vec3_MA(t.endpos, 4, p->direction, probe);
        bool hit = true;
        // Walks through the volume 4 units at a time until the way is clear, the step is used up
        // or something else is hit. With 7.2 units remaining, one probe is made at 4 and the walk
        // ends at 8. A hit leaves its trace in t for the slide below.
        for (float covered = 4;; covered += 4) {
            if (covered >= remaining) {
                hit = false;
                break;
            }
            t = Trace(probe, 16, 16, to);
            if (t.fraction >= 1) {
                hit = false;
                break;
            }
            if (!(t.startsolid && (t.contents & SEE_THROUGH))) break;
            Vec3_MA(probe, 4, p->direction, probe);
        }
        *out = t;
        if (!hit) {
            Vec3_Copy(to, p->position);
            return true;
        }
    }
    const float* n = t.plane.normal;
    // A factor of 1 removes the motion into the surface and leaves the motion along it. A ceiling
    // pushes back: with a normal of -1 in z the factor is 1.75, so an upward speed of 100 becomes
    // 75 downward.
    const float slide = n[2] < -0.25f ? 0.75f - n[2] : 1.0f;
    const float into = Vec3_Dot(p->velocity, n);
    for (int i = 0; i < 3; i++) {
        p->velocity[i] -= n[i] * into * slide;
        if (p->velocity[i] > -0.1f && p->velocity[i] < 0.1f) p->velocity[i] = 0;
    }
    // Standing 4 units off the surface keeps the next trace from starting against it.
    Vec3_MA(t.endpos, 4, n, p->position);
    Vec3_Copy(p->velocity, p->direction);
    Vec3_MakeUnit(p->direction);
    if (!p->bounced) {
        // An end size of 300 drops to 225. If the puff has already reached its end size, it stops
        // growing at the present one.
        p->end_a = p->end_a > p->size_a ? p->end_a * 0.75f : p->size_a;
        p->end_b = p->end_b > p->size_b ? p->end_b * 0.75f : p->size_b;
        Vec3_Scale(p->velocity, 0.5f, p->velocity);
        p->bounced = 1;
    }
    return true;
}

// Intensity falls in a straight line to 0 at the end of life. Size holds for the first 15% of
// life, grows until 70%, then shrinks. A beam puff going from 16 to 300 is about 239 when growth
// ends.
void AgePuff(beam_puff_t* p, float dt)
{
    const float F = p->life;
    p->intensity = p->age < F ? p->start_intensity + (p->end_intensity - p->start_intensity) * p->age / F : 0;
    if (p->age < 0.15f * F) {
        p->size_a = p->start_a;
        p->size_b = p->start_b;
    } else if (p->age <= 0.7f * F) {
        const float w = (p->age - 0.15f * F) / (0.7f * F);
        p->size_a = p->start_a + (p->end_a - p->start_a) * w;
        p->size_b = p->start_b + (p->end_b - p->start_b) * w;
    } else {
        // This takes from the current size instead of computing it from age, and the rate rises
        // with age. Near the end of a beam puff's life, a 16 ms step removes about 1.1% of the
        // growth range.
        const float k = (p->age - 0.5f * F) * dt * 0.7f / (0.5f * F);
        p->size_a = std::max(1.0f, p->size_a - (p->end_a - p->start_a) * k);
        p->size_b -= (p->end_b - p->start_b) * k;
    }
}

void Simulate(beam_puff_t*& head, bool view, float dt, int T)
{
    for (beam_puff_t* p = head; p; p = p->next) {
        trace_result_t t{};
        const bool moved = MovePuff(p, view, dt, &t);
        // The moved test matters: an unmoved puff leaves t zeroed, and its fraction of 0 would
        // pass for a hit. Spots come more than 100 ms apart, unless the clock went back.
        if (view && moved && t.fraction < 1 && cl_scene.num_light_spots < MAX_LIGHT_SPOTS &&
            (T - view_last_spot > 100 || T < view_last_spot)) {
            AddWallSpot(t);
            view_last_spot = T;
        }
        AgePuff(p, dt);
        // What follows is older, so once two neighbours have expired the rest can go. One expired
        // puff stays as the tail.
        if (p->next && p->age >= p->life && p->next->age >= p->next->life) {
            FreeFrom(p->next);
            p->next = nullptr;
        }
    }
    // The loop above frees only what follows a puff, so a last expired one is removed here.
    if (head && !head->next && head->age >= head->life) {
        delete head;
        head = nullptr;
    }
}

void Draw(const beam_puff_t* head, bool view, bool flame, const vec3_t forward)
{
    static const vec3_t zero = {0, 0, 0};
    // A row needs a further puff beyond q, so nothing is drawn with fewer than three puffs and the
    // oldest link is left out.
    for (const beam_puff_t* p = head; p && p->next; p = p->next) {
        const beam_puff_t* q = p->next;
        if (q->intensity <= 0 || !q->next) continue;
        vec3_t g;
        Vec3_Subtract(q->position, p->position, g);
        float len = Vec3_Magnitude(g);
        if (len <= 0) continue;
        vec3_t u;
        Vec3_Scale(g, 1 / len, u);
        // Puffs too far apart or flying in different directions are not joined; the sprites stay
        // within one unit of p.
        if (len > 128 || Vec3_Dot(p->direction, q->direction) <= 0.2f) len = 1;
        vec3_t to_puff, half;
        Vec3_Subtract(p->position, cl_refdef.vieworg, to_puff);
        Vec3_MakeUnit(to_puff);
        Vec3_Add(forward, to_puff, half);
        Vec3_MakeUnit(half);
        const float facing = std::fabs(Vec3_Dot(half, u));
        const float grown = p->age / p->life;
        // Sprites stand closer when the row is seen from the side. For a size of 100 the spacing
        // is 120 along the line of sight and 36 across it, before the halving below.
        float step = (p->size_a + (q->size_a - p->size_a) * grown) * (facing * facing * facing * 0.7f + 0.3f) * 1.2f;
        if (flame || !view)
            step *= 0.5f;
        else if (p->size_a < 64)
            step *= (p->size_a / 64 + 1) * 0.5f;
        step = std::max(step, 0.1f * p->size_a);
        // Limits a row to about 20 sprites however long it is.
        if (len / step > 20) step = len * 0.05f;
        if (!(step > 0)) continue;   // sizes gone bad draw nothing rather than loop
        for (float t = 0; t < len; t += step) {
            const float w = t / len;
            vec3_t at;
            Vec3_MA(p->position, t, u, at);
            // The row drifts up as it ages, by 64 units over a full life.
            at[2] += p->age * 64 / p->life - (flame || view ? 0 : 8);
            const float a = p->size_a + (q->size_a - p->size_a) * w;
            const float b = (p->size_b + (q->size_b - p->size_b) * w) * 1.4f;
            CL_Effect(BEAM_SPRITE, 0x104, at, zero, 0.01f, grown, grown, 0, a, a, b, b);
        }
    }
}

// The shared flight of beams and jets: emitting at `at` along `forward` while `on`, stepping
// every puff and drawing the rows between them.
// Returns whether a puff was pushed.
bool RunEmitter(const emitter_kind_t& k, beam_puff_t*& head, emitter_clock_t clock, bool view, bool on, bool in_liquid,
                const vec3_t at, const vec3_t forward)
{
    bool pushed = false;
    const int T = cl_time;
    Advance(clock, T);
    // Liquid stops new puffs while old ones fly on. The reset flag makes the next emission drop
    // them first, so new puffs are not joined to the old stream.
    if (in_liquid) {
        *clock.reset = 1;
    } else if (on) {
        if (*clock.reset) {
            FreeFrom(head);
            head = nullptr;
            *clock.reset = 0;
        }
        pushed = Push(head, k, at, forward);
    }
    // Switching off lets the remaining puffs fade; switching on again starts a fresh list.
    if (!on && head) *clock.reset = 1;
    const float dt = static_cast<float>(*clock.last - *clock.previous) / 1000;
    Simulate(head, view, dt, T);
    return pushed;
}

}  // namespace

// Looks up without growing the vector, so unlike Head it can be asked about a number that has no
// list yet.
bool CL_HasBeamPuffs(int number)
{
    return number >= 0 && static_cast<size_t>(number) < beam_lists.size() && beam_lists[static_cast<size_t>(number)];
}

bool CL_HasFlamePuffs(int number)
{
    return number >= 0 && static_cast<size_t>(number) < flame_lists.size() && flame_lists[static_cast<size_t>(number)];
}

int CL_BeamPuffCount(int number, bool flame)
{
    const std::vector<beam_puff_t*>& lists = flame ? flame_lists : beam_lists;
    return number >= 0 && static_cast<size_t>(number) < lists.size() ? Count(lists[static_cast<size_t>(number)]) : 0;
}

// Places the lamp, measures the free distance ahead, runs the emitter and then draws. The view's
// beam starts from the view position and keeps its timing in view_timing, while other beams keep
// theirs in the entity state.
void CL_FlashlightBeam(const render_entity_t& record, ent_state_t& state, int from_view)
{
    const bool view = from_view != 0;
    vec3_t angles, forward, right, up;
    Vec3_Copy(view ? cl_refdef.viewangles : record.angles, angles);
    Vec3_AnglesToAxes(angles, forward, right, up);
    if (view && Cvar_ValueOf("hand") == 1) Vec3_Scale(right, -1, right);
    beam_puff_t*& head = Head(beam_lists, state.number);
    // While paused, the existing puffs are drawn but not moved or aged.
    if (Cvar_ValueOf("r_sfx_pause") != 0) {
        const vec3_t tilted = {record.angles[0] + 10, record.angles[1], 0};
        vec3_t f, r, u;
        Vec3_AnglesToAxes(tilted, f, r, u);
        Draw(head, view, false, f);
        return;
    }
    vec3_t source, lamp, q, far;
    Vec3_Copy(view ? cl_refdef.vieworg : record.origin, source);
    if (view) source[2] -= 32;
    for (int i = 0; i < 3; i++) lamp[i] = source[i] + forward[i] * 24 + right[i] * 7 - up[i] * 5.5f;
    lamp[2] += 30.5f;
    Vec3_MA(lamp, 8, up, q);
    Vec3_MA(q, kBeam.reach, forward, far);
    const trace_result_t reach_trace = Trace(q, 2, 4, far);
    float fraction = reach_trace.fraction;
    if (view) {
        Vec3_MA(lamp, -8, forward, lamp);
        // Half of the reach counts as 0.62, or about 446 units. Short distances are not stretched,
        // so the 48 unit liquid test below sees the traced value.
        if (fraction > 0.2f) fraction = std::min(fraction + 0.12f, 1.0f);
    }
    const float reach = fraction * kBeam.reach;
    const bool liquid = LeafLiquid(q) || (reach <= 48 && (reach_trace.contents & MASK_LIQUID));
    const bool on = (state.render_flags2 & RENDER2_FLASHLIGHT) != 0;
    emitter_clock_t clock = view ? emitter_clock_t{&view_timing[0], &view_timing[1], &view_timing[2]}
                                 : emitter_clock_t{&state.emitter_words[0], &state.emitter_words[1], &state.emitter_words[2]};
    vec3_t at;
    Vec3_Copy(lamp, at);
    if (view) Vec3_MA(at, 4, right, at);
    const bool pushed = RunEmitter(kBeam, head, clock, view, on, liquid, at, forward);
    // Three puffs is also the least for which Draw shows a row, so the halo does not appear before
    // the beam.
    if (pushed && Count(head) >= 3 && reach > 96) {
        vec3_t halo;
        for (int i = 0; i < 3; i++) halo[i] = lamp[i] + forward[i] * 42 - up[i] * 3.5f - right[i];
        halo[2] += 0.5f;
        const float roll = angles[2] + 23 - static_cast<float>((std::rand() & 0x7FFF) % 6);
        // Eight copies, 22.5 degrees apart, cover a half turn. The random part of the roll, 0 to 5
        // degrees, makes the halo flicker.
        for (int k = 0; k < 8; k++) {
            const vec3_t turned = {angles[0], angles[1], roll - 90 + 22.5f * static_cast<float>(k)};
            CL_Effect(HALO_SPRITE, view ? 214 : 198, halo, turned, 0.01f, 0.25f, 0.25f, 0, 78.75f, 78.75f, 22.5f, 22.5f);
        }
    }
    Draw(head, view, false, forward);
}

// Works as the beam does, from a given nozzle and without a halo. Its timing uses the same three
// state words as an entity's own beam.
void CL_FlameJet(const render_entity_t& record, ent_state_t& state, const vec3_t nozzle)
{
    const vec3_t aim = {record.angles[0] + 10, record.angles[1], record.angles[2]};
    vec3_t forward, right, up, far;
    Vec3_AnglesToAxes(aim, forward, right, up);
    beam_puff_t*& head = Head(flame_lists, state.number);
    if (Cvar_ValueOf("r_sfx_pause") != 0) {
        Draw(head, false, true, forward);
        return;
    }
    Vec3_MA(nozzle, kFlame.reach, forward, far);
    const trace_result_t reach_trace = Trace(nozzle, 2, 4, far);
    const bool liquid = LeafLiquid(nozzle) || (reach_trace.contents & MASK_LIQUID);
    // On needs bit 0 set and bit 0x8000 clear.
    const bool on = (state.render_flags2 & 0x8001) == 1;
    RunEmitter(kFlame, head, {&state.emitter_words[0], &state.emitter_words[1], &state.emitter_words[2]}, false, on,
               liquid, nozzle, forward);
    Draw(head, false, true, forward);
}

void CL_ViewFlashlightBeam()
{
    const playerinfo_t& ps = cl.frame.playerinfo;
    if (!cl_view_beam || !cl_local_player.valid || ps.move.move_type >= 7 || (ps.move.flags & MOVEFLAG_CAMERA_TOGGLE))
        return;
    CL_FlashlightBeam(cl_local_player.record, cl_local_player.state, 1);
}

// Frees all puffs and forgets the view's timing; Head grows the vectors again on demand. The next
// update at, say, 5000 then steps 100 ms and not 5 seconds.
void CL_ClearBeamCaches()
{
    for (beam_puff_t*& p : beam_lists) FreeFrom(std::exchange(p, nullptr));
    for (beam_puff_t*& p : flame_lists) FreeFrom(std::exchange(p, nullptr));
    beam_lists.clear();
    flame_lists.clear();
    view_timing[0] = view_timing[1] = view_timing[2] = 0;
    view_last_spot = 0;
    cl_view_beam = false;
}

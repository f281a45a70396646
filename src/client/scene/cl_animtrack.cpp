// The animation tracker. The server sends each entity's frame number ten times a second; for
// the view weapon and every entity whose model declares its animation, the tracker works out
// what the model is doing (holding, playing on, jumping to another state, free-playing), and
// builds for each drawn one a request of weighted poses (cross-fades between states) with the
// offsets and turns of the declaration's hold and shot layers. The declaration's frame events
// are scheduled per observation; the view weapon's eject events are queued for the casings.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_debuglog.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"

namespace {

// What the last observation was judged to be. The values index kClassNames, the per-class counters
// and the 0 to 6 range test in CL_AnimDescribe, so a new class has to be added in all of these
// together.
enum anim_class_t : int { CLS_NONE, CLS_RESET, CLS_HOLD, CLS_CONTINUE, CLS_JOINED, CLS_FREE, CLS_TRANSITION };
const char* const kClassNames[] = {"none", "reset", "hold", "continue", "joined", "free", "transition"};
constexpr int kMaxRequests = MAX_ANIM_REQUESTS;
constexpr int kEntityRequestLimit = 252;   // the last few are kept for the view weapon
constexpr int kMaxEjections = 32;

// trackers is indexed by entity number, with entry 0 taken by the view weapon. listed runs
// parallel to it and marks the numbers that are in list; both must change together, or an entity
// is listed twice or never dropped.
struct anim_pool_t {
    std::vector<cl_anim_tracker_t> trackers;
    std::vector<byte> listed;
    std::vector<int> list;
};
anim_pool_t pool;

struct anim_counters_t {
    int observations, resets, gaps, triggers, catchups, requests, fades, dropped;
    int classes[7];
};
anim_counters_t counters;

// A handle is the record's index plus one, so 0 can mean "no request". digests runs parallel to
// records and remembers which declaration each request was built from.
struct request_array_t {
    anim_request_t records[kMaxRequests];
    uint32_t digests[kMaxRequests];
    int count;
};
request_array_t requests;

// Oldest first. When the queue is full, new ejections are discarded and the waiting ones stay.
struct ejection_queue_t {
    cl_anim_ejection_t items[kMaxEjections];
    int count;
};
ejection_queue_t ejections;

// The view weapon's model index as last observed (0: none).
int view_weapon_model;

// The MurmurHash3 finalizer. Each step can be inverted, so two different inputs never give the
// same result; an input of 0 stays 0.
uint32_t Fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

float Smooth(float t) { return t * t * (3 - 2 * t); }

// The clamp lets callers pass times before the start or long after the end: the result then rests
// at 0 or 1. Any interp other than 1 is linear. At t = 0.25 the smooth curve gives 0.0625 * 2.5 =
// 0.156.
float Ramp(float t, int interp)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return interp == 1 ? Smooth(t) : t;
}


// Null stands for "no state": for a missing declaration as well as for the -1 that StateHolding
// returns.
const sidecarstate_t* StateOf(const sidecar_t* d, int state)
{
    return d && state >= 0 && state < d->num_states ? &d->states[state] : nullptr;
}

// Ranges are half-open: a state with first frame 10 and 5 frames holds 10 to 14. If ranges
// overlap, the earlier state wins. A frame outside all of them gives -1.
int StateHolding(const sidecar_t* d, int frame)
{
    for (int i = 0; d && i < d->num_states; i++)
        if (frame >= d->states[i].first_frame && frame < d->states[i].first_frame + d->states[i].frame_count) return i;
    return -1;
}

// The set is a bit array in 32-bit words: state 37 is bit 5 of word 1. The -1 of "no state"
// belongs to no set.
bool InSet(const sidecarlayer_t& layer, int state)
{
    return state >= 0 && state < SIDECAR_MAX_STATES && (layer.state_set[state / 32] >> (state % 32)) & 1;
}

// Both this and Loop answer false for a null state, so callers can pass StateOf's result directly.
bool Free(const sidecarstate_t* st) { return st && (st->state_flags & SIDECAR_STATE_FREE); }
bool Loop(const sidecarstate_t* st) { return st && (st->state_flags & SIDECAR_STATE_LOOP); }

// A hold layer's weight at T: from the weight frozen at the last change toward its target.
float HoldWeight(const anim_hold_t& hold, const sidecarlayer_t& layer, float T)
{
    const float seconds = hold.active ? layer.fade_in : layer.fade_out;
    const float target = hold.active ? 1.0f : 0.0f;
    // A duration of zero jumps straight to the target. Otherwise, a layer frozen at 0.4 when it
    // turned active, with a linear fade_in of 0.2 s, stands at 0.4 + 0.6 * 0.5 = 0.7 after 100 ms.
    const float t = seconds > 0 ? Ramp((T - static_cast<float>(hold.change)) / (seconds * 1000), layer.fade_interp) : 1;
    return hold.weight + (target - hold.weight) * t;
}

// Three repeatable values in [-1, 1) from one seed. They are worked out again for each request
// instead of being stored, so a shot keeps the same jitter for as long as it is drawn.
void ShotRandoms(uint32_t seed, float r[3])
{
    const uint32_t m = seed * 0x9E3779B1u;
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t x = m ^ ((m >> 2) + (m << 6) + 0x85EBCA6Cu + k);
        x ^= (x >> 2) + (x << 6) + 0xC2B2AE35u;
        x = Fmix32(x);
        // 24 bits fit a float exactly; dividing by 2^23 gives 0 up to just under 2, and the -1
        // centres the range on zero.
        r[k] = static_cast<float>(x & 0xFFFFFF) * (1.0f / 8388608.0f) - 1;
    }
}

// Rises from 0 to 1 over fade_in, then falls back over fade_out; t is in seconds since the shot. A
// zero duration makes its own test fail, so neither division can have a zero divisor.
float ShotEnvelope(const sidecarlayer_t& layer, float t)
{
    if (t < 0) return 0;
    if (t < layer.fade_in) return Ramp(t / layer.fade_in, layer.fade_interp);
    if (t < layer.fade_in + layer.fade_out) return 1 - Ramp((t - layer.fade_in) / layer.fade_out, layer.fade_interp);
    return 0;
}

// Stores the delay twice, clamped at zero and as computed, so an overdue event still shows how
// late it is. Once the list is full, further events are dropped silently.
void PushEvent(cl_anim_tracker_t& e, int index, float delay)
{
    if (e.event_count >= CL_ANIM_EVENTS) return;
    e.events[e.event_count++] = {index, std::max(0.0f, delay), delay};
}

// Rebuilds the event list for one observation, with delays in milliseconds from c. It reads the
// class, step, gap and state, so CL_AnimObserve calls it after those are set.
void ScheduleEvents(cl_anim_tracker_t& e, int c)
{
    e.event_count = 0;
    const sidecar_t* d = e.declaration;
    const sidecarstate_t* st = StateOf(d, e.state);
    if (!d) return;
    // A free-playing state runs on time and not on the server's frame numbers, so its events are
    // found by solving for when the cycle passes them.
    if (Free(st) && st->free_seconds > 0 && st->frame_count > 1) {
        const float g = static_cast<float>(c - e.state_start) / 1000;
        const float period = st->free_seconds;
        // A loop has one extra segment, from the last frame back to the first.
        // CL_AnimFramePosition uses the same span, and the two must agree or events drift away
        // from the drawn pose.
        const int span = st->frame_count - 1 + (Loop(st) ? 1 : 0);
        for (int i = 0; i < d->num_events; i++) {
            const float p = d->events[i].position;
            const float last = Loop(st) ? static_cast<float>(st->first_frame + st->frame_count)
                                        : static_cast<float>(st->first_frame + st->frame_count - 1);
            // In a loop the end position is the first frame again, so it is excluded; without a
            // loop the last frame itself still counts.
            if (p < st->first_frame || (Loop(st) ? p >= last : p > last)) continue;
            const float p0 = (p - static_cast<float>(st->first_frame)) / static_cast<float>(span) * period;
            // Start one cycle early and try four, so rounding in the floor cannot lose a pass.
            // With a 0.5 s period, p0 = 0.25 and g = 0.7, k runs from -1 to 2, giving -0.25, 0.25,
            // 0.75 and 1.25; only 0.75 lies in the next 0.1 s, for a delay of 50 ms.
            const float k0 = std::floor((g - p0) / period) - 1;
            for (float k = k0; k <= k0 + 3; k++) {
                const float w = p0 + k * period;
                // Both ends of the window are shifted by the same tiny amount, so windows 100 ms
                // apart meet without overlap and an event on the border falls into one of them.
                if (w >= g - 0.000001f && w < g + 0.1f - 0.000001f) PushEvent(e, i, e.snap ? 0 : (w - g) * 1000);
            }
        }
        return;
    }
    // There is no played path to follow after a jump, so just the interval leading up to the new
    // frame is searched. For frame 12 and an event at 11.4, a transition waits 40 ms while a reset
    // fires at once.
    if (e.cls == CLS_RESET || e.cls == CLS_TRANSITION) {
        for (int i = 0; i < d->num_events; i++) {
            const float p = d->events[i].position;
            if (!(static_cast<float>(e.frame - 1) < p && p <= static_cast<float>(e.frame))) continue;
            // An event that lies before the state's first frame belongs to whatever comes before
            // it in the model, not to the state just entered.
            if (st && p < st->first_frame) continue;
            PushEvent(e, i, (e.cls == CLS_RESET || e.snap) ? 0 : (p - static_cast<float>(e.frame - 1)) * 100);
        }
        return;
    }
    // Backward steps schedule nothing, since only a positive step gets here.
    if ((e.cls == CLS_CONTINUE || e.cls == CLS_JOINED) && e.step > 0) {
        const bool looping = e.cls == CLS_CONTINUE && Loop(st) && st;
        for (int i = 0; i < d->num_events; i++) {
            const float p0 = d->events[i].position;
            if (looping && (p0 < st->first_frame || p0 >= st->first_frame + st->frame_count)) continue;
            // The second pass shifts the event by one loop length to catch it after the wrap. In a
            // loop of frames 0 to 9, going from 9 by a step of 2, an event at 0.5 is missed as 0.5
            // but found as 10.5, 75 ms in.
            for (int pass = 0; pass < (looping ? 2 : 1); pass++) {
                const float p = p0 + (pass ? static_cast<float>(st->frame_count) : 0);
                const float prev = static_cast<float>(e.previous_frame);
                if (!(prev < p && p <= prev + static_cast<float>(e.step))) continue;
                const int u = std::max(e.gap, 1);
                // With server frames missing, the step is spread over all u intervals, of which u
                // - 1 are already past at c. For gap 3, step 2 and an event one frame on, this
                // gives 150 - 200 = -50 ms.
                const float delay = (p - prev) / static_cast<float>(e.step) * static_cast<float>(u) * 100 -
                                    static_cast<float>(u - 1) * 100;
                // Up to 100 ms late is still played, at once; anything older is dropped.
                if (delay < -100) continue;
                PushEvent(e, i, e.snap ? 0 : delay);
            }
        }
    }
}

// Drops the lowest-weight record among the first `candidates` (the earliest on a tie).
void DropWeakest(cl_anim_tracker_t& e, const float* w, int candidates)
{
    int weakest = 0;
    for (int i = 1; i < candidates; i++)
        if (w[i] < w[weakest]) weakest = i;
    // The records must stay in order from oldest to newest because CL_AnimFadeWeights depends on
    // it, so the gap is closed by shifting and not by moving the last record into it.
    std::memmove(&e.fades[weakest], &e.fades[weakest + 1], sizeof(anim_fade_t) * static_cast<size_t>(e.fade_count - weakest - 1));
    e.fade_count--;
    counters.dropped++;
    e.dropped = 1;
}

// The last record in fades stands for the live pose. Starting a fade turns that record into a
// fixed pose, taken from frozen, and appends a fresh one that blends in over it. The record keeps
// its own start and blend, so a fade still under way carries on beneath the new one.
void StartFade(cl_anim_tracker_t& e, int from, int to, int c, const anim_fade_t& frozen)
{
    if (e.snap) {
        e.fade_count = 1;
        return;
    }
    const sidecar_t* d = e.declaration;
    // Used when no declared blend matches: a linear 0.1 s.
    float blend = 0.1f;
    int interp = 0;
    int best = -1;
    for (int i = 0; i < d->num_blends; i++) {
        const sidecarblend_t& b = d->blends[i];
        if ((b.from_state != from && b.from_state != -1) || (b.to_state != to && b.to_state != -1)) continue;
        // An exact source state counts for more than an exact target, and -1 matches anything. For
        // a change from 3 to 5, an entry 3 to any (rank 2) beats any to 5 (rank 1); among equals
        // the later entry wins.
        const int rank = (b.from_state == from ? 2 : 0) + (b.to_state == to ? 1 : 0);
        if (rank >= best) {
            best = rank;
            blend = b.blend_seconds;
            interp = b.blend_interp;
        }
    }
    counters.fades++;
    // The clamp guarantees that a newest record exists to be written to.
    e.fade_count = std::clamp(e.fade_count, 1, CL_ANIM_FADES);
    anim_fade_t& newest = e.fades[e.fade_count - 1];
    newest.position = frozen.position;
    newest.first = frozen.first;
    newest.count = frozen.count;
    newest.loop = frozen.loop;
    // A record that has fully blended in hides everything older than it. Searching from the newest
    // end finds the topmost such record and moves it to the bottom of the stack.
    for (int i = e.fade_count - 1; i >= 1; i--) {
        const anim_fade_t& f = e.fades[i];
        if (f.blend == 0 || Ramp(static_cast<float>(c - f.start) / (f.blend * 1000), f.interp) >= 1) {
            std::memmove(&e.fades[0], &e.fades[i], sizeof(anim_fade_t) * static_cast<size_t>(e.fade_count - i));
            e.fade_count -= i;
            break;
        }
    }
    // The pose fields stay zero because the live pose is computed from the tracker each time it is
    // needed.
    const anim_fade_t fresh = {0, 0, 0, 0, c, blend, interp};
    // An instant blend would hide all older poses at once, so they are discarded right away.
    if (blend <= 0) {
        e.fades[0] = fresh;
        e.fade_count = 1;
        return;
    }
    if (e.fade_count == CL_ANIM_FADES) {
        // Room for the new one: the weakest older pose goes first.
        float w[CL_ANIM_FADES];
        CL_AnimFadeWeights(e, static_cast<float>(c), w);
        // The new record weighs nothing yet, so every older one is a candidate.
        DropWeakest(e, w, e.fade_count);
    }
    e.fades[e.fade_count++] = fresh;
    // The declaration can lower the number of poses kept, but not below two, since a cross-fade
    // needs both an old and a new one.
    const int cap = std::clamp(d->anim_kind, 2, CL_ANIM_FADES);
    while (e.fade_count > cap) {
        float w[CL_ANIM_FADES];
        CL_AnimFadeWeights(e, static_cast<float>(c), w);
        // The fresh record weighs zero at its own start and would otherwise be picked as the
        // weakest, so it is left out of the candidates.
        DropWeakest(e, w, e.fade_count - 1);
    }
}

// Brings hold and shot layers up to the observation just stored; holds and shots are indexed by
// layer number. A reset does not come through here, so it fires no shots.
void UpdateLayers(cl_anim_tracker_t& e, int c, int server_frame, bool state_changed, bool frame_changed)
{
    const sidecar_t* d = e.declaration;
    for (int j = 0; j < d->num_layers && j < SIDECAR_MAX_LAYERS; j++) {
        const sidecarlayer_t& layer = d->layers[j];
        if (layer.layer_kind == SIDECAR_LAYER_HOLD) {
            anim_hold_t& hold = e.holds[j];
            const int active = InSet(layer, e.state) ? 1 : 0;
            if (active != hold.active) {
                // The weight has to be read before active and change are overwritten. That way a
                // layer reversed halfway through its fade continues from where it is instead of
                // jumping.
                hold.weight = HoldWeight(hold, layer, static_cast<float>(c));
                hold.active = active;
                hold.change = c;
            }
            continue;
        }
        if (layer.layer_kind != SIDECAR_LAYER_SHOT) continue;
        anim_shots_t& shots = e.shots[j];
        // A shot is kept until 101 ms after its envelope has ended, in milliseconds like c.
        const int limit = static_cast<int>(101 + (layer.fade_in + layer.fade_out) * 1000);
        for (int i = 0; i < shots.count;) {
            if (c - shots.start[i] > limit) {
                // The last shot fills the hole, so i stays put to test it next. This also means
                // the shots are not in time order, which is why the earliest has to be searched
                // for below.
                shots.count--;
                shots.start[i] = shots.start[shots.count];
                shots.seed[i] = shots.seed[shots.count];
            } else {
                i++;
            }
        }
        bool fire = false;
        // Fires on the one observation that enters the state; staying there does not repeat it.
        if (layer.trigger == SIDECAR_TRIGGER_ENTER) {
            fire = state_changed && e.state == layer.enter_state && InSet(layer, e.state);
        } else if (layer.trigger == SIDECAR_TRIGGER_FRAMES && InSet(layer, e.state)) {
            bool on_frame = false;
            for (int i = 0; i < std::min(layer.num_trigger_frames, 8); i++)
                if (layer.trigger_frames[i] == e.frame) on_frame = true;
            // A trigger frame fires on arrival. If the same frame is still showing after missed
            // server frames, it is taken as a shot whose change went unseen and is fired as a
            // catch-up.
            if (on_frame && (state_changed || frame_changed)) {
                fire = true;
            } else if (on_frame && e.gap > 1) {
                fire = true;
                e.catch_up = 1;
                counters.catchups++;
            }
        }
        if (!fire) continue;
        const uint32_t a = static_cast<uint32_t>(j) + 0x85EBCA6Bu;
        // Mixes the layer number with the server frame, so the same layer firing on the same
        // server frame always gets the same jitter, while other layers and frames get their own.
        const uint32_t seed = Fmix32(a ^ (static_cast<uint32_t>(server_frame) + 0xC2B2AE35u + (a << 6) + (a >> 2)));
        // The declared limit is forced into the array's size. At the limit, the new shot replaces
        // the one that started earliest.
        const int max_shots = std::clamp(layer.max_shots, 1, CL_ANIM_SHOTS);
        if (shots.count < max_shots) {
            shots.start[shots.count] = c;
            shots.seed[shots.count++] = seed;
        } else {
            int earliest = 0;
            for (int i = 1; i < shots.count; i++)
                if (shots.start[i] < shots.start[earliest]) earliest = i;
            shots.start[earliest] = c;
            shots.seed[earliest] = seed;
        }
        // One bit per layer for this observation, read by CL_AnimDescribe; CL_AnimObserve clears
        // it on the next one.
        e.fired |= 1 << j;
        counters.triggers++;
    }
}

// The model an entity animates with: a player's client-info model, else its own, else its
// first part.
rmodel_t* EntityModel(const ent_state_t& s)
{
    const int count = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    rmodel_t* model = nullptr;
    // Index 255 marks an entity that uses a player's model, with the player's slot in the low byte
    // of skin. An unknown slot, or one without a loaded model, falls back to the base player.
    if (s.model_index == 255) {
        const std::vector<cl_player_t>& players = CL_Players();
        const size_t slot = s.skin & 0xff;
        int handle = slot < players.size() ? players[slot].model[0] : 0;
        if (!handle) handle = CL_BasePlayer().model[0];
        return V_PartModel(handle);
    }
    if (s.model_index > 0 && s.model_index < count) {
        CL_ModelForIndex(&model, s.model_index);
        return model;
    }
    for (int k = 0; k < s.part_count && k < MAX_MODEL_PARTS; k++)
        if (s.parts[k].model_index > 0 && s.parts[k].model_index < count) {
            CL_ModelForIndex(&model, s.parts[k].model_index);
            return model;
        }
    return nullptr;
}

// Null if the renderer offers no animation tables. Callers treat that like a model without a
// declaration, so tracking is simply off.
const sidecar_t* TableOf(rmodel_t* model) { return model && re().R_AnimTable ? re().R_AnimTable(model) : nullptr; }

int FirstGunPart(const playerinfo_t& ps)
{
    const int count = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    for (const mdxpart_t& part : ps.gun_parts)
        if (part.model_index >= 1 && part.model_index < count) return part.model_index;
    return 0;
}

}  // namespace

// Level 1 logs observations and eject events, 2 adds the view weapon's raw input, and 3 adds each
// built request.
int CL_AnimDebugLevel() { return static_cast<int>(Cvar_FindOrCreate("cl_animdebug", "0", 0)->value); }

// Lines longer than 511 characters are cut off.
void CL_AnimLog(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static cl_debug_log_t log = {"cl_animlog", 1023, nullptr, {}};
    // Without a file it can write, the line goes to the console.
    if (!CL_DebugLogAppend(&log, Cvar_FindOrCreate("cl_animlog", "", 0)->string, line))
        Com_PrintArea(LOG_AREA_CLIENT, "%s\n", line);
}

// Sizes the pool to one tracker per entity number; zero or less frees it. A change of size
// replaces all trackers, so pointers obtained from CL_AnimTracker must not be kept across this
// call.
void CL_AnimResize(int count)
{
    pool.list.clear();
    if (count <= 0) {
        pool = {};
        return;
    }
    // The trackers keep their old contents here. That does no harm to entities, because
    // CL_AnimObserveFrame clears tracked when it lists one anew, which forces a reset.
    if (static_cast<int>(pool.trackers.size()) == count) {
        std::fill(pool.listed.begin(), pool.listed.end(), 0);   // the marks follow the emptied list
        return;
    }
    try {
        pool.trackers.assign(static_cast<size_t>(count), cl_anim_tracker_t{});
        pool.listed.assign(static_cast<size_t>(count), 0);
        pool.list.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        Com_RaiseError(ERR_FATAL, "CL_AnimResize: out of memory (%i)", count);
    }
}

cl_anim_tracker_t* CL_AnimTracker(int number)
{
    if (number < 0 || number >= static_cast<int>(pool.trackers.size())) return nullptr;
    return &pool.trackers[static_cast<size_t>(number)];
}

// The fractional frame shown at T milliseconds. Freezing an old pose and building a request both
// use it, so a fade begins exactly at the pose last drawn for that time.
float CL_AnimFramePosition(const cl_anim_tracker_t& e, float T)
{
    const sidecarstate_t* st = StateOf(e.declaration, e.state);
    if (Free(st)) {
        if (st->frame_count <= 1) return st->first_frame;
        // Time runs in cycles of free_seconds, with or without the loop flag. For first frame 20,
        // 5 frames, no loop and 2 s per cycle, 500 ms gives x = 0.25 and position 20 + 4 * 0.25 =
        // 21.
        const float x = std::max(0.0f, (T - static_cast<float>(e.state_start)) * 0.001f / st->free_seconds);
        return static_cast<float>(st->first_frame) +
               static_cast<float>(st->frame_count - 1 + (Loop(st) ? 1 : 0)) * (x - std::floor(x));
    }
    // Holds, resets, transitions and snapped observations show the frame itself, with no motion
    // toward it.
    if ((e.cls != CLS_CONTINUE && e.cls != CLS_JOINED) || e.snap) return static_cast<float>(e.frame);
    // The step is played over the 100 ms after the observation time and then stays at its end, so
    // a late server frame makes the model wait and not overshoot.
    float p = static_cast<float>(e.previous_frame) +
              static_cast<float>(e.step) * std::clamp((T - static_cast<float>(e.observation_time)) * 0.01f, 0.0f, 1.0f);
    if (Loop(st) && e.cls == CLS_CONTINUE) {
        const float first = st->first_frame, n = st->frame_count;
        // Wraps a step across the loop's end. With first 10 and 8 frames, going from 17 by 2
        // reaches 18 halfway, which becomes 10.
        p = first + (p - first) - std::floor((p - first) / n) * n;
    }
    return p;
}

// Each record takes its ramp's share of what the newer ones left, and the oldest gets the rest, so
// the weights add up to 1. With ramps of 0.5 for record 2 and 0.4 for record 1, the result is 0.5,
// 0.2 and 0.3. The array needs room for fade_count entries.
void CL_AnimFadeWeights(const cl_anim_tracker_t& e, float T, float* weights)
{
    float remaining = 1;
    for (int i = e.fade_count - 1; i >= 1; i--) {
        const anim_fade_t& f = e.fades[i];
        const float ramp = f.blend > 0 ? Ramp((T - static_cast<float>(f.start)) / (f.blend * 1000), f.interp) : 1;
        weights[i] = ramp * remaining;
        remaining *= 1 - ramp;
    }
    if (e.fade_count >= 1) weights[0] = remaining;
}

// Takes in one server frame: either starts the tracker over or classifies the change since the
// last one, then updates fades, layers and events from it. d must not be null.
void CL_AnimObserve(cl_anim_tracker_t& e, const sidecar_t* d, const cl_anim_observation_t& o)
{
    counters.observations++;
    // An observation is played out over the 100 ms that end at its server time, so everything is
    // timed from the start of that interval.
    const int c = o.server_time - 100;
    e.dropped = 0;
    // History is worthless if the model or declaration changed, a restart was asked for, or the
    // server frame did not advance. A repeated server frame therefore also resets.
    if (!e.tracked || e.declaration != d || e.identity != o.identity || o.restart ||
        o.server_frame <= e.last_frame_number) {
        // Clearing the tracker would also wipe the mark that CL_AnimObserveFrame uses to tell
        // which entities are present, so it is carried over.
        const int seen_in = e.seen_in;
        e = {};
        e.seen_in = seen_in;
        e.tracked = 1;
        e.declaration = d;
        e.identity = o.identity;
        e.last_frame_number = o.server_frame;
        e.observed_time = o.server_time;
        e.frame = e.previous_frame = o.frame;
        e.state = e.previous_state = StateHolding(d, o.frame);
        e.snap = o.snap;
        e.cls = CLS_RESET;
        e.fade_count = 1;
        e.fades[0].start = c;
        e.observation_time = e.state_start = c;
        // The weight starts at 0 even when the layer is active in the first state, so it fades in
        // from c.
        for (int j = 0; j < d->num_layers && j < SIDECAR_MAX_LAYERS; j++)
            e.holds[j] = {0, InSet(d->layers[j], e.state) ? 1 : 0, c};
        counters.resets++;
        counters.classes[CLS_RESET]++;
        ScheduleEvents(e, c);
        return;
    }
    e.fired = 0;
    e.catch_up = 0;
    const int b = o.frame;
    const int m = StateHolding(d, b);
    const int g = e.state;
    // 1 when no server frame was missed.
    e.gap = o.server_frame - e.last_frame_number;
    if (e.gap >= 2) counters.gaps++;
    const sidecarstate_t* old_state = StateOf(d, g);
    // The outgoing pose must be captured here, while the tracker still describes the previous
    // observation; the assignments further down overwrite what it is computed from.
    anim_fade_t frozen = {};
    frozen.position = CL_AnimFramePosition(e, static_cast<float>(c));
    frozen.first = static_cast<int16_t>(old_state ? old_state->first_frame : e.frame);
    frozen.count = static_cast<int16_t>(old_state ? old_state->frame_count : 1);
    frozen.loop = Loop(old_state) ? 1 : 0;
    const int f = e.frame;
    int w = b - f;
    int cls;
    if (m == g) {
        if (Free(old_state)) {
            cls = CLS_FREE;
            w = 0;
        } else {
            const int D = old_state ? old_state->frame_count : 0;
            // Takes the short way round the loop: in a loop of 10 frames, going from 9 to 1 is -8,
            // which becomes +2 and counts as playing on.
            if (Loop(old_state) && D > 1) {
                const int half = D / 2;
                while (w > half) w -= D;
                while (w <= -half) w += D;
            }
            // Up to two frames either way is played through. A larger jump within the same state,
            // say from 4 to 7, is cross-faded like a change of state.
            cls = w == 0 ? CLS_HOLD : (w >= -2 && w <= 2) ? CLS_CONTINUE : CLS_TRANSITION;
            if (cls != CLS_CONTINUE) w = 0;
        }
    } else if (Free(old_state) || Free(StateOf(d, m)) || std::abs(b - f) != 1) {
        cls = CLS_TRANSITION;
        w = 0;
    } else {
        // Two states whose frames adjoin, such as 19 to 20, are played straight across the border
        // without a fade. A free-playing state on either side rules this out, because its position
        // does not follow the frame number.
        cls = CLS_JOINED;
    }
    const bool frame_changed = b != f;
    e.previous_frame = f;
    e.frame = b;
    e.step = w;
    e.cls = cls;
    e.last_frame_number = o.server_frame;
    e.snap = o.snap;
    e.previous_state = g;
    e.state = m;
    e.observed_time = o.server_time;
    e.observation_time = c;
    // Kept while the state lasts, because a free-playing state measures its cycle from here.
    if (m != g) e.state_start = c;
    counters.classes[cls]++;
    // These three run after the new values are stored: the fade looks at snap, the layers at state
    // and gap, the events at class and step.
    if (cls == CLS_TRANSITION) StartFade(e, g, m, c, frozen);
    UpdateLayers(e, c, o.server_frame, m != g, frame_changed);
    ScheduleEvents(e, c);
}

// Handles are positions in the array, so all those given out before become stale here.
void CL_AnimBeginRequests() { requests.count = 0; }

// Weighs the poses and sums the layer offsets for the moment being drawn. Returns a handle, or 0
// when the entity should be drawn without a request. The label only goes into the log line.
int CL_AnimBuildRequest(const cl_anim_tracker_t& e, const char* label)
{
    const sidecar_t* d = e.declaration;
    if (requests.count >= kMaxRequests || !d) return 0;
    if (d->num_states == 0 && d->num_blends == 0 && d->num_layers == 0 && d->blend_mode == 0) return 0;
    const float u = cl_lerpfrac;
    const int interval = cls.frame_ms > 0 ? cls.frame_ms : 100;
    // The same moment the client interpolates to: with server time 5000, an interval of 100 ms and
    // a fraction of 0.25, T is 5000 - 75 = 4925.
    const float T = static_cast<float>(cl.frame.servertime) - (1 - u) * static_cast<float>(interval);
    // Filled in place but not claimed until the count goes up near the end, so any early return
    // leaves the slot free for the next request.
    anim_request_t& r = requests.records[requests.count];
    r = {};
    if (!e.tracked) return 0;
    r.options = static_cast<uint32_t>(d->blend_mode);
    counters.requests++;
    float weights[CL_ANIM_FADES] = {1};
    if (e.fade_count >= 1) CL_AnimFadeWeights(e, T, weights);
    const int fades = std::max(e.fade_count, 1);
    for (int i = 0; i < fades && r.sample_count < 4; i++) {
        // A pose that is fully hidden, or not yet blended in, takes up no sample slot.
        if (weights[i] <= 0) continue;
        anim_sample_t& s = r.samples[r.sample_count++];
        s.weight = weights[i];
        // The last record is the live pose and is computed for T; the older ones are the fixed
        // poses that StartFade stored.
        if (i == fades - 1) {
            const sidecarstate_t* st = StateOf(d, e.state);
            s.position = CL_AnimFramePosition(e, T);
            s.first_frame = static_cast<int16_t>(st ? st->first_frame : e.frame);
            s.frame_count = static_cast<int16_t>(st ? st->frame_count : 1);
            s.loop = Loop(st) ? 1 : 0;
        } else {
            const anim_fade_t& f = e.fades[i];
            s.position = f.position;
            s.first_frame = f.first;
            s.frame_count = f.count;
            s.loop = f.loop;
        }
    }
    for (int j = 0; j < d->num_layers && j < SIDECAR_MAX_LAYERS; j++) {
        const sidecarlayer_t& layer = d->layers[j];
        if (layer.layer_type != SIDECAR_LAYER_RIGID) continue;
        if (layer.layer_kind == SIDECAR_LAYER_HOLD) {
            const float weight = HoldWeight(e.holds[j], layer, T);
            for (int k = 0; k < 3; k++) {
                r.offset[k] += weight * layer.offset[k];
                r.angles[k] += weight * layer.angles[k];
            }
        } else if (layer.layer_kind == SIDECAR_LAYER_SHOT) {
            // The axis with the largest turn sets the scale for the random turns on the other two.
            int dominant = 0;
            for (int k = 1; k < 3; k++)
                if (std::fabs(layer.angles[k]) > std::fabs(layer.angles[dominant])) dominant = k;
            const anim_shots_t& shots = e.shots[j];
            for (int i = 0; i < shots.count; i++) {
                const float env = ShotEnvelope(layer, (T - static_cast<float>(shots.start[i])) / 1000);
                if (env <= 0) continue;
                float rnd[3];
                ShotRandoms(shots.seed[i], rnd);
                // The offset and the main turn share one factor so they stay in proportion: a
                // jitter of 0.2 and a random value of 0.5 give 1.1.
                const float scale = rnd[0] * layer.jitter + 1;
                for (int k = 0; k < 3; k++) r.offset[k] += env * scale * layer.offset[k];
                const float big = layer.angles[dominant];
                // The other axes keep their own turn and add a random part of the main one: a main
                // turn of -4, jitter 0.1 and a random value of 0.5 add 0.2.
                for (int k = 0; k < 3; k++) {
                    if (k == dominant) r.angles[k] += env * scale * big;
                    else if (big != 0) r.angles[k] += env * (layer.angles[k] + std::fabs(big) * layer.jitter * rnd[k]);
                    else r.angles[k] += env * layer.angles[k];
                }
            }
        }
    }
    for (int k = 0; k < 3; k++)
        if (r.offset[k] != 0 || r.angles[k] != 0) r.moved = 1;
    if (r.sample_count == 0) return 0;
    // Kept for CL_AnimCheckHandle, which compares it with the declaration of each part that wants
    // to share this handle.
    requests.digests[requests.count] = d->digest;
    const int handle = ++requests.count;
    if (CL_AnimDebugLevel() >= 3) {
        std::string samples;
        for (int i = 0; i < r.sample_count; i++) {
            char one[96];
            const anim_sample_t& s = r.samples[i];
            std::snprintf(one, sizeof one, " s%i=%.6f/%.6f/%i+%i%s", i, static_cast<double>(s.position),
                          static_cast<double>(s.weight), s.first_frame, s.frame_count, s.loop ? "L" : "");
            samples += one;
        }
        CL_AnimLog("anim req h=%i %sT=%.3f u=%.4f n=%i%s off=%.6f,%.6f,%.6f ang=%.6f,%.6f,%.6f", handle, label,
                static_cast<double>(T), static_cast<double>(u), r.sample_count, samples.c_str(),
                static_cast<double>(r.offset[0]), static_cast<double>(r.offset[1]), static_cast<double>(r.offset[2]),
                static_cast<double>(r.angles[0]), static_cast<double>(r.angles[1]), static_cast<double>(r.angles[2]));
    }
    return handle;
}

const anim_request_t* CL_AnimRequests(int* count)
{
    *count = requests.count;
    return requests.records;
}

// Does nothing with a renderer that takes no requests.
void CL_AnimHandRequests()
{
    if (re().R_SetAnimRequests) re().R_SetAnimRequests(requests.records, requests.count);
}

// Removes the handle from a record whose model declares a different table than the request was
// built from, since its frame numbers would mean something else there. A model with no declaration
// keeps the handle.
void CL_AnimCheckHandle(render_entity_t& record)
{
    const int handle = record.anim_request;
    if (handle == 0 || !record.model || !re().R_AnimTable) return;
    const sidecar_t* d = re().R_AnimTable(record.model);
    if (!d || handle > requests.count || d->digest == requests.digests[handle - 1]) return;
    // The message is given once per run, while the handle is cleared each time.
    static bool said;
    if (!said) {
        said = true;
        Com_PrintAreaDebug(LOG_AREA_CLIENT,
                      "a part of an animated set declares another animation table than its first part: it is drawn "
                      "from the plain frames\n");
    }
    record.anim_request = 0;
}

int CL_AnimViewWeaponRequest()
{
    cl_anim_tracker_t* e = CL_AnimTracker(0);
    if (!e || !e->tracked || !e->declaration || view_weapon_model == 0) return 0;
    rmodel_t* model = nullptr;
    CL_ModelForIndex(&model, view_weapon_model);
    // The model behind the index is looked up again, because a request is valid only for the
    // declaration the tracker observed.
    if (TableOf(model) != e->declaration) return 0;
    return CL_AnimBuildRequest(*e, "");
}

int CL_AnimEntityRequest(const ent_state_t& s)
{
    if (!re().R_SetAnimRequests || s.number < 1 || s.number >= static_cast<int>(pool.trackers.size())) return 0;
    const cl_anim_tracker_t& e = pool.trackers[static_cast<size_t>(s.number)];
    // Checks the declaration again for the same reason as the view weapon does, and stops at the
    // lower limit so that entities cannot use up the last slots.
    if (!pool.listed[static_cast<size_t>(s.number)] || requests.count >= kEntityRequestLimit || !e.tracked ||
        !e.declaration || TableOf(EntityModel(s)) != e.declaration)
        return 0;
    return CL_AnimBuildRequest(e, "e ");
}

// Moves up to max ejections into out, oldest first, and shifts the rest to the front. Returns how
// many were taken.
int CL_AnimTakeEjections(cl_anim_ejection_t* out, int max)
{
    const int n = std::min(max, ejections.count);
    std::memcpy(out, ejections.items, sizeof(cl_anim_ejection_t) * static_cast<size_t>(std::max(n, 0)));
    std::memmove(ejections.items, ejections.items + n, sizeof(cl_anim_ejection_t) * static_cast<size_t>(ejections.count - n));
    ejections.count -= n;
    return n;
}

// Eject events of the view weapon's last observation go to the casings' queue.
void CL_AnimCheckEvents(const sidecar_t* d)
{
    // d must be the declaration this tracker was just observed with, because the stored event
    // indices point into its event table.
    const cl_anim_tracker_t& e = pool.trackers[0];
    for (int i = 0; i < e.event_count; i++) {
        const sidecarevent_t& ev = d->events[e.events[i].index];
        if (ev.event_kind != SIDECAR_EVENT_EJECT) continue;
        // Turns the delay into a time on the server's clock: 37.6 ms after an observation at 4900
        // becomes 4938.
        const int T = static_cast<int>(std::floor(e.events[i].delay + 0.5f)) + e.observation_time;
        if (CL_AnimDebugLevel() >= 1)
            CL_AnimLog("anim event obs sf=%i cl=%i eject T=%i delay=%.3f ms pos=%.3f", e.last_frame_number, cl_time, T,
                    static_cast<double>(e.events[i].delay), static_cast<double>(ev.position));
        const cvar_t* casings = Cvar_Lookup("cl_casings");
        // With casings switched off or no eject file declared, the event is discarded and not
        // saved for later.
        if (!casings || casings->value == 0 || !d->eject_file[0]) continue;
        if (ejections.count < kMaxEjections) ejections.items[ejections.count++] = {d, T};
    }
    CL_AnimEventSounds(d);
}

void CL_AnimDescribe(const cl_anim_tracker_t& e, char* out, int size)
{
    const sidecarstate_t* st = StateOf(e.declaration, e.state);
    std::string fired;
    for (int j = 0; e.fired && e.declaration && j < e.declaration->num_layers && j < SIDECAR_MAX_LAYERS; j++)
        if (e.fired & (1 << j)) {
            if (!fired.empty()) fired += ",";
            // A name may fill its whole field without a terminating zero, so its length is
            // bounded.
            fired.append(e.declaration->layers[j].name, strnlen(e.declaration->layers[j].name, 32));
        }
    if (fired.size() > 127) fired.resize(127);
    char state[33] = "-";
    if (st) std::snprintf(state, sizeof state, "%.32s", st->name);
    std::snprintf(out, static_cast<size_t>(size), "class=%s state=%s frame=%i prev=%i gap=%i snap=%i stack=%i%s%s%s",
                  e.cls >= 0 && e.cls <= 6 ? kClassNames[e.cls] : "?", state, e.frame, e.previous_frame, e.gap, e.snap,
                  e.fade_count, fired.empty() ? "" : " fired=", fired.c_str(), e.catch_up ? " (catch-up)" : "");
}

// Runs once per received server frame: observes the view weapon, then each entity in the frame,
// and finally lets go of entities that are gone.
void CL_AnimObserveFrame()
{
    if (!cl_level_prepared || pool.trackers.empty()) return;
    const cl_frame_t& frame = cl.frame;
    const playerinfo_t& ps = frame.playerinfo;
    char text[320];

    // The view weapon, on entry 0.
    const int gun_part = FirstGunPart(ps);
    rmodel_t* model = nullptr;
    if (gun_part) CL_ModelForIndex(&model, gun_part);
    const sidecar_t* d = TableOf(model);
    cl_anim_tracker_t& vw = pool.trackers[0];
    if (CL_AnimDebugLevel() >= 2) {
        const int models_base = cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START;
        CL_AnimLog("anim vw sf=%i t=%i gi=%i model=%s frame=%i rf8=%i prev=%i", frame.serverframe, frame.servertime,
                ps.gunindex, gun_part ? CL_ConfigString(models_base + gun_part) : "-", ps.gunframe,
                (ps.rdflags & 8) ? 1 : 0, vw.tracked ? vw.frame : -1);
    }
    if (d) {
        view_weapon_model = gun_part;
        // The identity joins gun part and gun index, so a change in either one starts the tracker
        // over. Frame 0 also counts as a restart.
        const cl_anim_observation_t o = {frame.serverframe, frame.servertime, ps.gunframe, (ps.rdflags & 8) ? 1 : 0,
                                         gun_part * 256 + ps.gunindex, ps.gunframe == 0 ? 1 : 0};
        CL_AnimObserve(vw, d, o);
        // Must follow the observation, which is what fills the event list.
        CL_AnimCheckEvents(d);
        if (CL_AnimDebugLevel() >= 1) {
            CL_AnimDescribe(vw, text, sizeof text);
            CL_AnimLog("anim vw sf=%i t=%i %s%s", frame.serverframe, frame.servertime, text, vw.dropped ? " DROP" : "");
        }
    } else {
        // With no declaration the weapon is forgotten along with its pending events, so a later
        // weapon starts from a reset.
        vw.tracked = 0;
        view_weapon_model = 0;
        CL_AnimCancelEvents();
    }

    // Every entity whose model declares its animation.
    const int n = static_cast<int>(pool.trackers.size());
    for (int i = 0; i < frame.num_entities && !cl_parse_entities.ring.empty(); i++) {
        // The entity states live in a ring, so the index is wrapped with the mask.
        const unsigned at = (frame.parse_entities + static_cast<unsigned>(i)) & static_cast<unsigned>(cl_parse_entities.mask);
        const ent_state_t& s = cl_parse_entities.ring[at];
        if (s.number < 1 || s.number >= n) continue;
        cl_anim_tracker_t& e = pool.trackers[static_cast<size_t>(s.number)];
        const sidecar_t* ed = TableOf(EntityModel(s));
        byte& listed = pool.listed[static_cast<size_t>(s.number)];
        // Entities with any of these effect bits are left out too. One already listed is just
        // marked here; the sweep at the end takes it off the list.
        if (!ed || (s.effects & 0x10003c00)) {
            if (listed) e.tracked = 0;
            continue;
        }
        if (!listed) {
            listed = 1;
            pool.list.push_back(s.number);
            // The tracker may still hold a previous appearance of this number, so the first
            // observation is made to reset it.
            e.tracked = 0;
        }
        const int first_part = s.part_count > 0 ? s.parts[0].model_index : 0;
        int identity = s.model_index + 256 * first_part;
        // Adds the player slot above the other parts, so two players sharing index 255 differ:
        // slot 2 with no part gives 255 + 3 * 65536.
        if (s.model_index == 255) identity += static_cast<int>((s.skin & 0xff) + 1) * 65536;
        const cl_anim_observation_t o = {frame.serverframe, frame.servertime, s.frame,
                                         (s.render_flags2 & RENDER2_SAME_FRAME) ? 1 : 0, identity,
                                         (s.event == 22 || s.event == 23) ? 1 : 0};
        CL_AnimObserve(e, ed, o);
        e.seen_in = frame.serverframe;
        if (CL_AnimDebugLevel() >= 1) {
            CL_AnimDescribe(e, text, sizeof text);
            CL_AnimLog("anim e%i sf=%i t=%i %s%s", s.number, frame.serverframe, frame.servertime, text,
                    e.dropped ? " DROP" : "");
        }
    }
    for (size_t i = 0; i < pool.list.size();) {
        const int number = pool.list[i];
        cl_anim_tracker_t& e = pool.trackers[static_cast<size_t>(number)];
        // Absent from this server frame, or marked above. The last entry takes the freed place, so
        // i does not advance.
        if (e.seen_in != frame.serverframe || !e.tracked) {
            e.tracked = 0;
            pool.listed[static_cast<size_t>(number)] = 0;
            pool.list[i] = pool.list.back();
            pool.list.pop_back();
        } else {
            i++;
        }
    }
}

void CL_AnimStats_f()
{
    const anim_counters_t& k = counters;
    Com_PrintArea(LOG_AREA_CLIENT,
                  "animation tracker: %i observations (%i resets, %i server-frame gaps), %i triggers (%i catch-ups), %i "
                  "requests\n",
                  k.observations, k.resets, k.gaps, k.triggers, k.catchups, k.requests);
    Com_PrintArea(LOG_AREA_CLIENT,
                  "  fades started %i, samples dropped for lack of room %i (a transition came before the fades before "
                  "it had finished)\n",
                  k.fades, k.dropped);
    for (int c = CLS_RESET; c <= CLS_TRANSITION; c++) Com_PrintArea(LOG_AREA_CLIENT, "  %-10s %i\n", kClassNames[c], k.classes[c]);
    const bool tracked = !pool.trackers.empty() && pool.trackers[0].tracked;
    // The view weapon is never in the list, which is why it is reported separately.
    Com_PrintArea(LOG_AREA_CLIENT, "view weapon: %s; %i other entities tracked\n",
                  tracked ? "tracked" : "not tracked (its model declares no states)", static_cast<int>(pool.list.size()));
}

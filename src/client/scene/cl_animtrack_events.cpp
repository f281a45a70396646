// The view weapon's frame events as sounds. A server frame says only where the animation was
// 100 ms ago, so the sounds it passed are timed back onto the mixer's sample clock, and the
// sounds it will pass before the mixer gets there are predicted and started ahead; the next
// observation confirms them or cancels the ones it disagrees with.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "client/cl_local.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"

namespace {

// Room for starts still remembered. When it is full, Fire skips predictions, since an unrecorded
// start could be neither matched nor cancelled later, but it still plays observed sounds and
// counts them in overflow.
constexpr int kPending = 64;
constexpr int kFire = 96;
constexpr int kPredict = 64;
// A prediction and the later observation reach the time by different arithmetic, so they need not
// agree exactly to be one sound.
constexpr float kSameTime = 0.5f;   // ms

struct pending_sound_t {
    int index;
    // Set once a server frame shows the sound was passed. From then on the entry is not cancelled
    // and serves to stop a second start.
    int observed;
    // Cleared and set again within a call of CL_AnimEventSounds, which cancels an unobserved start
    // left without it.
    int confirmed;
    float time;   // ms
    int tag;
};

struct event_tables_t {
    const sidecar_t* declaration = nullptr;
    std::vector<sfx_t*> sfx;   // one per event; null for eject events
    int sound_events = 0;
    pending_sound_t pending[kPending];
    int num_pending = 0;
    // The declaration the pending indices belong to. It can trail declaration until the old
    // entries are dropped.
    const sidecar_t* pending_declaration = nullptr;
    int overflow = 0;
    int tag = 0;
};
event_tables_t tables;

// Tags run from 1 to INT_MAX and then restart at 1, which leaves 0 free to mean no tag.
int NextTag()
{
    tables.tag = tables.tag >= INT_MAX ? 1 : tables.tag + 1;
    return tables.tag;
}

bool IsSound(const sidecar_t* d, int i) { return d->events[i].event_kind == SIDECAR_EVENT_SOUND; }

bool Matches(int index, float time, int other_index, float other_time)
{
    return index == other_index && std::fabs(time - other_time) <= kSameTime;
}

int FindPending(int index, float time)
{
    for (int i = 0; i < tables.num_pending; i++)
        if (Matches(index, time, tables.pending[i].index, tables.pending[i].time)) return i;
    return -1;
}

bool Listed(const std::vector<cl_anim_timed_event_t>& list, int index, float time)
{
    for (const cl_anim_timed_event_t& e : list)
        if (Matches(index, time, e.index, e.time)) return true;
    return false;
}

// The last entry takes the freed slot, so order is not kept and a loop that removes at i must look
// at i again.
void RemovePending(int i)
{
    tables.pending[i] = tables.pending[--tables.num_pending];
}

// Fires a list of events at their times (ms) through the sound system.
void Fire(const std::vector<cl_anim_timed_event_t>& list, bool observed, const char* label)
{
    if (list.empty()) return;
    const cl_anim_tracker_t& e = *CL_AnimTracker(0);
    const sidecar_t* d = tables.declaration;
    snd_event_clock_t clock = {};
    const bool running = S_EventClock(&clock);
    std::vector<int64_t> at(list.size(), 0);
    int64_t earliest_behind = INT64_MAX;
    for (size_t i = 0; i < list.size(); i++) {
        // sample_base is the sample at client time 0. At a rate of 22050, a time of 2000 ms
        // becomes sample_base + 44100.
        at[i] = static_cast<int64_t>(std::floor(list[i].time * clock.rate / 1000.0 + clock.sample_base + 0.5));
        if (at[i] < clock.painted) earliest_behind = std::min(earliest_behind, at[i]);
    }
    // Late sounds all move by one amount, which keeps the spacing between them. With painted at
    // 1000 and starts at 700, 900 and 1200 the shift is 300, giving 1000, 1200 and an unmoved
    // 1200.
    const int64_t shift = earliest_behind == INT64_MAX ? 0 : clock.painted - earliest_behind;
    for (int64_t& p : at)
        if (p < clock.painted) p += shift;
    for (size_t i = 0; i < list.size(); i++) {
        if (!observed && tables.num_pending >= kPending) continue;
        const sidecarevent_t& ev = d->events[list[i].index];
        if (CL_AnimDebugLevel() >= 1)
            CL_AnimLog("anim event %s sf=%i cl=%i %s T=%.3f pos=%.3f shift=%i", label, e.last_frame_number, cl_time,
                       ev.sound, static_cast<double>(list[i].time), static_cast<double>(ev.position),
                       static_cast<int>(shift));
        sfx_t* sfx = tables.sfx[static_cast<size_t>(list[i].index)];
        // A sound that cannot start is not recorded, so a later call may offer a predicted one
        // again.
        if (!running || !sfx) continue;
        const int tag = NextTag();
        const snd_event_trace_t trace = {label, list[i].time, cl_time, e.last_frame_number, static_cast<int>(shift)};
        if (!S_StartEventSound(sfx, cl.playernum + 1, static_cast<int>(ev.gain * 255), static_cast<uint32_t>(at[i]), tag,
                               &trace))
            continue;
        if (tables.num_pending < kPending)
            tables.pending[tables.num_pending++] = {list[i].index, observed ? 1 : 0, 0, list[i].time, tag};
        else
            tables.overflow++;
    }
}

}  // namespace

// Gives the time up to which sounds must be started now. With a lead of 2205 samples at 22050 and
// 16 ms frames it is 100 + 32 + 10 = 142 ms past cl_time. Capping the frame at 100 ms keeps one
// long stall from pushing it far out. On failure out is not written.
bool CL_AnimEventAnchor(float* out)
{
    snd_event_clock_t clock;
    if (!S_EventClock(&clock) || clock.rate <= 0) return false;
    const float frame_ms = std::min(100.0f, cls.frametime * 1000);
    *out = static_cast<float>(cl_time) + static_cast<float>(clock.lead) * 1000.0f / static_cast<float>(clock.rate) +
           2 * frame_ms + 10;
    return true;
}

int CL_AnimHasEventAnchor()
{
    const cl_anim_tracker_t* e = CL_AnimTracker(0);
    return e && e->tracked && e->declaration && e->declaration == tables.declaration && tables.sound_events > 0;
}

// Lists the sound events reached after a and up to b, both in client ms. The open start and closed
// end let windows that meet share no event. A snap, an invalid state or an empty window gives an
// empty list.
std::vector<cl_anim_timed_event_t> CL_AnimPredictEvents(const cl_anim_tracker_t& e, float a, float b)
{
    std::vector<cl_anim_timed_event_t> out;
    const sidecar_t* d = e.declaration;
    if (!e.tracked || !d || d != tables.declaration || e.snap || e.state < 0 || e.state >= d->num_states || a >= b)
        return out;
    const sidecarstate_t& st = d->states[e.state];
    const bool loop = st.state_flags & SIDECAR_STATE_LOOP;
    const float first = st.first_frame, count = st.frame_count;
    auto add = [&](int index, float time) {
        if (static_cast<int>(out.size()) < kPredict) out.push_back({index, time});
    };
    if ((st.state_flags & SIDECAR_STATE_FREE) && st.free_seconds > 0 && st.frame_count > 1) {
        const float lo = (a - static_cast<float>(e.state_start)) / 1000 + 0.000001f;
        const float hi = (b - static_cast<float>(e.state_start)) / 1000 + 0.000001f;
        // A looping state also spends time going from its last frame back to the first, so 10
        // frames span 10 steps, against 9 when it does not loop.
        const float span = count - 1 + (loop ? 1 : 0);
        for (int i = 0; i < d->num_events; i++) {
            const float p = d->events[i].position;
            if (!IsSound(d, i) || p < first || (loop ? p >= first + count : p > first + count - 1)) continue;
            const float p0 = (p - first) / span * st.free_seconds;
            // Starts from the cycle at or before lo, and the test on w drops what is too early.
            // With free_seconds 2, p0 1.0 and lo 2.5, k starts at 0, 1.0 is dropped and 3.0 is the
            // first candidate.
            for (float k = std::floor((lo - p0) / st.free_seconds); p0 + k * st.free_seconds <= hi; k++) {
                const float w = p0 + k * st.free_seconds;
                if (w > lo) add(i, w * 1000 + static_cast<float>(e.state_start));
            }
        }
        return out;
    }
    if ((e.cls != 3 && e.cls != 4) || e.step <= 0) return out;
    // Frames per 100 ms. Requiring a positive step above keeps this from being zero, because
    // time_of divides by it.
    const float r = static_cast<float>(e.step) / static_cast<float>(std::max(e.gap, 1));
    // The frame reached 100 ms after the observation. With previous_frame 10, step 2, gap 1 and an
    // observation at 5000, frame 12 falls at 5100 and frame 13 at 5150.
    const float l = static_cast<float>(e.previous_frame + e.step);
    const float obs = static_cast<float>(e.observation_time);
    const float fa = (a - obs - 100) * r * 0.01f + l, fb = (b - obs - 100) * r * 0.01f + l;
    auto time_of = [&](float position) { return (position - l) * 100 / r + obs + 100; };
    for (int i = 0; i < d->num_events; i++) {
        const float p = d->events[i].position;
        if (!IsSound(d, i) || p < first || (loop ? p >= first + count : p > first + count - 1)) continue;
        // Frames are unrolled past the loop end here. For p 2, count 10 and a window from 11 to
        // 13, q starts at 2 and the hit is at 12.
        if (loop && count > 1) {
            for (float q = p + std::floor((fa - p) / count) * count; q <= fb + 0.00001f; q += count)
                if (q > fa + 0.00001f) add(i, time_of(q));
        } else if (p > fa + 0.00001f && p <= fb + 0.00001f) {
            add(i, time_of(p));
        }
    }
    return out;
}

// Observed sounds play on; only predicted ones are stopped. Both kinds are forgotten.
void CL_AnimCancelEvents()
{
    for (int i = 0; i < tables.num_pending; i++)
        if (!tables.pending[i].observed && tables.pending[i].tag) S_CancelEventTag(tables.pending[i].tag);
    tables.num_pending = 0;
}

void CL_AnimEventSounds(const sidecar_t* d)
{
    const cl_anim_tracker_t& e = *CL_AnimTracker(0);
    if (d != tables.declaration) {
        tables.declaration = d;
        // Sized to all events, so an event index works here directly; events without sound keep a
        // null.
        tables.sfx.assign(static_cast<size_t>(std::max(d->num_events, 0)), nullptr);
        tables.sound_events = 0;
        for (int i = 0; i < d->num_events; i++) {
            if (!IsSound(d, i)) continue;
            tables.sfx[static_cast<size_t>(i)] = S_RegisterSfx(d->events[i].sound);
            tables.sound_events++;
        }
    }
    bool sounds_now = false;
    for (int i = 0; i < e.event_count; i++) sounds_now |= IsSound(d, e.events[i].index);
    if (sounds_now) S_RefreshStartTime();
    if (tables.sound_events == 0) {
        CL_AnimCancelEvents();
        return;
    }
    float horizon;
    // Without a clock the prediction window is empty, so unobserved starts go unconfirmed and are
    // cancelled below.
    if (!CL_AnimEventAnchor(&horizon)) horizon = static_cast<float>(e.observation_time);

    // Merge what this observation passed and what it predicts with the starts already made.
    if (tables.pending_declaration != d) {
        CL_AnimCancelEvents();
        tables.pending_declaration = d;
    }
    for (int i = 0; i < tables.num_pending; i++) tables.pending[i].confirmed = 0;
    std::vector<cl_anim_timed_event_t> observed, predicted;
    for (int i = 0; i < e.event_count; i++) {
        const int index = e.events[i].index;
        if (!IsSound(d, index)) continue;
        const float time = static_cast<float>(e.observation_time) + e.events[i].raw_delay;
        const int p = FindPending(index, time);
        if (p >= 0) {
            tables.pending[p].confirmed = tables.pending[p].observed = 1;
        } else if (static_cast<int>(observed.size()) < kFire && !Listed(observed, index, time)) {
            observed.push_back({index, time});
        }
    }
    for (const cl_anim_timed_event_t& ev : CL_AnimPredictEvents(e, static_cast<float>(e.observation_time), horizon)) {
        const int p = FindPending(ev.index, ev.time);
        if (p >= 0) tables.pending[p].confirmed = 1;
        else if (static_cast<int>(observed.size() + predicted.size()) < kFire && !Listed(observed, ev.index, ev.time) &&
                 !Listed(predicted, ev.index, ev.time))
            predicted.push_back(ev);
    }
    // Runs before Fire so that cancelled starts free their slots for the new ones.
    for (int i = 0; i < tables.num_pending;) {
        if (!tables.pending[i].observed && !tables.pending[i].confirmed) {
            if (tables.pending[i].tag) S_CancelEventTag(tables.pending[i].tag);
            RemovePending(i);
        } else {
            i++;
        }
    }
    // Observed sounds go first and take pending slots ahead of predictions.
    Fire(observed, true, "obs");
    Fire(predicted, false, "pred");
}

// Extends the prediction between observations as the anchor moves on. It adds starts but cancels
// none, since no new observation is there to contradict them.
void CL_AnimPredictViewWeapon()
{
    const cl_anim_tracker_t* e = CL_AnimTracker(0);
    if (!e || !CL_AnimHasEventAnchor()) return;
    for (int i = 0; i < tables.num_pending;) {
        // Two seconds on, an entry is dropped without cancelling its sound, which keeps the table
        // from filling.
        if (tables.pending[i].time < static_cast<float>(cl_time - 2000)) RemovePending(i);
        else i++;
    }
    float anchor;
    if (!CL_AnimEventAnchor(&anchor) || tables.pending_declaration != e->declaration) return;
    std::vector<cl_anim_timed_event_t> fire;
    for (const cl_anim_timed_event_t& ev : CL_AnimPredictEvents(*e, static_cast<float>(e->observation_time), anchor))
        if (FindPending(ev.index, ev.time) < 0 && !Listed(fire, ev.index, ev.time)) fire.push_back(ev);
    Fire(fire, false, "pred");
}

int CL_AnimPendingEvents(cl_anim_timed_event_t* out, int max)
{
    const int n = std::min(max, tables.num_pending);
    for (int i = 0; i < n; i++) out[i] = {tables.pending[i].index, tables.pending[i].time};
    return n;
}

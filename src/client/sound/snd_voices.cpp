// Sound-set scheduling and voices: a start of a sound with a set chooses a file, volume and
// pitch for each layer that applies and queues one layer start per layer at its delayed time;
// the mixer turns due layer starts into voices on their exact frame. Voices are a second pool
// beside the channels with their own gain smoothing, distance fades, cut fades and pitch read
// on the fly. Also the indoor/outdoor test and the commands s_setlist and s_setplay.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "client/sound/snd_local.h"
#include "client/sound/snd_sets.h"
#include "common/cmodel.h"
#include "shared/bspfile.h"

namespace {
constexpr int kMaxLayerStarts = 128;
constexpr int kMaxVoices = 32;
constexpr int kSmoothFrames = 256;     // frames over which a gain change is spread
constexpr float kOutdoorReach = 2048;  // how far above a point the sky is looked for
constexpr float kLowCeiling = 64;      // a hit this close above counts as open air
constexpr int kSetRecordBytes = 16660; // a set's own record, counted by s_setlist
constexpr float kMaxPitch = 64;        // pitch factors from callers are held below this

struct snd_layerstart_t {
    snd_layerstart_t* prev;
    snd_layerstart_t* next;
    sfx_t* sfx;
    sound_set_t* set;
    // The start_id is shared by all layers of one trigger, which keeps them from cutting each
    // other on the same entity channel.
    int32_t layer, file, start_id;
    int32_t volume;   // 0..255
    float attenuation;
    int32_t entity, entchannel;
    int32_t fixed_origin;
    float origin[3];
    uint32_t start;   // painted time
    // Whether the entity was the listener when the sound was triggered. It stays so for the whole
    // life of the voice.
    int32_t own;
    int32_t environment;
    float gain;
    float pitch;
    int32_t event_tag;
};

struct snd_voice_t {
    sfx_t* sfx;   // null: free
    int32_t leftvol, rightvol;
    // Painted time at which the voice is over, fixed when it starts.
    int32_t end;
    // The next sample frame to read; for a pitched voice, the whole part of frac_pos.
    int32_t pos;
    int32_t entity, entchannel;
    float origin[3];
    float dist_mult;
    int32_t master_vol;
    int32_t fixed_origin;
    sound_set_t* set;
    int32_t layer, file, start_id;
    // Grows with each voice started, so the lowest serial is the oldest voice.
    uint32_t serial;
    int32_t free_channel;
    int32_t own;
    // The gain in use now, 65536 being 1. It moves towards target_gain over smooth_steps frames.
    int32_t gain;   // 16.16
    int32_t cut_fade;
    // In frames. A fade_total above 0 marks a voice that has been cut and is dying away; fade_left
    // counts down to its release.
    int32_t fade_total, fade_left;
    int32_t pitched;
    uint64_t frac_pos;   // 32.32
    uint64_t step;
    float pitch;
    float layer_gain;
    int32_t target_gain;
    int32_t smooth_steps;
    int32_t fade_in_set, fade_out_set;
    float fade_in[2], fade_out[2];
    // The distance at the start, used for the first gain and the log. Later updates measure it
    // anew without storing it.
    float distance;
};

// Each record is in one of the two circular lists below, free or queued, so starting a sound
// allocates no memory.
snd_layerstart_t start_pool[kMaxLayerStarts];
snd_layerstart_t free_starts;   // sentinels
snd_layerstart_t queued;        // sorted by start time
// Until this is set the sentinels hold null links and the lists must not be walked.
bool lists_ready = false;
snd_voice_t voices[kMaxVoices];
int32_t start_ids = 0;
uint32_t voice_serial = 0;
int event_tag = 0;
// An SS_ENV_ value that overrides the environment test, or -1 for none. Only s_setplay sets it,
// for the length of one play call.
int forced_environment = -1;
struct {
    bool indoor;
    int counter;
    float last[3];
    bool valid;
} listener_env{};
int dropped_starts = 0;   // never reset: the first drop of the run is reported

// Inserts ls ahead of 'before'. Passing a list's sentinel appends at the end, and an empty list
// needs no special case because its sentinel links to itself.
void Link(snd_layerstart_t* ls, snd_layerstart_t* before)
{
    ls->next = before;
    ls->prev = before->prev;
    before->prev->next = ls;
    before->prev = ls;
}

// Leaves the record's own links as they were, so it has to be linked or cleared before anything
// walks from it.
void Unlink(snd_layerstart_t* ls)
{
    ls->prev->next = ls->next;
    ls->next->prev = ls->prev;
}

void ReadyLists()
{
    if (lists_ready) return;
    S_ResetSetRuntime();
}

snd_layerstart_t* FirstQueued()
{
    ReadyLists();
    return queued.next == &queued ? nullptr : queued.next;
}

void EntityOrigin(int entity, float out[3])
{
    // Without a hook the entity counts as standing at the world origin.
    out[0] = out[1] = out[2] = 0;
    if (snd_hooks.entity_origin) snd_hooks.entity_origin(entity, out);
}

void FreeVoice(snd_voice_t* v) { *v = {}; }

// The listener's distance from a voice: 0 for the listener's own sounds.
float VoiceDistance(const snd_voice_t& v)
{
    // The stored flag keeps a sound the listener triggered at distance 0 even if the listener's
    // entity changes while it plays.
    if (v.own || v.entity == S_ListenerEntity()) return 0;
    float where[3];
    if (v.fixed_origin)
        std::memcpy(where, v.origin, sizeof where);
    else
        EntityOrigin(v.entity, where);
    float d[3] = {where[0] - listener_origin[0], where[1] - listener_origin[1], where[2] - listener_origin[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The 16.16 gain of a voice at distance d: its fades, then the layer's gain.
int32_t DistanceGain(const snd_voice_t& v, float d)
{
    double f = 1;
    bool silent = false;
    // The fades follow a quarter of a sine and of a cosine, so a layer fading out and another
    // fading in over the same range keep their summed power even. Halfway through 200 to 600, at
    // distance 400, f is sin(45 degrees) = 0.7071, or 46341 in 16.16 with a layer gain of 1.
    if (v.fade_in_set) {
        if (d <= v.fade_in[0])
            silent = true;
        else if (d < v.fade_in[1])
            f = std::sin((d - v.fade_in[0]) / (v.fade_in[1] - v.fade_in[0]) * std::numbers::pi / 2);
    }
    // A layer may have both fades, and their factors multiply. The test for silence comes first,
    // since a distance at or below the start of the fade-in mutes the voice whatever the fade-out
    // says.
    if (!silent && v.fade_out_set) {
        if (d >= v.fade_out[1])
            f = 0;
        else if (d > v.fade_out[0])
            f *= std::cos((d - v.fade_out[0]) / (v.fade_out[1] - v.fade_out[0]) * std::numbers::pi / 2);
    }
    if (silent) f = 0;
    f *= v.layer_gain;
    if (f == 1) return 0x10000;
    if (f <= 0) return 0;
    // The limit is applied before the conversion, because a gain of 32768 or more does not fit
    // 16.16 in an int32_t.
    return static_cast<int32_t>(std::min(std::floor(f * 65536 + 0.5), 2147483647.0));
}

void PlaceVoice(snd_voice_t* v)
{
    S_PlaceSound(v->entity, v->fixed_origin, v->origin, v->master_vol, v->dist_mult, &v->leftvol, &v->rightvol);
}

// The voice may be free on return, so a caller must not go on using it. A running fade would start
// over, which is why the callers skip voices that are already fading.
void StartFadeOut(snd_voice_t* v)
{
    if (v->cut_fade > 0)
        v->fade_total = v->fade_left = v->cut_fade;
    else
        FreeVoice(v);
}

const char* EnvironmentName(int env)
{
    return env == SS_ENV_INDOOR ? "indoor" : env == SS_ENV_OUTDOOR ? "outdoor" : "any";
}

// Catmull-Rom through the samples around the position; samples outside the data count as 0.
int32_t CubicSample(const int16_t* data, int length, int stride, int side, uint64_t pos)
{
    // The upper 32 bits are the sample frame, the lower 32 the fraction t between it and the next.
    // With neighbours 0, 100, 200 and 300 and t = 0.5 the result is 150; with t = 0 it is the
    // sample itself.
    int64_t i = static_cast<int64_t>(pos >> 32);
    double t = static_cast<double>(pos & 0xffffffffu) * (1.0 / 4294967296.0);
    // Reads one side of interleaved data. The zeros outside let the curve run into silence at both
    // ends without reading past the buffer.
    auto at = [&](int64_t k) -> double { return k >= 0 && k < length ? data[k * stride + side] : 0; };
    double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    double v = p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
    // The curve can overshoot its samples and leave the 16-bit range, so the result stays 32 bits
    // wide.
    return static_cast<int32_t>(std::floor(v + 0.5));
}

// A sound at the listener or without distance falloff keeps its two sides. Others are mixed to
// mono, so that left and right depend on direction alone.
bool KeepsStereo(const snd_voice_t& v) { return v.entity == S_ListenerEntity() || v.dist_mult == 0; }

// The painter for voices whose gain or read position changes from frame to frame. 'offset' is
// where in the paint buffer the voice begins, counted from s_paintedtime.
void PaintVoiceFull(snd_voice_t* v, const sfx_samples_t* sc, int count, int offset)
{
    const int16_t* data = reinterpret_cast<const int16_t*>(sc->data());
    const int stride = sc->stereo + 1;
    const bool stereo = sc->stereo && KeepsStereo(*v);
    // 64 bits, because sample, volume, master volume and gain multiplied together do not fit 32.
    // The shift by 24 removes 16 bits of gain and 8 of master volume: 1000 at volume 255,
    // s_master_vol 256 and gain 65536 comes to 255000.
    const int64_t lf = int64_t{v->leftvol} * s_master_vol, rf = int64_t{v->rightvol} * s_master_vol;
    snd_paint_t* out = paintbuffer + offset;
    int painted = 0;
    for (int i = 0; i < count; i++, painted++) {
        if (v->smooth_steps > 0) {
            // Dividing by the steps that remain makes the last step land exactly on the target,
            // whatever was lost in rounding. From 65536 to 32768 over 256 steps, each step is
            // -128.
            v->gain += (v->target_gain - v->gain) / v->smooth_steps;
            v->smooth_steps--;
        }
        int64_t g = v->gain;
        if (v->fade_total > 0) {
            if (v->fade_left <= 0) break;
            // A straight ramp on top of the distance gain: with a fade of 441 frames the first
            // plays at full gain and the last at 1/441. The voice's own gain is not changed.
            g = g * v->fade_left / v->fade_total;
            v->fade_left--;
        }
        if (sc->width != 2) continue;   // 8-bit data has no full painter: it is silent here
        int32_t l, r;
        if (v->pitched) {
            l = CubicSample(data, sc->length, stride, 0, v->frac_pos);
            r = sc->stereo ? CubicSample(data, sc->length, stride, 1, v->frac_pos) : l;
            v->frac_pos += v->step;
        } else {
            // v->pos stays put during the loop and moves on once at the end, so i is added here.
            int64_t p = int64_t{v->pos} + i;
            if (p >= sc->length) break;
            l = data[p * stride];
            r = sc->stereo ? data[p * stride + 1] : l;
        }
        if (sc->stereo && !stereo) l = r = (l + r) >> 1;
        S_AddSaturated(out[i].left, (l * lf * g) >> 24);
        S_AddSaturated(out[i].right, (r * rf * g) >> 24);
    }
    // frac_pos holds the true place of a pitched voice. pos is only its whole part, limited to
    // what an int32_t can hold.
    if (v->pitched)
        v->pos = static_cast<int32_t>(std::min<uint64_t>(v->frac_pos >> 32, INT32_MAX));
    else
        v->pos += painted;
}

// Picks the painter. With a constant gain and no pitch the loops below do no work per frame beyond
// mixing; otherwise PaintVoiceFull takes the whole piece. A voice can change between the two from
// call to call, as both leave pos at the next frame.
void PaintVoice(snd_voice_t* v, const sfx_samples_t* sc, int count, int offset)
{
    if (v->fade_total > 0 || v->pitched || v->smooth_steps > 0) {
        PaintVoiceFull(v, sc, count, offset);
        return;
    }
    const int64_t g = v->gain;
    snd_paint_t* out = paintbuffer + offset;
    const int n = std::max(0, std::min(count, sc->length - v->pos));   // never past the data
    if (sc->stereo) {
        const int16_t* data = reinterpret_cast<const int16_t*>(sc->data()) + int64_t{v->pos} * 2;
        const bool stereo = KeepsStereo(*v);
        const int64_t lf = int64_t{v->leftvol} * s_master_vol, rf = int64_t{v->rightvol} * s_master_vol;
        for (int i = 0; i < n; i++) {
            int32_t l = data[i * 2], r = data[i * 2 + 1];
            if (!stereo) l = r = (l + r) >> 1;
            S_AddSaturated(out[i].left, (l * lf * g) >> 24);
            S_AddSaturated(out[i].right, (r * rf * g) >> 24);
        }
    } else if (sc->width == 1) {
        // The volume divided by 8 picks a table row, so 255 gives row 31, and a larger volume
        // would run past the rows meant for it. The table values already include the volume, which
        // leaves only the 16 gain bits to shift out.
        v->leftvol = std::min(v->leftvol, 255);
        v->rightvol = std::min(v->rightvol, 255);
        const uint8_t* data = sc->data() + v->pos;
        const int32_t* left = s_volume_table[v->leftvol >> 3];
        const int32_t* right = s_volume_table[v->rightvol >> 3];
        for (int i = 0; i < n; i++) {
            S_AddSaturated(out[i].left, (left[data[i]] * g) >> 16);
            S_AddSaturated(out[i].right, (right[data[i]] * g) >> 16);
        }
    } else {
        const int16_t* data = reinterpret_cast<const int16_t*>(sc->data()) + v->pos;
        const int64_t lf = int64_t{v->leftvol} * s_master_vol, rf = int64_t{v->rightvol} * s_master_vol;
        for (int i = 0; i < n; i++) {
            S_AddSaturated(out[i].left, (data[i] * lf * g) >> 24);
            S_AddSaturated(out[i].right, (data[i] * rf * g) >> 24);
        }
    }
    v->pos += count;
}

// A voice for a new start: a free one, else the quietest that may be taken.
snd_voice_t* TakeVoice(bool own)
{
    for (snd_voice_t& v : voices)
        if (!v.sfx) return &v;
    // Loudness is both volumes times the gain, reduced by how far a cut fade has run, so nearly
    // faded voices go first. The chosen voice stops at once, without a fade.
    snd_voice_t* best = nullptr;
    double best_level = 0;
    for (snd_voice_t& v : voices) {
        // Other entities' sounds never displace the listener's own. If such voices fill the whole
        // pool, the result is null and the new start is lost.
        if (v.own && !own) continue;
        double level = static_cast<double>(v.leftvol + v.rightvol) * v.gain *
                       (v.fade_total > 0 ? static_cast<double>(v.fade_left) / v.fade_total : 1.0);
        if (!best || level < best_level) {
            best = &v;
            best_level = level;
        }
    }
    if (best) FreeVoice(best);
    return best;
}

// 'channel = free': the oldest voices of this layer and entity give way to keep the limit.
void LimitVoices(const snd_layerstart_t& ls, int limit)
{
    for (;;) {
        int count = 0;
        snd_voice_t* oldest = nullptr;
        for (snd_voice_t& v : voices) {
            // Fading voices are not counted. Each pass therefore lowers the count by one, whether
            // the oldest fades or is freed, and the loop ends.
            if (!v.sfx || v.set != ls.set || v.layer != ls.layer || v.entity != ls.entity || v.fade_total > 0) continue;
            count++;
            if (!oldest || v.serial < oldest->serial) oldest = &v;
        }
        if (count < limit || !oldest) return;
        StartFadeOut(oldest);
    }
}

// Turns one queued start into a voice at painted time 'now'. The voices it replaces are cut first,
// so that their places may already be free when TakeVoice looks.
void StartLayer(snd_layerstart_t* ls, int32_t now)
{
    const sound_layer_t& layer = ls->set->layers[ls->layer];
    // Entity channel 0 replaces nothing. On other channels earlier voices fade by their own cut
    // time, while plain channels stop at once; layers of the same trigger are spared through
    // start_id.
    if (ls->entchannel != 0 && layer.channel == SS_CHANNEL_ORIGINAL) {
        S_CutVoices(ls->entity, ls->entchannel, ls->start_id);
        for (snd_channel_t& ch : s_channels) {
            if (ch.sfx && ch.entnum == ls->entity && ch.entchannel == ls->entchannel) {
                S_FreeChannelCopy(&ch);
                ch = {};
            }
        }
    }
    if (layer.channel == SS_CHANNEL_FREE) LimitVoices(*ls, layer.voices);
    snd_voice_t* v = TakeVoice(ls->own != 0);
    if (!v) return;
    // The falloff per unit of distance: attenuation 1 gives 0.0005, while 3 gets the steeper
    // factor and gives 0.003, the value entity loops use.
    v->dist_mult = ls->attenuation == 3 ? ls->attenuation * 0.001f : ls->attenuation * 0.0005f;
    v->master_vol = ls->volume;
    v->entity = ls->entity;
    v->entchannel = ls->entchannel;
    v->sfx = ls->sfx;
    std::memcpy(v->origin, ls->origin, sizeof v->origin);
    v->fixed_origin = ls->fixed_origin;
    v->set = ls->set;
    v->layer = ls->layer;
    v->file = ls->file;
    v->start_id = ls->start_id;
    v->serial = ++voice_serial;
    v->free_channel = layer.channel == SS_CHANNEL_FREE;
    v->own = ls->own;
    v->layer_gain = ls->gain;
    // Milliseconds to frames, rounded: 50 ms at 44100 Hz is 2205.
    v->cut_fade = static_cast<int32_t>(dma.speed * layer.cut_fade * 0.001 + 0.5);
    v->fade_in_set = layer.fade_in_set;
    v->fade_out_set = layer.fade_out_set;
    std::memcpy(v->fade_in, layer.fade_in, sizeof v->fade_in);
    std::memcpy(v->fade_out, layer.fade_out, sizeof v->fade_out);
    // Depends on the owner, entity and origin set above, and the gain below also on the fades and
    // layer gain. Gain and target begin equal, so a new voice starts at its level instead of
    // ramping up from 0.
    v->distance = VoiceDistance(*v);
    v->gain = v->target_gain = DistanceGain(*v, v->distance);
    v->pitch = ls->pitch;
    // A pitch of exactly 1 stays off the cubic reader. The step is the source frames per output
    // frame in 32.32, so 1.5 is 6442450944.
    if (ls->pitch != 1) {
        v->pitched = 1;
        v->step = static_cast<uint64_t>(static_cast<double>(ls->pitch) * 4294967296.0 + 0.5);
    }
    PlaceVoice(v);
    S_CaptureLog("%i vol %g attn %g ent %i chan %i %s set %s layer %s file %i gain %.4f pitch %.4f dist %.1f env %s "
                 "echo %i",
                 now, static_cast<double>(ls->volume), static_cast<double>(ls->attenuation), ls->entity, ls->entchannel,
                 ls->sfx->name, ls->set->owner ? ls->set->owner->name : "?", layer.name[0] ? layer.name : "-", ls->file,
                 v->gain / 65536.0, static_cast<double>(v->pitch), static_cast<double>(v->distance),
                 EnvironmentName(ls->environment), s_reverb_test && s_reverb_test->value != 0 ? 1 : 0);
    v->pos = 0;
    v->frac_pos = 0;
    // Without samples the length is 0, and an unpitched voice then ends at 'now' and is freed by
    // the next S_PaintVoices.
    const int length = v->sfx->samples ? v->sfx->samples->length : 0;
    if (v->pitched && v->step > 0) {
        // Length divided by step, rounded up so that the last part of a frame still plays: 44100
        // frames at pitch 1.5 last 29400. The limit on the next line keeps very low pitches from
        // overflowing the end time.
        uint64_t span = (static_cast<uint64_t>(length) << 32) + v->step - 1;
        v->end = now + static_cast<int32_t>(std::min<uint64_t>(span / v->step, INT32_MAX / 2));
    } else {
        v->end = now + length;
    }
}

void FreeStart(snd_layerstart_t* ls)
{
    Unlink(ls);
    Link(ls, &free_starts);
}

// The listener's indoor flag follows the place it stands: it turns indoor only after ten tests
// in a row and back at once when outdoor.
void UpdateListenerEnvironment()
{
    // No trace is spent while s_env_sets is zero or the game is not active.
    if (s_env_sets <= 0 || !snd_hooks.active || !snd_hooks.active()) return;
    float d[3] = {listener_origin[0] - listener_env.last[0], listener_origin[1] - listener_env.last[1],
                  listener_origin[2] - listener_env.last[2]};
    // The test is repeated only once the listener has moved more than 8 units, 64 being the
    // square, so standing still does not count towards a change.
    if (listener_env.valid && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= 64) return;
    std::memcpy(listener_env.last, listener_origin, sizeof listener_env.last);
    listener_env.valid = true;
    if (S_TestOutdoor(listener_origin, false) == SS_ENV_OUTDOOR) {
        // An outdoor test takes 2 from the counter and an indoor one adds 1, but only while the
        // flag is outdoor. The flag turns indoor at 10, and from there five outdoor tests (8, 6,
        // 4, 2, 0) turn it back. This keeps a doorway from flipping the sound with each step.
        listener_env.counter -= 2;
        if (listener_env.counter <= 0) {
            listener_env.indoor = false;
            listener_env.counter = 0;
        }
    } else if (!listener_env.indoor && ++listener_env.counter >= 10) {
        listener_env.indoor = true;
    }
}
}  // namespace

void S_SetEventTag(int tag) { event_tag = tag; }

// Forgets all pending starts and silences all voices without a fade. Trigger numbers and the
// listener's indoor state carry on.
void S_ResetSetRuntime()
{
    std::memset(start_pool, 0, sizeof start_pool);
    // The sentinels have to point to themselves before the first Link, which follows the links of
    // its target.
    free_starts.next = free_starts.prev = &free_starts;
    queued.next = queued.prev = &queued;
    for (snd_layerstart_t& ls : start_pool) Link(&ls, &free_starts);
    lists_ready = true;
    for (snd_voice_t& v : voices) FreeVoice(&v);
}

int S_TestOutdoor(const float point[3], bool world_only)
{
    const float top[3] = {point[0], point[1], point[2] + kOutdoorReach};
    float fraction = 1;
    int flags = 0;
    // The hook's trace is used when allowed; otherwise a line is traced through the map alone,
    // with windows stopping it like walls. With neither a hook nor a map, the fraction stays 1 and
    // the point is outdoor.
    if (!world_only && snd_hooks.trace) {
        snd_hooks.trace(point, top, &fraction, &flags);
    } else if (CM_LeafCount() > 0) {
        const vec3_t zero = {0, 0, 0};
        trace_result_t t = CM_TraceBox(point, top, zero, zero, 0, CONTENTS_SOLID | CONTENTS_WINDOW);
        fraction = t.fraction;
        flags = t.surface ? t.surface->flags : 0;
    }
    // The fraction is of 2048 units. A hit at 0.03125 is 64 units up and still counts as open air,
    // while one at 200 units is a ceiling unless its surface is sky.
    if (fraction >= 1 || fraction * kOutdoorReach <= kLowCeiling || (flags & SURF_SKY)) return SS_ENV_OUTDOOR;
    return SS_ENV_INDOOR;
}

// Triggers a set: it finds the environment, draws the random choices and queues the layers that
// apply. Voices come later, in StartLayer, so 'start' may lie in the future. A null origin means
// the sound follows its entity.
void S_StartSoundSet(const float origin[3], int entity, int channel, sfx_t* sfx, int volume, float attenuation,
                     float pitch, uint32_t start)
{
    if (!s_started || !sfx || !sfx->set) return;
    ReadyLists();
    sound_set_t* set = sfx->set;
    set->triggers++;
    const int start_id = ++start_ids;
    const int own = entity == S_ListenerEntity();

    int environment = SS_ENV_ANY;
    if (set->needs_environment) {
        // First match wins: the value forced by s_setplay, then s_setenv unless negative (1 and up
        // outdoor, below 1 indoor), then the damped flag for the listener's own sounds, then a
        // trace from where the sound is.
        if (forced_environment >= 0) {
            environment = forced_environment;
        } else if (s_setenv && s_setenv->value >= 0) {
            environment = s_setenv->value >= 1 ? SS_ENV_OUTDOOR : SS_ENV_INDOOR;
        } else if (own) {
            environment = listener_env.indoor ? SS_ENV_INDOOR : SS_ENV_OUTDOOR;
        } else {
            float where[3];
            if (origin)
                std::memcpy(where, origin, sizeof where);
            else
                EntityOrigin(entity, where);
            environment = S_TestOutdoor(where, true);
        }
    }
    // One draw serves all layers that pick together, so that matching files, such as the near and
    // far recordings of one shot, stay paired.
    const int shared = set->has_together ? SS_NextPick(&set->shared_pick, &set->seed) : 0;
    bool together_pitch = false;
    for (int l = 0; l < set->layer_count; l++) {
        const sound_layer_t& layer = set->layers[l];
        if (layer.pick == SS_PICK_TOGETHER && layer.pitch[0] != layer.pitch[1]) together_pitch = true;
    }
    // The same fraction is applied to each layer's own pitch range, so layers that pick together
    // shift together. With 0.25, a range of -100 to 100 gives -50 cents and one of 0 to 50 gives
    // 12.5.
    const float u = together_pitch ? SS_RandomFraction(&set->seed) : 0.0f;

    for (int l = 0; l < set->layer_count; l++) {
        const sound_layer_t& layer = set->layers[l];
        int file;
        if (layer.pick == SS_PICK_OWN)
            file = SS_NextPick(&set->layer_picks[l], &set->seed);
        else
            file = shared < layer.file_count ? shared : 0;   // a single-file layer plays with any choice
        // The volume and pitch are drawn before the filters below, so a layer that is skipped uses
        // up as many random numbers as one that plays.
        float db = layer.volume[0];
        if (layer.volume[0] != layer.volume[1])
            db = layer.volume[0] + SS_RandomFraction(&set->seed) * (layer.volume[1] - layer.volume[0]);
        float cents = layer.pitch[0];
        if (layer.pick == SS_PICK_TOGETHER)
            cents = layer.pitch[0] + (layer.pitch[1] - layer.pitch[0]) * u;
        else if (layer.pitch[0] != layer.pitch[1])
            cents = layer.pitch[0] + SS_RandomFraction(&set->seed) * (layer.pitch[1] - layer.pitch[0]);

        if (layer.listener == SS_LISTENER_OWN && !own) continue;
        if (layer.listener == SS_LISTENER_OTHER && own) continue;
        if (layer.environment != SS_ENV_ANY && layer.environment != environment) continue;
        sfx_t* chosen = file < layer.file_count ? set->files[l][file] : nullptr;
        if (!chosen || !S_PrepareSfx(chosen)) continue;

        // The pool's first free record; meeting the sentinel means that none is left. Only this
        // layer is dropped, and starts already queued are untouched.
        snd_layerstart_t* ls = free_starts.next;
        if (ls == &free_starts) {
            if (dropped_starts++ == 0)
                Com_PrintDebug("sound sets: more than %i layer starts pending, a start is dropped\n", kMaxLayerStarts);
            continue;
        }
        // Has to come before the record is cleared, which would wipe the links that Unlink needs.
        Unlink(ls);
        *ls = {};
        ls->sfx = chosen;
        ls->set = set;
        ls->layer = l;
        ls->file = file;
        ls->start_id = start_id;
        ls->volume = volume;
        ls->attenuation = attenuation;
        ls->entity = entity;
        ls->entchannel = channel;
        if (origin) {
            ls->fixed_origin = 1;
            std::memcpy(ls->origin, origin, sizeof ls->origin);
        }
        ls->own = own;
        ls->environment = environment;
        // Decibels to a factor: -6 dB is about 0.501. 0 dB gives exactly 1, without a rounding
        // error from the power function.
        ls->gain = db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
        // A caller's pitch of 0 or less counts as 1. The cents multiply it, 1200 doubling and
        // -1200 halving it. A layer at 0 cents multiplies by exactly 1, which lets StartLayer use
        // the plain painter.
        ls->pitch = std::min(pitch > 0 ? pitch : 1.0f, kMaxPitch) *
                    (cents == 0 ? 1.0f : static_cast<float>(std::exp2(cents / 1200.0)));
        // The delay is rounded to frames and added to the trigger's time: 20 ms at 44100 Hz is 882
        // frames.
        ls->start = start + static_cast<uint32_t>(static_cast<int>(dma.speed * layer.delay * 0.001 + 0.5));
        ls->event_tag = event_tag;
        // Keeps the queue sorted, so that the mixer need only look at its head. A start with a
        // time equal to queued ones goes ahead of them.
        snd_layerstart_t* before = queued.next;
        while (before != &queued && before->start < ls->start) before = before->next;
        Link(ls, before);
    }
}

void S_StartDueLayers(int32_t now)
{
    // The head is read afresh each time, because FreeStart has taken the previous one off the
    // queue. A start whose time has already passed begins now instead of being lost.
    while (snd_layerstart_t* ls = FirstQueued()) {
        if (ls->start > static_cast<uint32_t>(now)) return;
        StartLayer(ls, now);
        FreeStart(ls);
    }
}

// Finds the earliest frame before 'end' at which a queued layer will replace a plain channel that
// is playing, or returns 'end' if there is none. Painting the channels only that far lets the old
// sound run right up to its replacement.
int32_t S_LayerCutBefore(int32_t end)
{
    for (snd_layerstart_t* ls = FirstQueued(); ls && ls != &queued; ls = ls->next) {
        if (ls->start >= static_cast<uint32_t>(end)) break;
        if (ls->entchannel == 0 || ls->set->layers[ls->layer].channel != SS_CHANNEL_ORIGINAL) continue;
        for (const snd_channel_t& ch : s_channels) {
            if (ch.sfx && ch.entnum == ls->entity && ch.entchannel == ls->entchannel)
                return static_cast<int32_t>(ls->start);
        }
    }
    return end;
}

// Paints in pieces split at each queued start, so a voice begins on its exact frame inside a mix
// block. From 1000 to 1512 with a start at 1200, it paints up to 1200, starts the layer and paints
// the rest. s_paintedtime must stay unchanged meanwhile, as the buffer offsets count from it.
void S_PaintVoices(int32_t end)
{
    int32_t ltime = s_paintedtime;
    while (ltime < end) {
        // Afterwards the next queued start lies beyond ltime, so each piece is at least one frame
        // long and the loop moves on.
        S_StartDueLayers(ltime);
        int32_t sub_end = end;
        if (const snd_layerstart_t* next = FirstQueued())
            if (next->start < static_cast<uint32_t>(end)) sub_end = static_cast<int32_t>(next->start);
        for (snd_voice_t& v : voices) {
            // A voice at zero volume is neither painted nor freed here; S_UpdateVoices decides
            // about it.
            if (!v.sfx || (!v.leftvol && !v.rightvol)) continue;
            const sfx_samples_t* sc = v.sfx->samples;
            if (!sc || sc->length <= 0) {
                FreeVoice(&v);
                continue;
            }
            // Negative when the voice's end has already passed; nothing is painted then and the
            // test below frees it.
            int count = std::min(v.end, sub_end) - ltime;
            // A fading voice stops with its fade even if its sample has more to play.
            if (v.fade_total > 0) count = std::min(count, v.fade_left);
            if (count > 0) PaintVoice(&v, sc, count, ltime - s_paintedtime);
            if (ltime + std::max(count, 0) >= v.end || (v.fade_total > 0 && v.fade_left <= 0)) FreeVoice(&v);
        }
        ltime = sub_end;
    }
}

// Once per frame, after the listener has been placed. Voices now out of earshot are freed, and
// gains that depend on distance get a new target.
void S_UpdateVoices()
{
    UpdateListenerEnvironment();
    for (snd_voice_t& v : voices) {
        if (!v.sfx) continue;
        PlaceVoice(&v);
        if (!v.leftvol && !v.rightvol) {
            FreeVoice(&v);
            continue;
        }
        // Without distance fades the gain set at the start holds for the whole life of the voice.
        if (!v.fade_in_set && !v.fade_out_set) continue;
        int32_t gain = DistanceGain(v, VoiceDistance(v));
        if (gain != v.target_gain) {
            v.target_gain = gain;
            // Spreads the change over 256 frames, about 6 ms at 44100 Hz, since a jump in gain
            // would click. A new target during a ramp restarts the count from the gain reached so
            // far.
            v.smooth_steps = kSmoothFrames;
        }
    }
}

// Fades out an entity's voices on one channel, as a new sound there replaces them. Channel 0,
// voices on a free channel and voices already fading are left alone. An except_start of 0 spares
// none, as trigger numbers begin at 1.
void S_CutVoices(int entity, int entchannel, int except_start)
{
    if (entchannel == 0) return;
    for (snd_voice_t& v : voices) {
        if (!v.sfx || v.fade_total > 0 || v.free_channel || v.entity != entity || v.entchannel != entchannel) continue;
        if (except_start != 0 && v.start_id == except_start) continue;
        StartFadeOut(&v);
    }
}

int S_CancelTaggedLayers(int tag)
{
    // Tag 0 marks ordinary starts, which must not be cancelled together. The queue is walked here
    // without FirstQueued, so its links have to be ready.
    if (tag == 0 || !lists_ready) return 0;
    int removed = 0;
    for (snd_layerstart_t* ls = queued.next; ls != &queued;) {
        // Taken before FreeStart moves the record to the free list, whose links would lead the
        // walk astray. Layers that have already become voices play on.
        snd_layerstart_t* next = ls->next;
        if (ls->event_tag == tag) {
            FreeStart(ls);
            removed++;
        }
        ls = next;
    }
    return removed;
}

int S_VoiceViews(snd_voice_view_t* out, int max)
{
    int n = 0;
    for (const snd_voice_t& v : voices) {
        if (!v.sfx || n >= max) continue;
        out[n++] = {v.sfx, v.entity, v.entchannel, v.gain, v.target_gain, v.fade_total, v.fade_left, v.end, v.pitch};
    }
    return n;
}

// ---------------------------------------------------------------------------------------
// The commands

void S_SetList_f()
{
    int sets = 0;
    long long total = 0;
    for (int i = 0; i < S_SfxCount(); i++) {
        const sfx_t* sfx = S_SfxAt(i);
        const sound_set_t* set = sfx->set;
        if (!set) continue;
        // Several sounds can share one set. Only its owner shows the details, so the memory is not
        // added up again for the others.
        if (set->owner != sfx) {
            Com_PrintMessage("%-44s use = %s\n", sfx->name, set->owner ? set->owner->name : "?");
            continue;
        }
        int files = 0;
        long long bytes = 0;
        for (int l = 0; l < set->layer_count; l++) {
            for (int f = 0; f < set->layers[l].file_count; f++) {
                bool repeated = false;
                // A file named more than once in a layer, say to be picked more often, is loaded
                // once and so counted once.
                for (int g = 0; g < f; g++) repeated = repeated || set->files[l][g] == set->files[l][f];
                if (repeated) continue;
                files++;
                if (const sfx_t* file = set->files[l][f]; file && file->samples)
                    bytes += static_cast<long long>(file->samples->length) * file->samples->width *
                             (file->samples->stereo + 1);
            }
        }
        bytes += kSetRecordBytes;
        total += bytes;
        sets++;
        char uses[32] = "";
        if (set->uses) std::snprintf(uses, sizeof uses, ", %i use", set->uses);
        Com_PrintMessage("%-44s %i layer(s), %i file(s), %i KB, %u trigger(s)%s\n", sfx->name, set->layer_count, files,
                         static_cast<int>((bytes + 1023) / 1024), set->triggers, uses);
        for (int l = 0; l < set->layer_count; l++) {
            const sound_layer_t& layer = set->layers[l];
            Com_PrintMessage("    %-12s %2i file(s) %s %s %s%s\n", layer.name[0] ? layer.name : "-", layer.file_count,
                             layer.listener == SS_LISTENER_OWN     ? "own"
                             : layer.listener == SS_LISTENER_OTHER ? "other"
                                                                   : "any",
                             layer.channel == SS_CHANNEL_FREE ? "free" : "original",
                             layer.environment == SS_ENV_ANY ? "" : EnvironmentName(layer.environment),
                             layer.pick == SS_PICK_OWN ? " pick own" : "");
        }
    }
    Com_PrintMessage("%i set(s), %i KB (the layer files decoded at %i Hz and the set records; a file two sets share is "
                     "counted twice)\n",
                     sets, static_cast<int>((total + 1023) / 1024), dma.speed);
}

void S_SetPlay_f()
{
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("usage: s_setplay NAME [own|other] [DISTANCE] [indoor|outdoor]   (NAME below sound/, e.g. "
                         "weapons/machinegun/machgf1b.wav)\n");
        return;
    }
    bool own = true;
    float distance = 200;
    int environment = -1;
    for (int i = 2; i < Cmd_ArgCount(); i++) {
        const char* arg = Cmd_ArgAt(i);
        char* end = nullptr;
        // Tried on every word, but used only when the word is none of the names and the number
        // takes up all of it.
        double number = std::strtod(arg, &end);
        if (!Com_CompareNoCase(arg, "own")) {
            own = true;
        } else if (!Com_CompareNoCase(arg, "other")) {
            own = false;
        } else if (!Com_CompareNoCase(arg, "indoor")) {
            environment = SS_ENV_INDOOR;
        } else if (!Com_CompareNoCase(arg, "outdoor")) {
            environment = SS_ENV_OUTDOOR;
        } else if (end != arg && !*end && std::isfinite(number) && (number > 0 || !std::strcmp(arg, "0"))) {
            // Infinities, NaN and negative numbers have been refused by now, and zero is accepted
            // only when written as "0".
            distance = static_cast<float>(std::min(number, 1e9));
        } else {
            Com_PrintMessage("s_setplay: '%s' is not own, other, a distance, indoor or outdoor\n", arg);
            return;
        }
    }
    const char* name = Cmd_ArgAt(1);
    // The length is checked before registering, so an overlong name is reported as a sound that
    // does not load.
    sfx_t* sfx = std::strlen(name) < S_NAME_CHARS ? S_RegisterSfx(name) : nullptr;
    if (!sfx || !S_PrepareSfx(sfx)) {
        Com_PrintMessage("s_setplay: sound/%s does not load\n", name);
        return;
    }
    char where[48] = ", own";
    if (!own) std::snprintf(where, sizeof where, ", other at %g units", static_cast<double>(distance));
    Com_PrintMessage("s_setplay: %s, %s%s%s\n", name, sfx->set ? "its set" : "no set: the original", where,
                     environment == SS_ENV_INDOOR    ? ", indoor"
                     : environment == SS_ENV_OUTDOOR ? ", outdoor"
                                                     : "");
    // Set only after the last early return, so that a mistyped command cannot leave it in force.
    // It is put back to -1 after the play call, and later sounds test their surroundings again.
    forced_environment = environment;
    if (own) {
        S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1, 1, 0);
    } else {
        // A point straight ahead in the view direction. The fixed origin keeps the sound there
        // while the listener moves, so distance fades can be heard by walking.
        const float at[3] = {listener_origin[0] + distance * listener_forward[0],
                             listener_origin[1] + distance * listener_forward[1],
                             listener_origin[2] + distance * listener_forward[2]};
        S_PlaySound(at, 0, 0, sfx, 1, 1, 0);
    }
    forced_environment = -1;
}

// Sound update: once per client frame it re-places the playing channels for the listener, adds
// the looping sounds of the frame's entities, reads how far the device has played and has the
// mixer paint s_mixahead seconds ahead of it. Also the silencing of the output ring and the raw
// samples that cinematics and music feed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/sound/snd_local.h"

namespace {
int buffers = 0;        // wraps of the device position
// The last ring position in samples over all channels, not in frames. A smaller new position is
// read as a wrap, so GetSoundTime has to run at least once per lap of the ring or a lap goes
// uncounted.
int old_position = 0;
// Kept outside AddLoopSounds so that the vector's memory is reused from frame to frame.
std::vector<snd_loop_entity_t> loops;

// The event anchor: sound time minus client time, in frames, for timed animation sounds.
struct anchor_t {
    double offset;
    bool valid;
    // How often the anchor has moved since the last reset; it serves only the capture log.
    int count;
} anchor{};

void Copy3(float* out, const float* in)
{
    if (in)
        std::memcpy(out, in, 3 * sizeof(float));
    else
        out[0] = out[1] = out[2] = 0;
}

// Turns the device's byte position into a running frame count. With 32768 samples, 2 channels and
// 16 bits, a lap is 16384 frames; byte 40000 is sample 20000, so frame 10000, and after 3 wraps
// s_soundtime is 3 * 16384 + 10000 = 59152.
void GetSoundTime()
{
    int full = dma.samples / dma.channels;
    // The shift is 0 for 8-bit and 1 for 16-bit output. The mask works as a modulo only while
    // dma.samples is a power of two.
    int position = (SndOut_DevicePosition() >> (dma.samplebits / 8 - 1)) & (dma.samples - 1);
    if (position < old_position) {
        buffers++;   // the ring wrapped
        // The clocks restart before they can overflow, and only at a wrap. The sounds must stop
        // with them, because their end times are painted times of the old clock.
        if (s_paintedtime > static_cast<int32_t>(S_CLOCK_RESTART)) {
            buffers = 0;
            s_paintedtime = full;
            S_StopAll();
        }
    }
    old_position = position;
    s_soundtime = buffers * full + position / dma.channels;
}

// Loop channels live for one frame: S_Update_ has just freed the previous ones, and this builds
// them anew from the entities' current positions. An early return therefore silences the loops, as
// it does while paused.
void AddLoopSounds()
{
    if (snd_hooks.paused && snd_hooks.paused()) return;
    if (!snd_hooks.active || !snd_hooks.active() || !snd_hooks.frame_loops || !snd_hooks.sound_for_index) return;
    loops.clear();
    snd_hooks.frame_loops(loops);
    for (size_t i = 0; i < loops.size(); i++) {
        // Zero also marks an entity that an earlier one with the same sound has already absorbed
        // below.
        if (!loops[i].sound) continue;
        sfx_t* sfx = snd_hooks.sound_for_index(loops[i].sound);
        if (!sfx) continue;
        const sfx_samples_t* sc = S_PrepareSfx(sfx);
        if (!sc || sc->length <= 0) continue;
        if (sfx->set && !sfx->loopset_warned) {
            Com_PrintMessage("sound/%s: its set does not apply to an entity loop sound (the original file loops)\n",
                             sfx->name);
            sfx->loopset_warned = 1;
        }
        int left_total, right_total;
        S_Spatialize(loops[i].origin, 255.0f, 0.003f, &left_total, &right_total);
        // Every later entity with the same sound joins this channel.
        for (size_t j = i + 1; j < loops.size(); j++) {
            if (loops[j].sound != loops[i].sound) continue;
            loops[j].sound = 0;
            int left, right;
            S_Spatialize(loops[j].origin, 255.0f, 0.003f, &left, &right);
            left_total += left;
            right_total += right;
        }
        // An inaudible loop takes no channel away from other sounds.
        if (left_total == 0 && right_total == 0) continue;
        snd_channel_t* ch = S_PickChannel(0, 0);
        if (!ch) return;
        // The sum over several entities can pass the range of one channel: 150 and 180 on the left
        // add up to 330 and play at 255.
        ch->leftvol = std::min(left_total, 255);
        ch->rightvol = std::min(right_total, 255);
        ch->autosound = 1;
        ch->sfx = sfx;
        // The position comes from the painted time, so a loop runs on without a jump although its
        // channel is new each frame. At painted time 100000 a sound of 44100 frames resumes at
        // 11800 and ends at 132300, which is three whole lengths.
        ch->pos = s_paintedtime % sc->length;
        ch->end = s_paintedtime + sc->length - ch->pos;
    }
}

void UpdateAnchor()
{
    if (!snd_hooks.client_time) return;
    const int cl = snd_hooks.client_time();
    // The capture log follows the clocks only while the view weapon times its event sounds.
    const bool logged = s_capturing && snd_hooks.event_anchor && snd_hooks.event_anchor();
    if (logged)
        S_CaptureLog("%i frame cl %i soundtime %i paintedtime %i", s_paintedtime, cl, s_soundtime, s_paintedtime);
    // Client time is in milliseconds. At 44100 Hz, client time 1500 is frame 66150, so a sound
    // time of 88200 gives an offset of 22050.
    double offset = s_soundtime - cl * static_cast<double>(dma.speed) * 0.001;
    // Differences up to 10 ms, 441 frames at 44100 Hz, count as jitter between the clocks and
    // leave the anchor alone, so that timed sounds keep an even spacing.
    if (anchor.valid && std::fabs(offset - anchor.offset) <= dma.speed * 0.01) return;
    if (logged)
        S_CaptureLog("%i evanchor cl %i st %i offset %.1f (was %.1f, %i)", s_paintedtime, cl, s_soundtime, offset,
                     anchor.offset, anchor.count);
    anchor.offset = offset;
    anchor.valid = true;
    anchor.count++;
}
}  // namespace

// Has to go with a restart of the device position: against the old position, a device beginning
// again at 0 would count as a wrap. The invalid anchor makes the next UpdateAnchor take a new
// offset whatever its size.
void S_ResetDeviceClock()
{
    buffers = 0;
    old_position = 0;
    anchor = {};
}

void S_Update_(const float origin[3], const float forward[3], const float right[3], const float up[3])
{
    if (!s_started) return;
    S_CaptureCheck();
    // Nothing is painted while loading, and a ring left as it is would repeat its last sound.
    if (snd_hooks.loading && snd_hooks.loading()) {
        S_ClearOutput();
        return;
    }
    if (s_volume->modified) S_BuildVolumeTable();
    Copy3(listener_origin, origin);
    Copy3(listener_forward, forward);
    Copy3(listener_right, right);
    Copy3(listener_up, up);

    for (snd_channel_t& ch : s_channels) {
        if (!ch.sfx) continue;
        // Freed before AddLoopSounds runs, which otherwise would add a second copy of each loop.
        if (ch.autosound) {
            S_FreeChannelCopy(&ch);
            ch = {};
            continue;
        }
        S_PlaceSound(ch.entnum, ch.fixed_origin, ch.origin, ch.master_vol, ch.dist_mult, &ch.leftvol, &ch.rightvol);
        // A sound that has become inaudible gives up its channel for good; it does not resume when
        // the listener comes back.
        if (!ch.leftvol && !ch.rightvol) {
            S_FreeChannelCopy(&ch);
            ch = {};
        }
    }
    // Needs the listener vectors copied above, and runs before painting so that the mixer sees
    // this frame's volumes.
    S_UpdateVoices();
    AddLoopSounds();

    if (s_show->value != 0) {
        int total = 0;
        for (const snd_channel_t& ch : s_channels) {
            if (ch.sfx && (ch.leftvol || ch.rightvol)) {
                Com_PrintMessage("%3i %3i %s\n", ch.leftvol, ch.rightvol, ch.sfx->name);
                total++;
            }
        }
        Com_PrintMessage("----(%i)---- painted: %i\n", total, s_paintedtime);
    }

    SndOut_BeginPainting();
    if (dma.buffer) {
        GetSoundTime();
        // A capture's clock follows the frame time instead; a frame longer than the mix-ahead
        // then paints the whole gap, so that the capture never skips a frame.
        bool capturing = S_CaptureClock(&s_soundtime);
        // The device has played past the painted part. Painting resumes at the device's position,
        // since the missed frames can no longer be heard.
        if (s_paintedtime < s_soundtime && !capturing) {
            Com_PrintDebug("S_Update_ : overflow\n");
            s_paintedtime = s_soundtime;
        }
        float ahead = std::clamp(s_mixahead->value, 0.0f, 1.0f);   // never beyond the ring
        int32_t endtime = static_cast<int32_t>(s_soundtime + ahead * dma.speed);
        int chunk = std::max(dma.submission_chunk, 1);
        // Rounds up to whole submission chunks, which must be a power of two. From 59152, a
        // mix-ahead of 0.2 s at 44100 Hz gives 67972, and chunks of 512 make it 68096. The limit
        // below keeps the end within one lap, so that frames not yet played are not overwritten.
        endtime = (endtime + chunk - 1) & ~(chunk - 1);
        endtime = std::min(endtime, s_soundtime + dma.samples / dma.channels);
        Music_Update(endtime);
        S_PaintUpTo(endtime);
        SndOut_Submit();
    }
    UpdateAnchor();
}

void S_WindowActive(bool active)
{
    if (!s_started) return;
    // Inactive with s_focus 0: the device stops as if its buffer were gone; the mixer, which
    // paints only ahead of the device, waits with it.
    SndOut_SetPaused(!active && s_focus && s_focus->value == 0);
}

void S_ClearOutput()
{
    if (!s_started) return;
    // Drops the queued raw samples; the next feed starts again at the painted time.
    s_rawend = 0;
    SndOut_BeginPainting();
    // Silence is the middle value 0x80 for unsigned 8-bit output and 0 for 16-bit.
    if (dma.buffer) std::memset(dma.buffer, dma.samplebits == 8 ? 0x80 : 0, dma.samples * dma.samplebits / 8);
    SndOut_Submit();
}

// Appends to the raw ring at s_rawend, converting the rate by taking the source frame at or before
// each output time, without interpolation. Data at 22050 Hz on a 44100 Hz device has a scale of
// 0.5, so each source frame is written twice.
void S_FeedRawSamples(int frames, int rate, int width, int channels, const uint8_t* data)
{
    if (!s_started || !data || frames <= 0 || rate <= 0 || dma.speed <= 0) return;
    if ((width != 1 && width != 2) || (channels != 1 && channels != 2)) return;
    // A feed that has fallen behind starts at the painted time, since earlier frames have already
    // been mixed.
    if (s_rawend < s_paintedtime) s_rawend = s_paintedtime;
    double scale = static_cast<double>(rate) / dma.speed;
    for (int i = 0;; i++) {
        int src = static_cast<int>(i * scale);
        if (src >= frames) break;
        snd_paint_t& out = s_rawsamples[s_rawend & (S_RAW_FRAMES - 1)];
        if (width == 2) {
            int16_t l, r;
            if (channels == 2) {
                std::memcpy(&l, data + src * 4, 2);
                std::memcpy(&r, data + src * 4 + 2, 2);
            } else {
                std::memcpy(&l, data + src * 2, 2);
                r = l;
            }
            // Brings 16-bit samples to the same scale as the 8-bit ones below: 16384 << 8 and (192
            // - 128) << 16 are both 4194304.
            out.left = l << 8;
            out.right = r << 8;
        } else if (channels == 1) {
            out.left = out.right = (static_cast<int>(data[src]) - 128) << 16;
        } else {
            out.left = static_cast<int8_t>(data[src * 2]) * 65536;
            out.right = static_cast<int8_t>(data[src * 2 + 1]) * 65536;
        }
        s_rawend++;
    }
}

bool S_EventClock(snd_event_clock_t* out)
{
    if (!s_started || dma.speed <= 0) return false;
    out->rate = dma.speed;
    out->sample_base = anchor.valid ? anchor.offset : 0;
    out->painted = s_paintedtime;
    // The frames painted but not yet played, which a new sound can no longer join.
    out->lead = s_paintedtime - s_soundtime;
    return true;
}

bool S_StartEventSound(sfx_t* sfx, int entity, int volume, uint32_t begin, int tag, const snd_event_trace_t* trace)
{
    if (!s_started || !sfx || !S_PrepareSfx(sfx)) return false;
    if (trace)
        S_CaptureLog("%i event %s T %.3f cl %i soundtime %i paintedtime %i sf %i %s shift %i tag %i", s_paintedtime,
                     trace->label, static_cast<double>(trace->time), trace->client_time, s_soundtime, s_paintedtime,
                     trace->server_frame, sfx->name, trace->shift, tag);
    if (sfx->set) {
        // S_StartSoundSet has no tag parameter, so the tag travels in a variable that the layer
        // starts copy. It must return to 0 afterwards, or later untagged sounds would be cancelled
        // with this event.
        S_SetEventTag(tag);
        S_StartSoundSet(nullptr, entity, 0, sfx, volume, 1.0f, 1.0f, begin);
        S_SetEventTag(0);
        return true;
    }
    snd_pending_t* ps = S_TakePendingSound();
    if (!ps) return false;
    ps->fixed_origin = 0;
    ps->volume = static_cast<float>(volume);
    ps->attenuation = 1;
    ps->entnum = entity;
    ps->entchannel = 0;
    ps->sfx = sfx;
    ps->pitch = 1;
    ps->begin = begin;
    ps->event_tag = tag;
    S_LinkPending(ps);
    return true;
}

int S_CancelEventTag(int tag) { return S_CancelTaggedStarts(tag); }

void S_RefreshStartTime()
{
    if (s_started) S_ComputeStartTime();
}

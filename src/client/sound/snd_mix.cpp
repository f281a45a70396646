// Mixer: paints the channels into a 32-bit paint buffer (16-bit values shifted left by 8) in
// spans of at most 2048 frames, issues due starts on their exact frame, copies the raw samples
// of cinematics first, echoes the listener's own sounds, and converts each span into the
// output ring with clamping.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "client/sound/snd_local.h"

// Turns channels into output in spans, driven by S_PaintUpTo. Each span is cut so that a pending
// start falls on its first frame, filled with raw samples or silence, added to by the channels and
// voices, then captured and copied to the ring. s_paintedtime marks the first frame of the span
// and stays fixed until the copy is done, because buffer offsets and ring positions are derived
// from it.
snd_paint_t paintbuffer[S_PAINT_FRAMES];
int32_t s_volume_table[32][256];
int s_master_vol = 256;

namespace {

// Echo settings are bounded: a delay of at most two seconds at 22050 Hz, at most 16 taps.
constexpr float kMaxEchoDelay = 44100;
constexpr int kMaxEchoTaps = 16;

// (int)(s_volume x 256), kept wide enough that the products below never wrap.
int MasterVolume()
{
    float v = s_volume ? s_volume->value : 0.7f;
    // Written as a negated test so that a NaN volume also ends as silence. A volume of 0.7 gives
    // 179.
    if (!(v > 0)) return 0;
    return static_cast<int>(std::min(v, 64.0f) * 256);
}

struct echo_t {
    int taps;
    int delay;
    int extra;      // odd taps' further delay
    float gain;     // gain factor per tap
    bool smooth;
};

// Only mono sounds of the listener echo, and only with both cvars set. ch->sfx must not be null;
// callers test it first.
bool EchoApplies(const snd_channel_t* ch)
{
    if (!s_reverb || s_reverb->value <= 0 || !s_reverb_test || s_reverb_test->value == 0) return false;
    if (ch->entnum != S_ListenerEntity()) return false;
    return !ch->sfx->samples || !ch->sfx->samples->stereo;
}

int EchoDelay()
{
    // The cvar counts frames at 22050, so 1500 becomes 3000 at 44100. The result is at least 1.
    float factor = dma.speed > 0 ? dma.speed / 22050.0f : 1.0f;
    float delay = std::clamp(s_reverb_delay ? s_reverb_delay->value : 0.0f, 0.0f, kMaxEchoDelay);
    return std::max(1, static_cast<int>(factor * delay));
}

int EchoCount() { return std::clamp(static_cast<int>(s_reverb_count ? s_reverb_count->value : 0), 0, kMaxEchoTaps); }

echo_t EchoFor()
{
    echo_t e{};
    e.delay = EchoDelay();
    if (s_reverb->value >= 2) {
        // With a delay of 1500 the extra is 250, so the taps fall at 0, 1750, 3000, 4750 and so
        // on, each at 0.55 of the gain before it.
        e = {6, e.delay, e.delay / 6, 0.55f, true};
    } else {
        float scale = std::clamp(s_reverb_volscale ? s_reverb_volscale->value : 0.0f, 0.0f, 1.0f);
        e = {EchoCount(), e.delay, 0, scale, false};
    }
    return e;
}

// Volumes of one mono channel, divided while a demo plays fast.
void ChannelVolumes(const snd_channel_t* ch, int* left, int* right)
{
    *left = ch->leftvol;
    *right = ch->rightvol;
    float scale = snd_hooks.demo_timescale ? snd_hooks.demo_timescale() : 1.0f;
    if (scale > 1) {
        // Whole division: a timescale of 2.5 halves the volumes.
        int div = static_cast<int>(scale);
        *left /= div;
        *right /= div;
    }
}

// The shift brings both widths to one scale: at full volume an 8-bit 64 with shift 0 and a 16-bit
// 16384 with shift 8 both add 4177920.
template <typename Sample>
void PaintMono(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset, int shift)
{
    const Sample* data = reinterpret_cast<const Sample*>(sc->data());
    int lvol, rvol;
    ChannelVolumes(ch, &lvol, &rvol);
    snd_paint_t* out = paintbuffer + offset;
    if (!EchoApplies(ch)) {
        int64_t lf = int64_t{lvol} * s_master_vol, rf = int64_t{rvol} * s_master_vol;
        const Sample* s = data + ch->pos;
        int n = std::min(count, sc->length - ch->pos);   // never past the data
        for (int i = 0; i < n; i++) {
            S_AddSaturated(out[i].left, (s[i] * lf) >> shift);
            S_AddSaturated(out[i].right, (s[i] * rf) >> shift);
        }
        // Moves by the full count even when less data was left, keeping pos in step with time.
        ch->pos += count;
        return;
    }
    echo_t e = EchoFor();
    float gain = 1;
    for (int tap = 0; tap < e.taps; tap++, gain *= e.gain) {
        int tap_offset = tap * e.delay + (tap & 1 ? e.extra : 0);
        int64_t lf = static_cast<int64_t>(lvol * static_cast<double>(s_master_vol) * gain);
        int64_t rf = static_cast<int64_t>(rvol * static_cast<double>(s_master_vol) * gain);
        int32_t previous = 0;
        bool smooth = e.smooth && tap > 0;
        for (int j = 0; j < count; j++) {
            // Each tap reads the same data further back. A negative p means this tap has not begun
            // yet; p only grows, so passing the end finishes the tap.
            int p = ch->pos + j - tap_offset;
            if (p < 0) continue;
            if (p >= sc->length) break;
            int32_t w = data[p];
            // Later taps average each sample with the raw one before it, which dulls the echo.
            if (smooth) {
                int32_t raw = w;
                w = (w + previous) >> 1;
                previous = raw;
            }
            S_AddSaturated(out[j].left, (w * lf) >> shift);
            S_AddSaturated(out[j].right, (w * rf) >> shift);
        }
    }
    ch->pos += count;   // also past the data, so the later taps finish in the tail
}

void PaintStereo16(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset)
{
    // pos counts frames, and a frame here is two interleaved samples.
    const int16_t* data = reinterpret_cast<const int16_t*>(sc->data()) + ch->pos * 2;
    int64_t lf = int64_t{ch->leftvol} * s_master_vol, rf = int64_t{ch->rightvol} * s_master_vol;
    snd_paint_t* out = paintbuffer + offset;
    int n = std::min(count, sc->length - ch->pos);
    // The listener's own sounds keep their stereo image, as do those of other entities without
    // distance loss that are not autosounds.
    bool placed = ch->entnum != S_ListenerEntity() && (ch->autosound || ch->dist_mult != 0);
    for (int i = 0; i < n; i++) {
        int32_t l = data[i * 2], r = data[i * 2 + 1];
        if (placed) l = r = (l + r) >> 1;   // a placed sound is mixed down to mono
        S_AddSaturated(out[i].left, (l * lf) >> 8);
        S_AddSaturated(out[i].right, (r * rf) >> 8);
    }
    ch->pos += count;
}

void PaintChannel(snd_channel_t* ch, int32_t end)
{
    int32_t ltime = s_paintedtime;
    while (ltime < end) {
        if (!ch->sfx || (!ch->leftvol && !ch->rightvol)) return;
        int tail = S_EchoTail(ch);
        // Zero or less when the sound has already ended; painting is then skipped and the end
        // handling below decides.
        int count = std::min(end - ltime, ch->end + tail - ltime);
        const sfx_samples_t* sc = S_PrepareSfx(ch->sfx);
        if (!sc || sc->length <= 0) {
            S_FreeChannelCopy(ch);
            return;
        }
        if (count > 0) {
            int offset = ltime - s_paintedtime;
            if (sc->stereo)
                PaintStereo16(ch, sc, count, offset);
            else if (sc->width == 1)
                S_PaintMono8(ch, sc, count, offset);
            else
                S_PaintMono16(ch, sc, count, offset);
            ltime += count;
        }
        // Reaching here means the data ran out inside the span. A looping sound restarts on that
        // very frame and the loop paints on, leaving no gap.
        if (ltime < ch->end) continue;
        if (ch->autosound) {
            ch->pos = 0;
            ch->end = ltime + sc->length;
        } else if (sc->loop_start >= 0 && sc->loop_start < sc->length) {
            // With a length of 10000 and loop_start 4000, each further round lasts 6000 frames.
            ch->pos = sc->loop_start;
            ch->end = ltime + sc->length - sc->loop_start;
        } else if (tail > 0 && ltime < ch->end + tail) {
            continue;   // the echo still sounds
        } else {
            S_FreeChannelCopy(ch);
            return;
        }
    }
}
}  // namespace

// Frames the channel is kept after its data ends: a delay of 1500 and a count of 4 give 6000. Zero
// when no echo applies.
int S_EchoTail(const snd_channel_t* ch)
{
    if (!ch->sfx || !EchoApplies(ch)) return 0;
    return EchoDelay() * EchoCount();
}

void S_BuildVolumeTable()
{
    float volume = s_volume ? std::clamp(s_volume->value, 0.0f, 64.0f) : 0.7f;
    for (int r = 0; r < 32; r++) {
        // The column is a sample byte read as signed. Row 16 at volume 0.5 has scale 16384, so
        // byte 255, which is -1, gives -16384.
        int scale = static_cast<int>(r * 2048 * volume);
        for (int c = 0; c < 256; c++) s_volume_table[r][c] = static_cast<int8_t>(c) * scale;
    }
    if (s_volume) s_volume->modified = 0;
}

void S_PaintMono8(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset)
{
    // The cap is written back to the channel, not just used for this span.
    ch->leftvol = std::min(ch->leftvol, 255);
    ch->rightvol = std::min(ch->rightvol, 255);
    PaintMono<int8_t>(ch, sc, count, offset, 0);
}

void S_PaintMono16(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset)
{
    PaintMono<int16_t>(ch, sc, count, offset, 8);
}

void S_PaintUpTo(int32_t endtime)
{
    s_master_vol = MasterVolume();
    while (s_paintedtime < endtime) {
        // The cuts below only shorten the span. Starts due now are issued first, so the next one
        // lies past s_paintedtime and the span keeps at least one frame.
        int32_t end = std::min(endtime, s_paintedtime + S_PAINT_FRAMES);
        // Due starts become channels on their exact frame.
        while (s_pending.next != &s_pending && s_pending.next->begin <= static_cast<uint32_t>(s_paintedtime))
            S_IssuePending(s_pending.next);
        if (s_pending.next != &s_pending && s_pending.next->begin < static_cast<uint32_t>(end))
            end = static_cast<int32_t>(s_pending.next->begin);
        // Due layer starts become voices; one that takes over a playing channel cuts the span
        // so that the channel stops on its exact frame.
        S_StartDueLayers(s_paintedtime);
        end = S_LayerCutBefore(end);

        int frames = end - s_paintedtime;
        if (s_rawend < s_paintedtime) {
            std::memset(paintbuffer, 0, frames * sizeof(snd_paint_t));
        } else {
            // Raw samples may end inside the span; the rest is zeroed, because the channels add to
            // whatever the buffer holds.
            int32_t stop = std::min(end, s_rawend);
            int i = 0;
            for (int32_t t = s_paintedtime; t < stop; t++, i++) paintbuffer[i] = s_rawsamples[t & (S_RAW_FRAMES - 1)];
            std::memset(paintbuffer + i, 0, (frames - i) * sizeof(snd_paint_t));
        }
        for (snd_channel_t& ch : s_channels) PaintChannel(&ch, end);
        S_PaintVoices(end);
        S_CaptureSpan(frames);
        // Must run before s_paintedtime moves, since it takes the span's start and length from it.
        S_TransferPaint(end);
        s_paintedtime = end;
    }
}

void S_TransferPaint(int32_t endtime)
{
    int frames = endtime - s_paintedtime;
    // The test tone replaces the mixed sound instead of adding to it.
    if (s_testsound && s_testsound->value != 0) {
        for (int i = 0; i < frames; i++) {
            int v = static_cast<int>(std::sin((s_paintedtime + i) * 0.1) * 20000 * 256);
            paintbuffer[i].left = paintbuffer[i].right = v;
        }
    }
    if (!dma.buffer || dma.samples <= 0) return;
    if (dma.samplebits == 16 && dma.channels == 2) {
        int16_t* out = reinterpret_cast<int16_t*>(dma.buffer);
        int ring = dma.samples / 2;
        int done = 0;
        while (done < frames) {
            // The mask needs a ring size that is a power of two. With a ring of 8192 frames, 500
            // frames from 8000 are written as 192 up to the end and 308 from the start.
            int pos = (s_paintedtime + done) & (ring - 1);
            int chunk = std::min(frames - done, ring - pos);
            for (int i = 0; i < chunk; i++) {
                const snd_paint_t& p = paintbuffer[done + i];
                out[(pos + i) * 2] = static_cast<int16_t>(std::clamp(p.left >> 8, -32768, 32767));
                out[(pos + i) * 2 + 1] = static_cast<int16_t>(std::clamp(p.right >> 8, -32768, 32767));
            }
            done += chunk;
        }
        return;
    }
    // Other formats: mono output takes the left side only.
    int mask = dma.samples - 1;
    int index = (s_paintedtime * dma.channels) & mask;
    const int32_t* p = &paintbuffer[0].left;
    // Steps over the left and right values as one row of integers: 2 for mono, which skips the
    // right side, and 1 for stereo.
    int step = 3 - dma.channels;
    for (int i = 0; i < frames * dma.channels; i++, p += step, index = (index + 1) & mask) {
        // Clamped to 16 bits first; 8-bit output then keeps the high byte and adds 128, so silence
        // is 128 and -32768 becomes 0.
        int v = std::clamp(*p >> 8, -32768, 32767);
        if (dma.samplebits == 16)
            reinterpret_cast<int16_t*>(dma.buffer)[index] = static_cast<int16_t>(v);
        else
            dma.buffer[index] = static_cast<uint8_t>((v >> 8) + 128);
    }
}

// Sound loading: turns a registered sound into sample data at the output rate. Classic WAVs
// (mono 8/16-bit PCM up to 44100 Hz) are stepped to the rate as they always were; everything
// else (stereo, 24/32-bit, float, high rates, Ogg Vorbis) is converted to 16-bit through a
// windowed-sinc resampler. An Ogg beside a WAV of the same name replaces it unless the WAV
// comes from a game folder searched earlier. Also the pitched copies the start path asks for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "client/sound/snd_local.h"
#include "common/files.h"
#include "shared/byteorder.h"

namespace {
// A whole file from the game folders, released with the owner.
struct game_file_t {
    // The member initializers run before this body, so when the read leaves the pointer unset,
    // data is still null; callers test data rather than length.
    explicit game_file_t(const char* path) { length = FS_ReadWhole(path, reinterpret_cast<void**>(&data)); }
    ~game_file_t()
    {
        // The buffer goes back through Z_Free, unlike the sample blocks below, which come from
        // malloc or calloc and are released with std::free.
        if (data) Z_Free(data);
    }
    // A copy would hold the same pointer, and the two destructors would release the buffer twice.
    game_file_t(const game_file_t&) = delete;
    game_file_t& operator=(const game_file_t&) = delete;
    uint8_t* data = nullptr;
    int length = -1;
};

bool EndsWithNoCase(const char* text, const char* tail)
{
    // The length test comes first because text + n - m would point before the text when the tail
    // is longer.
    size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && Com_CompareNoCase(text + n - m, tail) == 0;
}

// Applies to the legacy stepper alone: a non-zero s_loadas8bit stores 16-bit input as 8-bit.
// Sounds that go through S_StoreFloatSamples are stored as 16-bit whatever the cvar says.
int OutputWidth(int inwidth) { return s_loadas8bit && s_loadas8bit->value != 0 ? 1 : inwidth; }

// Output frames of a resampling, or -1 when they would exceed the frame limit.
long long ResampledFrames(long long frames, int inrate, int outrate)
{
    // The product is taken in 64 bits, and the quotient is cut down: 1000 frames from 22050 to
    // 44100 Hz give 2000. Input so short that it rounds to 0 still yields one frame.
    long long out = frames * outrate / inrate;
    return out > SND_MAX_FRAMES ? -1 : std::max(1LL, out);
}

// Every WAV sample as a float in -1..1.
float* WavToFloats(const uint8_t* bytes, const wav_info_t& info)
{
    // Counts single samples, not frames, so stereo data is converted in its interleaved order.
    long long count = static_cast<long long>(info.frames) * info.channels;
    float* out = static_cast<float*>(std::malloc(count * sizeof(float)));
    if (!out) return nullptr;
    const uint8_t* p = bytes + info.data_offset;
    int bytes_per = info.bits / 8;
    for (long long i = 0; i < count; i++, p += bytes_per) {
        float v;
        // IEEE float data is taken unscaled, with NaN and infinity turned into silence. Finite
        // values beyond full scale pass through here and are limited later by FloatToSample.
        if (info.format == 3) {
            v = LE_ReadFloat(p);
            if (!std::isfinite(v)) v = 0;
        } else if (info.bits == 8) {
            // 8-bit WAV data is unsigned with silence at 128, so byte 0 becomes -1 and byte 255
            // about 0.992.
            v = (p[0] - 128) / 128.0f;
        } else if (info.bits == 16) {
            v = LE_ReadS16(p) / 32768.0f;
        } else if (info.bits == 24) {
            // The three bytes fill the top of a 32-bit word, so the shift back down by 8 extends
            // the sign: bytes FF FF FF give 0xFFFFFF00, then -1.
            int32_t s = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) >> 8;
            v = s / 8388608.0f;
        } else {
            v = static_cast<float>(LE_ReadS32(p) / 2147483648.0);
        }
        out[i] = v;
    }
    return out;
}

int16_t FloatToSample(float v)
{
    // Rounds to the nearest step and clamps before the cast, since a value outside 16 bits would
    // not survive it: 1.0 scales to 32768 and is held at 32767.
    double s = std::floor(static_cast<double>(v) * 32768 + 0.5);
    return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}
}  // namespace

sfx_samples_t* S_AllocSamples(int frames, int channels, int width)
{
    // Header and samples share one block, so a single std::free releases both. The size is
    // computed in size_t, and calloc leaves the samples silent until they are written.
    size_t bytes = sizeof(sfx_samples_t) + static_cast<size_t>(frames) * channels * width;
    auto* sc = static_cast<sfx_samples_t*>(std::calloc(1, bytes));
    if (!sc) return nullptr;
    sc->length = frames;
    sc->loop_start = -1;
    sc->rate = dma.speed;
    sc->width = width;
    sc->stereo = channels - 1;
    return sc;
}

// Takes a copy built by S_MakePitchedMono or S_MakePitchedStereo, which owns its sample block and
// was made with new. The set pointer was copied from the source entry, so it is left alone.
void S_FreeSfxCopy(sfx_t* copy)
{
    std::free(copy->samples);
    delete copy;
}

sfx_samples_t* S_PrepareSfx(sfx_t* sfx)
{
    sfx_samples_t* sc;
    // The load is timed only when it may really read a file: samples not yet present, not a '*'
    // name, and tracing switched on through the hooks. Both hooks are optional and are tested
    // before use.
    if (!sfx->samples && sfx->name[0] != '*' && snd_hooks.lag_tracing && snd_hooks.lag_tracing() && snd_hooks.lag_event) {
        const unsigned start = Sys_ClockMs();
        sc = S_LoadSfxData(sfx);
        snd_hooks.lag_event("sound", sfx->name, static_cast<float>(Sys_ClockMs() - start));
    } else {
        sc = S_LoadSfxData(sfx);
    }
    // The set is looked up only once the sound's own data is there, and not again after set_tried
    // is set.
    if (sc && !sfx->set_tried) S_LoadSoundSet(sfx);
    return sc;
}

// Returns cached samples when there are some. Otherwise it tries an Ogg replacement, then the
// named file. A rejected file sets load_failed, which stops later calls early; a missing file
// leaves it clear, so the search is repeated.
sfx_samples_t* S_LoadSfxData(sfx_t* sfx)
{
    if (sfx->name[0] == '*') return nullptr;
    if (sfx->samples) return sfx->samples;
    if (sfx->load_failed) return nullptr;
    // The 8 extra bytes hold the "sound/" prefix, so a full 63-character name is not cut and the
    // length test below sees the true length.
    char path[S_NAME_CHARS + 8];
    // A leading '#' means the rest is a path from the game folders' root: "#players/a.wav" opens
    // players/a.wav, while "a.wav" opens sound/a.wav.
    if (sfx->name[0] == '#')
        std::snprintf(path, sizeof path, "%s", sfx->name + 1);
    else
        std::snprintf(path, sizeof path, "sound/%s", sfx->name);
    if (std::strlen(path) >= S_NAME_CHARS) {
        sfx->load_failed = 1;
        return nullptr;
    }
    // Null here does not mean failure: the replacement was absent, outranked or unusable, and the
    // named file is tried next.
    if (sfx_samples_t* sc = S_LoadSound(sfx, path)) return sc;

    game_file_t file(path);
    if (!file.data) return nullptr;   // missing: may appear later (a download)
    if (EndsWithNoCase(path, ".ogg")) {
        float* samples = nullptr;
        int frames, channels, rate;
        if (const char* reason = OGG_DecodeAll(file.data, file.length, &samples, &frames, &channels, &rate)) {
            Com_PrintMessage("%s: rejected: %s\n", path, reason);
        } else {
            // An Ogg named directly has no WAV beside it to supply a loop point, so it is stored
            // without one.
            sfx->samples = S_StoreFloatSamples(sfx, sfx->name, samples, frames, channels, rate, -1);
            std::free(samples);
        }
        // Covers both outcomes: a rejected stream and a failed store each leave samples null.
        sfx->load_failed = sfx->samples ? 0 : 1;
        return sfx->samples;
    }
    wav_info_t info;
    if (const char* reason = WAV_ParseHeader(file.data, file.length, &info)) {
        Com_PrintMessage("%s: rejected: %s\n", path, reason);
        sfx->load_failed = 1;
        return nullptr;
    }
    if (info.legacy) {
        int width = info.bits / 8;
        // Input frames consumed per output frame: 44100 Hz data at a 22050 Hz output gives 2, so
        // 1000 frames become 500. S_ResampleLegacy repeats this calculation and must reach the
        // same count, as the block is sized from it.
        double step = static_cast<double>(info.rate) / dma.speed;
        long long out_frames = static_cast<long long>(info.frames / step);
        if (out_frames > SND_MAX_FRAMES || out_frames < 1) {
            Com_PrintMessage("%s: rejected: %lld sample frames at the output rate: more than %i\n", path, out_frames,
                             SND_MAX_FRAMES);
            sfx->load_failed = 1;
            return nullptr;
        }
        // Sized for the input width; the stepper may store 8-bit from 16-bit input but never the
        // reverse, so the block is large enough.
        sfx_samples_t* sc = S_AllocSamples(static_cast<int>(out_frames), 1, width);
        if (!sc) {
            sfx->load_failed = 1;
            return nullptr;
        }
        // S_ResampleLegacy expects length and loop_start in input frames and rewrites both in
        // output frames. It also finds the block through sfx->samples, so these assignments must
        // come before the call.
        sc->length = info.frames;
        sc->loop_start = info.loop_start;
        sfx->samples = sc;
        S_ResampleLegacy(sfx, info.rate, width, file.data + info.data_offset);
        return sfx->samples;
    }
    float* samples = WavToFloats(file.data, info);
    if (samples) sfx->samples = S_StoreFloatSamples(sfx, sfx->name, samples, info.frames, info.channels, info.rate,
                                                    info.loop_start);
    // Samples is null when the conversion ran out of memory; free accepts that, and the sound is
    // then marked as failed.
    std::free(samples);
    sfx->load_failed = sfx->samples ? 0 : 1;
    return sfx->samples;
}

// Tries the Ogg of the same name in place of a WAV. Each failure returns null without setting
// load_failed, which leaves the caller free to load the WAV.
sfx_samples_t* S_LoadSound(sfx_t* sfx, const char* path)
{
    size_t length = std::strlen(path);
    if (length >= S_NAME_CHARS || !EndsWithNoCase(path, ".wav")) return nullptr;
    char ogg[S_NAME_CHARS];
    // Drops the four characters of ".wav" and adds four, so the new name fits wherever the old one
    // did: sound/a.wav becomes sound/a.ogg.
    std::snprintf(ogg, sizeof ogg, "%.*s.ogg", static_cast<int>(length - 4), path);
    int32_t ogg_source = FS_FileSource(ogg);
    if (ogg_source < 0) return nullptr;
    int32_t wav_source = FS_FileSource(path);
    // The larger source number wins. On a tie the Ogg is used, and so it is when there is no WAV
    // at all.
    if (wav_source >= 0 && wav_source > ogg_source) {
        Com_PrintDebug("S_LoadSound: %s ignored, %s comes from a higher-priority game directory\n", ogg, path);
        return nullptr;
    }
    game_file_t file(ogg);
    if (!file.data) return nullptr;
    float* samples = nullptr;
    int frames, channels, rate;
    if (const char* reason = OGG_DecodeAll(file.data, file.length, &samples, &frames, &channels, &rate)) {
        Com_PrintMessage("%s: rejected: %s; %s is used\n", ogg, reason, wav_source >= 0 ? path : "no sound");
        return nullptr;
    }
    // The loop point is taken from the WAV's header and scaled to the Ogg's rate: frame 11025 at
    // 22050 Hz becomes 22050 at 44100 Hz.
    int loop = -1;
    if (wav_source >= 0) {
        game_file_t wav(path);
        wav_info_t info;
        if (wav.data && !WAV_ParseHeader(wav.data, wav.length, &info) && info.loop_start >= 0)
            loop = static_cast<int>(info.loop_start * static_cast<double>(rate) / info.rate);
    }
    // An Ogg that ends before the WAV's loop point plays without looping.
    if (loop >= frames) loop = -1;
    sfx->samples = S_StoreFloatSamples(sfx, sfx->name, samples, frames, channels, rate, loop);
    std::free(samples);
    if (sfx->samples) Com_PrintDebug("S_LoadSound: %s replaces %s\n", ogg, path);
    return sfx->samples;
}

sfx_samples_t* S_StoreFloatSamples(sfx_t*, const char* name, const float* samples, int frames, int channels, int rate,
                                   int loop_start)
{
    // Refuses what the resampler and the sample header cannot represent, including an output rate
    // that has not been set.
    if (frames <= 0 || (channels != 1 && channels != 2) || rate <= 0 || dma.speed <= 0) return nullptr;
    float* resampled = nullptr;
    if (rate != dma.speed) {
        int out = RS_Resample(samples, frames, channels, rate, dma.speed, &resampled);
        if (!out) return nullptr;
        // The loop point moves with the rate and is held to the last output frame, since rounding
        // could otherwise put it past the end.
        if (loop_start >= 0)
            loop_start = std::min(static_cast<int>(static_cast<double>(dma.speed) * loop_start / rate), out - 1);
        frames = out;
        // Only the local pointer changes; the caller still owns and frees its input, while the
        // resampled block is freed below.
        samples = resampled;
    }
    sfx_samples_t* sc = S_AllocSamples(frames, channels, 2);
    if (sc) {
        sc->loop_start = loop_start;
        int16_t* out = reinterpret_cast<int16_t*>(sc->data());
        for (long long i = 0; i < static_cast<long long>(frames) * channels; i++) out[i] = FloatToSample(samples[i]);
        if (channels == 2) Com_PrintDebug("%s: stereo; positional playback mixes it down to mono\n", name);
    }
    std::free(resampled);
    return sc;
}

// Steps through the input by nearest earlier frame, with no filtering. On entry sfx->samples
// carries length and loop_start in input frames; on return both count output frames. 8-bit input
// must be unsigned, as in a WAV.
void S_ResampleLegacy(sfx_t* sfx, int inrate, int inwidth, const uint8_t* data)
{
    sfx_samples_t* sc = sfx->samples;
    int inframes = sc->length;
    double step = static_cast<double>(inrate) / dma.speed;
    int outcount = static_cast<int>(inframes / step);
    sc->length = outcount;
    if (sc->loop_start != -1) sc->loop_start = static_cast<int>(sc->loop_start / step);
    sc->rate = dma.speed;
    sc->width = OutputWidth(inwidth);
    sc->stereo = 0;
    // With equal rates and 8-bit on both sides, only the sign convention changes: 128 becomes 0
    // and 255 becomes 127.
    if (step == 1 && inwidth == 1 && sc->width == 1) {
        for (int i = 0; i < outcount; i++) reinterpret_cast<int8_t*>(sc->data())[i] = static_cast<int8_t>(data[i] - 128);
        return;
    }
    // The step in 1/256 frames: 11025 to 44100 Hz gives 64, so each input frame is used four
    // times.
    int fracstep = static_cast<int>(step * 256);
    unsigned samplefrac = 0;
    for (int i = 0; i < outcount; i++) {
        int src = static_cast<int>(samplefrac >> 8);
        samplefrac += fracstep;
        if (src >= inframes) src = inframes - 1;   // never past the data
        // Both widths are brought to the 16-bit range first, so 8-bit 255 becomes 32512; storing
        // as 8-bit then keeps the high byte, 127.
        int sample = inwidth == 2 ? LE_ReadS16(data + src * 2) : (data[src] - 128) * 256;
        if (sc->width == 2)
            LE_WriteU16(sc->data() + i * 2, static_cast<uint16_t>(sample));
        else
            reinterpret_cast<int8_t*>(sc->data())[i] = static_cast<int8_t>(sample >> 8);
    }
}

sfx_t* S_MakePitchedMono(sfx_t* source, float pitch)
{
    const sfx_samples_t* src = source->samples;
    // The data is treated as if recorded at this rate: pitch 1.5 at 44100 gives 66150, a step of
    // 1.5 and a sound two thirds as long.
    int inrate = static_cast<int>(dma.speed * pitch);
    if (inrate <= 0 || !src) return nullptr;   // a rate that would divide to nothing
    double step = static_cast<double>(inrate) / dma.speed;
    long long out = static_cast<long long>(src->length / step);
    if (out < 1 || out > SND_MAX_FRAMES) return nullptr;
    // Copies the whole table entry, whose samples pointer still names the source's block until the
    // next line replaces it.
    auto* copy = new sfx_t(*source);
    copy->samples = S_AllocSamples(static_cast<int>(std::max<long long>(out, src->length)), 1, 2);
    if (!copy->samples) {
        delete copy;
        return nullptr;
    }
    // Length and loop point are handed over in source frames, as S_ResampleLegacy expects; it
    // converts both.
    copy->samples->length = src->length;
    copy->samples->loop_start = src->loop_start;
    copy->pitch = pitch;
    // The data is already at the output rate; its width stays.
    std::vector<uint8_t> bytes(src->data(), src->data() + static_cast<size_t>(src->length) * src->width);
    if (src->width == 1)
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(b + 128);   // the stepper reads unsigned 8-bit
    S_ResampleLegacy(copy, inrate, src->width, bytes.data());
    return copy;
}

// Needs a source whose stereo samples are loaded, because they are read as 16-bit left/right
// pairs. Unlike the mono version it filters through RS_Resample.
sfx_t* S_MakePitchedStereo(sfx_t* source, float pitch)
{
    const sfx_samples_t* src = source->samples;
    int inrate = static_cast<int>(src->rate * pitch + 0.5f);
    if (inrate <= 0) return nullptr;
    std::vector<float> in(static_cast<size_t>(src->length) * 2);
    const int16_t* s = reinterpret_cast<const int16_t*>(src->data());
    for (size_t i = 0; i < in.size(); i++) in[i] = s[i] / 32768.0f;
    float* out = nullptr;
    int frames = RS_Resample(in.data(), src->length, 2, inrate, dma.speed, &out);
    if (!frames) return nullptr;
    auto* copy = new sfx_t(*source);
    copy->samples = S_AllocSamples(frames, 2, 2);
    if (!copy->samples) {
        std::free(out);
        delete copy;
        return nullptr;
    }
    // A higher pitch shortens the sound, so the loop point is divided: at pitch 2, frame 1000
    // moves to 500. Without a loop the -1 from S_AllocSamples stays.
    if (src->loop_start >= 0) copy->samples->loop_start = std::min(static_cast<int>(src->loop_start / pitch), frames - 1);
    int16_t* d = reinterpret_cast<int16_t*>(copy->samples->data());
    for (int i = 0; i < frames * 2; i++) d[i] = FloatToSample(out[i]);
    std::free(out);
    copy->pitch = pitch;
    return copy;
}

// ---------------------------------------------------------------------------------------
// The windowed-sinc resampler

bool RS_Init(snd_resampler_t* rs, int channels, int inrate, int outrate)
{
    *rs = {};
    // The record has been cleared by now, so RS_Free works even on a resampler refused here.
    if (channels < 1 || channels > 2 || inrate <= 0 || outrate <= 0) return false;
    rs->channels = channels;
    rs->inrate = inrate;
    rs->outrate = outrate;
    rs->step = static_cast<double>(inrate) / outrate;
    // Equal rates need no filter: the table stays null and the buffer serves as a plain queue.
    if (inrate == outrate) {
        rs->passthrough = true;
    } else {
        // When the rate goes down, the cut-off falls and the filter widens in proportion: 44100 to
        // 22050 gives e 0.5, f 0.225 and a half-width of 32. Going up, they stay at 0.45 and 16.
        double e = std::min(1.0, static_cast<double>(outrate) / inrate);
        double f = 0.45 * e;   // cut-off in cycles per input frame
        rs->halfwidth = static_cast<int>(std::ceil(16 / e));
        // One half of the symmetric filter, 256 entries per input frame. The two extra entries let
        // RS_Pull read entry i + 1 when i is halfwidth * 256.
        int entries = rs->halfwidth * 256 + 2;
        rs->table = static_cast<float*>(std::malloc(entries * sizeof(float)));
        if (!rs->table) return false;
        const double pi = std::numbers::pi;
        for (int i = 0; i < entries; i++) {
            double x = i / 256.0;
            if (x >= rs->halfwidth) {
                rs->table[i] = 0;
                continue;
            }
            // At the centre the quotient would be 0/0; its limit is 1.
            double sinc = x == 0 ? 1 : std::sin(2 * f * pi * x) / (2 * f * pi * x);
            // A Blackman window: 1 at the centre (0.42 + 0.5 + 0.08) and 0 at the half-width (0.42
            // - 0.5 + 0.08), so the cut filter ends smoothly.
            double window = 0.42 + 0.5 * std::cos(pi * x / rs->halfwidth) + 0.08 * std::cos(2 * pi * x / rs->halfwidth);
            rs->table[i] = static_cast<float>(window * 2 * f * sinc);
        }
    }
    rs->capacity = std::max(4096, rs->halfwidth * 2);
    rs->buffer = static_cast<float*>(std::calloc(static_cast<size_t>(rs->capacity) * channels, sizeof(float)));
    if (!rs->buffer) {
        RS_Free(rs);
        return false;
    }
    if (!rs->passthrough) {
        // The zeroed buffer already holds these frames. With base at -halfwidth, the first pushed
        // frame gets input index 0, where position starts.
        rs->held = rs->halfwidth;   // N zero frames lead in
        rs->base = -rs->halfwidth;
    }
    return true;
}

void RS_Free(snd_resampler_t* rs)
{
    std::free(rs->table);
    std::free(rs->buffer);
    rs->table = rs->buffer = nullptr;
}

// Appends input, or silence when frames is null. It returns false when the buffer cannot grow,
// leaving the frames already held in place.
bool RS_Push(snd_resampler_t* rs, const float* frames, int count)
{
    int ch = rs->channels;
    if (!rs->passthrough) {
        // Frames no output reaches any more leave the front.
        long long keep_from = static_cast<long long>(std::floor(rs->position)) - rs->halfwidth;
        // RS_Pull reads back no further than floor(position) - halfwidth + 1, so older frames can
        // go. The clamp keeps the drop within what is held.
        long long drop = std::clamp<long long>(keep_from - rs->base, 0, rs->held);
        if (drop > 0) {
            std::memmove(rs->buffer, rs->buffer + drop * ch, (rs->held - drop) * ch * sizeof(float));
            rs->held -= static_cast<int>(drop);
            rs->base += drop;
        }
    }
    long long need = static_cast<long long>(rs->held) + count;
    if (need > rs->capacity) {
        // Doubling keeps repeated small pushes from reallocating each time, and the limit keeps
        // the capacity within an int.
        long long grown = need * 2;
        if (grown > 2LL * SND_MAX_FRAMES + 65536) return false;
        // Realloc's result goes to a separate pointer, because on failure the old buffer is still
        // valid and must still be freed by RS_Free.
        auto* bigger = static_cast<float*>(std::realloc(rs->buffer, grown * ch * sizeof(float)));
        if (!bigger) return false;
        rs->buffer = bigger;
        rs->capacity = static_cast<int>(grown);
    }
    if (frames)
        std::memcpy(rs->buffer + static_cast<size_t>(rs->held) * ch, frames, static_cast<size_t>(count) * ch * sizeof(float));
    else
        std::memset(rs->buffer + static_cast<size_t>(rs->held) * ch, 0, static_cast<size_t>(count) * ch * sizeof(float));
    rs->held += count;
    return true;
}

// Writes at most count frames and returns how many; fewer means more input must be pushed first.
// When filtering, used frames stay in the buffer until the next RS_Push drops them.
int RS_Pull(snd_resampler_t* rs, float* out, int count)
{
    int ch = rs->channels;
    if (rs->passthrough) {
        int n = std::min(count, rs->held);
        std::memcpy(out, rs->buffer, static_cast<size_t>(n) * ch * sizeof(float));
        std::memmove(rs->buffer, rs->buffer + static_cast<size_t>(n) * ch, static_cast<size_t>(rs->held - n) * ch * sizeof(float));
        rs->held -= n;
        rs->base += n;
        return n;
    }
    int n = rs->halfwidth;
    // An output at position t reads input up to floor(t) + n, so t must lie below this value for
    // all of it to be held.
    double last_usable = static_cast<double>(rs->base + rs->held - n);
    if (last_usable <= rs->position) return 0;
    // Counts the positions strictly below last_usable: with 100 usable, position 99 and step 0.5,
    // the outputs at 99 and 99.5 are made, and the one at 100 waits.
    int produce = static_cast<int>(std::min<double>(count, std::ceil((last_usable - rs->position) / rs->step)));
    for (int o = 0; o < produce; o++) {
        double t = rs->position;
        long long c = static_cast<long long>(std::floor(t));
        float acc[2] = {0, 0};
        // Weighs the 2n input frames around t, n on each side.
        for (long long k = c - n + 1; k <= c + n; k++) {
            long long idx = k - rs->base;
            if (idx < 0 || idx >= rs->held) continue;
            double d = std::fabs(t - k) * 256;
            int i = static_cast<int>(d);
            if (i >= n * 256 + 1) continue;
            // The weight is interpolated between neighbouring table entries, so t need not fall on
            // a 1/256 step.
            float frac = static_cast<float>(d - i);
            float w = rs->table[i] + (rs->table[i + 1] - rs->table[i]) * frac;
            for (int c2 = 0; c2 < ch; c2++) acc[c2] += rs->buffer[idx * ch + c2] * w;
        }
        for (int c2 = 0; c2 < ch; c2++) out[o * ch + c2] = acc[c2];
        rs->position += rs->step;
    }
    return produce;
}

int RS_Resample(const float* in, int frames, int channels, int inrate, int outrate, float** out)
{
    *out = nullptr;
    if (frames <= 0 || inrate <= 0 || outrate <= 0) return 0;
    long long count = ResampledFrames(frames, inrate, outrate);
    if (count < 0) return 0;
    float* result = static_cast<float*>(std::calloc(static_cast<size_t>(count) * channels, sizeof(float)));
    if (!result) return 0;
    snd_resampler_t rs;
    // The silence pushed after the input gives the last outputs their right-hand neighbours;
    // without it RS_Pull would stop about halfwidth frames early. A failed step skips the rest.
    bool ok = RS_Init(&rs, channels, inrate, outrate) && RS_Push(&rs, in, frames) &&
              (rs.passthrough || RS_Push(&rs, nullptr, rs.halfwidth + 1));
    if (ok) RS_Pull(&rs, result, static_cast<int>(count));
    // Runs on failure too; RS_Init leaves both pointers either null or owned.
    RS_Free(&rs);
    if (!ok) {
        std::free(result);
        return 0;
    }
    *out = result;
    // From here the caller owns the block and releases it with std::free.
    return static_cast<int>(count);
}

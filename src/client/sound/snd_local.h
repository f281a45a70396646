// The sound core's own records and the calls between its files: the sound table (sfx_t) and
// its sample data, the 32 channels, the pending starts, the output format, the clocks, and
// the mixer, loader, decoder and output entry points. Only the sound files (and their tests)
// include this.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "client/sound/sound.h"
#include "common/common.h"

constexpr int S_MAX_SFX = 16384;         // entries of the sound table
constexpr int S_MAX_CHANNELS = 32;
constexpr int S_MAX_PENDING = 128;       // pending start records
constexpr int S_PAINT_FRAMES = 2048;     // frames of one paint span
constexpr int S_RAW_FRAMES = 32768;      // frames of the raw-sample ring (power of two)
constexpr int S_NAME_CHARS = 64;         // sound names, terminator included
constexpr int S_PLAYER_CACHE = 512;      // per-player sound existence cache
constexpr uint32_t S_CLOCK_RESTART = 1u << 30;   // painted time at which the clocks restart

// Sample data of one sound: this header, then length x (stereo + 1) x width bytes.
struct sfx_samples_t {
    int32_t length;       // frames
    int32_t loop_start;   // -1 for none
    int32_t rate;         // always the output rate
    int32_t width;        // 1 (signed 8-bit) or 2 (signed 16-bit)
    int32_t stereo;       // 1: interleaved left/right, 16-bit only
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

struct sound_set_t;

struct sfx_t {
    char name[S_NAME_CHARS];
    int32_t registration_sequence;
    sfx_samples_t* samples;
    float pitch;          // 0 or 1 for a table entry; other values mark a private pitched copy
    int32_t load_failed;
    sound_set_t* set;
    int32_t set_tried;
    int32_t loopset_warned;
};

struct snd_channel_t {
    sfx_t* sfx;           // null: free
    int32_t leftvol, rightvol;   // 0..255 after placement
    int32_t end;          // painted time at which the sound ends
    int32_t pos;          // next sample frame to paint
    int32_t entnum;
    int32_t entchannel;
    float origin[3];
    float dist_mult;
    int32_t master_vol;
    int32_t fixed_origin;
    int32_t autosound;
};

struct snd_pending_t {
    snd_pending_t* prev;
    snd_pending_t* next;
    sfx_t* sfx;
    float volume;         // 0..255
    float attenuation;
    int32_t entnum, entchannel;
    int32_t fixed_origin;
    float origin[3];
    uint32_t begin;       // painted time at which the sound starts
    float pitch;
    int32_t event_tag;
};

// The output ring as the device presents it.
struct snd_output_t {
    int channels;
    int samples;          // single samples in the ring (a power of two)
    int submission_chunk;
    int samplepos;
    int samplebits;
    int speed;            // Hz
    uint8_t* buffer;      // set only between begin painting and submit
};

struct snd_paint_t {
    int32_t left, right;
};

// Core state (snd_main.cpp).
extern bool s_started;
extern snd_output_t dma;
extern int32_t s_paintedtime;
extern int32_t s_soundtime;
extern int32_t s_rawend;
extern snd_channel_t s_channels[S_MAX_CHANNELS];
extern snd_pending_t s_pending;        // sentinel of the list sorted by start time
extern snd_paint_t s_rawsamples[S_RAW_FRAMES];
extern float listener_origin[3], listener_forward[3], listener_right[3], listener_up[3];
extern snd_client_hooks_t snd_hooks;
extern cvar_t *s_volume, *s_loadas8bit, *s_khz, *s_mixahead, *s_show, *s_testsound, *s_primary, *s_reverb,
    *s_reverb_delay, *s_reverb_count, *s_reverb_volscale, *s_reverb_test, *s_capture, *s_models, *s_sets,
    *s_setenv, *s_wavonly, *s_focus;

int S_ListenerEntity();   // the player number + 1
void S_IssuePending(snd_pending_t* ps);
snd_channel_t* S_PickChannel(int entnum, int entchannel);
void S_Spatialize(const float origin[3], float master_vol, float dist_mult, int* left, int* right);
// Volumes of a channel or voice: the listener's own sounds at the master volume, others placed
// at their fixed origin or their entity's sound origin.
void S_PlaceSound(int entity, int fixed_origin, const float origin[3], int master, float dist_mult, int* left,
                  int* right);
uint32_t S_ComputeStartTime();
snd_pending_t* S_TakePendingSound();
void S_LinkPending(snd_pending_t* ps);
// Removes the pending starts an animation event queued with this tag (0 removes nothing).
int S_CancelTaggedStarts(int tag);
void S_FreeChannelCopy(snd_channel_t* ch);   // frees a pitched copy the channel plays
// Marks sound started over an output the caller has filled (the device, or a test's memory).
void S_Activate();
void S_ClearChannels();
void S_ResetDeviceClock();   // the device position starts again from 0 (snd_update.cpp)

// The sound table as a whole (snd_main.cpp).
int S_SfxCount();
sfx_t* S_SfxAt(int index);
void S_StampSfx(sfx_t* sfx);   // named in the current registration

// Sound sets (snd_sets.cpp): loading a sound's set when its data first loads, and releasing all.
void S_LoadSoundSet(sfx_t* sfx);
void S_FreeSoundSets();
int S_SoundSource(const char* name);   // -1: neither sound/NAME nor its .ogg replacement exists
extern int s_env_sets;                  // loaded sets that ask for indoor or outdoor

// Sound-set scheduling and voices (snd_voices.cpp).
void S_StartDueLayers(int32_t now);              // layer starts whose time has come become voices
int32_t S_LayerCutBefore(int32_t end);           // span end cut at a layer start that takes over a channel
void S_PaintVoices(int32_t end);                 // paints the voices from the painted time up to end
void S_UpdateVoices();
void S_CutVoices(int entity, int entchannel, int except_start);
void S_ResetSetRuntime();
int S_CancelTaggedLayers(int tag);
int S_TestOutdoor(const float point[3], bool world_only);   // 1 indoor, 2 outdoor
// What a playing voice is doing (voice slot order), for tests.
struct snd_voice_view_t {
    const sfx_t* sfx;
    int32_t entity, entchannel;
    int32_t gain, target_gain;   // 16.16
    int32_t fade_total, fade_left;
    int32_t end;
    float pitch;
};
int S_VoiceViews(snd_voice_view_t* out, int max);
void S_SetList_f();
void S_SetPlay_f();

// Ogg music (snd_music.cpp).
bool Music_TrackPath(int track, char* out, int size);   // false: no file for the track
bool Music_OpenTrack(const char* path, int track);
void Music_CloseTrack();
void Music_Update(int32_t endtime);   // decodes into the raw ring up to endtime
bool Music_RunCommand(const char* sub, const char* arg);   // false: not handled
int Music_CurrentTrack();   // 0 when none is open

// Output capture (snd_capture.cpp).
extern bool s_capturing;
void S_CaptureCheck();                      // starts or stops a capture when s_capture changed
bool S_CaptureClock(int32_t* soundtime);    // while capturing: advances the clock by the frame time
void S_CaptureSpan(int frames);             // the paint buffer's first frames, before the transfer
void S_CaptureClose();
void S_CaptureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Mixer (snd_mix.cpp).
extern snd_paint_t paintbuffer[S_PAINT_FRAMES];
extern int32_t s_volume_table[32][256];   // 8-bit set voices: row r holds value x (int)(r x 2048 x s_volume)
extern int s_master_vol;                  // (int)(s_volume x 256) for the span being painted
// Adds to a paint value, held at the 32-bit limits instead of wrapping.
inline void S_AddSaturated(int32_t& acc, int64_t v)
{
    int64_t sum = acc + v;
    acc = static_cast<int32_t>(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
}
void S_BuildVolumeTable();
void S_PaintUpTo(int32_t endtime);
void S_PaintMono8(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset);
void S_PaintMono16(snd_channel_t* ch, const sfx_samples_t* sc, int count, int offset);
void S_TransferPaint(int32_t endtime);
// Frames of echo after the channel's end (0 when the echo does not apply to it).
int S_EchoTail(const snd_channel_t* ch);

// Output (snd_out_sdl.cpp).
bool SndOut_Init();           // opens the device and fills dma
void SndOut_Shutdown();
void SndOut_BeginPainting();  // locks the ring and sets dma.buffer
void SndOut_Submit();         // unlocks it
int SndOut_DevicePosition();  // bytes the device has played, modulo the ring
int SndOut_RateForKhz(float khz);
void SndOut_SetPaused(bool paused);   // a paused device plays nothing and its position stays
// An output without device: a ring in memory that SndOut_PlayMemory plays (copying the frames
// it passes when out is not null). Used where no device may be opened.
void SndOut_InitMemory(int rate);
void SndOut_PlayMemory(int frames, int16_t* out);

// Loading and resampling (snd_load.cpp).
sfx_samples_t* S_PrepareSfx(sfx_t* sfx);
sfx_samples_t* S_LoadSfxData(sfx_t* sfx);
sfx_samples_t* S_LoadSound(sfx_t* sfx, const char* path);
sfx_samples_t* S_StoreFloatSamples(sfx_t* sfx, const char* name, const float* samples, int frames, int channels,
                                   int rate, int loop_start);
void S_ResampleLegacy(sfx_t* sfx, int inrate, int inwidth, const uint8_t* data);
sfx_t* S_MakePitchedMono(sfx_t* source, float pitch);
sfx_t* S_MakePitchedStereo(sfx_t* source, float pitch);
sfx_samples_t* S_AllocSamples(int frames, int channels, int width);
void S_FreeSfxCopy(sfx_t* copy);

// The windowed-sinc resampler.
struct snd_resampler_t {
    int channels;
    int inrate, outrate;
    double step;
    int halfwidth;
    bool passthrough;
    float* table;
    float* buffer;
    int capacity;         // frames the buffer holds room for
    int held;
    long long base;       // input index of the first held frame
    double position;      // in input frames
};
bool RS_Init(snd_resampler_t* rs, int channels, int inrate, int outrate);
void RS_Free(snd_resampler_t* rs);
bool RS_Push(snd_resampler_t* rs, const float* frames, int count);
int RS_Pull(snd_resampler_t* rs, float* out, int count);
// Whole-buffer resampling; returns the output frame count (0 on failure) and a malloc'd block.
int RS_Resample(const float* in, int frames, int channels, int inrate, int outrate, float** out);

struct snd_vorbis_t;

// WAV and Ogg Vorbis decoding (snd_codec.cpp); each returns null or a reason.
constexpr int SND_MIN_RATE = 1000;
constexpr int SND_MAX_RATE = 192000;
constexpr int SND_MAX_FRAMES = 0x4000000;
struct wav_info_t {
    int format;       // 1 PCM, 3 IEEE float
    int channels;
    int rate;
    int bits;
    int frames;
    int loop_start;   // -1 for none
    int data_offset;
    int legacy;       // plain PCM tag, mono, 8 or 16 bits, at most 44100 Hz
};
const char* WAV_ParseHeader(const uint8_t* bytes, int size, wav_info_t* info);
const char* WAV_CodecName(int tag);
// Frames the classic chunk reader finds for a legacy WAV (loop end from a mark, else the data).
int WAV_LegacyFrames(const uint8_t* bytes, int size, int width);
const char* OGG_CheckPages(const uint8_t* bytes, int size);
// Opens a checked stream for decoding piece by piece: handle, channels, rate and frames.
const char* OGG_Open(const uint8_t* bytes, int size, snd_vorbis_t** handle, int* channels, int* rate, int* frames);
const char* OGG_DecodeAll(const uint8_t* bytes, int size, float** samples, int* frames, int* channels, int* rate);
const char* OGG_ErrorText(int code);
uint32_t OGG_Crc(const uint8_t* bytes, size_t size);

// The Vorbis decoder (Debian's stb_vorbis, compiled in snd_vorbis.cpp only).
snd_vorbis_t* Vorbis_OpenMemory(const uint8_t* bytes, int size, int* error);
void Vorbis_Info(snd_vorbis_t* v, int* channels, unsigned* rate);
unsigned Vorbis_LengthFrames(snd_vorbis_t* v);
int Vorbis_DecodeFloats(snd_vorbis_t* v, int channels, float* out, int floats);   // frames decoded
int Vorbis_TakeError(snd_vorbis_t* v);   // the last error, cleared
bool Vorbis_Rewind(snd_vorbis_t* v);      // back to the first sample frame
void Vorbis_Close(snd_vorbis_t* v);

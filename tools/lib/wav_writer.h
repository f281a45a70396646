// Writes WAV sounds: PCM (8, 16, 24 or 32 bit), IEEE float and the extensible form, mono or
// stereo, with an optional loop point (a cue chunk and its LIST mark), plus the RIFF chunk
// builders that tests use to make odd files, and the sample game's generated sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

struct tool_wav_t {
    int rate = 22050;
    int channels = 1;
    int bits = 16;               // 8, 16, 24 or 32
    bool floating = false;       // 32-bit IEEE float (format 3)
    bool extensible = false;     // WAVE_FORMAT_EXTENSIBLE with the standard sub-format
    int valid_bits = 0;          // extensible only; 0: the sample size
    int loop_start = -1;         // frame of a cue point, -1 for none
    int loop_length = 0;         // a LIST mark of this many frames after the cue (0: none)
    std::vector<float> samples;  // interleaved, -1..1
};

// One chunk: identifier, 32-bit length and the bytes, padded to an even length.
std::vector<uint8_t> Tool_RiffChunk(const char id[4], const std::vector<uint8_t>& bytes);
// "RIFF" <size> "WAVE" and the chunks as given.
std::vector<uint8_t> Tool_RiffWave(const std::vector<std::vector<uint8_t>>& chunks);
// The fmt chunk's bytes (without its header) for a sound.
std::vector<uint8_t> Tool_WavFormat(const tool_wav_t& wav);
// The data chunk's bytes for a sound (samples clamped, rounded to the sample size).
std::vector<uint8_t> Tool_WavData(const tool_wav_t& wav);
// A whole WAV file: fmt, data and, with a loop, cue and LIST.
std::vector<uint8_t> Tool_EncodeWav(const tool_wav_t& wav);

// A sound made of a tone: frequency in Hz falling to end_hz, seconds long, fading out, with
// noise mixed in (0..1); deterministic.
std::vector<float> Tool_ToneSamples(int rate, float seconds, float hz, float end_hz, float noise);

// The sample game's sounds under the paths the game, the client and the menus use (pickups,
// weapons, doors, plats, switches, world effects, both figures' voices, the nine surfaces'
// steps and landings, menu sounds), each a short generated 22050 Hz mono 16-bit WAV of its own
// pitch, noise and loudness, and the pistol shots' sound set.
std::vector<pak_file_t> Tool_SampleSoundFiles();

// A spoken line's stand-in at a voice's pitch (Hz): a syllable of falling tone for every word
// of the text, longer for longer words, a rise on a question's last; deterministic.
std::vector<float> Tool_SpokenSamples(int rate, const std::string& text, float pitch);

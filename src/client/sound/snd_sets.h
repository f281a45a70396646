// Sound sets: a text file "sound/NAME.props" that replaces a sound's single file by up to 8
// layers, each playing one of up to 16 files with random volume and pitch, delays, distance
// fades and filters. The file is outside input: every count and token is bounded, and a file
// with any error is rejected whole.
#pragma once

#include <cstdarg>
#include <cstdint>

struct sfx_t;

constexpr int SS_MAX_LAYERS = 8;
constexpr int SS_MAX_FILES = 16;
constexpr int SS_MAX_MESSAGES = 32;
constexpr int SS_MAX_BYTES = 65536;
constexpr int SS_MAX_LINES = 256;
constexpr int SS_LINE_CHARS = 511;
constexpr int SS_NAME_CHARS = 64;    // sound names, terminator included
constexpr int SS_LAYER_CHARS = 32;   // layer names, terminator included

// Key bits, in the order keys are looked up.
enum : uint32_t {
    SS_KEY_USE = 1, SS_KEY_VARIATION = 2, SS_KEY_FILES = 4, SS_KEY_PICK = 8, SS_KEY_VOLUME = 16, SS_KEY_PITCH = 32,
    SS_KEY_LISTENER = 64, SS_KEY_CHANNEL = 128, SS_KEY_VOICES = 256, SS_KEY_CUT_FADE = 512, SS_KEY_DELAY = 1024,
    SS_KEY_FADE_IN = 2048, SS_KEY_FADE_OUT = 4096, SS_KEY_ENVIRONMENT = 8192, SS_LAYER_DECLARED = 0x4000,
};
enum { SS_SHUFFLE, SS_RANDOM, SS_SEQUENCE };
enum { SS_PICK_TOGETHER, SS_PICK_OWN };
enum { SS_LISTENER_ANY, SS_LISTENER_OWN, SS_LISTENER_OTHER };
enum { SS_CHANNEL_ORIGINAL, SS_CHANNEL_FREE };
enum { SS_ENV_ANY, SS_ENV_INDOOR, SS_ENV_OUTDOOR };

struct snd_pickstate_t {
    int32_t count;
    int32_t variation;
    int32_t position;
    int32_t last;
    uint8_t order[SS_MAX_FILES];
};

struct sound_layer_t {
    char name[SS_LAYER_CHARS];
    int32_t line;
    int32_t file_count;
    char files[SS_MAX_FILES][SS_NAME_CHARS];
    int32_t pick;
    float volume[2];   // decibels
    float pitch[2];    // cents
    int32_t listener;
    int32_t channel;
    int32_t voices;
    float cut_fade;    // ms
    float delay;       // ms
    int32_t fade_in_set, fade_out_set;
    float fade_in[2], fade_out[2];
    int32_t environment;
    uint32_t keys;
};

struct ss_message_t {
    int32_t line;
    int32_t warning;
    char text[200];
};

struct sound_set_t {
    char use[SS_NAME_CHARS];
    int32_t use_line;
    int32_t variation;
    int32_t layer_count;
    sound_layer_t layers[SS_MAX_LAYERS];
    uint32_t keys_seen;
    int32_t errors, warnings;
    int32_t message_count;
    ss_message_t messages[SS_MAX_MESSAGES];
    sfx_t* owner;
    uint32_t seed;
    snd_pickstate_t shared_pick;
    snd_pickstate_t layer_picks[SS_MAX_LAYERS];
    int32_t has_together;
    sfx_t* files[SS_MAX_LAYERS][SS_MAX_FILES];
    int32_t needs_environment;
    uint32_t triggers;
    int32_t uses;
};

// Receives each message line as it is printed; null prints to the console.
using ss_print_fn = void (*)(const char* text);

// Parses a property file into the caller's record; returns the error count.
int S_ParseSoundSet(const char* text, int size, const char* file, const char* sound_name, sound_set_t* set,
                    ss_print_fn print);
bool SS_ValidSoundName(const char* name);
// Counts and keeps a message and prints it as "FILE line N: [warning: ]TEXT" (no line: "FILE: ").
void SS_AddMessageV(sound_set_t* set, const char* file, int line, bool warning, ss_print_fn print, const char* format,
                    va_list args);
// Loads and checks every layer file of a parsed set; returns the number of new errors.
int S_CheckLayerFiles(sound_set_t* set, const char* file, ss_print_fn print);
// The next file of a pick state, drawing from the set's random state.
int SS_NextPick(snd_pickstate_t* pick, uint32_t* seed);
uint32_t SS_Random(uint32_t* seed);                  // the next xorshift state
int SS_RandomIndex(uint32_t* seed, int n);            // a new index below n
float SS_RandomFraction(uint32_t* seed);              // a new fraction in [0, 1)
uint32_t SS_NameSeed(const char* name);               // FNV-1a of the lower-cased name, never 0

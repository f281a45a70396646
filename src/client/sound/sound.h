// Sound: the client's entry points to the sound core (registration, starts, the per-frame
// update, raw samples) and the hooks through which the core reads the client's state. Music:
// Ogg tracks by CD track number; no CD drive is ever found.
#pragma once

#include <cstdint>
#include <vector>

struct sfx_t;

// One entity of the frame that carries a looping sound.
struct snd_loop_entity_t {
    int entity;
    int sound;          // index into the client's sound table, 0 for none
    float origin[3];    // where the sound comes from
};

// What the sound core reads of the client; every hook may be null (the answer is then "no",
// zero or nothing). Installed by the client at start-up, by tests as they need.
struct snd_client_hooks_t {
    bool (*active)();              // connected, in the level, its sounds registered
    bool (*paused)();
    bool (*loading)();             // the loading screen hides the view
    bool (*no_device)();           // a client without sound device (headless)
    int (*player_number)();        // the listener's own entity is this + 1
    int (*server_time)();          // ms, the current frame's server time
    int (*client_time)();          // ms, the client's clock
    void (*entity_origin)(int entity, float out[3]);   // where an entity's sounds come from
    void (*frame_loops)(std::vector<snd_loop_entity_t>& out);
    sfx_t* (*sound_for_index)(int index);
    const char* (*player_skin)(int entity);   // the entity's player-skin configstring, or null
    float (*demo_timescale)();     // timescale while a demo plays, else 1
    float (*frame_seconds)();      // the client frame's time (the capture clock follows it)
    bool (*event_anchor)();        // the view weapon's animation holds an event time anchor
    // Traces a point from start to end against the world and the frame's solid entities:
    // the fraction reached and the flags of the surface hit. Null: the world alone.
    void (*trace)(const float start[3], const float end[3], float* fraction, int* surface_flags);
    // The view weapon's animation plays this sound from its own events (the listener's starts
    // of it are dropped).
    bool (*view_weapon_mutes)(const char* name);
    // The engine's lag trace: whether it runs, and a timed event for it (ms).
    bool (*lag_tracing)();
    void (*lag_event)(const char* kind, const char* name, float ms);
};
void S_SetClientHooks(const snd_client_hooks_t& hooks);

void S_Startup();
void S_Close();
bool S_Started();   // false: the start-up record says "sound=off"
void S_Update_(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_StopAll();
void S_ClearOutput();
sfx_t* S_RegisterSfx(const char* name);
sfx_t* S_FindName(const char* name, bool create);
sfx_t* S_TryFindName(const char* name);
// A negative time offset starts at once and carries a pitch factor equal to its magnitude.
void S_PlaySound(const float origin[3], int entity, int channel, sfx_t* sfx, float volume, float attenuation,
                 float time_offset);
// Starts a sound that has a set: every layer that applies is queued at its own start time
// (painted-time frames). volume 0..255; a pitch factor of 0 or less plays at 1.
void S_StartSoundSet(const float origin[3], int entity, int channel, sfx_t* sfx, int volume, float attenuation,
                     float pitch, uint32_t start);
// The animation event whose sounds are being started (0: none); their layer starts carry it.
void S_SetEventTag(int tag);
// Menu and HUD sounds: played for the listener, no origin, full volume.
void S_PlayLocalSound(const char* name);
// Raw PCM (cinematics, music): width 1 or 2 bytes, 1 or 2 channels.
void S_FeedRawSamples(int frames, int rate, int width, int channels, const uint8_t* data);

// The game window gained (true) or lost the focus: with s_focus 0 the output stops while the
// window is inactive, and starts again where it was.
void S_WindowActive(bool active);

// The registration window of a level load: sounds named inside it are stamped and loaded at
// its end; entries no longer named are freed.
void S_BeginRegistration();
void S_EndRegistration();
// The per-player sound cache is emptied at each registration start.
void S_ClearPlayerSoundCache();

// Music: Ogg Vorbis files by CD track number; no CD drive is ever found.
int CDAudio_Init();   // -1: CD audio off
void CDAudio_Shutdown();
// The game's music request: the track's Ogg file when there is one and ogg_enable is on.
void CDAudio_StartTrack(int track, bool looping);
void CDAudio_StopTrack();
void Music_Startup();   // the Ogg music cvars and the "ogg" command
void Music_Frame();     // after the sound update: ogg_enable switched off closes, on restarts

// Animation event sounds (the client's animation tracker): the clock that turns client
// milliseconds into painted-time frames, starts that carry an event tag, and their cancelling.
struct snd_event_clock_t {
    int rate;              // output frames per second
    double sample_base;    // frames at client time 0
    int32_t painted;       // the mixer's painted time
    int32_t lead;          // frames mixed ahead of the play position
};
bool S_EventClock(snd_event_clock_t* out);   // false while no output runs
// Starts an event's sound at `begin` (painted time) for an entity, channel 0, no origin:
// through its sound set when it has one, else as a pending start. False when it cannot.
// With a trace, the capture log gets the event's line once the sound is ready to start.
struct snd_event_trace_t {
    const char* label;   // "obs" or "pred"
    float time;          // client ms the event falls on
    int client_time;
    int server_frame;
    int shift;           // frames the late starts were moved by
};
bool S_StartEventSound(sfx_t* sfx, int entity, int volume, uint32_t begin, int tag,
                       const snd_event_trace_t* trace = nullptr);
int S_CancelEventTag(int tag);   // the pending starts and layer starts removed
void S_RefreshStartTime();

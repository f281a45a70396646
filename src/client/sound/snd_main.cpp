// Sound core: the sound table (sfx_t), the 32 channels, the pending starts sorted by start
// time, the start-time rule, channel choice and stereo placement, start-up and shutdown, the
// registration window and the sound console commands. Times are output sample frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/sound/snd_local.h"
#include "common/files.h"

// Carries a sound from its name to a playing channel. S_RegisterSfx enters the name in the table,
// S_PlaySound turns a request into a pending record sorted by start frame, and S_IssuePending,
// which the mixer calls once s_paintedtime reaches that frame, moves the record onto a channel.
// Records travel between a free list and the pending list, and S_StopAll builds both, so
// S_Activate has to run before the first start. A registration window stamps the names in use;
// closing it frees the sounds left with an older stamp and loads the others.
bool s_started = false;
snd_output_t dma{};
int32_t s_paintedtime = 0;
int32_t s_soundtime = 0;
int32_t s_rawend = 0;
snd_channel_t s_channels[S_MAX_CHANNELS];
snd_pending_t s_pending;
snd_paint_t s_rawsamples[S_RAW_FRAMES];
float listener_origin[3], listener_forward[3], listener_right[3], listener_up[3];
snd_client_hooks_t snd_hooks{};
cvar_t *s_volume, *s_loadas8bit, *s_khz, *s_mixahead, *s_show, *s_testsound, *s_primary, *s_reverb, *s_reverb_delay,
    *s_reverb_count, *s_reverb_volscale, *s_reverb_test, *s_capture, *s_models, *s_sets, *s_setenv, *s_wavonly,
    *s_focus;

namespace {
sfx_t known_sfx[S_MAX_SFX];
int num_sfx = 0;
// A record sits on the free list or on s_pending, except while S_PlaySound or another taker of
// S_TakePendingSound is filling it in.
snd_pending_t pending_pool[S_MAX_PENDING];
snd_pending_t free_pending;   // sentinel of the free list
// Frames added to the server time to get a start frame. S_ComputeStartTime adjusts it on each
// call, so the result depends on the calls before it.
int32_t begin_offset = 0;
// Starts at 1 because a stamp of 0 marks an emptied slot, which the list commands skip.
int registration_sequence = 1;
// While set, S_RegisterSfx only stamps the name and leaves loading to S_EndRegistration.
bool registering = false;
bool first_startup = true;
bool commands_added = false;   // a dedicated server never starts sound, so has none to remove

// An empty path marks an unused slot. A missing file is remembered too, with exists false, so it
// is not looked for again.
struct player_sound_slot_t {
    char path[S_NAME_CHARS];
    bool exists;
};
player_sound_slot_t player_cache[S_PLAYER_CACHE];

struct sound_cvar_t {
    cvar_t** var;
    const char* name;
    const char* value;
    int flags;
};
const sound_cvar_t kSoundCvars[] = {
    {&s_volume, "s_volume", "0.7", CVAR_SAVED},
    {&s_loadas8bit, "s_loadas8bit", "0", CVAR_SAVED},
    {&s_khz, "s_khz", "22", CVAR_SAVED},
    {&s_mixahead, "s_mixahead", "0.2", CVAR_SAVED},
    {&s_show, "s_show", "0", 0},
    {&s_testsound, "s_testsound", "0", 0},
    {&s_primary, "s_primary", "0", CVAR_SAVED},
    {&s_reverb, "s_reverb", "2", CVAR_SAVED},
    {&s_reverb_delay, "s_reverb_delay", "1500", 0},
    {&s_reverb_count, "s_reverb_count", "4", 0},
    {&s_reverb_volscale, "s_reverb_volscale", "0.4", 0},
    {&s_reverb_test, "s_reverb_test", "0", 0},
    {&s_capture, "s_capture", "", 0},
    {&s_models, "s_models", "1", CVAR_SAVED},
    {&s_sets, "s_sets", "1", CVAR_SAVED},
    {&s_setenv, "s_setenv", "-1", 0},
    {&s_wavonly, "s_wavonly", "0", 0},
    {&s_focus, "s_focus", "1", CVAR_SAVED},
};

// Without the hook the client counts as inactive, and S_Spatialize then gives full volume on both
// sides.
bool ClientActive() { return snd_hooks.active && snd_hooks.active(); }

void EntityOrigin(int entity, float out[3])
{
    // Zeroed first, so that without the hook the position is the world origin and not stack
    // garbage.
    out[0] = out[1] = out[2] = 0;
    if (snd_hooks.entity_origin) snd_hooks.entity_origin(entity, out);
}

void FreeSamples(sfx_t* sfx)
{
    std::free(sfx->samples);
    sfx->samples = nullptr;
}

bool PlayerSoundExists(const char* path)
{
    // Hash with linear probing. Slots are never removed one by one, only cleared together, so the
    // first empty slot proves that the path is not cached further on.
    uint32_t h = 0;
    for (const char* p = path; *p; p++) h = h * 31 + static_cast<unsigned char>(*p);
    char file[S_NAME_CHARS * 2 + 8];
    std::snprintf(file, sizeof file, "sound/%.*s", S_NAME_CHARS - 1, path);
    for (int i = 0; i < S_PLAYER_CACHE; i++) {
        player_sound_slot_t& slot = player_cache[(h + i) % S_PLAYER_CACHE];
        if (!slot.path[0]) {
            std::snprintf(slot.path, sizeof slot.path, "%.*s", S_NAME_CHARS - 1, path);
            slot.exists = FS_ReadWhole(file, nullptr) >= 0;
            return slot.exists;
        }
        if (std::strcmp(slot.path, path) == 0) return slot.exists;
    }
    return FS_ReadWhole(file, nullptr) >= 0;   // every slot taken: tested without caching
}

// A '*' name played by an entity: the model's own sound when it has one, else the male or
// female default.
sfx_t* ResolvePlayerSound(int entity, const char* name)
{
    // The model is the part of the skin string between the backslash and the next slash:
    // "x\female/a" gives "female". It stays empty without a hook, a skin or a backslash.
    char model[S_NAME_CHARS] = "";
    const char* skin = snd_hooks.player_skin ? snd_hooks.player_skin(entity) : nullptr;
    if (skin) {
        if (const char* slash = std::strchr(skin, '\\')) {
            std::snprintf(model, sizeof model, "%s", slash + 1);
            if (char* cut = std::strchr(model, '/')) *cut = 0;
        }
    }
    char path[S_NAME_CHARS * 2];
    // A model name with a dot or colon is passed over, since ".." or a drive prefix would lead the
    // path out of actors/player. Such models use the default sound.
    if (s_models && s_models->value != 0 && model[0] && !std::strchr(model, '.') && !std::strchr(model, ':')) {
        // name + 1 skips the star: "*jump1.wav" with model "female" becomes
        // "actors/player/female/jump1.wav". A path too long for the table falls through to the
        // default.
        std::snprintf(path, sizeof path, "actors/player/%s/%s", model, name + 1);
        if (std::strlen(path) < S_NAME_CHARS && PlayerSoundExists(path)) return S_TryFindName(path);
    }
    // Any model name containing "female" gets the female default; every other one, the empty name
    // included, gets the male.
    std::snprintf(path, sizeof path, "actors/player/%s/%s", std::strstr(model, "female") ? "female" : "male",
                  name + 1);
    // Models come from servers: a full table means silence, never the fatal error.
    return S_TryFindName(path);
}

// Works on either list without null checks, since both are circular through their sentinels. The
// record's own links go stale and must be set again by S_LinkPending or FreePending.
void UnlinkPending(snd_pending_t* ps)
{
    ps->prev->next = ps->next;
    ps->next->prev = ps->prev;
}

// Pushes the record at the head of the free list. It must be unlinked already, and a pitched copy
// it owns must have been freed or handed to a channel, because the pointer is not looked at here.
void FreePending(snd_pending_t* ps)
{
    ps->next = free_pending.next;
    ps->prev = &free_pending;
    free_pending.next->prev = ps;
    free_pending.next = ps;
}

// The painted time at which a start with this offset (seconds) begins; the start-time rule
// runs in any case.
uint32_t StartFrame(float timeofs)
{
    // Called before the choice below because it also moves begin_offset, even when its result is
    // not used.
    uint32_t start = S_ComputeStartTime();
    // A zero or negative offset starts at the painted time; S_PlaySound uses negative values to
    // carry a pitch. With 0.5 s at 22050 and a start of 10000, the result is 11025 + 10000 =
    // 21025.
    return std::max(timeofs, 0.0f) == 0 ? static_cast<uint32_t>(s_paintedtime)
                                       : static_cast<uint32_t>(static_cast<int32_t>(dma.speed * timeofs + start));
}

// The command handlers.
void Play_f()
{
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        char name[256];
        const char* arg = Cmd_ArgAt(i);
        if (!std::strchr(arg, '.'))
            std::snprintf(name, sizeof name, "%s.wav", arg);
        else
            std::snprintf(name, sizeof name, "%s", arg);
        if (std::strlen(name) >= S_NAME_CHARS) {
            Com_PrintMessage("Sound name too long: %s\n", name);   // typed text never ends the program
            continue;
        }
        sfx_t* sfx = S_RegisterSfx(name);
        // A null sfx from a failed registration needs no test here: S_PlaySound returns on it.
        S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    }
}

void SoundList_f()
{
    int total = 0;
    for (int i = 0; i < num_sfx; i++) {
        sfx_t* sfx = &known_sfx[i];
        if (!sfx->registration_sequence) continue;
        if (const sfx_samples_t* sc = sfx->samples) {
            // Length counts frames, so 1000 frames of 16-bit stereo come to 1000 * 2 * 2 = 4000
            // bytes.
            int size = sc->length * sc->width * (sc->stereo + 1);
            total += size;
            Com_PrintMessage("%s(%2db) %6i : %s\n", sc->loop_start >= 0 ? "L" : " ", sc->width * 8, size, sfx->name);
        } else if (sfx->name[0] == '*') {
            Com_PrintMessage("  placeholder : %s\n", sfx->name);
        } else {
            Com_PrintMessage("  not loaded  : %s\n", sfx->name);
        }
    }
    Com_PrintMessage("Total resident: %i\n", total);
}

void SoundInfo_f()
{
    if (!s_started) {
        Com_PrintMessage("sound system not started\n");
        return;
    }
    // Prints 1 for two output channels and 0 for mono.
    Com_PrintMessage("%5d stereo\n", dma.channels - 1);
    Com_PrintMessage("%5d samples\n", dma.samples);
    Com_PrintMessage("%5d samplepos\n", dma.samplepos);
    Com_PrintMessage("%5d samplebits\n", dma.samplebits);
    Com_PrintMessage("%5d submission_chunk\n", dma.submission_chunk);
    Com_PrintMessage("%5d speed\n", dma.speed);
    Com_PrintMessage("0x%x dma buffer\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dma.buffer)));
}

void SoundListOut_f()
{
    FILE* out = std::fopen("sound.log", "w");
    if (!out) return;
    for (int i = 0; i < num_sfx; i++) {
        const sfx_t* sfx = &known_sfx[i];
        if (!sfx->registration_sequence) continue;
        // The star is dropped, so "*jump1.wav" is written as "jump1.wav".
        std::fprintf(out, "gi.soundindex (\"%s\");\n", sfx->name[0] == '*' ? sfx->name + 1 : sfx->name);
    }
    std::fclose(out);
}

// One table serves both S_Startup and S_Close, so a command added here is also removed.
struct sound_command_t {
    const char* name;
    cmd_handler_fn handler;
};
const sound_command_t kSoundCommands[] = {
    {"play", Play_f},           {"stopsound", S_StopAll},          {"soundlist", SoundList_f},
    {"soundinfo", SoundInfo_f}, {"soundlistout", SoundListOut_f}, {"s_setlist", S_SetList_f},
    {"s_setplay", S_SetPlay_f},
};
}  // namespace

void S_SetClientHooks(const snd_client_hooks_t& hooks) { snd_hooks = hooks; }

int S_SfxCount() { return num_sfx; }
// An index in range can still give an emptied slot with no name, because S_EndRegistration leaves
// holes.
sfx_t* S_SfxAt(int index) { return index >= 0 && index < num_sfx ? &known_sfx[index] : nullptr; }
// Marks the sound as used in the current window, which keeps it through the next
// S_EndRegistration.
void S_StampSfx(sfx_t* sfx) { sfx->registration_sequence = registration_sequence; }

// Player numbers count from 0 and their entities from 1; without the hook the listener is entity
// 1.
int S_ListenerEntity() { return (snd_hooks.player_number ? snd_hooks.player_number() : 0) + 1; }

bool S_Started() { return s_started; }

void S_Startup()
{
    Com_PrintMessage("\n------- sound initialization -------\n");
    if (Cvar_FindOrCreate("s_initsound", "1", 0)->value == 0) {
        Com_PrintMessage("not initializing.\n");
        Com_PrintMessage("------------------------------------\n");
        return;
    }
    // A value of 0 is not taken as a small machine, so an unset amount leaves the normal defaults
    // in place.
    bool small = Cvar_ValueOf("cl_physical_memory") > 0 && Cvar_ValueOf("cl_physical_memory") < 128;
    for (const sound_cvar_t& c : kSoundCvars) {
        const char* value = c.value;
        if (small && std::strcmp(c.name, "s_loadas8bit") == 0) value = "1";
        if (small && std::strcmp(c.name, "s_khz") == 0) value = "11";
        *c.var = Cvar_FindOrCreate(c.name, value, c.flags);
    }
    // The values above were only passed as defaults; here both settings are forced, whatever the
    // cvars held before.
    if (small) {
        s_loadas8bit = Cvar_SetForced("s_loadas8bit", "1");
        s_khz = Cvar_SetForced("s_khz", "11");
    }
    s_capture->modified = 1;   // the first update looks at it
    if (!commands_added)
        for (const sound_command_t& c : kSoundCommands) Cmd_AddCommand(c.name, c.handler);
    commands_added = true;
    // Cleared before the device is tried, so that a start-up without a device leaves no values
    // from an earlier one.
    dma = {};

    // A client without a sound device (headless) stays silent without trying one.
    if (snd_hooks.no_device && snd_hooks.no_device()) {
        Com_PrintMessage("------------------------------------\n");
        return;
    }
    bool ok = SndOut_Init();
    if (ok && first_startup) Com_PrintDebug("SDL audio init succeeded\n");
    if (!ok) Com_PrintMessage("*** SDL audio init failed ***\n");
    first_startup = false;
    if (!ok) {
        Com_PrintMessage("------------------------------------\n");
        return;
    }
    S_Activate();
    Com_PrintMessage("------------------------------------\n");
}

void S_Activate()
{
    S_BuildVolumeTable();
    // Has to be set before S_StopAll below, which returns at once while sound is not started and
    // would leave the pending and free lists unbuilt.
    s_started = true;
    s_soundtime = 0;
    s_paintedtime = 0;
    begin_offset = 0;
    S_ResetDeviceClock();
    Com_PrintDebug("sound sampling rate: %i\n", dma.speed);
    if (Log_Passes(LOG_AREA_SOUND, LOG_LEVEL_DEBUG))
        Log_Event(LOG_AREA_SOUND, LOG_LEVEL_DEBUG, "sound.init", "rate=%d bits=%d channels=%d", dma.speed,
                  dma.samplebits, dma.channels);
    S_StopAll();
}

void S_Close()
{
    // The commands go whenever the start-up added them, also when no device started: a later
    // start-up adds them again.
    if (commands_added)
        for (const sound_command_t& c : kSoundCommands) Cmd_RemoveCommand(c.name);
    commands_added = false;
    S_CaptureClose();
    // The steps above run even when no device ever started; those below need a started system.
    if (!s_started) return;
    // Channels let go of their sounds before the table they point into is emptied.
    S_ClearChannels();
    SndOut_Shutdown();
    s_started = false;
    S_FreeSoundSets();
    for (int i = 0; i < num_sfx; i++) {
        FreeSamples(&known_sfx[i]);
        // Pointers handed out earlier still point into the table but now see an empty entry, so
        // callers must register their names again after a restart.
        known_sfx[i] = {};
    }
    num_sfx = 0;
    dma = {};
}

// ---------------------------------------------------------------------------------------
// The sound table

sfx_t* S_FindName(const char* name, bool create)
{
    // The strict lookup: a null, empty or overlong name is fatal, and so is a full table when
    // creating. The code relies on Com_RaiseError not returning. With create false, an unknown
    // name gives null.
    if (!name) Com_RaiseError(ERR_FATAL, "S_FindName: NULL\n");
    if (!name[0]) Com_RaiseError(ERR_FATAL, "S_FindName: empty name\n");
    if (std::strlen(name) >= S_NAME_CHARS) Com_RaiseError(ERR_FATAL, "Sound name too long: %s", name);
    for (int i = 0; i < num_sfx; i++)
        if (std::strcmp(known_sfx[i].name, name) == 0) return &known_sfx[i];
    if (!create) return nullptr;
    sfx_t* sfx = S_TryFindName(name);
    if (!sfx) Com_RaiseError(ERR_FATAL, "S_FindName: out of sfx_t");
    return sfx;
}

// The lenient lookup, which answers a bad name or a full table with null. It creates a missing
// entry but loads no samples.
sfx_t* S_TryFindName(const char* name)
{
    if (!name || !name[0] || std::strlen(name) >= S_NAME_CHARS) return nullptr;
    int free_slot = -1;
    for (int i = 0; i < num_sfx; i++) {
        // A match keeps its old stamp; S_RegisterSfx renews it itself.
        if (std::strcmp(known_sfx[i].name, name) == 0) return &known_sfx[i];
        // The first hole is only remembered, and the scan goes on, because the name may still turn
        // up in a later slot and must not be entered twice.
        if (free_slot < 0 && !known_sfx[i].name[0]) free_slot = i;
    }
    if (free_slot < 0) {
        if (num_sfx == S_MAX_SFX) return nullptr;
        free_slot = num_sfx++;
    }
    sfx_t* sfx = &known_sfx[free_slot];
    *sfx = {};
    std::snprintf(sfx->name, sizeof sfx->name, "%s", name);
    sfx->registration_sequence = registration_sequence;
    return sfx;
}

sfx_t* S_RegisterSfx(const char* name)
{
    if (!s_started) return nullptr;
    // Names come from servers: one the table cannot hold is a warning and silence.
    sfx_t* sfx = S_TryFindName(name);
    if (!sfx) {
        Com_PrintMessage("WARNING: sound \"%s\" cannot be registered; it stays silent\n", name ? name : "");
        return nullptr;
    }
    // Stamped here for entries that existed before; without it S_EndRegistration would free a
    // sound that is still wanted.
    sfx->registration_sequence = registration_sequence;
    // Outside a window the sound loads now. A failed load still returns the entry, and S_PlaySound
    // tries again when it is played.
    if (!registering) S_PrepareSfx(sfx);
    return sfx;
}

void S_BeginRegistration()
{
    // Makes the existing entries out of date in one step; those registered again before the window
    // closes get the new number.
    registration_sequence++;
    registering = true;
    S_ClearPlayerSoundCache();
}

void S_EndRegistration()
{
    // An end without a begin must not act, as it would stop the sounds and reload the table for
    // nothing.
    if (!registering) return;
    registering = false;
    if (!s_started) return;
    S_StopAll();   // channels may hold sounds about to be freed
    S_FreeSoundSets();   // sets point at layer files; they load again with their sounds below
    // Frees in a first pass and loads in a second, so that old and new samples need not be in
    // memory together. Slots are emptied in place, not closed up, since callers hold pointers to
    // the entries.
    for (int i = 0; i < num_sfx; i++) {
        sfx_t* sfx = &known_sfx[i];
        if (!sfx->name[0]) continue;
        if (sfx->registration_sequence != registration_sequence) {
            FreeSamples(sfx);
            *sfx = {};   // the slot is free for the next name
        }
    }
    for (int i = 0; i < num_sfx; i++) {
        sfx_t* sfx = &known_sfx[i];
        // A '*' entry is a placeholder with no file of its own; ResolvePlayerSound picks the real
        // one for each entity when it is played.
        if (!sfx->name[0] || sfx->name[0] == '*') continue;
        if (!S_PrepareSfx(sfx))
            Com_PrintMessage("WARNING: sound/%s could not be loaded; it stays silent\n", sfx->name);
    }
}

void S_ClearPlayerSoundCache() { std::memset(player_cache, 0, sizeof player_cache); }

// ---------------------------------------------------------------------------------------
// Channels and starts

snd_channel_t* S_PickChannel(int entnum, int entchannel)
{
    if (entchannel < 0) Com_RaiseError(ERR_DROP, "S_PickChannel: entchannel<0");
    int listener = S_ListenerEntity();
    // Picks the channel with the least time left, unless one already plays for the same entity and
    // channel number. Channel number 0 never matches, so such sounds can overlap. Null is returned
    // when the listener's own sounds hold every channel.
    int first_to_die = -1;
    int life_left = 0x7fffffff;
    for (int i = 0; i < S_MAX_CHANNELS; i++) {
        snd_channel_t& ch = s_channels[i];
        if (entchannel != 0 && ch.entnum == entnum && ch.entchannel == entchannel) {
            first_to_die = i;   // always override the sound on the same channel
            break;
        }
        if (ch.entnum == listener && entnum != listener && ch.sfx) continue;   // the listener's own
        // A cleared channel has end 0, so its time left is zero or negative and it goes before one
        // that still has data to play.
        if (ch.end - s_paintedtime < life_left) {
            life_left = ch.end - s_paintedtime;
            first_to_die = i;
        }
    }
    if (first_to_die < 0) return nullptr;
    snd_channel_t* ch = &s_channels[first_to_die];
    // Must come before the wipe, which would lose the last pointer to a pitched copy.
    S_FreeChannelCopy(ch);
    *ch = {};
    return ch;
}

void S_FreeChannelCopy(snd_channel_t* ch)
{
    // A pitch other than 0 and 1 marks an sfx made for one start, which its channel owns. Table
    // entries are shared and stay.
    if (ch->sfx && ch->sfx->pitch != 0 && ch->sfx->pitch != 1) S_FreeSfxCopy(ch->sfx);
    ch->sfx = nullptr;
}

void S_ClearChannels()
{
    for (snd_channel_t& ch : s_channels) {
        S_FreeChannelCopy(&ch);
        ch = {};
    }
}

void S_Spatialize(const float origin[3], float master_vol, float dist_mult, int* left, int* right)
{
    if (!ClientActive()) {
        *left = *right = 255;
        return;
    }
    float v[3] = {origin[0] - listener_origin[0], origin[1] - listener_origin[1], origin[2] - listener_origin[2]};
    float dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A source exactly at the listener keeps a zero vector, which avoids the division by zero and
    // leaves dot at 0.
    if (dist > 0) {
        v[0] /= dist;
        v[1] /= dist;
        v[2] /= dist;
    }
    // The first 80 units cost no volume. At 580 units with dist_mult 0.0005 the loss is 500 *
    // 0.0005 = 0.25, leaving three quarters.
    dist = std::max(dist - 80.0f, 0.0f) * dist_mult;
    float dot = v[0] * listener_right[0] + v[1] * listener_right[1] + v[2] * listener_right[2];
    float rscale = 1, lscale = 1;
    // dot runs from -1 at full left to 1 at full right, so 0.5 gives 0.75 right and 0.25 left.
    // Mono output or a sound without distance loss keeps both scales at 1.
    if (dma.channels != 1 && dist_mult != 0) {
        rscale = 0.5f * (1.0f + dot);
        lscale = 0.5f * (1.0f - dot);
    }
    *right = std::max(0, static_cast<int>(master_vol * (1.0f - dist) * rscale));
    *left = std::max(0, static_cast<int>(master_vol * (1.0f - dist) * lscale));
    // With volume 200, no distance loss and dot -0.25, the sides are 125 left and 75 right; adding
    // the right one brings the left to 200.
    if (dist_mult != 0) {
        // A source near the centre is as loud on its own side as an unseparated one.
        if (dot > -0.3f && dot < 0)
            *left += *right;
        else if (dot > 0 && dot < 0.3f)
            *right += *left;
    }
}

void S_PlaceSound(int entity, int fixed_origin, const float origin[3], int master, float dist_mult, int* left,
                  int* right)
{
    // The listener's own sounds skip distance and direction and play at full volume on both sides.
    if (entity == S_ListenerEntity()) {
        *left = *right = master;
        return;
    }
    float where[3];
    // origin is read only for a fixed sound. Otherwise the entity is asked at each call, so the
    // sound follows it.
    if (fixed_origin)
        std::memcpy(where, origin, sizeof where);
    else
        EntityOrigin(entity, where);
    S_Spatialize(where, static_cast<float>(master), dist_mult, left, right);
}

uint32_t S_ComputeStartTime()
{
    int t = snd_hooks.server_time ? snd_hooks.server_time() : 0;
    // Milliseconds to frames: 1000 ms at 22050 is 22050 frames.
    double ms_frames = t * static_cast<double>(dma.speed) * 0.001;
    int32_t start = static_cast<int32_t>(begin_offset + ms_frames);
    // A start already painted over moves up to the painted time, and the offset is set so that the
    // same server time maps there next time.
    if (start < s_paintedtime) {
        start = s_paintedtime;
        begin_offset = static_cast<int32_t>(start - ms_frames);
    } else if (start > s_paintedtime + 0.3 * dma.speed) {
        // More than 0.3 s ahead is pulled back to 0.1 s: at 22050, beyond 6615 frames becomes
        // 2205.
        start = static_cast<int32_t>(s_paintedtime + 0.1 * dma.speed);
        begin_offset = static_cast<int32_t>(start - ms_frames);
    } else {
        // Each start inside the window lowers the offset by 10 frames, so later ones creep towards
        // the painted time until the first branch sets the offset anew.
        begin_offset -= 10;
    }
    return static_cast<uint32_t>(start);
}

// Gives null when the pool is used up. The record returned is on neither list, so the taker must
// link it or free it.
snd_pending_t* S_TakePendingSound()
{
    snd_pending_t* ps = free_pending.next;
    if (ps == &free_pending) return nullptr;
    UnlinkPending(ps);
    // An old tag left in a reused record would let S_CancelTaggedStarts remove an unrelated start.
    // The other fields keep their old contents for the caller to fill.
    ps->event_tag = 0;
    return ps;
}

// Keeps the list sorted by begin, which S_PaintUpTo relies on when it looks only at the head.
// Adding 200 to 100, 200, 300 puts it after the existing 200; reaching the sentinel means the end.
void S_LinkPending(snd_pending_t* ps)
{
    // Before the first start that is not earlier: equal starts keep their arrival order.
    snd_pending_t* sort = s_pending.next;
    while (sort != &s_pending && sort->begin <= ps->begin) sort = sort->next;
    ps->next = sort;
    ps->prev = sort->prev;
    ps->next->prev = ps;
    ps->prev->next = ps;
}

void S_PlaySound(const float origin[3], int entnum, int entchannel, sfx_t* sfx, float fvol, float attenuation,
                 float timeofs)
{
    if (!s_started || !sfx) return;
    // Resolved at play time and not at registration, because the real sound depends on the entity
    // playing it.
    if (sfx->name[0] == '*') sfx = ResolvePlayerSound(entnum, sfx->name);
    if (!sfx) return;
    // The view weapon's animation events play these in its place.
    if (entnum == S_ListenerEntity() && snd_hooks.view_weapon_mutes && snd_hooks.view_weapon_mutes(sfx->name)) return;
    sfx_samples_t* sc = S_PrepareSfx(sfx);
    if (!sc) return;
    int vol = static_cast<int>(fvol * 255);
    // A sound set starts its own layers and takes no pending record, so it branches off before the
    // pool is touched.
    if (sfx->set) {
        S_StartSoundSet(origin, entnum, entchannel, sfx, vol, attenuation, timeofs < 0 ? -timeofs : 1.0f,
                        StartFrame(timeofs));
        return;
    }
    snd_pending_t* ps = S_TakePendingSound();
    if (!ps) return;

    // A negative timeofs is a pitch, not a delay: -1.5 plays 16-bit data at pitch 1.5 and starts
    // at the painted time. For 8-bit data the pitch stays 1.
    float pitch = sc->width == 2 && timeofs < 0 ? -timeofs : 1.0f;
    if (pitch != 0 && pitch != 1) {
        sfx_t* copy = sc->stereo ? S_MakePitchedStereo(sfx, pitch) : S_MakePitchedMono(sfx, pitch);
        if (!copy) {
            // Handed back here, or each failed copy would shrink the pool by one record.
            FreePending(ps);
            return;
        }
        sfx = copy;
    }
    // With an origin the sound stays at that point; without one it follows entnum, and the stale
    // origin in the record is not read.
    if (origin) {
        std::memcpy(ps->origin, origin, sizeof ps->origin);
        ps->fixed_origin = 1;
    } else {
        ps->fixed_origin = 0;
    }
    ps->volume = static_cast<float>(vol);
    ps->attenuation = attenuation;
    ps->entnum = entnum;
    ps->entchannel = entchannel;
    ps->sfx = sfx;
    ps->pitch = pitch;
    ps->begin = StartFrame(timeofs);
    S_LinkPending(ps);
}

// Removes starts that have not been issued yet and adds the layers removed for the same tag. Tag 0
// means untagged and cancels nothing.
int S_CancelTaggedStarts(int tag)
{
    if (tag == 0) return 0;
    int removed = 0;
    for (snd_pending_t* ps = s_pending.next; ps && ps != &s_pending;) {
        // Read before FreePending rewrites ps->next, which would send the walk into the free list.
        snd_pending_t* next = ps->next;
        if (ps->event_tag == tag) {
            UnlinkPending(ps);
            if (ps->sfx && ps->sfx->pitch != 0 && ps->sfx->pitch != 1) S_FreeSfxCopy(ps->sfx);
            FreePending(ps);
            removed++;
        }
        ps = next;
    }
    removed += S_CancelTaggedLayers(tag);
    S_CaptureLog("%i evcancel tag %i removed %i", s_paintedtime, tag, removed);
    return removed;
}

void S_PlayLocalSound(const char* name)
{
    if (!s_started) return;
    sfx_t* sfx = S_RegisterSfx(name);
    if (!sfx) {
        Com_PrintMessage("S_StartLocalSound: can't cache %s\n", name);
        return;
    }
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1, 1, 0);
}

void S_IssuePending(snd_pending_t* ps)
{
    if (s_show && s_show->value != 0) Com_PrintMessage("Issue %i\n", static_cast<int>(ps->begin));
    // Unlinked first on every path, since the mixer loops on the head of the list and would
    // otherwise meet the same record again.
    UnlinkPending(ps);
    snd_channel_t* ch = S_PickChannel(ps->entnum, ps->entchannel);
    if (!ch) {
        // A pitched copy nobody will play is freed with its record.
        if (ps->sfx && ps->sfx->pitch != 0 && ps->sfx->pitch != 1) S_FreeSfxCopy(ps->sfx);
        FreePending(ps);
        return;
    }
    // Attenuation 1 gives 0.0005 per unit, silent about 2000 units past the full-volume radius; 3
    // gives 0.003, silent after about 333.
    ch->dist_mult = ps->attenuation == 3 ? ps->attenuation * 0.001f : ps->attenuation * 0.0005f;
    ch->master_vol = static_cast<int>(ps->volume);
    ch->entnum = ps->entnum;
    ch->entchannel = ps->entchannel;
    // Ownership of a pitched copy passes to the channel here, so the record is freed below without
    // freeing the copy.
    ch->sfx = ps->sfx;
    std::memcpy(ch->origin, ps->origin, sizeof ch->origin);
    ch->fixed_origin = ps->fixed_origin;
    S_PlaceSound(ch->entnum, ch->fixed_origin, ch->origin, ch->master_vol, ch->dist_mult, &ch->leftvol, &ch->rightvol);
    S_CaptureLog("%i vol %g attn %g ent %i chan %i %s\n", s_paintedtime, static_cast<double>(ps->volume),
                 static_cast<double>(ps->attenuation), ps->entnum, ps->entchannel, ps->sfx ? ps->sfx->name : "?");
    ch->pos = 0;
    const sfx_samples_t* sc = ch->sfx->samples;
    // Without samples the end is the current frame, so the channel counts as finished at once.
    ch->end = s_paintedtime + (sc ? sc->length : 0);
    FreePending(ps);
}

void S_StopAll()
{
    if (!s_started) return;
    // Pending records and their pitched copies go back.
    if (s_pending.next) {
        for (snd_pending_t* ps = s_pending.next; ps != &s_pending; ps = ps->next)
            if (ps->sfx && ps->sfx->pitch != 0 && ps->sfx->pitch != 1) S_FreeSfxCopy(ps->sfx);
    }
    // The whole pool is wiped and linked again, so records come back whichever list they were on.
    // The sentinels must point to themselves before the loop, as FreePending writes through
    // free_pending.next.
    std::memset(pending_pool, 0, sizeof pending_pool);
    s_pending.next = s_pending.prev = &s_pending;
    free_pending.next = free_pending.prev = &free_pending;
    for (snd_pending_t& ps : pending_pool) FreePending(&ps);
    S_ClearChannels();
    S_ResetSetRuntime();
    S_ClearOutput();
}

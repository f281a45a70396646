// Music by CD track number: an Ogg Vorbis file "music/Track%02i.ogg" or "music/%02i.ogg"
// streams through the raw-sample ring, decoded a little ahead of the mixer each update. A
// looping track restarts until it has played cd_loopcount times, then cd_looptrack plays in
// its place for good. No CD drive is reachable on this platform: CD audio starts as a machine
// without a drive does, and every request that would reach the drive does nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/sound/snd_local.h"
#include "common/files.h"

namespace {
// FeedResampler and Music_Update size their stack buffers as this many frames times two floats, so
// a track may have at most two channels.
constexpr int kDecodeFrames = 1024;   // frames decoded or pulled at a time
constexpr int kAheadFrames = 32767;   // never further than this beyond the painted time
// Starting count for the track that cd_looptrack brings in. The count goes up by one per repeat,
// so with cd_loopcount at 4 it would take 1000004 repeats before another switch.
constexpr int kLoopForever = -1000000;

// State of the single music track. A non-null decoder means a track is open; the other fields
// describe it only then, except the two requested_ fields, which Music_CloseTrack leaves alone.
struct music_track_t {
    snd_vorbis_t* decoder;
    uint8_t* file;
    int track;
    char path[64];
    int rate, channels, frames;
    // Sample frames taken from the decoder since the start or the last rewind; it never passes
    // frames, and reaching frames is what counts as the end of the track.
    int decoded;
    bool looping;
    int loop_count;
    bool paused;
    // Set once the last data of a track that does not loop is in the resampler. The track stays
    // open until Music_Update has pulled the rest out.
    bool finished;
    snd_resampler_t resampler;
    bool resampler_ready;
    // The last request given to CDAudio_StartTrack, kept even when the music is off or the track
    // could not be opened, so that Music_Frame can start it when ogg_enable is turned on.
    int requested_track;
    bool requested_looping;
} music{};

// Null before Music_Startup and again after CDAudio_Shutdown, which is why most users test the
// pointer before reading the value.
cvar_t *ogg_enable, *ogg_volume, *ogg_pausewithgame;
bool ogg_command_added;

// The CD side: no drive is ever opened, so nothing plays, stops or pauses.
void CDAudio_PlayDevice(int, bool) {}
void CDAudio_StopDevice() {}

// Decodes the next frames into the resampler; false when the update must end here.
bool FeedResampler()
{
    float block[kDecodeFrames * 2];
    // At the announced length the decoder is not called at all, and got = 0 then means a normal
    // end rather than a fault.
    int got = music.decoded < music.frames
                  ? Vorbis_DecodeFloats(music.decoder, music.channels, block, kDecodeFrames * music.channels)
                  : 0;
    int error = Vorbis_TakeError(music.decoder);
    constexpr int kNeedMoreData = 1;   // the decoder's "need more data" code
    // An error, or the data ending before the frames the file announced.
    if ((error && error != kNeedMoreData) || got < 0 || (got == 0 && music.decoded < music.frames)) {
        // The message comes before the close because Music_CloseTrack empties music.path; the
        // other failure branches keep the same order.
        Com_PrintMessage("%s: rejected: decoding stopped at sample frame %i of %i (corrupt or truncated); music stopped\n",
                         music.path, music.decoded, music.frames);
        Music_CloseTrack();
        return false;
    }
    if (got > 0) {
        // With 100000 frames announced and 99328 decoded, a full block of 1024 is cut to 672, so
        // decoded lands exactly on frames.
        got = std::min(got, music.frames - music.decoded);   // never beyond the announced length
        music.decoded += got;
        if (!RS_Push(&music.resampler, block, got)) {
            Com_PrintMessage("%s: out of memory; music stopped\n", music.path);
            Music_CloseTrack();
            return false;
        }
        return true;
    }
    if (!music.looping) {
        // A filtering resampler is pushed halfwidth + 1 further frames without data, so that the
        // last real frames can still be pulled. A passthrough one holds nothing back and skips
        // this.
        if (!music.resampler.passthrough && !RS_Push(&music.resampler, nullptr, music.resampler.halfwidth + 1)) {
            Com_PrintMessage("%s: out of memory; music stopped\n", music.path);
            Music_CloseTrack();
            return false;
        }
        music.finished = true;
        return true;
    }
    music.loop_count++;
    int next = music.track;
    // The count is of finished plays: with cd_loopcount at 4, the ends of the first three plays
    // rewind and the fourth moves on to cd_looptrack. If that names the current track, it just
    // rewinds.
    if (music.loop_count >= static_cast<int>(Cvar_ValueOf("cd_loopcount"))) next = static_cast<int>(Cvar_ValueOf("cd_looptrack"));
    if (next == music.track) {
        if (!Vorbis_Rewind(music.decoder)) {
            Com_PrintMessage("%s: cannot rewind; music stopped\n", music.path);
            Music_CloseTrack();
            return false;
        }
        // The resampler is not reset here, so the start of the track follows its end without a
        // gap.
        music.decoded = 0;
        return true;
    }
    char path[64];
    if (!Music_TrackPath(next, path, sizeof path)) {
        Com_PrintMessage("music: no music/Track%02i.ogg or music/%02i.ogg for cd_looptrack %i; music stopped\n", next,
                         next, next);
        Music_CloseTrack();
        return false;
    }
    // The resampler carries on into the next file when its format is the same.
    int rate = music.rate, channels = music.channels;
    // The copy takes over the resampler's buffers. The member must be emptied before
    // Music_OpenTrack, whose close would otherwise free the buffers that kept still points to.
    snd_resampler_t kept = music.resampler;
    music.resampler = {};
    music.resampler_ready = false;
    if (!Music_OpenTrack(path, next)) {   // the open closed the music
        RS_Free(&kept);
        return false;
    }
    music.looping = true;
    // Music_OpenTrack has just set the count to 0, so this has to come after it.
    music.loop_count = kLoopForever;
    if (rate != music.rate || channels != music.channels) {
        RS_Free(&kept);
        return false;   // set up anew at the next update
    }
    music.resampler = kept;
    music.resampler_ready = true;
    return true;
}

void Music_Ogg_f()
{
    const char* sub = Cmd_ArgAt(1);
    const char* arg = Cmd_ArgAt(2);
    // False means the command was not carried out; the code below works out which message explains
    // that.
    if (Cmd_ArgCount() >= 2 && Music_RunCommand(sub, arg)) return;
    if (Cmd_ArgCount() >= 2) {
        if (!Com_CompareNoCase(sub, "play") || !Com_CompareNoCase(sub, "loop")) {
            int n = std::atoi(arg);
            Com_PrintMessage("no music/Track%02i.ogg or music/%02i.ogg%s\n", n, n,
                             ogg_enable->value == 0 ? " (ogg_enable is 0)" : "");
            return;
        }
        // With a track open, Music_RunCommand handles all four of these words, so getting here
        // with one of them means no track is open.
        for (const char* name : {"info", "stop", "pause", "resume"}) {
            if (!Com_CompareNoCase(sub, name)) {
                Com_PrintMessage("no Ogg music playing\n");
                return;
            }
        }
    }
    Com_PrintMessage("usage: ogg play N | loop N | stop | pause | resume | info\n");
}
}  // namespace

// Finds the file for a track and writes its path to out, which is left untouched on failure. Track
// numbers outside 0 to 99 are refused.
bool Music_TrackPath(int track, char* out, int size)
{
    if (track < 0 || track > 99 || size <= 0) return false;
    char first[64], second[64];
    std::snprintf(first, sizeof first, "music/Track%02i.ogg", track);
    std::snprintf(second, sizeof second, "music/%02i.ogg", track);
    int a = FS_FileSource(first), b = FS_FileSource(second);
    // The name with the higher FS_FileSource result wins, and a tie goes to the Track form:
    // results of 1 and 3 choose "music/%02i.ogg", 2 and 2 choose "music/Track%02i.ogg". A negative
    // result means there is no such file.
    const char* chosen = a >= 0 && a >= b ? first : b >= 0 ? second : nullptr;
    if (!chosen) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", chosen);
    return true;
}

// Closes the current music first, so a failure leaves nothing open. The caller sets looping, and
// Music_Update builds the resampler. The path must not point at music.path, which the close
// empties.
bool Music_OpenTrack(const char* path, int track)
{
    Music_CloseTrack();
    void* block = nullptr;
    int size = FS_ReadWhole(path, &block);
    if (size < 0 || !block) {
        Com_PrintMessage("%s: rejected: cannot be read\n", path);
        return false;
    }
    snd_vorbis_t* decoder = nullptr;
    int channels = 0, rate = 0, frames = 0;
    if (const char* reason = OGG_Open(static_cast<uint8_t*>(block), size, &decoder, &channels, &rate, &frames)) {
        Com_PrintMessage("%s: rejected: %s\n", path, reason);
        Z_Free(block);
        return false;
    }
    music.decoder = decoder;
    // The file block now belongs to music and stays allocated as long as the decoder; on the
    // failure path above it is freed at once.
    music.file = static_cast<uint8_t*>(block);
    music.track = track;
    std::snprintf(music.path, sizeof music.path, "%s", path);
    music.rate = rate;
    music.channels = channels;
    music.frames = frames;
    music.decoded = 0;
    music.loop_count = 0;
    Com_PrintDebug("music: %s for CD track %i (%i Hz, %s, %.1f s)\n", music.path, track, rate,
                   channels == 2 ? "stereo" : "mono", static_cast<double>(frames) / rate);
    return true;
}

// Releases the open track and its resampler. The decoder is closed before the file memory behind
// it is freed. Callers also use it when nothing is open.
void Music_CloseTrack()
{
    Vorbis_Close(music.decoder);
    music.decoder = nullptr;
    if (music.file) Z_Free(music.file);
    music.file = nullptr;
    RS_Free(&music.resampler);
    music.resampler_ready = false;
    music.track = 0;
    music.path[0] = 0;
    music.paused = music.finished = false;
}

// Fills the raw-sample ring from s_rawend up to the target by pulling from the resampler and
// calling FeedResampler whenever that runs dry.
void Music_Update(int32_t endtime)
{
    if (!music.decoder || music.paused || !s_started || dma.speed <= 0) return;
    if (ogg_pausewithgame && ogg_pausewithgame->value != 0 && snd_hooks.paused && snd_hooks.paused()) return;
    // Built on the first update of a track and again when the output rate changes. This is also
    // where a cd_looptrack of another format gets its resampler.
    if (!music.resampler_ready || music.resampler.channels != music.channels || music.resampler.inrate != music.rate ||
        music.resampler.outrate != dma.speed) {
        RS_Free(&music.resampler);
        if (!RS_Init(&music.resampler, music.channels, music.rate, dma.speed)) {
            Com_PrintMessage("%s: out of memory; music stopped\n", music.path);
            Music_CloseTrack();
            return;
        }
        music.resampler_ready = true;
    }
    // After a pause or a stall the mixer may have passed the write position; writing there would
    // fill frames that have already been painted.
    if (s_rawend < s_paintedtime) s_rawend = s_paintedtime;
    int32_t target = std::min(endtime, s_paintedtime + kAheadFrames);
    float gain = std::max(ogg_volume ? ogg_volume->value : 0.7f, 0.0f);
    float pulled[kDecodeFrames * 2];
    while (s_rawend < target) {
        int n = RS_Pull(&music.resampler, pulled, std::min(target - s_rawend, kDecodeFrames));
        if (n <= 0) {
            if (music.finished) {
                Music_CloseTrack();   // its tail has been played
                return;
            }
            // On false the track may be closed or its resampler missing, so the loop must not go
            // on.
            if (!FeedResampler()) return;
            continue;
        }
        // A mono track has one float per frame, so both sides read index 0.
        int right = music.channels == 2 ? 1 : 0;
        for (int i = 0; i < n; i++) {
            const float* f = pulled + i * music.channels;
            snd_paint_t& out = s_rawsamples[s_rawend & (S_RAW_FRAMES - 1)];
            // Clamping comes before scaling so that a high ogg_volume cannot overflow 16 bits. A
            // sample of 0.5 at gain 0.7 gives 11468, stored as 11468 * 256 = 2935808.
            out.left = static_cast<int>(std::clamp(gain * f[0], -1.0f, 1.0f) * 32767) << 8;
            out.right = static_cast<int>(std::clamp(gain * f[right], -1.0f, 1.0f) * 32767) << 8;
            s_rawend++;
        }
    }
}

// Carries out one "ogg" subcommand and returns false when it cannot, leaving the message to
// Music_Ogg_f.
bool Music_RunCommand(const char* sub, const char* arg)
{
    if (!Com_CompareNoCase(sub, "play") || !Com_CompareNoCase(sub, "loop")) {
        int n = std::atoi(arg);
        char path[64];
        if (!Music_TrackPath(n, path, sizeof path) || !ogg_enable || ogg_enable->value == 0) return false;
        // Without this close, CDAudio_StartTrack would see the same track playing and let it run
        // on from where it is.
        if (music.decoder && music.track == n) Music_CloseTrack();   // it starts again
        CDAudio_StartTrack(n, !Com_CompareNoCase(sub, "loop"));
        return true;
    }
    if (!music.decoder) return false;
    if (!Com_CompareNoCase(sub, "stop")) {
        CDAudio_StopTrack();
    } else if (!Com_CompareNoCase(sub, "pause")) {
        music.paused = true;
    } else if (!Com_CompareNoCase(sub, "resume")) {
        music.paused = false;
    } else if (!Com_CompareNoCase(sub, "info")) {
        Com_PrintMessage("%s %s track %i: %s, %i Hz, %s, %i of %i sample frames\n", music.paused ? "Paused" : "Currently",
                         music.looping ? "looping" : "playing", music.track, music.path, music.rate,
                         music.channels == 2 ? "stereo" : "mono", music.decoded, music.frames);
    } else {
        return false;
    }
    return true;
}

int Music_CurrentTrack() { return music.decoder ? music.track : 0; }

// Applies a change of ogg_enable: off closes the music, on starts the last requested track with
// its looping flag.
void Music_Frame()
{
    if (!ogg_enable || !ogg_enable->modified) return;
    ogg_enable->modified = 0;
    if (ogg_enable->value == 0)
        Music_CloseTrack();
    else if (music.requested_track > 0)
        CDAudio_StartTrack(music.requested_track, music.requested_looping);
}

// Returns -1 on both paths. The cvars are created first because FeedResampler reads cd_loopcount
// and cd_looptrack for Ogg tracks as well.
int CDAudio_Init()
{
    Cvar_FindOrCreate("cd_nocd", "0", CVAR_SAVED);
    Cvar_FindOrCreate("cd_loopcount", "4", 0);
    Cvar_FindOrCreate("cd_looptrack", "6", 0);
    if (Cvar_ValueOf("cd_nocd") != 0) return -1;
    Com_PrintDebug("CDAudio_Init: no CD audio device on this platform\n");
    return -1;   // no "cd" command without a drive
}

void CDAudio_Shutdown()
{
    CDAudio_StopTrack();
    if (ogg_command_added) Cmd_RemoveCommand("ogg");   // a dedicated server never added it
    ogg_command_added = false;
    // The cvars go with the core: a music request after this finds the music off.
    ogg_enable = ogg_volume = ogg_pausewithgame = nullptr;
}

void CDAudio_StartTrack(int track, bool looping)
{
    music.requested_track = track;
    music.requested_looping = looping;
    if (ogg_enable && ogg_enable->value != 0 && track > 0) {
        // Asking again for the track that is playing only updates looping and lifts a pause, so
        // repeated requests do not restart it. A track in its final tail is opened afresh.
        if (music.decoder && music.track == track && !music.finished) {
            music.looping = looping;
            music.paused = false;
            CDAudio_StopDevice();
            return;
        }
        char path[64];
        if (!Music_TrackPath(track, path, sizeof path)) {
            Music_CloseTrack();
            // The missing track is reported only when FS_HasOggMusic says there is Ogg music, so a
            // game without any prints nothing here.
            if (FS_HasOggMusic())
                Com_PrintMessage("music: no music/Track%02i.ogg or music/%02i.ogg for CD track %i\n", track, track, track);
            CDAudio_PlayDevice(track, looping);
            return;
        }
        if (Music_OpenTrack(path, track)) {
            music.loop_count = 0;
            music.looping = looping;
            CDAudio_StopDevice();
            return;
        }
        Music_CloseTrack();
        CDAudio_PlayDevice(track, looping);
        return;
    }
    Music_CloseTrack();
    CDAudio_PlayDevice(track, looping);
}

void CDAudio_StopTrack()
{
    Music_CloseTrack();
    CDAudio_StopDevice();
}

void Music_Startup()
{
    ogg_enable = Cvar_FindOrCreate("ogg_enable", "1", CVAR_SAVED);
    ogg_volume = Cvar_FindOrCreate("ogg_volume", "0.7", CVAR_SAVED);
    ogg_pausewithgame = Cvar_FindOrCreate("ogg_pausewithgame", "0", CVAR_SAVED);
    // Clears the mark left by creating the cvar, so that Music_Frame reacts only to later changes.
    ogg_enable->modified = 0;
    if (!ogg_command_added) Cmd_AddCommand("ogg", Music_Ogg_f);
    ogg_command_added = true;
}

/*
 * Plays movies with sound and shows PCX or TGA stills, all through one shared state record, cin.
 * CIN_Play picks the kind from the name's extension and sets time and frame, which steer the rest:
 * time 0 or less means nothing is playing, frame -1 means a still. For a movie, OpenMovie must
 * check the header and build the decoding tables before ReadFrame can decode a record.
 * CIN_RunFrame then reads a record whenever one falls due, and at the end frees the movie with
 * CIN_Stop and asks for the next level with CIN_Finish. CIN_View lends the screen code pointers
 * into the record.
 */
#include "client/cl_cin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/cl_download.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/client.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "shared/cin_codec.h"
#include "shared/protocol.h"

namespace {
// Movie headers are checked against these before anything is allocated or the sound changes.
constexpr int kMaxFrameSide = 4096;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 48000;
// Added to cls.realtime, which counts milliseconds, so the end of a TGA still lies nine seconds
// ahead.
constexpr int kStillSeconds = 9000;

// In a movie, frame counts the records read so far, picture is the one on screen and pending the
// one decoded ahead of it. The two buffers are swapped rather than copied, so a buffer's content
// means nothing unless its has_ flag is set.
struct cin_state_t {
    int time = 0;
    int frame = 0;
    fs_stream_t file;
    int file_left = 0;   // bytes of the movie not read yet (a pak entry ends before its pak does)
    bool movie = false;
    int width = 0, height = 0;
    int rate = 0, sample_width = 0, channels = 0;
    bool sound_restart = false;
    std::vector<uint8_t> picture, pending;
    bool has_picture = false, has_pending = false;
    uint8_t palette[CIN_PALETTE_BYTES] = {};
    bool palette_active = false;
    char still_name[128] = {};
    std::unique_ptr<cin_huffman_t> tables;
    std::vector<uint8_t> compressed, sound;
};
cin_state_t cin;

// Reads exactly length bytes of the movie, or nothing when the file has fewer left.
bool ReadMovie(void* buffer, int length)
{
    // The test against file_left comes first, because a movie inside a pak is followed by other
    // entries that fread would happily return.
    if (!cin.file || length < 0 || length > cin.file_left) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    int done = 0;
    bool retried = false;
    while (done < length) {
        size_t got = std::fread(out + done, 1, static_cast<size_t>(length - done), cin.file.get());
        if (got == 0) {
            if (retried || std::ferror(cin.file.get())) return false;
            retried = true;   // a read that returns nothing is tried once more
            std::clearerr(cin.file.get());
            continue;
        }
        done += static_cast<int>(got);
    }
    // Charged only after a full read. A read that fails midway has moved the stream but not this
    // count, so the movie cannot be read on from there.
    cin.file_left -= length;
    return true;
}

// Puts the value together byte by byte, lowest first, so it does not depend on the host's byte
// order: 0E 01 00 00 gives 270. On failure the value is left as it was.
bool ReadInt(int32_t* value)
{
    uint8_t b[4];
    if (!ReadMovie(b, 4)) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

void TakeDownPlaque()
{
    SCR_HideLoadingScreen();
}

void RestartSound()
{
    S_Close();
    S_Startup();
    CL_PrecacheSounds();
}

// Reads the next frame record into the pending picture; false at the end of the movie.
bool ReadFrame()
{
    int32_t command = 0;
    // An end marker and a file that simply stops are treated alike, as the end of the movie.
    if (!ReadInt(&command) || command == CIN_CMD_END) return false;
    // With any other command the frame data follows at once and the palette read earlier stays in
    // force. Clearing palette_active marks the new palette as not yet set; CIN_SetPaletteActive
    // turns the flag on again.
    if (command == CIN_CMD_PALETTE) {
        if (!ReadMovie(cin.palette, CIN_PALETTE_BYTES)) return false;
        cin.palette_active = false;
    }
    int32_t size = 0;
    if (!ReadInt(&size)) return false;
    // Checked before the resize, so a damaged size cannot ask for a huge or negative buffer.
    if (size < 1 || size > CIN_MAX_COMPRESSED) Com_RaiseError(ERR_DROP, "Bad compressed frame size");
    cin.compressed.resize(static_cast<size_t>(size));
    if (!ReadMovie(cin.compressed.data(), size)) return false;

    // The count takes the frame number because a rate need not divide by 14: at 11025 a frame
    // lasts 787.5 samples. cin.frame must therefore still be this record's index here and is
    // raised only after decoding.
    const int samples = CIN_SoundSamples(cin.frame, cin.rate);
    const int sound_bytes = samples * cin.sample_width * cin.channels;
    cin.sound.resize(static_cast<size_t>(sound_bytes));
    if (sound_bytes > 0) {
        if (!ReadMovie(cin.sound.data(), sound_bytes)) return false;
        S_FeedRawSamples(samples, cin.rate, cin.sample_width, cin.channels, cin.sound.data());
    }

    // A short frame leaves the rest of the picture black rather than last frame's pixels.
    cin.pending.assign(static_cast<size_t>(cin.width) * static_cast<size_t>(cin.height), 0);
    cin_decode_result_t r = CIN_HuffmanDecode(*cin.tables, cin.compressed.data(), size, cin.pending.data(),
                                              static_cast<int>(cin.pending.size()));
    // One byte of difference is accepted; a larger one is only logged, and the frame is still
    // used.
    if (r.used != size && r.used != size + 1) Com_PrintArea(LOG_AREA_CLIENT, "Decompression overread by %i", r.used - size);
    cin.frame++;
    return true;
}

// Opens the movie, reads and checks its header; false (nothing changed) when it is unusable.
bool OpenMovie(const char* path)
{
    fs_found_t found = FindFile(path, false);
    if (!found) return false;
    cin.file = std::move(found.stream);
    cin.file_left = found.length;
    int32_t header[5];
    // A failed read stores -1, which none of the range tests below accepts, so a short file is
    // refused together with bad values.
    for (int32_t& v : header)
        if (!ReadInt(&v)) v = -1;
    const int32_t w = header[0], h = header[1], rate = header[2], width = header[3], channels = header[4];
    if (w < 1 || w > kMaxFrameSide || h < 1 || h > kMaxFrameSide || rate < kMinRate || rate > kMaxRate ||
        (width != 1 && width != 2) || (channels != 1 && channels != 2)) {
        Com_PrintArea(LOG_AREA_CLIENT, "Bad cinematic header in %s\n", path);
        cin.file.reset();
        return false;
    }
    std::vector<uint8_t> counts(CIN_COUNT_TABLE_BYTES);
    if (!ReadMovie(counts.data(), CIN_COUNT_TABLE_BYTES)) {
        Com_PrintArea(LOG_AREA_CLIENT, "Bad cinematic header in %s\n", path);
        cin.file.reset();
        return false;
    }
    cin.width = w;
    cin.height = h;
    cin.rate = rate;
    cin.sample_width = width;
    cin.channels = channels;
    cin.tables = std::make_unique<cin_huffman_t>();
    CIN_BuildHuffmanTables(counts.data(), *cin.tables);
    return true;
}
}  // namespace

void CIN_Play(const char* name)
{
    cin.movie = false;
    CDAudio_StopTrack();
    cin.frame = 0;
    // The extension starts at the first dot and is compared with case, so "a.b.pcx" counts as
    // ".b.pcx" and is tried as a movie.
    const char* dot = std::strchr(name, '.');
    const char* extension = dot ? dot : "";
    char path[128];

    if (std::strcmp(extension, ".pcx") == 0) {
        std::snprintf(path, sizeof path, "pics/%s", name);
        // Loaded into a local copy first, because CIN_LoadPcx can fill the palette and still fail
        // on the pixels; cin.palette changes only on success.
        uint8_t palette[CIN_PALETTE_BYTES];
        int w = 0, h = 0;
        cin.frame = -1;
        // A time of 1 with frame -1 passes the stop test in CIN_RunFrame and then returns there,
        // so the still stays up with no end time.
        cin.time = 1;
        TakeDownPlaque();
        cin.has_picture = CIN_LoadPcx(path, cin.picture, palette, &w, &h);
        if (cin.has_picture) {
            std::memcpy(cin.palette, palette, sizeof palette);
            cin.palette_active = false;
            cin.width = w;
            cin.height = h;
        } else {
            Com_PrintArea(LOG_AREA_CLIENT, "%s not found.\n", path);
            cin.time = 0;
        }
        return;
    }
    if (std::strcmp(extension, ".tga") == 0) {
        cin.time = cls.realtime + kStillSeconds;
        cin.frame = -1;
        // Nothing is loaded here; the name is passed on through CIN_View.
        std::snprintf(cin.still_name, sizeof cin.still_name, "/pics/%s", name);
        TakeDownPlaque();
        return;
    }

    std::snprintf(path, sizeof path, "video/%s", name);
    if (!OpenMovie(path)) {
        // Asks for the next level at once, since no movie will run to its end and do so later.
        CIN_Finish();
        cin.time = 0;
        return;
    }
    cin.movie = true;
    TakeDownPlaque();
    cls.state = CA_ACTIVE;   // the client frame draws the screen from now on

    // The sound system runs at the movie's rate while the cvar keeps showing the user's.
    cvar_t* khz = Cvar_Lookup("s_khz");
    // A missing cvar counts as 0, which no accepted movie gives: the lowest rate, 1000, yields 1.
    // A rate of 22050 yields 22, so a user setting of 22 needs no restart.
    const int user_khz = khz ? static_cast<int>(khz->value) : 0;
    if (user_khz != cin.rate / 1000) {
        cin.sound_restart = true;
        Cvar_SetNumber("s_khz", static_cast<float>(cin.rate / 1000));
        RestartSound();
        Cvar_SetNumber("s_khz", static_cast<float>(user_khz));
    }

    cin.frame = 0;
    cin.has_pending = false;
    cin.has_picture = ReadFrame();
    if (cin.has_picture) cin.picture.swap(cin.pending);
    // The clock starts after the sound restart and the first decode, so their delay does not count
    // as playing time.
    cin.time = static_cast<int>(Sys_ClockMs());
}

// Can be called again with nothing playing, as CIN_RunFrame does while time is 0: the palette and
// the sound are touched only if their flags say a movie or still changed them.
void CIN_Stop()
{
    cin.time = 0;
    cin.picture.clear();
    cin.pending.clear();
    cin.has_picture = cin.has_pending = false;
    if (cin.palette_active) {
        if (re().R_SetScreenPalette) re().R_SetScreenPalette(nullptr);
        cin.palette_active = false;
    }
    cin.file.reset();
    cin.file_left = 0;
    cin.tables.reset();
    cin.still_name[0] = 0;
    if (cin.sound_restart) {
        cin.sound_restart = false;
        // s_khz already holds the user's value again, so a plain restart is enough.
        RestartSound();
    }
}

void CIN_Finish()
{
    MSG_PutByte(&cls.netchan.message, clmsg_command);
    char text[64];
    std::snprintf(text, sizeof text, "nextserver %i\n", cl.servercount);
    MSG_PutString(&cls.netchan.message, text);
}

void CIN_RunFrame()
{
    if (cin.time <= 0) {
        CIN_Stop();
        return;
    }
    if (cin.frame == -1) return;
    const int frame_ms = cin.frame * 1000 / CIN_FRAMES_PER_SECOND;
    if (cls.key_dest != KEY_GAME) {
        cin.time = cls.realtime - frame_ms;   // paused: the clock follows the frame on screen
        return;
    }
    // At 14 frames a second, 1000 ms gives 14. The product is taken in 64 bits because 32 would
    // overflow after some 42 hours.
    const int due = static_cast<int>(static_cast<int64_t>(cls.realtime - cin.time) * CIN_FRAMES_PER_SECOND / 1000);
    if (due <= cin.frame) return;
    // When playback falls behind, no record is skipped, as each has to be read in turn for its
    // sound; the clock is moved back instead. With frame 10 and 13 due, time becomes realtime
    // minus 714 ms.
    if (due > cin.frame + 1) {
        Com_PrintArea(LOG_AREA_CLIENT, "Dropped frame: %i > %i\n", due, cin.frame + 1);
        cin.time = cls.realtime - frame_ms;
    }
    // The screen shows the frame before the last one read.
    if (cin.has_pending) cin.picture.swap(cin.pending);
    // On the first advance nothing is pending yet, so the picture CIN_Play decoded stays up.
    cin.has_picture = cin.has_pending || cin.has_picture;
    cin.has_pending = ReadFrame();
    if (!cin.has_pending) {
        CIN_Stop();
        CIN_Finish();
        // Time is nonzero just for the call, so the loading screen goes up while a cinematic still
        // counts as running.
        cin.time = 1;
        SCR_ShowLoadingScreen();
        cin.time = 0;
    }
}

// Width and height are written only on success, and the picture is left empty on failure.
bool CIN_LoadPcx(const char* name, std::vector<uint8_t>& picture, uint8_t palette[768], int* width, int* height)
{
    picture.clear();
    fs_found_t found = FindFile(name, false);
    if (!found) return false;
    std::vector<uint8_t> file(static_cast<size_t>(found.length));
    if (found.length > 0 && std::fread(file.data(), 1, file.size(), found.stream.get()) != file.size()) return false;
    const int length = found.length;
    auto u16 = [&](int at) { return file[static_cast<size_t>(at)] | file[static_cast<size_t>(at) + 1] << 8; };
    // The length test must come first: it guarantees the header bytes that the tests after it
    // index. Offsets 8 and 10 hold the last column and row, so 639 and 479 are the largest
    // accepted and 319 means a width of 320.
    if (length < 128 + CIN_PALETTE_BYTES || file[0] != 0x0A || file[1] != 5 || file[2] != 1 || file[3] != 8 ||
        u16(8) >= 640 || u16(10) >= 480) {
        Com_PrintArea(LOG_AREA_CLIENT, "Bad pcx file %s\n", name);
        return false;
    }
    const int w = u16(8) + 1, h = u16(10) + 1;
    picture.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::memcpy(palette, file.data() + length - CIN_PALETTE_BYTES, CIN_PALETTE_BYTES);
    // A run past the end of a row carries into the next row, which then writes over it.
    const int end = length;
    int at = 128;
    bool overrun = false;
    for (int y = 0; y < h && !overrun; y++) {
        uint8_t* row = picture.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        // Pixels from this row's start to the end of the picture, so a long run may spill into
        // later rows but not past the buffer.
        const size_t room = picture.size() - static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w;) {
            if (at >= end) {
                overrun = true;
                break;
            }
            int b = file[static_cast<size_t>(at++)];
            int run = 1;
            // A byte of 0xC0 or more holds a run length in its low six bits and the colour
            // follows: C5 07 writes five pixels of 7. C0 gives a run of zero, which takes two
            // bytes and draws nothing.
            if (b >= 0xC0) {
                run = b & 0x3F;
                if (at >= end) {
                    overrun = true;
                    break;
                }
                b = file[static_cast<size_t>(at++)];
            }
            for (int i = 0; i < run; i++, x++)
                if (static_cast<size_t>(x) < room) row[x] = static_cast<uint8_t>(b);
        }
    }
    if (overrun) {
        Com_PrintArea(LOG_AREA_CLIENT, "PCX file %s was malformed", name);
        picture.clear();
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

// The pointers lead into cin and hold only until the next play, stop or frame advance, which can
// swap or clear the buffers.
cin_view_t CIN_View()
{
    return {cin.time,          static_cast<bool>(cin.file),
            cin.has_picture ? cin.picture.data() : nullptr,
            cin.width,         cin.height,
            cin.palette,       cin.palette_active,
            cin.still_name};
}

void CIN_SetPaletteActive(bool active) { cin.palette_active = active; }

void CIN_ButtonPressed()
{
    // This only sends the request; playback goes on until something stops it. A PCX still has time
    // 1, so it can be skipped once realtime has passed 1001.
    if (cin.time > 0 && !cl.attractloop && cls.realtime - cin.time > 1000) CIN_Finish();
}

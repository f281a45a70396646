// Shot frames (r_shot), test lights (r_testdl, r_testdl2, r_testlp) and the frame capture
// (r_framecap): developer tools the frame wrappers run around the engine's calls.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "renderer/instr/r_instr.h"
#include "renderer/diag/r_diag_shot.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"

namespace {

// Three tools work here with separate state. Prof_ShotLights numbers the world frames and leaves a
// listed number in shot_frame, which Prof_ShotPicture turns into a picture once the frame is
// drawn. Prof_TestLights returns the caller's view or a copy in test_view with lights added ahead
// of the eye. In a capture, Prof_FrameCapView notes the view in frame_cap.pending and
// Prof_FrameCapStep stores it with the frame's timing and, if wanted, a texture; at capacity
// ShotCapEnd writes the results and frees the textures. Each view call therefore has to precede
// the picture or step call of its frame.
constexpr int kShotMaxLights = 32;
// Capture frame n lives in the texture named base + n. The names are chosen here rather than
// generated, so other code must keep out of this range.
constexpr uint32_t kCapTextureBase = 0x7F000000u;
constexpr int kCapStripRows = 64;
using CapSubImage = void(GLAPIENTRY*)(GLuint, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum,
                                      GLsizei, void*);

// The capture textures are bound on texture unit 0, whichever unit the frame left active;
// that unit is active again when this goes.
struct FirstUnit {
    GLint unit = GL_TEXTURE0;
    FirstUnit()
    {
        if (!glproc.glActiveTexture) return;
        // GL reports the unit as an enum (GL_TEXTURE0 + i), not an index, so the destructor can
        // pass it straight back.
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        glproc.glActiveTexture(GL_TEXTURE0);
    }
    ~FirstUnit()
    {
        if (glproc.glActiveTexture) glproc.glActiveTexture(static_cast<GLenum>(unit));
    }
    // A copy would restore the unit a second time when it is destroyed.
    FirstUnit(const FirstUnit&) = delete;
    FirstUnit& operator=(const FirstUnit&) = delete;
};

int shot_frame;   // the world frame whose picture the frame end writes; 0 = none

struct test_view_t {
    refdef_t view;
    // The two extra slots are for r_testdl and r_testdl2, which still fit after 32 lights of the
    // view.
    dlight_t lights[kShotMaxLights + 2];
    light_spot_t spots[MAX_LIGHT_SPOTS];
};
// Static storage, so the pointer Prof_TestLights returns stays valid after the call, but the next
// call that adds lights overwrites what it points to.
test_view_t test_view;

// Angles are in degrees and positive pitch looks down: pitch 90 gives z = -1, while pitch 0 with
// yaw 90 gives (0, 1, 0). Roll does not change the direction, so it is not read.
void ShotForward(const refdef_t* view, float out[3])
{
    const float pitch = view->viewangles[0] * static_cast<float>(M_PI / 180.0);
    const float yaw = view->viewangles[1] * static_cast<float>(M_PI / 180.0);
    out[0] = std::cos(pitch) * std::cos(yaw);
    out[1] = std::cos(pitch) * std::sin(yaw);
    out[2] = -std::sin(pitch);
}

// A missing cvar reads as an empty text, so callers can test the first character without a null
// check.
const char* ShotCvarText(const cvar_t* var) { return var && var->string ? var->string : ""; }

struct cap_record_t {
    double dt_us;
    float time;
    float origin[3];
    float angles[3];
    int32_t entities, dlights, particles;
    int32_t world;
    uint32_t style_hash;
};

struct cap_state_t {
    int capacity;            // 0: no capture runs
    bool pictures;
    // Records stored so far, which is also the index of the next frame.
    int count;
    // Textures given storage so far; this, not count, says how many names have to be deleted.
    int made;
    // Fixed when the capture starts, because the textures, the comparison of neighbouring frames
    // and the picture headers must agree on one size.
    int width, height;
    double previous;         // 0: none
    // Filled by the world view and taken by the next stored frame, then zeroed.
    cap_record_t pending;
    std::vector<cap_record_t> records;
};
cap_state_t frame_cap;

void ShotCapStart()
{
    int capacity = Diag_Int(r_framecap->value);
    // A negative r_framecap_pics gives a log of view data only. Zero adds picture hashes and
    // differences, and a value above zero also writes the image files.
    frame_cap.pictures = r_framecap_pics && r_framecap_pics->value >= 0;
    // Pictures stay in textures until the capture ends, hence the low limit: at 1920x1080 one
    // takes about 8.3 MB, and 32 take about 265 MB.
    const int limit = frame_cap.pictures ? 32 : 20000;
    if (capacity > limit) capacity = limit;
    // Any nonzero r_framecap can start a capture, so a negative value must still become a usable
    // capacity; 0 would mean that no capture runs.
    if (capacity < 1) capacity = 1;
    frame_cap.capacity = capacity;
    frame_cap.width = glimp.width;
    frame_cap.height = glimp.height;
    frame_cap.count = frame_cap.made = 0;
    frame_cap.previous = 0;
    frame_cap.pending = {};
    // Sized up front so that storing a record between timed frames allocates nothing.
    frame_cap.records.assign(static_cast<size_t>(capacity), cap_record_t{});
}

// Leaves the line open: R_FrameCapture appends the picture columns and the newline. The time step
// is in microseconds, so a 16.7 ms frame prints as 16700.0.
void ShotCapLine(FILE* log, int k, const cap_record_t& r)
{
    std::fprintf(log, "%3d %9.1f %8.3f %.2f,%.2f,%.2f %.2f,%.2f,%.2f %d %d %d %08x", k, r.dt_us,
                 static_cast<double>(r.time), static_cast<double>(r.origin[0]), static_cast<double>(r.origin[1]),
                 static_cast<double>(r.origin[2]), static_cast<double>(r.angles[0]), static_cast<double>(r.angles[1]),
                 static_cast<double>(r.angles[2]), r.entities, r.dlights, r.particles, r.style_hash);
}

bool ShotMakeFolder(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

// Writes the finished capture: a numbered folder with the log and, with pictures, the frames.
void R_FrameCapture()
{
    const char* dir = ri.FS_GameDirName ? ri.FS_GameDirName() : nullptr;
    char folder[512] = "", log_path[600] = "";
    if (dir && dir[0]) {
        std::snprintf(folder, sizeof folder, "%s/framecap", dir);
        ShotMakeFolder(folder);
        // mkdir fails on an existing name, so the first free number is taken and earlier captures
        // are kept: with 000 and 001 present, this makes 002. If no folder can be made, log_path
        // stays empty and the capture is given up below.
        for (int n = 0; n < 1000; n++) {
            std::snprintf(folder, sizeof folder, "%s/framecap/%03d", dir, n);
            if (mkdir(folder, 0755) == 0) {
                std::snprintf(log_path, sizeof log_path, "%s/framecap.log", folder);
                break;
            }
        }
    }
    FILE* log = log_path[0] ? std::fopen(log_path, "w") : nullptr;
    // With the driver's sub-image read the frames come back 64 rows at a time, else whole.
    // (A driver hands out entry points of later versions too: the version or extension decides.)
    const bool offered = gl_layer.gl_major > 4 || (gl_layer.gl_major == 4 && gl_layer.gl_minor >= 5) ||
                         GL_HasExtension("GL_ARB_get_texture_sub_image");
    void* sub_entry = offered ? GLProc_GetProcAddress("glGetTextureSubImage") : nullptr;
    // Some loaders report failure with a small number instead of null, so 0 to 3 count as no entry
    // point.
    const auto sub = reinterpret_cast<uintptr_t>(sub_entry) > 3 ? reinterpret_cast<CapSubImage>(sub_entry) : nullptr;
    // A height of 1080 is read as 16 strips of 64 rows and a last one of 56. The buffers hold one
    // strip, at width 1920 about 0.5 MB instead of 8.3 MB.
    const int strip = sub ? std::min(kCapStripRows, frame_cap.height) : frame_cap.height;
    const size_t strip_bytes = static_cast<size_t>(frame_cap.width) * static_cast<size_t>(strip > 0 ? strip : 0) * 4;
    std::vector<uint8_t> frame, previous, row;
    if (log && frame_cap.pictures && strip_bytes) {
        frame.assign(strip_bytes, 0);
        previous.assign(strip_bytes, 0);
        row.assign(static_cast<size_t>(frame_cap.width) * 3, 0);
    }
    // An empty buffer here also covers a capture of zero width or height. Returning early leaks no
    // textures, since ShotCapEnd deletes them after this call.
    if (!log || (frame_cap.pictures && frame.empty())) {
        R_Print("r_framecap: out of memory or cannot write %s\n", log_path);
        if (log) std::fclose(log);
        return;
    }
    std::fprintf(log, "# r_framecap %d frames %dx%d: frame dt_us time org ang ents dlights parts styles hash diffpx bbox\n",
                 frame_cap.count, frame_cap.width, frame_cap.height);
    // Must come before the binding is queried, because the binding belongs to the active unit. The
    // destructor runs after the rebind at the end, so both are restored on the right unit.
    const FirstUnit first;
    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows y0 .. y0 + rows of frame k (and of frame k - 1 beside it when strips are read).
    auto read = [&](int k, int y0, int rows, std::vector<uint8_t>& into) {
        const GLuint name = kCapTextureBase + static_cast<GLuint>(k);
        if (sub) {
            sub(name, 0, 0, y0, 0, frame_cap.width, rows, 1, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(into.size()),
                into.data());
        } else {
            // This call can only return the whole image, so y0 and rows are ignored; that is right
            // because strip is then the full height.
            gl.glBindTexture(GL_TEXTURE_2D, name);
            gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, into.data());
        }
    };
    for (int k = 0; k < frame_cap.count; k++) {
        const cap_record_t& r = frame_cap.records[static_cast<size_t>(k)];
        ShotCapLine(log, k, r);
        if (!frame_cap.pictures) {
            // The dashes hold the places of the hash and the difference count.
            std::fprintf(log, " - -\n");
            continue;
        }
        FILE* pic = nullptr;
        if (r_framecap_pics->value > 0) {
            char path[700];
            std::snprintf(path, sizeof path, "%s/cap_%03d.tga", folder, k);
            pic = std::fopen(path, "wb");
            if (pic) {
                // A TGA header: type 2 is uncompressed true colour, and sizes go low byte first,
                // so width 1920 is stored as 128, 7. The last byte stays 0, which puts the origin
                // at the bottom left, so GL's bottom-up rows can be written in the order they are
                // read.
                uint8_t header[18] = {};
                header[2] = 2;
                header[12] = static_cast<uint8_t>(frame_cap.width & 255);
                header[13] = static_cast<uint8_t>(frame_cap.width >> 8);
                header[14] = static_cast<uint8_t>(frame_cap.height & 255);
                header[15] = static_cast<uint8_t>(frame_cap.height >> 8);
                header[16] = 24;
                std::fwrite(header, 1, sizeof header, pic);
            }
        }
        if (!sub) frame.swap(previous);   // whole frames: the last one read is the previous
        // The hash runs on from strip to strip, so a frame gets the same value whether it is read
        // in strips or whole.
        uint32_t hash = 0x811C9DC5u;
        // The box starts inside out, so the first differing pixel sets all four edges.
        int diff = 0, left = frame_cap.width, right = -1, top = frame_cap.height, bottom = -1;
        for (int y0 = 0; y0 < frame_cap.height; y0 += strip) {
            const int rows = std::min(strip, frame_cap.height - y0);
            if (sub || y0 == 0) {
                read(k, y0, rows, frame);
                // The strip buffer no longer holds the previous frame's rows at this height, so
                // they are read again from its texture. Frame 0 has no predecessor and reports 0
                // differences.
                if (sub && k > 0) read(k - 1, y0, rows, previous);
            }
            for (int yy = 0; yy < rows; yy++) {
                const int y = y0 + yy;
                for (int x = 0; x < frame_cap.width; x++) {
                    // A strip buffer starts again at row 0 for each strip, while a whole frame is
                    // indexed by its full row number.
                    const size_t i = (static_cast<size_t>(sub ? yy : y) * static_cast<size_t>(frame_cap.width) +
                                      static_cast<size_t>(x)) * 4;
                    // Alpha is forced to the same value in both frames so that only visible colour
                    // affects the hash and the difference.
                    frame[i + 3] = 255;
                    previous[i + 3] = 255;
                    hash = Prof_Fnv1a(&frame[i], 4, hash);
                    if (k > 0 && std::memcmp(&frame[i], &previous[i], 4)) {
                        diff++;
                        // GL counts rows from the bottom but the logged box counts from the top:
                        // at height 1080, row 0 becomes 1079.
                        const int from_top = frame_cap.height - 1 - y;
                        if (x < left) left = x;
                        if (x > right) right = x;
                        if (from_top < top) top = from_top;
                        if (from_top > bottom) bottom = from_top;
                    }
                    // TGA stores blue, green, red, so the channels are swapped here.
                    row[static_cast<size_t>(x) * 3] = frame[i + 2];
                    row[static_cast<size_t>(x) * 3 + 1] = frame[i + 1];
                    row[static_cast<size_t>(x) * 3 + 2] = frame[i];
                }
                if (pic) std::fwrite(row.data(), 1, row.size(), pic);
            }
        }
        if (pic) std::fclose(pic);
        std::fprintf(log, " %08x %d", hash, diff);
        // Both corners are inclusive; a single changed pixel prints the same point twice.
        if (diff) std::fprintf(log, " %d,%d-%d,%d", left, top, right, bottom);
        std::fprintf(log, "\n");
    }
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    std::fclose(log);
    R_Print("r_framecap: %d frames written to %s\n", frame_cap.count, folder);
}

// The order matters: the textures are the only copy of the pictures until R_FrameCapture has read
// them. Clearing r_framecap keeps the next step from starting another capture.
void ShotCapEnd()
{
    R_FrameCapture();
    for (int n = 0; n < frame_cap.made; n++) {
        const GLuint name = kCapTextureBase + static_cast<GLuint>(n);
        gl.glDeleteTextures(1, &name);
    }
    frame_cap.capacity = 0;
    frame_cap.records.clear();
    frame_cap.records.shrink_to_fit();
    ri.Cvar_SetString("r_framecap", "0");
}

}  // namespace

// FNV-1a: each byte is XORed in before the multiply, which wraps modulo 2^32. Passing an earlier
// result as hash continues it over more data, and a length of 0 returns it unchanged.
uint32_t Prof_Fnv1a(const void* bytes, size_t length, uint32_t hash)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; i++) {
        hash ^= p[i];
        hash *= 16777619u;
    }
    return hash;
}

// "10 20-22,30-" lists 10, 20, 21, 22 and 30. A reversed range such as "22-20" lists nothing, and
// a null list is the same as an empty one.
bool Prof_ShotListed(const char* list, int frame)
{
    if (!list) return false;
    const std::string_view text(list);
    // One word at a time: "N" or "N-M"; a word that does not start with a number lists nothing,
    // and "N-" is N alone.
    for (size_t at = 0; at < text.size();) {
        const size_t stop = std::min(text.find_first_of(" ,", at), text.size());
        const char* word = text.data() + at;
        const char* word_end = text.data() + stop;
        // Steps over one separator; two in a row give an empty word, which fails the number read
        // and is skipped.
        at = stop + 1;
        int first = 0;
        const auto [after, error] = std::from_chars(word, word_end, first);
        if (error != std::errc()) continue;
        int last = first;   // kept by a failed read
        if (after != word_end && *after == '-') std::from_chars(after + 1, word_end, last);
        if (frame >= first && frame <= last) return true;
    }
    return false;
}

void Prof_ShotLights(const refdef_t* view)
{
    if (!view || NoWorldView(view->rdflags)) return;
    const int frame = Prof_WorldFrame() + 1;
    // The number advances before r_shot is looked at, so frame numbers do not depend on when the
    // cvar is set. Views without a world are not counted.
    Prof_SetWorldFrame(frame);
    const char* list = ShotCvarText(r_shot);
    if (!list[0]) return;
    const int count = view->dlights ? view->num_dlights : 0;
    // The word "log" prints the lights of each world frame that has some and takes no pictures.
    if (!std::strcmp(list, "log")) {
        if (count <= 0) return;
        float largest = 0;
        for (int i = 0; i < count; i++)
            if (view->dlights[i].intensity > largest) largest = view->dlights[i].intensity;
        const float* c = view->dlights[0].colour;
        R_Print("dlf %d n=%d maxrad=%.0f c0=%.2f,%.2f,%.2f\n", frame, count, static_cast<double>(largest),
                static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]));
        return;
    }
    if (!Prof_ShotListed(list, frame)) return;
    // Hashes the raw bytes of the light array, so runs can be compared by one number; without
    // lights it is the hash's start value.
    const uint32_t hash =
        count > 0 ? Prof_Fnv1a(view->dlights, sizeof(dlight_t) * static_cast<size_t>(count)) : 0x811C9DC5u;
    char path[512];
    if (Diag_GamePath("dvshotlights.log", path, sizeof path)) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "shotlights frame %d: n=%d hash=%08x\n", frame, count > 0 ? count : 0, hash);
            std::fclose(f);
        }
    }
    // Set even when the log could not be written, so the picture is still taken.
    shot_frame = frame;
}

void Prof_ShotPicture()
{
    if (!shot_frame) return;
    const int frame = shot_frame;
    // Cleared before the checks below, so a picture that cannot be taken now is dropped instead of
    // being taken from a later frame.
    shot_frame = 0;
    if (!glimp.context || glimp.width <= 0 || glimp.height <= 0) return;
    std::vector<unsigned char> pixels(static_cast<size_t>(glimp.width) * static_cast<size_t>(glimp.height) * 3);
    // RGB rows need not be a multiple of 4 bytes. At width 1366 a row is 4098 bytes, and GL's
    // default alignment would pad it to 4100, skewing the picture and writing past the buffer.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, glimp.width, glimp.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    char name[64], path[512];
    std::snprintf(name, sizeof name, "dvshot_%i.tga", frame);
    if (!Diag_GamePath(name, path, sizeof path)) return;
    std::remove(path);   // the frame's picture of an earlier run is replaced
    R_WriteImageFile(path, pixels.data(), glimp.width, glimp.height, 1, IMAGE_TGA, 0);
    OVL_LogShotLights(frame);
}

// sscanf's number formats skip spaces but stop at a comma, so "200,300,1,1,1" becomes "200 300 1 1
// 1". At most 127 characters are kept, and a null text gives an empty one.
void Prof_TestLightText(const char* text, char* out, int size)
{
    if (!out || size <= 0) return;
    const int limit = size - 1 < 127 ? size - 1 : 127;
    int n = 0;
    for (; text && text[n] && n < limit; n++) out[n] = text[n] == ',' ? ' ' : text[n];
    out[n] = '\0';
}

// The text is distance, intensity, red, green, blue and an optional flag. From an eye at the
// origin with zero angles, "200 300 1 0.5 0" puts a light of intensity 300 at (200, 0, 0). On
// failure out is left untouched.
bool Prof_TestLight(const char* text, const refdef_t* view, dlight_t* out)
{
    char words[128];
    Prof_TestLightText(text, words, sizeof words);
    float distance, intensity, r, g, b;
    int flag = 0;
    if (std::sscanf(words, "%f %f %f %f %f %d", &distance, &intensity, &r, &g, &b, &flag) < 5) return false;
    float forward[3];
    ShotForward(view, forward);
    *out = {};
    for (int i = 0; i < 3; i++) out->origin[i] = view->vieworg[i] + forward[i] * distance;
    out->colour[0] = r;
    out->colour[1] = g;
    out->colour[2] = b;
    out->intensity = intensity;
    // A nonzero flag turns the point into a segment from the eye to the light's position.
    if (flag) {
        out->segment = 1;
        for (int i = 0; i < 3; i++) out->from[i] = view->vieworg[i];
    }
    return true;
}

const refdef_t* Prof_TestLights(const refdef_t* view)
{
    if (!view || NoWorldView(view->rdflags)) return view;
    const char* dl = ShotCvarText(r_testdl);
    const char* dl2 = ShotCvarText(r_testdl2);
    const char* lp = ShotCvarText(r_testlp);
    if (!dl[0] && !dl2[0] && !lp[0]) return view;
    R_CopyView(view, &test_view.view);
    int count = 0;
    // Lights of the view past the first 32 are dropped while a test light is set.
    for (int i = 0; view->dlights && i < view->num_dlights && count < kShotMaxLights; i++)
        test_view.lights[count++] = view->dlights[i];
    // A text that does not parse leaves count alone, so its slot is used by the next light or
    // ignored.
    for (const char* text : {dl, dl2})
        if (text[0] && Prof_TestLight(text, view, &test_view.lights[count])) count++;
    test_view.view.dlights = test_view.lights;
    test_view.view.num_dlights = count;
    if (lp[0]) {
        char words[128];
        Prof_TestLightText(lp, words, sizeof words);
        float v[6];
        char tail = 0;
        const int spots = view->light_spots ? view->num_light_spots : 0;
        // The final %c detects anything after the sixth number: "100 50 1 1 1 1 x" converts 7
        // items and is refused, while trailing spaces pass. The added spot also needs a free slot,
        // so a full list is left as it is.
        if (std::sscanf(words, "%f %f %f %f %f %f %c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) == 6 &&
            spots >= 0 && spots < MAX_LIGHT_SPOTS) {
            for (int i = 0; i < spots; i++) test_view.spots[i] = view->light_spots[i];
            light_spot_t& s = test_view.spots[spots];
            float forward[3];
            ShotForward(view, forward);
            s = {};
            for (int i = 0; i < 3; i++) s.origin[i] = view->vieworg[i] + forward[i] * v[0];
            s.radius = v[1];
            s.strength = v[2];
            s.colour[0] = v[3];
            s.colour[1] = v[4];
            s.colour[2] = v[5];
            test_view.view.light_spots = test_view.spots;
            test_view.view.num_light_spots = spots + 1;
        }
        // Cleared after a refused text too, so a bad setting is not parsed again for each view.
        ri.Cvar_SetString("r_testlp", "");   // one use a setting
    }
    return &test_view.view;
}

void Prof_FrameCapView(const refdef_t* view)
{
    if (!view || NoWorldView(view->rdflags) || !r_framecap) return;
    // Delayed start: the capture begins with the first world view at or after r_framecap_from,
    // with a small tolerance for float rounding. Starting here, before the view is noted, makes
    // this very frame the first one recorded.
    if (!frame_cap.capacity && r_framecap->value != 0 && r_framecap_from && r_framecap_from->value > 0 &&
        view->time >= r_framecap_from->value - 0.0001f) {
        ShotCapStart();
        // Reset so that the start time serves one capture only.
        ri.Cvar_SetString("r_framecap_from", "0");
    }
    if (!frame_cap.capacity) return;
    cap_record_t& p = frame_cap.pending;
    p.world = 1;
    p.time = view->time;
    for (int i = 0; i < 3; i++) {
        p.origin[i] = view->vieworg[i];
        p.angles[i] = view->viewangles[i];
    }
    p.entities = view->num_entities;
    p.dlights = view->num_dlights;
    p.particles = view->num_particles;
    p.style_hash = view->lightstyles ? Prof_Fnv1a(view->lightstyles, sizeof(lightstyle_t) * 256) : 0;
}

void Prof_FrameCapStep()
{
    if (!r_framecap || (!frame_cap.capacity && r_framecap->value == 0)) return;
    if (!frame_cap.capacity) {
        // An immediate start happens after this frame's view has passed, so recording begins with
        // the next step. With a start time set, Prof_FrameCapView starts the capture instead.
        if (!(r_framecap_from && r_framecap_from->value > 0)) ShotCapStart();
        return;
    }
    const double now = Prof_Now();
    // The gap is in milliseconds and measured from the last stored frame. With a gap of 50 and
    // frames of 20 ms, the steps at 20 and 40 are skipped and the one at 60 is stored with dt_us
    // 60000.
    if (r_framecap_gap && r_framecap_gap->value > 0 && frame_cap.previous > 0 &&
        (now - frame_cap.previous) * 1000.0 < r_framecap_gap->value)
        return;
    const int n = frame_cap.count;
    if (frame_cap.pictures && glimp.context) {
        const FirstUnit first;
        GLint bound = 0;
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        gl.glBindTexture(GL_TEXTURE_2D, kCapTextureBase + static_cast<GLuint>(n));
        if (n >= frame_cap.made) {
            // Errors left by earlier calls are drained first, so the check below sees only the
            // failure of this allocation.
            while (gl.glGetError() != GL_NO_ERROR) {
            }
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame_cap.width, frame_cap.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            if (gl.glGetError() != GL_NO_ERROR) {
                R_Print("r_framecap: no memory for frame %d; the capture ends there\n", n);
                // Lowering the capacity to n skips the copy and the record below and falls through
                // to ShotCapEnd: a failure at frame 7 still writes frames 0 to 6.
                frame_cap.capacity = n;
            } else {
                frame_cap.made++;
            }
        }
        // Copies the picture from the framebuffer into the texture without bringing it to client
        // memory; that slower read waits until the capture is over.
        if (n < frame_cap.capacity) gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, frame_cap.width, frame_cap.height);
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }
    if (n < frame_cap.capacity) {
        cap_record_t r = frame_cap.pending;
        r.dt_us = frame_cap.previous > 0 ? (now - frame_cap.previous) * 1e6 : 0;
        frame_cap.records[static_cast<size_t>(n)] = r;
        frame_cap.previous = now;
        // A following frame without a world view then logs zeros instead of this frame's view.
        frame_cap.pending = {};
        frame_cap.count = n + 1;
        if (frame_cap.count < frame_cap.capacity) return;
    }
    ShotCapEnd();
}

// Drops a running capture without writing it. Textures are deleted only while a context and its
// entry point exist. r_framecap is not reset, so a nonzero value can start a new capture at a
// later step.
void Prof_FrameCapForget()
{
    if (glimp.context && gl.glDeleteTextures)
        for (int n = 0; n < frame_cap.made; n++) {
            const GLuint name = kCapTextureBase + static_cast<GLuint>(n);
            gl.glDeleteTextures(1, &name);
        }
    frame_cap = {};
}

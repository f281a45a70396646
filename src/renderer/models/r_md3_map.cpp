// Game frames of a replacement model: the range lines of the X.frames file beside the model
// (the same file that holds the animation declaration, whose statements are skipped here), and
// their mapping onto the frames of an MD3 file, whose one clip "md3" plays 10 frames a second.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "renderer/r_local.h"
#include "renderer/models/r_md3.h"
#include "shared/shared.h"

namespace {

// Turns the optional range lines of a text file into per-game-frame lookup tables: two MD3 frames
// and a blend fraction for each game frame. Text flows from Frames_Load through Frames_ReadMapping
// into framerange_t records, and MD3_FrameMapping checks those against the MD3 clip and fills the
// arrays of the map. A missing file and a file without range lines both end as zero ranges, which
// selects a one-to-one mapping. The arrays belong to the map until MD3_FreeFrameMapping releases
// them.
constexpr float kMd3FrameSeconds = 0.1f;
constexpr int kMaxWords = 64;   // words of one mapping line
// First words of the animation declaration's statements. Any other first word must be "range", so
// a keyword added to the declaration has to be added here too, or Frames_ReadMapping refuses the
// whole file.
constexpr const char* kSidecarKeywords[] = {"use", "states", "state", "blend", "blendmode", "layer", "skin", "event", "mute"};

bool ParseLong(const char* token, long* out)
{
    char* end = nullptr;
    const long v = std::strtol(token, &end, 10);
    // An empty token leaves end at its terminating NUL, so only the first test catches it; "12x"
    // stops at the x and fails the second. Overflow is not detected here: strtol saturates, and
    // the caller's range check turns the huge value away.
    if (!*token || *end) return false;
    *out = v;
    return true;
}

bool ParseFloat(const char* token, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(token, &end);
    // strtod also accepts "inf" and "nan" and returns infinity on overflow; isfinite keeps these
    // out of the time arithmetic.
    if (!*token || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

}  // namespace

// Returns 1 with the text loaded, 0 when there is nothing to load (no file, or a name of unusable
// length) and -1 with a message when the file is too large. The text buffer must hold
// FRAMES_MAX_TEXT bytes.
int Frames_Load(const char* model_name, char* text, char* message, int message_size)
{
    message[0] = '\0';
    text[0] = '\0';
    const size_t n = std::strlen(model_name);
    if (n <= 4 || n >= 64 || !ri.FS_ReadWhole) return 0;
    char path[80];
    // Drops the last four characters, taken to be the extension: "a/b.md2" gives "a/b.frames".
    // With names under 64 characters the result fits in path.
    std::snprintf(path, sizeof path, "%.*s.frames", static_cast<int>(n - 4), model_name);
    void* file = nullptr;
    const int length = ri.FS_ReadWhole(path, &file);
    if (!file) return 0;
    // A length equal to FRAMES_MAX_TEXT is refused as well, because the terminating NUL needs the
    // last byte. The file buffer has to be released on this path too.
    if (length >= FRAMES_MAX_TEXT) {
        ri.Z_Free(file);
        std::snprintf(message, static_cast<size_t>(message_size), "%s is larger than %i bytes", path, FRAMES_MAX_TEXT - 1);
        return -1;
    }
    const int kept = std::max(length, 0);
    std::memcpy(text, file, static_cast<size_t>(kept));
    text[kept] = '\0';
    ri.Z_Free(file);
    return 1;
}

// Splits the text into statements and appends each valid range to ranges, which must have room for
// FRAMES_MAX_RANGES. After a return of 0, count and ranges may still hold the lines read before
// the bad one, so callers must not use them.
int Frames_ReadMapping(const char* text, framerange_t* ranges, int* count, char* message, int message_size)
{
    *count = 0;
    int line = 0;
    const char* c = text;
    while (*c) {
        char statement[512];
        int kept = 0;
        bool comment = false;
        for (; *c && *c != '\n'; c++) {
            // A ';' ends a statement just as a newline does, but not inside a comment: in "range 0
            // 5 md3 0 # a; b" everything from the '#' to the end of the line is dropped.
            if (!comment && *c == ';') break;
            if (*c == '#') comment = true;
            if (!comment && kept < static_cast<int>(sizeof statement) - 1) statement[kept++] = *c;
        }
        statement[kept] = '\0';
        if (*c) c++;
        line++;
        char* tokens[kMaxWords];
        int n = 0;
        // strtok cuts the statement in place, so the tokens point into this iteration's buffer;
        // what outlives the loop has to be copied, as the clip name is below.
        for (char* t = std::strtok(statement, " \t\r"); t; t = std::strtok(nullptr, " \t\r")) {
            if (n == kMaxWords) {
                std::snprintf(message, static_cast<size_t>(message_size), "frame mapping line %i: too many items", line);
                return 0;
            }
            tokens[n++] = t;
        }
        if (!n) continue;
        bool sidecar = false;
        for (const char* k : kSidecarKeywords) sidecar = sidecar || !Com_CompareNoCase(tokens[0], k);
        if (sidecar) continue;
        if (Com_CompareNoCase(tokens[0], "range") || n < 5 || n > 7) {
            std::snprintf(message, static_cast<size_t>(message_size),
                          "frame mapping line %i: expected 'range FIRST COUNT CLIP START [END]'", line);
            return 0;
        }
        if (*count >= FRAMES_MAX_RANGES) {
            std::snprintf(message, static_cast<size_t>(message_size), "frame mapping: too many ranges");
            return 0;
        }
        long first = 0, frames = 0;
        if (!ParseLong(tokens[1], &first) || !ParseLong(tokens[2], &frames)) {
            std::snprintf(message, static_cast<size_t>(message_size), "frame mapping line %i: a number is not valid", line);
            return 0;
        }
        // Besides rejecting nonsense, these limits keep first + count at 2048 or less, so later
        // sums cannot overflow an int32_t.
        if (first < 0 || first > 1024 || frames < 1 || frames > 1024) {
            std::snprintf(message, static_cast<size_t>(message_size), "frame mapping line %i: frames %ld + %ld out of range",
                          line, first, frames);
            return 0;
        }
        // An END of "-" (or none) is the default: a tenth of a second per game frame.
        double start = 0, end = 0;
        // START and END are not compared with each other: an END below START is accepted and makes
        // the range run backwards through the clip.
        const bool given_end = n >= 6 && std::strcmp(tokens[5], "-");
        if (!ParseFloat(tokens[4], &start) || start < 0 || start >= 1000000 ||
            (given_end && (!ParseFloat(tokens[5], &end) || end < 0 || end >= 1000000))) {
            std::snprintf(message, static_cast<size_t>(message_size), "frame mapping line %i: a number is not valid", line);
            return 0;
        }
        framerange_t& r = ranges[(*count)++];
        r.first = static_cast<int32_t>(first);
        r.count = static_cast<int32_t>(frames);
        std::snprintf(r.clip, sizeof r.clip, "%.31s", tokens[3]);
        r.start = static_cast<float>(start);
        // The last frame lies count - 1 steps after the first: START 1.0 with COUNT 5 gives END
        // 1.4, so the frames fall on 1.0, 1.1, 1.2, 1.3 and 1.4.
        r.end = given_end ? static_cast<float>(end) : static_cast<float>(start + (frames - 1) * 0.1);
    }
    return 1;
}

int Frames_LoadMapping(const char* model_name, framerange_t* ranges, int* count, char* message, int message_size)
{
    *count = 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[FRAMES_MAX_TEXT]);
    if (!text) {
        std::snprintf(message, static_cast<size_t>(message_size), "out of memory");
        return 0;
    }
    const int loaded = Frames_Load(model_name, text.get(), message, message_size);
    if (loaded < 0) return 0;
    // A missing file is a success with a count of 0; only an unreadable mapping, an oversized file
    // or lack of memory returns 0.
    return loaded == 0 || Frames_ReadMapping(text.get(), ranges, count, message, message_size);
}

// Works on a partly allocated map, since delete[] accepts null, and the reset to an empty map
// makes a second call harmless.
void MD3_FreeFrameMapping(md3framemap_t* map)
{
    delete[] map->frame_a;
    delete[] map->frame_b;
    delete[] map->fraction;
    *map = md3framemap_t{};
}

// Returns 1 with a filled map, or 0 with the reason in reject and an empty map. The map is
// overwritten without being freed first, so a caller reusing one must call MD3_FreeFrameMapping
// before this. An original_frames of 0 or less means the original's frame count is not known.
int MD3_FrameMapping(const char* model_name, int md3_frames, int original_frames, md3framemap_t* map, rmreject_t* reject)
{
    *map = md3framemap_t{};
    std::unique_ptr<framerange_t[]> ranges(new (std::nothrow) framerange_t[FRAMES_MAX_RANGES]);
    if (!ranges) return MD3_Reject(reject, model_name, "out of memory");
    char message[200];
    int count = 0;
    if (!Frames_LoadMapping(model_name, ranges.get(), &count, message, sizeof message))
        return MD3_Reject(reject, model_name, "%s", message);
    int game_frames = md3_frames;
    if (!count) {
        if (original_frames > 0 && original_frames != md3_frames)
            return MD3_Reject(reject, model_name,
                              "the replacement has %i frames, the original %i (give range lines in X.frames, or one "
                              "frame per game frame)",
                              md3_frames, original_frames);
    } else {
        game_frames = original_frames;
        if (original_frames <= 0) {
            game_frames = 0;
            // Without a count from the original, the furthest range end decides: ranges 0 + 10 and
            // 20 + 5 give 25 game frames.
            for (int i = 0; i < count; i++) game_frames = std::max(game_frames, ranges[i].first + ranges[i].count);
        }
        if (game_frames < 1 || game_frames > MD3_MAX_FRAMES)
            return MD3_Reject(reject, model_name, "frame mapping: %i frames (1 to %i)", game_frames, MD3_MAX_FRAMES);
    }
    map->game_frames = game_frames;
    map->ranges_used = count > 0;
    // The zero initialisation matters: a game frame that no range covers keeps MD3 frame 0 with
    // fraction 0.
    map->frame_a = new (std::nothrow) int32_t[game_frames]();
    map->frame_b = new (std::nothrow) int32_t[game_frames]();
    map->fraction = new (std::nothrow) float[game_frames]();
    if (!map->frame_a || !map->frame_b || !map->fraction) {
        MD3_FreeFrameMapping(map);
        return MD3_Reject(reject, model_name, "out of memory");
    }
    if (!count) {
        for (int i = 0; i < game_frames; i++) map->frame_a[i] = map->frame_b[i] = i;
        return 1;
    }
    std::unique_ptr<bool[]> mapped(new (std::nothrow) bool[game_frames]());
    if (!mapped) {
        MD3_FreeFrameMapping(map);
        return MD3_Reject(reject, model_name, "out of memory");
    }
    // Time of the last frame, not frames times duration: 11 frames end at 1.0 s.
    const float clip_length = (md3_frames - 1) * kMd3FrameSeconds;
    for (int i = 0; i < count; i++) {
        const framerange_t& r = ranges[i];
        const char* fault = nullptr;
        char text_fault[200];
        if (Com_CompareNoCase(r.clip, "md3")) {
            std::snprintf(text_fault, sizeof text_fault,
                          "frame mapping names the clip '%s': an MD3 file has one clip, 'md3' (MD3 frame i at i / 10 s)", r.clip);
            fault = text_fault;
        } else if (r.first + r.count > game_frames) {
            std::snprintf(text_fault, sizeof text_fault, "frame mapping: frames %i to %i, the original has %i", r.first,
                          r.first + r.count - 1, game_frames);
            fault = text_fault;
        } else if (std::max(r.start, r.end) > clip_length + 0.001f) {
            std::snprintf(text_fault, sizeof text_fault,
                          "frame mapping: time %.3f s is beyond the clip 'md3', which is %.3f s long (%i frames at 10 per second)",
                          std::max(r.start, r.end), clip_length, md3_frames);
            fault = text_fault;
        }
        for (int j = r.first; !fault && j < r.first + r.count; j++) {
            if (mapped[j]) {
                std::snprintf(text_fault, sizeof text_fault, "frame mapping: frame %i is in two ranges", j);
                fault = text_fault;
                break;
            }
            mapped[j] = true;
            // Both ends are inclusive, and a single frame skips the division by zero. With START
            // 0, END 1 and COUNT 5, the second frame is at 0.25 s, so x is 2.5 and it blends MD3
            // frames 2 and 3 with fraction 0.5.
            const double time = r.count > 1 ? r.start + (static_cast<double>(r.end) - r.start) * (j - r.first) / (r.count - 1) : r.start;
            double x = time * 10;
            const double nearest = std::round(x);
            // Times stored as float are slightly off: 0.7f times 10 is just under 7, and without
            // this snap floor would pick frame 6 with a fraction near 1 instead of frame 7
            // exactly.
            if (std::fabs(x - nearest) <= 0.0001) x = nearest;
            x = std::clamp(x, 0.0, static_cast<double>(md3_frames - 1));
            const int a = static_cast<int>(std::floor(x));
            map->frame_a[j] = a;
            map->fraction[j] = static_cast<float>(x - a);
            // An exact hit uses the same frame twice, and the last frame has no successor, so
            // frame_b never indexes past the MD3 frames.
            map->frame_b[j] = map->fraction[j] == 0 || a == md3_frames - 1 ? a : a + 1;
            if (a == md3_frames - 1) map->fraction[j] = 0;
        }
        if (fault) {
            // Ranges before the faulty one have already been written, so the whole map is dropped
            // rather than left half filled. The fault text lives in this iteration's buffer and is
            // still valid here.
            MD3_FreeFrameMapping(map);
            return MD3_Reject(reject, model_name, "%s", fault);
        }
    }
    return 1;
}
